// Inserting 10,000 alarm rows into the owner-drawn alarm list, next to inserting the same keys with
// std::lower_bound into a vector kept in the same (descending) order, in the same run:
//  - newest: keys rising, as alarms arrive (every row goes to the top);
//  - refill: keys falling, as a display refills its list from its rows, newest first (every row goes to the
//    end: a walk from the top over the rows would pass all of them each time);
//  - mixed: the same keys in a shuffled order.
// A list iteration inserts all rows into a list of four shown columns (texts of 12 columns given, as the
// alarm display gives them); emptying the list again is not timed. The ratios (list / vector, real time
// per 10,000 rows) are printed after the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/ratio_reporter.h"
#include "hmi/base/memory_pool.h"
#include "hmi/objects/owner_draw_list.h"
#include "hmi/objects/owner_draw_list_testing.h"
#include "platform/window/window.h"

namespace {

constexpr int kRows = 10000;
constexpr int32_t kOrder[hmi::kOwnerDrawListColumns] = {0, 1, 7, 9, 2, 3, 4, 5, 6, 8, 10, 11};

struct Key {
  uint32_t high;
  uint32_t low;
};

enum class Order { kRising, kFalling, kShuffled };

std::vector<Key> Keys(Order order) {
  std::vector<Key> keys;
  keys.reserve(kRows);
  // Times in seconds with a sequence number: several alarms share a second.
  for (int i = 0; i < kRows; ++i) keys.push_back({1766100000u + static_cast<uint32_t>(i / 4), static_cast<uint32_t>(i)});
  if (order == Order::kFalling) std::reverse(keys.begin(), keys.end());
  if (order == Order::kShuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  return keys;
}

// A window for the list to live in, made once.
platform::WindowId Parent() {
  static const platform::WindowId parent = hmi::testing::MakeListParent(u"OwnerDrawListBenchParent");
  return parent;
}

void InsertIntoList(benchmark::State& state, Order order) {
  const std::vector<Key> keys = Keys(order);
  static hmi::AlarmListSettings settings;
  hmi::COwnerDrawListCtrl list(Parent(), nullptr, 10, 10, 600, 400, hmi::kDisplayListControlId, 1, 0);
  if (list.GetSafeHwnd() == platform::kNoWindow) {
    state.SkipWithError("the list cannot be made");
    return;
  }
  list.AttachSettings(&settings);
  list.SetupColumns(kOrder);
  const std::array<std::u16string, hmi::kOwnerDrawListColumns> texts = {
      u"19.12.26", u"10:15:07", u"ACT", u"HI", u"", u"100", u"Level high in tank 3", u"Tank_3.Level", u"Group 1",
      u"87.5", u"80", u""};
  std::array<const char16_t*, hmi::kOwnerDrawListColumns> pointers{};
  for (size_t i = 0; i < texts.size(); ++i) pointers[i] = texts[i].c_str();
  for (auto _ : state) {
    for (const Key& k : keys) {
      const int row = list.InsertRow(pointers.data(), k.high, k.low, kOrder, static_cast<int32_t>(k.low % 4),
                                     hmi::CMemoryPool::Alloc(32));
      benchmark::DoNotOptimize(row);
    }
    state.PauseTiming();
    if (list.GetRowCount() != kRows) state.SkipWithError("rows went missing");
    list.DeleteAllRows();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void InsertIntoVector(benchmark::State& state, Order order) {
  const std::vector<Key> keys = Keys(order);
  std::vector<uint64_t> rows;
  for (auto _ : state) {
    rows.clear();
    for (const Key& k : keys) {
      const uint64_t key = (uint64_t{k.high} << 32) | k.low;
      // Descending order, a new key before equal ones: the first element not greater than it.
      const auto at = std::lower_bound(rows.begin(), rows.end(), key, std::greater<uint64_t>());
      rows.insert(at, key);
    }
    benchmark::DoNotOptimize(rows.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Newest_List(benchmark::State& state) { InsertIntoList(state, Order::kRising); }
void BM_Newest_Vector(benchmark::State& state) { InsertIntoVector(state, Order::kRising); }
void BM_Refill_List(benchmark::State& state) { InsertIntoList(state, Order::kFalling); }
void BM_Refill_Vector(benchmark::State& state) { InsertIntoVector(state, Order::kFalling); }
void BM_Mixed_List(benchmark::State& state) { InsertIntoList(state, Order::kShuffled); }
void BM_Mixed_Vector(benchmark::State& state) { InsertIntoVector(state, Order::kShuffled); }

BENCHMARK(BM_Newest_List)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Newest_Vector)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refill_List)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refill_Vector)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed_List)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed_Vector)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchPanelRoot root("qz_owner_draw_list_bench");
  bench::PairRatioReporter reporter(
      {{"BM_Newest_List/real_time", "BM_Newest_Vector/real_time",
        "(10,000 alarm rows, each new one at the top, against std::lower_bound into a vector)"},
       {"BM_Refill_List/real_time", "BM_Refill_Vector/real_time", "(the same rows newest first: each at the end)"},
       {"BM_Mixed_List/real_time", "BM_Mixed_Vector/real_time",
        "(the same rows in a shuffled order)"}},
      bench::PairRatioReporter::Clock::kReal);
  return bench::RunWithRatios(argc, argv, reporter);
}
