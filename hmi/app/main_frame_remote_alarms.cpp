/*
 * Connects the main window to alarms from outside this panel, along two separate paths. Panel
 * network records pass through a feed that calls back into this module, which hands them to the
 * alarm displays at once but posts a group change for the message loop to handle later. OPC events
 * arrive as a window message, and the handler takes ownership of the array and its events.
 */
#include "hmi/app/main_frame_remote_alarms.h"

#include <cstdio>

#include "hmi/alarms/alarm_history_writer.h"
#include "hmi/app/main_frame.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/io/opc_alarm_event.h"
#include "hmi/io/task_memory.h"

namespace hmi {

void RemoteAlarmModule::CleanUp(CMainFrame&) {
  feed_.reset();
  network = nullptr;
}

void RemoteAlarmModule::RegisterHandlers(CMainFrame&, platform::framework::MessageMap& map) {
  map.Add(WMR_ALARMIDS, [this](platform::WParam w, platform::LParam l) { return OnOpcAlarmEvents(w, l); });
}

void RemoteAlarmModule::ShowRemoteAlarmRecord(int32_t groupIndex, const CAlarmRecord& record, int32_t slot,
                                              int32_t displayIndex) {
  if (frame_ == nullptr) return;
  // The hmi:: prefix is needed: without it the name would find this member function, which hides
  // the free one.
  hmi::ShowRemoteAlarmRecord(frame_->m_alarmDisplays.registry, frame_->m_alarmGroups.groups, groupIndex, record, slot,
                             displayIndex);
}

void RemoteAlarmModule::RemoteGroupChanged(int32_t groupIndex) {
  if (frame_ != nullptr) frame_->PostMessage(WMR_ALARMGROUPCHANGED, 0, static_cast<platform::LParam>(groupIndex));
}

CRemoteAlarmFeed& RemoteAlarmModule::Feed() {
  // Built on first use; Init must have run, since the group list comes from frame_.
  if (!feed_) {
    feed_ = std::make_unique<CRemoteAlarmFeed>(frame_->m_alarmGroups.groups, *this, [](const std::string& text) {
      std::fprintf(stderr, "panel network: %s\n", text.c_str());
    });
  }
  return *feed_;
}

RemoteGroupHooks RemoteAlarmModule::DisplayHooks() const {
  RemoteGroupHooks hooks;
  // Reads the member at each call, so displays already open see the network being set or cleared
  // later.
  hooks.network = [this] { return network; };
  hooks.networkingOn = frame_ != nullptr && frame_->m_alarms.IsPanelNetworkingOn();
  // The node name of Network.txt, else the catalogue's default node name.
  hooks.nodeName = alarmNodeName;
  if (hooks.networkingOn && hooks.nodeName.empty()) {
    if (const char16_t* text = CStringTable::Get(kTextDefaultAlarmNodeName)) hooks.nodeName = text;
  }
  hooks.appNetworkEnabled = CAppSettings::IsNetworkEnabled() != 0;
  return hooks;
}

platform::LResult RemoteAlarmModule::OnOpcAlarmEvents(platform::WParam count, platform::LParam events) {
  auto** array = reinterpret_cast<io::OpcAlarmEvent**>(events);
  if (array == nullptr) return 0;
  // The history is the alarm list's when the list writes history files.
  auto* history = frame_ != nullptr ? dynamic_cast<CAlarmHistoryWriter*>(&frame_->m_alarms.List()) : nullptr;
  // True only with a non-null history, which in turn implies a non-null frame_.
  const bool logging = history != nullptr && frame_->m_alarms.manager.IsAlarmLoggingOn();
  for (platform::WParam i = 0; i < count; ++i) {
    if (array[i] == nullptr) continue;
    if (logging) history->AppendOutsideRecord(*array[i]);
    // Runs even when nothing is logged. With count 2 and a null first place, only the second event
    // is freed, then the array.
    io::OpcAlarmEvent::Free(&array[i]);
  }
  io::TaskMemFree(array);
  return 0;
}

}  // namespace hmi
