// The main window's alarm printer and the request server's alarm requests, through a created main window:
// the printer step follows Alarm.txt's switch and prints an alarm raised through the store path on a
// pseudo-terminal pair (socat); a printer that takes nothing shows one message after about 2 s and switches
// "#AlarmPrinting" off, so the next alarm is not printed. The definition list answers 0x4AE and 0x4AF sent
// from another thread, as the request server sends them.
#include "hmi/app/main_frame_alarm_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hmi/alarms/alarm_definitions.h"
#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_printer_testing.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/services/program_globals.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"

namespace hmi {
namespace {

using platform::LParam;
using platform::WParam;
using namespace alarm_printer_testing;

std::atomic<int> g_boxes{0};
int32_t CountBox() {
  ++g_boxes;
  return 1;
}

class AlarmRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    previousSuppression_ = SetMessageBoxSuppression(&CountBox);
    g_boxes = 0;
    AlarmSettings settings;
    settings.printAlarms = 1;
    settings.printerPort = 5;  // COM1:
    settings.columnPositions.fill(50);
    settings.columnPositions[5] = 1;
    settings.columnPositions[7] = 2;
    settings.columnFormats[5] = 0x8000 | 5;   // priority
    settings.columnFormats[7] = 0x8000 | 10;  // point
    SetAlarmSettingsForTests(settings);

    frame_ = std::make_unique<CMainFrame>(true, false, false, MainFrameServices{});
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
    auto database = std::make_unique<CTagDatabase>();
    auto add = [&](const char16_t* name, int32_t type, uint32_t flags) {
      auto tag = std::make_unique<CTag>(name);
      tag->SetDataType(type);
      tag->SetAlarmFlags(flags);
      tag->EnsureAlarmRecords();
      tag->SetId(database->GetCount());  // names in database order
      database->InsertTag(std::move(tag));
    };
    add(u"#AlarmPrinting", kTagTypeDigital, 0);
    add(u"A_Level", kTagTypeAnalog, kAlarmFlagHi | kAlarmFlagHiHi);
    add(u"B_Flow", kTagTypeAnalog, 0x831);
    add(u"C_Quiet", kTagTypeAnalog, 0);
    frame_->m_tags.tagDatabase = std::move(database);
    frame_->changeQueue = CTagChangeQueue::ForTags(4);
    for (const char16_t* name : {u"A_Level", u"B_Flow"}) {
      Tag(name).SetAlarmGroupName(u"Tank");
      Tag(name).SetAlarmGroup(&group_);
    }
    Tag(u"A_Level").SetAlarmLimitValue(kFieldHiLmt, 50.0);
    Tag(u"A_Level").SetAlarmLimitValue(kFieldHiHiLmt, 90.0);
    Tag(u"B_Flow").EnsureBitAlarmRecord(2);
    Tag(u"B_Flow").EnsureBitAlarmRecord(7);
    Tag(u"#AlarmPrinting").SetValue(1.0);
    frame_->m_alarms.alarmPrintingTag = Tag(u"#AlarmPrinting").GetId();
  }
  void TearDown() override {
    frame_.reset();
    FreeAlarmHistoryObjects();
    SetAlarmSettingsForTests(AlarmSettings{});
    SetMessageBoxSuppression(previousSuppression_);
    CStringTable::Free();
  }
  CTag& Tag(std::u16string_view name) { return *frame_->TagDatabase()->FindTag(name); }
  void Store(std::u16string_view name, double value) {
    TagWriteValue v{};
    v.analog = value;
    frame_->StoreTagValue(Tag(name), kFieldValue, v, kStoreFromDriver, kTagStatusGood);
  }
  // Sends from another thread, as the request server does, while this thread handles its messages.
  platform::LResult SendFromThread(uint32_t message, WParam w, LParam l) {
    std::atomic<bool> done{false};
    platform::LResult result = -1;
    const platform::WindowId window = frame_->GetSafeHwnd();
    std::thread sender([&] {
      result = platform::sendMessage(window, message, w, l);
      done = true;
    });
    EXPECT_TRUE(main_frame_testing::PumpUntil([&] { return done.load(); }));
    sender.join();
    return result;
  }

