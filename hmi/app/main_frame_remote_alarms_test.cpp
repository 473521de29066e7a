// The main window's remote alarms over a real main window and its message loop: records of another panel's
// group fed by a recording panel network reach the group's cache and the alarm displays of that group (a
// full cache drops its oldest record through 0x801, and the displays drop its row); the group's state
// refreshes the displays through 0x825; OPC alarm events posted from another thread as 0x859 reach the day's
// history file (checked with xmllint) and are all freed; so do the events of the fake OPC alarm server that
// the OPC client's alarms-and-events client receives.
#include "hmi/app/main_frame_remote_alarms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_history_writer.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/alarms/remote_alarm_groups.h"
#include "hmi/alarms/remote_alarm_groups_testing.h"
#include "hmi/alarm_display/alarm_display_window.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/io/opc_alarm_event.h"
#include "hmi/io/task_memory.h"
#include "hmi/base/diagnostic_log.h"
#include "hmi/objects/alarm_display_object.h"
#include "hmi/opc/opc_ae_client.h"
#include "hmi/objects/owner_draw_list_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/com/testing/fake_opc_setup.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;
using main_frame_testing::PumpUntil;
using remote_alarm_testing::RecordingPanelNetwork;
using remote_alarm_testing::RemoteRecordLine;

class RemoteAlarmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AlarmSettings settings;
    settings.listSize = 10;
    SetAlarmSettingsForTests(settings);
    panel_ = testing::MakeListParent(u"RemoteAlarmPanel", 640, 480);
    ASSERT_NE(panel_, platform::kNoWindow);
    fs::create_directories(root_.root() / "History");
    AlarmHistoryConfig config;
    config.slotCount = 10;
    config.keepDays = 7;
    config.folder = u"\\History\\";
    history_ = std::make_unique<CAlarmHistoryWriter>(std::move(config));
    outputs_.list = history_.get();
    MainFrameServices services;
    services.alarmOutputs = &outputs_;
    frame_ = std::make_unique<CMainFrame>(true, false, false, services);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
    CGroupList& groups = frame_->m_alarmGroups.groups;
    groups.Insert(new CAlarmGroup(u"Node1.Local", 0, std::nullopt));
    groups.Insert(new CRemoteAlarmGroup(u"Node2.Tanks", 0, std::nullopt, frame_->GetSafeHwnd()));
    groups.NumberGroups();
    groups.BuildTree();
    remote_ = FindRemoteGroup(groups, u"Node2.Tanks");
    ASSERT_NE(remote_, nullptr);
    auto database = std::make_unique<CTagDatabase>();
    auto logging = std::make_unique<CTag>(u"#AlarmLogging");
    logging->SetDataType(kTagTypeDigital);
    database->InsertTag(std::move(logging));
    auto level = std::make_unique<CTag>(u"Level");
    level->SetDataType(kTagTypeAnalog);
    level->SetAlarmGroupName(u"Node1.Local");
    database->InsertTag(std::move(level));
    database->BindGroups(nullptr);
    frame_->m_tags.tagDatabase = std::move(database);
    frame_->changeQueue = CTagChangeQueue::ForTags(3);
    frame_->m_remoteAlarms.network = &network_;
    frame_->m_remoteAlarms.alarmNodeName = u"Node1";
  }
  void TearDown() override {
    child_.reset();
    frame_.reset();
    history_.reset();
    platform::destroyWindow(panel_);
    SetAlarmSettingsForTests(AlarmSettings{});
  }

  void Open(int32_t listMode, std::u16string group = u"Node2.Tanks") {
    child_ = OpenDisplay(object_, u"Remote", listMode, group);
    display_ = static_cast<CAlarmDisplayWnd*>(frame_->m_alarmDisplays.registry.FindAlarmDisplay(u"Remote"));
    ASSERT_NE(display_, nullptr);
  }
  std::unique_ptr<IRuntimeChildWindow> OpenDisplay(CAlarmDisplayObject& object, std::u16string name, int32_t listMode,
                                                   std::u16string group) {
    object.SetRect(20, 30, 420, 230);
    CAlarmDisplayConfig& c = object.Config();
    c.Window.name = name;
    c.GroupName = group;
    c.AlarmListMode = listMode;
    c.PriorityLimit = 100;
    c.ClearAccess = 0;
    RuntimeWindowContext context;
    context.mainWindow = frame_->GetSafeHwnd();
    context.parent = panel_;
    context.tags = frame_->TagDatabase();
    CAlarmDisplayWindowFactory factory([this](platform::WindowId) {
      AlarmDisplayHooks hooks;
      hooks.groups = &frame_->m_alarmGroups.groups;
      hooks.alarmList = DispatchAlarmList(*frame_);
      hooks.remote = frame_->m_remoteAlarms.DisplayHooks();
      hooks.remote.networkingOn = true;        // Network.txt's switch
      hooks.remote.appNetworkEnabled = true;  // App.txt's
      return hooks;
    });
    auto child = factory.CreateAlarmDisplayWindow(context, object, RuntimeWindowPlacement{20, 30, 400, 200, 0x808080});
    EXPECT_NE(child, nullptr);
    return child;
  }

  // The group's panel ends its list of current alarms: connected, the display loses its state row.
  void Connect(int rows = 0) {
    ASSERT_TRUE(RecordingPanelNetwork::Feed(frame_->m_remoteAlarms.Feed(),
                                            {platform::formatText(u"4096,%d,4,", remote_->Index()), u"Unused"}));
    EXPECT_EQ(remote_->GetStatus(), 0);
    ASSERT_TRUE(PumpUntil([&] {
      const int n = display_->List()->GetRowCount();
      return n == rows && (n == 0 || display_->RowData(n - 1)->stateClass != 3);
    }));
  }

  bool Feed(const RemoteRecordLine& line) {
    return RecordingPanelNetwork::Feed(frame_->m_remoteAlarms.Feed(), line.Texts(remote_->Index()));
  }

  // Each row: its first cell, class, slot.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    COwnerDrawListCtrl* list = display_->List();
    for (int i = 0; i < list->GetRowCount(); ++i) {
      const AlarmRowData* d = display_->RowData(i);
      rows.push_back(platform::toUtf8(list->GetCellText(i, 0)) + " c" + std::to_string(d ? d->stateClass : -1) +
                     " s" + std::to_string(d ? d->id : -1));
    }
    return rows;
  }

  qztest::TempPanel root_;
  platform::WindowId panel_ = platform::kNoWindow;
  std::unique_ptr<CAlarmHistoryWriter> history_;
  AlarmOutputs outputs_;
  std::unique_ptr<CMainFrame> frame_;
  CRemoteAlarmGroup* remote_ = nullptr;
  RecordingPanelNetwork network_;
  CAlarmDisplayObject object_;
  std::unique_ptr<IRuntimeChildWindow> child_;
  CAlarmDisplayWnd* display_ = nullptr;
};

