// What the line-script benchmarks share: the owner of their scripts (its host window, its clock, a count
// of the tag writes), a script made and begun for the benchmark, and the loop that runs it once per
// iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "hmi/expressions/script.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/expressions/script_engine.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"

namespace bench {

class BenchScriptOwner : public hmi::IScriptOwner {
 public:
  scriptlib::ScriptHostWindow HostWindow() const override { return host; }
  uint32_t Now() const override { return now; }
  void WriteTag(const hmi::TagWriteRequest&) override { ++writes; }
  platform::LResult Send(uint32_t, platform::WParam, platform::LParam) override { return 0; }
  void ShowScriptError(int32_t, int32_t, int32_t, std::u16string_view, int32_t) override {}
  scriptlib::ScriptHostWindow host = 0;
  uint32_t now = 1000;
  int64_t writes = 0;
};

// A periodic line script of `body`, compiled and begun; null when it does not compile or begin.
inline std::unique_ptr<hmi::CScript> BeginBenchScript(const std::u16string& body, hmi::CTagDatabase& tags,
                                                      BenchScriptOwner& owner, hmi::CScriptEngine& engine,
                                                      int32_t period = 1000) {
  auto script = hmi::MakeLineScript(u"Bench", body, hmi::kScriptPeriodic, period, 0, &tags, 0);
  if (script->GetErrorCode() != 0) return nullptr;
  script->SetStatementBound(1000000);
  if (script->Begin(&owner, &engine.Bindings(), &tags, owner.now, -1) == 0) return nullptr;
  return script;
}

// Runs the script of `body` once per iteration; the counter `counter` is `perRun` a run, as a rate.
inline void RunBenchScript(benchmark::State& state, const std::u16string& body, hmi::CTagDatabase& tags,
                           BenchScriptOwner& owner, hmi::CScriptEngine& engine, const char* counter,
                           int64_t perRun) {
  std::unique_ptr<hmi::CScript> script = BeginBenchScript(body, tags, owner, engine);
  if (!script) {
    state.SkipWithError("the benchmark script does not compile or begin");
    return;
  }
  for (auto _ : state) {
    if (script->Run(owner.now) != 1) {
      state.SkipWithError("the run did not complete");
      return;
    }
  }
  state.counters[counter] = benchmark::Counter(static_cast<double>(perRun), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace bench
