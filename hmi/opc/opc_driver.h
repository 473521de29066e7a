// The integrated OPC driver (driver id 410): a driver of the driver host built into the HMI program, which
// serves its devices through OPC Data Access servers. Every distinct device address becomes one COPCServer
// with its own worker, every device one group of that server and every point one item of that group
// (PlanOpcServers). New values do not pass through Update: the servers' callbacks send them to the main
// window themselves (the host's SendDriverData).
//
// Every operation runs on the GUI thread. Init waits for every server's first connection attempt, at most
// 30 s on the platform clock; a server that is still trying then connects later through its worker. Shutdown
// never blocks: it is polled until every worker has ended, and a worker still running 60 s after the first
// call is abandoned (it keeps what it holds of its server and host).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/io/driver_binding.h"
#include "hmi/io/driver_manager.h"
#include "hmi/opc/opc_host.h"
#include "hmi/opc/opc_server.h"

namespace hmi::opc {

class COPCDriver final : public io::CDriver, public io::IIntegratedDriver {
 public:
  static constexpr uint32_t kFirstAttemptWaitMs = 30000;
  static constexpr uint32_t kFirstAttemptPollMs = 5;
  static constexpr uint32_t kShutdownStepMs = 30000;
  static constexpr uint32_t kItemRequestWaitMs = 10;
  // How long a request that the worker took within the wait above is waited for further.
  static constexpr uint32_t kItemRequestBusyWaitMs = 1000;

  // `projectFolder` (a panel path ending in a separator) holds the client configuration files; empty: the
  // project folder of the run.
  COPCDriver(int32_t driverId, std::u16string_view name, std::shared_ptr<IOpcHost> host,
             std::u16string projectFolder = {});
  ~COPCDriver() override;

  void Init(uintptr_t callerWindow) override;
  int32_t ResetScan(const char16_t* deviceName) override;
  int32_t SetScan(const char16_t* deviceName) override;
  int32_t Shutdown() override;
  bool Update(uint32_t milliseconds, io::DriverUpdateResult* result) override;
  int32_t WriteNewData(const char16_t* deviceName, const char16_t* address, const void* value, int32_t function,
                       int32_t stringLength, int32_t pointId) override;

  // Switches one item of the server known by `name` on the worker: its answer (1 done), waited for
  // kItemRequestWaitMs, and for kItemRequestBusyWaitMs more once the worker has taken it; a request that the
  // worker did not take in time is withdrawn and 0 means the item was left as it was. A successful answer
  // sets the point's entry in the item-state map.
  int32_t SetOPCItemState(const char16_t* name, int32_t pointId, bool active) override;
  // 1 on the first call that finds servers (every server's groups are then enabled on its worker's next
  // pass), 0 before and ever after.
  int32_t StartGroups() override;

  // Called for every server before its worker starts (the alarms client's hooks); empty: none.
  using ServerSetup = std::function<void(COPCServer&)>;
  void SetServerSetup(ServerSetup setup) { serverSetup_ = std::move(setup); }

  const std::vector<std::shared_ptr<COPCServer>>& Servers() const { return servers_; }
  COPCServer* FindServer(std::u16string_view name) const;

 private:
  void WaitForFirstAttempts();

  std::shared_ptr<IOpcHost> host_;
  std::u16string projectFolder_;
  uint32_t shutdownDeadline_ = 0;
  bool shutdownStarted_ = false;
  bool deadlineExtended_ = false;
  bool groupsStarted_ = false;
  std::vector<std::shared_ptr<COPCServer>> servers_;
  std::map<std::u16string, COPCServer*, std::less<>> serversByName_;
  ServerSetup serverSetup_;
};

}  // namespace hmi::opc
