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
#include <fstream>
#include <sstream>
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
#include "platform/text/utf.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"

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
    add(u"D_Bits", kTagTypeAnalog, kAlarmFlagBit);
    add(u"E_Event", kTagTypeText, 0);
    frame_->m_tags.tagDatabase = std::move(database);
    frame_->changeQueue = CTagChangeQueue::ForTags(6);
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
    Tag(u"D_Bits").SetAlarmGroupName(u"Tank");
    Tag(u"D_Bits").SetAlarmGroup(&group_);
    Tag(u"D_Bits").EnsureBitAlarmRecord(3);
    bits_ = {{u"D_Bits", 3, 1, u"Bit three", u"", 0, 0}};
    frame_->m_alarmGroups.alarmTexts = AlarmTextLists(&words_, &bits_);
    Tag(u"E_Event").SetText(u"", true, 80);
    frame_->m_alarms.eventTag = Tag(u"E_Event").GetId();
    frame_->m_alarms.eventLogging = 0;  // no events of the acknowledgements
  }
  void TearDown() override {
    frame_.reset();
    FreeAlarmHistoryObjects();
    SetAlarmSettingsForTests(AlarmSettings{});
    SetMessageBoxSuppression(previousSuppression_);
    CStringTable::Free();
  }
  CTag& Tag(std::u16string_view name) { return *frame_->TagDatabase()->FindTag(name); }
  void Store(std::u16string_view name, double value) { main_frame_testing::StoreFromDriver(*frame_, Tag(name), value); }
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

  // Posts from another thread, as the request server does, and handles this thread's messages until `done`.
  void PostFromThread(uint32_t message, WParam w, LParam l, const std::function<bool()>& done) {
    const platform::WindowId window = frame_->GetSafeHwnd();
    std::thread poster([&] { platform::postMessage(window, message, w, l); });
    poster.join();
    EXPECT_TRUE(main_frame_testing::PumpUntil(done));
  }
  // The export buffer of `count` records decoded by the independent reader, one JSON line each.
  std::vector<std::string> Decode(const AlarmTransferRecord* buffer, size_t count) {
    const auto file = panel_.root() / "export.bin";
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(count * sizeof *buffer));
    }
    const qztest::ProgramRun run = qztest::runProgram(
        qztest::findProgram("python3").string(),
        {"-B", (qztest::sourceDir() / "tools" / "projgen" / "gen_project.py").string(), "alarm-transfer-dump",
         file.string()});
    EXPECT_EQ(run.code, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  size_t Records() const { return frame_->m_alarms.ownList.Count(); }
  const CAlarmRecord& Last() const { return frame_->m_alarms.ownList.At(Records() - 1); }

  qztest::TempPanel panel_;
  std::vector<CWordTextItem> words_;
  std::vector<CBitTextItem> bits_;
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
  // A_Level: level; B_Flow: level, percent deviation, bits 2 and 7; D_Bits: bit 3.
  EXPECT_EQ(SendFromThread(WMR_ALARMCOUNT, 0, 0), 6);
  std::memset(records.data(), 0xCC, records.size() * sizeof(AlarmDefinitionRecord));
  EXPECT_EQ(SendFromThread(WMR_ALARMCOPY, room(3), buffer()), 3);
  EXPECT_EQ(records[0].tagId, 1u);
  EXPECT_EQ(records[2].alarmType, 2u);
  EXPECT_EQ(std::string(records[2].pointName), "B_Flow");
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&records[3])[0], 0xCC);  // nothing past the room
  EXPECT_EQ(SendFromThread(WMR_ALARMCOPY, room(8), buffer()), 6);
  EXPECT_EQ(records[4].bit, 7u);
  EXPECT_EQ(records[5].bit, 3u);
  EXPECT_EQ(records[5].tagId, 4u);
  EXPECT_EQ(SendFromThread(WMR_ALARMCOPY, room(8), 0), 0);
  EXPECT_EQ(SendFromThread(WMR_ALARMCOPY, 0, buffer()), 0);
  // The program's clean-up frees the list.
  FreeAlarmHistoryObjects();
  EXPECT_EQ(SendFromThread(WMR_ALARMCOUNT, 0, 0), 0);
}

