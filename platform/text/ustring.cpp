/*
 * Handles UTF-16 text one unit at a time: case mapping, comparison and search without regard to
 * case, trimming, splitting, and conversion between numbers and text. Case mapping turns one unit
 * into one unit, so lengths stay the same, and the comparison and search functions rely on that.
 * The parsers skip leading spaces and report how many characters they used, counted from the start
 * of the text. Number conversion does not depend on the process locale.
 */
#include "platform/text/ustring.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include "platform/text/c_locale.h"
#include "platform/text/case_table.inc"

namespace platform {
namespace {

// The simple case mappings of the Unicode database, generated (tools/unicase/make_case_table.py).
inline char16_t mapCase(const uint8_t (&blocks)[256], const uint16_t (*deltas)[256], char16_t c) noexcept {
  // The high byte selects a block and the low byte an offset in it. Offsets are unsigned and the
  // sum is cut to 16 bits, so a step down is stored modulo 65536: 0x00E4 + 0xFFE0 = 0x100C4, which
  // becomes 0x00C4.
  return static_cast<char16_t>(c + deltas[blocks[c >> 8]][c & 0xFF]);
}

// Gives the same result as foldCase but settles ASCII inline, without the switch and the table.
inline char16_t fold(char16_t c) noexcept {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? char16_t(c + 0x20) : c;
  return foldCase(c);
}

// Reads spaces, a sign, a prefix and digits in the way of strtol. When there are no digits the
// result is returned as constructed, with no length set. A minus is accepted for unsigned types
// too and wraps, so "-1" as uint32_t is 4294967295.
template <class T>
Parsed<T> parseInteger(std::u16string_view text, int base) noexcept {
  using U = std::make_unsigned_t<T>;
  Parsed<T> r;
  if (base < 0 || base == 1 || base > 36) return r;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  auto digit = [&](size_t k) -> int {
    // 99 is above the highest base, 36, so the end of the text and a character that is no digit
    // both end the digit loop.
    if (k >= n) return 99;
    const char16_t c = text[k];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
  };
  const bool hexPrefix = i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X');
  // Base 0 takes the base from the text: "0x1F" is 31, "017" is 15 and "17" is 17. In octal the
  // leading zero is read as an ordinary digit, so "0" alone still counts as a number.
  if (base == 0) base = hexPrefix ? 16 : (i < n && text[i] == u'0') ? 8 : 10;
  // "0x" counts as a prefix only when a hex digit follows; otherwise the number is the "0".
  if (base == 16 && hexPrefix && digit(i + 2) < 16) i += 2;
  // The magnitude limit: for signed types one more on the negative side.
  const U limit = std::is_signed_v<T>
                      ? (negative ? U(std::numeric_limits<T>::max()) + 1 : U(std::numeric_limits<T>::max()))
                      : std::numeric_limits<U>::max();
  U value = 0;
  bool overflow = false;
  const size_t first = i;
  for (int d; (d = digit(i)) < base; ++i) {
    // Digits after an overflow are still consumed, so that the length covers the whole number.
    if (overflow) continue;
    // Tests before multiplying, so the product cannot wrap. For int32_t at 214748364, the digit 7
    // gives (2147483647 - 7) / 10 = 214748364 and is accepted; 8 gives 214748363 and overflows.
    // With a minus the limit is one higher and 8 fits.
    if (value > (limit - U(d)) / U(base)) {
      overflow = true;
    } else {
      value = value * U(base) + U(d);
    }
  }
  if (i == first) return r;  // no digits: nothing converted
  r.length = i;
  if (overflow) {
    r.outOfRange = true;
    if constexpr (std::is_signed_v<T>)
      r.value = negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    else
      r.value = std::numeric_limits<T>::max();
    return r;
  }
  // Negating in the unsigned type is defined even for the lowest value, whose magnitude does not
  // fit in T.
  if (negative) value = U(0) - value;
  r.value = static_cast<T>(value);
  return r;
}

// Deliberately wider than a decimal number: letters, brackets and '_' let through "inf",
// "nan(...)" and hexadecimal forms. strtod_l then decides how much of the run is a number.
bool numberChar(char16_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
         c == '-' || c == '(' || c == ')' || c == '_';
}

std::u16string asciiToU16(const char* p, size_t n) {
  std::u16string s(n, u'\0');
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<unsigned char>(p[k]);
  return s;
}

}  // namespace

char16_t toUpper(char16_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? char16_t(c - 0x20) : c;
  return mapCase(case_table::kCaseBlocksUpper, case_table::kCaseDeltasUpper, c);
}

char16_t toLower(char16_t c) noexcept {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? char16_t(c + 0x20) : c;
  return mapCase(case_table::kCaseBlocksLower, case_table::kCaseDeltasLower, c);
}

char16_t foldCase(char16_t c) noexcept {
  switch (c) {
    case 0x00B5:
      return 0x03BC;  // micro sign -> mu
    case 0x017F:
      return u's';  // long s
    case 0x03C2:
      return 0x03C3;  // final sigma
    // Unicode's simple lower-case mapping of U+0130 is a plain i, so passing it on to toLower
    // would make it compare equal to "I".
    case 0x0130:
      return c;  // dotted capital I and dotless i keep their own identity
    case 0x0131:
      return c;
    default:
      return toLower(c);
  }
}

void makeUpper(std::u16string& text) noexcept {
  for (char16_t& c : text) c = toUpper(c);
}
void makeLower(std::u16string& text) noexcept {
  for (char16_t& c : text) c = toLower(c);
}
std::string toLowerAscii(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = toLowerAscii(c);
  return s;
}

std::u16string toUpper(std::u16string_view text) {
  std::u16string s(text);
  makeUpper(s);
  return s;
}
std::u16string toLower(std::u16string_view text) {
  std::u16string s(text);
  makeLower(s);
  return s;
}

// Orders by the value of the folded units, not by a language's rules; as letters fold to lower
// case, '_' sorts before them. When one text is the beginning of the other, the shorter comes
// first.
int compareNoCase(std::u16string_view a, std::u16string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const char16_t x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool equalsNoCase(std::u16string_view a, std::u16string_view b) noexcept {
  return a.size() == b.size() && compareNoCase(a, b) == 0;
}

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) noexcept {
  return text.size() >= prefix.size() && compareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

bool endsWithNoCase(std::u16string_view text, std::u16string_view suffix) noexcept {
  return text.size() >= suffix.size() && compareNoCase(text.substr(text.size() - suffix.size()), suffix) == 0;
}

size_t findNoCase(std::u16string_view text, std::u16string_view needle, size_t from) noexcept {
  // The first test keeps text.size() - from from wrapping below zero. An empty needle is found at
  // `from`, even at the very end of the text.
  if (from > text.size() || needle.size() > text.size() - from) return std::u16string_view::npos;
  if (needle.empty()) return from;
  const char16_t first = fold(needle[0]);
  const size_t last = text.size() - needle.size();
  for (size_t i = from; i <= last; ++i) {
    if (fold(text[i]) != first) continue;
    size_t k = 1;
    while (k < needle.size() && fold(text[i + k]) == fold(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::u16string_view::npos;
}

// Space and the controls from tab to carriage return; a no-break space is not included.
bool isSpace(char16_t c) noexcept { return c == u' ' || (c >= 0x09 && c <= 0x0D); }

std::u16string_view trimLeft(std::u16string_view text) noexcept {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  return text.substr(i);
}

std::u16string_view trimRight(std::u16string_view text) noexcept {
  size_t n = text.size();
  while (n > 0 && isSpace(text[n - 1])) --n;
  return text.substr(0, n);
}

std::u16string_view trim(std::u16string_view text) noexcept { return trimRight(trimLeft(text)); }

std::u16string_view viewUpTo(const char16_t* text, size_t maxChars) noexcept {
  if (text == nullptr) return {};
  // The count is tested before the character is read, so a full buffer without a terminating zero
  // is not read beyond maxChars.
  size_t n = 0;
  while (n < maxChars && text[n] != 0) ++n;
  return std::u16string_view(text, n);
}

std::u16string_view trim(std::u16string_view text, std::u16string_view chars) noexcept {
  const size_t b = text.find_first_not_of(chars);
  // When the whole text consists of `chars`, the result is an empty view at the end of the text,
  // still pointing into it.
  if (b == std::u16string_view::npos) return text.substr(text.size());
  const size_t e = text.find_last_not_of(chars);
  return text.substr(b, e - b + 1);
}

// Gives one part more than there are separators, empty ones included: "a,,b" gives three parts and
// an empty text gives one. The parts are views into `text` and are valid as long as its characters
// are.
std::vector<std::u16string_view> split(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::u16string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

Parsed<int32_t> parseInt32(std::u16string_view text, int base) noexcept {
  return parseInteger<int32_t>(text, base);
}
Parsed<uint32_t> parseUInt32(std::u16string_view text, int base) noexcept {
  return parseInteger<uint32_t>(text, base);
}
Parsed<int64_t> parseInt64(std::u16string_view text, int base) noexcept {
  return parseInteger<int64_t>(text, base);
}
Parsed<uint64_t> parseUInt64(std::u16string_view text, int base) noexcept {
  return parseInteger<uint64_t>(text, base);
}

Parsed<double> parseDouble(std::u16string_view text) noexcept {
  Parsed<double> r;
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  // strtod in the "C" locale reads only ASCII: copy the run of characters a number can hold.
  size_t e = i;
  while (e < text.size() && numberChar(text[e])) ++e;
  const size_t n = e - i;
  if (n == 0) return r;
  char small[128];
  std::string big;
  char* buf = small;
  // The test is >= because the terminating zero needs a place too: 127 characters still fit in the
  // small buffer.
  if (n >= sizeof small) {
    // The function is noexcept, so a failed allocation must be caught here; it is reported as
    // nothing converted.
    try {
      big.resize(n + 1);
    } catch (...) {
      return r;
    }
    buf = big.data();
  }
  for (size_t k = 0; k < n; ++k) buf[k] = static_cast<char>(text[i + k]);
  buf[n] = 0;
  char* end = nullptr;
  const int savedErrno = errno;
  // strtod_l reports a range error through errno and leaves it alone on success, so it has to be
  // cleared first. The caller's value is put back afterwards.
  errno = 0;
  const double v = strtod_l(buf, &end, text_detail::cLocale());
  const bool range = errno == ERANGE;
  errno = savedErrno;
  if (end == buf) return r;
  r.value = v;
  // Skipped spaces count towards the length: "  1.5x" gives 2 + 3 = 5.
  r.length = i + static_cast<size_t>(end - buf);
  r.outOfRange = range;
  return r;
}

std::u16string toText(int64_t value) {
  // Large enough for the longest value, "-9223372036854775808" with 20 characters, so the result
  // needs no error check.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return asciiToU16(buf, static_cast<size_t>(res.ptr - buf));
}

std::u16string toText(uint64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return asciiToU16(buf, static_cast<size_t>(res.ptr - buf));
}

std::u16string toText(double value, int precision) {
  if (std::isnan(value)) return std::signbit(value) ? u"-nan" : u"nan";
  if (std::isinf(value)) return value < 0 ? u"-inf" : u"inf";
  char buf[192];
  std::to_chars_result res;
  if (precision >= 0) {
    // Exactly printf's %.<precision>g (to_chars takes the same precision, 0 meaning 1).
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, std::min(precision, 120));
    if (res.ec != std::errc()) return u"?";
    return asciiToU16(buf, static_cast<size_t>(res.ptr - buf));
  }
  // Shortest round-trip digits, laid out as %g would: scientific when the exponent is below -4 or
  // at least the count of significant digits (and at least 6, %g's default precision).
  res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (res.ec != std::errc()) return u"?";
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  // from_chars accepts a minus but no plus, hence the extra step over a '+' after the 'e'.
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  int digits = 0;
  for (size_t k = 0; k < e; ++k) digits += sci[k] >= '0' && sci[k] <= '9';
  // 100000 has exponent 5, below 6, and stays in fixed form; 1000000 has one significant digit and
  // exponent 6 and becomes "1e+06"; 1234567 has seven digits, so exponent 6 is still printed as
  // "1234567".
  if (exponent < -4 || exponent >= std::max(digits, 6)) return asciiToU16(sci.data(), sci.size());
  res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (res.ec != std::errc()) return u"?";
  return asciiToU16(buf, static_cast<size_t>(res.ptr - buf));
}

}  // namespace platform
