// The main window's registry of alarm displays and its messages: a display registers when it is made and
// unregisters when it goes (WMR_REGALARMDISPLAY, lParam the display); commands by name from scripts
// (WMR_ALARMDISPLAYCMD, the sender's text) and from the request server (WMR_ALARMDISPLAYCMDPOST, a text
// of new char16_t[] that the handler frees); a slot the alarm list dropped (WMR_ALARMCHANGED); a remote
// group that was reset (WMR_ALARMGROUPCHANGED, lParam the group's index). All handlers return 0.
#include <cstddef>

#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "platform/text/ustring.h"

namespace hmi {

IAlarmList* DispatchAlarmList(CMainFrame& frame) {
  const AlarmOutputs* outputs = frame.Services().alarmOutputs;
  return outputs != nullptr ? outputs->list : &frame.m_alarms.ownList;
}

void AlarmDisplayModule::Init(CMainFrame& frame) {
  CMainFrame* f = &frame;
  registry.SetCurrentUser([f] { return f->m_alarms.CurrentUserName(); });
  // A slot the alarm list drops to make room: every display drops its row of it (as for WMR_ALARMCHANGED).
  if (IAlarmList* list = DispatchAlarmList(frame)) {
    list->SetSlotDroppedHandler([this](int32_t slot) { registry.SlotRemoved(slot); });
  }
}

void AlarmDisplayModule::CleanUp(CMainFrame& frame) {
  if (IAlarmList* list = DispatchAlarmList(frame)) list->SetSlotDroppedHandler(nullptr);
  registry.Clear();
}

void AlarmDisplayModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  CMainFrame* f = &frame;
  map.Add(WMR_REGALARMDISPLAY, [this](WParam w, LParam l) -> LResult {
    auto* display = reinterpret_cast<IAlarmDisplayWindow*>(l);
    if (w != 0) {
      registry.Register(display);
    } else {
      registry.Unregister(display);
    }
    return 0;
  });
  map.Add(WMR_ALARMDISPLAYCMD, [this](WParam w, LParam l) -> LResult {
    const auto* text = reinterpret_cast<const char16_t*>(l);
    registry.RunCommandByName(static_cast<int32_t>(w), platform::viewUpTo(text, kDisplayCommandChars),
                              kDisplayCommandChars);
    return 0;
  });
  map.Add(WMR_ALARMDISPLAYCMDPOST, [this](WParam w, LParam l) -> LResult {
    auto* text = reinterpret_cast<char16_t*>(l);
    const std::u16string copy(platform::viewUpTo(text, kPostedDisplayCommandChars));
    delete[] text;
    registry.RunCommandByName(static_cast<int32_t>(w), copy, kPostedDisplayCommandChars);
    return 0;
  });
  // A display cleared a slot: it leaves the list without the dropped-slot notice, and every display (the
  // sender too) drops its row of it.
  map.Add(WMR_ALARMREMOVE, [this, f](WParam w, LParam) -> LResult {
    const auto slot = static_cast<int32_t>(w);
    if (IAlarmList* list = DispatchAlarmList(*f)) list->RemoveSlot(slot, false);
    registry.RemoveSlotFromAlarmDisplays(slot);
    return 0;
  });
  // lParam 0: a slot of the alarm list; else the group index + 1 of the remote group whose cache dropped it.
  map.Add(WMR_ALARMCHANGED, [this, f](WParam w, LParam l) -> LResult {
    if (l == 0) {
      registry.SlotRemoved(static_cast<int32_t>(w));
    } else if (l > 0 && l <= f->m_alarmGroups.groups.GetCount()) {
      const CAlarmGroupBase* group = f->m_alarmGroups.groups.GroupAt(static_cast<int32_t>(l - 1));
      if (group != nullptr) registry.RemoteSlotRemoved(group->Name(), static_cast<int32_t>(w));
    }
    return 0;
  });
  map.Add(WMR_ALARMGROUPCHANGED, [this, f](WParam, LParam l) -> LResult {
    registry.GroupChanged(&f->m_alarmGroups.groups, static_cast<int64_t>(l));
    return 0;
  });
}

}  // namespace hmi
