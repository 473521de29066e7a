// The panel "History" of the demo end to end, with the real programs on an X server of the test's own
// (Xvfb): qzControl runs the demo controller, Runtime the demo HMI project with its user list (tools/projgen
// demo-project --users), xdotool is the operator. The demo account Operator (who has the trend-control
// right) is logged in by a response rule, the panel's History button opens the historical trend of
// Tank_Level over the data log of this run, and a right press inside its plot opens the context menu,
// walked with the arrow keys:
//   - "Export logged data..." (40011): the range dialog in its export form, a name typed in; the file
//     "<day file><window key>_Historian.CSV" appears in the history folder, and iconv's reading of it holds
//     the header and one row a logged second of Tank_Level, each with the name, today's date and a level;
//   - "Data log range..." (40006): the range dialog, its range box ticked and a start and an end time (three
//     seconds from one that the export holds) typed into the time controls; afterwards the plot shows only
//     the seconds of that range, at its right edge;
//   - "Historian range..." (40007): the range dialog in its historian form, a server name typed in; the demo
//     has no historian client, and the read-out table shows so.
//   - "Cursor colour..." (40008): the cursor-colour dialog, whose picker opens at the cursor's red; green
//     chosen, the cursor shows green.
// Then the panel's Export button: the application's trigger script exports today's log for the historian
// (HistorianCSVFile\<day file>_Historian.CSV), which iconv reads as rows of Tank_Level among the logged tags.
// Every dialog's screenshot is kept in QZ_SCREENSHOT_DIR as a PNG.
#include <stdlib.h>

#include <cmath>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <vector>
#include <thread>

#include "hmi/panels/demo_panel_e2e_testing.h"

