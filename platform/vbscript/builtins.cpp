// The built-in functions and constants of the language.
#include <cmath>
#include <ctime>

#include <cstring>

#include "platform/time/calendar.h"
#include "platform/vbscript/internal.h"

namespace platform::vbscript {

namespace {

using Args = std::vector<Var>;
using Fn = Var (*)(BuiltinContext&, Args&);

// One row of the table that drives the language's built-ins. builtinIndex turns a name into a row
// number, builtinIsConstant tells a constant from a function, and callBuiltin checks the argument
// count and then runs `fn`. Because of that check a handler may read its first minArgs arguments
// without testing the size, but must test a.size() before it reads an optional one. Handlers
// report failure through raise with an error number. State that outlives a call, such as the
// random generator's, lives in the BuiltinContext.
struct Builtin {
  const char16_t* name;
  int8_t minArgs;  // -1: a constant (value from `fn` with no arguments)
  int8_t maxArgs;
  Fn fn;
};

std::u16string text(const Var& v) { return toText(v); }
// An argument that was not passed counts as not Null, so optional positions can be asked about
// without a size test.
bool nullArg(const Args& a, size_t k = 0) { return a.size() > k && valueOf(a[k]).isNull(); }

// The budget is in bytes and a UTF-16 unit takes two, hence the doubling. The text must fit before
// the result variant is made from it.
Var textResult(BuiltinContext& c, std::u16string s) {
  if (s.size() * 2 > c.memoryBytes) raise(7);
  return Var::ofText(s);
}

// A text of `count` copies of `unit`, within the memory budget.
Var repeated(BuiltinContext& c, const Var& countValue, char16_t unit) {
  // The negative test has to come before the casts to unsigned, where -1 would turn into a huge
  // count. The doubling is done in 64 bits, so the largest count cannot wrap past the budget test.
  const int32_t count = toLong(countValue);
  if (count < 0) raise(5);
  if (static_cast<uint64_t>(count) * 2 > c.memoryBytes) raise(7);
  noteAllocation(static_cast<uint64_t>(count) * 2);
  // With a null source SysAllocStringLen reserves the units and the terminator but leaves the
  // units unset, so the loop below must fill each one. The string then belongs to the returned
  // variant.
  BSTR b = SysAllocStringLen(nullptr, static_cast<uint32_t>(count));
  if (b == nullptr) raise(7);
  for (int32_t k = 0; k < count; ++k) b[k] = unit;
  Var r;
  r.v.vt = VT_BSTR;
  r.v.bstrVal = b;
  return r;
}

// Positions in the language count from 1. Callers subtract 1 for the C++ index, which this check
// keeps from going below zero.
int32_t startArg(const Var& v) {
  const int32_t s = toLong(v);
  if (s < 1) raise(5);
  return s;
}

double roundHalfEven(double x, int digits) {
  const double scale = std::pow(10.0, digits);
  const double y = x * scale;
  double r = std::nearbyint(y);  // the default rounding mode: to nearest, ties to even
  if (std::fabs(y - std::trunc(y)) != 0.5) r = std::round(y);
  return r / scale;
}

// Gives both forms of the date: the serial number as the return value and the calendar fields in
// `parts`. A serial outside the range that can be split into fields raises error 5.
Var fromDate(const Var& v, SystemTime& parts) {
  Var d = converted(v, VT_DATE);
  if (VariantTimeToSystemTime(d.v.date, &parts) == 0) raise(5);
  return d;
}

// Serial day number of a date whose month and day may be out of range. The month is normalised
// first, then the day is added as an offset from the first of that month. Year 2023 month 14
// becomes February 2024, and 2024, 3, 0 becomes 29 February 2024.
double dateOf(int year, int month, int day) {
  // Months beyond 1..12 and days beyond the month roll over as the language does.
  int y = year + (month - 1) / 12;
  // The remainder of a negative number is negative in C++, so months below 1 need the correction:
  // month 0 gives -1, which becomes 11 (December) of the year before.
  int m = (month - 1) % 12;
  if (m < 0) {
    m += 12;
    --y;
  }
  // Two-digit years are windowed after the month has rolled over: 0 to 29 mean 2000 to 2029, and
  // 30 to 99 mean 1930 to 1999.
  if (y >= 0 && y < 30) y += 2000;
  else if (y >= 30 && y < 100) y += 1900;
  SystemTime parts{};
  parts.year = static_cast<uint16_t>(y);
  parts.month = static_cast<uint16_t>(m + 1);
  parts.day = 1;
  double base = 0;
  // The year test runs first, so a negative or oversized year that was cut to 16 bits above never
  // reaches the conversion.
  if (y < 100 || y > 9999 || SystemTimeToVariantTime(&parts, &base) == 0) raise(5);
  return base + (day - 1);
}

// The array's upper bound is the argument count less one, so a call without arguments gives an
// empty array with upper bound -1.
Var vbArray(BuiltinContext& c, Args& a) {
  Var arr = makeArray({static_cast<int32_t>(a.size()) - 1}, c.memoryBytes);
  for (size_t k = 0; k < a.size(); ++k) {
    VARIANT* cell = element(arr.v.parray, {static_cast<int32_t>(k)});
    if (a[k].isArray()) heldBytes(a[k].v, 1);  // bounds the nesting
    Var copy = a[k];
    *cell = copy.v;
    // The cell has taken over the contents bit by bit. Resetting the local to empty leaves the
    // cell as the sole owner; otherwise the string or array would be released when `copy` goes out
    // of scope.
    VariantInit(&copy.v);
  }
  return arr;
}

// A by-reference variant holds the address of the array pointer and needs one more dereference.
// The result still belongs to the variant, so callers must not destroy it or keep it longer than
// the argument.
SAFEARRAY* arrayArg(const Var& v) {
  if (!v.isArray()) raise(13);
  return (v.v.vt & VT_BYREF) != 0 ? *v.v.pparray : v.v.parray;
}

// Dimensions count from 1, and the first is the default. A zero, negative or too large dimension
// makes the SafeArray call fail, which becomes error 9.
Var bound(Args& a, bool upper) {
  SAFEARRAY* arr = arrayArg(a[0]);
  const uint32_t dim = a.size() > 1 ? static_cast<uint32_t>(toLong(a[1])) : 1;
  int32_t b = 0;
  if (FAILED(upper ? SafeArrayGetUBound(arr, dim, &b) : SafeArrayGetLBound(arr, dim, &b))) raise(9);
  return Var::ofI4(b);
}

std::u16string typeName(const Var& v) {
  switch (v.type() & ~VT_BYREF) {
    case VT_EMPTY: return u"Empty";
    case VT_NULL: return u"Null";
    case VT_I2: return u"Integer";
    case VT_I4: return u"Long";
    case VT_R4: return u"Single";
    case VT_R8: return u"Double";
    case VT_CY: return u"Currency";
    case VT_DATE: return u"Date";
    case VT_BSTR: return u"String";
    case VT_BOOL: return u"Boolean";
    case VT_UI1: return u"Byte";
    case VT_ERROR: return u"Error";
    case VT_DECIMAL: return u"Decimal";
    case VT_DISPATCH: return v.v.pdispVal == nullptr ? u"Nothing" : u"Object";
    case VT_UNKNOWN: return u"Unknown";
    // An array's type carries the VT_ARRAY bit on top of its element type, so it matches no case
    // above and is recognised here.
    default: return (v.type() & VT_ARRAY) != 0 ? u"Variant()" : u"Unknown";
  }
}

// Text counts as numeric when it converts to a double. Null and dates do not count, although a
// date is stored as a number.
bool numericText(const Var& v) {
  Var x = valueOf(v);
  if (x.isNull()) return false;
  if (x.type() == VT_BSTR) {
    Var out;
    return SUCCEEDED(VariantChangeType(&out.v, &x.v, 0, VT_R8));
  }
  return isNumericKind(x.type()) && x.type() != VT_DATE;
}

// The width follows the type: 16-bit, byte and Boolean values are read as 16 bits, the rest as 32.
// An Integer -1 therefore gives FFFF in base 16 and a Long -1 gives FFFFFFFF.
std::u16string radixText(const Var& v, int base) {
  Var x = valueOf(v);
  uint32_t n = 0;
  if (x.type() == VT_I2 || x.type() == VT_UI1 || x.type() == VT_BOOL) n = static_cast<uint16_t>(toInteger(x));
  else n = static_cast<uint32_t>(toLong(x));
  std::u16string out;
  // The body runs once even for zero, so 0 gives "0" and not an empty text.
  do {
    out.insert(out.begin(), u"0123456789ABCDEF"[n % base]);
    n /= base;
  } while (n != 0);
  return out;
}

// Zero-based search from `from`. In text mode the hit is found in the folded copy but used by
// callers as an index into the original, so folding must keep the length and position of each
// unit.
size_t findText(std::u16string_view hay, std::u16string_view needle, size_t from, bool textCompare) {
  if (!textCompare) return hay.find(needle, from);
  return folded(hay).find(folded(needle), from);
}

// The start position is optional but comes first, so three or more arguments shift the two texts
// by one place. A compare mode can therefore only be given together with a start. InStr(4,
// "abcabc", "c") searches from index 3, hits index 5 and returns 6.
Var fnInStr(BuiltinContext&, Args& a) {
  size_t k = 0;
  int32_t start = 1;
  if (a.size() >= 3) {
    // A Null start is an error, while a Null text below makes the result Null.
    if (nullArg(a, 0)) raise(94);
    start = startArg(a[0]);
    k = 1;
  }
  if (nullArg(a, k) || nullArg(a, k + 1)) return Var::null();
  const bool textCompare = a.size() == 4 && toLong(a[3]) == 1;
  const std::u16string hay = text(a[k]), needle = text(a[k + 1]);
  // This test comes before the one for an empty needle, so searching an empty text gives 0 even
  // when the needle is empty too.
  if (hay.empty() || static_cast<size_t>(start) > hay.size()) return Var::ofI4(0);
  if (needle.empty()) return Var::ofI4(start);
  const size_t at = findText(hay, needle, start - 1, textCompare);
  return Var::ofI4(at == std::u16string::npos ? 0 : static_cast<int32_t>(at + 1));
}

// The start comes after the texts here, and a match must end at or before it. InStrRev("abcabc",
// "bc", 5) allows matches from index 3 downwards, skips the one at index 4, finds index 1 and
// returns 2. A start of -1 means the end of the text.
Var fnInStrRev(BuiltinContext&, Args& a) {
  if (nullArg(a, 0) || nullArg(a, 1)) return Var::null();
  const std::u16string hay = text(a[0]), needle = text(a[1]);
  int32_t start = a.size() > 2 ? toLong(a[2]) : -1;
  if (start == 0 || start < -1) raise(5);
  if (start == -1) start = static_cast<int32_t>(hay.size());
  if (needle.empty()) return Var::ofI4(start);
  if (static_cast<size_t>(start) > hay.size()) return Var::ofI4(0);
  const bool textCompare = a.size() == 4 && toLong(a[3]) == 1;
  std::u16string h = textCompare ? folded(hay) : hay, n = textCompare ? folded(needle) : needle;
  // Keeps the unsigned subtraction in the next line from wrapping when the needle is longer than
  // the part to be searched.
  if (static_cast<size_t>(start) < n.size()) return Var::ofI4(0);
  const size_t at = h.rfind(n, start - n.size());
  return Var::ofI4(at == std::u16string::npos ? 0 : static_cast<int32_t>(at + 1));
}

// Text before `start` is dropped from the result, not just skipped: Replace("abcabc", "b", "x", 3)
// gives "caxc". Hits are sought in the source and the output is built apart, so inserted text is
// not searched again.
Var fnReplace(BuiltinContext& c, Args& a) {
  if (nullArg(a, 0)) return Var::null();
  std::u16string s = text(a[0]);
  const std::u16string find = text(a[1]), with = text(a[2]);
  const int32_t start = a.size() > 3 ? startArg(a[3]) : 1;
  int32_t count = a.size() > 4 ? toLong(a[4]) : -1;
  const bool textCompare = a.size() > 5 && toLong(a[5]) == 1;
  // A start one past the end passes and yields an empty text through substr; anything further
  // would make substr throw.
  if (static_cast<size_t>(start) > s.size() + 1) return Var::ofText(u"");
  s = s.substr(start - 1);
  // An empty search text matches at each position without moving forward, so it must leave before
  // the loop.
  if (find.empty() || count == 0) return textResult(c, s);
  std::u16string out;
  size_t at = 0;
  // A count of -1 is never decremented and so means no limit.
  while (count != 0) {
    const size_t hit = findText(s, find, at, textCompare);
    if (hit == std::u16string::npos) break;
    out.append(s, at, hit - at);
    out += with;
    // Tested on each round, because a long replacement can make the output grow far beyond its
    // input.
    if (out.size() * 2 > c.memoryBytes) raise(7);
    at = hit + find.size();
    if (count > 0) --count;
  }
  out.append(s, at);
  return textResult(c, out);
}

// Cuts until limit - 1 parts exist and puts the uncut rest in the last one: Split("a,b,c", ",", 2)
// gives "a" and "b,c". A negative limit means no limit. An empty text or a limit of 0 gives an
// empty array with upper bound -1, and an empty separator gives the whole text as one part.
Var fnSplit(BuiltinContext& c, Args& a) {
  const std::u16string s = text(a[0]);
  const std::u16string sep = a.size() > 1 ? text(a[1]) : u" ";
  int32_t limit = a.size() > 2 ? toLong(a[2]) : -1;
  const bool textCompare = a.size() > 3 && toLong(a[3]) == 1;
  std::vector<std::u16string> parts;
  if (!s.empty()) {
    size_t at = 0;
    while (sep.size() > 0 && (limit < 0 || static_cast<int32_t>(parts.size()) < limit - 1)) {
      const size_t hit = findText(s, sep, at, textCompare);
      if (hit == std::u16string::npos) break;
      parts.push_back(s.substr(at, hit - at));
      at = hit + sep.size();
    }
    if (limit != 0) parts.push_back(s.substr(at));
  }
  Var arr = makeArray({static_cast<int32_t>(parts.size()) - 1}, c.memoryBytes);
  for (size_t k = 0; k < parts.size(); ++k) {
    Var v = Var::ofText(parts[k]);
    VARIANT* cell = element(arr.v.parray, {static_cast<int32_t>(k)});
    *cell = v.v;
    // Ownership of the string passes to the cell, as in vbArray.
    VariantInit(&v.v);
  }
  return arr;
}

Var fnJoin(BuiltinContext& c, Args& a) {
  SAFEARRAY* arr = arrayArg(a[0]);
  const std::u16string sep = a.size() > 1 ? text(a[1]) : u" ";
  // The loop reads the storage directly as a run of VARIANTs, using the first bound alone, so
  // arrays with more dimensions must be turned away first.
  if (SafeArrayGetDim(arr) != 1) raise(5);
  std::u16string out;
  const VARIANT* data = static_cast<const VARIANT*>(arr->pvData);
  for (uint32_t k = 0; k < arr->rgsabound[0].cElements; ++k) {
    if (k > 0) out += sep;
    out += text(Var(data[k]));
    if (out.size() * 2 > c.memoryBytes) raise(7);
  }
  return Var::ofText(out);
}

// Whole-number types come back unchanged. Currency and Single keep their type, and the rest
// becomes Double. Halves go to the even neighbour through roundHalfEven.
Var fnRound(BuiltinContext&, Args& a) {
  Var x = valueOf(a[0]);
  if (x.isNull()) return x;
  const int32_t digits = a.size() > 1 ? toLong(a[1]) : 0;
  if (digits < 0) raise(5);
  if (x.type() == VT_I2 || x.type() == VT_I4 || x.type() == VT_UI1) return x;
  const double r = roundHalfEven(toDouble(x), digits);
  if (!std::isfinite(r)) raise(6);
  if (x.type() == VT_CY) return converted(Var::ofR8(r), VT_CY);
  if (x.type() == VT_R4) return converted(Var::ofR8(r), VT_R4);
  return Var::ofR8(r);
}

// The two differ only below zero: for -2.5 Int gives -3 and Fix gives -2. Whole-number types pass
// through, True becomes the Integer -1, Empty becomes 0, and a date stays a date with its time cut
// off.
Var intOrFix(const Var& v, bool fix) {
  Var x = valueOf(v);
  if (x.isNull()) return x;
  if (x.type() == VT_I2 || x.type() == VT_I4 || x.type() == VT_UI1) return x;
  if (x.type() == VT_BOOL) return Var::ofI2(x.v.boolVal);
  if (x.isEmpty()) return Var::ofI2(0);
  const double d = toDouble(x);
  const double r = fix ? std::trunc(d) : std::floor(d);
  if (x.type() == VT_DATE) return Var::ofDate(r);
  return Var::ofR8(r);
}

// Common frame of the one-argument maths functions: Null passes through, an argument outside the
// domain raises error 5, and a result that is not finite raises error 6, as for Exp(1000). Log
// sets `positive` and Sqr sets `nonNegative`, so the check happens before `f` runs.
Var mathOf(const Var& v, double (*f)(double), bool positive = false, bool nonNegative = false) {
  Var x = valueOf(v);
  if (x.isNull()) return x;
  const double d = toDouble(x);
  if ((positive && d <= 0) || (nonNegative && d < 0)) raise(5);
  const double r = f(d);
  if (!std::isfinite(r)) raise(6);
  return Var::ofR8(r);
}

// Local time as a date serial: the whole part is the day and the fraction the time of day.
// Milliseconds are cleared so that the value stands for a whole second, which Now, Date, Time and
// Timer build on.
double nowDate() {
  const SystemTime t = platform::localNow();
  SystemTime parts = t;
  parts.milliseconds = 0;
  double d = 0;
  SystemTimeToVariantTime(&parts, &d);
  return d;
}

Var datePart(const Var& v, int which) {
  if (nullArg({v})) return Var::null();
  SystemTime parts{};
  fromDate(v, parts);
  int n = 0;
  switch (which) {
    case 0: n = parts.year; break;
    case 1: n = parts.month; break;
    case 2: n = parts.day; break;
    case 3: n = parts.hour; break;
    case 4: n = parts.minute; break;
    case 5: n = parts.second; break;
    // dayOfWeek counts from 0 for Sunday; adding 1 matches the constants vbSunday (1) to
    // vbSaturday (7).
    default: n = parts.dayOfWeek + 1; break;
  }
  return Var::ofI2(static_cast<int16_t>(n));
}

// The returned index is the case number in fnDateAdd and fnDateDiff, so the order of the names
// must change together with both switches. Names are compared after folding and must stay in lower
// case.
int intervalOf(const Var& v) {
  const std::u16string s = folded(text(v));
  static const char16_t* const kNames[] = {u"yyyy", u"q", u"m", u"y", u"d", u"w", u"ww", u"h", u"n", u"s"};
  for (int k = 0; k < 10; ++k) {
    if (s == kNames[k]) return k;
  }
  raise(5);
}

Var fnDateAdd(BuiltinContext&, Args& a) {
  const int interval = intervalOf(a[0]);
  const double n = toDouble(a[1]);
  SystemTime parts{};
  Var d = fromDate(a[2], parts);
  double result = d.v.date;
  switch (interval) {
    case 0:
    case 1:
    case 2: {
      const int months = static_cast<int>(n) * (interval == 0 ? 12 : interval == 1 ? 3 : 1);
      // Counts months from year 0 so that steps across a year end carry over: December 2023 plus 2
      // months is 24288 + 1, which divides into year 2024, month 2.
      const int total = parts.year * 12 + (parts.month - 1) + months;
      const int year = total / 12, month = total % 12 + 1;
      static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      int last = kDays[month - 1];
      if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) last = 29;
      // The day is held to the last day of the target month, so 31 January 2024 plus one month is
      // 29 February and does not run on into March.
      const double day = dateOf(year, month, std::min<int>(parts.day, last));
      const double time = std::fabs(d.v.date - std::trunc(d.v.date));
      // In a date serial the fraction is the time of day even when the day number is negative:
      // -1.25 is 06:00 on day -1. The time must therefore be subtracted for negative days.
      result = day + (day < 0 ? -time : time);
      break;
    }
    case 3:
    case 4:
    // Fractions of the count are dropped toward zero. The three interval names y, d and w all add
    // days here.
    case 5: result += std::trunc(n); break;
    case 6: result += 7 * std::trunc(n); break;
    case 7: result += std::trunc(n) / 24; break;
    case 8: result += std::trunc(n) / 1440; break;
    case 9: result += std::trunc(n) / 86400; break;
  }
  return converted(Var::ofR8(result), VT_DATE);
}

// Years, quarters and months count the calendar boundaries crossed, not the time elapsed: 31
// December 2023 to 1 January 2024 is 1 for each of them. The result is negative when the second
// date is the earlier one.
Var fnDateDiff(BuiltinContext&, Args& a) {
  const int interval = intervalOf(a[0]);
  SystemTime p1{}, p2{};
  Var d1 = fromDate(a[1], p1), d2 = fromDate(a[2], p2);
  double r = 0;
  switch (interval) {
    case 0: r = p2.year - p1.year; break;
    case 1: r = (p2.year * 4 + (p2.month - 1) / 3) - (p1.year * 4 + (p1.month - 1) / 3); break;
    case 2: r = (p2.year * 12 + p2.month) - (p1.year * 12 + p1.month); break;
    case 3:
    case 4:
    case 5: r = std::floor(d2.v.date) - std::floor(d1.v.date); break;
    case 6: r = std::trunc((std::floor(d2.v.date) - std::floor(d1.v.date)) / 7); break;
    // Hours and minutes also count boundaries, so 10:59 to 11:00 is one hour. The small addend
    // keeps a full hour whose binary fraction lies just below the integer from being floored to
    // the hour before.
    case 7: r = std::floor(d2.v.date * 24 + 1e-9) - std::floor(d1.v.date * 24 + 1e-9); break;
    case 8: r = std::floor(d2.v.date * 1440 + 1e-9) - std::floor(d1.v.date * 1440 + 1e-9); break;
    case 9: r = std::round((d2.v.date - d1.v.date) * 86400); break;
  }
  // Long spans in seconds can exceed a Long, so they are returned as a Double.
  if (std::fabs(r) > 2147483647.0) return Var::ofR8(r);
  return Var::ofI4(static_cast<int32_t>(r));
}

// Null is an error for all the conversion functions, unlike the text and maths functions that pass
// it through.
Var vbConversion(const Var& v, VARTYPE vt) {
  Var x = valueOf(v);
  if (x.isNull()) raise(94);
  return converted(x, vt);
}

Var noDialog(BuiltinContext& c, Args&) {
  void* window = nullptr;
  c.script->siteWindow(&window);
  // There is no dialog of the engine's own: without a window (or with one) the call is refused.
  raise(70);
}

// A 24-bit linear congruential generator with its state in c.rnd. Zero repeats the last number, a
// negative argument reseeds from its own bits and so gives the same number each time, and a
// positive or absent one takes the next step. From state 0 the next state is 0xC39EC3, or about
// 0.764.
Var fnRnd(BuiltinContext& c, Args& a) {
  const double n = a.empty() ? 1 : toDouble(a[0]);
  if (n == 0) return Var::ofR8(c.lastRnd);
  if (n < 0) {
    float f = static_cast<float>(n);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    c.rnd = (bits + (bits >> 24)) & 0xFFFFFF;
  }
  c.rnd = (c.rnd * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFF;
  // Dividing by 2^24 keeps the result at 0 or above and below 1.
  c.lastRnd = static_cast<double>(c.rnd) / 16777216.0;
  return Var::ofR8(c.lastRnd);
}



// The handler ignores its arguments and builds a fresh variant on each call. The pair -1, 0 marks
// the row as a constant and makes callBuiltin refuse arguments.
#define CONST_I(name, value) {u##name, -1, 0, [](BuiltinContext&, Args&) { return Var::ofI4(value); }}
#define CONST_T(name, value) {u##name, -1, 0, [](BuiltinContext&, Args&) { return Var::ofText(value); }}

// Names are in lower case and are looked up by exact match. They must be unique, because a later
// row would replace an earlier one in the index.
const Builtin kBuiltins[] = {
    // Texts
    {u"len", 1, 1, [](BuiltinContext&, Args& a) {
       if (nullArg(a)) return Var::null();
       return Var::ofI4(static_cast<int32_t>(text(a[0]).size())); }},
    {u"left", 2, 2, [](BuiltinContext&, Args& a) {
       if (nullArg(a)) return Var::null();
       const int32_t n = toLong(a[1]);
       if (n < 0) raise(5);
       return Var::ofText(std::u16string(text(a[0])).substr(0, n)); }},
    {u"right", 2, 2, [](BuiltinContext&, Args& a) {
       if (nullArg(a)) return Var::null();
       const int32_t n = toLong(a[1]);
       if (n < 0) raise(5);
       const std::u16string s = text(a[0]);
       // The size comparison comes first because s.size() - n is unsigned and would wrap when n is
       // larger. Right("abc", 5) is "abc".
       return Var::ofText(static_cast<size_t>(n) >= s.size() ? s : s.substr(s.size() - n)); }},
    {u"mid", 2, 3, [](BuiltinContext&, Args& a) {
       if (nullArg(a)) return Var::null();
       const std::u16string s = text(a[0]);
       const int32_t start = startArg(a[1]);
       const int32_t n = a.size() > 2 ? toLong(a[2]) : static_cast<int32_t>(s.size());
       if (n < 0) raise(5);
       // A start beyond the end gives an empty text; without this test substr could throw. A
       // length that runs past the end is simply cut by substr.
       if (static_cast<size_t>(start) > s.size()) return Var::ofText(u"");
       return Var::ofText(s.substr(start - 1, n)); }},
    {u"instr", 2, 4, &fnInStr},
    {u"instrrev", 2, 4, &fnInStrRev},
    {u"lcase", 1, 1, [](BuiltinContext&, Args& a) {
       if (nullArg(a)) return Var::null();
       return Var::ofText(folded(text(a[0]))); }},
    {u"ucase", 1, 1, [](BuiltinContext&, Args& a) {
       if (nullArg(a)) return Var::null();
       std::u16string s = text(a[0]);
       for (char16_t& ch : s) {
         // Lower and upper case lie 32 apart in ASCII and in Latin-1. 0xF7 is the division sign
         // and sits among the letters, so it is left out; characters outside these ranges stay as
         // they are.
         if ((ch >= u'a' && ch <= u'z') || (ch >= 0xE0 && ch <= 0xFE && ch != 0xF7)) ch = static_cast<char16_t>(ch - 32);
       }
       return Var::ofText(s); }},
    {u"trim", 1, 1, [](BuiltinContext&, Args& a) {
       if (nullArg(a)) return Var::null();
       const std::u16string s = text(a[0]);
       const size_t b = s.find_first_not_of(u' ');
       if (b == std::u16string::npos) return Var::ofText(u"");
       return Var::ofText(s.substr(b, s.find_last_not_of(u' ') - b + 1)); }},
    {u"ltrim", 1, 1, [](BuiltinContext&, Args& a) {
       if (nullArg(a)) return Var::null();
       const std::u16string s = text(a[0]);
       const size_t b = s.find_first_not_of(u' ');
       return Var::ofText(b == std::u16string::npos ? u"" : s.substr(b)); }},
    {u"rtrim", 1, 1, [](BuiltinContext&, Args& a) {
       if (nullArg(a)) return Var::null();
       const std::u16string s = text(a[0]);
       const size_t e = s.find_last_not_of(u' ');
       return Var::ofText(e == std::u16string::npos ? u"" : s.substr(0, e + 1)); }},
    {u"space", 1, 1, [](BuiltinContext& c, Args& a) { return repeated(c, a[0], u' '); }},
    {u"string", 2, 2, [](BuiltinContext& c, Args& a) {
       if (nullArg(a, 1)) return Var::null();
       Var ch = valueOf(a[1]);
       char16_t unit = 0;
       if (ch.type() == VT_BSTR) {
         const std::u16string s = text(ch);
         if (s.empty()) raise(5);
         unit = s[0];
       } else {
         // A number selects the character by its low 8 bits: 321 gives 65, the letter A.
         unit = static_cast<char16_t>(toLong(ch) & 0xFF);
       }
       return repeated(c, a[0], unit); }},
    {u"replace", 3, 6, &fnReplace},
    {u"strreverse", 1, 1, [](BuiltinContext&, Args& a) {
       std::u16string s = text(a[0]);
       return Var::ofText(std::u16string(s.rbegin(), s.rend())); }},
    {u"strcomp", 2, 3, [](BuiltinContext&, Args& a) {
       if (nullArg(a, 0) || nullArg(a, 1)) return Var::null();
       const bool textCompare = a.size() > 2 && toLong(a[2]) == 1;
       return Var::ofI2(static_cast<int16_t>(compare(Var::ofText(text(a[0])), Var::ofText(text(a[1])), textCompare))); }},
    {u"split", 1, 4, &fnSplit},
    {u"join", 1, 2, &fnJoin},
    {u"asc", 1, 1, [](BuiltinContext&, Args& a) {
       const std::u16string s = text(a[0]);
       if (s.empty()) raise(5);
       return Var::ofI2(static_cast<int16_t>(s[0] < 256 ? s[0] : u'?')); }},
    {u"ascw", 1, 1, [](BuiltinContext&, Args& a) {
       const std::u16string s = text(a[0]);
       if (s.empty()) raise(5);
       // Units from 0x8000 upwards come out negative, 0xFFFF as -1. ChrW accepts these negative
       // values and masks them back to the same unit.
       return Var::ofI2(static_cast<int16_t>(s[0])); }},
    {u"chr", 1, 1, [](BuiltinContext&, Args& a) {
       const int32_t n = toLong(a[0]);
       if (n < 0 || n > 255) raise(5);
       return Var::ofText(std::u16string(1, static_cast<char16_t>(n))); }},
    {u"chrw", 1, 1, [](BuiltinContext&, Args& a) {
       const int32_t n = toLong(a[0]);
       if (n < -32768 || n > 65535) raise(5);
       return Var::ofText(std::u16string(1, static_cast<char16_t>(n & 0xFFFF))); }},
    {u"hex", 1, 1, [](BuiltinContext&, Args& a) {
       if (nullArg(a)) return Var::null();
       return Var::ofText(radixText(a[0], 16)); }},
    {u"oct", 1, 1, [](BuiltinContext&, Args& a) {
       if (nullArg(a)) return Var::null();
       return Var::ofText(radixText(a[0], 8)); }},
    // Maths
    {u"abs", 1, 1, [](BuiltinContext&, Args& a) {
       Var x = valueOf(a[0]);
       if (x.isNull()) return x;
       if (x.isEmpty()) return Var::ofI2(0);
       if (compare(x, Var::ofI2(0)) < 0) return unary(Op::Neg, x);
       // Text that is not negative is still turned into a Double, so Abs does not hand back a
       // string.
       if (x.type() == VT_BSTR) return converted(x, VT_R8);
       return x; }},
    {u"sgn", 1, 1, [](BuiltinContext&, Args& a) {
       Var x = valueOf(a[0]);
       if (x.isNull()) raise(94);
       const double d = toDouble(x);
       return Var::ofI2(static_cast<int16_t>(d > 0 ? 1 : d < 0 ? -1 : 0)); }},
    {u"int", 1, 1, [](BuiltinContext&, Args& a) { return intOrFix(a[0], false); }},
    {u"fix", 1, 1, [](BuiltinContext&, Args& a) { return intOrFix(a[0], true); }},
    {u"round", 1, 2, &fnRound},
    {u"sqr", 1, 1, [](BuiltinContext&, Args& a) { return mathOf(a[0], [](double x) { return std::sqrt(x); }, false, true); }},
    {u"exp", 1, 1, [](BuiltinContext&, Args& a) { return mathOf(a[0], [](double x) { return std::exp(x); }); }},
    {u"log", 1, 1, [](BuiltinContext&, Args& a) { return mathOf(a[0], [](double x) { return std::log(x); }, true); }},
    {u"sin", 1, 1, [](BuiltinContext&, Args& a) { return mathOf(a[0], [](double x) { return std::sin(x); }); }},
    {u"cos", 1, 1, [](BuiltinContext&, Args& a) { return mathOf(a[0], [](double x) { return std::cos(x); }); }},
    {u"tan", 1, 1, [](BuiltinContext&, Args& a) { return mathOf(a[0], [](double x) { return std::tan(x); }); }},
    {u"atn", 1, 1, [](BuiltinContext&, Args& a) { return mathOf(a[0], [](double x) { return std::atan(x); }); }},
    {u"rnd", 0, 1, &fnRnd},
    {u"randomize", 0, 1, [](BuiltinContext& c, Args& a) {
       const double seed = a.empty() ? static_cast<double>(std::time(nullptr)) : toDouble(a[0]);
       // Keeps 16 bits of the seed's fraction and the low 8 bits of its whole part: 1.5 becomes
       // 98304. lastRnd is left alone, so Rnd(0) still repeats the number drawn before.
       c.rnd = static_cast<uint32_t>(static_cast<int64_t>(seed * 65536) & 0xFFFFFF);
       return Var(); }},
    // Conversions
    {u"cint", 1, 1, [](BuiltinContext&, Args& a) { return vbConversion(a[0], VT_I2); }},
    {u"clng", 1, 1, [](BuiltinContext&, Args& a) { return vbConversion(a[0], VT_I4); }},
    {u"cbyte", 1, 1, [](BuiltinContext&, Args& a) { return vbConversion(a[0], VT_UI1); }},
    {u"cdbl", 1, 1, [](BuiltinContext&, Args& a) { return vbConversion(a[0], VT_R8); }},
    {u"csng", 1, 1, [](BuiltinContext&, Args& a) { return vbConversion(a[0], VT_R4); }},
    {u"ccur", 1, 1, [](BuiltinContext&, Args& a) { return vbConversion(a[0], VT_CY); }},
    {u"cstr", 1, 1, [](BuiltinContext&, Args& a) { return vbConversion(a[0], VT_BSTR); }},
    {u"cbool", 1, 1, [](BuiltinContext&, Args& a) { return vbConversion(a[0], VT_BOOL); }},
    {u"cdate", 1, 1, [](BuiltinContext&, Args& a) { return vbConversion(a[0], VT_DATE); }},
    // Tests
    {u"isempty", 1, 1, [](BuiltinContext&, Args& a) { return Var::ofBool(a[0].isEmpty()); }},
    {u"isnull", 1, 1, [](BuiltinContext&, Args& a) { return Var::ofBool(a[0].isNull()); }},
    {u"isarray", 1, 1, [](BuiltinContext&, Args& a) { return Var::ofBool(a[0].isArray()); }},
    {u"isobject", 1, 1, [](BuiltinContext&, Args& a) { return Var::ofBool(a[0].isObject()); }},
    {u"isnumeric", 1, 1, [](BuiltinContext&, Args& a) { return Var::ofBool(numericText(a[0])); }},
    {u"isdate", 1, 1, [](BuiltinContext&, Args& a) {
       Var x = valueOf(a[0]);
       if (x.type() == VT_DATE) return Var::ofBool(true);
       if (x.type() != VT_BSTR) return Var::ofBool(false);
       Var out;
       return Var::ofBool(SUCCEEDED(VariantChangeType(&out.v, &x.v, 0, VT_DATE))); }},
    {u"vartype", 1, 1, [](BuiltinContext&, Args& a) {
       const VARTYPE vt = a[0].type();
       // Arrays report 8204 (8192 + 12) whatever their element type; for other values the
       // by-reference flag is stripped.
       return Var::ofI2(static_cast<int16_t>((vt & VT_ARRAY) != 0 ? (VT_ARRAY | VT_VARIANT) : (vt & VT_TYPEMASK))); }},
    {u"typename", 1, 1, [](BuiltinContext&, Args& a) { return Var::ofText(typeName(a[0])); }},
    // Arrays
    {u"array", 0, 64, &vbArray},
    {u"ubound", 1, 2, [](BuiltinContext&, Args& a) { return bound(a, true); }},
    {u"lbound", 1, 2, [](BuiltinContext&, Args& a) { return bound(a, false); }},
    // Dates and times
    {u"now", 0, 0, [](BuiltinContext&, Args&) { return Var::ofDate(nowDate()); }},
    {u"date", 0, 0, [](BuiltinContext&, Args&) { return Var::ofDate(std::floor(nowDate())); }},
    {u"time", 0, 0, [](BuiltinContext&, Args&) {
       const double d = nowDate();
       return Var::ofDate(d - std::floor(d)); }},
    {u"timer", 0, 0, [](BuiltinContext&, Args&) {
       const double d = nowDate();
       Var r;
       r.v.vt = VT_R4;
       // The fraction of a day is seldom exact in binary, so the seconds are rounded rather than
       // cut: 06:00 is 0.25 * 86400 = 21600.
       r.v.fltVal = static_cast<float>(std::round((d - std::floor(d)) * 86400));
       return r; }},
    {u"year", 1, 1, [](BuiltinContext&, Args& a) { return datePart(a[0], 0); }},
    {u"month", 1, 1, [](BuiltinContext&, Args& a) { return datePart(a[0], 1); }},
    {u"day", 1, 1, [](BuiltinContext&, Args& a) { return datePart(a[0], 2); }},
    {u"hour", 1, 1, [](BuiltinContext&, Args& a) { return datePart(a[0], 3); }},
    {u"minute", 1, 1, [](BuiltinContext&, Args& a) { return datePart(a[0], 4); }},
    {u"second", 1, 1, [](BuiltinContext&, Args& a) { return datePart(a[0], 5); }},
    {u"weekday", 1, 2, [](BuiltinContext&, Args& a) { return datePart(a[0], 6); }},
    {u"dateserial", 3, 3, [](BuiltinContext&, Args& a) {
       return converted(Var::ofR8(dateOf(toInteger(a[0]), toInteger(a[1]), toInteger(a[2]))), VT_DATE); }},
    {u"timeserial", 3, 3, [](BuiltinContext&, Args& a) {
       // Minutes and seconds beyond 59 carry over by plain addition: 1, 90, 0 is 9000 seconds, or
       // 02:30. The floating-point factors keep the sum from overflowing an int.
       const double t = (toInteger(a[0]) * 3600.0 + toInteger(a[1]) * 60.0 + toInteger(a[2])) / 86400.0;
       return converted(Var::ofR8(t), VT_DATE); }},
    {u"dateadd", 3, 3, &fnDateAdd},
    {u"datediff", 3, 5, &fnDateDiff},
    // Dialogs: refused, there is no window to show them on
    {u"msgbox", 1, 5, &noDialog},
    {u"inputbox", 1, 7, &noDialog},
    // Constants
    CONST_T("vbcrlf", u"\r\n"), CONST_T("vbcr", u"\r"), CONST_T("vblf", u"\n"), CONST_T("vbnewline", u"\r\n"),
    CONST_T("vbtab", u"\t"), CONST_T("vbnullstring", u""), CONST_T("vbnullchar", std::u16string(1, u'\0')),
    CONST_T("vbformfeed", u"\f"), CONST_T("vbverticaltab", u"\v"),
    {u"vbtrue", -1, 0, [](BuiltinContext&, Args&) { return Var::ofI2(-1); }},
    {u"vbfalse", -1, 0, [](BuiltinContext&, Args&) { return Var::ofI2(0); }},
    {u"vbusedefault", -1, 0, [](BuiltinContext&, Args&) { return Var::ofI2(-2); }},
    CONST_I("vbbinarycompare", 0), CONST_I("vbtextcompare", 1),
    CONST_I("vbempty", 0), CONST_I("vbnull", 1), CONST_I("vbinteger", 2), CONST_I("vblong", 3),
    CONST_I("vbsingle", 4), CONST_I("vbdouble", 5), CONST_I("vbcurrency", 6), CONST_I("vbdate", 7),
    CONST_I("vbstring", 8), CONST_I("vbobject", 9), CONST_I("vberror", 10), CONST_I("vbboolean", 11),
    CONST_I("vbvariant", 12), CONST_I("vbdataobject", 13), CONST_I("vbdecimal", 14), CONST_I("vbbyte", 17),
    CONST_I("vbarray", 8192),
    CONST_I("vbsunday", 1), CONST_I("vbmonday", 2), CONST_I("vbtuesday", 3), CONST_I("vbwednesday", 4),
    CONST_I("vbthursday", 5), CONST_I("vbfriday", 6), CONST_I("vbsaturday", 7),
    CONST_I("vbokonly", 0), CONST_I("vbokcancel", 1), CONST_I("vbabortretryignore", 2), CONST_I("vbyesnocancel", 3),
    CONST_I("vbyesno", 4), CONST_I("vbretrycancel", 5), CONST_I("vbcritical", 16), CONST_I("vbquestion", 32),
    CONST_I("vbexclamation", 48), CONST_I("vbinformation", 64),
    CONST_I("vbok", 1), CONST_I("vbcancel", 2), CONST_I("vbabort", 3), CONST_I("vbretry", 4), CONST_I("vbignore", 5),
    CONST_I("vbyes", 6), CONST_I("vbno", 7),
    {u"vbobjecterror", -1, 0, [](BuiltinContext&, Args&) { return Var::ofI4(static_cast<int32_t>(0x80040000u)); }},
};

}  // namespace

// The map is built once, on the first call. The key must already be in lower case, since it is
// compared exactly; an unknown name gives -1.
int builtinIndex(const std::u16string& key) {
  static const std::unordered_map<std::u16string, int> kIndex = [] {
    std::unordered_map<std::u16string, int> index;
    for (size_t k = 0; k < std::size(kBuiltins); ++k) index[kBuiltins[k].name] = static_cast<int>(k);
    return index;
  }();
  auto it = kIndex.find(key);
  return it == kIndex.end() ? -1 : it->second;
}

// The index is not checked here or in callBuiltin, so a -1 from builtinIndex must be dealt with
// before either is called.
bool builtinIsConstant(int index) { return kBuiltins[index].minArgs < 0; }

// Checking the count here is what lets the handlers index their required arguments directly. A
// constant's minimum of -1 is read as 0, and with its maximum of 0 it accepts an empty list alone.
// A wrong count throws error 450 with the name of the function.
Var callBuiltin(int index, BuiltinContext& context, std::vector<Var>& args) {
  const Builtin& b = kBuiltins[index];
  const int min = b.minArgs < 0 ? 0 : b.minArgs;
  if (static_cast<int>(args.size()) < min || static_cast<int>(args.size()) > b.maxArgs) {
    throw VbError{450, u"Wrong number of arguments or invalid property assignment: '" + std::u16string(b.name) + u"'",
                  u"VBScript runtime error"};
  }
  return b.fn(context, args);
}

}  // namespace platform::vbscript
