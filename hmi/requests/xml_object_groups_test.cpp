// The log-on limiter on explicit times: five failures in a row lock a name for 30 s, each failure after a
// lock has ended doubles the next lock up to 15 min, a confirmed check clears the count, names are followed
// without regard to case and up to 256 at once.
#include "hmi/requests/xml_object_groups.h"

#include <gtest/gtest.h>

#include <string>

namespace hmi {
namespace {

constexpr uint64_t kSecond = 1'000'000'000ull;

TEST(XmlLogOnLimiterTest, FailuresLockANameForLongerEachTime) {
  XmlLogOnLimiter limiter;
  uint64_t now = 1000 * kSecond;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(limiter.MayCheck(u"op", now));
    EXPECT_EQ(limiter.Record(u"op", false, now), 0);
  }
  EXPECT_EQ(limiter.Record(u"Op", false, now), 30);
  EXPECT_FALSE(limiter.MayCheck(u"OP", now + 29 * kSecond));
  EXPECT_TRUE(limiter.MayCheck(u"other", now));
  struct Step {
    uint64_t waited;   // seconds after the last lock began
    int64_t lock;      // what the next failure starts
  };
  const Step steps[] = {{30, 60}, {60, 120}, {120, 240}, {240, 480}, {480, 900}, {900, 900}};
  int64_t last = 30;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.lock);
    EXPECT_FALSE(limiter.MayCheck(u"op", now + (last * kSecond) - 1));
    now += step.waited * kSecond;
    ASSERT_TRUE(limiter.MayCheck(u"op", now));
    EXPECT_EQ(limiter.Record(u"op", false, now), step.lock);
    last = step.lock;
  }
  // A confirmed check (after the lock) starts the count again.
  now += 900 * kSecond;
  ASSERT_TRUE(limiter.MayCheck(u"op", now));
  EXPECT_EQ(limiter.Record(u"op", true, now), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(limiter.Record(u"op", false, now), 0);
  EXPECT_EQ(limiter.Record(u"op", false, now), 30);
}

TEST(XmlLogOnLimiterTest, ANewNameIsRefusedOnlyWhileEveryFollowedNameIsLocked) {
  XmlLogOnLimiter limiter;
  const uint64_t now = 5 * kSecond;
  for (size_t n = 0; n < kLogOnFollowedNames; ++n) {
    const std::u16string name = u"user" + std::u16string(1, char16_t(u'A' + n % 26)) + std::u16string(n / 26 + 1, u'x');
    for (int i = 0; i < kLogOnFreeFailures; ++i) limiter.Record(name, false, now);
    ASSERT_FALSE(limiter.MayCheck(name, now));
  }
  EXPECT_FALSE(limiter.MayCheck(u"fresh", now));
  EXPECT_EQ(limiter.Record(u"fresh", false, now), 0);
  // Once the locks have ended the oldest name makes room.
  EXPECT_TRUE(limiter.MayCheck(u"fresh", now + 30 * kSecond));
  EXPECT_EQ(limiter.Record(u"fresh", false, now + 30 * kSecond), 0);
}

}  // namespace
}  // namespace hmi
