/*
 * Checks the conversions between raw device values and engineering values, from the saturating
 * casts beneath them up to the overloads that take a whole tag. Tables of cases run each
 * conversion kind in both directions, first through the bare decoder or encoder and then through
 * the scaling entry point without a scaling record, which has to agree. Later tests add linear
 * scaling, clamping, integer rounding, an exhaustive round trip and a zero slope. The tag tests
 * then repeat chosen cases with kind, record and integer flag taken from a CTag. Small builders
 * derive slope and offset from two pairs of range ends, so the expected numbers can be worked out
 * by hand.
 */
#include "hmi/tags/raw_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "hmi/base/numeric.h"
#include "hmi/tags/tag.h"

namespace hmi {
namespace raw_value_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One table row, used for both directions: `in` is the device value when decoding and the
// engineering value when encoding.
struct Case {
  int32_t kind;
  double in;
  double out;  // NaN: expect NaN
};

// NaN never equals itself, so an expected NaN needs its own branch. Other values are compared
// exactly, without tolerance, because decoding and encoding yield whole numbers or the unchanged
// input. Zero and negative zero count as equal.
void ExpectSame(double expected, double actual) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << actual;
  } else {
    EXPECT_EQ(expected, actual);
  }
}

// ---- saturation helper -------------------------------------------------------------------------

