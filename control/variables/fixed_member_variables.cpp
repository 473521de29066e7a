// Timer, Counter, DateTime, Time and SFC step variables, and the calendar helpers.
#include "control/variables/fixed_member_variables.h"

#include "ipc/wire/pstream.h"

namespace control {

namespace {

// Implements variables that embed a fixed list of cells by passing each whole-value operation on
// to the members. Stream methods and retentive methods form pairs: what one writes, its
// counterpart finds again only while both visit the members in the same order. In the retentive
// image the Bools of one variable use group state local to the call, while the other members work
// with the caller's. Normalizing a date or time copies the members into an int32 array, corrects
// the array and stores it back only if a field changed.
bool IsLeap64(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month is checked before it indexes the table, and any month outside 1..12 counts as 0 days.
// February gives 28 for 1900 and 29 for 2000.
int64_t DaysInMonth64(int64_t month, int64_t year) {
  static const int64_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeap64(year) ? 29 : kDays[month - 1];
}

// C++ division truncates toward zero, so the quotient is lowered by one when there is a remainder
// and the signs differ: -1 / 1000 gives 0 and becomes -1. b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Carries a field outside 0..range-1 into the next one.
void Carry(int64_t& field, int64_t& next, int64_t range) {
  // The floor quotient leaves the field in 0..range-1 for negative input too: ms = -1 with range
  // 1000 gives q = -1, so one second is borrowed and ms becomes 999.
  if (field >= 0 && field < range) return;
  int64_t q = FloorDiv(field, range);
  next += q;
  field -= q * range;
}

// Days of 400 Gregorian years: the calendar repeats after them.
constexpr int64_t kDaysPer400Years = 146097;

}  // namespace

bool IsLeapYear(int32_t year) { return IsLeap64(year); }

int32_t DaysInMonth(int32_t month, int32_t year) { return static_cast<int32_t>(DaysInMonth64(month, year)); }

// ---- Timer ---------------------------------------------------------------------------------------------

TimerVariable::TimerVariable() {
  q.ClearForce();
  ti.ClearForce();
  scanStamp = -1;
}

void TimerVariable::AssignFrom(const Variable& source) {
  // The type test is what makes the cast below valid; a source of another type leaves this timer
  // as it was.
  if (source.GetType() != VarType::kTimer) return;
  const auto& other = static_cast<const TimerVariable&>(source);
  pt.CopyFrom(other.pt);
  et.CopyFrom(other.et);
  q.CopyFrom(other.q);
  ti.CopyFrom(other.ti);
  scanStamp = other.scanStamp;
}

// The index order is the member numbering that callers rely on; an index past 3 gives null.
Variable* TimerVariable::GetElement(uint32_t index) {
  switch (index) {
    case 0: return &pt;
    case 1: return &et;
    case 2: return &q;
    case 3: return &ti;
    default: return nullptr;
  }
}

// The scan stamp is not in the stream, so reading values leaves it as it was.
void TimerVariable::ReadValue(ipstream& stream) {
  pt.ReadValue(stream);
  et.ReadValue(stream);
  q.ReadValue(stream);
  ti.ReadValue(stream);
}

void TimerVariable::WriteValue(opstream& stream) const {
  pt.WriteValue(stream);
  et.WriteValue(stream);
  q.WriteValue(stream);
  ti.WriteValue(stream);
}

void TimerVariable::ResetValue() {
  et.ResetValue();
  q.ResetValue();
  ti.ResetValue();
  scanStamp = -1;
}

// Has to pass over exactly the members that ReadValue reads, or whatever follows in the stream is
// read from the wrong place.
void TimerVariable::SkipValue(ipstream& stream) {
  pt.SkipValue(stream);
  et.SkipValue(stream);
  q.SkipValue(stream);
  ti.SkipValue(stream);
}

void TimerVariable::RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask,
                                     uint32_t id, uint32_t, ForceTable* table) {
  pt.RestoreRetentive(image, offset, wordOffset, mask, id, 0, table);
  et.RestoreRetentive(image, offset, wordOffset, mask, id, 0, table);
  // Starting from zero, this local pair lets q and ti share one Bool group of their own instead of
  // joining the group the caller may have open.
  uint32_t groupWord = 0;
  uint32_t groupMask = 0;
  q.RestoreRetentive(image, offset, &groupWord, &groupMask, id, 0, table);
  ti.RestoreRetentive(image, offset, &groupWord, &groupMask, id, 0, table);
}

// Mirrors RestoreRetentive step by step, including the fresh Bool group; a change of order or
// grouping in one needs the same change in the other.
void TimerVariable::SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const {
  pt.SaveRetentive(image, offset, wordOffset, mask);
  et.SaveRetentive(image, offset, wordOffset, mask);
  uint32_t groupWord = 0;
  uint32_t groupMask = 0;
  q.SaveRetentive(image, offset, &groupWord, &groupMask);
  ti.SaveRetentive(image, offset, &groupWord, &groupMask);
}

// ---- Counter -------------------------------------------------------------------------------------------

CounterVariable::CounterVariable() {
  for (uint32_t i = 0; i < 5; ++i) Bools(i)->ClearForce();
}

// Gives the five Bools the indices 0..4 so that the whole-value methods can loop over them. There
// is no range check: i must be below 5.
BoolVariable* CounterVariable::Bools(uint32_t i) {
  BoolVariable* bools[5] = {&r, &up, &qu, &qd, &q};
  return bools[i];
}

const BoolVariable* CounterVariable::Bools(uint32_t i) const {
  // The cast only reuses the look-up above; the pointer goes back to being const on return.
  return const_cast<CounterVariable*>(this)->Bools(i);
}

void CounterVariable::AssignFrom(const Variable& source) {
  if (source.GetType() != VarType::kCounter) return;
  const auto& other = static_cast<const CounterVariable&>(source);
  pv.CopyFrom(other.pv);
  cv.CopyFrom(other.cv);
  for (uint32_t i = 0; i < 5; ++i) Bools(i)->CopyFrom(*other.Bools(i));
}

Variable* CounterVariable::GetElement(uint32_t index) {
  if (index == 0) return &pv;
  if (index == 1) return &cv;
  // Member indices 2..6 map to Bools 0..4, for example index 4 gives Bools(2), which is qu. The
  // bound of 7 keeps Bools within its range.
  if (index < 7) return Bools(index - 2);
  return nullptr;
}

void CounterVariable::ReadValue(ipstream& stream) {
  pv.ReadValue(stream);
  cv.ReadValue(stream);
  for (uint32_t i = 0; i < 5; ++i) Bools(i)->ReadValue(stream);
}

void CounterVariable::WriteValue(opstream& stream) const {
  pv.WriteValue(stream);
  cv.WriteValue(stream);
  for (uint32_t i = 0; i < 5; ++i) Bools(i)->WriteValue(stream);
}

void CounterVariable::ResetValue() {
  cv.ResetValue();
  for (uint32_t i = 0; i < 5; ++i) Bools(i)->ResetValue();
}

void CounterVariable::SkipValue(ipstream& stream) {
  pv.SkipValue(stream);
  cv.SkipValue(stream);
  for (uint32_t i = 0; i < 5; ++i) Bools(i)->SkipValue(stream);
}

void CounterVariable::RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask,
                                       uint32_t id, uint32_t, ForceTable* table) {
  pv.RestoreRetentive(image, offset, wordOffset, mask, id, 0, table);
  cv.RestoreRetentive(image, offset, wordOffset, mask, id, 0, table);
  // Declared outside the loop so that all five Bools continue the same group; inside it, each one
  // would start again from an empty group.
  uint32_t groupWord = 0;
  uint32_t groupMask = 0;
  for (uint32_t i = 0; i < 5; ++i)
    Bools(i)->RestoreRetentive(image, offset, &groupWord, &groupMask, id, 0, table);
}

