// The date and time instructions: a duration (Time) added to or subtracted from a calendar date and time
// (DateTime), the difference of two dates, and the sum and difference of two durations.
//
// [op, a, b, c] (4 words), run only while the power flag is nonzero; none changes the flag or faults:
//   130  c (DateTime) := a (DateTime) + b (Time)
//   131  b a Time:     c (DateTime) := a (DateTime) - b
//        b a DateTime: c (Time) := a - b, after a and b were normalised in place
//   132  c := a + b, all Time
//   133  c := a - b, all Time
//
// A duration counts total(t) = MS + 1000 SEC + 60000 MIN + 3600000 HR + 86400000 DAY milliseconds, summed
// in double precision and truncated to 64 bits; a millisecond count goes back into a Time with every field
// carrying the count's sign (DAY, HR, MIN, SEC, MS by truncating division, each stored as 32 bits).
// Dates are counted on the platform's file-time scale (100 ns since 1601-01-01, proleptic Gregorian
// calendar) through platform::systemTimeToFileTime and platform::fileTimeToSystemTime, never through a
// host time call. In 130 and 131 with a Time, c first receives a's fields cut to 16 bits (the calendar
// record's width), is then normalised and at last receives the result: each member is marked changed when
// one of these stores changed it.
//
// A date whose year (after normalisation) or whose result lies outside 1601..30827 has no place on that
// scale: the instruction then leaves its destination as it was (the normalisation of a and b in the
// difference form still takes place). Operands of other types than the ones above leave the destination
// as it was too, so that no member beyond a variable's own is ever read or written.
#include <cstdint>
#include <optional>

#include "control/logic/interpreter/instruction_families.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/variable.h"
#include "platform/time/calendar.h"

