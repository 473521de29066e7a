// The tag requests of the main window: every message in its record and map forms on a loaded tag table,
// and across processes the web-extension side played by a separate program (web_points, over the web
// extensions' point services) against a real main window and its message loop.
#include "hmi/app/main_frame_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace main_frame_requests_test {

using namespace hmi;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::LParam;
using platform::WParam;

// The project's tag file in its text form (version 304): an analog tank with level limits (LoLo, Lo, Hi,
// HiHi), a pump, a text tag for operator messages and a whole-number counter.
constexpr const char* kTagsTxt =
    "304\r\n4\r\n"
    // Tank: analog memory tag, level alarm flag, value 42.25, alarm deadband, four level limits, no range.
    "304\r\n\"Tank\"\r\n\"Storage tank\"\r\n1\r\n0\r\n0\r\n1\r\n0\r\n\"\"\r\n\"\"\r\n0\r\n\"\"\r\n0\r\n1\r\n"
    "42.25\r\n0\r\n0.5\r\n5\r\n10\r\n80.5\r\n95\r\n0\r\n"
    // Pump: digital memory tag, value 1.
    "304\r\n\"Pump\"\r\n\"Feed "
    "pump\"\r\n0\r\n0\r\n0\r\n1\r\n0\r\n\"\"\r\n\"\"\r\n0\r\n\"\"\r\n0\r\n0\r\n1\r\n"
    // Message: text tag of 40 characters holding "idle".
    "304\r\n\"Message\"\r\n\"Operator "
    "message\"\r\n2\r\n0\r\n0\r\n1\r\n0\r\n\"\"\r\n\"\"\r\n0\r\n\"\"\r\n0\r\n0\r\n"
    "40\r\n\"idle\"\r\n"
    // Counter: analog holding whole numbers (file type 3), not published.
    "304\r\n\"Counter\"\r\n\"\"\r\n3\r\n0\r\n0\r\n0\r\n0\r\n\"\"\r\n\"\"\r\n0\r\n\"\"\r\n0\r\n0\r\n7\r\n0\r\n"
    "0\r\n";

// One panel root for the whole test program: a process serves its windows to other processes from the
// panel root where it published its first window.
const qztest::TempPanel& Panel() {
  static const qztest::TempPanel panel;
  return panel;
}

class RequestsFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)Panel();  // before anything finds its files or names its objects
    ASSERT_TRUE(CStringTable::Load());
    CWindowGeometry::Load(800, 600);
    const fs::path project = Panel().root() / "Flash Storage" / "QzProject";
    fs::create_directories(project);
    std::ofstream(project / "Tags.txt", std::ios::binary) << kTagsTxt;
    auto database = std::make_unique<CTagDatabase>();
    CProjectFile file(u"\\Flash Storage\\QzProject\\Tags.txt");
    CTagDatabase::LoadOptions options;
    const CTagDatabase::LoadResult loaded = database->LoadTags(file, options);
    ASSERT_TRUE(loaded.ok) << platform::toUtf8(loaded.message);
    database->BindGroups(nullptr);
    frame_ = std::make_unique<CMainFrame>(true, false, false);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0)) << frame_->LastError();
    frame_->m_tags.tagDatabase = std::move(database);
    ASSERT_TRUE(frame_->m_requests.exchangeMap->IsMapped()) << frame_->m_requests.exchangeMap->GetError();
  }
  void TearDown() override {
    frame_.reset();
    CStringTable::Free();
  }
  CTagDatabase& Db() { return *frame_->TagDatabase(); }
  CTag* Tag(std::u16string_view name) { return Db().FindExact(name); }
  int32_t Id(std::u16string_view name) { return Tag(name)->GetId(); }
  platform::LResult Send(uint32_t message, WParam w, const void* l) {
    return frame_->SendMessage(message, w, reinterpret_cast<LParam>(l));
  }
  std::span<uint8_t> Map() { return frame_->m_requests.ExchangeBytes(); }
  void MapRequest(std::u16string_view reference) {
    std::fill_n(Map().begin(), kPointXchgRecordSize, uint8_t{0});
    WritePointXchgText(Map(), reference);
  }

  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(RequestsFrameTest, TheLoadedProjectHoldsTheTestTags) {
  ASSERT_EQ(Db().GetCount(), 4);
  EXPECT_DOUBLE_EQ(Tag(u"Tank")->GetValue(kFieldHiLmt), 80.5);
  EXPECT_EQ(std::u16string(Tag(u"Message")->GetText()), u"idle");
  EXPECT_TRUE(Tag(u"Counter")->IsInteger());
}

