/*
 * Converts, copies and releases VARIANT values. A conversion goes through convert, which unwraps
 * by-ref values and objects and passes what is left to convertPlain. There, most pairs of kinds
 * meet in a Number: readNumber or parseNumber fills it, and toInteger, toReal, toCurrency or
 * toDecimal turns it into the wanted kind or reports overflow. Dates are doubles counting days
 * from 1899-12-30, split and joined by the calendar helpers. The public calls build their result
 * in a separate VARIANT and clear the target only once that has succeeded, so a failed conversion
 * or copy leaves the target's value in place.
 */
#include "platform/com/variant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/text/ustring.h"
#include "platform/time/calendar.h"

namespace platform::com {
namespace {

using Int = __int128;

// ---- Which kinds are held ----------------------------------------------------------------------

bool isScalarKind(VARTYPE vt) {
  // VT_DECIMAL is left out although it is a number, because isValidType uses this list for array
  // elements too and arrays of decimals are refused. isHeldKind adds it back for single values.
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT:
    case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BOOL: case VT_ERROR:
      return true;
    default:
      return false;
  }
}

bool isHeldKind(VARTYPE vt) {
  return vt == VT_EMPTY || vt == VT_NULL || isScalarKind(vt) || vt == VT_DECIMAL || vt == VT_BSTR ||
         vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

// A by-ref value may also point at a VARIANT, an array may hold VARIANTs.
bool isValidType(VARTYPE vt) {
  // The low bits name the kind, and VT_ARRAY and VT_BYREF are flags on top of it. A flag other
  // than these two makes the type invalid.
  const VARTYPE base = vt & VT_TYPEMASK;
  if ((vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) != 0) return false;
  // The array test comes before the by-ref one, so an array that is also by-ref is judged by its
  // element kind. VT_VARIANT passes only with one of the two flags; alone it reaches isHeldKind
  // and is refused.
  if (vt & VT_ARRAY) return base != VT_EMPTY && base != VT_NULL && (isScalarKind(base) || base == VT_BSTR ||
                             base == VT_UNKNOWN || base == VT_DISPATCH || base == VT_VARIANT);
  if (vt & VT_BYREF) return base != VT_EMPTY && base != VT_NULL && (isHeldKind(base) || base == VT_VARIANT);
  return isHeldKind(vt);
}

// ---- Numbers -----------------------------------------------------------------------------------

// A value on its way between kinds: an exact integer, a real, ten-thousandths (CY), or a decimal
// (integer / 10^scale).
struct Number {
  // Numbers are built by position, as in Number{Decimal, value, 0, false, scale}, so the order of
  // these fields is part of the contract. A new field belongs at the end.
  enum Kind { Integer, Real, Currency, Decimal } kind = Integer;
  // Used by each kind except Real. For a currency it counts ten-thousandths, so 1.5 is 15000; for
  // a decimal it is the unscaled value, so 1.5 may be 15 with scale 1.
  Int integer = 0;
  double real = 0;
  bool fromBool = false;  // true converts to all bits set in unsigned kinds
  int scale = 0;          // a decimal's
  int digits = 15;        // the significant digits of a real's text (7 for R4)
};

constexpr int kDecimalMaxScale = 28;
// The largest 96-bit magnitude, 79228162514264337593543950335. It has 29 digits, which is where
// the limit of 29 in fitDecimal comes from.
constexpr Int kDecimalMax = (static_cast<Int>(1) << 96) - 1;

// n must not exceed 38, the largest power of ten that a signed 128-bit integer holds. Zero or a
// negative n gives 1.
Int powerOf10(int n) {
  Int p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// value / 10^scale rounded to an integer, half to even.
Int roundScaled(Int value, int scale) {
  const Int divisor = powerOf10(scale);
  // Integer division cuts toward zero and the remainder takes the sign of the value, so a
  // correction has to move away from zero. With scale 1, 25 gives 2 remainder 5, a tie on an even
  // 2, and stays 2; 35 gives 3 remainder 5 and becomes 4; -35 becomes -4.
  Int q = value / divisor;
  const Int rem = value % divisor;
  const Int absRem = rem < 0 ? -rem : rem;
  if (2 * absRem > divisor || (2 * absRem == divisor && (q & 1) != 0)) q += (rem < 0 ? -1 : 1);
  return q;
}

// Sets the inclusive bounds of an integer kind. They are 128 bits wide so that the signed and the
// unsigned 64-bit limits can be compared in one type.
bool integerRange(VARTYPE vt, Int& lo, Int& hi) {
  switch (vt) {
    case VT_I1: lo = INT8_MIN; hi = INT8_MAX; return true;
    case VT_UI1: lo = 0; hi = UINT8_MAX; return true;
    case VT_I2: lo = INT16_MIN; hi = INT16_MAX; return true;
    case VT_UI2: lo = 0; hi = UINT16_MAX; return true;
    case VT_I4: case VT_INT: case VT_ERROR: lo = INT32_MIN; hi = INT32_MAX; return true;
    case VT_UI4: case VT_UINT: lo = 0; hi = UINT32_MAX; return true;
    case VT_I8: lo = INT64_MIN; hi = INT64_MAX; return true;
    case VT_UI8: lo = 0; hi = UINT64_MAX; return true;
    default: return false;
  }
}

// Rounds to an integer, half to even. False for NaN, infinities and magnitudes of 2^64 and more.
bool roundReal(double value, Int& out) {
  // The range test further down would let NaN pass, since each comparison with NaN is false, so it
  // has to be caught here, before the cast.
  if (!std::isfinite(value)) return false;
  const double r = std::nearbyint(value);  // the default rounding mode: to nearest, ties to even
  if (r <= -18446744073709551616.0 || r >= 18446744073709551616.0) return false;
  out = r < 0 ? -static_cast<Int>(static_cast<uint64_t>(-r)) : static_cast<Int>(static_cast<uint64_t>(r));
  return true;
}


// Brings a number to an integer of kind vt: round first, then test the range. `out` is written
// only on success.
HRESULT toInteger(const Number& n, VARTYPE vt, Int& out) {
  Int lo = 0, hi = 0;
  integerRange(vt, lo, hi);
  Int value = 0;
  // A lower bound of 0 marks an unsigned kind. A true BOOL to VT_UI1 gives 255, while an ordinary
  // -1 from VT_I2 goes on to the range test and overflows.
  if (n.fromBool && n.integer != 0 && lo == 0) {
    out = hi;  // -1 in the unsigned kind
    return S_OK;
  }
  switch (n.kind) {
    case Number::Integer: value = n.integer; break;
    case Number::Real:
      if (!roundReal(n.real, value)) return DISP_E_OVERFLOW;
      break;
    case Number::Currency: value = roundScaled(n.integer, 4); break;
    case Number::Decimal: value = roundScaled(n.integer, n.scale); break;
  }
  // The test has to follow the rounding. For VT_UI1, 255.4 becomes 255 and fits, 255.5 is a tie
  // that goes to the even 256 and overflows, and -0.5 becomes 0 and fits.
  if (value < lo || value > hi) return DISP_E_OVERFLOW;
  out = value;
  return S_OK;
}

// Digits of a magnitude, at least one.
std::string digitsOf(Int magnitude) {
  // The magnitude must not be negative, since a negative remainder would give characters below
  // '0'. Callers add the sign themselves. The loop tests at its end so that zero gives "0".
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return digits;
}

// Gives the number as a double, with no range test. Callers with a narrower target, such as VT_R4
// and VT_DATE, test the result themselves.
double toReal(const Number& n) {
  switch (n.kind) {
    case Number::Integer: return static_cast<double>(n.integer);
    case Number::Real: return n.real;
    case Number::Currency: return static_cast<double>(static_cast<int64_t>(n.integer)) / 10000.0;
    case Number::Decimal: {
      // The nearest double to the exact value.
      std::string text = digitsOf(n.integer < 0 ? -n.integer : n.integer);
      if (n.integer < 0) text.insert(text.begin(), '-');
      // The decimal is written as its integer with an exponent, so 1.25 with scale 2 is parsed
      // from "125e-2". Parsing rounds once, where converting a large integer and then dividing
      // could round twice.
      text += "e-" + std::to_string(n.scale);
      double value = 0;
      std::from_chars(text.data(), text.data() + text.size(), value);
      return value;
    }
  }
  return 0;
}

// A decimal of the digits `digits` (no sign, no point) times 10^-scale: rounded half to even to
// the most decimals (at most 28) at which the magnitude fits 96 bits; DISP_E_OVERFLOW when it
// does not fit even as an integer.
HRESULT fitDecimal(std::string_view digits, long scale, bool negative, Number& out) {
  // Leading zeros would count toward the 29-digit limit without adding to the value, so they go
  // first.
  const size_t first = digits.find_first_not_of('0');
  digits = first == std::string_view::npos ? std::string_view() : digits.substr(first);
  if (digits.empty()) {
    // Zero keeps its scale, limited to 0..28, but never a sign: the negative flag is ignored here.
    out = Number{Number::Decimal, 0, 0, false, static_cast<int>(std::clamp<long>(scale, 0, kDecimalMaxScale))};
    return S_OK;
  }
  const long length = static_cast<long>(digits.size());
  if (scale < 0) {  // a whole number with zeros after its digits
    // `length - scale` is the digit count of the whole number. Testing it first keeps the products
    // below within 128 bits; a 29-digit value may still exceed 96 bits and is tested again after
    // them.
    if (length - scale > 29) return DISP_E_OVERFLOW;
    Int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    value *= powerOf10(static_cast<int>(-scale));
    if (value > kDecimalMax) return DISP_E_OVERFLOW;
    out = Number{Number::Decimal, negative ? -value : value, 0, false, 0};
    return S_OK;
  }
  // Digits dropped from the end; more than 29 digits never fit.
  for (long drop = std::max({0L, scale - kDecimalMaxScale, length - 29}); drop <= scale; ++drop) {
    // Each round keeps a shorter prefix of the original digits. The drop may exceed the digit
    // count: "7" at scale 40 starts with 12 dropped, keeps nothing and gives 0.
    const long kept = std::max(0L, length - drop);
    if (kept > 29) continue;
    Int value = 0;
    for (long i = 0; i < kept; ++i) value = value * 10 + (digits[i] - '0');
    // The dropped digits against a half: those beyond the digits given are zeros.
    int against = -1;  // below a half
    if (drop >= 1 && drop <= length) {
      // The first dropped digit decides unless it is a 5; then a nonzero digit after it puts the
      // rest above a half, and only zeros make a tie.
      const std::string_view rest = digits.substr(kept);
      if (rest[0] > '5') against = 1;
      else if (rest[0] == '5') against = rest.find_first_not_of('0', 1) == std::string_view::npos ? 0 : 1;
    }
    // The digits "15" at scale 29 lose one place to reach scale 28: 1 is kept, the dropped 5 is a
    // tie, and the odd 1 goes up to 2, giving 2 at scale 28.
    if (against > 0 || (against == 0 && (value & 1) != 0)) ++value;
    // Rounding starts over from the original digits with one more dropped, so nothing is rounded
    // twice. 29 nines at scale 1 exceed 96 bits; dropping one leaves 28 nines, which the dropped 9
    // rounds up to 10^28 at scale 0.
    if (value > kDecimalMax) continue;
    out = Number{Number::Decimal, negative ? -value : value, 0, false, static_cast<int>(scale - drop)};
    return S_OK;
  }
  // Reached when even the whole part, with all decimals dropped, has more than 29 digits or does
  // not fit 96 bits.
  return DISP_E_OVERFLOW;
}

// A number as a decimal (see the header for the rules).
HRESULT toDecimal(const Number& n, Number& out) {
  switch (n.kind) {
    case Number::Integer:
      if (n.integer > kDecimalMax || n.integer < -kDecimalMax) return DISP_E_OVERFLOW;
      out = Number{Number::Decimal, n.integer, 0, false, 0};
      return S_OK;
    case Number::Currency: out = Number{Number::Decimal, n.integer, 0, false, 4}; return S_OK;
    case Number::Decimal: out = n; return S_OK;
    case Number::Real: {
      if (!std::isfinite(n.real)) return DISP_E_OVERFLOW;
      // The real's significant digits as its text has them: "d.ddde+x".
      char buffer[64];
      // Scientific format puts one digit before the point, so a precision of digits - 1 gives
      // exactly that many significant digits. Through 15 of them a double 0.1 becomes the decimal
      // 0.1 and not its long binary expansion.
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(n.real), std::chars_format::scientific,
                                     n.digits - 1).ptr;
      const std::string_view text(buffer, static_cast<size_t>(end - buffer));
      const size_t e = text.find('e');
      long exponent = 0;
      // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
      const char* from = text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0);
      std::from_chars(from, text.data() + text.size(), exponent);
      std::string digits(text.substr(0, 1));
      if (e > 2) digits += text.substr(2, e - 2);
      // The digits are now read as one whole number, so the scale is the count after the point
      // less the exponent. 0.1 gives 15 digits with exponent -1, hence scale 15; stripping 14
      // zeros leaves "1" at scale 1. For 100.0 the scale ends at -2, which fitDecimal takes as
      // trailing zeros.
      long scale = static_cast<long>(digits.size()) - 1 - exponent;
      while (digits.size() > 1 && digits.back() == '0') {  // 100.0 is 100, not 100.000000000000
        digits.pop_back();
        --scale;
      }
      return fitDecimal(digits, scale, n.real < 0, out);
    }
  }
  return DISP_E_TYPEMISMATCH;
}

// Gives the value in ten-thousandths as a 64-bit integer, with ties going to even where digits are
// lost. `out` is written only on success.
HRESULT toCurrency(const Number& n, int64_t& out) {
  Int value = 0;
  switch (n.kind) {
    case Number::Integer:
      // This cannot overflow 128 bits: the integers that reach it have at most 30 digits, the
      // limit set by parseNumber, and the product has at most 34.
      value = n.integer * 10000;
      break;
    case Number::Real: {
      if (!std::isfinite(n.real)) return DISP_E_OVERFLOW;
      const long double scaled = std::nearbyint(static_cast<long double>(n.real) * 10000.0L);
      // The range is tested before the cast, because casting a floating value that does not fit
      // the integer type is undefined.
      if (scaled <= -9223372036854775809.0L || scaled >= 9223372036854775808.0L) return DISP_E_OVERFLOW;
      value = static_cast<Int>(static_cast<long long>(scaled));
      break;
    }
    case Number::Currency: value = n.integer; break;
    case Number::Decimal:
      // Up to four decimals scale up exactly: 1.5 as 15 with scale 1 becomes 15000. Beyond four,
      // the extra places are rounded off: 1.23455 is a tie on 12345 and becomes 12346.
      value = n.scale <= 4 ? n.integer * powerOf10(4 - n.scale) : roundScaled(n.integer, n.scale - 4);
      break;
  }
  if (value < INT64_MIN || value > INT64_MAX) return DISP_E_OVERFLOW;
  out = static_cast<int64_t>(value);
  return S_OK;
}

// NaN is not equal to 0, so it counts as nonzero and converts to a true BOOL.
bool isZero(const Number& n) { return n.kind == Number::Real ? n.real == 0 : n.integer == 0; }

// Both limits are exclusive. In a negative date the fraction still counts the time forward from
// midnight, so -657434.75 is 18:00 on 100-01-01, and values down to just above -657435 still
// belong to that day.
constexpr double kDateBelow = -657435.0;  // dates after it: from 100-01-01 00:00
constexpr double kDateLimit = 2958466.0;  // 10000-01-01

// ---- Calendar ----------------------------------------------------------------------------------

constexpr int64_t kDay0FromUnix = -25569;  // 1899-12-30 counted from 1970-01-01

// The month must be 1..12, as it indexes the table. 2000 is a leap year by the 400 rule, and 1900
// is not.
unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

// A date split into days since day 0 and seconds of the day, rounded to the second.
bool splitDate(double date, int64_t& days, int64_t& seconds) {
  if (!std::isfinite(date) || date <= kDateBelow || date >= kDateLimit) return false;
  // The whole part is the day and the size of the fraction is the time, on both sides of zero.
  // -1.25 is day -1 at 06:00, not a quarter day before it, so trunc is needed here and floor would
  // give the wrong day.
  const double whole = std::trunc(date);
  days = static_cast<int64_t>(whole);
  seconds = std::llround(std::fabs(date - whole) * 86400.0);
  // A time within half a second of midnight rounds to 86400 seconds, which is midnight of the next
  // day. The day goes up for negative dates too, because the time of day runs forward there as
  // well.
  if (seconds >= 86400) {
    seconds -= 86400;
    ++days;
  }
  // The carry above can turn the last moment of 9999-12-31 into 10000-01-01, which lies outside
  // the range.
  return days < static_cast<int64_t>(kDateLimit);
}

bool validFields(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  // The month is tested before daysInMonth uses it as an index, so the order of these conditions
  // matters.
  return y >= 100 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= daysInMonth(y, mo) && h < 24 &&
         mi < 60 && s < 60;
}

double joinDate(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  const int64_t days = daysFromCivil(y, mo, d) - kDay0FromUnix;
  const double time = (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  // For days before day 0 the time is subtracted, the inverse of splitDate: 1899-12-29 06:00 is
  // day -1 and becomes -1.25.
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

// ---- Text --------------------------------------------------------------------------------------

std::u16string ascii(std::string_view text) { return {text.begin(), text.end()}; }

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view trimBlanks(std::u16string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether a plain number text ("123.45e-6", digits present) is below 1 in magnitude: the position
// of its first significant digit, moved by the exponent, is after the point.
bool belowOne(const std::string& plain) {
  // Called once from_chars has reported a value out of range, to tell too small from too large.
  // "0.00012e-3" has its first significant digit three zeros after the point, which counts as -3;
  // with the exponent that is -6, so it is below 1. "12e400" counts 2 + 400 and is not.
  const size_t e = plain.find('e');
  const std::string mantissa = plain.substr(0, e);
  long exponent = 0;
  if (e != std::string::npos) {
    const char* first = plain.data() + e + 1;
    if (*first == '+') ++first;
    // An exponent beyond the long range is only possible for texts no one writes; clamp.
    if (std::from_chars(first, plain.data() + plain.size(), exponent).ec != std::errc())
      exponent = plain[e + 1] == '-' ? -1000000 : 1000000;
  }
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  const size_t firstDigit = mantissa.find_first_of("123456789");
  if (firstDigit == std::string::npos) return true;  // zero
  // Digits before the point count from the first significant one.
  const long magnitude = firstDigit < point ? static_cast<long>(point - firstDigit)
                                            : -static_cast<long>(firstDigit - point - 1);
  return magnitude + exponent <= 0;
}

// A number text (see the header): an exact integer when it has no point and no exponent, else a
// real, or with `exactDecimal` a decimal of its digits.
HRESULT parseNumber(std::u16string_view text, Number& out, bool exactDecimal = false) {
  // Blanks are allowed around the whole text but not between the sign and the digits. `out` is
  // written only on success.
  text = trimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text[0] == u'+' || text[0] == u'-')) {
    negative = text[0] == u'-';
    text.remove_prefix(1);
  }
  // Hexadecimal as "&HFF" (255) or octal as "&O17" (15). The prefix alone is not taken here and
  // fails further down for lack of digits.
  if (text.size() > 2 && text[0] == u'&' && (text[1] == u'H' || text[1] == u'h' || text[1] == u'O' || text[1] == u'o')) {
    const unsigned base = (text[1] == u'H' || text[1] == u'h') ? 16 : 8;
    Int value = 0;
    for (char16_t c : text.substr(2)) {
      unsigned digit = 99;
      if (c >= u'0' && c <= u'9') digit = c - u'0';
      else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
      if (digit >= base) return DISP_E_TYPEMISMATCH;
      value = value * base + digit;
      // Testing after each digit keeps the value near 64 bits however long the text is. The result
      // is a plain magnitude, not a bit pattern: "&HFFFFFFFF" is 4294967295 and overflows VT_I4.
      if (value > UINT64_MAX) return DISP_E_OVERFLOW;
    }
    out = Number{Number::Integer, negative ? -value : value};
    return S_OK;
  }
  // Digits, an optional point with digits, an optional exponent: nothing else.
  std::string plain;
  // The accepted characters are collected as plain ASCII in `plain`, without the sign, for
  // from_chars and for the decimal path. "5." and ".5" both pass, as one digit on either side of
  // the point is enough.
  size_t i = 0, digits = 0;
  bool point = false, exponent = false;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= u'0' && c <= u'9') {
      ++digits;
    } else if (c == u'.' && !point) {
      point = true;
    } else {
      break;
    }
    plain.push_back(static_cast<char>(c));
  }
  if (digits == 0) return DISP_E_TYPEMISMATCH;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    exponent = true;
    plain.push_back('e');
    ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) plain.push_back(static_cast<char>(text[i++]));
    size_t expDigits = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++expDigits)
      plain.push_back(static_cast<char>(text[i]));
    if (expDigits == 0) return DISP_E_TYPEMISMATCH;
  }
  if (i != text.size()) return DISP_E_TYPEMISMATCH;
  // Thirty digits stay far below the 128-bit limit and leave room for the factor of 10000 in
  // toCurrency. Longer whole numbers go on as a decimal or a real.
  if (!point && !exponent && digits <= 30) {
    Int value = 0;
    for (char c : plain) value = value * 10 + (c - '0');
    out = Number{Number::Integer, negative ? -value : value};
    return S_OK;
  }
  if (exactDecimal) {
    // The decimal path works on the digits themselves and never passes through a double, so digits
    // beyond a double's precision survive. "1.25e1" gives the digits "125" with two decimals and
    // power 1, so scale 1: 12.5.
    const size_t e = std::min(plain.find('e'), plain.size());
    const std::string mantissa = plain.substr(0, e);
    const size_t dot = std::min(mantissa.find('.'), mantissa.size());
    const std::string all = mantissa.substr(0, dot) + (dot < mantissa.size() ? mantissa.substr(dot + 1) : "");
    long power = 0;
    if (e < plain.size()) {
      const char* first = plain.data() + e + 1 + (plain[e + 1] == '+' ? 1 : 0);
      // Exponents beyond a million only push every digit out (or past the range): clamp.
      if (std::from_chars(first, plain.data() + plain.size(), power).ec != std::errc() || power > 1000000 ||
          power < -1000000)
        power = plain[e + 1] == '-' ? -1000000 : 1000000;
    }
    const long fractionDigits = static_cast<long>(mantissa.size() - std::min(dot + 1, mantissa.size()));
    return fitDecimal(all, fractionDigits - power, negative, out);
  }
  double value = 0;
  const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // In this case from_chars leaves `value` unset, so the text itself has to tell the two ends
  // apart: "1e-400" gives 0 and "1e400" overflows.
  if (result.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large overflows every kind.
    if (!belowOne(plain)) return DISP_E_OVERFLOW;
    value = 0;
  } else if (result.ec != std::errc() || result.ptr != plain.data() + plain.size()) {
    return DISP_E_TYPEMISMATCH;
  }
  out = Number{Number::Real, 0, negative ? -value : value};
  return S_OK;
}