namespace demo_panel_e2e {
namespace {

constexpr char kOperator[] = "Operator";
constexpr char kOperatorPassword[] = "Demo_op_1";
// The range dialog's templates (Textpack_VEZEV.res.txt): 104 (360 x 270) below dialog style 2, else 118.
constexpr int kRangeWidth = 360;
constexpr int kRangeHeight = 270;
// The key of the trend window: the panel's name and the trend's (demo_panel.py), as the store keeps its
// entries' names (in capitals).
constexpr char kWindowKey[] = "HISTORY@LEVEL_HISTORY";
// The highlight colour of the controls (a time control's selected field).
constexpr uint32_t kHighlight = 0x0A246A;
// How long a click on a toggle (a check box, the cursor button) may take to show before it is taken for lost
// and clicked again: longer than a sanitized Runtime on two busy cores takes to paint, since a second click
// that comes early undoes the first.
constexpr std::chrono::seconds kToggleWait{60};
// How long an export may take to write its file.
constexpr std::chrono::seconds kExportWait{60};

int Middle(int a, int b) { return (a + b) / 2; }

// The plot of the historical trend in the picture: the black area around the middle of the history plot
// area of the layout (which lies inside it), with the pen `pen` drawn on it.
Area PlotIn(const Picture& p, const Area& inside, uint32_t pen) {
  const int y = Middle(inside.top, inside.bottom), x = Middle(inside.left, inside.right);
  Area plot{x, y, x, y};
  // The pen's pixels are the plot's: the newest sample stands in the plot's last shown column, and where
  // its line crosses the row walked here, the plot would end a column early.
  auto dark = [&](int px, int py) { return p.At(px, py) == 0 || p.At(px, py) == pen; };
  // The plot's edges: the first column and row where the plot meets the frame around it, walking out
  // along a row and a column that a grid line crosses (one pixel, neither black nor the pen): the edge is
  // where three pixels in a row are neither.
  auto edge = [&](int from, int step, bool horizontal) {
    int at = from;
    for (;;) {
      int n = 0;
      for (int k = 1; k <= 3; ++k) {
        const int q = at + step * k;
        if (q < 0 || q >= (horizontal ? p.width : p.height)) break;
        n += (horizontal ? dark(q, y) : dark(x, q)) ? 0 : 1;
      }
      if (n == 3) return at + step;
      at += step;
    }
  };
  plot.left = edge(x, -1, true) + 1;
  plot.right = edge(x, 1, true);
  plot.top = edge(y, -1, false) + 1;
  plot.bottom = edge(y, 1, false);
  return plot;
}

// The columns of the plot in which the pen's colour shows.
std::set<int> PenColumns(const Picture& p, const Area& plot, uint32_t pen) {
  std::set<int> columns;
  for (int x = plot.left; x < plot.right; ++x) {
    for (int y = plot.top; y < plot.bottom; ++y) {
      if (p.At(x, y) == pen) {
        columns.insert(x);
        break;
      }
    }
  }
  return columns;
}

std::string Two(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", v);
  return text;
}

// The export file read through iconv: the header, then rows "%-40s\t%-40s\t%03f\t" of a tag column (the
// prefix DEMO, '.', a tag's name), today's date with a time of day and a value, each tag's rows in time
// order and its values within 0 to 100 for Tank_Level. `rows` counts the rows of each tag column, and
// `levelSeconds` (when given) gets the second of the day of each row of Tank_Level. With
// `chunks`, the file is the historian's, written in chunks that each end in a NUL character: those are
// passed over.
::testing::AssertionResult ReadExport(const fs::path& file, std::time_t now, std::map<std::string, int>* rows,
                                      bool chunks = false, std::vector<int>* levelSeconds = nullptr) {
  const qztest::ProgramRun iconv = qztest::runProgram(qztest::findProgram("iconv").string(),
                                                      {"-f", "UTF-16LE", "-t", "UTF-8", file.string()},
                                                      std::chrono::seconds(20));
  if (iconv.code != 0) return ::testing::AssertionFailure() << "iconv: " << iconv.err;
  std::string text = iconv.out;
  if (chunks) std::erase(text, '\0');
  if (text.find('\0') != std::string::npos) return ::testing::AssertionFailure() << "a NUL character in the text";
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != "Tagname\tTimeStamp\tValue\t")
    return ::testing::AssertionFailure() << "the header is \"" << line << "\"";
  std::tm today{};
  localtime_r(&now, &today);
  char date[40];
  std::snprintf(date, sizeof date, "%d/%02d/%04d", today.tm_mon + 1, today.tm_mday, today.tm_year + 1900);
  const std::regex row("(DEMO\\.[A-Za-z_]+) *\\t(" + std::string(date) +
                       " ([0-9]{2}):([0-9]{2}):([0-9]{2})) *\\t(-?[0-9]+\\.[0-9]{6})\\t");
  std::map<std::string, int> previous;
  for (int n = 1; std::getline(lines, line); ++n) {
    std::smatch m;
    if (!std::regex_match(line, m, row) || m[1].length() > 40 || m.position(2) != 41 || m.position(6) != 82)
      return ::testing::AssertionFailure() << "line " << n << ": \"" << line << "\"";
    const int second = std::stoi(m[3]) * 3600 + std::stoi(m[4]) * 60 + std::stoi(m[5]);
    const std::string tag = m[1];
    if (previous.count(tag) && second <= previous[tag])
      return ::testing::AssertionFailure() << "line " << n << " is not later than the one before: " << line;
    previous[tag] = second;
    const double value = std::stod(m[6]);
    if (tag == "DEMO.Tank_Level" && (value < 0 || value > 100))
      return ::testing::AssertionFailure() << "line " << n << ": a level of " << value;
    if (tag == "DEMO.Tank_Level" && levelSeconds != nullptr) levelSeconds->push_back(second);
    ++(*rows)[tag];
  }
  return ::testing::AssertionSuccess();
}

// An export is written while it is read: the file is read again until it holds at least `least` rows of
// Tank_Level (or kExportWait has passed); the last reading's result, with its rows.
::testing::AssertionResult ReadWrittenExport(const fs::path& file, std::time_t now, std::map<std::string, int>* rows,
                                             int least, bool chunks = false, std::vector<int>* levelSeconds = nullptr) {
  ::testing::AssertionResult read = ::testing::AssertionFailure() << "not read";
  qztest::waitUntil(
      [&] {
        rows->clear();
        if (levelSeconds != nullptr) levelSeconds->clear();
        read = ReadExport(file, now, rows, chunks, levelSeconds);
        return read && (*rows)["DEMO.Tank_Level"] >= least;
      },
      kExportWait);
  return read;
}

class ShownHistory : public ShownOnXServer<DemoPanel> {
 protected:
  void SetUp() override {
    ShownOnXServer<DemoPanel>::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* name : {"history_button", "history_plot"}) ASSERT_GE(layout_.areas.count(name), 1u) << name;
    dialogsExpected_ = true;
    // The log-in dialog (template 311: 201 name, 203 password) is answered by a rule: the log-in is not what
    // this test looks at.
    const fs::path rules = Root() / "responses.txt";
    std::ofstream(rules) << "dialog #311 => ok; 201 = \"" << kOperator << "\"; 203 = \"" << kOperatorPassword << "\"\n";
    std::vector<std::string> env = server_.ShownEnvironment();
    env.push_back("QZ_DIALOG_RESPONSES=" + rules.string());
    fs::path program = qztest::binDir() / "Runtime";
    ASSERT_NO_FATAL_FAILURE(Prepare(&env, &program));
    StartRuntime({}, env, program);
  }
  // What a fixture adds to Runtime's environment, and the program it runs.
  virtual void Prepare(std::vector<std::string>*, fs::path*) {}

