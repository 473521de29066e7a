// The simple sender: one plain SMTP pass (HELO, or EHLO with AUTH LOGIN), at most one attachment of
// 10,240 bytes, no TLS. Its result names the step that failed.
#pragma once

#include <cstdint>
#include <string>

#include "hmi/email/email_settings.h"

namespace hmi::email {

enum SimpleSendResult : int32_t {
  kSimpleSent = 0,
  kSimpleSendFailed = -1,      // socket, a send, the greeting, DATA, the end of the data or QUIT
  kSimpleBadHost = -2,         // 256 characters or more, or not found
  kSimpleConnectFailed = -3,
  kSimpleAttachmentUnreadable = -4,
  kSimpleMailFromRefused = -5,
  kSimpleRecipientRefused = -6,
  kSimpleGreetingOrAuthRefused = -7,
  kSimpleAttachmentTooLarge = -8,
};

constexpr uint64_t kSimpleMaxAttachment = 10240;

struct SimpleEmail {
  std::u16string host = {}, recipients = {}, sender = {}, subject = {}, body = {};
  std::u16string attachment = {};  // a panel path; empty for none
  bool authentication = false;
  std::u16string user = {}, password = {};
};

// Sends on settings.simplePort. *accepted tells whether the server took the message (250 to the end of
// the data), which a later failure (QUIT) does not undo.
int32_t SendSimpleEmail(const SimpleEmail& mail, const EmailSettings& settings, bool* accepted);

}  // namespace hmi::email
