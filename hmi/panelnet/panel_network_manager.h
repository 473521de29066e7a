// The panel-network manager: the HMI's only user of the panel-network library (meshlane_api.h). It binds
// the library, starts it with the node list and registers this panel's points and alarm groups, carries
// out on every scan the records that arrived for this panel (net_records.h), and hands the library, one
// exchange each, the requests that the alarms, the tag writes and the change dispatch queue.
//
// `PanelNetwork` is one manager; `CPanelNetworkService` is the process-wide front the main window holds:
// it creates the manager on NetStartPanelNetwork, and every other operation does nothing while there is
// none. The service implements what the main window and the alarms ask of the panel network
// (IPanelNetworkManager, IAlarmRequestNetwork, IRemoteAlarmNetwork, IAlarmNetwork).
//
// Received records are checked before use: a point or group number outside the tag database or the alarm
// group list, a part other than 1-5, a field that is missing or not a number skips the record; text fields
// are read bounded (net_records.h).
//
// GUI thread only: queueing from message handlers, alarm processing and tag writes; the exchange from the
// scan. Nothing is locked.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hmi/alarms/alarm_network.h"
#include "hmi/alarms/alarm_outputs.h"
#include "hmi/alarms/panel_network.h"
#include "hmi/alarms/remote_alarm_groups_network.h"
#include "hmi/panelnet/meshlane_api.h"
#include "hmi/panelnet/net_records.h"
#include "hmi/tags/tag_requests.h"
#include "platform/module/module.h"
#include "platform/window/window.h"

namespace hmi {

class CAlarmGroup;
class CRemoteAlarmFeed;

// Texts of the manager's message boxes.
inline constexpr uint32_t kTextNetworkExchangeFailed = 20211;
inline constexpr uint32_t kTextNetworkExchangeCaption = 20212;
inline constexpr uint32_t kTextNetworkStartupRetry = 20214;
inline constexpr uint32_t kTextNetworkStartupCaption = 20215;
// MLStartup calls before the operator is asked.
inline constexpr int32_t kNetStartupAttempts = 5;
// The dependant kind of a point another panel watches (id: sub-field + 1).
inline constexpr int32_t kDependantNetworkWatch = 10004;
// The first value of the tag alarm acknowledgement counter.
inline constexpr int32_t kNetAckCounterStart = 37;

// The value a point write carries: a digital point's 0 or 1 or an analog value in `number`, a text
// point's text in `text`.
struct NetPointValue {
  double number = 0.0;
  std::u16string text;
};

// What the manager needs of the main window.
class IPanelNetworkHost {
 public:
  virtual ~IPanelNetworkHost() = default;
  virtual void PostFrameMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam) = 0;
  virtual platform::LResult SendFrameMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam) = 0;
  // A write that the panel network brings, with its quality.
  virtual void WriteNetworkTag(TagWriteRequest& request, int32_t quality) = 0;
  // A message box of texts by id (also written to the event log with `log`); the button pressed.
  virtual int MessageBoxIds(uint32_t textId, uint32_t captionId, uint32_t flags, bool log) = 0;
  virtual void BringToTop() {}
  // Refreshes the main window and marks its whole client area for repainting.
  virtual void Repaint() {}
  // Makes the main window the foreground window.
  virtual void MakeForeground() {}
  // The reader of the alarm records of other panels' groups.
  virtual CRemoteAlarmFeed* RemoteAlarmFeed() = 0;
  // Why a record was skipped.
  virtual void LogSkipped(const std::string& text) {}
};

// The settings the manager starts with (Network.txt, the project's paths).
struct PanelNetworkSettings {
  bool networkOn = false;   // App.txt's panel-network switch
  std::u16string projectFolder;
  std::u16string tagsFile;
  bool clientMode = false;  // Network.txt's client flag
  std::u16string alarmNodeName;
  std::u16string path2;
  std::u16string path3;
  int32_t value1 = 2;
  int32_t value2 = 2;
};
// From Network.txt and the project paths.
PanelNetworkSettings CurrentPanelNetworkSettings();

// Binds the 11 entry points of a loaded library by name; false at the first missing one.
bool BindMeshlane(const platform::Module& library, panelnet::MeshlaneEntryPoints& api);

// The node list handed to MLStartup (see meshlane_api.h): every node of the directory whose name does not
// begin with '.', then in client mode the line of the panel this one is a client of; NUL-ended lines and
// two NULs more. None when it does not fit into 65,536 bytes.
std::optional<std::u16string> BuildNodeList(const CNodeDirectory* nodes, const PanelNetworkSettings& settings);

// The group registration records written after the points': "256,node,group,position" (node "." for a
// group of this panel), then three NULs. The characters written up to the NULs; stops, with `full`
// called, when a record would leave fewer than 4 characters of room.
size_t WriteGroupRegistration(const CGroupList& groups, char16_t* out, size_t room, const std::function<void()>& full);

class PanelNetwork {
 public:
  // With the library's entry points (a loaded "Meshlane.dll" or a test's); `bound` false when one was missing.
  PanelNetwork(IPanelNetworkHost& host, PanelNetworkSettings settings, const panelnet::MeshlaneEntryPoints& api,
               bool bound);
  ~PanelNetwork();
  // With App.txt's panel network on: loads "Meshlane.dll" from `folder` (empty: the program's folder) and
  // binds it.
  static std::unique_ptr<PanelNetwork> Load(IPanelNetworkHost& host, PanelNetworkSettings settings,
                                            const std::filesystem::path& folder = {});

  bool Start(const PanelNetworkContext& context);
  bool Stop();
  void Poll();

