// Division and double-to-DInt conversion at their edges: defined results, never a trap.
#include "control/logic/interpreter/safe_math.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace control {
namespace {

// Quotient and remainder run on the same operands, because their statuses can differ: INT_MIN with
// -1 overflows as a quotient yet has remainder 0.
TEST(SafeMath, DivisionAndRemainder) {
  struct Case {
    int32_t a, b;
    DivideStatus quotientStatus;
    int32_t quotient;
    DivideStatus remainderStatus;
    int32_t remainder;
  };
  const Case cases[] = {
      {-7, 2, DivideStatus::kOk, -3, DivideStatus::kOk, -1},
      {7, -2, DivideStatus::kOk, -3, DivideStatus::kOk, 1},
      {5, 0, DivideStatus::kDivideByZero, 99, DivideStatus::kDivideByZero, 99},
      {INT_MIN, -1, DivideStatus::kOverflow, 99, DivideStatus::kOk, 0},
      {INT_MIN, 1, DivideStatus::kOk, INT_MIN, DivideStatus::kOk, 0},
      {INT_MAX, -1, DivideStatus::kOk, -INT_MAX, DivideStatus::kOk, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " / " << c.b);
    // 99 marks an output as unwritten, so rows that expect 99 prove that a faulting call leaves
    // its target alone.
    int32_t q = 99, r = 99;
    EXPECT_EQ(DIntQuotient(c.a, c.b, &q), c.quotientStatus);
    EXPECT_EQ(q, c.quotient);
    EXPECT_EQ(DIntRemainder(c.a, c.b, &r), c.remainderStatus);
    EXPECT_EQ(r, c.remainder);
  }
}

TEST(SafeMath, DoubleToDInt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    // Independent of `result`: a value that does not fit still converts, to the nearest limit or,
    // for NaN, to 0.
    bool fits;
    int32_t result;
  };
  // The limits are tested after truncation, so 2147483647.9 fits and gives INT_MAX, while
  // 2147483648.0 does not fit and is clamped to the same number.
  const Case cases[] = {
      {-2.7, true, -2},
      {2.7, true, 2},
      {2147483647.9, true, INT_MAX},
      {-2147483648.9, true, INT_MIN},
      {2147483648.0, false, INT_MAX},
      {-2147483649.0, false, INT_MIN},
      {1e300, false, INT_MAX},
      {-inf, false, INT_MIN},
      {inf, false, INT_MAX},
      {nan, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(DoubleFitsDInt(c.value), c.fits);
    EXPECT_EQ(DoubleToDInt(c.value), c.result);
  }
}

TEST(SafeMath, ExactSumsDifferencesAndProducts) {
  int32_t r = 0;
  EXPECT_FALSE(DIntAdd(INT_MAX, 1, &r));
  EXPECT_TRUE(DIntAdd(INT_MAX, -1, &r));
  EXPECT_EQ(r, INT_MAX - 1);
  EXPECT_FALSE(DIntSubtract(INT_MIN, 1, &r));
  // The product is 2^32, whose low 32 bits are 0, so a check on the wrapped result could miss it.
  EXPECT_FALSE(DIntMultiply(65536, 65536, &r));
  // 2147441940, just inside the range; 46341 squared would be 2147488281 and fail.
  EXPECT_TRUE(DIntMultiply(46341, 46340, &r));
  EXPECT_EQ(r, 46341 * 46340);
  EXPECT_FALSE(DIntMultiply(INT_MIN, -1, &r));
}

}  // namespace
}  // namespace control
