// The JScript engine, in the same run: a loop of 100,000 reads of an object's property, each through
// IDispatch::Invoke (the object as a named item), against the same loop over a plain script object.
// Each iteration parses and runs the text.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"
#include "bench/script_engine_bench_support.h"
#include "platform/jscript/jscript.h"

using namespace platform::com;

namespace {

constexpr int kReads = 100000;

void readLoop(benchmark::State& state, const char16_t* text) {
  scriptbench::EngineWithCounter e(platform::jscript::makeEngine());
  for (auto _ : state) {
    if (!e.run(text)) {
      state.SkipWithError("the script failed");
      return;
    }
  }
  state.counters["reads/s"] = benchmark::Counter(kReads, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_JsInvokeReads(benchmark::State& state) {
  readLoop(state, u"(function () { var x; for (var i = 0; i < 100000; i++) x = Counter.Value; })();");
}

void BM_JsPlainObjectReads(benchmark::State& state) {
  readLoop(state,
           u"(function () { var plain = {Value: 1}; var x; for (var i = 0; i < 100000; i++) x = plain.Value; })();");
}

BENCHMARK(BM_JsPlainObjectReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsInvokeReads)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter::Figure figure;
  figure.unit = "ns";
  bench::PairRatioReporter reporter(
      {{"BM_JsInvokeReads", "BM_JsPlainObjectReads", "(100,000 property reads through Invoke, per run)"}},
      bench::PairRatioReporter::Clock::kCpu, figure);
  return bench::RunWithRatios(argc, argv, reporter);
}
