/*
 * Builds, switches and tears down the objects that each hold one loaded program. A store reserves
 * its four heaps, keeps the first failure in its set-up error, and makes its code heap the
 * compiler's, a setting shared by the whole process. The host keeps an active and an incoming
 * store in atomic pointers, and its accessors for contexts, labels, units and charts all choose
 * between them through CurrentStore. A reload starts with SetIncomingStore and ends in
 * MakeIncomingActive or TakeIncomingStore. Stores enter and leave the host as unique_ptr, so a
 * replaced store is destroyed by the caller, not by the host.
 */
#include "control/logic/program_store.h"

#include <atomic>
#include <new>

#include "control/logic/compiler/code_block.h"
#include "control/logic/compiler/program_unit_list.h"

namespace control {

namespace {

// Failure sites of the store's set-up (module kModuleProgramBuilder).
enum : uint32_t {
  kSiteCodeHeap = 61,
  kSiteLabelHeap = 62,
  kSiteIlLabelHeap = 63,
  kSiteChartHeap = 64,
  kSiteUnitList = 65,
};

// Borrowed, not owned: a host clears this pointer in its destructor when it is the registered one.
std::atomic<ProgramStoreHost*> g_host{nullptr};

// The nothrow form turns a failed allocation into null, which the store's constructor records as a
// set-up error.
ProgramUnitList* NewUnitList() { return new (std::nothrow) ProgramUnitList(); }
// A plain function, because the header only forward-declares ProgramUnitList; the delete needs the
// complete class included here.
void DeleteUnitList(ProgramUnitList* list) { delete list; }

}  // namespace

// ---- ProgramStore --------------------------------------------------------------------------------------

ProgramStore::ProgramStore(const ProgramStoreSizes& sizes)
    : labels_(&labelHeap, &ilLabelHeap), unitList_(NewUnitList(), &DeleteUnitList) {
  struct Reservation {
    Allocator* heap;
    bool ok;
    uint32_t site;
  };
  // Braced initialisers run in order, so Init is called on all four heaps even when an earlier one
  // has failed.
  const Reservation reservations[] = {
      {&codeHeap, codeHeap.Init(sizes.codeHeap), kSiteCodeHeap},
      {&labelHeap, labelHeap.Init(sizes.labelHeap), kSiteLabelHeap},
      {&ilLabelHeap, ilLabelHeap.Init(sizes.ilLabelHeap), kSiteIlLabelHeap},
      {&chartHeap, chartHeap.Init(sizes.chartHeap), kSiteChartHeap},
  };
  // The first failure wins: if the label and chart heaps both fail, the label heap is reported.
  // The heap's own record is preferred because it is more specific than the site code.
  for (const Reservation& r : reservations) {
    if (r.ok || setupError_.IsSet()) continue;
    if (r.heap->GetErrorRecord().IsSet()) {
      setupError_ = r.heap->GetErrorRecord();
    } else {
      setupError_.Set(kModuleProgramBuilder, r.site, kErrorHeapAllocation);
    }
  }
  if (!unitList_ && !setupError_.IsSet()) setupError_.Set(kModuleProgramBuilder, kSiteUnitList, kErrorHeapAllocation);
  InstallCodeHeap();
}

ProgramStore::~ProgramStore() {
  CompileLock lock;
  // The blocks' code and objects came from this store's code heap: free them there, whatever heap the
  // compiler uses at the moment.
  Allocator* const previous = control::GetCodeHeap();
  SetCodeHeap(&codeHeap);
  light_.DeleteBlocks();
  logic_.DeleteBlocks();
  DisposeCharts();
  unitList_.reset();
  labels_.Release();
  // This store's heap dies with it, so the compiler must not get it back; another store's heap is
  // restored.
  SetCodeHeap(previous == &codeHeap ? nullptr : previous);
}

int32_t ProgramStore::AddChart(SfcChart* chart) {
  if (chart == nullptr || chartCount_ >= kChartCapacity) return -1;
  // Null was refused above, so the entries below chartCount_ hold real charts without gaps.
  charts_[chartCount_] = chart;
  return static_cast<int32_t>(chartCount_++);
}

void ProgramStore::DisposeCharts() {
  for (uint32_t i = 0; i < chartCount_; ++i) {
    if (charts_[i] != nullptr && chartDisposer_ != nullptr) chartDisposer_(charts_[i]);
    charts_[i] = nullptr;
  }
  chartCount_ = 0;
}

void ProgramStore::InstallCodeHeap() {
  CompileLock lock;
  SetCodeHeap(&codeHeap);
}

void ProgramStore::UninstallCodeHeap() {
  CompileLock lock;
  // The test keeps a store from removing a heap that another store has installed since.
  if (control::GetCodeHeap() == &codeHeap) SetCodeHeap(nullptr);
}

// ---- ProgramStoreHost ----------------------------------------------------------------------------------

ProgramStoreHost::ProgramStoreHost(EventLog* eventLog) : eventLog_(eventLog) {}

ProgramStoreHost::~ProgramStoreHost() {
  ProgramStoreHost* self = this;
  // Clears the registration only if it still names this host. A failed exchange overwrites just
  // the local `self`.
  g_host.compare_exchange_strong(self, nullptr);
  delete incoming_.exchange(nullptr);
  delete active_.exchange(nullptr);
}

ProgramStore* ProgramStoreHost::CurrentStore() {
  ProgramStore* incoming = incoming_.load(std::memory_order_acquire);
  if (incoming != nullptr) {
    // Zero means that no thread is registered, so it is excluded before the ids are compared.
    const platform::ThreadId reloadThread = reloadThread_.load(std::memory_order_acquire);
    if (IsReloadFlagSet() || (reloadThread != 0 && reloadThread == platform::currentThreadId())) return incoming;
  }
  return active_.load(std::memory_order_acquire);
}

LightLogicContext* ProgramStoreHost::GetLightLogicContext() {
  ProgramStore* store = CurrentStore();
  return store != nullptr ? &store->GetLightLogicContext() : nullptr;
}

LogicContext* ProgramStoreHost::GetLogicContext() {
  ProgramStore* store = CurrentStore();
  return store != nullptr ? &store->GetLogicContext() : nullptr;
}

LabelTable* ProgramStoreHost::GetLabelTable() {
  ProgramStore* store = CurrentStore();
  return store != nullptr ? &store->GetLabelTable() : nullptr;
}

ProgramUnitList* ProgramStoreHost::GetProgramUnitList() {
  ProgramStore* store = CurrentStore();
  return store != nullptr ? store->GetUnitList() : nullptr;
}

SfcChart* ProgramStoreHost::GetCurrentSfcChart() {
  ProgramStore* store = CurrentStore();
  return store != nullptr ? store->GetCurrentChart() : nullptr;
}

SfcChart** ProgramStoreHost::GetSfcChartTable(int32_t* highestIndex) {
  ProgramStore* store = CurrentStore();
  if (highestIndex != nullptr) *highestIndex = store != nullptr ? store->GetHighestChartIndex() : -1;
  return store != nullptr ? store->GetChartTable() : nullptr;
}

std::unique_ptr<ProgramStore> ProgramStoreHost::MakeIncomingActive() {
  ProgramStore* incoming = incoming_.load(std::memory_order_acquire);
  if (incoming == nullptr) return nullptr;
  // The new store is published as active before the incoming pointer is cleared. In the opposite
  // order a caller on the reload thread could briefly get the old program.
  std::unique_ptr<ProgramStore> old(active_.exchange(incoming, std::memory_order_acq_rel));
  incoming_.store(nullptr, std::memory_order_release);
  incoming->InstallCodeHeap();
  return old;
}

std::unique_ptr<ProgramStore> ProgramStoreHost::SetActiveStore(std::unique_ptr<ProgramStore> store) {
  // Must come before release() below, which empties `store`.
  if (store) store->InstallCodeHeap();
  return std::unique_ptr<ProgramStore>(active_.exchange(store.release(), std::memory_order_acq_rel));
}

std::unique_ptr<ProgramStore> ProgramStoreHost::SetIncomingStore(std::unique_ptr<ProgramStore> store) {
  if (store) store->InstallCodeHeap();
  return std::unique_ptr<ProgramStore>(incoming_.exchange(store.release(), std::memory_order_acq_rel));
}

std::unique_ptr<ProgramStore> ProgramStoreHost::TakeIncomingStore() {
  std::unique_ptr<ProgramStore> taken(incoming_.exchange(nullptr, std::memory_order_acq_rel));
  if (ProgramStore* active = active_.load(std::memory_order_acquire)) {
    active->InstallCodeHeap();
  } else if (taken) {
    // Without an active store there is no heap to go back to, and the caller may destroy the taken
    // store at once.
    taken->UninstallCodeHeap();
  }
  return taken;
}

void SetProgramStoreHost(ProgramStoreHost* host) { g_host.store(host, std::memory_order_release); }
ProgramStoreHost* GetProgramStoreHost() { return g_host.load(std::memory_order_acquire); }

}  // namespace control