// Reads 1 to maxDigits digits from the front. A longer run of digits fails as a whole and is not
// split, so "123" is no two-digit field. `text` advances only on success, but `value` may have
// changed even on failure.
bool takeNumber(std::u16string_view& text, unsigned& value, size_t maxDigits) {
  size_t n = 0;
  value = 0;
  while (n < text.size() && n < maxDigits && text[n] >= u'0' && text[n] <= u'9') value = value * 10 + (text[n++] - u'0');
  if (n == 0 || (n < text.size() && text[n] >= u'0' && text[n] <= u'9')) return false;
  text.remove_prefix(n);
  return true;
}

bool takeChar(std::u16string_view& text, char16_t c) {
  if (text.empty() || text[0] != c) return false;
  text.remove_prefix(1);
  return true;
}

// "h:mm[:ss]" with an optional AM/PM; the rest of the text must be blank.
bool parseTime(std::u16string_view text, unsigned& h, unsigned& mi, unsigned& s) {
  s = 0;
  if (!takeNumber(text, h, 2) || !takeChar(text, u':') || !takeNumber(text, mi, 2)) return false;
  // A second colon must be followed by seconds, so "6:00:" fails.
  if (takeChar(text, u':') && !takeNumber(text, s, 2)) return false;
  text = trimBlanks(text);
  if (text.empty()) return h < 24 && mi < 60 && s < 60;
  if (text.size() != 2 || (text[1] != u'M' && text[1] != u'm')) return false;
  const bool pm = text[0] == u'P' || text[0] == u'p';
  if (!pm && text[0] != u'A' && text[0] != u'a') return false;
  if (h < 1 || h > 12) return false;
  // 12 is the first hour of each half: "12:30 AM" becomes 0:30 and "12:30 PM" stays 12:30. The
  // remainder maps 12 to 0 before the afternoon's 12 is added.
  h = (h % 12) + (pm ? 12 : 0);
  return mi < 60 && s < 60;
}

