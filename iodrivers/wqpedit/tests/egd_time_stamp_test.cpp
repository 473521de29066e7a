// EGD time stamps: their arithmetic, and their clock on the simulated clock (wall clock read once, then
// the tick count, across its wrap).
#include "iodrivers/wqpedit/egd_time_stamp.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/time/sim_clock.h"

namespace wqp {
namespace egd_time_stamp_test {
namespace {

using namespace std::chrono_literals;

// Compares the two fields and not the total, so a stamp of the right length that was left
// unnormalised fails: (1, 2500000000) and (3, 500000000) are the same time but not the same stamp
// here.
void ExpectStamp(const EGDTimeStamp& t, uint32_t seconds, uint32_t nanoseconds) {
  EXPECT_EQ(t.Seconds(), seconds);
  EXPECT_EQ(t.Nanoseconds(), nanoseconds);
}

TEST(EGDTimeStamp, ConstructionConversionsAndOrder) {
  ExpectStamp(EGDTimeStamp(), 0, 0);
  // A single integer is taken as milliseconds: 2500 gives 2 whole seconds, and the remaining 500
  // ms become 500000000 ns.
  const EGDTimeStamp t(2500u);
  ExpectStamp(t, 2, 500000000);
  EXPECT_EQ(t.ToMilliseconds(), 2500u);
  EXPECT_EQ(t.ToMicroseconds(), 2500000u);
  EXPECT_EQ(t.ToNanoseconds(), 2500000000u);
  ExpectStamp(EGDTimeStamp(t), 2, 500000000);
  // The largest 32-bit count of milliseconds still splits exactly, into 4294967 s and 295 ms.
  ExpectStamp(EGDTimeStamp(4294967295u), 4294967, 295000000);
  // Taken as given, not normalised.
  const EGDTimeStamp raw(1, 2500000000u);
  ExpectStamp(raw, 1, 2500000000u);
  // The conversion adds up both fields: 1000 ms from the seconds and 2500 ms from the oversized
  // nanoseconds.
  EXPECT_EQ(raw.ToMilliseconds(), 3500u);

  struct Case {
    EGDTimeStamp a, b;
    int compare;
  };
  // The seconds decide first and the nanoseconds only break a tie, so (6, 0) lies above (5,
  // 999999999) although its second field is smaller.
  const Case cases[] = {
      {{5, 1}, {5, 0}, 1}, {{5, 0}, {5, 0}, 0}, {{5, 0}, {5, 1}, -1}, {{6, 0}, {5, 999999999}, 1},
      {{4, 999999999}, {5, 0}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EGDTimeStamp::Compare(c.a, c.b), c.compare);
    EXPECT_EQ(c.a == c.b, c.compare == 0);
    EXPECT_EQ(c.a != c.b, c.compare != 0);
    EXPECT_EQ(c.a < c.b, c.compare < 0);
    EXPECT_EQ(c.a <= c.b, c.compare <= 0);
    EXPECT_EQ(c.a > c.b, c.compare > 0);
    EXPECT_EQ(c.a >= c.b, c.compare >= 0);
  }
}

TEST(EGDTimeStamp, ArithmeticOnTheTotalInNanoseconds) {
  const EGDTimeStamp a(5, 700000000), b(1, 400000000);
  ExpectStamp(a + b, 7, 100000000);
  ExpectStamp(a - b, 4, 300000000);
  // A plain integer operand counts milliseconds, as in the constructor: 5.7 s + 2.5 s = 8.2 s.
  ExpectStamp(a + 2500u, 8, 200000000);
  ExpectStamp(a - 700u, 5, 0);
  ExpectStamp(a * 3, 17, 100000000);
  ExpectStamp(a / 4, 1, 425000000);
  // Division by zero is defined to give the zero stamp.
  ExpectStamp(a / 0, 0, 0);
  // An earlier minus a later value wraps: 2^64 - 10^9 ns.
  ExpectStamp(EGDTimeStamp(5, 0) - EGDTimeStamp(6, 0), 1266874888u, 709551616u);
  // The total wraps to 2^64 - 10^6 ns, which is 18446744073 s and 708551616 ns; the seconds then
  // keep their low 32 bits, 1266874889.
  ExpectStamp(EGDTimeStamp(0, 0) - 1u, 1266874889u, 708551616u);
  // A raw value is normalised by the first operation.
  ExpectStamp(EGDTimeStamp(1, 2500000000u) + 0u, 3, 500000000);

  EGDTimeStamp c = a;
  EXPECT_EQ(&(c += b), &c);
  ExpectStamp(c, 7, 100000000);
  ExpectStamp(c -= b, 5, 700000000);
  ExpectStamp(c += 300u, 6, 0);
  ExpectStamp(c -= 1000u, 5, 0);
  ExpectStamp(c *= 2, 10, 0);
  // 10 s / 3 is cut off at whole nanoseconds.
  ExpectStamp(c /= 3, 3, 333333333);
  ExpectStamp(a, 5, 700000000);  // the operand of the forms without "=" is left alone
}

// Gives each test a simulated clock of its own. ResetClock follows the change of clock both times,
// so that the next stamp takes its base from the clock then installed, and sim_ is withdrawn
// before it is destroyed.
class EGDTimeStampClock : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&sim_);
    EGDTimeStamp::ResetClock();
  }
  void TearDown() override {
    platform::setClock(nullptr);
    EGDTimeStamp::ResetClock();
  }
  platform::SimClock sim_;
};

TEST_F(EGDTimeStampClock, StartsAtTheWholeSecondsOfTheWallClockAndCountsTheTicks) {
  // 2024-01-01 00:00:00.750 UTC: the part of a second is dropped.
  sim_.setWallClockNs(1704067200750000000);
  // The first stamp after ResetClock fixes the base that later stamps count from.
  EGDTimeStamp t = EGDTimeStamp::Current();
  ExpectStamp(t, 1704067200u, 0);
  sim_.advance(1500ms);
  const EGDTimeStamp later = EGDTimeStamp::Current();
  EXPECT_EQ((later - t).ToMilliseconds(), 1500u);
  ExpectStamp(later, 1704067201u, 500000000);
  t.Now();
  EXPECT_EQ(t, later);
}

TEST_F(EGDTimeStampClock, AWrapOfTheTickCountStillAdvancesByTheElapsedTime) {
  // The count stands 201 ticks before its return to zero, so advancing by 1500 ms leaves it at
  // 1299.
  sim_.setTickCount(0xFFFFFFFFu - 200);
  const EGDTimeStamp before = EGDTimeStamp::Current();
  sim_.advance(1500ms);
  ASSERT_LT(sim_.tickCount(), 2000u);  // wrapped
  const EGDTimeStamp after = EGDTimeStamp::Current();
  EXPECT_EQ((after - before).ToMilliseconds(), 1500u);
  EXPECT_GT(after, before);
}

TEST_F(EGDTimeStampClock, SettingTheWallClockHasNoEffect) {
  const EGDTimeStamp before = EGDTimeStamp::Current();
  sim_.setWallClockNs(sim_.wallClockNs() + 86400000000000);  // a day ahead
  sim_.advance(10ms);
  // Only the 10 ms of ticks show, because the base was fixed by the stamp taken before the wall
  // clock moved.
  EXPECT_EQ((EGDTimeStamp::Current() - before).ToMilliseconds(), 10u);
  sim_.setWallClockNs(0);
  sim_.advance(5ms);
  EXPECT_EQ((EGDTimeStamp::Current() - before).ToMilliseconds(), 15u);
}

}  // namespace
}  // namespace egd_time_stamp_test
}  // namespace wqp
