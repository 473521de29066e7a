// The demo panel's operator controls end to end, with the real programs on a scratch panel root: qzControl
// runs the demo controller, Runtime runs the demo HMI project (tools/projgen demo-project) shown on an X
// server of the test's own (Xvfb), and xdotool is the operator: it presses the Start button, drags the
// fan-speed slider's knob up by half its travel and types a value into the numeric keypad that a press on the
// batch-size entry field opens. `ipcq local read` must then show the controller's Start_Request, Fan_Speed
// and Batch.Size changed to 1, 50 and 75, value_road_peer must read the HMI's tags of them with those values
// through the tag requests, the screenshots must show the knob at its new place, and the dialog log must hold
// the keypad and nothing else. The places come from the generator (demo-layout); the screenshots are kept as
// PNG files in QZ_SCREENSHOT_DIR. The script button's presses run its touch script, which counts up the
// controller's Script_Presses, and the panel's trigger script on that tag writes the memory tag Script_Echo.
#include <functional>
#include <thread>

#include "hmi/panels/demo_panel_e2e_testing.h"
#include "ipc/tools/ipcq_output.h"

namespace demo_panel_e2e {
namespace {

// The controller's variables that the controls set, and the HMI's tags of them (demo_panel.py).
constexpr char kStartVariable[] = "Start_Request";
constexpr char kFanVariable[] = "Fan_Speed";
constexpr char kBatchVariable[] = "Batch.Size";
constexpr char kBatchTag[] = "Batch_Size";
// The numeric keypad's template (Textpack_VEZEV.res.txt): 292 x 332, OK at 8, 260 (136 x 36).
constexpr int kKeypadTemplate = 292;
constexpr int kKeypadWidth = 292;
constexpr int kKeypadHeight = 332;

int Middle(int a, int b) { return (a + b) / 2; }

class ShownDemoControls : public ShownOnXServer<DemoPanel> {
 protected:
  void SetUp() override {
    ShownOnXServer<DemoPanel>::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* name : {"start_button", "fan_knob", "fan_knob_full", "batch_value"}) {
      ASSERT_GE(layout_.areas.count(name), 1u) << name;
    }
  }

  // A click at a point of the screen (the panel lies at its origin).
  bool ClickAt(int x, int y) { return XdoTool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }

