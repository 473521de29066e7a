/*
 * Turns the log settings, three small text files and the panel's host name and address into the
 * historian collector's registry values, then starts that program and later ends it. Start writes
 * the configuration before it launches the program, which takes its settings from that key, and
 * keeps the process id that Stop needs. The functions that interpret the file texts touch neither
 * files nor registry. With the local log destination, Start and Stop do nothing.
 */
#include "hmi/datalog/collector_link.h"

#include <chrono>
#include <string>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/base/system_helpers.h"
#include "hmi/datalog/log_settings.h"
#include "platform/fs/file.h"
#include "platform/kernel/kernel.h"
#include "platform/net/net.h"
#include "platform/net/resolve.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"

namespace hmi {

namespace {

constexpr std::u16string_view kComputerNameToken = u"%COMPUTERNAME%";
// The host name's longest text taken (8-bit characters).
constexpr size_t kHostNameChars = 98;
// The stored interface name's bytes read for the comparison.
constexpr uint32_t kStoredNameBytes = 512;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first `limit` bytes of a configuration file; nothing when it cannot be opened or gives no byte.
std::optional<std::string> ReadConfigFile(std::u16string_view name, size_t limit) {
  std::u16string path(kCollectorConfigFolder);
  path += name;
  platform::File file;
  if (!file.open(path, platform::FileAccess::Read, platform::Disposition::OpenExisting)) return std::nullopt;
  std::string bytes(limit, '\0');
  size_t done = 0;
  // An empty file counts as a missing one, so the caller falls back to its default. A file that
  // begins with a zero byte still gives an empty text.
  if (!file.read(bytes.data(), bytes.size(), &done) || done == 0) return std::nullopt;
  bytes.resize(done);
  // The bytes are a C text: they end at a zero.
  if (size_t zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
  return bytes;
}

// A string value as the collector reads it: 2 bytes a character, no terminator.
platform::RegStatus SetString(platform::RegKey& key, std::u16string_view name, std::u16string_view text) {
  const std::string bytes = platform::toUtf16Le(text);
  return key.setValue(name, platform::RegType::String, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The stored interface name; nothing when the value is missing or no string.
std::optional<std::u16string> StoredInterfaceName(const platform::RegKey& key) {
  std::string bytes(kStoredNameBytes, '\0');
  uint32_t size = kStoredNameBytes;
  platform::RegType type = platform::RegType::None;
  if (key.queryValue(u"InterfaceName", &type, bytes.data(), &size) != 0) return std::nullopt;
  if (type != platform::RegType::String && type != platform::RegType::ExpandString) return std::nullopt;
  // Rounded down to whole 2-byte characters: 7 bytes give 3. The cut at the first zero then makes
  // a value stored with a terminator compare equal to one without.
  bytes.resize(size & ~1u);
  std::u16string stored = platform::fromUtf16Le(bytes);
  if (size_t zero = stored.find(u'\0'); zero != std::u16string::npos) stored.resize(zero);
  return stored;
}

// A missing value or one of another type counts as different, so the name gets written. With
// "PANEL7_VOD" stored, "panel7_vod" does not count as different.
bool StoredNameDiffers(const platform::RegKey& key, std::u16string_view name) {
  const std::optional<std::u16string> stored = StoredInterfaceName(key);
  return !stored || !platform::equalsNoCase(*stored, name);
}

}  // namespace

std::u16string ReadCollectorInterfaceName() {
  platform::RegKey key;
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), kCollectorKey, platform::RegAccess::Read) != 0)
    return {};
  return StoredInterfaceName(key).value_or(std::u16string());
}

// ---------------------------------------------------------------------------------------------------
// The values from the files

std::optional<uint32_t> CollectorTimeoutFromText(std::string_view bytes) {
  size_t begin = 0, end = bytes.size();
  while (begin < end && IsBlank(bytes[begin])) ++begin;
  while (end > begin && IsBlank(bytes[end - 1])) --end;
  uint64_t value = 0;
  // A sign or an inner blank rejects the whole text. Blanks alone skip the loop and give 0, which
  // is a value to write. The range is checked only after the loop, so callers must keep to the
  // 10-byte limit.
  for (size_t i = begin; i < end; ++i) {
    const char c = bytes[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // Beyond 32 bits (the file holds at most 10 digits): nothing written.
  if (value >= 0xFFFFFFFFull) return std::nullopt;
  // 0 passes both limits unchanged; 45 becomes 90, 120 stays 120 and 5000 becomes 3600.
  if (value >= 1 && value <= 89) return 90;
  if (value > 3600) return 3600;
  return static_cast<uint32_t>(value);
}

// Takes the number at the start and ignores what follows, unlike the time-out: " +12x" gives 12. A
// text without leading digits gives 0, the same as no file.
uint32_t CollectorThrottlingFromText(std::optional<std::string_view> bytes) {
  if (!bytes) return 0;
  size_t i = 0;
  while (i < bytes->size() && IsBlank((*bytes)[i])) ++i;
  bool negative = false;
  if (i < bytes->size() && ((*bytes)[i] == '-' || (*bytes)[i] == '+')) negative = (*bytes)[i++] == '-';
  uint64_t value = 0;
  for (; i < bytes->size() && (*bytes)[i] >= '0' && (*bytes)[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>((*bytes)[i] - '0');
    // Checked after each digit, so the value cannot wrap however long the text is.
    if (value > 0xFFFFFFFFull) return 0;
  }
  if (negative && value != 0) return 0;
  return static_cast<uint32_t>(value);
}

// The host name is put in before the line cut and the character replacement, so both apply to it
// too. With host PANEL7, "  %ComputerName% A" followed by a second line gives "PANEL7_A". The
// default name at the end takes the host as it is.
std::u16string CollectorInterfaceName(std::optional<std::string_view> nameFile, std::u16string_view host) {
  if (nameFile) {
    std::u16string text = platform::fromCodePage(*nameFile);
    if (size_t first = platform::findNoCase(text, kComputerNameToken); first != std::u16string::npos) {
      // Every occurrence spelled like the first one.
      const std::u16string spelled = text.substr(first, kComputerNameToken.size());
      // The search resumes behind the inserted host name, so a host that itself contains the token
      // is not replaced again and the loop ends.
      for (size_t at = first; (at = text.find(spelled, at)) != std::u16string::npos; at += host.size()) {
        text.replace(at, spelled.size(), host);
      }
    }
    if (size_t lineEnd = text.find(u"\r\n"); lineEnd != std::u16string::npos) text.resize(lineEnd);
    // Only spaces are trimmed; a tab at either end stays and becomes an underscore below.
    const size_t begin = text.find_first_not_of(u' ');
    text = begin == std::u16string::npos ? std::u16string() : text.substr(begin, text.find_last_not_of(u' ') + 1 - begin);
    for (char16_t& c : text) {
      if (c == u' ' || c == u'\t' || c == u'?' || c == u'*') c = u'_';
    }
    if (!text.empty()) return text;
  }
  return platform::formatText(u"%s_VOD", host);
}

// ---------------------------------------------------------------------------------------------------
// The configuration

CollectorPanel CollectorPanel::Current() {
  CollectorPanel panel;
  std::string host;
  const bool named = platform::hostName(&host);
  uint32_t address = PickOwnHostAddress(u"");
  // 0 means that no address was found. The name is resolved only then, and only if it could be
  // read.
  if (address == 0 && named) {
    const std::vector<uint32_t> resolved = platform::resolveIpv4(host);
    if (!resolved.empty()) address = resolved.front();
  }
  if (address != 0) panel.addressText = platform::fromUtf8(platform::ipv4ToText(address));
  if (named) panel.hostName = platform::fromCodePage(host).substr(0, kHostNameChars);
  return panel;
}

bool WriteCollectorConfig(const CollectorPanel& panel) {
  platform::RegKey key;
  if (key.create(platform::RegKey(platform::RegRoot::LocalMachine), kCollectorKey) != 0) return false;

  const std::u16string* named = GetHistorianServerName();
  std::u16string server = named ? *named : std::u16string();
  if (server == u".") server = panel.addressText;
  SetString(key, u"HistorianNodeName", server);

  // With neither a host name nor an address the host is empty, and the default interface name is
  // just "_VOD".
  const std::u16string& host = panel.hostName.empty() ? panel.addressText : panel.hostName;
  const std::optional<std::string> nameFile = ReadConfigFile(kCollectorNameFile, kCollectorNameFileBytes);
  const std::u16string name = CollectorInterfaceName(nameFile, host);
  // Name and prefix are written together so that they match. While the stored name is kept, the
  // stored prefix is not touched either.
  if (StoredNameDiffers(key, name)) {
    SetString(key, u"InterfaceName", name);
    SetString(key, u"DefaultTagPrefix", name + u".");
  }

  // Deleted first, so that a file that is gone or rejected leaves no time-out from an earlier run.
  key.deleteValue(u"SocketReceiveTimeOut");
  if (const std::optional<std::string> timeout = ReadConfigFile(kCollectorTimeoutFile, kCollectorNumberFileBytes)) {
    if (const std::optional<uint32_t> seconds = CollectorTimeoutFromText(*timeout)) {
      key.setNumber(u"SocketReceiveTimeOut", *seconds);
    }
  }
  const std::optional<std::string> throttling = ReadConfigFile(kCollectorThrottlingFile, kCollectorNumberFileBytes);
  // Written on each run, 0 included, so an old multiplier does not stay. The view points into
  // throttling, which must outlive the call.
  key.setNumber(u"BufferFlushMultiplier",
                CollectorThrottlingFromText(throttling ? std::optional<std::string_view>(*throttling) : std::nullopt));

  key.setNumber(u"MaximumMemoryBufferSize", static_cast<uint32_t>(GetMaxMemoryBuffer()));
  key.setNumber(u"MinimumDiskFreeBufferSize", static_cast<uint32_t>(GetMinDiskFreeBuffer()));
  // The low 16 bits are widened as a signed number: 0xFFFF is stored as 0xFFFFFFFF.
  key.setNumber(u"DEBUGMODE", static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(GetCollectorDebugMode()))));
  const std::u16string folder = GetHistoryFolder();
  SetString(key, u"BUFFERPATH", folder);
  SetString(key, u"LOGFILEPATH", folder);
  key.setNumber(u"ShouldAdjustTime", 0);
  key.setNumber(u"DefaultTimeStampType", 2);
  key.close();
  return true;
}

// ---------------------------------------------------------------------------------------------------
// The program

void ICollectorHost::Sleep(uint32_t ms) { platform::clock().sleepNs(uint64_t{ms} * 1000000u); }

bool CCollectorLink::Start(const CollectorPanel& panel) {
  if (GetLogDestination() == kLogDestinationLocal) return true;
  if (!WriteCollectorConfig(panel)) return false;
  // The program file of the program folder, with no arguments and no shell between.
  const std::string program = platform::toUtf8(GetProgramFilePath(kCollectorProgramName.data()));
  platform::StartOptions options;
  options.hidden = true;
  std::string error;
  for (int attempt = 0; attempt < kCollectorStartAttempts; ++attempt) {
    // No wait before the first attempt, so three failures cost two waits, 200 ms in all.
    if (attempt > 0) host_.Sleep(kCollectorStartRetryMs);
    pid_ = platform::startProcessWithArguments(program, {}, options, &error);
    if (pid_ > 0) return true;
  }
  // Stop takes 0 as no process to wait for.
  pid_ = 0;
  host_.Log(u"historian collector: " + platform::fromUtf8(error));
  host_.ShowError(kTextCollectorNotStarted);
  return false;
}

void CCollectorLink::Stop() {
  if (GetLogDestination() == kLogDestinationLocal) return;
  // Signalled before pid_ is looked at, so the event is set even when this object has started no
  // process; the wait and the termination need a pid.
  platform::Event stop = platform::Event::create(kCollectorStopEventName, false, false);
  if (stop.valid()) stop.set();
  if (pid_ <= 0) return;
  const std::chrono::milliseconds check(kCollectorStopCheckMs);
  bool ended = false;
  for (int i = 0; i < kCollectorStopChecks && !ended; ++i) {
    // Any result but a time-out counts as ended and skips the termination. A process that outlasts
    // the checks blocks the caller for 4 times 1000 ms.
    ended = platform::waitForProcess(pid_, check) != platform::ProcessStatus::kTimedOut;
  }
  if (!ended) {
    host_.Log(platform::formatText(u"historian collector (process %d) did not end within %d ms of its stop event: "
                                   u"terminated",
                                   static_cast<int32_t>(pid_), static_cast<int32_t>(kCollectorStopChecks * kCollectorStopCheckMs)));
    platform::endProcess(pid_, std::chrono::milliseconds(0));
  }
  // Cleared so that a second Stop cannot wait for or end another process that has since got the
  // same id.
  pid_ = 0;
}

}  // namespace hmi
