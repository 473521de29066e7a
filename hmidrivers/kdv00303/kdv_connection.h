// The control link's client connection to one control runtime, and the two global lists that hold every
// connection: ConnectedConnections (in service) and LostConnections (never connected, or lost).
//
// One LSConnection per distinct controller address: the device parameter text up to the first '/' (the
// whole text when it holds none). Devices whose text before '/' is equal without regard to case share one
// connection. A connection connects with _IpcConnect (two attempts) and attaches in mode 2 (shared access:
// reads, writes and notify lists). While it is lost, attemptReconnect runs one connect at a time on a
// short-lived reconnect thread; the update thread sees the outcome the next time it asks.
//
// Points whose variables the control runtime could not resolve at build time are kept on the connection's
// failed-point list (it owns them); checkBadPoints asks the controller whether any of them has come to exist
// or changed its shape, which makes the driver rebuild itself.
//
// Threads: the connection lists and the connections are touched by the host's thread while the driver builds
// (before the update thread runs) and afterwards only by the update thread and a connection's own reconnect
// thread. The reconnect thread writes the handle and then clears its running flag; IsConnected is false until
// the flag is clear, so the update thread never reads a half-made handle.
//
// The _Ipc calls go through LinkIpc(), a table of function pointers that defaults to the IPC library's client;
// tests install a fake controller with SetLinkIpc.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/ipc_api.h"
#include "platform/thread/thread.h"

namespace kdv {

class LSAddressDetail;  // kdv_scheduler.h

// ---------------------------------------------------------------------------------------------------------
// The IPC client functions the control link uses.

struct LinkIpcApi {
  int32_t (*connect)(const char16_t* host, IpcClientConnection** handle) = nullptr;
  int32_t (*disconnect)(IpcClientConnection* handle) = nullptr;
  int32_t (*setAttachMode)(IpcClientConnection* handle, uint32_t unused, uint16_t mode, uint16_t option) = nullptr;
  int32_t (*getVarDetail)(IpcClientConnection* handle, const char16_t* name, uint16_t* variableId,
                          uint16_t* typeCode, uint16_t* elementCount) = nullptr;
  int32_t (*getVarDetailEx)(IpcClientConnection* handle, const char16_t* name, IpcVarDetail* record) = nullptr;
  // True when the connection runs over the panel's local shared-memory channel (same panel).
  bool (*isLocal)(IpcClientConnection* handle) = nullptr;
};

// The IPC library's own client functions.
const LinkIpcApi& DefaultLinkIpc();
// The functions in force (DefaultLinkIpc unless a test installed others).
const LinkIpcApi& LinkIpc();
// Installs `api` (kept by pointer; it must outlive its use); null restores the default. Not thread-safe:
// call it while no driver runs.
void SetLinkIpc(const LinkIpcApi* api);

// The connection name of a device parameter text: the text up to the first '/' (all of it without one).
std::u16string ConnectionNameOf(std::u16string_view deviceParameters);

// ---------------------------------------------------------------------------------------------------------

class LSConnection {
 public:
  // The attach mode the link asks for: shared access (reads, writes and notify lists).
  static constexpr uint16_t kAttachMode = 2;

  explicit LSConnection(const char16_t* deviceParameters);
  // Waits for a running reconnect thread, then Disconnect.
  ~LSConnection();
  LSConnection(const LSConnection&) = delete;
  LSConnection& operator=(const LSConnection&) = delete;

  // Connects and attaches: 0, or the failing IPC status (the handle is then null).
  int32_t connect();
  // Closes the IPC connection (when open) and deletes every failed point.
  void Disconnect();
  // One step of reconnecting a lost connection: 1 when it is connected again (logs "Connection
  // re-established to %s"), 0 otherwise (a reconnect thread was started or is still running).
  int attemptReconnect();
  // 1 when a failed point's variable now exists or changed its description (logs "Database change detected
  // on %s"), else 0.
  int checkBadPoints();
  // 1 when the control runtime now describes the point's variable differently from its detail.
  int HasPointChanged(LSAddressDetail* point);
  // Takes ownership of `point` and lists it: 1; 0 when a failed point with the same address text is
  // already listed (the caller keeps and deletes `point`).
  int AddPoint(LSAddressDetail* point);

  // The handle is set and no reconnect thread runs.
  bool IsConnected() const;
  // True while a reconnect thread runs.
  bool IsReconnecting() const { return reconnecting_.load(std::memory_order_acquire); }
  // True when connected over the local shared-memory channel.
  bool IsLocal() const;
  // Waits (real time, up to `timeoutMs`) for a running reconnect thread to end. True when none runs.
  bool WaitForReconnect(uint32_t timeoutMs);

  const std::u16string& name() const { return name_; }
  IpcClientConnection* handle() const { return handle_.load(std::memory_order_acquire); }
  const std::vector<LSAddressDetail*>& failedPoints() const { return failedPoints_; }

 private:
  uint32_t ReconnectThread();

  std::u16string name_;
  std::atomic<IpcClientConnection*> handle_{nullptr};
  std::atomic<bool> reconnecting_{false};
  platform::Thread reconnectThread_;
  std::vector<LSAddressDetail*> failedPoints_;
};

// ---------------------------------------------------------------------------------------------------------
// An ordered list of connections (owned by the list: a connection is in exactly one of the two lists).

class ConnectionList {
 public:
  ConnectionList() { items_.reserve(10); }
  ~ConnectionList();
  ConnectionList(const ConnectionList&) = delete;
  ConnectionList& operator=(const ConnectionList&) = delete;

  void Add(LSConnection* connection);
  // Takes `connection` out of the list (not deleted); false when it was not listed.
  bool Remove(LSConnection* connection);
  // The connection whose name equals `name` without regard to case, or null.
  LSConnection* Find(std::u16string_view name) const;
  bool Contains(const LSConnection* connection) const;
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  LSConnection* At(int32_t index) const { return items_[static_cast<size_t>(index)]; }
  // Deletes every connection and empties the list.
  void DeleteAll();

 private:
  std::vector<LSConnection*> items_;
};

ConnectionList& ConnectedConnections();
ConnectionList& LostConnections();

// Searches ConnectedConnections, then LostConnections, for a connection of `name` (case-insensitive).
LSConnection* FindConnection(std::u16string_view name);
// Moves `connection` from ConnectedConnections to LostConnections (after a transport failure; the caller
// disconnects it) or back. Each does nothing when the connection is not in the list it leaves.
void MoveToLost(LSConnection* connection);
void MoveToConnected(LSConnection* connection);
// Deletes every connection of both lists (the I/O object's shutdown).
void DeleteAllConnections();
// Deletes every connection and the two lists themselves (the module's unload).
void FreeConnectionLists();

}  // namespace kdv
