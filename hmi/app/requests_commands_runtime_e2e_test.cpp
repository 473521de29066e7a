// The real Runtime's request commands over loopback, in a private network made by the test:
//  - tools/ipcpeer's scripted exchange (hmi_exchange.py, its framing written apart from the C++) runs every
//    command code against the sample tags and holds at every step;
//  - with a second own address, a script command (code 40) from that address is refused with status 6, its
//    refusal logged with the address, while one from 127.0.0.1 runs; with AllowRemoteScripts 1 both run.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hmi/app/runtime_process_testing.h"
#include "hmi/base/project_testing.h"
#include "hmi/requests/request_commands.h"
#include "hmi/requests/request_server_testing.h"  // CHECK_OR
#include "platform/panel/panel_root.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace requests_commands_runtime_e2e_test {

using namespace std::chrono_literals;
using namespace hmi::runtime_process_testing;

qztest::ProgramRun Python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> all = {(qztest::sourceDir() / "tools" / "ipcpeer" / script).string()};
  all.insert(all.end(), args.begin(), args.end());
  return qztest::runProgram(qztest::findProgram("python3").string(), all, 120s, {"PYTHONDONTWRITEBYTECODE=1"});
}



QZ_CHILD_ROLE(runtime_runs_the_exchange) {
  if (!EnterNetwork()) return 2;
  HiddenRuntime runtime;
  CHECK_OR(runtime.Start(args.at(0)), 3);
  const qztest::ProgramRun run = Python("hmi_exchange.py", {"--connect-retry", "10"});
  std::fprintf(stderr, "%s%s", run.out.c_str(), run.err.c_str());
  CHECK_OR(run.code == 0, 4);
  CHECK_OR(runtime.Close(), 5);
  return 0;
}

TEST(RequestCommandsRuntimeTest, PythonExchangeOverEveryCommandCode) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel panel;
  ASSERT_EQ(hmi::testing::WriteSampleTagProject(panel.root()), "");
  auto child = qztest::spawnRole("runtime_runs_the_exchange", {panel.root().string()});
  EXPECT_EQ(child.wait(240s), 0);
}

// ---- Script commands from another address ---------------------------------------------------------------

// Code 40 from `source` to `host` writing `value` into Analog_Plain: "status N" and whether the value came.
struct ScriptRun {
  std::string status;
  bool ran = false;
};
ScriptRun RunScriptFrom(const std::string& host, const std::string& source, int value) {
  ScriptRun result;
  const qztest::ProgramRun run = Python("hmi_commands.py", {"--host", host, "--source", source, "--connect-retry",
                                                            "10", "script", "Analog_Plain := " + std::to_string(value)});
  result.status = run.out;
  for (int i = 0; i < 50 && !result.ran; ++i) {
    const qztest::ProgramRun read = Python("hmi_commands.py", {"read", "Analog_Plain"});
    result.ran = read.out == std::to_string(value) + ".0\n";
    if (!result.ran) std::this_thread::sleep_for(100ms);
  }
  return result;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

QZ_CHILD_ROLE(runtime_refuses_remote_scripts) {
  if (!EnterNetwork({"10.0.7.1/24", "10.0.7.2/24"})) return 2;
  const std::filesystem::path root = args.at(0);
  platform::setPanelRoot(root);
  // Runtime's worker log goes to its standard error, which it has from this role: into a file.
  const std::filesystem::path errors = root / "runtime.err";
  const int saved = ::dup(2);
  const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  CHECK_OR(saved >= 0 && file >= 0 && ::dup2(file, 2) == 2, 11);
  HiddenRuntime runtime;
  const bool started = runtime.Start(root);
  ::dup2(saved, 2);
  CHECK_OR(started, 3);
  const ScriptRun remote = RunScriptFrom("10.0.7.1", "10.0.7.2", 21);
  CHECK_OR(remote.status == "status 6\n" && !remote.ran, 4 + 0 * std::fprintf(stderr, "remote: %s", remote.status.c_str()));
  CHECK_OR(qztest::waitUntil([&] { return ReadFile(errors).find("script command refused to 10.0.7.2") != std::string::npos; }, 5s),
           5 + 0 * std::fprintf(stderr, "%s", ReadFile(errors).c_str()));
  const ScriptRun local = RunScriptFrom("127.0.0.1", "127.0.0.1", 22);
  CHECK_OR(local.status == "status 0\n" && local.ran, 6 + 0 * std::fprintf(stderr, "local: %s", local.status.c_str()));
  // The setting is read at every script command.
  CHECK_OR(hmi::WriteAllowRemoteScripts(true), 7);
  const ScriptRun allowed = RunScriptFrom("10.0.7.1", "10.0.7.2", 23);
  CHECK_OR(allowed.status == "status 0\n" && allowed.ran, 8 + 0 * std::fprintf(stderr, "allowed: %s", allowed.status.c_str()));
  CHECK_OR(RunScriptFrom("127.0.0.1", "127.0.0.1", 24).ran, 9);
  CHECK_OR(runtime.Close(), 10);
  return 0;
}

TEST(RequestCommandsRuntimeTest, ScriptsFromASecondAddressOnlyWhenAllowed) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel panel;
  ASSERT_EQ(hmi::testing::WriteSampleTagProject(panel.root()), "");
  auto child = qztest::spawnRole("runtime_refuses_remote_scripts", {panel.root().string()});
  EXPECT_EQ(child.wait(240s), 0);
}

}  // namespace requests_commands_runtime_e2e_test
