// An e-mail request: owner window, mail server (host or address, optionally ":port"), recipients (';'
// between them), sender, subject, body, an attachment (a panel path; empty for none) and the status tag
// (-1: none), which the delivery sets to 1.0 while it sends and then to the outcome. The log-in name and
// password are for the mail server only: the message has no text form that carries them, and they are
// overwritten when it goes. The alarm dispatch and the main window's e-mail request make these; the
// delivery worker (email_delivery.h) sends them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window/window.h"

namespace hmi {

class CEmailMessage {
 public:
  CEmailMessage(platform::WindowId owner, std::u16string_view server, std::u16string_view recipients,
                std::u16string_view sender, std::u16string_view subject, std::u16string_view body,
                int32_t statusTag = -1)
      : owner_(owner), server_(server), recipients_(recipients), sender_(sender), subject_(subject), body_(body),
        statusTag_(statusTag) {}
  CEmailMessage(const CEmailMessage& other) = default;
  CEmailMessage& operator=(const CEmailMessage&) = delete;
  ~CEmailMessage() {
    Wipe(loginName_);
    Wipe(password_);
  }

  // Asks for the log-in (authentication on) with these credentials.
  void SetCredentials(std::u16string_view loginName, std::u16string_view password) {
    loginName_ = loginName;
    password_ = password;
    login_ = true;
  }
  void SetAttachment(std::u16string_view panelPath) { attachment_ = panelPath; }
  platform::WindowId Owner() const { return owner_; }
  const std::u16string& Server() const { return server_; }
  const std::u16string& Recipients() const { return recipients_; }
  const std::u16string& Sender() const { return sender_; }
  const std::u16string& Subject() const { return subject_; }
  const std::u16string& Body() const { return body_; }
  const std::u16string& Attachment() const { return attachment_; }
  int32_t StatusTag() const { return statusTag_; }
  int32_t Notification() const { return statusTag_; }
  bool HasCredentials() const { return login_; }
  // For the mail server's log-in only.
  std::u16string_view LoginName() const { return loginName_; }
  std::u16string_view Password() const { return password_; }

 private:
  static void Wipe(std::u16string& text) {
    volatile char16_t* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
  }
  platform::WindowId owner_;
  std::u16string server_;
  std::u16string recipients_;
  std::u16string sender_;
  std::u16string subject_;
  std::u16string body_;
  std::u16string attachment_;
  int32_t statusTag_;
  bool login_ = false;
  std::u16string loginName_;
  std::u16string password_;
};

// The e-mail sender: sends a copy of the message on a worker of its own.
class IEmailSender {
 public:
  virtual ~IEmailSender() = default;
  virtual void Send(const CEmailMessage& message) = 0;
};

}  // namespace hmi