TEST_F(RemoteAlarmsTest, RecordsOfAnotherPanelFillTheDisplayAndAFullCacheDropsTheOldestRow) {
  Open(1);
  EXPECT_TRUE(display_->IsRemote());
  EXPECT_EQ(network_.subscribed, std::vector<std::u16string>{u"Node2.Tanks"});
  ASSERT_EQ(display_->List()->GetRowCount(), 1);  // "... is not connected" until the first report
  Connect();
  for (int i = 0; i < 10; ++i) {
    RemoteRecordLine line;
    line.point = u"Tank_" + std::u16string(1, char16_t(u'A' + i));
    line.time = 1700000000u + uint32_t(i);
    ASSERT_TRUE(Feed(line));
  }
  ASSERT_EQ(display_->List()->GetRowCount(), 10);
  EXPECT_EQ(display_->RowData(0)->id, 9);  // newest first, the cache's slot as the row's id
  EXPECT_EQ(display_->RowData(9)->id, 0);
  // The eleventh record: the cache drops slot 0 (0x801 through the main window), then its record goes to slot 0.
  RemoteRecordLine line;
  line.point = u"Tank_K";
  line.time = 1700000100u;
  ASSERT_TRUE(Feed(line));
  ASSERT_EQ(display_->List()->GetRowCount(), 10);
  EXPECT_EQ(display_->RowData(0)->id, 0);
  EXPECT_EQ(display_->RowData(9)->id, 1);
  EXPECT_EQ(remote_->UsedCount(), 10);

  // Clearing a row of a superseded record (no longer current after a newer one of its alarm) drops its slot.
  line.point = u"Tank_B";
  line.level = 0;
  line.time = 1700000200u;
  ASSERT_TRUE(Feed(line));  // drops slot 1 (Tank_B's raise) to make room
  EXPECT_EQ(remote_->UsedCount(), 10);
  const int rows = display_->List()->GetRowCount();
  const int32_t lastSlot = display_->RowData(rows - 1)->id;
  ASSERT_TRUE(display_->CanClearRow(0));  // a return (class 2)
  display_->ClearRow(0);
  EXPECT_EQ(display_->List()->GetRowCount(), rows - 1);
  EXPECT_EQ(remote_->UsedCount(), 9);
  EXPECT_EQ(display_->RowData(rows - 2)->id, lastSlot);
}

