// The main window's share of the panel network: the node directory of the alias files, the node-qualified
// alarm group names and the groups of other panels (start-up steps 11603, 11609, 11610), the start and stop
// of the panel-network manager (11627, and the stop of the run-time work), the point-link table (11632) and
// its messages, and the two hand-offs of the change dispatch: a linked point's value to the pending
// device-write queue (dependant 10002) and a mirrored point's value to the network (10004).
//
// Messages (all answer 0; none is taken from other processes: their parameters are addresses):
//   WMR_POINTLINKS (count, array of PointLinkRequest): registers the links.
//   WMR_NETMANAGER (-, owner name): frees every link of that owner.
//   WMR_NETREQUEST (-, server name): with App.txt's network switch on, the manager switches server.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/alarms/panel_network.h"
#include "hmi/alarms/point_links.h"
#include "hmi/app/main_frame_module.h"
#include "hmi/tags/node_directory.h"

namespace hmi {

class CMainFrame;
class CTag;
class CTagDatabase;
class PendingWritesModule;

// The pending device-write ring of the main window as the link table fills it. Each put keeps copies of the
// value's text and of the address beside the ring record, so the record's pointers stay valid until the
// scan's flush takes it, whatever becomes of the tag's text or the link meanwhile.
class CPendingWriteQueue : public IPendingDeviceWrites {
 public:
  explicit CPendingWriteQueue(PendingWritesModule& ring) : ring_(ring) {}
  bool Put(CTag& tag, const PointLinkValue& value, std::u16string_view text, std::u16string_view address) override;

 private:
  PendingWritesModule& ring_;
};

class PanelNetworkModule : public FrameModule {
 public:
  std::string_view ModuleName() const override { return "panel network"; }
  void CleanUp(CMainFrame& frame) override;
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // ---- Start-up steps.
  // 11603: a new node directory from LocAlias.txt and RemAlias.txt, without this panel's own node; handed
  // to the tag database.
  void LoadAliasFiles(CMainFrame& frame);
  // 11609: node-qualified group names and the new root group.
  void QualifyAlarmGroupNames(CMainFrame& frame);
  // 11610: the groups whose names hold '.' become groups of other panels.
  void CreateRemoteAlarmGroups(CMainFrame& frame);
  // 11627: false when the manager did not start.
  bool StartPanelNetwork(CMainFrame& frame);
  // The stop of the run-time work: false when the manager did not stop.
  bool StopPanelNetwork(CMainFrame& frame);
  // 11632.
  void CreatePointLinkTable(CMainFrame& frame);

  // ---- The change dispatch.
  // Dependant 10002: the linked value of slot `slotNumber` into the pending device-write queue.
  void CopyLinkedValue(CMainFrame& frame, int32_t slotNumber);
  // Dependant 10004: the tag's value to the panel that mirrors it.
  void QueueNetworkWrite(CMainFrame& frame, CTag& tag, int32_t dependantId);

  // ---- Handlers (public for the tests).
  platform::LResult OnRegisterPointLinks(CMainFrame& frame, platform::WParam count, platform::LParam requests);
  platform::LResult OnUnregisterPointLinks(CMainFrame& frame, platform::LParam owner);
  platform::LResult OnSwitchServer(CMainFrame& frame, platform::LParam serverName);

  // The manager in use: the services' or the quiet one.
  IPanelNetworkManager& Manager(CMainFrame& frame);

  std::unique_ptr<CNodeDirectory> nodeDirectory;
  std::unique_ptr<IPointLinkTable> pointLinks;
  // Makes the groups of other panels (null: MakeNetworkAlarmGroup).
  RemoteAlarmGroupFactory remoteGroupFactory;
  // Makes the link table (null: a CPointLinkTable of 999 slots).
  std::function<std::unique_ptr<IPointLinkTable>(CTagDatabase*)> linkTableFactory;

 private:
  CQuietPanelNetworkManager quietManager_;
};

}  // namespace hmi
