// The alarm manager's window messages: acknowledgement of one alarm, of a tag and of a group, the enables
// and counts of a group, events and system errors, the group list and the alarm list for the alarm
// displays, and the failure of the alarm history.
//
// Other processes may send only the integer-only ones (kIntegerOnlyMessages: WMR_ACKTAGCLASS, WMR_ACKTAG,
// WMR_ALARMHISTORYFAIL); every field of those and of the panel network's requests is checked here (tag ids,
// types, group indexes, selectors, text lengths), and an acknowledgement that another process or the panel
// network asks for names that origin as its operator.
#include <optional>
#include <string>
#include <unordered_set>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/app/main_frame.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/control_constants.h"
#include "platform/text/ustring.h"
#include "platform/window/window.h"

namespace hmi {

namespace {

constexpr int32_t kEventPriority = 999;
// The selectors of WMR_ALARMENABLE: 0 the history bit, 1..9 the enable sub-fields ":LoLoEnbl" .. ":RoCEnbl".
constexpr uint32_t kLastEnableSelector = 9;
constexpr uint32_t kHistoryBit = 0x200;
// The longest event or system-error text taken.
constexpr size_t kLogTextChars = 1024;

// The text up to its end when that lies within `maxChars`; none for a null or longer text (no character
// past the bound is read).
std::optional<std::u16string_view> BoundedText(platform::LParam lParam, size_t maxChars) {
  const auto* text = reinterpret_cast<const char16_t*>(lParam);
  if (text == nullptr) return std::nullopt;
  for (size_t n = 0; n <= maxChars; ++n) {
    if (text[n] == 0) return std::u16string_view(text, n);
  }
  return std::nullopt;
}

// A text cut at `maxChars`.
std::u16string_view CutText(platform::LParam lParam, size_t maxChars) {
  return platform::viewUpTo(reinterpret_cast<const char16_t*>(lParam), maxChars);
}

// The operator name of an acknowledgement that this message asks for: another process's, or `local` (empty:
// the user's).
std::u16string_view Origin(std::u16string_view local) {
  return platform::messageFromOtherProcess() ? kRemoteProcessOrigin : local;
}

bool IsSystemTagName(const CTag& tag) {
  const std::u16string_view name = tag.GetName();
  return !name.empty() && name.front() == u'#';
}

}  // namespace

void AlarmModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  CMainFrame* f = &frame;

  map.Add(WMR_ACKCLASS, [this](WParam w, LParam l) -> LResult {
    auto* block = reinterpret_cast<AlarmAckBlock*>(l);
    if (block == nullptr) return 0;
    const AlarmAckBlock copy = *block;
    delete block;
    return AcknowledgeClass(static_cast<int32_t>(w), copy.ackTime, copy.type);
  });
  map.Add(WMR_ACKGROUP, [this](WParam w, LParam l) -> LResult {
    const std::optional<std::u16string_view> name = BoundedText(l, kAlarmGroupNameChars);
    return name ? AcknowledgeGroup(*name, w != 0) : 0;
  });
  map.Add(WMR_ACKGROUPTEXT, [this](WParam w, LParam l) -> LResult {
    return AcknowledgeGroupAt(static_cast<int64_t>(w), CutText(l, kAckCommentChars), kPanelNetworkOrigin);
  });
  // The type is checked against 0..5 and the tag id against the database by the acknowledgement.
  map.Add(WMR_ACKTAGCLASS, [this](WParam w, LParam l) -> LResult {
    if (w > 0x7FFFFFFFu || l < 0 || l > kAlarmClassBit) return 0;
    return AcknowledgeClass(static_cast<int32_t>(w), 0, static_cast<int32_t>(l), Origin(kPanelNetworkOrigin));
  });
  map.Add(WMR_ACKTAG, [this](WParam w, LParam) -> LResult {
    if (w > 0x7FFFFFFFu) return 0;
    return AcknowledgeTag(static_cast<int32_t>(w), Origin({}));
  });
  map.Add(WMR_ALARMENABLE, [this](WParam w, LParam l) -> LResult {
    const std::optional<std::u16string_view> name = BoundedText(l, kAlarmGroupNameChars);
    return name ? EnableGroupAlarms(static_cast<uint64_t>(w), *name) : 0;
  });
  map.Add(WMR_ALARMGROUPCOUNT, [this](WParam w, LParam l) -> LResult {
    const std::optional<std::u16string_view> name = BoundedText(l, kAlarmGroupNameChars);
    return name ? CountGroupAlarms(w != 0, *name) : 0;
  });
  map.Add(WMR_ALARMGROUPTREE,
          [f](WParam, LParam) -> LResult { return reinterpret_cast<LResult>(&f->m_alarmGroups.groups); });
  map.Add(WMR_HISTORYWRITER, [this](WParam, LParam) -> LResult { return reinterpret_cast<LResult>(&List()); });
  map.Add(WMR_ALARMHISTORYFAIL, [this](WParam, LParam) -> LResult { return OnAlarmHistoryFailed(); });
  // Events are logged with the event logging switched on for the call; system errors only while their switch
  // is on (wParam the priority, the value 0).
  map.Add(WMR_LOGEVENT, [this, f](WParam w, LParam l) -> LResult {
    const int32_t saved = eventLogging;
    eventLogging = 1;
    f->Alarms().LogEvent(CutText(l, kLogTextChars), 0.0, static_cast<int32_t>(w));
    eventLogging = saved;
    return 0;
  });
  map.Add(WMR_LOGSYSERROR, [f](WParam w, LParam l) -> LResult {
    f->Alarms().LogSystemError(CutText(l, kLogTextChars), 0.0, static_cast<int32_t>(w));
    return 0;
  });
}

