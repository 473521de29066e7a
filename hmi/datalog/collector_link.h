// The link to the historian collector, an outside program that feeds the historian server from the day
// files when Log.txt's destination is 0 (hmi/datalog/log_settings.h).
//
// At the end of the start-up the HMI writes the collector's settings into the registry key
// HKEY_LOCAL_MACHINE\SOFTWARE\Ambrell, Inc.\Chronarch\Services\Tessel Suite Collector and starts the
// program "OTXCollector.exe" of the HMI's program folder, hidden and without arguments (no shell: the
// program file is started directly with an empty argument list). At the close it signals the named
// auto-reset event "VantorHistorianEvent", waits for the program to end (checked each second, at most
// about 4 s in all) and terminates it when it has not, with a log line naming the process.
//
// Values written (strings without their terminator, 2 bytes a character; numbers 32-bit):
//   HistorianNodeName   Log.txt's server name; "." becomes the panel's address text
//   InterfaceName       from CollectorNameConfig.txt (else <host>_VOD), written only when the stored one is
//   DefaultTagPrefix      missing or differs without regard to case; the prefix is the name and "."
//   SocketReceiveTimeOut  deleted, then written from CollectorSocketReceiveTimeOut.txt (seconds: 1-89 give
//                       90, above 3600 gives 3600; a text other than digits and blanks writes nothing)
//   BufferFlushMultiplier from CollectorThrottlingValueConfig.txt (its leading decimal number; 0 without
//                       the file, for a negative value or one beyond 32 bits)
//   MaximumMemoryBufferSize, MinimumDiskFreeBufferSize, DEBUGMODE (16-bit, sign-extended): Log.txt's
//   BUFFERPATH, LOGFILEPATH the history folder; ShouldAdjustTime 0; DefaultTimeStampType 2
// The three files are read from "\Flash Storage\qzVantorRuntime\Project\" as 8-bit text, only their first
// bytes (259, 10 and 10).
//
// The panel's address text is its first own IPv4 address (from the interfaces; the host name's first
// address only when the interfaces give none); empty when there is none.
//
// GUI thread (start-up and close).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process/process.h"

namespace hmi {

inline constexpr std::u16string_view kCollectorKey =
    u"SOFTWARE\\Ambrell, Inc.\\Chronarch\\Services\\Tessel Suite Collector";
inline constexpr std::u16string_view kCollectorProgramName = u"OTXCollector.exe";
inline constexpr std::u16string_view kCollectorStopEventName = u"VantorHistorianEvent";
inline constexpr std::u16string_view kCollectorConfigFolder = u"\\Flash Storage\\qzVantorRuntime\\Project\\";
inline constexpr std::u16string_view kCollectorNameFile = u"CollectorNameConfig.txt";
inline constexpr std::u16string_view kCollectorTimeoutFile = u"CollectorSocketReceiveTimeOut.txt";
inline constexpr std::u16string_view kCollectorThrottlingFile = u"CollectorThrottlingValueConfig.txt";
inline constexpr size_t kCollectorNameFileBytes = 259;
inline constexpr size_t kCollectorNumberFileBytes = 10;
// The message shown when the program cannot be started (error icon).
inline constexpr uint32_t kTextCollectorNotStarted = 11088;
inline constexpr int kCollectorStartAttempts = 3;
inline constexpr uint32_t kCollectorStartRetryMs = 100;
// The stop: checks of the program's end, one each kCollectorStopCheckMs.
inline constexpr int kCollectorStopChecks = 4;
inline constexpr uint32_t kCollectorStopCheckMs = 1000;

// ---- The values from the files (exposed for tests).
// SocketReceiveTimeOut from the timeout file's bytes; nothing when nothing is written.
std::optional<uint32_t> CollectorTimeoutFromText(std::string_view bytes);
// BufferFlushMultiplier from the throttling file's bytes (nothing: no file).
uint32_t CollectorThrottlingFromText(std::optional<std::string_view> bytes);
// The interface name from the name file's bytes (nothing: no file) and the host name.
std::u16string CollectorInterfaceName(std::optional<std::string_view> nameFile, std::u16string_view host);

// What the configuration takes from the panel besides Log.txt.
struct CollectorPanel {
  std::u16string hostName;     // empty: the address text stands for it
  std::u16string addressText;  // the panel's address text (empty when it has none)
  // The panel's own host name and address text.
  static CollectorPanel Current();
};

// The interface name stored under the collector's key (what the collector reads), at most 255 characters;
// empty when the key or the value is missing or no string.
std::u16string ReadCollectorInterfaceName();

// Writes the key from the current log settings; false when the key cannot be created or opened.
bool WriteCollectorConfig(const CollectorPanel& panel);

// What the link needs of the main window.
class ICollectorHost {
 public:
  virtual ~ICollectorHost() = default;
  virtual void ShowError(uint32_t textId) {}
  virtual void Log(std::u16string_view line) {}
  // The waits between start attempts.
  virtual void Sleep(uint32_t ms);
};

class CCollectorLink {
 public:
  explicit CCollectorLink(ICollectorHost& host) : host_(host) {}
  ~CCollectorLink() = default;

  // Destination 1: true at once. Writes the configuration (false when it cannot) and starts the program
  // (up to 3 attempts; message 11088 when none succeeded). True when started or not needed.
  bool Start(const CollectorPanel& panel);
  bool Start() { return Start(CollectorPanel::Current()); }
  // Destination 1: nothing. Signals the stop event, waits for the program and terminates it when it is
  // still running after the last check.
  void Stop();

  platform::ProcessId ProcessId() const { return pid_; }

 private:
  ICollectorHost& host_;
  platform::ProcessId pid_ = 0;
};

}  // namespace hmi
