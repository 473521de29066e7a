// The program store: everything a loaded control program consists of, in one object.
//
// A store holds the light logic context (the ladder program), the logic context (the instruction-list
// program), the label table, the program unit list (the call descriptors of user function blocks), the
// table of SFC charts, and the heaps these live in:
//
//   code heap      every code array and block object of the store's contexts (DynHeapMgr)
//   label heap     the label table's slots (HeapMgr: one array that grows at its end)
//   IL label heap  the label table's IL slots (HeapMgr)
//   chart heap     1 MB (in pointer-sized words) from which each chart allocates (DynHeapMgr)
//
// Heaps reserve address space when the store is built and commit pages as they are used. The code heap
// is installed as the compiler's code heap when the store is built (InstallCodeHeap), so the program that
// is read next is compiled into this store.
//
// The application keeps one active store and, while a run-mode store (RMS) is being read, an incoming
// one. ProgramStoreHost is the application's part that holds them and answers the accessors through which
// the logic engine reaches "the" label table, contexts and charts: a caller on the registered reload
// thread, or any caller while the reload flag is set, gets the incoming store's members; everybody else
// the active store's. The control application derives from ProgramStoreHost (or embeds one) and registers
// it with SetProgramStoreHost; tests and tools build a host of their own the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "control/base/error_record.h"
#include "control/base/heap_registry.h"
#include "control/base/heaps.h"
#include "control/logic/compiler/program_entries.h"
#include "control/logic/label_table.h"
#include "control/logic/logic_context.h"
#include "platform/thread/thread.h"

namespace control {

class EventLog;
class ProgramUnitList;
class SfcChart;

// Budgets of a store's heaps, in bytes. The code and chart heaps were sized for 32-bit words and are
// scaled by the word size; the label heaps hold the largest table of either kind.
struct ProgramStoreSizes {
  uint32_t codeHeap = kProgramCodeHeapSize;
  uint32_t labelHeap = LabelTable::kMaxSlots * sizeof(LabelSlot);
  uint32_t ilLabelHeap = LabelTable::kMaxSlots * sizeof(LabelSlot);
  uint32_t chartHeap = 0x100000u * kPointerScale;
};

namespace program_store_detail {
// The heaps, constructed before and destroyed after every member that allocates from them.
struct Heaps {
  DynHeapMgr codeHeap;
  HeapMgr labelHeap;
  HeapMgr ilLabelHeap;
  DynHeapMgr chartHeap;
};
}  // namespace program_store_detail

class ProgramStore : private program_store_detail::Heaps {
 public:
  static constexpr uint32_t kChartCapacity = 1000;
  // Deletes a chart of the table (installed by whoever creates charts).
  using ChartDisposer = void (*)(SfcChart* chart);

  // Reserves the heaps (a failure leaves the store not ready: see IsReady) and installs the code heap
  // as the compiler's. The contexts are empty, the label table has no slots, every chart pointer is null
  // and the chart count 0.
  explicit ProgramStore(const ProgramStoreSizes& sizes = ProgramStoreSizes());
  // Deletes the blocks of both contexts, the charts (through the disposer) and the unit list's
  // descriptors, releases the label table, and stops being the compiler's code heap when it is.
  ~ProgramStore();
  ProgramStore(const ProgramStore&) = delete;
  ProgramStore& operator=(const ProgramStore&) = delete;

  // False when a heap could not be reserved; GetSetupError then tells which.
  bool IsReady() const { return !setupError_.IsSet(); }
  const ErrorRecord& GetSetupError() const { return setupError_; }

  LightLogicContext& GetLightLogicContext() { return light_; }
  LogicContext& GetLogicContext() { return logic_; }
  LabelTable& GetLabelTable() { return labels_; }
  // The call descriptors of the program (null only when the store could not make its list).
  ProgramUnitList* GetUnitList() { return unitList_.get(); }
  // The function-block call objects of the program, in the order the readers linked them.
  CallTargetList& GetCallTargets() { return callTargets_; }

  // ---- SFC charts ----
  // The table of kChartCapacity chart pointers (null where no chart was created).
  SfcChart** GetChartTable() { return charts_; }
  uint32_t GetChartCount() const { return chartCount_; }
  // The highest index in use, -1 without charts.
  int32_t GetHighestChartIndex() const { return static_cast<int32_t>(chartCount_) - 1; }
  // The chart created last, null without charts.
  SfcChart* GetCurrentChart() const { return chartCount_ != 0 ? charts_[chartCount_ - 1] : nullptr; }
  // Stores a new chart at the next index and takes ownership of it; its index, or -1 when the table is
  // full (the chart stays the caller's).
  int32_t AddChart(SfcChart* chart);
  void SetChartDisposer(ChartDisposer disposer) { chartDisposer_ = disposer; }
  // Deletes every chart through the disposer and empties the table (count 0). Without a disposer the
  // charts are only forgotten.
  void DisposeCharts();

