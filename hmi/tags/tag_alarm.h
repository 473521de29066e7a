// Alarm state that a tag carries for the alarm subsystem, and the limits its checks compare against.
//
// Alarm classes, as the tag's operations number them:
//   0 level (states -2 LoLo, -1 Lo, 0 normal, 1 Hi, 2 HiHi)   1 deviation from a target by value (0, 1, 2)
//   2 deviation from a target in percent (0, 1, 2)           3 rate of change (0, 1)
//   4 word alarm (one record)                                 5 bit alarms (one record per bit 0..31)
// The event log stores the state -3 without any other effect.
//
// CTagAlarm is the state of one class (or one bit). The alarm subsystem moves it with SetState on each
// change a check finds, acknowledges it with Acknowledge, and keeps its comment, record stamps and pending
// mark. Records live as long as their tag. GUI thread only, like the tag itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hmi {

// Alarm classes.
inline constexpr int kAlarmClassLevel = 0;
inline constexpr int kAlarmClassDeviationValue = 1;
inline constexpr int kAlarmClassDeviationPercent = 2;
inline constexpr int kAlarmClassRateOfChange = 3;
inline constexpr int kAlarmClassWord = 4;
inline constexpr int kAlarmClassBit = 5;

// The state the event log stores on its system tag.
inline constexpr int32_t kAlarmStateEventLog = -3;

// Number of analog alarm records (classes 0..3 and room to grow) that the tag keeps once any deviation or
// rate-of-change check is enabled at run time; a loaded tag file gives 4, level checks alone give 1.
inline constexpr int kAnalogAlarmRecordsGrown = 6;
inline constexpr int kAnalogAlarmRecordsLoaded = 4;
inline constexpr int kBitAlarmRecords = 32;

// Alarm flag bits of a tag (":Flags").
inline constexpr uint32_t kAlarmFlagLoLo = 1u << 0;
inline constexpr uint32_t kAlarmFlagLo = 1u << 1;
inline constexpr uint32_t kAlarmFlagHi = 1u << 2;
inline constexpr uint32_t kAlarmFlagHiHi = 1u << 3;
inline constexpr uint32_t kAlarmFlagMinorPercent = 1u << 4;
inline constexpr uint32_t kAlarmFlagMajorPercent = 1u << 5;
inline constexpr uint32_t kAlarmFlagMinorValue = 1u << 6;
inline constexpr uint32_t kAlarmFlagMajorValue = 1u << 7;
inline constexpr uint32_t kAlarmFlagRateOfChange = 1u << 8;
inline constexpr uint32_t kAlarmFlagWord = 1u << 10;
inline constexpr uint32_t kAlarmFlagBit = 1u << 11;
inline constexpr uint32_t kAlarmFlagsLevel = 0x00Fu;           // bits 0..3
inline constexpr uint32_t kAlarmFlagsDeviationOrRate = 0x1F0u;  // bits 4..8

class CTagAlarm {
 public:
  CTagAlarm() = default;
  ~CTagAlarm() = default;
  CTagAlarm(const CTagAlarm&) = delete;
  CTagAlarm& operator=(const CTagAlarm&) = delete;

  // Moves the state to `level`:
  //  - level -3 (event log) only stores the state;
  //  - the state rises when the new level is 0, has the opposite sign of a non-zero current state or a
  //    greater magnitude; a rise clears the acknowledged level and the comment;
  //  - the state becomes `level`, and the state time `time` when one is given;
  //  - when the acknowledged level's magnitude is below the new state's, the operator text is stored (the
  //    empty text for null).
  void SetState(int32_t level, std::optional<int64_t> time = std::nullopt, const char16_t* operatorName = nullptr);
  // The alarm manager's change of state: level -3 only stores the state; any other level moves the state as
  // SetState does with the current wall-clock time (seconds), keeps `value` as the state's value and the
  // current tick count as the state's tick.
  void SetAlarmState(int32_t level, double value, const char16_t* operatorName);

  // The acknowledged level becomes the current state; the acknowledgement time becomes `time`, or the
  // current wall-clock time in seconds when 0; the acknowledgement tick becomes the current tick count.
  void Acknowledge(uint32_t time);

  // Deadband test: true when the state is 0, otherwise only when |crossed limit - value| > deadband.
  bool IsOutsideDeadband(double value) const;

  // True when the state is not 0, equals `level`, and the acknowledged level either has a smaller magnitude
  // or the opposite sign.
  bool IsUnacknowledgedAt(int32_t level) const;
  bool IsUnacknowledged() const { return IsUnacknowledgedAt(state_); }

  // Copies every field except the pending mark (texts as copies).
  void CopyFrom(const CTagAlarm& other);

  uint32_t GetAckTick() const { return ackTick_; }
  int32_t GetAckLevel() const { return ackLevel_; }
  uint32_t GetAckTime() const { return ackTime_; }
  uint32_t GetStampLow() const { return stampLow_; }
  void SetStampLow(uint32_t tick) { stampLow_ = tick; }
  uint32_t GetStampHigh() const { return stampHigh_; }
  void SetStampHigh(uint32_t seconds) { stampHigh_ = seconds; }
  // The acknowledgement comment; never null (the empty text when none).
  const char16_t* GetText() const { return comment_.c_str(); }
  void SetText(const char16_t* text) { comment_ = text ? text : u""; }
  double GetDeadband() const { return deadband_; }
  void SetDeadband(double deadband) { deadband_ = deadband; }
  int32_t GetState() const { return state_; }
  double GetCrossedLimit() const { return crossedLimit_; }
  void SetCrossedLimit(double limit) { crossedLimit_ = limit; }
  int64_t GetTime() const { return time_; }
  // The value and the tick count kept with the current state by SetAlarmState.
  double GetStateValue() const { return stateValue_; }
  uint32_t GetStateTick() const { return stateTick_; }
  // The user logged on when the state rose unacknowledged; never null.
  const char16_t* GetAckText() const { return operator_.c_str(); }
  void SetAckText(const char16_t* text) { operator_ = text ? text : u""; }
  uint32_t GetPendingMark() const { return pendingMark_; }
  void SetPendingMark(uint32_t mark) { pendingMark_ = mark; }

 private:
  uint32_t ackTick_ = 0;
  int32_t ackLevel_ = 0;
  uint32_t ackTime_ = 0;
  uint32_t stampLow_ = 0;
  uint32_t stampHigh_ = 0;
  std::u16string comment_;
  double deadband_ = 0.0;
  int32_t state_ = 0;
  double crossedLimit_ = 0.0;
  int64_t time_ = 0;
  std::u16string operator_;
  uint32_t pendingMark_ = 0;
  double stateValue_ = 0.0;
  uint32_t stateTick_ = 0;
};

// Limits of the level check (field codes 1..4).
struct CTagLevelLimits {
  double loLo = 0.0;
  double lo = 0.0;
  double hi = 0.0;
  double hiHi = 0.0;
};

// Limits of the deviation and rate-of-change checks (field codes 5..11).
struct CTagDeviationLimits {
  double minorPercent = 0.0;
  double majorPercent = 0.0;
  double targetPercent = 0.0;
  double minorValue = 0.0;
  double majorValue = 0.0;
  double targetValue = 0.0;
  double rateOfChange = 0.0;
};

// The limit a field code 1..11 names inside its record; null for other codes or a null record.
double* LevelLimitField(CTagLevelLimits* limits, int fieldCode);
double* DeviationLimitField(CTagDeviationLimits* limits, int fieldCode);

}  // namespace hmi