TEST_F(RequestsFrameTest, ReadMessagesInTheirRecordForms) {
  std::array<TagReadRequest, 4> records{};
  records[0].id = Id(u"Counter");
  EXPECT_EQ(Send(WMR_READTAGS, 0, records.data()), 0);  // wParam 0 reads one record
  EXPECT_EQ(records[0].found, 1);
  EXPECT_EQ(records[0].type, 1);
  records[0].found = 0;
  EXPECT_EQ(Send(WMR_READTAGSSTATUS, 1, records.data()), 0);
  EXPECT_EQ(records[0].type, 3);

  std::array<char16_t, 41> buffer{};
  std::array<TagReadRequestEx, 1> ex{};
  ex[0].id = Id(u"Message");
  ex[0].value.buffer = buffer.data();
  EXPECT_EQ(Send(WMR_READTAGSEX, 1, ex.data()), 0);
  EXPECT_EQ(std::u16string(buffer.data()), u"idle");
  EXPECT_EQ(ex[0].status, 1);

  records = {};
  records[0].name = u"tank:hilmt";
  records[1].name = u"Counter";
  EXPECT_EQ(Send(WMR_READNAMESTATUS, 2, records.data()), 0);
  EXPECT_DOUBLE_EQ(records[0].value.analog, 80.5);
  EXPECT_EQ(records[1].type, 3);
  ex = {};
  ex[0].name = u"Pump";
  EXPECT_EQ(Send(WMR_READNAMESEX, 0, ex.data()), 0);
  EXPECT_EQ(ex[0].value.digital, 1);
  EXPECT_EQ(Send(WMR_READNAMESTATUSEX, 1, ex.data()), 0);
  EXPECT_EQ(Send(WMR_READTAGSBYNAME, 1, nullptr), 0);  // null: nothing, no failure
  EXPECT_EQ(Send(WMR_READTAGS, 1, nullptr), 0);

  std::array<TagReadRequest, 10> table{};
  EXPECT_EQ(Send(WMR_TAGCOUNT, 0, nullptr), 4);
  EXPECT_EQ(Send(WMR_READFIRSTTAGS, 10, table.data()), 4);
  EXPECT_EQ(Send(WMR_READFIRSTSTATUS, 2, table.data()), 2);
  EXPECT_EQ(Send(WMR_READFIRSTTAGS, 10, nullptr), 0);
  EXPECT_EQ(Send(WMR_PUBLISHEDCOUNT, 0, nullptr), 3);
  table = {};
  EXPECT_EQ(Send(WMR_READPUBLISHED, 10, table.data()), 3);
  for (int i = 0; i < 3; ++i) EXPECT_NE(table[size_t(i)].id, Id(u"Counter"));

  // Direct calls of the main window.
  TagReadRequest direct{};
  direct.id = Id(u"Tank");
  frame_->FillTagReadRequest(direct);
  EXPECT_DOUBLE_EQ(direct.value.analog, 42.25);
  TagRangeRequest range{nullptr, u"Tank[1-2]", 0, 0, 0, 0};
  EXPECT_EQ(frame_->ExpandTagRange(range), 0);
  EXPECT_EQ(range.success, 0);
}

