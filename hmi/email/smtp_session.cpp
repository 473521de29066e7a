/*
 * Carries one e-mail over SMTP, from the connection to the server's final acceptance. The setters
 * just store data; Send connects through Open when the connection is not yet open, then runs the
 * envelope commands, the headers, the bodies and the attachments in that order. Commands and their
 * replies go through Step, which keeps the latest reply in lastReply_, where Open and Authenticate
 * look up what the server offers. Errors end in Fail, which records the text, closes the
 * connection and returns false, so callers simply pass the false on.
 */
#include "hmi/email/smtp_session.h"

#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>

namespace hmi::email {
namespace {

// The same text has to appear in the Content-Type header, before each part and in the closing
// line, or the receiver cannot split the parts.
constexpr const char* kBoundary = "__MESSAGE__ID__54yg6f6h6y456345";

}  // namespace

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead stores;
// clear() alone would leave the characters in the buffer.
void WipeSecret(std::string& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// Starts in the line-start state, so a '.' as the very first character is doubled too. For
// example, "a\n.b" becomes "a\r\n..b".
std::string DataTransparent(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 4);
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (lineStart && c == '.') out += '.';
    lineStart = false;
    if (c == '\n') {
      // In a CR LF pair the CR has already been copied by the last branch, so just the LF is added
      // here; a bare LF gets its CR now.
      if (out.empty() || out.back() != '\r') out += '\r';
      out += '\n';
      lineStart = true;
    } else if (c == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n')) {
      out += "\r\n";
      lineStart = true;
    } else {
      out += c;
    }
  }
  return out;
}

CSmtpSession::CSmtpSession(EmailSettings settings) : settings_(std::move(settings)) {
  connection_.SetAbort(settings_.abort);
  char name[256] = {};
  // The length passed is one short of the array, so the zeroed last byte still ends a name that
  // fills it. On failure localHost_ stays empty and Ehlo falls back to "domain".
  if (::gethostname(name, sizeof name - 1) == 0) localHost_ = name;
}

CSmtpSession::~CSmtpSession() {
  Close();
  WipeSecret(user_);
  WipeSecret(password_);
}

void CSmtpSession::SetServer(std::string host, uint16_t port, bool authentication) {
  host_ = std::move(host);
  port_ = port;
  authentication_ = authentication;
}

void CSmtpSession::SetMessage(std::string subject, std::string displayName, std::string user, std::string password,
                              std::string senderAddress, std::string_view recipients) {
  subject_ = std::move(subject);
  displayName_ = std::move(displayName);
  // Wiped before the assignment, which would otherwise discard the old credentials without zeroing
  // them.
  WipeSecret(user_);
  WipeSecret(password_);
  user_ = std::move(user);
  password_ = std::move(password);
  sender_ = std::move(senderAddress);
  // Adds to the recipients already stored and does not replace them, so a second call extends the
  // list.
  for (std::string& r : SplitRecipients(recipients)) AddRecipient(std::move(r));
}

void CSmtpSession::AddRecipient(std::string address) { recipients_.push_back(std::move(address)); }

// Stores the path alone; the file is measured and read during Send and must still exist then.
void CSmtpSession::AddAttachment(std::filesystem::path file, std::string name) {
  attachments_.push_back({std::move(file), std::move(name)});
}

void CSmtpSession::AddBodyText(std::string text) { bodies_.push_back(std::move(text)); }

bool CSmtpSession::Fail(const std::string& why) {
  error_ = why;
  EmailLog("sending to " + host_ + " failed: " + why);
  Close();
  return false;
}

// An empty command sends nothing and just waits for a reply, as Open does for the greeting. The
// reply code must equal `expected` exactly; on a mismatch the error quotes the first line of a
// multi-line reply.
bool CSmtpSession::Step(const std::string& command, uint32_t sendTimeout, uint32_t replyTimeout, int expected,
                        bool credentials) {
  if (!command.empty() && !connection_.Write(command, sendTimeout, credentials)) return Fail(connection_.LastError());
  int code = 0;
  if (!connection_.ReadReply(replyTimeout, &code, &lastReply_)) return Fail(connection_.LastError());
  if (code != expected) {
    std::string first = lastReply_.substr(0, lastReply_.find("\r\n"));
    return Fail("expected " + std::to_string(expected) + ", the server answered \"" + first + "\"");
  }
  return true;
}

