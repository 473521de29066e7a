/*
 * Turns the alarm settings of the tags into a process-wide list and copies that list out as
 * fixed-size records. The build walks the database twice through the same enumeration, first to
 * count and then to construct, so both passes agree on what a tag contributes. Each definition
 * takes its texts, limits and words when it is constructed; a later change to the tag or its group
 * shows only after the list is freed and built again. The copy function works on a built list only
 * and lets each definition write its own record. All of them share one static state without a
 * lock, so calls must not run at the same time.
 */
#include "hmi/alarms/alarm_definitions.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_transfer.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

// The flag tells a list that was built but is empty from one that was not built; the getter
// returns null only for the latter.
struct DefinitionState {
  AlarmDefinitionList list;
  bool built = false;
};

// The state is constructed on first use, so it does not depend on the order in which static
// objects are initialised.
DefinitionState& State() {
  static DefinitionState state;
  return state;
}

// One level entry: severity 500, the word cut to 5 bytes and terminated, the limit.
void FillLevel(AlarmDefinitionLevel& entry, std::u16string_view word, double limit) {
  entry.severity = kAlarmDefinitionSeverity;
  WriteNarrowField(entry.word, sizeof entry.word, word);
  entry.limit = limit;
}

// A 5-byte state word: zero-filled, cut to 5 bytes, no terminator when it fills the field.
void FillStateWord(char (&field)[5], std::u16string_view word) {
  // The fill has to come first, because the copy writes only as many bytes as the text has: "ACK"
  // becomes A, C, K and two zeros.
  std::memset(field, 0, sizeof field);
  // The length is limited twice, in characters before the conversion and in bytes after it, so the
  // copy stays inside the field whatever the conversion returns.
  const std::string bytes = platform::toCodePage(word.substr(0, std::min<size_t>(word.size(), sizeof field)));
  std::memcpy(field, bytes.data(), std::min(bytes.size(), sizeof field));
}

// A text as a record's field keeps it.
std::u16string_view Cut(std::u16string_view text) {
  // One character of the field is left for the terminator.
  return text.substr(0, std::min<size_t>(text.size(), kAlarmTransferTextChars - 1));
}

}  // namespace

std::u16string_view CAlarmDefinition::Text(int index) const {
  // The view is measured up to the terminator and points into the definition's own block, so it is
  // valid only as long as the definition lives.
  const char16_t* start = texts_.get() + (index == 0 ? 0 : index == 1 ? groupAt_ : projectAt_);
  return std::u16string_view(start);
}

// The texts are copied before the group is looked up, so a tag without a group still gets its
// name, group text and project id. A bit number passed for another type is replaced by the no-bit
// value.
CAlarmDefinition::CAlarmDefinition(CTag& tag, int32_t type, int32_t bit_, std::u16string_view projectId)
    : alarmType(type), bit(type == kAlarmClassBit ? bit_ : kAlarmDefinitionNoBit), tagId(tag.GetId()) {
  std::u16string_view groupText;
  if (type == kAlarmClassWord) {
    groupText = CStringTable::Get(kTextWordAlarmGroup);
  } else if (type == kAlarmClassBit) {
    groupText = CStringTable::Get(kTextBitAlarmGroup);
  } else if (const char16_t* name = tag.GetAlarmGroupName()) {
    groupText = name;
  }
  const std::u16string_view texts[3] = {Cut(tag.GetName()), Cut(groupText), Cut(projectId)};
  // One block holds all three texts, and the 3 is for their terminators. Texts of 4, 6 and 2
  // characters take 15 places, with the group text at 5 and the project id at 12.
  texts_ = std::make_unique<char16_t[]>(texts[0].size() + texts[1].size() + texts[2].size() + 3);
  char16_t* at = texts_.get();
  for (int i = 0; i < 3; ++i) {
    if (i == 1) groupAt_ = static_cast<uint32_t>(at - texts_.get());
    if (i == 2) projectAt_ = static_cast<uint32_t>(at - texts_.get());
    at = std::copy(texts[i].begin(), texts[i].end(), at);
    *at++ = u'\0';
  }
  CAlarmGroup* group = tag.GetAlarmGroup();
  if (group == nullptr) return;  // entries and state words stay zero
  // The returned string lives until the end of the FillLevel call it is passed to, which keeps the
  // view on it valid there.
  auto kind = [group](int32_t level, int32_t alarmType) { return std::u16string(group->GetKindText(level, alarmType)); };
  switch (type) {
    // All four entries are filled, also for limits whose flag is off, because the position of an
    // entry alone tells which limit it is.
    case kAlarmClassLevel:
      FillLevel(levels[0], kind(-2, 0), tag.GetAlarmLimitValue(kFieldLoLoLmt));
      FillLevel(levels[1], kind(-1, 0), tag.GetAlarmLimitValue(kFieldLoLmt));
      FillLevel(levels[2], kind(1, 0), tag.GetAlarmLimitValue(kFieldHiLmt));
      FillLevel(levels[3], kind(2, 0), tag.GetAlarmLimitValue(kFieldHiHiLmt));
      break;
    case kAlarmClassDeviationValue:
      FillLevel(levels[0], kind(1, 1), tag.GetAlarmLimitValue(kFieldMinLmt));
      FillLevel(levels[1], kind(2, 1), tag.GetAlarmLimitValue(kFieldMajLmt));
      break;
    case kAlarmClassDeviationPercent:
      FillLevel(levels[0], kind(1, 2), tag.GetAlarmLimitValue(kFieldMinLmtPercent));
      FillLevel(levels[1], kind(2, 2), tag.GetAlarmLimitValue(kFieldMajLmtPercent));
      break;
    case kAlarmClassRateOfChange:
      FillLevel(levels[0], kind(1, 3), tag.GetAlarmLimitValue(kFieldRoCLmt));
      break;
    case kAlarmClassWord:
      FillLevel(levels[0], u"WORD", kAlarmDefinitionDiscreteLimit);
      break;
    case kAlarmClassBit:
      FillLevel(levels[0], u"BIT", kAlarmDefinitionDiscreteLimit);
      break;
    default:
      break;
  }
  FillStateWord(stateWords[0], std::u16string(group->GetStateText(1, false)));
  FillStateWord(stateWords[1], std::u16string(group->GetStateText(1, true)));
  FillStateWord(stateWords[2], std::u16string(group->GetStateText(0, false)));
  FillStateWord(stateWords[3], std::u16string(group->GetStateText(-3, false)));
}

