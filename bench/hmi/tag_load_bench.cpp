// Loading a generated tag file of 100,000 tags (tools/projgen tags-many, binary form, the tags in shuffled
// order) into a tag database: open, header, every record, the table in name order and the published
// list. The baseline, measured in the same run, reads the same file's bytes into memory. The ratio
// "load / read" is printed after the table (wall time per load).
//
// The file is made at build time in <build>/projgen/tags-100k/Tags.bin (target hmi_tag_load_bench_file);
// QZ_TAG_LOAD_FILE names another one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/hmi/tags_100k.h"
#include "bench/ratio_reporter.h"
#include "hmi/base/project_file.h"
#include "hmi/tags/tag_database.h"
#include "platform/fs/file.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view kPanelPath = bench::kTags100kPanelPath;
int32_t g_expectedCount = 0;

void BM_ReadFileBytes(benchmark::State& state) {
  std::vector<char> bytes;
  for (auto _ : state) {
    platform::File file;
    if (!file.open(platform::PathArg(kPanelPath), platform::FileAccess::Read,
                   platform::Disposition::OpenExisting)) {
      state.SkipWithError("the tag file cannot be opened");
      return;
    }
    uint64_t size = 0;
    file.size(&size);
    bytes.resize(size_t(size));
    size_t done = 0, total = 0;
    while (total < bytes.size() && file.read(bytes.data() + total, bytes.size() - total, &done) && done > 0)
      total += done;
    benchmark::DoNotOptimize(bytes.data());
    if (total != bytes.size()) {
      state.SkipWithError("short read");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_LoadTagDatabase(benchmark::State& state) {
  for (auto _ : state) {
    auto db = std::make_unique<hmi::CTagDatabase>();
    hmi::CProjectFile file(kPanelPath);
    hmi::CTagDatabase::LoadOptions options;
    options.publish = hmi::PublishMode::kOwner;
    const auto result = db->LoadTags(file, options);
    if (!result.ok || db->GetCount() != g_expectedCount) {
      state.SkipWithError(("load failed: " + platform::toUtf8(result.message)).c_str());
      return;
    }
    benchmark::DoNotOptimize(db->GetTag(0));
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.counters["tags"] = g_expectedCount;
}

BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LoadTagDatabase)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  const bench::Tags100kPanel panel("qz_tag_load_bench");
  if (!panel.ok()) return 1;
  const fs::path source = panel.source();
  {
    hmi::CTagDatabase probe;
    hmi::CProjectFile file(kPanelPath);
    const auto result = probe.LoadTags(file, {});
    g_expectedCount = result.count;
    if (!result.ok) {
      std::fprintf(stderr, "%s does not load: %s\n", source.string().c_str(),
                   platform::toUtf8(result.message).c_str());
      return 1;
    }
    std::printf("%s: %d tags, %d published\n", source.string().c_str(), probe.GetCount(),
                probe.CountPublished());
  }
  bench::PairRatioReporter reporter(
      {{"BM_LoadTagDatabase/min_time:2.000/real_time", "BM_ReadFileBytes/min_time:2.000/real_time",
        "(load / read of the same file)"}},
      bench::PairRatioReporter::Clock::kReal);
  return bench::RunWithRatios(argc, argv, reporter);
}
