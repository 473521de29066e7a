/*
 * Checks the calendar conversions against fixed file times, edge dates and three daylight saving
 * zones. Times are built with st and compared as text through expectTime, so a failure prints both
 * dates in full. Tests that need a zone run on a simulated clock put in force by the TimeLocal
 * fixture, which supplies the offsets that utcToLocal and localToUtc look up. The real clock is
 * tested in a child process, because the TZ variable and the process clock would otherwise leak
 * into other tests.
 */
#include "platform/time/calendar.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"

namespace platform {
namespace {

// The weekday is left at 0 whatever the date, so compare results through expectTime, which handles
// that field separately.
SystemTime st(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SystemTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(mo);
  t.day = static_cast<uint16_t>(d);
  t.hour = static_cast<uint16_t>(h);
  t.minute = static_cast<uint16_t>(mi);
  t.second = static_cast<uint16_t>(s);
  t.milliseconds = static_cast<uint16_t>(ms);
  t.dayOfWeek = 0;
  return t;
}

std::string show(const SystemTime& t) {
  char buf[64];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u (wd %u)", t.year, t.month, t.day, t.hour,
           t.minute, t.second, t.milliseconds, t.dayOfWeek);
  return buf;
}

// Compares the calendar fields and, when `dayOfWeek` >= 0, the weekday.
void expectTime(const SystemTime& got, const SystemTime& want, int dayOfWeek = -1) {
  SystemTime w = want;
  // Without an expected weekday, the one received is copied into the expectation, so it cannot
  // cause a mismatch.
  w.dayOfWeek = dayOfWeek >= 0 ? static_cast<uint16_t>(dayOfWeek) : got.dayOfWeek;
  EXPECT_EQ(show(got), show(w));
}

// Dereferences both optionals, so the argument must be a valid date that also fits int64
// nanoseconds, about 1677..2262.
int64_t unixNs(const SystemTime& utc) { return *fileTimeToUnixNs(*systemTimeToFileTime(utc)); }

TEST(TimeFileTime, KnownValuesRoundTrip) {
  // The dates sit on calendar edges: 1900 has no 29 February, 2000 does, and 31 December 2024 is
  // day 366 of a leap year.
  struct Case {
    SystemTime time;
    uint64_t fileTime;
    int dayOfWeek;
  } cases[] = {
      {st(1601, 1, 1), 0, 1},
      {st(1900, 3, 1), 94405824000000000ull, 4},
      {st(1970, 1, 1), 116444736000000000ull, 4},
      {st(2000, 2, 29, 12, 34, 56, 789), 125963012967890000ull, 2},
      {st(2024, 12, 31, 23, 59, 59, 999), 133801631999990000ull, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.time));
    SystemTime withWrongWeekday = c.time;
    withWrongWeekday.dayOfWeek = 6;  // ignored on the way in
    EXPECT_EQ(systemTimeToFileTime(withWrongWeekday), c.fileTime);
    const auto back = fileTimeToSystemTime(c.fileTime);
    ASSERT_TRUE(back.has_value());
    expectTime(*back, c.time, c.dayOfWeek);
  }
  // Spelled out as a number, so that a changed constant fails here and not just in the conversions
  // built on it.
  EXPECT_EQ(kFileTimeUnixEpoch, 116444736000000000ull);
  // Sub-millisecond parts are dropped on the way to calendar fields.
  expectTime(*fileTimeToSystemTime(kFileTimeUnixEpoch + 9999), st(1970, 1, 1));
  // The largest file time.
  expectTime(*fileTimeToSystemTime((uint64_t{1} << 63) - 1), st(30828, 9, 14, 2, 48, 5, 477));
  // Year 30828 comes out of the line above, although st(30828, 1, 1) is refused as input in the
  // next test.
  EXPECT_FALSE(fileTimeToSystemTime(uint64_t{1} << 63).has_value());
}

TEST(TimeFileTime, RejectsFieldsOutOfRange) {
  // Each entry steps just outside one limit; the first is a single millisecond before the earliest
  // valid time.
  const SystemTime bad[] = {
      st(1600, 12, 31, 23, 59, 59, 999),
      st(30828, 1, 1),
      st(1900, 2, 29),
      st(2001, 2, 29),
      st(2024, 4, 31),
      st(2024, 0, 1),
      st(2024, 13, 1),
      st(2024, 1, 0),
      st(2024, 1, 1, 24),
      st(2024, 1, 1, 0, 60),
      st(2024, 1, 1, 0, 0, 60),
      st(2024, 1, 1, 0, 0, 0, 1000),
  };
  // Both functions are asked, so that the conversion cannot drift away from the validity check it
  // relies on.
  for (const auto& t : bad) {
    SCOPED_TRACE(show(t));
    EXPECT_FALSE(isValidSystemTime(t));
    EXPECT_FALSE(systemTimeToFileTime(t).has_value());
  }
  // The accepting side of the same limits: a leap day in a year divisible by 400, and the last
  // millisecond of the last valid year.
  EXPECT_TRUE(systemTimeToFileTime(st(2000, 2, 29)).has_value());
  EXPECT_TRUE(systemTimeToFileTime(st(30827, 12, 31, 23, 59, 59, 999)).has_value());
}

