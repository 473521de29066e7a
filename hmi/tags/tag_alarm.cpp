/*
 * Moves alarm records through their states and finds or creates the records and limits that a tag
 * holds. A record judges levels by sign and magnitude: SetState drops the acknowledgement when an
 * alarm worsens, changes side or clears, and IsUnacknowledgedAt later compares the level that is
 * left with the state. The CTag getters only look things up and give null or 0.0 for what has not
 * been allocated, while the Ensure methods allocate it. An Ensure call therefore has to come
 * before a limit is set, or the value is dropped.
 */
#include "hmi/tags/tag_alarm.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "hmi/tags/tag.h"
#include "platform/time/clock.h"

namespace hmi {

namespace {

// Widens before negating, because -INT32_MIN does not fit in 32 bits; here it gives 2147483648.
int64_t Magnitude(int32_t level) { return level < 0 ? -int64_t{level} : int64_t{level}; }

}  // namespace

void CTagAlarm::SetState(int32_t level, std::optional<int64_t> time, const char16_t* operatorName) {
  if (level == kAlarmStateEventLog) {
    state_ = level;
    return;
  }
  const bool oppositeSign = state_ != 0 && ((level < 0 && state_ > 0) || (level > 0 && state_ < 0));
  // Going from 1 to 2 is a rise, from 2 to 1 is not. Repeating the current non-zero level is no
  // rise either, so an acknowledgement survives it.
  const bool rises = level == 0 || oppositeSign || Magnitude(level) > Magnitude(state_);
  if (rises) {
    ackLevel_ = 0;
    comment_.clear();
  }
  state_ = level;
  if (time) time_ = *time;
  // Needs the new state and the reset above. At level 0 the test is 0 < 0, so the operator of the
  // last alarm stays after a return to normal.
  if (Magnitude(ackLevel_) < Magnitude(state_)) operator_ = operatorName ? operatorName : u"";
}

void CTagAlarm::SetAlarmState(int32_t level, double value, const char16_t* operatorName) {
  // Tested here as well as in SetState, since the value and tick below would otherwise be
  // overwritten.
  if (level == kAlarmStateEventLog) {
    state_ = level;
    return;
  }
  platform::Clock& clock = platform::clock();
  SetState(level, clock.wallClockNs() / 1000000000, operatorName);
  stateValue_ = value;
  stateTick_ = clock.tickCount();
}

void CTagAlarm::Acknowledge(uint32_t time) {
  platform::Clock& clock = platform::clock();
  // Keeps the sign too, which IsUnacknowledgedAt needs to tell Hi from Lo.
  ackLevel_ = state_;
  if (time == 0) {
    // Seconds since 1970 in 32 bits, as the acknowledgement time is kept.
    time = static_cast<uint32_t>(static_cast<uint64_t>(clock.wallClockNs() / 1000000000));
  }
  ackTime_ = time;
  ackTick_ = clock.tickCount();
}

bool CTagAlarm::IsOutsideDeadband(double value) const {
  if (state_ == 0) return true;
  return std::fabs(crossedLimit_ - value) > deadband_;
}

bool CTagAlarm::IsUnacknowledgedAt(int32_t level) const {
  if (state_ == 0 || state_ != level) return false;
  // Matters when an acknowledged level outlives a change of side: acknowledged at 1, then -3, then
  // -1 is no rise, so 1 stays. The magnitudes are equal and only the sign shows that -1 is
  // unacknowledged.
  const bool oppositeSign = (ackLevel_ < 0 && state_ > 0) || (ackLevel_ > 0 && state_ < 0);
  return Magnitude(ackLevel_) < Magnitude(state_) || oppositeSign;
}

// The copy operations are deleted, so a new field reaches the copy only if it is added here.
void CTagAlarm::CopyFrom(const CTagAlarm& other) {
  if (&other == this) return;
  ackTick_ = other.ackTick_;
  ackLevel_ = other.ackLevel_;
  ackTime_ = other.ackTime_;
  stampLow_ = other.stampLow_;
  stampHigh_ = other.stampHigh_;
  comment_ = other.comment_;
  deadband_ = other.deadband_;
  state_ = other.state_;
  crossedLimit_ = other.crossedLimit_;
  time_ = other.time_;
  operator_ = other.operator_;
  stateValue_ = other.stateValue_;
  stateTick_ = other.stateTick_;
}

// The pointer leads into the record and lives no longer than it. These codes do not overlap those
// of DeviationLimitField, so callers can try both in turn.
double* LevelLimitField(CTagLevelLimits* limits, int fieldCode) {
  if (limits == nullptr) return nullptr;
  switch (fieldCode) {
    case 1: return &limits->loLo;
    case 2: return &limits->lo;
    case 3: return &limits->hi;
    case 4: return &limits->hiHi;
    default: return nullptr;
  }
}

double* DeviationLimitField(CTagDeviationLimits* limits, int fieldCode) {
  if (limits == nullptr) return nullptr;
  switch (fieldCode) {
    case 5: return &limits->minorPercent;
    case 6: return &limits->majorPercent;
    case 7: return &limits->targetPercent;
    case 8: return &limits->minorValue;
    case 9: return &limits->majorValue;
    case 10: return &limits->targetValue;
    case 11: return &limits->rateOfChange;
    default: return nullptr;
  }
}

// --- the tag's records

CTagAlarm* CTag::GetAlarmRecord(int32_t alarmClass) const {
  // Out-of-range classes are clamped: -7 is read as the level class, and 9 as the bit class, which
  // gives null because a bit number is needed.
  if (alarmClass < kAlarmClassLevel) alarmClass = kAlarmClassLevel;
  if (alarmClass > kAlarmClassBit) alarmClass = kAlarmClassBit;
  if (alarmClass == kAlarmClassBit) return nullptr;
  if (alarmClass == kAlarmClassWord) return discreteAlarm_.get();
  if (!analogAlarms_ || alarmClass >= analogAlarmCount_) return nullptr;
  if (alarmClass != kAlarmClassLevel && analogAlarmCount_ <= 1) return nullptr;
  return &analogAlarms_[alarmClass];
}

CTagAlarm* CTag::GetBitAlarmRecord(int32_t alarmClass, int32_t bit) const {
  if (alarmClass != kAlarmClassBit || !bitAlarms_ || bit < 0 || bit >= kBitAlarmRecords) return nullptr;
  return bitAlarms_[bit].get();
}

double CTag::GetAlarmLimitValue(int32_t fieldCode) const {
  // Tests the pointer, not the limit, so a stored limit of 0.0 is found as well.
  if (const double* limit = LevelLimitField(levelLimits_.get(), fieldCode)) return *limit;
  if (const double* limit = DeviationLimitField(deviationLimits_.get(), fieldCode)) return *limit;
  return 0.0;
}

void CTag::SetAlarmLimitValue(int32_t fieldCode, double value) {
  if (double* limit = LevelLimitField(levelLimits_.get(), fieldCode)) *limit = value;
  if (double* limit = DeviationLimitField(deviationLimits_.get(), fieldCode)) *limit = value;
}

double CTag::GetAlarmField(int32_t level, int32_t alarmClass) const {
  // Code 0 stands for no limit, as for state 0 or a negative level of a deviation class.
  int32_t fieldCode = 0;
  switch (alarmClass) {
    case kAlarmClassLevel:
      fieldCode = level == -2 ? kFieldLoLoLmt : level == -1 ? kFieldLoLmt : level == 1 ? kFieldHiLmt
                : level == 2 ? kFieldHiHiLmt : 0;
      break;
    case kAlarmClassDeviationValue:
      fieldCode = level == 1 ? kFieldMinLmt : level == 2 ? kFieldMajLmt : 0;
      break;
    case kAlarmClassDeviationPercent:
      fieldCode = level == 1 ? kFieldMinLmtPercent : level == 2 ? kFieldMajLmtPercent : 0;
      break;
    case kAlarmClassRateOfChange:
      fieldCode = level == 1 ? kFieldRoCLmt : 0;
      break;
    default:
      break;
  }
  return fieldCode != 0 ? GetAlarmLimitValue(fieldCode) : 0.0;
}

// Only adds: clearing flags frees nothing and shrinks nothing.
void CTag::EnsureAlarmRecords() {
  if ((alarmFlags_ & kAlarmFlagsDeviationOrRate) != 0) {
    if (!levelLimits_) levelLimits_ = std::make_unique<CTagLevelLimits>();
    if (!deviationLimits_) deviationLimits_ = std::make_unique<CTagDeviationLimits>();
    if (!analogAlarms_ || analogAlarmCount_ < kAnalogAlarmRecordsGrown) {
      auto grown = std::make_unique<CTagAlarm[]>(kAnalogAlarmRecordsGrown);
      if (analogAlarms_ && analogAlarmCount_ > 0) grown[kAlarmClassLevel].CopyFrom(analogAlarms_[kAlarmClassLevel]);
      // Frees the old array, so pointers taken earlier from GetAlarmRecord are dead after growth.
      analogAlarms_ = std::move(grown);
      analogAlarmCount_ = kAnalogAlarmRecordsGrown;
    }
  } else if ((alarmFlags_ & kAlarmFlagsLevel) != 0) {
    if (!levelLimits_) levelLimits_ = std::make_unique<CTagLevelLimits>();
    if (!analogAlarms_) {
      analogAlarms_ = std::make_unique<CTagAlarm[]>(1);
      analogAlarmCount_ = 1;
    }
  }
}

CTagAlarm* CTag::EnsureWordAlarmRecord() {
  if (!discreteAlarm_) discreteAlarm_ = std::make_unique<CTagAlarm>();
  return discreteAlarm_.get();
}

void CTag::EnsureBitAlarmTable() {
  if (!bitAlarms_) bitAlarms_ = std::make_unique<std::unique_ptr<CTagAlarm>[]>(kBitAlarmRecords);
}

CTagAlarm* CTag::EnsureBitAlarmRecord(int32_t bit) {
  // Runs before the range check, so even a rejected bit leaves the table allocated. Records are
  // allocated one by one and stay in place when others are added.
  EnsureBitAlarmTable();
  if (bit < 0 || bit >= kBitAlarmRecords) return nullptr;
  if (!bitAlarms_[bit]) bitAlarms_[bit] = std::make_unique<CTagAlarm>();
  return bitAlarms_[bit].get();
}

}  // namespace hmi
