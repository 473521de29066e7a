// The connection to one OPC Data Access server (COPCServer) and its worker thread.
//
// The integrated driver creates one server per distinct device address (Create), configures it
// (Configure), adds a group per device (AddGroup) and an item per point (AddItem), then starts the worker
// (StartWorker). The worker connects (ProgID -> class id through the registry, a local server object,
// IOPCServer, the 2.0 interfaces when the server offers IConnectionPointContainer, else the 1.0 streams),
// keeps the connection, sends the queued writes, applies the enable changes and the single-item request,
// checks the server every 500 idle passes and after any failure reports every point bad, cleans up and
// reconnects 1000 passes of 10 ms later. All timing runs on the platform clock.
//
// Ownership is shared: the driver holds the server, and the running worker holds it too, so that a worker
// abandoned at shutdown (Abandon) never touches a freed server; the last owner deletes it. The callback
// object holds the server weakly. A running worker keeps its server alive: stop it (Stop) before the
// server is let go.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hmi/base/diagnostic_log.h"
#include "hmi/base/worker_thread.h"
#include "hmi/opc/opc_ae_client.h"
#include "hmi/opc/opc_callback_sink.h"
#include "hmi/opc/opc_group.h"
#include "hmi/opc/opc_host.h"
#include "hmi/opc/opc_server_plan.h"

namespace hmi::opc {

// The companion server (kCompanionProgId), which the client treats specially.
inline constexpr const CLSID& kCompanionClsid = kCompanionServerClass;

// The server states (each value is tested for equality).
enum OpcServerState : uint8_t {
  kStateConstructed = 1,
  kStateStarting = 2,
  kStateFirstAttempt = 4,
  kStateRunning = 8,
  kStateLost = 16,
  kStateStopping = 32,
  kStateWaiting = 64,
  kStateReconnecting = 128,
};

// Log levels of the client's lines.
inline constexpr uint8_t kLogError = 1;
inline constexpr uint8_t kLogLookup = 2;
inline constexpr uint8_t kLogConnection = 4;
inline constexpr uint8_t kLogQueueWarning = 129;
inline constexpr uint8_t kLogTrace = 132;

// A device as the driver hands it to AddGroup.
struct OpcDevice {
  std::u16string name;
  std::u16string secondName;
  std::u16string address;  // the server address (CPathSpec), for the deadband
  int32_t updateRateMs = 1000;
  int32_t conditionalScan = 0;
  int32_t option = 0;
};

// The stream formats of the 1.0 servers, registered once per process.
struct OpcStreamFormats {
  CLIPFORMAT data = 0;
  CLIPFORMAT dataTime = 0;
  CLIPFORMAT writeComplete = 0;
};
const OpcStreamFormats& StreamFormats();

class COPCServer final : public CWorkerThread, public std::enable_shared_from_this<COPCServer> {
 public:
  static constexpr uint32_t kPassMs = 10;
  static constexpr int32_t kReconnectPasses = 1000;
  static constexpr int32_t kCheckPasses = 500;
  static constexpr uint32_t kAttachWaitMs = 250;

  // The single-item request states: posted, taken by the worker (being carried out), answered (or
  // withdrawn before the worker took it).
  static constexpr uint16_t kRequestPending = 256;
  static constexpr uint16_t kRequestAnswered = 512;
  static constexpr uint16_t kRequestTaken = 768;
  struct ItemRequest {
    int32_t pointId = 0;
    uint8_t enable = 0;
    int32_t result = 0;
    std::u16string groupName;
    uint32_t sequence = 0;  // given by PostItemRequest
  };

  static std::shared_ptr<COPCServer> Create(std::shared_ptr<IOpcHost> host);
  ~COPCServer() override;

  // GUI thread, before the worker starts. Configure takes node, ProgID and configuration file from the
  // address; the driver sets the log up from the client configuration file.
  void Configure(std::optional<std::u16string> node, std::u16string progId,
                 std::optional<std::u16string> file);
  bool IsConfigured() const { return configured_; }
  // Whether a device of that address is served by this server (same node, ProgID and file).
  bool Matches(const OpcServerAddress& address) const;
  HRESULT AddGroup(const OpcDevice& device);
  HRESULT AddItem(const OpcPoint& point);
  // State 2, then the worker; false when the thread cannot start.
  bool StartWorker();
  // The driver gives up on a worker that does not end: it forgets the thread, which still holds the server.
  void Abandon() { CWorkerThread::Detach(); }

