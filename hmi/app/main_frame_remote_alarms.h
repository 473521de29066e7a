// The main window's share in the alarms that come from outside its own limit checks: the records of the
// alarm groups of other panels that the panel network receives (through the feed, into the groups'
// caches and on to the alarm displays of those groups), the settings the displays of such groups need,
// and the events of OPC alarm servers (WMR_ALARMIDS, posted by the OPC client: every event is written to the
// alarm history while alarm logging is on, and every event and the array are freed in any case).
//
// GUI thread only; the panel network and the OPC client reach it through the main window's messages.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "hmi/alarms/remote_alarm_groups_display.h"
#include "hmi/alarms/remote_alarm_groups_records.h"
#include "hmi/app/main_frame_module.h"

namespace hmi {

class IRemoteAlarmNetwork;

// The alarm node name of a panel whose Network.txt names none.
inline constexpr uint32_t kTextDefaultAlarmNodeName = 20216;

class RemoteAlarmModule : public FrameModule, public IRemoteAlarmSink {
 public:
  std::string_view ModuleName() const override { return "remote alarms"; }
  void Init(CMainFrame& frame) override { frame_ = &frame; }
  void CleanUp(CMainFrame& frame) override;
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // ---- IRemoteAlarmSink: a record cached for a remote group goes to the displays of that group; a group
  // whose state changed or whose cache started over has its displays refresh (WMR_ALARMGROUPCHANGED,
  // posted with the group's index).
  void ShowRemoteAlarmRecord(int32_t groupIndex, const CAlarmRecord& record, int32_t slot,
                             int32_t displayIndex) override;
  void RemoteGroupChanged(int32_t groupIndex) override;

  // The reader of the panel network's alarm records over the main window's group list.
  CRemoteAlarmFeed& Feed();
  // What an alarm display of a remote group needs: the network, the networking switches, the node name.
  RemoteGroupHooks DisplayHooks() const;

  // Handler of WMR_ALARMIDS (public for the tests): `count` events in `events` (a task-allocator array of
  // task-allocator events).
  platform::LResult OnOpcAlarmEvents(platform::WParam count, platform::LParam events);

  // The panel network's manager (none until the network is set up) and this panel's alarm node name (the
  // network settings give it; empty: text 20216).
  IRemoteAlarmNetwork* network = nullptr;
  std::u16string alarmNodeName;

 private:
  CMainFrame* frame_ = nullptr;
  std::unique_ptr<CRemoteAlarmFeed> feed_;
};

}  // namespace hmi