int32_t AlarmModule::EnableGroupAlarms(uint64_t word, std::u16string_view name) {
  CTagDatabase* database = frame_.TagDatabase();
  if (cleanedUp_) return 0;
  const CGroupList& groups = frame_.m_alarmGroups.groups;
  const uint32_t selector = static_cast<uint32_t>(word & 0xFFu);
  const uint64_t value = word >> 8;
  if (IsRemoteGroupName(name)) {
    if (CAlarmGroupBase* group = groups.FindByName(name); group != nullptr && requestNetwork != nullptr) {
      requestNetwork->NetQueueAlarmGroupEnable(*group, static_cast<uint32_t>(word));
    }
    return 0;
  }
  // A larger selector would name any other sub-field.
  if (database == nullptr || selector > kLastEnableSelector) return 0;
  for (int32_t id = 0; id < database->GetCount(); ++id) {
    CTag* tag = database->GetTag(id);
    const char16_t* groupName = tag != nullptr ? tag->GetAlarmGroupName() : nullptr;
    if (groupName == nullptr || IsSystemTagName(*tag) || !groups.IsInGroup(name, groupName)) continue;
    if (selector == 0) {
      const uint32_t flags = tag->GetAlarmFlags();
      tag->SetAlarmFlags(value != 0 ? flags | kHistoryBit : flags & ~kHistoryBit);
      continue;
    }
    const int32_t type = tag->GetDataType();
    if (!(type == kTagTypeAnalog || (type == kTagTypeDigital && (selector == 2 || selector == 3)))) continue;
    TagWriteRequest request;
    request.id = id;
    request.fieldCode = static_cast<int32_t>(12 + 2 * selector);
    request.type = kWriteTypeAnalog;
    request.value.analog = static_cast<double>(value);
    frame_.WriteTag(request, false, false, 0);
  }
  if (selector != 0) groupCountsStale = 1;
  return 0;
}

int32_t AlarmModule::CountGroupAlarms(bool active, std::u16string_view name) {
  CGroupList& groups = frame_.m_alarmGroups.groups;
  if (cleanedUp_) return 0;
  CAlarmGroupBase* named = groups.FindByName(name);
  if (named == nullptr) return 0;
  if (groupCountsStale != 0) {
    for (int32_t i = 0; i < groups.GetCount(); ++i) {
      if (auto* group = dynamic_cast<CAlarmGroup*>(groups.GroupAt(i))) group->ClearCounts();
    }
    if (CTagDatabase* database = frame_.TagDatabase()) {
      for (int32_t id = 0; id < database->GetCount(); ++id) {
        const CTag* tag = database->GetTag(id);
        CAlarmGroup* group = tag != nullptr && tag->GetDataType() != kTagTypeText ? tag->GetAlarmGroup() : nullptr;
        if (group == nullptr) continue;
        for (int32_t type = 0; type < 4; ++type) {
          const CTagAlarm* record = tag->GetAlarmRecord(type);
          if (record == nullptr) continue;
          if (record->IsUnacknowledged()) group->AddUnacknowledged(1);
          if (record->GetState() != 0) group->AddActive(1);
        }
      }
    }
    groupCountsStale = 0;
  }
  // The group and every group below it, each once.
  int64_t sum = 0;
  std::unordered_set<const CAlarmGroupBase*> seen;
  std::vector<CAlarmGroupBase*> pending{named};
  while (!pending.empty()) {
    CAlarmGroupBase* node = pending.back();
    pending.pop_back();
    if (node == nullptr || !seen.insert(node).second) continue;
    if (const auto* group = dynamic_cast<const CAlarmGroup*>(node)) {
      sum += active ? group->ActiveCount() : group->UnacknowledgedCount();
    }
    for (CAlarmGroupBase* child : node->Children()) pending.push_back(child);
  }
  return static_cast<int32_t>(sum);
}

int32_t AlarmModule::OnAlarmHistoryFailed() {
  if (cleanedUp_) return 1;
  if (eventLogging != 0) frame_.Alarms().LogEvent(CStringTable::Get(kTextHistoryFailed), 0.0, kEventPriority);
  // Switched off already: told already.
  if (CTag* logging = AlarmLoggingTag()) {
    if (logging->GetValue() == 0.0) return 1;
    TagWriteRequest request;
    request.id = logging->GetId();
    request.fieldCode = kFieldValue;
    request.type = kWriteTypeDigital;
    request.value.digital = 0;
    frame_.WriteTag(request, false, false, 0);
  }
  if (failureBoxOpen_) return 1;
  failureBoxOpen_ = true;
  const uint32_t text = GetAlarmFolder().has_value() ? kTextHistoryFailed : kTextNoHistoryFolder;
  frame_.MessageBoxIds(text, kCaptionRuntimeMessage, platform::kMessageBoxIconStop, false);
  failureBoxOpen_ = false;
  return 1;
}

}  // namespace hmi