void CAlarmDefinition::ToWireRecord(AlarmDefinitionRecord* out) const {
  // Clears the reserved bytes and whatever the later writes leave over, so no old memory content
  // goes out with the record.
  std::memset(out, 0, sizeof *out);
  // The narrowing loses nothing: types run from 0 to 5 and the bit is 0 to 31 or 9999.
  out->alarmType = static_cast<uint16_t>(alarmType);
  out->bit = static_cast<uint16_t>(bit);
  out->tagId = static_cast<uint32_t>(tagId);
  // The definition keeps its levels and state words in the record's own layout, so they are copied
  // as they are.
  std::memcpy(out->levels, levels, sizeof levels);
  std::memcpy(out->stateWords, stateWords, sizeof stateWords);
  WriteNarrowField(out->pointName, sizeof out->pointName, PointName());
  WriteNarrowField(out->groupText, sizeof out->groupText, GroupText());
  WriteNarrowField(out->projectId, sizeof out->projectId, ProjectId());
}

// Calls `add` (tag, type, bit) for every definition of the tag, in their order.
template <typename Add>
void ForEachDefinition(CTag& tag, Add&& add) {
  // Flags of one type share a definition. Flags 0x0C1 give two, one for level (0x001) and one for
  // value deviation (0x0C0).
  const uint32_t flags = tag.GetAlarmFlags();
  if ((flags & 0x00Fu) != 0) add(tag, kAlarmClassLevel, 0);
  if ((flags & 0x030u) != 0) add(tag, kAlarmClassDeviationPercent, 0);
  if ((flags & 0x0C0u) != 0) add(tag, kAlarmClassDeviationValue, 0);
  if ((flags & kAlarmFlagRateOfChange) != 0) add(tag, kAlarmClassRateOfChange, 0);
  if ((flags & kAlarmFlagWord) != 0) add(tag, kAlarmClassWord, 0);
  if ((flags & kAlarmFlagBit) != 0) {
    for (int32_t bit = 0; bit < kBitAlarmRecords; ++bit) {
      if (tag.GetBitAlarmRecord(kAlarmClassBit, bit) != nullptr) add(tag, kAlarmClassBit, bit);
    }
  }
}

void BuildAlarmDefinitions(CTagDatabase& database, std::u16string_view projectId) {
  DefinitionState& state = State();
  if (state.built) return;
  // Removes entries that an earlier build left behind if it ended before the flag was set.
  state.list.clear();
  const int32_t count = database.GetCount();
  size_t total = 0;
  for (int32_t id = 0; id < count; ++id) {
    if (CTag* tag = database.GetTag(id)) ForEachDefinition(*tag, [&](CTag&, int32_t, int32_t) { ++total; });
  }
  state.list.reserve(total);
  for (int32_t id = 0; id < count; ++id) {
    CTag* tag = database.GetTag(id);
    if (tag == nullptr) continue;
    ForEachDefinition(*tag, [&](CTag& t, int32_t type, int32_t bit) {
      // When this allocation gives null, the list simply becomes shorter than the count it
      // reserved.
      std::unique_ptr<CAlarmDefinition> definition(new (std::nothrow) CAlarmDefinition(t, type, bit, projectId));
      if (definition) state.list.push_back(std::move(definition));
    });
  }
  // Set last, so a build that was broken off is not handed out as a finished list.
  state.built = true;
}

const AlarmDefinitionList* GetAlarmDefinitions() {
  const DefinitionState& state = State();
  return state.built ? &state.list : nullptr;
}

// Pointers to definitions taken from the list are invalid afterwards. Clearing the flag lets the
// next build run.
void FreeAlarmDefinitions() {
  DefinitionState& state = State();
  state.list.clear();
  state.list.shrink_to_fit();
  state.built = false;
}

int32_t CopyAlarmDefinitions(AlarmDefinitionRecord* out, int64_t room) {
  const AlarmDefinitionList* list = GetAlarmDefinitions();
  if (list == nullptr || out == nullptr || room <= 0) return 0;
  // The room is limited to INT32_MAX before the cast, so the count fits the return type. Ten
  // definitions and a room of 4 give 4 records.
  const size_t n = std::min(list->size(), static_cast<size_t>(std::min<int64_t>(room, INT32_MAX)));
  for (size_t i = 0; i < n; ++i) (*list)[i]->ToWireRecord(&out[i]);
  return static_cast<int32_t>(n);
}

}  // namespace hmi
