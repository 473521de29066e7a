/*
 * Connects the main window with the panel network and the table of point links. The manager in use
 * is the one from the frame's services or else a network that the module makes on first need,
 * together with its host. Loading the alias files comes before the start of the manager, whose
 * context takes the node directory they fill. Changed values leave by two ways: linked points go
 * through CPendingWriteQueue into the device-write ring, and mirrored points go to the running
 * manager. CleanUp stops the own network before it drops the link table and the directory.
 */
#include "hmi/app/main_frame_panel_network.h"

#include <cstdio>
#include <cstring>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_devices.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_folder.h"
#include "hmi/tags/node_directory.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/window/window.h"

namespace hmi {

// ---------------------------------------------------------------------------------------------------
// The pending device-write queue

bool CPendingWriteQueue::Put(CTag& tag, const PointLinkValue& value, std::u16string_view text,
                             std::u16string_view address) {
  PendingWritesModule& ring = ring_;
  const size_t size = ring.ring.size();
  // A full ring refuses the new write and keeps those not yet flushed. The test for zero also
  // protects the modulo below.
  if (size == 0 || ring.count >= size) return false;
  // Done only when the sizes differ, because a fresh assign would invalidate the text pointers in
  // records already queued.
  if (ring.texts.size() != size) ring.texts.assign(size, std::u16string());
  if (ring.addresses.size() != size) ring.addresses.assign(size, std::u16string());
  // The first free slot behind the queued ones, wrapped at the end: in a ring of 10, head 8 and
  // count 3 give 11 % 10 = 1.
  const size_t slot = (ring.head + ring.count) % size;
  ring.texts[slot].assign(text);
  ring.addresses[slot].assign(address);

  PendingDeviceWrite record{};
  std::memset(&record.value, 0, sizeof record.value);
  // Type 0 sends 1 for any integer but 0, so 5 becomes 1; type 1 sends `single` widened to double;
  // every other type points at the slot's own text copy.
  switch (tag.GetDataType()) {
    case 0:
      record.value.digital = value.integer != 0 ? 1 : 0;
      break;
    case 1:
      record.value.analog = static_cast<double>(value.single);
      break;
    default:
      record.value.text = ring.texts[slot].c_str();
      break;
  }
  record.tag = &tag;
  record.address = ring.addresses[slot].c_str();
  std::memcpy(ring.ring[slot].data(), &record, sizeof record);
  // Counted last, when the slot holds a complete record.
  ++ring.count;
  return true;
}

// ---------------------------------------------------------------------------------------------------
// The manager's host

void CFramePanelNetworkHost::PostFrameMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  // Returns before the message is handled, so anything lParam points to must live until then;
  // SendFrameMessage waits for the handler.
  frame_.PostMessage(message, wParam, lParam);
}

platform::LResult CFramePanelNetworkHost::SendFrameMessage(uint32_t message, platform::WParam wParam,
                                                           platform::LParam lParam) {
  return frame_.SendMessage(message, wParam, lParam);
}

void CFramePanelNetworkHost::WriteNetworkTag(TagWriteRequest& request, int32_t quality) {
  frame_.WriteTag(request, false, true, quality);
}

int CFramePanelNetworkHost::MessageBoxIds(uint32_t textId, uint32_t captionId, uint32_t flags, bool log) {
  return frame_.MessageBoxIds(textId, captionId, flags, log);
}

void CFramePanelNetworkHost::BringToTop() { frame_.BringToTop(); }

void CFramePanelNetworkHost::Repaint() {
  frame_.UpdateWindow();
  frame_.Invalidate();
}

void CFramePanelNetworkHost::MakeForeground() {
  if (frame_.IsWindow()) platform::setForegroundWindow(frame_.GetSafeHwnd());
}

CRemoteAlarmFeed* CFramePanelNetworkHost::RemoteAlarmFeed() { return &frame_.m_remoteAlarms.Feed(); }

