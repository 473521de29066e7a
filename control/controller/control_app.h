// The application object of the control runtime.
//
// One ControlApp exists while qzControl runs; every part of the runtime
// reaches it through GetControlApp (the most recently constructed
// ControlAppBase, null when there is none). It owns the event log, the
// runtime's heaps (registered process-wide for the variable store, the
// program builder and the strings while it lives), the variable database (it
// is the database's host), the controller and the controller's view of the
// I/O driver host. The program stores and the store accessors of the logic
// engine come with the logic engine's store host.
//
// The application also holds the logic engine's program stores (it registers
// its ProgramStoreHost process-wide while it lives; a new active store per
// load), the retentive store (attached to the variable database), the
// function-block host of the program's call entries and the interpreter's
// services.
//
// Heaps, published while the application lives:
//   two program code heaps            the second is the build arena's source
//   medium code heap                  the variable table's entries
//   large code heap                   names and string characters
//   variable heap (DynHeapMgr)        variable pools 0 and 1
//   string heap (UTDynHeap, 5120 B)   the string allocator
//   build arena (from the second program code heap)
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "control/base/event_log.h"
#include "control/base/heaps.h"
#include "control/controller/controller.h"
#include "control/logic/compiler/program_entries_cfb.h"
#include "control/logic/program_store.h"
#include "control/retentive/retentive_store.h"
#include "control/variables/reflective_memory.h"
#include "control/variables/variable_database.h"
#include "platform/thread/thread.h"

namespace control {

class SystemVariableTable;
class RetentiveStore;
class ProgramStoreHost;

// The I/O driver host as the controller sees it: the driver manager when the
// runtime is built with it, else a host without drivers.
std::unique_ptr<ControllerIo> CreateDriverManagerIo(VariableDatabase& database, EventLog& eventLog);

// The moments the controller tells its communication host about.
enum class CommHostEvent { kLoaded, kLogicStarted, kLogicStopped, kShutdown };

class ControlAppBase : public DatabaseHost {
 public:
  // The value the application writes into #Platform.
  static constexpr uint32_t kPlatformId = 64;

  explicit ControlAppBase(const DatabaseResources& resources);
  ~ControlAppBase() override;
  ControlAppBase(const ControlAppBase&) = delete;
  ControlAppBase& operator=(const ControlAppBase&) = delete;

  VariableDatabase& GetVariableDatabase() { return database_; }
  const SystemVariableTable& GetSystemVariableTable() const;

  // DatabaseHost.
  bool IsRmsSwitchActive() const override { return rmsSwitchActive_.load() != 0; }
  uint32_t GetPlatformId() const override { return platformId_; }
  void SetRmsSwitchActive(uint32_t flag) { rmsSwitchActive_.store(flag); }

  virtual EventLog& GetEventLog() = 0;
  // Clears everything a program left: the variables (and those it retired);
  // the application adds its drivers and heaps.
  virtual void ShutdownApp();
  // The full path of the run file in use.
  std::u16string GetProjectName() const;
  void SetProjectName(std::u16string_view name);
  // The folders of the I/O driver and function-block libraries: "drivers"
  // and "cfb" beside the program, with a trailing separator.
  std::u16string GetDriversFolder() const;
  std::u16string GetCfbFolder() const;

  // The retentive store of the variable database; null in a runtime without one.
  virtual RetentiveStore* GetRetentiveStore() { return nullptr; }
  // The holder of the program stores; null in a runtime without the logic engine.
  virtual ProgramStoreHost* GetProgramStoreHost() { return nullptr; }
  // Releases the loaded program's units and label table (the shut-down).
  virtual void ReleaseProgram() {}
  // Starts the communication host (the IPC command server); the controller's
  // first state calls it once.
  virtual void StartCommunicationHost() {}
  // Tells the communication host that a program was loaded, the logic started or stopped, or the main
  // loop ended.
  virtual void TellCommunicationHost(CommHostEvent event) {}
  // Prepares the loaded program's light logic context for running (its
  // function-block instances are started): 0, or the first refusal.
  virtual int32_t StartProgramLogic() { return 0; }
  // Tells a started program that it stops (nothing when it was not started).
  virtual int32_t StopProgramLogic() { return 0; }
  // The reflective-memory component of the database; null in a runtime without one.
  virtual ReflectiveMemory* GetReflectiveMemory() { return nullptr; }
  // Another store became the active one (a run-mode store switched): the interpreter's services follow.
  virtual void ActiveStoreChanged() {}

