// The control runtime's heaps next to glibc malloc, each doing the same work in the same run:
//  - program load and unload: the variable objects, array element blocks and string buffers of a
//    program of 5,000 variables come from the variable heap (DynHeapMgr), a tenth of them are
//    resized and freed again by run-mode edits, and the whole program goes at once on unload
//    (Reset, which hands the pages back to the system, so the next load touches fresh pages)
//    -- against malloc/realloc/free of the same blocks, each freed one by one;
//  - run-mode edits on a loaded program: variables of edited rungs resized, dropped and made
//    again among the live blocks of the program -- against malloc/realloc/free;
//  - code generation: code blocks taken one after another from a code heap (HeapMgr), the newest
//    growing while it is generated, all dropped on unload -- against malloc/realloc and free;
//  - string churn on the IPC threads: short texts made and dropped in the locked string heap
//    (UTDynHeap) by one and by four threads, in sessions after which the heap is reset -- against
//    malloc/free.
// The ratios are printed after the table ("heap / malloc").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "control/base/heap_registry.h"
#include "control/base/heaps.h"

namespace {

constexpr int kVariables = 5000;

// Sizes of the blocks of one program load, in the order they are made: a variable object, and
// for arrays and strings their element block or text buffer.
struct LoadPattern {
  std::vector<size_t> sizes;
  std::vector<int> edited;  // indices that run-mode edits resize and later free
};

const LoadPattern& Pattern() {
  static const LoadPattern pattern = [] {
    LoadPattern p;
    std::mt19937 rng(42);
    for (int i = 0; i < kVariables; ++i) {
      const unsigned kind = rng() % 100;
      if (kind < 55) {
        p.sizes.push_back(40);  // Bool / DInt scalar
      } else if (kind < 75) {
        p.sizes.push_back(48);  // DReal scalar
      } else if (kind < 85) {
        p.sizes.push_back(56);  // array object ...
        p.sizes.push_back(4 * (1 + rng() % 256));  // ... and its element block
      } else if (kind < 95) {
        p.sizes.push_back(64);  // String object ...
        p.sizes.push_back(2 * (16 + rng() % 80));  // ... and its text buffer
      } else {
        p.sizes.push_back(96 + 8 * (rng() % 20));  // Timer, Counter, Structure
      }
    }
    for (size_t i = 0; i < p.sizes.size(); i += 10) p.edited.push_back(static_cast<int>(i));
    return p;
  }();
  return pattern;
}

void BM_LoadUnload_DynHeapMgr(benchmark::State& state) {
  control::DynHeapMgr heap;
  heap.Init(control::kVariableHeapSize);
  const LoadPattern& p = Pattern();
  std::vector<void*> blocks(p.sizes.size());
  for (auto _ : state) {
    for (size_t i = 0; i < p.sizes.size(); ++i) {
      blocks[i] = heap.Allocate(p.sizes[i]);
      std::memset(blocks[i], 0, p.sizes[i]);
    }
    for (int i : p.edited) blocks[i] = heap.Reallocate(blocks[i], p.sizes[i] * 2);
    for (int i : p.edited) heap.Free(blocks[i]);
    benchmark::DoNotOptimize(blocks.data());
    heap.Reset();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.sizes.size()));
}

void BM_LoadUnload_Malloc(benchmark::State& state) {
  const LoadPattern& p = Pattern();
  std::vector<void*> blocks(p.sizes.size());
  std::vector<bool> freed(p.sizes.size());
  for (auto _ : state) {
    for (size_t i = 0; i < p.sizes.size(); ++i) {
      blocks[i] = std::malloc(p.sizes[i]);
      std::memset(blocks[i], 0, p.sizes[i]);
    }
    for (int i : p.edited) blocks[i] = std::realloc(blocks[i], p.sizes[i] * 2);
    for (int i : p.edited) {
      std::free(blocks[i]);
      blocks[i] = nullptr;
    }
    benchmark::DoNotOptimize(blocks.data());
    for (void* b : blocks) std::free(b);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(p.sizes.size()));
}