void CFramePanelNetworkHost::LogSkipped(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// ---------------------------------------------------------------------------------------------------
// The module

CPanelNetworkService& PanelNetworkModule::OwnNetwork(CMainFrame& frame) {
  if (!ownNetwork_) {
    // The host comes first because the service keeps working through it. The members are declared
    // in the same order, so the service is also destroyed before its host.
    host_ = std::make_unique<CFramePanelNetworkHost>(frame);
    ownNetwork_ = std::make_unique<CPanelNetworkService>(*host_);
  }
  return *ownNetwork_;
}

// Disconnecting only hands out null pointers; the own network itself lives on and can be connected
// again.
void PanelNetworkModule::ConnectAlarms(CMainFrame& frame, bool connect) {
  CPanelNetworkService* network = connect ? &OwnNetwork(frame) : nullptr;
  frame.m_alarms.requestNetwork = network;
  frame.m_remoteAlarms.network = network;
  // Outputs supplied by the services stay untouched; otherwise the current outputs are read,
  // changed in their network alone and set again.
  if (frame.Services().alarmOutputs == nullptr) {
    AlarmOutputs outputs = frame.m_alarms.manager.Outputs();
    outputs.network = network;
    frame.m_alarms.manager.SetOutputs(outputs);
  }
}

void PanelNetworkModule::Poll(CMainFrame& frame) {
  // Polling never makes the own network; it works only on one that exists and is in use.
  if (frame.Services().panelNetwork == nullptr && ownNetwork_) ownNetwork_->NetPoll();
}

void PanelNetworkModule::QueuePointWrite(CMainFrame& frame, CTag& tag, int32_t fieldCode, double number,
                                         const char16_t* text) {
  if (frame.Services().panelNetwork != nullptr || !ownNetwork_) return;
  NetPointValue value;
  value.number = number;
  if (text != nullptr) value.text = text;
  // The network counts fields from one: the value, fieldCode 0, goes out as 1.
  ownNetwork_->NetQueuePointWrite(tag, fieldCode + 1, value);
}

void PanelNetworkModule::CleanUp(CMainFrame& frame) {
  // The manager stops before the groups and tags it works on go; the front stays for the displays that
  // close later (it does nothing without a manager).
  if (ownNetwork_) {
    ownNetwork_->NetStopPanelNetwork();
    ConnectAlarms(frame, false);
  }
  // The link table first, then the node directory (the tag database no longer asks it).
  pointLinks.reset();
  // Taken back only while it is still this module's directory, so another one set in the meantime
  // stays in place.
  if (CTagDatabase* tags = frame.TagDatabase(); tags && tags->GetNodeDirectory() == nodeDirectory.get())
    tags->SetNodeDirectory(nullptr);
  nodeDirectory.reset();
}

void PanelNetworkModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  // The handlers keep this address and the module's own, so both must live as long as the map can
  // call them.
  CMainFrame* f = &frame;
  map.Add(WMR_POINTLINKS, [this, f](WParam w, LParam l) -> LResult { return OnRegisterPointLinks(*f, w, l); });
  map.Add(WMR_NETMANAGER, [this, f](WParam, LParam l) -> LResult { return OnUnregisterPointLinks(*f, l); });
  map.Add(WMR_NETREQUEST, [this, f](WParam, LParam l) -> LResult { return OnSwitchServer(*f, l); });
}

IPanelNetworkManager& PanelNetworkModule::Manager(CMainFrame& frame) {
  IPanelNetworkManager* manager = frame.Services().panelNetwork;
  // Asking for the own network makes it if needed, so even a stop without a start can create one.
  return manager ? *manager : OwnNetwork(frame);
}

void PanelNetworkModule::LoadAliasFiles(CMainFrame& frame) {
  nodeDirectory = std::make_unique<CNodeDirectory>();
  // A project without alias files ends with an empty directory, not a null one.
  nodeDirectory->ReadFile(CProjectPaths::GetLocAliasFile());
  nodeDirectory->ReadFile(CProjectPaths::GetRemAliasFile());
  const std::u16string own = frame.m_dataLog.network->GetNetworkPath(false);
  // Nothing is removed when the alias files do not name this panel.
  if (CNodeEntry* self = nodeDirectory->FindNode(own)) nodeDirectory->RemoveNode(*self);
  if (CTagDatabase* tags = frame.TagDatabase()) tags->SetNodeDirectory(nodeDirectory.get());
}

void PanelNetworkModule::QualifyAlarmGroupNames(CMainFrame& frame) {
  hmi::QualifyAlarmGroupNames(frame.m_alarmGroups.groups, GetAlarmNodeName());
}