TEST(TimeFileTime, TimeTAndUnixNanoseconds) {
  EXPECT_EQ(fileTimeToTimeT(kFileTimeUnixEpoch), 0);
  // 9999999 ticks after 1970 is still second 0, while a single tick before it already counts as
  // second -1.
  EXPECT_EQ(fileTimeToTimeT(kFileTimeUnixEpoch + kFileTimeTicksPerSecond - 1), 0);
  EXPECT_EQ(fileTimeToTimeT(kFileTimeUnixEpoch - 1), -1);  // rounds toward the past
  // The distance from 1601 to 1970 is 134774 days of 86400 seconds, which makes 11644473600.
  EXPECT_EQ(fileTimeToTimeT(0), -11644473600);
  EXPECT_EQ(timeTToFileTime(0), kFileTimeUnixEpoch);
  EXPECT_EQ(timeTToFileTime(-11644473600), 0u);
  // One second below the value that maps to file time 0, so it is the first one refused.
  EXPECT_FALSE(timeTToFileTime(-11644473601).has_value());
  EXPECT_EQ(timeTToFileTime(951827696), 125963012960000000ull);  // 2000-02-29 12:34:56

  EXPECT_EQ(unixNsToFileTime(0), kFileTimeUnixEpoch);
  // A single nanosecond before 1970 falls into the preceding 100 ns tick. Truncating division
  // would return the epoch itself.
  EXPECT_EQ(unixNsToFileTime(-1), kFileTimeUnixEpoch - 1);
  // 199 ns holds one full tick; the remaining 99 ns are dropped.
  EXPECT_EQ(unixNsToFileTime(199), kFileTimeUnixEpoch + 1);
  EXPECT_EQ(fileTimeToUnixNs(kFileTimeUnixEpoch + 1), 100);
  EXPECT_EQ(fileTimeToUnixNs(kFileTimeUnixEpoch - 1), -100);
  EXPECT_FALSE(fileTimeToUnixNs(0).has_value());                  // 1601: before 1677
  // 2^62 ticks is about 4.6e18, while int64 nanoseconds reach only about 9.2e16 ticks past 1970.
  EXPECT_FALSE(fileTimeToUnixNs(uint64_t{1} << 62).has_value());  // beyond 2262
  expectTime(unixNsToSystemTime(951827696789000000), st(2000, 2, 29, 12, 34, 56, 789), 2);
}

// The zone rules used below, written as a zone record.
TimeZoneInfo eastern() {  // second Sunday of March 2:00 to first Sunday of November 2:00
  TimeZoneInfo z;
  // Bias counts minutes west of UTC, so standard time is at -300 and daylight time at -(300 - 60)
  // = -240.
  z.bias = 300;
  z.daylightBias = -60;
  // The initializer order is year, month, weekday, week, hour: year 0 for a yearly rule, month 3,
  // Sunday, second week, 02:00.
  z.daylightDate = SystemTime{0, 3, 0, 2, 2, 0, 0, 0};
  z.standardDate = SystemTime{0, 11, 0, 1, 2, 0, 0, 0};
  setZoneNames(z, u"EST", u"EDT");
  return z;
}
TimeZoneInfo central() {  // last Sunday of March 2:00 to last Sunday of October 3:00
  TimeZoneInfo z;
  z.bias = -60;
  z.daylightBias = -60;
  // Week 5 stands for the last Sunday. In March 2024 that is the fifth one, the 31st, but in
  // October 2024 it is the fourth, the 27th.
  z.daylightDate = SystemTime{0, 3, 0, 5, 2, 0, 0, 0};
  z.standardDate = SystemTime{0, 10, 0, 5, 3, 0, 0, 0};
  setZoneNames(z, u"CET", u"CEST");
  return z;
}
TimeZoneInfo southern() {  // first Sunday of October 2:00 to first Sunday of April 3:00
  TimeZoneInfo z;
  z.bias = -600;
  z.daylightBias = -60;
  // Daylight time begins later in the year than it ends, which exercises the branch of
  // zoneOffsetMinutes where the period runs across New Year.
  z.daylightDate = SystemTime{0, 10, 0, 1, 2, 0, 0, 0};
  z.standardDate = SystemTime{0, 4, 0, 1, 3, 0, 0, 0};
  setZoneNames(z, u"AEST", u"AEDT");
  return z;
}

