/*
 * Turns the texts of a panel-network record into changes of a remote group's cache and calls on
 * the sink. TakeRecord splits the first text at its commas, picks a branch by code and part, and
 * finds the group before it looks at the payload. For an alarm record, ReadRemoteAlarmRecord then
 * builds a whole record or none, so a refused one leaves cache and displays untouched. The cache
 * changes before the sink is told, so a display that reads the group during the call finds the new
 * state. Failed checks reach the log through Drop.
 */
#include "hmi/alarms/remote_alarm_groups_records.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_list.h"
#include "hmi/alarms/remote_alarm_groups.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

constexpr size_t kRecordTexts = 6;  // the numbers line and five texts
constexpr size_t kNumberFields = 9;
// Indexed by position in the numbers line, so the order here must match the order of the fields.
constexpr const char* kNumberNames[kNumberFields] = {"data type", "tick count", "value",     "limit",       "level",
                                                     "alarm type", "priority",  "time stamp", "acknowledged"};

// Returns at least one field, even for an empty text, so callers may read element 0 without
// asking. A closing comma adds an empty last field: "4096,3,1," gives four. The fields are views
// into the caller's characters.
std::vector<std::u16string_view> Split(std::u16string_view text) {
  std::vector<std::u16string_view> fields;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(u',', from);
    fields.push_back(text.substr(from, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - from));
    if (comma == std::u16string_view::npos) break;
    from = comma + 1;
  }
  return fields;
}

// An optional sign and 1 to 19 decimal digits, nothing else.
std::optional<int64_t> Whole(std::u16string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  // At most 18 digits pass, so the largest result, 999999999999999999, fits 64 bits and the loop
  // below needs no overflow check.
  if (i == text.size() || text.size() - i > 18) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    value = value * 10 + (text[i] - u'0');
  }
  return negative ? -value : value;
}

// A floating-point number that fills the text (as the sender's "%.15g" writes it).
std::optional<double> Real(std::u16string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string narrow;
  for (const char16_t c : text) {
    if (c > 0x7F) return std::nullopt;
    narrow += static_cast<char>(c);
  }
  char* end = nullptr;
  const double value = std::strtod(narrow.c_str(), &end);
  // strtod stops at the first character it cannot use; "8x5" ends after the 8, short of the text's
  // end, and is refused.
  if (end != narrow.c_str() + narrow.size()) return std::nullopt;
  return value;
}

// Quotes a received text for the log, cut to its first 40 UTF-16 units so that an overlong field
// cannot flood the line.
std::string Shown(std::u16string_view text) {
  std::string out = platform::toUtf8(std::u16string(text.substr(0, 40)));
  if (text.size() > 40) out += "...";
  return "\"" + out + "\"";
}

}  // namespace

int32_t RemoteRecordBit(std::u16string_view pointName) {
  if (pointName.find(u".x[") == std::u16string_view::npos) return 0;
  const int32_t bit = AlarmPointBitNumber(pointName);
  return bit >= 0 && bit <= 31 ? bit : -1;
}

// The checks run from the text count through the numbers to the point name, and the first failure
// is the one reported. Texts beyond the sixth are ignored.
std::optional<CAlarmRecord> ReadRemoteAlarmRecord(std::span<const std::u16string_view> payload, std::string* error) {
  const auto fail = [error](std::string text) -> std::optional<CAlarmRecord> {
    if (error != nullptr) *error = std::move(text);
    return std::nullopt;
  };
  if (payload.size() < kRecordTexts) {
    return fail("the record has " + std::to_string(payload.size()) + " of its 6 texts");
  }
  const std::vector<std::u16string_view> fields = Split(payload[0]);
  if (fields.size() != kNumberFields) {
    return fail("its numbers line " + Shown(payload[0]) + " has " + std::to_string(fields.size()) +
                " fields, not 9");
  }
  // Shares its indexes with the fields; entries 2 and 3 stay 0 because the value and the limit go
  // to `real`.
  int64_t whole[kNumberFields] = {};
  double real[2] = {};
  for (size_t i = 0; i < kNumberFields; ++i) {
    if (i == 2 || i == 3) {
      const std::optional<double> v = Real(fields[i]);
      if (!v) return fail(std::string("its ") + kNumberNames[i] + " " + Shown(fields[i]) + " is not a number");
      real[i - 2] = *v;
      continue;
    }
    const std::optional<int64_t> v = Whole(fields[i]);
    // The sender writes 32-bit words with "%d": unsigned ones (the tick count, the time) may read negative.
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<uint32_t>::max()) {
      return fail(std::string("its ") + kNumberNames[i] + " " + Shown(fields[i]) + " is not a 32-bit whole number");
    }
    whole[i] = *v;
  }
  const auto range = [&](size_t i, int64_t low, int64_t high) { return whole[i] >= low && whole[i] <= high; };
  if (!range(0, 0, 3)) return fail("its data type " + std::to_string(whole[0]) + " is not 0 to 3");
  if (!range(4, -3, 2)) return fail("its level " + std::to_string(whole[4]) + " is not -3 to 2");
  if (!range(5, 0, 5)) return fail("its alarm type " + std::to_string(whole[5]) + " is not 0 to 5");
  // The loop above lets through up to 4294967295 for the unsigned words. The priority is signed,
  // so 3000000000 passes there and must be stopped here, before the cast.
  if (!range(6, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())) {
    return fail("its priority " + std::to_string(whole[6]) + " is not a 32-bit whole number");
  }
  const std::u16string_view point = payload[1];
  if (point.empty()) return fail("its point name is empty");
  // Only type 5 is held to a bit number; for other types the point name is taken as it stands.
  if (whole[5] == 5 && RemoteRecordBit(point) < 0) {
    return fail("its point " + Shown(point) + " names a bit that is not 0 to 31");
  }
  CAlarmRecord record(point, static_cast<int32_t>(whole[0]), real[0], real[1], static_cast<int32_t>(whole[4]),
                      static_cast<int32_t>(whole[5]), static_cast<int32_t>(whole[6]), payload[2], payload[3],
                      payload[4], whole[8] != 0 ? 1 : 0, u"");
  if (!payload[5].empty()) record.SetComment(payload[5]);
  // The cast to unsigned undoes a negative "%d": -256 becomes 4294967040 (0xFFFFFF00) again.
  record.SetTickStamp(static_cast<uint32_t>(whole[1]));
  record.SetTimeStamp(static_cast<int32_t>(static_cast<uint32_t>(whole[7])));
  return record;
}

