// How the XML gateway reads its request documents: by plain text search, not by an XML parser.
//
// The body's bytes become characters one for one, each widened as a signed 8-bit value (0x80-0xFF as
// U+FF80-U+FFFF); the answer keeps the low 8 bits of each character, which gives the bytes back.
//
// An attribute is its name followed by '=' where the name starts right after a blank (space, tab, CR or
// LF), so that "name=" is not found inside "filename="; its value is the text between the next double
// quote and the one after it. The first occurrence from the start position wins. A value as long as the
// caller's limit or longer counts as absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oclqxg {

// The limits of the attribute values, in characters (a value must be shorter).
inline constexpr size_t kCommandLimit = 63;
inline constexpr size_t kNumberLimit = 64;
inline constexpr size_t kNameLimit = 1024;
inline constexpr size_t kForceLimit = 260;

std::u16string WidenRequest(std::string_view bytes);

// The value of attribute `name` in `text` from `from` up to `end` (npos: the text's end); none when absent
// or too long. `at` receives where the name starts.
std::optional<std::u16string_view> FindAttribute(std::u16string_view text, std::u16string_view name, size_t limit,
                                                 size_t from = 0, size_t end = std::u16string_view::npos,
                                                 size_t* at = nullptr);

// A numeric attribute: its value read as a decimal integer (leading blanks, a sign, the digits up to the
// first other character; a value past the 32-bit range is held at its end), `absent` when there is none.
int32_t NumberAttribute(std::u16string_view text, std::u16string_view name, int32_t absent, size_t from = 0);

// The script text of addScript and executeScript: after the first double quote behind "script=" up to the
// first "\"/>" behind it, unchanged (no entity decoding); none without both.
std::optional<std::u16string_view> ScriptText(std::u16string_view text);

// Decimal conversions of a value that stop at the first character that does not fit, as C's strtol and
// strtod do: "abc" gives 0.
int32_t ToInteger(std::u16string_view text);
double ToDouble(std::u16string_view text);

}  // namespace oclqxg
