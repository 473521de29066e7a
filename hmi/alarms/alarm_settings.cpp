#include "hmi/alarms/alarm_settings.h"

#include <algorithm>

#include "hmi/alarms/alarm_list.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"

namespace hmi {

namespace {

AlarmSettings& Settings() {
  static AlarmSettings settings;
  return settings;
}

struct FolderCache {
  bool built = false;
  std::optional<std::u16string> folder;
};

FolderCache& Folder() {
  static FolderCache cache;
  return cache;
}

}  // namespace

int32_t AlarmSettings::AlarmListSlots() const { return std::clamp(listSize, kMinAlarmListSlots, kMaxAlarmListSlots); }

void ReadAlarmSettings(CProjectFile& file, AlarmSettings& s) {
  std::u16string ignored;
  file.ReadInt(s.version);
  if (s.version <= 301) file.ReadString(ignored);
  if (s.version == 300) file.ReadString(ignored);
  if (s.version != 300) file.ReadInt(s.printerPort);
  for (uint32_t& colour : s.colours) file.ReadUInt(colour);
  file.ReadInt(s.listSize);
  int32_t print = 0;
  file.ReadInt(print);
  if (s.version != 300) s.printAlarms = print;
  file.ReadInt(s.eventLogging);
  if (s.version >= 303) file.ReadInt(s.systemErrorLogging);
  file.ReadInt(s.keepDays);
  if (s.version >= 301) {
    for (size_t i = 0; i < s.columnFormats.size(); ++i) {
      file.ReadInt(s.columnFormats[i]).ReadInt(s.columnPositions[i]);
    }
  }
}

void LoadAlarmSettings() {
  FreeAlarmFolder();
  AlarmSettings& s = Settings();
  s = AlarmSettings{};
  const std::u16string path = std::u16string(GetProjectFolder()) + std::u16string(kAlarmSettingsFileName);
  CProjectFile file;
  if (!file.Open(path, kOpenRead | kOpenExisting, 1, kEncodingAnsi)) return;
  ReadAlarmSettings(file, s);
  file.Close();
  if (s.version > 301) GetAlarmFolder();
}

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
