// Tests of the point cache: passing on only changed values, bad reports, writes in flight, the pending list
// and its copy-out, the drain wait, and the cache shared between an update thread, the host's thread and a
// write ring (run under ThreadSanitizer in CI).
#include "hmidrivers/framework/point_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread/thread.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"

namespace hmidrv_point_cache_test {

using namespace hmidrv;
using namespace std::chrono_literals;

DriverValue Num(double d) { return DriverValue::Number(d); }
DriverValue Text(const char16_t* t) { return DriverValue::Text(t); }

// What the host receives from one update call.
struct Delivered {
  int32_t pointId;
  uint32_t type;  // number or text, by the text index list
  double number;
  std::u16string text;
};

std::vector<Delivered> Collect(TCache& cache, int32_t capacity = 64, int32_t poolChars = 4096) {
  std::vector<DriverValueRecord> records(static_cast<size_t>(capacity));
  std::vector<int32_t> textIndexes(static_cast<size_t>(capacity) + 1);
  std::vector<char16_t> pool(static_cast<size_t>(poolChars));
  const int32_t n = cache.CopyOut(records.data(), textIndexes.data(), capacity, pool.data(), poolChars);
  std::vector<Delivered> out;
  size_t t = 0;
  for (int32_t i = 0; i < n; ++i) {
    const bool isText = textIndexes[t] == i;
    if (isText) ++t;
    out.push_back({records[i].pointId, isText ? kValueText : kValueNumber, isText ? 0.0 : records[i].Number(),
                   isText ? std::u16string(records[i].Text()) : std::u16string()});
  }
  EXPECT_EQ(textIndexes[t], -1);
  return out;
}

class PointCache : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cache_.Initialize(4, 1)); }
  TCache cache_;
};

TEST_F(PointCache, InitializeMakesEveryEmptySlotUsable) {
  EXPECT_EQ(cache_.SlotCount(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(cache_.SlotPointId(i), -1);
    EXPECT_EQ(cache_.SlotValueType(i), kValueEmpty);
    EXPECT_TRUE(cache_.IsWriteIdle(i));
  }
  EXPECT_EQ(cache_.PendingCount(), 0);
}

TEST_F(PointCache, PassesOnOnlyChangedValues) {
  struct Step {
    int32_t slot;
    int32_t pointId;
    DriverValue value;
    uint32_t type;
    bool passedOn;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Step steps[] = {
      {0, 10, Num(1.5), kValueNumber, true},       // first value of a slot
      {0, 10, Num(1.5), kValueNumber, false},      // the same again
      {0, 10, Num(2.0), kValueNumber, true},       // a different number
      {0, 10, Num(-0.0), kValueNumber, true},      //
      {0, 10, Num(0.0), kValueNumber, false},      // -0.0 == 0.0
      {1, 11, Text(u"abc"), kValueText, true},     // first text
      {1, 11, Text(u"abc"), kValueText, false},    // equal text
      {1, 11, Text(u"abC"), kValueText, true},     // compared ordinally
      {0, 10, Text(u"0"), kValueText, true},       // a text in a slot that held a number
      {0, 10, Num(0.0), kValueNumber, true},       // and back
      {2, 12, Num(nan), kValueNumber, true},       // a NaN is always new
      {2, 12, Num(nan), kValueNumber, true},       //
      {3, 13, DriverValue{}, kValueEmpty, false},  // empty on an empty slot: nothing
      {7, 17, Num(1.0), kValueNumber, false},      // outside the cache: ignored
      {-1, 17, Num(1.0), kValueNumber, false},     //
  };
  for (const Step& s : steps) {
    const int32_t before = cache_.PendingCount();
    cache_.Update(s.slot, s.pointId, s.value, s.type);
    EXPECT_EQ(cache_.PendingCount() - before, s.passedOn ? 1 : 0) << "slot " << s.slot;
  }
  const std::vector<Delivered> got = Collect(cache_);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0].pointId, 10);
  EXPECT_EQ(got[0].number, 1.5);
  EXPECT_EQ(got[3].text, u"abc");
  EXPECT_EQ(got[4].text, u"abC");
  EXPECT_EQ(got[5].text, u"0");
  EXPECT_EQ(got[6].type, kValueNumber);
  EXPECT_TRUE(std::isnan(got[7].number));
  EXPECT_TRUE(std::isnan(got[8].number));
  EXPECT_EQ(cache_.PendingCount(), 0);
}