// The extended read copies a text into the caller's buffer: at most the room that the caller names in the
// text length (the characters besides the zero), or, when it names none, the tag's text length.
TEST_F(RequestsFrameTest, TheExtendedReadCopiesAtMostTheRoomTheCallerGives) {
  Tag(u"Message")->SetText(u"operator at the feed pump", true, 40);
  struct Case {
    uint16_t room;
    std::u16string expected;
  };
  for (const Case& c : {Case{0, u"operator at the feed pump"}, Case{8, u"operator"}, Case{1, u"o"},
                        Case{300, u"operator at the feed pump"}}) {
    std::array<char16_t, 64> buffer;
    buffer.fill(u'#');
    TagReadRequestEx ex{};
    ex.id = Id(u"Message");
    ex.value.buffer = buffer.data();
    ex.textLength = c.room;
    EXPECT_EQ(Send(WMR_READTAGSEX, 1, &ex), 0);
    EXPECT_EQ(ex.found, 1);
    EXPECT_EQ(std::u16string(buffer.data()), c.expected) << c.room;
    EXPECT_EQ(buffer[c.expected.size() + 1], u'#') << c.room;  // nothing past the zero
    EXPECT_EQ(ex.textLength, 40);                               // the answer is the tag's length again
    // A record filled before keeps room for the tag's whole text.
    buffer.fill(u'#');
    EXPECT_EQ(Send(WMR_READTAGSEX, 1, &ex), 0);
    EXPECT_EQ(std::u16string(buffer.data()), u"operator at the feed pump");
  }
}

TEST_F(RequestsFrameTest, MessagesBeforeTheTagsAreLoadedAnswerAsAnEmptyTable) {
  frame_->m_tags.tagDatabase.reset();
  std::array<TagReadRequest, 2> records{};
  records[0].found = 1;
  records[0].name = u"Tank";
  EXPECT_EQ(Send(WMR_TAGCOUNT, 0, nullptr), 0);
  EXPECT_EQ(Send(WMR_READTAGSBYNAME, 1, records.data()), 0);
  EXPECT_EQ(records[0].found, 0);
  EXPECT_EQ(Send(WMR_READFIRSTTAGS, 2, records.data()), 0);
  MapRequest(u"Tank");
  EXPECT_EQ(frame_->SendMessage(WMR_READTAGSBYNAME, 1, kPointXchgParam), 0);
  EXPECT_EQ(DecodePointXchgRecord(Map()).found, 0);
}

TEST_F(RequestsFrameTest, DescriptionsArrayFactsAndTheChangeQueue) {
  frame_->changeQueue = CTagChangeQueue::ForTags(Db().GetCount());
  Tag(u"Message")->AddDependant(kDependantScriptFirst, 1);
  const int32_t ids[2] = {Id(u"Tank"), Id(u"Message")};
  EXPECT_EQ(Send(WMR_COPYTEXT, 0, ids), 1);
  EXPECT_EQ(std::u16string(Tag(u"Message")->GetText()), u"Storage tank");
  EXPECT_TRUE(Tag(u"Message")->IsQueued());
  const int32_t intoAnalog[2] = {Id(u"Message"), Id(u"Tank")};
  EXPECT_EQ(Send(WMR_COPYTEXT, 0, intoAnalog), 0);
  EXPECT_EQ(Send(WMR_COPYTEXT, 0, nullptr), 0);

  const std::u16string text(255, u'n');
  TagTextRecord record{Id(u"Pump"), 0, text.c_str()};
  EXPECT_EQ(Send(WMR_WRITETEXT, 0, &record), 1);
  const std::u16string tooLong(256, u'n');
  record.text = tooLong.c_str();
  EXPECT_EQ(Send(WMR_WRITETEXT, 0, &record), 0);

  TagArrayInfo info{u"Tank", 1, 1, 1, 1, 1};
  EXPECT_EQ(Send(WMR_RESOLVETAG, 0, &info), 1);
  EXPECT_EQ(info.firstIndex, 0);
  info.name = u"Nope[1]";
  EXPECT_EQ(Send(WMR_RESOLVETAG, 0, &info), 0);
}

