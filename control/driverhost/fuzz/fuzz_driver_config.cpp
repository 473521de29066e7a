// Fuzz target: the I/O driver configuration of the run file (the driver registry, section 100, and the
// driver data, sections 101 on). The input is a whole run file: its variables (section 2) are loaded into
// a fresh table, whatever that load leaves is what the records resolve against, then the drivers are
// loaded as the loading state loads them, from the test drivers' folder. A load that succeeds runs one
// start, scan and stop, which executes the copy programs that the records built.
//
// Seeds: the run files of the driver host's tests, written by
//   qz_control_driverhost_test --qz-child-role=write_seed_corpus <folder>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "control/base/event_log.h"
#include "control/base/heap_registry.h"
#include "control/base/heaps.h"
#include "control/driverhost/io_driver_manager.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"
#include "platform/module/module.h"

namespace {

struct World {
  World() {
    table.Init(control::kMediumCodeHeapSize);
    names.Init(control::kLargeCodeHeapSize);
    pool.Init(control::kVariableHeapSize);
    control::SetVariablePoolHeap(0, &pool);
    control::SetVariablePoolHeap(1, &pool);
    // Every test driver stays loaded between inputs: the manager's unload must not unmap a library
    // whose coverage counters the fuzzer keeps reading, and loading per input would cost more than the
    // input. The log of driver A (the one the seeds configure) is emptied per input.
    for (const char* file : {"qzdrv_test_a.so", "qzdrv_test_b_VEZEV.so", "qzdrv_test_minimal.so",
                             "qzdrv_test_nameless.so"}) {
      drivers.push_back(platform::Module::load(file, QZ_TEST_DRIVERS_FOLDER));
    }
    reset = drivers.front().find<void()>("TestDriverReset");
  }
  control::DynHeapMgr table;
  control::DynHeapMgr names;
  control::DynHeapMgr pool;
  control::EventLog log;
  std::vector<platform::Module> drivers;
  void (*reset)() = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size > 1 << 20) return 0;
  if (world.reset != nullptr) world.reset();
  control::DatabaseResources resources;
  resources.tableHeap = &world.table;
  resources.nameHeap = &world.names;
  resources.eventLog = &world.log;
  control::VariableDatabase database(resources);
  database.CreateSystemVariables();
  {
    VersionedIpstream reader(data, size, kRunFileVersion, kRunFileMagic);
    if (reader.Status() != 0) return 0;
    if (reader.SeekSection(kSectionVariables) == 0) control::LoadSymbolTable(database, reader, 1);
  }
  {
    VersionedIpstream reader(data, size, kRunFileVersion, kRunFileMagic);
    control::DriverHostContext context;
    context.database = &database;
    context.eventLog = &world.log;
    context.driversFolder = QZ_TEST_DRIVERS_FOLDER;
    control::IoDriverManager manager(context);
    manager.LoadDrivers(reader);
    if (!manager.GetErrorRecord().IsSet()) {
      manager.InitializeDrivers(1);
      if (manager.StartDrivers() == 0) {
        manager.ReadInputs();
        manager.WriteOutputs();
        manager.StopDrivers();
      }
    }
  }
  for (const platform::Module& driver : world.drivers) {
    if (auto release = driver.find<void()>("TestDriverRelease")) release();
  }
  database.Clear();
  control::ReleaseRetiredVariables(database);
  return 0;
}
