// Formatting of the value display and the text list display (see panel_value_format.h).
#include "hmi/panels/panel_value_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "hmi/panels/animation_record.h"

namespace hmi {
namespace panel_value_format_impl {

// Both marks count alike inside a value field, so "#$$" is one field of 3; only the first mark
// decides the padding. FindListField does not use this test, because its run holds a single kind
// of mark.
bool IsPlaceholder(char16_t c) { return c == u'$' || c == u'#'; }

// Characters of the widest decimal text: 309 integer digits of the largest double, a sign, the point and
// 255 decimals.
constexpr size_t kMaxFixedChars = 309 + 1 + 1 + 255;

// Copies character by character without decoding, which is enough for the ASCII digits, signs, '#'
// and "NaN" made here.
std::u16string Widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Fixed notation with `decimals` digits after the point (none and no point for 0), correctly rounded.
std::string FixedDigits(double value, int32_t decimals) {
  // Room for every finite double as long as `decimals` is at most 255, which FormatNumberText
  // ensures by clamping.
  std::array<char, kMaxFixedChars + 16> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return std::string();
  return std::string(buffer.data(), result.ptr);
}

// `text` padded to `width`: zeros after a leading sign, or blanks on the right.
std::string Pad(std::string text, size_t width, bool zeros) {
  // A text that is already long enough passes unchanged; shortening is left to FitToWidth.
  if (text.size() >= width) return text;
  const size_t missing = width - text.size();
  if (!zeros) return text.append(missing, ' ');
  // Zeros go behind the sign: "-12" at width 5 becomes "-0012", not "00-12".
  const size_t signs = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  text.insert(signs, missing, '0');
  return text;
}

// Base 2 needs the most room, 32 characters for a uint32_t, so 40 always suffice and the error
// code is not needed. Zero gives "0". to_chars writes lower-case letters, which the loop raises
// for hexadecimal.
std::string UnsignedDigits(uint32_t value, int base) {
  std::array<char, 40> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, base);
  std::string text(buffer.data(), result.ptr);
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The overflow rule: a text longer than w becomes w '#' when digits before its point (or, without a
// point, any digits) would be lost; otherwise it is cut to w.
std::string FitToWidth(std::string text, size_t w) {
  if (text.size() <= w) return text;
  const size_t point = text.find('.');
  // A point exactly at index w loses no integer digit: "1234.5" at w = 4 becomes "1234", while
  // "12345.5" has its point at 5 and becomes "####". With w = 0 the result is empty.
  if (point == std::string::npos || point > w) return std::string(w, '#');
  text.resize(w);
  return text;
}

}  // namespace panel_value_format_impl


ValueField FindValueField(std::u16string_view templ) {
  ValueField field;
  const size_t dollar = templ.find(u'$');
  const size_t hash = templ.find(u'#');
  if (dollar == std::u16string_view::npos && hash == std::u16string_view::npos) {
    field.start = templ.size();
    return field;
  }
  // npos is the largest size_t, so std::min also picks the right mark when only one of the two
  // occurs.
  field.start = std::min(dollar, hash);
  field.zeroPadding = templ[field.start] == u'#';
  size_t end = field.start;
  while (end < templ.size() && panel_value_format_impl::IsPlaceholder(templ[end])) ++end;
  // The point joins only with a placeholder right behind it: "####.##" is one field of 7, but in
  // "x$#$." the field ends after 3 characters and the point stays plain text. This runs once, so a
  // second point ends the field.
  if (end + 1 < templ.size() && templ[end] == u'.' && panel_value_format_impl::IsPlaceholder(templ[end + 1])) {
    ++end;
    while (end < templ.size() && panel_value_format_impl::IsPlaceholder(templ[end])) ++end;
  }
  field.length = end - field.start;
  return field;
}

// '$' wins wherever it stands: in "State: ### and $$" the field is the "$$" and the "###" stays as
// text. The run stops at the other mark, so "$$#$" has a field of 2.
ValueField FindListField(std::u16string_view templ) {
  ValueField field;
  char16_t mark = u'$';
  size_t start = templ.find(mark);
  if (start == std::u16string_view::npos) {
    mark = u'#';
    start = templ.find(mark);
  }
  if (start == std::u16string_view::npos) {
    field.start = templ.size();
    return field;
  }
  size_t end = start;
  while (end < templ.size() && templ[end] == mark) ++end;
  field.start = start;
  field.length = end - start;
  field.zeroPadding = mark == u'#';
  return field;
}

std::u16string ReplaceField(std::u16string_view templ, const ValueField& field, std::u16string_view text) {
  // Both ends are clamped, so a field at or past the template's end just appends the text. The
  // text is not fitted here: a shorter one pulls the rest of the template to the left.
  const size_t start = std::min(field.start, templ.size());
  const size_t end = std::min(templ.size(), start + field.length);
  std::u16string out;
  out.reserve(start + text.size() + (templ.size() - end));
  out.append(templ.substr(0, start));
  out.append(text);
  out.append(templ.substr(end));
  return out;
}

int32_t TruncateToInt32(double value) {
  constexpr double kLow = -2147483648.0;
  constexpr double kHigh = 2147483647.0;
  // The limits are tested before the cast, because casting a double outside the int32 range is
  // undefined behaviour. NaN needs its own test since it compares false with both limits. So 3e9
  // gives 2147483647 and -0.9 gives 0.
  if (std::isnan(value) || value <= kLow) return std::numeric_limits<int32_t>::min();
  if (value >= kHigh) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

std::u16string FormatOnOffText(double value, const std::u16string* onText, const std::u16string* offText,
                               size_t fieldLength) {
  // 0.7 truncates to 0 and counts as off; NaN becomes the int32 minimum, which is not 0, and
  // counts as on.
  const bool on = TruncateToInt32(value) != 0;
  const std::u16string* given = on ? onText : offText;
  std::u16string text = (given != nullptr && !given->empty()) ? *given : std::u16string(on ? u"ON" : u"OFF");
  if (text.size() > fieldLength) text.resize(fieldLength);
  return text;
}

// The order matters: the field may grow first, w is then taken from it, and the digits are padded
// to w before they are cut to it. For 12.25 with width 4 and 2 decimals in "####.##", w = min(4 +
// 3, 7) = 7 and "12.25" becomes "0012.25".
std::u16string FormatNumberText(double value, const NumberFormat& format, std::u16string_view templ,
                                ValueField& field) {
  const int32_t width = std::clamp(format.width, 0, 255);
  const int32_t decimals = std::clamp(format.decimals, 0, 255);
  const size_t decimalPart = decimals > 0 ? static_cast<size_t>(decimals) + 1 : 0;

  if (!std::isfinite(value)) {
    // Bounded by the field like every other number.
    const size_t w = std::min(std::min(static_cast<size_t>(width), field.length) + decimalPart, field.length);
    return panel_value_format_impl::Widen(panel_value_format_impl::FitToWidth("NaN", w));
  }

  if (format.base == kValueBaseDecimal) {
    if (format.impliedDecimals && decimals > 0) value /= std::pow(10.0, decimals);
    // Must come before w is computed, since w depends on the field's length. In "Rate .$$" the
    // field goes from start 6, length 2 to start 5, length 3, so ".50" fits and replaces the
    // template's own point instead of doubling it.
    if (width == 0 && decimals > 0 && field.start > 0 && field.start <= templ.size() &&
        templ[field.start - 1] == u'.') {
      --field.start;
      ++field.length;
    }
    const size_t w = std::min(static_cast<size_t>(width) + decimalPart, field.length);
    std::string text =
        panel_value_format_impl::Pad(panel_value_format_impl::FixedDigits(value, decimals), w, field.zeroPadding);
    // Below 1 a display without integer digits drops the leading zero (".50"); a value rounded up to 1
    // keeps its "1".
    if (width == 0 && value >= 0.0 && value < 1.0 && !text.empty() && text[0] == '0') text.erase(0, 1);
    return panel_value_format_impl::Widen(panel_value_format_impl::FitToWidth(std::move(text), w));
  }

  const size_t w = std::min(static_cast<size_t>(width), field.length);
  // The unsigned cast keeps the two's complement bits, so -1 shows as FFFFFFFF and needs 8 places;
  // in a field of 4 it becomes "####".
  const uint32_t bits = static_cast<uint32_t>(TruncateToInt32(value));
  std::string text;
  if (format.base == kValueBaseHex) {
    text = panel_value_format_impl::Pad(panel_value_format_impl::UnsignedDigits(bits, 16), w, field.zeroPadding);
  } else if (format.base == kValueBaseOctal) {
    text = panel_value_format_impl::Pad(panel_value_format_impl::UnsignedDigits(bits, 8), w, field.zeroPadding);
  } else {
    text = panel_value_format_impl::UnsignedDigits(bits, 2);
    text = field.zeroPadding ? std::string(text.size() < w ? w - text.size() : 0, '0') + text
                             : panel_value_format_impl::Pad(std::move(text), w, false);
  }
  return panel_value_format_impl::Widen(panel_value_format_impl::FitToWidth(std::move(text), w));
}

std::u16string FormatTagText(std::u16string_view text, int32_t width, size_t fieldLength) {
  const size_t w = static_cast<size_t>(std::max(width, 0));
  size_t length = text.size();
  // For "Pump station": width 6 without a field gives "Pump s", width 6 in a field of 3 gives
  // "Pum", and width 4 in a field of 8 gives "Pump".
  if (fieldLength == 0 || w <= fieldLength) {
    length = std::min(length, w);
  } else {
    length = std::min(length, fieldLength);
  }
  return std::u16string(text.substr(0, length));
}

std::u16string ComposeValueDisplayText(const ValueDisplayParams& params, std::u16string_view templ, double value,
                                       std::u16string_view tagText) {
  // Cut before the search, so placeholders past the limit are neither found nor counted into the
  // field's length.
  templ = templ.substr(0, std::min(templ.size(), kValueTemplateChars));
  ValueField field = FindValueField(templ);
  std::u16string text;
  switch (params.formatKind) {
    case kValueFormatOnOff:
      text = FormatOnOffText(value, params.onText ? &*params.onText : nullptr,
                             params.offText ? &*params.offText : nullptr, field.length);
      break;
    case kValueFormatNumber: {
      NumberFormat format;
      format.base = ValueFormatBase(params.format);
      format.width = params.width;
      format.decimals = params.decimals;
      format.impliedDecimals = params.impliedDecimals != 0;
      // The call may move the start of `field`, so ReplaceField has to run afterwards with this
      // same object.
      text = FormatNumberText(value, format, templ, field);
      break;
    }
    case kValueFormatTagText:
      text = FormatTagText(tagText, params.width, field.length);
      break;
    default:
      break;
  }
  return ReplaceField(templ, field, text);
}

std::u16string ComposeListText(std::u16string_view templ, std::u16string_view text) {
  const ValueField field = FindListField(templ);
  // A template without marks has a field of length 0, which cuts the text to nothing and so leaves
  // the template unchanged.
  if (text.size() > field.length) text = text.substr(0, field.length);
  return ReplaceField(templ, field, text);
}

}  // namespace hmi
