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
// Heaps, published while the application lives:
//   two program code heaps            the second is the build arena's source
//   medium code heap                  the variable table's entries
//   large code heap                   names and string characters
//   variable heap (DynHeapMgr)        variable pools 0 and 1
//   string heap (UTDynHeap, 5120 B)   the string allocator
//   build arena (from the second program code heap)
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "control/core/controller/controller.h"
#include "control/core/event_log.h"
#include "control/core/heaps.h"
#include "control/variables/variable_database.h"

namespace control {

class SystemVariableTable;
class RetentiveStore;
class ProgramStoreHost;

// The I/O driver host as the controller sees it: the driver manager when the
// runtime is built with it, else a host without drivers.
std::unique_ptr<ControllerIo> CreateDriverManagerIo(VariableDatabase& database, EventLog& eventLog);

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

struct ControlAppOptions {
  // The state actions; null: the runtime's own (BasicControllerActions).
  ControllerActions* actions = nullptr;
  // The I/O; null: CreateDriverManagerIo().
  ControllerIo* io = nullptr;
};

class ControlApp final : private ControlAppServices, public ControlAppBase {
 public:
  explicit ControlApp(const ControlAppOptions& options = {});
  ~ControlApp() override;

  EventLog& GetEventLog() override { return eventLog_; }
  Controller& GetController() { return *controller_; }
  ControllerIo& GetIo() { return *io_; }
  // The I/O driver manager; null in a runtime built without it.
  IoDriverManager* GetIoDriverManager() { return io_->GetIoDriverManager(); }

  // Clears the variables, unloads the I/O drivers and resets the heaps.
  void ShutdownApp() override;
  // Resets the heaps that hold a program.
  void ResetHeaps();
  // Resets the heap of the names.
  void ResetBigHeap() { largeCodeHeap_.Reset(); }
  Allocator& GetFirstCodeHeap() { return firstCodeHeap_; }

 private:
  std::unique_ptr<ControllerActions> ownActions_;
  std::unique_ptr<ControllerIo> ownIo_;
  ControllerIo* io_ = nullptr;
  std::unique_ptr<Controller> controller_;
};

// The application object; null while none exists.
ControlAppBase* GetControlApp();

}  // namespace control