// Accepts month/day/year or year-month-day, each with an optional time, or a time alone, which
// falls on day 0. The field order is fixed and does not depend on a locale.
HRESULT parseDate(std::u16string_view text, double& out) {
  text = trimBlanks(text);
  unsigned a = 0, b = 0, c = 0, h = 0, mi = 0, s = 0;
  std::u16string_view rest = text;
  int64_t y = 0;
  unsigned mo = 0, d = 0;
  bool haveDate = false;
  if (takeNumber(rest, a, 4)) {
    if (takeChar(rest, u'/') && takeNumber(rest, b, 2) && takeChar(rest, u'/') && takeNumber(rest, c, 4)) {
      mo = a, d = b, y = c, haveDate = true;
    } else {
      // The slash attempt may have consumed part of the text, so the dash form starts again from
      // the beginning.
      rest = text;
      takeNumber(rest, a, 4);
      if (takeChar(rest, u'-') && takeNumber(rest, b, 2) && takeChar(rest, u'-') && takeNumber(rest, c, 2)) {
        y = a, mo = b, d = c, haveDate = true;
      }
    }
  }
  if (haveDate) {
    // Years are written with all their digits: 100..9999.
    if (!validFields(y, mo, d, 0, 0, 0)) return DISP_E_TYPEMISMATCH;
    const std::u16string_view time = trimBlanks(rest);
    if (!time.empty()) {
      // The text was trimmed at its end earlier, so equal sizes mean that no blank stood between
      // date and time. "1999-12-31T6:00" is refused for that reason.
      if (time.size() == rest.size() || !parseTime(time, h, mi, s)) return DISP_E_TYPEMISMATCH;
    }
    out = joinDate(y, mo, d, h, mi, s);
    return S_OK;
  }
  if (!parseTime(text, h, mi, s)) return DISP_E_TYPEMISMATCH;
  out = (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  return S_OK;
}

// General format drops trailing zeros and changes to an exponent for very large or small values.
// Floats are formatted as float with 7 digits. The letters become capitals, so 1e20 gives "1E+20".
std::u16string realText(double value, int precision, bool isFloat) {
  char buffer[64];
  const auto result = isFloat ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value),
                                              std::chars_format::general, precision)
                              : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general,
                                              precision);
  std::string text(buffer, result.ptr);
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return ascii(text);
}

