// Runtime shown on an X server of the test's own that is killed under it: the HMI closes as on a close
// request and the process ends with the close's exit code and a line that says why, without the X
// library ending the process from the display's thread while the HMI still closes its panels (under the
// sanitizers: no error report).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/runtime_process_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_testing.h"
#include "hmi/panels/demo_panel_e2e_testing.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace runtime_display_lost_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using demo_panel_e2e::XServer;

struct Case {
  const char* name;
  std::vector<std::string> options;  // of the project's skeleton
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class DisplayLostTest : public ::testing::TestWithParam<Case> {};

TEST_P(DisplayLostTest, KilledXServerEndsTheHmiInOrder) {
  std::string missing;
  if (!XServer::Available(&missing)) GTEST_SKIP() << missing;
  qztest::TempPanel panel;
  std::vector<std::string> made = {"frame"};
  made.insert(made.end(), GetParam().options.begin(), GetParam().options.end());
  made.insert(made.end(), {"--app", "io_simulated=1"});
  ASSERT_EQ(hmi::testing::CopyTestProject(made, panel.root()), "");
  XServer server;
  std::string error;
  ASSERT_TRUE(server.Start(panel.root(), &error)) << error;

  // Standard error to a file: the lines of the end are checked after it.
  const fs::path errors = panel.root() / "runtime.err";
  std::vector<std::string> env = server.ShownEnvironment();
  env.push_back("QZ_DIALOG_LOG=" + (panel.root() / "dialogs.log").string());
  qztest::Child runtime = qztest::spawnProgram(
      qztest::findProgram("sh").string(),
      {"-c", "exec \"$0\" --panel-root \"$1\" ^lost 2>\"$2\"", (qztest::binDir() / "Runtime").string(),
       panel.root().string(), errors.string()},
      env);
  platform::WindowId window = platform::kNoWindow;
  std::optional<int> ended;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        window = platform::findWindow(u"", hmi::kMainFrameTitle);
        ended = runtime.wait(0ms);
        return window != platform::kNoWindow || ended.has_value();
      },
      hmi::runtime_process_testing::kRuntimeTimeout))
      << "no main window";
  ASSERT_NE(window, platform::kNoWindow) << "Runtime ended with " << ended.value_or(-1) << ": "
                                         << qztest::readFile(errors);
  // Started (the close requests are taken) and shown.
  ASSERT_TRUE(qztest::waitUntil([&] { return platform::sendMessage(window, hmi::WMR_PING) == 1; }, 20s));
  ASSERT_TRUE(server.Screenshot("shown", &error)) << error;
  std::this_thread::sleep_for(500ms);

  server.Stop(SIGKILL);
  ended = runtime.wait(15s);
  if (!ended) runtime.kill(SIGKILL);
  const std::string text = qztest::readFile(errors);
  ASSERT_TRUE(ended.has_value()) << "Runtime still ran 15 s after its X server went away:\n" << text;
  EXPECT_EQ(*ended, hmi::kCloseExitCode) << text;
  EXPECT_NE(text.find("the display connection was lost"), std::string::npos) << text;
  for (const char* report : {"ERROR: AddressSanitizer", "runtime error:", "ThreadSanitizer", "XIO:"})
    EXPECT_EQ(text.find(report), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Projects, DisplayLostTest,
    ::testing::Values(Case{"SecurityOff", {"--app", "security_off=1"}},
                      // The operator's exit right is not asked for: nobody can give it without the screen.
                      Case{"SecurityOn", {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace runtime_display_lost_e2e_test
