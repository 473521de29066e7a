// The tag database's side of the panel network: the update records that other panels send for the tags
// of this table.
//
// Update records are zero-terminated UTF-16 texts, one after another, ended by an empty record. The first
// number is the record's kind; only kind 2 is applied. A kind-2 record holds, separated by commas:
//   2, (ignored), field code, tag index, read-only, data type, text length, value, status
// The value is the text after the seventh comma up to the eighth (or to the end when there is none; only
// its first 255 characters count); the status is the number after the eighth comma, 1 when it is absent.
// Numbers read as a C `long` does from the start of its field (a field without digits is 0).
//
// A record whose data type is not 0, 1 or 2, whose text length does not lie between 0 and 255, or that
// ends before its value is refused: nothing of it is applied and the refusal is logged (text 7240 naming
// the record, the field and the value).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace hmi {

inline constexpr int32_t kUpdateRecordKindValue = 2;
// The characters of a value that a record carries.
inline constexpr size_t kUpdateValueChars = 255;
inline constexpr int32_t kUpdateMaxTextLength = 255;

// Texts of the refusals.
inline constexpr uint32_t kTextUpdateRecordRefused = 7240;  // record, field, value, reason
inline constexpr uint32_t kTextUpdateDataType = 7241;
inline constexpr uint32_t kTextUpdateTextLength = 7242;
inline constexpr uint32_t kTextUpdateNoValue = 7243;

struct NetworkUpdateRecord {
  int32_t kind = 0;
  int32_t fieldCode = 0;
  int32_t tagIndex = 0;
  int32_t readOnly = 0;
  int32_t dataType = 0;
  int32_t textLength = 0;
  std::u16string value;
  int32_t status = 1;
};

// Why a record is refused: the field's name and its text, and the reason's text id; none when accepted.
struct NetworkUpdateRefusal {
  uint32_t reasonId = 0;
  std::u16string field;
  std::u16string value;
  explicit operator bool() const { return reasonId != 0; }
};

// Splits one record (without its zero). Records of another kind come back with their kind and nothing
// else checked.
NetworkUpdateRefusal ParseUpdateRecord(std::u16string_view text, NetworkUpdateRecord& record);

// The log line of a refused record (`number` counts the records from 1).
std::u16string FormatUpdateRefusal(int64_t number, const NetworkUpdateRefusal& refusal);

// Where refusals are logged: the main window's system-error log unless a test installs another sink
// (null restores it). Returns the previous sink.
using NetworkUpdateLog = std::function<void(std::u16string_view text)>;
NetworkUpdateLog SetNetworkUpdateLog(NetworkUpdateLog log);

}  // namespace hmi