// The export of 0x4B0, sent from another thread: the records since a tick (and before now) or the current
// ones, as a new array of 1848-byte records that the independent reader decodes; each export frees the
// previous array and moves the since-tick to now.
TEST_F(AlarmRequestsTest, TheExportHandsOutTheRecordsSinceATickOrTheCurrentOnes) {
  platform::SimClock clock;  // tick 0, 2024-01-01 00:00:00 UTC
  platform::setClock(&clock);
  constexpr int32_t t0 = 1704067200;
  frame_->m_alarms.eventLogging = 1;
  frame_->Alarms().LogEvent(u"Pump started", 999);  // tick 0
  frame_->m_alarms.eventLogging = 0;
  clock.advance(std::chrono::seconds(1));
  Tag(u"A_Level").SetAlarmOption(20);
  Store(u"A_Level", 60.0);  // Hi, tick 1000
  clock.advance(std::chrono::seconds(1));
  Tag(u"A_Level").GetAlarmRecord(0)->SetText(u"seen");
  frame_->m_alarms.AcknowledgeClass(Tag(u"A_Level").GetId(), 0, 0, u"op-7");  // tick 2000
  ASSERT_TRUE(Last().IsAcknowledged());
  clock.advance(std::chrono::seconds(1));
  Store(u"D_Bits", 8.0);  // bit 3, tick 3000
  ASSERT_EQ(Records(), 4u);
  clock.advance(std::chrono::seconds(1));

  AlarmTransferRecord* buffer = nullptr;
  AlarmQueryRequest request{0, 0};
  auto query = [&] {
    return SendFromThread(WMR_ALARMQUERY, reinterpret_cast<WParam>(&buffer), reinterpret_cast<LParam>(&request));
  };
  ASSERT_EQ(query(), 4);
  EXPECT_EQ(request.sinceTick, 4000u);
  ASSERT_NE(buffer, nullptr);
  const std::vector<std::string> all = Decode(buffer, 4);
  ASSERT_EQ(all.size(), 4u);
  const std::string project = R"("projectId": ")" + platform::toUtf8(GetProjectId()) + R"(", )";
  EXPECT_EQ(all[0], R"({"pointName": "", "groupName": "", )" + project + R"("type": 0, "level": -3, "bitNumber": -1, )"
                    R"("tagId": 5, "text": "Pump started", "priority": 0, "timeStamp": )" + std::to_string(t0) +
                        R"(, "value": 0.0, "limit": 0.0, "target": 0.0, "comment": "", "acknowledged": 0, "ackTime": 0})");
  EXPECT_EQ(all[1], R"({"pointName": "A_Level", "groupName": "Tank", )" + project + R"("type": 0, "level": 1, )"
                    R"("bitNumber": -1, "tagId": 1, "text": "", "priority": 20, "timeStamp": )" + std::to_string(t0 + 1) +
                        R"(, "value": 60.0, "limit": 50.0, "target": 0.0, "comment": "", "acknowledged": 0, "ackTime": 0})");
  // The acknowledgement: the operator's name in the text, its comment, the acknowledgement time.
  EXPECT_EQ(all[2], R"({"pointName": "A_Level", "groupName": "Tank", )" + project + R"("type": 0, "level": 1, )"
                    R"("bitNumber": -1, "tagId": 1, "text": "op-7", "priority": 20, "timeStamp": )" +
                        std::to_string(t0 + 2) + R"(, "value": 60.0, "limit": 50.0, "target": 0.0, "comment": "seen", )"
                        R"("acknowledged": 1, "ackTime": )" + std::to_string(t0 + 2) + "}");
  EXPECT_EQ(all[3], R"({"pointName": "D_Bits", "groupName": "Bit Alarm", )" + project + R"("type": 5, "level": 3, )"
                    R"("bitNumber": 3, "tagId": 4, "text": "Bit three", "priority": 0, "timeStamp": )" +
                        std::to_string(t0 + 3) + R"(, "value": 1.0, "limit": 0.0, "target": 0.0, "comment": "", )"
                        R"("acknowledged": 0, "ackTime": 0})");

  // Nothing new since: an empty array in place of the old one.
  EXPECT_EQ(query(), 0);
  EXPECT_NE(buffer, nullptr);
  // The level returns; the current records are the event, the acknowledgement (its alarm has returned, but
  // its reference is the acknowledgement tick) and the bit alarm; neither the raise nor the return.
  clock.advance(std::chrono::seconds(1));
  Store(u"A_Level", 40.0);  // tick 5000
  clock.advance(std::chrono::seconds(1));
  request.currentOnly = 1;
  ASSERT_EQ(query(), 3);
  const std::vector<std::string> current = Decode(buffer, 3);
  ASSERT_EQ(current.size(), 3u);
  EXPECT_EQ(current[0], all[0]);
  EXPECT_EQ(current[1], all[2]);
  EXPECT_EQ(current[2], all[3]);
  EXPECT_EQ(request.sinceTick, 6000u);
  // Null parameters do nothing.
  EXPECT_EQ(SendFromThread(WMR_ALARMQUERY, 0, reinterpret_cast<LParam>(&request)), 0);
  EXPECT_EQ(SendFromThread(WMR_ALARMQUERY, reinterpret_cast<WParam>(&buffer), 0), 0);
  delete[] buffer;
  platform::setClock(nullptr);
}

