// The host scripts' objects end to end: the Runtime program, with the script host switched on, on the project
// of testdata/make_script_objects_project.py: the start-up registers the three script components, the
// application's host script in VBScript reads BOILER.LEVEL through its object, writes SETPOINT[3] and
// BOILER.TEMP and has "Vantor" (the real main script-function library) write a text tag, all read by
// value_road_peer from another process; a host script that calls a function of a library the panel lacks
// shows the script error dialog; at the end no component holds an object (Runtime's report on stderr).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/morvane_e2e_testing.h"
#include "hmi/app/script_host_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_testing.h"
#include "platform/com/classes.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "scripts/interfaces/script_components.h"

namespace main_frame_script_objects_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kTimeout = 20s;

class ScriptObjectsInRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hmi::testing::CopyTestProject({"script-objects"}, panel_.root()), "");
    // The panel's "\Windows": the registration program, the script host and the VBScript engine (registered
    // as the panel's system has it), and the other two components; Runtime registers the three.
    ASSERT_EQ(hmi::script_host_testing::InstallScriptComponents(panel_.root()), "");
    ASSERT_TRUE(platform::com::registeredLibraryOf(scriptcomp::CLSID_FunctionMgr).empty());  // Runtime's work
    // The script error dialog is answered OK, the failed run's question (close the program?) No.
    std::ofstream(Rules()) << "dialog \"Script Error\" => ok\nmessage \"The script * could not be run*\" => no\n";
    const std::vector<std::string> env = {"QZ_DIALOG_LOG=" + DialogLog().string(), "QZ_START_HIDDEN=1",
                                          "QZ_DIALOG_RESPONSES=" + Rules().string()};
    const std::vector<std::string> args = {"--panel-root", panel_.root().string(), "/hidegui"};
    // Run to its end on a thread of its own, so that its standard error is there at the end.
    runtime_ = std::async(std::launch::async, [env, args] {
      return qztest::runProgram((qztest::binDir() / "Runtime").string(), args, 120s, env);
    });
    ASSERT_TRUE(qztest::waitUntil(
        [&] {
          window_ = platform::findWindow(u"", hmi::kMainFrameTitle);
          return window_ != platform::kNoWindow || runtime_.wait_for(0s) == std::future_status::ready;
        },
        kTimeout));
    ASSERT_NE(window_, platform::kNoWindow) << "Runtime ended: " << Finish().err;
    ASSERT_EQ(platform::sendMessage(window_, hmi::WMR_PING), 1);
  }
  void TearDown() override {
    if (runtime_.valid()) Finish();
    if (HasFailure()) std::printf("%s\n%s", qztest::readFile(DialogLog()).c_str(), run_.err.c_str());
  }
  // Closes the main window and waits for Runtime's end.
  const qztest::ProgramRun& Finish() {
    if (window_ != platform::kNoWindow) platform::postMessage(window_, platform::kMsgClose);
    window_ = platform::kNoWindow;
    run_ = runtime_.get();
    return run_;
  }
  fs::path DialogLog() const { return panel_.root() / "dialogs.log"; }
  fs::path Rules() const { return panel_.root() / "responses.txt"; }

  bool Becomes(const std::string& tag, double value) {
    std::optional<double> last;
    const bool ok = qztest::waitUntil(
        [&] {
          last = hmi::morvane_e2e_testing::ReadTag(QZ_VALUE_ROAD_PEER, tag);
          return last.has_value() && std::fabs(*last - value) < 1e-6;
        },
        kTimeout);
    if (!ok) ADD_FAILURE() << tag << " is " << last.value_or(-1) << ", not " << value;
    return ok;
  }

  qztest::TempPanel panel_;
  std::future<qztest::ProgramRun> runtime_;
  qztest::ProgramRun run_;
  platform::WindowId window_ = platform::kNoWindow;
};

TEST_F(ScriptObjectsInRuntime, HostScriptsReadAndWriteTagsAndCallFunctions) {
  // The start-up registered the three components in the panel's class registry.
  for (const platform::com::CLSID& clsid : {scriptcomp::CLSID_ActiveScriptHost, scriptcomp::CLSID_FunctionMgr,
                                            scriptcomp::CLSID_Variable, scriptcomp::CLSID_VariableContainer,
                                            scriptcomp::CLSID_VariableArray}) {
    EXPECT_FALSE(platform::com::registeredLibraryOf(clsid).empty()) << platform::toUtf8(platform::com::guidText(clsid));
  }
  // The periodic host script follows BOILER.LEVEL.
  EXPECT_TRUE(hmi::morvane_e2e_testing::WriteTag(QZ_VALUE_ROAD_PEER, "BOILER.LEVEL", 3.14159));
  EXPECT_TRUE(Becomes("SETPOINT[3]", 6.28318));
  EXPECT_TRUE(Becomes("BOILER.TEMP", 4.14159));
  std::optional<std::string> text;
  EXPECT_TRUE(qztest::waitUntil([&] { return (text = hmi::morvane_e2e_testing::ReadText(QZ_VALUE_ROAD_PEER, "ResultText")) == "03.14"; }, kTimeout))
      << text.value_or("(no reading)");
  // The function of the missing library failed in its script's error dialog.
  std::string log;
  EXPECT_TRUE(qztest::waitUntil(
      [&] {
        log = qztest::readFile(DialogLog());
        return log.find("Function call failed.") != std::string::npos &&
               log.find("Corvana Vantor Runtime error [NoLibrary]") != std::string::npos;
      },
      kTimeout));
  // After the close every component library let go of all its objects.
  const qztest::ProgramRun& run = Finish();
  EXPECT_EQ(run.code, 18);  // the HMI's close
  for (const char* library : {"OTXScriptHost", "Orrisel", "Pallact"}) {
    bool reported = false;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("script component ", 0) != 0 || line.find(library) == std::string::npos) continue;
      reported = true;
      EXPECT_NE(line.find("no objects left"), std::string::npos) << line;
    }
    EXPECT_TRUE(reported) << library << " not reported:\n" << run.err;
  }
}

}  // namespace main_frame_script_objects_e2e_test
