/*
 * Fills the e-mail settings from the registry and owns the process-wide place where the e-mail
 * code's log lines go. Load starts from the struct's defaults and overwrites a field only when its
 * value could be read, so a partly filled or absent key still gives a complete struct. SetEmailLog
 * and EmailLog share one sink and one mutex and may be called from different threads.
 */
#include "hmi/email/email_settings.h"

#include <cstdio>
#include <mutex>

#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace hmi::email {
namespace {

std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}
// Touch it only with LogLock held. Empty until a sink is set, which sends the lines to standard
// error.
std::function<void(const std::string&)>& LogSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

}  // namespace

EmailSettings EmailSettings::Load() {
  EmailSettings s;
  platform::RegKey installed;
  std::u16string pack;
  // Read before the e-mail key, so that the early return below still carries the language pack. If
  // either call fails, languagePack stays empty.
  if (installed.open(platform::RegKey(platform::RegRoot::LocalMachine), u"SOFTWARE\\Halden\\Joinery\\Installed Products",
                     platform::RegAccess::Read) == 0 &&
      installed.getString(u"Language Pack", &pack) == 0)
    s.languagePack = platform::toUtf8(pack);
  platform::RegKey key;
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), u"Software\\qzVantorRuntime\\Email",
               platform::RegAccess::Read) != 0)
    return s;
  // Reads into a local and assigns only on success, so a failed read cannot disturb the default.
  auto number = [&](std::u16string_view name, uint32_t* value) {
    uint32_t v = 0;
    if (key.getNumber(name, &v) == 0) *value = v;
  };
  auto text = [&](std::u16string_view name, std::string* value) {
    std::u16string v;
    if (key.getString(name, &v) == 0) *value = platform::toUtf8(v);
  };
  number(u"SimplePort", &s.simplePort);
  number(u"ConnectTimeout", &s.connectTimeout);
  number(u"TlsTimeout", &s.tlsTimeout);
  number(u"GreetingTimeout", &s.greetingTimeout);
  number(u"CommandTimeout", &s.commandTimeout);
  number(u"DataReplyTimeout", &s.dataReplyTimeout);
  number(u"DataBlockTimeout", &s.dataBlockTimeout);
  number(u"EndOfDataTimeout", &s.endOfDataTimeout);
  number(u"SimpleReplyTimeout", &s.simpleReplyTimeout);
  text(u"CaFile", &s.caFile);
  const std::u16string hosts[] = {u"ProviderHost1", u"ProviderHost2", u"ProviderHost3", u"ProviderHost4"};
  for (size_t i = 0; i < 4; ++i) text(hosts[i], &s.providerHosts[i]);
  // Starts at 0, so a missing value means off; any other number than 0 means on.
  uint32_t allow = 0;
  number(u"AllowAuthWithoutTls", &allow);
  s.allowAuthWithoutTls = allow != 0;
  return s;
}

void SetEmailLog(std::function<void(const std::string&)> sink) {
  // Once this returns, no call into the old sink is still running, so what it captured may go.
  std::lock_guard<std::mutex> hold(LogLock());
  LogSink() = std::move(sink);
}

void EmailLog(const std::string& line) {
  // Held while the sink runs: lines come out one at a time, but a sink that calls EmailLog or
  // SetEmailLog deadlocks.
  std::lock_guard<std::mutex> hold(LogLock());
  if (LogSink()) {
    LogSink()(line);
  } else {
    std::fprintf(stderr, "e-mail: %s\n", line.c_str());
  }
}

}  // namespace hmi::email
