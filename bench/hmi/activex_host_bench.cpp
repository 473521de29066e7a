// A property read (request code 702, "Value") through the ActiveX host, with its binding kept after the first
// request, against a direct IDispatch::Invoke of the same property on the hosted control, in the same run.
// The control is the test control QzTest.Gauge, registered into a scratch panel root.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench/ratio_reporter.h"
#include "hmi/objects/activex_host.h"
#include "hmi/objects/testing/activex_test_control_setup.h"
#include "platform/com/bstr.h"
#include "platform/controls/controls.h"
#include "platform/window/window.h"

namespace {

using namespace platform::com;

// Members are destroyed in reverse order, so the host goes before the panel root its control was
// registered in. The window is a plain id with no destructor, which main destroys itself.
struct Setup {
  qztest::TempPanel panel;
  platform::WindowId parent = platform::kNoWindow;
  std::unique_ptr<hmi::CActiveXHost> host;

  // Registration comes first because the host gets only the program id to create the control from.
  // Returns false if registration fails or the host ends up with a null control.
  bool Make() {
    if (!gaugetest::RegisterGauge(panel.root())) return false;
    platform::registerStandardControls();
    platform::CreateParams params;
    params.className = platform::kStaticClass;
    params.width = params.height = 200;
    parent = platform::createWindow(params);
    host = std::make_unique<hmi::CActiveXHost>(platform::kNoWindow, parent, 0, 0, 100, 50, u"Gauge1",
                                               gaugetest::kGaugeProgId, u"", false);
    return host->Control() != nullptr;
  }
};

// Not owning; main sets it around the run, since a registered benchmark function receives nothing
// but its state.
Setup* g_setup = nullptr;

void BM_HostPropertyGet(benchmark::State& state) {
  hmi::ActiveXRequest request;
  request.controlName = u"Gauge1";
  // Allocated once, outside the timed loop, and owned by this function, which frees it after the
  // last pass.
  request.member = SysAllocString(u"Value");
  for (auto _ : state) {
    request.result = 1;
    g_setup->host->HandleRequest(hmi::kActiveXGetProperty, request);
    benchmark::DoNotOptimize(request.value.lVal);
    // Releases what the read left in the variant before the same request is reused.
    VariantClear(&request.value);
  }
  if (request.result != 1) state.SkipWithError("the request failed");
  SysFreeString(request.member);
}
BENCHMARK(BM_HostPropertyGet);

void BM_DirectInvoke(benchmark::State& state) {
  IDispatch* control = g_setup->host->Control();
  DISPPARAMS none{};
  for (auto _ : state) {
    VARIANT value;
    // The member id 1 is passed directly, so this side times no lookup by name.
    const HRESULT hr =
        control->Invoke(1, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    benchmark::DoNotOptimize(hr);
    benchmark::DoNotOptimize(value.lVal);
    VariantClear(&value);
  }
}
BENCHMARK(BM_DirectInvoke);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Setup setup;
  if (!setup.Make()) {
    std::fprintf(stderr, "the test control could not be registered and hosted\n");
    return 1;
  }
  g_setup = &setup;
  bench::PairRatioReporter reporter(
      {{"BM_HostPropertyGet", "BM_DirectInvoke", "(a property read through the host / a direct Invoke)"}},
      bench::PairRatioReporter::Clock::kCpu, bench::RatioFigure{"", "", 1, "ns"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The host was created with this window as its parent, so it is released while the window still
  // exists.
  setup.host.reset();
  platform::destroyWindow(setup.parent);
  g_setup = nullptr;
  return 0;
}