bool CSmtpSession::Ehlo() {
  const std::string ehlo = "EHLO " + (localHost_.empty() ? std::string("domain") : localHost_) + "\r\n";
  return Step(ehlo, settings_.commandTimeout, settings_.commandTimeout, 250);
}

// Works on the latest EHLO reply, so it must run directly after Ehlo. True means that nothing
// failed, not that a log-in took place: without the AUTH keyword, or with authentication switched
// off, it returns at once.
bool CSmtpSession::Authenticate() {
  if (!authentication_ || !HasEhloKeyword(lastReply_, "AUTH")) return true;
  if (!connection_.IsTls()) {
    if (!settings_.allowAuthWithoutTls) {
      return Fail("the server offers no TLS, and the log-in is not sent in the clear (AllowAuthWithoutTls is 0)");
    }
    EmailLog("logging in to " + host_ + " without TLS (AllowAuthWithoutTls is set)");
  }
  const uint32_t t = settings_.commandTimeout;
  if (HasEhloKeyword(lastReply_, "LOGIN")) {
    return Step("AUTH LOGIN\r\n", t, t, 334) && Step(Base64Encode(user_) + "\r\n", t, t, 334, true) &&
           Step(Base64Encode(password_) + "\r\n", t, t, 235, true);
  }
  if (HasEhloKeyword(lastReply_, "PLAIN")) {
    std::string plain = user_;
    // Appended as a char, because the string literal "\0" would add nothing. User "ann" with
    // password "pw" gives 3 + 1 + 3 + 1 + 2 = 10 bytes before encoding.
    plain += '\0';
    plain += user_;
    plain += '\0';
    plain += password_;
    std::string line = "AUTH PLAIN " + Base64Encode(plain) + "\r\n";
    WipeSecret(plain);
    const bool ok = Step(line, t, t, 235, true);
    WipeSecret(line);
    return ok;
  }
  return true;
}

bool CSmtpSession::Open() {
  error_.clear();
  uint16_t port = port_;
  if (port == 0) {
    const servent* s = ::getservbyname("smtp", "tcp");
    // s_port is in network byte order, hence the ntohs.
    port = s != nullptr ? ntohs(static_cast<uint16_t>(s->s_port)) : 25;
  }
  std::string why;
  if (!connection_.Connect(host_, port, settings_.connectTimeout, &why)) return Fail(why);
  if (!Step("", 0, settings_.greetingTimeout, 220)) return false;
  if (!Ehlo()) return false;
  // From here on Close says QUIT before it disconnects.
  greeted_ = true;
  if (HasEhloKeyword(lastReply_, "STARTTLS")) {
    if (!Step("STARTTLS\r\n", settings_.commandTimeout, settings_.commandTimeout, 220)) return false;
    if (!connection_.StartTls(host_, settings_.caFile, settings_.tlsTimeout, &why)) {
      greeted_ = false;  // no QUIT in the clear after a failed handshake
      return Fail(why);
    }
    // The server's offer may differ once TLS is up, so it is asked again; Authenticate then sees
    // the new reply.
    if (!Ehlo()) return false;
  }
  return Authenticate();
}

// Ends with the blank line that separates headers from text. With attachments it also opens the
// first MIME part, so Send can write the bodies right behind it in both cases.
std::string CSmtpSession::HeaderBlock() const {
  std::string h = "Date: " + SmtpDate(std::time(nullptr)) + "\r\n";
  h += "From: ";
  if (!displayName_.empty()) h += displayName_ + " ";
  h += "<" + sender_ + ">\r\n";
  h += "To: ";
  for (size_t i = 0; i < recipients_.size(); ++i) h += (i ? "," : "") + AngleAddress(recipients_[i]);
  h += "\r\nSubject: " + subject_ + "\r\nMIME-Version: 1.0\r\n";
  if (settings_.languagePack == "Japanese") h += "Content-type: text/plain; charset=iso-2022-jp\r\n";
  if (attachments_.empty()) {
    h += "Content-type: text/plain; charset=\"US-ASCII\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
  } else {
    h += std::string("Content-Type: multipart/mixed; boundary=\"") + kBoundary + "\"\r\n\r\n";
    h += std::string("--") + kBoundary + "\r\nContent-type: text/plain; charset=US-ASCII\r\n";
    h += "Content-Transfer-Encoding: 7bit\r\n\r\n";
  }
  return h;
}

