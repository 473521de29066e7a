// The alarm records' road into the alarm list, the history file and the alarm displays, in one run:
//  - dispatch: records per second through the alarm manager's dispatch into a 6,000-slot alarm history writer
//    with the history on (lines gathered and flushed to a day file below a scratch panel root as the buffer
//    fills) and two open alarm display windows registered with a main window, one of the alarm states and one
//    of the alarm list (which keeps a row per record until the full list drops its slot), their redraw once
//    per ten records as the tick does it; the records raise and return 50 tags of the displays' group in turn;
//    next to the same records through the same dispatch with no display open;
//  - the writer's part of it alone (list slot and history line);
//  - history line: one record formatted as its history line, next to a bare snprintf of the same format with
//    the same values;
//  - flush: 15,000 characters of pending lines written to the day file, next to fopen, fwrite of the same bytes
//    and fclose.
// The ratios are printed after the table; the dispatch without displays also against the writer's part alone,
// which is what is left of it once the manager adds nothing of its own.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/ratio_reporter.h"
#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_history_writer.h"
#include "hmi/alarms/alarm_manager.h"
#include "hmi/alarm_display/alarm_display_window.h"
#include "hmi/app/main_frame.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/alarm_display_object.h"
#include "hmi/objects/owner_draw_list_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;

class Host : public hmi::IAlarmHost {
 public:
  explicit Host(hmi::CTag& logging) : logging_(logging) {}
  uint32_t TicksSinceStart() const override { return 0; }
  bool IsStartupComplete() const override { return true; }
  bool IsPanelNetworkingOn() const override { return false; }
  std::u16string CurrentUserName() const override { return u"op"; }
  bool IsEventLoggingOn() const override { return false; }
  bool IsSystemErrorLoggingOn() const override { return false; }
  hmi::CTag* EventTag() const override { return nullptr; }
  hmi::CTag* SystemErrorTag() const override { return nullptr; }
  hmi::CTag* AlarmPrintingTag() const override { return nullptr; }
  hmi::CTag* AlarmLoggingTag() const override { return &logging_; }
  const hmi::AlarmTextLists& TextLists() const override { return lists_; }
  void StoreEventText(hmi::CTag&, std::u16string_view) override {}
  std::u16string ProjectId() const override { return u"Bench"; }
  platform::WindowId MailOwner() const override { return platform::kNoWindow; }

 private:
  hmi::CTag& logging_;
  hmi::AlarmTextLists lists_;
};

hmi::AlarmHistoryConfig Config() {
  hmi::AlarmHistoryConfig config;
  config.slotCount = 6000;
  config.keepDays = 7;
  config.folder = u"\\History\\";
  config.programFolder = u"\\";
  return config;
}

constexpr int kTags = 50;

// A main window with the group "Tanks" and its 50 tags, the history writer, the alarm manager, and (when
// asked) two open displays of the group.
class Setup {
 public:
  explicit Setup(bool displays) : logging_(u"#AlarmLogging"), writer_(Config()) {
    parent_ = hmi::testing::MakeListParent(u"AlarmDisplayBenchParent", 800, 600);
    frame_ = std::make_unique<hmi::CMainFrame>(true, false, false, hmi::MainFrameServices{});
    frame_->Create(u"", hmi::kMainFrameTitle, 0);
    hmi::CGroupList& groups = frame_->m_alarmGroups.groups;
    groups.Insert(new hmi::CAlarmGroup(u"Tanks", 0, std::nullopt));
    groups.NumberGroups();
    groups.BuildTree();
    auto database = std::make_unique<hmi::CTagDatabase>();
    for (int i = 0; i < kTags; ++i) {
      auto tag = std::make_unique<hmi::CTag>(platform::fromUtf8("Tank_" + std::to_string(i)).c_str());
      tag->SetDataType(hmi::kTagTypeAnalog);
      tag->SetAlarmGroupName(u"Tanks");
      database->InsertTag(std::move(tag));
    }
    database->BindGroups(nullptr);
    for (int32_t i = 0; i < database->GetCount(); ++i) {
      database->GetTag(i)->SetAlarmGroup(frame_->m_alarmGroups.FindAlarmGroup(u"Tanks"));
    }
    frame_->m_tags.tagDatabase = std::move(database);
    logging_.SetDataType(hmi::kTagTypeDigital);
    logging_.SetValue(1.0);
    host_.emplace(logging_);
    manager_.emplace(*host_);
    hmi::AlarmOutputs outputs;
    outputs.list = &writer_;
    if (displays) {
      outputs.displays = &frame_->m_alarmDisplays.registry;
      writer_.SetSlotDroppedHandler([this](int32_t slot) { frame_->m_alarmDisplays.registry.SlotRemoved(slot); });
      Open(states_, u"States", 0, 20, 20);
      Open(records_, u"Records", 1, 20, 300);
    }
    manager_->SetOutputs(outputs);
  }
  ~Setup() {
    children_.clear();
    frame_.reset();
    platform::destroyWindow(parent_);
  }

