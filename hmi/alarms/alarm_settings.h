// The project-wide alarm settings of "Alarm.txt" in the project folder: the size of the alarm list, how
// long alarm history files are kept, the event and system-error logging switches, and the alarm printer's
// port, switch and columns. Read once by the start-up before any alarm object is made; fixed afterwards.
//
// Items, in this order (text form or its binary twin):
//   version                         always (300 to 303 are known)
//   old history folder (text)       version 301 or lower, ignored (the history folder is fixed)
//   old printer text (text)         version 300, ignored
//   printer port                    version other than 300
//   4 colours, list size, print alarms (ignored for version 300), event logging    always
//   system-error logging            version 303 or higher
//   keep days                       always
//   12 x (column format, column position)    version 301 or higher
// A missing file leaves every default; a file that ends early reads 0 for every number past its end.
// Numbers are read with their ranges: a version outside 300 to 303 leaves the whole file unread, a printer
// port outside 0 to 20, a colour above 0xFFFFFF, a negative list size, a switch (print alarms, event and
// system-error logging) other than 0 or 1 and a column format outside 0 to 0xFFFF keep the default of that
// setting, as does an item that is not a number; each is noted with the file, line, field and value, and so
// is the end of a file that ends early (AlarmSettingsProblems; the start-up shows them in a logged message).
//
// Also the alarm history folder: the panel's folder number 2, "\qzVantorRuntime\Project\WebRoot\Alarms\",
// the project id (blanks as '_') and '\', made when missing; kept until the settings are read again.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace hmi {

class CProjectFile;

inline constexpr std::u16string_view kAlarmSettingsFileName = u"Alarm.txt";
inline constexpr std::u16string_view kAlarmSettingsBinaryName = u"Alarm.bin";
inline constexpr int32_t kAlarmSettingsFirstVersion = 300;
inline constexpr int32_t kAlarmSettingsLastVersion = 303;
// Ports 1 to 4 are "LPT1:" to "LPT4:", 5 to 20 "COM1:" to "COM16:", 0 none.
inline constexpr int32_t kAlarmPrinterLastPort = 20;
inline constexpr uint32_t kAlarmColourMax = 0xFFFFFF;  // 0x00BBGGRR
inline constexpr int32_t kAlarmColumnFormatMax = 0xFFFF;  // bit 15 shown, bits 0 to 11 the width
// The start-up's message of a damaged file: the problems, one a line.
inline constexpr uint32_t kTextAlarmSettingsDamaged = 11419;
inline constexpr std::u16string_view kAlarmHistorySubFolder = u"qzVantorRuntime\\Project\\WebRoot\\Alarms\\";

struct AlarmSettings {
  int32_t version = 0;
  int32_t printerPort = 1;
  std::array<uint32_t, 4> colours = {255, 65535, 65280, 16711680};
  int32_t listSize = 0;
  int32_t printAlarms = 0;
  int32_t eventLogging = 0;
  int32_t systemErrorLogging = 1;
  int32_t keepDays = 0;
  std::array<int32_t, 12> columnFormats{};
  std::array<int32_t, 12> columnPositions{};

  // The list size clamped to 10 to 6000.
  int32_t AlarmListSlots() const;
};

// Reads the items from an open file over `settings` (whose values stand for what the version lacks and for
// what is refused). `problems` (may be null) receives the refused items and the end of a short file, one
// line each naming the file, line (item in the binary form), field and value; empty when there are none.
void ReadAlarmSettings(CProjectFile& file, AlarmSettings& settings, std::u16string* problems = nullptr);

// Reads the project folder's Alarm.txt into the process-wide settings (defaults first) and, for a version
// above 301, builds the history folder at once.
void LoadAlarmSettings();
const AlarmSettings& CurrentAlarmSettings();
// The problems of the last LoadAlarmSettings (as ReadAlarmSettings gives them); empty when none.
const std::u16string& AlarmSettingsProblems();
// Tests: replaces the process-wide settings.
void SetAlarmSettingsForTests(const AlarmSettings& settings);

int32_t GetAlarmListSize();
int32_t GetHistoryKeepDays();
bool IsEventLoggingOn();
bool IsSystemErrorLoggingOn();
bool IsAlarmPrintingOn();
int32_t GetPrinterPort();
const std::array<int32_t, 12>& GetPrinterColumnFormats();
const std::array<int32_t, 12>& GetPrinterColumnPositions();
void GetAlarmColours(uint32_t colours[4]);

// The history folder (a panel path ending in '\'), made when missing; none when the panel names no folder
// number 2. Kept until FreeAlarmFolder.
std::optional<std::u16string> GetAlarmFolder();
void FreeAlarmFolder();

}  // namespace hmi