  // The demo panel up, the Operator logged in (by the rule), some seconds of the data log, then the History
  // button: the historical trend shows the logged level. That picture, with the plot in `plot`.
  std::optional<Picture> OpenHistory(const std::string& name, Area* plot, int seconds) {
    if (!ShotWhere(name + "-demo-panel", [&](const Picture& p) { return ShowsThePanelAlone(p); })) return std::nullopt;
    const platform::WindowId main = platform::findWindow(u"", u"Vantor Runtime");
    EXPECT_NE(main, platform::kNoWindow);
    platform::postMessage(main, platform::kMsgCommand, 114, 0);  // the log-in, answered by the rule
    std::this_thread::sleep_for(std::chrono::seconds(seconds));  // one record a second
    const Area& button = layout_.areas.at("history_button");
    if (!ClickAt(Middle(button.left, button.right), Middle(button.top, button.bottom))) return std::nullopt;
    const Area& inside = layout_.areas.at("history_plot");
    std::optional<Picture> first = ShotWhere(name + "-first", [&](const Picture& p) -> ::testing::AssertionResult {
      const size_t columns = PenColumns(p, PlotIn(p, inside, layout_.historyPen), layout_.historyPen).size();
      if (columns * 2 >= static_cast<size_t>(seconds)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << columns << " columns of the pen inside the plot";
    });
    if (first) *plot = PlotIn(*first, inside, layout_.historyPen);
    return first;
  }
  // A time of day typed into the selected time control: hour, Right, minute, Right, second, Right, A or P.
  // The time controls show h:mm:ss tt (the panel's locale): the hour is typed as the clock face shows it
  // (1 to 12) and the half of the day chosen with A or P in the last field.
  void TypeTime(const std::tm& t) {
    Type(Two(t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12));
    Keys({"Right"});
    Type(Two(t.tm_min));
    Keys({"Right"});
    Type(Two(t.tm_sec));
    Keys({"Right"});
    Type(t.tm_hour < 12 ? "A" : "P");
  }
  bool ClickAt(int x, int y, int button = 1) {
    return XdoTool({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
  }
  bool Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"key", "--delay", "60"};
    args.insert(args.end(), keys.begin(), keys.end());
    return XdoTool(args);
  }
  bool Type(const std::string& text) { return XdoTool({"type", "--delay", "60", text}); }
  // The history folder of the demo project (its data log).
  fs::path HistoryFolder() const {
    return Root() / "qzVantorRuntime" / "Project" / "WebRoot" / "History" / "Demo Project";
  }
  // Opens the trend's context menu with a right press inside the plot and chooses an item with the arrow
  // keys (`keys`, then Return); the menu's screenshot is kept. The menu opens with its top-left corner at the
  // press: the face colour covers most of the area right of and below it.
  void ChooseFromMenu(const std::string& name, const std::vector<std::string>& keys) {
    // No dialog is left over the plot (a progress dialog closes a moment after its work is done): the
    // dialogs' face is missing from a spot left of the plot's middle, which every dialog (centred) covers.
    const Area spot{260, 240, 340, 262};
    ASSERT_TRUE(ShotWhere("before-menu-" + name, [&](const Picture& p) -> ::testing::AssertionResult {
      const int face = ColourPixels(p, spot, kDialogFace);
      if (face == 0) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "a dialog is still up (" << face << " pixels of its face)";
    }));
    const Area& plot = layout_.areas.at("history_plot");
    const int x = Middle(plot.left, plot.right), y = Middle(plot.top, plot.bottom);
    ASSERT_TRUE(ClickAt(x, y, 3));
    const Area menu{x + 4, y + 4, x + 140, y + 120};
    ASSERT_TRUE(ShotWhere("menu-" + name, [&](const Picture& p) -> ::testing::AssertionResult {
      const int face = ColourPixels(p, menu, kDialogFace);
      if (face * 2 > (menu.right - menu.left) * (menu.bottom - menu.top)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the menu's place shows " << face << " pixels of its face";
    }));
    std::vector<std::string> all = keys;
    all.push_back("Return");
    ASSERT_TRUE(Keys(all));
  }
  // Waits for the range dialog over the panel `panel` and keeps its screenshot.
  std::optional<Picture> RangeDialog(const std::string& name, const Picture& panel) {
    rangeDialog_ = DialogArea(MainWindowArea(panel), kRangeWidth, kRangeHeight);
    return ShotWhere(name, [&](const Picture& p) { return CoversThePanel(p, panel, rangeDialog_); }, rangeDialog_);
  }
  // A click at a point of the range dialog's client area (its template's pixels).
  bool ClickInDialog(int x, int y) { return ClickAt(rangeDialog_.left + x, rangeDialog_.top + kCaptionHeight + y); }
  // The range dialog's controls (template 104), each entered with a click on it: the range box (12, 78), the
  // hour field of the start (120, 110) or end (120, 144) time, which follows the control's check box, and
  // the name field (120, 180), all 220 x 28. Keys are typed only once the control shows that it has the
  // focus (a time control its selected field in the highlight colour; the name field when none of the date
  // and time controls shows one), so that none goes to the control before it.
  Area InDialog(int left, int top, int width, int height) const {
    const int x = rangeDialog_.left + left, y = rangeDialog_.top + kCaptionHeight + top;
    return {x, y, x + width, y + height};
  }
  int Highlighted(const Picture& p, int controlTop) const {
    return ColourPixels(p, InDialog(120, controlTop, 220, 28), kHighlight);
  }
  // Clicks the point of the dialog until a screenshot shows `done`, `wait` after each click (a few tries:
  // under load a click may reach a dialog that does not take input yet).
  ::testing::AssertionResult ClickInDialogUntil(int x, int y, const std::function<bool(const Picture&)>& done,
                                                std::chrono::milliseconds wait = std::chrono::seconds(3)) {
    return ClickUntil(rangeDialog_.left + x, rangeDialog_.top + kCaptionHeight + y, done, wait);
  }
  ::testing::AssertionResult ClickUntil(int x, int y, const std::function<bool(const Picture&)>& done,
                                        std::chrono::milliseconds wait, int attempts = 5) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      ClickAt(x, y);
      std::optional<Picture> shot;
      if (qztest::waitUntil(
              [&] {
                shot = server_.Screenshot("focus", &error_);
                return shot && done(*shot);
              },
              wait))
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << attempts << " clicks at " << x << "," << y << " did not take effect";
  }
  // Done when the start control's text is black: enabled (a disabled one draws its time in grey). A second
  // click would untick the box: it comes only after a wait that no slow paint outlasts.
  void TickTheRangeBox() {
    ASSERT_TRUE(ClickUntil(rangeDialog_.left + 20, rangeDialog_.top + kCaptionHeight + 90, [&](const Picture& p) {
      return ColourPixels(p, InDialog(150, kStartTop + 4, 150, 20), 0x000000) >= 20;
    }, kToggleWait, 2)) << "the range box does not enable the times";
  }
  void EnterTime(int controlTop, const std::tm& t) {
    ASSERT_TRUE(ClickInDialogUntil(146, controlTop + 14, [&](const Picture& p) { return Highlighted(p, controlTop) >= 30; }))
        << "the time control at " << controlTop << " shows no selected field";
    TypeTime(t);
  }
  void EnterName(const std::string& name) {
    ASSERT_TRUE(ClickInDialogUntil(230, 194, [&](const Picture& p) {
      return Highlighted(p, kDateTop) + Highlighted(p, kStartTop) + Highlighted(p, kEndTop) == 0;
    })) << "a date or time control still shows its selected field";
    Type(name);
  }
  static constexpr int kDateTop = 12, kStartTop = 110, kEndTop = 144;

  // The files below the panel root whose names end in "_Historian.CSV".
  std::string Listing() const {
    std::string files;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(Root(), ignored)) {
      const std::string name = entry.path().string();
      if (name.size() > 14 && name.substr(name.size() - 14) == "_Historian.CSV") files += "\n" + name;
    }
    return files.empty() ? " none below the panel root" : files;
  }

