// Small text pieces of tag references ("Tank[3].Level", element names of array tags): shared by the
// database's look-ups and the tag requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hmi {

// Index of the ']' that closes the '[' at `open` (brackets nest), or npos when they do not balance.
inline size_t FindClosingBracket(std::u16string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == u'[') {
      ++depth;
    } else if (text[i] == u']') {
      if (--depth == 0) return i;
    }
  }
  return std::u16string_view::npos;
}

// `value` in decimal with at least `width` characters, zero-filled after the sign (as printf's "%0*ld").
inline std::u16string ZeroFilled(int64_t value, size_t width) {
  std::u16string digits;
  const bool negative = value < 0;
  uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  const size_t shown = digits.size() + (negative ? 1 : 0);
  if (shown < width) digits.insert(0, width - shown, u'0');
  if (negative) digits.insert(digits.begin(), u'-');
  return digits;
}

}  // namespace hmi