TEST(NumericTest, SaturatesEveryWidthAndMapsNaNToZero) {
  // The fraction is cut towards zero, so 2147483647.9 still fits and 2147483648.0 is the first
  // value that saturates.
  EXPECT_EQ(SaturateToInt32(2147483647.9), INT32_MAX);
  EXPECT_EQ(SaturateToInt32(2147483648.0), INT32_MAX);
  EXPECT_EQ(SaturateToInt32(-2147483648.9), INT32_MIN);
  EXPECT_EQ(SaturateToInt32(-3.9), -3);
  EXPECT_EQ(SaturateToInt32(kNaN), 0);
  EXPECT_EQ(SaturateToInt32(kInf), INT32_MAX);
  EXPECT_EQ(SaturateToInt32(-kInf), INT32_MIN);
  // Truncation gives 0 here, while -5.0 on the next line gets 0 by saturating at the lower bound.
  EXPECT_EQ(SaturateToUInt32(-0.9), 0u);
  EXPECT_EQ(SaturateToUInt32(-5.0), 0u);
  EXPECT_EQ(SaturateToUInt32(4294967295.5), 4294967295u);
  EXPECT_EQ(SaturateToUInt32(5e9), 4294967295u);
  EXPECT_EQ(SaturateToInt16(40000.0), INT16_MAX);
  EXPECT_EQ(SaturateToInt16(-40000.0), INT16_MIN);
  EXPECT_EQ(SaturateToUInt16(65535.7), 65535);
  EXPECT_EQ(SaturateToUInt16(70000.0), 65535);
  EXPECT_EQ(SaturateToInt8(-129.0), INT8_MIN);
  EXPECT_EQ(SaturateToUInt8(255.99), 255);
  EXPECT_EQ(SaturateToUInt8(kNaN), 0);
  // The largest 64-bit signed integer is about 9.223e18, so 9.3e18 lies just outside. The lower
  // bound, -2^63, is exactly representable as a double and has to come through as itself.
  EXPECT_EQ(SaturateToInt64(9.3e18), INT64_MAX);
  EXPECT_EQ(SaturateToInt64(-9.3e18), INT64_MIN);
  EXPECT_EQ(SaturateToInt64(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(SaturateToUInt64(1.9e19), UINT64_MAX);
  EXPECT_EQ(SaturateToUInt64(kNaN), 0u);
  // Halves round away from zero, in contrast to the truncating casts above.
  EXPECT_EQ(RoundToInt32(2.5), 3);
  EXPECT_EQ(RoundToInt32(-2.5), -3);
  EXPECT_EQ(RoundToInt32(kNaN), 0);
  EXPECT_EQ(RoundToInt32(1e300), INT32_MAX);
  // The low-bits helpers keep the bit pattern instead of saturating at 16 bits: 70000 becomes
  // 70000 - 65536 = 4464, and 40000 read as signed becomes 40000 - 65536 = -25536.
  EXPECT_EQ(LowBits16(70000.0), 70000 & 0xFFFF);
  EXPECT_EQ(LowBits16(-1.0), 0xFFFF);
  EXPECT_EQ(LowBitsSigned16(40000.0), -25536);
  EXPECT_EQ(LowBits32(3e9), 3000000000u);
  EXPECT_EQ(LowBitsSigned32(3e9), -1294967296);
  EXPECT_EQ(LowBits32(kNaN), 0u);
}

// ---- device -> value ---------------------------------------------------------------------------

TEST(RawValueTest, DecodesEveryKind) {
  // Out-of-range rows follow from saturating to 32 bits first and taking the low word second. 5e9
  // becomes 0xFFFFFFFF, whose low word 0xFFFF reads in BCD as 15*1000 + 15*100 + 15*10 + 15 =
  // 16665. -3e9 becomes 0x80000000, whose low word is 0. For sign and magnitude, 70000 is 0x11170
  // with bit 15 clear, so it passes whole, whereas 32773 is 0x8005 and gives -5.
  const Case cases[] = {
      // BCD: four digits; nibbles above 9 as they are; outside the bounds 0 / 0xFFFF.
      {kRawBcd, 0x1234, 1234},
      {kRawBcd, 0x9999, 9999},
      {kRawBcd, 0, 0},
      {kRawBcd, 0xFFFF, 16665},
      {kRawBcd, 0x11234, 1234},  // only the low 16 bits
      {kRawBcd, 4660.9, 1234},   // truncated
      {kRawBcd, -1, 16665},      // the pattern of -1
      {kRawBcd, 5e9, 16665},
      {kRawBcd, -3e9, 0},
      {kRawBcd, kNaN, 0},
      {kRawBcd, kInf, 16665},
      {kRawBcd, -kInf, 0},
      // Sign and magnitude: bit 15 the sign; a positive value stays as it came.
      {kRawSignMagnitude, 32773, -5},
      {kRawSignMagnitude, 5, 5},
      {kRawSignMagnitude, 7.9, 7.9},
      {kRawSignMagnitude, 70000, 70000},
      {kRawSignMagnitude, 0xFFFF, -32767},
      {kRawSignMagnitude, 0x8000, 0},
      {kRawSignMagnitude, 5e9, 65535},
      {kRawSignMagnitude, -3e9, -3e9},
      {kRawSignMagnitude, kNaN, kNaN},
      {kRawSignMagnitude, kInf, 65535},
      // Signed 16-bit.
      {kRawInt16, 65535, -1},
      {kRawInt16, 32768, -32768},
      {kRawInt16, 32767, 32767},
      {kRawInt16, -1, -1},
      {kRawInt16, 70000, 4464},
      {kRawInt16, 5e9, -1},
      {kRawInt16, -3e9, 0},
      {kRawInt16, kNaN, 0},
      {kRawInt16, kInf, -1},
      // Unsigned 16-bit.
      {kRawUInt16, 65535, 65535},
      {kRawUInt16, -1, 65535},
      {kRawUInt16, 70000, 4464},
      {kRawUInt16, 12.9, 12},
      {kRawUInt16, 5e9, 65535},
      {kRawUInt16, -3e9, 0},
      {kRawUInt16, kNaN, 0},
      // Unsigned 32-bit.
      {kRawUInt32, 4294967295.0, 4294967295.0},
      {kRawUInt32, 3e9, 3e9},
      {kRawUInt32, -1, 4294967295.0},
      {kRawUInt32, 12.7, 12},
      {kRawUInt32, 5e9, 4294967295.0},
      {kRawUInt32, -3e9, 0},
      {kRawUInt32, kNaN, 0},
      {kRawUInt32, -kInf, 0},
      // None, plain and unknown kinds pass the value.
      {kRawNone, 0x1234, 0x1234},
      {kRawPlain, 12.5, 12.5},
      {kRawPlain, kNaN, kNaN},
      {7, -4.25, -4.25},
      {-1, 1e300, 1e300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " raw " << c.in);
    ExpectSame(c.out, DecodeRawValue(c.kind, c.in));
    // Without a scaling record the full conversion has to reduce to the decoding step.
    ExpectSame(c.out, ConvertRawValue(c.kind, nullptr, false, c.in));
  }
}

// ---- value -> device ---------------------------------------------------------------------------

TEST(RawValueTest, EncodesEveryKind) {
  // The BCD encoder does not limit the thousands digit. 12345 gives 12 * 4096 + 0x345 = 49989. For
  // 3e9 the thousands are 3000000, and 3000000 * 4096 wraps modulo 2^32 to 3698065408. 5e9 first
  // saturates to 4294967295, so 4294967 * 4096 wraps to 412315648, and 0x295 (661) brings it to
  // 412316309.
  const Case cases[] = {
      {kRawBcd, 1234, 4660},
      {kRawBcd, 12345, 49989},  // 0xC345: the leading "digit" 12
      {kRawBcd, 9999, 0x9999},
      {kRawBcd, 12.9, 0x12},
      {kRawBcd, -5, 0},
      {kRawBcd, 3e9, 3698065408.0},  // unsigned 32-bit arithmetic wraps
      {kRawBcd, 5e9, 412316309.0},   // all 32 bits set, then the same arithmetic
      {kRawBcd, kNaN, 0},
      {kRawBcd, 998.9999999999999, 0x999},
      {kRawSignMagnitude, -5.7, 32773},
      {kRawSignMagnitude, 7.9, 7.9},
      {kRawSignMagnitude, 0, 0},
      {kRawSignMagnitude, -1, 32769},
      {kRawSignMagnitude, -32767, 65535},
      {kRawSignMagnitude, -3e9, 0},
      {kRawSignMagnitude, -kInf, 0},
      {kRawSignMagnitude, kNaN, kNaN},
      {kRawInt16, 40000, -25536},
      {kRawInt16, -1, -1},
      {kRawInt16, 32767, 32767},
      {kRawInt16, -32768, -32768},
      {kRawInt16, 7.9, 7},
      {kRawInt16, -7.9, -7},
      {kRawInt16, 5e9, -1},
      {kRawInt16, -3e9, 0},
      {kRawInt16, kNaN, 0},
      {kRawInt16, kInf, -1},
      {kRawUInt16, 40000, -25536},  // the same word as 40000
      {kRawUInt16, 65535, -1},
      {kRawUInt16, 12, 12},
      {kRawUInt32, 3e9, -1294967296.0},  // the same 32 bits as 3e9
      {kRawUInt32, 4294967295.0, -1},
      {kRawUInt32, 5e9, -1},
      {kRawUInt32, -5, -5},
      {kRawUInt32, -3e9, 0},
      {kRawUInt32, kNaN, 0},
      {kRawNone, 1e300, 1e300},
      {kRawPlain, -7.9, -7.9},
      {9, 3.25, 3.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << c.in);
    ExpectSame(c.out, EncodeRawValue(c.kind, c.in));
    // Clamping is requested but has no effect, since the limits come from the scaling record and
    // none is given.
    ExpectSame(c.out, ScaleRawValue(c.kind, nullptr, c.in, true));
  }
}

// ---- scaling -----------------------------------------------------------------------------------

RawScaling Linear(double r0, double r1, double e0, double e1) {
  // Derives the line through (r0, e0) and (r1, e1); r0 and r1 must differ. For 4..20 to -50..150
  // the slope is 200 / 16 = 12.5 and the offset -50 - 12.5 * 4 = -100.
  const double slope = (e1 - e0) / (r1 - r0);
  return RawScaling{e0 - slope * r0, slope, e0, e1};
}

// The order of steps on a write is clamp, unscale, encode. With the 0..4095 card, 150 is limited
// to 100 and gives 4095; unclamped it gives 150 * 40.95 = 6142.5, which the 16-bit form then
// truncates to 6142.
TEST(RawValueTest, ScalesBothWaysWithAndWithoutClamping) {
  const RawScaling card = Linear(0, 4095, 0, 100);
  struct ScaleCase {
    int32_t kind;
    double engineering;
    bool clamp;
    double raw;
  };
  const ScaleCase writes[] = {
      {kRawPlain, 150, true, 4095},
      {kRawUInt16, 150, true, 4095},
      {kRawPlain, -10, true, 0},
      {kRawPlain, 150, false, 6142.5},
      {kRawUInt16, 150, false, 6142},
      {kRawPlain, 50, true, 2047.5},
      {kRawInt16, 50, true, 2047},
      {kRawBcd, 100, true, 0x4095},
      {kRawNone, 150, true, 150},  // kind 0 ignores the record and the clamp
  };
  for (const ScaleCase& c : writes) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << c.engineering << " clamp " << c.clamp);
    EXPECT_DOUBLE_EQ(c.raw, ScaleRawValue(c.kind, &card, c.engineering, c.clamp));
  }
  EXPECT_DOUBLE_EQ(50.0, ConvertRawValue(kRawPlain, &card, false, 2047.5));
  EXPECT_DOUBLE_EQ(100.0, ConvertRawValue(kRawUInt16, &card, false, 4095));
  EXPECT_DOUBLE_EQ(100.0, ConvertRawValue(kRawBcd, &card, false, 0x4095));
  EXPECT_EQ(0x1234, ConvertRawValue(kRawNone, &card, true, 0x1234));

  // Offset scaling: raw 4..20 (mA) to -50..150.
  const RawScaling loop = Linear(4, 20, -50, 150);
  // With slope 12.5 and offset -100, raw 4 gives -50 and raw 12 gives 50. Going back, -80 is first
  // limited to -50 and so yields 4.
  EXPECT_DOUBLE_EQ(-50.0, ConvertRawValue(kRawPlain, &loop, false, 4));
  EXPECT_DOUBLE_EQ(50.0, ConvertRawValue(kRawPlain, &loop, false, 12));
  EXPECT_DOUBLE_EQ(12.0, ScaleRawValue(kRawPlain, &loop, 50, true));
  EXPECT_DOUBLE_EQ(4.0, ScaleRawValue(kRawPlain, &loop, -80, true));

  // A descending scaling (raw 0..4095 to 100..0) clamps to the same interval.
  const RawScaling inverted = Linear(0, 4095, 100, 0);
  // The record's low end is 100 and its high end 0, so the clamp has to order the two ends before
  // using them. 150 is limited to 100, which is raw 0, and -20 to 0, which is raw 4095.
  EXPECT_DOUBLE_EQ(2047.5, ScaleRawValue(kRawPlain, &inverted, 50, true));
  EXPECT_DOUBLE_EQ(0.0, ScaleRawValue(kRawPlain, &inverted, 150, true));
  EXPECT_DOUBLE_EQ(4095.0, ScaleRawValue(kRawPlain, &inverted, -20, true));
  EXPECT_DOUBLE_EQ(75.0, ConvertRawValue(kRawPlain, &inverted, false, 1023.75));
}

