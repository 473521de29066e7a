// An XML client's poll of a group of 500 analog tags (getGroupChanges) through the real main window's
// WMR_XMLREQUEST handler on its tag database, once with no tag changed since the last poll (every tag read
// and compared, none reported) and once with every tag changed (the reply filled to its 4096 characters; the
// rest waits for the next poll). The poll runs on the GUI thread, so it counts against the 100 ms tick:
// each figure is also printed as its share of that budget. Baseline in the same run: the same comparisons
// and change texts in plain C++ (snprintf into a 4096-character buffer). The ratios are printed after the
// table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/ratio_reporter.h"
#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_folder.h"
#include "hmi/requests/request_server.h"
#include "hmi/requests/xml_requests.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/text/utf.h"

namespace {

constexpr int kVariables = 500;
constexpr double kTickBudgetNs = 100e6;  // the 100 ms tick

std::u16string TagName(int i) { return u"Var" + platform::fromUtf8(std::to_string(i)); }

// A main window over 500 analog tags with one registered group of them.
struct Frame {
  std::unique_ptr<hmi::CMainFrame> frame;
  std::vector<hmi::CTag*> tags;
  uint32_t connection = 0;
  std::u16string poll;
  bool ok = false;

  std::u16string Ask(const std::u16string& request, hmi::XmlRequestRecord& record) {
    record.request = request.c_str();
    record.size = hmi::kXmlReplyChars;
    record.connectionId = connection;
    frame->SendMessage(hmi::WMR_XMLREQUEST, 0, reinterpret_cast<platform::LParam>(&record));
    return std::u16string(record.reply, record.size);
  }
};

bool g_frameMade = false;
Frame& TheFrame() {
  g_frameMade = true;
  static Frame f = [] {
    Frame f;
    auto db = std::make_unique<hmi::CTagDatabase>();
    for (int i = 0; i < kVariables; ++i) {
      auto tag = std::make_unique<hmi::CTag>(TagName(i));
      tag->SetDataType(hmi::kTagTypeAnalog);
      f.tags.push_back(tag.get());
      db->InsertTag(std::move(tag));
    }
    db->BindGroups(nullptr);
    hmi::CWindowGeometry::Load(800, 600);
    f.frame = std::make_unique<hmi::CMainFrame>(true, false, false);
    if (!f.frame->Create(u"", hmi::kMainFrameTitle, 0)) return f;
    f.frame->m_tags.tagDatabase = std::move(db);
    f.frame->started = 1;
    f.connection = hmi::ConnectionIdTable::Instance().Acquire();
    std::u16string reg = u"<xmlRequest command=\"registerGroup\" n=\"500\" connectionHandle=\"1\">";
    for (int i = 0; i < kVariables; ++i) reg += u"<var n=\"" + TagName(i) + u"\"/>";
    reg += u"</xmlRequest>";
    auto record = std::make_unique<hmi::XmlRequestRecord>();
    const auto handle = hmi::XmlNumber(f.Ask(reg, *record), 0, u"groupHandle");
    if (!handle || *handle == 0) return f;
    f.poll = u"<xmlRequest command=\"getGroupChanges\" connectionHandle=\"1\" groupHandle=\"" +
             platform::fromUtf8(std::to_string(*handle)) + u"\"/>";
    f.Ask(f.poll, *record);  // the first poll reports every variable
    f.ok = true;
    return f;
  }();
  return f;
}

// The tags' new values before a poll that finds every tag changed.
void ChangeAll(std::vector<hmi::CTag*>& tags, double& value) {
  value += 1;
  for (hmi::CTag* tag : tags) tag->SetValue(value);
}

void BM_GetGroupChanges(benchmark::State& state) {
  Frame& f = TheFrame();
  if (!f.ok) {
    state.SkipWithError("the main window or its group could not be made");
    return;
  }
  const bool changed = state.range(0) != 0;
  auto record = std::make_unique<hmi::XmlRequestRecord>();
  double value = 0;
  int64_t reported = 0;
  for (auto _ : state) {
    if (changed) {
      state.PauseTiming();
      ChangeAll(f.tags, value);
      state.ResumeTiming();
    }
    const std::u16string reply = f.Ask(f.poll, *record);
    reported += hmi::XmlNumber(reply, 0, u"n").value_or(-1);
  }
  state.counters["reported"] = benchmark::Counter(static_cast<double>(reported), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GetGroupChanges)->ArgName("changed")->Arg(0)->Arg(1);

// The same work as plain code: compare each value with the last one sent and write the changed ones into a
// reply of 4096 characters, as long as they fit.
void BM_PlainChanges(benchmark::State& state) {
  const bool changed = state.range(0) != 0;
  std::vector<double> values(kVariables, 0), last(kVariables, 0);
  std::vector<int> quality(kVariables, 0), lastQuality(kVariables, 0);
  char reply[hmi::kXmlReplyChars + 1];
  double value = 0;
  int64_t reported = 0;
  for (auto _ : state) {
    if (changed) {
      state.PauseTiming();
      value += 1;
      for (double& v : values) v = value;
      state.ResumeTiming();
    }
    int used = std::snprintf(reply, sizeof reply, "<xmlRequestResponse wasSuccessful=\"true\" n=\"\">           ");
    int n = 0;
    for (int i = 0; i < kVariables; ++i) {
      benchmark::DoNotOptimize(values[i]);
      if (values[i] == last[i] && quality[i] == lastQuality[i]) continue;
      char item[96];
      const int length = std::snprintf(item, sizeof item, "<var o=\"%d\" v=\"%f\" q=\"%d\"/>", i, values[i], quality[i]);
      if (used + length + 22 > static_cast<int>(hmi::kXmlReplyChars)) break;
      std::memcpy(reply + used, item, static_cast<size_t>(length));
      used += length;
      last[i] = values[i];
      lastQuality[i] = quality[i];
      ++n;
    }
    std::snprintf(reply + used, sizeof reply - static_cast<size_t>(used), "</xmlRequestResponse>");
    benchmark::DoNotOptimize(reply);
    reported += n;
  }
  state.counters["reported"] = benchmark::Counter(static_cast<double>(reported), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlainChanges)->ArgName("changed")->Arg(0)->Arg(1);

// Adds the share of the tick budget of each poll to the ratios.
class BudgetReporter : public bench::PairRatioReporter {
 public:
  // Both figures of a pair follow its ratio in ns.
  BudgetReporter(std::vector<Pair> pairs, Clock clock) : PairRatioReporter(std::move(pairs), clock, InNs()) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_name.str().rfind("BM_GetGroupChanges/", 0) != 0) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      const double ns = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
      (median ? medians_ : last_)[r.run_name.str()] = ns;
    }
    PairRatioReporter::ReportRuns(runs);
  }
  void Finalize() override {
    PairRatioReporter::Finalize();
    for (const char* name : {"BM_GetGroupChanges/changed:0", "BM_GetGroupChanges/changed:1"}) {
      auto it = medians_.find(name);
      if (it == medians_.end()) it = last_.find(name);
      if (it == last_.end()) continue;
      std::printf("ratio %s / tick budget = %.5f (%.0f / %.0f ns) (one poll of 500 variables / the 100 ms tick)\n",
                  name, it->second / kTickBudgetNs, it->second, kTickBudgetNs);
    }
  }

 private:
  static Figure InNs() {
    Figure figure;
    figure.unit = "ns";
    return figure;
  }
  std::map<std::string, double> last_, medians_;
};

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchPanelRoot root("qzbench");
  if (!root.ok()) return 1;
  bench::InitializeRepeated(argc, argv, "0.3");
  BudgetReporter reporter({{"BM_GetGroupChanges/changed:0", "BM_PlainChanges/changed:0",
                            "(the poll through the main window / plain comparisons; no tag changed)"},
                           {"BM_GetGroupChanges/changed:1", "BM_PlainChanges/changed:1",
                            "(the poll through the main window / plain code; every tag changed, the reply full)"}},
                          bench::PairRatioReporter::Clock::kCpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_frameMade) TheFrame().frame.reset();
  return 0;
}
