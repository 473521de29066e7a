/*
 * Keeps the data-logging settings in one process-wide object, fills it from the project's settings
 * file and answers the getters from it. Loading first resets everything, so a missing file or a
 * refused version leaves the defaults. The history folder is either the file's own or a default
 * one, which is created on first need and cached in a second static. The problems of the last load
 * are held apart from both.
 */
#include "hmi/datalog/log_settings.h"

#include <climits>

#include "hmi/alarms/alarm_file_items.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"

namespace hmi {

namespace log_settings_impl {

LogSettings& Settings() {
  static LogSettings settings;
  return settings;
}

std::u16string& LoadProblems() {
  static std::u16string problems;
  return problems;
}

// No value means that the folder has not been built since the last reset.
std::optional<std::u16string>& DefaultFolder() {
  static std::optional<std::u16string> folder;
  return folder;
}

}  // namespace log_settings_impl

using namespace log_settings_impl;

void ReadLogSettings(CProjectFile& file, LogSettings& s, std::u16string* problems) {
  using Result = CCheckedFileItems::Result;
  CCheckedFileItems in(file, file.IsTextMode() ? kLogSettingsFileName : kLogSettingsBinaryName);
  // Both ways out of the function must call this, since the problems are lost with the local
  // reader.
  auto finish = [&] {
    if (problems != nullptr) *problems = in.Problems();
  };
  // The version says which items follow: without a known one nothing else is read.
  int32_t version = s.version;
  if (in.Int(u"version", version, kLogSettingsFirstVersion, kLogSettingsLastVersion,
             u"the file is not read: every setting keeps its default") != Result::kTaken) {
    finish();
    return;
  }
  s.version = version;
  // Called for its side effect: the default folder is created and cached even if the file goes on
  // to name another.
  if (version > 300) GetDefaultHistoryFolder();
  std::u16string ignored;
  // The old folder is unused but must be read, or the period would be taken from the wrong item.
  if (version <= 300) in.String(u"old folder", ignored);
  int32_t period = s.periodMinutes;
  // A period outside the range is replaced rather than refused: -5 becomes the fallback.
  if (in.Int(u"snapshot period", period, INT32_MIN, INT32_MAX) == Result::kTaken)
    s.periodMinutes = (period < 0 || period > kLogPeriodMaxMinutes) ? kLogPeriodFallbackMinutes : period;
  in.Int(u"retention days", s.retentionDays, 0, INT32_MAX);
  if (version > 301) {
    in.Int(u"use default folder", s.useDefaultFolder, INT32_MIN, INT32_MAX);
    if (s.useDefaultFolder == 0) {
      // The length only has to be consumed; the string's own size decides, cut to the maximum
      // below.
      int32_t length = 0;
      in.Int(u"folder length", length, 0, kLogFolderMaxChars);
      std::u16string folder;
      in.String(u"folder", folder);
      if (folder.size() > static_cast<size_t>(kLogFolderMaxChars)) folder.resize(kLogFolderMaxChars);
      s.folder = folder;
    }
  }
  if (version > 302) {
    int32_t destination = s.destination;
    in.Int(u"destination", destination, 0, 1);
    s.destination = static_cast<int16_t>(destination);
    // For a local destination the file holds nothing further.
    if (s.destination == kLogDestinationCollector) {
      std::u16string server;
      in.String(u"historian server name", server);
      // Even an empty name counts as present, so the getter then returns a pointer and not null.
      s.historianServer = server;
      if (version > 303) {
        in.Int(u"maximum memory buffer", s.maxMemoryBuffer, INT32_MIN, INT32_MAX);
        in.Int(u"minimum disk free buffer", s.minDiskFreeBuffer, INT32_MIN, INT32_MAX);
        in.Int(u"debug mode", s.collectorDebugMode, INT32_MIN, INT32_MAX);
      }
    }
  }
  finish();
}

void LoadLogSettings() {
  FreeLogSettings();
  // Freeing the settings leaves the problems in place, so they are cleared separately.
  LoadProblems().clear();
  const std::u16string path = BuildProjectFilePath(kLogSettingsFileName);
  CProjectFile file;
  if (!file.Open(path, kOpenRead | kOpenExisting, 1, kEncodingAnsi)) return;
  ReadLogSettings(file, Settings(), &LoadProblems());
  file.Close();
}

const std::u16string& LogSettingsProblems() { return LoadProblems(); }
const LogSettings& CurrentLogSettings() { return Settings(); }

void SetLogSettingsForTests(const LogSettings& settings) {
  DefaultFolder().reset();
  Settings() = settings;
}

int32_t GetLogPeriod() { return Settings().periodMinutes; }
int32_t GetRetentionDays() { return Settings().retentionDays; }

std::u16string GetDefaultHistoryFolder() {
  std::optional<std::u16string>& cached = DefaultFolder();
  // The path is built once, so a changed project id takes effect only after the cache is reset.
  if (!cached) {
    std::u16string folder = u"\\";
    folder += kHistorySubFolder;
    if (const char16_t* id = GetProjectId()) folder += id;
    CreateDirectoryPath(folder);
    if (folder.back() != u'\\') folder += u'\\';
    cached = std::move(folder);
  }
  return *cached;
}

std::u16string GetHistoryFolder() {
  const LogSettings& s = Settings();
  // An empty folder falls back to the default even when the file asked for its own.
  if (s.useDefaultFolder == 0 && !s.folder.empty()) {
    // The day files' names are appended to it: a folder written without its closing backslash gets one.
    return s.folder.back() == u'\\' ? s.folder : s.folder + u'\\';
  }
  return GetDefaultHistoryFolder();
}

int16_t GetLogDestination() { return Settings().destination; }
// The pointer refers into the shared settings; loading, freeing or replacing them can end its
// validity.
const std::u16string* GetHistorianServerName() {
  const std::optional<std::u16string>& server = Settings().historianServer;
  return server ? &*server : nullptr;
}
int32_t GetMaxMemoryBuffer() { return Settings().maxMemoryBuffer; }
int32_t GetMinDiskFreeBuffer() { return Settings().minDiskFreeBuffer; }
int32_t GetCollectorDebugMode() { return Settings().collectorDebugMode; }

void FreeLogSettings() {
  Settings() = LogSettings{};
  // Dropping the cache lets the next project get a folder under its own id.
  DefaultFolder().reset();
}

}  // namespace hmi