TEST_F(PointCache, MarkBadReportsTheNegatedIdAndForgetsTheValue) {
  cache_.Update(0, 17, Num(5.0), kValueNumber);
  Collect(cache_);
  EXPECT_EQ(cache_.MarkBad(0, 17), 1);
  EXPECT_EQ(cache_.SlotPointId(0), -1);
  cache_.Update(0, 17, Num(5.0), kValueNumber);  // the same value passes again
  std::vector<Delivered> got = Collect(cache_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].pointId, -17);
  EXPECT_EQ(got[0].number, 0.0);
  EXPECT_EQ(got[1].pointId, 17);
  EXPECT_EQ(got[1].number, 5.0);

  cache_.Update(2, 30, Text(u"t"), kValueText);
  EXPECT_EQ(cache_.MarkBadById(30), 1);
  EXPECT_EQ(cache_.SlotValueType(2), kValueEmpty);
  EXPECT_EQ(cache_.MarkBadById(999), 1);  // no slot: still reported bad
  got = Collect(cache_);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].pointId, -30);
  EXPECT_EQ(got[2].pointId, -999);
}

TEST_F(PointCache, SetFindsTheSlotByPointIdOrPassesStraightOn) {
  cache_.Update(3, 44, Num(1.0), kValueNumber);
  Collect(cache_);
  cache_.Set(44, Num(1.0), kValueNumber);  // unchanged: nothing
  EXPECT_EQ(cache_.PendingCount(), 0);
  cache_.Set(44, Num(2.0), kValueNumber);
  cache_.Set(55, Num(3.0), kValueNumber);  // no slot: passed on without comparing
  cache_.Set(55, Num(3.0), kValueNumber);
  cache_.Set(-1, Num(4.0), kValueNumber);  // the empty slots' id is no point's id
  const std::vector<Delivered> got = Collect(cache_);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].pointId, 44);
  EXPECT_EQ(got[1].pointId, 55);
  EXPECT_EQ(got[2].pointId, 55);
  EXPECT_EQ(cache_.SlotPointId(0), -1);
}

TEST_F(PointCache, RecordWriteTakesTheValueAndVoidsPendingReadsOnce) {
  cache_.Update(0, 5, Num(1.0), kValueNumber);
  cache_.Update(1, 6, Num(1.0), kValueNumber);
  const double written = 42.5;
  cache_.RecordWrite(5, &written, kDriverKindRegister);
  EXPECT_FALSE(cache_.IsWriteIdle(0));
  EXPECT_EQ(cache_.SlotWriteCount(0), 1);
  cache_.Update(0, 5, Num(7.0), kValueNumber);  // read while the write is out (the driver checks IsWriteIdle)
  cache_.RecordWrite(5, &written, kDriverKindRegister);  // a second write does not touch the pending list
  EXPECT_EQ(cache_.SlotWriteCount(0), 2);
  std::vector<Delivered> got = Collect(cache_);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].pointId, kSkippedPointId);  // read before the write: carries nothing
  EXPECT_EQ(got[1].pointId, 6);
  EXPECT_EQ(got[2].pointId, 5);
  cache_.ReleaseWrite(5);
  cache_.ReleaseWrite(5);
  cache_.ReleaseWrite(5);  // not below 0
  EXPECT_EQ(cache_.SlotWriteCount(0), 0);
  EXPECT_TRUE(cache_.IsWriteIdle(0));
  // The slot holds the written value: reading it back is no change.
  cache_.Update(0, 5, Num(42.5), kValueNumber);
  EXPECT_EQ(cache_.PendingCount(), 0);
}

