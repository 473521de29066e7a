// The real Runtime's request server, in a private network made by the test: it listens on 127.0.0.1:12397,
// and tools/ipcpeer's Python client (its framing written apart from the C++ transport) gets the reply header
// with count 0 and status 14 for an unknown code, also for a 20 KB frame; 200 clients that connect and drop
// leave no thread or descriptor behind; after the close nothing listens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "hmi/app/runtime_process_testing.h"
#include "hmi/base/project_testing.h"
#include "hmi/requests/request_server_testing.h"  // CHECK_OR
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace requests_server_runtime_e2e_test {

using namespace std::chrono_literals;
using namespace hmi::runtime_process_testing;

qztest::ProgramRun Client(const std::vector<std::string>& args) {
  std::vector<std::string> all = {(qztest::sourceDir() / "tools" / "ipcpeer" / "client.py").string(), "--hmi",
                                  "--connect-retry", "10"};
  all.insert(all.end(), args.begin(), args.end());
  return qztest::runProgram(qztest::findProgram("python3").string(), all, 60s, {"PYTHONDONTWRITEBYTECODE=1"});
}

size_t CountEntries(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

bool Listening() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(12397);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

QZ_CHILD_ROLE(runtime_serves_requests) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const std::filesystem::path root = args.at(0);
  qztest::Child runtime;
  platform::WindowId window = platform::kNoWindow;
  StartHiddenRuntime(root, root / "dialogs.log", &runtime, &window);
  CHECK_OR(window != platform::kNoWindow, 3);
  const qztest::ProgramRun unknown = Client({"envelope", "1a00"});
  CHECK_OR(unknown.out == "count 0 status 14 replies \n",
           4 + 0 * std::fprintf(stderr, "%s%s", unknown.out.c_str(), unknown.err.c_str()));
  // 20 KB: the request header, one unknown code and padding.
  const std::string big = "3a01010000" "0100" "1a00" + std::string(20000 * 2, 'a');
  const qztest::ProgramRun large = Client({"raw", big, "--expect", "3a010100000000" "0e00"});
  CHECK_OR(large.code == 0, 5 + 0 * std::fprintf(stderr, "%s%s", large.out.c_str(), large.err.c_str()));
  // 200 clients connecting and dropping leave no thread or descriptor of Runtime behind.
  const std::string proc = "/proc/" + std::to_string(runtime.pid());
  const size_t threads = CountEntries(proc + "/task");
  const size_t descriptors = CountEntries(proc + "/fd");
  for (int i = 0; i < 200; ++i) CHECK_OR(Listening(), 8);
  CHECK_OR(qztest::waitUntil([&] { return CountEntries(proc + "/task") <= threads; }, 10s), 9);
  CHECK_OR(qztest::waitUntil([&] { return CountEntries(proc + "/fd") <= descriptors; }, 10s), 10);
  CHECK_OR(CloseRuntime(runtime, window), 6);
  CHECK_OR(!Listening(), 7);
  return 0;
}

TEST(RequestServerRuntimeTest, PythonClientGetsStatus14ForUnknownCodes) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel panel;
  ASSERT_EQ(hmi::testing::WriteSampleTagProject(panel.root()), "");
  auto child = qztest::spawnRole("runtime_serves_requests", {panel.root().string()});
  EXPECT_EQ(child.wait(120s), 0);
}

}  // namespace requests_server_runtime_e2e_test
