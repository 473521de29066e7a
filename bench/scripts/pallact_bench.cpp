// A tag read from a host script through its tag object next to the same read in a line script, in the same
// run: a VBScript loop that reads a tag object's Value 100,000 times (each read an IDispatch call of the
// engine and an extended tag read, WMR_READTAGSEX, sent to a real main window in this thread), against a
// line script that reads the same tag of the same tag table as often.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/hmi/script_bench_support.h"
#include "bench/ratio_reporter.h"
#include "hmi/app/main_frame.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"
#include "platform/vbscript/testing/test_site.h"
#include "platform/vbscript/vbscript.h"
#include "scripts/Morvane/contract/script_host_calls.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/variables/pallact.h"

using namespace platform::com;

namespace {

constexpr int kReads = 100000;

// A main window over a table with the analog tag Level, and the tag object of Level.
struct Hmi {
  Hmi() {
    hmi::CStringTable::Load();
    hmi::CWindowGeometry::Load(800, 600);
    auto db = std::make_unique<hmi::CTagDatabase>();
    auto level = std::make_unique<hmi::CTag>(u"Level");
    level->SetDataType(hmi::kTagTypeAnalog);
    level->SetValue(42.5);
    db->InsertTag(std::move(level));
    db->BindGroups(nullptr);
    frame = std::make_unique<hmi::CMainFrame>(true, false, false);
    created = frame->Create(u"", hmi::kMainFrameTitle, 0);
    frame->m_tags.tagDatabase = std::move(db);
    morvane::SetHostCalls(&scriptlib::HostWindowCalls());
    ComPtr<scriptcomp::IZXF_Pallact> object;
    if (created && SUCCEEDED(pallact::createVariable(scriptcomp::IID_IZXF_Pallact, object.putVoid()))) {
      BSTR name = allocBstr(u"Level");
      const hmi::CTag* tag = Tags().FindExact(u"Level");
      object->Initialize(name, static_cast<uint32_t>(tag->GetId()), hmi::kTagTypeAnalog, 0, 0,
                         static_cast<uint32_t>(frame->GetSafeHwnd()));
      SysFreeString(name);
      variable = object.as<IDispatch>();
    }
  }
  ~Hmi() {
    variable.reset();
    morvane::SetHostCalls(nullptr);
    frame.reset();
    hmi::CStringTable::Free();
  }
  hmi::CTagDatabase& Tags() { return *frame->TagDatabase(); }

  qztest::TempPanel panel;
  std::unique_ptr<hmi::CMainFrame> frame;
  bool created = false;
  ComPtr<IDispatch> variable;
};

// Made by the first benchmark, ended in main before the process's own objects end.
std::unique_ptr<Hmi> g_hmi;
Hmi& TheHmi() {
  if (!g_hmi) g_hmi = std::make_unique<Hmi>();
  return *g_hmi;
}

void BM_VbsTagObjectReads(benchmark::State& state) {
  Hmi& hmi = TheHmi();
  if (!hmi.variable) {
    state.SkipWithError("no main window or no tag object");
    return;
  }
  ComPtr<vbtest::Site> site = ComPtr<vbtest::Site>::adopt(new vbtest::Site);
  site->items[u"Level"] = hmi.variable.as<IUnknown>();
  auto engine = ComPtr<platform::activescript::ScriptEngine>::adopt(platform::vbscript::makeEngine());
  engine->SetScriptSite(site.get());
  site->addItemsTo(engine.get());
  engine->SetScriptState(SCRIPTSTATE_CONNECTED);
  for (auto _ : state) {
    if (engine->ParseScriptText(u"For i = 1 To 100000\n  x = Level.Value\nNext\nIf x <> 42.5 Then Err.Raise 5",
                                nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr) != S_OK) {
      state.SkipWithError("the script failed");
      break;
    }
  }
  engine->Close();
  state.counters["reads/s"] = benchmark::Counter(kReads, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LineScriptTagReads(benchmark::State& state) {
  Hmi& hmi = TheHmi();
  if (!hmi.created) {
    state.SkipWithError("no main window");
    return;
  }
  bench::BenchScriptOwner owner;
  hmi::CScriptEngine engine(&owner, nullptr, nullptr, nullptr);
  bench::RunBenchScript(state,
                        u"DECLARE N\nDECLARE X\nN := 0\n%TOP\nX := Level\nN := N + 1\nIF N < 100000\nGOTO %TOP\n"
                        u"ENDIF\n",
                        hmi.Tags(), owner, engine, "reads/s", kReads);
}

BENCHMARK(BM_LineScriptTagReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VbsTagObjectReads)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter::Figure figure;
  figure.unit = "ns";
  bench::PairRatioReporter reporter(
      {{"BM_VbsTagObjectReads", "BM_LineScriptTagReads", "(100,000 reads of a tag's value, per run)"}},
      bench::PairRatioReporter::Clock::kCpu, figure);
  const int code = bench::RunWithRatios(argc, argv, reporter);
  g_hmi.reset();
  return code;
}
