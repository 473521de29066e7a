/*
 * Checks the SMTP text helpers against literal inputs and expected outputs, mostly in tables whose
 * rows are all run even if one fails. The reply reader test instead feeds one object step by step,
 * so its calls depend on their order. DataTransparent and SplitServer, which smtp_text.h does not
 * declare, are covered as well.
 */
#include "hmi/email/smtp_text.h"

#include <gtest/gtest.h>

#include "hmi/email/email_delivery.h"
#include "hmi/email/smtp_session.h"

namespace hmi::email {
namespace {

TEST(SmtpText, Base64) {
  // The inputs leave 1, 2 and 0 bytes for the last group. The explicit length 4 keeps the embedded
  // zero bytes, and the bytes above 127 check that they are read as unsigned.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
      {std::string("\0u\0p", 4), "AHUAcA=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64Encode(in), out) << in;
  // 100 bytes in lines of 72: one full line with CR LF, then 64 characters without.
  std::string lines;
  size_t column = 0;
  Base64EncodeLines(std::string(100, 'x'), 72, &column, &lines);
  // 100 bytes make 34 groups, so 136 characters: 72 on the first line and 64 on the second.
  ASSERT_EQ(lines.size(), 72u + 2 + 64);
  EXPECT_EQ(lines.substr(72, 2), "\r\n");
  EXPECT_EQ(lines.find("\r\n", 74), std::string::npos);
}

TEST(SmtpText, ReplyReaderFindsTheFinalLineAcrossSegments) {
  SmtpReplyReader r;
  EXPECT_EQ(r.Append("250-mx.example\r\n250-STARTT"), SmtpReplyReader::State::Incomplete);
  // The second segment completes the keyword, ends the reply and brings the start of the next one.
  EXPECT_EQ(r.Append("LS\r\n250 AUTH LOGIN\r\n354 go"), SmtpReplyReader::State::Complete);
  int code = 0;
  std::string text;
  ASSERT_TRUE(r.TakeReply(&code, &text));
  EXPECT_EQ(code, 250);
  EXPECT_EQ(text, "250-mx.example\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n");
  // "354 go" has no CR LF yet, so the reader went back to Incomplete.
  EXPECT_FALSE(r.TakeReply(&code, &text));
  // This finishes two replies. Append reports the first, and the scan inside TakeReply finds the
  // second.
  EXPECT_EQ(r.Append(" ahead\r\n221\r\n"), SmtpReplyReader::State::Complete);
  ASSERT_TRUE(r.TakeReply(&code, &text));
  EXPECT_EQ(code, 354);
  ASSERT_TRUE(r.TakeReply(&code, &text));  // a bare code is a final line
  EXPECT_EQ(code, 221);
  EXPECT_EQ(text, "221\r\n");
  // Lines that are no final line ("25 x", "2500", "abc ") and a reply that never ends.
  SmtpReplyReader odd;
  EXPECT_EQ(odd.Append("25 x\r\n2500\r\nabc d\r\n"), SmtpReplyReader::State::Incomplete);
  EXPECT_EQ(odd.Append(std::string(SmtpReplyReader::kMaxReply, '-')), SmtpReplyReader::State::TooLong);
}

TEST(SmtpText, EhloKeywords) {
  const struct {
    const char* reply;
    const char* keyword;
    bool offered;
  } cases[] = {
      {"250-mx\r\n250-STARTTLS\r\n250 OK\r\n", "STARTTLS", true},
      {"250-mx\r\n250-starttls\r\n", "STARTTLS", true},
      {"250-mx\r\n250-XSTARTTLS\r\n", "STARTTLS", false},
      {"250 AUTH LOGIN PLAIN\r\n", "LOGIN", true},
      {"250 AUTH LOGIN PLAIN\r\n", "PLAIN", true},
      {"250-AUTH=LOGIN\r\n", "LOGIN", true},
      {"250-AUTH=LOGIN\r\n", "AUTH", true},
      {"250 AUTH PLAIN", "PLAIN", false},  // at the very end without CR LF
      {"AUTH\r\n", "AUTH", false},         // at the start of the text
      {"250-AUTHX\r\n", "AUTH", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasEhloKeyword(c.reply, c.keyword), c.offered) << c.reply << c.keyword;
}

TEST(SmtpText, RecipientsAddressesAndBodies) {
  EXPECT_EQ(SplitRecipients(" a@x ;b@y;; ;c@z;"), (std::vector<std::string>{"a@x", "b@y", "c@z"}));
  EXPECT_TRUE(SplitRecipients("").empty());
  EXPECT_EQ(AngleAddress("a@x"), "<a@x>");
  EXPECT_EQ(AngleAddress("<a@x>"), "<a@x>");
  EXPECT_TRUE(HasLineBreak(u"Hi\r\nBcc: x@y"));
  EXPECT_FALSE(HasLineBreak(u"Hi there"));
  // Expects bare LF to become CR LF and a line that starts with a dot to get a second one.
  EXPECT_EQ(DataTransparent(".\nline\r\n..two\n"), "..\r\nline\r\n...two\r\n");
  EXPECT_EQ(SmtpDate(0), "01 Jan 1970 00:00:00 GMT");
  // 1798675200 is 20818 whole days of 86400 seconds, hence midnight.
  EXPECT_EQ(SmtpDate(1798675200), "31 Dec 2026 00:00:00 GMT");
  EXPECT_EQ(TraceLine(true, "AUTH PLAIN AHUAcA==\r\n", true), "C: <credentials masked>");
}

TEST(SmtpText, ServerTexts) {
  const struct {
    const char16_t* server;
    const char* host;
    uint16_t port;
  } cases[] = {{u"mail.x", "mail.x", 25}, {u"mail.x:2525", "mail.x", 2525}, {u"mail.x:", "mail.x", 0},
               {u"mail.x:abc", "mail.x", 0}, {u"mail.x:587z", "mail.x", 587}};
  for (const auto& c : cases) {
    std::string host;
    // Starts at 1, a value no row expects, so an expected 0 proves that SplitServer wrote the
    // port.
    uint16_t port = 1;
    SplitServer(c.server, &host, &port);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

}  // namespace
}  // namespace hmi::email
