// Fetchput downloading a 100 MB file from lighttpd on loopback (the program, as a panel runs it, with its
// progress to /dev/null and its input closed) against curl downloading the same file from the same server
// into the same folder. Every iteration is one download by one program; the ratio of the medians of the
// real time per iteration (nine repetitions, interleaved) is printed after the table.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/ratio_reporter.h"
#include "platform/panel/panel_root.h"
#include "platform/testing/test_support.h"
#include "utilities/fetchput/web_server_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uintmax_t kBytes = 100u << 20;

// The panel root with its "Storage Card" folder, and the web server with the file.
struct World {
  World() : root("qz-fetchput-bench") {
    if (!root.ok()) {
      error = "no scratch panel root";
      return;
    }
    if (!fetchput::testing::HaveWebServer()) {
      error = "lighttpd is not installed";
      return;
    }
    card = platform::panelRoot() / "Storage Card";
    fs::create_directories(card);
    web = std::make_unique<fetchput::testing::WebServer>(platform::panelRoot() / "web");
    if (!web->up()) {
      error = "lighttpd did not start";
      return;
    }
    // 100 MB of a repeating pattern that no block boundary lines up with.
    std::ofstream out(web->www() / "big.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7919 + i / 1031) & 0xFF);
    for (uintmax_t written = 0; written < kBytes; written += block.size()) out.write(block.data(), block.size());
  }
  bench::ScratchPanelRoot root;
  std::string error;
  fs::path card;
  std::unique_ptr<fetchput::testing::WebServer> web;
};

World& TheWorld() {
  static World world;
  return world;
}

// Runs the program with its standard input and output on /dev/null; true when it ended with 0 and left the
// whole file.
bool Download(const std::string& program, const std::vector<std::string>& args, const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
  std::string line = "exec \"$0\"";
  for (size_t i = 0; i < args.size(); ++i) line += " \"$" + std::to_string(i + 1) + "\"";
  std::vector<std::string> all = {"-c", line + " </dev/null >/dev/null", program};
  all.insert(all.end(), args.begin(), args.end());
  const qztest::ProgramRun run = qztest::runProgram("/bin/sh", all, 120s);
  return run.code == 0 && fs::exists(file) && fs::file_size(file) == kBytes;
}

void BM_FetchputDownload(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const fs::path file = w.card / "fetchput.bin";
  const std::string program = (qztest::binDir() / "Fetchput").string();
  bool whole = true;
  for (auto _ : state) whole = Download(program, {"COPY", w.web->url("/big.bin"), "\\Storage Card\\fetchput.bin"}, file) && whole;
  if (!whole) return state.SkipWithError("Fetchput did not download the whole file");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_CurlDownload(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const fs::path file = w.card / "curl.bin";
  bool whole = true;
  for (auto _ : state) whole = Download("/usr/bin/curl", {"-sf", "-o", file.string(), w.web->url("/big.bin")}, file) && whole;
  if (!whole) return state.SkipWithError("curl did not download the whole file");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchputDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter::Figure figure;
  figure.unit = "ns";
  bench::PairRatioReporter reporter(
      {{"BM_FetchputDownload/real_time", "BM_CurlDownload/real_time",
        "(100 MB from lighttpd on loopback: Fetchput against curl)"}},
      bench::PairRatioReporter::Clock::kReal, figure);
  bench::InitializeRepeated(argc, argv, "0.5s");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