std::u16string integerText(Int value) {
  std::string text = digitsOf(value < 0 ? -value : value);
  if (value < 0) text.insert(text.begin(), '-');
  return ascii(text);
}

// Every digit, the fraction without its trailing zeros.
std::u16string decimalText(Int value, int scale) {
  std::string digits = digitsOf(value < 0 ? -value : value);
  // Zeros are added in front until one digit is left for the whole part: 5 with scale 3 becomes
  // "0005", which splits into "0" and "005" and gives "0.005".
  if (digits.size() <= static_cast<size_t>(scale)) digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
  std::string text = digits.substr(0, digits.size() - static_cast<size_t>(scale));
  std::string fraction = digits.substr(digits.size() - static_cast<size_t>(scale));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  if (value < 0) text.insert(text.begin(), '-');
  return ascii(text);
}

std::u16string currencyText(int64_t cy) {
  // Widened first, because the lowest 64-bit value has no positive counterpart in 64 bits.
  const Int value = cy;
  const Int magnitude = value < 0 ? -value : value;
  std::u16string text = integerText(magnitude / 10000);
  const auto fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction != 0) {
    // Adding 10000 and cutting the leading 1 keeps the inner zeros: 12.05 has the fraction 500,
    // which becomes "10500", then "0500", then "05". The fraction is not zero here, so the loop
    // stops at a nonzero digit.
    std::string digits = std::to_string(10000 + fraction).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += u'.';
    text += ascii(digits);
  }
  return value < 0 ? u"-" + text : text;
}

