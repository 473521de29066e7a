// The records of the panel network that carry the alarms of other panels' groups, and their handling on the
// GUI thread. The panel network hands over each record as its texts (the mailbox's record text, then the
// texts of its block's payload):
//
//   alarm record:  "4096,<group>,1,"  then "<data type>,<tick>,<value>,<limit>,<level>,<type>,<priority>,
//                  <time stamp>,<acknowledged>", point name, group name, operator, message, comment
//   end of list:   "4096,<group>,4,"  ("Unused")
//   group state:   "65536,<group>,<state>"
//
// <group> is the group's position in this panel's alarm group list. Every number is read whole (an optional
// sign and decimal digits; the value and limit as floating point) and checked before use: the group must be
// a remote group of the list, the data type 0 to 3, the level -3 to 2, the alarm type 0 to 5, a bit alarm's
// point must carry a bit number 0 to 31 (or none, read as bit 0). A record that fails a check is dropped
// with a text naming the record, the field and its value.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hmi/alarms/alarm_record.h"

namespace hmi {

class CGroupList;
class CRemoteAlarmGroup;

// The record codes and block parts.
inline constexpr int64_t kNetAlarmBlockCode = 4096;
inline constexpr int64_t kNetGroupStateCode = 65536;
inline constexpr int64_t kNetAlarmRecordPart = 1;
inline constexpr int64_t kNetEndOfListPart = 4;

// The alarm record of a block payload: the numbers line and the five texts. Null, with the reason in
// *error, when a number is missing, malformed or out of range, or a text is missing.
std::optional<CAlarmRecord> ReadRemoteAlarmRecord(std::span<const std::u16string_view> payload, std::string* error);
// The bit number of a bit alarm's point: the number after ".x[" (0 when the name has none); -1 when the
// name carries one that is not 0 to 31.
int32_t RemoteRecordBit(std::u16string_view pointName);

// Where the handled records go: the main window's alarm displays and its group-changed notice (0x825).
class IRemoteAlarmSink {
 public:
  virtual ~IRemoteAlarmSink() = default;
  // A record cached for the group at `groupIndex`, with its slot and display index.
  virtual void ShowRemoteAlarmRecord(int32_t groupIndex, const CAlarmRecord& record, int32_t slot,
                                     int32_t displayIndex) = 0;
  // The group's state changed or its cache started over: its displays refresh.
  virtual void RemoteGroupChanged(int32_t groupIndex) = 0;
};

class CRemoteAlarmFeed {
 public:
  // `log` hears why a record was dropped (may be empty).
  CRemoteAlarmFeed(const CGroupList& groups, IRemoteAlarmSink& sink, std::function<void(const std::string&)> log = {});

  // One received record (its texts as above). True when it was one of these records and was taken; false
  // when it was dropped (logged) or is of another code (not logged).
  bool TakeRecord(std::span<const std::u16string_view> texts);
  // The group's source started over: its cache empties and its displays refresh.
  bool ResetGroup(int64_t groupIndex);

 private:
  bool Drop(std::string text);
  CRemoteAlarmGroup* Group(int64_t index, std::string_view what);

  const CGroupList& groups_;
  IRemoteAlarmSink& sink_;
  std::function<void(const std::string&)> log_;
};

}  // namespace hmi
