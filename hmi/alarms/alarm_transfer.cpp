/*
 * Turns alarm entries into fixed-size binary records and back. Writing cuts each text to its field
 * and zero-fills the rest, so a terminator is always present. Reading trusts none of that: it
 * looks for the terminator inside each field before it copies a text, and checks the type and bit
 * number last. The overload for raw bytes tests the size, copies into a record and hands over to
 * the other one. Nothing is shared between calls.
 */
#include "hmi/alarms/alarm_transfer.h"

#include <algorithm>
#include <cstring>

#include "platform/text/utf.h"

namespace hmi {
namespace {

// The first unit of a UTF-16 pair, which is meaningless without the unit that follows it.
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The text of a zero-terminated field of `n` units; false when no terminator lies within the field.
template <typename Char>
bool FieldText(const Char* field, size_t n, std::basic_string_view<Char>* out) {
  // The search is bounded by the field, so a text without a terminator cannot lead it into the
  // next field. The resulting view points into the field and lives only as long as that does.
  const Char* end = std::find(field, field + n, Char(0));
  if (end == field + n) return false;
  *out = std::basic_string_view<Char>(field, static_cast<size_t>(end - field));
  return true;
}

}  // namespace

void WriteNarrowField(char* field, size_t fieldSize, std::u16string_view text) {
  std::memset(field, 0, fieldSize);
  // Without this return, `fieldSize - 1` would wrap around to the largest size_t.
  if (fieldSize == 0) return;
  // Code page 1252 has one byte per character: cutting the text cuts the bytes alike.
  const std::string bytes = platform::toCodePage(text.substr(0, std::min(text.size(), fieldSize - 1)));
  // At most `fieldSize - 1` bytes are copied, so the last byte keeps the zero from the fill above.
  std::memcpy(field, bytes.data(), std::min(bytes.size(), fieldSize - 1));
}

void WriteWideField(char16_t* field, size_t fieldChars, std::u16string_view text) {
  // Clearing the whole field first supplies the terminator and keeps old memory content out of the
  // record.
  std::fill(field, field + fieldChars, u'\0');
  if (fieldChars == 0) return;
  size_t n = std::min(text.size(), fieldChars - 1);
  // Applies only when the text is cut: with 256 units and a longer text, n is 255, and drops to
  // 254 if unit 254 opens a pair. The test for n > 0 protects the index n - 1.
  if (n < text.size() && n > 0 && IsHighSurrogate(text[n - 1])) --n;
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), field);
}

int32_t BitNumberOfPointName(std::u16string_view pointName) {
  const size_t at = pointName.rfind(u".x[");
  if (at == std::u16string_view::npos) return 0;
  const std::u16string_view digits = pointName.substr(at + 3);
  // The closing bracket is still included, so 2 to 4 units mean one to three digits. That also
  // keeps the sum below at 999 or less, far from overflow.
  if (digits.size() < 2 || digits.size() > 4 || digits.back() != u']') return -1;
  int32_t bit = 0;
  for (size_t i = 0; i + 1 < digits.size(); ++i) {
    if (digits[i] < u'0' || digits[i] > u'9') return -1;
    bit = bit * 10 + (digits[i] - u'0');
  }
  // "Pump.x[31]" gives 3, then 3 * 10 + 1 = 31; "Pump.x[32]" gives -1.
  return bit <= 31 ? bit : -1;
}

// The project comes before the group here, but after it in the record. Both are string views, so
// swapped arguments would compile.
CAlarmTransferEntry::CAlarmTransferEntry(std::u16string_view pointName_, std::u16string_view projectId_,
                                         std::u16string_view groupName_, int32_t tagId_, int32_t type_,
                                         int32_t level_, int32_t bitNumber_, std::u16string_view text_,
                                         int32_t priority_, int32_t timeStamp_, double value_, double limit_,
                                         double target_, int32_t acknowledged_, int32_t ackTime_,
                                         std::u16string_view comment_)
    : pointName(pointName_),
      projectId(projectId_),
      groupName(groupName_),
      tagId(tagId_),
      type(type_),
      level(level_),
      bitNumber(bitNumber_),
      text(text_),
      priority(priority_),
      timeStamp(timeStamp_),
      value(value_),
      limit(limit_),
      target(target_),
      acknowledged(acknowledged_),
      ackTime(ackTime_),
      comment(comment_) {}

