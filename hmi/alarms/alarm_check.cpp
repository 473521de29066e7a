// The limit checks of the alarm manager.
#include <cmath>

#include "hmi/alarms/alarm_manager.h"
#include "hmi/base/numeric.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"

namespace hmi {

namespace {

int32_t Magnitude(int32_t state) { return state < 0 ? -state : state; }

}  // namespace

// The word, bit and group buffers are members so that a check or dispatch refills them instead of
// allocating each time.
CAlarmManager::CAlarmManager(IAlarmHost& host) : host_(host) {
  // Room for the entries of one tag: a tag with more grows the buffers once.
  words_.reserve(32);
  bits_.reserve(64);
  queuedGroups_.reserve(16);
}

// Only a change of the value field is checked. Without alarm flags, or while panel networking is
// on, it returns before any alarm state or the rate check time is touched.
void CAlarmManager::CheckAlarmsOnChange(CTag& tag, int32_t fieldCode, double newValue, double oldValue) {
  if (fieldCode != kFieldValue || tag.GetAlarmFlags() == 0 || host_.IsPanelNetworkingOn()) return;
  CheckPointAlarms(tag, newValue, false, oldValue);
}

void CAlarmManager::CheckPointAlarms(CTag& tag, double newValue, bool force, double oldValue) {
  const uint32_t flags = tag.GetAlarmFlags();
  // Each check compares against the state stored by an earlier one and reports only a difference,
  // so repeating a check with the same value does not repeat level records.
  CheckLevel(tag, newValue, force, flags);
  CheckDeviation(tag, newValue, force, flags, kAlarmClassDeviationPercent);
  CheckDeviation(tag, newValue, force, flags, kAlarmClassDeviationValue);
  CheckRate(tag, newValue, force, flags, oldValue);
  if ((flags & kAlarmFlagWord) != 0 && !CheckWords(tag, newValue)) return;
  if ((flags & kAlarmFlagBit) != 0) CheckBits(tag, newValue);
}

// A forced check runs even with all four level flags off. No limit test can then match, so a
// raised level goes back to 0, provided the value is outside the deadband.
void CAlarmManager::CheckLevel(CTag& tag, double value, bool force, uint32_t flags) {
  if (!force && (flags & kAlarmFlagsLevel) == 0) return;
  CTagAlarm* record = tag.GetAlarmRecord(kAlarmClassLevel);
  if (record == nullptr) return;
  const int32_t old = record->GetState();
  // A raised level holds while the value lies within the deadband of the limit that raised it.
  if (old != 0 && !record->IsOutsideDeadband(value)) return;
  int32_t state = 0;
  double limit = 0.0;
  // The first match wins, because a non-zero state blocks the later tests. The comparisons are
  // strict: a value equal to its limit raises nothing.
  auto test = [&](uint32_t bit, int32_t code, bool below, int32_t level) {
    if (state != 0 || (flags & bit) == 0) return;
    const double l = tag.GetAlarmLimitValue(code);
    if (below ? value < l : value > l) {
      state = level;
      limit = l;
    }
  };
  // The outer limit of each side must be tested before the inner one. With LoLo 10 and Lo 20, a
  // value of 5 is below both and has to give -2; testing Lo first would give -1.
  test(kAlarmFlagLoLo, kFieldLoLoLmt, true, -2);
  test(kAlarmFlagLo, kFieldLoLmt, true, -1);
  test(kAlarmFlagHiHi, kFieldHiHiLmt, false, 2);
  test(kAlarmFlagHi, kFieldHiLmt, false, 1);
  if (state == old) return;
  // A drop within one side after an acknowledgement keeps the acknowledgement (HiHi to Hi, LoLo to Lo).
  const int32_t carried = record->GetAckLevel() != 0 && state != 0 && (state > 0) == (old > 0) && old != 0 &&
                                  Magnitude(state) < Magnitude(old)
                              ? 1
                              : 0;
  OnAlarmStateChange(tag, state, kAlarmClassLevel, carried, value, u"", AlarmEntry{}, 0);
  // The limit is stored only for a raised state, since the deadband test of the next check is
  // measured from it.
  if (state != 0) record->SetCrossedLimit(limit);
}

// Serves both deviation types, which differ only in flag bits and limit fields. The distance is
// absolute, so a value above the target and one below it give the same state, and no deadband
// applies.
void CAlarmManager::CheckDeviation(CTag& tag, double value, bool force, uint32_t flags, int32_t type) {
  const bool percent = type == kAlarmClassDeviationPercent;
  const uint32_t minorBit = percent ? kAlarmFlagMinorPercent : kAlarmFlagMinorValue;
  const uint32_t majorBit = percent ? kAlarmFlagMajorPercent : kAlarmFlagMajorValue;
  if (!force && (flags & (minorBit | majorBit)) == 0) return;
  CTagAlarm* record = tag.GetAlarmRecord(type);
  const int32_t old = record != nullptr ? record->GetState() : 0;
  double minor = 0.0;
  double major = 0.0;
  double d = 0.0;
  if (percent) {
    const double target = tag.GetAlarmLimitValue(kFieldTargetPercent);
    d = std::fabs(value - target);
    // The percent limits are turned into distances from the target. With target 200 and a major
    // limit of 10, major is 200 * 10 / 100 = 20, so a value of 225 (distance 25) gives state 2. A
    // target of 0 makes both distances 0.
    major = std::fabs(target * tag.GetAlarmLimitValue(kFieldMajLmtPercent) / 100.0);
    minor = std::fabs(target * tag.GetAlarmLimitValue(kFieldMinLmtPercent) / 100.0);
  } else {
    d = std::fabs(value - tag.GetAlarmLimitValue(kFieldTarget));
    major = tag.GetAlarmLimitValue(kFieldMajLmt);
    minor = tag.GetAlarmLimitValue(kFieldMinLmt);
  }
  // Major is tested first because a distance beyond the major limit normally exceeds the minor one
  // too.
  const int32_t state = (flags & majorBit) != 0 && d > major ? 2 : (flags & minorBit) != 0 && d > minor ? 1 : 0;
  if (state == old) return;
  // Only a fall from major to minor carries the acknowledgement; a rise from 1 to 2 is reported as
  // a new, unacknowledged alarm.
  const int32_t carried =
      record != nullptr && record->GetAckLevel() != 0 && state != 0 && state < old ? 1 : 0;
  OnAlarmStateChange(tag, state, type, carried, value, u"", AlarmEntry{}, 0);
}

// The rate is in units per minute, from the two values and the milliseconds since the last check.
// Until start-up is complete nothing is computed and the check time stays as it is.
void CAlarmManager::CheckRate(CTag& tag, double value, bool force, uint32_t flags, double oldValue) {
  if ((!force && (flags & kAlarmFlagRateOfChange) == 0) || !host_.IsStartupComplete()) return;
  const uint32_t now = host_.TicksSinceStart();
  double rate = 0.0;
  int32_t state = 0;
  // A forced check or an unchanged value leaves rate and state at 0, which ends a raised rate
  // alarm.
  if (!force && (flags & kAlarmFlagRateOfChange) != 0 && value != oldValue) {
    // The last check lies before now on the 32-bit tick (wrap-safe: valid for 24.8 days between checks).
    const uint32_t elapsed = now - static_cast<uint32_t>(tag.GetRateCheckTime());
    // From 50 to 53 in 2000 ms is 60000 * 3 / 2000 = 90 per minute. Two checks in the same tick
    // give elapsed 0; the test then keeps the rate at 0 and avoids the division.
    if (static_cast<int32_t>(elapsed) > 0) rate = std::fabs(60000.0 * (value - oldValue)) / static_cast<double>(elapsed);
    state = rate > tag.GetAlarmLimitValue(kFieldRoCLmt) ? 1 : 0;
  }
  const CTagAlarm* record = tag.GetAlarmRecord(kAlarmClassRateOfChange);
  const int32_t old = record != nullptr ? record->GetState() : 0;
  // The record carries the computed rate as its value, not the value of the tag.
  if (state != old) OnAlarmStateChange(tag, state, kAlarmClassRateOfChange, 0, rate, u"", AlarmEntry{}, 0);
  // The time moves on at every check that gets this far, also without a state change, so the next
  // rate covers only the step from this value.
  tag.SetRateCheckTime(static_cast<int32_t>(now));
}

bool CAlarmManager::CheckWords(CTag& tag, double value) {
  const AlarmTextLists& lists = host_.TextLists();
  if (!lists.HasWordTexts()) return false;
  lists.FindWordTexts(tag.GetName(), words_);
  // Entries that no longer match are ended before new ones are raised. When the value goes from 3
  // to 5, the record for 3 returning to normal comes out before the alarm for 5.
  for (CWordTextItem* entry : words_) {
    if (entry->state != 0 && entry->value != value) {
      OnAlarmStateChange(tag, 0, kAlarmClassWord, 0, value, entry->alarmText, AlarmEntry{entry, nullptr}, 0);
      entry->state = 0;
    }
  }
  for (CWordTextItem* entry : words_) {
    if (entry->value == value && entry->state == 0) {
      // The record gets state 3, while the entry keeps its own 0 or 1 flag, which stops it from
      // being raised again while the value stays.
      OnAlarmStateChange(tag, 3, kAlarmClassWord, 0, value, entry->alarmText, AlarmEntry{entry, nullptr}, 0);
      entry->state = 1;
    }
  }
  return true;
}

void CAlarmManager::CheckBits(CTag& tag, double value) {
  const AlarmTextLists& lists = host_.TextLists();
  if (!lists.HasBitTexts()) return;
  lists.FindBitTexts(tag.GetName(), bits_);
  // The bit of the value as the tag's bit sub-fields read it.
  auto bitOf = [value](const CBitTextItem& entry) {
    return static_cast<int32_t>(IntegerPatternBit(value, static_cast<uint32_t>(entry.bit) & 0xFFu));
  };
  // An entry is raised while its bit equals its number, so an entry with number 0 is active while
  // the bit is clear. For value 5 (binary 101), bit 2 reads 1 and ends an active entry with number
  // 0.
  for (CBitTextItem* entry : bits_) {
    const int32_t b = bitOf(*entry);
    if (entry->state != 0 && entry->number != b) {
      OnAlarmStateChange(tag, 0, kAlarmClassBit, 0, b, entry->alarmText, AlarmEntry{nullptr, entry}, 0);
      entry->state = 0;
    }
  }
  for (CBitTextItem* entry : bits_) {
    const int32_t b = bitOf(*entry);
    if (entry->number == b && entry->state == 0) {
      // As in the loop above, the record's value is the bit, 0 or 1, not the whole tag value.
      OnAlarmStateChange(tag, 3, kAlarmClassBit, 0, b, entry->alarmText, AlarmEntry{nullptr, entry}, 0);
      entry->state = 1;
    }
  }
}

}  // namespace hmi