// Keeps references to the list and the sink, so both must outlive the feed.
CRemoteAlarmFeed::CRemoteAlarmFeed(const CGroupList& groups, IRemoteAlarmSink& sink,
                                   std::function<void(const std::string&)> log)
    : groups_(groups), sink_(sink), log_(std::move(log)) {}

// Returns false so that a caller can log and refuse in one statement.
bool CRemoteAlarmFeed::Drop(std::string text) {
  if (log_) log_(text);
  return false;
}

// Logs its own refusal, with `what` naming the record, so callers that get null just return false.
CRemoteAlarmGroup* CRemoteAlarmFeed::Group(int64_t index, std::string_view what) {
  CRemoteAlarmGroup* group = RemoteGroupAt(groups_, index);
  if (group == nullptr) {
    Drop(std::string(what) + ": group " + std::to_string(index) + " is no alarm group of another panel");
  }
  return group;
}

bool CRemoteAlarmFeed::TakeRecord(std::span<const std::u16string_view> texts) {
  if (texts.empty()) return false;
  const std::vector<std::u16string_view> head = Split(texts[0]);
  const std::optional<int64_t> code = Whole(head[0]);
  if (!code) return false;
  // A field past the end reads as no number, which lets the checks below treat missing and
  // malformed alike.
  const auto number = [&head](size_t i) { return i < head.size() ? Whole(head[i]) : std::nullopt; };

  if (*code == kNetGroupStateCode) {
    const std::optional<int64_t> index = number(1), state = number(2);
    if (head.size() != 3 || !index || !state) return Drop("group state record " + Shown(texts[0]) + " is malformed");
    CRemoteAlarmGroup* group = Group(*index, "group state record");
    if (group == nullptr) return false;
    // The refresh follows even when the status stays the same.
    group->SetStatus(*state);
    sink_.RemoteGroupChanged(static_cast<int32_t>(*index));
    return true;
  }
  if (*code != kNetAlarmBlockCode) return false;

  // "4096,group,part," (the block follows the last comma).
  const std::optional<int64_t> index = number(1), part = number(2);
  // The comma that closes the head yields the empty fourth field required here; "4096,1,1" has
  // three and is refused.
  if (head.size() != 4 || !head[3].empty() || !index || !part) {
    return Drop("alarm block record " + Shown(texts[0]) + " is malformed");
  }
  if (*part == kNetEndOfListPart) {
    CRemoteAlarmGroup* group = Group(*index, "end of alarm list");
    if (group == nullptr) return false;
    // Repeated end-of-list records cause no further refresh once the status is 0.
    if (group->GetStatus() != 0) {
      group->SetStatus(0);
      sink_.RemoteGroupChanged(static_cast<int32_t>(*index));
    }
    return true;
  }
  if (*part != kNetAlarmRecordPart) return false;
  CRemoteAlarmGroup* group = Group(*index, "alarm record");
  if (group == nullptr) return false;
  std::string error;
  const std::optional<CAlarmRecord> record = ReadRemoteAlarmRecord(texts.subspan(1), &error);
  if (!record) return Drop("alarm record for group " + std::to_string(*index) + ": " + error);
  // A full cache drops its oldest record inside this call and gives notice of the slot, so the
  // notice comes before the sink shows the new record in that same slot.
  const RemoteSlot where = group->AddRecord(*record);
  sink_.ShowRemoteAlarmRecord(static_cast<int32_t>(*index), *record, where.slot, where.displayIndex);
  return true;
}

bool CRemoteAlarmFeed::ResetGroup(int64_t groupIndex) {
  CRemoteAlarmGroup* group = Group(groupIndex, "group reset");
  if (group == nullptr) return false;
  group->Reset();
  sink_.RemoteGroupChanged(static_cast<int32_t>(groupIndex));
  return true;
}

}  // namespace hmi
