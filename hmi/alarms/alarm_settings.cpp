/*
 * Holds one process-wide set of alarm settings, the problems of its last load and the cached
 * history folder, and answers the getters from them. LoadAlarmSettings resets all three, then lets
 * ReadAlarmSettings overwrite the defaults item by item. Getters called before a load therefore
 * see the defaults. The state sits in unlocked function statics, so it relies on callers staying
 * on one thread.
 */
#include "hmi/alarms/alarm_settings.h"

#include <algorithm>
#include <climits>

#include "hmi/alarms/alarm_file_items.h"
#include "hmi/alarms/alarm_list.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "platform/text/ustring.h"

namespace hmi {

namespace {

AlarmSettings& Settings() {
  static AlarmSettings settings;
  return settings;
}

// The flag is separate from the folder because "no folder" is also a result worth keeping: once
// built, an empty folder is not looked up again.
struct FolderCache {
  bool built = false;
  std::optional<std::u16string> folder;
};

std::u16string& LoadProblems() {
  static std::u16string problems;
  return problems;
}

FolderCache& Folder() {
  static FolderCache cache;
  return cache;
}

}  // namespace

// listSize keeps the number as read and is limited only here, so the default 0 gives 10 slots.
int32_t AlarmSettings::AlarmListSlots() const { return std::clamp(listSize, kMinAlarmListSlots, kMaxAlarmListSlots); }

// Items have no names in the file, only an order, so each one present must be read even when its
// value is dropped; skipping one would shift all that follow.
void ReadAlarmSettings(CProjectFile& file, AlarmSettings& s, std::u16string* problems) {
  using Result = CCheckedFileItems::Result;
  CCheckedFileItems in(file, file.IsTextMode() ? kAlarmSettingsFileName : kAlarmSettingsBinaryName);
  auto finish = [&] {
    if (problems != nullptr) *problems = in.Problems();
  };
  // The version says which items follow: without a known one nothing else is read.
  int32_t version = s.version;
  const Result read = in.Int(u"version", version, kAlarmSettingsFirstVersion, kAlarmSettingsLastVersion,
                             u"the file is not read: every setting keeps its default");
  // Only the numbers of the oldest layout become 0; systemErrorLogging keeps its 1 and the columns
  // stay as passed in.
  if (read == Result::kEnded && !in.HasProblems()) {
    // An empty file (the project check asks for one) reads as version 0 with every number of that layout 0.
    s.version = 0;
    s.printerPort = 0;
    s.colours.fill(0);
    s.listSize = s.printAlarms = s.eventLogging = s.keepDays = 0;
  }
  if (read != Result::kTaken) {
    finish();
    return;
  }
  s.version = version;
  std::u16string ignored;
  // Version 300 has both old texts, 301 only the folder, and later versions neither.
  if (s.version <= 301) in.String(u"old history folder", ignored);
  if (s.version == 300) in.String(u"old printer text", ignored);
  if (s.version != 300) in.Int(u"printer port", s.printerPort, 0, kAlarmPrinterLastPort);
  static constexpr std::u16string_view kColours[] = {u"colour 1", u"colour 2", u"colour 3", u"colour 4"};
  for (size_t i = 0; i < s.colours.size(); ++i) in.UInt(kColours[i], s.colours[i], 0, kAlarmColourMax);
  in.Int(u"list size", s.listSize, 0, INT32_MAX);
  if (s.version != 300) {
    in.Int(u"print alarms", s.printAlarms, 0, 1);
  } else {
    // The full range lets any old number pass without a noted problem, while printAlarms keeps its
    // value.
    int32_t unused = 0;
    in.Int(u"print alarms", unused, INT32_MIN, INT32_MAX);
  }
  in.Int(u"event logging", s.eventLogging, 0, 1);
  if (s.version >= 303) in.Int(u"system-error logging", s.systemErrorLogging, 0, 1);
  // Any number of days: the history writer keeps at least today's file.
  in.Int(u"keep days", s.keepDays, INT32_MIN, INT32_MAX);
  if (s.version >= 301) {
    for (size_t i = 0; i < s.columnFormats.size(); ++i) {
      // Names in the problem texts count from 1, so index 0 is reported as column 1.
      const std::u16string column = platform::toText(int64_t(i + 1));
      in.Int(u"column " + column + u" format", s.columnFormats[i], 0, kAlarmColumnFormatMax);
      // A sort key: any number orders the columns.
      in.Int(u"column " + column + u" position", s.columnPositions[i], INT32_MIN, INT32_MAX);
    }
  }
  finish();
}

void LoadAlarmSettings() {
  // The cached folder goes first, so the next GetAlarmFolder builds its path afresh.
  FreeAlarmFolder();
  AlarmSettings& s = Settings();
  s = AlarmSettings{};
  LoadProblems().clear();
  const std::u16string path = std::u16string(GetProjectFolder()) + std::u16string(kAlarmSettingsFileName);
  CProjectFile file;
  // Without a file the version stays 0, so no folder is built here; the first GetAlarmFolder call
  // does it.
  if (!file.Open(path, kOpenRead | kOpenExisting, 1, kEncodingAnsi)) return;
  ReadAlarmSettings(file, s, &LoadProblems());
  file.Close();
  if (s.version > 301) GetAlarmFolder();
}

const std::u16string& AlarmSettingsProblems() { return LoadProblems(); }

const AlarmSettings& CurrentAlarmSettings() { return Settings(); }
void SetAlarmSettingsForTests(const AlarmSettings& settings) { Settings() = settings; }

int32_t GetAlarmListSize() { return Settings().AlarmListSlots(); }
int32_t GetHistoryKeepDays() { return Settings().keepDays; }
bool IsEventLoggingOn() { return Settings().eventLogging != 0; }
bool IsSystemErrorLoggingOn() { return Settings().systemErrorLogging != 0; }
bool IsAlarmPrintingOn() { return Settings().printAlarms != 0; }
int32_t GetPrinterPort() { return Settings().printerPort; }
const std::array<int32_t, 12>& GetPrinterColumnFormats() { return Settings().columnFormats; }
const std::array<int32_t, 12>& GetPrinterColumnPositions() { return Settings().columnPositions; }
// The caller's array must have room for four values.
void GetAlarmColours(uint32_t colours[4]) { std::copy(Settings().colours.begin(), Settings().colours.end(), colours); }

std::optional<std::u16string> GetAlarmFolder() {
  FolderCache& cache = Folder();
  if (!cache.built) {
    const std::u16string sub(kAlarmHistorySubFolder);
    const char16_t* folder = BuildSpecialFolderPath(sub.c_str(), true);
    if (folder != nullptr) cache.folder = std::u16string(folder);
    cache.built = true;
  }
  return cache.folder;
}

void FreeAlarmFolder() { Folder() = FolderCache{}; }

}  // namespace hmi
