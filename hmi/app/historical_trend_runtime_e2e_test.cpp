// Runtime's historical trend window end to end: the Runtime program on the project of
// testdata/make_historical_trend_project.py, shown on an X server of the test's own (Xvfb) and operated with
// xdotool. The start panel's button runs PANELOPEN "History" (the name quoted), which opens the panel of the
// historical trend; the trend shows what the data log logged of its pens while Runtime ran (an application
// script moves Level every second). Its context menu (the menu 119 of the text library, drawn by the
// platform's pop-up menu: rows of 26 pixels, separators of 8, greyed items in the grey text colour, a check
// mark left of the text) is read off the screenshots: which items are greyed and checked. Its commands switch
// the data source (40003 the current data log, 40006 a data-log range, 40007 a historian range, whose range
// dialogs a rules file answers with OK) and the playback bar (40034). The user Trender has the trend-control
// right and not the configure right; nobody logged in, the default account has neither.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hmi/app/runtime_process_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_testing.h"
#include "hmi/panels/demo_panel_e2e_testing.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace historical_trend_runtime_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace demo_panel_e2e;

constexpr auto kTimeout = 20s;

// Where the generator puts things (the panels lie at the screen's origin).
constexpr Area kHistoryButton{600, 500, 760, 560};
constexpr Area kTrend{20, 20, 780, 580};
// Well inside the plot: the object less its frame and insets, above the bar's 30 % of the height.
constexpr Area kPlot{kTrend.left + 12, kTrend.top + 12, kTrend.right - 12,
                     kTrend.top + (kTrend.bottom - kTrend.top) * 7 / 10 - 12};
// The whole plot while the bar is shown, its bottom row (the value 0) included.
constexpr Area kWholePlot{kTrend.left + 12, kTrend.top + 12, kTrend.right - 12, kTrend.top + 388};
// A strip of the bar's rows (the buttons and the gaps between them), which the plot takes when the bar is off.
constexpr Area kBarStrip{kTrend.left + 20, kTrend.bottom - 160, kTrend.right - 40, kTrend.bottom - 130};
// The pens' colours: Level (drawn), Level + Other (two tags) and Unlogged (not logged).
constexpr uint32_t kLevelPen = 0xFF00FF;
constexpr uint32_t kTwoTagsPen = 0x00FFFF;
constexpr uint32_t kUnloggedPen = 0xFFFF00;
constexpr uint32_t kBlack = 0x000000;
// The pop-up menu's colours (the platform's system colours).
constexpr uint32_t kMenuFace = 0xD4D0C8;
constexpr uint32_t kMenuText = 0x000000;
constexpr uint32_t kGreyText = 0x808080;
constexpr uint32_t kHotText = 0xFFFFFF;
// Where the operator taps the plot; the menu opens with its top-left corner there.
constexpr int kTapX = kPlot.left + 100;
constexpr int kTapY = kPlot.top + 20;

// Menu 119's items in their order (0: a separator).
constexpr int kMenuItems[] = {40003, 40006, 40007, 0, 126, 127, 134, 128, 132, 129, 0, 40008, 40011, 0, 40034, 40033};

// The top of an item's row in the menu's client area.
int RowTop(int id) {
  int top = 2;
  for (int item : kMenuItems) {
    if (item == id && id != 0) return top;
    top += item == 0 ? 8 : 26;
  }
  return -1;
}

// What the menu showed.
struct MenuSeen {
  std::set<int> greyed, checked;
};

// The menu at the tap point: its face fills the area there, and every item's text has ink.
::testing::AssertionResult ShowsTheMenu(const Picture& p) {
  const Area face{kTapX + 4, kTapY + 4, kTapX + 22, kTapY + RowTop(40033) + 20};
  if (DominantColour(p, face) != kMenuFace)
    return ::testing::AssertionFailure() << "no menu at the tap: the area's colour is " << Hex(DominantColour(p, face));
  return ::testing::AssertionSuccess();
}