TEST_F(RequestsFrameTest, MapReadsAndWritesThroughTheMessages) {
  MapRequest(u"Tank:HiLmt");
  EXPECT_EQ(frame_->SendMessage(WMR_READTAGSBYNAME, 1, kPointXchgParam), 0);
  PointXchgRecord answer = DecodePointXchgRecord(Map());
  EXPECT_EQ(answer.found, 1);
  EXPECT_EQ(answer.type, 1);
  EXPECT_DOUBLE_EQ(answer.AnalogValue(), 80.5);

  MapRequest(u"Counter");
  EXPECT_EQ(frame_->SendMessage(WMR_READNAMESTATUSEX, 5, kPointXchgParam), 0);  // the map holds one record
  EXPECT_EQ(DecodePointXchgRecord(Map()).type, 3);

  // The write after the read: a text from the text area.
  MapRequest(u"Message");
  frame_->SendMessage(WMR_READTAGSBYNAME, 1, kPointXchgParam);
  EXPECT_EQ(ReadPointXchgText(Map()), u"idle");
  WritePointXchgText(Map(), u"Level high");
  EXPECT_EQ(frame_->SendMessage(WMR_WRITETAGS, 1, kPointXchgParam), 0);
  EXPECT_EQ(DecodePointXchgRecord(Map()).found, 1);
  EXPECT_EQ(std::u16string(Tag(u"Message")->GetText()), u"Level high");

  // And a number.
  MapRequest(u"Tank");
  frame_->SendMessage(WMR_READTAGSBYNAME, 1, kPointXchgParam);
  answer = DecodePointXchgRecord(Map());
  answer.SetAnalog(61.5);
  EncodePointXchgRecord(Map(), answer);
  frame_->SendMessage(WMR_WRITETAGS, 1, kPointXchgParam);
  EXPECT_DOUBLE_EQ(Tag(u"Tank")->GetValue(), 61.5);
}

TEST_F(RequestsFrameTest, TrendingMessagesNeedTheRequestersMap) {
  EXPECT_EQ(frame_->SendMessage(WMR_TRENDEXCHANGE), 1);
  EXPECT_EQ(frame_->SendMessage(WMR_TRENDEXCHANGE2), 1);
  platform::FileMapping requester =
      platform::FileMapping::create(kPointXchgTrendMapName, kPointXchgTrendMapSize);
  ASSERT_TRUE(requester.valid());
  const std::span<uint8_t> bytes(static_cast<uint8_t*>(requester.data()), kPointXchgTrendMapSize);
  WriteTrendAnswer(bytes, 0, u"Tank");
  EXPECT_EQ(frame_->SendMessage(WMR_TRENDEXCHANGE), 0);
  EXPECT_TRUE(Tag(u"Tank")->IsHistoryEnabled());
  WriteTrendAnswer(bytes, 0, u"Ghost");
  EXPECT_EQ(frame_->SendMessage(WMR_TRENDEXCHANGE), 1);

  Tag(u"Tank")->SetHistoryKey(1000);
  Tag(u"Tank")->SetValue(12.5);
  WriteTrendAnswer(bytes, 0, u"Tank@1000");
  EXPECT_EQ(frame_->SendMessage(WMR_TRENDEXCHANGE2), 0);
  EXPECT_EQ(ReadTrendText(bytes), u"12.5");
  WriteTrendAnswer(bytes, 10, u"Ghost@1000");
  EXPECT_EQ(frame_->SendMessage(WMR_TRENDEXCHANGE2), 1);
  EXPECT_EQ(ReadTrendText(bytes), u"Ghost@1000");
}

TEST_F(RequestsFrameTest, OtherProcessesMaySendTheMapFormsOnly) {
  const std::vector<platform::MessageRange> ranges = CMainFrame::RemoteMessageRanges();
  const auto accepted = [&ranges](uint32_t m) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [m](const auto& r) { return r.first <= m && m <= r.last; });
  };
  for (uint32_t m :
       {WMR_READTAGSBYNAME, WMR_WRITETAGS, WMR_READNAMESTATUS, WMR_READNAMESEX, WMR_READNAMESTATUSEX,
        WMR_TAGCOUNT, WMR_PUBLISHEDCOUNT, WMR_TRENDEXCHANGE, WMR_TRENDEXCHANGE2}) {
    EXPECT_TRUE(accepted(m)) << m;
  }
  for (uint32_t m : {WMR_READTAGS, WMR_READTAGSSTATUS, WMR_READTAGSEX, WMR_READSTATUSEX, WMR_READFIRSTTAGS,
                     WMR_READFIRSTSTATUS, WMR_READPUBLISHED, WMR_COPYTEXT, WMR_WRITETEXT, WMR_RESOLVETAG,
                     WMR_WRITETAGSBYNAME, WMR_COPYPUBLISHED}) {
    EXPECT_FALSE(accepted(m)) << m;
  }
}

// ---- Across processes ---------------------------------------------------------------------------------

