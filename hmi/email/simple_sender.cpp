/*
 * Sends one e-mail in a single blocking SMTP conversation and returns a code for the step that
 * failed. Host length, attachment and log-in permission are checked first, so a message refused
 * there never reaches the mail server. After that each command goes through one helper that writes
 * a line, waits for the reply and compares its code, and the first mismatch ends the function. The
 * message itself is built as one string: headers, body, then the attachment in base64. The
 * connection is a local object, so its destructor closes the socket on every exit.
 */
#include "hmi/email/simple_sender.h"

#include <ctime>
#include <fstream>

#include "hmi/email/smtp_connection.h"
#include "hmi/email/smtp_session.h"
#include "hmi/email/smtp_text.h"
#include "platform/fs/panel_path.h"
#include "platform/text/utf.h"

namespace hmi::email {
namespace {

// The base64 lines of an attachment hold neither hyphens nor spaces, so they cannot be taken for a
// delimiter line.
constexpr const char* kSimpleBoundary = "simple boundary";


}  // namespace

int32_t SendSimpleEmail(const SimpleEmail& mail, const EmailSettings& settings, bool* accepted) {
  *accepted = false;
  // Counts UTF-16 units before the conversion to UTF-8: 255 pass, 256 do not.
  if (mail.host.size() >= 256) {
    EmailLog("the mail server's name has 256 characters or more");
    return kSimpleBadHost;
  }
  const std::string host = platform::toUtf8(mail.host);
  std::string file;
  std::string name;
  if (!mail.attachment.empty()) {
    const auto path = platform::resolvePanelPath(mail.attachment);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      EmailLog("the attachment \"" + platform::toUtf8(mail.attachment) + "\" cannot be opened");
      return kSimpleAttachmentUnreadable;
    }
    std::error_code ec;
    // The size is taken before the content is read, so a large file is never loaded into memory.
    // 10,240 bytes pass, 10,241 do not.
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kSimpleMaxAttachment) {
      EmailLog("the attachment \"" + platform::toUtf8(mail.attachment) + "\" has more than " +
               std::to_string(kSimpleMaxAttachment) + " bytes");
      return kSimpleAttachmentTooLarge;
    }
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    name = platform::toUtf8(AttachmentName(mail.attachment));
  }
  // Refused before Connect, so neither the user nor the password leaves the panel.
  if (mail.authentication && !settings.allowAuthWithoutTls) {
    EmailLog("the simple sender has no TLS, and the log-in is not sent in the clear (AllowAuthWithoutTls is 0)");
    return kSimpleGreetingOrAuthRefused;
  }
  SmtpConnection c;
  c.SetAbort(settings.abort);
  std::string why;
  if (!c.Connect(host, static_cast<uint16_t>(settings.simplePort), settings.connectTimeout, &why)) {
    EmailLog(why);
    return why.find("cannot be found") != std::string::npos ? kSimpleBadHost : kSimpleConnectFailed;
  }
  const uint32_t t = settings.simpleReplyTimeout;
  auto fail = [&](int32_t code, const std::string& why) {
    EmailLog("sending to " + host + " failed: " + why);
    return code;
  };
  // Sends a line and expects a code; a failed send gives -1, another reply `refused`.
  auto step = [&](const std::string& line, int expected, int32_t refused, bool credentials = false) -> int32_t {
    // An empty line sends nothing and only reads, which the greeting needs because the server
    // speaks first.
    if (!line.empty() && !c.Write(line, t, credentials)) return fail(kSimpleSendFailed, c.LastError());
    int code = 0;
    std::string reply;
    // A missing reply gives the same code as a refusal: a time-out after MAIL FROM returns
    // kSimpleMailFromRefused.
    if (!c.ReadReply(t, &code, &reply)) return fail(refused, c.LastError());
    // Only the first line of a reply goes to the log: "250-a", CR LF, "250 b" shows as "250-a".
    if (code != expected) return fail(refused, "expected " + std::to_string(expected) + ", got \"" +
                                                   reply.substr(0, reply.find("\r\n")) + "\"");
    return kSimpleSent;
  };
  int32_t r = step("", 220, kSimpleSendFailed);
  if (r != 0) return r;
  const std::string sender = platform::toUtf8(mail.sender);
  const size_t at = sender.find('@');
  const std::string domain = at != std::string::npos && at + 1 < sender.size() ? sender.substr(at + 1) : "localhost";
  if ((r = step((mail.authentication ? "EHLO " : "HELO ") + domain + "\r\n", 250, kSimpleGreetingOrAuthRefused)))
    return r;
  if (mail.authentication) {
    std::string user = platform::toUtf8(mail.user);
    std::string password = platform::toUtf8(mail.password);
    // The server asks with 334 for the user, with 334 for the password, and accepts with 235. The
    // steps are chained on r instead of returning at once, so that both copies are wiped whichever
    // step fails.
    r = step("AUTH LOGIN\r\n", 334, kSimpleGreetingOrAuthRefused);
    if (r == 0) r = step(Base64Encode(user) + "\r\n", 334, kSimpleGreetingOrAuthRefused, true);
    if (r == 0) r = step(Base64Encode(password) + "\r\n", 235, kSimpleGreetingOrAuthRefused, true);
    WipeSecret(user);
    WipeSecret(password);
    if (r != 0) return r;
  }
  if ((r = step("MAIL FROM:" + AngleAddress(sender) + "\r\n", 250, kSimpleMailFromRefused))) return r;
  const std::string recipients = platform::toUtf8(mail.recipients);
  // One refused recipient ends the whole send. DATA has not been sent by then, so the recipients
  // accepted before it get nothing either.
  for (const std::string& to : SplitRecipients(recipients))
    if ((r = step("RCPT TO:" + AngleAddress(to) + "\r\n", 250, kSimpleRecipientRefused))) return r;
  if ((r = step("DATA\r\n", 354, kSimpleSendFailed))) return r;
  std::string text = "To: " + recipients + "\r\nFrom: " + sender + "\r\nSubject: " + platform::toUtf8(mail.subject) +
                     "\r\nDate: " + SmtpDate(std::time(nullptr)) + "\r\n";
  if (settings.languagePack == "Japanese")
    text += "MIME-Version: 1.0\r\nContent-type: text/plain; charset=iso-2022-jp\r\n";
  if (!mail.attachment.empty())
    text += std::string("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"") + kSimpleBoundary + "\"\r\n";
  // The empty line that ends the headers; whatever follows is message content.
  text += "\r\n";
  if (!mail.body.empty()) {
    // The delimiter is followed directly by an empty line: the part has no headers of its own, and
    // MIME then takes it as plain text.
    if (!mail.attachment.empty()) text += std::string("--") + kSimpleBoundary + "\r\n\r\n";
    text += DataTransparent(platform::toUtf8(mail.body));
  }
  if (!mail.attachment.empty()) {
    // The UTF-8 name goes as a base64 encoded word, which keeps the header line in ASCII.
    const std::string label = "\"=?UTF-8?B?" + Base64Encode(name) + "?=\"";
    text += std::string("\r\n--") + kSimpleBoundary + "\r\nContent-Type: application/octet-stream; name=" + label +
            "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=" + label +
            "\r\n\r\n";
    size_t column = 0;
    // Lines of 72 characters: the largest attachment, 10,240 bytes, becomes 13,656 characters, 189
    // full lines and a last one of 48.
    Base64EncodeLines(file, 72, &column, &text);
    text += std::string("\r\n--") + kSimpleBoundary + "--\r\n";
  }
  // Untraced, so the message text stays out of the log.
  if (!c.Write(text, t, false, false)) return fail(kSimpleSendFailed, c.LastError());
  // The leading CR LF ends the last text line, however it ended, so that the dot stands alone on
  // its line.
  if ((r = step("\r\n.\r\n", 250, kSimpleSendFailed))) return r;
  *accepted = true;
  // The answer to QUIT shows that the connection still stood (a send into a dropped one may not fail yet).
  int code = 0;
  std::string reply;
  // Any complete reply will do here; its code is not compared.
  if (!c.Write("QUIT\r\n", t) || !c.ReadReply(t, &code, &reply))
    return fail(kSimpleSendFailed, "the connection dropped before QUIT: " + c.LastError());
  return kSimpleSent;
}

}  // namespace hmi::email
