// Raw device values of analog tags: decoding what a device delivers (BCD digits, sign and magnitude,
// 16-bit and 32-bit integer patterns) into the tag's engineering value, with linear scaling, and
// encoding an engineering value back into the device's raw form.
//
// The main window's store path calls ConvertRawValue on every value that comes from a device; its
// write path calls ScaleRawValue (always with clamping) on every value that goes to one.
//
// Every double-to-integer step saturates (hmi/base/numeric.h): values outside the 32-bit range take
// the bounds below, and NaN decodes as 0 in the integer forms. The plain form (kind 1), unknown kinds
// and the positive side of sign and magnitude pass the value through unchanged, NaN included.
#pragma once

#include <cstdint>

namespace hmi {

class CTag;
struct CTagScaling;

// Conversion kinds: the raw form in which a device holds the value.
inline constexpr int32_t kRawNone = 0;           // passed unchanged, never scaled
inline constexpr int32_t kRawPlain = 1;          // a plain number, scaled only
inline constexpr int32_t kRawBcd = 2;            // four BCD digits in 16 bits
inline constexpr int32_t kRawSignMagnitude = 3;  // bit 15 the sign, bits 0-14 the magnitude
inline constexpr int32_t kRawInt16 = 4;          // signed 16-bit integer
inline constexpr int32_t kRawUInt16 = 5;         // unsigned 16-bit integer
inline constexpr int32_t kRawUInt32 = 6;         // unsigned 32-bit integer

// Values below the low bound or above the high bound saturate before an integer step.
inline constexpr double kRawSaturationLow = -2147483648.0;
inline constexpr double kRawSaturationHigh = 4294967295.0;

// What the conversions use of a tag's scaling record. engineering = raw * slope + offset.
struct RawScaling {
  double offset = 0.0;
  double slope = 1.0;
  double engineeringLow = 0.0;
  double engineeringHigh = 0.0;
};
RawScaling RawScalingOf(const CTagScaling& scaling);

// The device form `kind` of `raw` read as a number (no scaling). Kinds 0, 1 and unknown kinds return
// `raw` unchanged. Negative device values of the unsigned forms are read as their two's-complement bit
// patterns (-1 as 16-bit unsigned is 65535).
double DecodeRawValue(int32_t kind, double raw);
// `value` (already unscaled) in the device form `kind`. Kinds 0, 1 and unknown kinds return `value`
// unchanged. The 16-bit forms send the low 16 bits of the truncated value read as signed (40000 goes
// out as -25536: the same word); the unsigned 32-bit form sends the 32-bit pattern read as signed.
// A value within a few units of the last place of a whole number counts as that number before it is
// truncated, so that a division that lands just below it (999 as 998.9999999999999) is not cut down.
double EncodeRawValue(int32_t kind, double value);

// Device value -> engineering value. Kind 0 returns `raw`. Otherwise decodes, then, when `scaling` is
// given, scales; an integer tag's scaled value is moved half a unit away from zero so that the store's
// truncation rounds it to the nearest whole number.
double ConvertRawValue(int32_t kind, const RawScaling* scaling, bool integerTag, double raw);
// Engineering value -> device value. Kind 0 returns `value`. Otherwise, when `scaling` is given,
// limits the value to the engineering range (between its two ends, whichever is higher) when `clamp`
// is set and unscales it; then encodes.
double ScaleRawValue(int32_t kind, const RawScaling* scaling, double value, bool clamp);

// The same for a tag: its conversion kind, its scaling record (if any) and its integer flag.
double ConvertRawValue(const CTag& tag, double raw);
double ScaleRawValue(const CTag& tag, double value, bool clamp);

}  // namespace hmi
