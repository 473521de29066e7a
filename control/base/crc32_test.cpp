/*
 * Checks the checksum against fixed results and against a bit-by-bit computation over a long
 * pseudo-random block.
 */
#include "control/base/crc32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace control {
namespace {

TEST(Crc32Test, KnownValues) {
  EXPECT_EQ(Crc32(nullptr, 0), 0u) << "no bytes";
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u) << "the check value";
  EXPECT_EQ(Crc32("a", 1), 0xE8B7BE43u);
  const std::vector<uint8_t> zeros(32, 0);
  EXPECT_EQ(Crc32(zeros.data(), zeros.size()), 0x190A55ADu);
}

// A long block gives what the definition gives, computed bit by bit.
TEST(Crc32Test, MatchesAPlainBitwiseLoop) {
  std::vector<uint8_t> block(100000);
  uint32_t seed = 12345;
  for (auto& b : block) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : block) {
    crc ^= b;
    // 0 - (crc & 1) is all ones for a low bit of 1 and 0 otherwise, so the polynomial is applied
    // only when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  EXPECT_EQ(Crc32(block.data(), block.size()), ~crc);
}

}  // namespace
}  // namespace control
