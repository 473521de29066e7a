// The system tags end to end on the demo project with the real programs: qzControl on the demo controller
// and Runtime. Hidden: "#CurrentLanguage" holds App.txt's language and the level's label shows its
// translation (about half as wide as its text), "#Second" counts while the snapshots are taken, and `ipcq`
// sees the controller's KovVantorRestartWatchdog count up every 5 s (and start again from 0 past 500000)
// with KovVantorRestartProcessId holding Runtime's process id. Shown on an X server of the test's own,
// xdotool's F1 reaches "#KeyPressed" (112), read by web_points (the web extensions' point services).
#include "hmi/panels/demo_panel_e2e_testing.h"
#include "ipc/tools/ipcq_output.h"

namespace demo_panel_e2e {
namespace {

constexpr char kLanguageTag[] = "#CurrentLanguage";
constexpr char kSecondTag[] = "#Second";
constexpr char kKeyTag[] = "#KeyPressed";
constexpr char kWatchdog[] = "KovVantorRestartWatchdog";
constexpr char kProcessId[] = "KovVantorRestartProcessId";

// A whole number as the web extensions show one (and not the text of what went wrong).
bool IsWholeNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The rightmost column with ink in the area, -1 for none.
int RightmostInk(const Picture& p, const Area& a, uint32_t background) {
  for (int x = a.right - 1; x >= a.left; --x) {
    for (int y = a.top; y < a.bottom; ++y) {
      if (p.At(x, y) != background) return x;
    }
  }
  return -1;
}

class DemoSystemTags : public DemoPanel {
 protected:
  std::string ReadVariable(const std::string& name) const {
    const qztest::ProgramRun run = controller_.Ipcq("local", {"read", name});
    const std::map<std::string, std::string> values = ipcq::ParseReadValues(run.out);
    return values.count(name) ? values.at(name) : "<" + run.out + run.err + ">";
  }
};

TEST_F(DemoSystemTags, HiddenLanguageClockAndHeartbeat) {
  ASSERT_GE(layout_.areas.count("level_label"), 1u);
  // The controller's heartbeat variable before the HMI runs (its variables may come a moment after the
  // scan counter answers).
  std::string before;
  EXPECT_TRUE(qztest::waitUntil([&] { return (before = ReadVariable(kWatchdog)) == "0"; }, 10s)) << before;
  const fs::path shots = Root() / "shots";
  StartRuntime({"^demo"},
               {"QZ_START_HIDDEN=1", "QZ_SCREEN_SNAPSHOTS=" + shots.string(), "QZ_SCREEN_SNAPSHOT_MS=250"});
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_EQ(WebRead(Root(), kLanguageTag), "German");
  // The label "Tank level" shows as "Level": its ink ends in the left half of where the text would end
  // (18-pixel Arial: "Tank level" is about 80 pixels wide, "Level" about 40).
  const Area& label = layout_.areas.at("level_label");
  int right = -1;
  std::string name;
  EXPECT_TRUE(qztest::waitUntil(
      [&] {
        std::optional<Picture> p = NewestSnapshot(shots, &name);
        if (!p || !ShowsThePanel(*p)) return false;
        right = RightmostInk(*p, label, layout_.background);
        return right >= 0;
      },
      20s));
  EXPECT_GT(right - label.left, 20) << name;
  EXPECT_LT(right - label.left, 60) << name;

  // "#Second" follows the clock while the snapshots go on.
  const std::string first = WebRead(Root(), kSecondTag);
  EXPECT_TRUE(IsWholeNumber(first)) << first;
  std::string later;
  EXPECT_TRUE(qztest::waitUntil(
      [&] {
        later = WebRead(Root(), kSecondTag);
        return later != first && IsWholeNumber(later);
      },
      5s))
      << first << " then " << later;

  // The heartbeat reaches the controller every 5 s, and the process id with the first one.
  std::string beat;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        beat = ReadVariable(kWatchdog);
        return beat != "0" && beat.rfind("<", 0) != 0;
      },
      20s))
      << beat;
  // ipcq prints a String variable's text in quotes.
  EXPECT_EQ(ReadVariable(kProcessId), "\"" + std::to_string(runtime_->pid()) + "\"");
  const int firstBeat = std::stoi(beat);
  std::string next;
  EXPECT_TRUE(qztest::waitUntil(
      [&] {
        next = ReadVariable(kWatchdog);
        return next.rfind("<", 0) != 0 && std::stoi(next) > firstBeat;
      },
      15s))
      << beat << " then " << next;
  // Past 500000 the heartbeat starts again from 0.
  ASSERT_EQ(controller_.Ipcq("local", {"write", std::string(kWatchdog) + "=500001"}).code, 0);
  EXPECT_TRUE(qztest::waitUntil(
      [&] {
        next = ReadVariable(kWatchdog);
        return next == "0" || next == "1";
      },
      15s))
      << next;
}

class ShownDemoKeys : public ShownOnXServer<DemoPanel> {};

TEST_F(ShownDemoKeys, F1ReachesKeyPressed) {
  StartRuntime({}, server_.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(ShotWhere("keys-panel", [&](const Picture& p) { return ShowsThePanel(p); }).has_value());
  // The pointer over the panel's background, where the keys go (the X server has no window manager).
  const Area& spot = layout_.areas.at("still_bottom_left");
  ASSERT_TRUE(XdoTool({"mousemove", std::to_string(spot.left + 4), std::to_string(spot.bottom - 4)}));
  std::string value;
  EXPECT_TRUE(qztest::waitUntil(
      [&] {
        XdoTool({"key", "F1"});
        value = WebRead(Root(), kKeyTag);
        return value == "112";
      },
      20s))
      << value;
}

}  // namespace
}  // namespace demo_panel_e2e