  std::string error_;
  Area rangeDialog_;
};

TEST_F(ShownHistory, RangeQueriesAndExportsThroughTheContextMenuAndTheExportButton) {
  Area plot;
  const std::optional<Picture> first = OpenHistory("history", &plot, 8);
  ASSERT_TRUE(first);
  ASSERT_GT(plot.right - plot.left, 600) << plot.left << " .. " << plot.right;
  const uint32_t pen = layout_.historyPen;

  // 40011: the export (the menu's last items from below: the two options, then the export); the name DEMO
  // typed into the name field (the range box and times are off in the export form). It comes first: its rows
  // name the seconds the log holds, and the range below is chosen among them.
  const std::time_t now = std::time(nullptr);
  ASSERT_NO_FATAL_FAILURE(ChooseFromMenu("export", {"Up", "Up"}));
  ASSERT_TRUE(RangeDialog("export-dialog", *first));
  ASSERT_NO_FATAL_FAILURE(EnterName("DEMO"));
  ASSERT_TRUE(ShotWhere("export-dialog-filled", [](const Picture&) { return ::testing::AssertionSuccess(); }));
  Keys({"Return"});
  fs::path exported;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(HistoryFolder(), ignored)) {
          const std::string file = entry.path().filename().string();
          // The finished file: the export writes "<name>.part" and renames it when it is whole.
          if (file.size() > 20 && file.compare(12, std::string::npos, std::string(kWindowKey) + "_Historian.CSV") == 0)
            exported = entry.path();
        }
        return !exported.empty();
      },
      kExportWait))
      << "no export file in " << HistoryFolder() << ":" << Listing();
  std::map<std::string, int> rows;
  std::vector<int> logged;
  ASSERT_TRUE(ReadWrittenExport(exported, now, &rows, 8, false, &logged));
  EXPECT_GE(rows["DEMO.Tank_Level"], 8);
  EXPECT_EQ(rows.size(), 1u) << "the trend's export holds the rows of its pen's tag only";

  // 40006: the range dialog; its range box ticked, the start and the end typed into their hour, minute and
  // second fields (Right between them). The range: three seconds from a second the log holds (one from the
  // middle of the export), so that it holds a sample however sparsely a busy machine logged.
  ASSERT_FALSE(logged.empty());
  const int from = logged[logged.size() / 2], to = from + 2;
  ASSERT_LT(to, 24 * 3600) << "the range crosses midnight";
  std::tm start{}, end{};
  localtime_r(&now, &start);
  start.tm_hour = from / 3600;
  start.tm_min = from / 60 % 60;
  start.tm_sec = from % 60;
  end = start;
  end.tm_hour = to / 3600;
  end.tm_min = to / 60 % 60;
  end.tm_sec = to % 60;
  ASSERT_NO_FATAL_FAILURE(ChooseFromMenu("range", {"Down", "Down"}));
  const std::optional<Picture> dialog = RangeDialog("range-dialog", *first);
  ASSERT_TRUE(dialog);
  ASSERT_NO_FATAL_FAILURE(TickTheRangeBox());
  ASSERT_NO_FATAL_FAILURE(EnterTime(kStartTop, start));
  ASSERT_NO_FATAL_FAILURE(EnterTime(kEndTop, end));
  ASSERT_TRUE(ShotWhere("range-dialog-filled", [](const Picture&) { return ::testing::AssertionSuccess(); }));
  Keys({"Return"});
  // The range in use: the pen in at most four columns (three seconds, one pixel a sample), at the plot's
  // right edge, where the newest sample of the range stands.
  std::optional<Picture> ranged = ShotWhere("history-range", [&](const Picture& p) -> ::testing::AssertionResult {
    const std::set<int> columns = PenColumns(p, plot, pen);
    if (!columns.empty() && columns.size() <= 4 && *columns.begin() >= plot.right - 6)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << columns.size() << " columns of the pen, from "
                                         << (columns.empty() ? -1 : *columns.begin()) << " to "
                                         << (columns.empty() ? -1 : *columns.rbegin()) << "; the plot from "
                                         << plot.left;
  });
  EXPECT_TRUE(ranged);

  // 40008: the cursor-colour dialog (115, 300 x 130; the menu's third item from below); its Colour... button
  // (1006 at 12, 46, 120 x 30) opens the picker (386 x 228) at the cursor's colour, red: its preview (at 236,
  // 120, 134 x 44) shows it. The green swatch (row 2, column 2 of 26-pixel cells from 12, 12), the picker's OK
  // (at 202, 184, 84 x 32) and the dialog's OK (at 56, 86) make the cursor green: shown with the playback
  // bar's cursor button (the second of six), its bar at the plot's right edge is green.
  {
    ASSERT_NO_FATAL_FAILURE(ChooseFromMenu("cursor", {"Up", "Up", "Up"}));
    const Area cursorDialog = DialogArea(MainWindowArea(*first), 300, 130);
    const std::optional<Picture> colourDialog =
        ShotWhere("cursor-colour-dialog", [&](const Picture& p) { return CoversThePanel(p, *first, cursorDialog); },
                  cursorDialog);
    ASSERT_TRUE(colourDialog);
    ClickAt(cursorDialog.left + 72, cursorDialog.top + kCaptionHeight + 61);
    const Area picker = DialogArea(MainWindowArea(*first), 386, 228);
    // The picker is up when its preview is painted; it opens at the cursor's red (at black it would stay
    // black, and this waits in vain).
    const int previewX = picker.left + 236 + 67, previewY = picker.top + kCaptionHeight + 120 + 22;
    ASSERT_TRUE(ShotWhere("cursor-colour-picker", [&](const Picture& p) -> ::testing::AssertionResult {
      const int changed = DifferentPixels(p, *colourDialog, Inset(picker, 4));
      if (changed <= 5000) return ::testing::AssertionFailure() << "only " << changed << " pixels differ from the dialog";
      if (p.At(previewX, previewY) != 0xFF0000)
        return ::testing::AssertionFailure() << "the picker's preview shows " << Hex(p.At(previewX, previewY));
      return ::testing::AssertionSuccess();
    }, picker));
    // The green swatch, clicked until the preview shows green (a click that comes before the picker takes
    // input is lost, and a second one chooses the same colour again); then the picker's OK.
    ASSERT_TRUE(ClickUntil(picker.left + 12 + 2 * 26 + 11, picker.top + kCaptionHeight + 12 + 2 * 26 + 11,
                           [&](const Picture& p) { return p.At(previewX, previewY) == 0x00FF00; },
                           std::chrono::seconds(10), 6))
        << "the picker's preview does not show the green swatch";
    ClickAt(picker.left + 202 + 42, picker.top + kCaptionHeight + 184 + 16);
    ASSERT_TRUE(ShotWhere("cursor-colour-dialog-green", [&](const Picture& p) -> ::testing::AssertionResult {
      const int changed = DifferentPixels(p, *colourDialog, Inset(picker, 4));
      if (changed < 500) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << changed << " pixels still differ from the cursor-colour dialog";
    }));
    ClickAt(cursorDialog.left + 56 + 42, cursorDialog.top + kCaptionHeight + 86 + 16);
    ASSERT_TRUE(ShotWhere("cursor-colour-closed", [&](const Picture& p) -> ::testing::AssertionResult {
      const int face = ColourPixels(p, Inset(cursorDialog, 8), kDialogFace);
      if (face == 0) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the cursor-colour dialog is still up (" << face << " pixels)";
    }));
    // The cursor button toggles the cursor: a second click (the first lost) only after a wait that no slow
    // paint of a busy machine outlasts, since a second click that comes early turns the cursor off again.
    // The cursor's bar: most of its two columns at the plot's right edge in the colour (the pen of the
    // range, drawn there too, covers a few of their pixels).
    auto cursorIs = [&](uint32_t colour) {
      return [&, colour](const Picture& p) {
        // The bar's last column is the plot's, which the window does not copy to the screen.
        for (const int x : {plot.right - 2, plot.right - 1}) {
          if (ColourPixels(p, Area{x, plot.top, x + 1, plot.bottom}, colour) * 2 < plot.bottom - plot.top) return false;
        }
        return true;
      };
    };
    EXPECT_TRUE(ClickUntil(174, 433, cursorIs(0x00FF00), kToggleWait, 2)) << "no green cursor";
    EXPECT_TRUE(ClickUntil(174, 433, [&](const Picture& p) { return !cursorIs(0x00FF00)(p); }, kToggleWait, 2))
        << "the cursor stays";
  }

  // 40007: the range dialog in its historian form (the range always used), the start, the end and the
  // server's name typed in; no historian client: the read-out table says so.
  ASSERT_NO_FATAL_FAILURE(ChooseFromMenu("historian", {"Down", "Down", "Down"}));
  ASSERT_TRUE(RangeDialog("historian-dialog", *first));
  ASSERT_NO_FATAL_FAILURE(EnterTime(kStartTop, start));
  ASSERT_NO_FATAL_FAILURE(EnterTime(kEndTop, end));
  ASSERT_NO_FATAL_FAILURE(EnterName("demo-server"));
  ASSERT_TRUE(ShotWhere("historian-dialog-filled", [](const Picture&) { return ::testing::AssertionSuccess(); }));
  Keys({"Return"});
  const Area table{plot.left, plot.bottom + 5, plot.right, 555};  // the bar and its table, above the object's bottom
  EXPECT_TRUE(ShotWhere("history-historian", [&](const Picture& p) -> ::testing::AssertionResult {
    const int changed = DifferentPixels(p, *first, table);
    if (changed > 50) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << changed << " pixels of the read-out table changed";
  }));
  // The panel's Export button: the application's trigger script exports today's data log for the historian
  // (HistorianCSVFile\<day file>_Historian.CSV below the panel root): the rows of Tank_Level with the demo's
  // prefix, as many as the seconds logged.
  const Area& exportButton = layout_.areas.at("history_export_button");
  ASSERT_TRUE(ClickAt(Middle(exportButton.left, exportButton.right), Middle(exportButton.top, exportButton.bottom)));
  fs::path historian;
  EXPECT_TRUE(qztest::waitUntil(
      [&] {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(Root(), ignored)) {
          const fs::path& file = entry.path();
          if (file.parent_path().filename() == "HistorianCSVFile" && file.extension() == ".CSV") historian = file;
        }
        return !historian.empty();
      },
      kExportWait))
      << "no export of the day for the historian:" << Listing();
  if (!historian.empty()) {
    EXPECT_EQ(historian.filename().string().substr(12), "_Historian.CSV");
    std::map<std::string, int> historianRows;
    EXPECT_TRUE(ReadWrittenExport(historian, now, &historianRows, 8, true));
    EXPECT_GE(historianRows["DEMO.Tank_Level"], 8);
  }

  // The dialogs, in order: the log-in, the export's range dialog (under its own caption) and its progress
  // dialog, the range dialog, the cursor-colour dialogs, the historian's range dialog and the retrieval's
  // progress dialog; no message box.
  std::vector<std::string> shown;
  std::istringstream log(ReadAll(Root() / "dialogs.log"));
  for (std::string line; std::getline(log, line);) {
    const size_t caption = line.find("caption="), text = line.find("\ttext=");
    if (line.rfind("dialog\t", 0) != 0 || caption == std::string::npos || text == std::string::npos) {
      shown.push_back(line);
      continue;
    }
    shown.push_back(line.substr(caption + 8, text - caption - 8) + " " +
                    line.substr(text + 6, line.find('\t', text + 1) - text - 6));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Log in #311", "Export Logged Data #104", "Historian Query #117",
                                             "Historical Range #104", "Color #1560", "Cursor Colour #115",
                                             "Historical Range #104", "Historian Query #117"}));
}

