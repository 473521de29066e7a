// Adding a sample to a full SPC array of 16,384 samples (the id looked up and the oldest sample dropped, as
// spcAddVal does) against a memmove of the same array's samples and a store of the new one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/ratio_reporter.h"
#include "scripts/spc/spc_arrays.h"

namespace {

constexpr uint32_t kSamples = 16384;

void BM_SpcAddVal(benchmark::State& state) {
  const double id = kestrune::CreateArray(kSamples);
  for (uint32_t i = 0; i < kSamples; ++i) kestrune::FindArray(id)->Add(i);
  double value = 0;
  for (auto _ : state) {
    kestrune::FindArray(id)->Add(value);
    value += 1;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(kestrune::FindArray(id)->Samples()[0]);
  kestrune::DeleteArray(id);
  state.counters["samples/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MemmoveSameArray(benchmark::State& state) {
  std::vector<double> samples(kSamples);
  double value = 0;
  for (auto _ : state) {
    std::memmove(samples.data(), samples.data() + 1, (kSamples - 1) * sizeof(double));
    samples[kSamples - 1] = value;
    value += 1;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(samples[0]);
  state.counters["samples/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_SpcAddVal);
BENCHMARK(BM_MemmoveSameArray);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::PairRatioReporter::Figure figure;
  figure.counter = "samples/s";
  figure.unit = "samples/s";
  bench::PairRatioReporter reporter(
      {{"BM_SpcAddVal", "BM_MemmoveSameArray", "(spcAddVal on 16,384 samples / a memmove of the same array)"}},
      bench::PairRatioReporter::Clock::kCpu, figure);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
