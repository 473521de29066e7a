// Tag writes end to end: the Runtime program on a project written by tools/projgen (I/O simulated, its
// calculated tag Analog_Calc = "Analog_Plain * 2 + 1"), and the program value_road_peer writing and
// reading its tags through the point-exchange map from another process, the read-then-write way of the
// map's protocol.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hmi/app/runtime_process_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_testing.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace main_frame_writes_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kTimeout = 20s;

class MapWritesAcrossProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hmi::testing::CopyTestProject({"frame", "--app", "security_off=1", "--app", "io_simulated=1"},
                                            panel_.root()),
              "");
    ASSERT_NO_FATAL_FAILURE(hmi::runtime_process_testing::StartHiddenRuntime(
        panel_.root(), panel_.root() / "dialogs.log", &runtime_, &window_));
  }
  void TearDown() override {
    hmi::runtime_process_testing::CloseRuntime(runtime_, window_);
    if (HasFailure()) std::printf("%s", qztest::readFile(panel_.root() / "dialogs.log").c_str());
  }

  // value_road_peer's lines for `steps`; a failed run is a failure of the test.
  std::string Peer(const std::vector<std::string>& steps) {
    const qztest::ProgramRun run = qztest::runProgram(QZ_VALUE_ROAD_PEER, steps, kTimeout);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    return run.out;
  }
  static std::string Reading(const std::string& tag, double value, int quality) {
    char line[128];
    std::snprintf(line, sizeof line, "read %s 1 1 %d %.17g\n", tag.c_str(), quality, value);
    return line;
  }

  qztest::TempPanel panel_;
  qztest::Child runtime_;
  platform::WindowId window_ = platform::kNoWindow;
};

// Each write takes the record that the peer's read left in the map, status word included (1, good): the
// tag stays good write after write, and the calculated tag over it follows every value.
TEST_F(MapWritesAcrossProcesses, WritesBackAfterReadsKeepTheTagGoodAndTheCalculatedTagFollows) {
  ASSERT_EQ(Peer({"read", "Analog_Plain"}), Reading("Analog_Plain", 12.5, 1));
  for (const double value : {10.0, 20.0, 30.0, 40.0, 50.0}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(Peer({"write", "Analog_Plain", std::to_string(value), "read", "Analog_Plain"}),
              "write Analog_Plain 1\n" + Reading("Analog_Plain", value, 1));
    const std::string calculated = Reading("Analog_Calc", value * 2 + 1, 1);
    std::string last;
    ASSERT_TRUE(qztest::waitUntil([&] { return (last = Peer({"read", "Analog_Calc"})) == calculated; }, 10s))
        << "last reading: " << last;
  }
}

}  // namespace main_frame_writes_e2e_test
