/*
 * Expands printf-style formats into UTF-16 or 8-bit strings from an array of tagged arguments
 * instead of C varargs. The public functions build one Engine per call; it copies literal runs,
 * parses each conversion into a Spec and hands that to the printer for its letter. Arguments are
 * taken strictly in order through one shared index, a '*' width or precision before the value it
 * applies to. The argument's own tag decides how it is read, so a letter that does not match its
 * argument still prints something sensible, and a missing argument prints nothing. Number output
 * does not depend on the current locale.
 */
#include "platform/text/format.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/text/utf.h"
#include "platform/text/c_locale.h"

namespace platform {

// Length in units of the argument's own encoding. An explicit length is returned as it stands, so
// embedded zeros count; only the kNulTerminated mark causes a scan for the terminator. A null
// pointer and non-text kinds give 0.
size_t FormatArg::textLength() const noexcept {
  if (kind_ == Kind::kText16) {
    if (!t16_.s) return 0;
    if (t16_.n != kNulTerminated) return t16_.n;
    return std::char_traits<char16_t>::length(t16_.s);
  }
  if (kind_ == Kind::kText8) {
    if (!t8_.s) return 0;
    if (t8_.n != kNulTerminated) return t8_.n;
    return std::strlen(t8_.s);
  }
  return 0;
}

namespace {

// Upper bound for width and precision, whether written as digits or taken by '*', so a bad
// argument cannot ask for gigabytes of padding.
constexpr int kMaxWidth = 4096;

// Length modifiers as parsed. Those that lengthBits maps to 0 leave the integer width to the
// argument's tag; kH, kL and kW also choose the character width in wantsNarrowChar.
enum class Length : uint8_t { kNone, kHH, kH, kL, kLL, kBigL, kJ, kZ, kT, kW, kI, kI32, kI64 };

struct Spec {
  bool minus = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;  // < 0: none
  Length length = Length::kNone;
  char conv = 0;
};

inline bool isDigit(unsigned c) { return c >= '0' && c <= '9'; }

// Width in bits that the length modifier asks for; 0 means the argument's own width.
int lengthBits(Length l) {
  switch (l) {
    case Length::kHH:
      return 8;
    case Length::kH:
      return 16;
    case Length::kI32:
      return 32;
    case Length::kLL:
    case Length::kJ:
    case Length::kI64:
      return 64;
    default:
      return 0;
  }
}

// Truncates toward zero and saturates, because casting an out-of-range double to an integer is
// undefined. The upper literal rounds to 2^63 as a double, so the comparison must be >=: 2^63
// itself no longer fits. NaN gives 0.
int64_t doubleToInt(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Raw bits and natural bit width of a numeric argument; false for text or a missing argument.
bool intBits(const FormatArg* a, uint64_t& bits, int& natural) {
  if (!a) return false;
  switch (a->kind()) {
    case FormatArg::Kind::kInt:
    case FormatArg::Kind::kUInt:
      bits = a->uintValue();
      natural = a->size() * 8;
      return true;
    case FormatArg::Kind::kChar16:
    case FormatArg::Kind::kChar8:
      // Characters count as 32 bits wide, like a char promoted to int in a C varargs call.
      bits = a->uintValue();
      natural = 32;
      return true;
    case FormatArg::Kind::kDouble:
      bits = static_cast<uint64_t>(doubleToInt(a->doubleValue()));
      natural = 64;
      return true;
    case FormatArg::Kind::kPointer:
      bits = a->pointerValue();
      natural = 64;
      return true;
    default:
      return false;
  }
}

bool isText(const FormatArg* a) {
  return a && (a->kind() == FormatArg::Kind::kText16 || a->kind() == FormatArg::Kind::kText8);
}

// One formatting pass over one format. The argument index only moves forward, so an Engine serves
// a single run. Ch is the output unit: char16_t for UTF-16, char for code page text.
template <class Ch>
class Engine {
 public:
  using Out = std::basic_string<Ch>;
  using View = std::basic_string_view<Ch>;

  Engine(Out& out, std::span<const FormatArg> args) : out_(out), args_(args) {}

  // Each call of conversion returns an index past its '%', so the loop always advances, even on
  // malformed input.
  void run(View fmt) {
    const size_t n = fmt.size();
    size_t i = 0;
    while (i < n) {
      // Copy the literal run up to the next '%'.
      size_t j = fmt.find(Ch('%'), i);
      if (j == View::npos) j = n;
      out_.append(fmt.data() + i, j - i);
      if (j >= n) break;
      i = conversion(fmt, j);
    }
  }

 private:
  static constexpr bool kWide = sizeof(Ch) == 2;

  // Gives null once the arguments are used up, and keeps doing so; the printers treat null as
  // nothing to print.
  const FormatArg* next() { return argIndex_ < args_.size() ? &args_[argIndex_++] : nullptr; }

  // An int taken by '*'.
  int starValue() {
    uint64_t bits = 0;
    int natural = 0;
    if (!intBits(next(), bits, natural)) return 0;
    // An argument of up to 32 bits is reread as a signed int, so an unsigned 0xFFFFFFFF counts as
    // -1. The clamp that follows also makes it harmless for the caller to negate the result.
    int64_t v = natural <= 32 ? static_cast<int32_t>(bits) : static_cast<int64_t>(bits);
    if (v > kMaxWidth) v = kMaxWidth;
    if (v < -kMaxWidth) v = -kMaxWidth;
    return static_cast<int>(v);
  }

  // Parses and prints one conversion starting at the '%' at `start`; returns the index after it.
  size_t conversion(View fmt, size_t start) {
    const size_t n = fmt.size();
    size_t i = start + 1;
    // Reads 0 beyond the end, which matches no flag, digit or modifier, so the parser can look
    // ahead without checking bounds at each step.
    auto at = [&](size_t k) -> unsigned { return k < n ? static_cast<unsigned>(fmt[k]) : 0u; };
    // Copies the conversion's source text unchanged, from its '%' up to `end`.
    auto literal = [&](size_t end) {
      out_.append(fmt.data() + start, end - start);
      return end;
    };
    if (at(i) == '%') {
      out_.push_back(Ch('%'));
      return i + 1;
    }
    Spec s;
    // Flags may come in any order and may repeat. A leading 0 is taken here as a flag, so in
    // "%08d" only the 8 reaches the width.
    for (;; ++i) {
      const unsigned c = at(i);
      if (c == '-')
        s.minus = true;
      else if (c == '+')
        s.plus = true;
      else if (c == ' ')
        s.space = true;
      else if (c == '#')
        s.alt = true;
      else if (c == '0')
        s.zero = true;
      else
        break;
    }
    if (at(i) == '*') {
      const int w = starValue();
      // A negative '*' width means left alignment with the absolute width, as in C.
      if (w < 0) {
        s.minus = true;
        s.width = -w;
      } else {
        s.width = w;
      }
      ++i;
    } else {
      while (isDigit(at(i))) {
        // Clamping after every digit keeps the product small (at most 4096 * 10 + 9), so a long
        // run of digits cannot overflow the int.
        s.width = std::min(s.width * 10 + int(at(i) - '0'), kMaxWidth);
        ++i;
      }
    }
    if (at(i) == '.') {
      ++i;
      // A '.' with no digits after it means precision 0, which differs from no precision (-1):
      // "%.0f" of 3.7 prints "4", "%f" prints "3.700000".
      s.precision = 0;
      if (at(i) == '*') {
        const int p = starValue();
        // A negative '*' precision counts as if none had been given.
        s.precision = p < 0 ? -1 : p;
        ++i;
      } else {
        while (isDigit(at(i))) {
          s.precision = std::min(s.precision * 10 + int(at(i) - '0'), kMaxWidth);
          ++i;
        }
      }
    }
    switch (at(i)) {
      case 'h':
        ++i;
        if (at(i) == 'h') {
          s.length = Length::kHH;
          ++i;
        } else {
          s.length = Length::kH;
        }
        break;
      case 'l':
        ++i;
        if (at(i) == 'l') {
          s.length = Length::kLL;
          ++i;
        } else {
          s.length = Length::kL;
        }
        break;
      case 'L':
        s.length = Length::kBigL, ++i;
        break;
      case 'q':
        s.length = Length::kLL, ++i;
        break;
      case 'j':
        s.length = Length::kJ, ++i;
        break;
      case 'z':
        s.length = Length::kZ, ++i;
        break;
      case 't':
        s.length = Length::kT, ++i;
        break;
      case 'w':
        s.length = Length::kW, ++i;
        break;
      case 'I':
        ++i;
        // The digits belong to the modifier only as the full pairs 64 or 32; otherwise the 'I'
        // stands alone and the next character is read as the conversion letter.
        if (at(i) == '6' && at(i + 1) == '4') {
          s.length = Length::kI64;
          i += 2;
        } else if (at(i) == '3' && at(i + 1) == '2') {
          s.length = Length::kI32;
          i += 2;
        } else {
          s.length = Length::kI;
        }
        break;
      default:
        break;
    }
    // The unfinished text is printed as it stands, so "50%" comes out as "50%". Arguments already
    // taken by '*' stay taken.
    if (i >= n) return literal(n);  // the format ends inside the conversion
    const unsigned conv = at(i);
    // Anything outside ASCII becomes 0 and falls to the default case. A negative char turns into a
    // huge unsigned value in `at` and ends up there too.
    s.conv = conv < 0x80 ? static_cast<char>(conv) : 0;
    switch (s.conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        integer(s, next());
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        floating(s, next());
        break;
      case 'c':
      case 'C':
        character(s, next());
        break;
      case 's':
      case 'S':
        text(s, next());
        break;
      case 'p':
        pointer(s, next());
        break;
      case 'n':
        // Takes its argument so that later conversions still meet theirs, but writes nothing
        // through it.
        next();
        break;
      case '%':
        out_.push_back(Ch('%'));
        break;  // "%5%" prints "%", as C does
      default:
        // An unknown letter is copied with its whole prefix and takes no value argument: "%5y"
        // prints "%5y".
        return literal(i + 1);
    }
    return i + 1;
  }

  void pad(size_t count, Ch c) {
    if (count) out_.append(count, c);
  }

  // Appends an ASCII body with the width applied; `zeroFrom` is where zero padding goes (after the
  // sign and prefix) or npos for space padding.
  void putPadded(const Spec& s, const char* body, size_t len, size_t zeroFrom = std::string::npos) {
    // With zeroFrom set, the zeros go between the sign and the digits: "-1.500000" with zeroFrom 1
    // and width 10 becomes "-01.500000". Left alignment overrides zero padding and fills with
    // spaces on the right.
    const size_t w = static_cast<size_t>(s.width);
    const size_t fill = len < w ? w - len : 0;
    if (!s.minus && zeroFrom != std::string::npos) {
      appendAscii(body, zeroFrom);
      pad(fill, Ch('0'));
      appendAscii(body + zeroFrom, len - zeroFrom);
      return;
    }
    if (!s.minus) pad(fill, Ch(' '));
    appendAscii(body, len);
    if (s.minus) pad(fill, Ch(' '));
  }

  void appendAscii(const char* p, size_t len) {
    if constexpr (kWide) {
      const size_t at = out_.size();
      out_.resize(at + len);
      for (size_t k = 0; k < len; ++k) out_[at + k] = static_cast<unsigned char>(p[k]);
    } else {
      out_.append(p, len);
    }
  }

  void integer(Spec s, const FormatArg* a) {
    uint64_t bits = 0;
    int natural = 0;
    if (!intBits(a, bits, natural)) {
      // Text under an integer conversion prints in full as text; the precision is a digit count
      // here, so it is not used to cut it.
      if (isText(a)) textBody(s, *a, /*maxUnits=*/-1);
      return;
    }
    int width = lengthBits(s.length);
    // Narrower arguments are printed as 32-bit values, following C's promotion to int, unless hh
    // or h asks for fewer bits.
    if (width == 0) width = natural < 32 ? 32 : natural;
    const bool isSigned = s.conv == 'd' || s.conv == 'i';
    bool negative = false;
    // Keeps the low `width` bits: "%hhx" of 0x1FF prints "ff". Width 64 is handled apart because
    // shifting a 64-bit value by 64 is undefined.
    uint64_t mag = width == 64 ? bits : bits & ((uint64_t{1} << width) - 1);
    if (isSigned && width < 64 && (mag >> (width - 1)) & 1) mag |= ~uint64_t{0} << width;  // sign-extend
    if (isSigned && static_cast<int64_t>(mag) < 0) {
      negative = true;
      // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude 2^63 does not
      // fit int64_t. For a 32-bit 0xFFFFFFFF under %d, the sign extension gives all ones and this
      // gives 1, printed as "-1".
      mag = 0 - mag;
    }
    putInteger(s, mag, negative, isSigned);
  }

  void putInteger(const Spec& s, uint64_t mag, bool negative, bool isSigned) {
    // The longest case is a 64-bit value in octal, 22 digits. Precision zeros are not stored here
    // but appended separately, so they need no room.
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    const unsigned base = s.conv == 'o' ? 8 : (s.conv == 'x' || s.conv == 'X') ? 16 : 10;
    const char* set = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Fills from the back, lowest digit first. A zero value yields no digits; the precision rules
    // below decide whether a "0" appears.
    for (uint64_t v = mag; v; v /= base) *--p = set[v % base];
    size_t nd = static_cast<size_t>(end - p);
    // Precision: minimum digit count; ".0" with a zero value prints no digits at all.
    size_t zeros = 0;
    if (s.precision >= 0) {
      // "%.5d" of 42 has two digits and gets three zeros: "00042".
      if (static_cast<size_t>(s.precision) > nd) zeros = s.precision - nd;
    } else if (nd == 0) {
      zeros = 1;
    }
    // '#' with octal guarantees a leading zero but adds none where the precision already did. It
    // also makes "%#.0o" of 0 print "0" rather than nothing.
    if (base == 8 && s.alt && zeros == 0 && (nd == 0 || *p != '0')) zeros = 1;
    // At most two characters are used: a sign occurs only with signed decimal, "0x" only with
    // hexadecimal.
    char prefix[3];
    size_t np = 0;
    if (isSigned) {
      if (negative)
        prefix[np++] = '-';
      else if (s.plus)
        prefix[np++] = '+';
      else if (s.space)
        prefix[np++] = ' ';
    }
    if (base == 16 && s.alt && mag != 0) {
      prefix[np++] = '0';
      prefix[np++] = s.conv;
    }
    const size_t len = np + zeros + nd;
    const size_t w = static_cast<size_t>(s.width);
    size_t fill = len < w ? w - len : 0;
    // As in C, a precision or left alignment switches off the 0 flag for integers.
    const bool zeroPad = s.zero && !s.minus && s.precision < 0;
    if (!s.minus && !zeroPad) pad(fill, Ch(' '));
    appendAscii(prefix, np);
    // Width zeros join the precision zeros after the prefix: "%#06x" of 255 has length 4, so a
    // fill of 2 gives "0x00ff".
    if (zeroPad) zeros += fill;
    pad(zeros, Ch('0'));
    appendAscii(p, nd);
    if (s.minus) pad(fill, Ch(' '));
  }

  // Numbers of other kinds are converted to double by value, not by reinterpreting their bits, so
  // "%f" of the integer 3 prints "3.000000".
  void floating(Spec s, const FormatArg* a) {
    double d;
    if (!a) return;
    switch (a->kind()) {
      case FormatArg::Kind::kDouble:
        d = a->doubleValue();
        break;
      case FormatArg::Kind::kInt:
        d = static_cast<double>(a->intValue());
        break;
      case FormatArg::Kind::kUInt:
      case FormatArg::Kind::kChar16:
      case FormatArg::Kind::kChar8:
        d = static_cast<double>(a->uintValue());
        break;
      case FormatArg::Kind::kPointer:
        d = static_cast<double>(a->pointerValue());
        break;
      case FormatArg::Kind::kText16:
      case FormatArg::Kind::kText8:
        textBody(s, *a, -1);
        return;
      default:
        return;
    }
    putDouble(s, d);
  }

  void putDouble(const Spec& s, double d) {
    // '#' and hexadecimal floats go through snprintf: to_chars has no alternate form, and the fast
    // path only selects among fixed, scientific and general.
    if (!s.alt && s.conv != 'a' && s.conv != 'A' && putDoubleFast(s, d)) return;
    char spec[32];
    char* q = spec;
    *q++ = '%';
    if (s.minus) *q++ = '-';
    if (s.plus) *q++ = '+';
    if (s.space) *q++ = ' ';
    if (s.alt) *q++ = '#';
    if (s.zero) *q++ = '0';
    *q++ = '*';
    *q++ = '.';
    *q++ = '*';
    *q++ = s.conv;
    *q = 0;
    // Without a precision C uses 6 (and %a the exact digits): pass -1 for "none".
    const int prec = s.precision;
    char buf[128];
    // uselocale changes only the calling thread. The old locale must be restored on both ways out,
    // or the thread's later C library calls would keep running in the "C" locale.
    const locale_t old = uselocale(text_detail::cLocale());
    int len = std::snprintf(buf, sizeof buf, spec, s.width, prec, d);
    // snprintf returns the full length even when it truncates, so a second call with a buffer of
    // that size plus the terminator gets everything. A negative result prints nothing.
    if (len >= static_cast<int>(sizeof buf)) {
      std::string big(static_cast<size_t>(len) + 1, '\0');
      len = std::snprintf(big.data(), big.size(), spec, s.width, prec, d);
      uselocale(old);
      if (len > 0) appendAscii(big.data(), static_cast<size_t>(len));
      return;
    }
    uselocale(old);
    if (len > 0) appendAscii(buf, static_cast<size_t>(len));
  }

  // The common conversions without '#', through to_chars, which is specified to give printf's digits
  // for the same precision and never looks at the locale. False when the text does not fit the
  // buffer; the caller then uses snprintf.
  bool putDoubleFast(const Spec& s, double d) {
    // Setting bit 0x20 turns an ASCII letter to lower case, so 'F' and 'f' share a format; the
    // case is applied to the finished text further down.
    const char lower = static_cast<char>(s.conv | 0x20);
    const std::chars_format fmt = lower == 'f'   ? std::chars_format::fixed
                                  : lower == 'e' ? std::chars_format::scientific
                                                 : std::chars_format::general;
    const int prec = s.precision < 0 ? 6 : s.precision;
    char buf[160];
    char* p = buf;
    // The sign is taken from the sign bit and the digits from the absolute value, so -0.0 keeps
    // its minus and '+' or ' ' can take the same place.
    const bool negative = std::signbit(d);
    if (negative)
      *p++ = '-';
    else if (s.plus)
      *p++ = '+';
    else if (s.space)
      *p++ = ' ';
    const size_t signLen = static_cast<size_t>(p - buf);
    const bool finite = std::isfinite(d);
    if (!finite) {
      const char* word = std::isnan(d) ? "nan" : "inf";
      std::memcpy(p, word, 3);
      p += 3;
    } else {
      const auto r = std::to_chars(p, buf + sizeof buf, std::fabs(d), fmt, prec);
      // Nothing has been appended to the output yet, so the caller can start over with snprintf.
      // This happens for example with "%f" of 1e200, which needs over 200 characters.
      if (r.ec != std::errc()) return false;
      p = r.ptr;
    }
    if (s.conv != lower) {
      for (char* c = buf + signLen; c < p; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 0x20);
    }
    const size_t len = static_cast<size_t>(p - buf);
    // Infinity and NaN are padded with spaces even under the 0 flag, since zeros before a word
    // would make no sense.
    putPadded(s, buf, len, s.zero && finite ? signLen : std::string::npos);
    return true;
  }

  // Whether %s/%c in this conversion asks for the other width of text than the format's own. The
  // argument's tag decides how it converts; this only matters for bare integers under %c.
  bool wantsNarrowChar(const Spec& s) const {
    if (s.length == Length::kH) return true;
    if (s.length == Length::kL || s.length == Length::kW) return false;
    return kWide ? s.conv == 'C' : s.conv == 'c';
  }

  // Works out both a code point and a code page byte, because the output width decides only at the
  // end which one is written. Precision plays no part.
  void character(Spec s, const FormatArg* a) {
    if (!a) return;
    char32_t cp;  // a code point for wide output
    unsigned char byte = 0;
    switch (a->kind()) {
      case FormatArg::Kind::kText16:
      case FormatArg::Kind::kText8:
        textBody(s, *a, 1);
        return;
      case FormatArg::Kind::kChar8:
        byte = static_cast<unsigned char>(a->uintValue());
        cp = codePageToChar(byte);
        break;
      case FormatArg::Kind::kChar16:
        cp = static_cast<char32_t>(a->uintValue());
        if (cp > 0x10FFFF) cp = kReplacementChar;
        // charToCodePage takes a single UTF-16 unit, so code points above 0xFFFF become '?' in
        // narrow output.
        byte = cp > 0xFFFF ? '?' : static_cast<unsigned char>(charToCodePage(static_cast<char16_t>(cp)));
        break;
      default: {
        uint64_t bits = 0;
        int natural = 0;
        intBits(a, bits, natural);
        if (wantsNarrowChar(s)) {
          byte = static_cast<unsigned char>(bits);
          cp = codePageToChar(byte);
        } else {
          // A bare integer counts as one UTF-16 unit; higher bits are dropped.
          cp = static_cast<char16_t>(bits);
          byte = static_cast<unsigned char>(charToCodePage(static_cast<char16_t>(cp)));
        }
      }
    }
    size_t units = 1;
    // Width counts output units, so a code point that needs a surrogate pair uses up two columns.
    if constexpr (kWide) units = cp > 0xFFFF ? 2 : 1;
    const size_t w = static_cast<size_t>(s.width);
    const size_t fill = units < w ? w - units : 0;
    if (!s.minus) pad(fill, Ch(' '));
    if constexpr (kWide) {
      if (cp > 0xFFFF) {
        // The 20 bits above 0x10000 are split ten and ten: U+1F600 leaves 0xF600, giving 0xD83D
        // and 0xDE00.
        out_.push_back(static_cast<Ch>(0xD800 + ((cp - 0x10000) >> 10)));
        out_.push_back(static_cast<Ch>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        out_.push_back(static_cast<Ch>(cp));
      }
    } else {
      out_.push_back(static_cast<Ch>(byte));
    }
    if (s.minus) pad(fill, Ch(' '));
  }

  // Accepts any kind of argument under %s and reroutes by tag. Spec is a copy, so the conversion
  // letter can be replaced with one the numeric printers understand.
  void text(Spec s, const FormatArg* a) {
    if (!a) return;
    switch (a->kind()) {
      case FormatArg::Kind::kText16:
      case FormatArg::Kind::kText8:
        textBody(s, *a, s.precision);
        return;
      case FormatArg::Kind::kChar16:
      case FormatArg::Kind::kChar8:
        character(s, a);
        return;
      case FormatArg::Kind::kDouble:
        s.conv = 'g';
        putDouble(s, a->doubleValue());
        return;
      case FormatArg::Kind::kPointer:
        if (a->pointerValue() == 0) {
          putNull(s);
        } else {
          pointer(s, a);
        }
        return;
      default:
        s.conv = a->kind() == FormatArg::Kind::kInt ? 'd' : 'u';
        // Under %s the precision limits text length; kept, it would become a minimum digit count
        // and "%.3s" of 5 would print "005".
        s.precision = -1;
        integer(s, a);
        return;
    }
  }

  void putNull(const Spec& s) {
    static constexpr char kNull[] = "(null)";
    size_t len = sizeof kNull - 1;
    // The precision cuts this placeholder like other text: "%.3s" of a null string prints "(nu".
    if (s.precision >= 0 && static_cast<size_t>(s.precision) < len) len = s.precision;
    putPadded(s, kNull, len);
  }

  // Prints a text argument, at most `maxUnits` characters (< 0: all), with the width applied.
  void textBody(const Spec& s, const FormatArg& a, int maxUnits) {
    const bool wide = a.kind() == FormatArg::Kind::kText16;
    if (wide ? a.text16() == nullptr : a.text8() == nullptr) {
      putNull(s);
      return;
    }
    size_t len = a.textLength();
    // The limit counts units of the argument, before any conversion to the output's encoding.
    const size_t limit = maxUnits < 0 ? len : static_cast<size_t>(maxUnits);
    const size_t w = static_cast<size_t>(s.width);
    if (wide) {
      std::u16string_view v(a.text16(), len);
      if (limit < len) {
        len = limit;
        // Never cut a surrogate pair in half.
        if (len > 0 && v[len - 1] >= 0xD800 && v[len - 1] <= 0xDBFF && v[len] >= 0xDC00 && v[len] <= 0xDFFF)
          --len;
        v = v.substr(0, len);
      }
      if constexpr (kWide) {
        const size_t fill = len < w ? w - len : 0;
        if (!s.minus) pad(fill, Ch(' '));
        out_.append(v);
        if (s.minus) pad(fill, Ch(' '));
      } else {
        // The byte count in the code page is known only after converting, so the text is appended
        // first and right alignment inserts its spaces in front of it afterwards.
        const size_t at = out_.size();
        appendCodePage(out_, v);
        const size_t got = out_.size() - at;
        if (got < w) {
          if (s.minus)
            pad(w - got, ' ');
          else
            out_.insert(at, w - got, ' ');
        }
      }
    } else {
      std::string_view v(a.text8(), std::min(len, limit));
      const size_t fill = v.size() < w ? w - v.size() : 0;
      if (!s.minus) pad(fill, Ch(' '));
      if constexpr (kWide) {
        appendFromCodePage(out_, v);
      } else {
        out_.append(v);
      }
      if (s.minus) pad(fill, Ch(' '));
    }
  }

  // Prints 16 upper-case hexadecimal digits without "0x", padded with spaces; precision is
  // ignored. For a text argument it prints the address of the text, not its content.
  void pointer(Spec s, const FormatArg* a) {
    if (!a) return;
    uint64_t bits = 0;
    int natural = 0;
    if (isText(a)) {
      bits = a->kind() == FormatArg::Kind::kText16 ? reinterpret_cast<uintptr_t>(a->text16())
                                                   : reinterpret_cast<uintptr_t>(a->text8());
    } else {
      intBits(a, bits, natural);
    }
    char digits[16];
    for (int k = 15; k >= 0; --k, bits >>= 4) digits[k] = "0123456789ABCDEF"[bits & 15];
    s.zero = false;
    putPadded(s, digits, sizeof digits);
  }

  Out& out_;
  std::span<const FormatArg> args_;
  size_t argIndex_ = 0;
};

}  // namespace

// Appends and keeps what `out` already holds. The reservation is only an estimate of 8 units per
// argument. Neither the format nor a text argument may point into `out`, since growing it can move
// its buffer while they are still being read.
void appendFormat(std::u16string& out, std::u16string_view fmt, std::span<const FormatArg> args) {
  out.reserve(out.size() + fmt.size() + 8 * args.size());
  Engine<char16_t>(out, args).run(fmt);
}

void appendFormat8(std::string& out, std::string_view fmt, std::span<const FormatArg> args) {
  out.reserve(out.size() + fmt.size() + 8 * args.size());
  Engine<char>(out, args).run(fmt);
}

// Text arguments are held by pointer, so the strings behind `args` must live until this returns.
std::u16string formatTextArgs(std::u16string_view fmt, std::span<const FormatArg> args) {
  std::u16string out;
  appendFormat(out, fmt, args);
  return out;
}

std::string formatText8Args(std::string_view fmt, std::span<const FormatArg> args) {
  std::string out;
  appendFormat8(out, fmt, args);
  return out;
}

}  // namespace platform

namespace platform::text_detail {

// Created once on first use and kept for the life of the process, so the handle may be used at any
// time and must not be freed by callers. Initialization of a function's static is thread-safe in
// C++.
locale_t cLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace platform::text_detail
