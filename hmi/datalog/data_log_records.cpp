/*
 * Converts between UTC seconds and data-log time, finds half-hour slots and narrows values to the
 * record's float. The two conversions that take a bias are plain arithmetic and undo each other;
 * the other time functions ask the platform for its clock or zone on each call.
 */
#include "hmi/datalog/data_log_records.h"

#include <cmath>
#include <limits>

#include "platform/time/calendar.h"

namespace hmi {

int32_t StandardBiasMinutes() {
  const platform::TimeZoneInfo zone = platform::timeZoneInformation();
  return zone.bias + zone.standardBias;
}

int32_t StoredTimeFromUtc(int64_t utcSeconds, int32_t biasMinutes) {
  return static_cast<int32_t>(utcSeconds - 60 * int64_t{biasMinutes} + kStoredTimeOffset);
}

int64_t UtcFromStoredTime(int32_t storedTime, int32_t biasMinutes) {
  return int64_t{storedTime} + 60 * int64_t{biasMinutes} - kStoredTimeOffset;
}

int64_t UtcSecondsNow() {
  const int64_t ns = platform::clock().wallClockNs();
  // Integer division truncates toward zero, so negative times need their own branch: -1 ns gives
  // -1, not 0.
  return ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
}

int32_t StoredTimeNow() { return StoredTimeFromUtc(UtcSecondsNow(), StandardBiasMinutes()); }

int32_t SlotOfUtc(int64_t utcSeconds) {
  const platform::SystemTime utc = platform::unixNsToSystemTime(utcSeconds * 1000000000);
  const std::optional<platform::SystemTime> local = platform::utcToLocal(utc);
  // Without a local time the slot comes from UTC; 14:45 gives 14 * 2 + 1 = 29.
  const platform::SystemTime& t = local ? *local : utc;
  return t.hour * 2 + t.minute / 30;
}

int32_t SlotOfStoredTime(int32_t storedTime) { return SlotOfUtc(UtcFromStoredTime(storedTime, StandardBiasMinutes())); }

float DataLogValue(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  // Infinities are clamped here too, to the largest finite float.
  if (value > kMax) return static_cast<float>(kMax);
  if (value < -kMax) return static_cast<float>(-kMax);
  return static_cast<float>(value);
}

}  // namespace hmi
