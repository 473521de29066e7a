// The control link's connections and the two connection lists. The failed-point handling, which needs the
// scheduler's address details, is in kdv_connection_points.cpp.
#include "hmidrivers/kdv00303/kdv_connection.h"

#include <algorithm>

#include "hmidrivers/framework/trace_log.h"
#include "ipc/wire/ipc_client_connection.h"
#include "platform/text/ustring.h"

namespace kdv {

namespace kdv_connection_cpp {

// A null handle answers false, so the kind is read only from a real connection.
bool LibraryIsLocal(IpcClientConnection* handle) {
  return handle != nullptr && handle->Kind() == IPCNET_KIND_LOCAL;
}

LinkIpcApi MakeDefault() {
  LinkIpcApi api;
  api.connect = _IpcConnect;
  api.disconnect = _IpcDisconnect;
  api.setAttachMode = _IpcSetAttachMode;
  api.getVarDetail = _IpcGetVarDetail;
  api.getVarDetailEx = _IpcGetVarDetailEx;
  api.isLocal = LibraryIsLocal;
  return api;
}

// Null means no table was installed, and LinkIpc() then falls back to the library's own functions.
const LinkIpcApi* g_installed = nullptr;

}  // namespace kdv_connection_cpp

// The table is built on the first call and the same object is returned from then on, so references
// to it stay valid.
const LinkIpcApi& DefaultLinkIpc() {
  static const LinkIpcApi api = kdv_connection_cpp::MakeDefault();
  return api;
}

const LinkIpcApi& LinkIpc() {
  return kdv_connection_cpp::g_installed != nullptr ? *kdv_connection_cpp::g_installed : DefaultLinkIpc();
}

// Only the pointer is kept, so the caller's table must outlive its use here. Passing null brings
// the default table back.
void SetLinkIpc(const LinkIpcApi* api) { kdv_connection_cpp::g_installed = api; }

// The name is the text before the first slash: "PLC1/2/3" gives "PLC1", and "PLC1" without a slash
// is taken whole. A leading slash gives an empty name.
std::u16string ConnectionNameOf(std::u16string_view deviceParameters) {
  const size_t slash = deviceParameters.find(u'/');
  return std::u16string(slash == std::u16string_view::npos ? deviceParameters : deviceParameters.substr(0, slash));
}

// ---------------------------------------------------------------------------------------------------------
// LSConnection

LSConnection::LSConnection(const char16_t* deviceParameters)
    : name_(ConnectionNameOf(deviceParameters != nullptr ? std::u16string_view(deviceParameters)
                                                         : std::u16string_view())) {
  // Room for ten entries up front saves early reallocations; it is not a limit.
  failedPoints_.reserve(10);
}

LSConnection::~LSConnection() {
  // The reconnect thread works on this object: it must have ended before the object goes.
  if (reconnectThread_.valid()) {
    reconnectThread_.join();
    reconnectThread_.close();
  }
  // This comes after the join because the thread's connect() may have stored a new handle until
  // its very end.
  Disconnect();
}

// Opens the link and returns 0, or a failure code with handle_ left null. It runs on the reconnect
// thread when called through ReconnectThread(), so handle_ is atomic.
int32_t LSConnection::connect() {
  const LinkIpcApi& ipc = LinkIpc();
  IpcClientConnection* handle = nullptr;
  int32_t code = ipc.connect(name_.c_str(), &handle);
  // A failed first call is repeated once at once; the second code is the one reported.
  if (code != 0) {
    handle = nullptr;
    code = ipc.connect(name_.c_str(), &handle);
  }
  if (code != 0 || handle == nullptr) {
    // Success without a handle is still a failure, and the caller must not see 0 for it.
    if (code == 0) code = kIpcConnectFailed;
    HMIDRV_TRACE(u"LSConnection::connect()", 1, u"Failed IpcConnect call to: %s", name_);
    HMIDRV_TRACE(u"LSConnection::connect()", 1, u"Return code from IpcConnect(%d)", code);
    handle_.store(nullptr, std::memory_order_release);
    return code;
  }
  code = ipc.setAttachMode(handle, 0, kAttachMode, 0);
  if (code != 0) {
    ipc.disconnect(handle);
    handle_.store(nullptr, std::memory_order_release);
    return code;
  }
  // The handle is published only after the attach mode was accepted, so other threads never see a
  // half-prepared connection.
  handle_.store(handle, std::memory_order_release);
  return 0;
}

// Never waits for the connection itself: it returns 1 only if the link is already up, otherwise 0.
// A caller therefore calls again: the first call starts the thread, calls during the attempt
// return 0, and a later one returns 1 or starts another attempt.
int LSConnection::attemptReconnect() {
  HMIDRV_TRACE(u"LSConnection::attemptReconnect()", 131, u"%s", name_);
  if (reconnecting_.load(std::memory_order_acquire)) return 0;
  if (IsConnected()) {
    HMIDRV_TRACE_ERROR(u"LSConnection::attemptReconnect()", u"Connection re-established to %s", name_);
    return 1;
  }
  // The previous reconnect thread has ended (its flag is clear): let go of it before starting the next.
  if (reconnectThread_.valid()) {
    reconnectThread_.join();
    reconnectThread_.close();
  }
  // Set before the thread starts; set afterwards, it could overwrite the clearing by a quick
  // thread and block every later attempt.
  reconnecting_.store(true, std::memory_order_release);
  platform::ThreadOptions options;
  options.name = "KDVReconnect";
  if (!reconnectThread_.start([this] { return ReconnectThread(); }, options)) {
    // No thread runs that could clear the flag, so it is cleared here to allow another try.
    reconnecting_.store(false, std::memory_order_release);
  }
  return 0;
}

uint32_t LSConnection::ReconnectThread() {
  connect();
  reconnecting_.store(false, std::memory_order_release);
  return 0;
}

// True means that no attempt is running any more, not that the link is up. After a timeout the
// thread is kept, so the wait can be repeated.
bool LSConnection::WaitForReconnect(uint32_t timeoutMs) {
  if (!reconnectThread_.valid()) return true;
  if (!reconnectThread_.join(timeoutMs)) return false;
  reconnectThread_.close();
  return true;
}

bool LSConnection::IsConnected() const {
  // The flag first: the reconnect thread clears it only after it has stored the handle.
  if (reconnecting_.load(std::memory_order_acquire)) return false;
  return handle_.load(std::memory_order_acquire) != nullptr;
}

// False also when there is no connection, or when the installed table has no isLocal function.
bool LSConnection::IsLocal() const {
  if (!IsConnected()) return false;
  const LinkIpcApi& ipc = LinkIpc();
  return ipc.isLocal != nullptr && ipc.isLocal(handle_.load(std::memory_order_acquire));
}

// ---------------------------------------------------------------------------------------------------------
// Connection lists

ConnectionList::~ConnectionList() { DeleteAll(); }

// Null and duplicates are ignored; a connection held twice would be deleted twice by DeleteAll().
void ConnectionList::Add(LSConnection* connection) {
  if (connection != nullptr && !Contains(connection)) items_.push_back(connection);
}

// Takes the connection out without deleting it; ownership passes to the caller.
bool ConnectionList::Remove(LSConnection* connection) {
  const auto it = std::find(items_.begin(), items_.end(), connection);
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

// Ignores case and returns the first match, or null. The list keeps ownership.
LSConnection* ConnectionList::Find(std::u16string_view name) const {
  for (LSConnection* connection : items_) {
    if (platform::equalsNoCase(connection->name(), name)) return connection;
  }
  return nullptr;
}

bool ConnectionList::Contains(const LSConnection* connection) const {
  return std::find(items_.begin(), items_.end(), connection) != items_.end();
}

void ConnectionList::DeleteAll() {
  std::vector<LSConnection*> items;
  // The list is emptied first, so it holds no dangling pointers while the destructors run, which
  // may wait for reconnect threads.
  items.swap(items_);
  for (LSConnection* connection : items) delete connection;
}

// The two lists are made at their first use and freed by the module's unload (FreeConnectionLists), which
// runs before the module's other static objects are destroyed; a use after that makes them anew.
namespace {
ConnectionList* g_connectedList = nullptr;
ConnectionList* g_lostList = nullptr;
}  // namespace

ConnectionList& ConnectedConnections() {
  if (g_connectedList == nullptr) g_connectedList = new ConnectionList();
  return *g_connectedList;
}

ConnectionList& LostConnections() {
  if (g_lostList == nullptr) g_lostList = new ConnectionList();
  return *g_lostList;
}

void FreeConnectionLists() {
  DeleteAllConnections();
  delete g_connectedList;
  g_connectedList = nullptr;
  delete g_lostList;
  g_lostList = nullptr;
}

// Connected ones are searched first, so they win if both lists hold the name.
LSConnection* FindConnection(std::u16string_view name) {
  LSConnection* connection = ConnectedConnections().Find(name);
  return connection != nullptr ? connection : LostConnections().Find(name);
}

// The connection is added only if it was really removed from the other list, so it stays in one
// list and has one owner. An unknown pointer changes nothing.
void MoveToLost(LSConnection* connection) {
  if (ConnectedConnections().Remove(connection)) LostConnections().Add(connection);
}

void MoveToConnected(LSConnection* connection) {
  if (LostConnections().Remove(connection)) ConnectedConnections().Add(connection);
}

void DeleteAllConnections() {
  ConnectedConnections().DeleteAll();
  LostConnections().DeleteAll();
}

}  // namespace kdv