  void Dispatch(int32_t n) {
    const int k = n % kTags;
    hmi::CTag& tag = *frame_->TagDatabase()->GetTag(k);
    const int32_t level = (n / kTags) % 2 == 0 ? 1 : 0;
    auto r = std::make_unique<hmi::CAlarmRecord>(tag.GetName(), hmi::kAlarmDataAnalog, level ? 85.5 : 70.0, 80.0,
                                                 level, 0, 5, u"Tanks", u"op", u"", 0, u"Level of the tank");
    r->SetTimeStamp(1710496800 + n);
    r->SetTickStamp(uint32_t(n));
    manager_->DispatchAlarmRecord(std::move(r), tag, true, hmi::AlarmEntry{});
    if (n % 10 == 9) frame_->m_alarmDisplays.registry.UpdateAlarmDisplays();
  }
  void Flush() { writer_.Flush(); }
  int Rows() const {
    int rows = 0;
    for (const char16_t* name : {u"States", u"Records"}) {
      auto* display =
          dynamic_cast<hmi::CAlarmDisplayWnd*>(frame_->m_alarmDisplays.registry.FindAlarmDisplay(name));
      if (display != nullptr && display->List() != nullptr) rows += display->List()->GetRowCount();
    }
    return rows;
  }

 private:
  void Open(hmi::CAlarmDisplayObject& object, const char16_t* name, int32_t listMode, int32_t x, int32_t y) {
    object.SetRect(x, y, x + 700, y + 260);
    hmi::CAlarmDisplayConfig& c = object.Config();
    c.Window.name = name;
    c.GroupName = u"Tanks";
    c.AlarmListMode = listMode;
    c.PriorityLimit = 999;
    hmi::RuntimeWindowContext context;
    context.mainWindow = frame_->GetSafeHwnd();
    context.parent = parent_;
    context.tags = frame_->TagDatabase();
    hmi::CAlarmDisplayWindowFactory factory([this](platform::WindowId) {
      hmi::AlarmDisplayHooks hooks;
      hooks.groups = &frame_->m_alarmGroups.groups;
      hooks.alarmList = &writer_;
      hooks.registry = &frame_->m_alarmDisplays.registry;
      return hooks;
    });
    children_.push_back(factory.CreateAlarmDisplayWindow(context, object,
                                                         hmi::RuntimeWindowPlacement{x, y, 700, 260, 0xFFFFFF}));
  }

  platform::WindowId parent_ = platform::kNoWindow;
  hmi::CTag logging_;
  hmi::CAlarmHistoryWriter writer_;
  std::unique_ptr<hmi::CMainFrame> frame_;
  std::optional<Host> host_;
  std::optional<hmi::CAlarmManager> manager_;
  hmi::CAlarmDisplayObject states_, records_;
  std::vector<std::unique_ptr<hmi::IRuntimeChildWindow>> children_;
};

void Run(benchmark::State& state, bool displays) {
  Setup setup(displays);
  int32_t n = 0;
  for (auto _ : state) setup.Dispatch(n++);
  setup.Flush();
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["rows"] = setup.Rows();
}

void BM_Dispatch_TwoOpenDisplays(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_Dispatch_TwoOpenDisplays);

void BM_Dispatch_NoDisplay(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_Dispatch_NoDisplay);