  // GUI thread while running.
  int32_t EnableGroup(std::u16string_view name, bool enable);
  int32_t WriteNewData(std::u16string_view name, std::u16string_view address, const void* value,
                       int32_t dataType, int32_t textLength, int32_t pointId);
  void RequestDelayedEnable() { delayedEnable_.store(true); }
  // The single-item request: the record and its answer callback (called on the worker with that request's
  // result) first, then the request state; its sequence number. A request posted while the worker carries
  // out an earlier one waits for the next pass: each answer goes to its own request.
  uint32_t PostItemRequest(ItemRequest request, std::function<void(int32_t result)> answered);
  // Withdraws the request of that number while the worker has not taken it: true, and it is never carried
  // out. False when the worker has taken it (its answer follows) or it was answered.
  bool WithdrawItemRequest(uint32_t sequence);
  uint16_t ItemRequestState() const { return requestState_.load(); }
  ItemRequest ItemRequestRecord() const;

  // Any thread.
  std::u16string GetErrorString(HRESULT hr);
  ComPtr<TAdviseSink> GetAdviseSink();
  COPCGroup* FindGroupByHandle(OPCHANDLE handle) const;
  COPCGroup* FindGroup(std::u16string_view name) const;
  uint8_t State() const { return state_.load(); }
  void SetState(uint8_t state) { state_.store(state); }
  const std::u16string& DisplayName() const { return displayName_; }
  const std::u16string& ProgId() const { return progId_; }
  const std::optional<std::u16string>& Node() const { return node_; }
  const std::optional<std::u16string>& File() const { return file_; }
  bool IsCompanion() const;
  bool Is20() const { return is20_.load(); }
  CDiagnosticLog& Log() { return log_; }
  IOpcHost* Host() const { return host_.get(); }
  IOPCServer* ServerInterface() const { return server_.get(); }
  // The outstanding write-complete callbacks: one more after every write call, one less per completion,
  // never below 0.
  void AddOutstandingCallback() { outstandingCallbacks_.fetch_add(1); }
  void CompleteOutstandingCallback();
  int32_t OutstandingCallbacks() const { return outstandingCallbacks_.load(); }
  size_t GroupCount() const { return groupsByName_.size(); }

  // The alarms-and-events client, once the companion's alarm settings asked for one (worker thread).
  COPCAEClient* AlarmClient() const { return alarms_.Client(); }

  // Runs on the worker at the end of every connection made, before the alarms client connects; set before
  // the worker starts (tests hold a connection in its last step with it).
  void SetConnectedHook(std::function<void(COPCServer&)> hook) { connectedHook_ = std::move(hook); }
  // Runs on the worker once it has taken a single-item request, before it carries it out; set before the
  // worker starts (tests hold a request there).
  void SetItemRequestHook(std::function<void(COPCServer&)> hook) { itemRequestHook_ = std::move(hook); }

 protected:
  uint32_t Run() override;
  void Detach() override;

 private:
  explicit COPCServer(std::shared_ptr<IOpcHost> host);

  HRESULT Connect();
  void CheckConnection();
  int32_t FlushWrites();
  void DelayedEnable();
  void InvalidateAllGroups();
  void CleanupConnection();
  HRESULT ReleaseConnection();
  void SetOPCItemState();
  template <class... A>
  void Print(std::u16string_view source, uint8_t level, std::u16string_view format, const A&... args) {
    log_.Print(source, level, format, args...);
  }

  ComPtr<IOPCServer> server_;
  std::atomic<bool> delayedEnable_{false};
  std::u16string displayName_;
  std::optional<std::u16string> node_;
  std::u16string progId_;
  std::optional<std::u16string> file_;
  std::atomic<bool> is20_{false};
  bool configured_ = false;
  bool groupsUp_ = false;
  bool attached_ = false;
  std::mutex sinkLock_;
  ComPtr<TAdviseSink> sink_;
  uint32_t shutdownCookie_ = 0;
  std::map<std::u16string, std::unique_ptr<COPCGroup>> groupsByName_;
  std::unordered_map<OPCHANDLE, COPCGroup*> groupsByHandle_;
  OPCHANDLE nextGroupHandle_ = 0;
  std::shared_ptr<IOpcHost> host_;
  std::atomic<uint8_t> state_{kStateConstructed};
  std::atomic<int32_t> outstandingCallbacks_{0};
  CDiagnosticLog log_;
  // The companion's alarm settings, probed as its groups join, and the client they create; only the worker
  // uses it. After the log, which the client writes to.
  COpcAlarmProbe alarms_;
  CLSID clsid_{};
  std::atomic<uint16_t> requestState_{kRequestAnswered};
  mutable std::mutex requestLock_;
  ItemRequest request_;
  std::function<void(int32_t)> answered_;
  uint32_t requestSequence_ = 0;
  std::function<void(COPCServer&)> connectedHook_;
  std::function<void(COPCServer&)> itemRequestHook_;
  // The worker's own hold on the server while it runs, dropped as the thread's last act.
  std::shared_ptr<COPCServer> self_;
  std::mutex serverLock_;  // the server pointer, as the callbacks read it
};

}  // namespace hmi::opc
