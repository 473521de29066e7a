// The timer and counter instructions: [op, Timer or Counter variable].
//
// All six run whatever the power flag is: the flag is their input, and they leave their output in it.
// Timers add the scan's duration (#ScanTime, in milliseconds) to their elapsed time once per scan: a
// timer stamps itself with #ScanCount when it updates, and updates only when the stamp differs, so a
// timer instruction that runs twice in one scan counts the scan once. Counters count on every execution
// with a nonzero input (an edge contact in front makes them count edges).
//
// DInt members are written through DIntVariable (SetValue, Add, CopyFrom: the changed flag follows);
// the Bool members Q, TI, QU and QD are written into their value words.
#include <cstdint>
#include <limits>

#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"

namespace control {

namespace {

constexpr uint32_t kWords = 2;

// The value word of a Bool member, forced or not.
inline void SetWord(BoolVariable& b, uint32_t value) {
  if (b.GetForcedFlag() != 0) {
    b.SetForced(value);
  } else {
    b.SetValue(value);
  }
}

// The value of a DInt system variable; 0 without a database or variable.
int32_t SystemDInt(const FamilyFrame& frame, int32_t row) {
  if (frame.services == nullptr || frame.services->database == nullptr) return 0;
  Variable* const* slot = frame.services->database->SystemSlotAddress(row);
  if (slot == nullptr || *slot == nullptr || (*slot)->GetType() != VarType::kDInt) return 0;
  return static_cast<DIntVariable*>(*slot)->GetValue();
}

// The scan that is running and the duration of a scan.
struct ScanClock {
  int32_t now;
  int32_t dt;
};

ScanClock ScanOf(const FamilyFrame& frame) {
  if (frame.scanClockResolved) {
    return {frame.scanCount != nullptr ? frame.scanCount->GetValue() : 0,
            frame.scanTime != nullptr ? frame.scanTime->GetValue() : 0};
  }
  return {SystemDInt(frame, SystemRow::kScanCount), SystemDInt(frame, SystemRow::kScanTime)};
}

inline TimerVariable& TimerOf(const FamilyFrame& frame) { return *reinterpret_cast<TimerVariable*>(frame.ip[1]); }
inline CounterVariable& CounterOf(const FamilyFrame& frame) {
  return *reinterpret_cast<CounterVariable*>(frame.ip[1]);
}

// One scan's worth of time, at most once per scan. Answers true when ET has reached PT: ET then holds PT.
// The sum is taken in 64 bits, so a long scan near the top of the range ends the timing instead of
// wrapping ET round to a negative value that would never reach PT.
bool AdvanceTimer(TimerVariable& t, const ScanClock& clock) {
  if (t.scanStamp == clock.now) return false;
  t.scanStamp = clock.now;
  const int64_t elapsed = static_cast<int64_t>(t.et.GetValue()) + clock.dt;
  if (elapsed >= t.pt.GetValue()) {
    t.et.CopyFrom(t.pt);
    return true;
  }
  t.et.Add(clock.dt);
  return false;
}

// 50: on-delay. Q rises when the input has been on for PT; any drop of the input resets it.
FamilyStep TimerOn(FamilyFrame& frame) {
  TimerVariable& t = TimerOf(frame);
  const ScanClock clock = ScanOf(frame);
  if (frame.power == 0) {
    t.et.SetValue(0);
    SetWord(t.q, 0);
    SetWord(t.ti, 0);
  } else if (t.ti.GetRaw() == 0) {
    // Timing starts on this scan; ET grows from the next one.
    if (t.q.GetRaw() == 0) SetWord(t.ti, 1);
    t.scanStamp = clock.now;
  } else if (AdvanceTimer(t, clock)) {
    SetWord(t.q, 1);
    SetWord(t.ti, 0);
  }
  frame.power = t.q.GetRaw();
  frame.ip += kWords;
  return FamilyStep::kNext;
}

// 51: off-delay. Q follows a rising input at once and falls PT after the input fell.
FamilyStep TimerOff(FamilyFrame& frame) {
  TimerVariable& t = TimerOf(frame);
  const ScanClock clock = ScanOf(frame);
  if (frame.power != 0) {
    SetWord(t.q, 1);
    SetWord(t.ti, 0);
    t.et.SetValue(0);
  } else if (t.q.GetRaw() != 0) {
    if (t.ti.GetRaw() == 0) {
      SetWord(t.ti, 1);
      t.scanStamp = clock.now;
    } else if (AdvanceTimer(t, clock)) {
      SetWord(t.q, 0);
      SetWord(t.ti, 0);
    }
  }
  frame.power = t.q.GetRaw();
  frame.ip += kWords;
  return FamilyStep::kNext;
}

// 52: pulse. A rising input starts a pulse of PT; a new pulse needs the input to drop first.
FamilyStep TimerPulse(FamilyFrame& frame) {
  TimerVariable& t = TimerOf(frame);
  const ScanClock clock = ScanOf(frame);
  const bool input = frame.power != 0;
  if (t.q.GetRaw() != 0) {
    if (AdvanceTimer(t, clock)) {
      // ET keeps PT while the input is still on, which blocks a new pulse.
      if (!input) t.et.SetValue(0);
      SetWord(t.q, 0);
      SetWord(t.ti, 0);
    }
  } else if (!input) {
    t.et.SetValue(0);
  } else if (t.et.GetValue() == 0) {
    SetWord(t.q, 1);
    SetWord(t.ti, 1);
    t.scanStamp = clock.now;
  }
  frame.power = t.q.GetRaw();
  frame.ip += kWords;
  return FamilyStep::kNext;
}

// The counting steps: R resets to 0 (counting up) or loads PV (counting down); else a nonzero input
// counts one, stopping at the end of the DInt range.
void CountUp(CounterVariable& c, bool input) {
  if (c.r.GetRaw() != 0) {
    c.cv.SetValue(0);
  } else if (input && c.cv.GetValue() < std::numeric_limits<int32_t>::max()) {
    c.cv.Add(1);
  }
}

void CountDown(CounterVariable& c, bool input) {
  if (c.r.GetRaw() != 0) {
    c.cv.CopyFrom(c.pv);
  } else if (input && c.cv.GetValue() > std::numeric_limits<int32_t>::min()) {
    c.cv.Add(-1);
  }
}

// 53: up counter; the output is CV >= PV.
FamilyStep CounterUp(FamilyFrame& frame) {
  CounterVariable& c = CounterOf(frame);
  CountUp(c, frame.power != 0);
  const uint32_t out = c.cv.GetValue() >= c.pv.GetValue() ? 1 : 0;
  SetWord(c.qu, out);
  SetWord(c.q, out);
  frame.power = out;
  frame.ip += kWords;
  return FamilyStep::kNext;
}

// 54: down counter; the output is CV <= 0.
FamilyStep CounterDown(FamilyFrame& frame) {
  CounterVariable& c = CounterOf(frame);
  CountDown(c, frame.power != 0);
  const uint32_t out = c.cv.GetValue() <= 0 ? 1 : 0;
  SetWord(c.q, out);
  SetWord(c.qd, out);
  frame.power = out;
  frame.ip += kWords;
  return FamilyStep::kNext;
}

// 55: up/down counter; UP chooses the direction, the output is QU or QD.
FamilyStep CounterUpDown(FamilyFrame& frame) {
  CounterVariable& c = CounterOf(frame);
  if (c.up.GetRaw() != 0) {
    CountUp(c, frame.power != 0);
  } else {
    CountDown(c, frame.power != 0);
  }
  const int32_t cv = c.cv.GetValue();
  const uint32_t qu = cv >= c.pv.GetValue() ? 1 : 0;
  const uint32_t qd = cv <= 0 ? 1 : 0;
  const uint32_t out = qu | qd;
  SetWord(c.qu, qu);
  SetWord(c.qd, qd);
  SetWord(c.q, out);
  frame.power = out;
  frame.ip += kWords;
  return FamilyStep::kNext;
}

}  // namespace

void RegisterTimersFamily(FamilyTable& table) {
  table[op::kTimerOn] = &TimerOn;
  table[op::kTimerOff] = &TimerOff;
  table[op::kTimerPulse] = &TimerPulse;
  table[op::kCountUp] = &CounterUp;
  table[op::kCountDown] = &CounterDown;
  table[op::kCountUpDown] = &CounterUpDown;
}

}  // namespace control