  // The controller's three variables as `ipcq local read` prints them.
  std::map<std::string, std::string> ReadController() const {
    const qztest::ProgramRun run = controller_.Ipcq("local", {"read", kStartVariable, kFanVariable, kBatchVariable});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    return ipcq::ParseReadValues(run.out);
  }
  // Waits until the controller's variable has that value.
  ::testing::AssertionResult ControllerReaches(const std::string& variable, const std::string& value) const {
    std::string last;
    if (qztest::waitUntil(
            [&] {
              const qztest::ProgramRun run = controller_.Ipcq("local", {"read", variable});
              const std::map<std::string, std::string> values = ipcq::ParseReadValues(run.out);
              last = values.count(variable) ? values.at(variable) : run.out + run.err;
              return last == value;
            },
            std::chrono::seconds(10))) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << variable << " is " << last << ", not " << value;
  }
  // value_road_peer's lines for the reads of `tags`.
  std::string PeerReads(const std::vector<std::string>& tags) const {
    std::vector<std::string> steps = {"--panel-root", Root().string()};
    for (const std::string& tag : tags) {
      steps.push_back("read");
      steps.push_back(tag);
    }
    const qztest::ProgramRun run = qztest::runProgram(QZ_VALUE_ROAD_PEER, steps, std::chrono::seconds(20));
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    return run.out;
  }
  // A good reading of a device tag of the demo ("read NAME 1 TYPE 1 VALUE": found, quality 1; type 3 for the
  // numbers of the controller's DInt variables, 0 for a digital tag).
  static std::string GoodReading(const std::string& tag, double value, int type = 3) {
    char line[160];
    std::snprintf(line, sizeof line, "read %s 1 %d 1 %.17g\n", tag.c_str(), type, value);
    return line;
  }

};

TEST_F(ShownDemoControls, TheButtonTheSliderAndTheKeypadWriteTheControllersVariables) {
  dialogsExpected_ = true;
  // The controller's values before: as the demo run file sets them.
  EXPECT_EQ(ReadController(), (std::map<std::string, std::string>{
                                  {kStartVariable, "0"}, {kFanVariable, "0"}, {kBatchVariable, "50"}}));

  StartRuntime({}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  // The HMI reads the controller: the entry field's tag has its good value (the writes go to a connected
  // device from here on).
  ASSERT_TRUE(qztest::waitUntil([&] { return PeerReads({kBatchTag}) == GoodReading(kBatchTag, 50); },
                                std::chrono::seconds(20)))
      << PeerReads({kBatchTag});
  // The panel once the start-up's splash window has gone (no pixel of a dialog's face).
  const std::optional<Picture> panel =
      ShotWhere("controls-panel", [&](const Picture& p) { return ShowsThePanelAlone(p); });
  ASSERT_TRUE(panel);

  // The Start button: pressed and released on it, it writes 1.
  const Area& button = layout_.areas.at("start_button");
  ASSERT_TRUE(ClickAt(Middle(button.left, button.right), Middle(button.top, button.bottom)));
  EXPECT_TRUE(ControllerReaches(kStartVariable, "1"));

  // The slider: the knob (at 0, the bottom of its travel) dragged up by half its travel, in steps, writes 50 at
  // the release.
  const Area& knob = layout_.areas.at("fan_knob");
  const Area& full = layout_.areas.at("fan_knob_full");
  const int x = Middle(knob.left, knob.right);
  const int y = Middle(knob.top, knob.bottom);
  const int half = (knob.top - full.top) / 2;
  const uint32_t knobColour = DominantColour(*panel, Inset(knob, 3));
  ASSERT_NE(knobColour, layout_.background);
  std::vector<std::string> drag = {"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"};
  for (int step = 1; step <= 3; ++step) {
    for (const std::string& word : {std::string("sleep"), std::string("0.1"), std::string("mousemove"),
                                    std::to_string(x), std::to_string(y - half * step / 3)}) {
      drag.push_back(word);
    }
  }
  for (const char* word : {"sleep", "0.1", "mouseup", "1"}) drag.emplace_back(word);
  ASSERT_TRUE(XdoTool(drag));
  EXPECT_TRUE(ControllerReaches(kFanVariable, "50"));
  // The knob is drawn at its new place (half its travel up), and its old place shows the slot again.
  const Area moved = {knob.left, knob.top - half, knob.right, knob.bottom - half};
  EXPECT_TRUE(ShotWhere("controls-slider", [&](const Picture& p) {
    const uint32_t atNew = DominantColour(p, Inset(moved, 3));
    const uint32_t atOld = DominantColour(p, Inset(knob, 3));
    if (atNew == knobColour && atOld != knobColour) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the knob's colour " << Hex(knobColour) << ", at its new place "
                                         << Hex(atNew) << ", at its old place " << Hex(atOld);
  }));

  // The entry field: a press on its value's first digit (the value display is as wide as its text, from the
  // left of its place) opens the numeric keypad, centred on the main window; 75 typed, then OK.
  const Area& entry = layout_.areas.at("batch_value");
  ASSERT_TRUE(ClickAt(entry.left + 5, Middle(entry.top, entry.bottom)));
  const Area keypad = DialogArea(MainWindowArea(*panel), kKeypadWidth, kKeypadHeight);
  ASSERT_TRUE(ShotWhere("controls-keypad", [&](const Picture& p) { return CoversThePanel(p, *panel, keypad); }));
  XdoTool({"type", "--delay", "40", "75"});
  ASSERT_TRUE(ClickAt(keypad.left + 8 + 68, keypad.top + kCaptionHeight + 260 + 18));
  EXPECT_TRUE(ControllerReaches(kBatchVariable, "75"));
  // The keypad has gone and the entry field shows the new value.
  const Area box = Inset(layout_.areas.at("batch_entry"), 2);
  EXPECT_TRUE(ShotWhere("controls-entered", [&](const Picture& p) {
    if (DifferentPixels(p, *panel, box) == 0) return ::testing::AssertionFailure() << "the entry field shows 50 still";
    return ShowsThePanel(p);
  }));

  // The controller holds all three, and the HMI's tags read them through the tag requests.
  EXPECT_EQ(ReadController(), (std::map<std::string, std::string>{
                                  {kStartVariable, "1"}, {kFanVariable, "50"}, {kBatchVariable, "75"}}));
  EXPECT_TRUE(qztest::waitUntil(
      [&] {
        return PeerReads({"Fan_Speed", kBatchTag}) == GoodReading("Fan_Speed", 50) + GoodReading(kBatchTag, 75);
      },
      std::chrono::seconds(10)))
      << PeerReads({"Fan_Speed", kBatchTag});
  EXPECT_EQ(PeerReads({kStartVariable}), GoodReading(kStartVariable, 1, 0));

  // No box but the keypad: the dialog log holds one dialog, of the keypad's template, and no message box.
  EXPECT_TRUE(DialogLogHoldsOnly(kKeypadTemplate, 1));

  // Runtime goes before its X server.
  const platform::WindowId window = platform::findWindow(u"", u"Vantor Runtime");
  if (window != platform::kNoWindow) platform::postMessage(window, platform::kMsgClose);
  EXPECT_EQ(runtime_->wait(std::chrono::seconds(20)), std::optional<int>(18));
}

// The script button: each press runs its touch script, which adds 1 to the controller's Script_Presses
// through the HMI's device tag; the panel's trigger script on that tag then writes ten times its value to the
// memory tag Script_Echo, which value_road_peer reads through the tag requests. No message box appears.
TEST_F(ShownDemoControls, TheScriptButtonsTouchScriptCountsAndTheTriggerScriptFollows) {
  constexpr char kScriptVariable[] = "Script_Presses";
  constexpr char kEchoTag[] = "Script_Echo";
  ASSERT_GE(layout_.areas.count("script_button"), 1u);
  EXPECT_TRUE(ControllerReaches(kScriptVariable, "0"));

  StartRuntime({}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  // The HMI reads the controller's value before the press (the touch script adds to what the tag holds).
  ASSERT_TRUE(qztest::waitUntil([&] { return PeerReads({kScriptVariable}) == GoodReading(kScriptVariable, 0); },
                                std::chrono::seconds(20)))
      << PeerReads({kScriptVariable});
  ASSERT_TRUE(ShotWhere("script-panel", [&](const Picture& p) { return ShowsThePanelAlone(p); }));

  // The memory tag's value as the peer reads it ("read NAME FOUND ... VALUE"), "<not found>" otherwise.
  const auto echo = [&] {
    std::istringstream line(PeerReads({kEchoTag}));
    std::vector<std::string> words;
    for (std::string word; line >> word;) words.push_back(word);
    return words.size() >= 4 && words[0] == "read" && words[1] == kEchoTag && words[2] == "1" ? words.back()
                                                                                                : "<not found>";
  };
  const Area& button = layout_.areas.at("script_button");
  for (int press = 1; press <= 2; ++press) {
    ASSERT_TRUE(ClickAt(Middle(button.left, button.right), Middle(button.top, button.bottom)));
    EXPECT_TRUE(ControllerReaches(kScriptVariable, std::to_string(press))) << "press " << press;
    const std::string want = std::to_string(press * 10);
    EXPECT_TRUE(qztest::waitUntil([&] { return echo() == want; }, std::chrono::seconds(10)))
        << "press " << press << ": " << kEchoTag << " reads " << echo() << ", not " << want;
  }
  EXPECT_TRUE(qztest::waitUntil([&] { return PeerReads({kScriptVariable}) == GoodReading(kScriptVariable, 2); },
                                std::chrono::seconds(10)))
      << PeerReads({kScriptVariable});

  // No message box: the dialog log is empty.
  EXPECT_EQ(ReadAll(Root() / "dialogs.log"), "");

  const platform::WindowId window = platform::findWindow(u"", u"Vantor Runtime");
  if (window != platform::kNoWindow) platform::postMessage(window, platform::kMsgClose);
  EXPECT_EQ(runtime_->wait(std::chrono::seconds(20)), std::optional<int>(18));
}

// The History button opens the second panel, whose historical trend shows the level that this run logged:
// its pen inside the plot.
TEST_F(ShownDemoControls, TheHistoryButtonOpensThePanelWithTheLoggedLevel) {
  ASSERT_GE(layout_.areas.count("history_button"), 1u);
  StartRuntime({}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(ShotWhere("history-demo-panel", [&](const Picture& p) { return ShowsThePanelAlone(p); }));
  // A few seconds of the data log (one record a second).
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const Area& button = layout_.areas.at("history_button");
  ASSERT_TRUE(ClickAt(Middle(button.left, button.right), Middle(button.top, button.bottom)));
  const Area& plot = layout_.areas.at("history_plot");
  EXPECT_TRUE(ShotWhere("history-panel", [&](const Picture& p) -> ::testing::AssertionResult {
    const int pixels = ColourPixels(p, plot, layout_.historyPen);
    if (pixels >= 20) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << pixels << " pixels of the pen inside the panel History's plot";
  }));
}

}  // namespace
}  // namespace demo_panel_e2e