TEST_F(PointCache, RecordWriteConvertsByIoType) {
  cache_.Update(0, 1, Num(0.0), kValueNumber);
  cache_.Update(1, 2, Num(0.0), kValueNumber);
  cache_.Update(2, 3, Num(0.0), kValueNumber);
  cache_.Update(3, 4, Num(0.0), kValueNumber);
  Collect(cache_);
  const unsigned char on = 5;
  cache_.RecordWrite(1, &on, kIoTypeCoil);
  const char16_t* text = u"typed";
  cache_.RecordWrite(3, &text, kDriverKindString);
  const double any = 9.0;
  cache_.RecordWrite(4, &any, 0x85);
  cache_.RecordWrite(2, nullptr, kIoTypeRegister);  // no value: nothing
  cache_.RecordWrite(77, &any, kIoTypeRegister);    // unknown point: nothing
  EXPECT_EQ(cache_.SlotWriteCount(1), 0);
  EXPECT_EQ(cache_.SlotValueType(0), kValueNumber);
  EXPECT_EQ(cache_.SlotValueType(2), kValueText);
  EXPECT_EQ(cache_.SlotValueType(3), kValueEmpty);
  // A coil written on reads back as 1.0 without change; the text as itself.
  cache_.Update(0, 1, Num(1.0), kValueNumber);
  cache_.Update(2, 3, Text(u"typed"), kValueText);
  EXPECT_EQ(cache_.PendingCount(), 0);
}

TEST_F(PointCache, MarkingAPointBadWhileAWriteIsOutDoesNotBlockItForGood) {
  cache_.Update(0, 8, Num(1.0), kValueNumber);
  const double v = 2.0;
  cache_.RecordWrite(8, &v, kIoTypeRegister);
  cache_.MarkBad(0, 8);  // e.g. three failed replies: the slot forgets the point
  cache_.ReleaseWrite(8);  // the write's answer finds no slot any more
  EXPECT_TRUE(cache_.IsWriteIdle(0));
}

TEST_F(PointCache, ResetPendingHonoursTheKeepFlag) {
  cache_.Update(0, 1, Num(1.0), kValueNumber);
  cache_.SetKeepPending(1);
  cache_.ResetPending();
  EXPECT_EQ(cache_.PendingCount(), 1);
  cache_.SetKeepPending(0);
  cache_.ResetPending();
  EXPECT_EQ(cache_.PendingCount(), 0);
  cache_.AddPending(9, Num(3.0), kValueNumber);
  cache_.AddPending(9, Num(3.0), kValueNumber);
  EXPECT_EQ(cache_.PendingCount(), 2);
}

TEST_F(PointCache, ParameterStringKeeps127Characters) {
  const std::u16string longText(200, u'p');
  EXPECT_EQ(cache_.SetParameterString(longText.c_str()), 1);
  EXPECT_EQ(std::u16string(cache_.ParameterString()), longText.substr(0, 127));
  cache_.SetParameterString(u"IP=1.2.3.4");
  EXPECT_EQ(std::u16string(cache_.ParameterString()), u"IP=1.2.3.4");
  cache_.SetParameterString(nullptr);
  EXPECT_EQ(std::u16string(cache_.ParameterString()), u"");
}

TEST_F(PointCache, CopyOutKeepsWhatDidNotFit) {
  for (int i = 0; i < 4; ++i) cache_.Update(i, 20 + i, Num(i + 1), kValueNumber);
  std::vector<Delivered> got = Collect(cache_, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(cache_.PendingCount(), 1);
  got = Collect(cache_, 3);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pointId, 23);
}

// ---------------------------------------------------------------------------------------------------------
// The drain wait.

TEST_F(PointCache, DrainWaitSleepsInStepsUntilTheHostHasCollected) {
  cache_.MarkBad(0, 1);
  std::vector<uint32_t> sleeps;
  DrainWait wait;
  wait.stepMs = 10;
  wait.sleep = [&](uint32_t ms) {
    sleeps.push_back(ms);
    if (sleeps.size() == 3) Collect(cache_);  // the host's update call
  };
  EXPECT_TRUE(cache_.WaitUntilDrained({}, wait));
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{10, 10, 10}));
  EXPECT_TRUE(cache_.WaitUntilDrained({}, wait));  // nothing pending: no sleep
  EXPECT_EQ(sleeps.size(), 3u);
}

TEST_F(PointCache, DrainWaitEndsOnAStopRequest) {
  cache_.MarkBad(0, 1);
  int sleeps = 0;
  DrainWait wait;
  wait.sleep = [&](uint32_t) { ++sleeps; };
  EXPECT_FALSE(cache_.WaitUntilDrained([&] { return sleeps == 4; }, wait));
  EXPECT_EQ(sleeps, 4);
  EXPECT_EQ(cache_.PendingCount(), 1);
}