// The conversion itself only moves the scaled value by half a unit; the whole number appears when
// the store truncates. Raw 4 scales to 2.0, becomes 2.5 and is stored as 2. Raw 0 is moved
// downwards to -0.5, which still truncates to 0.
TEST(RawValueTest, IntegerTagsRoundHalvesAwayFromZero) {
  const RawScaling half = Linear(0, 2, 0, 1);  // slope 0.5
  struct RoundCase {
    double raw;
    double beforeStore;
    int32_t stored;  // after the store's truncation towards zero
  };
  const RoundCase cases[] = {{5, 3.0, 3}, {-5, -3.0, -3}, {4, 2.5, 2}, {3, 2.0, 2}, {-3, -2.0, -2}, {0, -0.5, 0}};
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(c.raw);
    const double value = ConvertRawValue(kRawPlain, &half, true, c.raw);
    EXPECT_DOUBLE_EQ(c.beforeStore, value);
    // Stands for the store's own step, which cuts towards zero.
    EXPECT_EQ(c.stored, SaturateToInt32(value));
  }
  // Without the integer flag the same raw value keeps its fraction.
  EXPECT_DOUBLE_EQ(2.5, ConvertRawValue(kRawPlain, &half, false, 5));
}

// Scaling lands a hair below whole numbers (100 / (100 / 999) is 998.9999999999999); the device must
// still get the whole number, and every raw value must come back unchanged from a read and a write.
TEST(RawValueTest, WholeRawValuesSurviveARoundTrip) {
  const RawScaling range999 = Linear(0, 999, 0, 100);
  EXPECT_EQ(999.0, ScaleRawValue(kRawUInt16, &range999, 100, true));
  EXPECT_EQ(0x999, ScaleRawValue(kRawBcd, &range999, 100, true));

  const RawScaling card = Linear(0, 27648, 0, 100);
  // Mismatches are counted and checked once at the end, so a systematic error gives one failed
  // expectation instead of tens of thousands.
  int32_t failures = 0;
  for (int32_t raw = 0; raw <= 27648; ++raw) {
    for (int32_t kind : {kRawInt16, kRawUInt16, kRawUInt32}) {
      const double engineering = ConvertRawValue(kind, &card, false, raw);
      // The comparison is exact on purpose: a result one unit lower would mean that truncation had
      // cut down a value just below a whole number.
      if (ScaleRawValue(kind, &card, engineering, true) != raw) ++failures;
    }
    // Four BCD digits end at 9999. Here the device value is the encoded pattern, so the round trip
    // is compared with `bcd`, not with `raw`.
    if (raw <= 9999) {
      const double bcd = EncodeRawValue(kRawBcd, raw);
      const RawScaling bcdRange = Linear(0, 9999, 0, 99.99);
      const double engineering = ConvertRawValue(kRawBcd, &bcdRange, false, bcd);
      if (ScaleRawValue(kRawBcd, &bcdRange, engineering, true) != bcd) ++failures;
    }
  }
  EXPECT_EQ(failures, 0);
  // Values that are genuinely below a whole number are still truncated.
  EXPECT_EQ(998.0, EncodeRawValue(kRawUInt16, 998.9999));
}

