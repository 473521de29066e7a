// The alarm records that the request server hands to remote clients and takes back from them: an alarm of the
// alarm list as one fixed 1848-byte record (AlarmTransferRecord), built from a CAlarmTransferEntry that the
// collecting handler fills from the list's record, its tag and its alarm-state record.
//
// AlarmTransferRecord, little-endian, no gaps, no addresses:
//   0     256  pointName    8-bit text (code page 1252), zero-terminated
//   256   256  groupName    8-bit, zero-terminated
//   512   256  projectId    8-bit, zero-terminated
//   768     4  type         alarm type 0..5
//   772     4  level        alarm level; -3 for events
//   776     4  bitNumber    0..31 for bit alarms, -1 for the others
//   780     4  tagId
//   784   512  text         UTF-16LE, zero-terminated (at most 255 characters)
//   1296    4  priority
//   1300    4  timeStamp    seconds since 1970
//   1304    8  value        IEEE double
//   1312    8  limit
//   1320    8  target
//   1328  512  comment      UTF-16LE, zero-terminated (at most 255 characters)
//   1840    4  acknowledged
//   1844    4  ackTime      seconds since 1970 of an acknowledgement, else 0
// Texts longer than their fields are cut so that the terminator fits; the bytes after the terminator are 0.
//
// Plain data, any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hmi {

inline constexpr size_t kAlarmTransferRecordSize = 1848;
// Characters a text field holds with its terminator.
inline constexpr size_t kAlarmTransferTextChars = 256;

struct AlarmTransferRecord {
  char pointName[kAlarmTransferTextChars];
  char groupName[kAlarmTransferTextChars];
  char projectId[kAlarmTransferTextChars];
  int32_t type;
  int32_t level;
  int32_t bitNumber;
  int32_t tagId;
  char16_t text[kAlarmTransferTextChars];
  int32_t priority;
  int32_t timeStamp;
  double value;
  double limit;
  double target;
  char16_t comment[kAlarmTransferTextChars];
  int32_t acknowledged;
  int32_t ackTime;
};
static_assert(std::endian::native == std::endian::little, "the record's numbers are kept in host order");
static_assert(sizeof(AlarmTransferRecord) == kAlarmTransferRecordSize);
static_assert(offsetof(AlarmTransferRecord, groupName) == 256 && offsetof(AlarmTransferRecord, projectId) == 512);
static_assert(offsetof(AlarmTransferRecord, type) == 768 && offsetof(AlarmTransferRecord, tagId) == 780);
static_assert(offsetof(AlarmTransferRecord, text) == 784 && offsetof(AlarmTransferRecord, priority) == 1296);
static_assert(offsetof(AlarmTransferRecord, value) == 1304 && offsetof(AlarmTransferRecord, target) == 1320);
static_assert(offsetof(AlarmTransferRecord, comment) == 1328 && offsetof(AlarmTransferRecord, acknowledged) == 1840);
static_assert(offsetof(AlarmTransferRecord, ackTime) == 1844);

// The request of an export of alarm records (the parameter of WMR_ALARMQUERY): the records whose tick stamp is
// at or after `sinceTick` (and before now), or, with `currentOnly`, the current ones. The export moves
// `sinceTick` to now.
struct AlarmQueryRequest {
  uint32_t sinceTick = 0;
  int32_t currentOnly = 0;
};

class CAlarmTransferEntry {
 public:
  // Empty texts, numbers 0, bit number -1.
  CAlarmTransferEntry() = default;
  CAlarmTransferEntry(std::u16string_view pointName, std::u16string_view projectId, std::u16string_view groupName,
                      int32_t tagId, int32_t type, int32_t level, int32_t bitNumber, std::u16string_view text,
                      int32_t priority, int32_t timeStamp, double value, double limit, double target,
                      int32_t acknowledged, int32_t ackTime, std::u16string_view comment);
  virtual ~CAlarmTransferEntry() = default;

  // Fills every field of `out` (the whole 1848 bytes). Result 0.
  int32_t Write(AlarmTransferRecord* out) const;

  std::u16string pointName;
  std::u16string projectId;
  std::u16string groupName;
  int32_t tagId = 0;
  int32_t type = 0;
  int32_t level = 0;
  int32_t bitNumber = -1;
  std::u16string text;
  int32_t priority = 0;
  int32_t timeStamp = 0;
  double value = 0.0;
  double limit = 0.0;
  double target = 0.0;
  int32_t acknowledged = 0;
  int32_t ackTime = 0;
  std::u16string comment;
};

// The entry of a record that came from a client, checked: every text ends within its field, the type is 0..5
// and the bit number is -1 or 0..31 (0..31 for a bit alarm). False, with `error` naming the field and its
// value, otherwise; `out` then holds what was read up to the fault.
bool ReadAlarmTransferRecord(const AlarmTransferRecord& record, CAlarmTransferEntry* out, std::string* error);
// The same from `size` bytes (anything but 1848 is refused).
bool ReadAlarmTransferRecord(const void* bytes, size_t size, CAlarmTransferEntry* out, std::string* error);

// The bit number of a bit alarm's point name: the number between the last ".x[" and the closing ']' at the
// end; 0 when the name has no such suffix (a digital tag's bit alarm), -1 when the number is not 0..31.
int32_t BitNumberOfPointName(std::u16string_view pointName);

// Texts of a fixed 8-bit field (code page 1252): cut to `fieldSize` - 1 bytes, zero-filled to the end.
void WriteNarrowField(char* field, size_t fieldSize, std::u16string_view text);
// A fixed UTF-16 field: cut to `fieldChars` - 1 characters (a surrogate pair is not split), zero-filled to
// the end.
void WriteWideField(char16_t* field, size_t fieldChars, std::u16string_view text);

}  // namespace hmi
