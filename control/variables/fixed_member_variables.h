// Variables made of a fixed list of named members, each an ordinary value cell embedded in the variable:
// Timer (type 6), Counter (7), DateTime (20), Time (21, a duration) and the SFC step (22). Members are
// reached by index through GetElement, or by name after a point (T1.PT). Whole-value operations apply the
// members' operations in member order.
#pragma once

#include <cstdint>

#include "control/variables/variable.h"

namespace control {

// The date helpers of the date and time instructions (Gregorian rule; remainders keep the year's sign).
bool IsLeapYear(int32_t year);
// 1..12: the month's length; 0 for any other month.
int32_t DaysInMonth(int32_t month, int32_t year);

// Members 0 PT, 1 ET (DInt), 2 Q, 3 TI (Bool), then the scan stamp: the #ScanCount value of the timer
// instructions' last update of this timer, -1 after construction and reset.
class TimerVariable : public CompositeVariable {
 public:
  TimerVariable();

  DIntVariable pt;
  DIntVariable et;
  BoolVariable q;
  BoolVariable ti;
  int32_t scanStamp = -1;

  void AssignFrom(const Variable& source) override;
  uint32_t GetType() const override { return VarType::kTimer; }
  Variable* GetElement(uint32_t index) override;
  uint32_t GetElementCount() const override { return 4; }
  uint32_t GetDataSize() const override { return 16; }
  void ReadInitialValue(ipstream& stream) override { ReadValue(stream); }
  void ReadValue(ipstream& stream) override;
  void WriteValue(opstream& stream) const override;
  // ET, Q and TI reset, PT kept, scan stamp -1.
  void ResetValue() override;
  void SkipValue(ipstream& stream) override;
  void RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask, uint32_t id,
                        uint32_t index, ForceTable* table) override;
  void SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const override;
};

// Members 0 PV, 1 CV (DInt), 2 R, 3 UP, 4 QU, 5 QD, 6 Q (Bool).
class CounterVariable : public CompositeVariable {
 public:
  CounterVariable();

  DIntVariable pv;
  DIntVariable cv;
  BoolVariable r;
  BoolVariable up;
  BoolVariable qu;
  BoolVariable qd;
  BoolVariable q;

  void AssignFrom(const Variable& source) override;
  uint32_t GetType() const override { return VarType::kCounter; }
  Variable* GetElement(uint32_t index) override;
  uint32_t GetElementCount() const override { return 7; }
  uint32_t GetDataSize() const override { return 28; }
  void ReadInitialValue(ipstream& stream) override { ReadValue(stream); }
  void ReadValue(ipstream& stream) override;
  void WriteValue(opstream& stream) const override;
  // CV and the five Bools reset, PV kept.
  void ResetValue() override;
  void SkipValue(ipstream& stream) override;
  void RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask, uint32_t id,
                        uint32_t index, ForceTable* table) override;
  void SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const override;

 private:
  BoolVariable* Bools(uint32_t i);
  const BoolVariable* Bools(uint32_t i) const;
};

// A fixed list of DInt members (DateTime and Time).
template <uint32_t N, uint32_t Type>
class DIntMemberVariable : public CompositeVariable {
 public:
  DIntVariable members[N];

  void GetFields(int32_t* fields) const {
    for (uint32_t i = 0; i < N; ++i) fields[i] = members[i].GetValue();
  }
  // Stores each field with DIntVariable::SetValue, so only the members that change are marked changed.
  void SetFields(const int32_t* fields) {
    for (uint32_t i = 0; i < N; ++i) members[i].SetValue(fields[i]);
  }

  void AssignFrom(const Variable& source) override;
  uint32_t GetType() const override { return Type; }
  Variable* GetElement(uint32_t index) override { return index < N ? &members[index] : nullptr; }
  uint32_t GetElementCount() const override { return N; }
  uint32_t GetDataSize() const override { return N * 4; }
  void ReadInitialValue(ipstream& stream) override { ReadValue(stream); }
  void ReadValue(ipstream& stream) override;
  void WriteValue(opstream& stream) const override;
  void ResetValue() override;
  void SkipValue(ipstream& stream) override;
  void RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask, uint32_t id,
                        uint32_t index, ForceTable* table) override;
  void SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const override;
};

// Members 0 YR, 1 MO, 2 DAY, 3 HR, 4 MIN, 5 SEC, 6 MS.
class DateTimeVariable : public DIntMemberVariable<7, VarType::kDateTime> {
 public:
  enum Member : uint32_t { kYear, kMonth, kDay, kHour, kMinute, kSecond, kMillisecond };

  // Brings fields that went out of range back to a valid calendar date and time: milliseconds into
  // seconds, seconds into minutes, minutes into hours, hours into days (floor division), months into
  // years, then days into months. Only members whose value changes are marked changed.
  void Normalize();
  // The same on seven fields in member order; answers whether any changed.
  static bool NormalizeFields(int32_t* fields);
};

// Members 0 DAY, 1 HR, 2 MIN, 3 SEC, 4 MS.
class TimeVariable : public DIntMemberVariable<5, VarType::kTime> {
 public:
  enum Member : uint32_t { kDay, kHour, kMinute, kSecond, kMillisecond };

  // Brings HR, MIN, SEC and MS into range through the total in milliseconds; the day count stays free
  // (also negative), and a negative duration has all fields 0 or negative.
  void Normalize();
  static bool NormalizeFields(int32_t* fields);
};

// Members 0 X (Bool) and 1 T (Time: T.DAY, T.HR, T.MIN, T.SEC, T.MS).
class SfcStepVariable : public CompositeVariable {
 public:
  SfcStepVariable();

  BoolVariable x;
  TimeVariable t;

  void AssignFrom(const Variable& source) override;
  uint32_t GetType() const override { return VarType::kSfcStep; }
  Variable* GetElement(uint32_t index) override;
  uint32_t GetElementCount() const override { return 2; }
  uint32_t GetDataSize() const override { return 24; }
  void ReadInitialValue(ipstream& stream) override { ReadValue(stream); }
  void ReadValue(ipstream& stream) override;
  void WriteValue(opstream& stream) const override;
  void ResetValue() override;
  void SkipValue(ipstream& stream) override;
  // X in a Bool word of its own, then T's five members.
  void RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask, uint32_t id,
                        uint32_t index, ForceTable* table) override;
  void SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const override;
};

}  // namespace control
