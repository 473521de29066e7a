// The shared sampling timers: slots by period, the timer numbers the passes carry, the limits, a failed
// timer start and the lateness warning, on the simulated clock.
#include "hmi/trends/trend_timers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "hmi/trends/trend_testing.h"

namespace hmi {
namespace {

using trend_testing::ShownBoxes;
using trend_testing::TrendTestEnvironment;

// The env member is built before the constructor body and destroyed after the destructor body, so
// the real-time table is created and deleted while the simulated environment exists.
class TrendTimersTest : public ::testing::Test {
 protected:
  TrendTimersTest() { CreateTrendTimers(TrendKind::kRealTime); }
  ~TrendTimersTest() override { DeleteTrendTimers(TrendKind::kRealTime); }
  CTrendTimerTable& Table() { return *TrendTimers(TrendKind::kRealTime); }

  TrendTestEnvironment env;
};

TEST_F(TrendTimersTest, EqualPeriodsShareASlotAndPassesCarryTheSlotsNumber) {
  EXPECT_EQ(Table().Subscribe(env.window, 1, 500), 1000u);
  EXPECT_EQ(Table().Subscribe(env.window, 2, 500), 1000u);
  EXPECT_EQ(Table().Subscribe(env.window, 3, 1000), 1001u);
  EXPECT_EQ(Table().SlotsInUse(), 2);
  EXPECT_EQ(Table().Slot(0).subscribers, 2);
  // Half of the 500 ms period; the lateness test below measures its passes against this limit.
  EXPECT_EQ(Table().Slot(0).halfPeriod, 250u);
  // The system's ids are not the numbers the messages carry.
  env.Run(500);
  // Two steps reach 1000 ms: the 500 ms slot passes at 500 and 1000, the 1000 ms slot only at
  // 1000, which gives 1000 twice and 1001 once. Two subscribers on slot 0 still make one pass per
  // period.
  env.Run(500);
  EXPECT_EQ(env.TimerNumbers(), (std::vector<platform::WParam>{1000, 1000, 1001}));
}

TEST_F(TrendTimersTest, AFreedSlotStopsItsTimerAndIsTakenAgain) {
  ASSERT_EQ(Table().Subscribe(env.window, 1, 500), 1000u);
  ASSERT_EQ(Table().Subscribe(env.window, 2, 700), 1001u);
  EXPECT_EQ(Table().Unsubscribe(env.window, 1), 1);
  EXPECT_TRUE(Table().Slot(0).IsFree());
  // A key that is already gone and one that never subscribed both report 0 removals.
  EXPECT_EQ(Table().Unsubscribe(env.window, 1), 0);
  EXPECT_EQ(Table().Unsubscribe(env.window, 9), 0);
  // The 700 ms timer passes once in this second; a 500 ms timer still running would have added two
  // passes numbered 1000.
  env.Run(1000);
  EXPECT_EQ(env.TimerNumbers(), (std::vector<platform::WParam>{1001}));
  // Slot 0 is free and slot 1 is busy, so a new period takes slot 0 and its number again, although
  // the period differs from the earlier one.
  EXPECT_EQ(Table().Subscribe(env.window, 3, 250), 1000u);
  EXPECT_EQ(Table().SlotsInUse(), 2);
}

TEST_F(TrendTimersTest, RemovingASubscriberMovesTheOthersDown) {
  for (int32_t key = 1; key <= 3; ++key) ASSERT_EQ(Table().Subscribe(env.window, key, 500), 1000u);
  EXPECT_EQ(Table().Unsubscribe(env.window, 2), 1);
  ASSERT_EQ(Table().Slot(0).subscribers, 2);
  // Key 3 moves from index 2 to index 1, and the place it left is cleared to key 0, so the used
  // places stay contiguous.
  EXPECT_EQ((*Table().Slot(0).list)[1].key, 3);
  EXPECT_EQ((*Table().Slot(0).list)[2].key, 0);
}

TEST_F(TrendTimersTest, The13thPeriodAndThe65thSubscriberAreRefusedWithTheirTexts) {
  // Periods 100, 200 and so on up to 1200 are all different, so each takes a slot of its own.
  for (int32_t i = 0; i < kTrendTimerSlots; ++i) {
    ASSERT_EQ(Table().Subscribe(env.window, i + 1, 100 * (i + 1)), kTrendTimerNumberBase + uint32_t(i));
  }
  EXPECT_EQ(Table().Subscribe(env.window, 50, 5000), 0u);
  // The loop above already put one subscriber on the 100 ms slot, so 63 more keys, 100 to 162,
  // fill it to 64.
  for (int32_t key = 100; key < 100 + kTrendTimerSubscribers - 1; ++key) {
    ASSERT_EQ(Table().Subscribe(env.window, key, 100), 1000u);
  }
  EXPECT_EQ(Table().Slot(0).subscribers, kTrendTimerSubscribers);
  EXPECT_EQ(Table().Subscribe(env.window, 999, 100), 0u);
  const std::vector<std::u16string> expected = {
      platform::formatText(CStringTable::Get(kTextTrendPeriodsFull), 12),
      platform::formatText(CStringTable::Get(kTextTrendSubscribersFull), 64)};
  EXPECT_EQ(ShownBoxes(), expected);
  EXPECT_EQ(env.LoggedTexts(), expected);
  // The comparisons above format both sides from the same string table; these two checks make sure
  // that the limits really appear in the texts.
  EXPECT_NE(expected[0].find(u"12"), std::u16string::npos);
  EXPECT_NE(expected[1].find(u"64"), std::u16string::npos);
}

TEST_F(TrendTimersTest, PeriodsOfZeroOrLessAreRefused) {
  EXPECT_EQ(Table().Subscribe(env.window, 1, 0), 0u);
  EXPECT_EQ(Table().Subscribe(env.window, 2, -500), 0u);
  EXPECT_EQ(Table().SlotsInUse(), 0);
  // The refused calls took no slot, so the first valid period still gets the first number.
  EXPECT_EQ(Table().Subscribe(env.window, 3, 500), 1000u);
}

TEST_F(TrendTimersTest, ATimerThatCannotStartGivesItsSlotBack) {
  Table().SetTimerStarter([](platform::WindowId, uintptr_t, uint32_t, platform::TimerProc) -> uintptr_t { return 0; });
  // Fourteen different periods are tried. If a failed start kept its slot, the 13th would find the
  // table full and show a message box.
  for (int32_t i = 0; i < kTrendTimerSlots + 2; ++i) EXPECT_EQ(Table().Subscribe(env.window, i + 1, 100 + i), 0u);
  EXPECT_EQ(Table().SlotsInUse(), 0);
  EXPECT_TRUE(Table().Slot(0).IsFree());
  EXPECT_TRUE(ShownBoxes().empty()) << "no 13th period was met";
  Table().SetTimerStarter(&platform::setTimer);
  EXPECT_EQ(Table().Subscribe(env.window, 1, 100), 1000u);
}

// Each pass takes `passMs[i]` on the simulated clock (the hook moves it while the message is handled).
TEST_F(TrendTimersTest, FiveLatePassesInARowWarnOnceAndNotAgainWithinAMinute) {
  ASSERT_EQ(Table().Subscribe(env.window, 1, 500), 1000u);
  std::deque<uint32_t> passMs;  // what the next passes take; 0 when none is given
  // Moving the clock inside the handler makes the pass itself seem to last that long; a
  // millisecond is 1,000,000 of the clock's units.
  trend_testing::Receiver().onTimerMessage = [&](uint32_t, platform::WParam) {
    const uint32_t ms = passMs.empty() ? 0 : passMs.front();
    if (!passMs.empty()) passMs.pop_front();
    env.clock.advance(uint64_t(ms) * 1000000u);
  };
  // Each duration is queued just before one period is run, so the passes use up the durations in
  // the order given.
  auto run = [&](std::vector<uint32_t> passes) {
    for (uint32_t ms : passes) {
      passMs.push_back(ms);
      env.Run(500);
    }
  };
  // 250 is on time (not above half the period); four late ones, an on-time one resets the run.
  run({250, 300, 300, 300, 300, 10});
  EXPECT_TRUE(ShownBoxes().empty());
  run({300, 300, 300, 300, 300, 300});
  ASSERT_EQ(ShownBoxes().size(), 1u) << "one warning at the fifth, none at the sixth";
  EXPECT_EQ(ShownBoxes()[0], platform::formatText(CStringTable::Get(kTextTrendSamplingLate), 500, 300u, 250u));
  EXPECT_EQ(env.LoggedTexts(), ShownBoxes());
  // A new run of five within the minute says nothing; one after it warns again.
  run({0, 300, 300, 300, 300, 300});
  EXPECT_EQ(ShownBoxes().size(), 1u);
  // No durations are queued here, so these passes are on time and only the minute goes by.
  env.Run(60000);
  run({0, 300, 300, 300, 300, 300});
  EXPECT_EQ(ShownBoxes().size(), 2u);
}

TEST_F(TrendTimersTest, ThePassGoesToTheFirstSubscribersWindowAndTheTablesAreApart) {
  CreateTrendTimers(TrendKind::kHistorical);
  CTrendTimerTable& historical = *TrendTimers(TrendKind::kHistorical);
  EXPECT_EQ(historical.TimerMessage(), WMR_HISTTRENDSTORE);
  // Both tables number their slots from 1000, so only the message tells their passes apart.
  EXPECT_EQ(historical.Subscribe(env.window, 1, 500), 1000u);
  EXPECT_EQ(Table().Subscribe(env.window, 1, 500), 1000u);
  env.Run(500);
  std::vector<uint32_t> messages;
  for (const auto& r : trend_testing::Receiver().received) messages.push_back(r.message);
  // Both timers fall due at the same moment; sorting keeps their order out of the check.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<uint32_t>{WMR_TRENDSTORE, WMR_HISTTRENDSTORE}));
  DeleteTrendTimers(TrendKind::kHistorical);
  EXPECT_EQ(TrendTimers(TrendKind::kHistorical), nullptr);
  env.Run(500);
  // Two passes came at 500 ms, one from each table, and one at 1000 ms from the real-time table
  // alone.
  EXPECT_EQ(env.TimerNumbers().size(), 3u) << "the freed table's timer is stopped";
}

}  // namespace
}  // namespace hmi