HRESULT dateText(double date, std::u16string& out) {
  int64_t days = 0, seconds = 0;
  if (!splitDate(date, days, seconds)) return DISP_E_OVERFLOW;
  std::string text;
  // Day 0 is shown as a time alone, and midnight on another day as a date alone. So 0 gives
  // "12:00:00 AM", 1.0 gives "12/31/1899" and 1.25 gives "12/31/1899 6:00:00 AM".
  if (days != 0) {
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days + kDay0FromUnix, y, m, d);
    text = std::to_string(m) + "/" + std::to_string(d) + "/" + std::to_string(y);
  }
  if (days == 0 || seconds != 0) {
    const auto h = static_cast<unsigned>(seconds / 3600);
    const auto mi = static_cast<unsigned>(seconds / 60 % 60);
    const auto s = static_cast<unsigned>(seconds % 60);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%u:%02u:%02u %s", h % 12 == 0 ? 12 : h % 12, mi, s, h < 12 ? "AM" : "PM");
    if (!text.empty()) text += ' ';
    text += buffer;
  }
  out = ascii(text);
  return S_OK;
}

// ---- Reading a value ---------------------------------------------------------------------------

// The number a scalar value holds (BOOL as -1/0, DATE as a real, EMPTY as 0).
bool readNumber(const VARIANT& v, Number& n) {
  // Returns false for kinds that hold no number here, among them strings, NULL and VT_ERROR, so
  // callers handle those themselves.
  switch (v.vt) {
    case VT_EMPTY: n = Number{}; return true;
    case VT_I1: n = Number{Number::Integer, v.cVal}; return true;
    case VT_UI1: n = Number{Number::Integer, v.bVal}; return true;
    case VT_I2: n = Number{Number::Integer, v.iVal}; return true;
    case VT_UI2: n = Number{Number::Integer, v.uiVal}; return true;
    case VT_I4: case VT_INT: n = Number{Number::Integer, v.lVal}; return true;
    case VT_UI4: case VT_UINT: n = Number{Number::Integer, v.ulVal}; return true;
    case VT_I8: n = Number{Number::Integer, v.llVal}; return true;
    case VT_UI8: n = Number{Number::Integer, v.ullVal}; return true;
    // Seven digits are recorded because widening a float exposes digits it never held: 0.1f would
    // otherwise reach a decimal as 0.100000001490116.
    case VT_R4: n = Number{Number::Real, 0, v.fltVal, false, 0, 7}; return true;
    case VT_R8: n = Number{Number::Real, 0, v.dblVal}; return true;
    case VT_DATE: n = Number{Number::Real, 0, v.date}; return true;
    case VT_CY: n = Number{Number::Currency, v.cyVal.int64}; return true;
    case VT_DECIMAL: {
      const DECIMAL d = decimalOf(v);
      const Int magnitude = (static_cast<Int>(d.Hi32) << 64) | d.Lo64;
      n = Number{Number::Decimal, d.sign & DECIMAL_NEG ? -magnitude : magnitude, 0, false, d.scale};
      // A scale above 28 is no valid decimal and would also take powerOf10 towards its limit. `n`
      // is filled even then, so the result has to be checked.
      return d.scale <= kDecimalMaxScale;
    }
    case VT_BOOL: n = Number{Number::Integer, v.boolVal != 0 ? -1 : 0, 0, true}; return true;
    default: return false;
  }
}