// Edits on a loaded program: per iteration 100 variables are resized, 100 dropped and 100 made.
// After 50 iterations (5,000 edits) the program is downloaded afresh (outside the timing): the
// free-list heap fragments under long runs of edits, and this keeps every run within its size.
constexpr int kEditsPerIteration = 100;
constexpr int kIterationsPerProgram = 50;

template <class Heap>
void Edits(benchmark::State& state, Heap& heap) {
  const LoadPattern& p = Pattern();
  std::vector<void*> blocks(p.sizes.size());
  std::vector<size_t> sizes;
  auto load = [&] {
    sizes = p.sizes;
    for (size_t i = 0; i < sizes.size(); ++i) blocks[i] = heap.allocate(sizes[i]);
  };
  load();
  std::mt19937 rng(7);
  int round = 0;
  for (auto _ : state) {
    if (++round == kIterationsPerProgram) {
      state.PauseTiming();
      heap.unload(blocks);
      load();
      round = 0;
      state.ResumeTiming();
    }
    for (int k = 0; k < kEditsPerIteration; ++k) {
      const size_t i = rng() % blocks.size();
      sizes[i] = sizes[i] * 2 > 4096 ? 40 : sizes[i] * 2;
      if (void* moved = heap.reallocate(blocks[i], sizes[i])) {
        blocks[i] = moved;
      } else {
        state.SkipWithError("the heap ran out of room");
        return;
      }
      const size_t j = rng() % blocks.size();
      heap.release(blocks[j]);
      blocks[j] = heap.allocate(sizes[j]);
      if (!blocks[j]) {
        state.SkipWithError("the heap ran out of room");
        return;
      }
      std::memset(blocks[j], 0, sizes[j]);
    }
    benchmark::DoNotOptimize(blocks.data());
  }
  heap.unload(blocks);
  state.SetItemsProcessed(state.iterations() * kEditsPerIteration);
}

struct DynHeapOps {
  control::DynHeapMgr heap;
  DynHeapOps() { heap.Init(control::kVariableHeapSize); }
  void* allocate(size_t n) { return heap.Allocate(n); }
  void* reallocate(void* p, size_t n) { return heap.Reallocate(p, n); }
  void release(void* p) { heap.Free(p); }
  void unload(std::vector<void*>&) {
    nodes = heap.FreeNodeCount();
    carved = heap.HandedOutBytes();
    heap.Reset();
  }
  uint32_t nodes = 0;
  uint64_t carved = 0;
};

struct MallocOps {
  void* allocate(size_t n) { return std::malloc(n); }
  void* reallocate(void* p, size_t n) { return std::realloc(p, n); }
  void release(void* p) { std::free(p); }
  void unload(std::vector<void*>& blocks) {
    for (void*& b : blocks) {
      std::free(b);
      b = nullptr;
    }
  }
};

void BM_Edits_DynHeapMgr(benchmark::State& state) {
  DynHeapOps ops;
  Edits(state, ops);
  // The list that first fit walks, and what the heap had carved, at the last unload.
  state.counters["free_nodes"] = ops.nodes;
  state.counters["carved_kb"] = static_cast<double>(ops.carved) / 1024.0;
}

void BM_Edits_Malloc(benchmark::State& state) {
  MallocOps ops;
  Edits(state, ops);
}

// Code blocks of a program: 2,000 rungs of 8..200 code words, each grown twice while generated.
constexpr int kRungs = 2000;

int RungWords(int i) { return 8 + (i * 37) % 193; }

