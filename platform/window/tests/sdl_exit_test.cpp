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

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Xvfb on a display number it chooses, ended with the test.
class XServer {
 public:
  bool Start(const fs::path& folder, std::string* error) {
    const fs::path displayFile = folder / "display";
    server_ = qztest::spawnProgram(qztest::findProgram("sh").string(),
                                   {"-c", "exec '" + qztest::findProgram("Xvfb").string() +
                                              "' -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>'" +
                                              displayFile.string() + "' 2>'" + (folder / "xvfb.log").string() + "'"});
    std::string number;
    const bool up = qztest::waitUntil(
        [&] {
          number = qztest::readFile(displayFile);
          while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
          return !number.empty();
        },
        15s);
    if (!up) *error = "Xvfb did not start: " + qztest::readFile(folder / "xvfb.log");
    display_ = ":" + number;
    return up;
  }
  ~XServer() {
    server_.kill(SIGTERM);
    server_.wait(10s);
  }
  std::vector<std::string> Environment() const { return {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11"}; }

 private:
  std::string display_;
  qztest::Child server_;
};

TEST(SdlExitTest, EndsCleanlyRightAfterShowingTheScreen) {
  if (!fs::exists(qztest::findProgram("Xvfb"))) GTEST_SKIP() << "Xvfb is not installed";
  qztest::TempPanel panel;
  XServer server;
  std::string error;
  ASSERT_TRUE(server.Start(panel.root(), &error)) << error;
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
      const qztest::ProgramRun result = qztest::runProgram(probe, c.args, 10s, server.Environment());
      EXPECT_EQ(result.code, 0) << name << ", run " << run + 1 << " (-1: hung, 134: aborted, 139: crashed): "
                                << result.err;
    }
  }
}

}  // namespace
