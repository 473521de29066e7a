// One host script run through a script-host client's queue (queued on the GUI side, run by the client's worker
// on its host, waited for until the queue is empty again) against a direct RunScript of the same text on a
// host of this thread, in the same run. Both hosts are the real script host with the VBScript engine,
// registered into a scratch panel root. The benchmarks run on a thread of their own, as the HMI's callers and
// workers do: on the process's first thread the engine's look-up of its stack bounds alone reads the process's
// memory map at every run (about 0.7 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "bench/ratio_reporter.h"
#include "hmi/app/script_host_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script_host_client.h"
#include "platform/com/bstr.h"
#include "platform/com/classes.h"
#include "platform/controls/responder.h"
#include "platform/module/module.h"
#include "scripts/Morvane/contract/script_host_calls.h"
#include "scripts/interfaces/script_components.h"

namespace {

using namespace platform::com;

constexpr const char16_t* kScript = u"x = 1 + 2\r\n";

struct Setup {
  qztest::TempPanel panel;
  platform::Module library;
  ComPtr<scriptcomp::IZXF_ActiveScriptHost> direct;
  std::unique_ptr<hmi::ScriptHostClient> client;

  bool Make() {
    const std::string installed = hmi::script_host_testing::InstallScriptHost(panel.root(), true);
    if (!installed.empty()) {
      std::fprintf(stderr, "%s\n", installed.c_str());
      return false;
    }
    library = scriptlib::HandHostWindowCallsToClass(scriptcomp::CLSID_ActiveScriptHost);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(CoCreateInstance(scriptcomp::CLSID_ActiveScriptHost, nullptr, CLSCTX_INPROC_SERVER,
                                scriptcomp::IID_IZXF_ActiveScriptHost, direct.putVoid())) ||
        FAILED(direct->Initialize(0, hmi::kScriptHostVBScript))) {
      return false;
    }
    client = std::make_unique<hmi::ScriptHostClient>(platform::kNoWindow, hmi::kScriptHostVBScript);
    if (client->WaitReady() == 0) return false;
    client->Start();
    return true;
  }
  ~Setup() {
    client.reset();
    if (direct) direct->Shutdown();
    direct.reset();
  }
};

Setup* g_setup = nullptr;

void BM_ClientQueueRunScript(benchmark::State& state) {
  auto request = ComPtr<hmi::ScriptHostRequest>::adopt(new hmi::ScriptHostRequest(kScript, u"Bench", 0));
  hmi::ScriptHostClient& client = *g_setup->client;
  for (auto _ : state) {
    client.Enqueue(request.get());
    while (client.QueuedCount() != 0) std::this_thread::yield();
  }
  // A failed run would have been asked about (a message box in the dialog log) and shown by the host.
  if (!platform::dialogLog().empty() || client.IsAbandoned()) state.SkipWithError("a run failed");
}
BENCHMARK(BM_ClientQueueRunScript)->UseRealTime();

void BM_DirectRunScript(benchmark::State& state) {
  BSTR text = SysAllocString(kScript), name = SysAllocString(u"Bench");
  for (auto _ : state) {
    const HRESULT hr = g_setup->direct->RunScript(text, 1, name, 0);
    benchmark::DoNotOptimize(hr);
    if (FAILED(hr)) state.SkipWithError("RunScript failed");
  }
  if (!platform::dialogLog().empty()) state.SkipWithError("a run showed a dialog");
  SysFreeString(text);
  SysFreeString(name);
}
BENCHMARK(BM_DirectRunScript)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int code = 0;
  std::thread runner([&] {
    Setup setup;
    if (!setup.Make()) {
      std::fprintf(stderr, "the script host could not be registered and made ready\n");
      code = 1;
      return;
    }
    g_setup = &setup;
    bench::PairRatioReporter reporter(
        {{"BM_ClientQueueRunScript/real_time", "BM_DirectRunScript/real_time",
          "(a run through the client's queue and worker / a direct RunScript)"}},
        bench::PairRatioReporter::Clock::kReal, bench::RatioFigure{"", "", 1, "ns"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_setup = nullptr;
  });
  runner.join();
  benchmark::Shutdown();
  return code;
}
