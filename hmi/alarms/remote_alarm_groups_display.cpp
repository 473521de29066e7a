#include "hmi/alarms/remote_alarm_groups_display.h"

#include <vector>

#include "hmi/alarms/alarm_display_registry.h"
#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_record.h"
#include "hmi/alarms/remote_alarm_groups.h"
#include "hmi/alarms/remote_alarm_groups_network.h"
#include "hmi/alarms/remote_alarm_groups_records.h"
#include "platform/text/format.h"

namespace hmi {

CRemoteRecordTag::CRemoteRecordTag(CRemoteAlarmGroup& group, const CAlarmRecord& record, int32_t displayIndex)
    : tag_(std::u16string_view(record.GetPointName())) {
  const std::u16string name(group.Name());
  tag_.SetAlarmGroupName(name.c_str());
  tag_.SetAlarmGroup(&group);
  tag_.SetAlarmOption(record.GetPriority());
  tag_.SetDataType(record.GetValueDataType());
  tag_.SetId(displayIndex);
  tag_.SetDescription(record.GetDescription());
  // Records with a bit beyond 0..31 are not taken in (RemoteRecordBit); the entry never carries one.
  const int32_t bit = record.GetType() == 5 ? RemoteRecordBit(record.GetPointName()) : 0;
  bit_.tagName = record.GetPointName();
  bit_.bit = bit > 0 ? bit : 0;
}

// On node N1 the name Tank becomes N1.Tank, while N2.Tank stays as it is.
std::u16string CRemoteGroupBinding::QualifiedName(std::u16string_view name) const {
  if (!hooks_.networkingOn || IsRemoteGroupName(name)) return std::u16string(name);
  return platform::formatText(u"%s.%s", hooks_.nodeName, name);
}

CRemoteAlarmGroup* CRemoteGroupBinding::Group(std::u16string_view name) const {
  return groups_ != nullptr && IsRemoteGroupName(name) ? FindRemoteGroup(*groups_, name) : nullptr;
}

void CRemoteGroupBinding::Bind(std::u16string_view name) {
  if (!IsRemoteGroupName(name)) {
    remote_ = false;
    return;
  }
  CRemoteAlarmGroup* group = Group(name);
  if (group == nullptr) return;
  IRemoteAlarmNetwork* network = Network();
  // The test comes before AddSubscriber, so a second display of the group sends no further
  // request. Each Bind that found a group needs one Release with the same name to keep the count
  // right.
  if (!group->HasSubscribers() && network != nullptr) network->NetSubscribeAlarmGroup(*group);
  group->AddSubscriber();
  remote_ = true;
}

void CRemoteGroupBinding::Release(std::u16string_view name) {
  CRemoteAlarmGroup* group = Group(name);
  if (group == nullptr) return;
  group->RemoveSubscriber();
  IRemoteAlarmNetwork* network = Network();
  if (!group->HasSubscribers() && hooks_.appNetworkEnabled && network != nullptr) {
    network->NetUnsubscribeAlarmGroup(*group);
  }
}

std::optional<std::u16string> CRemoteGroupBinding::BuildRows(std::u16string_view name, bool listMode,
                                                             const RowSink& row) const {
  CRemoteAlarmGroup* group = Group(name);
  if (group == nullptr) return std::nullopt;
  if (group->GetStatus() != 0) {
    return platform::formatText(u"%s is %s", std::u16string(group->Name()), group->GetStatusText());
  }
  // The walk first: a display row may not change the cache between two steps of it.
  struct Step {
    const CAlarmRecord* record;
    int32_t displayIndex;
    int32_t slot;
  };
  // The group has a single walk position, so a row handler that walked the same group would
  // disturb a walk still under way.
  std::vector<Step> steps;
  int32_t displayIndex = -1, slot = -1;
  for (const CAlarmRecord* r = group->NextRecord(true, !listMode, &displayIndex, &slot); r != nullptr;
       r = group->NextRecord(false, !listMode, &displayIndex, &slot)) {
    steps.push_back({r, displayIndex, slot});
  }
  for (const Step& s : steps) {
    if (!listMode && s.record->GetLevel() == 0) continue;
    if (group->GetSlotRecord(s.slot, nullptr) != s.record) continue;  // gone meanwhile
    CRemoteRecordTag stand(*group, *s.record, s.displayIndex);
    row(stand.Tag(), *s.record, s.slot, stand.Entry());
  }
  return std::nullopt;
}

bool CRemoteGroupBinding::CanClearRow(std::u16string_view name, int32_t stateClass, int32_t slot) const {
  const CRemoteAlarmGroup* group = Group(name);
  if (group == nullptr) return false;
  // A slot that has been freed meanwhile also counts as not current, so the answer is true;
  // ClearRow then finds nothing to remove.
  return stateClass == 2 || stateClass == 3 || !group->IsCurrent(slot);
}

void CRemoteGroupBinding::ClearRow(std::u16string_view name, int32_t slot) const {
  if (CRemoteAlarmGroup* group = Group(name)) group->RemoveSlot(slot, true);
}

// True means that the request was handed to the network, not that the other panel has acknowledged
// the alarm. The cached record is left as it is.
bool CRemoteGroupBinding::Acknowledge(std::u16string_view name, int32_t slot, std::u16string_view operatorName,
                                      std::u16string_view comment) const {
  CRemoteAlarmGroup* group = Group(name);
  IRemoteAlarmNetwork* network = Network();
  if (group == nullptr || network == nullptr) return false;
  const CAlarmRecord* record = group->GetSlotRecord(slot, nullptr);
  if (record == nullptr) return false;
  network->NetQueueAlarmAckComment(*group, record->GetPointName(), operatorName, comment, *record);
  return true;
}

void ShowRemoteAlarmRecord(CAlarmDisplayRegistry& displays, const CGroupList& groups, int64_t groupIndex,
                           const CAlarmRecord& record, int32_t slot, int32_t displayIndex) {
  CRemoteAlarmGroup* group = RemoteGroupAt(groups, groupIndex);
  if (group == nullptr) return;
  // As in BuildRows, tag and entry are gone when this call returns, so displays may not hold on to
  // them.
  CRemoteRecordTag stand(*group, record, displayIndex);
  displays.NotifyGroupDisplays(group->Name(), stand.Tag(), record, slot, stand.Entry());
}

}  // namespace hmi