bool CSmtpSession::Send() {
  if (!connection_.IsOpen() && !Open()) return false;
  // Sizes are checked before MAIL FROM, so a missing or oversized attachment fails before the
  // server has heard of the mail.
  uint64_t total = 0;
  for (const Attachment& a : attachments_) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(a.file, ec);
    if (ec) return Fail("the attachment \"" + a.file.string() + "\" cannot be read: " + ec.message());
    total += size;
    if (total >= kMaxAttachmentTotal)
      return Fail("the attachments hold " + std::to_string(total) + " bytes, more than the " +
                  std::to_string(kMaxAttachmentTotal - 1) + " an e-mail may carry");
  }
  if (sender_.empty()) return Fail("the e-mail has no sender");
  const uint32_t t = settings_.commandTimeout;
  if (!Step("MAIL FROM:" + AngleAddress(sender_) + "\r\n", t, t, 250)) return false;
  if (recipients_.empty()) return Fail("the e-mail has no recipient");
  // One refused recipient fails the whole e-mail.
  for (const std::string& r : recipients_)
    if (!Step("RCPT TO:" + AngleAddress(r) + "\r\n", t, t, 250)) return false;
  if (!Step("DATA\r\n", t, settings_.dataReplyTimeout, 354)) return false;
  const uint32_t block = settings_.dataBlockTimeout;
  auto write = [&](const std::string& text) {
    return connection_.Write(text, block, false, false) || Fail(connection_.LastError());
  };
  if (!write(HeaderBlock())) return false;
  for (const std::string& body : bodies_)
    if (!write(DataTransparent(body) + "\r\n")) return false;
  for (const Attachment& a : attachments_) {
    const std::string label = "\"=?UTF-8?B?" + Base64Encode(a.name) + "?=\"";
    if (!write(std::string("--") + kBoundary + "\r\nContent-Type: application/x-msdownload; name=" + label +
               "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=" + label +
               "\r\n\r\n"))
      return false;
    std::ifstream in(a.file, std::ios::binary);
    if (!in) return Fail("the attachment \"" + a.file.string() + "\" cannot be opened");
    // 54 bytes a line (72 characters); about 5 KB of lines a block.
    char piece[54];
    std::string lines;
    while (true) {
      in.read(piece, sizeof piece);
      // The last read usually comes up short and sets the fail state, but gcount still tells how
      // much arrived: 100 bytes come as 54, 46 and then 0, which ends the loop.
      const auto got = static_cast<size_t>(in.gcount());
      if (got == 0) break;
      lines += Base64Encode(std::string_view(piece, got));
      lines += "\r\n";
      // Each full line takes 74 characters with its CR LF, so a block goes out after 70 lines,
      // 5180 characters.
      if (lines.size() > 5119 && !write(lines)) return false;
      if (lines.size() > 5119) lines.clear();
    }
    // Reaching the end of the file does not set bad(), so this catches real read errors.
    if (in.bad()) return Fail("the attachment \"" + a.file.string() + "\" cannot be read");
    if (!lines.empty() && !write(lines)) return false;
  }
  if (!attachments_.empty() && !write(std::string("\r\n--") + kBoundary + "--\r\n")) return false;
  // The text written before ends in CR LF in all cases, which puts this '.' alone on its line and
  // ends the data.
  if (!Step(".\r\n", block, settings_.endOfDataTimeout, 250)) return false;
  return true;
}

void CSmtpSession::Close() {
  if (greeted_) {
    // QUIT bypasses Step and its outcome is ignored, so an error that Fail has just stored is not
    // overwritten. Clearing the flag first makes a repeated Close skip QUIT.
    greeted_ = false;
    int code = 0;
    std::string reply;
    if (connection_.Write("QUIT\r\n", settings_.commandTimeout)) connection_.ReadReply(settings_.commandTimeout, &code, &reply);
  }
  connection_.Close();
}

}  // namespace hmi::email
