// Calendar conversions of the panel: SystemTime (calendar fields), file time
// (100 ns units since 1601-01-01 UTC), time_t seconds and Unix nanoseconds,
// local time through the time zone of the clock in force, and setting the
// system time (a recorded request).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/time/clock.h"

namespace platform {

// Days since 1970-01-01 of a proleptic Gregorian date of any year, and back; the weekday of such a
// day (0 = Sunday).
namespace detail {
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);
unsigned weekdayFromDays(int64_t days);
}  // namespace detail
using detail::civilFromDays;
using detail::daysFromCivil;
using detail::weekdayFromDays;

// File time of 1970-01-01 00:00:00 UTC.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;
inline constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;
inline constexpr uint64_t kFileTimeTicksPerMinute = 600000000ull;

// True when every field is in range: year 1601..30827, month 1..12, day
// within the month (leap years counted), hour < 24, minute < 60, second < 60,
// milliseconds < 1000. The day of the week is not checked.
bool isValidSystemTime(const SystemTime& time);
// Nothing when the fields are out of range; the day of the week is ignored.
std::optional<uint64_t> systemTimeToFileTime(const SystemTime& time);
// Nothing for file times of 2^63 and above; fills the day of the week.
std::optional<SystemTime> fileTimeToSystemTime(uint64_t fileTime);

// Seconds since 1970 (rounded toward the past) of a file time.
int64_t fileTimeToTimeT(uint64_t fileTime);
// Nothing for times before 1601 or beyond the file-time range.
std::optional<uint64_t> timeTToFileTime(int64_t seconds);
// Unix nanoseconds (from any int64, always after 1601) to a file time, and
// back (nothing outside the int64 nanosecond range, 1677..2262).
uint64_t unixNsToFileTime(int64_t ns);
std::optional<int64_t> fileTimeToUnixNs(uint64_t fileTime);
// Calendar fields of a Unix nanosecond instant (day of week filled).
SystemTime unixNsToSystemTime(int64_t ns);

// The current time of the clock in force.
SystemTime utcNow();
SystemTime localNow();
uint64_t fileTimeNow();  // UTC

// Local <-> UTC through the time zone of the clock in force, using the
// offset in force at that instant. A local time that occurs twice (the hour
// repeated when daylight saving ends) means its first occurrence; a local
// time that does not exist (skipped when daylight saving starts) is read with
// the offset before the change, so it lands after the change.
uint64_t utcToLocalFileTime(uint64_t utcFileTime);
uint64_t localToUtcFileTime(uint64_t localFileTime);
std::optional<SystemTime> utcToLocal(const SystemTime& utc);
std::optional<SystemTime> localToUtc(const SystemTime& local);

// The zone record of the clock in force.
TimeZoneInfo timeZoneInformation();
// Offset (minutes to add to UTC) that a zone record gives at a UTC instant.
int32_t zoneOffsetMinutes(const TimeZoneInfo& zone, int64_t utcNs);
// A zone without daylight saving, `offsetMinutes` east of UTC; the name
// defaults to "UTC", "UTC+01:00", ...
TimeZoneInfo fixedOffsetZone(int32_t offsetMinutes, std::u16string_view name = {});
// Sets a record's names (cut to 31 characters).
void setZoneNames(TimeZoneInfo& zone, std::u16string_view standardName, std::u16string_view daylightName);

// Setting the system time. The host's clock is never changed: the request
// is recorded and the wall clock of this process (the clock in force) moves
// to the requested time. False, and nothing recorded, for invalid fields.
struct SystemTimeRequest {
  int64_t requestedUtcNs = 0;  // the time asked for, as UTC
  int64_t previousUtcNs = 0;   // the wall clock just before
};
bool setSystemTime(const SystemTime& utc);
bool setLocalTime(const SystemTime& local);
std::vector<SystemTimeRequest> systemTimeRequests();
void clearSystemTimeRequests();

}  // namespace platform
