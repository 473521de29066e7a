// HttpCopy and HttpDelete from the application's line scripts of the real Runtime program (the project of
// testdata/make_frame_scripts_project.py --application --transfers): a chain of scripts, each started by
// the status the one before reached, against a server that holds its answer (the status 1.0 meanwhile,
// and -1.0 for the call made while it runs) and lighttpd with WebDAV (upload 201, download 200, delete
// 204, then the missing file 404 with no file made). value_road_peer reads the status tags from another
// process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "hmi/app/morvane_e2e_testing.h"
#include "hmi/app/runtime_process_testing.h"
#include "hmi/base/project_testing.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"
#include "utilities/fetchput/web_server_testing.h"

namespace morvane_transfer_runtime_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kTimeout = 20s;

class TransfersInRuntime : public ::testing::Test {
 protected:
  void TearDown() override {
    if (runtime_.pid() > 0) {
      EXPECT_TRUE(hmi::runtime_process_testing::CloseRuntime(runtime_, window_)) << "Runtime did not end";
    }
    if (HasFailure()) std::printf("%s", qztest::readFile(panel_.root() / "dialogs.log").c_str());
  }

  std::optional<double> Read(const std::string& tag) {
    return hmi::morvane_e2e_testing::ReadTag(QZ_VALUE_ROAD_PEER, tag);
  }
  bool Becomes(const std::string& tag, double value) {
    return hmi::morvane_e2e_testing::TagBecomes(QZ_VALUE_ROAD_PEER, tag, value);
  }

  qztest::TempPanel panel_;
  qztest::Child runtime_;
  platform::WindowId window_ = platform::kNoWindow;
};

// Puts the ports into the scripts in place of their 5-character marks.
void SetPorts(const fs::path& scripts, uint16_t held, uint16_t web) {
  std::string text = qztest::readFile(scripts);
  for (auto [mark, port] : {std::pair{std::string("PORTH"), held}, std::pair{std::string("PORTW"), web}}) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(port));
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), digits);
  }
  std::ofstream(scripts, std::ios::binary | std::ios::trunc) << text;
}

TEST_F(TransfersInRuntime, TheStatusTagsFollowEachTransferOfTheLineScripts) {
  if (!fetchput::testing::HaveWebServer()) GTEST_SKIP() << "lighttpd is not installed (.ci/deps installs it)";
  fetchput::testing::WebServer web(panel_.root().string() + "-web");
  ASSERT_TRUE(web.up());
  fetchput::testing::HeldServer held;
  ASSERT_EQ(hmi::testing::CopyTestProject({"frame-scripts", "--application", "--transfers"}, panel_.root()), "");
  SetPorts(panel_.root() / "Flash Storage" / "QzProject" / "APPSCR.TXT", held.port(), web.port());
  const fs::path card = panel_.root() / "Storage Card";
  fs::create_directories(card);
  std::ofstream(card / "up.txt", std::ios::binary) << "recipe 7\n";

  ASSERT_NO_FATAL_FAILURE(hmi::runtime_process_testing::StartHiddenRuntime(
      panel_.root(), panel_.root() / "dialogs.log", &runtime_, &window_));
  ASSERT_TRUE(Becomes("HeldStatus", 1.0));
  ASSERT_TRUE(Becomes("BusyStatus", -1.0));
  held.release();
  ASSERT_TRUE(Becomes("HeldStatus", 204.0));
  ASSERT_TRUE(Becomes("PutStatus", 201.0));
  ASSERT_TRUE(Becomes("GetStatus", 200.0));
  ASSERT_TRUE(Becomes("DelStatus", 204.0));
  ASSERT_TRUE(Becomes("MissStatus", 404.0));
  EXPECT_EQ(qztest::readFile(card / "down.txt"), "recipe 7\n");
  EXPECT_FALSE(fs::exists(web.www() / "up.txt"));
  EXPECT_FALSE(fs::exists(card / "missing.txt"));
  EXPECT_EQ(Read("BusyStatus"), -1.0);
}

}  // namespace morvane_transfer_runtime_e2e_test