TEST_F(RemoteAlarmsTest, AlarmStateModeKeepsOneRowPerAlarmAndTheStateRowWhileNotConnected) {
  Open(0, u"Tanks");  // qualified with the node name: names no group here, so a local display
  EXPECT_EQ(platform::toUtf8(object_.Config().GroupName), "Node1.Tanks");
  EXPECT_FALSE(display_->IsRemote());
  child_.reset();
  Open(0);
  Connect();
  RemoteRecordLine line;
  ASSERT_TRUE(Feed(line));
  RemoteRecordLine other;
  other.point = u"Mixer";
  ASSERT_TRUE(Feed(other));  // another alarm: a row of its own (its display index is its row's key)
  line.acknowledged = 1;
  line.tick = 2000;
  ASSERT_TRUE(Feed(line));  // the same alarm: its row is replaced
  ASSERT_EQ(Rows().size(), 2u);
  EXPECT_EQ(display_->RowData(0)->stateClass, 1);
  EXPECT_EQ(display_->RowData(1)->stateClass, 0);
  line.level = 0;
  line.tick = 3000;
  ASSERT_TRUE(Feed(line));
  ASSERT_EQ(Rows().size(), 1u);
  other.level = 0;
  ASSERT_TRUE(Feed(other));
  EXPECT_TRUE(Rows().empty());

  // The source's state: 0x825 is posted, the display rebuilds and shows the state only.
  ASSERT_TRUE(CStringTable::Load());
  ASSERT_TRUE(RecordingPanelNetwork::Feed(frame_->m_remoteAlarms.Feed(),
                                          {platform::formatText(u"65536,%d,1", remote_->Index())}));
  ASSERT_TRUE(PumpUntil([&] { return display_->List()->GetRowCount() == 1; }));
  EXPECT_EQ(Rows(), std::vector<std::string>{"Node2.Tanks is not connected c3 s0"});
  // Connected again: the rows come back from the cache (a current raise of another alarm).
  line = RemoteRecordLine();
  line.point = u"Pump_1";
  ASSERT_TRUE(Feed(line));
  Connect(1);
  EXPECT_EQ(display_->RowData(0)->stateClass, 0);

  // The display goes: its group's last subscriber, so the network stops sending.
  child_.reset();
  EXPECT_EQ(network_.unsubscribed, std::vector<std::u16string>{u"Node2.Tanks"});
}

TEST_F(RemoteAlarmsTest, SlotsDroppedByTheAlarmListAndByARemoteCacheReachOnlyTheirOwnDisplays) {
  Open(1);
  Connect();
  CAlarmDisplayObject localObject;
  auto local = OpenDisplay(localObject, u"Local", 1, u"Node1.Local");
  auto* localDisplay = static_cast<CAlarmDisplayWnd*>(frame_->m_alarmDisplays.registry.FindAlarmDisplay(u"Local"));
  ASSERT_NE(localDisplay, nullptr);
  EXPECT_FALSE(localDisplay->IsRemote());
  // Slot 0 of each source: a remote record and a record of this panel's alarm list.
  ASSERT_TRUE(Feed(RemoteRecordLine()));
  CAlarmRecord record(u"Level", kAlarmDataAnalog, 60.0, 50.0, 1, 0, 0, u"Node1.Local", u"", u"", 0, u"");
  frame_->m_alarmDisplays.registry.NotifyAlarmDisplays(*frame_->TagDatabase()->FindTag(u"Level"), record, 0,
                                                       AlarmEntry{});
  ASSERT_EQ(display_->List()->GetRowCount(), 1);
  ASSERT_EQ(localDisplay->List()->GetRowCount(), 1);
  // The alarm list drops its slot 0 (0x801, lParam 0): the remote display keeps the row of its own slot 0.
  frame_->SendMessage(WMR_ALARMCHANGED, 0, 0);
  EXPECT_EQ(localDisplay->List()->GetRowCount(), 0);
  EXPECT_EQ(display_->List()->GetRowCount(), 1);
  // And the other way round.
  frame_->m_alarmDisplays.registry.NotifyAlarmDisplays(*frame_->TagDatabase()->FindTag(u"Level"), record, 0,
                                                       AlarmEntry{});
  remote_->RemoveSlot(0, true);
  EXPECT_EQ(display_->List()->GetRowCount(), 0);
  EXPECT_EQ(localDisplay->List()->GetRowCount(), 1);
  local.reset();

  // A second display of the group: one subscription, and each record reaches both.
  CAlarmDisplayObject secondObject;
  auto second = OpenDisplay(secondObject, u"Second", 1, u"node2.tanks");
  auto* secondDisplay = static_cast<CAlarmDisplayWnd*>(frame_->m_alarmDisplays.registry.FindAlarmDisplay(u"Second"));
  ASSERT_NE(secondDisplay, nullptr);
  EXPECT_TRUE(secondDisplay->IsRemote());
  EXPECT_EQ(network_.subscribed.size(), 1u);
  ASSERT_TRUE(Feed(RemoteRecordLine()));
  EXPECT_EQ(display_->List()->GetRowCount(), 1);
  EXPECT_EQ(secondDisplay->List()->GetRowCount(), 1);
  // A state report refreshes both (the group's name in any case).
  ASSERT_TRUE(CStringTable::Load());
  ASSERT_TRUE(RecordingPanelNetwork::Feed(frame_->m_remoteAlarms.Feed(),
                                          {platform::formatText(u"65536,%d,2", remote_->Index())}));
  ASSERT_TRUE(PumpUntil([&] {
    return display_->List()->GetRowCount() == 1 && display_->RowData(0)->stateClass == 3 &&
           secondDisplay->List()->GetRowCount() == 1 && secondDisplay->RowData(0)->stateClass == 3;
  }));
  second.reset();
  EXPECT_TRUE(network_.unsubscribed.empty());  // the first display still shows the group
  // The panel network stops while the display stays; the display's end then asks nothing of it.
  frame_->m_remoteAlarms.network = nullptr;
  child_.reset();
  EXPECT_TRUE(network_.unsubscribed.empty());
}

