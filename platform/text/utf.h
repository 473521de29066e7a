// Text encodings of the panel.
//
// Text lives in memory as UTF-16 (char16_t / std::u16string). Files and wires keep their own
// encoding: 8-bit text is in the panel's code page Windows-1252, some files are UTF-16LE, and
// Linux-facing interfaces (paths, logs, sockets to tools) speak UTF-8. The converters here never fail:
// bad input becomes U+FFFD (decoding) or '?' (encoding to the code page).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The character put in place of undecodable input.
inline constexpr char16_t kReplacementChar = 0xFFFD;

// UTF-16 -> UTF-8. Lone surrogates become U+FFFD (EF BF BD).
std::string toUtf8(std::u16string_view text);
// UTF-8 -> UTF-16. Every invalid sequence (bad lead byte, truncated or overlong sequence, encoded
// surrogate, value above U+10FFFF) becomes one U+FFFD per maximal invalid subpart.
std::u16string fromUtf8(std::string_view utf8);
// Appending forms, for callers that reuse a buffer.
void appendUtf8(std::string& out, std::u16string_view text);
void appendFromUtf8(std::u16string& out, std::string_view utf8);

// UTF-16 -> Windows-1252. Characters without a mapping (and lone surrogates, and each surrogate
// pair as a whole) become '?'.
std::string toCodePage(std::u16string_view text);
// Windows-1252 -> UTF-16. All 256 bytes map; the five undefined bytes 0x81 0x8D 0x8F 0x90 0x9D map to
// the code points of the same value.
std::u16string fromCodePage(std::string_view bytes);
void appendCodePage(std::string& out, std::u16string_view text);
void appendFromCodePage(std::u16string& out, std::string_view bytes);
// Single-character forms.
char16_t codePageToChar(unsigned char byte) noexcept;
// Returns '?' for a character without a mapping.
char charToCodePage(char16_t ch) noexcept;
// True when the character has a mapping in the code page.
bool hasCodePageMapping(char16_t ch) noexcept;

// One code point of UTF-16 text: the one that starts at text[i] (i < text.size()), with the count of
// units it takes in *units. A surrogate pair is one code point of 2 units; a lone surrogate reads as
// U+FFFD of 1 unit.
char32_t codePointAt(std::u16string_view text, size_t i, size_t* units) noexcept;
// Appends a code point (at most U+10FFFF, not a surrogate) as UTF-16: a surrogate pair above U+FFFF.
void appendCodePoint(std::u16string& out, char32_t cp);

// UTF-16LE bytes (as read from or written to a file) <-> UTF-16. An odd trailing byte is dropped.
// No byte-order mark is added or removed.
std::u16string fromUtf16Le(std::string_view bytes);
std::string toUtf16Le(std::u16string_view text);

// ASCII/UTF-8 literal -> UTF-16, for tests and code: platform::u16("Alarm 12"). A null pointer
// gives an empty string.
std::u16string u16(const char* utf8);
inline std::u16string u16(std::string_view utf8) { return fromUtf8(utf8); }

}  // namespace platform
