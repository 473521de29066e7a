// A program that ends while its screen is shown in a host window, on an X server of the test's own (skipped
// without Xvfb): the SDL thread is stopped before the libraries under SDL end at exit, so every run ends
// with 0, neither crashing (abort, segmentation fault) nor hanging in their teardown.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"
#include "platform/testing/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SdlExitTest, EndsCleanlyRightAfterShowingTheScreen) {
  std::string error;
  if (!qztest::Xvfb::Available(&error)) GTEST_SKIP() << error;
  qztest::TempPanel panel;
  qztest::Xvfb server;
  ASSERT_TRUE(server.Start(panel.root() / "x", &error)) << error;
  const std::vector<std::string> environment = server.ShownEnvironment();
  const std::string probe = (qztest::binDir() / "sdl_exit_probe").string();
  // Returning from main and exit from another thread, at once and after a while of painting; each often
  // enough that an end racing the SDL thread shows (before the mend, most quick runs crashed or hung).
  const struct {
    std::vector<std::string> args;
    int runs;
  } kCases[] = {{{}, 12}, {{"--thread"}, 12}, {{"--paint-ms", "200"}, 4}};
  for (const auto& c : kCases) {
    std::string name = "sdl_exit_probe";
    for (const std::string& arg : c.args) name += " " + arg;
    for (int run = 0; run < c.runs; ++run) {
      const qztest::ProgramRun result = qztest::runProgram(probe, c.args, 10s, environment);
      EXPECT_EQ(result.code, 0) << name << ", run " << run + 1 << " (-1: hung, 134: aborted, 139: crashed): "
                                << result.err;
    }
  }
}

}  // namespace
