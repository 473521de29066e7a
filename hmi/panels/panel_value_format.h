// Formatting of the value display and the text list display: where the value goes in an object's text and
// what it looks like.
//
// A text object or button carries a template text (its text as loaded). A run of the placeholder characters
// '$' and '#' marks the field that the value replaces; the characters before the field stay, the formatted
// text takes the field's place and the rest of the template follows it. A template without placeholders
// has an empty field at its end.
//
// Value display field: it starts at the earlier of the first '$' and the first '#' (zero padding when it
// starts with '#') and runs over the '$' and '#' characters from there; a '.' followed by a placeholder
// continues it, together with the placeholders after the '.'.
//
// Formats (the record's format kind):
//   0 on/off   the value truncated to an integer picks the on text ("ON") or the off text ("OFF"), cut to
//              the field.
//   1 number   decimal with `width` digits before and `decimals` after the point; hexadecimal, octal or
//              binary of the value truncated into the int32 range. A text that does not fit its width
//              becomes a row of '#' (overflow) unless only digits after the point are lost. A value that is
//              not finite shows "NaN".
//   2 text     the text of the value's tag, cut to the width or the field.
//
// Everything is bounded: the formatted text never exceeds its field (number formats) or the record's width
// (tag texts), whatever the width, decimals and value, and no text is written outside the string that
// holds it. Formatting is locale-free ('.' is always the decimal point).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hmi {

struct ValueDisplayParams;

// The template is read with at most this many characters (the object's display text buffer of 512).
inline constexpr size_t kValueTemplateChars = 511;

inline constexpr uint8_t kValueFormatOnOff = 0;
inline constexpr uint8_t kValueFormatNumber = 1;
inline constexpr uint8_t kValueFormatTagText = 2;

inline constexpr int32_t kValueBaseDecimal = 0;
inline constexpr int32_t kValueBaseHex = 1;
inline constexpr int32_t kValueBaseOctal = 2;
// Any other base shows binary digits.

inline constexpr int32_t kValueAlignLeft = 0;
inline constexpr int32_t kValueAlignCentre = 1;
inline constexpr int32_t kValueAlignRight = 2;

// The record's format byte: alignment in the low 3 bits, the base in the bits above 4 (sign kept, so 0xF0
// gives -1, which shows binary).
inline int32_t ValueFormatAlignment(uint8_t format) { return format & 7; }
inline int32_t ValueFormatBase(uint8_t format) { return static_cast<int8_t>(format) >> 4; }

// A placeholder field of a template.
struct ValueField {
  size_t start = 0;   // index of its first character (the template's length for an empty field at its end)
  size_t length = 0;  // characters it covers
  bool zeroPadding = false;
};

// The value display's field (see the file comment).
ValueField FindValueField(std::u16string_view templ);
// The text list's field: the first '$' and the run of '$' after it; without a '$', the first '#' and its run
// of '#'; else empty at the end.
ValueField FindListField(std::u16string_view templ);

// The template with the field replaced by `text`.
std::u16string ReplaceField(std::u16string_view templ, const ValueField& field, std::u16string_view text);

// The value truncated toward zero into the int32 range; a value that is not a number counts as the minimum.
int32_t TruncateToInt32(double value);

// On/off: the on text for a value whose truncation is not 0, else the off text; a text not given (or empty)
// is "ON" / "OFF". Cut to `fieldLength` characters.
std::u16string FormatOnOffText(double value, const std::u16string* onText, const std::u16string* offText,
                               size_t fieldLength);

struct NumberFormat {
  int32_t base = kValueBaseDecimal;
  int32_t width = 6;              // digits before the point (0..255)
  int32_t decimals = 0;           // digits after the point (0..255)
  bool impliedDecimals = false;   // decimal only: the value is divided by 10^decimals first
};
// The number for the field `field` of `templ`. A decimal display of width 0 whose field follows a '.' takes
// that '.' into the field (field.start moves one back, field.length grows by one). The result is never
// longer than the field.
std::u16string FormatNumberText(double value, const NumberFormat& format, std::u16string_view templ,
                                ValueField& field);

// The tag's text cut to `width` characters, or to the field when the field is shorter than the width (an
// empty field takes the width).
std::u16string FormatTagText(std::u16string_view text, int32_t width, size_t fieldLength);

// The whole value display text for `templ` (before trimming): the field found, the value (or, for format
// kind 2, `tagText`) formatted by the record's parameters and put in the field's place. Format kinds other
// than 0, 1 and 2 leave an empty text in the field.
std::u16string ComposeValueDisplayText(const ValueDisplayParams& params, std::u16string_view templ, double value,
                                       std::u16string_view tagText);

// The text list display's text: `text` cut to the list field when the field is shorter, then put in its
// place. A template without placeholders stays as it is.
std::u16string ComposeListText(std::u16string_view templ, std::u16string_view text);

}  // namespace hmi
