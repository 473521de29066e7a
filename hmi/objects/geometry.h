// Coordinate arithmetic of the screen objects. Coordinates are int32 and come from panel files, so sums
// and differences wrap around as 32-bit values instead of overflowing.
#pragma once

#include <cstdint>

namespace hmi {

constexpr int32_t Wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
constexpr int32_t Add32(int32_t a, int32_t b) { return Wrap32(int64_t{a} + b); }
constexpr int32_t Sub32(int32_t a, int32_t b) { return Wrap32(int64_t{a} - b); }
constexpr int32_t Abs32(int32_t a) { return Wrap32(a < 0 ? -int64_t{a} : int64_t{a}); }

}  // namespace hmi
