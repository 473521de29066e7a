// Internal: builds a zone record from an offset function by finding the
// year's transitions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/time/clock.h"

namespace platform::detail {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);
// 0 = Sunday.
unsigned weekdayFromDays(int64_t days);

using OffsetAt = std::function<int32_t(int64_t utcSeconds)>;
using NameAt = std::function<std::u16string(int64_t utcSeconds)>;

// Zone record for the calendar year (local) that contains `nowUtcSeconds`.
// The standard offset is the smaller of the year's two offsets; transitions
// become recurring rules (week 5 when the day is in the month's last week).
// `nameAt` gives the zone's name at an instant (empty: "UTC+hh:mm").
TimeZoneInfo deriveZoneInfo(const OffsetAt& offsetAt, const NameAt& nameAt, int64_t nowUtcSeconds);

// "UTC", "UTC+01:00", "UTC-03:30".
std::u16string offsetName(int32_t offsetMinutes);

}  // namespace platform::detail