// Same member order and same single Bool group as RestoreRetentive, which depends on both.
void CounterVariable::SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const {
  pv.SaveRetentive(image, offset, wordOffset, mask);
  cv.SaveRetentive(image, offset, wordOffset, mask);
  uint32_t groupWord = 0;
  uint32_t groupMask = 0;
  for (uint32_t i = 0; i < 5; ++i) Bools(i)->SaveRetentive(image, offset, &groupWord, &groupMask);
}

// ---- DateTime and Time ---------------------------------------------------------------------------------

template <uint32_t N, uint32_t Type>
void DIntMemberVariable<N, Type>::AssignFrom(const Variable& source) {
  // Type is the template argument, so a DateTime accepts only a DateTime and a Time only a Time;
  // the cast relies on this.
  if (source.GetType() != Type) return;
  const auto& other = static_cast<const DIntMemberVariable<N, Type>&>(source);
  for (uint32_t i = 0; i < N; ++i) members[i].CopyFrom(other.members[i]);
}

template <uint32_t N, uint32_t Type>
void DIntMemberVariable<N, Type>::ReadValue(ipstream& stream) {
  for (auto& m : members) m.ReadValue(stream);
}

template <uint32_t N, uint32_t Type>
void DIntMemberVariable<N, Type>::WriteValue(opstream& stream) const {
  for (const auto& m : members) m.WriteValue(stream);
}

