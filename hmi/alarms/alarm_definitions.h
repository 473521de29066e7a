// The alarm definition list: every alarm that a tag of the project can raise, built once at start-up from the
// tag database and the alarm groups and handed to the request server's remote clients as fixed 864-byte
// records of 8-bit texts (CAlarmDefinition::ToWireRecord).
//
// Definitions per tag, in this order, from its enable word (":Flags"):
//   any of 0x00F  level (type 0), one     any of 0x030  percent deviation (2), one
//   any of 0x0C0  value deviation (1), one 0x100  rate of change (3), one
//   0x400         word (4), one           0x800  bit (5), one per bit 0..31 with a bit-alarm record
//
// AlarmDefinitionRecord, little-endian, no gaps, no addresses:
//   0      2  alarm type (u16)            2   2  bit number 0..31, 9999 for the other types (u16)
//   4      4  tag id (u32)                8  64  four level entries of 16 bytes:
//                                                  u16 severity, 6 bytes word (8-bit, zero-terminated), f64 limit
//   72    20  four state words of 5 bytes (8-bit, zero-filled; a word of 5 bytes or more fills its field)
//   92     4  reserved, 0
//   96   256  point name, 352 256 group text, 608 256 project id (8-bit, zero-terminated, cut to 255 bytes)
// Level entries (severity 500 each; the others all zero):
//   level            the group's kind words of levels -2, -1, 1, 2 with ":LoLoLmt", ":LoLmt", ":HiLmt", ":HiHiLmt"
//   value deviation  levels 1, 2 with ":MinLmt", ":MajLmt"
//   percent dev.     levels 1, 2 with ":MinLmt%", ":MajLmt%"
//   rate of change   level 1 with ":RoCLmt"
//   word, bit        "WORD", "BIT" with 9999.0
// The state words are the group's for (1, not acknowledged), (1, acknowledged), (0), (-3). A tag without an
// alarm group has all level entries and state words zero. The group text is text 20152 for word alarms, 20153
// for bit alarms, else the tag's group name. 8-bit texts are in code page 1252.
//
// GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hmi {

class CTag;
class CTagDatabase;

inline constexpr size_t kAlarmDefinitionRecordSize = 864;
inline constexpr int32_t kAlarmDefinitionNoBit = 9999;
inline constexpr uint16_t kAlarmDefinitionSeverity = 500;
inline constexpr double kAlarmDefinitionDiscreteLimit = 9999.0;
inline constexpr uint32_t kTextWordAlarmGroup = 20152;
inline constexpr uint32_t kTextBitAlarmGroup = 20153;

struct AlarmDefinitionLevel {
  uint16_t severity;
  char word[6];
  double limit;
};
static_assert(sizeof(AlarmDefinitionLevel) == 16);

struct AlarmDefinitionRecord {
  uint16_t alarmType;
  uint16_t bit;
  uint32_t tagId;
  AlarmDefinitionLevel levels[4];
  char stateWords[4][5];
  uint8_t reserved[4];
  char pointName[256];
  char groupText[256];
  char projectId[256];
};
static_assert(sizeof(AlarmDefinitionRecord) == kAlarmDefinitionRecordSize);
static_assert(offsetof(AlarmDefinitionRecord, levels) == 8 && offsetof(AlarmDefinitionRecord, stateWords) == 72);
static_assert(offsetof(AlarmDefinitionRecord, reserved) == 92 && offsetof(AlarmDefinitionRecord, pointName) == 96);
static_assert(offsetof(AlarmDefinitionRecord, groupText) == 352 && offsetof(AlarmDefinitionRecord, projectId) == 608);

// A definition is 128 bytes and one block of its three texts: a project's every alarm is kept for the whole
// run, from the program's memory pool.
class CAlarmDefinition {
 public:
  // One definition of `tag`'s alarm of `type` (0..5), for a bit alarm of `bit`.
  CAlarmDefinition(CTag& tag, int32_t type, int32_t bit, std::u16string_view projectId);
  virtual ~CAlarmDefinition() = default;
  CAlarmDefinition(const CAlarmDefinition&) = delete;
  CAlarmDefinition& operator=(const CAlarmDefinition&) = delete;

  // Writes all 864 bytes of `out`.
  void ToWireRecord(AlarmDefinitionRecord* out) const;

  // The texts as the record carries them (each cut to 255 characters).
  std::u16string_view PointName() const { return Text(0); }
  std::u16string_view GroupText() const { return Text(1); }
  std::u16string_view ProjectId() const { return Text(2); }

  int32_t alarmType;
  int32_t bit;
  int32_t tagId;
  AlarmDefinitionLevel levels[4]{};
  char stateWords[4][5]{};

 private:
  std::u16string_view Text(int index) const;
  // The point name, the group text and the project id, each followed by its terminator.
  std::unique_ptr<char16_t[]> texts_;
  uint32_t groupAt_ = 0;
  uint32_t projectAt_ = 0;
};

static_assert(sizeof(CAlarmDefinition) <= 128, "a definition fits the pool's 128-byte blocks");

using AlarmDefinitionList = std::vector<std::unique_ptr<CAlarmDefinition>>;

// Builds the process-wide list over the database in tag order, with the project id of every definition; runs
// once (a later call while the list is built does nothing). A definition that cannot be allocated is left out.
void BuildAlarmDefinitions(CTagDatabase& database, std::u16string_view projectId);
// The list, or null while it is not built.
const AlarmDefinitionList* GetAlarmDefinitions();
// Deletes every definition; the list is not built afterwards.
void FreeAlarmDefinitions();
// Copies up to `room` definitions from the first into `out`; the number copied (0 without a list or `out`).
int32_t CopyAlarmDefinitions(AlarmDefinitionRecord* out, int64_t room);

}  // namespace hmi
