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
#include "hmi/panelnet/panel_network_manager.h"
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

// The panel-network manager's view of the main window: its messages, its tag writes (from the network, with
// the received quality), its message boxes and the reader of the remote groups' alarm records.
class CFramePanelNetworkHost : public IPanelNetworkHost {
 public:
  explicit CFramePanelNetworkHost(CMainFrame& frame) : frame_(frame) {}
  void PostFrameMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam) override;
  platform::LResult SendFrameMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam) override;
  void WriteNetworkTag(TagWriteRequest& request, int32_t quality) override;
  int MessageBoxIds(uint32_t textId, uint32_t captionId, uint32_t flags, bool log) override;
  void BringToTop() override;
  void Repaint() override;
  void MakeForeground() override;
  CRemoteAlarmFeed* RemoteAlarmFeed() override;
  void LogSkipped(const std::string& text) override;

 private:
  CMainFrame& frame_;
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
  // Dependant 10002: the linked value of slot `slotNumber` into the pending device-write queue (without a
  // link table: the run-time services' ForwardNetworkPoint).
  void CopyLinkedValue(CMainFrame& frame, int32_t slotNumber);
  // The linked value into the queue; nothing without a link table.
  void ForwardLinkedPoint(CMainFrame& frame, int32_t slotNumber);
  // The scan's exchange with the panel network (the run-time services' ReadPanelNetworkValues).
  void Poll(CMainFrame& frame);
  // A write to a point of another panel (the tag writes: the run-time services' NetQueuePointWrite):
  // `fieldCode` 0 is the value.
  void QueuePointWrite(CMainFrame& frame, CTag& tag, int32_t fieldCode, double number, const char16_t* text);
  // Dependant 10004: the tag's value to the panel that mirrors it.
  void QueueNetworkWrite(CMainFrame& frame, CTag& tag, int32_t dependantId);

  // ---- Handlers (public for the tests).
  platform::LResult OnRegisterPointLinks(CMainFrame& frame, platform::WParam count, platform::LParam requests);
  platform::LResult OnUnregisterPointLinks(CMainFrame& frame, platform::LParam owner);
  platform::LResult OnSwitchServer(CMainFrame& frame, platform::LParam serverName);

  // The manager in use: the services' or the module's own panel network.
  IPanelNetworkManager& Manager(CMainFrame& frame);
  // The module's own panel network (the program Runtime's).
  CPanelNetworkService& OwnNetwork(CMainFrame& frame);

  std::unique_ptr<CNodeDirectory> nodeDirectory;
  std::unique_ptr<IPointLinkTable> pointLinks;
  // Makes the groups of other panels (null: MakeNetworkAlarmGroup).
  RemoteAlarmGroupFactory remoteGroupFactory;
  // Makes the link table (null: a CPointLinkTable of 999 slots).
  std::function<std::unique_ptr<IPointLinkTable>(CTagDatabase*)> linkTableFactory;

 private:
  // Hands the own panel network to the alarms (acknowledgements and group commands of other panels' groups,
  // their subscriptions, the new alarm records of watched groups), or takes it back.
  void ConnectAlarms(CMainFrame& frame, bool connect);

  std::unique_ptr<CFramePanelNetworkHost> host_;
  std::unique_ptr<CPanelNetworkService> ownNetwork_;
};

}  // namespace hmi