  // A word the IPC solver command sets; nothing reads it.
  void SetSolverFlag(uint32_t value) { solverFlag_ = value; }
  uint32_t GetSolverFlag() const { return solverFlag_; }

 protected:
  VariableDatabase database_;
  uint32_t platformId_ = kPlatformId;

 private:
  mutable std::mutex nameMutex_;
  std::u16string projectName_;
  std::atomic<uint32_t> rmsSwitchActive_{0};
  uint32_t solverFlag_ = 0;
};

// The application's event log and heaps, built before the database that
// uses them and destroyed after it.
class ControlAppServices {
 protected:
  ControlAppServices();
  ~ControlAppServices();

  EventLog eventLog_;
  HeapMgr firstCodeHeap_;
  HeapMgr secondCodeHeap_;
  HeapMgr mediumCodeHeap_;
  HeapMgr largeCodeHeap_;
  DynHeapMgr variableHeap_;
  UTDynHeap stringHeap_;
  std::unique_ptr<ArenaAllocator> buildArena_;
};

class ControlApp;

struct ControlAppOptions {
  // The state actions; null: the runtime's own (BasicControllerActions).
  ControllerActions* actions = nullptr;
  // The I/O; null: CreateDriverManagerIo().
  ControllerIo* io = nullptr;
  // Starts the communication host; empty: the application has none (tests).
  std::function<void(ControlApp&)> startCommunicationHost;
  // Tells the communication host of the controller's moments; empty: nothing is told.
  std::function<void(CommHostEvent)> communicationHostEvent;
};

class ControlApp final : private ControlAppServices, public ControlAppBase {
 public:
  explicit ControlApp(const ControlAppOptions& options = {});
  ~ControlApp() override;

  EventLog& GetEventLog() override { return eventLog_; }
  void StartCommunicationHost() override {
    if (startCommunicationHost_) startCommunicationHost_(*this);
  }
  void TellCommunicationHost(CommHostEvent event) override {
    if (communicationHostEvent_) communicationHostEvent_(event);
  }
  Controller& GetController() { return *controller_; }
  ControllerIo& GetIo() { return *io_; }
  // The I/O driver manager; null in a runtime built without it.
  IoDriverManager* GetIoDriverManager() { return io_->GetIoDriverManager(); }

  // Clears the program (stopped first when it was started), the variables
  // (and those they retired), unloads the I/O drivers and resets the heaps.
  void ShutdownApp() override;

  // The logic engine's parts.
  RetentiveStore* GetRetentiveStore() override { return &retentive_; }
  ProgramStoreHost* GetProgramStoreHost() override { return &programs_; }
  ReflectiveMemory* GetReflectiveMemory() override { return &reflective_; }
  void ActiveStoreChanged() override { InstallInterpreterServices(); }
  // Clears the program: stopped when it was started, both logic contexts
  // emptied, a new empty store made active, the function-block libraries
  // unloaded and the interpreter's services pointed at the new store.
  void ReleaseProgram() override;
  int32_t StartProgramLogic() override;
  int32_t StopProgramLogic() override;
  bool IsProgramStarted() const { return programStarted_; }
  CfbCallEntryHost& GetCfbCallEntryHost() { return calls_; }
  // The thread that reads a run-mode store (0: none).
  void SetReloadThread(platform::ThreadId thread) { programs_.SetReloadThread(thread); }
  // Installs the interpreter's services (database, event log, the active store's labels, the scan
  // watchdog's flag); again whenever another store becomes the active one.
  void InstallInterpreterServices();
  // Resets the heaps that hold a program.
  void ResetHeaps();
  // Resets the heap of the names.
  void ResetBigHeap() { largeCodeHeap_.Reset(); }
  Allocator& GetFirstCodeHeap() { return firstCodeHeap_; }

 private:
  // A new, empty active store (the old one destroyed).
  void NewActiveStore();

  // The logic engine's parts: destroyed after the controller and before the
  // services (event log, heaps) they use.
  ProgramStoreHost programs_;
  RetentiveStore retentive_;
  ReflectiveMemory reflective_;
  CfbCallEntryHost calls_;
  CallEntryHost* previousCalls_ = nullptr;
  bool programStarted_ = false;
  std::function<void(ControlApp&)> startCommunicationHost_;
  std::function<void(CommHostEvent)> communicationHostEvent_;
  std::unique_ptr<ControllerActions> ownActions_;
  std::unique_ptr<ControllerIo> ownIo_;
  ControllerIo* io_ = nullptr;
  std::unique_ptr<Controller> controller_;
};

// The application object; null while none exists.
ControlAppBase* GetControlApp();

}  // namespace control
