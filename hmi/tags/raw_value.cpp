#include "hmi/tags/raw_value.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "hmi/base/numeric.h"
#include "hmi/tags/tag.h"

namespace hmi {

namespace raw_value_internal {

// A value that lies within a few units of the last place of a whole number is that number: scaling
// arithmetic lands on 998.9999999999999 where 999 was meant, and truncation would send 998.
double SnapToWholeNumber(double value) {
  if (!std::isfinite(value)) return value;
  const double whole = std::nearbyint(value);
  const double tolerance = 16.0 * DBL_EPSILON * std::fmax(1.0, std::fabs(value));
  return std::fabs(value - whole) <= tolerance ? whole : value;
}

double BcdDigits(uint32_t word) {
  return static_cast<double>((word >> 12) * 1000u + ((word >> 8) & 15u) * 100u + ((word >> 4) & 15u) * 10u +
                             (word & 15u));
}

}  // namespace raw_value_internal

double DecodeRawValue(int32_t kind, double x) {
  switch (kind) {
    case kRawBcd: {
      const uint32_t p = x < kRawSaturationLow ? 0u : (x > kRawSaturationHigh ? 0xFFFFu : LowBits16(x));
      return raw_value_internal::BcdDigits(p & 0xFFFFu);
    }
    case kRawSignMagnitude: {
      if (x < kRawSaturationLow) return x;
      if (x > kRawSaturationHigh) return 65535.0;
      const uint32_t p = LowBits16(x);
      if (p & 0x8000u) return -static_cast<double>(p & 0x7FFFu);
      return x;  // positive: the value as it came, not truncated
    }
    case kRawInt16: {
      const int32_t p = x > kRawSaturationHigh ? -1 : (x < kRawSaturationLow ? 0 : LowBitsSigned16(x));
      return static_cast<double>(p);
    }
    case kRawUInt16: {
      const uint32_t p = x < kRawSaturationLow ? 0u : (x > kRawSaturationHigh ? 0xFFFFu : LowBits16(x));
      return static_cast<double>(p);
    }
    case kRawUInt32: {
      const uint32_t p = x > kRawSaturationHigh ? 0xFFFFFFFFu : (x < kRawSaturationLow ? 0u : LowBits32(x));
      return static_cast<double>(p);
    }
    default:  // none, plain, unknown
      return x;
  }
}

double EncodeRawValue(int32_t kind, double y) {
  switch (kind) {
    case kRawBcd: {
      y = raw_value_internal::SnapToWholeNumber(y);
      const uint32_t n = y < 0.0 ? 0u : (y > kRawSaturationHigh ? 0xFFFFFFFFu : LowBits32(y));
      // Unsigned arithmetic: values above 9999 give a leading "digit" above 9 and wrap like the word.
      const uint32_t word = (n / 1000u) * 4096u + ((n % 1000u) / 100u) * 256u + ((n % 100u) / 10u) * 16u + n % 10u;
      return static_cast<double>(word);
    }
    case kRawSignMagnitude: {
      if (!(y < 0.0)) return y;  // positive (and NaN): unchanged
      if (y < kRawSaturationLow) return 0.0;
      y = raw_value_internal::SnapToWholeNumber(y);
      const int32_t magnitude = std::abs(static_cast<int32_t>(LowBitsSigned16(y)));
      return static_cast<double>(static_cast<uint16_t>(static_cast<uint32_t>(magnitude) | 0x8000u));
    }
    case kRawInt16:
    case kRawUInt16: {
      y = raw_value_internal::SnapToWholeNumber(y);
      const int32_t n = y < kRawSaturationLow ? 0 : (y > kRawSaturationHigh ? -1 : LowBitsSigned16(y));
      return static_cast<double>(n);
    }
    case kRawUInt32: {
      y = raw_value_internal::SnapToWholeNumber(y);
      const int32_t n = y > kRawSaturationHigh ? -1 : (y < kRawSaturationLow ? 0 : LowBitsSigned32(y));
      return static_cast<double>(n);
    }
    default:  // none, plain, unknown
      return y;
  }
}

double ConvertRawValue(int32_t kind, const RawScaling* scaling, bool integerTag, double raw) {
  if (kind == kRawNone) return raw;
  double x = DecodeRawValue(kind, raw);
  if (scaling) {
    x = x * scaling->slope + scaling->offset;
    if (integerTag) x = x > 0.0 ? x + 0.5 : x - 0.5;
  }
  return x;
}

double ScaleRawValue(int32_t kind, const RawScaling* scaling, double value, bool clamp) {
  if (kind == kRawNone) return value;
  double y = value;
  // A converted tag normally has a scaling record; one without is encoded unscaled.
  if (scaling) {
    if (clamp) {
      // The range between the two ends: a descending scaling (engineering high below engineering low)
      // limits to the same interval instead of pinning every value to one end.
      const double top = std::fmax(scaling->engineeringLow, scaling->engineeringHigh);
      const double bottom = std::fmin(scaling->engineeringLow, scaling->engineeringHigh);
      if (y > top) {
        y = top;
      } else if (y < bottom) {
        y = bottom;
      }
    }
    y = (y - scaling->offset) / scaling->slope;
  }
  return EncodeRawValue(kind, y);
}

RawScaling RawScalingOf(const CTagScaling& scaling) {
  return RawScaling{scaling.offset, scaling.slope, scaling.engLow, scaling.engHigh};
}

double ConvertRawValue(const CTag& tag, double raw) {
  const int32_t kind = tag.GetConversionKind();
  if (kind == kRawNone) return raw;
  const CTagScaling* record = tag.GetScaling();
  const RawScaling scaling = record ? RawScalingOf(*record) : RawScaling{};
  return ConvertRawValue(kind, record ? &scaling : nullptr, tag.IsInteger(), raw);
}

double ScaleRawValue(const CTag& tag, double value, bool clamp) {
  const int32_t kind = tag.GetConversionKind();
  if (kind == kRawNone) return value;
  const CTagScaling* record = tag.GetScaling();
  const RawScaling scaling = record ? RawScalingOf(*record) : RawScaling{};
  return ScaleRawValue(kind, record ? &scaling : nullptr, value, clamp);
}

}  // namespace hmi
