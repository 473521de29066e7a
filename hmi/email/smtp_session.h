// The full SMTP client: connection, greeting, EHLO, STARTTLS whenever the server offers it, AUTH LOGIN or
// PLAIN, and the message as MIME with base64 attachments. One client serves one e-mail on one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hmi/email/email_settings.h"
#include "hmi/email/smtp_connection.h"

namespace hmi::email {

// Attachments of this many bytes or more in total are refused before MAIL FROM.
constexpr uint64_t kMaxAttachmentTotal = 10486784;

class CSmtpSession {
 public:
  explicit CSmtpSession(EmailSettings settings);
  // Sends QUIT when greeted; wipes the credentials.
  ~CSmtpSession();
  CSmtpSession(const CSmtpSession&) = delete;
  CSmtpSession& operator=(const CSmtpSession&) = delete;

  // Port 0: the "smtp" service's port, 25 without one.
  void SetServer(std::string host, uint16_t port, bool authentication);
  // The recipients text is split at ';' (pieces trimmed, empty ones skipped).
  void SetMessage(std::string subject, std::string displayName, std::string user, std::string password,
                  std::string senderAddress, std::string_view recipients);
  void AddRecipient(std::string address);
  // `file` on the host; `name` as the receiver sees it (UTF-8).
  void AddAttachment(std::filesystem::path file, std::string name);
  void AddBodyText(std::string text);

  bool Open();
  // True when the server accepted the message (250 to the end of the data).
  bool Send();
  void Close();
  const std::string& LastError() const { return error_; }

 private:
  bool Step(const std::string& command, uint32_t sendTimeout, uint32_t replyTimeout, int expected,
            bool credentials = false);
  bool Fail(const std::string& why);
  bool Ehlo();
  bool Authenticate();
  std::string HeaderBlock() const;

  EmailSettings settings_;
  SmtpConnection connection_;
  std::string host_;
  uint16_t port_ = 0;
  bool authentication_ = true;
  bool greeted_ = false;
  std::string localHost_;
  std::string displayName_, sender_, user_, password_, subject_;
  std::vector<std::string> recipients_;
  struct Attachment {
    std::filesystem::path file;
    std::string name;
  };
  std::vector<Attachment> attachments_;
  std::vector<std::string> bodies_;
  std::string lastReply_;
  std::string error_;
};

// The text of a body as SMTP carries it: line ends as CR LF, a '.' that starts a line doubled.
std::string DataTransparent(std::string_view text);
// Wipes a text that held a secret.
void WipeSecret(std::string& text);

}  // namespace hmi::email
