// String helpers on UTF-16 text: case folding without locale, trimming, searching, splitting and the
// number <-> text conversions of the C runtime, locale-independent.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

// ---- Case ------------------------------------------------------------------------------------------
// Simple (one-to-one) case mapping for ASCII, Latin-1 Supplement, Latin Extended-A, Greek and Cyrillic
// letters; every other character maps to itself. No locale is consulted.
char16_t toUpper(char16_t c) noexcept;
char16_t toLower(char16_t c) noexcept;
// The key used by the case-insensitive operations: the lower-case form, with the variant forms folded
// together (final sigma to sigma, long s to s, micro sign to mu).
char16_t foldCase(char16_t c) noexcept;

// 8-bit text (keywords, file name extensions) with the ASCII capitals A-Z made small; every other byte
// stays as it is.
inline char toLowerAscii(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string toLowerAscii(std::string_view text);

std::u16string toUpper(std::u16string_view text);
std::u16string toLower(std::u16string_view text);
void makeUpper(std::u16string& text) noexcept;
void makeLower(std::u16string& text) noexcept;

// Compares the folded forms code unit by code unit (ordering like the C runtime's _wcsicmp, which
// compares lower-case forms): < 0, 0 or > 0.
int compareNoCase(std::u16string_view a, std::u16string_view b) noexcept;
bool equalsNoCase(std::u16string_view a, std::u16string_view b) noexcept;
bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) noexcept;
bool endsWithNoCase(std::u16string_view text, std::u16string_view suffix) noexcept;
// Position of the first case-insensitive occurrence of needle at or after `from`, or npos. An empty
// needle is found at `from` when from <= text.size().
size_t findNoCase(std::u16string_view text, std::u16string_view needle, size_t from = 0) noexcept;

// Functor for ordered containers keyed by case-insensitive text.
struct LessNoCase {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const noexcept {
    return compareNoCase(a, b) < 0;
  }
};

// ---- Trimming and splitting ------------------------------------------------------------------------
// White space as the C runtime's iswspace sees it in the "C" locale: space, \t \n \v \f \r.
bool isSpace(char16_t c) noexcept;

std::u16string_view trimLeft(std::u16string_view text) noexcept;
std::u16string_view trimRight(std::u16string_view text) noexcept;
std::u16string_view trim(std::u16string_view text) noexcept;
// Trims any of the given characters instead of white space.
std::u16string_view trim(std::u16string_view text, std::u16string_view chars) noexcept;

// Splits at every `separator`; empty fields are kept ("a,,b" gives three fields, "" gives one empty
// field). The views point into `text`, which must outlive them.
std::vector<std::u16string_view> split(std::u16string_view text, char16_t separator);

// ---- Text to number --------------------------------------------------------------------------------
// Like the C runtime's wcstol family: leading white space skipped, optional sign, then digits of the
// base (0: "0x"/"0X" prefix means 16, a leading 0 means 8, else 10; 16 accepts an optional "0x"; any
// base 2..36). `length` is the count of characters consumed including the skipped white space and the
// sign, 0 when no number was found (value 0 then). Out-of-range values clamp to the limits of the type
// and set `outOfRange`, like ERANGE. The unsigned forms accept a '-' sign and negate in unsigned
// arithmetic, like strtoul. An invalid base converts nothing.
template <class T>
struct Parsed {
  T value{};
  size_t length = 0;
  bool outOfRange = false;
  bool found() const noexcept { return length != 0; }
};

// The panel's `long` is 32 bits: parseInt32/parseUInt32 are its wcstol/wcstoul.
Parsed<int32_t> parseInt32(std::u16string_view text, int base = 10) noexcept;
Parsed<uint32_t> parseUInt32(std::u16string_view text, int base = 10) noexcept;
Parsed<int64_t> parseInt64(std::u16string_view text, int base = 10) noexcept;
Parsed<uint64_t> parseUInt64(std::u16string_view text, int base = 10) noexcept;
// Like wcstod in the "C" locale: white space, sign, decimal digits with an optional '.' fraction and
// exponent, hexadecimal floats, "inf"/"infinity"/"nan"/"nan(...)" in any case. Overflow gives
// +-HUGE_VAL and underflow a tiny or zero value, both with outOfRange set.
Parsed<double> parseDouble(std::u16string_view text) noexcept;

// ---- Number to text --------------------------------------------------------------------------------
std::u16string toText(int64_t value);
std::u16string toText(uint64_t value);
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, int64_t> && !std::same_as<T, uint64_t>) std::u16string
    toText(T value) {
  if constexpr (std::is_signed_v<T>)
    return toText(static_cast<int64_t>(value));
  else
    return toText(static_cast<uint64_t>(value));
}
// %g style. With precision < 0: the shortest digits that read back to the same double, in fixed
// notation unless the exponent is below -4 or at least max(6, digit count) ("0.1", "1234567",
// "1e+06", "1e-05"). Otherwise exactly printf's "%.<precision>g". "inf", "-inf", "nan".
std::u16string toText(double value, int precision = -1);
inline std::u16string toText(float value, int precision = -1) { return toText(double(value), precision); }

}  // namespace platform
