// WMR_SENDEMAIL in a real main window, delivered to aiosmtpd on 127.0.0.1 (hmi/email/smtp_test_server.py).
#include <gtest/gtest.h>

#include <memory>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_email.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/email/smtp_test_server_testing.h"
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

// A user name with an empty password sends without a log-in, to a server that offers AUTH.
TEST_F(SendEmailTest, AUserWithoutPasswordSendsWithoutLogIn) {
  email::MailServer server(panel_.root() / "mail", {"--user", "panel", "--password", "pw"});
  email::EmailSettings settings;
  settings.simplePort = server.port();
  settings.simpleReplyTimeout = 10;
  frame_->m_email.SetDelivery(std::make_unique<email::CEmailDelivery>(settings, frame_->m_email.StatusWriter(*frame_)));
  email::LogCapture log;
  const std::u16string host = u"127.0.0.1";
  EmailRequest request;
  request.server = host.c_str();
  request.recipients = u"ops@plant.example";
  request.sender = u"panel@plant.example";
  request.subject = u"From a script";
  request.body = u"Line 1";
  request.user = u"panel";
  request.password = u"";
  double result = 99;
  request.result = &result;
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

}  // namespace main_frame_email_test
