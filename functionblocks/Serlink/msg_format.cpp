/*
 * Scans a format text for its percent conversions, decides whether it holds at most one that takes
 * a value, and formats one value through a conversion rebuilt from the scanned parts. CheckFormat
 * and AppendFormatted both rest on ScanSpec, so the check and the formatting read a conversion the
 * same way. AppendFormatted runs CheckFormat itself, so a caller needs no check beforehand, and it
 * settles each refusal before it appends the first character. Nothing is kept between calls.
 */
#include "functionblocks/Serlink/msg_format.h"

#include <array>

#include "functionblocks/common/fb_common.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace serlink {
namespace {

// The largest size_t cannot be a position in a text, so it can stand for "no end".
constexpr size_t kInvalid = std::u16string_view::npos;

bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// One conversion that starts with the '%' at `at`.
struct Spec {
  size_t end = kInvalid;   // one past its last character; kInvalid when it breaks the rule
  bool percent = false;    // a literal percent
  size_t flagsStart = 0;   // flags, width and precision: [flagsStart, flagsEnd)
  size_t flagsEnd = 0;
  char16_t size = 0;       // h, l, L or 0
  char16_t letter = 0;     // the conversion letter as written
};

// Reads flags, width, precision, size and letter greedily in that order. A return that leaves end
// at kInvalid is how a broken conversion is reported. For "%-5.2Lf" at 0 the flags range is [1,
// 5), size is L, letter is f and end is 7.
Spec ScanSpec(std::u16string_view f, size_t at) {
  Spec s;
  size_t i = at + 1;
  // The character conversion is taken only directly after the percent. In "%5c" the letter reaches
  // the switch below, which does not list c, so that text is refused.
  if (i < f.size() && (f[i] == u'c' || f[i] == u'C')) {
    s.letter = f[i];
    s.end = i + 1;
    return s;
  }
  s.flagsStart = i;
  while (i < f.size() && (f[i] == u'-' || f[i] == u'+' || f[i] == u' ' || f[i] == u'#' || f[i] == u'0')) ++i;
  while (i < f.size() && IsDigit(f[i])) ++i;
  // The digits after the point may be missing: "%.f" passes.
  if (i < f.size() && f[i] == u'.') {
    ++i;
    while (i < f.size() && IsDigit(f[i])) ++i;
  }
  s.flagsEnd = i;
  if (i >= f.size()) return s;
  // Tested before the size letter, so "%5%" is a literal percent while "%l%" fails at the letter
  // test.
  if (f[i] == u'%') {
    // "%%", or a percent with flags as C prints it.
    s.percent = true;
    s.end = i + 1;
    return s;
  }
  if (f[i] == u'h' || f[i] == u'l' || f[i] == u'L') s.size = f[i++];
  if (i >= f.size() || !IsLetter(f[i])) return s;  // '*', '\', '$', another symbol, or the end
  switch (Lower(f[i])) {
    case u'd':
    case u'e':
    case u'f':
    case u'g':
    case u'i':
    case u'o':
    case u'u':
    case u'x':
    case u's':
      s.letter = f[i];
      s.end = i + 1;
      return s;
    // Letters such as n, with which C's printf stores through its argument, and p end here with
    // end still at kInvalid.
    default:
      return s;
  }
}

FormatValue ValueOf(char16_t letter) {
  switch (Lower(letter)) {
    case u'e':
    case u'f':
    case u'g':
      return FormatValue::kFloating;
    case u'c':
      return FormatValue::kCharacter;
    case u's':
      return FormatValue::kText;
    // Callers pass letters that ScanSpec accepted, so this leaves d, i, o, u and x.
    default:
      return FormatValue::kInteger;
  }
}

// Literal text of a checked format: every percent conversion in it is a literal percent.
void AppendLiteral(std::u16string& out, std::u16string_view f, size_t from, size_t to) {
  for (size_t i = from; i < to;) {
    if (f[i] != u'%') {
      out.push_back(f[i++]);
      continue;
    }
    out.push_back(u'%');
    // Jumping to the end of the conversion drops its flags and digits, so "%5%" gives one '%'.
    // AppendFormatted passes ranges that stop at a conversion or at the end of the text, so no
    // literal percent is cut in two.
    i = ScanSpec(f, i).end;
  }
}

}  // namespace