  // ---- Heaps ----
  Allocator& GetCodeHeap() { return codeHeap; }
  Allocator& GetLabelHeap() { return labelHeap; }
  Allocator& GetIlLabelHeap() { return ilLabelHeap; }
  Allocator& GetChartHeap() { return chartHeap; }
  // Makes this store's code heap the compiler's (callers that compile hold the compile lock).
  void InstallCodeHeap();
  // When this store's code heap is the compiler's, the compiler is left without one.
  void UninstallCodeHeap();

 private:
  ErrorRecord setupError_;
  LightLogicContext light_;
  LogicContext logic_;
  LabelTable labels_;
  std::unique_ptr<ProgramUnitList, void (*)(ProgramUnitList*)> unitList_;
  SfcChart* charts_[kChartCapacity] = {};
  uint32_t chartCount_ = 0;
  ChartDisposer chartDisposer_ = nullptr;
  CallTargetList callTargets_;
};

// The application's holder of its program stores and the accessors of the logic engine.
class ProgramStoreHost {
 public:
  // The event log stays the caller's; null is allowed (reports are then dropped).
  explicit ProgramStoreHost(EventLog* eventLog = nullptr);
  // Deletes both stores. Unregisters itself when it is the registered host.
  virtual ~ProgramStoreHost();
  ProgramStoreHost(const ProgramStoreHost&) = delete;
  ProgramStoreHost& operator=(const ProgramStoreHost&) = delete;

  virtual EventLog* GetEventLog() { return eventLog_; }

  // ---- Accessors of the store the caller works on (CurrentStore). Null when there is no store. ----
  virtual LightLogicContext* GetLightLogicContext();
  virtual LogicContext* GetLogicContext();
  virtual LabelTable* GetLabelTable();
  virtual ProgramUnitList* GetProgramUnitList();
  // The chart created last, the chart table with its highest index in use (-1 without charts).
  virtual SfcChart* GetCurrentSfcChart();
  virtual SfcChart** GetSfcChartTable(int32_t* highestIndex);

  // ---- The stores themselves ----
  virtual ProgramStore* GetActiveStore() { return active_.load(std::memory_order_acquire); }
  // Non-null only while a run-mode store is being read and switched in.
  virtual ProgramStore* GetIncomingStore() { return incoming_.load(std::memory_order_acquire); }
  // The incoming store becomes the active one and the incoming pointer is cleared; the old active store
  // is handed back for the caller to destroy (after it has detached what the new program keeps, such as
  // the cell arena). Nothing changes and null comes back when there is no incoming store.
  virtual std::unique_ptr<ProgramStore> MakeIncomingActive();

  // The store the accessors answer for: the incoming one on the reload thread or while the reload flag
  // is set (when there is one), else the active one.
  ProgramStore* CurrentStore();

  // Replaces the active store (the old one, if any, is handed back).
  std::unique_ptr<ProgramStore> SetActiveStore(std::unique_ptr<ProgramStore> store);
  // Sets the store that a run-mode store reads into and installs its code heap. A store that was already
  // incoming is handed back.
  std::unique_ptr<ProgramStore> SetIncomingStore(std::unique_ptr<ProgramStore> store);
  // Takes the incoming store away (a reload that failed) and installs the active store's code heap again.
  std::unique_ptr<ProgramStore> TakeIncomingStore();

  // The thread that reads a run-mode store (0: none).
  void SetReloadThread(platform::ThreadId thread) { reloadThread_.store(thread, std::memory_order_release); }
  platform::ThreadId GetReloadThread() const { return reloadThread_.load(std::memory_order_acquire); }
  // While set, every caller gets the incoming store's members.
  void SetReloadFlag(bool on) { reloadFlag_.store(on ? 1 : 0, std::memory_order_release); }
  bool IsReloadFlagSet() const { return reloadFlag_.load(std::memory_order_acquire) != 0; }

 private:
  EventLog* eventLog_;
  std::atomic<ProgramStore*> active_{nullptr};
  std::atomic<ProgramStore*> incoming_{nullptr};
  std::atomic<platform::ThreadId> reloadThread_{0};
  std::atomic<int32_t> reloadFlag_{0};
};

// The process's host (the application registers itself; null before). Registering null unregisters.
void SetProgramStoreHost(ProgramStoreHost* host);
ProgramStoreHost* GetProgramStoreHost();

}  // namespace control
