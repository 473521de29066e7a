// The project-wide data-logging settings of "Log.txt" in the project folder: the minutes between periodic
// snapshots, the number of days the day files are kept, the history folder the day files go to, the log
// destination and the values handed to the historian collector.
//
// Log.txt (a project file, text or binary form as CProjectFile reads it):
//   int version v (gates the later items);
//   v <= 300: string old folder (read and ignored);
//   int snapshot period in minutes (below 0 or above 60: 30);
//   int retention in days;
//   v > 301: int use-default-folder flag; when it is 0: int folder length, string folder (the prefix the
//     day file names are appended to, ending in '\'; at most 259 characters; empty: the default folder);
//   v > 302: int destination (1 local day files only, 0 also the historian collector); when it is 0:
//     string historian server name; v > 303 then also int maximum memory buffer, int minimum disk free
//     buffer, int debug mode.
// Without Log.txt: period 0 (no snapshots), retention 0, the default folder, destination 1, collector
// values 1, 1, 0. Numbers are read with their ranges (a refused number keeps its default; each refusal and
// the end of a short file is noted with the file, line or item, field and value).
//
// The default history folder is "\qzVantorRuntime\Project\WebRoot\History\<project id>\", every missing
// folder of it made on first use; with a version above 300 it is made while reading, so it exists even
// when the file names another folder.
//
// GUI thread (read at start-up); the accessors are plain reads afterwards, also from the export workers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hmi {

class CProjectFile;

inline constexpr std::u16string_view kLogSettingsFileName = u"Log.txt";
inline constexpr std::u16string_view kLogSettingsBinaryName = u"Log.bin";
inline constexpr int32_t kLogSettingsFirstVersion = 300;
inline constexpr int32_t kLogSettingsLastVersion = 304;
inline constexpr int32_t kLogPeriodMaxMinutes = 60;
inline constexpr int32_t kLogPeriodFallbackMinutes = 30;
// The longest folder text taken (the path buffer less its terminator).
inline constexpr int32_t kLogFolderMaxChars = 259;
inline constexpr int16_t kLogDestinationLocal = 1;
inline constexpr int16_t kLogDestinationCollector = 0;
inline constexpr std::u16string_view kHistorySubFolder = u"qzVantorRuntime\\Project\\WebRoot\\History\\";
// The start-up's message of a damaged Log.txt: the problems, one a line.
inline constexpr uint32_t kTextLogSettingsDamaged = 11431;

struct LogSettings {
  int32_t version = 0;
  int32_t periodMinutes = 0;
  int32_t retentionDays = 0;
  int32_t useDefaultFolder = 1;
  std::u16string folder;  // empty: the default folder
  int16_t destination = kLogDestinationLocal;
  std::optional<std::u16string> historianServer;
  int32_t maxMemoryBuffer = 1;
  int32_t minDiskFreeBuffer = 1;
  int32_t collectorDebugMode = 0;
};

// Reads the items from an open file over `settings` (whose values stand for what the version lacks and
// for what is refused). `problems` (may be null) receives the refused items, one a line; empty when none.
void ReadLogSettings(CProjectFile& file, LogSettings& settings, std::u16string* problems = nullptr);

// Reads the project folder's Log.txt into the process-wide settings (FreeLogSettings first). A missing
// file leaves the defaults.
void LoadLogSettings();
// The problems of the last LoadLogSettings; empty when none.
const std::u16string& LogSettingsProblems();
const LogSettings& CurrentLogSettings();
// Tests: replaces the process-wide settings (the default folder is built afresh on its next use).
void SetLogSettingsForTests(const LogSettings& settings);

int32_t GetLogPeriod();
int32_t GetRetentionDays();
// The folder of Log.txt (with a closing backslash), else the default folder (built on first use).
std::u16string GetHistoryFolder();
std::u16string GetDefaultHistoryFolder();
int16_t GetLogDestination();
// Null when Log.txt names none.
const std::u16string* GetHistorianServerName();
int32_t GetMaxMemoryBuffer();
int32_t GetMinDiskFreeBuffer();
int32_t GetCollectorDebugMode();
// Back to the defaults; forgets the folder texts and the built default folder (shutdown and before
// every read).
void FreeLogSettings();

}  // namespace hmi
