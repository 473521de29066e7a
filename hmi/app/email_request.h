// The record of WMR_SENDEMAIL, apart from the main window's e-mail module so that the script libraries
// that send it include nothing else.
#pragma once

#include <cstdint>

namespace hmi {

// The record of WMR_SENDEMAIL, in this process only (native pointers); the sender owns it and waits for
// the message to return. A null text counts as empty.
struct EmailRequest {
  const char16_t* server = nullptr;  // host or address, optionally ":port"
  const char16_t* recipients = nullptr;
  const char16_t* sender = nullptr;
  const char16_t* subject = nullptr;
  const char16_t* body = nullptr;
  const char16_t* attachment = nullptr;  // a panel path, or null
  const char16_t* user = nullptr;
  const char16_t* password = nullptr;
  int32_t statusTag = -1;    // the tag that reads 1.0 while the e-mail is sent, then the outcome; -1 none
  double* result = nullptr;  // receives the start code (0 started, -4 busy, -2 no worker)
};

}  // namespace hmi
