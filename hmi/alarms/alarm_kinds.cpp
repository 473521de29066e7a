/*
 * Turns an alarm's level, type and acknowledged flag into indexes of the word tables; event and
 * normal levels are settled first, whatever the type or flag.
 */
#include "hmi/alarms/alarm_kinds.h"

namespace hmi {

int32_t KindWordIndex(int32_t level, int32_t alarmType) {
  if (level == kAlarmLevelEvent) return kKindWordEvent;
  if (level == kAlarmLevelNormal) return kKindWordNormal;
  // Widened: a level far outside the checks' range must not wrap into the table.
  int64_t index = -1;
  switch (alarmType) {
    case kAlarmTypeLevel: index = int64_t{level} + 2; break;
    case kAlarmTypePercentDeviation: index = int64_t{level} + 4; break;
    case kAlarmTypeValueDeviation: index = int64_t{level} + 6; break;
    case kAlarmTypeRateOfChange: return kKindWordRateOfChange;
    case kAlarmTypeWord: return kKindWordWord;
    case kAlarmTypeBit: return kKindWordBit;
    default: return -1;
  }
  // The sum is held only to the table's bounds: type level gives 6 for level 4, but -3 for level
  // -5, which becomes -1.
  return index >= 0 && index < kKindWordCount ? static_cast<int32_t>(index) : -1;
}

int32_t StateWordIndex(int32_t level, bool acknowledged) {
  if (level == kAlarmLevelEvent) return kStateWordEvent;
  if (level == kAlarmLevelNormal) return kStateWordReturned;
  return acknowledged ? kStateWordAcknowledged : kStateWordAlarm;
}

}  // namespace hmi
