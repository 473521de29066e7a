// The IPC library's transport as the control runtime binds it.
//
// The library is loaded at run time by its file name "IpcQz.DLL" from the
// program's own folder (platform/module resolves the name to the shared
// object built for it) and sixteen of its exports are bound by name. The
// first IpcNetServer object to be constructed loads and binds it; the last
// one to be destroyed unloads it (Acquire / ReleaseRef). Every entry point
// is null until bound; callers check the ones they use.
//
// Tests may bind the library from another folder (SetLibraryFolder) before
// the first server exists, or hand a connection thread an IpcTransportApi of
// their own (ServerContext::transport) whose entry points they set.
//
// Unloading clears every entry point, the three extra ones too, so that none
// is left pointing into an unloaded library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "ipc/ipcnet_api.h"
#include "platform/module/module.h"

namespace control {

struct IpcTransportApi {
  IpcNetCreateConnectionFn createConnection = nullptr;
  IpcNetCreateConnectionExFn createConnectionEx = nullptr;
  IpcNetListenFn listen = nullptr;
  IpcNetDisconnectFn disconnect = nullptr;
  IpcNetDestroyHandleFn destroyHandle = nullptr;
  IpcNetStopServicingAddressFn stopServicingAddress = nullptr;
  IpcNetCloseConnectionFn closeConnection = nullptr;
  IpcNetCallFn call = nullptr;
  IpcNetSendFn send = nullptr;
  IpcNetReceiveFn receive = nullptr;
  IpcWakeServerFn wakeServer = nullptr;
  IpcNetGetTransactionTimeoutFn getTransactionTimeout = nullptr;
  IpcNetSetTransactionTimeoutFn setTransactionTimeout = nullptr;
  // Bound only when still null (BindExtra).
  IpcNetGetIPAddressFn getIPAddress = nullptr;
  IpcProfileFn profileOpen = nullptr;
  IpcProfileFn profileClose = nullptr;

  // The library's file name.
  static constexpr const char* kLibraryName = "IpcQz.DLL";

  // Raises the reference count; the first reference loads the library and
  // binds the exports. A failed load is not retried while references exist.
  void AddRef();
  // Lowers it; the last reference clears the entry points and unloads.
  void ReleaseRef();
  int32_t RefCount() const;
  bool IsLoaded() const;
  // The folder the library is loaded from; empty (the default) is the
  // program's own folder. Takes effect at the next load.
  void SetLibraryFolder(const std::filesystem::path& folder);
  // The reason of the last failed load (empty when it succeeded).
  std::string LastLoadError() const;

 private:
  void Load();
  void BindExtra();
  void Unload();

  mutable std::mutex mutex_;
  int32_t refs_ = 0;
  platform::Module module_;
  std::filesystem::path folder_;
  std::string loadError_;
};

// The process-wide binding.
IpcTransportApi& GetIpcTransportApi();

}  // namespace control
