// A recording fake of the panel-network manager, for tests: what it was started with, its starts and
// stops (with the answers the test asks for), the point writes it queued and the server switches.
#pragma once

#include <string>
#include <vector>

#include "hmi/alarms/panel_network.h"

namespace hmi::testing {

class RecordingPanelNetworkManager : public IPanelNetworkManager {
 public:
  struct PointWrite {
    CTag* tag;
    int32_t dependantId;
    const void* value;
  };
  bool StartPanelNetworkManager(const PanelNetworkContext& c) override {
    ++starts;
    context = c;
    running = startSucceeds;
    return startSucceeds;
  }
  bool StopPanelNetworkManager() override {
    ++stops;
    if (stopSucceeds) running = false;
    return stopSucceeds;
  }
  bool IsRunning() const override { return running; }
  void NetQueuePointWrite(CTag& tag, int32_t dependantId, const void* value) override {
    writes.push_back({&tag, dependantId, value});
  }
  void NetSwitchServer(std::u16string_view name) override { servers.emplace_back(name); }

  bool startSucceeds = true;
  bool stopSucceeds = true;
  bool running = false;
  int starts = 0;
  int stops = 0;
  PanelNetworkContext context;
  std::vector<PointWrite> writes;
  std::vector<std::u16string> servers;
};

}  // namespace hmi::testing
