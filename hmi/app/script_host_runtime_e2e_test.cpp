// Host scripts end to end: the real Runtime on the project of testdata/make_frame_scripts_project.py
// --script-host (panel Main has the VBScript host script HostTwice, every 300 ms: x = Twice(1)), in a private
// network of the test's own, with the script host and the VBScript engine in the panel's "\Windows":
//  - the start-up registers the script components through the registration program: the host's class is then
//    in the registry's classes root; a component whose library is not there is told once on standard error;
//  - both clients become ready (no 9058); the panel's host script runs on the first client as soon as the panel
//    is open, and fails there (its failure is asked about, the question answered No by the responder's rule);
//  - code 40 of the request server with the host flag runs its text on the second client: a text that defines
//    Twice, then one that calls it (callable there), then one that calls what no text defines (fails, asked
//    about with the request script's empty name), while HostTwice goes on failing on the first client.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hmi/app/runtime_process_testing.h"
#include "hmi/app/script_host_testing.h"
#include "hmi/base/project_testing.h"
#include "hmi/requests/request_server_testing.h"  // CHECK_OR
#include "platform/com/classes.h"
#include "platform/panel/panel_root.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "scripts/interfaces/script_components.h"

namespace script_host_runtime_e2e_test {

using namespace std::chrono_literals;
using namespace hmi::runtime_process_testing;

// Code 40 with the host flag: the status line hmi_commands.py prints.
std::string RunOnHost(const std::string& text) {
  const qztest::ProgramRun run = qztest::runProgram(
      qztest::findProgram("python3").string(),
      {(qztest::sourceDir() / "tools" / "ipcpeer" / "hmi_commands.py").string(), "--connect-retry", "10", "script",
       "--host-flag", "1", text},
      60s, {"PYTHONDONTWRITEBYTECODE=1"});
  return run.out + run.err;
}

// Lines of the dialog log that hold `needle`.
size_t Count(const std::filesystem::path& log, const std::string& needle) {
  const std::string text = qztest::readFile(log);
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

QZ_CHILD_ROLE(runtime_runs_host_scripts) {
  if (!EnterNetwork()) return 2;
  const std::filesystem::path root = args.at(0);
  platform::setPanelRoot(root);
  const std::filesystem::path dialogs = root / "dialogs.log", rules = root / "responses.txt";
  std::ofstream(rules) << "message \"*could not be run*\" => no\n";
  // Runtime's standard error, which it has from this role, into a file.
  const std::filesystem::path errors = root / "runtime.err";
  const int saved = ::dup(2);
  const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  CHECK_OR(saved >= 0 && file >= 0 && ::dup2(file, 2) == 2, 3);
  qztest::Child child;
  platform::WindowId window = platform::kNoWindow;
  StartHiddenRuntime(root, dialogs, &child, &window, {"QZ_DIALOG_RESPONSES=" + rules.string()});
  ::dup2(saved, 2);
  CHECK_OR(window != platform::kNoWindow, 4);
  const auto report = [&](int code, const char* what) {
    std::fprintf(stderr, "%s\n--- dialogs\n%s--- Runtime\n%s", what, qztest::readFile(dialogs).c_str(),
                 qztest::readFile(errors).c_str());
    return code;
  };

  // The panel's host script has run on the first client, in the VBScript engine: its error dialog, then the
  // question about the failed run.
  const std::string panelFailed = "text=The script HostTwice could not be run";
  if (!qztest::waitUntil([&] { return Count(dialogs, panelFailed) >= 1; }, 20s)) return report(5, "HostTwice did not run");
  if (Count(dialogs, "text=#203") == 0) return report(6, "no script error dialog");
  if (Count(dialogs, "script host did not start") != 0) return report(7, "a client was not ready");
  // The host's class was registered by the start-up; the components not installed here were told once each.
  const std::u16string library = platform::com::registeredLibraryOf(scriptcomp::CLSID_ActiveScriptHost);
  if (platform::toUtf8(library).find("OTXScriptHost") == std::string::npos) return report(8, "the host is not registered");
  for (const char* component : {"Orrisel.dll", "Pallact.dll"}) {
    if (Count(errors, std::string("component \\Windows\\") + component) != 1) return report(9, component);
  }

  // The second client: Twice defined, then called, then a call of what is not defined.
  const std::string requestFailed = "text=The script  could not be run";
  if (RunOnHost("Function Twice(v)\r\n  Twice = 2 * v\r\nEnd Function\r\n") != "status 0\n") return report(10, "define");
  if (RunOnHost("y = Twice(2)\r\n") != "status 0\n") return report(11, "call");
  if (RunOnHost("y = Thrice(2)\r\n") != "status 0\n") return report(12, "undefined call");
  if (!qztest::waitUntil([&] { return Count(dialogs, requestFailed) >= 1; }, 20s)) return report(13, "no failure asked");
  // Runs of one client are in queue order: the call of Twice had run before, without a failure.
  if (Count(dialogs, requestFailed) != 1) return report(14, "Twice was not callable on the second client");
  // The first client still has no Twice.
  const size_t before = Count(dialogs, panelFailed);
  if (!qztest::waitUntil([&] { return Count(dialogs, panelFailed) > before; }, 20s))
    return report(15, "HostTwice stopped failing");
  if (!CloseRuntime(child, window)) return report(16, "Runtime did not end after its close");
  return 0;
}

TEST(ScriptHostRuntimeTest, HostScriptsRunOnTheirClients) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel panel;
  ASSERT_EQ(hmi::testing::CopyTestProject({"frame-scripts", "--script-host"}, panel.root()), "");
  ASSERT_EQ(hmi::script_host_testing::InstallScriptHost(panel.root()), "");
  auto child = qztest::spawnRole("runtime_runs_host_scripts", {panel.root().string()});
  EXPECT_EQ(child.wait(110s), 0);
}

}  // namespace script_host_runtime_e2e_test
