// The outside view of the HMI's tag requests, for the peer programs of the tests: the named shared memory
// "PointXchgMemMap" (a 40-byte record, then a UTF-16LE text area) and its byte layout. Written from the
// exchange protocol's numbers and offsets alone, not from the HMI's code, so that what a peer reads checks
// the HMI from outside.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace point_exchange_peer {

constexpr uint32_t kReadTags = 0x7FA;
constexpr uint32_t kReadTagsByName = 0x7FB;
constexpr uint32_t kWriteTags = 0x7FC;
constexpr uint32_t kReadNameStatus = 0x862;
constexpr uint32_t kReadNameStatusEx = 0x88A;
constexpr size_t kMapSize = 4096;
constexpr size_t kTextOffset = 40;
constexpr size_t kTextChars = 2027;

inline int32_t GetI32(const uint8_t* b, size_t at) {
  return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                 uint32_t(b[at + 3]) << 24);
}
inline void PutI32(uint8_t* b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}
inline double GetF64(const uint8_t* b, size_t at) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | b[at + size_t(i)];
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
inline void PutF64(uint8_t* b, size_t at, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  for (int i = 0; i < 8; ++i) b[at + size_t(i)] = uint8_t(bits >> (8 * i));
}
// The text area: at most kTextChars characters and the terminator.
inline void PutText(uint8_t* b, std::u16string_view text) {
  const size_t n = std::min(text.size(), kTextChars);
  for (size_t i = 0; i < n; ++i) {
    b[kTextOffset + 2 * i] = uint8_t(text[i]);
    b[kTextOffset + 2 * i + 1] = uint8_t(text[i] >> 8);
  }
  b[kTextOffset + 2 * n] = b[kTextOffset + 2 * n + 1] = 0;
}
inline std::u16string GetText(const uint8_t* b) {
  std::u16string text;
  for (size_t i = 0; i <= kTextChars; ++i) {
    const char16_t c = char16_t(b[kTextOffset + 2 * i] | b[kTextOffset + 2 * i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

}  // namespace point_exchange_peer