TEST_F(RemoteAlarmsTest, OpcEventsPostedFromAnotherThreadReachTheHistoryFileAndAreFreed) {
  const long before = io::TaskMemOutstanding();
  const auto post = [this](int count) {
    std::thread client([this, count] {
      // As the OPC client builds them: the events on its side, then copies for the message.
      auto** array = static_cast<io::OpcAlarmEvent**>(io::TaskMemAlloc(sizeof(io::OpcAlarmEvent*) * size_t(count)));
      for (int i = 0; i < count; ++i) {
        io::OpcAlarmEvent event{};
        event.SetFileTime(platform::unixNsToFileTime((1710498030LL + i) * 1000000000LL));
        event.acknowledged = i & 1;
        event.severity = io::kOpcAlarmSeverity;
        std::u16string condition = io::OpcAlarmConditionText(u"Level", u"Hi");
        std::u16string state = io::OpcAlarmStateText(io::kOpcConditionEnabled | io::kOpcConditionActive);
        std::u16string kind(io::kOpcAlarmKind), source = u"Boiler<" + std::u16string(1, char16_t(u'0' + i)) + u">";
        std::u16string message = u"Pressure & temperature";
        event.condition = condition.data();
        event.state = state.data();
        event.kind = kind.data();
        event.source = source.data();
        event.message = i == 1 ? nullptr : message.data();
        array[i] = io::OpcAlarmEvent::CopyForMessage(event);
      }
      frame_->PostMessage(WMR_ALARMIDS, platform::WParam(count), reinterpret_cast<platform::LParam>(array));
    });
    client.join();
  };
  // Alarm logging off: the events are freed, nothing is written.
  post(2);
  ASSERT_TRUE(PumpUntil([&] { return io::TaskMemOutstanding() == before; }));
  EXPECT_EQ(history_->PendingChars(), 0u);
  // On: three events, the day's file holds them after the flush.
  frame_->TagDatabase()->FindTag(u"#AlarmLogging")->SetValue(1.0);
  post(3);
  ASSERT_TRUE(PumpUntil([&] { return io::TaskMemOutstanding() == before; }));
  history_->Flush();
  std::vector<fs::path> days;
  for (const auto& entry : fs::directory_iterator(root_.root() / "History")) {
    if (entry.path().extension() == ".ALM") days.push_back(entry.path());
  }
  ASSERT_EQ(days.size(), 1u);
  const fs::path file = days[0];
  const std::string content = qztest::readFile(file);
  size_t records = 0;
  for (size_t at = content.find("<AlarmRecord "); at != std::string::npos; at = content.find("<AlarmRecord ", at + 1))
    ++records;
  EXPECT_EQ(records, 3u);
  EXPECT_NE(content.find("N=\"Boiler&lt;2&gt;\""), std::string::npos);
  EXPECT_NE(content.find("TF=\"Level.Hi\" L=\"0\" LF=\"ENA | ACT\" P=\"500\" D=\"0\" DF=\"OPC\""), std::string::npos);
  EXPECT_NE(content.find("A=\"1\" AF=\"TRUE\""), std::string::npos);
  EXPECT_NE(content.find("MSG=\"Pressure &amp; temperature\""), std::string::npos);
  // An array with an empty place, and an empty array: what is there is freed.
  auto** sparse = static_cast<io::OpcAlarmEvent**>(io::TaskMemAlloc(2 * sizeof(io::OpcAlarmEvent*)));
  io::OpcAlarmEvent one{};
  sparse[0] = nullptr;
  sparse[1] = io::OpcAlarmEvent::CopyForMessage(one);
  frame_->SendMessage(WMR_ALARMIDS, 2, reinterpret_cast<platform::LParam>(sparse));
  frame_->SendMessage(WMR_ALARMIDS, 0, reinterpret_cast<platform::LParam>(io::TaskMemAlloc(0)));
  frame_->SendMessage(WMR_ALARMIDS, 3, 0);
  EXPECT_EQ(io::TaskMemOutstanding(), before);
  const qztest::ProgramRun lint =
      qztest::runProgram(qztest::findProgram("xmllint"), {"--noout", "--nonet", file.string()});
  EXPECT_EQ(lint.code, 0) << lint.err << content;
}

