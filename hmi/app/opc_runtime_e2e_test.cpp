// The integrated OPC driver end to end: the Runtime program on a project written by tools/projgen with one
// OPC device on the fake Data Access server (registered into the panel root and set up through the
// fake's environment file, its log switched on by its client configuration file), its tag read and written from another process by value_road_peer through the
// tag requests, and the write seen in the fake server's call log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/app/runtime_process_testing.h"
#include "platform/com/testing/fake_opc_setup.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace opc_runtime_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OpcDeviceInRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path project = panel_.root() / "Flash Storage" / "QzProject";
    ASSERT_TRUE(Generate({"skeleton", panel_.root().string(), "--app", "security_off=1"}));
    ASSERT_TRUE(Generate({"opc-devices", project.string(), "--opc-device", "OPC1", "FakeOpc.DaServer.1",
                          "--rate", "100", "--client-log", "-", "FakeOpc.DaServer.1", "\\Logs", "opc.txt", "255",
                          "1000000"}));
    fs::create_directories(panel_.root() / "Logs");
    // One device tag on the server's item "Flow".
    for (const char* stale : {"Tags.bin", "Tags.txt"}) fs::remove(project / stale);
    const std::string tags =
        "import sys; sys.path.insert(0, sys.argv[1]); import tags as t; "
        "t.write_tags_file(sys.argv[2], 'txt', t.file_items(304, 0, "
        "[t.make_tag('Flow', data_type=1, kind=2, address='OPC1,Flow')], form='txt'))";
    const qztest::ProgramRun wrote = qztest::runProgram(
        QZ_PYTHON, {"-B", "-c", tags, fs::path(QZ_PROJECT_GENERATOR).parent_path().string(), project.string()},
        60s);
    ASSERT_EQ(wrote.code, 0) << wrote.out << wrote.err;
    ASSERT_TRUE(fakeopc::RegisterFakeOpcServers(panel_.root()));
    std::ofstream(panel_.root() / "fake_opc_setup.txt") << "item\tda\tFlow\tR8\t42.5\n";
    ASSERT_NO_FATAL_FAILURE(hmi::runtime_process_testing::StartHiddenRuntime(
        panel_.root(), panel_.root() / "dialogs.log", &runtime_, &window_,
        {"QZ_FAKE_OPC_SETUP=" + (panel_.root() / "fake_opc_setup.txt").string(),
         "QZ_FAKE_OPC_LOG=" + CallLogPath().string()}));
  }
  void TearDown() override {
    hmi::runtime_process_testing::CloseRuntime(runtime_, window_);
    if (HasFailure())
      std::printf("%s\n%s", qztest::readFile(panel_.root() / "dialogs.log").c_str(),
                  qztest::readFile(CallLogPath()).c_str());
  }

  static bool Generate(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-B", QZ_PROJECT_GENERATOR};
    all.insert(all.end(), args.begin(), args.end());
    const qztest::ProgramRun run = qztest::runProgram(QZ_PYTHON, all, 60s);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    return run.code == 0;
  }
  fs::path CallLogPath() const { return panel_.root() / "fake_opc_calls.log"; }
  std::string Peer(const std::vector<std::string>& steps) {
    const qztest::ProgramRun run = qztest::runProgram(QZ_VALUE_ROAD_PEER, steps, 20s);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    return run.out;
  }

  qztest::TempPanel panel_;
  qztest::Child runtime_;
  platform::WindowId window_ = platform::kNoWindow;
};

TEST_F(OpcDeviceInRuntime, TheServersValueReachesTheTagAndAnOperatorWriteReachesTheItem) {
  std::string last;
  ASSERT_TRUE(qztest::waitUntil([&] { return (last = Peer({"read", "Flow"})) == "read Flow 1 1 1 42.5\n"; }, 30s))
      << "last reading: " << last;
  // The server's client configuration file switched its log on.
  EXPECT_NE(qztest::readFile(panel_.root() / "Logs" / "opc.txt").find("Server connected and running."),
            std::string::npos);

  ASSERT_EQ(Peer({"write", "Flow", "7.25"}), "write Flow 1\n");
  const auto written = [&] {
    std::istringstream lines(qztest::readFile(CallLogPath()));
    for (std::string line; std::getline(lines, line);)
      if (line.find("::Write(") != std::string::npos && line.find("7.25") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(qztest::waitUntil(written, 20s));
  // The server's change comes back into the tag.
  ASSERT_TRUE(qztest::waitUntil([&] { return (last = Peer({"read", "Flow"})) == "read Flow 1 1 1 7.25\n"; }, 20s))
      << "last reading: " << last;
}

}  // namespace opc_runtime_e2e_test