// Puts a simulated clock in force for the length of a test. The clock is handed over by pointer
// and dies with the fixture, so TearDown has to call setClock(nullptr) before that.
class TimeLocal : public ::testing::Test {
 protected:
  void SetUp() override { setClock(&sim_); }
  void TearDown() override { setClock(nullptr); }
  SimClock sim_;
};

TEST_F(TimeLocal, FixedOffsetBothWays) {
  // Apart from the zero offset, the cases cross a date line of the calendar: into the next day
  // with 250 ms kept, back into the previous year, and into 29 February.
  struct Case {
    int32_t offset;
    SystemTime utc, local;
  } cases[] = {
      {0, st(2024, 5, 1, 10), st(2024, 5, 1, 10)},
      {330, st(2024, 3, 10, 20, 0, 0, 250), st(2024, 3, 11, 1, 30, 0, 250)},
      {-300, st(2024, 1, 1, 3), st(2023, 12, 31, 22)},
      {60, st(2024, 2, 28, 23, 30), st(2024, 2, 29, 0, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    sim_.setUtcOffsetMinutes(c.offset);
    expectTime(*utcToLocal(c.utc), c.local);
    expectTime(*localToUtc(c.local), c.utc);
    // The record's bias has the opposite sign of the offset, and month 0 marks a zone without
    // daylight saving.
    EXPECT_EQ(timeZoneInformation().bias, -c.offset);
    EXPECT_EQ(timeZoneInformation().daylightDate.month, 0);
  }
  // 30 February is refused before an offset is looked up.
  EXPECT_FALSE(utcToLocal(st(2024, 2, 30)).has_value());
}

TEST_F(TimeLocal, AcrossDaylightSavingChanges) {
  // Instants lie on or just beside a change. 06:59:59.999 must still get the old offset, which
  // holds because the file time is rounded down to whole seconds before the lookup.
  struct Case {
    const char* what;
    TimeZoneInfo zone;
    SystemTime utc, local;
  } cases[] = {
      {"eastern winter", eastern(), st(2024, 1, 15, 12), st(2024, 1, 15, 7)},
      {"eastern before start", eastern(), st(2024, 3, 10, 6, 59, 59, 999), st(2024, 3, 10, 1, 59, 59, 999)},
      {"eastern at start", eastern(), st(2024, 3, 10, 7), st(2024, 3, 10, 3)},
      {"eastern summer", eastern(), st(2024, 7, 4, 16), st(2024, 7, 4, 12)},
      {"eastern before end", eastern(), st(2024, 11, 3, 5, 59), st(2024, 11, 3, 1, 59)},
      {"eastern at end", eastern(), st(2024, 11, 3, 6), st(2024, 11, 3, 1)},
      {"central before start", central(), st(2024, 3, 31, 0, 59), st(2024, 3, 31, 1, 59)},
      {"central at start", central(), st(2024, 3, 31, 1), st(2024, 3, 31, 3)},
      {"central at end", central(), st(2024, 10, 27, 1), st(2024, 10, 27, 2)},
      {"central 2025 start", central(), st(2025, 3, 30, 1), st(2025, 3, 30, 3)},
      {"southern january", southern(), st(2024, 1, 10, 0), st(2024, 1, 10, 11)},
      {"southern at end", southern(), st(2024, 4, 6, 16), st(2024, 4, 7, 2)},
      {"southern winter", southern(), st(2024, 7, 1, 0), st(2024, 7, 1, 10)},
      {"southern at start", southern(), st(2024, 10, 5, 16), st(2024, 10, 6, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.setTimeZone(c.zone);
    expectTime(*utcToLocal(c.utc), c.local);
  }
  // Every local time that exists once maps back to its instant.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim_.setTimeZone(c.zone);
    // The label decides which cases are skipped: a new case whose local time occurs twice needs
    // "end" in its label. "eastern at end", for instance, is local 01:00, which maps back to its
    // first occurrence at 05:00 UTC and not to 06:00.
    if (std::string(c.what).find("end") == std::string::npos) expectTime(*localToUtc(c.local), c.utc);
  }
}

TEST_F(TimeLocal, SkippedAndRepeatedHours) {
  sim_.setTimeZone(eastern());
  // 02:30 does not exist on the morning daylight saving starts: read with the
  // standard offset it is 07:30 UTC (03:30 daylight time).
  expectTime(*localToUtc(st(2024, 3, 10, 2, 30)), st(2024, 3, 10, 7, 30));
  // 01:30 happens twice when it ends: the first (daylight) one is meant.
  expectTime(*localToUtc(st(2024, 11, 3, 1, 30)), st(2024, 11, 3, 5, 30));
  // 02:00 occurs once. Read with -240 it would be 06:00 UTC, where -300 is already in force, so
  // -300 applies and gives 07:00.
  expectTime(*localToUtc(st(2024, 11, 3, 2, 0)), st(2024, 11, 3, 7, 0));
}

TEST_F(TimeLocal, ZoneRecordDerivedFromOffsets) {
  // A clock that only knows offsets gets its record derived from them.
  struct OffsetOnlyClock : Clock {
    TimeZoneInfo rule;
    int64_t wall;
    uint64_t monotonicNs() override { return 0; }
    int64_t wallClockNs() override { return wall; }
    // Offsets come from a known record, so the test closes a circle: record to offsets, offsets to
    // derived record, and both records must agree.
    int32_t utcOffsetMinutes(int64_t utcNs) override { return zoneOffsetMinutes(rule, utcNs); }
    void sleepNs(uint64_t) override {}
  };
  for (const auto& rule : {central(), eastern(), southern()}) {
    OffsetOnlyClock c;
    c.rule = rule;
    // On 1 June central and eastern are in daylight time and southern is in standard time. The
    // derived bias must be the standard one in either case, so it may not depend on the current
    // offset.
    c.wall = unixNs(st(2024, 6, 1));
    const TimeZoneInfo z = c.timeZoneInfo();
    EXPECT_EQ(z.bias, rule.bias);
    EXPECT_EQ(z.standardBias, 0);
    EXPECT_EQ(z.daylightBias, -60);
    // Passing the weekday makes expectTime check it too; the day field compared here is the week
    // number of the rule.
    expectTime(z.daylightDate, rule.daylightDate, rule.daylightDate.dayOfWeek);
    expectTime(z.standardDate, rule.standardDate, rule.standardDate.dayOfWeek);
    // This clock supplies no names, so the derived ones are built from the offset and start with
    // "UTC".
    EXPECT_EQ(std::u16string(z.standardName).substr(0, 3), u"UTC");
  }
  OffsetOnlyClock fixed;
  // The offset never changes, so no rise or fall is found and the record is built from the current
  // offset: 210 minutes west, named from 3 hours and 30 minutes.
  fixed.rule = fixedOffsetZone(-210);
  fixed.wall = unixNs(st(2024, 6, 1));
  const TimeZoneInfo z = fixed.timeZoneInfo();
  EXPECT_EQ(z.bias, 210);
  EXPECT_EQ(z.daylightDate.month, 0);
  EXPECT_EQ(std::u16string(z.standardName), u"UTC-03:30");
}

TEST_F(TimeLocal, SetSystemTimeMovesOnlyTheProcessClock) {
  // The request list is shared by the entire process; entries left by another test would break the
  // count of two below.
  clearSystemTimeRequests();
  sim_.setUtcOffsetMinutes(120);
  const int64_t before = sim_.wallClockNs();
  ASSERT_TRUE(setSystemTime(st(2031, 5, 6, 7, 8, 9, 10)));
  expectTime(utcNow(), st(2031, 5, 6, 7, 8, 9, 10), 2);
  expectTime(localNow(), st(2031, 5, 6, 9, 8, 9, 10));
  // 1.5 seconds on top of 9.010 gives 10.510, which shows that the clock keeps running from the
  // time that was set.
  sim_.advance(1500000000);
  expectTime(utcNow(), st(2031, 5, 6, 7, 8, 10, 510));

  // Local 01:00 on 1 January at UTC+2 is 23:00 on 31 December, so both date and year change on the
  // way to UTC.
  ASSERT_TRUE(setLocalTime(st(2031, 1, 1, 1)));
  expectTime(utcNow(), st(2030, 12, 31, 23));

  // Neither of these two calls may leave an entry, which the count of two requests confirms.
  EXPECT_FALSE(setSystemTime(st(2031, 2, 29)));
  EXPECT_FALSE(setLocalTime(st(2031, 13, 1)));
  const auto requests = systemTimeRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].previousUtcNs, before);
  EXPECT_EQ(requests[0].requestedUtcNs, unixNs(st(2031, 5, 6, 7, 8, 9, 10)));
  EXPECT_EQ(requests[1].requestedUtcNs, unixNs(st(2030, 12, 31, 23)));
}

// The host's zone, read through a POSIX rule in TZ (no zone database
// needed), and setting the time on the real clock.
QZ_CHILD_ROLE(hostZone) {
  // The first argument is the TZ rule and the second names the expected record. tzset makes the C
  // library read the changed variable.
  setenv("TZ", args.at(0).c_str(), 1);
  tzset();
  const TimeZoneInfo z = realClock().timeZoneInfo();
  const std::u16string standard(z.standardName), daylight(z.daylightName);
  // Printed before the comparison, so the output shows the actual record when the child exits with
  // 1.
  printf("bias %d std %d dst %d dd %u/%u/%u %u:%02u sd %u/%u/%u %u:%02u\n", z.bias, z.standardBias,
         z.daylightBias, z.daylightDate.month, z.daylightDate.day, z.daylightDate.dayOfWeek,
         z.daylightDate.hour, z.daylightDate.minute, z.standardDate.month, z.standardDate.day,
         z.standardDate.dayOfWeek, z.standardDate.hour, z.standardDate.minute);
  // Any name other than "central" selects the eastern record.
  const TimeZoneInfo want = args.at(1) == "central" ? central() : eastern();
  const bool same =
      z.bias == want.bias && z.daylightBias == want.daylightBias && z.standardBias == 0 &&
      z.daylightDate.month == want.daylightDate.month && z.daylightDate.day == want.daylightDate.day &&
      z.daylightDate.dayOfWeek == want.daylightDate.dayOfWeek &&
      z.daylightDate.hour == want.daylightDate.hour && z.standardDate.month == want.standardDate.month &&
      z.standardDate.day == want.standardDate.day && z.standardDate.hour == want.standardDate.hour &&
      standard == std::u16string(want.standardName) && daylight == std::u16string(want.daylightName);
  // Every failing step has its own exit code from 1 to 6, which tells the parent where the child
  // stopped.
  if (!same) return 1;
  // The offsets agree with the record at both changes of 2024.
  for (const auto& t :
       {st(2024, 3, 10, 6, 59), st(2024, 3, 10, 7), st(2024, 3, 31, 0, 59), st(2024, 3, 31, 1),
        st(2024, 10, 27, 0, 59), st(2024, 10, 27, 1), st(2024, 11, 3, 5, 59), st(2024, 11, 3, 6)}) {
    // The list holds the changes of both zones, so each zone is also checked at instants where
    // only the other one changes.
    if (realClock().utcOffsetMinutes(unixNs(t)) != zoneOffsetMinutes(want, unixNs(t))) return 2;
  }
  // Setting the time: the process clock moves, the host's does not.
  timespec host0{};
  clock_gettime(CLOCK_REALTIME, &host0);
  if (!setSystemTime(st(2040, 1, 2, 3, 4, 5))) return 3;
  timespec host1{};
  clock_gettime(CLOCK_REALTIME, &host1);
  // The host clock was read on either side of the call. Had it been moved to 2040, the difference
  // would be far above 60 seconds; a step backwards is caught as well.
  if (host1.tv_sec - host0.tv_sec > 60 || host1.tv_sec < host0.tv_sec) return 4;
  const SystemTime now = utcNow();
  // Seconds are left out because the clock runs on. Starting at second 5 leaves 55 seconds before
  // the minute changes.
  if (now.year != 2040 || now.month != 1 || now.day != 2 || now.hour != 3 || now.minute != 4) return 5;
  // This process has made one request, so exactly one must be listed.
  if (systemTimeRequests().size() != 1) return 6;
  return 0;
}

TEST(TimeHostZone, RecordFromPosixRules) {
  struct Case {
    const char* tz;
    const char* expected;
  } cases[] = {{"CET-1CEST,M3.5.0,M10.5.0/3", "central"}, {"EST5EDT,M3.2.0,M11.1.0", "eastern"}};
  // In a POSIX rule the number counts hours west, like bias: CET-1 is one hour east and EST5 five
  // hours west. M3.5.0 is the last Sunday of March, and a change without "/3" or similar happens
  // at 02:00.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    auto child = qztest::spawnRole("hostZone", {c.tz, c.expected});
    // Waits up to 60 seconds; a code other than 0 is the number of the step that failed in the
    // child.
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0);
  }
}

}  // namespace
}  // namespace platform
