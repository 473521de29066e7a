// What the main window's modules use of the alarm manager: the limit checks on the store and write paths,
// the operator events and system errors, and the periodic work of the alarm history. The alarm module of the
// main window implements it (main_frame_alarms.h); tests hand in their own. The base class answers as a
// project without alarms.
#pragma once

#include <cstdint>
#include <string_view>

namespace hmi {

class CTag;

class IAlarmServices {
 public:
  virtual ~IAlarmServices() = default;

  // After a store of sub-field `fieldCode` into the tag: the tag's value after and before the store. Checks
  // only stores of the value itself (code 0), of tags with alarm flags, and not while panel networking is on.
  virtual void CheckAlarmsOnChange(CTag& tag, int32_t fieldCode, double newValue, double oldValue) {}
  // The limit check of the tag's value `newValue` (the value before the change: `oldValue`); `force` runs the
  // level, deviation and rate checks whatever the enable bits (after a write of a limit or an enable bit).
  virtual void CheckPointAlarms(CTag& tag, double newValue, bool force, double oldValue) {}
  // An operator event and a system error (nothing while their logging switch is off or their system tag is
  // missing).
  virtual void LogEvent(std::u16string_view text, double value, int32_t priority) {}
  virtual void LogSystemError(std::u16string_view text, double value, int32_t priority) {}
  void LogEvent(std::u16string_view text, int32_t priority) { LogEvent(text, 0.0, priority); }
  // The periodic write of the pending history records.
  virtual void TickAlarmHistory() {}
};

}  // namespace hmi
