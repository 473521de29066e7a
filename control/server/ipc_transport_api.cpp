/*
 * Keeps one run-time loaded library and its entry points bound by counting references. The first
 * AddRef loads the module and looks up the exports; the last ReleaseRef nulls the pointers and
 * frees the module. The public methods lock mutex_, which is not recursive, so Load, BindExtra and
 * Unload rely on the caller holding it. The entry points are plain members read without that lock,
 * so a user keeps its reference for as long as it calls through them.
 */
#include "control/server/ipc_transport_api.h"

namespace control {

IpcTransportApi& GetIpcTransportApi() {
  static IpcTransportApi api;
  return api;
}

void IpcTransportApi::AddRef() {
  std::lock_guard<std::mutex> guard(mutex_);
  // The count rises even when the load fails, so every AddRef needs its ReleaseRef. Going from 0
  // to 1 loads; from 1 to 2 only counts.
  if (++refs_ == 1) {
    Load();
    if (module_.loaded()) {
      createConnection = module_.find<IpcNetCreateConnectionFn>("_IPCNetCreateConnection");
      createConnectionEx = module_.find<IpcNetCreateConnectionExFn>("_IPCNetCreateConnectionEx");
      listen = module_.find<IpcNetListenFn>("_IPCNetListen");
      disconnect = module_.find<IpcNetDisconnectFn>("_IPCNetDisconnect");
      destroyHandle = module_.find<IpcNetDestroyHandleFn>("_IPCNetDestroyHandle");
      stopServicingAddress = module_.find<IpcNetStopServicingAddressFn>("_IPCNetStopServicingAddress");
      closeConnection = module_.find<IpcNetCloseConnectionFn>("_IPCNetCloseConnection");
      call = module_.find<IpcNetCallFn>("_IPCNetCall");
      send = module_.find<IpcNetSendFn>("_IPCNetSend");
      receive = module_.find<IpcNetReceiveFn>("_IPCNetReceive");
      wakeServer = module_.find<IpcWakeServerFn>("_IPCWakeServer");
      getTransactionTimeout = module_.find<IpcNetGetTransactionTimeoutFn>("_IPCNetGetTransactionTimeout");
      setTransactionTimeout = module_.find<IpcNetSetTransactionTimeoutFn>("_IPCNetSetTransactionTimeout");
      BindExtra();
    }
  }
}

void IpcTransportApi::ReleaseRef() {
  std::lock_guard<std::mutex> guard(mutex_);
  // A surplus release is ignored: at -1, the next AddRef would only reach 0 and skip the load.
  if (refs_ <= 0) return;
  if (--refs_ == 0) Unload();
}

int32_t IpcTransportApi::RefCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return refs_;
}

bool IpcTransportApi::IsLoaded() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return module_.loaded();
}

void IpcTransportApi::SetLibraryFolder(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> guard(mutex_);
  folder_ = folder;
}

std::string IpcTransportApi::LastLoadError() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // The copy is made under the lock, since a load on another thread may rewrite the string.
  return loadError_;
}

void IpcTransportApi::Load() {
  loadError_.clear();
  // The program's own folder unless a folder was set.
  module_ = platform::Module::load(kLibraryName, folder_, &loadError_);
}

void IpcTransportApi::BindExtra() {
  // A pointer set before the load is kept, but only until Unload nulls it.
  if (!getIPAddress) getIPAddress = module_.find<IpcNetGetIPAddressFn>("_IPCNetGetIPAddress");
  if (!profileOpen) profileOpen = module_.find<IpcProfileFn>("_ProfileOpen");
  if (!profileClose) profileClose = module_.find<IpcProfileFn>("_ProfileClose");
}

// Also runs when the load had failed, because ReleaseRef looks only at the count.
void IpcTransportApi::Unload() {
  createConnection = nullptr;
  createConnectionEx = nullptr;
  listen = nullptr;
  disconnect = nullptr;
  destroyHandle = nullptr;
  stopServicingAddress = nullptr;
  closeConnection = nullptr;
  call = nullptr;
  send = nullptr;
  receive = nullptr;
  wakeServer = nullptr;
  getTransactionTimeout = nullptr;
  setTransactionTimeout = nullptr;
  // The extra three point into the library too: cleared with it, so that a
  // later load binds them anew.
  getIPAddress = nullptr;
  profileOpen = nullptr;
  profileClose = nullptr;
  module_.free();
}

}  // namespace control
