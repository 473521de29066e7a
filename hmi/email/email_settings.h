// The e-mail settings: registry values under HKEY_LOCAL_MACHINE\Software\qzVantorRuntime\Email (32-bit
// numbers, time-outs in seconds, and strings). A missing value keeps its default; the README's Settings
// list them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace hmi::email {

struct EmailSettings {
  uint32_t simplePort = 25;            // SimplePort: the simple sender's server port
  uint32_t connectTimeout = 180;       // ConnectTimeout
  uint32_t tlsTimeout = 180;           // TlsTimeout: each wait of the TLS handshake
  uint32_t greetingTimeout = 300;      // GreetingTimeout
  uint32_t commandTimeout = 300;       // CommandTimeout: sending a command and waiting for its reply
  uint32_t dataReplyTimeout = 120;     // DataReplyTimeout: the reply to DATA
  uint32_t dataBlockTimeout = 180;     // DataBlockTimeout: sending the message text and its end
  uint32_t endOfDataTimeout = 600;     // EndOfDataTimeout: the reply to the end of the data
  uint32_t simpleReplyTimeout = 20;    // SimpleReplyTimeout: the simple sender's waits for a reply
  std::string caFile;                  // CaFile: a PEM file of further trusted authorities
  std::array<std::string, 4> providerHosts{"smtp.gmail.com", "smtp.office365.com", "smtp.mail.yahoo.com",
                                           "smtp.mail.me.com"};  // ProviderHost1 ... ProviderHost4
  bool allowAuthWithoutTls = false;    // AllowAuthWithoutTls: AUTH over a connection without TLS
  // The installation's language pack (HKEY_LOCAL_MACHINE\SOFTWARE\Halden\Joinery\Installed Products,
  // "Language Pack"): "Japanese" adds the iso-2022-jp charset header.
  std::string languagePack;
  // Not a registry value: set, it ends every wait of the clients at once (the delivery's stop).
  const std::atomic<bool>* abort = nullptr;

  // The registry's values (the defaults where a value is missing or of another type).
  static EmailSettings Load();
};

// Where the e-mail code reports what it did and why it failed (one line a call; never a credential). The
// default writes to standard error; null restores it.
void SetEmailLog(std::function<void(const std::string&)> sink);
void EmailLog(const std::string& line);

}  // namespace hmi::email