template <uint32_t N, uint32_t Type>
void DIntMemberVariable<N, Type>::ResetValue() {
  for (auto& m : members) m.ResetValue();
}

template <uint32_t N, uint32_t Type>
void DIntMemberVariable<N, Type>::SkipValue(ipstream& stream) {
  for (auto& m : members) m.SkipValue(stream);
}

template <uint32_t N, uint32_t Type>
void DIntMemberVariable<N, Type>::RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset,
                                                   uint32_t* mask, uint32_t id, uint32_t, ForceTable* table) {
  // There are no Bools among the members, so no local group is needed and the caller's state is
  // passed straight through.
  for (auto& m : members) m.RestoreRetentive(image, offset, wordOffset, mask, id, 0, table);
}

template <uint32_t N, uint32_t Type>
void DIntMemberVariable<N, Type>::SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset,
                                                uint32_t* mask) const {
  for (const auto& m : members) m.SaveRetentive(image, offset, wordOffset, mask);
}

// The template's member bodies are in this .cpp, so these instantiations supply them to other
// source files. Another pair of N and Type needs its own line here, or its users fail to link.
template class DIntMemberVariable<7, VarType::kDateTime>;
template class DIntMemberVariable<5, VarType::kTime>;

// Widens the fields to 64 bits so that the carries cannot overflow, then settles the clock fields
// before the date, since hours can still move the day. For example 2023-12-31 23:59:59 with ms =
// 1000 carries through every clock field to day 32, and the month walk turns that into 2024-01-01
// 00:00:00.
bool DateTimeVariable::NormalizeFields(int32_t* fields) {
  int64_t year = fields[kYear], month = fields[kMonth], day = fields[kDay], hour = fields[kHour];
  int64_t minute = fields[kMinute], second = fields[kSecond], ms = fields[kMillisecond];

  Carry(ms, second, 1000);
  Carry(second, minute, 60);
  Carry(minute, hour, 60);
  Carry(hour, day, 24);
  // The month must be in 1..12 before the day walks look up its length. Using month - 1 keeps 12
  // in its own year: month 0 gives q = -1 and becomes month 12 of the year before, month 14 gives
  // q = 1 and becomes month 2 of the next.
  if (month < 1 || month > 12) {
    int64_t q = FloorDiv(month - 1, 12);
    year += q;
    month -= 12 * q;
  }
  // The calendar repeats every 400 years, so a day count far outside the month is first brought to
  // 1..146097 by whole cycles; the month walks below then take at most a few thousand steps.
  if (day < -kDaysPer400Years || day > kDaysPer400Years) {
    // Using day - 1 makes an exact multiple land on the last day of a cycle, not on 0: day 292194
    // gives one cycle and leaves 146097.
    int64_t cycles = FloorDiv(day - 1, kDaysPer400Years);
    day -= cycles * kDaysPer400Years;
    year += cycles * 400;
  }
  // The current month's length is taken off before moving on, so April 31 becomes May 1. The day
  // stays at least 1 here, so the backward walk below runs only for a day that was already below
  // 1.
  while (day > DaysInMonth64(month, year)) {
    day -= DaysInMonth64(month, year);
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  // Steps back first and then adds the length of the month reached, because day 0 means the last
  // day of the previous month: March 0 of 2024 becomes February 29.
  while (day < 1) {
    if (--month < 1) {
      month = 12;
      --year;
    }
    day += DaysInMonth64(month, year);
  }

  const int64_t result[7] = {year, month, day, hour, minute, second, ms};
  bool changed = false;
  for (int i = 0; i < 7; ++i) {
    int32_t v = static_cast<int32_t>(result[i]);
    if (v != fields[i]) changed = true;
    fields[i] = v;
  }
  return changed;
}

void DateTimeVariable::Normalize() {
  int32_t fields[7];
  GetFields(fields);
  if (NormalizeFields(fields)) SetFields(fields);
}

bool TimeVariable::NormalizeFields(int32_t* fields) {
  int32_t day = fields[kDay], hour = fields[kHour], minute = fields[kMinute];
  int32_t second = fields[kSecond], ms = fields[kMillisecond];
  // A negative duration such as ms = -500 does not leave here, but the total splits back into the
  // same fields, so the answer is still false.
  if (ms >= 0 && ms <= 999 && second >= 0 && second < 60 && minute >= 0 && minute < 60 && hour >= 0 && hour < 24)
    return false;
  // Computed in double because products such as 3600000 * hour can exceed int32. Even with extreme
  // int32 fields the sum stays far inside the int64 range, so the cast below is defined.
  double totalMs = static_cast<double>(ms) + 1000.0 * second + 60000.0 * minute + 3600000.0 * hour +
                   86400000.0 * day;
  int64_t total = static_cast<int64_t>(totalMs);
  // Division and remainder truncate toward zero here, unlike the floor division used for dates, so
  // all parts take the sign of the total: hour 1 with minute -90 totals -1800000 ms and becomes
  // minute -30 with the other fields 0.
  const int64_t result[5] = {total / 86400000, (total % 86400000) / 3600000, (total % 3600000) / 60000,
                             (total % 60000) / 1000, total % 1000};
  bool changed = false;
  for (int i = 0; i < 5; ++i) {
    int32_t v = static_cast<int32_t>(result[i]);
    if (v != fields[i]) changed = true;
    fields[i] = v;
  }
  return changed;
}

void TimeVariable::Normalize() {
  int32_t fields[5];
  GetFields(fields);
  if (NormalizeFields(fields)) SetFields(fields);
}

// ---- SFC step ------------------------------------------------------------------------------------------

SfcStepVariable::SfcStepVariable() { x.ClearForce(); }

void SfcStepVariable::AssignFrom(const Variable& source) {
  if (source.GetType() != VarType::kSfcStep) return;
  const auto& other = static_cast<const SfcStepVariable&>(source);
  x.AssignFrom(other.x);
  // Copies the whole duration through the Time variable's own AssignFrom, member by member.
  t.AssignFrom(other.t);
}

Variable* SfcStepVariable::GetElement(uint32_t index) {
  if (index == 0) return &x;
  // Returns the Time as a variable of its own; its day to millisecond members need a second
  // GetElement call on the result.
  if (index == 1) return &t;
  return nullptr;
}

void SfcStepVariable::ReadValue(ipstream& stream) {
  x.ReadValue(stream);
  t.ReadValue(stream);
}

void SfcStepVariable::WriteValue(opstream& stream) const {
  x.WriteValue(stream);
  t.WriteValue(stream);
}

// No member is kept here, unlike PT of a timer or PV of a counter.
void SfcStepVariable::ResetValue() {
  x.ResetValue();
  t.ResetValue();
}

void SfcStepVariable::SkipValue(ipstream& stream) {
  x.SkipValue(stream);
  t.SkipValue(stream);
}

void SfcStepVariable::RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask,
                                       uint32_t id, uint32_t, ForceTable* table) {
  // Only x uses the local group; t works with the caller's word state, which x leaves untouched.
  uint32_t groupWord = 0;
  uint32_t groupMask = 0;
  x.RestoreRetentive(image, offset, &groupWord, &groupMask, id, 0, table);
  t.RestoreRetentive(image, offset, wordOffset, mask, id, 0, table);
}

// x has to be saved before t, as RestoreRetentive takes them from the image in that order through
// the same advancing offset.
void SfcStepVariable::SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const {
  uint32_t groupWord = 0;
  uint32_t groupMask = 0;
  x.SaveRetentive(image, offset, &groupWord, &groupMask);
  t.SaveRetentive(image, offset, wordOffset, mask);
}

}  // namespace control
