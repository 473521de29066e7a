// One scan's worth of new device values and the tick's drain of the change queue, next to the same work
// on plain doubles in the same run.
//  - scan: 10,000 device tags each get a new raw value through the main window's store path
//    (StoreTagValue from a driver: conversion, the store, the change queue), then the change queue is
//    drained to each tag's dependant (a script slot whose trigger does nothing);
//  - plain: the same 10,000 doubles stored into an array with a change test, the changed indexes kept in
//    a list, then the list walked with one call per entry.
// A tick is 100 ms: the scan's time per iteration is printed next to it ("of a tick").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "hmi/app/main_frame.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace {

constexpr int32_t kTags = 10000;
constexpr int32_t kScriptSlot = 9001;

// The dependants' side: counts the triggers so that the calls are not optimised away.
class CountingScripts : public hmi::IScriptServices {
 public:
  int64_t triggers = 0;
  void TriggerScriptSlot(int32_t) override { ++triggers; }
};

struct ScanSetup {
  CountingScripts scripts;
  std::unique_ptr<hmi::CMainFrame> frame;
  std::vector<hmi::CTag*> tags;

  ScanSetup() {
    hmi::MainFrameServices services;
    services.scripts = &scripts;
    frame = std::make_unique<hmi::CMainFrame>(true, false, false, services);
    auto database = std::make_unique<hmi::CTagDatabase>();
    for (int32_t i = 0; i < kTags; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "Device%05d", i);
      auto tag =
          std::make_unique<hmi::CTag>(std::u16string(name, name + std::char_traits<char>::length(name)));
      tag->SetDataType(hmi::kTagTypeAnalog);
      tag->SetKind(hmi::kTagKindDevice);
      tag->AddDependant(kScriptSlot, 1);
      database->InsertTag(std::move(tag));
    }
    database->BindGroups(nullptr);
    frame->m_tags.tagDatabase = std::move(database);
    frame->changeQueue = hmi::CTagChangeQueue::ForTags(kTags);
    for (int32_t i = 0; i < kTags; ++i) tags.push_back(frame->TagDatabase()->GetTag(i));
  }
};

void BM_Scan_StoreAndDrain(benchmark::State& state) {
  ScanSetup setup;
  double v = 1.0;
  for (auto _ : state) {
    hmi::TagWriteValue value{};
    for (hmi::CTag* tag : setup.tags) {
      value.analog = v;
      setup.frame->StoreTagValue(*tag, hmi::kFieldValue, value, hmi::kStoreFromDriver, hmi::kTagStatusGood);
    }
    setup.frame->DrainChangeQueue();
    v += 1.0;
  }
  if (setup.scripts.triggers != static_cast<int64_t>(state.iterations()) * kTags)
    state.SkipWithError("lost a change");
  state.SetItemsProcessed(state.iterations() * kTags);
}

// The plain form: a changed value goes into a list of changed indexes, and each entry is handed on.
__attribute__((noinline)) void PlainDependant(int64_t* counter) { ++*counter; }

void BM_Scan_Plain(benchmark::State& state) {
  std::vector<double> values(kTags, 0.0);
  std::vector<int32_t> changed;
  changed.reserve(kTags);
  int64_t triggers = 0;
  double v = 1.0;
  for (auto _ : state) {
    for (int32_t i = 0; i < kTags; ++i) {
      if (values[size_t(i)] != v) {
        values[size_t(i)] = v;
        changed.push_back(i);
      }
    }
    for ([[maybe_unused]] int32_t i : changed) PlainDependant(&triggers);
    changed.clear();
    benchmark::ClobberMemory();
    v += 1.0;
  }
  benchmark::DoNotOptimize(triggers);
  state.SetItemsProcessed(state.iterations() * kTags);
}

BENCHMARK(BM_Scan_StoreAndDrain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scan_Plain)->Unit(benchmark::kMicrosecond);

// Prints the scan's share of one 100 ms tick after the table.
class TickShareReporter : public bench::PairRatioReporter {
 public:
  using PairRatioReporter::PairRatioReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      if (r.benchmark_name() == "BM_Scan_StoreAndDrain") scanSeconds_ = r.GetAdjustedRealTime() / 1e6;
    }
    PairRatioReporter::ReportRuns(runs);
  }
  void Finalize() override {
    PairRatioReporter::Finalize();
    if (scanSeconds_ > 0) {
      std::printf("scan of %d stores and the drain: %.3f ms = %.2f %% of a 100 ms tick\n", kTags,
                  scanSeconds_ * 1e3, scanSeconds_ / 0.1 * 100.0);
    }
  }

 private:
  double scanSeconds_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  TickShareReporter reporter({{"BM_Scan_StoreAndDrain", "BM_Scan_Plain", "(10,000 stores and the drain)"}},
                             bench::PairRatioReporter::Clock::kReal);
  return bench::RunWithRatios(argc, argv, reporter);
}
