// Pendrel run as a program against holders of its mutex in other processes: headless with the dialog log,
// and on an X server of the test's own with screenshots (kept in test-output/pendrel_test).
#include "utilities/pendrel/pendrel.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "utilities/testing/dialog_program_testing.h"

namespace pendrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dialog_program_testing::WaitForWindow;

int64_t MonotonicNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Holds the mutex args[0] from its creation on; writes args[1] when it has it. When args[2] appears it
// releases the mutex, writes the time of the release into args[3] and keeps its handle until killed.
QZ_CHILD_ROLE(holder) {
  platform::Mutex mutex = platform::Mutex::create(platform::fromUtf8(args[0]), true);
  if (!mutex || mutex.alreadyExisted()) return 3;
  std::ofstream(args[1]) << "held\n";
  while (!fs::exists(args[2])) std::this_thread::sleep_for(1ms);
  if (!mutex.release()) return 4;
  std::ofstream(args[3]) << MonotonicNs() << "\n";
  for (;;) std::this_thread::sleep_for(1s);
}

class PendrelTest : public ::testing::Test {
 protected:
  qztest::Child StartPendrel(const std::string& name, const std::vector<std::string>& env) {
    return qztest::spawnProgram((qztest::binDir() / "Pendrel").string(), {name}, env);
  }
  // Milliseconds from `since` until the window "<name> acquired" shows; -1 when it does not within 5 s.
  static double AcquiredAfter(const std::string& name, int64_t since) {
    if (!WaitForWindow(platform::fromUtf8(name + " acquired"), 5s)) return -1;
    return static_cast<double>(MonotonicNs() - since) / 1e6;
  }
  // Closes the dialog from this process; the program's exit code.
  static int Close(qztest::Child& pendrel, const std::string& title) {
    const platform::WindowId window = platform::findWindow(u"", platform::fromUtf8(title));
    EXPECT_NE(window, platform::kNoWindow) << title;
    EXPECT_TRUE(platform::postMessage(window, platform::kMsgClose));
    return pendrel.wait(10s).value_or(-1);
  }
  static double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  qztest::TempPanel panel_;
  dialog_program_testing::Headless headless_{panel_.root()};
};

TEST_F(PendrelTest, ReleasedAndAbandonedMutexesAreReportedWithinATick) {
  std::vector<double> released, abandoned;
  for (int round = 0; round < 6; ++round) {
    const bool kill = round % 2 == 1;
    const std::string name = "Pendrel test " + std::to_string(round);
    const fs::path held = panel_.root() / ("held" + std::to_string(round));
    const fs::path release = panel_.root() / ("release" + std::to_string(round));
    const fs::path releasedAt = panel_.root() / ("released" + std::to_string(round));
    qztest::Child holder =
        qztest::spawnRole("holder", {"Global\\" + name, held.string(), release.string(), releasedAt.string()});
    ASSERT_TRUE(qztest::waitUntil([&] { return fs::exists(held); }, 10s));
    qztest::Child pendrel = StartPendrel(name, headless_.Environment());
    ASSERT_TRUE(WaitForWindow(platform::fromUtf8(name), 10s));
    // Two ticks with the mutex held: still waiting. The release falls on another phase of the timer each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(1030 + 80 * round));
    EXPECT_NE(platform::findWindow(u"", platform::fromUtf8(name)), platform::kNoWindow);
    EXPECT_EQ(platform::findWindow(u"", platform::fromUtf8(name + " acquired")), platform::kNoWindow);
    int64_t since = 0;
    if (kill) {
      since = MonotonicNs();
      holder.kill(SIGKILL);
    } else {
      std::ofstream(release) << "go\n";
      ASSERT_TRUE(qztest::waitUntil([&] { return !qztest::readFile(releasedAt).empty(); }, 10s));
      since = std::stoll(qztest::readFile(releasedAt));
    }
    const double after = AcquiredAfter(name, since);
    ASSERT_GE(after, 0) << name << ": never acquired";
    (kill ? abandoned : released).push_back(after);
    EXPECT_EQ(Close(pendrel, name + " acquired"), 0);
  }
  // The timer ticks every 500 ms: a release is seen at the next tick.
  std::printf("release seen after (median of %zu) %.0f ms, abandonment after %.0f ms\n", released.size(),
              Median(released), Median(abandoned));
  EXPECT_LE(Median(released), 500.0);
  EXPECT_LE(Median(abandoned), 500.0);
  for (double ms : released) EXPECT_LT(ms, 2000.0);
  for (double ms : abandoned) EXPECT_LT(ms, 2000.0);
  // Each dialog logged as the operator closed it, with its name as caption.
  const std::vector<std::string> log = headless_.LogLines();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_NE(log[0].find("caption=Pendrel test 0\ttext=#102"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("by=operator"), std::string::npos) << log[0];
}

TEST_F(PendrelTest, AFreeMutexIsAcquiredAtTheFirstTickAndLetGo) {
  const std::string name = "Pendrel free";
  qztest::Child pendrel = StartPendrel(name, headless_.Environment());
  ASSERT_TRUE(WaitForWindow(platform::fromUtf8(name), 10s));
  // Another program opens the mutex before the first tick and waits for it.
  platform::Mutex other;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        other = platform::Mutex::open(u"Global\\" + platform::fromUtf8(name));
        return other.valid();
      },
      5s));
  const int64_t since = MonotonicNs();
  const double after = AcquiredAfter(name, since);
  ASSERT_GE(after, 0);
  EXPECT_LT(after, 2000.0);
  // Pendrel let it go: the other program gets it while the dialog is still open.
  EXPECT_TRUE(other.wait(2000).isSignaled());
  EXPECT_TRUE(other.release());
  EXPECT_EQ(Close(pendrel, name + " acquired"), 0);
}

