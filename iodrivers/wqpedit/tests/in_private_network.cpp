/*
 * Runs a test a second time in a child process that has its own network, and reports the outcome
 * in the parent. The parent spawns the role below with the test's full name; the child enters the
 * network, adds the address, sets an environment mark and replaces itself with the same test
 * program, filtered to that one test. There the mark makes the function answer true and the test
 * body runs, while in the parent it answers false.
 */
#include "iodrivers/wqpedit/tests/in_private_network.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace {

constexpr const char* kMark = "QZ_WQPEDIT_IN_PRIVATE_NETWORK";

QZ_CHILD_ROLE(wqpedit_in_private_network) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.0.0.1/24", &error)) {
    std::fprintf(stderr, "in_private_network: %s\n", error.c_str());
    return 2;
  }
  ::setenv(kMark, "1", 1);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=" + args.at(0);
  const char* argv[] = {self.c_str(), filter.c_str(), nullptr};
  ::execv(self.c_str(), const_cast<char* const*>(argv));
  // Reached only if execv fails, since on success it does not return.
  std::perror("in_private_network: execv");
  return 3;
}

}  // namespace

namespace wqptest {

bool InPrivateNetwork() {
  // Without this check the child would spawn a further child instead of running the test.
  if (const char* mark = std::getenv(kMark); mark != nullptr && *mark == '1') return true;
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) {
    ADD_FAILURE() << "this test needs a private network: " << why;
    return false;
  }
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  qztest::Child child = qztest::spawnRole("wqpedit_in_private_network", {name});
  const auto code = child.wait(std::chrono::seconds(120));
  // A missing exit code counts as a failure, just like a nonzero one.
  EXPECT_TRUE(code.has_value() && *code == 0) << name << " failed in its private network (see above)";
  return false;
}

}  // namespace wqptest