// The casts cut without a check, so the value must already be in range for vt; convertPlain has
// toInteger see to that first.
void storeInteger(VARIANT& out, VARTYPE vt, Int value) {
  out.vt = vt;
  switch (vt) {
    case VT_I1: out.cVal = static_cast<int8_t>(value); break;
    case VT_UI1: out.bVal = static_cast<uint8_t>(value); break;
    case VT_I2: out.iVal = static_cast<int16_t>(value); break;
    case VT_UI2: out.uiVal = static_cast<uint16_t>(value); break;
    case VT_I4: case VT_INT: out.lVal = static_cast<int32_t>(value); break;
    case VT_UI4: case VT_UINT: out.ulVal = static_cast<uint32_t>(value); break;
    case VT_I8: out.llVal = static_cast<int64_t>(value); break;
    case VT_UI8: out.ullVal = static_cast<uint64_t>(value); break;
    default: break;
  }
}

// Gives the text of a value that is neither a string, NULL nor an object. `out` is left alone on
// failure.
HRESULT textOf(const VARIANT& v, std::u16string& out) {
  Number n;
  switch (v.vt) {
    case VT_EMPTY: out.clear(); return S_OK;
    case VT_BOOL: out = v.boolVal != 0 ? u"True" : u"False"; return S_OK;
    case VT_R4: out = realText(v.fltVal, 7, true); return S_OK;
    case VT_R8: out = realText(v.dblVal, 15, false); return S_OK;
    case VT_CY: out = currencyText(v.cyVal.int64); return S_OK;
    case VT_DATE: return dateText(v.date, out);
    case VT_DECIMAL:
      if (!readNumber(v, n)) return DISP_E_OVERFLOW;
      out = decimalText(n.integer, n.scale);
      return S_OK;
    default:
      if (v.vt == VT_ERROR || !readNumber(v, n)) return DISP_E_TYPEMISMATCH;
      out = integerText(n.integer);
      return S_OK;
  }
}

// Converts a value that is neither by-ref nor an object into `out` (empty on entry).
HRESULT convertPlain(const VARIANT& source, VARTYPE vt, VARIANT& out) {
  // The order of these first tests sets the rules: a source of any kind converts to EMPTY, then
  // NULL and ERROR convert only to themselves. The numeric part below therefore sees neither of
  // them as source or target.
  if (vt == VT_EMPTY) return S_OK;
  if (source.vt == VT_NULL || vt == VT_NULL) {
    if (source.vt != vt) return DISP_E_TYPEMISMATCH;
    out.vt = VT_NULL;
    return S_OK;
  }
  if (source.vt == VT_ERROR || vt == VT_ERROR) {
    if (source.vt != vt) return DISP_E_TYPEMISMATCH;
    out = source;
    return S_OK;
  }
  if (vt == VT_BSTR) {
    if (source.vt == VT_BSTR) {
      // The result gets a string of its own, since the caller releases source and result
      // separately.
      out.bstrVal = allocBstr(bstrView(source.bstrVal));
    } else {
      std::u16string text;
      const HRESULT hr = textOf(source, text);
      if (FAILED(hr)) return hr;
      out.bstrVal = allocBstr(text);
    }
    // The type is set only after the allocation has succeeded. Until then `out` stays EMPTY, so
    // clearing it after a failure frees nothing.
    if (out.bstrVal == nullptr) return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    return S_OK;
  }

  Number n;
  if (source.vt == VT_BSTR) {
    const std::u16string_view text = bstrView(source.bstrVal);
    if (vt == VT_DATE) {
      double date = 0;
      const HRESULT hr = parseDate(text, date);
      if (FAILED(hr)) return hr;
      out.vt = VT_DATE;
      out.date = date;
      return S_OK;
    }
    if (vt == VT_BOOL) {
      // The words are tried first, and other text is then read as a number, so "2" is true and "0"
      // is false.
      const std::u16string_view word = trimBlanks(text);
      if (equalsNoCase(word, u"True") || equalsNoCase(word, u"False")) {
        out.vt = VT_BOOL;
        out.boolVal = equalsNoCase(word, u"True") ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      }
    }
    // Only a decimal target asks for exact digits; other targets accept a real for text with a
    // point or an exponent.
    const HRESULT hr = parseNumber(text, n, vt == VT_DECIMAL);
    if (FAILED(hr)) return hr;
  } else if (!readNumber(source, n)) {
    // A decimal whose scale is out of range is no number.
    return source.vt == VT_DECIMAL ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
  }

  Int integer = 0;
  switch (vt) {
    case VT_BOOL:
      out.vt = VT_BOOL;
      out.boolVal = isZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
      return S_OK;
    case VT_R8:
      out.vt = VT_R8;
      out.dblVal = toReal(n);
      return S_OK;
    case VT_R4: {
      const double real = toReal(n);
      const auto single = static_cast<float>(real);
      // Only a finite value that becomes infinite in single precision is an overflow. Infinities
      // and NaN already in the source pass through.
      if (std::isinf(single) && std::isfinite(real)) return DISP_E_OVERFLOW;
      out.vt = VT_R4;
      out.fltVal = single;
      return S_OK;
    }
    case VT_DATE: {
      const double date = toReal(n);
      // Written as a negated test so that NaN, for which both comparisons are false, is refused as
      // well.
      if (!(date > kDateBelow && date < kDateLimit)) return DISP_E_OVERFLOW;
      out.vt = VT_DATE;
      out.date = date;
      return S_OK;
    }
    case VT_CY: {
      int64_t cy = 0;
      const HRESULT hr = toCurrency(n, cy);
      if (FAILED(hr)) return hr;
      out.vt = VT_CY;
      out.cyVal.int64 = cy;
      return S_OK;
    }
    case VT_DECIMAL: {
      Number d;
      const HRESULT hr = toDecimal(n, d);
      if (FAILED(hr)) return hr;
      // A DECIMAL keeps its sign apart from a 96-bit magnitude, so the value is made positive and
      // split into its upper 32 and lower 64 bits.
      const Int magnitude = d.integer < 0 ? -d.integer : d.integer;
      DECIMAL decimal{0, static_cast<uint8_t>(d.scale), static_cast<uint8_t>(d.integer < 0 ? DECIMAL_NEG : 0),
                      static_cast<uint32_t>(magnitude >> 64), static_cast<uint64_t>(magnitude)};
      setDecimal(out, decimal);
      return S_OK;
    }
    default: {
      const HRESULT hr = toInteger(n, vt, integer);
      if (FAILED(hr)) return hr;
      storeInteger(out, vt, integer);
      return S_OK;
    }
  }
}

