// The acknowledgement of alarms: one alarm of a tag, all alarms of a tag or of a group, for tags of this
// panel and, through the panel network, of other panels; the comment keypad; which records are current.
#include <algorithm>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/app/main_frame.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/numeric.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/text/format.h"

namespace hmi {

namespace {

// The priority of the acknowledgement's events.
constexpr int32_t kAckEventPriority = 999;

// The types the tag and group acknowledgements take: word and bit alarms are acknowledged one by one only.
constexpr int32_t kAnalogAlarmTypes = 4;

// With the numbers the tests send this is 0 to 5: the four analog types, then word (4) and bit
// (5). AcknowledgeClass and PostDisplayAcknowledgement apply the same check before they touch a
// record.
bool IsValidType(int32_t type) { return type >= kAlarmClassLevel && type <= kAlarmClassBit; }

}  // namespace

// Picks one record, marks it acknowledged, tells the manager, queues the tag for display and logs
// an event, in that order. Each path returns 0, so a caller cannot tell a refusal from a success.
int32_t AlarmModule::AcknowledgeAlarm(CTag& tag, int32_t type, std::u16string_view comment, uint32_t ackTime) {
  if (cleanedUp_ || !IsValidType(type)) return 0;
  CTagAlarm* record = nullptr;
  int32_t bit = -1;
  if (type == kAlarmClassBit) {
    // The lowest bit with a pending mark wins, one bit per call: with bits 3 and 5 marked, the
    // first call takes 3 and the next takes 5. The mark is used up here even if a later check
    // refuses the acknowledgement.
    for (int32_t b = 0; b < kBitAlarmRecords && record == nullptr; ++b) {
      CTagAlarm* candidate = tag.GetBitAlarmRecord(kAlarmClassBit, b);
      if (candidate != nullptr && candidate->GetPendingMark() != 0) {
        candidate->SetPendingMark(0);
        record = candidate;
        bit = b;
      }
    }
  } else {
    record = tag.GetAlarmRecord(type);
  }
  // Makes a repeated request harmless: a record already acknowledged gets no second time stamp,
  // list entry or event.
  if (record == nullptr || !record->IsUnacknowledged()) return 0;

  const bool logging = eventLogging != 0;
  std::u16string kind;
  // The kind text comes from the state the record has on entry, and only when it will be logged. A
  // tag without a group leaves it empty.
  if (logging) {
    if (CAlarmGroup* group = tag.GetAlarmGroup()) kind = std::u16string(group->GetKindText(record->GetState(), type));
  }

  const std::u16string text(comment);
  const AlarmTextLists& lists = TextLists();
  if (type == kAlarmClassWord) {
    if (!lists.HasWordTexts()) return 0;
    words_.clear();
    lists.FindWordTexts(tag.GetName(), words_);
    const double value = tag.GetValue();
    // Exact comparison with the tag's present value, not with the value that raised the alarm. If
    // the value has since moved to one without a text entry, the alarm stays unacknowledged.
    auto entry = std::find_if(words_.begin(), words_.end(), [value](const CWordTextItem* e) { return e->value == value; });
    if (entry == words_.end()) return 0;
    record->Acknowledge(ackTime);
    manager.OnAlarmStateChange(tag, 3, kAlarmClassWord, 1, value, text, AlarmEntry{*entry, nullptr},
                               static_cast<int32_t>(ackTime));
  } else if (type == kAlarmClassBit) {
    if (!lists.HasBitTexts()) return 0;
    bits_.clear();
    lists.FindBitTexts(tag.GetName(), bits_);
    // The bit as the limit check and the bit sub-fields read it.
    const int32_t bitValue = static_cast<int32_t>(IntegerPatternBit(tag.GetValue(), static_cast<uint32_t>(bit)));
    // Only the low byte of the entry's bit number counts, and the entry must describe the bit's
    // present value. For the value 8, bit 3 reads 1, so an entry with bit 3 and number 1 matches
    // and one with number 0 does not.
    auto entry = std::find_if(bits_.begin(), bits_.end(), [bit, bitValue](const CBitTextItem* e) {
      return (e->bit & 0xFF) == bit && e->number == bitValue;
    });
    if (entry == bits_.end()) return 0;
    record->Acknowledge(ackTime);
    manager.OnAlarmStateChange(tag, 3, kAlarmClassBit, 1, bitValue, text, AlarmEntry{nullptr, *entry},
                               static_cast<int32_t>(ackTime));
  } else {
    record->Acknowledge(ackTime);
    // Analog types report the record's own state, while word and bit alarms above report the fixed
    // state 3 together with their text entry.
    manager.OnAlarmStateChange(tag, record->GetState(), type, 1, tag.GetValue(), text, AlarmEntry{},
                               static_cast<int32_t>(ackTime));
  }

  // Displays of the tag's alarm sub-fields update.
  frame_.QueueTagChange(&tag, true);
  if (logging) {
    frame_.Alarms().LogEvent(
        platform::formatText(CStringTable::Get(kTextAlarmAcknowledged), kind, std::u16string(tag.GetName())), 0.0,
        kAckEventPriority);
  }
  return 0;
}

// Acknowledges one type of one tag. The comment is not a parameter: it is read from the record,
// where PostDisplayAcknowledgement may have left it.
int32_t AlarmModule::AcknowledgeClass(int32_t tagId, uint32_t ackTime, int32_t type, std::u16string_view origin) {
  CTag* tag = TagById(tagId);
  if (cleanedUp_ || tag == nullptr || !IsValidType(type)) return 0;
  if (tag->GetKind() == kTagKindRemote) {
    if (requestNetwork != nullptr) requestNetwork->NetQueueAlarmAck(*tag);
    return 0;
  }
  // The comment the display or the request put on the record.
  std::u16string comment;
  if (type == kAlarmClassBit) {
    // Must search in the same order as AcknowledgeAlarm, or the comment of one bit would go out
    // with another. The mark is only read here, because AcknowledgeAlarm needs it to find the
    // record again.
    for (int32_t b = 0; b < kBitAlarmRecords; ++b) {
      const CTagAlarm* candidate = tag->GetBitAlarmRecord(kAlarmClassBit, b);
      if (candidate != nullptr && candidate->GetPendingMark() != 0) {
        comment = candidate->GetText();
        break;
      }
    }
  } else if (const CTagAlarm* record = tag->GetAlarmRecord(type)) {
    comment = record->GetText();
  }
  // Has to stay alive across the call below, so that the origin applies while the acknowledgement
  // is reported.
  ScopedOrigin scoped(*this, origin);
  return AcknowledgeAlarm(*tag, type, comment, ackTime);
}

int32_t AlarmModule::AcknowledgeTag(int32_t tagId, std::u16string_view origin) {
  CTag* tag = TagById(tagId);
  if (cleanedUp_ || tag == nullptr) return 0;
  if (tag->GetKind() == kTagKindRemote) {
    if (requestNetwork != nullptr) requestNetwork->NetQueueAlarmAck(*tag);
    return 0;
  }
  ScopedOrigin scoped(*this, origin);
  for (int32_t type = 0; type < kAnalogAlarmTypes; ++type) {
    const CTagAlarm* record = tag->GetAlarmRecord(type);
    // Passes an empty comment, so text left on the record is not reported, and time 0, which
    // stands for now.
    if (record != nullptr && record->IsUnacknowledged()) AcknowledgeAlarm(*tag, type, u"", 0);
  }
  return 0;
}

// Both conditions count: with the network setting off, a name such as "Far.Boiler" is handled like
// a group of this panel.
bool AlarmModule::IsRemoteGroupName(std::u16string_view name) const {
  return name.find(u'.') != std::u16string_view::npos && CAppSettings::IsNetworkEnabled() != 0;
}

// A remote group is passed on as one request, whereas a local one is worked through tag by tag. An
// unknown name ends without showing the keypad in either case.
int32_t AlarmModule::AcknowledgeGroup(std::u16string_view name, bool noComment) {
  CTagDatabase* database = frame_.TagDatabase();
  if (cleanedUp_) return 0;
  const CGroupList& groups = frame_.m_alarmGroups.groups;
  std::u16string qualified(name);
  if (IsPanelNetworkingOn() && requestNetwork != nullptr) {
    qualified = requestNetwork->AlarmNodeName() + u"." + std::u16string(name);
  }
  std::u16string comment;
  // With noComment set, the question counts as already asked, so the keypad is skipped and the
  // comment stays empty.
  bool asked = noComment;
  if (IsRemoteGroupName(qualified)) {
    CAlarmGroupBase* group = groups.FindByName(qualified);
    if (group == nullptr) return 0;
    if (!asked && !AskAckComment(comment)) return 0;
    if (requestNetwork != nullptr) requestNetwork->NetQueueAlarmGroupAck(*group, comment);
    return 0;
  }
  // Tested only after the remote branch, which needs the group list but no tags of this panel.
  if (database == nullptr) return 0;
  bool first = true;
  for (int32_t id = 0; id < database->GetCount(); ++id) {
    CTag* tag = database->GetTag(id);
    if (tag == nullptr) continue;
    const char16_t* groupName = tag->GetAlarmGroupName();
    for (int32_t type = 0; type < kAnalogAlarmTypes; ++type) {
      CTagAlarm* record = tag->GetAlarmRecord(type);
      if (record == nullptr || !record->IsUnacknowledged()) continue;
      if (groupName == nullptr || !groups.IsInGroup(qualified, groupName)) continue;
      // The keypad waits for the first alarm that qualifies, so a group with nothing to
      // acknowledge does not prompt. A cancel can only come at that first alarm, before a record
      // has changed.
      if (!asked) {
        if (!AskAckComment(comment)) return 0;
        asked = true;
      }
      // Keeps the comment on the record itself; AcknowledgeAlarm only hands its argument to the
      // manager.
      record->SetText(comment.c_str());
      // Logged inside the loop so that the group's event comes once, ahead of the first alarm's
      // own event, and not at all when nothing qualifies.
      if (first && eventLogging != 0) {
        frame_.Alarms().LogEvent(platform::formatText(CStringTable::Get(kTextGroupAcknowledged), qualified), 0.0,
                                 kAckEventPriority);
      }
      first = false;
      AcknowledgeAlarm(*tag, type, comment, 0);
    }
  }
  return 0;
}

// The counterpart of AcknowledgeGroup for requests that bring their comment along: no keypad, no
// group event, and the origin is held for the whole loop.
int32_t AlarmModule::AcknowledgeGroupAt(int64_t index, std::u16string_view comment, std::u16string_view origin) {
  CTagDatabase* database = frame_.TagDatabase();
  const CGroupList& groups = frame_.m_alarmGroups.groups;
  // The index comes from another panel: only one of the list.
  if (cleanedUp_ || database == nullptr || index < 0 || index >= groups.GetCount()) return 0;
  // The range check ran on the full 64-bit index, so this cast loses nothing. Cast first, 1 << 40
  // would have become 0 and picked a real group.
  const CAlarmGroupBase* group = groups.GroupAt(static_cast<int32_t>(index));
  if (group == nullptr) return 0;
  const std::u16string groupName(group->Name());
  const std::u16string text(comment.substr(0, std::min(comment.size(), kAckCommentChars)));
  ScopedOrigin scoped(*this, origin);
  for (int32_t id = 0; id < database->GetCount(); ++id) {
    CTag* tag = database->GetTag(id);
    const char16_t* name = tag != nullptr ? tag->GetAlarmGroupName() : nullptr;
    if (name == nullptr || !groups.IsInGroup(groupName, name)) continue;
    for (int32_t type = 0; type < kAnalogAlarmTypes; ++type) {
      CTagAlarm* record = tag->GetAlarmRecord(type);
      if (record == nullptr || !record->IsUnacknowledged()) continue;
      record->SetText(text.c_str());
      AcknowledgeAlarm(*tag, type, text, 0);
    }
  }
  return 0;
}

// Splits the work in two: comment, user and bit mark go onto the record now, and the posted
// message carries only tag id and type. AcknowledgeClass collects the rest when the message is
// handled.
void AlarmModule::PostDisplayAcknowledgement(int32_t tagId, int32_t type, int32_t bit, std::u16string_view comment) {
  CTag* tag = TagById(tagId);
  if (cleanedUp_ || tag == nullptr || !IsValidType(type)) return;
  if (type == kAlarmClassBit && (bit < 0 || bit >= kBitAlarmRecords)) return;
  CTagAlarm* record = type == kAlarmClassBit ? tag->GetBitAlarmRecord(kAlarmClassBit, bit) : tag->GetAlarmRecord(type);
  if (record != nullptr) {
    const std::u16string text(comment.substr(0, std::min(comment.size(), kAckCommentChars)));
    const std::u16string user = CurrentUserName();
    record->SetText(text.c_str());
    record->SetAckText(user.c_str());
    // The block has no field for the bit, so this mark is what tells the handler which bit record
    // is meant.
    if (type == kAlarmClassBit) record->SetPendingMark(1);
  }
  // The handler frees the block; a message that cannot be posted leaves it here.
  auto* block = new AlarmAckBlock{0, type};
  if (!frame_.PostMessage(WMR_ACKCLASS, static_cast<platform::WParam>(tagId), reinterpret_cast<platform::LParam>(block))) {
    delete block;
  }
}

bool AlarmModule::AskAckComment(std::u16string& text) {
  // The text goes in as well as out, so it is cut before the keypad sees it and again afterwards,
  // whatever length the keypad returned.
  if (text.size() > kAckCommentChars) text.resize(kAckCommentChars);
  if (!frame_.RunTime().EnterText(frame_.GetSafeHwnd(), kTextAckCommentPrompt, text,
                                  static_cast<int32_t>(kAckCommentChars))) {
    return false;
  }
  if (text.size() > kAckCommentChars) text.resize(kAckCommentChars);
  return true;
}

bool AlarmModule::IsCurrentAlarmRecord(const CAlarmRecord& record, const CTagAlarm* alarm) const {
  if (record.GetLevel() == kAlarmStateEventLog) return record.GetTimeStamp() >= GetRunStartTime();
  if (alarm == nullptr) return false;
  // An acknowledgement is measured against the latest acknowledgement, other records against the
  // latest raise. With a raise at tick 500, a record at 499 gives -1 and is old, one at 500 gives
  // 0 and is current. A reference of 0 means there was none.
  const uint32_t reference = record.IsAcknowledged() ? alarm->GetAckTick() : alarm->GetStampLow();
  // At or after the reference tick, wrap-safe on the 32-bit tick.
  return reference != 0 && record.GetLevel() != 0 &&
         static_cast<int32_t>(record.GetTickStamp() - reference) >= 0;
}

// Replaces the text rather than adding to it. An empty list returns 0 and leaves only the opening
// of the attribute, so callers must look at the result before using the text.
int32_t AlarmModule::AppendAlarmGroupsAttribute(std::u16string& text) const {
  const CGroupList& groups = frame_.m_alarmGroups.groups;
  text = u"Groups=\"";
  if (groups.GetCount() == 0) return 0;
  for (int32_t i = 0; i < groups.GetCount(); ++i) {
    // The separator follows the position, not the names: a null group leaves an empty place
    // between two semicolons.
    if (i != 0) text += u';';
    if (const CAlarmGroupBase* group = groups.GroupAt(i)) text += group->Name();
  }
  text += u'"';
  return 1;
}

int32_t AlarmModule::GetRunStartTime() const { return frame_.runTimeStartTime; }

}  // namespace hmi