  // The queueing operations: each appends one request; none waits for the network.
  void QueuePointWrite(CTag& point, int32_t subField, const NetPointValue* value);
  void QueueTagAlarmAck(CTag& point);
  void QueueWatchGroup(CAlarmGroup& group);
  void QueueUnwatchGroup(CAlarmGroup& group);
  void QueueAlarmRecord(CAlarmGroup& group, const CAlarmRecord& record);
  void QueueGroupAck(CAlarmGroupBase& group, std::u16string_view comment);
  void QueueAlarmAckComment(CAlarmGroupBase& group, std::u16string_view pointName, std::u16string_view operatorName,
                            std::u16string_view comment, const CAlarmRecord& record);
  void QueueGroupCommand(CAlarmGroupBase& group, uint16_t word);
  void QueueServerChange(std::u16string_view server);

  bool IsBound() const { return bound_; }
  // App.txt's panel-network switch.
  bool IsNetworkOn() const { return settings_.networkOn; }
  bool IsStarted() const { return started_; }
  bool IsEnabled() const { return enabled_; }
  size_t QueuedCount() const { return queue_.size(); }
  const std::deque<panelnet::NetRequest>& Queue() const { return queue_; }

 private:
  bool RegisterPoints();
  void ReceiveRecords();
  void SendRequests();
  void ReportFailure();
  void TakeRecord(const panelnet::NetRecordView& record);
  void OnSubscribePoint(const panelnet::NetRecordView& record);
  void OnUnsubscribePoint(const panelnet::NetRecordView& record);
  void OnPointWrite(const panelnet::NetRecordView& record);
  void OnUnwatchGroup(const panelnet::NetRecordView& record);
  void OnWatchGroup(const panelnet::NetRecordView& record);
  void OnAlarmBlock(const panelnet::NetRecordView& record);
  void OnAlarmAck(CAlarmGroupBase& group, const panelnet::NetRecordView& record);
  CTag* PointAt(int64_t position) const;
  CAlarmGroupBase* GroupAt(int64_t position) const;
  void Skip(const std::string& text);

  IPanelNetworkHost& host_;
  PanelNetworkSettings settings_;
  panelnet::MeshlaneEntryPoints api_;
  bool bound_ = false;
  bool started_ = false;
  bool enabled_ = true;
  platform::Module library_;
  char16_t* mailbox_ = nullptr;
  PanelNetworkContext context_;
  std::deque<panelnet::NetRequest> queue_;
  int32_t ackCounter_ = kNetAckCounterStart;
};

// The process-wide front.
class CPanelNetworkService : public IPanelNetworkManager,
                             public IAlarmRequestNetwork,
                             public IRemoteAlarmNetwork,
                             public IAlarmNetwork {
 public:
  // `make` creates the manager (null: PanelNetwork::Load with CurrentPanelNetworkSettings()).
  using Factory = std::function<std::unique_ptr<PanelNetwork>(IPanelNetworkHost&)>;
  explicit CPanelNetworkService(IPanelNetworkHost& host, Factory make = {});
  ~CPanelNetworkService() override;

  bool NetStartPanelNetwork(const PanelNetworkContext& context);
  bool NetStopPanelNetwork();
  void NetPoll();
  // A write of `value` to a point of another panel; `code` is the sub-field + 1 (1: the value).
  void NetQueuePointWrite(CTag& point, int32_t code, const NetPointValue& value);
  void NetQueueServerChange(std::u16string_view server);
  void NetQueueWatchGroup(CAlarmGroup& group);
  void NetQueueUnwatchGroup(CAlarmGroup& group);
  void NetQueueAlarmRecord(CAlarmGroup& group, const CAlarmRecord& record) override;
  void NetQueueGroupAck(CAlarmGroupBase& group, std::u16string_view comment);
  void NetQueueGroupCommand(CAlarmGroupBase& group, uint16_t word);
  PanelNetwork* Manager() const { return manager_.get(); }

  // ---- IPanelNetworkManager.
  bool StartPanelNetworkManager(const PanelNetworkContext& context) override { return NetStartPanelNetwork(context); }
  bool StopPanelNetworkManager() override { return NetStopPanelNetwork(); }
  bool IsRunning() const override { return manager_ != nullptr && manager_->IsStarted(); }
  // The change dispatch: dependant 10004 with id sub-field + 1, no value (the point's own is sent).
  void NetQueuePointWrite(CTag& tag, int32_t dependantId, const void* value) override;
  void NetSwitchServer(std::u16string_view serverName) override { NetQueueServerChange(serverName); }

  // ---- IAlarmRequestNetwork.
  std::u16string AlarmNodeName() const override;
  void NetQueueAlarmAck(CTag& tag) override;
  void NetQueueAlarmGroupAck(CAlarmGroupBase& group, std::u16string_view comment) override {
    NetQueueGroupAck(group, comment);
  }
  void NetQueueAlarmGroupEnable(CAlarmGroupBase& group, uint32_t selectorWord) override {
    NetQueueGroupCommand(group, static_cast<uint16_t>(selectorWord & 0xFFFFu));
  }

  // ---- IRemoteAlarmNetwork.
  void NetSubscribeAlarmGroup(CRemoteAlarmGroup& group) override;
  void NetUnsubscribeAlarmGroup(CRemoteAlarmGroup& group) override;
  void NetQueueAlarmAckComment(CRemoteAlarmGroup& group, std::u16string_view pointName,
                               std::u16string_view operatorName, std::u16string_view comment,
                               const CAlarmRecord& record) override;

 private:
  IPanelNetworkHost& host_;
  Factory make_;
  std::unique_ptr<PanelNetwork> manager_;
};

}  // namespace hmi
