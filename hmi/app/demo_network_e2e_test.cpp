// The panel network end to end: qzControl runs the demo controller and Runtime the demo HMI project with the
// panel network on in its generated settings (App.txt's switch, Network.txt with its networking switch,
// LocAlias.txt and RemAlias.txt), shown on an X server of the test's own. The start-up announces and runs
// every network step (the alias files, the remote placeholders, the node-qualified group names, the remote
// groups, the manager's start, the point-link table) and finishes; the close stops the manager; no message
// box comes up in either (the fixture checks the dialog log).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmi/app/main_frame_startup.h"
#include "hmi/base/string_table.h"
#include "hmi/panels/demo_panel_e2e_testing.h"
#include "platform/text/utf.h"

namespace demo_network_e2e {

using namespace std::chrono_literals;
using namespace demo_panel_e2e;

class DemoNetwork : public DemoPanel {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hmi::CStringTable::Load());
    DemoPanel::SetUp();
  }
  void TearDown() override {
    DemoPanel::TearDown();
    hmi::CStringTable::Free();
  }
};

TEST_F(DemoNetwork, ShownOnAnXServerTheStartUpRunsTheNetworkStepsAndTheCloseEndsWithoutAMessageBox) {
  std::string missing;
  if (!XServer::Available(&missing)) GTEST_SKIP() << missing;
  XServer server;
  std::string error;
  ASSERT_TRUE(server.Start(Root(), &error)) << error;
  StartRuntime({}, server.ShownEnvironment());
  ASSERT_FALSE(HasFatalFailure());

  // The start-up log is written when the start-up has finished.
  const fs::path startupLog = Root() / "Flash Storage" / "RTStartupLog.txt";
  ASSERT_TRUE(qztest::waitUntil([&] { return fs::exists(startupLog) && fs::file_size(startupLog) > 0; }, 30s))
      << "no start-up log";
  const std::string log = ReadAll(startupLog);
  for (uint32_t step : {hmi::kStepAliasFiles, hmi::kStepRemotePlaceholders, hmi::kStepQualifyAlarmGroups,
                        hmi::kStepRemoteAlarmGroups, hmi::kStepPanelNetwork, hmi::kStepNetworkManager}) {
    const std::string text = platform::toUtf8(hmi::CStringTable::Get(step));
    EXPECT_NE(log.find(" " + text + " Time Since Start(ms)= "), std::string::npos) << step << " " << text;
  }
  // The panel is up on the screen.
  std::optional<Picture> shot;
  EXPECT_TRUE(qztest::waitUntil(
      [&] {
        shot = server.Screenshot("network", &error);
        return shot && ShowsThePanel(*shot);
      },
      15s))
      << error;

  const qztest::ProgramRun close = qztest::runProgram(QZ_QZWIN, {"close", "Vantor Runtime", "--wparam", "20000"}, 20s);
  EXPECT_EQ(close.code, 0) << close.out << close.err;
  EXPECT_TRUE(runtime_->wait(30s).has_value()) << "Runtime does not end after the close";
  runtime_.reset();
}

}  // namespace demo_network_e2e
