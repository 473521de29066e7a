/*
 * Builds, copies, clears and serialises alarm records. The constructor stamps a record with both
 * clocks, and Assign carries those stamps over, so a copy keeps the moment of the original.
 * WriteBuffer and ReadBuffer are a pair: fields go out and come back in one fixed order behind a
 * version number, so a change to one needs the same change in the other and a new version.
 */
#include "hmi/alarms/alarm_record.h"

#include "hmi/base/project_file.h"
#include "platform/time/clock.h"

namespace hmi {

std::u16string_view AlarmDataTypeWord(int32_t dataType) {
  switch (dataType) {
    case kAlarmDataDigital: return u"BOOL";
    case kAlarmDataAnalog: return u"REAL";
    case kAlarmDataText: return u"TEXT";
    case kAlarmDataWholeNumber: return u"DINT";
    default: return u"";
  }
}

CAlarmRecord::CAlarmRecord(std::u16string_view pointName, int32_t dataType, double value, double limit,
                           int32_t level, int32_t type, int32_t priority, std::u16string_view groupName,
                           std::u16string_view operatorName, std::u16string_view message, int32_t acknowledged,
                           std::u16string_view description)
    : acknowledged_(acknowledged),
      message_(message),
      dataType_(dataType),
      groupName_(groupName),
      level_(level),
      limit_(limit),
      pointName_(pointName),
      operatorName_(operatorName),
      priority_(priority),
      type_(type),
      value_(value),
      description_(description) {
  platform::Clock& clock = platform::clock();
  tickStamp_ = clock.tickCount();
  // Going through unsigned types keeps the low 32 bits, so seconds from 2147483648 on are stored
  // as a negative number; a reader gets them back by casting to uint32_t first.
  timeStamp_ = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(clock.wallClockNs() / 1000000000)));
}

void CAlarmRecord::Assign(const CAlarmRecord& other) {
  // Without this return, assigning a record to itself would drop its alarm group at the end.
  if (&other == this) return;
  acknowledged_ = other.acknowledged_;
  message_ = other.message_;
  comment_ = other.comment_;
  // A comment that is present but empty arrives in the copy as absent.
  hasComment_ = other.hasComment_ && !other.comment_.empty();
  dataType_ = other.dataType_;
  groupName_ = other.groupName_;
  tickStamp_ = other.tickStamp_;
  level_ = other.level_;
  limit_ = other.limit_;
  pointName_ = other.pointName_;
  operatorName_ = other.operatorName_;
  priority_ = other.priority_;
  timeStamp_ = other.timeStamp_;
  type_ = other.type_;
  value_ = other.value_;
  description_ = other.description_;
  alarmGroup_ = nullptr;
}

void CAlarmRecord::Clear() {
  acknowledged_ = 0;
  message_.clear();
  comment_.clear();
  hasComment_ = false;
  dataType_ = 0;
  groupName_.clear();
  tickStamp_ = 0;
  level_ = 0;
  limit_ = 0.0;
  pointName_.clear();
  operatorName_.clear();
  priority_ = 0;
  timeStamp_ = 0;
  type_ = 0;
  value_ = 0.0;
  description_.clear();
  alarmGroup_ = nullptr;
}

void CAlarmRecord::SetComment(std::u16string_view text) {
  comment_ = text;
  hasComment_ = true;
}

void CAlarmRecord::WriteBuffer(CProjectFileWriter& file) const {
  // The version goes first because ReadBuffer decides from it whether a comment follows.
  file.WriteInt(kAlarmRecordVersion).WriteInt(timeStamp_).WriteUInt(tickStamp_).WriteInt(acknowledged_);
  file.WriteInt(type_).WriteInt(level_).WriteInt(priority_).WriteInt(dataType_);
  file.WriteDouble(value_).WriteDouble(limit_);
  file.WriteString(pointName_).WriteString(groupName_).WriteString(operatorName_).WriteString(message_);
  file.WriteString(comment_);
}

bool CAlarmRecord::ReadBuffer(CProjectFile& file) {
  // Clearing first also resets what the file does not hold: the description, the group and, for
  // version 300, the comment.
  Clear();
  int32_t version = 0;
  file.ReadInt(version);
  if (!file.IsGood() || (version != kAlarmRecordVersionNoComment && version != kAlarmRecordVersion)) return false;
  file.ReadInt(timeStamp_).ReadUInt(tickStamp_).ReadInt(acknowledged_);
  file.ReadInt(type_).ReadInt(level_).ReadInt(priority_).ReadInt(dataType_);
  file.ReadDouble(value_).ReadDouble(limit_);
  file.ReadString(pointName_).ReadString(groupName_).ReadString(operatorName_).ReadString(message_);
  if (version == kAlarmRecordVersion) {
    std::u16string comment;
    file.ReadString(comment);
    // Absent and empty comments are both written as an empty text, so an empty one read back
    // counts as absent.
    if (!comment.empty()) SetComment(comment);
  }
  return file.IsGood();
}

}  // namespace hmi
