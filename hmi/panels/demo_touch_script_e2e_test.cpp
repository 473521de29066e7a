// Touch scripts compiled by the real Runtime, shown on an X server of the test's own: the demo project that
// the build makes with a touch script on the Pump button (demo-project --touch-script) calling PanelOpen, a
// function of the main script library installed in "ScriptFunctions", opens without any box: the script
// compiled over the library's functions (without them its line would not compile and the panel's
// configuration notice would show). A copy whose touch script lacks its ENDIF (generated here with
// tools/projgen) shows the notice (template 252) on the screen; the operator's Return closes it, the dialog
// log names it once, and the panel runs on.
#include "hmi/panels/demo_panel_e2e_testing.h"

namespace demo_panel_e2e {
namespace {

// The dialog log's line of the configuration notice (template 252 of the text catalogue).
constexpr const char* kNoticeEntry = "dialog\tcaption=Panel configuration\ttext=#252\t";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class DemoTouchScript : public ShownOnXServer<DemoPanel> {
 protected:
  // Replaces the demo panel's file with one whose Pump button runs `body` (lines separated by "\n").
  void WritePanelWithTouchScript(const std::string& body) {
    const fs::path scratch = Root() / "generated";
    const qztest::ProgramRun run = qztest::runProgram(
        QZ_PYTHON, {"-B", QZ_PROJGEN, "demo-project", scratch.string(), "--touch-script", body}, 60s);
    ASSERT_EQ(run.code, 0) << run.err;
    fs::copy_file(scratch / "Flash Storage" / "DemoProject" / "Demo.txt",
                  Root() / "Flash Storage" / "DemoProject" / "Demo.txt", fs::copy_options::overwrite_existing);
  }

  // A dialog is up over the panel (not the start-up's splash window before it): many pixels of the
  // dialogs' face outside the panel's alarm display.
  ::testing::AssertionResult ShowsADialog(const Picture& p) const {
    if (const ::testing::AssertionResult panel = ShowsThePanel(p); !panel) return panel;
    const int face = FacePixelsOutsideTheAlarmDisplay(p);
    if (face > 5000) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << face << " pixels of the dialogs' face colour";
  }
};

TEST_F(DemoTouchScript, ATouchScriptCallingALibraryFunctionCompilesAndNoBoxShows) {
  StartRuntime({}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<Picture> first =
      ShotWhere("touch-script-compiled", [&](const Picture& p) { return ShowsThePanel(p); });
  ASSERT_TRUE(first);
  // The notice would follow the panel's first paint at once; two seconds on the screen still shows no
  // dialog, and the counter counts.
  std::this_thread::sleep_for(2s);
  std::string error;
  const std::optional<Picture> later = server_.Screenshot("touch-script-compiled-later", &error);
  ASSERT_TRUE(later) << error;
  EXPECT_TRUE(ShowsThePanel(*later));
  EXPECT_FALSE(ShowsADialog(*later));
  EXPECT_GT(DifferentPixels(*first, *later, layout_.areas.at("counter")), 0);
  // TearDown: the dialog log is empty (no 7301, 7121, missing text or configuration notice).
}

TEST_F(DemoTouchScript, ABrokenTouchScriptShowsTheConfigurationNotice) {
  // Line 2 opens an IF that no ENDIF closes: error 9010 on line 2.
  WritePanelWithTouchScript("DECLARE N\\nN := 1\\nIF N > 0\\nN := 2");
  ASSERT_FALSE(HasFatalFailure());
  dialogsExpected_ = true;
  StartRuntime({}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<Picture> notice =
      ShotWhere("touch-script-notice", [&](const Picture& p) { return ShowsADialog(p); });
  ASSERT_TRUE(notice);
  // OK has the focus: Return closes the notice; the dialog log then holds it, once, closed by the operator.
  ASSERT_TRUE(XdoTool({"key", "Return"}));
  std::string dialogs;
  EXPECT_TRUE(qztest::waitUntil(
      [&] {
        dialogs = ReadAll(Root() / "dialogs.log");
        return dialogs.find(kNoticeEntry) != std::string::npos;
      },
      15s))
      << "no configuration notice in the dialog log:\n" << dialogs;
  const std::optional<Picture> after =
      ShotWhere("touch-script-notice-closed", [&](const Picture& p) {
        if (!ShowsThePanel(p) || ShowsADialog(p)) return ::testing::AssertionFailure() << "the notice is still up";
        return ::testing::AssertionSuccess();
      });
  ASSERT_TRUE(after);
  std::this_thread::sleep_for(1s);
  dialogs = ReadAll(Root() / "dialogs.log");
  EXPECT_EQ(Count(dialogs, "\n"), 1u) << dialogs;
  EXPECT_EQ(Count(dialogs, kNoticeEntry), 1u) << dialogs;
  EXPECT_NE(dialogs.find("by=operator"), std::string::npos) << dialogs;
}

// The share of the level trend's columns (those that show the pen) whose highest pen pixel lies on the
// highest row the pen reaches anywhere in the plot: small for a curve that rises and falls, large once most
// samples stand above the range and are drawn at the plot's top.
double TopShare(const Picture& p, const Area& plot, uint32_t pen) {
  std::vector<int> tops;
  for (int x = plot.left; x < plot.right; ++x) {
    for (int y = plot.top; y < plot.bottom; ++y) {
      if (Near(p.At(x, y), pen, 8)) {
        tops.push_back(y);
        break;
      }
    }
  }
  if (tops.empty()) return 0;
  const int top = *std::min_element(tops.begin(), tops.end());
  return double(std::count(tops.begin(), tops.end(), top)) / double(tops.size());
}

// A script's trend function reaches the trend window by the trend's name through the main window: the
// Pump button's touch script calls TrendSetRange of the main script library for the level trend with the
// range 5 .. 20, and the curve (Tank_Level from 0 to 100) then stands mostly at the plot's top.
TEST_F(DemoTouchScript, ATouchScriptsTrendSetRangeReachesTheTrendWindow) {
  WritePanelWithTouchScript("TRENDSETRANGE Level_Trend, 5, 20");
  ASSERT_FALSE(HasFatalFailure());
  StartRuntime({}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  const Area plot = layout_.areas.at("trend_plot");
  ASSERT_TRUE(ShotWhere("trend-range-first", [&](const Picture& p) { return ShowsThePanel(p); }));
  std::this_thread::sleep_for(6s);
  std::string error;
  const std::optional<Picture> before = server_.Screenshot("trend-range-before", &error);
  ASSERT_TRUE(before) << error;
  const double shareBefore = TopShare(*before, plot, layout_.trendPen);
  EXPECT_LT(shareBefore, 0.3);
  const Area button = layout_.areas.at("still_button");
  ASSERT_TRUE(XdoTool({"mousemove", std::to_string((button.left + button.right) / 2),
                       std::to_string((button.top + button.bottom) / 2), "click", "1"}));
  const std::optional<Picture> after = ShotWhere("trend-range-after", [&](const Picture& p) {
    const double share = TopShare(p, plot, layout_.trendPen);
    if (share >= 0.5) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << share << " of the columns at the top";
  });
  EXPECT_TRUE(after) << "before the press " << shareBefore << " of the columns were at the top";
}

// TrendPrint of a touch script prints the level trend: a PDF document in the spool folder whose page,
// rendered by pdftoppm, shows the curve in the pen's colour.
TEST_F(DemoTouchScript, ATouchScriptsTrendPrintMakesAPageWithTheCurve) {
  if (!fs::exists(qztest::findProgram("pdftoppm"))) GTEST_SKIP() << "pdftoppm is not installed";
  WritePanelWithTouchScript("TRENDPRINT Level_Trend");
  ASSERT_FALSE(HasFatalFailure());
  StartRuntime({}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(ShotWhere("trend-print-first", [&](const Picture& p) { return ShowsThePanel(p); }));
  std::this_thread::sleep_for(3s);
  const Area button = layout_.areas.at("still_button");
  ASSERT_TRUE(XdoTool({"mousemove", std::to_string((button.left + button.right) / 2),
                       std::to_string((button.top + button.bottom) / 2), "click", "1"}));
  const fs::path spool = Root() / "Spool";
  fs::path pdf;
  // The document grows as it is written: it is whole once its trailer ends it.
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(spool, ec)) {
          if (entry.path().extension() != ".pdf") continue;
          const std::string text = qztest::readFile(entry.path());
          if (text.size() > 8 && text.find("%%EOF", text.size() - 8) != std::string::npos) pdf = entry.path();
        }
        return !pdf.empty();
      },
      15s))
      << "no whole document in " << spool;
  const fs::path pages = Root() / "pages";
  fs::create_directories(pages);
  const qztest::ProgramRun run = qztest::runProgram(
      qztest::findProgram("pdftoppm").string(), {"-r", "100", "-f", "1", "-l", "1", "-png", pdf.string(),
                                                 (pages / "page").string()});
  ASSERT_EQ(run.code, 0) << run.err;
  std::optional<Picture> page;
  for (const auto& entry : fs::directory_iterator(pages)) {
    std::string why;
    if (entry.path().extension() == ".png") page = ReadPng(entry.path(), &why);
  }
  ASSERT_TRUE(page);
  int pen = 0;
  for (int y = 0; y < page->height; ++y)
    for (int x = 0; x < page->width; ++x) pen += Near(page->At(x, y), layout_.trendPen, 40) ? 1 : 0;
  EXPECT_GT(pen, 50) << "pixels of the pen's colour on the printed page";
  std::string why;
  EXPECT_TRUE(SavePng(*page, fs::path(QZ_SCREENSHOT_DIR) / "trend-print-page.png", &why)) << why;
}

// TrendPauseDisplay holds the plot still while the panel goes on; TrendClear empties the ring, so that the
// curve starts again from the plot's right edge.
int PenColumnCount(const Picture& p, const Area& plot, uint32_t pen) {
  int columns = 0;
  for (int x = plot.left; x < plot.right; ++x) {
    for (int y = plot.top; y < plot.bottom; ++y) {
      if (Near(p.At(x, y), pen, 8)) {
        ++columns;
        break;
      }
    }
  }
  return columns;
}

TEST_F(DemoTouchScript, ATouchScriptsTrendPauseHoldsThePlotAndTrendClearEmptiesIt) {
  struct Case {
    const char* script;
    bool paused;
  } cases[] = {{"TRENDPAUSEDISPLAY Level_Trend", true}, {"TRENDCLEAR Level_Trend", false}};
  const Area plot = layout_.areas.at("trend_plot");
  const Area button = layout_.areas.at("still_button");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    WritePanelWithTouchScript(c.script);
    ASSERT_FALSE(HasFatalFailure());
    StartRuntime({}, server_.ShownEnvironment());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ShotWhere("trend-command-first", [&](const Picture& p) { return ShowsThePanel(p); }));
    std::this_thread::sleep_for(6s);
    std::string error;
    const std::optional<Picture> before = server_.Screenshot("trend-command-before", &error);
    ASSERT_TRUE(before) << error;
    const int columnsBefore = PenColumnCount(*before, plot, layout_.trendPen);
    ASSERT_GT(columnsBefore * 2, plot.right - plot.left);
    ASSERT_TRUE(XdoTool({"mousemove", std::to_string((button.left + button.right) / 2),
                         std::to_string((button.top + button.bottom) / 2), "click", "1"}));
    std::this_thread::sleep_for(1s);
    const std::optional<Picture> a = server_.Screenshot("trend-command-a", &error);
    std::this_thread::sleep_for(2s);
    const std::optional<Picture> b = server_.Screenshot("trend-command-b", &error);
    ASSERT_TRUE(a && b) << error;
    if (c.paused) {
      EXPECT_EQ(DifferentPixels(*a, *b, plot), 0) << "the paused plot moved";
      EXPECT_GT(DifferentPixels(*a, *b, layout_.areas.at("counter")), 0) << "the panel went on";
    } else {
      // 1 s after the clear about 10 samples of 4 pixels.
      EXPECT_LT(PenColumnCount(*a, plot, layout_.trendPen) * 4, columnsBefore);
      EXPECT_GT(PenColumnCount(*b, plot, layout_.trendPen), PenColumnCount(*a, plot, layout_.trendPen));
    }
    const platform::WindowId window = platform::findWindow(u"", u"Vantor Runtime");
    if (window != platform::kNoWindow) platform::postMessage(window, platform::kMsgClose);
    EXPECT_EQ(runtime_->wait(20s), std::optional<int>(18));
  }
}

}  // namespace
}  // namespace demo_panel_e2e