void PanelNetworkModule::CreateRemoteAlarmGroups(CMainFrame& frame) {
  hmi::CreateRemoteAlarmGroups(frame.m_alarmGroups.groups, frame.GetSafeHwnd(), remoteGroupFactory);
}

bool PanelNetworkModule::StartPanelNetwork(CMainFrame& frame) {
  PanelNetworkContext context;
  context.mainWindow = frame.GetSafeHwnd();
  context.tags = frame.TagDatabase();
  context.alarmGroups = &frame.m_alarmGroups.groups;
  context.nodes = nodeDirectory.get();
  context.alarmList = DispatchAlarmList(frame);
  // Connected before the start, so the alarms already have their network while the manager starts.
  if (frame.Services().panelNetwork == nullptr) ConnectAlarms(frame, true);
  return Manager(frame).StartPanelNetworkManager(context);
}

bool PanelNetworkModule::StopPanelNetwork(CMainFrame& frame) {
  const bool stopped = Manager(frame).StopPanelNetworkManager();
  // The alarms let go after the stop, in the reverse order of the start, and also when the stop
  // failed; the caller still gets the manager's answer.
  if (frame.Services().panelNetwork == nullptr && ownNetwork_) ConnectAlarms(frame, false);
  return stopped;
}

void PanelNetworkModule::CreatePointLinkTable(CMainFrame& frame) {
  CTagDatabase* tags = frame.TagDatabase();
  // A second call replaces the table, and the links of the old one go with it.
  pointLinks = linkTableFactory ? linkTableFactory(tags) : std::make_unique<CPointLinkTable>(tags, kPointLinkSlots);
}

void PanelNetworkModule::CopyLinkedValue(CMainFrame& frame, int32_t slotNumber) {
  if (!pointLinks) {
    // The module's own services answer this with ForwardLinkedPoint, which returns at once without
    // a table, so the call ends there.
    frame.RunTime().ForwardNetworkPoint(slotNumber);
    return;
  }
  ForwardLinkedPoint(frame, slotNumber);
}

void PanelNetworkModule::ForwardLinkedPoint(CMainFrame& frame, int32_t slotNumber) {
  if (!pointLinks) return;
  // Only a view of the frame's ring: it may go at the end of the call, while the queued records
  // stay in the ring.
  CPendingWriteQueue queue(frame.m_pendingWrites);
  pointLinks->QueueValue(slotNumber, queue);
}

void PanelNetworkModule::QueueNetworkWrite(CMainFrame& frame, CTag& tag, int32_t dependantId) {
  IPanelNetworkManager& manager = Manager(frame);
  // While the manager is stopped the write goes to the run-time services instead, and the manager
  // sees nothing of it.
  if (!manager.IsRunning()) {
    frame.RunTime().QueueNetworkWrite(tag, dependantId);
    return;
  }
  manager.NetQueuePointWrite(tag, dependantId, nullptr);
}

platform::LResult PanelNetworkModule::OnRegisterPointLinks(CMainFrame& frame, platform::WParam count,
                                                           platform::LParam requests) {
  auto* array = reinterpret_cast<PointLinkRequest*>(requests);
  if (array == nullptr) return 0;
  CTagDatabase* tags = frame.TagDatabase();
  if (!pointLinks || tags == nullptr) {
    // The message answers 0 in any case, so the sender learns of the refusal only from each
    // request's result.
    for (platform::WParam i = 0; i < count; ++i) array[i].result = 0;
    return 0;
  }
  RegisterPointLinks(*pointLinks, *tags, array, static_cast<size_t>(count));
  return 0;
}

platform::LResult PanelNetworkModule::OnUnregisterPointLinks(CMainFrame&, platform::LParam owner) {
  const auto* name = reinterpret_cast<const char16_t*>(owner);
  if (pointLinks && name != nullptr) pointLinks->UnregisterOwner(name);
  return 0;
}

platform::LResult PanelNetworkModule::OnSwitchServer(CMainFrame& frame, platform::LParam serverName) {
  const auto* name = reinterpret_cast<const char16_t*>(serverName);
  // Both tests come before Manager, which could otherwise make the own network in a project that
  // has networking switched off.
  if (CAppSettings::IsNetworkEnabled() != 0 && name != nullptr) Manager(frame).NetSwitchServer(name);
  return 0;
}

}  // namespace hmi