TEST_F(RemoteAlarmsTest, EventsOfAnOpcAlarmServerBecomeAlarmRecordLinesOfTheHistory) {
  ASSERT_TRUE(fakeopc::RegisterFakeOpcServers(root_.root()));
  platform::com::CoInitializeEx(nullptr, platform::com::COINIT_MULTITHREADED);
  fakeopc::FakeOpcControls controls;
  ASSERT_TRUE(fakeopc::OpenFakeOpcControls(&controls));
  frame_->TagDatabase()->FindTag(u"#AlarmLogging")->SetValue(1.0);
  const long before = io::TaskMemOutstanding();
  {
    CDiagnosticLog log;
    opc::COPCAEClient client(fakeopc::kAeServerProgId, log);
    ASSERT_EQ(client.Connect(), platform::com::S_OK);
    auto sink = platform::com::ComPtr<opc::COpcEventSink>::adopt(
        new opc::COpcEventSink(u"plant7/Vendor.OPC.1", opc::PostOpcEventsTo(frame_->GetSafeHwnd())));
    ASSERT_EQ(client.Enable(static_cast<platform::com::IOPCEventSink*>(sink.get())), platform::com::S_OK);
    fakeopc::FakeEvent event;
    event.source = u"Tank<1>";
    event.message = u"Level high & rising";
    event.conditionName = u"Level";
    event.subconditionName = u"HI";
    event.actorId = u"operator";
    event.newState = platform::com::OPC_CONDITION_ENABLED | platform::com::OPC_CONDITION_ACKED | platform::com::OPC_CONDITION_ACTIVE;
    const uint64_t fileTime = platform::unixNsToFileTime(1710498030LL * 1000000000LL);
    event.time.dwLowDateTime = static_cast<uint32_t>(fileTime);
    event.time.dwHighDateTime = static_cast<uint32_t>(fileTime >> 32);
    ASSERT_EQ(controls.ae->FireEvent(&event), platform::com::S_OK);
    ASSERT_EQ(controls.ae->Drain(5000), platform::com::S_OK);
    ASSERT_TRUE(PumpUntil([&] { return history_->PendingChars() > 0 && io::TaskMemOutstanding() == before; }));
    client.Disconnect();
  }
  history_->Flush();
  std::vector<fs::path> days;
  for (const auto& entry : fs::directory_iterator(root_.root() / "History")) {
    if (entry.path().extension() == ".ALM") days.push_back(entry.path());
  }
  ASSERT_EQ(days.size(), 1u);
  const std::string content = qztest::readFile(days[0]);
  EXPECT_NE(content.find(" A=\"4\" AF=\"TRUE\" T=\"0\" TF=\"Level.HI\" L=\"0\" LF=\"ENA | ACK | ACT\" P=\"500\" D=\"0\" "
                         "DF=\"OPC\" V=\"0\" LM=\"\" N=\"Tank&lt;1&gt;\" G=\"plant7/Vendor.OPC.1\" O=\"operator\" C=\"\" "
                         "MSG=\"Level high &amp; rising\" />"),
            std::string::npos)
      << content;
  const qztest::ProgramRun lint =
      qztest::runProgram(qztest::findProgram("xmllint"), {"--noout", "--nonet", days[0].string()});
  EXPECT_EQ(lint.code, 0) << lint.err << content;
  controls = {};
  platform::com::CoFreeUnusedLibraries();
  platform::com::CoUninitialize();
}

}  // namespace
}  // namespace hmi
