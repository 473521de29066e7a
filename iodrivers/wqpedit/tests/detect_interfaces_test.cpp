// iodrv-harness --detect-interfaces in a private network namespace: the addresses and masks that the
// drivers find, on a loopback-only host and with addresses added.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace {

using namespace std::chrono_literals;

std::string Harness() { return (qztest::binDir() / "iodrv-harness").string(); }

// Each failing step passes its own code, which becomes the child's exit code and shows the parent
// where it stopped.
int Fail(int code, const std::string& what) {
  std::fprintf(stderr, "detect_interfaces: %s\n", what.c_str());
  return code;
}

// Runs as a child process, so that the test process itself stays in its own network.
QZ_CHILD_ROLE(detect_interfaces) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(10, error);
  qztest::ProgramRun run = qztest::runProgram(Harness(), {"--detect-interfaces"}, 30s);
  // The whole output is compared, so an additional interface line fails the step as well.
  if (run.code != 0 || run.out != "interface lo address 127.0.0.1 mask 255.0.0.0\n")
    return Fail(11, "loopback only: " + std::to_string(run.code) + "\n" + run.out + run.err);
  if (!qztest::addLoopbackAddress("10.0.0.1/24", &error) || !qztest::addLoopbackAddress("192.168.7.20/16", &error))
    return Fail(12, error);
  run = qztest::runProgram(Harness(), {"--detect-interfaces"}, 30s);
  if (run.code != 0 || run.out != "interface lo address 127.0.0.1 mask 255.0.0.0\n"
                                  "interface lo address 10.0.0.1 mask 255.255.255.0\n"
                                  "interface lo address 192.168.7.20 mask 255.255.0.0\n") {
    return Fail(13, "with two more: " + std::to_string(run.code) + "\n" + run.out + run.err);
  }
  return 0;
}

TEST(IodrvHarness, DetectsTheInterfacesOfAPrivateNetwork) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::Child child = qztest::spawnRole("detect_interfaces");
  ASSERT_GT(child.pid(), 0);
  // Leaves room for both harness runs at their limit of 30 s each; no value means that the child
  // did not end in time.
  const auto code = child.wait(60s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << "see the child's report above";
}

// Needs no private network, since it checks just the refusal: exit code 2 and the message on the
// error output.
TEST(IodrvHarness, DetectInterfacesTakesNoOtherArgument) {
  const qztest::ProgramRun run = qztest::runProgram(Harness(), {"--detect-interfaces", "--levels"}, 30s);
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("--detect-interfaces takes no other argument"), std::string::npos) << run.err;
}

}  // namespace
