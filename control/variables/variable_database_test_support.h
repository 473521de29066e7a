// A variable database over heaps of its own, for the tests of the database,
// the system variables, the force table and the status word.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "control/base/heap_registry.h"
#include "control/base/heaps.h"
#include "control/variables/variable_database.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"

namespace control::testing {

class FakeHost : public DatabaseHost {
 public:
  bool IsRmsSwitchActive() const override { return rmsSwitch.load(); }
  uint32_t GetPlatformId() const override { return platformId; }
  std::atomic<bool> rmsSwitch{false};
  uint32_t platformId = 7;
};

// The heaps the application gives the database: the table heap and the name
// heap at their budgets, and the variable heap as variable pools 0 and 1 (or
// no pool heap, so that objects live in the process heap where the leak
// checker sees them).
struct TestDatabase {
  explicit TestDatabase(bool poolHeap = true, uint32_t tableHeapSize = kMediumCodeHeapSize) {
    tableHeap.Init(tableHeapSize);
    nameHeap.Init(kLargeCodeHeapSize);
    if (poolHeap) {
      pool.Init(kVariableHeapSize);
      SetVariablePoolHeap(0, &pool);
      SetVariablePoolHeap(1, &pool);
    }
    DatabaseResources r;
    r.tableHeap = &tableHeap;
    r.nameHeap = &nameHeap;
    r.host = &host;
    db = std::make_unique<VariableDatabase>(r);
  }
  ~TestDatabase() {
    db.reset();
    SetVariablePoolHeap(0, nullptr);
    SetVariablePoolHeap(1, nullptr);
  }
  VariableDatabase& operator*() { return *db; }
  VariableDatabase* operator->() { return db.get(); }

  HeapMgr tableHeap;
  HeapMgr nameHeap;
  DynHeapMgr pool;
  FakeHost host;
  std::unique_ptr<VariableDatabase> db;
};

// Installs a simulated clock for the test's lifetime.
struct SimulatedTime {
  SimulatedTime() { platform::setClock(&sim); }
  ~SimulatedTime() { platform::setClock(nullptr); }
  uint64_t NowMs() { return sim.monotonicNs() / 1000000u; }

  // Runs `call` on a thread and moves simulated time on 10 ms whenever that
  // thread sleeps, until the call returns; `atMs` (simulated milliseconds
  // since the start, called between steps) lets the test act on the way.
  // Returns the simulated milliseconds the call took.
  template <class Call, class At>
  uint64_t Drive(Call call, At atMs) {
    std::atomic<bool> done{false};
    const uint64_t start = NowMs();
    std::thread worker([&] {
      call();
      done.store(true);
    });
    while (!done.load()) {
      if (sim.waitForSleepers(1, std::chrono::milliseconds(20))) {
        atMs(NowMs() - start);
        sim.advance(std::chrono::milliseconds(10));
      }
    }
    worker.join();
    return NowMs() - start;
  }
  template <class Call>
  uint64_t Drive(Call call) {
    return Drive(call, [](uint64_t) {});
  }

  platform::SimClock sim;
};

}  // namespace control::testing