FormatCheck CheckFormat(std::u16string_view format) {
  FormatCheck check;
  bool seen = false;
  for (size_t i = 0; i < format.size();) {
    if (format[i] != u'%') {
      ++i;
      continue;
    }
    const Spec s = ScanSpec(format, i);
    // A fresh result also discards the value and positions recorded for an earlier conversion.
    if (s.end == kInvalid) return FormatCheck{};
    if (!s.percent) {
      if (seen) return FormatCheck{};
      seen = true;
      check.value = ValueOf(s.letter);
      check.longFloating = s.size == u'L' && check.value == FormatValue::kFloating;
      check.start = i;
      check.end = s.end;
    }
    // Goes past the whole conversion; otherwise the second '%' of "%%" would be read as the start
    // of another one.
    i = s.end;
  }
  check.valid = true;
  return check;
}

bool AppendFormatted(std::u16string& out, std::u16string_view format, const FormatInput& input) {
  const FormatCheck check = CheckFormat(format);
  if (!check.valid) return false;
  using Kind = FormatInput::Kind;
  const bool numeric = input.kind == Kind::kInteger || input.kind == Kind::kFloating;
  // A blank input passes for each conversion, and a format without a conversion takes any input
  // and ignores it.
  switch (check.value) {
    case FormatValue::kInteger:
    case FormatValue::kFloating:
    case FormatValue::kCharacter:
      if (input.kind == Kind::kText) return false;
      break;
    case FormatValue::kText:
      if (numeric) return false;
      break;
    case FormatValue::kNone:
      break;
  }
  if (check.value == FormatValue::kNone) {
    AppendLiteral(out, format, 0, format.size());
    return true;
  }

  // The conversion rebuilt from its checked parts: '%', flags, width and precision, size, letter.
  const Spec s = ScanSpec(format, check.start);
  std::array<char16_t, 300> spec{};
  size_t n = 0;
  spec[n++] = u'%';
  if (check.value != FormatValue::kCharacter) {
    // Stops with three places left, so the size letter and the conversion letter fit behind even
    // the longest run of digits.
    for (size_t i = s.flagsStart; i < s.flagsEnd && n + 3 < spec.size(); ++i) spec[n++] = format[i];
    if (s.size != 0) spec[n++] = s.size;
  }
  char16_t letter = s.letter;
  switch (Lower(letter)) {
    case u'd':
    case u'i':
    case u'o':
    case u'u':
    case u's':
    case u'c':
      letter = Lower(letter);
      break;
    default:  // x e f g keep their case: it is the case of the digits and the exponent
      break;
  }
  spec[n++] = letter;
  const std::u16string_view conversion(spec.data(), n);

  const double asDouble = input.kind == Kind::kFloating ? input.floating
                          : input.kind == Kind::kInteger ? static_cast<double>(input.integer)
                                                         : 0.0;
  const int32_t asInteger = input.kind == Kind::kInteger    ? input.integer
                            : input.kind == Kind::kFloating ? cfb::TruncToDInt(input.floating)
                                                            : 0;
  AppendLiteral(out, format, 0, check.start);
  switch (check.value) {
    case FormatValue::kInteger:
      platform::appendText(out, conversion, asInteger);
      break;
    case FormatValue::kFloating:
      platform::appendText(out, conversion, asDouble);
      break;
    case FormatValue::kCharacter:
      // The cast keeps the low eight bits, so 321 selects code 65.
      platform::appendText(out, conversion, platform::codePageToChar(static_cast<unsigned char>(asInteger)));
      break;
    case FormatValue::kText:
      platform::appendText(out, conversion, input.kind == Kind::kText ? input.text : std::u16string_view());
      break;
    case FormatValue::kNone:
      break;
  }
  AppendLiteral(out, format, check.end, format.size());
  return true;
}

}  // namespace serlink
