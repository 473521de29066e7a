// Running line scripts, each next to the same work written in C++ in the same run:
//   - 1,000 assignments to a local (A := A + 1) against a loop adding to a double;
//   - an IF/GOTO loop of 1,000 rounds (3,001 statements a run) against the same loop in C++;
//   - 1,000 calls of an empty script function (through the plug-in guard, as every library call runs)
//     against 1,000 calls of the same function through a pointer;
//   - one engine tick over 512 idle periodic instances (none due) against a loop over 512 due times.
// Every iteration is one run (or one tick); the counters give statements per second, and the ratio of
// each pair's time per iteration is printed after the table.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "bench/hmi/script_bench_support.h"
#include "bench/ratio_reporter.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/expressions/script_engine.h"
#include "hmi/expressions/script_names.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"

namespace {

constexpr int kStatements = 1000;
constexpr int kRounds = 1000;

int32_t Empty(scriptlib::ScriptHostWindow, int32_t, scriptlib::ScriptArg*, double*) { return 1; }

class Functions : public hmi::IScriptFunctionList {
 public:
  std::vector<std::u16string> ScriptFunctionLines() const override { return {u"Empty,,101,0"}; }
};

scriptlib::ScriptFunction Resolve(void*, int32_t slot, int32_t ordinal) {
  return slot == 0 && ordinal == 101 ? &Empty : nullptr;
}

using Owner = bench::BenchScriptOwner;

struct World {
  World() {
    hmi::CStringTable::Load();
    auto tag = std::make_unique<hmi::CTag>(std::u16string_view(u"Level"));
    tag->SetDataType(hmi::kTagTypeAnalog);
    tags.InsertTag(std::move(tag));
    tags.BindGroups(nullptr);
    engine = std::make_unique<hmi::CScriptEngine>(&owner, &functions, &Resolve, nullptr);
    engine->SetStatementBound(1000000);
  }
  std::unique_ptr<hmi::CScript> Make(const std::u16string& body) {
    return bench::BeginBenchScript(body, tags, owner, *engine);
  }
  hmi::CTagDatabase tags;
  Functions functions;
  Owner owner;
  std::unique_ptr<hmi::CScriptEngine> engine;
};

World& TheWorld() {
  static World world;
  return world;
}

std::u16string Repeat(const std::u16string& line, int count) {
  std::u16string body;
  for (int i = 0; i < count; ++i) body += line + u"\n";
  return body;
}

void RunScript(benchmark::State& state, const std::u16string& body, int64_t statementsPerRun) {
  World& w = TheWorld();
  bench::RunBenchScript(state, body, w.tags, w.owner, *w.engine, "statements/s", statementsPerRun);
}

void BM_ScriptAssignments(benchmark::State& state) {
  RunScript(state, u"DECLARE A\n" + Repeat(u"A := A + 1", kStatements), kStatements);
}

void BM_CppAssignments(benchmark::State& state) {
  double a = 0;
  for (auto _ : state) {
    for (int i = 0; i < kStatements; ++i) {
      a = a + 1;
      benchmark::DoNotOptimize(a);
    }
  }
  state.counters["statements/s"] =
      benchmark::Counter(double(kStatements), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ScriptIfGotoLoop(benchmark::State& state) {
  // N := 0, then per round N := N + 1, IF, GOTO (the last round: the IF jumps to its ENDIF).
  RunScript(state, u"DECLARE N\nN := 0\n%TOP\nN := N + 1\nIF N < 1000\nGOTO %TOP\nENDIF\n", 1 + 3 * kRounds);
}

void BM_CppIfGotoLoop(benchmark::State& state) {
  for (auto _ : state) {
    double n = 0;
  top:
    n = n + 1;
    benchmark::DoNotOptimize(n);
    if (n < kRounds) goto top;
  }
  state.counters["statements/s"] =
      benchmark::Counter(double(1 + 3 * kRounds), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ScriptEmptyCalls(benchmark::State& state) { RunScript(state, Repeat(u"Empty", kStatements), kStatements); }

void BM_CppEmptyCalls(benchmark::State& state) {
  scriptlib::ScriptFunction function = &Empty;
  double result = 0;
  for (auto _ : state) {
    for (int i = 0; i < kStatements; ++i) {
      benchmark::DoNotOptimize(function);
      benchmark::DoNotOptimize(function(0, 0, nullptr, &result));
    }
  }
  state.counters["statements/s"] =
      benchmark::Counter(double(kStatements), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_IdleTick512(benchmark::State& state) {
  World& w = TheWorld();
  std::vector<std::unique_ptr<hmi::CScript>> scripts;
  for (int i = 0; i < hmi::kRunTableSlots; ++i) {
    scripts.push_back(hmi::MakeLineScript(u"Idle", u"Level := 1", hmi::kScriptPeriodic, 3600000, 0, &w.tags, 0));
    w.engine->Start(scripts.back().get(), &w.tags, 0);
  }
  if (w.engine->PeriodicTable().Count() != hmi::kRunTableSlots) {
    state.SkipWithError("the periodic table did not fill");
    return;
  }
  for (auto _ : state) {
    ++w.owner.now;
    w.engine->Tick(w.owner.now);
  }
  if (w.owner.writes != 0) state.SkipWithError("an idle instance ran");
  for (auto& s : scripts) w.engine->Stop(s.get(), &w.tags);
  state.counters["instances"] = hmi::kRunTableSlots;
}

void BM_CppIdleTick512(benchmark::State& state) {
  struct Due {
    uint32_t last;
    uint32_t period;
  };
  std::array<Due, hmi::kRunTableSlots> due{};
  for (Due& d : due) d = {1000, 3600000};
  uint32_t now = 1000;
  for (auto _ : state) {
    ++now;
    int ran = 0;
    for (Due& d : due) {
      benchmark::DoNotOptimize(d);
      if (static_cast<int32_t>(now - d.last) >= static_cast<int32_t>(d.period)) ++ran;
    }
    benchmark::DoNotOptimize(ran);
  }
  state.counters["instances"] = hmi::kRunTableSlots;
}

BENCHMARK(BM_CppAssignments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptAssignments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CppIfGotoLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptIfGotoLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CppEmptyCalls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptEmptyCalls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CppIdleTick512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleTick512)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter::Figure figure;
  figure.unit = "ns";
  bench::PairRatioReporter reporter(
      {{"BM_ScriptAssignments", "BM_CppAssignments", "(1,000 assignments to a local, per run)"},
       {"BM_ScriptIfGotoLoop", "BM_CppIfGotoLoop", "(an IF/GOTO loop of 1,000 rounds, per run)"},
       {"BM_ScriptEmptyCalls", "BM_CppEmptyCalls", "(1,000 calls of an empty script function, per run)"},
       {"BM_IdleTick512", "BM_CppIdleTick512", "(one tick over 512 idle periodic instances; goal far below 1 ms)"}},
      bench::PairRatioReporter::Clock::kCpu, figure);
  return bench::RunWithRatios(argc, argv, reporter);
}