TEST(RawValueTest, DegenerateScalingNeverCrashesOrLeavesTheDefinedRange) {
  // In floating point, 1/0, -1/0 and 0/0 give plus infinity, minus infinity and NaN, so the values
  // below bring each special result to the encoder. Clamping stays off because the 0..0 range
  // would turn 1 and -1 into 0.
  const RawScaling flat{0.0, 0.0, 0.0, 0.0};  // slope 0: every write divides by zero
  for (int32_t kind : {kRawBcd, kRawSignMagnitude, kRawInt16, kRawUInt16, kRawUInt32}) {
    SCOPED_TRACE(kind);
    for (double value : {1.0, -1.0, 0.0, kNaN}) {
      const double raw = ScaleRawValue(kind, &flat, value, false);
      // Sign and magnitude passes positive values and NaN through unchanged, so infinity or NaN
      // may come out of it and the bounds don't apply.
      if (kind != kRawSignMagnitude) {
        EXPECT_FALSE(std::isnan(raw));
        EXPECT_GE(raw, kRawSaturationLow);
        EXPECT_LE(raw, kRawSaturationHigh);
      }
    }
  }
}

// ---- on a tag ----------------------------------------------------------------------------------

std::unique_ptr<CTag> AnalogTag(int32_t kind, bool integer, const CTagScaling* scaling) {
  auto tag = std::make_unique<CTag>(u"Raw1");
  tag->SetDataType(1);
  tag->SetConversionKind(kind);
  tag->SetInteger(integer);
  if (scaling) tag->SetScaling(std::make_unique<CTagScaling>(*scaling));
  return tag;
}

