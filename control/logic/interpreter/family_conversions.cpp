// The conversion instructions between texts, numbers and arrays, and the 0-or-1 conversions. Every one
// is [op, operand 1, operand 2] (3 words).
//
//   127 [op, String source, String destination]   the source's stored text (AssignFromString)
//   128 [op, DInt array source, String dest]       four characters per element through the code page
//   129 [op, String source, DInt array dest]       four characters per element, the rest 0
//   253 [op, Bool/DInt source, Bool destination]   1 when the source's value word is nonzero, else 0
//   254 [op, Bool/DInt source, DInt destination]   the same into a DInt
//   270 [op, String source, DInt destination]      the text read as a decimal integer
//   271 [op, String source, DReal destination]     the text read as a decimal floating-point number
//   272 [op, String source, Bool destination]      as 270, the integer stored as the Bool's value word
//   273 [op, String destination, DInt source]      the value in decimal
//   274 [op, String destination, DReal source]     the value as "%.15f", or "%.15E" when it is nonzero and
//                                                  below 0.0001 or above 999999999999999.0 in magnitude
//   275 [op, String destination, Bool source]      "1" when the value word is nonzero, else "0"
// 253 and 254 run whatever the power flag holds; every other one only when it is nonzero. None changes
// the power flag or raises a fault: a text that holds no number converts to 0.
//
// Reading numbers (the text before its first zero unit, read whole):
//  - 270 and 272 use platform::parseInt32 in base 10: white space, an optional sign, decimal digits up
//    to the first other character; no digits give 0; a number beyond the 32-bit range gives the nearest
//    limit (-2147483648 or 2147483647).
//  - 271 reads only the decimal form: white space, an optional sign, digits with an optional "." and
//    fraction (at least one digit in all), then an optional exponent ("e" or "E", optional sign,
//    digits; without digits it is not part of the number). Anything else gives 0.0: unlike
//    platform::parseDouble, "0x10" reads as 0.0 (the "0" before the "x"), and "inf" and "nan" as 0.0. A
//    number beyond the double range gives the infinity of its sign, one below it 0.0 of its sign.
// Printing (273 to 275) uses platform::appendFormat ("%d", "%.15f", "%.15E") in the "C" rules: '.' as the
// decimal point, an exponent of at least two digits, "nan", "-nan", "INF", "-INF" as printf prints them
// (a NaN prints in fixed notation, an infinity in exponent notation).
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/text_workspace.h"
#include "control/variables/array_variables.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"