void BM_CodeGen_HeapMgr(benchmark::State& state) {
  control::HeapMgr heap;
  heap.Init(control::kProgramCodeHeapSize * 4);
  for (auto _ : state) {
    for (int i = 0; i < kRungs; ++i) {
      const size_t words = static_cast<size_t>(RungWords(i));
      void* block = heap.Allocate(words * sizeof(void*) / 2);
      block = heap.Reallocate(block, words * sizeof(void*) * 3 / 4);
      block = heap.Reallocate(block, words * sizeof(void*));
      std::memset(block, 0, words * sizeof(void*));
      benchmark::DoNotOptimize(block);
    }
    heap.Reset();
  }
  state.SetItemsProcessed(state.iterations() * kRungs);
}

void BM_CodeGen_Malloc(benchmark::State& state) {
  std::vector<void*> blocks(kRungs);
  for (auto _ : state) {
    for (int i = 0; i < kRungs; ++i) {
      const size_t words = static_cast<size_t>(RungWords(i));
      void* block = std::malloc(words * sizeof(void*) / 2);
      block = std::realloc(block, words * sizeof(void*) * 3 / 4);
      block = std::realloc(block, words * sizeof(void*));
      std::memset(block, 0, words * sizeof(void*));
      blocks[static_cast<size_t>(i)] = block;
      benchmark::DoNotOptimize(block);
    }
    for (void* b : blocks) std::free(b);
  }
  state.SetItemsProcessed(state.iterations() * kRungs);
}

// Short texts made and dropped: each thread keeps a window of 32 live strings of 8..40 characters and
// replaces its oldest one 256 times an iteration. The threads of a run share one heap, made afresh for the
// run, so that no run inherits another's free list.
//
// The string heap merges a freed block only with neighbours among the first 26 nodes of its free list.
// One thread frees its blocks in the order it made them, and each finds its neighbour near the head; when
// four threads take turns at the lock, freed blocks often find their free neighbours deeper in the list,
// stay unmerged, and the list fills with small fragments that first fit walks past and no later string
// fits: the heap keeps every byte, but a heap of any size runs out if the churn goes on long enough. So
// the churn runs in sessions: after every kIterationsPerSession iterations each thread drops its strings
// and the threads meet (outside the timing); the heap is then reset, as the runtime resets its string
// heap with the other heaps when a program is unloaded. The heap is sized to hold every string of a
// session even if no freed block is used again, so that no order in which the threads take the lock can
// exhaust it; the time the fragments cost first fit stays in the figure. The malloc baseline runs the
// same sessions.
constexpr int kStringsPerIteration = 256;
constexpr unsigned kLiveStrings = 32;
constexpr int64_t kIterationsPerSession = 16;
// The largest string (40 characters) with the heap's block header and rounding.
constexpr uint32_t kLargestStringBlock = 88;
constexpr uint32_t kSessionBytesPerThread =
    static_cast<uint32_t>(kIterationsPerSession * kStringsPerIteration) * kLargestStringBlock;

size_t StringBytes(unsigned n) { return 2 * (8 + (n * 13) % 33); }

class StringRun {
 public:
  StringRun(int threads, bool useHeap) : useHeap_(useHeap), sessionEnd_(threads, ResetHeap{this}) {
    ready_ = !useHeap || heap_.Init(kSessionBytesPerThread * static_cast<uint32_t>(threads));
  }
  bool Ready() const { return ready_; }
  void* Allocate(size_t bytes) { return useHeap_ ? heap_.Allocate(bytes) : std::malloc(bytes); }
  void Release(void* block) { useHeap_ ? heap_.Free(block) : std::free(block); }
  // Waits for every thread of the run to end its session; the last to arrive resets the heap.
  void EndSession() { sessionEnd_.arrive_and_wait(); }
  // A thread that stops early leaves the sessions, so the others do not wait for it.
  void Leave() { sessionEnd_.arrive_and_drop(); }
  // The longest free list that a session left behind (0 for malloc).
  uint32_t MostFreeNodes() const { return mostFreeNodes_; }

