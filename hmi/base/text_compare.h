// The one case-insensitive comparison of UTF-16 texts that the HMI uses for tag names, user names and
// every table sorted or searched by such a name. The sorted order of the tag table defines the tag ids,
// so every sort and every search of names goes through these functions and nothing else.
//
// Letters A-Z compare as their lower-case forms a-z; every other code unit compares by its value. So
// '_' (0x5F) and '[' (0x5B) sort before every letter, and "Tank_2" sorts before "TankA". A null text
// compares as the empty text.
#pragma once

#include <cstddef>
#include <string_view>

namespace hmi {

// The code unit that the case-insensitive comparison uses for `ch`.
constexpr char16_t FoldNameChar(char16_t ch) {
  return (ch >= u'A' && ch <= u'Z') ? static_cast<char16_t>(ch + (u'a' - u'A')) : ch;
}

// < 0, 0 or > 0 as `a` sorts before, equal to or after `b` without regard to case.
int CompareNoCase(const char16_t* a, const char16_t* b);
int CompareNoCase(std::u16string_view a, std::u16string_view b);
// The same over at most the first `count` code units of each text.
int CompareNoCaseN(const char16_t* a, const char16_t* b, size_t count);

inline bool EqualNoCase(std::u16string_view a, std::u16string_view b) { return CompareNoCase(a, b) == 0; }

}  // namespace hmi
