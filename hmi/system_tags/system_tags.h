// The system tags whose names begin with '#' and the restart watchdog.
//
// A project may define tags named by the table below; SystemTags finds them once after the tag database is
// loaded, sets their read-only flags and offers one operation per run-time fact (clock, statistics, access
// level, battery, backlight, user LED, language) that writes the tag when the main window's schedule asks
// for it. A system tag the project does not define is skipped. Every value goes in through the main
// window's tag-write path with the tag's read-only flag cleared around the write, so that operators,
// scripts and recipes cannot write what the HMI writes.
//
// RestartWatchdog is the HMI's side of the control runtime's supervision: every call raises the
// heartbeat tag "KovVantorRestartWatchdog" (back to 0 above 500000) and, at the first call and every
// 121st after it, writes the process id as decimal text into "KovVantorRestartProcessId". Both go by name
// through the main window's write path (WMR_WRITETAGSBYNAME), so a device tag reaches the control runtime.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/time/clock.h"

namespace hmi {

class CProfiler;
class ISystemTagHost;
class CTag;
class CTagDatabase;

class SystemTags {
 public:
  // Table indexes.
  enum Index : int32_t {
    kAccessLevel = 0,
    kAlmPrtError = 1,
    kAlmPrtNoPaper = 2,
    kAlmPrtOver = 3,
    kAlmPrtOffLine = 4,
    kLogicRunning = 5,
    kSecond = 6,
    kMinute = 7,
    kHour = 8,
    kDay = 9,
    kMonth = 10,
    kYear = 11,
    kSeconds = 12,
    kMinutes = 13,
    kYear4 = 14,
    kCurrentSec = 15,
    kCurrentMin = 16,
    kCurrentHr = 17,
    kCurrentDay = 18,
    kCurrentMo = 19,
    kCurrentYr = 20,
    kIdleTime = 21,
    kEventTag = 22,
    kAlarmLogging = 23,
    kAlarmPrinting = 24,
    kDataLogging = 25,
    kUserName = 26,
    kProjectPath = 27,
    kComputerName = 28,
    kCurrentLanguage = 29,
    kDriverReads = 30,
    kDriverWrites = 31,
    kDrivers = 32,
    kGraphics = 33,
    kScripting = 34,
    kIPAddress = 35,
    kSamplePeriod = 36,
    kMemory = 37,
    kSystemError = 38,
    kServiceTagChanges = 39,
    kBacklightStatus = 40,
    kBatteryStatus = 41,
    kUserLED = 42,
  };
  static constexpr int32_t kCount = 43;
  static const std::array<std::u16string_view, kCount> kNames;
  // The fallbacks of the power statuses when the panel cannot tell.
  static constexpr double kBacklightUnknown = 2.0;
  static constexpr double kBatteryUnknown = 3.0;

  // Binds the tags of `database`; `host` receives the writes.
  SystemTags(ISystemTagHost& host, CTagDatabase& database);

  // The id of the tag at `index` (-1 when it is missing or excluded), and the tag.
  int32_t Id(int32_t index) const { return index >= 0 && index < kCount ? ids_[index] : -1; }
  CTag* Tag(int32_t index) const { return index >= 0 && index < kCount ? tags_[index] : nullptr; }

  // Writes `value` into field 0 of the bound tag at once (read-only flag cleared around the write, set
  // afterwards).
  void SetValue(int32_t index, double value);

  // The clock tags from the local time `local`: each unit is written when it changed since the last
  // update; "#IdleTime" counts the new seconds. The flags of the report tell which units began anew (none
  // at the first update).
  struct ClockOutputs {
    bool newSecond = false;
    bool newMinute = false;
    bool newHour = false;
    bool newDay = false;
  };
  ClockOutputs UpdateClock(const platform::SystemTime& local);
  void UpdateStatistics(CProfiler& profiler);
  void UpdatePowerStatus();
  void UpdateUserLed();
  void SetAccessLevel(int32_t level) { SetValue(kAccessLevel, level); }
  void ResetIdleTime() { SetValue(kIdleTime, 0.0); }
  void SetLogicRunning(int32_t running);
  void SetAlarmPrinting(int32_t value);
  // The language file's name up to its last '.' into "#CurrentLanguage" (the whole name without one).
  void SetCurrentLanguage(std::u16string_view fileName);
  bool IsAlarmLoggingOn();
  bool IsDataLoggingOn() const { return SwitchOn(kDataLogging); }
  bool IsAlarmPrintingOn() const { return SwitchOn(kAlarmPrinting); }

  // The clock values last written (-1 before the first update): second, minute, hour, day, month, year.
  const std::array<int32_t, 6>& LastClock() const { return last_; }

 private:
  bool SwitchOn(int32_t index) const;

  CTagDatabase& database_;
  ISystemTagHost& host_;
  std::array<int32_t, kCount> ids_{};
  std::array<CTag*, kCount> tags_{};
  std::array<int32_t, 6> last_{};
  double lastLed_ = 0.0;
  int32_t alarmHistoryConfigured_ = -1;  // read at the first IsAlarmLoggingOn
};

// The heartbeat and the process id of the control runtime's supervision of the HMI.
class RestartWatchdog {
 public:
  static constexpr std::u16string_view kWatchdogTag = u"KovVantorRestartWatchdog";
  static constexpr std::u16string_view kProcessIdTag = u"KovVantorRestartProcessId";
  static constexpr int32_t kWatchdogLimit = 500000;
  static constexpr int32_t kProcessIdPasses = 121;

  void Update(CTagDatabase* database, ISystemTagHost& host);
  int32_t Pass() const { return pass_; }

 private:
  int32_t pass_ = 0;
};

}  // namespace hmi
