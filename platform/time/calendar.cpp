/*
 * Converts between day counts, calendar fields, file times and Unix times, and shifts them between
 * UTC and local time with offsets taken from the clock in force. Day-count arithmetic sits at the
 * bottom: field conversions go through file time, and file time goes through days since 1970. In
 * the other direction, deriveZoneInfo probes an offset function across one year and writes the
 * recurring rules that zoneOffsetMinutes can later evaluate. Setting the time validates the
 * fields, logs the request under a mutex and then moves the clock; that log is the one piece of
 * mutable state kept here.
 */
#include "platform/time/calendar.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "platform/time/zone_derive.h"

namespace platform {
namespace detail {

// Counts years from March, so that a leap day is the last day of its year and month lengths follow
// one formula. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
// 146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  // Division truncates toward zero, so a negative year is moved down by 399 first: year -1 belongs
  // to era -1, which keeps yoe within 0..399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  // The -3 wraps in unsigned arithmetic and still gives March 0 and April 1, while January and
  // February become 10 and 11. For April (153 + 2) / 5 = 31, the days of March.
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  // The corrections take out leap days before dividing by 365. On the last day of an era, doe
  // 146096, they give 145999 / 365 = 399; without the last term it would be 146000 / 365 = 400, a
  // year too many.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
}

unsigned weekdayFromDays(int64_t days) {
  // The remainder is negative for days before 1969-12-28: day -5 gives -1, which the next line
  // turns into 6, a Saturday.
  const int64_t w = (days + 4) % 7;  // 1970-01-01 was a Thursday
  return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

std::u16string offsetName(int32_t offsetMinutes) {
  std::u16string name = u"UTC";
  if (offsetMinutes == 0) return name;
  name += offsetMinutes < 0 ? u'-' : u'+';
  // Hours and minutes are split from the absolute value, since -210 % 60 would be -30 and spoil
  // the digits. With 210 the parts are 3 and 30, giving "UTC-03:30".
  const int32_t a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  const int32_t h = a / 60, m = a % 60;
  const char16_t digits[] = {static_cast<char16_t>(u'0' + h / 10 % 10), static_cast<char16_t>(u'0' + h % 10),
                             u':', static_cast<char16_t>(u'0' + m / 10),
                             static_cast<char16_t>(u'0' + m % 10)};
  name.append(digits, 5);
  return name;
}

namespace {

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned monthLength(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// The recurring-rule date (month, weekday, week 1..5) and local time of a
// transition at local seconds `local`.
SystemTime ruleDate(int64_t local) {
  // Rounds down also before 1970, so secs stays within 0..86399.
  const int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const int64_t secs = local - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  SystemTime r{0, 0, 0, 0, 0, 0, 0, 0};
  r.month = static_cast<uint16_t>(m);
  r.dayOfWeek = static_cast<uint16_t>(weekdayFromDays(days));
  // A weekday with no further occurrence in the month is written as 5, meaning last, even when it
  // is only the fourth: 27 October gives 27 + 7 > 31. For 10 March the result is 9 / 7 + 1 = 2.
  // The year stays 0, which ruleLocalSeconds reads as a yearly rule.
  r.day = static_cast<uint16_t>(d + 7 > monthLength(y, m) ? 5 : (d - 1) / 7 + 1);
  r.hour = static_cast<uint16_t>(secs / 3600);
  r.minute = static_cast<uint16_t>(secs / 60 % 60);
  r.second = static_cast<uint16_t>(secs % 60);
  return r;
}

void copyName(char16_t (&dst)[32], std::u16string_view name) {
  std::fill(std::begin(dst), std::end(dst), u'\0');
  // At most 31 units are copied into the cleared array, so the last one remains a terminator.
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 31), dst);
}

// First second in (lo, hi] whose offset is not `before`; offset(lo) == before.
int64_t findChange(const OffsetAt& offsetAt, int64_t lo, int64_t hi, int32_t before) {
  // Bisection keeps offsetAt(lo) equal to `before` and offsetAt(hi) different from it. A half-day
  // window of 43200 seconds needs at most 16 probes. With two changes inside the window it would
  // find just one of them.
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (offsetAt(mid) == before) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

}  // namespace

TimeZoneInfo deriveZoneInfo(const OffsetAt& offsetAt, const NameAt& nameAt, int64_t nowUtcSeconds) {
  const int32_t nowOffset = offsetAt(nowUtcSeconds);
  int64_t year;
  unsigned month, day;
  // The year is taken from the local date, so around New Year the rules come from the year the
  // user sees.
  const int64_t localNow = nowUtcSeconds + int64_t{nowOffset} * 60;
  civilFromDays(localNow >= 0 ? localNow / 86400 : (localNow - 86399) / 86400, year, month, day);
  // Sample the year twice a day; zones change their offset at most a few
  // times a year and never twice within 12 hours.
  const int64_t start = daysFromCivil(year, 1, 1) * 86400 - 14 * 3600;
  // The 14 hours of margin on both sides allow for zones far from UTC: at UTC+14 the local year
  // begins at 10:00 UTC on 31 December.
  const int64_t end = daysFromCivil(year + 1, 1, 1) * 86400 + 14 * 3600;
  int32_t minOffset = nowOffset, maxOffset = nowOffset;
  int64_t rise = 0, fall = 0;
  bool haveRise = false, haveFall = false;
  int32_t prev = offsetAt(start);
  minOffset = std::min(minOffset, prev);
  maxOffset = std::max(maxOffset, prev);
  for (int64_t t = start + 43200; t <= end; t += 43200) {
    const int32_t cur = offsetAt(t);
    if (cur != prev) {
      // The change lies in the half day just passed, because the previous sample still had `prev`.
      // Just the first rise and the first fall of the year are kept, whereas the minimum and
      // maximum cover every sample.
      const int64_t at = findChange(offsetAt, t - 43200, t, prev);
      if (cur > prev && !haveRise) {
        rise = at;
        haveRise = true;
      } else if (cur < prev && !haveFall) {
        fall = at;
        haveFall = true;
      }
      minOffset = std::min(minOffset, cur);
      maxOffset = std::max(maxOffset, cur);
      prev = cur;
    }
  }

  TimeZoneInfo zone;
  // Falls back to a name such as "UTC+01:00" when there is no name function or it returns an empty
  // name.
  auto nameOr = [&](int64_t at, int32_t offset) {
    std::u16string n = nameAt ? nameAt(at) : std::u16string();
    return n.empty() ? offsetName(offset) : n;
  };
  // Both a rise and a fall are required. A zone that moved its offset once during the year, for
  // good, is described as a fixed zone with the current offset.
  if (haveRise && haveFall && maxOffset > minOffset) {
    // Bias is subtracted from UTC to get local time, so its sign is opposite to the offset.
    // Offsets of 60 and 120 minutes give bias -60 and daylightBias -60.
    zone.bias = -minOffset;
    zone.standardBias = 0;
    zone.daylightBias = minOffset - maxOffset;
    // The daylight date is read in standard time, the standard date in
    // daylight time: the clock readings just before each change.
    zone.daylightDate = ruleDate(rise + int64_t{minOffset} * 60);
    // Example: clocks fall back at 06:00 UTC on 3 November 2024 in a zone with offsets -300 and
    // -240. Read with -240 that is 02:00, the first Sunday of the month.
    zone.standardDate = ruleDate(fall + int64_t{maxOffset} * 60);
    // findChange returns the first second with the new offset, so `fall` already lies in standard
    // time and `rise` in daylight time, and each instant yields the matching name.
    copyName(zone.standardName, nameOr(fall, minOffset));
    copyName(zone.daylightName, nameOr(rise, maxOffset));
  } else {
    zone.bias = -nowOffset;
    const std::u16string n = nameOr(nowUtcSeconds, nowOffset);
    copyName(zone.standardName, n);
    copyName(zone.daylightName, n);
  }
  return zone;
}

}  // namespace detail

using detail::civilFromDays;
using detail::daysFromCivil;
using detail::weekdayFromDays;

namespace {

constexpr int64_t kDays1601 = -134774;  // daysFromCivil(1601, 1, 1)
constexpr uint64_t kTicksPerMs = 10000;
constexpr uint64_t kTicksPerDay = 864000000000ull;

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Must agree with the function of the same name in detail: ruleDate uses that one to write week 5,
// and nthWeekday uses this one to read it back.
unsigned monthLength(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Rounds toward negative infinity: -1 / 100 gives 0 and the correction makes it -1. Times before
// 1970 rely on this.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Day of the month of the n-th (1..4, 5 = last) given weekday.
unsigned nthWeekday(int64_t year, unsigned month, unsigned n, unsigned weekday) {
  const unsigned first = weekdayFromDays(daysFromCivil(year, month, 1));
  unsigned day = 1 + (weekday + 7 - first) % 7;
  const unsigned len = monthLength(year, month);
  const unsigned week = n < 1 ? 1 : n;
  // Stops at the end of the month, which is how 5 comes to mean the last one. March 2024 starts on
  // a Friday, so its first Sunday is day 3; n = 2 gives 10 and n = 5 gives 31. A week of 0 counts
  // as 1.
  for (unsigned i = 1; i < week && day + 7 <= len; ++i) day += 7;
  return day;
}

// Local seconds (in the clock reading stated by the rule) of a rule date.
int64_t ruleLocalSeconds(const SystemTime& rule, int64_t year) {
  unsigned day = rule.day;
  // Year 0 marks a yearly rule whose day field is a week number. With a year set, the day is a
  // plain day of the month and the rule's own year replaces the argument.
  if (rule.year == 0) {
    day = nthWeekday(year, rule.month, rule.day, rule.dayOfWeek % 7);
  } else {
    year = rule.year;
  }
  day = std::min(std::max(day, 1u), monthLength(year, rule.month));
  return daysFromCivil(year, rule.month, day) * 86400 + rule.hour * 3600 + rule.minute * 60 + rule.second;
}

// File times reach far beyond what int64 nanoseconds can hold, so seconds are limited to about
// 1677..2262 before multiplying. Instants outside that span get the offset in force at its edge.
int64_t clampNs(int64_t seconds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  return std::clamp(seconds, -kMax, kMax) * 1000000000;
}

int32_t offsetAtSeconds(int64_t utcSeconds) { return clock().utcOffsetMinutes(clampNs(utcSeconds)); }

// UTC seconds of local seconds, with the rules stated in the header.
int64_t localSecondsToUtc(int64_t local) {
  const int32_t before = offsetAtSeconds(local - 86400);
  const int32_t after = offsetAtSeconds(local + 86400);
  const bool beforeFits = offsetAtSeconds(local - int64_t{before} * 60) == before;
  const bool afterFits = offsetAtSeconds(local - int64_t{after} * 60) == after;
  // The larger offset gives the earlier instant: 01:30 with offsets -240 and -300 may be 05:30 or
  // 06:30 UTC, and -240 picks 05:30.
  if (beforeFits && afterFits) return local - int64_t{std::max(before, after)} * 60;  // earlier instant
  // Just after a change only the new offset fits. With -300 turning into -240 at 07:00 UTC, local
  // 03:00 read with -300 gives 08:00, where -240 is in force, so -240 is used and gives 07:00.
  if (afterFits) return local - int64_t{after} * 60;
  if (beforeFits) return local - int64_t{before} * 60;
  return local - int64_t{before} * 60;  // skipped: read with the offset before the change
}

// Guards g_requests, which threads may append to, copy and clear.
std::mutex g_requestsMutex;
std::vector<SystemTimeRequest> g_requests;

}  // namespace

// The month is tested before monthLength uses it as a table index, so the order of these
// conditions matters.
bool isValidSystemTime(const SystemTime& t) {
  return t.year >= 1601 && t.year <= 30827 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= monthLength(t.year, t.month) && t.hour < 24 && t.minute < 60 && t.second < 60 &&
         t.milliseconds < 1000;
}

std::optional<uint64_t> systemTimeToFileTime(const SystemTime& t) {
  if (!isValidSystemTime(t)) return std::nullopt;
  // A valid year is at least 1601, so the difference is not negative and the cast keeps its value.
  const uint64_t days = static_cast<uint64_t>(daysFromCivil(t.year, t.month, t.day) - kDays1601);
  const uint64_t ms = ((uint64_t{t.hour} * 60 + t.minute) * 60 + t.second) * 1000 + t.milliseconds;
  return days * kTicksPerDay + ms * kTicksPerMs;
}

std::optional<SystemTime> fileTimeToSystemTime(uint64_t fileTime) {
  // The last accepted value falls in year 30828, one past what isValidSystemTime allows, so a
  // result from that year cannot be converted back.
  if (fileTime >= (uint64_t{1} << 63)) return std::nullopt;
  const int64_t days = static_cast<int64_t>(fileTime / kTicksPerDay) + kDays1601;
  const uint64_t msOfDay = fileTime % kTicksPerDay / kTicksPerMs;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  SystemTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(m);
  t.day = static_cast<uint16_t>(d);
  t.dayOfWeek = static_cast<uint16_t>(weekdayFromDays(days));
  t.hour = static_cast<uint16_t>(msOfDay / 3600000);
  t.minute = static_cast<uint16_t>(msOfDay / 60000 % 60);
  t.second = static_cast<uint16_t>(msOfDay / 1000 % 60);
  t.milliseconds = static_cast<uint16_t>(msOfDay % 1000);
  return t;
}

int64_t fileTimeToTimeT(uint64_t fileTime) {
  if (fileTime >= kFileTimeUnixEpoch)
    return static_cast<int64_t>((fileTime - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond);
  // Adding one second less a tick rounds the distance up, hence the result down: one tick before
  // 1970 gives 10000000 / 10000000 = 1 and returns -1.
  return -static_cast<int64_t>((kFileTimeUnixEpoch - fileTime + kFileTimeTicksPerSecond - 1) /
                               kFileTimeTicksPerSecond);
}

std::optional<uint64_t> timeTToFileTime(int64_t seconds) {
  constexpr int64_t kMinSeconds = -static_cast<int64_t>(kFileTimeUnixEpoch / kFileTimeTicksPerSecond);
  constexpr int64_t kMaxSeconds = static_cast<int64_t>(
      (std::numeric_limits<uint64_t>::max() - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond);
  // Checking the range first keeps the multiplications below from overflowing. Results may still
  // be 2^63 or more, which fileTimeToSystemTime refuses.
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
  if (seconds >= 0) return kFileTimeUnixEpoch + static_cast<uint64_t>(seconds) * kFileTimeTicksPerSecond;
  return kFileTimeUnixEpoch - static_cast<uint64_t>(-seconds) * kFileTimeTicksPerSecond;
}

uint64_t unixNsToFileTime(int64_t ns) {
  const int64_t ticks = floorDiv(ns, 100);  // |ticks| < 9.3e16, far from the epoch offset
  return static_cast<uint64_t>(static_cast<int64_t>(kFileTimeUnixEpoch) + ticks);
}

std::optional<int64_t> fileTimeToUnixNs(uint64_t fileTime) {
  constexpr int64_t kMaxTicks = std::numeric_limits<int64_t>::max() / 100;
  constexpr int64_t kMinTicks = std::numeric_limits<int64_t>::min() / 100;
  // The distance is compared as unsigned before the cast, since it can exceed int64. Too large a
  // value becomes kMaxTicks + 1, which the check below rejects.
  const int64_t ticks = fileTime >= kFileTimeUnixEpoch
                            ? (fileTime - kFileTimeUnixEpoch > uint64_t(kMaxTicks)
                                   ? kMaxTicks + 1
                                   : static_cast<int64_t>(fileTime - kFileTimeUnixEpoch))
                            : -static_cast<int64_t>(kFileTimeUnixEpoch - fileTime);
  if (ticks > kMaxTicks || ticks < kMinTicks) return std::nullopt;
  return ticks * 100;
}

// The optional always holds a value: an int64 of nanoseconds stays within 1677..2262, far below
// the 2^63 limit.
SystemTime unixNsToSystemTime(int64_t ns) { return *fileTimeToSystemTime(unixNsToFileTime(ns)); }

SystemTime utcNow() { return unixNsToSystemTime(clock().wallClockNs()); }

SystemTime localNow() { return *fileTimeToSystemTime(utcToLocalFileTime(fileTimeNow())); }

uint64_t fileTimeNow() { return unixNsToFileTime(clock().wallClockNs()); }

uint64_t utcToLocalFileTime(uint64_t utcFileTime) {
  const int64_t offsetTicks =
      int64_t{offsetAtSeconds(fileTimeToTimeT(utcFileTime))} * int64_t(kFileTimeTicksPerMinute);
  // A local time before 1601 cannot be expressed and becomes 0. Otherwise a negative offset is
  // added as a wrapped unsigned number, which amounts to subtracting it.
  if (offsetTicks < 0 && utcFileTime < uint64_t(-offsetTicks)) return 0;
  return utcFileTime + static_cast<uint64_t>(offsetTicks);
}

uint64_t localToUtcFileTime(uint64_t localFileTime) {
  const int64_t local = fileTimeToTimeT(localFileTime);
  // The offset is worked out in whole seconds but applied to the original file time, so fractions
  // of a second survive.
  const int64_t offsetTicks = (local - localSecondsToUtc(local)) * int64_t(kFileTimeTicksPerSecond);
  if (offsetTicks > 0 && localFileTime < uint64_t(offsetTicks)) return 0;
  return localFileTime - static_cast<uint64_t>(offsetTicks);
}

std::optional<SystemTime> utcToLocal(const SystemTime& utc) {
  const auto ft = systemTimeToFileTime(utc);
  if (!ft) return std::nullopt;
  return fileTimeToSystemTime(utcToLocalFileTime(*ft));
}

std::optional<SystemTime> localToUtc(const SystemTime& local) {
  const auto ft = systemTimeToFileTime(local);
  if (!ft) return std::nullopt;
  return fileTimeToSystemTime(localToUtcFileTime(*ft));
}

TimeZoneInfo timeZoneInformation() { return clock().timeZoneInfo(); }

int32_t zoneOffsetMinutes(const TimeZoneInfo& zone, int64_t utcNs) {
  const int32_t standard = -(zone.bias + zone.standardBias);
  const int32_t daylight = -(zone.bias + zone.daylightBias);
  // A month outside 1..12 in either date means no daylight saving, and the result comes from bias
  // alone. The test also protects the month table used further down.
  if (zone.standardDate.month == 0 || zone.daylightDate.month == 0 || zone.standardDate.month > 12 ||
      zone.daylightDate.month > 12) {
    return -zone.bias;
  }
  const int64_t utc = floorDiv(utcNs, 1000000000);
  int64_t year;
  unsigned m, d;
  // The rules are placed in the year of the local standard date, not the UTC year.
  civilFromDays(floorDiv(utc + int64_t{standard} * 60, 86400), year, m, d);
  // Daylight time starts at the daylight date read in standard time and ends
  // at the standard date read in daylight time.
  const int64_t start = ruleLocalSeconds(zone.daylightDate, year) - int64_t{standard} * 60;
  const int64_t end = ruleLocalSeconds(zone.standardDate, year) - int64_t{daylight} * 60;
  // South of the equator the start comes after the end within one year, so daylight time is what
  // lies outside the gap. Starting in October and ending in April, a January instant passes
  // through utc < end.
  const bool inDaylight = start < end ? (utc >= start && utc < end) : (utc >= start || utc < end);
  return inDaylight ? daylight : standard;
}

TimeZoneInfo fixedOffsetZone(int32_t offsetMinutes, std::u16string_view name) {
  TimeZoneInfo zone;
  zone.bias = -offsetMinutes;
  const std::u16string n = name.empty() ? detail::offsetName(offsetMinutes) : std::u16string(name);
  setZoneNames(zone, n, n);
  return zone;
}

void setZoneNames(TimeZoneInfo& zone, std::u16string_view standardName, std::u16string_view daylightName) {
  // Clearing the full arrays first leaves nothing of a longer earlier name and guarantees the
  // terminator.
  std::fill(std::begin(zone.standardName), std::end(zone.standardName), u'\0');
  std::fill(std::begin(zone.daylightName), std::end(zone.daylightName), u'\0');
  std::copy_n(standardName.begin(), std::min<size_t>(standardName.size(), 31), zone.standardName);
  std::copy_n(daylightName.begin(), std::min<size_t>(daylightName.size(), 31), zone.daylightName);
}

bool setSystemTime(const SystemTime& utc) {
  const auto ft = systemTimeToFileTime(utc);
  if (!ft) return false;
  const auto ns = fileTimeToUnixNs(*ft);
  // Valid fields can still fail here: the year 2300 does not fit into int64 nanoseconds.
  if (!ns) return false;
  Clock& c = clock();
  {
    std::lock_guard<std::mutex> lock(g_requestsMutex);
    // The old time has to be read before the clock moves, so recording comes first.
    g_requests.push_back({*ns, c.wallClockNs()});
  }
  c.setWallClockNs(*ns);
  return true;
}

bool setLocalTime(const SystemTime& local) {
  const auto utc = localToUtc(local);
  return utc && setSystemTime(*utc);
}

std::vector<SystemTimeRequest> systemTimeRequests() {
  std::lock_guard<std::mutex> lock(g_requestsMutex);
  // Returns a copy made under the lock, so callers can read it while others append.
  return g_requests;
}

void clearSystemTimeRequests() {
  std::lock_guard<std::mutex> lock(g_requestsMutex);
  g_requests.clear();
}

// Default for clocks that know only their offsets. Without a name function, both names are built
// from the offsets.
TimeZoneInfo Clock::timeZoneInfo() {
  const int64_t now = floorDiv(wallClockNs(), 1000000000);
  return detail::deriveZoneInfo([this](int64_t s) { return utcOffsetMinutes(clampNs(s)); }, nullptr, now);
}

}  // namespace platform
