// SendEmail and PanelToJpeg from the application's line scripts of the real Runtime program, with the real
// script-function library loaded from its file (the project of testdata/make_panel_commands_project.py
// --mail-and-shots): the e-mail reaches aiosmtpd (hmi/email/smtp_test_server.py) on the simple sender's
// port from the registry, with its attachment from the project folder; the panel "Shot" saved as
// "shot.JPG" decodes with djpeg to the panel's colours at known places, while "shot.gif" and "shot" give
// 0.0 and write nothing. value_road_peer reads the result tags from another process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "hmi/app/morvane_e2e_testing.h"
#include "hmi/app/runtime_process_testing.h"
#include "hmi/base/project_testing.h"
#include "hmi/email/smtp_test_server_testing.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace morvane_mail_shot_runtime_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MailAndShotsInRuntime : public ::testing::Test {
 protected:
  void TearDown() override {
    if (runtime_.pid() > 0) {
      EXPECT_TRUE(hmi::runtime_process_testing::CloseRuntime(runtime_, window_)) << "Runtime did not end";
    }
    if (HasFailure()) std::printf("%s", qztest::readFile(panel_.root() / "dialogs.log").c_str());
    std::error_code ec;
    fs::remove_all(MailFolder(), ec);
  }

  fs::path MailFolder() const { return panel_.root().string() + "-mail"; }
  fs::path ProjectFile(const std::string& name) const {
    return panel_.root() / "Flash Storage" / "QzProject" / name;
  }
  bool Becomes(const std::string& tag, double value) {
    return hmi::morvane_e2e_testing::TagBecomes(QZ_VALUE_ROAD_PEER, tag, value, 20s);
  }

  qztest::TempPanel panel_;
  qztest::Child runtime_;
  platform::WindowId window_ = platform::kNoWindow;
};

TEST_F(MailAndShotsInRuntime, TheLineScriptsMailTheProjectFileAndSaveThePanelAsJpeg) {
  if (!fs::exists(qztest::findProgram("djpeg"))) GTEST_SKIP() << "djpeg is not installed (.ci/deps installs it)";
  hmi::email::MailServer server(MailFolder(), {});
  ASSERT_NE(server.port(), 0);
  ASSERT_EQ(hmi::testing::CopyTestProject({"panel-commands", "--mail-and-shots"}, panel_.root()), "");
  std::ofstream(ProjectFile("report.csv"), std::ios::binary) << "a;b\n1;2\n";
  // The simple sender's port, where Runtime reads it.
  platform::RegKey email;
  ASSERT_EQ(email.create(platform::RegKey(platform::RegRoot::LocalMachine), u"Software\\qzVantorRuntime\\Email"), 0u);
  ASSERT_EQ(email.setNumber(u"SimplePort", server.port()), 0u);
  ASSERT_EQ(email.setNumber(u"SimpleReplyTimeout", 10), 0u);
  email.close();

  ASSERT_NO_FATAL_FAILURE(hmi::runtime_process_testing::StartHiddenRuntime(
      panel_.root(), panel_.root() / "dialogs.log", &runtime_, &window_));

  // The e-mail: started (0.0), received with the project folder's file, and the status tag back at 0.
  ASSERT_TRUE(Becomes("MailStart", 0.0));
  const std::string mail = server.Mail(1, 30s);
  EXPECT_NE(mail.find("\"name\": \"report.csv\", \"hex\": \"613b620a313b320a\""), std::string::npos) << mail;
  EXPECT_NE(mail.find("Shift report"), std::string::npos) << mail;
  EXPECT_NE(mail.find("ops@plant.example"), std::string::npos) << mail;
  EXPECT_TRUE(Becomes("MailStatus", 0.0));

  // The snapshots: only the JPEG name writes a file.
  ASSERT_TRUE(Becomes("JpgResult", 1.0));
  ASSERT_TRUE(Becomes("GifResult", 0.0));
  ASSERT_TRUE(Becomes("DotResult", 0.0));
  EXPECT_FALSE(fs::exists(ProjectFile("shot.gif")));
  EXPECT_FALSE(fs::exists(ProjectFile("shot")));
  const fs::path jpeg = ProjectFile("shot.JPG");
  ASSERT_TRUE(fs::exists(jpeg));
  const fs::path ppmFile = jpeg.string() + ".ppm";
  const qztest::ProgramRun run = qztest::runProgram(qztest::findProgram("djpeg").string(),
                                                    {"-ppm", "-outfile", ppmFile.string(), jpeg.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string ppm = qztest::readFile(ppmFile);
  // The panel's client area, 640 x 480 less the frame's last row and column.
  const std::string head = "P6\n639 479\n255\n";
  ASSERT_EQ(ppm.rfind(head, 0), 0u) << ppm.substr(0, 20);
  ASSERT_EQ(ppm.size(), head.size() + 639u * 479u * 3u);
  // Well inside each rectangle and the background (JPEG blurs edges and shifts colours a little); the red
  // one has moved down by Level (50).
  hmi::morvane_e2e_testing::ExpectPpmPixels(ppm, head, 639,
                                           {{400, 150, 0, 0, 255},
                                            {250, 400, 0, 255, 0},
                                            {550, 200, 192, 192, 192},
                                            {620, 440, 255, 255, 255},
                                            {110, 120, 255, 0, 0},
                                            {110, 40, 192, 192, 192}});
}

}  // namespace morvane_mail_shot_runtime_e2e_test