int32_t CAlarmTransferEntry::Write(AlarmTransferRecord* out) const {
  WriteNarrowField(out->pointName, sizeof out->pointName, pointName);
  WriteNarrowField(out->groupName, sizeof out->groupName, groupName);
  WriteNarrowField(out->projectId, sizeof out->projectId, projectId);
  out->type = type;
  out->level = level;
  out->bitNumber = bitNumber;
  out->tagId = tagId;
  // The size counts UTF-16 units, not bytes; `sizeof` would give 512 and overrun the field.
  WriteWideField(out->text, kAlarmTransferTextChars, text);
  out->priority = priority;
  out->timeStamp = timeStamp;
  out->value = value;
  out->limit = limit;
  out->target = target;
  WriteWideField(out->comment, kAlarmTransferTextChars, comment);
  out->acknowledged = acknowledged;
  out->ackTime = ackTime;
  return 0;
}

bool ReadAlarmTransferRecord(const AlarmTransferRecord& record, CAlarmTransferEntry* out, std::string* error) {
  // Returns false in every case, so that a check can report and leave in one statement. The
  // message is dropped when the caller passes no `error`.
  auto fail = [error](const std::string& what) {
    if (error != nullptr) *error = "alarm transfer record: " + what;
    return false;
  };
  auto narrow = [&](const char* field, const char* name, std::u16string* text) {
    std::string_view bytes;
    if (!FieldText(field, kAlarmTransferTextChars, &bytes)) return fail(std::string(name) + " has no terminator");
    *text = platform::fromCodePage(bytes);
    return true;
  };
  auto wide = [&](const char16_t* field, const char* name, std::u16string* text) {
    std::u16string_view units;
    if (!FieldText(field, kAlarmTransferTextChars, &units)) return fail(std::string(name) + " has no terminator");
    *text = std::u16string(units);
    return true;
  };
  // The first bad field ends the chain: it is the one named in `error`, and the later ones are not
  // read.
  if (!narrow(record.pointName, "pointName", &out->pointName) ||
      !narrow(record.groupName, "groupName", &out->groupName) ||
      !narrow(record.projectId, "projectId", &out->projectId)) {
    return false;
  }
  out->type = record.type;
  out->level = record.level;
  out->bitNumber = record.bitNumber;
  out->tagId = record.tagId;
  out->priority = record.priority;
  out->timeStamp = record.timeStamp;
  out->value = record.value;
  out->limit = record.limit;
  out->target = record.target;
  out->acknowledged = record.acknowledged;
  out->ackTime = record.ackTime;
  // The numbers are already stored at this point, and the range checks are still to come. After a
  // false result `out` may therefore hold refused values and must not be used.
  if (!wide(record.text, "text", &out->text) || !wide(record.comment, "comment", &out->comment)) return false;
  if (record.type < 0 || record.type > 5) return fail("type " + std::to_string(record.type) + " is not 0 to 5");
  const bool bitAlarm = record.type == 5;
  // The lower bound depends on the type: -1 passes for types 0 to 4 but is refused for type 5,
  // which needs a real bit.
  if (record.bitNumber < (bitAlarm ? 0 : -1) || record.bitNumber > 31) {
    return fail("bitNumber " + std::to_string(record.bitNumber) + (bitAlarm ? " is not 0 to 31" : " is not -1 to 31"));
  }
  return true;
}

bool ReadAlarmTransferRecord(const void* bytes, size_t size, CAlarmTransferEntry* out, std::string* error) {
  // Must come before the copy, which reads a full record from `bytes` whatever `size` says.
  if (size != kAlarmTransferRecordSize) {
    if (error != nullptr) *error = "alarm transfer record: " + std::to_string(size) + " bytes, not 1848";
    return false;
  }
  AlarmTransferRecord record;
  // Copying gives a properly aligned record, whatever the alignment of the incoming bytes.
  std::memcpy(&record, bytes, sizeof record);
  return ReadAlarmTransferRecord(record, out, error);
}

}  // namespace hmi
