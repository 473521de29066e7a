/*
 * Builds the servers, groups and items from the device and point tables, starts one worker per
 * server, and then routes calls made by name to the server that holds the group. Init finishes all
 * tables and the name map before the first worker starts. The vector of servers owns them, while
 * the name map holds plain pointers into it, so a name entry is good only as long as the vector
 * keeps its server. Scan switches and writes are handed straight to the server; a single-item
 * switch is posted and its answer is polled for. Shutdown is called repeatedly until it returns 1.
 */
#include "hmi/opc/opc_driver.h"

#include <condition_variable>
#include <mutex>
#include <span>

#include "hmi/base/project_folder.h"
#include "hmi/opc/opc_server_plan.h"
#include "platform/time/ticks.h"

namespace hmi::opc {

namespace {

// The state is read once, so both comparisons judge the same value even while the worker moves on.
bool InFirstAttempt(const COPCServer& server) {
  const uint8_t state = server.State();
  return state == kStateStarting || state == kStateFirstAttempt;
}

// A null name turns into an empty string, since building a string from a null pointer is
// undefined.
std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

COPCDriver::COPCDriver(int32_t driverId, std::u16string_view name, std::shared_ptr<IOpcHost> host,
                       std::u16string projectFolder)
    : CDriver(driverId, name), host_(std::move(host)), projectFolder_(std::move(projectFolder)) {}

COPCDriver::~COPCDriver() {
  // A running worker holds its server: asked to stop, it ends on its own and the last owner deletes it.
  for (const std::shared_ptr<COPCServer>& server : servers_) server->Stop(false);
  // The plain pointers go before the owners they point into.
  serversByName_.clear();
  servers_.clear();
}

void COPCDriver::Init(uintptr_t) {
  if (!host_) return;
  host_->ItemStates().SetHashSize(10);
  shutdownStarted_ = false;
  deadlineExtended_ = false;
  const std::u16string folder = projectFolder_.empty() ? BuildProjectFilePath(u"") : projectFolder_;
  // Without a device table the span is empty whatever the count says, so no server is planned.
  const std::span<const io::DriverDeviceRecord> devices(devices_, devices_ ? size_t(deviceCount_) : 0);
  for (const OpcServerPlan& plan : PlanOpcServers(devices)) {
    std::shared_ptr<COPCServer> server = COPCServer::Create(host_);
    server->Configure(plan.address.node, plan.address.progId, plan.address.file);
    ConfigureOpcServerLog(plan.address, folder, server->Log());
    for (const OpcGroupPlan& group : plan.groups) {
      const io::DriverDeviceRecord& record = devices[group.device];
      OpcDevice device;
      device.name = Text(record.deviceName);
      // The plan's name: the second name where the device goes by it, so that the group's name and the
      // name the driver finds the server by are one.
      device.secondName = group.name;
      device.address = Text(record.parameters);
      device.updateRateMs = record.period;
      device.conditionalScan = record.conditionalScan;
      device.option = io::DeviceOptionWord(record);
      server->AddGroup(device);
      // emplace keeps the first entry: if two groups share a name, lookups reach the server of the
      // earlier one.
      serversByName_.emplace(group.name, server.get());
    }
    servers_.push_back(std::move(server));
  }
  for (int32_t i = 0; points_ != nullptr && i < pointCount_; ++i) {
    const io::DriverPointRecord& record = points_[i];
    // hostData is an integer that carries the address of the second name, or 0 for none.
    const auto* second = reinterpret_cast<const char16_t*>(record.hostData);
    COPCServer* server = second && *second ? FindServer(second) : nullptr;
    // Fallback for a point whose second name is missing, empty or unknown. A device grouped as
    // "Pump" with the device name "Dev1" is found only through the second name.
    if (server == nullptr) server = FindServer(Text(record.deviceName));
    if (server == nullptr) continue;
    OpcPoint point;
    point.pointId = record.pointId;
    point.deviceName = Text(record.deviceName);
    point.address = Text(record.parameters);
    point.secondName = Text(second);
    point.dataType = record.dataType;
    server->AddItem(point);
  }
  // The setup must come before StartWorker, so that its hooks are in place when the worker first
  // runs.
  for (const std::shared_ptr<COPCServer>& server : servers_) {
    if (serverSetup_) serverSetup_(*server);
    server->StartWorker();
  }
  WaitForFirstAttempts();
}

void COPCDriver::WaitForFirstAttempts() {
  const uint32_t start = platform::tickCount();
  for (;;) {
    bool waiting = false;
    for (const std::shared_ptr<COPCServer>& server : servers_) waiting = waiting || InFirstAttempt(*server);
    if (!waiting) return;
    // One limit covers all servers together. The unsigned difference survives a wrap of the tick
    // counter: from 0xFFFFFFF0 to 0x10 it gives 32 ms.
    if (platform::tickCount() - start >= kFirstAttemptWaitMs) break;
    platform::sleepMs(kFirstAttemptPollMs);
  }
  for (const std::shared_ptr<COPCServer>& server : servers_) {
    // Asked again, because a server may have left its first attempt since the last poll.
    if (InFirstAttempt(*server))
      server->Log().Print(u"COPCDriver::Init", kLogConnection,
                          u"CLIENT INFO: No answer from (%s) within %d ms; the start-up goes on and the server "
                          u"connects when it answers.",
                          server->DisplayName(), static_cast<int32_t>(kFirstAttemptWaitMs));
  }
}

COPCServer* COPCDriver::FindServer(std::u16string_view name) const {
  const auto found = serversByName_.find(name);
  return found == serversByName_.end() ? nullptr : found->second;
}

int32_t COPCDriver::SetScan(const char16_t* deviceName) {
  COPCServer* server = FindServer(Text(deviceName));
  return server ? server->EnableGroup(Text(deviceName), true) : 0;
}

int32_t COPCDriver::ResetScan(const char16_t* deviceName) {
  COPCServer* server = FindServer(Text(deviceName));
  return server ? server->EnableGroup(Text(deviceName), false) : 0;
}

bool COPCDriver::Update(uint32_t, io::DriverUpdateResult* result) {
  if (result != nullptr) *result = {};
  lastCount_ = 0;
  return true;
}

int32_t COPCDriver::WriteNewData(const char16_t* deviceName, const char16_t* address, const void* value,
                                 int32_t function, int32_t stringLength, int32_t pointId) {
  COPCServer* server = FindServer(Text(deviceName));
  if (server == nullptr) return 0;
  server->WriteNewData(Text(deviceName), Text(address), value, function, stringLength, pointId);
  // 1 says only that a server was found and given the write, not that the write succeeded.
  return 1;
}

int32_t COPCDriver::SetOPCItemState(const char16_t* name, int32_t pointId, bool active) {
  COPCServer* server = FindServer(Text(name));
  if (server == nullptr || !host_) return 0;
  // The worker answers on its thread, also after the wait below has given up: the answer keeps the
  // item-state map true to the server's item in either case.
  struct Answer {
    std::mutex lock;
    bool set = false;
    int32_t result = 0;
  };
  // Shared between this call and the callback, which may run after this call has returned.
  auto answer = std::make_shared<Answer>();
  const uint32_t sequence = server->PostItemRequest(
      {pointId, static_cast<uint8_t>(active ? 1 : 0), 0, Text(name)},
      [answer, host = host_, pointId, active](int32_t result) {
        // The map is set before the answer is published, so a caller that gets 1 already finds the
        // new state there.
        if (result == 1)
          host->ItemStates().Set(pointId, active ? COpcItemStateMap::kActive : COpcItemStateMap::kDisabled);
        std::lock_guard<std::mutex> guard(answer->lock);
        answer->result = result;
        answer->set = true;
      });
  const auto answered = [&] {
    std::lock_guard<std::mutex> guard(answer->lock);
    return answer->set;
  };
  const auto waitFor = [&](uint32_t limitMs) {
    const uint32_t start = platform::tickCount();
    while (!answered() && platform::tickCount() - start < limitMs) platform::sleepMs(1);
  };
  waitFor(kItemRequestWaitMs);
  // Not taken yet: withdrawn, so that 0 means the item was left as it was. Taken: its answer is near.
  if (!answered() && !server->WithdrawItemRequest(sequence)) waitFor(kItemRequestBusyWaitMs);
  std::lock_guard<std::mutex> guard(answer->lock);
  // 0 also comes back when the worker took the request but stayed silent through both waits; its
  // late answer then still updates the map.
  return answer->set ? answer->result : 0;
}

int32_t COPCDriver::Shutdown() {
  if (servers_.empty()) return 1;
  if (!shutdownStarted_) {
    for (const std::shared_ptr<COPCServer>& server : servers_) server->Stop(false);
    shutdownDeadline_ = platform::tickCount() + kShutdownStepMs;
    shutdownStarted_ = true;
  }
  for (const std::shared_ptr<COPCServer>& server : servers_) {
    if (server->IsFinished()) continue;
    // The signed difference keeps the order across a counter wrap: now 0xFFFFFFF0 against a
    // deadline of 0x10 gives -32, so still early.
    if (static_cast<int32_t>(platform::tickCount() - shutdownDeadline_) < 0) return 0;
    // The single extension counts from the call that noticed the expiry. Polled at 30010 ms, the
    // deadline moves to 60010: a call at 60000 returns 0, one at 60020 abandons.
    if (!deadlineExtended_) {
      shutdownDeadline_ = platform::tickCount() + kShutdownStepMs;
      deadlineExtended_ = true;
      return 0;
    }
    server->Log().Print(u"COPCDriver::Shutdown", kLogError,
                        u"CLIENT ERROR: The worker of (%s) did not end within %d ms; it is left to end on its "
                        u"own.",
                        server->DisplayName(), static_cast<int32_t>(2 * kShutdownStepMs));
    // The loop goes on, so every other unfinished server is abandoned in the same call.
    server->Abandon();
  }
  return 1;
}

int32_t COPCDriver::StartGroups() {
  // A call that finds no servers leaves the flag unset, so it does not use up the one start.
  if (groupsStarted_ || servers_.empty()) return 0;
  for (const std::shared_ptr<COPCServer>& server : servers_) server->RequestDelayedEnable();
  groupsStarted_ = true;
  return 1;
}

}  // namespace hmi::opc