// Runtime from a copy of the build's program folder that holds the stand-in historian client library
// (hmi/trends/tests/fake_historian_client.cpp, built as tqapi55): a historian range typed into the range
// dialog is the range the retrieval asks the historian for (the library's log of its calls names the local
// times it converts), and the values it answers are drawn: five samples at the plot's right edge, each at its
// value's row (the row rule of history_shot_test.cpp: 414 - trunc(v x 344 / 100)).
class ShownHistoryOverAHistorian : public ShownHistory {
 protected:
  // The copy lies outside the panel root: a program below it would look for its project beside itself.
  void Prepare(std::vector<std::string>* env, fs::path* program) override {
    std::string folder = (fs::temp_directory_path() / "qz-runtime-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    bin_ = folder;
    const fs::path& bin = bin_;
    for (const auto& entry : fs::directory_iterator(qztest::binDir())) {
      const std::string name = entry.path().filename().string();
      if (name == "qzpanelshot" || name == "qzrender" || name == "qzControl") continue;
      fs::copy(entry.path(), bin / name, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    fs::copy_file(fs::path(QZ_FAKE_HISTORIAN_DIR) / "tqapi55.so", bin / "tqapi55.so",
                  fs::copy_options::overwrite_existing);
    env->push_back("QZ_FAKE_HISTORIAN_SCRIPT=" + Script().string());
    env->push_back("QZ_FAKE_HISTORIAN_LOG=" + CallLog().string());
    *program = bin / "Runtime";
  }
  void TearDown() override {
    ShownHistory::TearDown();
    std::error_code ignored;
    if (!bin_.empty()) fs::remove_all(bin_, ignored);
  }
  fs::path Script() const { return Root() / "historian-script.txt"; }
  fs::path CallLog() const { return Root() / "historian-calls.txt"; }

  fs::path bin_;
};

TEST_F(ShownHistoryOverAHistorian, TheTypedRangeIsTheRangeAskedForAndItsValuesAreDrawn) {
  Area plot;
  const std::optional<Picture> first = OpenHistory("historian", &plot, 4);
  ASSERT_TRUE(first);
  // A range of the last minutes, and the historian's answer: five samples of Tank_Level in it.
  const std::time_t now = std::time(nullptr);
  const std::time_t from = now - 300, to = now - 60;
  std::tm start{}, end{};
  localtime_r(&from, &start);
  localtime_r(&to, &end);
  ASSERT_EQ(start.tm_mday, end.tm_mday) << "the range crosses midnight";
  const double values[] = {20, 40, 60, 80, 60};
  {
    std::ofstream script(Script());
    script << "server demo-server\ntag Tank_Level 0 2";
    for (int k = 0; k < 5; ++k) script << " " << (from + k) << ":" << values[k] << ":3";
    script << "\n";
  }
  ASSERT_NO_FATAL_FAILURE(ChooseFromMenu("historian-query", {"Down", "Down", "Down"}));
  ASSERT_TRUE(RangeDialog("historian-query-dialog", *first));
  ASSERT_NO_FATAL_FAILURE(EnterTime(kStartTop, start));
  ASSERT_NO_FATAL_FAILURE(EnterTime(kEndTop, end));
  ASSERT_NO_FATAL_FAILURE(EnterName("demo-server"));
  ASSERT_TRUE(ShotWhere("historian-query-filled", [](const Picture&) { return ::testing::AssertionSuccess(); }));
  Keys({"Return"});

  // The samples, one a pixel with the newest at the plot's last shown column, at their values' rows.
  const uint32_t pen = layout_.historyPen;
  EXPECT_TRUE(ShotWhere("historian-retrieved", [&](const Picture& p) -> ::testing::AssertionResult {
    const std::set<int> columns = PenColumns(p, plot, pen);
    if (columns.empty() || columns.size() > 5 || *columns.begin() < plot.right - 6)
      return ::testing::AssertionFailure() << columns.size() << " columns of the pen";
    for (int k = 1; k < 4; ++k) {
      // Sample k of five stands 4 - k columns left of the newest, which is the plot's column plot.right
      // (its last, which the window does not copy to the screen: see history_shot_test.cpp).
      const int x = plot.right - (4 - k), y = 414 - static_cast<int>(std::trunc(values[k] * 344.0 / 100.0));
      if (p.At(x, y) != pen) return ::testing::AssertionFailure() << "no pen at " << x << "," << y << " (sample " << k << ")";
    }
    return ::testing::AssertionSuccess();
  }));
  // The historian was asked for the typed range of today, Tank_Level's values.
  const std::string calls = ReadAll(CallLog());
  std::tm today{};
  localtime_r(&now, &today);
  auto timeLine = [&](const std::tm& t) {
    char line[96];
    std::snprintf(line, sizeof line, "time %d %d %d %d %d %d daylight", today.tm_year + 1900, today.tm_mon + 1,
                  today.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return std::string(line);
  };
  EXPECT_NE(calls.find("connect demo-server\n"), std::string::npos)
      << "calls:\n" << calls << "dialogs shown:\n" << ReadAll(Root() / "dialogs.log");
  const size_t startAt = calls.find(timeLine(start)), endAt = calls.find(timeLine(end));
  EXPECT_NE(startAt, std::string::npos) << timeLine(start) << " in:\n" << calls;
  EXPECT_NE(endAt, std::string::npos) << timeLine(end) << " in:\n" << calls;
  EXPECT_LT(startAt, endAt);
  EXPECT_NE(calls.find("open 1 Tank_Level "), std::string::npos) << calls;
}

}  // namespace
}  // namespace demo_panel_e2e
