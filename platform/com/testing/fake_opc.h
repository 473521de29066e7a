// The fake OPC servers of the component library "FakeOpcServers.dll", which OPC client tests register
// into their panel root and create by ProgID or class id, as the client does:
//   - the Data Access server "FakeOpc.DaServer.1", driven through the 2.0 interfaces (connection
//     points, IOPCAsyncIO2) or, set to version 1, through the 1.0 interfaces (the group's
//     IDataObject with the streams of opc.h, IOPCAsyncIO);
//   - the companion server "ZXIP.CorvanaVantorIntegratedOPCDriver.V5" with its class id: the same
//     server, whose items start with "#AlarmLoggingEnabled" (VT_BOOL, true) and "#AlarmServerProgId"
//     (VT_BSTR, the events server's ProgID);
//   - the Alarms and Events server "FakeOpc.AeServer.1";
//   - the control "FakeOpc.Control.1", through which a test sets the servers up and reads what was
//     called.
// Every object lives in the library; the control reaches the state that all servers of a kind share
// (their items, switched failures, call log), so a test sets up the server before the client
// creates it and watches it while the client runs. Callbacks (data changes, read and write
// completions, shutdown requests, events) are made on the server object's own callback thread, in
// the order they were caused, never inside the client's call.
//
// What the Data Access server does where servers differ: a change is sent at once (whatever the
// group's update rate) for the active items of an active group, and so are the values of items or
// groups that become active; a refresh sends every active item of an active group (E_FAIL when
// there is none); a cache read of an inactive item or group gives OPC_QUALITY_OUT_OF_SERVICE; an
// asynchronous write that the server takes (S_OK or S_FALSE) has exactly one completion, of the
// items it took (when it took none, a completion of no items), and the items it did not take have
// their errors in the call's error array.
//
// Each server kind keeps one call log: a line per call of any of its interfaces, in the order of
// the calls, "<Interface>::<Method>(<arguments>) = 0x<HRESULT>", and per callback made
// "-> <Interface>::<Method>(<arguments>) = 0x<HRESULT>". A switched failure answers the call with
// its HRESULT before the call does anything (out parameters null or zero), for its given number of
// calls (0: until switched off); such a line ends " = 0x<HRESULT> (switched)".
//
// A test whose servers load into another program (the HMI's Runtime) sets them up through that
// program's environment instead:
//   QZ_FAKE_OPC_SETUP  a text file of lines of tab-separated fields, read by each server kind when
//                      it starts and at every Reset ("#" starts a comment line):
//                        item     da|companion  <item id>  R8|R4|I4|BOOL|BSTR  <value>  [<quality>]
//                        version  da|companion  1|2
//                        delay    da|companion|ae  <milliseconds until running>
//                      A line that does not read is left out and named, with the file, its line
//                      number and the field, in the kind's call log and on standard error.
//   QZ_FAKE_OPC_LOG    a file to which every line of every kind's call log is appended as well.
#pragma once

#include <cstdint>

#include "platform/com/opc.h"
#include "platform/time/clock.h"