namespace control {
namespace {

using Text = std::u16string_view;

template <class T>
inline T* Operand(CodeWord word) {
  return reinterpret_cast<T*>(word);
}
inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// ---- Moves between Strings and DInt arrays (the code generator emits them for typed operands) ----

FamilyStep MoveString(FamilyFrame& f) {
  if (f.power != 0) Operand<StringVariable>(f.ip[2])->AssignFromString(*Operand<StringVariable>(f.ip[1]));
  return Skip(f, 3);
}

FamilyStep DIntArrayToString(FamilyFrame& f) {
  if (f.power != 0) Operand<StringVariable>(f.ip[2])->SetFromDIntArray(*Operand<DIntArray>(f.ip[1]));
  return Skip(f, 3);
}

FamilyStep StringToDIntArray(FamilyFrame& f) {
  if (f.power != 0) Operand<DIntArray>(f.ip[2])->SetFromString(*Operand<StringVariable>(f.ip[1]));
  return Skip(f, 3);
}

// ---- 0 or 1, whatever the power flag ----

FamilyStep ToOneBool(FamilyFrame& f) {
  StoreWord(f.ip[2], WordOperand(f.ip[1]) != 0 ? 1 : 0);
  return Skip(f, 3);
}

// ---- Text to number ----

FamilyStep TextToInteger(FamilyFrame& f) {
  if (f.power != 0) StoreWord(f.ip[2], platform::parseInt32(TextOperand(f.ip[1]), 10).value);
  return Skip(f, 3);
}

// The decimal number at the start of `text` (after white space), 0.0 when there is none.
double ReadDecimal(Text text) {
  const TextWorkspace& w = CurrentTextWorkspace();
  char* out = w.ascii;
  const size_t room = w.capacity - 1;
  size_t n = 0;
  size_t i = 0;
  while (i < text.size() && platform::isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Digits, with the count of digits before the point that follow the leading zeros (for the order of
  // magnitude of a number beyond the double range).
  size_t digits = 0;
  int64_t magnitude = 0;
  bool significant = false;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
    significant = significant || text[i] != u'0';
    if (significant) ++magnitude;
    if (n < room) out[n++] = static_cast<char>(text[i]);
  }
  if (i < text.size() && text[i] == u'.') {
    if (n < room) out[n++] = '.';
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
      if (!significant) {
        if (text[i] == u'0') --magnitude;
        significant = text[i] != u'0';
      }
      if (n < room) out[n++] = static_cast<char>(text[i]);
    }
  }
  if (digits == 0) return 0.0;
  if (i + 1 < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    size_t k = i + 1;
    bool minus = false;
    if (text[k] == u'+' || text[k] == u'-') minus = text[k++] == u'-';
    if (k < text.size() && IsDigit(text[k])) {
      if (n < room) out[n++] = 'e';
      if (minus && n < room) out[n++] = '-';
      int64_t exponent = 0;
      for (; k < text.size() && IsDigit(text[k]); ++k) {
        if (n < room) out[n++] = static_cast<char>(text[k]);
        exponent = std::min<int64_t>(exponent * 10 + (text[k] - u'0'), int64_t{1} << 40);
      }
      magnitude += minus ? -exponent : exponent;
    }
  }
  double value = 0.0;
  const std::from_chars_result r = std::from_chars(out, out + n, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    value = significant && magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

FamilyStep TextToReal(FamilyFrame& f) {
  if (f.power != 0) {
    auto* destination = Operand<Variable>(f.ip[2]);
    const double value = ReadDecimal(TextOperand(f.ip[1]));
    if (destination->GetType() == VarType::kDReal) static_cast<DRealVariable*>(destination)->SetValue(value);
  }
  return Skip(f, 3);
}

// ---- Number to text ----

template <class... A>
void StoreFormatted(CodeWord destination, std::u16string_view format, const A&... args) {
  std::u16string& text = *CurrentTextWorkspace().format;
  text.clear();
  platform::appendText(text, format, args...);
  StoreText(destination, text.data(), static_cast<uint32_t>(text.size()));
}

FamilyStep IntegerToText(FamilyFrame& f) {
  if (f.power != 0) StoreFormatted(f.ip[1], u"%d", WordOperand(f.ip[2]));
  return Skip(f, 3);
}

// Fixed notation for 0 and for magnitudes from 0.0001 to 999999999999999.0, both included (and for a
// NaN); exponent notation otherwise.
bool FixedNotation(double x) {
  constexpr double kLargest = 999999999999999.0;
  constexpr double kSmallest = 0.0001;
  if (x >= 0) return x == 0 || !(x > kLargest || x < kSmallest);
  return !(x < -kLargest || x > -kSmallest);
}

FamilyStep RealToText(FamilyFrame& f) {
  if (f.power != 0) {
    const auto* source = Operand<Variable>(f.ip[2]);
    const double x =
        source->GetType() == VarType::kDReal ? static_cast<const DRealVariable*>(source)->GetValue() : 0.0;
    StoreFormatted(f.ip[1], FixedNotation(x) ? u"%.15f" : u"%.15E", x);
  }
  return Skip(f, 3);
}

FamilyStep BoolToText(FamilyFrame& f) {
  if (f.power != 0) StoreText(f.ip[1], WordOperand(f.ip[2]) != 0 ? u"1" : u"0", 1);
  return Skip(f, 3);
}

}  // namespace

void RegisterConversionsFamily(FamilyTable& table) {
  table[op::kMoveString] = MoveString;
  table[op::kDIntArrayToString] = DIntArrayToString;
  table[op::kStringToDIntArray] = StringToDIntArray;
  table[253] = ToOneBool;
  table[254] = ToOneBool;
  table[270] = TextToInteger;
  table[271] = TextToReal;
  table[272] = TextToInteger;
  table[273] = IntegerToText;
  table[274] = RealToText;
  table[275] = BoolToText;
}

}  // namespace control
