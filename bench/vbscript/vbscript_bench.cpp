// The VBScript engine next to the panel's other ways of doing the same work, in the same run:
//   - a For loop of one million additions as a VBScript text (parsed and run each iteration), as a
//     line script of the script engine (an IF/GOTO loop of a million rounds) and in C++;
//   - 100,000 reads of an object's property from VBScript, each through IDispatch::Invoke, against
//     100,000 direct virtual calls of the same C++ object.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/hmi/script_bench_support.h"
#include "bench/ratio_reporter.h"
#include "bench/script_engine_bench_support.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag_database.h"
#include "platform/vbscript/vbscript.h"

using namespace platform::com;

namespace {

// The script texts spell this count out as the literal 1000000, so a change here must be made in
// both texts too, or the rates are computed from the wrong number of additions.
constexpr int kAdditions = 1000000;
constexpr int kReads = 100000;

// The engine is made once, outside the timed loop, and lives through all iterations; the script
// therefore sets s back to 0 itself each time.
void BM_VbsForLoop(benchmark::State& state) {
  scriptbench::EngineWithCounter e(platform::vbscript::makeEngine());
  for (auto _ : state) {
    if (!e.run(u"Dim s : s = 0\nFor i = 1 To 1000000\n  s = s + i\nNext")) {
      state.SkipWithError("the script failed");
      return;
    }
  }
  // The library multiplies this count by the iterations and divides by the measured time: 20
  // iterations in 2 s give 20 * 1,000,000 / 2 = 10,000,000 additions/s.
  state.counters["additions/s"] = benchmark::Counter(kAdditions, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LineScriptLoop(benchmark::State& state) {
  hmi::CStringTable::Load();
  hmi::CTagDatabase tags;
  tags.BindGroups(nullptr);
  bench::BenchScriptOwner owner;
  hmi::CScriptEngine engine(&owner, nullptr, nullptr, nullptr);
  engine.SetStatementBound(4 * kAdditions);
  std::unique_ptr<hmi::CScript> script = bench::BeginBenchScript(
      u"DECLARE N\nDECLARE S\nN := 0\nS := 0\n%TOP\nN := N + 1\nS := S + N\nIF N < 1000000\nGOTO %TOP\nENDIF\n", tags,
      owner, engine);
  if (!script) {
    state.SkipWithError("the line script does not compile or begin");
    return;
  }
  // A round executes two assignments, an IF and a GOTO, about 4,000,000 statements per run;
  // 5,000,000 leaves room for the declarations and first assignments as well.
  script->SetStatementBound(5 * kAdditions);
  for (auto _ : state) {
    if (script->Run(owner.now) != 1) {
      state.SkipWithError("the run did not complete");
      return;
    }
  }
  state.counters["additions/s"] = benchmark::Counter(kAdditions, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CppLoop(benchmark::State& state) {
  for (auto _ : state) {
    // The sum reaches 500,000,500,000, too large for a 32-bit integer but exact in a double.
    double s = 0;
    for (int i = 1; i <= kAdditions; ++i) {
      s = s + i;
      // Forces each partial sum to be produced; otherwise the compiler could drop the loop, as
      // nothing reads s afterwards.
      benchmark::DoNotOptimize(s);
    }
  }
  state.counters["additions/s"] = benchmark::Counter(kAdditions, benchmark::Counter::kIsIterationInvariantRate);
}

// The script finds the object by its item name, Counter, and its literal 100000 must equal kReads.
// The object is kept between iterations, so its values go on rising.
void BM_VbsPropertyReads(benchmark::State& state) {
  scriptbench::EngineWithCounter e(platform::vbscript::makeEngine());
  for (auto _ : state) {
    if (!e.run(u"For i = 1 To 100000\n  x = Counter.Value\nNext")) {
      state.SkipWithError("the script failed");
      return;
    }
  }
  state.counters["reads/s"] = benchmark::Counter(kReads, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CppVirtualReads(benchmark::State& state) {
  ComPtr<scriptbench::IValue> counter = ComPtr<scriptbench::IValue>::adopt(new scriptbench::Counter);
  scriptbench::IValue* object = counter.get();
  for (auto _ : state) {
    for (int i = 0; i < kReads; ++i) {
      // Makes the compiler assume the pointer may have changed, so it can't resolve the call to
      // Counter::Value and inline it; each read stays a virtual call.
      benchmark::DoNotOptimize(object);
      benchmark::DoNotOptimize(object->Value());
    }
  }
  state.counters["reads/s"] = benchmark::Counter(kReads, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_CppLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineScriptLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VbsForLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CppVirtualReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VbsPropertyReads)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter::Figure figure;
  figure.unit = "ns";
  // The names must match the registered functions exactly; they carry no /real_time suffix because
  // these benchmarks don't use UseRealTime, in keeping with the CPU clock chosen below.
  bench::PairRatioReporter reporter(
      {{"BM_VbsForLoop", "BM_CppLoop", "(a For loop of 1,000,000 additions, per run)"},
       {"BM_LineScriptLoop", "BM_CppLoop", "(the same loop as a line script)"},
       {"BM_VbsForLoop", "BM_LineScriptLoop", "(VBScript against the line script)"},
       {"BM_VbsPropertyReads", "BM_CppVirtualReads", "(100,000 property reads through Invoke, per run)"}},
      bench::PairRatioReporter::Clock::kCpu, figure);
  return bench::RunWithRatios(argc, argv, reporter);
}
