// The alarm e-mail end to end: qzControl runs the demo controller and the real Runtime the demo HMI project,
// whose group "Tank" (tools/projgen alarm-groups-demo-mail) mails Tank_Level's Hi alarm, with a log-in, to
// aiosmtpd on 127.0.0.1 with STARTTLS under a CA made here (hmi/email/smtp_test_server.py). The e-mail arrives
// over TLS, logged in; afterwards neither Runtime's log nor any file under the panel root but the project's
// own alarm-group file (which holds the group's log-in) holds the password.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hmi/email/smtp_test_server_testing.h"
#include "hmi/email/smtp_text.h"
#include "hmi/panels/demo_panel_e2e_testing.h"

namespace demo_email_e2e {

using namespace std::chrono_literals;
using namespace demo_panel_e2e;
namespace fs = std::filesystem;

class DemoEmail : public DemoPanel {};

TEST_F(DemoEmail, TheTankGroupMailsItsHiAlarmOverStartTlsAndNoFileKeepsThePassword) {
  const fs::path mail = fs::temp_directory_path() / ("qz-demo-mail-" + std::to_string(::getpid()));
  fs::create_directories(mail);
  const std::string m = mail.string();
  ASSERT_EQ(std::system(("cd '" + m + "' && "
                         "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=ca "
                         "2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout s.key -out s.csr -subj /CN=localhost "
                         "2>/dev/null && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && openssl x509 -req -in s.csr "
                         "-CA ca.pem -CAkey ca.key -CAcreateserial -out s.pem -days 2 -extfile ext.cnf 2>/dev/null")
                            .c_str()),
            0);
  const std::string password = "Pw-" + std::to_string(::getpid()) + "-e2e";
  hmi::email::MailServer server(mail / "received", {"--cert", m + "/s.pem", "--key", m + "/s.key", "--user",
                                                    "demo-mail", "--password", password});
  ASSERT_NE(server.port(), 0);
  const fs::path project = Root() / "Flash Storage" / "DemoProject";
  const std::string generate = "printf '%s\\n' '" + password + "' | python3 -B '" +
                               (qztest::sourceDir() / "tools/projgen/gen_project.py").string() +
                               "' alarm-groups-demo-mail '" + project.string() + "' 127.0.0.1:" +
                               std::to_string(server.port()) + " demo-mail --ca-file '" + m + "/ca.pem' --panel-root '" +
                               Root().string() + "' > /dev/null";
  ASSERT_EQ(std::system(generate.c_str()), 0);

  // Runtime hidden, its standard error (where the e-mail log goes) captured.
  const fs::path log = mail / "runtime.log";
  runtime_ = std::make_unique<qztest::Child>(qztest::spawnProgram(
      "/bin/sh", {"-c", "exec \"$0\" --panel-root \"$1\" 2> \"$2\"", (qztest::binDir() / "Runtime").string(),
                  Root().string(), log.string()},
      {"QZ_DIALOG_LOG=" + (Root() / "dialogs.log").string(), "QZ_START_HIDDEN=1"}));
  const std::string received = server.Mail(1, 40s);
  ASSERT_FALSE(received.empty()) << ReadAll(log);
  EXPECT_NE(received.find("\"tls\": true"), std::string::npos) << received;
  EXPECT_NE(received.find("\"auth\": \"LOGIN\""), std::string::npos) << received;
  EXPECT_NE(received.find("Tank_Level"), std::string::npos) << received;

  const platform::WindowId window = platform::findWindow(u"", u"Vantor Runtime");
  ASSERT_NE(window, platform::kNoWindow);
  platform::postMessage(window, platform::kMsgClose);
  ASSERT_TRUE(runtime_->wait(20s).has_value());
  const std::string secrets[] = {password, hmi::email::Base64Encode(password)};
  const std::string text = ReadAll(log);
  EXPECT_NE(text.find("C: <credentials masked>"), std::string::npos) << text;
  for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  const fs::path groups = project / "AlmGroup.txt";
  for (const auto& entry : fs::recursive_directory_iterator(Root())) {
    if (!entry.is_regular_file() || fs::equivalent(entry.path(), groups)) continue;
    const std::string content = ReadAll(entry.path());
    for (const std::string& secret : secrets)
      EXPECT_EQ(content.find(secret), std::string::npos) << entry.path() << " holds the password";
  }
  std::error_code ec;
  fs::remove_all(mail, ec);
}

}  // namespace demo_email_e2e
