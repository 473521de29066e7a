// The format text of MSGWR: checking it against the format rule and formatting one value with it.
//
// A format holds literal text and at most one conversion ("%%", also written with flags as "%5%", is a
// literal percent and not counted):
//   "%c" or "%C", or
//   "%", flags (- + blank # 0), a width, a precision (".digits"), an optional size letter h, l or L and a
//   conversion letter from d e f g i o u x s (either case).
// Anything else after a "%" breaks the rule: another letter, a '*' (it would take a second value), a
// backslash, a second conversion, or the end of the text inside a conversion. "L" before e, E, f, g or
// G marks a long floating conversion.
//
// Formatting never hands the format text itself to a formatter: the literal parts are copied (each
// percent literal as one '%'), and the one conversion, rebuilt from its checked parts, formats the one
// value passed, converted to the type the conversion takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace serlink {

// What the conversion of a format takes.
enum class FormatValue : uint8_t {
  kNone,     // the format has no conversion
  kInteger,  // d i o u x X
  kFloating, // e E f F g G
  kCharacter,// c C
  kText,     // s S
};

struct FormatCheck {
  bool valid = false;
  FormatValue value = FormatValue::kNone;
  bool longFloating = false;  // "L" with a floating conversion
  size_t start = 0;           // the conversion: [start, end) of the text
  size_t end = 0;
};

// Checks `format` against the format rule.
FormatCheck CheckFormat(std::u16string_view format);

// The value handed to the conversion, by the type of the operand it came from.
struct FormatInput {
  enum class Kind : uint8_t { kBlank, kInteger, kFloating, kText } kind = Kind::kBlank;
  int32_t integer = 0;
  double floating = 0;
  std::u16string_view text;
};

// Appends the text of a format that passed CheckFormat, with `input` converted to the type its conversion
// takes: a DINT or an LREAL feed numeric and character conversions (an LREAL cut towards zero and
// limited to the DINT range for integer ones, NaN as 0), a STRING feeds "%s", a blank operand gives 0 or
// the empty text. False (nothing appended) when the format breaks the rule or the value cannot feed its
// conversion (a number for "%s", a STRING for a numeric conversion).
bool AppendFormatted(std::u16string& out, std::u16string_view format, const FormatInput& input);

}  // namespace serlink
