// The alarm browser under operator input, end to end on the demo project shown on an X server of the test's
// own (skipped without Xvfb, xwd or xdotool): qzControl runs the demo controller, Runtime the demo HMI project,
// xdotool is the operator.
//
// - A touch of the panel's alarm display opens its browser (template 221), the browser's "Filter..." its alarm
//   group picker (220); a press on another of the browser's buttons while the picker is open is no command
//   (the picker's owner is the browser, which it disables); Runtime's close then ends the picker and the
//   browser with the display, and Runtime ends with its close code 18.
// - A storm of random clicks, drags and keys (a fixed seed) over the panel and whatever dialogs it opens, for
//   a bounded time; then the close, and Runtime ends with 18.
//
// Screenshots are kept in test-output/hmi_demo_alarm_browser_e2e_test.
#include <random>

#include "hmi/panels/demo_panel_e2e_testing.h"
#include "platform/text/utf.h"

namespace demo_panel_e2e {
namespace {

// The alarm browser (Textpack_VEZEV.res.txt, dialog 221): 640 x 400; its buttons by their place in it.
constexpr int kBrowserWidth = 640, kBrowserHeight = 400;
struct Button {
  int left, top, width, height;
};
constexpr Button kBrowserFilter = {296, 326, 110, 36};
constexpr Button kBrowserHome = {4, 286, 44, 36};
constexpr Button kBrowserAckAll = {524, 286, 110, 36};
// "Priority...": its right part lies beside the picker (a press there, at 90 of its 110 pixels).
constexpr Button kBrowserPriorityRight = {410 + 80, 326, 20, 36};
// The group picker (dialog 220): 300 x 320, its Cancel button.
constexpr int kPickerWidth = 300, kPickerHeight = 320;
constexpr Button kPickerCancel = {160, 270, 84, 32};

int Middle(int a, int b) { return (a + b) / 2; }

class ShownAlarmBrowser : public ShownOnXServer<DemoPanel> {
 protected:
  bool ClickAt(int x, int y) { return XdoTool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }
  // A click on the middle of a button of a dialog that lies at `dialog` (its caption bar included).
  bool Press(const Area& dialog, const Button& b) {
    return ClickAt(dialog.left + b.left + b.width / 2, dialog.top + kCaptionHeight + b.top + b.height / 2);
  }
  static bool WindowShown(const char16_t* title) { return platform::findWindow(u"", title) != platform::kNoWindow; }
  static ::testing::AssertionResult WaitForWindow(const char16_t* title, bool shown) {
    if (qztest::waitUntil([&] { return WindowShown(title) == shown; }, std::chrono::seconds(15))) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the window \"" << platform::toUtf8(title) << "\" is "
                                         << (shown ? "not shown" : "still shown");
  }
  // Closes Runtime as the other end-to-end tests do: the close message to its main window.
  std::optional<int> CloseRuntime() {
    const platform::WindowId window = platform::findWindow(u"", u"Vantor Runtime");
    if (window != platform::kNoWindow) platform::postMessage(window, platform::kMsgClose);
    return runtime_->wait(std::chrono::seconds(20));
  }
};

TEST_F(ShownAlarmBrowser, TheBrowserTakesNoCommandWhileItsPickerIsOpenAndTheCloseEndsBoth) {
  dialogsExpected_ = true;
  StartRuntime({}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<Picture> panel =
      ShotWhere("browser-panel", [&](const Picture& p) { return ShowsThePanelAlone(p); });
  ASSERT_TRUE(panel);

  // The browser: a touch of the alarm display.
  const Area& display = layout_.areas.at("alarm_display");
  ASSERT_TRUE(ClickAt(Middle(display.left, display.right), Middle(display.top, display.bottom)));
  ASSERT_TRUE(WaitForWindow(u"Alarms", true));
  const Area browser = DialogArea(MainWindowArea(*panel), kBrowserWidth, kBrowserHeight);
  ASSERT_TRUE(ShotWhere("browser-open", [&](const Picture& p) { return CoversThePanel(p, *panel, browser); }));

  // Its group picker: "Filter...".
  ASSERT_TRUE(Press(browser, kBrowserFilter));
  ASSERT_TRUE(WaitForWindow(u"Alarm groups", true));
  const Area picker = DialogArea(MainWindowArea(*panel), kPickerWidth, kPickerHeight);
  const std::optional<Picture> picking =
      ShotWhere("browser-picker", [&](const Picture& p) { return CoversThePanel(p, *panel, picker); });
  ASSERT_TRUE(picking);

  // A second command while the picker is open: Home, Ack all and "Priority...", which lie beside the picker;
  // the last would open the priority filter's numeric keypad.
  ASSERT_TRUE(Press(browser, kBrowserHome));
  ASSERT_TRUE(Press(browser, kBrowserAckAll));
  ASSERT_TRUE(Press(browser, kBrowserPriorityRight));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(WindowShown(u"Priority filter")) << "the browser took a command while its picker was open";
  EXPECT_TRUE(WindowShown(u"Alarm groups"));
  ShotWhere("browser-second-command", [&](const Picture& p) { return CoversThePanel(p, *panel, picker); });

  // The close: the display goes with its panel, its picker and browser before it; Runtime ends cleanly.
  EXPECT_EQ(CloseRuntime(), std::optional<int>(18));
}

// The storm: batches of random actions (clicks, drags and keys, from a fixed seed) played with xdotool for
// kStormTime, a quarter of the clicks on the alarm display and on the buttons of its browser and of the
// browser's group picker, the rest anywhere on the panel. Runtime must stay up through it and end with its
// close code at the close, whatever it shows then.
TEST_F(ShownAlarmBrowser, RandomInputThenTheCloseEndsRuntimeCleanly) {
  constexpr auto kStormTime = std::chrono::seconds(60);
  constexpr uint32_t kSeed = 6401;
  dialogsExpected_ = true;
  StartRuntime({}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<Picture> panel =
      ShotWhere("storm-panel", [&](const Picture& p) { return ShowsThePanelAlone(p); });
  ASSERT_TRUE(panel);
  const Area window = MainWindowArea(*panel);
  const Area browser = DialogArea(window, kBrowserWidth, kBrowserHeight);
  const Area picker = DialogArea(window, kPickerWidth, kPickerHeight);
  const Area& display = layout_.areas.at("alarm_display");
  // The places a click is drawn to: the display, the browser's command buttons, the picker's list and buttons.
  std::vector<Area> hot = {display};
  for (const Button& b : {kBrowserFilter, kBrowserHome, kBrowserAckAll, kBrowserPriorityRight,
                          Button{4, 326, 44, 36}, Button{524, 326, 110, 36}, Button{296, 286, 110, 36}}) {
    hot.push_back({browser.left + b.left, browser.top + kCaptionHeight + b.top, browser.left + b.left + b.width,
                   browser.top + kCaptionHeight + b.top + b.height});
  }
  for (const Button& b : {kPickerCancel, Button{56, 270, 84, 32}, Button{12, 12, 276, 244}}) {
    hot.push_back({picker.left + b.left, picker.top + kCaptionHeight + b.top, picker.left + b.left + b.width,
                   picker.top + kCaptionHeight + b.top + b.height});
  }
  const std::vector<std::string> keys = {"1", "5", "0", "a", "z", "Return", "Escape", "Tab", "BackSpace", "space",
                                         "Up", "Down", "Left", "Right", "Home", "End", "Prior", "Next"};
  std::mt19937 random(kSeed);
  const auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const auto pointIn = [&](const Area& a) {
    return std::pair<std::string, std::string>{std::to_string(a.left + below(a.right - a.left)),
                                               std::to_string(a.top + below(a.bottom - a.top))};
  };
  int actions = 0;
  const auto end = std::chrono::steady_clock::now() + kStormTime;
  while (std::chrono::steady_clock::now() < end) {
    std::vector<std::string> batch;
    for (int i = 0; i < 8; ++i, ++actions) {
      const int kind = below(100);
      if (kind < 70) {
        const auto [x, y] = pointIn(below(4) == 0 ? hot[size_t(below(int(hot.size())))] : window);
        for (const std::string& word : {std::string("mousemove"), x, y, std::string("click"), std::string("1")})
          batch.push_back(word);
      } else if (kind < 85) {
        const auto [x, y] = pointIn(window);
        const auto [x2, y2] = pointIn(window);
        for (const std::string& word : {std::string("mousemove"), x, y, std::string("mousedown"), std::string("1"),
                                        std::string("mousemove"), x2, y2, std::string("mouseup"), std::string("1")})
          batch.push_back(word);
      } else {
        batch.push_back("key");
        batch.push_back(keys[size_t(below(int(keys.size())))]);
      }
      batch.push_back("sleep");
      batch.push_back("0.04");
    }
    ASSERT_TRUE(XdoTool(batch));
    const std::optional<int> ended = runtime_->wait(std::chrono::milliseconds(0));
    ASSERT_FALSE(ended.has_value()) << "Runtime ended with " << *ended << " after " << actions << " actions";
  }
  ShotWhere("storm-end", [](const Picture&) { return ::testing::AssertionSuccess(); });
  EXPECT_EQ(CloseRuntime(), std::optional<int>(18)) << "after " << actions << " actions";

  // What the storm opened (the dialog log has a line for each dialog and message box when it closed): the
  // browser at least, or the storm missed what it is for.
  std::map<std::string, int> opened;
  std::istringstream lines(ReadAll(Root() / "dialogs.log"));
  for (std::string line; std::getline(lines, line);) {
    const size_t text = line.find("\ttext=");
    ++opened[line.substr(0, line.find('\t')) + (text == std::string::npos ? "" : " " + line.substr(text + 6, line.find('\t', text + 1) - text - 6))];
  }
  std::string summary;
  for (const auto& [what, n] : opened) summary += " " + what + " x" + std::to_string(n);
  std::printf("%d actions; opened:%s\n", actions, summary.c_str());
  EXPECT_GE(opened["dialog #221"], 1) << summary;
}

}  // namespace
}  // namespace demo_panel_e2e
