/*
 * Checks how an alarm record moves between states and how field codes map to limits. Most tests
 * build a fresh record, drive it with SetState and Acknowledge, and read the result through the
 * getters; two run a table of cases with a new record for each. One test swaps the process-wide
 * clock for a simulated one and puts it back at its end.
 */
#include "hmi/tags/tag_alarm.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/time/sim_clock.h"

namespace tag_alarm_test {

using hmi::CTagAlarm;

// Raises the record to `state` (time 100, operator "op"), acknowledged at it when asked (time 1234).
void Raise(CTagAlarm& alarm, int32_t state, bool acknowledge) {
  // Expects a fresh record: on one already acknowledged at this level or higher with the same
  // sign, the operator text would not be stored.
  alarm.SetState(state, int64_t{100}, u"op");
  // A non-zero time is stored as given, so tests can compare it exactly; the tick still comes from
  // the clock.
  if (acknowledge) alarm.Acknowledge(1234);
}

TEST(TagAlarmRecord, NewRecordIsAllZeroAndTextsAreEmpty) {
  CTagAlarm alarm;
  EXPECT_EQ(alarm.GetAckTick(), 0u);
  EXPECT_EQ(alarm.GetAckLevel(), 0);
  EXPECT_EQ(alarm.GetAckTime(), 0u);
  EXPECT_EQ(alarm.GetStampLow(), 0u);
  EXPECT_EQ(alarm.GetStampHigh(), 0u);
  EXPECT_EQ(std::u16string(alarm.GetText()), u"");
  EXPECT_EQ(alarm.GetDeadband(), 0.0);
  EXPECT_EQ(alarm.GetState(), 0);
  EXPECT_EQ(alarm.GetCrossedLimit(), 0.0);
  EXPECT_EQ(alarm.GetTime(), 0);
  EXPECT_EQ(std::u16string(alarm.GetAckText()), u"");
  EXPECT_EQ(alarm.GetPendingMark(), 0u);
  // State 0 is never unacknowledged, whatever the acknowledged level.
  EXPECT_FALSE(alarm.IsUnacknowledged());
  alarm.SetText(nullptr);
  alarm.SetAckText(nullptr);
  EXPECT_NE(alarm.GetText(), nullptr);
  EXPECT_NE(alarm.GetAckText(), nullptr);
}

TEST(TagAlarmRecord, AcknowledgedStateThatRisesIsUnacknowledgedAgain) {
  CTagAlarm alarm;
  Raise(alarm, 1, true);
  EXPECT_EQ(alarm.GetAckLevel(), 1);
  EXPECT_FALSE(alarm.IsUnacknowledged());

  // Magnitude 2 exceeds 1, so the acknowledgement at 1 is dropped and 0 < 2 makes the new state
  // unacknowledged.
  alarm.SetState(2);
  EXPECT_EQ(alarm.GetAckLevel(), 0);
  EXPECT_TRUE(alarm.IsUnacknowledged());
  EXPECT_TRUE(alarm.IsUnacknowledgedAt(2));
  // Only the current level can be unacknowledged, not one passed on the way.
  EXPECT_FALSE(alarm.IsUnacknowledgedAt(1));

  // Falling back to Hi is no rise: the acknowledgement stays cleared and Hi is unacknowledged.
  alarm.SetState(1);
  EXPECT_EQ(alarm.GetAckLevel(), 0);
  EXPECT_TRUE(alarm.IsUnacknowledged());
}

TEST(TagAlarmRecord, SignChangeClearsAcknowledgementAndComment) {
  CTagAlarm alarm;
  Raise(alarm, 1, true);
  alarm.SetText(u"checked the pump");
  // Both levels have magnitude 1, so the change of sign alone makes this a rise.
  alarm.SetState(-1);
  EXPECT_EQ(alarm.GetAckLevel(), 0);
  EXPECT_EQ(std::u16string(alarm.GetText()), u"");
  EXPECT_TRUE(alarm.IsUnacknowledgedAt(-1));
}

TEST(TagAlarmRecord, FallWithinSameSignKeepsAcknowledgementAndComment) {
  CTagAlarm alarm;
  Raise(alarm, 2, true);
  alarm.SetText(u"seen");
  alarm.SetState(1, int64_t{555}, u"other");
  EXPECT_EQ(alarm.GetAckLevel(), 2);
  EXPECT_EQ(std::u16string(alarm.GetText()), u"seen");
  EXPECT_EQ(alarm.GetTime(), 555);
  // Acknowledged at a larger magnitude: the operator text of the earlier rise stays.
  EXPECT_EQ(std::u16string(alarm.GetAckText()), u"op");
  // The acknowledged 2 is not below the state 1 and has the same sign, so the milder alarm needs
  // no new acknowledgement.
  EXPECT_FALSE(alarm.IsUnacknowledged());
}

TEST(TagAlarmRecord, ReturnToNormalCountsAsRise) {
  CTagAlarm alarm;
  Raise(alarm, 1, true);
  alarm.SetText(u"c");
  // Level 0 has a smaller magnitude than 1 but is treated as a rise, so the next alarm starts
  // without an old acknowledgement or comment.
  alarm.SetState(0);
  EXPECT_EQ(alarm.GetAckLevel(), 0);
  EXPECT_EQ(std::u16string(alarm.GetText()), u"");
  EXPECT_FALSE(alarm.IsUnacknowledged());
  EXPECT_FALSE(alarm.IsUnacknowledgedAt(0));
}

TEST(TagAlarmRecord, EventLogStateTouchesNothingElse) {
  CTagAlarm alarm;
  Raise(alarm, 1, true);
  alarm.SetText(u"note");
  alarm.SetStampLow(7);
  alarm.SetStampHigh(8);
  // Read back instead of written as a number, since it depends on the clock in force.
  const uint32_t tick = alarm.GetAckTick();
  // The time and operator differ from those of Raise, so storing either would show below.
  alarm.SetState(hmi::kAlarmStateEventLog, int64_t{999}, u"x");
  EXPECT_EQ(alarm.GetState(), -3);
  EXPECT_EQ(alarm.GetAckLevel(), 1);
  EXPECT_EQ(alarm.GetAckTime(), 1234u);
  EXPECT_EQ(alarm.GetAckTick(), tick);
  EXPECT_EQ(std::u16string(alarm.GetText()), u"note");
  EXPECT_EQ(alarm.GetTime(), 100);
  EXPECT_EQ(std::u16string(alarm.GetAckText()), u"op");
  EXPECT_EQ(alarm.GetStampLow(), 7u);
  EXPECT_EQ(alarm.GetStampHigh(), 8u);
}

TEST(TagAlarmRecord, OperatorTextStoredOnlyWhileUnacknowledged) {
  CTagAlarm alarm;
  alarm.SetState(1, std::nullopt, u"anna");
  EXPECT_EQ(std::u16string(alarm.GetAckText()), u"anna");
  EXPECT_EQ(alarm.GetTime(), 0);  // no time given, none stored
  // The acknowledged level is still 0, below 2, so the text is replaced, and null replaces it with
  // the empty text.
  alarm.SetState(2, std::nullopt, nullptr);
  EXPECT_EQ(std::u16string(alarm.GetAckText()), u"");
}

TEST(TagAlarmRecord, AcknowledgeTakesTimesFromTheClockInForce) {
  platform::SimClock sim;
  // The simulated clock is a local object, so it has to be taken out of force before this test
  // returns.
  platform::setClock(&sim);
  sim.advance(uint64_t{5'000'000'000});  // tick 5000 ms
  CTagAlarm alarm;
  alarm.SetState(-2);
  // Time 0 asks for the clock's seconds, while 42 further down is stored as it is.
  alarm.Acknowledge(0);
  EXPECT_EQ(alarm.GetAckLevel(), -2);
  EXPECT_EQ(alarm.GetAckTick(), sim.tickCount());
  EXPECT_EQ(alarm.GetAckTime(), static_cast<uint32_t>(sim.wallClockNs() / 1000000000));
  alarm.Acknowledge(42);
  EXPECT_EQ(alarm.GetAckTime(), 42u);
  // EXPECT checks do not end the test when they fail, so this line is still reached after a
  // mismatch.
  platform::setClock(nullptr);
}

// One row of the table; ackLevel 0 means that nothing was acknowledged.
struct UnackCase {
  int32_t state;
  int32_t ackLevel;  // reached by acknowledging at this level, then moving to `state`
  int32_t askedLevel;
  bool expected;
};

TEST(TagAlarmRecord, UnacknowledgedAtTable) {
  // In {2, 1, 2} the rise to 2 clears the acknowledgement at 1, so the answer is true. In {1, 2,
  // 1} the fall keeps the acknowledged 2, so it is false. In {1, 0, 2} the asked level is not the
  // state.
  const UnackCase cases[] = {
      {0, 0, 0, false},  {1, 0, 1, true},    {1, 1, 1, false},  {1, 0, 2, false},  {2, 1, 2, true},
      {1, 2, 1, false},  {-1, 0, -1, true},  {-1, -1, -1, false}, {-2, -1, -2, true}, {-1, -2, -1, false},
  };
  for (const UnackCase& c : cases) {
    CTagAlarm alarm;
    if (c.ackLevel != 0) {
      alarm.SetState(c.ackLevel);
      alarm.Acknowledge(1);
    }
    // For rows such as {1, 1, 1} this repeats the level, which is no rise and keeps the
    // acknowledgement.
    alarm.SetState(c.state);
    EXPECT_EQ(alarm.IsUnacknowledgedAt(c.askedLevel), c.expected)
        << "state " << c.state << " acked " << c.ackLevel << " asked " << c.askedLevel;
  }
}

struct DeadbandCase {
  int32_t state;
  double value;
  bool outside;
};

TEST(TagAlarmRecord, DeadbandTestIsStrict) {
  // With limit 100 and deadband 2, the values 102.0 and 98.0 lie exactly 2 away and count as
  // inside, while 97.9 is outside. In state 0 even the limit itself counts as outside.
  const DeadbandCase cases[] = {
      {1, 101.5, false}, {1, 102.0, false}, {1, 102.5, true}, {1, 98.0, false},
      {1, 97.9, true},   {1, 100.0, false}, {0, 100.0, true}, {0, 101.0, true},
  };
  for (const DeadbandCase& c : cases) {
    CTagAlarm alarm;
    alarm.SetDeadband(2.0);
    alarm.SetCrossedLimit(100.0);
    alarm.SetState(c.state);
    EXPECT_EQ(alarm.IsOutsideDeadband(c.value), c.outside) << "state " << c.state << " value " << c.value;
  }
}

TEST(TagAlarmRecord, CopyFromCopiesAllButPendingMark) {
  CTagAlarm source;
  source.SetState(2, int64_t{77}, u"bob");
  source.Acknowledge(99);
  source.SetStampLow(11);
  source.SetStampHigh(12);
  source.SetText(u"comment");
  source.SetDeadband(1.5);
  source.SetCrossedLimit(80.0);
  // Differs from the copy's mark of 0, so a copied mark would be noticed.
  source.SetPendingMark(1);

  CTagAlarm copy;
  copy.SetPendingMark(0);
  copy.CopyFrom(source);
  EXPECT_EQ(copy.GetState(), 2);
  EXPECT_EQ(copy.GetAckLevel(), 2);
  EXPECT_EQ(copy.GetAckTime(), 99u);
  EXPECT_EQ(copy.GetAckTick(), source.GetAckTick());
  EXPECT_EQ(copy.GetStampLow(), 11u);
  EXPECT_EQ(copy.GetStampHigh(), 12u);
  EXPECT_EQ(std::u16string(copy.GetText()), u"comment");
  EXPECT_EQ(copy.GetDeadband(), 1.5);
  EXPECT_EQ(copy.GetCrossedLimit(), 80.0);
  EXPECT_EQ(copy.GetTime(), 77);
  EXPECT_EQ(std::u16string(copy.GetAckText()), u"bob");
  EXPECT_EQ(copy.GetPendingMark(), 0u);

  // The texts are the copy's own.
  source.SetText(u"changed");
  EXPECT_EQ(std::u16string(copy.GetText()), u"comment");
}

TEST(TagAlarmRecord, ExtremeLevelsDoNotOverflow) {
  CTagAlarm alarm;
  // The magnitude 2147483648 needs 64 bits; negated in 32 bits it would overflow.
  alarm.SetState(INT32_MIN);
  EXPECT_TRUE(alarm.IsUnacknowledgedAt(INT32_MIN));
  alarm.Acknowledge(1);
  // INT32_MAX has a magnitude one smaller than INT32_MIN, so only the opposite sign clears the
  // acknowledgement here.
  alarm.SetState(INT32_MAX);
  EXPECT_TRUE(alarm.IsUnacknowledgedAt(INT32_MAX));
}

TEST(TagAlarmLimits, FieldCodesNameTheirLimits) {
  hmi::CTagLevelLimits level;
  hmi::CTagDeviationLimits deviation;
  EXPECT_EQ(hmi::LevelLimitField(&level, 1), &level.loLo);
  EXPECT_EQ(hmi::LevelLimitField(&level, 2), &level.lo);
  EXPECT_EQ(hmi::LevelLimitField(&level, 3), &level.hi);
  EXPECT_EQ(hmi::LevelLimitField(&level, 4), &level.hiHi);
  // Code 5 is the first of the deviation limits; each lookup is tested just past its own range,
  // here and with 4 and 12 below.
  EXPECT_EQ(hmi::LevelLimitField(&level, 5), nullptr);
  EXPECT_EQ(hmi::LevelLimitField(nullptr, 1), nullptr);
  EXPECT_EQ(hmi::DeviationLimitField(&deviation, 5), &deviation.minorPercent);
  EXPECT_EQ(hmi::DeviationLimitField(&deviation, 6), &deviation.majorPercent);
  EXPECT_EQ(hmi::DeviationLimitField(&deviation, 7), &deviation.targetPercent);
  EXPECT_EQ(hmi::DeviationLimitField(&deviation, 8), &deviation.minorValue);
  EXPECT_EQ(hmi::DeviationLimitField(&deviation, 9), &deviation.majorValue);
  EXPECT_EQ(hmi::DeviationLimitField(&deviation, 10), &deviation.targetValue);
  EXPECT_EQ(hmi::DeviationLimitField(&deviation, 11), &deviation.rateOfChange);
  EXPECT_EQ(hmi::DeviationLimitField(&deviation, 4), nullptr);
  EXPECT_EQ(hmi::DeviationLimitField(&deviation, 12), nullptr);
}

}  // namespace tag_alarm_test
