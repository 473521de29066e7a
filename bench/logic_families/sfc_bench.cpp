// The scan of the SFC demo (the generator's sfc preset) with its chart loaded 100 times from the build
// list, against the same scan of the same program without charts (the ladder alone), in the logic harness.
// The projects are written at start by the run-file generator into a temporary folder. After the table the
// ratio of the two scan times is printed, with the time per chart.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/ratio_reporter.h"
#include "control/logic/program_store.h"
#include "control/logic/testing/logic_harness.h"
#include "control/variables/variable.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCharts = 100;

fs::path& Folder() {
  static fs::path folder;
  return folder;
}

// The sfc preset twice: "charts" with a build list naming its chart 100 times, "plain" without one.
bool WriteProjects() {
  Folder() = fs::temp_directory_path() / ("qz-sfc-bench-" + std::to_string(std::random_device()()));
  const fs::path charts = Folder() / "charts";
  const fs::path plain = Folder() / "plain";
  const std::string command = "python3 -B " + std::string(QZ_SOURCE_DIR) + "/tools/runfile/gen_runfile.py preset sfc " +
                              charts.string() + " > /dev/null";
  if (std::system(command.c_str()) != 0) return false;
  std::ofstream list(charts / "BUILD.INC", std::ios::trunc);
  // Enable (id 25) switches every copy.
  for (int i = 0; i < kCharts; ++i) list << "CHART1.SFC, 0, 25, 1\n";
  list.close();
  fs::create_directories(plain);
  fs::copy_file(charts / "qzControl.run", plain / "qzControl.run", fs::copy_options::overwrite_existing);
  return true;
}

void Scan(benchmark::State& state, const char* project, uint32_t charts) {
  control::LogicHarness h;
  if (!h.Load((Folder() / project / "qzControl.run").string())) {
    state.SkipWithError(h.ErrorText().c_str());
    return;
  }
  if (h.Store().GetChartCount() != charts) {
    state.SkipWithError("unexpected chart count");
    return;
  }
  auto* scanTime = static_cast<control::DIntVariable*>(h.Find("#ScanTime"));
  scanTime->SetValue(10);
  for (auto _ : state) {
    if (h.Scan() != 0) {
      state.SkipWithError("a scan faulted");
      return;
    }
  }
  state.counters["charts"] = charts;
}

void BM_SfcDemo100Charts(benchmark::State& state) { Scan(state, "charts", kCharts); }
void BM_SfcDemoWithoutCharts(benchmark::State& state) { Scan(state, "plain", 0); }
BENCHMARK(BM_SfcDemo100Charts);
BENCHMARK(BM_SfcDemoWithoutCharts);

}  // namespace

int main(int argc, char** argv) {
  if (!WriteProjects()) {
    std::fprintf(stderr, "sfc_bench: the run-file generator failed\n");
    return 1;
  }
  bench::PairRatioReporter::Figure figure;
  figure.unit = "ns/scan";
  bench::PairRatioReporter reporter({{"BM_SfcDemo100Charts", "BM_SfcDemoWithoutCharts", "(100 charts per scan)"}},
                                    bench::PairRatioReporter::Clock::kCpu, figure);
  const int rc = bench::RunWithRatios(argc, argv, reporter);
  std::error_code ec;
  fs::remove_all(Folder(), ec);
  return rc;
}
