// The alarm displays' share of the alarm dispatch, in one run:
//  - displays: records per second through the alarm manager's dispatch into a 6,000-slot alarm history writer
//    with the history on (lines gathered and flushed to a day file below a scratch panel root) and two open
//    alarm display windows registered with a main window, one of the alarm states and one of the alarm list
//    (which keeps a row per record until the full list drops its slot); their redraw runs once per ten records,
//    as the tick does it. The records raise and return 50 tags of the displays' group in turn.
//  - baseline: the same records through the same dispatch with no display open.
// The ratio (displays / baseline) is printed after the table. The history line against a bare snprintf and
// the flush against fwrite of the same bytes are hmi_alarm_history_bench's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/hmi/alarm_bench_support.h"
#include "bench/ratio_reporter.h"
#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_history_writer.h"
#include "hmi/alarms/alarm_manager.h"
#include "hmi/app/alarm_display_window.h"
#include "hmi/app/main_frame.h"
#include "hmi/objects/alarm_display_object.h"
#include "hmi/objects/owner_draw_list_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace {

constexpr int kTags = 50;

// A main window with the group "Tanks" and its 50 tags, the history writer, the alarm manager, and (when
// asked) two open displays of the group.
class Setup {
 public:
  explicit Setup(bool displays) : logging_(u"#AlarmLogging"), writer_(bench::AlarmBenchHistoryConfig()) {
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
  std::optional<bench::AlarmBenchHost> host_;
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

}  // namespace

int main(int argc, char** argv) {
  const bench::ScratchAlarmRoot root("qz_alarm_display_bench");
  bench::PairRatioReporter reporter(
      {{"BM_Dispatch_TwoOpenDisplays", "BM_Dispatch_NoDisplay", "(dispatch with two open displays / without)"}});
  return bench::RunWithRatios(argc, argv, reporter);
}
