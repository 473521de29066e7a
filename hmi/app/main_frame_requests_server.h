// The main window's request server (hmi/requests): the address monitor, started after the start-up panels
// have opened when the services ask for it (the program Runtime does), told to stop by the close and
// deleted once it has. The monitor's changes of the served addresses reach the window as WMR_ADDRESSCHANGED.
#pragma once

#include <memory>

#include "hmi/requests/request_server.h"

namespace hmi {

class CMainFrame;

class RequestServerModule {
 public:
  RequestServerModule();
  ~RequestServerModule();

  // Starts the monitor (nothing when the services do not ask for the server, or when it runs).
  void Start(CMainFrame& frame);
  // The close: asks the monitor to stop; true from MonitorStopped() once it has (or when there is none).
  void StopMonitor();
  bool MonitorStopped() const;
  void DeleteMonitor();
  AddressMonitor* Monitor() const { return monitor_.get(); }

 private:
  class Host;
  std::unique_ptr<Host> host_;
  std::unique_ptr<AddressMonitor> monitor_;
};

}  // namespace hmi