// The default sleep runs on the clock in force: on the simulated clock the waiting thread sleeps (it does
// not spin) until the test moves time on, and ends once the host has collected.
TEST_F(PointCache, DrainWaitSleepsOnTheClockInForce) {
  platform::SimClock sim;
  platform::setClock(&sim);
  cache_.MarkBad(0, 1);
  std::atomic<int> result{-1};
  platform::Thread waiter;
  ASSERT_TRUE(waiter.start([&] {
    result = cache_.WaitUntilDrained({}) ? 1 : 0;
    return 0u;
  }));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sim.waitForSleepers(1, 5s));
    EXPECT_EQ(result.load(), -1);
    sim.advance(std::chrono::milliseconds(DrainWait::kDefaultStepMs));
  }
  ASSERT_TRUE(sim.waitForSleepers(1, 5s));
  Collect(cache_);
  sim.advance(std::chrono::milliseconds(DrainWait::kDefaultStepMs));
  ASSERT_TRUE(waiter.join(5000));
  EXPECT_EQ(result.load(), 1);
  platform::setClock(nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// The cache shared between threads: the update thread passes on rising values (numbers and texts), the host
// copies out with small buffers, and a write ring records and releases writes while holding its own lock
// (the ring's lock before the cache's, as the framework takes them). Every point's values reach the host in
// order and the last one arrives.

TEST(PointCacheThreads, UpdateThreadHostAndWriteRingShareTheCache) {
  constexpr int32_t kPoints = 8;
  constexpr int kRounds = 400;
  TCache cache;
  ASSERT_TRUE(cache.Initialize(kPoints, 4));
  std::mutex ringLock;
  std::atomic<bool> updating{true};

  platform::Thread updater;
  ASSERT_TRUE(updater.start([&] {
    for (int round = 1; round <= kRounds; ++round) {
      for (int32_t slot = 0; slot < kPoints; ++slot) {
        if (slot % 2 == 0) {
          cache.Update(slot, 100 + slot, DriverValue::Number(round), kValueNumber);
        } else {
          const std::u16string text = u"v" + std::u16string(static_cast<size_t>(round % 50), u'x') + u"|" +
                                      std::u16string(1, static_cast<char16_t>(u'0' + round % 10));
          std::u16string withRound = std::u16string(1, static_cast<char16_t>(round)) + text;
          cache.Update(slot, 100 + slot, DriverValue::Text(withRound.c_str()), kValueText);
        }
      }
    }
    updating = false;
    return 0u;
  }));

  platform::Thread ring;
  std::atomic<bool> ringDone{false};
  ASSERT_TRUE(ring.start([&] {
    // Writes of a point outside the update thread's range, so that the values checked below stay intact.
    // A bounded number: every pass queues a bad-point record for the host, and a ring that ran as long as the
    // update thread could, on two busy cores, queue records faster than the host took them, without end.
    const double v = 1.0;
    for (int pass = 0; updating && pass < kRounds * kPoints; ++pass) {
      std::lock_guard<std::mutex> held(ringLock);
      cache.RecordWrite(999, &v, kIoTypeRegister);
      cache.IsWriteIdle(0);
      cache.ReleaseWrite(999);
      cache.MarkBadById(999);
    }
    ringDone = true;
    return 0u;
  }));

  std::map<int32_t, int> lastSeen;
  auto take = [&] {
    for (const Delivered& d : Collect(cache, 5, 120)) {
      if (d.pointId == -999) continue;
      ASSERT_GE(d.pointId, 100);
      ASSERT_LT(d.pointId, 100 + kPoints);
      const int round = d.type == kValueText ? static_cast<int>(d.text[0]) : static_cast<int>(d.number);
      ASSERT_GT(round, lastSeen[d.pointId]) << "point " << d.pointId;
      lastSeen[d.pointId] = round;
    }
  };
  while (updating) take();
  ASSERT_TRUE(updater.join(10000));
  ASSERT_TRUE(ring.join(10000));
  while (cache.PendingCount() > 0) take();
  ASSERT_EQ(lastSeen.size(), static_cast<size_t>(kPoints));
  for (const auto& [id, round] : lastSeen) EXPECT_EQ(round, kRounds) << "point " << id;
}

}  // namespace hmidrv_point_cache_test
