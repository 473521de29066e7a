// The control runtime's IPC command server in process, for the benchmarks of its notify lists: a variable
// store of `count` variables "V0", "V1", ..., DInt and DReal in turn, a writer thread that stands in for
// the scan (every pass takes the variable lock, changes every variable, lets the lock go and pauses
// `pause`), and the real server threads on TCP 127.0.0.1 and the local channel with the real IPC
// library (loaded from `libraryFolder`) as their transport.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "control/base/event_log.h"
#include "control/base/heap_registry.h"
#include "control/base/heaps.h"
#include "control/server/ipc_server.h"
#include "control/server/ipc_transport_api.h"
#include "control/variables/variable_database.h"
#if QZ_BENCH_PRIVATE_NETWORK
#include "platform/testing/netns.h"
#endif

namespace bench {

// Moves the process into a private network namespace where the machine allows it, so that the server's
// fixed port on 127.0.0.1 clashes with nobody.
inline void EnterPrivateNetworkIfAllowed() {
#if QZ_BENCH_PRIVATE_NETWORK
  std::string why;
  if (!qztest::enterPrivateNetwork(&why))
    std::fprintf(stderr, "no private network (%s): the server listens on the shared loopback\n", why.c_str());
#endif
}

class NotifyStore {
 public:
  explicit NotifyStore(uint32_t count) : count_(count) {
    tableHeap_.Init(control::kMediumCodeHeapSize);
    nameHeap_.Init(control::kLargeCodeHeapSize);
    pool_.Init(control::kVariableHeapSize);
    control::SetVariablePoolHeap(0, &pool_);
    control::SetVariablePoolHeap(1, &pool_);
    control::DatabaseResources resources;
    resources.tableHeap = &tableHeap_;
    resources.nameHeap = &nameHeap_;
    resources.eventLog = &log_;
    db_ = std::make_unique<control::VariableDatabase>(resources);
    db_->CreateSystemVariables();
    first_ = static_cast<uint16_t>(db_->GetCount());
    ok_ = db_->Resize(first_ + int32_t(count_));
    for (uint32_t i = 0; ok_ && i < count_; ++i) {
      const std::u16string name = Name(i);
      control::Variable* v = IsReal(i) ? static_cast<control::Variable*>(new (1) control::DRealVariable())
                                       : static_cast<control::Variable*>(new (1) control::DIntVariable());
      ok_ = v != nullptr && db_->AddVariable(first_ + i, name.c_str(), v, 1, 0) == 1;
      if (ok_) v->SetDefined(1);
    }
    if (ok_) db_->BuildNameHash();
  }
  ~NotifyStore() {
    db_.reset();
    control::SetVariablePoolHeap(0, nullptr);
    control::SetVariablePoolHeap(1, nullptr);
  }
  NotifyStore(const NotifyStore&) = delete;
  NotifyStore& operator=(const NotifyStore&) = delete;

  static bool IsReal(uint32_t i) { return (i & 1) != 0; }
  static std::u16string Name(uint32_t i) {
    std::string text = std::to_string(i);
    text.insert(text.begin(), 'V');
    return std::u16string(text.begin(), text.end());
  }
  bool Ok() const { return ok_; }
  uint16_t Id(uint32_t i) const { return static_cast<uint16_t>(first_ + i); }
  control::VariableDatabase* Database() { return db_.get(); }
  control::EventLog& Log() { return log_; }

  // One scan pass: every variable changes, under the variable lock for the whole pass.
  void ChangeAll() {
    control::VariableLockGuard guard;
    for (uint32_t i = 0; i < count_; ++i) {
      control::Variable* v = db_->GetVariableById(Id(i));
      if (IsReal(i)) {
        auto* r = static_cast<control::DRealVariable*>(v);
        r->SetValue(r->GetValue() + 0.5);
      } else {
        static_cast<control::DIntVariable*>(v)->Add(1);
      }
    }
  }

 private:
  uint32_t count_;
  control::HeapMgr tableHeap_;
  control::HeapMgr nameHeap_;
  control::DynHeapMgr pool_;
  control::EventLog log_;
  std::unique_ptr<control::VariableDatabase> db_;
  uint16_t first_ = 0;
  bool ok_ = false;
};

class NotifyScan {
 public:
  NotifyScan(NotifyStore& store, std::chrono::microseconds pause)
      : store_(store), pause_(pause), thread_([this] { Run(); }) {}
  ~NotifyScan() {
    stop_.store(true);
    thread_.join();
  }
  uint64_t Passes() const { return passes_.load(); }

 private:
  void Run() {
    while (!stop_.load()) {
      store_.ChangeAll();
      passes_.fetch_add(1);
      std::this_thread::sleep_for(pause_);
    }
  }
  NotifyStore& store_;
  std::chrono::microseconds pause_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> passes_{0};
  std::thread thread_;
};

// The store, the servers and the scan; `error` says what could not be had.
struct NotifyServer {
  NotifyStore store;
  std::unique_ptr<control::IpcNetServer> tcp;
  std::unique_ptr<control::IpcNetServer> local;
  std::unique_ptr<NotifyScan> scan;
  std::string error;

  NotifyServer(uint32_t count, std::chrono::microseconds pause, const char* libraryFolder) : store(count) {
    if (!store.Ok()) {
      error = "cannot make the variable store";
      return;
    }
    control::GetIpcTransportApi().SetLibraryFolder(libraryFolder);
    control::ServerContext context;
    context.database = store.Database();
    context.eventLog = &store.Log();
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    tcp = std::make_unique<control::IpcNetServer>(control::IpcNetServer::kKindTcp, &loopback, context);
    local = std::make_unique<control::IpcNetServer>(control::IpcNetServer::kKindLocal, nullptr, context);
    if (!control::GetIpcTransportApi().IsLoaded()) {
      error = "no IPC library: " + control::GetIpcTransportApi().LastLoadError();
      return;
    }
    if (!tcp->Start() || !local->Start()) {
      error = "cannot start the servers";
      return;
    }
    scan = std::make_unique<NotifyScan>(store, pause);
  }
  ~NotifyServer() {
    scan.reset();
    tcp.reset();
    local.reset();
  }
};

}  // namespace bench
