// The main script library's StringFromNum called from a line script, bound by ordinal as the script
// engine binds the loaded libraries' functions (the export at ordinal 162 of the Morvane plug-in, called
// through the plug-in guard), against the same C++ function of the library called directly with the same
// arguments. Both write the text " 3.14" into a text tag through a window of this program that answers
// every message with 0. Every iteration is 1,000 calls; the ratio of the time per iteration is printed
// after the table.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/hmi/quiet_host_window.h"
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
#include "platform/module/module.h"
#include "platform/window/window.h"
#include "scripts/Morvane/contract/script_host_calls.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"

namespace {

constexpr int kCalls = 1000;
constexpr uint32_t kStringFromNumOrdinal = 162;

scriptlib::ScriptFunction g_bound = nullptr;

class Functions : public hmi::IScriptFunctionList {
 public:
  std::vector<std::u16string> ScriptFunctionLines() const override { return {u"StringFromNum,tx|txxx,162,0"}; }
};

scriptlib::ScriptFunction Resolve(void*, int32_t slot, int32_t ordinal) {
  return slot == 0 && ordinal == static_cast<int32_t>(kStringFromNumOrdinal) ? g_bound : nullptr;
}

struct World {
  World() {
    hmi::CStringTable::Load();
    owner.host = bench::MakeQuietHostWindow(u"StringBenchHost");
    library = platform::Module::load("Morvane.xjs", QZ_MORVANE_FOLDER, &error);
    if (library && scriptlib::HandHostWindowCalls(library)) {
      g_bound = reinterpret_cast<scriptlib::ScriptFunction>(library.symbolByOrdinal(kStringFromNumOrdinal, &error));
    }
    morvane::SetHostCalls(&scriptlib::HostWindowCalls());
    auto tag = std::make_unique<hmi::CTag>(std::u16string_view(u"NumText"));
    tag->SetDataType(hmi::kTagTypeText);
    tags.InsertTag(std::move(tag));
    tags.BindGroups(nullptr);
    engine = std::make_unique<hmi::CScriptEngine>(&owner, &functions, &Resolve, nullptr);
    engine->SetStatementBound(1000000);
  }
  std::string error;
  platform::Module library;
  hmi::CTagDatabase tags;
  Functions functions;
  bench::BenchScriptOwner owner;
  std::unique_ptr<hmi::CScriptEngine> engine;
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_ScriptStringFromNum(benchmark::State& state) {
  World& w = TheWorld();
  if (g_bound == nullptr) {
    state.SkipWithError(("Morvane's StringFromNum is not bound: " + w.error).c_str());
    return;
  }
  std::u16string body;
  for (int i = 0; i < kCalls; ++i) body += u"StringFromNum NumText, 3.14159, 2, 2\n";
  bench::RunBenchScript(state, body, w.tags, w.owner, *w.engine, "calls/s", kCalls);
}

void BM_CppStringFromNum(benchmark::State& state) {
  World& w = TheWorld();
  const hmi::CTag* tag = w.tags.FindTag(u"NumText");
  const int32_t tagId = tag ? tag->GetId() : 0;
  scriptlib::ScriptArg args[4] = {};
  args[0].type = scriptlib::kScriptArgTag;
  args[0].value.tagId = tagId;
  const double numbers[3] = {3.14159, 2, 2};
  for (int i = 0; i < 3; ++i) {
    args[i + 1].type = scriptlib::kScriptArgNumber;
    args[i + 1].value.number = numbers[i];
  }
  double result = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      result = 0;
      if (morvane::StringFromNum(w.owner.host, 4, args, &result) != 1 || result != 0.0) {
        state.SkipWithError("the direct call did not write the text");
        return;
      }
    }
  }
  state.counters["calls/s"] = benchmark::Counter(double(kCalls), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_CppStringFromNum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptStringFromNum)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter::Figure figure;
  figure.unit = "ns";
  bench::PairRatioReporter reporter(
      {{"BM_ScriptStringFromNum", "BM_CppStringFromNum",
        "(1,000 calls of StringFromNum with 4 arguments: a line script through the ordinal binding, against "
        "direct calls)"}},
      bench::PairRatioReporter::Clock::kCpu, figure);
  return bench::RunWithRatios(argc, argv, reporter);
}
