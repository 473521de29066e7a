// The JScript engine, in the same run: a loop of 100,000 reads of an object's property, each through
// IDispatch::Invoke (the object as a named item), against the same loop over a plain script object.
// Each iteration parses and runs the text.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"
#include "platform/jscript/jscript.h"
#include "platform/vbscript/testing/test_site.h"

using namespace platform::com;

namespace {

constexpr int kReads = 100000;

class Counter final : public ComObject<Counter, StandardDispatch<Counter, IDispatch>> {
 public:
  static const InterfaceDesc kDispatch;
  int32_t value_ = 0;
};
const MemberDesc kCounterMembers[] = {
    {1, u"Value", MemberKind::PropertyGet, nullptr, 0, VT_I4,
     [](void* o, VARIANT*, VARIANT* r) {
       r->vt = VT_I4;
       r->lVal = static_cast<Counter*>(o)->value_++;
       return S_OK;
     }},
};
const InterfaceDesc Counter::kDispatch{&IID_IDispatch, u"ICounter", kCounterMembers, std::size(kCounterMembers), false};

struct JsEngine {
  JsEngine() : site(ComPtr<vbtest::Site>::adopt(new vbtest::Site)) {
    site->items[u"Counter"] = ComPtr<IUnknown>::adopt(static_cast<IDispatch*>(new Counter));
    engine = ComPtr<platform::activescript::ScriptEngine>::adopt(platform::jscript::makeEngine());
    engine->SetScriptSite(site.get());
    site->addItemsTo(engine.get());
    engine->SetScriptState(SCRIPTSTATE_CONNECTED);
  }
  bool run(const char16_t* text) {
    return engine->ParseScriptText(text, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr) == S_OK;
  }
  ComPtr<vbtest::Site> site;
  ComPtr<platform::activescript::ScriptEngine> engine;
};

void readLoop(benchmark::State& state, const char16_t* text) {
  JsEngine e;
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
