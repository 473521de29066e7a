// Timers and counters compiled from ladder records (contact In, the instruction, coil Out) and run scan by
// scan with #ScanCount and #ScanTime set before each scan. Expected members per scan come from
// tools/logicref/timers_compare.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "control/logic/interpreter/tests_timers_compare/family_program.h"

namespace control::testing {
// A namespace of its own: the test files of one program may be compiled together.
namespace timers_test {

#include "control/logic/interpreter/tests_timers_compare/reference_cases.inc"

enum : uint16_t { kIn = 1, kOut, kTimer, kCounter };

class TimersTest : public FamilyProgramTest {
 protected:
  TimersTest() {
    in = p.AddBool(kIn, "In");
    out = p.AddBool(kOut, "Out");
    timer = p.Add(kTimer, "T", new (1) TimerVariable());
    counter = p.Add(kCounter, "C", new (1) CounterVariable());
  }

  // [rung start][contact In][instruction on T or C][coil Out][end]
  CodeBlock& Rung(uint32_t opcode) {
    CodeBlock& b = NewBlock();
    EXPECT_TRUE(Ladder(b, op::kContact, {Var(kIn)}));
    EXPECT_TRUE(Ladder(b, opcode, {Var(opcode <= op::kTimerPulse ? kTimer : kCounter)}));
    EXPECT_TRUE(Ladder(b, op::kCoil, {Var(kOut)}));
    Close(b);
    return b;
  }

  BoolVariable* in = nullptr;
  BoolVariable* out = nullptr;
  TimerVariable* timer = nullptr;
  CounterVariable* counter = nullptr;
};

TEST_F(TimersTest, TimerSequences) {
  for (const TimerSequence& s : kTimerSequences) {
    SCOPED_TRACE(s.name);
    timer->ResetValue();
    timer->pt.SetValue(s.pt);
    CodeBlock& b = Rung(s.opcode);
    ASSERT_EQ(b.Word(4), s.opcode);
    int32_t scan = 100;  // any start: only a change of #ScanCount counts
    for (const TimerStep& step : s.steps) {
      SCOPED_TRACE(::testing::Message() << "scan " << scan - 100 << " input " << step.input);
      in->SetValue(step.input);
      Scan(b, scan++, s.scanTime, s.runsPerScan);
      EXPECT_EQ(timer->et.GetValue(), step.et);
      EXPECT_EQ(timer->q.GetRaw(), step.q);
      EXPECT_EQ(timer->ti.GetRaw(), step.ti);
      EXPECT_EQ(out->GetRaw(), step.power);
    }
  }
}

// The sequence of the on-delay with PT 100 and #ScanTime 30 written out: the scan the input rises starts
// timing at ET 0, then ET 30, 60, 90, and on the fourth scan ET = PT and Q = 1 with power passed on.
TEST_F(TimersTest, OnDelayReachesItsPresetInStepsOfTheScanTime) {
  timer->pt.SetValue(100);
  CodeBlock& b = Rung(op::kTimerOn);
  in->SetValue(1);
  const int32_t et[] = {0, 30, 60, 90, 100};
  for (int32_t i = 0; i < 5; ++i) {
    Scan(b, i + 1, 30);
    EXPECT_EQ(timer->et.GetValue(), et[i]) << "scan " << i;
    EXPECT_EQ(timer->q.GetRaw(), i == 4 ? 1u : 0u) << "scan " << i;
    EXPECT_EQ(out->GetRaw(), i == 4 ? 1u : 0u) << "scan " << i;
  }
}

// ET grows through DIntVariable::Add and CopyFrom: its changed flag follows.
TEST_F(TimersTest, ElapsedTimeMarksItsChangedFlag) {
  timer->pt.SetValue(100);
  CodeBlock& b = Rung(op::kTimerOn);
  in->SetValue(1);
  Scan(b, 1, 30);
  timer->et.SetChangedFlag(0);
  Scan(b, 2, 30);
  EXPECT_EQ(timer->et.GetChangedFlag(), 1u);
  timer->et.SetChangedFlag(0);
  Scan(b, 2, 30);  // the same scan again: nothing added
  EXPECT_EQ(timer->et.GetChangedFlag(), 0u);
  EXPECT_EQ(timer->et.GetValue(), 30);
}

// After ResetValue the stamp is -1, so the first update happens even on the scan count of the last one.
TEST_F(TimersTest, ResetTimerUpdatesOnAnyScan) {
  timer->pt.SetValue(100);
  CodeBlock& b = Rung(op::kTimerPulse);
  in->SetValue(1);
  Scan(b, 7, 30);  // pulse starts, stamp 7
  timer->ResetValue();
  timer->q.SetValue(1);  // a running pulse again, stamp -1
  Scan(b, 7, 30);
  EXPECT_EQ(timer->et.GetValue(), 30);
}

TEST_F(TimersTest, CounterSequences) {
  for (const CounterSequence& s : kCounterSequences) {
    SCOPED_TRACE(s.name);
    counter->ResetValue();
    counter->pv.SetValue(s.pv);
    counter->cv.SetValue(s.cv);
    CodeBlock& b = Rung(s.opcode);
    ASSERT_EQ(b.Word(4), s.opcode);
    int32_t n = 0;
    for (const CounterStep& step : s.steps) {
      SCOPED_TRACE(::testing::Message() << "execution " << n++ << " input " << step.input << " R " << step.r
                                        << " UP " << step.up);
      in->SetValue(step.input);
      counter->r.SetValue(step.r);
      counter->up.SetValue(step.up);
      ASSERT_EQ(RunBlock(b), LogicResult::kEnd);
      EXPECT_EQ(counter->cv.GetValue(), step.cv);
      EXPECT_EQ(counter->q.GetRaw(), step.q);
      EXPECT_EQ(counter->qu.GetRaw(), step.qu);
      EXPECT_EQ(counter->qd.GetRaw(), step.qd);
      EXPECT_EQ(out->GetRaw(), step.power);
    }
  }
}

// Timers and counters run without power too, and read no system variable that is missing: without a
// database a timer sees scan 0 and a scan time of 0.
TEST_F(TimersTest, TimerWithoutDatabaseDoesNotGrow) {
  services.database = nullptr;
  timer->pt.SetValue(100);
  CodeBlock& b = Rung(op::kTimerOn);
  in->SetValue(1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(RunBlock(b), LogicResult::kEnd);
  EXPECT_EQ(timer->et.GetValue(), 0);
  EXPECT_EQ(timer->ti.GetRaw(), 1u);
  EXPECT_EQ(out->GetRaw(), 0u);
}

}  // namespace timers_test
}  // namespace control::testing