class PointExchangeAcrossProcesses : public RequestsFrameTest {
 protected:
  // Runs web_points with the steps while this thread runs the main window's message loop; returns what
  // it wrote. The HMI's text catalogue lies in the panel's Software folder, where the web side finds it.
  std::vector<std::string> RunWebSide(const std::vector<std::string>& steps, int* code) {
    const fs::path software = Panel().root() / "Flash Storage" / "qzVantorRuntime" / "Software";
    fs::create_directories(software);
    fs::copy_file(qztest::binDir() / "Textpack_VEZEV.res.txt", software / "Textpack_VEZEV.res.txt",
                  fs::copy_options::overwrite_existing);
    const fs::path out = Panel().root() / "web_points.out";
    std::vector<std::string> args = {out.string()};
    args.insert(args.end(), steps.begin(), steps.end());
    qztest::Child side = qztest::spawnProgram(QZ_WEB_POINTS, args);
    std::optional<int> ended;
    const uintptr_t timer = platform::setTimer(platform::kNoWindow, 0, 5,
                                               [](platform::WindowId, uint32_t, uintptr_t, uint32_t) {});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    platform::runModalLoop([&] {
      ended = side.wait(0ms);
      return ended.has_value() || std::chrono::steady_clock::now() > deadline;
    });
    platform::killTimer(platform::kNoWindow, timer);
    *code = ended.value_or(-1);
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // A text of the catalogue, as web_points prints it.
  static std::string Text(uint32_t id) { return platform::toUtf8(hmi::CStringTable::Get(id)); }
};

TEST_F(PointExchangeAcrossProcesses, TheWebSideReadsByNameAndWritesATextThatTheHmiShows) {
  int code = -1;
  const std::vector<std::string> lines =
      RunWebSide({"read", "Tank:HiLmt", "read", "Message", "write", "Message", "Filling started", "read",
                  "Message", "write", "Pump", "0", "read", "Ghost", "write", "Pump", "2", "write",
                  "Tank:HiLmt", "12abc", "write", "Ghost", "1"},
                 &code);
  ASSERT_EQ(code, 0) << ::testing::PrintToString(lines);
  const std::vector<std::string> expected = {
      "read 80.5",
      "read idle",
      "write 1 ",
      "read Filling started",
      "write 1 ",
      "read " + Text(20052),
      "write 0 " + Text(20055),
      "write 0 " + Text(20054),
      "write 0 ",
  };
  EXPECT_EQ(lines, expected);
  // The HMI shows the changes, and only those.
  EXPECT_EQ(std::u16string(Tag(u"Message")->GetText()), u"Filling started");
  EXPECT_DOUBLE_EQ(Tag(u"Pump")->GetValue(), 0);
  std::array<TagReadRequest, 1> record{};
  record[0].name = u"Message";
  Send(WMR_READTAGSBYNAME, 1, record.data());
  EXPECT_EQ(std::u16string(record[0].value.text), u"Filling started");
  record[0] = {};
  record[0].name = u"Tank:HiLmt";
  Send(WMR_READTAGSBYNAME, 1, record.data());
  EXPECT_DOUBLE_EQ(record[0].value.analog, 80.5);
}

TEST_F(PointExchangeAcrossProcesses, AddressesFromAnotherProcessAreRefused) {
  const std::u16string before(Tag(u"Message")->GetText());
  int code = -1;
  const std::vector<std::string> lines = RunWebSide({"foreign", "read", "Pump"}, &code);
  ASSERT_EQ(code, 0) << ::testing::PrintToString(lines);
  // The map messages are taken but do nothing with a foreign lParam; a by-id read is refused outright.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "foreign 0 0 0 refused");
  EXPECT_EQ(lines[1], "read 1");  // the window still answers
  EXPECT_EQ(std::u16string(Tag(u"Message")->GetText()), before);
}

TEST_F(PointExchangeAcrossProcesses, WithoutTheHmiWindowTheWebSideSaysSo) {
  // The harness must be able to fail: without the main window every read says the HMI is not running
  // and every write fails without a text.
  frame_.reset();
  int code = -1;
  const std::vector<std::string> lines = RunWebSide({"read", "Tank", "write", "Tank", "1"}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"read " + Text(20053), "write 0 "}));
  EXPECT_FALSE(Text(20053).empty());
}

}  // namespace main_frame_requests_test