  qztest::TempPanel panel_;
  MessageBoxSuppression previousSuppression_ = nullptr;
  CAlarmGroup group_{u"Tank", 0, std::nullopt};
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(AlarmRequestsTest, ThePrinterStepFollowsAlarmTxtAndPrintsTheRaiseOfAnAlarm) {
  PtyPair pty(panel_.root());
  ASSERT_TRUE(pty.Ready());
  ASSERT_TRUE(MapPrinterPort(u"COM1:", pty.PrinterEnd()));
  EXPECT_TRUE(DefaultStartupServices().IsAlarmPrinterConfigured());
  frame_->m_alarmRequests.CreateAlarmPrinter(*frame_);
  ASSERT_NE(frame_->m_alarmRequests.Printer(*frame_), nullptr);
  ASSERT_TRUE(frame_->m_alarmRequests.Printer(*frame_)->IsPortOpen());
  Tag(u"A_Level").SetAlarmOption(20);
  Store(u"A_Level", 60.0);
  EXPECT_EQ(pty.Read(18), std::string("20   A_Level   \r\n\0", 18));
  EXPECT_EQ(g_boxes.load(), 0);

  // Printing off in Alarm.txt: the step makes no printer.
  frame_.reset();
  AlarmSettings off = CurrentAlarmSettings();
  off.printAlarms = 0;
  SetAlarmSettingsForTests(off);
  EXPECT_FALSE(DefaultStartupServices().IsAlarmPrinterConfigured());
  CMainFrame other(true, false, false, MainFrameServices{});
  other.m_alarmRequests.CreateAlarmPrinter(other);
  EXPECT_EQ(other.m_alarmRequests.Printer(other), nullptr);
}

TEST_F(AlarmRequestsTest, APrinterThatTakesNothingTellsOnceAndSwitchesPrintingOff) {
  StuckFifo fifo(panel_.root() / "stuck");
  ASSERT_TRUE(fifo.Ready());
  ASSERT_TRUE(MapPrinterPort(u"COM1:", fifo.Path()));
  frame_->m_alarmRequests.CreateAlarmPrinter(*frame_);
  ASSERT_TRUE(frame_->m_alarmRequests.Printer(*frame_)->IsPortOpen());
  const auto start = std::chrono::steady_clock::now();
  Store(u"A_Level", 60.0);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 1900);
  EXPECT_LT(ms, 6000);
  EXPECT_EQ(g_boxes.load(), 1);
  EXPECT_EQ(Tag(u"#AlarmPrinting").GetValue(), 0.0);
  // The next alarm is not printed: no wait, no second message.
  const auto again = std::chrono::steady_clock::now();
  Store(u"A_Level", 95.0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - again).count(), 1000);
  EXPECT_EQ(g_boxes.load(), 1);
}

TEST_F(AlarmRequestsTest, AnUnmappedPortTellsOnceAndSwitchesPrintingOff) {
  frame_->m_alarmRequests.CreateAlarmPrinter(*frame_);
  ASSERT_NE(frame_->m_alarmRequests.Printer(*frame_), nullptr);
  EXPECT_FALSE(frame_->m_alarmRequests.Printer(*frame_)->IsPortOpen());
  EXPECT_EQ(g_boxes.load(), 1);
  EXPECT_EQ(Tag(u"#AlarmPrinting").GetValue(), 0.0);
  Tag(u"#AlarmPrinting").SetValue(1.0);
  Store(u"A_Level", 60.0);  // the printer exists but prints nothing, without a message
  EXPECT_EQ(g_boxes.load(), 1);
}

TEST_F(AlarmRequestsTest, TheDefinitionListAnswersTheRequestServersMessages) {
  std::vector<AlarmDefinitionRecord> records(8);
  const auto room = [](size_t n) { return static_cast<WParam>(n); };
  const auto buffer = [&] { return reinterpret_cast<LParam>(records.data()); };
  // Before the start-up step: no list.
  EXPECT_EQ(SendFromThread(WMR_ALARMCOUNT, 0, 0), 0);
  EXPECT_EQ(SendFromThread(WMR_ALARMCOPY, room(8), buffer()), 0);
  frame_->m_alarmRequests.BuildAlarmDefinitions(*frame_);
  // A_Level: level; B_Flow: level, percent deviation, bits 2 and 7.
  EXPECT_EQ(SendFromThread(WMR_ALARMCOUNT, 0, 0), 5);
  std::memset(records.data(), 0xCC, records.size() * sizeof(AlarmDefinitionRecord));
  EXPECT_EQ(SendFromThread(WMR_ALARMCOPY, room(3), buffer()), 3);
  EXPECT_EQ(records[0].tagId, 1u);
  EXPECT_EQ(records[2].alarmType, 2u);
  EXPECT_EQ(std::string(records[2].pointName), "B_Flow");
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&records[3])[0], 0xCC);  // nothing past the room
  EXPECT_EQ(SendFromThread(WMR_ALARMCOPY, room(8), buffer()), 5);
  EXPECT_EQ(records[4].bit, 7u);
  EXPECT_EQ(SendFromThread(WMR_ALARMCOPY, room(8), 0), 0);
  EXPECT_EQ(SendFromThread(WMR_ALARMCOPY, 0, buffer()), 0);
  // The program's clean-up frees the list.
  FreeAlarmHistoryObjects();
  EXPECT_EQ(SendFromThread(WMR_ALARMCOUNT, 0, 0), 0);
}

}  // namespace
}  // namespace hmi