namespace control {
namespace {
namespace datetime_family {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kMsPerHour = 3600000;
constexpr int64_t kMsPerMinute = 60000;
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kTicksPerMs = 10000;
constexpr int32_t kFirstYear = 1601;
constexpr int32_t kLastYear = 30827;

using Fields = int32_t[7];
using Duration = int32_t[5];

inline DateTimeVariable* DateTimeOf(CodeWord word) { return reinterpret_cast<DateTimeVariable*>(word); }
inline TimeVariable* TimeOf(CodeWord word) { return reinterpret_cast<TimeVariable*>(word); }
inline bool Is(CodeWord word, uint32_t type) { return VariableAt(word)->GetType() == type; }

// total(t) in milliseconds. |total| stays below 2^58, so the truncation is defined.
int64_t TotalMs(const Duration& t) {
  const double total = static_cast<double>(t[TimeVariable::kMillisecond]) + 1000.0 * t[TimeVariable::kSecond] +
                       60000.0 * t[TimeVariable::kMinute] + 3600000.0 * t[TimeVariable::kHour] +
                       86400000.0 * t[TimeVariable::kDay];
  return static_cast<int64_t>(total);
}

// A millisecond count as a duration, every field with the count's sign.
void SplitMs(int64_t m, Duration& t) {
  t[TimeVariable::kDay] = static_cast<int32_t>(m / kMsPerDay);
  int64_t r = m % kMsPerDay;
  t[TimeVariable::kHour] = static_cast<int32_t>(r / kMsPerHour);
  r %= kMsPerHour;
  t[TimeVariable::kMinute] = static_cast<int32_t>(r / kMsPerMinute);
  r %= kMsPerMinute;
  t[TimeVariable::kSecond] = static_cast<int32_t>(r / kMsPerSecond);
  t[TimeVariable::kMillisecond] = static_cast<int32_t>(r % kMsPerSecond);
}

// Normalised fields on the file-time scale; nothing when the year is outside 1601..30827.
std::optional<int64_t> ToFileTime(const Fields& d) {
  if (d[DateTimeVariable::kYear] < kFirstYear || d[DateTimeVariable::kYear] > kLastYear) return std::nullopt;
  platform::SystemTime st;
  st.year = static_cast<uint16_t>(d[DateTimeVariable::kYear]);
  st.month = static_cast<uint16_t>(d[DateTimeVariable::kMonth]);
  st.dayOfWeek = 0;
  st.day = static_cast<uint16_t>(d[DateTimeVariable::kDay]);
  st.hour = static_cast<uint16_t>(d[DateTimeVariable::kHour]);
  st.minute = static_cast<uint16_t>(d[DateTimeVariable::kMinute]);
  st.second = static_cast<uint16_t>(d[DateTimeVariable::kSecond]);
  st.milliseconds = static_cast<uint16_t>(d[DateTimeVariable::kMillisecond]);
  const std::optional<uint64_t> ft = platform::systemTimeToFileTime(st);
  if (!ft) return std::nullopt;
  return static_cast<int64_t>(*ft);
}

// A file time back in calendar fields; false outside 1601..30827.
bool FromFileTime(__int128 ticks, Fields& d) {
  if (ticks < 0 || ticks > INT64_MAX) return false;
  const std::optional<platform::SystemTime> st = platform::fileTimeToSystemTime(static_cast<uint64_t>(ticks));
  if (!st || st->year < kFirstYear || st->year > kLastYear) return false;
  d[DateTimeVariable::kYear] = st->year;
  d[DateTimeVariable::kMonth] = st->month;
  d[DateTimeVariable::kDay] = st->day;
  d[DateTimeVariable::kHour] = st->hour;
  d[DateTimeVariable::kMinute] = st->minute;
  d[DateTimeVariable::kSecond] = st->second;
  d[DateTimeVariable::kMillisecond] = st->milliseconds;
  return true;
}

// 130, and 131 with a Time: c := a +- b. Everything is worked out first; c is written only when the
// dates have their place on the scale.
void ShiftDate(CodeWord a, CodeWord b, CodeWord c, int64_t sign) {
  Fields copied;
  DateTimeOf(a)->GetFields(copied);
  for (int32_t& field : copied) field = static_cast<uint16_t>(field);
  Fields normalised;
  for (int i = 0; i < 7; ++i) normalised[i] = copied[i];
  DateTimeVariable::NormalizeFields(normalised);
  const std::optional<int64_t> start = ToFileTime(normalised);
  if (!start) return;
  Duration t;
  TimeOf(b)->GetFields(t);
  Fields result;
  if (!FromFileTime(static_cast<__int128>(*start) + static_cast<__int128>(sign * TotalMs(t)) * kTicksPerMs, result)) {
    return;
  }
  DateTimeVariable* destination = DateTimeOf(c);
  destination->SetFields(copied);
  destination->SetFields(normalised);
  destination->SetFields(result);
}

// 131 with a DateTime: c := a - b as a duration.
void DateDifference(CodeWord a, CodeWord b, CodeWord c) {
  DateTimeOf(a)->Normalize();
  DateTimeOf(b)->Normalize();
  Fields x, y;
  DateTimeOf(a)->GetFields(x);
  DateTimeOf(b)->GetFields(y);
  const std::optional<int64_t> from = ToFileTime(x);
  const std::optional<int64_t> to = ToFileTime(y);
  if (!from || !to) return;
  Duration t;
  SplitMs((*from - *to) / kTicksPerMs, t);
  TimeOf(c)->SetFields(t);
}

FamilyStep AddToDate(FamilyFrame& f) {
  if (f.power != 0 && Is(f.ip[1], VarType::kDateTime) && Is(f.ip[2], VarType::kTime) &&
      Is(f.ip[3], VarType::kDateTime)) {
    ShiftDate(f.ip[1], f.ip[2], f.ip[3], 1);
  }
  return Skip(f, 4);
}

FamilyStep SubtractFromDate(FamilyFrame& f) {
  if (f.power != 0 && Is(f.ip[1], VarType::kDateTime)) {
    if (Is(f.ip[2], VarType::kTime)) {
      if (Is(f.ip[3], VarType::kDateTime)) ShiftDate(f.ip[1], f.ip[2], f.ip[3], -1);
    } else if (Is(f.ip[2], VarType::kDateTime) && Is(f.ip[3], VarType::kTime)) {
      DateDifference(f.ip[1], f.ip[2], f.ip[3]);
    }
  }
  return Skip(f, 4);
}

// 132 and 133.
template <int64_t kSign>
FamilyStep CombineTimes(FamilyFrame& f) {
  if (f.power != 0 && Is(f.ip[1], VarType::kTime) && Is(f.ip[2], VarType::kTime) && Is(f.ip[3], VarType::kTime)) {
    Duration x, y, r;
    TimeOf(f.ip[1])->GetFields(x);
    TimeOf(f.ip[2])->GetFields(y);
    SplitMs(TotalMs(x) + kSign * TotalMs(y), r);
    TimeOf(f.ip[3])->SetFields(r);
  }
  return Skip(f, 4);
}

}  // namespace datetime_family
}  // namespace

void RegisterDateTimeFamily(FamilyTable& table) {
  namespace f = datetime_family;
  table[130] = f::AddToDate;
  table[131] = f::SubtractFromDate;
  table[132] = f::CombineTimes<1>;
  table[133] = f::CombineTimes<-1>;
}

}  // namespace control