std::unique_ptr<hmi::CAlarmRecord> Record(int32_t n) {
  auto r = std::make_unique<hmi::CAlarmRecord>(u"Tank_Level", hmi::kAlarmDataAnalog, 80.5 + n % 7, 80.0, 1, 0, 5,
                                               u"Tanks", u"op", u"", 0, u"Level of tank 1");
  r->SetTimeStamp(1710496800 + n);
  return r;
}

// The writer's own part of the dispatch: the record into the list and its line into the history.
void BM_ListAndHistory(benchmark::State& state) {
  hmi::CAlarmHistoryWriter writer(Config());
  int32_t n = 0;
  for (auto _ : state) {
    hmi::CAlarmRecord* kept = nullptr;
    writer.AddRecord(Record(n), n, &kept);
    writer.AppendRecord(*kept);
    ++n;
  }
  writer.Flush();
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListAndHistory);

void BM_HistoryLine(benchmark::State& state) {
  const auto record = Record(3);
  for (auto _ : state) {
    std::u16string line = hmi::FormatAlarmXml(*record);
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_HistoryLine);

void BM_HistoryLine_Snprintf(benchmark::State& state) {
  char line[1024];
  for (auto _ : state) {
    const int n = std::snprintf(
        line, sizeof line,
        "<AlarmRecord TS=\"%d\" DT=\"%s\" TM=\"%s\" HTS=\"%d\" A=\"%d\" AF=\"%s\" T=\"%d\" TF=\"%s\" L=\"%d\" "
        "LF=\"%s\" P=\"%d\" D=\"%d\" DF=\"%s\" V=\"%.10g\" LM=\"%s\" N=\"%s\" G=\"%s\" O=\"%s\" C=\"%s\" MSG=\"%s\" />",
        1710496803, "15/03/2024", "10:00:03", 0, 0, "FALSE", 0, "", 1, "", 5, 1, "REAL", 83.5, "80", "Tank_Level",
        "Tanks", "op", "", "Level of tank 1");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_HistoryLine_Snprintf);

std::u16string PendingLines() {
  std::u16string lines;
  const std::u16string line = hmi::FormatAlarmXml(*Record(1));
  while (lines.size() + line.size() + 2 < 15000) lines += line + u"\r\n";
  return lines;
}

void BM_Flush(benchmark::State& state) {
  hmi::CAlarmHistoryWriter writer(Config());
  writer.StartHistoryFile();
  const std::u16string lines = PendingLines();
  for (auto _ : state) {
    state.PauseTiming();
    writer.BufferLine(std::u16string_view(lines).substr(0, lines.size() - 2));
    state.ResumeTiming();
    writer.Flush();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_Flush);

void BM_Flush_Fwrite(benchmark::State& state) {
  const std::string bytes = platform::toUtf8(PendingLines());
  const fs::path file = platform::panelRoot() / "History" / "fwrite.bin";
  for (auto _ : state) {
    std::FILE* f = std::fopen(file.c_str(), "ab");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Flush_Fwrite);

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = fs::temp_directory_path() / ("qz_alarm_history_bench_" + std::to_string(::getpid()));
  fs::create_directories(root / "History");
  std::FILE* sheet = std::fopen((root / "AlarmLoggingSS.xsl").c_str(), "wb");
  if (sheet != nullptr) std::fclose(sheet);
  platform::setPanelRoot(root);
  if (!hmi::CStringTable::Load()) {
    // The history lines and the dispatch would be measured on the missing-text path.
    std::fprintf(stderr, "hmi_alarm_history_bench: the text catalogue is not beside the program\n");
    std::error_code error;
    fs::remove_all(root, error);
    return 1;
  }
  bench::PairRatioReporter reporter(
      {{"BM_Dispatch_TwoOpenDisplays", "BM_Dispatch_NoDisplay", "(dispatch with two open displays / without)"},
       {"BM_Dispatch_NoDisplay", "BM_ListAndHistory",
        "(dispatch without displays / the writer's part of it alone; goal: a record within 5 us)"},
       {"BM_HistoryLine", "BM_HistoryLine_Snprintf", "(history line / bare snprintf)"},
       {"BM_Flush", "BM_Flush_Fwrite", "(flush of 15,000 characters / fwrite of the same bytes)"}});
  const int code = bench::RunWithRatios(argc, argv, reporter);
  hmi::CStringTable::Free();
  std::error_code error;
  fs::remove_all(root, error);
  return code;
}
