// The main window's request server (hmi/requests): the address monitor, started after the start-up panels
// have opened when the services ask for it (the program Runtime does), told to stop by the close and
// deleted once it has. The monitor's changes of the served addresses reach the window as WMR_ADDRESSCHANGED.
// The XML requests (WMR_XMLREQUEST, 0x881) and the variables document (WMR_VARIABLESREQUEST, 0x883) run on
// the window's tag database; a session's end arrives posted (kXmlConnectionClosedPosted) and drops its
// XML connections. The XML alarm-display and combo-box groups run on the window's alarm displays and list
// boxes: the handler watches the displays (the alarm-display registry's watch) and is the window's
// ComboBoxXml() unless the services name another; clearAlarm and ackAlarm post WMR_ALARMDISPLAYCMDPOST, and
// logon checks the user list (users.h), rate-limited.
#pragma once

#include <memory>

#include "hmi/requests/request_server.h"
#include "hmi/requests/xml_requests.h"
#include "platform/framework/framework.h"

namespace hmi {

class CMainFrame;

class RequestServerModule {
 public:
  RequestServerModule();
  ~RequestServerModule();

  // Starts the monitor (nothing when the services do not ask for the server, or when it runs); the start-up
  // takes the default options, tests others (a free port, a short idle time).
  void Start(CMainFrame& frame, RequestServerOptions options = {});
  // The close: asks the monitor to stop; true from MonitorStopped() once it has (or when there is none).
  void StopMonitor();
  bool MonitorStopped() const;
  void DeleteMonitor();
  AddressMonitor* Monitor() const { return monitor_.get(); }
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map);
  XmlRequestHandler* Xml() const { return xml_.get(); }
  // The combo-box side of the registry; before the handlers are registered and after the module went, one
  // without connections.
  IComboBoxXmlServices& ComboBoxXml() const;

 private:
  class Host;
  class Tags;
  class Objects;
  CMainFrame* frame_ = nullptr;
  std::unique_ptr<Tags> tags_;
  std::unique_ptr<Objects> objects_;
  XmlRequestHandler* registry_ = nullptr;  // xml_, as the objects see it
  std::unique_ptr<XmlRequestHandler> xml_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<AddressMonitor> monitor_;
};

}  // namespace hmi
