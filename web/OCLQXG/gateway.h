// The XML gateway's core: the table of open connections to the panel's two runtimes, their read lists and
// scripts, and the answer to each request document (the extension, oclqxg_extension.cpp, reads the body
// and sends the answer).
//
// Requests (the first root marker found in the text decides):
//   "<xmlRequest" command "openConnection" / "closeConnection" (the HMI), any other command forwarded to the
//   HMI unchanged (XML request of its request server) and its answer returned unchanged;
//   "<openConnection", "<closeConnection" (the HMI); "<addScript", "<executeScript", "<removeScript";
//   "<PCxmlRequest" command "openConnection" (the control runtime), "closeConnection", "createReadList",
//   "deleteReadList", "readList", "setVariable", "getVariable", "setForce". Anything else: no answer.
//
// Connections are named by random non-zero 31-bit handles, looked up in the table. A request holds its
// connection by a use count taken under the table's lock; a close or the reaper takes the connection out of
// the table at once and it is freed when its last request leaves. Requests on one connection run one at a
// time (one IPC connection serves one thread at a time). The reaper runs every 60 s on the platform's
// clock and removes the connections unused for more than 30 s.
//
// Refused unless allowed: addScript and executeScript ("false", handle -1) unless the gateway's setting
// AllowScripts is 1; setVariable and setForce ("false") unless the HMI lets web clients write. Every text
// echoed into an attribute is escaped.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ipc/ipc_api.h"
#include "platform/kernel/kernel.h"

namespace oclqxg {

// The setting that lets web clients add and run scripts: the DWORD AllowScripts under this key of
// HKEY_LOCAL_MACHINE, 1 to allow (default 0), read at every script request.
inline constexpr char16_t kGatewaySettingsKey[] = u"Software\\qzVantorRuntime\\XmlGateway";
inline constexpr char16_t kAllowScriptsValue[] = u"AllowScripts";
bool ReadAllowScripts();

inline constexpr uint32_t kReaperPeriodMs = 60000;
inline constexpr uint32_t kIdleLimitMs = 30000;
inline constexpr size_t kXmlReplyUnits = 4096;
// The largest whole array one read-list item holds (its data buffer's size is a 16-bit count of bytes).
inline constexpr uint32_t kMaxItemBufferBytes = 0xFFFF;

// The IPC library's calls that the gateway makes, and the two permissions; tests replace them.
class GatewayCalls {
 public:
  virtual ~GatewayCalls() = default;
  // Host ".", TCP, selector 0 (control runtime, 12396) or 1 (HMI, 12397).
  virtual int32_t Connect(uint32_t selector, IpcClientConnection** handle);
  virtual int32_t Disconnect(IpcClientConnection* handle);
  virtual int32_t GetVarInfo(IpcClientConnection* handle, const char16_t* name, IpcVarInfo* info);
  virtual int32_t GetVarDetail(IpcClientConnection* handle, const char16_t* name, IpcVarDetail* detail);
  virtual int32_t ReadVariable(IpcClientConnection* handle, uint16_t type, uint16_t id, uint16_t index, void* buffer);
  virtual int32_t SetVarData(IpcClientConnection* handle, uint16_t type, uint16_t id, uint16_t index,
                             uint16_t resolutionKind, uint16_t resolutionIndex, const void* value);
  virtual int32_t SetForce(IpcClientConnection* handle, uint16_t id, uint16_t index, uint32_t set, uint16_t on);
  virtual IpcNotifyList* CreateNotifyList();
  virtual int32_t DeleteNotifyList(IpcNotifyList* list);
  virtual int32_t AddNotifyItem(IpcNotifyList* list, IpcNotifyItem* item);
  virtual int32_t RemoveNotifyItem(IpcNotifyList* list, IpcNotifyItem* item);
  virtual int32_t RegisterNotifyList(IpcClientConnection* handle, IpcNotifyList* list);
  virtual int32_t DeregisterNotifyList(IpcClientConnection* handle, IpcNotifyList* list);
  virtual int32_t CheckNotifications(IpcClientConnection* handle, IpcNotifyList* list, uint32_t* count,
                                     IpcNotifyItem*** items);
  virtual int32_t RunScript(IpcClientConnection* handle, const char16_t* text, uint32_t language);
  virtual int32_t AddScript(IpcClientConnection* handle, const char16_t* text, uint32_t periodMs,
                            uint32_t* scriptHandle, uint32_t language);
  virtual int32_t RemoveScript(IpcClientConnection* handle, uint32_t scriptHandle);
  virtual int32_t XmlRequest(IpcClientConnection* handle, const char16_t* request, char16_t* reply, uint32_t units);
  // The HMI's answer to its message 2134.
  virtual bool WebWritesAllowed();
  // ReadAllowScripts().
  virtual bool ScriptsAllowed();
};

class Gateway {
 public:
  // `reaper`: start the reaper thread (tests may drive Reap() themselves).
  explicit Gateway(GatewayCalls& calls, bool reaper = true);
  // Stops the reaper and frees every connection.
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // The answer to one request document; none when it gets no answer.
  std::optional<std::u16string> Answer(std::u16string_view request);

  // One pass of the reaper: removes the connections unused for more than 30 s.
  void Reap();
  size_t ConnectionCount();
  // Connections taken out of the table whose last request has not left yet.
  size_t PendingFrees();
  uint64_t ReaperPasses() const { return passes_.load(); }

 private:
  struct ReadItem;
  struct ReadVar;
  struct ReadList;
  struct Connection;
  class Lease;

  std::u16string Open(std::u16string_view root, uint32_t selector);
  bool Close(std::u16string_view request);
  std::unique_ptr<Lease> Find(std::u16string_view request);
  void Release(Connection* connection);
  void Destroy(Connection* connection);
  void ReaperLoop();

  std::u16string AddScript(std::u16string_view request);
  std::u16string ExecuteScript(std::u16string_view request);
  std::u16string RemoveScript(std::u16string_view request);
  std::optional<std::u16string> Forward(std::u16string_view request);
  std::optional<std::u16string> ControlRequest(std::u16string_view request);
  std::u16string CreateReadList(Connection& c, std::u16string_view request);
  std::u16string ReadListChanges(Connection& c, std::u16string_view request);
  bool DeleteReadList(Connection& c, std::u16string_view request);
  std::u16string GetVariable(Connection& c, std::u16string_view request);
  bool SetVariable(Connection& c, std::u16string_view request);
  bool SetForce(Connection& c, std::u16string_view request);
  int32_t VarInfo(Connection& c, std::u16string_view name, IpcVarInfo* info);
  void FreeList(Connection& c, ReadList& list, bool registered);

  GatewayCalls& calls_;
  std::mutex lock_;  // the table, the use counts and the last-use times
  std::map<int32_t, Connection*> table_;
  size_t pending_ = 0;
  std::mt19937 random_;
  std::atomic<uint64_t> passes_{0};
  uint32_t firstPass_ = 0;
  platform::Event stop_;
  std::thread reaper_;
};

}  // namespace oclqxg
