// The export of a logged day of a historical trend: 10 tags logged every second for an hour (36,000
// records, written by the data log's own writer on a simulated clock) exported to the UTF-16LE text file,
// next to writing the same bytes to a file with fwrite, in the same run. The figure is rows per second; the
// ratio (of real time) is printed after the table.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/hmi/logged_tags_bench.h"
#include "bench/ratio_reporter.h"
#include "hmi/base/gui_thread.h"
#include "hmi/datalog/data_log_database.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/historical_export.h"
#include "platform/fs/panel_path.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"

namespace {

constexpr int kTags = 10;
constexpr int kSeconds = 3600;
constexpr int64_t kSecond = 1000000000;
const char16_t* const kHistory = u"\\History\\";

struct Setting {
  platform::SimClock clock;
  hmi::TrendExportJob job;
  std::string bytes;  // what one export writes
  std::filesystem::path copy;
  bool ok = false;
};

Setting& Once() {
  static Setting s;
  static const bool made = [] {
    hmi::SetGuiThread();
    platform::setClock(&s.clock);
    s.clock.setWallClockNs((1700000000 / 86400 * 86400 + 10 * 3600) * kSecond);
    hmi::CTagDatabase db;
    bench::AddLoggedTags(db, kTags);
    if (!bench::WriteLoggedSeconds(s.clock, db, kHistory, kTags, kSeconds,
                                   [](int i, int k) { return k * 0.5 + 100.0 * i; }, nullptr))
      return false;
    for (int i = 0; i < kTags; ++i)
      s.job.pens.emplace_back(bench::LoggedTagName(i), db.FindTag(bench::LoggedTagName(i))->GetLogIndex());
    s.job.historyFolder = kHistory;
    s.job.prefix = u"HIST";
    s.job.windowKey = u"Panel@History";
    std::u16string path;
    if (hmi::ExportDataLogDay(s.job, &path) != 0) return false;
    std::ifstream in(platform::resolvePanelPath(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    s.bytes = text.str();
    s.copy = platform::resolvePanelPath(u"\\fwrite.tsv");
    return s.bytes.size() > size_t(kTags) * kSeconds * 100;
  }();
  s.ok = made;
  return s;
}

void BM_ExportDay(benchmark::State& state) {
  Setting& s = Once();
  if (!s.ok) return state.SkipWithError("the day was not made or not exported");
  for (auto _ : state) {
    if (hmi::ExportDataLogDay(s.job) != 0) return state.SkipWithError("the export failed");
  }
  state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * kTags * kSeconds, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()));
}
BENCHMARK(BM_ExportDay)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes written with fwrite in chunks of the export's size, the file flushed to the disk and
// renamed as the export does.
void BM_ExportDay_Fwrite(benchmark::State& state) {
  Setting& s = Once();
  if (!s.ok) return state.SkipWithError("the day was not made or not exported");
  const std::filesystem::path part = s.copy.string() + ".part";
  for (auto _ : state) {
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (f == nullptr) return state.SkipWithError("no file");
    for (size_t at = 0; at < s.bytes.size(); at += hmi::kTrendExportChunkBytes) {
      const size_t n = std::min(hmi::kTrendExportChunkBytes, s.bytes.size() - at);
      if (std::fwrite(s.bytes.data() + at, 1, n, f) != n) return state.SkipWithError("short write");
    }
    std::fflush(f);
    ::fdatasync(fileno(f));
    std::fclose(f);
    std::filesystem::rename(part, s.copy);
  }
  state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * kTags * kSeconds, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()));
}
BENCHMARK(BM_ExportDay_Fwrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchPanelRoot root("qz_trend_export_bench");
  if (!root.ok()) return 1;
  bench::PairRatioReporter reporter(
      {{"BM_ExportDay/real_time", "BM_ExportDay_Fwrite/real_time",
        "(10 tags x 3,600 records exported / the same bytes written with fwrite)"}},
      bench::PairRatioReporter::Clock::kReal);
  const int result = bench::RunWithRatios(argc, argv, reporter);
  platform::setClock(nullptr);
  return result;
}
