// Saturating conversions from double to the integer types.
//
// Every conversion of a double to an integer in the HMI goes through these helpers. A plain cast of a
// double that does not fit the target type is undefined behaviour in C++; here the value is clamped
// instead:
//   - NaN gives 0,
//   - values at or below the type's minimum (including -inf) give the minimum,
//   - values at or above the type's maximum (including +inf) give the maximum,
//   - everything else is truncated towards zero, like a cast.
// The Round variants round to the nearest whole number, halves away from zero, before saturating.
// The LowBits helpers give the low 8/16/32 bits of the truncated value, as the device word forms use
// them ("the low 16 bits of x"): the value is first truncated to 64 bits (saturating), then cut.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace hmi {

// The double just above the largest value of T, or exactly the largest value when it is
// representable; used as the upper bound. Every integer type up to 64 bits has a power of two as
// max + 1, which a double holds exactly.
template <std::integral T>
constexpr double SaturationUpperBound() {
  // max() + 1 as a double: 2^(digits).
  double bound = 1.0;
  for (int i = 0; i < std::numeric_limits<T>::digits; ++i) bound *= 2.0;
  return bound;
}

// Clamps `value` to T and truncates towards zero. NaN gives 0.
template <std::integral T>
constexpr T SaturateCast(double value) noexcept {
  if (value != value) return T{0};  // NaN
  constexpr double lower = static_cast<double>(std::numeric_limits<T>::min());  // 0 or -2^(digits): exact
  constexpr double upper = SaturationUpperBound<T>();
  if (value <= lower) return std::numeric_limits<T>::min();
  if (value >= upper) return std::numeric_limits<T>::max();
  // lower < value < upper: the truncated value fits T. For unsigned T, values in (-1, 0) truncate to 0.
  if constexpr (std::is_unsigned_v<T>) {
    if (value < 1.0) return T{0};
  }
  return static_cast<T>(value);
}

// Rounds to the nearest whole number (halves away from zero), then saturates. NaN gives 0.
template <std::integral T>
inline T SaturateRound(double value) noexcept {
  if (value != value) return T{0};
  return SaturateCast<T>(std::round(value));
}

inline constexpr int64_t SaturateToInt64(double value) noexcept { return SaturateCast<int64_t>(value); }
inline constexpr uint64_t SaturateToUInt64(double value) noexcept { return SaturateCast<uint64_t>(value); }
inline constexpr int32_t SaturateToInt32(double value) noexcept { return SaturateCast<int32_t>(value); }
inline constexpr uint32_t SaturateToUInt32(double value) noexcept { return SaturateCast<uint32_t>(value); }
inline constexpr int16_t SaturateToInt16(double value) noexcept { return SaturateCast<int16_t>(value); }
inline constexpr uint16_t SaturateToUInt16(double value) noexcept { return SaturateCast<uint16_t>(value); }
inline constexpr int8_t SaturateToInt8(double value) noexcept { return SaturateCast<int8_t>(value); }
inline constexpr uint8_t SaturateToUInt8(double value) noexcept { return SaturateCast<uint8_t>(value); }

inline int32_t RoundToInt32(double value) noexcept { return SaturateRound<int32_t>(value); }
inline int64_t RoundToInt64(double value) noexcept { return SaturateRound<int64_t>(value); }

// The low bits of the value truncated towards zero (through a saturating 64-bit truncation, so that
// any double is safe; NaN gives 0). For values within +-2^63 this is the two's-complement pattern of
// the truncated value: LowBits16(-1.0) == 0xFFFF, LowBits16(70000.0) == 70000 & 0xFFFF.
inline constexpr uint32_t LowBits32(double value) noexcept {
  return static_cast<uint32_t>(static_cast<uint64_t>(SaturateToInt64(value)));
}
inline constexpr uint16_t LowBits16(double value) noexcept { return static_cast<uint16_t>(LowBits32(value)); }
inline constexpr uint8_t LowBits8(double value) noexcept { return static_cast<uint8_t>(LowBits32(value)); }

// The same patterns read as signed numbers (two's complement).
inline constexpr int32_t LowBitsSigned32(double value) noexcept { return static_cast<int32_t>(LowBits32(value)); }
inline constexpr int16_t LowBitsSigned16(double value) noexcept { return static_cast<int16_t>(LowBits16(value)); }

// The value taken as a 32-bit integer bit pattern, as a tag's bit, byte and word sub-fields read it.
// Values of the unsigned 32-bit range above the signed one keep their own pattern (bit 31 of an unsigned
// integer tag is readable); every other value saturates to the signed range and truncates towards zero
// (NaN gives 0).
inline constexpr uint32_t IntegerPattern(double value) noexcept {
  if (value >= 2147483648.0 && value < 4294967296.0) return SaturateToUInt32(value);
  return static_cast<uint32_t>(SaturateToInt32(value));
}

// Bit `bit` of the value's integer pattern, 0 or 1; bit numbers of 31 and above read bit 31 (the sign bit).
inline constexpr uint32_t IntegerPatternBit(double value, uint32_t bit) noexcept {
  return (IntegerPattern(value) >> (bit < 31u ? bit : 31u)) & 1u;
}

}  // namespace hmi
