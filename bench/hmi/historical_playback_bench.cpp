// One page of a historical trend from the data log: 10 pens x 3,600 one-second samples (an hour) loaded
// by the playback engine from a day file in which the 10 tags were logged every second (written by the
// data log's own writer on a simulated clock), next to a sequential read of the same 36,000 x 20 bytes
// from the same file, in the same run. The ratio (of real time) is printed after the table.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_file_read.h"
#include "bench/bench_run.h"
#include "bench/hmi/logged_tags_bench.h"
#include "bench/ratio_reporter.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/datalog/data_log_database.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/historical_playback.h"
#include "hmi/trends/trend_data_store.h"
#include "platform/fs/panel_path.h"
#include "platform/time/calendar.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"

namespace {

constexpr int kPens = hmi::kTrendMaxPens;
constexpr int kSeconds = 3600;
constexpr int64_t kSecond = 1000000000;
const char16_t* const kHistory = u"\\History\\";

// A window that keeps every pen's pixel rows.
class Window : public hmi::IHistoricalPlaybackHost {
 public:
  bool IsShown() const override { return true; }
  void ShowError(int32_t error) override { lastError = error; }
  void UpdateButtonsForState() override {}
  void LayoutBar() override {}
  void ApplyValueRange() override {}
  bool HasPixelBuffer(size_t) const override { return true; }
  int32_t ValueToPixel(double value) const override { return static_cast<int32_t>(value) % 200; }
  void SetPixel(size_t pen, int32_t slot, int32_t row) override { pixels[pen][size_t(slot)] = row; }
  void RestoreDisplay() override {}
  void RestoreReplayButtons() override {}
  void OnReplayEnd() override {}
  bool RunRangeDialog(int32_t, hmi::HistoricalQuery*) override { return false; }
  std::vector<std::vector<int32_t>> pixels = std::vector<std::vector<int32_t>>(kPens, std::vector<int32_t>(kSeconds));
  int32_t lastError = 0;
};

struct Setting {
  platform::SimClock clock;
  std::unique_ptr<hmi::CTagDatabase> db = std::make_unique<hmi::CTagDatabase>();
  std::unique_ptr<hmi::CHistoricalTrendDataStore> store;
  std::unique_ptr<hmi::CDataLogDatabase> reader;
  Window window;
  std::unique_ptr<hmi::CHistoricalPlayback> engine;
  std::string dataPath;
  bool ok = false;
};

Setting& Once() {
  static Setting s;
  static const bool made = [] {
    hmi::SetGuiThread();
    platform::setClock(&s.clock);
    s.clock.setWallClockNs((1700000000 / 86400 * 86400 + 10 * 3600) * kSecond);
    // Today 10:00 to 10:59:59 of the simulated clock.
    bench::AddLoggedTags(*s.db, kPens);
    if (!bench::WriteLoggedSeconds(s.clock, *s.db, kHistory, kPens, kSeconds,
                                   [](int i, int k) { return k + 100.0 * i; }, &s.dataPath))
      return false;
    std::ostringstream file;
    file << "302 1 \"Panel@History\" 0 " << kSeconds << " 1000 0 600 5 0 100 " << kPens << ' ';
    for (int i = 0; i < kPens; ++i) file << "\"Tag" << i << "\" 0 ";
    file << "1 ";
    std::ofstream(platform::resolvePanelPath(u"\\GlobalHistoricalTrendData.txt"), std::ios::binary) << file.str();
    hmi::CreateTrendTimers(hmi::TrendKind::kHistorical);
    s.store = std::make_unique<hmi::CHistoricalTrendDataStore>(s.db.get());
    hmi::CProjectFile in(u"\\GlobalHistoricalTrendData.txt", hmi::kOpenRead | hmi::kOpenExisting, 3, hmi::kEncodingAnsi);
    s.store->LoadStore(in, platform::kNoWindow);
    if (s.store->Entries().size() != 1) return false;
    auto& entry = static_cast<hmi::HistoricalTrendDataEntry&>(*s.store->Entries()[0]);
    s.reader = std::make_unique<hmi::CDataLogDatabase>(platform::WindowId{}, kHistory, 0);
    s.engine = std::make_unique<hmi::CHistoricalPlayback>(s.window, *s.store, entry, s.db.get());
    s.engine->SetReader(s.reader.get());
    const platform::SystemTime today = platform::localNow();
    hmi::HistoricalQuery query;
    query.year = today.year;
    query.month = today.month;
    query.day = today.day;
    s.engine->SetQuery(query);
    return s.engine->PrepareRange() == 1;
  }();
  s.ok = made;
  return s;
}

void BM_LoadPage(benchmark::State& state) {
  Setting& s = Once();
  if (!s.ok) return state.SkipWithError("the day or the trend was not made");
  for (auto _ : state) {
    if (!s.engine->LoadDataLogPage()) return state.SkipWithError("the page did not load");
  }
  // The first record of the day is the page's first sample; the reader holds the last one back.
  if (s.engine->ShownSamples() < kSeconds - 1) state.SkipWithError("a short page");
  state.SetItemsProcessed(state.iterations() * kPens * kSeconds);
}
BENCHMARK(BM_LoadPage)->Unit(benchmark::kMicrosecond);

void BM_LoadPage_SequentialRead(benchmark::State& state) {
  Setting& s = Once();
  if (!s.ok) return state.SkipWithError("the day or the trend was not made");
  bench::ReadFileEachIteration(state, s.dataPath, size_t(kPens) * kSeconds * sizeof(hmi::DataLogRecord),
                               hmi::kDataHeaderSize);
  state.SetItemsProcessed(state.iterations() * kPens * kSeconds);
}
BENCHMARK(BM_LoadPage_SequentialRead)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchPanelRoot root("qz_historical_playback_bench");
  if (!root.ok()) return 1;
  bench::PairRatioReporter reporter({{"BM_LoadPage", "BM_LoadPage_SequentialRead",
                                      "(a page of 10 pens x 3,600 s from a day file / a sequential read of the same bytes)"}},
                                    bench::PairRatioReporter::Clock::kReal);
  const int result = bench::RunWithRatios(argc, argv, reporter);
  platform::setClock(nullptr);
  return result;
}