// Client acknowledgements (0x4B1, posted from another thread with the free flag): the alarm the record names
// is acknowledged with the record's comment and time, the operator field names the other process; a bit
// alarm by its bit. Records with a faulty field acknowledge nothing (and are freed all the same).
TEST_F(AlarmRequestsTest, ClientRecordsAcknowledgeTheAlarmTheyNameAfterEveryFieldIsChecked) {
  Store(u"A_Level", 60.0);
  Store(u"D_Bits", 8.0);
  ASSERT_EQ(Records(), 2u);
  auto record = [](int32_t tagId, int32_t type, int32_t bit, std::u16string_view comment, int32_t ackTime) {
    auto* r = new AlarmTransferRecord;
    CAlarmTransferEntry(u"", u"", u"", tagId, type, 1, bit, u"", 0, 0, 0.0, 0.0, 0.0, 1, ackTime, comment).Write(r);
    return r;
  };
  const int32_t level = Tag(u"A_Level").GetId();
  const int32_t bits = Tag(u"D_Bits").GetId();
  PostFromThread(WMR_ALARMACKREC, reinterpret_cast<WParam>(record(level, 0, -1, u"remote ok", 1700000000)), 1,
                 [&] { return Records() == 3; });
  ASSERT_EQ(Records(), 3u);
  EXPECT_TRUE(Last().IsAcknowledged());
  EXPECT_EQ(std::u16string(Last().GetPointName()), u"A_Level");
  EXPECT_EQ(std::u16string(Last().GetOperator()), kRemoteProcessOrigin);
  EXPECT_EQ(std::u16string(Last().GetMessage()), u"remote ok");
  EXPECT_EQ(Last().GetTimeStamp(), 1700000000);
  EXPECT_FALSE(Tag(u"A_Level").GetAlarmRecord(0)->IsUnacknowledged());
  PostFromThread(WMR_ALARMACKREC, reinterpret_cast<WParam>(record(bits, 5, 3, u"", 0)), 1,
                 [&] { return Records() == 4; });
  ASSERT_EQ(Records(), 4u);
  EXPECT_EQ(std::u16string(Last().GetPointName()), u"D_Bits.x[3]");
  EXPECT_EQ(Last().GetType(), 5);
  EXPECT_TRUE(Last().IsAcknowledged());

  // Faulty records: sent, so that each answer is seen; every one answers 0 and acknowledges nothing.
  Store(u"A_Level", 95.0);  // HiHi, unacknowledged
  const size_t before = Records();
  AlarmTransferRecord* open = record(level, 0, -1, u"", 0);
  std::fill(std::begin(open->comment), std::end(open->comment), u'c');  // no terminator
  AlarmTransferRecord* longPoint = record(level, 0, -1, u"", 0);
  std::memset(longPoint->pointName, 'p', sizeof longPoint->pointName);
  for (AlarmTransferRecord* bad : {record(999, 0, -1, u"", 0), record(-1, 0, -1, u"", 0), record(level, 6, -1, u"", 0),
                                   record(level, -1, -1, u"", 0), record(bits, 5, 32, u"", 0),
                                   record(bits, 5, -1, u"", 0), record(bits, 5, 9, u"", 0), open, longPoint}) {
    EXPECT_EQ(SendFromThread(WMR_ALARMACKREC, reinterpret_cast<WParam>(bad), 1), 0);
  }
  EXPECT_EQ(SendFromThread(WMR_ALARMACKREC, 0, 1), 0);
  EXPECT_EQ(Records(), before);
  EXPECT_TRUE(Tag(u"A_Level").GetAlarmRecord(0)->IsUnacknowledged());
  // Without the free flag the record stays the sender's.
  AlarmTransferRecord kept;
  CAlarmTransferEntry(u"", u"", u"", level, 0, 2, -1, u"", 0, 0, 0.0, 0.0, 0.0, 1, 0, u"").Write(&kept);
  EXPECT_EQ(SendFromThread(WMR_ALARMACKREC, reinterpret_cast<WParam>(&kept), 0), 1);
  EXPECT_FALSE(Tag(u"A_Level").GetAlarmRecord(0)->IsUnacknowledged());
}

}  // namespace
}  // namespace hmi
