// Test support of the data log's tests: UTC seconds of a calendar moment.
#pragma once

#include <cstdint>

#include "platform/time/calendar.h"

namespace hmi::testing_support {

inline int64_t UtcSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  platform::SystemTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  t.hour = static_cast<uint16_t>(hour);
  t.minute = static_cast<uint16_t>(minute);
  t.second = static_cast<uint16_t>(second);
  return platform::fileTimeToTimeT(*platform::systemTimeToFileTime(t));
}

}  // namespace hmi::testing_support
