// The HMI's request server on a free port of 127.0.0.1 alone, for the benchmarks that talk to it over
// loopback: started by the constructor, its port known once the listener is bound (0 when it never was).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "hmi/requests/request_server.h"
#include "ipc/transport/ipc_net_connection.h"

namespace bench {

struct LoopbackRequestServer {
  explicit LoopbackRequestServer(hmi::IRequestServerHost& host) {
    IpcNetSetPort(1, 0);
    hmi::RequestServerOptions options;
    options.ownAddresses = [] { return std::vector<uint32_t>{}; };  // 127.0.0.1 only
    options.eventName = u"";
    monitor = std::make_unique<hmi::AddressMonitor>(host, options);
    for (int i = 0; i < 500 && port == 0; ++i) {
      const auto served = monitor->ServedAddresses();
      if (served.size() == 1) port = served[0].port;
      if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::unique_ptr<hmi::AddressMonitor> monitor;
  uint16_t port = 0;
};

}  // namespace bench