// What a by-ref value points at, as a value of its own (not owned: nothing is copied).
VARIANT readThrough(const VARIANT& v) {
  VARIANT plain;
  const VARTYPE base = v.vt & ~VT_BYREF;
  // A pointer to a VARIANT yields a shallow copy of it, which may itself be by-ref. This function
  // does not follow a second step; its callers refuse it.
  if (base == VT_VARIANT) return v.pvarVal != nullptr ? *v.pvarVal : plain;
  plain.vt = base;
  // A null pointer is read as EMPTY and so converts like one, for example to 0 or to an empty
  // string.
  if (v.byref == nullptr) {
    plain.vt = VT_EMPTY;
    return plain;
  }
  if (base & VT_ARRAY) {
    // The array, string or object pointer is shared with the referenced variable, so the result
    // must not be passed to VariantClear.
    plain.parray = *v.pparray;
    return plain;
  }
  if (base == VT_DECIMAL) {
    setDecimal(plain, *v.pdecVal);
    return plain;
  }
  switch (base) {
    // Copies just the width of the kind into the start of the union, because the variable behind
    // the pointer may be no larger than that. A kind missing from the list is read as 8 bytes.
    case VT_I1: case VT_UI1: std::memcpy(&plain.llVal, v.byref, 1); break;
    case VT_I2: case VT_UI2: case VT_BOOL: std::memcpy(&plain.llVal, v.byref, 2); break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
      std::memcpy(&plain.llVal, v.byref, 4);
      break;
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: std::memcpy(&plain.llVal, v.byref, sizeof(void*)); break;
    default: std::memcpy(&plain.llVal, v.byref, 8); break;
  }
  return plain;
}

HRESULT convert(const VARIANT& source, LCID lcid, uint16_t flags, VARTYPE vt, VARIANT& out, int depth) {
  if (source.vt & VT_BYREF) {
    const VARIANT plain = readThrough(source);
    // `depth` is shared by by-ref steps and default properties, so at most three of them are
    // unwrapped in one conversion. This ends a chain of objects whose default value is again an
    // object.
    if (plain.vt & VT_BYREF || depth > 2) return DISP_E_TYPEMISMATCH;
    return convert(plain, lcid, flags, vt, out, depth + 1);
  }
  if ((source.vt & VT_ARRAY) || (vt & VT_ARRAY)) {
    // Arrays are not converted element by element: the types must match exactly, and the result is
    // then a full copy.
    if (source.vt != vt) return DISP_E_TYPEMISMATCH;
    return VariantCopy(&out, &source);
  }
  if (source.vt == VT_UNKNOWN || source.vt == VT_DISPATCH) {
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      if (source.punkVal == nullptr) {
        out.vt = vt;
        out.punkVal = nullptr;
        return S_OK;
      }
      void* object = nullptr;
      // QueryInterface hands over a reference of its own, which `out` then owns and VariantClear
      // releases. A missing IDispatch is reported as a type mismatch, other failures as they are.
      const HRESULT hr = source.punkVal->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch, &object);
      if (FAILED(hr)) return vt == VT_DISPATCH ? DISP_E_TYPEMISMATCH : hr;
      out.vt = vt;
      out.punkVal = static_cast<IUnknown*>(object);
      return S_OK;
    }
    if (vt == VT_EMPTY) return S_OK;
    // To become a plain value an object has to supply its default property. The caller can forbid
    // that with VARIANT_NOVALUEPROP, and a null object has none to ask for.
    if ((flags & VARIANT_NOVALUEPROP) || source.punkVal == nullptr || depth > 2) return DISP_E_TYPEMISMATCH;
    IDispatch* dispatch = nullptr;
    if (FAILED(source.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
      return DISP_E_TYPEMISMATCH;
    DISPPARAMS none;
    VARIANT value;
    const HRESULT hr = dispatch->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &value,
                                        nullptr, nullptr);
    dispatch->Release();
    if (FAILED(hr)) return hr;
    // The property's value may itself be by-ref or an object, so it goes through the whole
    // conversion again. `out` gets its own string, array or reference, so `value` can be released
    // right after.
    const HRESULT result = convert(value, lcid, flags, vt, out, depth + 1);
    VariantClear(&value);
    return result;
  }
  return convertPlain(source, vt, out);
}

}  // namespace

// ---- The calls ---------------------------------------------------------------------------------

void VariantInit(VARIANT* value) {
  // Overwrites the type without releasing anything, so it is meant for fresh memory. A VARIANT
  // that owns something has to go through VariantClear.
  if (value == nullptr) return;
  value->vt = VT_EMPTY;
  value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
}

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  // The type decides which union member is read as a pointer, so an unknown one is refused before
  // anything is released, and the value stays untouched.
  if (!isValidType(value->vt)) return DISP_E_BADVARTYPE;
  // A by-ref value does not own what it points at, so only the pointer is dropped.
  if (!(value->vt & VT_BYREF)) {
    if (value->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayDestroy(value->parray);
      // If the array cannot be destroyed, the value keeps its type and pointer, and the caller
      // still owns it.
      if (FAILED(hr)) return hr;
    } else if (value->vt == VT_BSTR) {
      SysFreeString(value->bstrVal);
    } else if ((value->vt == VT_UNKNOWN || value->vt == VT_DISPATCH) && value->punkVal != nullptr) {
      value->punkVal->Release();
    }
  }
  value->vt = VT_EMPTY;
  value->llVal = 0;
  return S_OK;
}