TEST_F(PendrelTest, MutexNameHasTheGlobalPrefixFromVersionFive) {
  EXPECT_EQ(MutexObjectName(u"foo", 5), u"Global\\foo");
  EXPECT_EQ(MutexObjectName(u"foo", 6), u"Global\\foo");
  EXPECT_EQ(MutexObjectName(u"foo", 4), u"foo");
}

TEST_F(PendrelTest, ANameOfAnotherKindOfObjectLeavesTheDialogWaiting) {
  // The name belongs to an event: every creation fails, and the dialog keeps its texts.
  platform::Event event = platform::Event::create(u"Global\\Pendrel event", true, false);
  ASSERT_TRUE(event.valid());
  qztest::Child pendrel = StartPendrel("Pendrel event", headless_.Environment());
  ASSERT_TRUE(WaitForWindow(u"Pendrel event", 10s));
  std::this_thread::sleep_for(3500ms);  // the retries and more than one tick
  EXPECT_EQ(platform::findWindow(u"", u"Pendrel event acquired"), platform::kNoWindow);
  EXPECT_EQ(Close(pendrel, "Pendrel event"), 0);
}

TEST_F(PendrelTest, AnswersHelpAndUnknownOptions) {
  const fs::path program = qztest::binDir() / "Pendrel";
  const qztest::ProgramRun help = qztest::runProgram(program.string(), {"--help"}, 20s);
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: Pendrel"), std::string::npos);
  const qztest::ProgramRun wrong = qztest::runProgram(program.string(), {"--bogus"}, 20s);
  EXPECT_EQ(wrong.code, 2);
  EXPECT_NE(wrong.err.find("usage: Pendrel"), std::string::npos);
}

TEST_F(PendrelTest, ShownOnAnXServer) {
  std::string missing;
  if (!dialog_program_testing::XServer::Available(&missing)) GTEST_SKIP() << missing;
  dialog_program_testing::XServer server;
  std::string error;
  ASSERT_TRUE(server.Start(fs::path(QZ_SCREENSHOT_DIR), &error)) << error;
  const std::string name = "Pendrel shown";
  qztest::Child holder = qztest::spawnRole(
      "holder", {"Global\\" + name, (panel_.root() / "held").string(), (panel_.root() / "release").string(),
                 (panel_.root() / "released").string()});
  ASSERT_TRUE(qztest::waitUntil([&] { return fs::exists(panel_.root() / "held"); }, 10s));
  qztest::Child pendrel = StartPendrel(name, server.Environment());
  ASSERT_TRUE(WaitForWindow(platform::fromUtf8(name), 10s));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(server.Screenshot("pendrel-waiting", &error)) << error;
  holder.kill(SIGKILL);
  ASSERT_GE(AcquiredAfter(name, MonotonicNs()), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(server.Screenshot("pendrel-acquired", &error)) << error;
  // The caption changed on the X screen.
  const fs::path shots = QZ_SCREENSHOT_DIR;
  EXPECT_NE(qztest::readFile(shots / "pendrel-waiting.xwd"), qztest::readFile(shots / "pendrel-acquired.xwd"));
  EXPECT_EQ(Close(pendrel, name + " acquired"), 0);
}

}  // namespace
}  // namespace pendrel
