// The operator's presses and the automatic log-out end to end: the demo project with its user list and a
// log-out after 5 seconds without user activity (tools/projgen demo-project --users --auto-logout 5: the
// application's script "Auto_Logoff" logs out once "#IdleTime" reaches 5), qzControl on the demo
// controller and Runtime shown on an X server of the test's own (skipped without Xvfb, xwd or xdotool).
// qzwin posts the log-in command (114) and a QZ_DIALOG_RESPONSES rule answers the log-in dialog; xdotool
// presses the panel every 300 ms; value_road_peer reads "#IdleTime" and "#AccessLevel" through the tag
// requests. Every press the panel accepts sends the main window WMR_ACTIVITY, which zeroes "#IdleTime".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hmi/panels/demo_panel_e2e_testing.h"

namespace main_frame_activity_e2e_test {

using namespace std::chrono_literals;
using namespace demo_panel_e2e;
using Clock = std::chrono::steady_clock;

constexpr int kAutoLogoutSeconds = 5;
constexpr double kOperatorLevel = 100;  // the level of the demo account Operator

class ShownDemoActivity : public ShownOnXServer<DemoPanel> {
 protected:
  void TearDown() override {
    if (HasFailure()) std::printf("dialogs:\n%s", ReadAll(Root() / "dialogs.log").c_str());
    ShownOnXServer<DemoPanel>::TearDown();
  }
  // The values of the tags as value_road_peer reads them (nullopt for one that could not be read).
  std::vector<std::optional<double>> Read(const std::vector<std::string>& tags) const {
    std::vector<std::string> steps = {"--panel-root", Root().string()};
    for (const std::string& tag : tags) {
      steps.push_back("read");
      steps.push_back(tag);
    }
    const qztest::ProgramRun run = qztest::runProgram(QZ_VALUE_ROAD_PEER, steps, 20s);
    std::vector<std::optional<double>> values;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string read, name;
      int found = 0, type = 0, quality = 0;
      double value = 0;
      if (words >> read >> name >> found >> type >> quality >> value && found == 1 && quality == 1) {
        values.push_back(value);
      } else {
        values.push_back(std::nullopt);
      }
    }
    values.resize(tags.size());
    return values;
  }
  std::optional<double> Level() const { return Read({"#AccessLevel"})[0]; }
  bool Press() { return XdoTool({"mousemove", "4", "596", "click", "1"}); }  // the panel's background
  void Command(uint32_t id) {
    const qztest::ProgramRun run =
        qztest::runProgram(QZ_QZWIN, {"command", "Vantor Runtime", std::to_string(id)}, 20s);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
  }
};

// While the operator presses the panel, "#IdleTime" stays near 0 (the median reading at most 1: the clock's
// new second may come between a press and a reading) and the user stays logged on, well beyond the log-out
// time; once the presses stop, the log-out comes after the log-out time.
TEST_F(ShownDemoActivity, PressesKeepTheUserLoggedOnAndTheLogOutComesAtItsTime) {
  const fs::path rules = Root() / "responses.txt";
  std::ofstream(rules) << "dialog #311 => ok; 201 = \"Operator\"; 203 = \"Demo_op_1\"\n";
  dialogsExpected_ = true;
  std::vector<std::string> env = server_.ShownEnvironment();
  env.push_back("QZ_DIALOG_RESPONSES=" + rules.string());
  StartRuntime({}, env);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(ShotWhere("panel", [&](const Picture& p) { return ShowsThePanel(p); }));

  // "#IdleTime" has counted since the start: the operator presses the panel from before the log-in on.
  ASSERT_TRUE(Press());
  Command(114);
  std::optional<double> level;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        Press();
        return (level = Level()) == kOperatorLevel;
      },
      15s))
      << "#AccessLevel is " << level.value_or(-1) << ", #IdleTime " << Read({"#IdleTime"})[0].value_or(-1);

  // Presses every 300 ms on a thread of their own (a reading may take a second on a busy machine), for
  // three times the log-out time, with readings meanwhile.
  std::atomic<bool> stop{false};
  std::atomic<int> pressFailures{0};
  std::atomic<int64_t> lastPressNs{Clock::now().time_since_epoch().count()};
  std::thread presser([&] {
    while (!stop) {
      if (!Press()) ++pressFailures;
      lastPressNs = Clock::now().time_since_epoch().count();
      std::this_thread::sleep_for(300ms);
    }
  });
  std::vector<double> idle;
  bool loggedOn = true;
  const Clock::time_point pressing = Clock::now();
  while (loggedOn && Clock::now() - pressing < std::chrono::seconds(3 * kAutoLogoutSeconds)) {
    const std::vector<std::optional<double>> values = Read({"#IdleTime", "#AccessLevel"});
    if (values[0]) idle.push_back(*values[0]);
    loggedOn = values[1] == kOperatorLevel;
    EXPECT_TRUE(loggedOn) << "logged out while the operator pressed the panel, #IdleTime "
                          << values[0].value_or(-1);
  }
  stop = true;
  presser.join();
  const Clock::time_point lastPress{Clock::duration(lastPressNs.load())};
  ASSERT_TRUE(loggedOn);
  EXPECT_EQ(pressFailures, 0);
  ASSERT_GE(idle.size(), 3u);
  // The median reading: 0, or 1 when the clock's new second came between a press and the reading.
  std::sort(idle.begin(), idle.end());
  EXPECT_LE(idle[idle.size() / 2], 1.0);

  // No more presses: logged out once "#IdleTime" reaches the log-out time.
  ASSERT_TRUE(qztest::waitUntil([&] { return Level() == 0.0; }, 15s)) << "still logged on";
  const double after = std::chrono::duration<double>(Clock::now() - lastPress).count();
  EXPECT_GE(after, kAutoLogoutSeconds - 1.0);
  EXPECT_LE(after, kAutoLogoutSeconds + 6.0);
}

}  // namespace main_frame_activity_e2e_test
