// The HMI program's memory pool next to glibc malloc, doing the same work in the same run: each
// thread keeps a window of 256 live blocks and per step frees the oldest and takes a new one.
//  - mixed: sizes of the HMI's records and text buffers, 1 to 2048 bytes across all eight size
//    classes, with one block in 64 larger than any class (4 to 64 KB, the private heap);
//  - large: only blocks of 4 to 64 KB (every one through the private heap and its table).
// Each runs on 1 thread and on 4 threads sharing one pool (its one lock) or the process's malloc.
// The ratios are printed after the table ("pool / malloc", wall time per step).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "hmi/base/memory_pool.h"

namespace {

constexpr size_t kWindow = 256;
constexpr size_t kPatternLength = 4096;

enum class Mix { kMixed, kLarge };

std::vector<size_t> MakePattern(Mix mix, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<size_t> sizes;
  for (size_t i = 0; i < kPatternLength; ++i) {
    if (mix == Mix::kLarge || rng() % 64 == 0) {
      sizes.push_back(4096 + rng() % (60 * 1024));
    } else {
      // Small records are the most common, text buffers of up to 2 KB the rarest.
      const unsigned shift = rng() % 100 < 70 ? rng() % 4 : 4 + rng() % 4;  // class 0-3, or 4-7
      const size_t top = size_t{16} << shift;
      sizes.push_back(top / 2 + 1 + rng() % (top / 2));
    }
  }
  return sizes;
}

hmi::MemoryPool& BenchPool() {
  static hmi::MemoryPool pool;
  return pool;
}

template <typename AllocFn, typename FreeFn>
void Churn(benchmark::State& state, Mix mix, AllocFn alloc, FreeFn release) {
  const std::vector<size_t> sizes = MakePattern(mix, 7u + static_cast<unsigned>(state.thread_index()));
  std::vector<void*> live(kWindow, nullptr);
  size_t step = 0;
  for (auto _ : state) {
    void*& slot = live[step % kWindow];
    release(slot);
    const size_t size = sizes[step % kPatternLength];
    slot = alloc(size);
    static_cast<char*>(slot)[0] = 1;  // touch it, as a caller would
    static_cast<char*>(slot)[size - 1] = 1;
    ++step;
  }
  for (void* p : live) release(p);
  state.SetItemsProcessed(state.iterations());
}

void BM_Mixed_Pool(benchmark::State& state) {
  Churn(state, Mix::kMixed, [](size_t n) { return BenchPool().Alloc(n); }, [](void* p) { BenchPool().Free(p); });
}
void BM_Mixed_Malloc(benchmark::State& state) {
  Churn(state, Mix::kMixed, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}
void BM_Large_Pool(benchmark::State& state) {
  Churn(state, Mix::kLarge, [](size_t n) { return BenchPool().Alloc(n); }, [](void* p) { BenchPool().Free(p); });
}
void BM_Large_Malloc(benchmark::State& state) {
  Churn(state, Mix::kLarge, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}

BENCHMARK(BM_Mixed_Pool)->UseRealTime();
BENCHMARK(BM_Mixed_Malloc)->UseRealTime();
BENCHMARK(BM_Mixed_Pool)->Threads(4)->UseRealTime();
BENCHMARK(BM_Mixed_Malloc)->Threads(4)->UseRealTime();
BENCHMARK(BM_Large_Pool)->UseRealTime();
BENCHMARK(BM_Large_Malloc)->UseRealTime();
BENCHMARK(BM_Large_Pool)->Threads(4)->UseRealTime();
BENCHMARK(BM_Large_Malloc)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter reporter({
      {"BM_Mixed_Pool/real_time", "BM_Mixed_Malloc/real_time", ""},
      {"BM_Mixed_Pool/real_time/threads:4", "BM_Mixed_Malloc/real_time/threads:4", ""},
      {"BM_Large_Pool/real_time", "BM_Large_Malloc/real_time", ""},
      {"BM_Large_Pool/real_time/threads:4", "BM_Large_Malloc/real_time/threads:4", ""}},
      bench::PairRatioReporter::Clock::kReal);
  return bench::RunWithRatios(argc, argv, reporter);
}
