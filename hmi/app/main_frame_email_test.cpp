// WMR_SENDEMAIL in a real main window, delivered to aiosmtpd on 127.0.0.1 (hmi/email/smtp_test_server.py); the
// status tag, a tag of the generator's sample project, reads 1.0 while the e-mail goes and then the outcome.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_email.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/email/smtp_test_server_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace main_frame_email_test {

using namespace hmi;

class SendEmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    frame_ = std::make_unique<CMainFrame>(true, true, false, MainFrameServices{});
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0)) << frame_->LastError();
  }
  void TearDown() override {
    frame_.reset();
    CStringTable::Free();
  }
  qztest::TempPanel panel_;
  std::unique_ptr<CMainFrame> frame_;
};

// A script's e-mail request to the server text `host` (kept by the caller), its start code into `result`.
EmailRequest ScriptRequest(const std::u16string& host, const char16_t* subject, double* result) {
  EmailRequest request;
  request.server = host.c_str();
  request.recipients = u"ops@plant.example";
  request.sender = u"panel@plant.example";
  request.subject = subject;
  request.body = u"Line 1";
  *result = 99;
  request.result = result;
  return request;
}

// A user name with an empty password sends without a log-in, to a server that offers AUTH.
TEST_F(SendEmailTest, AUserWithoutPasswordSendsWithoutLogIn) {
  email::MailServer server(panel_.root() / "mail", {"--user", "panel", "--password", "pw"});
  email::EmailSettings settings;
  settings.simplePort = server.port();
  settings.simpleReplyTimeout = 10;
  frame_->m_email.SetDelivery(std::make_unique<email::CEmailDelivery>(settings, frame_->m_email.StatusWriter(*frame_)));
  email::LogCapture log;
  const std::u16string host = u"127.0.0.1";
  double result = 0;
  EmailRequest request = ScriptRequest(host, u"From a script", &result);
  request.user = u"panel";
  request.password = u"";
  EXPECT_EQ(frame_->SendMessage(WMR_SENDEMAIL, 0, reinterpret_cast<platform::LParam>(&request)), 1);
  EXPECT_EQ(result, 0.0);
  const std::string mail = server.Mail(1);
  EXPECT_NE(mail.find("\"auth\": null"), std::string::npos) << mail;
  EXPECT_NE(mail.find("From a script"), std::string::npos);
  EXPECT_EQ(log.Text().find("AUTH"), std::string::npos);
  // A null record only answers.
  EXPECT_EQ(frame_->SendMessage(WMR_SENDEMAIL, 0, 0), 1);
  frame_->m_email.Delivery()->WaitIdle();
}

// A port of 127.0.0.1 where nothing listens (bound for a moment, then given back).
uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
  ::close(fd);
  return ntohs(sa.sin_port);
}

class EmailStatusTagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::ReadSampleTagProject(panel_.root()));
    main_frame_testing::LoadProjectSettings();
    frame_ = std::make_unique<CMainFrame>(true, false, false);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, false));
  }
  void TearDown() override {
    frame_.reset();
    main_frame_testing::PumpMessages();
    CStringTable::Free();
  }
  qztest::TempPanel panel_;
  std::unique_ptr<CMainFrame> frame_;
};

// The worker writes the tag through the window's tag writes, each write waiting for this thread; after each
// write the tag's value is taken down (by the worker, the window's write done and nothing else writing), so
// the values the tag took are seen in their order.
TEST_F(EmailStatusTagTest, TheTagReadsOneWhileTheMailGoesThenTheOutcome) {
  using namespace std::chrono_literals;
  email::MailServer server(panel_.root() / "mail", {});
  ASSERT_NE(server.port(), 0);
  struct Case {
    const char* what;
    const char* tag;
    uint16_t port;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"an analog tag, the mail accepted", "Analog_Plain", server.port(), true},
      {"a digital tag, the mail accepted", "Digital_Memory", server.port(), true},
      {"an analog tag, no server", "Analog_Plain", ClosedPort(), false},
  };
  int mails = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTag* tag = frame_->TagDatabase()->FindExact(platform::fromUtf8(c.tag));
    ASSERT_NE(tag, nullptr);
    std::mutex lock;
    std::vector<double> seen;
    // A worker of its own per case (its first e-mail probes the server), writing through the window.
    email::EmailSettings settings;
    settings.simplePort = c.port;
    settings.simpleReplyTimeout = 10;
    auto write = frame_->m_email.StatusWriter(*frame_);
    frame_->m_email.SetDelivery(std::make_unique<email::CEmailDelivery>(settings, [&, write](int32_t id, double value) {
      write(id, value);
      std::lock_guard<std::mutex> hold(lock);
      if (id == tag->GetId()) seen.push_back(tag->GetValue());
    }));
    const std::u16string host = u"127.0.0.1:" + platform::fromUtf8(std::to_string(c.port));
    double result = 0;
    EmailRequest request = ScriptRequest(host, u"Status", &result);
    request.statusTag = tag->GetId();
    ASSERT_EQ(frame_->SendMessage(WMR_SENDEMAIL, 0, reinterpret_cast<platform::LParam>(&request)), 1);
    ASSERT_EQ(result, 0.0);
    ASSERT_TRUE(main_frame_testing::PumpUntil(
        [&] {
          std::lock_guard<std::mutex> hold(lock);
          return seen.size() >= 2;
        },
        20s));
    frame_->m_email.Delivery()->WaitIdle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], 1.0);
    if (c.accepted) {
      EXPECT_EQ(seen[1], 0.0);
      EXPECT_NE(server.Mail(++mails).find("Status"), std::string::npos);
    } else {
      EXPECT_LT(seen[1], 0.0);
    }
    EXPECT_EQ(tag->GetValue(), seen[1]);
  }
}

}  // namespace main_frame_email_test