namespace fakeopc {

using namespace platform::com;

inline constexpr const char* kLibraryFile = "FakeOpcServers.dll";

// {5A3C0E10-7F21-4B6D-A0C4-1D2E3F4051xx}: the library's own ids.
constexpr GUID fakeOpcId(uint8_t last) {
  return GUID{0x5A3C0E10, 0x7F21, 0x4B6D, {0xA0, 0xC4, 0x1D, 0x2E, 0x3F, 0x40, 0x51, last}};
}
inline constexpr CLSID CLSID_FakeDaServer = fakeOpcId(0x01);
// {556B79FC-DBB3-4AD5-82D5-93FE163D4830}
inline constexpr CLSID CLSID_FakeCompanionServer{
    0x556B79FC, 0xDBB3, 0x4AD5, {0x82, 0xD5, 0x93, 0xFE, 0x16, 0x3D, 0x48, 0x30}};
inline constexpr CLSID CLSID_FakeAeServer = fakeOpcId(0x03);
inline constexpr CLSID CLSID_FakeOpcControl = fakeOpcId(0x04);

inline constexpr const char16_t* kDaServerProgId = u"FakeOpc.DaServer.1";
inline constexpr const char16_t* kCompanionProgId = u"ZXIP.CorvanaVantorIntegratedOPCDriver.V5";
inline constexpr const char16_t* kAeServerProgId = u"FakeOpc.AeServer.1";
inline constexpr const char16_t* kControlProgId = u"FakeOpc.Control.1";

// The companion server's two items.
inline constexpr const char16_t* kAlarmLoggingEnabledItem = u"#AlarmLoggingEnabled";
inline constexpr const char16_t* kAlarmServerProgIdItem = u"#AlarmServerProgId";

inline constexpr IID IID_IFakeOpcControl = fakeOpcId(0xA1);
inline constexpr IID IID_IFakeDaControl = fakeOpcId(0xA2);
inline constexpr IID IID_IFakeAeControl = fakeOpcId(0xA3);

// An item of a Data Access server. The texts are copied.
struct FakeItem {
  const char16_t* itemId = nullptr;
  // The access path the item must be added with; null takes any (an empty one too).
  const char16_t* accessPath = nullptr;
  VARIANT value;  // its type is the item's canonical type
  WORD quality = OPC_QUALITY_GOOD;
  DWORD accessRights = OPC_READABLE | OPC_WRITEABLE;
  // A requested type that AddItems refuses for this item with OPC_E_BADTYPE (VT_EMPTY: none);
  // other requested types are taken when the value converts to them.
  VARTYPE refusedType = VT_EMPTY;
  // The error that a write of the item reports in its completion (a failure leaves the value).
  HRESULT writeResult = S_OK;
};

// The control of one Data Access server kind (the plain one or the companion).
class IFakeDaControl : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IFakeDaControl;
  // Back to the start: the kind's items (the companion's two), no failures, version 2 with every
  // interface offered, running at once, an empty call log. Live servers keep their groups.
  virtual HRESULT Reset() = 0;
  // Adds an item or replaces the one of that id (value and all); a changed value or quality is sent
  // to the clients whose group and item are active (data change, on the callback thread).
  virtual HRESULT SetItem(const FakeItem* item) = 0;
  // A new value and quality for an existing item (E_INVALIDARG for an unknown one), sent as above.
  virtual HRESULT SetValue(const char16_t* itemId, const VARIANT* value, WORD quality) = 0;
  // The item's value now (VariantClear it); E_INVALIDARG for an unknown item.
  virtual HRESULT GetValue(const char16_t* itemId, VARIANT* value) = 0;
  // Switches a failure on for `call` ("IOPCServer::GetStatus", as in the call log, or
  // "IClassFactory::CreateInstance"): the next `times` calls (0: every call until switched off)
  // answer `hr`; S_OK switches it off. E_INVALIDARG for a call the server does not have.
  virtual HRESULT SetFailure(const char16_t* call, HRESULT hr, DWORD times) = 0;
  // 2: the 2.0 interfaces (IConnectionPointContainer on server and groups, IOPCAsyncIO2); 1: the
  // 1.0 interfaces (the group's IDataObject and IOPCAsyncIO) and no connection points.
  virtual HRESULT SetVersion(DWORD version) = 0;
  // Whether the server's container has the IOPCShutdown connection point, the object offers
  // IPersistFile, and groups offer IOPCSyncIO (all offered after Reset).
  virtual HRESULT SetOffered(BOOL shutdownPoint, BOOL persistFile, BOOL syncIO) = 0;
  // GetStatus answers `before` until `delayMs` after the server object was made (platform clock),
  // OPC_STATUS_RUNNING after that.
  virtual HRESULT SetRunningDelay(DWORD delayMs, OPCSERVERSTATE before) = 0;
  // The least update rate a group is granted (0: the requested rate).
  virtual HRESULT SetMinimumUpdateRate(DWORD rateMs) = 0;
  // Every live server of the kind asks its clients to shut down (IOPCShutdown, on its callback
  // thread); a null reason is passed as null. The count of servers that asked goes to *servers.
  virtual HRESULT RequestShutdown(const char16_t* reason, DWORD* servers) = 0;
  // The call log as text, one line per call ending "\n" (SysFreeString it); ClearLog empties it.
  virtual HRESULT GetLog(BSTR* log) = 0;
  virtual HRESULT ClearLog() = 0;
  // Waits (real time, at most `timeoutMs`) until every callback caused so far has been made.
  virtual HRESULT Drain(DWORD timeoutMs) = 0;
  // The server objects and group objects of the kind that live now.
  virtual HRESULT LiveObjects(DWORD* servers, DWORD* groups) = 0;

 protected:
  ~IFakeDaControl() = default;
};

// An event of the Alarms and Events server. The texts are copied; the time is the event's.
struct FakeEvent {
  const char16_t* source = u"";
  const char16_t* message = u"";
  const char16_t* conditionName = u"";
  const char16_t* subconditionName = u"";
  const char16_t* actorId = u"";
  WORD changeMask = OPC_CHANGE_ACTIVE_STATE;
  WORD newState = 0;  // OPC_CONDITION_ENABLED, _ACTIVE, _ACKED
  DWORD eventType = OPC_CONDITION_EVENT;
  DWORD category = 1;
  DWORD severity = 500;
  BOOL ackRequired = 0;
  FILETIME time;
};

class IFakeAeControl : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IFakeAeControl;
  // Back to the start: no conditions, no failures, running at once, an empty call log.
  virtual HRESULT Reset() = 0;
  virtual HRESULT SetFailure(const char16_t* call, HRESULT hr, DWORD times) = 0;
  // GetStatus answers `before` until `delayMs` after the server object was made, then running.
  virtual HRESULT SetRunningDelay(DWORD delayMs, OPCEVENTSERVERSTATE before) = 0;
  // Sends the event to the sink of every active subscription (on the callback thread). A condition
  // event is also kept, by source and condition name, as the condition's state, which a Refresh
  // sends again.
  virtual HRESULT FireEvent(const FakeEvent* event) = 0;
  virtual HRESULT GetLog(BSTR* log) = 0;
  virtual HRESULT ClearLog() = 0;
  virtual HRESULT Drain(DWORD timeoutMs) = 0;

 protected:
  ~IFakeAeControl() = default;
};

// The root of the control (class "FakeOpc.Control.1").
class IFakeOpcControl : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IFakeOpcControl;
  // The control of the plain server (companion 0) or the companion (1).
  virtual HRESULT DataAccess(BOOL companion, IFakeDaControl** control) = 0;
  virtual HRESULT AlarmsAndEvents(IFakeAeControl** control) = 0;
  // The clock the servers read (running delays, time stamps): the caller's, which it keeps alive
  // while installed (null: the real clock again). The library has its own copy of the platform
  // layer, so a test's simulated clock reaches it only this way.
  virtual HRESULT SetClock(platform::Clock* clock) = 0;
  // The library's objects that live now (all kinds, controls included).
  virtual HRESULT LiveObjects(int64_t* count) = 0;

 protected:
  ~IFakeOpcControl() = default;
};

}  // namespace fakeopc
