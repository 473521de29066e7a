// One alarm or event occurrence: a tag entering or leaving an alarm level, an acknowledgement, a word or bit
// alarm, an operator event or a system error. The alarm manager makes one record per change and hands it to
// the dispatch, which puts it into the alarm list and passes it to the other outputs.
//
// A plain value object: it owns its texts (each absent or a copy; every text getter answers "" for an
// absent one), has no links to other records and is not changed after the dispatch, apart from the alarm
// group that the dispatch sets right before the history append. The group is never owned nor copied.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hmi {

class CAlarmGroup;
class CProjectFile;
class CProjectFileWriter;

// The record versions of the alarm buffer file: 300 carries no comment.
inline constexpr int32_t kAlarmRecordVersionNoComment = 300;
inline constexpr int32_t kAlarmRecordVersion = 301;

// Data types of a record's point.
inline constexpr int32_t kAlarmDataDigital = 0;
inline constexpr int32_t kAlarmDataAnalog = 1;
inline constexpr int32_t kAlarmDataText = 2;
inline constexpr int32_t kAlarmDataWholeNumber = 3;

// The data-type word of the history file: "BOOL", "REAL", "TEXT", "DINT", else "".
std::u16string_view AlarmDataTypeWord(int32_t dataType);

class CAlarmRecord {
 public:
  // Texts that are empty stay absent. The tick stamp (milliseconds since boot) and the time stamp (seconds
  // since 1970, low 32 bits) are taken from the clock here.
  CAlarmRecord(std::u16string_view pointName, int32_t dataType, double value, double limit, int32_t level,
               int32_t type, int32_t priority, std::u16string_view groupName, std::u16string_view operatorName,
               std::u16string_view message, int32_t acknowledged, std::u16string_view description);
  CAlarmRecord() { Clear(); }
  // Copies carry no alarm group.
  CAlarmRecord(const CAlarmRecord& other) { Assign(other); }
  CAlarmRecord& operator=(const CAlarmRecord& other) {
    Assign(other);
    return *this;
  }
  ~CAlarmRecord() = default;

  // Every field of `other` but the alarm group; an empty source text leaves the field absent.
  void Assign(const CAlarmRecord& other);
  // Scalars 0, texts absent, no group.
  void Clear();

  bool IsAcknowledged() const { return acknowledged_ != 0; }
  const char16_t* GetMessage() const { return message_.c_str(); }
  const char16_t* GetComment() const { return comment_.c_str(); }
  bool HasComment() const { return hasComment_; }
  int32_t GetDataType() const { return dataType_; }
  const char16_t* GetGroup() const { return groupName_.c_str(); }
  uint32_t GetTickStamp() const { return tickStamp_; }
  int32_t GetLevel() const { return level_; }
  double GetLimit() const { return limit_; }
  const char16_t* GetPointName() const { return pointName_.c_str(); }
  const char16_t* GetOperator() const { return operatorName_.c_str(); }
  int32_t GetPriority() const { return priority_; }
  int32_t GetTimeStamp() const { return timeStamp_; }
  int32_t GetType() const { return type_; }
  double GetValue() const { return value_; }
  const char16_t* GetDescription() const { return description_.c_str(); }
  CAlarmGroup* GetAlarmGroup() const { return alarmGroup_; }
  // The data type as a tag's: 3 and above read as 1 (analog), the others as they are.
  int32_t GetValueDataType() const { return dataType_ >= kAlarmDataWholeNumber ? kAlarmDataAnalog : dataType_; }

  // The comment becomes a copy of `text` (an empty text gives an empty, present comment).
  void SetComment(std::u16string_view text);
  void SetTimeStamp(int32_t seconds) { timeStamp_ = seconds; }
  void SetTickStamp(uint32_t tick) { tickStamp_ = tick; }
  void SetAlarmGroup(CAlarmGroup* group) { alarmGroup_ = group; }

  // The record part of an alarm buffer line: version 301, time stamp, tick stamp, acknowledged, type, level,
  // priority, data type, value, limit, then point, group, operator, message and comment as quoted texts. The
  // description and the alarm group are not kept.
  void WriteBuffer(CProjectFileWriter& file) const;
  // Reads what WriteBuffer wrote (version 300: no comment). False, the record left cleared, when the stream
  // has ended or failed or the version is unknown.
  bool ReadBuffer(CProjectFile& file);

 private:
  int32_t acknowledged_ = 0;
  std::u16string message_;
  std::u16string comment_;
  bool hasComment_ = false;
  int32_t dataType_ = 0;
  std::u16string groupName_;
  uint32_t tickStamp_ = 0;
  int32_t level_ = 0;
  double limit_ = 0.0;
  std::u16string pointName_;
  std::u16string operatorName_;
  int32_t priority_ = 0;
  int32_t timeStamp_ = 0;
  int32_t type_ = 0;
  double value_ = 0.0;
  std::u16string description_;
  CAlarmGroup* alarmGroup_ = nullptr;
};

}  // namespace hmi