// Fills the forward line and its inverse from the same two points, so that raw = engineering *
// inverseSlope + inverseOffset agrees with slope and offset. Neither range may be empty, since
// both differences end up as divisors.
CTagScaling Record(double r0, double r1, double e0, double e1) {
  CTagScaling s;
  s.slope = (e1 - e0) / (r1 - r0);
  s.offset = e0 - s.slope * r0;
  s.inverseSlope = 1.0 / s.slope;
  s.inverseOffset = r0 - s.inverseSlope * e0;
  s.engLow = e0;
  s.rawLow = r0;
  s.engHigh = e1;
  s.rawHigh = r1;
  return s;
}

TEST(RawValueTagTest, UsesTheTagsKindRecordAndIntegerFlag) {
  const CTagScaling card = Record(0, 4095, 0, 100);
  auto scaled = AnalogTag(kRawUInt16, false, &card);
  EXPECT_DOUBLE_EQ(100.0, ConvertRawValue(*scaled, 4095));
  // Decoding comes before scaling: the 16-bit form cuts 2047.5 to 2047, while the plain form below
  // keeps the half and reaches exactly 50.
  EXPECT_DOUBLE_EQ(2047.0 * 100.0 / 4095.0, ConvertRawValue(*scaled, 2047.5));  // the word is whole
  EXPECT_DOUBLE_EQ(50.0, ConvertRawValue(*AnalogTag(kRawPlain, false, &card), 2047.5));
  EXPECT_DOUBLE_EQ(4095.0, ScaleRawValue(*scaled, 150, true));
  EXPECT_DOUBLE_EQ(6142.0, ScaleRawValue(*scaled, 150, false));

  const CTagScaling half = Record(0, 2, 0, 1);
  auto integer = AnalogTag(kRawPlain, true, &half);
  EXPECT_DOUBLE_EQ(3.0, ConvertRawValue(*integer, 5));
  EXPECT_DOUBLE_EQ(-3.0, ConvertRawValue(*integer, -5));

  // Kind 0 wins over both the record and the integer flag: nothing is scaled, clamped or rounded.
  auto none = AnalogTag(kRawNone, true, &card);
  EXPECT_EQ(0x8005, ConvertRawValue(*none, 0x8005));
  EXPECT_EQ(150.0, ScaleRawValue(*none, 150, true));

  // A converted tag without a scaling record is decoded and encoded, not scaled.
  auto bare = AnalogTag(kRawSignMagnitude, false, nullptr);
  EXPECT_EQ(-5.0, ConvertRawValue(*bare, 0x8005));
  EXPECT_EQ(32773.0, ScaleRawValue(*bare, -5.7, true));
  auto bareBcd = AnalogTag(kRawBcd, true, nullptr);
  EXPECT_EQ(1234.0, ConvertRawValue(*bareBcd, 0x1234));  // no scaling: no rounding step either
}

}  // namespace raw_value_test
}  // namespace hmi