MenuSeen ReadMenu(const Picture& p) {
  MenuSeen seen;
  for (int id : kMenuItems) {
    if (id == 0) continue;
    const int top = kTapY + RowTop(id);
    const Area text{kTapX + 24, top + 3, kTapX + 24 + 60, top + 23};
    const int ink = ColourPixels(p, text, kMenuText) + ColourPixels(p, text, kHotText);
    if (ink == 0 && ColourPixels(p, text, kGreyText) > 0) seen.greyed.insert(id);
    const Area mark{kTapX + 6, top + 3, kTapX + 22, top + 23};
    if (InkPixels(p, mark, kMenuFace) > 0) seen.checked.insert(id);
  }
  return seen;
}

std::string Ids(const std::set<int>& ids) {
  std::string text;
  for (int id : ids) text += (text.empty() ? "" : " ") + std::to_string(id);
  return "{" + text + "}";
}

class HistoricalTrendShown : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!XServer::Available(&missing)) GTEST_SKIP() << missing;
    if (!fs::exists(qztest::findProgram("xdotool"))) GTEST_SKIP() << "xdotool is not installed";
    keep_ = fs::path(QZ_SCREENSHOT_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(keep_);
  }
  void TearDown() override {
    if (window_ != platform::kNoWindow) {
      EXPECT_TRUE(hmi::runtime_process_testing::CloseRuntime(runtime_, window_)) << "Runtime did not end after its close";
    }
    server_.Stop();
  }

  // Runtime in the panel's program folder with the stand-in historian client library of hmi/trends/tests
  // beside it (the library is loaded from the program's folder): a copy of Runtime, links to the rest of its
  // build folder.
  fs::path ProgramWithHistorian() {
    const fs::path folder = panel_.root() / "Flash Storage" / "qzVantorRuntime" / "Software";
    fs::create_directories(folder);
    for (const fs::directory_entry& e : fs::directory_iterator(qztest::binDir())) {
      const fs::path to = folder / e.path().filename();
      if (fs::exists(to)) continue;
      if (e.path().filename() == "Runtime")
        fs::copy_file(e.path(), to);
      else
        fs::create_symlink(e.path(), to);
    }
    fs::copy_file(fs::path(QZ_FAKE_HISTORIAN_DIR) / "tqapi55.so", folder / "tqapi55.so");
    return folder / "Runtime";
  }

  // Runtime on the project made with these arguments, shown; the range dialogs (templates 104 and 118), the
  // log-in dialog (311: the user Trender), the message that the historian collector cannot be started (it is
  // not installed here) and the question before the close are answered with OK by rules.
  // With `historianScript` Runtime has the stand-in historian library, which answers from that script.
  void Start(const std::vector<std::string>& project, const std::string& historianScript = {}) {
    ASSERT_EQ(hmi::testing::CopyTestProject(project, panel_.root()), "");
    const fs::path rules = panel_.root() / "responses.txt";
    std::ofstream(rules) << "dialog #104 => ok\ndialog #118 => ok\ndialog #311 => ok; 201 = \"Trender\"\n"
                         << "message \"The historian collector cannot be started*\" => ok\n"
                         << "message \"Close Runtime\" => ok\n";
    std::string error;
    ASSERT_TRUE(server_.Start(panel_.root(), &error)) << error;
    std::vector<std::string> env = server_.ShownEnvironment();
    env.push_back("QZ_DIALOG_LOG=" + (panel_.root() / "dialogs.log").string());
    env.push_back("QZ_DIALOG_RESPONSES=" + rules.string());
    fs::path program = qztest::binDir() / "Runtime";
    if (!historianScript.empty()) {
      program = ProgramWithHistorian();
      const fs::path script = panel_.root() / "historian_script.txt";
      std::ofstream(script) << historianScript;
      env.push_back("QZ_FAKE_HISTORIAN_SCRIPT=" + script.string());
      env.push_back("QZ_FAKE_HISTORIAN_LOG=" + (panel_.root() / "historian_calls.log").string());
    }
    runtime_ = qztest::spawnProgram(program.string(), {"--panel-root", panel_.root().string()}, env);
    ASSERT_TRUE(qztest::waitUntil(
        [&] {
          window_ = platform::findWindow(u"", hmi::kMainFrameTitle);
          return window_ != platform::kNoWindow || runtime_.wait(0ms).has_value();
        },
        kTimeout));
    ASSERT_NE(window_, platform::kNoWindow) << "Runtime did not start";
    ASSERT_TRUE(Shot("main-panel", [](const Picture& p) -> ::testing::AssertionResult {
      if (DominantColour(p, kHistoryButton) == 0xFFFFFF) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the History button is not shown";
    }));
  }

  std::optional<Picture> Shot(const std::string& name,
                              const std::function<::testing::AssertionResult(const Picture&)>& test,
                              const std::optional<Area>& settled = std::nullopt) {
    return ShotOnServer(server_, keep_, name, test, settled);
  }
  bool ClickAt(int x, int y) {
    return RunXdoTool(server_, {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }
  std::string DialogLog() const { return ReadAll(panel_.root() / "dialogs.log"); }

  // The button of the start panel (PANELOPEN "History"): the panel History with its trend's plot shown.
  void OpenHistory() {
    ASSERT_TRUE(ClickAt((kHistoryButton.left + kHistoryButton.right) / 2, (kHistoryButton.top + kHistoryButton.bottom) / 2));
    ASSERT_TRUE(Shot("history-panel", [](const Picture& p) -> ::testing::AssertionResult {
      if (DominantColour(p, kPlot) == kBlack) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the trend's plot is not shown";
    })) << "PANELOPEN \"History\" opened nothing";
  }

  // Logs the user Trender in (the main window's command 114, whose dialog the rules answer).
  void LogIn() {
    const qztest::ProgramRun run = qztest::runProgram(QZ_QZWIN, {"command", "Vantor Runtime", "114"}, kTimeout);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    ASSERT_TRUE(qztest::waitUntil(
        [&] { return DialogLog().find("caption=Log in") != std::string::npos && DialogLog().find("answer=1 (OK)") != std::string::npos; },
        kTimeout))
        << "the log-in dialog was not answered: " << DialogLog();
  }

  // A tap inside the plot opens the menu: what it shows.
  std::optional<MenuSeen> OpenMenu(const std::string& name) {
    if (!ClickAt(kTapX, kTapY)) return std::nullopt;
    // Read once the menu is painted whole (two screenshots alike).
    const std::optional<Picture> shot = Shot(name, ShowsTheMenu, Area{kTapX, kTapY, kTapX + 160, kTapY + RowTop(40033) + 28});
    if (!shot) return std::nullopt;
    return ReadMenu(*shot);
  }
  // The menu's item, chosen; then the menu is gone.
  void Choose(int id) {
    ASSERT_TRUE(ClickAt(kTapX + 40, kTapY + RowTop(id) + 13));
    ASSERT_TRUE(Shot("menu-closed-" + std::to_string(id), [](const Picture& p) -> ::testing::AssertionResult {
      if (!ShowsTheMenu(p)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the menu is still shown";
    }));
  }

  // Level's curve in the plot (or not), and no pixel of the pens that the data log does not draw (a pen of
  // two tags, a tag that is not logged), whichever data source is shown.
  static ::testing::AssertionResult ShowsThePens(const Picture& p, bool level) {
    const int shown = ColourPixels(p, kWholePlot, kLevelPen);
    const int twoTags = ColourPixels(p, kWholePlot, kTwoTagsPen), unlogged = ColourPixels(p, kWholePlot, kUnloggedPen);
    if ((shown >= 20) == level && twoTags == 0 && unlogged == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << shown << " pixels of Level's pen, " << twoTags << " of the pen of two tags, "
                                         << unlogged << " of the unlogged tag's pen";
  }

  qztest::TempPanel panel_;
  XServer server_;
  fs::path keep_;
  qztest::Child runtime_;
  platform::WindowId window_ = platform::kNoWindow;
};

// The pen rules on the data log, with a pen of two tags: the window's first display (data source 3) and the
// current data log (1) draw Level's curve and neither the pen of two tags nor that of the unlogged tag; a
// data-log range is refused for the pen of two tags (its error shown, the plot emptied). Nobody logged in, a tap opens no menu; the
// user Trender's tap does.
TEST_F(HistoricalTrendShown, OnlyPensOfOneLoggedTagAreDrawnAndATapNeedsTheTrendRight) {
  ASSERT_NO_FATAL_FAILURE(Start({"historical-trends", "--two-tags"}));
  // A few seconds of the data log (a record a second).
  std::this_thread::sleep_for(5s);
  ASSERT_NO_FATAL_FAILURE(OpenHistory());
  ASSERT_TRUE(Shot("data-log", [](const Picture& p) { return ShowsThePens(p, true); }));

  std::string error;
  const std::optional<Picture> before = server_.Screenshot("before-tap", &error);
  ASSERT_TRUE(before) << error;
  ASSERT_TRUE(ClickAt(kTapX, kTapY));
  std::this_thread::sleep_for(1500ms);
  const std::optional<Picture> after = server_.Screenshot("after-tap", &error);
  ASSERT_TRUE(after) << error;
  EXPECT_FALSE(ShowsTheMenu(*after)) << "a menu without the trend-control right";
  EXPECT_EQ(DifferentPixels(*before, *after, kPlot), 0) << "the tap changed the plot";

  ASSERT_NO_FATAL_FAILURE(LogIn());
  const std::optional<MenuSeen> menu = OpenMenu("menu");
  ASSERT_TRUE(menu) << "the tap opened no menu";
  EXPECT_EQ(menu->greyed, (std::set<int>{127, 134})) << Ids(menu->greyed);
  // The current data log draws by the same rules.
  ASSERT_NO_FATAL_FAILURE(Choose(40003));
  EXPECT_TRUE(Shot("current-data-log", [](const Picture& p) { return ShowsThePens(p, true); }));
  const std::optional<MenuSeen> current = OpenMenu("menu-current");
  ASSERT_TRUE(current) << "the tap opened no menu";
  EXPECT_EQ(current->greyed, (std::set<int>{134})) << Ids(current->greyed);
  ASSERT_NO_FATAL_FAILURE(Choose(40006));
  EXPECT_TRUE(Shot("data-log-range-refused", [](const Picture& p) { return ShowsThePens(p, false); }));
}

// Local files only, the pens Level and Unlogged: the menu's commands in turn, each with the menu that comes
// before it and the plot that follows it. 127 (the period) is greyed while a range is loaded in state 1
// (data sources 3 and 4), 134 (the pens) without the configure right; the bar and the time labels are on
// until 40034 turns the bar off.
TEST_F(HistoricalTrendShown, TheMenuSwitchesTheDataSourceAndTheBar) {
  ASSERT_NO_FATAL_FAILURE(Start({"historical-trends"}));
  std::this_thread::sleep_for(5s);
  ASSERT_NO_FATAL_FAILURE(OpenHistory());
  ASSERT_TRUE(Shot("data-log", [](const Picture& p) { return ShowsThePens(p, true); }));
  ASSERT_NO_FATAL_FAILURE(LogIn());
  const struct Step {
    const char* what;  // the window before the command
    int command;       // chosen after the menu was read; 0: none
    std::set<int> greyed, checked;
    bool levelAfter;  // Level's curve in the plot after the command
  } steps[] = {
      // The current data log draws from the data log too: nothing of the unlogged tag (its ring is empty).
      {"data log (3)", 40003, {127, 134}, {40033, 40034}, true},
      {"current data log (1)", 40007, {134}, {40033, 40034}, false},
      {"historian (4), its library missing: its error shown, the plot emptied", 40006, {127, 134}, {40033, 40034}, true},
      {"data-log range (3): the whole day", 40034, {127, 134}, {40033, 40034}, true},
      {"bar off", 40034, {127, 134}, {40033}, true},
      {"bar on again", 0, {127, 134}, {40033, 40034}, true},
  };
  int k = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string name = "menu-" + std::to_string(++k);
    const std::optional<MenuSeen> menu = OpenMenu(name);
    ASSERT_TRUE(menu) << "the tap opened no menu";
    EXPECT_EQ(menu->greyed, step.greyed) << Ids(menu->greyed);
    EXPECT_EQ(menu->checked, step.checked) << Ids(menu->checked);
    if (step.command == 0) {
      RunXdoTool(server_, {"key", "Escape"});
      break;
    }
    ASSERT_NO_FATAL_FAILURE(Choose(step.command));
    EXPECT_TRUE(Shot("after-" + std::to_string(k), [&](const Picture& p) -> ::testing::AssertionResult {
      const ::testing::AssertionResult pens = ShowsThePens(p, step.levelAfter);
      if (!pens) return pens;
      // The bar's rows: the plot's black while the bar is off.
      const bool barOff = step.command == 40034 && step.checked.count(40034) != 0;
      if ((DominantColour(p, kBarStrip) == kBlack) == barOff) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the bar's rows show " << Hex(DominantColour(p, kBarStrip));
    }));
  }
  const std::string dialogs = DialogLog();
  EXPECT_EQ(dialogs.find("message\t"), std::string::npos) << "no message box: " << dialogs;
}

// The longest run of the colour along a row of the area.
int LongestRun(const Picture& p, const Area& area, uint32_t colour) {
  int longest = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    int run = 0;
    for (int x = area.left; x < area.right; ++x) {
      run = p.At(x, y) == colour ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  return longest;
}

// With a destination other than local files only the window starts on the historian (data source 4): the
// stand-in library answers Level with 40 samples of 75 up to now, a level line 200 pixels long that the
// data log (a saw, 5 pixels a sample) has nowhere; the data-log range (40006) and the export (40011) are
// greyed, and the period (127) while the historian's page is shown.
TEST_F(HistoricalTrendShown, WithTheCollectorTheWindowStartsOnTheHistorianAndTheDataLogItemsAreGreyed) {
  const int64_t now = int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count());
  // The server's name of Level: the collector's interface name and a dot before it.
  std::string level = "tag IF1.Level 0 2";
  for (int64_t t = now - 40; t < now; ++t) level += " " + std::to_string(t) + ":75:3";
  ASSERT_NO_FATAL_FAILURE(Start({"historical-trends", "--collector"}, "server HIST1\n" + level + "\n"));
  std::this_thread::sleep_for(5s);
  ASSERT_NO_FATAL_FAILURE(OpenHistory());
  EXPECT_TRUE(Shot("historian", [](const Picture& p) -> ::testing::AssertionResult {
    const int run = LongestRun(p, kWholePlot, kLevelPen);
    if (run >= 190) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the longest row of Level's pen is " << run << " pixels";
  }));
  ASSERT_NO_FATAL_FAILURE(LogIn());
  const std::optional<MenuSeen> menu = OpenMenu("menu");
  ASSERT_TRUE(menu) << "the tap opened no menu";
  EXPECT_EQ(menu->greyed, (std::set<int>{127, 134, 40006, 40011})) << Ids(menu->greyed);
  RunXdoTool(server_, {"key", "Escape"});
}

}  // namespace historical_trend_runtime_e2e_test
