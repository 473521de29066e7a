// One timer pass of the trend data store at its limits: 12 periods with 64 entries each, every entry with
// 10 pens, each entry due one sample (the main window's timer message for each of the 12 timer numbers),
// against the same 7,680 CExpression::Evaluate calls of the same compiled pens in a plain loop, in the
// same run. The pens are single tags (the fast path), sums of two tags and a scaled tag; the tags change
// value on every iteration. The ratio (pass / evaluations, CPU time) is printed after the table.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench/ratio_reporter.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/trend_data_store.h"
#include "platform/panel/panel_root.h"

namespace {

constexpr int kPeriods = hmi::kTrendTimerSlots;
constexpr int kEntriesPerPeriod = hmi::kTrendTimerSubscribers;
constexpr int kPens = hmi::kTrendMaxPens;
constexpr int kTags = 16;

// The sampling clock of the store (milliseconds).
uint32_t g_ticks = 100000;

struct Setting {
  std::unique_ptr<hmi::CTagDatabase> db = std::make_unique<hmi::CTagDatabase>();
  std::unique_ptr<hmi::CTrendDataStore> store;
  std::vector<hmi::CTag*> tags;
};

std::string TagName(int i) { return std::string("Tag") + char('0' + i / 10) + char('0' + i % 10); }
std::u16string TagName16(int i) {
  const std::string name = TagName(i);
  return std::u16string(name.begin(), name.end());
}

// The pen record of pen `pen` of entry `entry`: a tag, a sum of two tags, or a scaled product.
std::string PenRecord(int entry, int pen) {
  const std::string a = TagName((entry + pen) % kTags);
  const std::string b = TagName((entry * 3 + pen + 1) % kTags);
  switch (pen % 3) {
    case 0: return "\"" + a + "\" 0 ";
    case 1: return "\"" + a + " + " + b + "\" 0 ";
    default: return "\"" + a + " * 2\" 1 0 200 ";
  }
}

Setting& Once() {
  static Setting s = [] {
    Setting setting;
    hmi::SetGuiThread();
    for (int i = 0; i < kTags; ++i) {
      auto tag = std::make_unique<hmi::CTag>(TagName16(i));
      tag->SetDataType(hmi::kTagTypeAnalog);
      setting.db->InsertTag(std::move(tag));
    }
    setting.db->BindGroups(nullptr);
    for (int i = 0; i < kTags; ++i) {
      setting.tags.push_back(setting.db->FindTag(TagName16(i)));
    }
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "qz_trend_sampling_bench";
    std::filesystem::create_directories(root);
    platform::setPanelRoot(root);
    std::ostringstream file;
    file << "302 " << kPeriods * kEntriesPerPeriod << ' ';
    for (int p = 0; p < kPeriods; ++p) {
      for (int e = 0; e < kEntriesPerPeriod; ++e) {
        const int entry = p * kEntriesPerPeriod + e;
        file << "\"Panel@Trend" << entry << "\" 0 600 " << 1000 * (p + 1) << " 0 10 4 0 100 " << kPens << ' ';
        for (int pen = 0; pen < kPens; ++pen) file << PenRecord(entry, pen);
      }
    }
    std::ofstream(root / "GlobalTrendData.txt", std::ios::binary) << file.str();
    hmi::CreateTrendTimers(hmi::TrendKind::kRealTime);
    setting.store = std::make_unique<hmi::CTrendDataStore>(
        setting.db.get(), hmi::TrendClock{[] { return g_ticks; }, [] { return int64_t(1700000000); }});
    hmi::CProjectFile in(u"\\GlobalTrendData.txt", hmi::kOpenRead | hmi::kOpenExisting, 3, hmi::kEncodingAnsi);
    setting.store->LoadStore(in, platform::kNoWindow);
    return setting;
  }();
  return s;
}

bool Ready(benchmark::State& state, Setting& s) {
  if (s.store->Entries().size() != size_t(kPeriods * kEntriesPerPeriod) || !s.store->Problems().empty()) {
    state.SkipWithError("the store did not load whole");
    return false;
  }
  for (const auto& entry : s.store->Entries()) {
    if (entry->timerNumber == 0 || entry->pens.size() != size_t(kPens) || !entry->pens.back()->HasSamples()) {
      state.SkipWithError("an entry has no timer or a pen did not compile");
      return false;
    }
  }
  return true;
}

void BM_TimerPass_Store(benchmark::State& state) {
  Setting& s = Once();
  if (!Ready(state, s)) return;
  double v = 0;
  for (auto _ : state) {
    for (hmi::CTag* tag : s.tags) tag->SetValue(v += 1.0);
    ++g_ticks;
    // Every entry is due one sample now.
    for (const auto& entry : s.store->Entries()) entry->lastSampleTick = g_ticks - uint32_t(entry->period);
    for (int p = 0; p < kPeriods; ++p) s.store->OnTrendTimer(hmi::kTrendTimerNumberBase + uint32_t(p));
  }
  state.SetItemsProcessed(state.iterations() * kPeriods * kEntriesPerPeriod * kPens);
}

void BM_TimerPass_Evaluate(benchmark::State& state) {
  Setting& s = Once();
  if (!Ready(state, s)) return;
  double v = 0;
  double sink = 0;
  for (auto _ : state) {
    for (hmi::CTag* tag : s.tags) tag->SetValue(v += 1.0);
    for (const auto& entry : s.store->Entries()) {
      for (const auto& pen : entry->pens) {
        double value = 0;
        pen->expression.Evaluate(&value, s.db.get());
        sink += value;
      }
    }
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * kPeriods * kEntriesPerPeriod * kPens);
}

BENCHMARK(BM_TimerPass_Store);
BENCHMARK(BM_TimerPass_Evaluate);

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter reporter({{"BM_TimerPass_Store", "BM_TimerPass_Evaluate",
                                      "(12 periods x 64 entries x 10 pens: a timer pass against the evaluations)"}});
  return bench::RunWithRatios(argc, argv, reporter);
}
