#include "hmi/alarms/alarm_display_registry.h"

#include <algorithm>

#include "hmi/alarms/alarm_group.h"
#include "hmi/base/text_compare.h"

namespace hmi {

void CAlarmDisplayRegistry::Register(IAlarmDisplayWindow* display) {
  if (display != nullptr) displays_.insert(displays_.begin(), display);
}

void CAlarmDisplayRegistry::Unregister(IAlarmDisplayWindow* display) {
  auto it = std::find(displays_.begin(), displays_.end(), display);
  if (it != displays_.end()) displays_.erase(it);
}

// A display may unregister (or another one register) while a fan-out runs: each walks a copy.
void CAlarmDisplayRegistry::NotifyAlarmDisplays(CTag& tag, const CAlarmRecord& record, int32_t slot,
                                                const AlarmEntry& entry) {
  const std::u16string user = currentUser_ ? currentUser_() : std::u16string();
  for (IAlarmDisplayWindow* d : std::vector(displays_)) d->AddRow(tag, record, slot, user, entry);
}

void CAlarmDisplayRegistry::UpdateAlarmDisplays() {
  for (IAlarmDisplayWindow* d : std::vector(displays_)) d->RedrawIfDirty();
}

void CAlarmDisplayRegistry::ToggleBlinkAll() {
  for (IAlarmDisplayWindow* d : std::vector(displays_)) d->ToggleBlink();
}

// The alarm list's slots and a remote group's cache slots are numbered alike: each drop goes only to the
// displays whose rows come from that source.
void CAlarmDisplayRegistry::SlotRemoved(int32_t slot) {
  for (IAlarmDisplayWindow* d : std::vector(displays_)) {
    if (!d->ShowsRemoteGroup()) d->OnSlotRemoved(slot);
  }
}

void CAlarmDisplayRegistry::RemoteSlotRemoved(std::u16string_view group, int32_t slot) {
  for (IAlarmDisplayWindow* d : std::vector(displays_)) {
    if (d->ShowsRemoteGroup() && EqualNoCase(d->DisplayGroup(), group)) d->OnSlotRemoved(slot);
  }
}

void CAlarmDisplayRegistry::RemoveSlotFromAlarmDisplays(int32_t slot) {
  for (IAlarmDisplayWindow* d : std::vector(displays_)) d->OnSlotCleared(slot);
}

IAlarmDisplayWindow* CAlarmDisplayRegistry::FindAlarmDisplay(std::u16string_view name) const {
  for (IAlarmDisplayWindow* d : displays_) {
    if (d->DisplayName() == name) return d;
  }
  return nullptr;
}

void CAlarmDisplayRegistry::RunCommandByName(int32_t code, std::u16string_view text, size_t maxChars) {
  // The sender's text is bounded here, whatever its length: a longer one is cut.
  const std::u16string copy(text.substr(0, std::min(text.size(), maxChars)));
  const size_t comma = copy.find(u',');
  const std::u16string name = copy.substr(0, comma);
  // Line scripts upper-case names written without quotes, so commands by name ignore letter case.
  IAlarmDisplayWindow* display = nullptr;
  for (IAlarmDisplayWindow* d : displays_) {
    if (EqualNoCase(d->DisplayName(), name)) {
      display = d;
      break;
    }
  }
  if (display == nullptr) return;
  if (comma == std::u16string::npos) {
    display->OnScriptCommand(code, nullptr);
    return;
  }
  const std::u16string argument = copy.substr(comma + 1);
  display->OnScriptCommand(code, &argument);
}

void CAlarmDisplayRegistry::GroupChanged(const CGroupList* groups, int64_t groupIndex) {
  // Other processes may send the index: only one of the list's own is taken.
  if (groups == nullptr || groupIndex < 0 || groupIndex >= groups->GetCount()) return;
  const CAlarmGroupBase* group = groups->GroupAt(static_cast<int32_t>(groupIndex));
  if (group == nullptr) return;
  const std::u16string name(group->Name());
  for (IAlarmDisplayWindow* d : std::vector(displays_)) {
    // Group names compare without regard to case, as the group list finds them.
    if (EqualNoCase(d->DisplayGroup(), name)) d->OnScriptCommand(kDisplayCommandRefresh, nullptr);
  }
}

void CAlarmDisplayRegistry::NotifyGroupDisplays(std::u16string_view group, CTag& tag, const CAlarmRecord& record,
                                                int32_t slot, const AlarmEntry& entry) {
  const std::u16string user = currentUser_ ? currentUser_() : std::u16string();
  for (IAlarmDisplayWindow* d : std::vector(displays_)) {
    if (EqualNoCase(d->DisplayGroup(), group)) d->AddRow(tag, record, slot, user, entry);
  }
}

}  // namespace hmi