HRESULT VariantCopy(VARIANT* target, const VARIANT* source) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  // Without this a self-copy would pointlessly duplicate and release the same content.
  if (target == source) return S_OK;
  if (!isValidType(source->vt)) return DISP_E_BADVARTYPE;
  // Starts as a bitwise copy, which is complete for numbers and for by-ref values, where both then
  // point at the same variable. Owned content is duplicated or gets another reference below.
  VARIANT copy = *source;
  if (!(source->vt & VT_BYREF)) {
    if (source->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
      copy.bstrVal = allocBstr(bstrView(source->bstrVal));
      if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal != nullptr) {
      source->punkVal->AddRef();
    }
  }
  // The target is cleared only after the copy is complete. If both hold the same object, the
  // AddRef above keeps it alive through this release, and a failed copy leaves the target as it
  // was.
  const HRESULT hr = VariantClear(target);
  if (FAILED(hr)) {
    // The target could not be cleared and keeps its value, so the copy's string, array or
    // reference has to be given back here or it would leak.
    VariantClear(&copy);
    return hr;
  }
  *target = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* target, const VARIANT* source) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  if (!isValidType(source->vt)) return DISP_E_BADVARTYPE;
  // A source that is not by-ref is an ordinary copy. Otherwise one level of indirection is
  // removed, and the target gets content of its own.
  if (!(source->vt & VT_BYREF)) return VariantCopy(target, source);
  const VARIANT plain = readThrough(*source);
  if (plain.vt & VT_BYREF) return E_INVALIDARG;
  VARIANT copy;
  // The copy is made before the target is cleared, because the source may point at the target
  // itself or at something it owns.
  const HRESULT hr = VariantCopy(&copy, &plain);
  if (FAILED(hr)) return hr;
  const HRESULT cleared = VariantClear(target);
  if (FAILED(cleared)) {
    VariantClear(&copy);
    return cleared;
  }
  *target = copy;
  return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANT* target, const VARIANT* source, LCID lcid, uint16_t flags, VARTYPE vt) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  if (!isValidType(source->vt)) return DISP_E_BADVARTYPE;
  // The result always owns its value, so a by-ref target type makes no sense here and is refused
  // before any conversion work.
  if ((vt & VT_BYREF) || !isValidType(vt)) return DISP_E_BADVARTYPE;
  VARIANT result;
  // Converting into a separate VARIANT lets target and source be the same variable: the source is
  // read completely before the target is cleared.
  const HRESULT hr = convert(*source, lcid, flags, vt, result, 0);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  const HRESULT cleared = VariantClear(target);
  if (FAILED(cleared)) {
    VariantClear(&result);
    return cleared;
  }
  *target = result;
  return S_OK;
}

// The locale is only passed on to an object's Invoke when its default property is read. Number and
// date text is read and written the same way for each locale.
HRESULT VariantChangeType(VARIANT* target, const VARIANT* source, uint16_t flags, VARTYPE vt) {
  return VariantChangeTypeEx(target, source, LOCALE_USER_DEFAULT, flags, vt);
}

// Returns 1 on success, and 0 for a null pointer or a date outside the years 100 to 9999. Time is
// rounded to whole seconds, so milliseconds are always 0. -1.25 gives 1899-12-29 06:00:00.
int VariantTimeToSystemTime(DATE date, SystemTime* parts) {
  int64_t days = 0, seconds = 0;
  if (parts == nullptr || !splitDate(date, days, seconds)) return 0;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  civilFromDays(days + kDay0FromUnix, y, m, d);
  parts->year = static_cast<uint16_t>(y);
  parts->month = static_cast<uint16_t>(m);
  parts->day = static_cast<uint16_t>(d);
  const int64_t unixDays = days + kDay0FromUnix;
  parts->dayOfWeek = static_cast<uint16_t>(weekdayFromDays(unixDays));
  parts->hour = static_cast<uint16_t>(seconds / 3600);
  parts->minute = static_cast<uint16_t>(seconds / 60 % 60);
  parts->second = static_cast<uint16_t>(seconds % 60);
  parts->milliseconds = 0;
  return 1;
}

// Returns 1, or 0 when a field is out of range, including a day the month does not have. The day
// of the week and the milliseconds are not read, so a round trip loses the latter.
int SystemTimeToVariantTime(const SystemTime* parts, DATE* date) {
  if (parts == nullptr || date == nullptr) return 0;
  if (!validFields(parts->year, parts->month, parts->day, parts->hour, parts->minute, parts->second)) return 0;
  *date = joinDate(parts->year, parts->month, parts->day, parts->hour, parts->minute, parts->second);
  return 1;
}

// The DECIMAL's bytes after its reserved word are the VARIANT's after its type.
DECIMAL decimalOf(const VARIANT& value) {
  DECIMAL d{};
  // The type word is skipped on both sides, so the DECIMAL's own first word stays zero and does
  // not receive the VARIANT's type.
  std::memcpy(reinterpret_cast<char*>(&d) + sizeof(VARTYPE), reinterpret_cast<const char*>(&value) + sizeof(VARTYPE),
              sizeof d - sizeof(VARTYPE));
  return d;
}

void setDecimal(VARIANT& value, const DECIMAL& decimal) {
  std::memcpy(reinterpret_cast<char*>(&value) + sizeof(VARTYPE), reinterpret_cast<const char*>(&decimal) + sizeof(VARTYPE),
              sizeof decimal - sizeof(VARTYPE));
  // In a VARIANT the type takes the place of the DECIMAL's first word, which the copy above leaves
  // out. Other bytes that hold reserved fields in other kinds carry the scale and the sign here.
  value.vt = VT_DECIMAL;
}

VARIANT variantOfI4(int32_t value) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT variantOfR8(double value) {
  VARIANT v;
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}

VARIANT variantOfBool(bool value) {
  VARIANT v;
  v.vt = VT_BOOL;
  // VARIANT_TRUE has all bits set, which is -1 in the signed field, so a plain 1 must not be
  // stored in its place.
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// The new VARIANT owns a copy of the text, so the caller has to release it with VariantClear.
VARIANT variantOfText(std::u16string_view text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = allocBstr(text);
  return v;
}

}  // namespace platform::com
