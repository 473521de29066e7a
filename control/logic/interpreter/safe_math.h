// Arithmetic of the instruction families whose plain C++ form would trap or be
// undefined: integer division at its one overflowing case and the conversion
// of a double into a DInt. The interpreter installs no signal handler, so every
// instruction computes through these and never lets the processor raise an
// arithmetic fault.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace control {

// Outcome of a DInt division or remainder.
enum class DivideStatus : uint8_t {
  kOk,
  kDivideByZero,  // b == 0: the instruction's minor fault; the result is not written
  kOverflow,      // -2147483648 / -1: the quotient does not fit; minor fault like b == 0
};

// Quotient truncated towards zero. The one quotient that does not fit 32 bits
// (-2147483648 / -1) is an overflow, the same minor fault as any other DInt
// result out of range; `*out` is then left as it was.
// -v in 32-bit two's complement: -2147483648 stays -2147483648.
inline int32_t WrappingNegate(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

inline DivideStatus DIntQuotient(int32_t a, int32_t b, int32_t* out) {
  if (b == 0) return DivideStatus::kDivideByZero;
  if (a == std::numeric_limits<int32_t>::min() && b == -1) return DivideStatus::kOverflow;
  *out = a / b;
  return DivideStatus::kOk;
}

// Remainder with the sign of a. -2147483648 rem -1 is 0, which fits: no fault.
inline DivideStatus DIntRemainder(int32_t a, int32_t b, int32_t* out) {
  if (b == 0) return DivideStatus::kDivideByZero;
  *out = (b == -1) ? 0 : a % b;
  return DivideStatus::kOk;
}

// True when the double, truncated towards zero, is a DInt value. False for NaN,
// the infinities and anything at or beyond +-2^31 after truncation.
inline bool DoubleFitsDInt(double value) {
  // -2147483648.999... truncates to -2147483648; 2147483647.999... to 2147483647.
  return value > -2147483649.0 && value < 2147483648.0;
}

// The DInt form of a double: truncated towards zero; NaN gives 0; a value out
// of range gives the nearest DInt (-2147483648 or 2147483647). This is the
// documented result of every double-to-DInt conversion of the interpreter.
inline int32_t DoubleToDInt(double value) {
  if (std::isnan(value)) return 0;
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// The exact 64-bit forms of the DInt sum, difference and product: false when
// the result lies outside the DInt range (the minor fault), else `*out`.
inline bool DIntAdd(int32_t a, int32_t b, int32_t* out) {
  const int64_t r = static_cast<int64_t>(a) + b;
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max()) return false;
  *out = static_cast<int32_t>(r);
  return true;
}
inline bool DIntSubtract(int32_t a, int32_t b, int32_t* out) {
  const int64_t r = static_cast<int64_t>(a) - b;
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max()) return false;
  *out = static_cast<int32_t>(r);
  return true;
}
inline bool DIntMultiply(int32_t a, int32_t b, int32_t* out) {
  const int64_t r = static_cast<int64_t>(a) * b;
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max()) return false;
  *out = static_cast<int32_t>(r);
  return true;
}

}  // namespace control
