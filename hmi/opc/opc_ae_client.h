// The alarms-and-events side of the OPC client: the companion server's alarm settings, the client of the
// alarms-and-events server they name, and the events turned into alarm history records.
//
// The companion Data Access server (class {556B79FC-DBB3-4AD5-82D5-93FE163D4830}) tells through two items
// whether its events are to be logged ("#AlarmLoggingEnabled", VT_BOOL) and which alarms-and-events server
// sends them ("#AlarmServerProgId", VT_BSTR); both are read from the cache of a group of the connection and
// count with the quality 192 (good) or 28 (out of service, as an inactive group answers). A server
// connection probes them once: after a read it never probes again, and logging switched off creates no
// client.
//
// Each event becomes one OpcAlarmEvent (hmi/io/opc_alarm_event.h): the event's time, acknowledged 4 when
// the new state has the acknowledged bit (else 0), the condition text (condition, "." and sub-condition when
// there is one; at most 255 characters), the state text ("ENA", "ACK", "ACT" joined by " | "), severity 500,
// kind "OPC", the source, the server connection's display name, the actor, an empty comment and the message.
// The records of one notification go to the main window in one WMR_ALARMIDS (wParam the count, lParam the
// task-allocator array), which frees them; a notification that cannot be posted frees them itself.
//
// Threads: the client and the probe run on the worker of their server connection; the events come on the
// server's threads and only build and post their records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/io/opc_alarm_event.h"
#include "platform/com/connection_points.h"
#include "platform/com/opc.h"
#include "platform/window/window.h"

namespace hmi {
class CDiagnosticLog;
}

namespace hmi::opc {

using namespace platform::com;

// {556B79FC-DBB3-4AD5-82D5-93FE163D4830}
inline constexpr CLSID kCompanionServerClass{
    0x556B79FC, 0xDBB3, 0x4AD5, {0x82, 0xD5, 0x93, 0xFE, 0x16, 0x3D, 0x48, 0x30}};
inline constexpr std::u16string_view kAlarmLoggingEnabledItem = u"#AlarmLoggingEnabled";
inline constexpr std::u16string_view kAlarmServerProgIdItem = u"#AlarmServerProgId";
inline constexpr size_t kOpcConditionTextChars = 255;
// The waits of one second for the alarms-and-events server to run.
inline constexpr int kOpcAlarmServerWaits = 10;
inline constexpr int32_t kOpcAcknowledgedValue = 4;

struct OpcAlarmSettings {
  bool read = false;  // the first item could be added: the settings count as probed
  bool enabled = false;
  std::u16string progId;  // empty when not enabled or not read
};

// Reads the settings through a group of the companion server (the group's IUnknown); the items it adds are
// removed again.
OpcAlarmSettings ReadOpcAlarmSettings(IUnknown* group);

// The record of one event, in task-allocator blocks; null when memory is exhausted.
io::OpcAlarmEvent* OpcAlarmEventOf(const ONEVENTSTRUCT& event, std::u16string_view serverName);

// Hands over a notification's records: true when the message was posted (the receiver frees them).
using OpcEventPoster = std::function<bool(platform::WParam count, platform::LParam records)>;
// WMR_ALARMIDS posted to the window.
OpcEventPoster PostOpcEventsTo(platform::WindowId window);
// Builds the records of `count` events and posts them; S_OK (the events of a refresh are handled alike).
HRESULT PostOpcEvents(DWORD count, const ONEVENTSTRUCT* events, std::u16string_view serverName,
                      const OpcEventPoster& post);

// A callback object that takes events only (the server connection's own callback object takes them the same
// way, through PostOpcEvents).
class COpcEventSink final : public ComObject<COpcEventSink, IOPCEventSink> {
 public:
  COpcEventSink(std::u16string serverName, OpcEventPoster post)
      : serverName_(std::move(serverName)), post_(std::move(post)) {}
  HRESULT OnEvent(OPCHANDLE, BOOL, BOOL, DWORD count, ONEVENTSTRUCT* events) override {
    return PostOpcEvents(count, events, serverName_, post_);
  }

 private:
  std::u16string serverName_;
  OpcEventPoster post_;
};

// The client of one alarms-and-events server.
class COPCAEClient {
 public:
  COPCAEClient(std::u16string progId, CDiagnosticLog& log);
  ~COPCAEClient();
  COPCAEClient(const COPCAEClient&) = delete;
  COPCAEClient& operator=(const COPCAEClient&) = delete;

  // Creates the server (a local server made by its ProgID), waits up to ten times one second (platform
  // clock) for it to run, subscribes and finds the subscription's event connection point. 0 when connected
  // (or already connected); the failing HRESULT, with its line in the log, and everything released
  // otherwise.
  HRESULT Connect();
  // Advises `sink` (an IOPCEventSink) and asks for a refresh of the current conditions. An earlier advice is
  // withdrawn first, so that a second enable never delivers events twice.
  HRESULT Enable(IUnknown* sink);
  // True when the server runs; a connection found down is released.
  bool CheckConnection();
  // Clears the connected flag and releases everything.
  void Disconnect();

  bool IsConnected() const { return connected_; }
  const std::u16string& ProgId() const { return progId_; }

 private:
  void ReleaseAll();

  ComPtr<IOPCEventServer> m_AEServer;
  ComPtr<IConnectionPoint> m_ConnectionPoint;
  ComPtr<IOPCEventSubscriptionMgt> m_Subscription;
  uint32_t cookie_ = 0;
  std::u16string progId_;
  bool connected_ = false;
  CDiagnosticLog& log_;
};

// The alarm-settings probe of one server connection, and the client it creates.
class COpcAlarmProbe {
 public:
  // Called for each group as it joins the connected server of class `serverClass`: nothing once probed or
  // for another class than the companion's. A read marks the probe done and creates the client when logging
  // is enabled and a ProgID was read; a group through which the settings cannot be read leaves the probe to
  // the next group or connection.
  void OnGroupConnected(REFCLSID serverClass, IUnknown* group, CDiagnosticLog& log);

  bool Probed() const { return probed_; }
  COPCAEClient* Client() const { return client_.get(); }

 private:
  bool probed_ = false;
  std::unique_ptr<COPCAEClient> client_;
};

}  // namespace hmi::opc