 private:
  struct ResetHeap {
    StringRun* run;
    void operator()() noexcept {
      if (!run->useHeap_) return;
      run->mostFreeNodes_ = std::max(run->mostFreeNodes_, run->heap_.FreeNodeCount());
      run->heap_.Reset();
    }
  };
  bool useHeap_;
  bool ready_ = false;
  uint32_t mostFreeNodes_ = 0;
  control::UTDynHeap heap_;
  std::barrier<ResetHeap> sessionEnd_;
};

// The run of the benchmark that runs now; made before its threads start and dropped after they end.
std::unique_ptr<StringRun> g_stringRun;

void MakeHeapRun(const benchmark::State& state) {
  g_stringRun = std::make_unique<StringRun>(state.threads(), true);
}
void MakeMallocRun(const benchmark::State& state) {
  g_stringRun = std::make_unique<StringRun>(state.threads(), false);
}
void DropStringRun(const benchmark::State&) { g_stringRun.reset(); }

void StringChurn(benchmark::State& state) {
  StringRun& run = *g_stringRun;
  if (!run.Ready()) {
    state.SkipWithError("the string heap could not be made");
    return;
  }
  void* live[kLiveStrings] = {};
  auto dropAll = [&] {
    for (void*& s : live) {
      if (s) run.Release(s);
      s = nullptr;
    }
  };
  unsigned n = 0;
  int64_t done = 0;
  for (auto _ : state) {
    for (int i = 0; i < kStringsPerIteration; ++i, ++n) {
      void*& slot = live[n % kLiveStrings];
      if (slot) run.Release(slot);
      const size_t bytes = StringBytes(n);
      slot = run.Allocate(bytes);
      if (slot == nullptr) {
        state.SkipWithError("the heap ran out");
        dropAll();
        run.Leave();
        return;
      }
      std::memset(slot, 0x41, bytes);
    }
    if (++done % kIterationsPerSession == 0) {
      state.PauseTiming();
      dropAll();
      run.EndSession();
      state.ResumeTiming();
    }
  }
  dropAll();
  state.SetItemsProcessed(state.iterations() * kStringsPerIteration);
  // Counters add up over the threads: one thread reports the run's.
  if (state.thread_index() == 0) state.counters["free_nodes"] = run.MostFreeNodes();
}

void BM_Strings_UTDynHeap(benchmark::State& state) { StringChurn(state); }
void BM_Strings_Malloc(benchmark::State& state) { StringChurn(state); }

BENCHMARK(BM_LoadUnload_DynHeapMgr);
BENCHMARK(BM_LoadUnload_Malloc);
BENCHMARK(BM_Edits_DynHeapMgr);
BENCHMARK(BM_Edits_Malloc);
BENCHMARK(BM_CodeGen_HeapMgr);
BENCHMARK(BM_CodeGen_Malloc);
BENCHMARK(BM_Strings_UTDynHeap)->Setup(MakeHeapRun)->Teardown(DropStringRun);
BENCHMARK(BM_Strings_UTDynHeap)->Threads(4)->Setup(MakeHeapRun)->Teardown(DropStringRun);
BENCHMARK(BM_Strings_Malloc)->Setup(MakeMallocRun)->Teardown(DropStringRun);
BENCHMARK(BM_Strings_Malloc)->Threads(4)->Setup(MakeMallocRun)->Teardown(DropStringRun);

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter reporter({{"BM_LoadUnload_DynHeapMgr", "BM_LoadUnload_Malloc", ""},
                                     {"BM_Edits_DynHeapMgr", "BM_Edits_Malloc", ""},
                                     {"BM_CodeGen_HeapMgr", "BM_CodeGen_Malloc", ""},
                                     {"BM_Strings_UTDynHeap", "BM_Strings_Malloc", ""},
                                     {"BM_Strings_UTDynHeap/threads:4", "BM_Strings_Malloc/threads:4", ""}},
                                    bench::PairRatioReporter::Clock::kCpu);
  return bench::RunWithRatios(argc, argv, reporter);
}
