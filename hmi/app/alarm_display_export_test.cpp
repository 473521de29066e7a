// The XML export of an alarm display over a real main window and display window: the twelve column titles
// give twelve distinct attribute names that are XML names; three shown columns give rows of twelve
// attributes (nine empty) and COL; a reply room for the head and two of five rows cuts the element (dc
// "no") and the main window's XML polls go on at the third row until a complete element clears the
// registration; '<', '&' and '"' come out as entities; xmllint accepts the element wrapped in a root.
#include "hmi/alarm_display/alarm_display_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_record.h"
#include "hmi/alarm_display/alarm_display_window.h"
#include "hmi/app/main_frame.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/alarm_display_object.h"
#include "hmi/objects/owner_draw_list_testing.h"
#include "hmi/requests/request_server.h"
#include "hmi/requests/xml_requests.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace alarm_display_export_test {

using namespace hmi;

std::string U8(std::u16string_view text) { return platform::toUtf8(text); }

// xmllint's verdict on the text wrapped in a root element: its exit code and what it said.
qztest::ProgramRun Lint(const std::string& xml) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("alarm_export_" + std::to_string(::getpid()) + ".xml");
  std::ofstream(file, std::ios::binary) << "<root>" << xml << "</root>";
  qztest::ProgramRun run = qztest::runProgram(qztest::findProgram("xmllint").string(), {"--noout", "--nonet", file.string()});
  std::filesystem::remove(file);
  return run;
}

// The AR elements of an export, each as its list of attribute names and values.
std::vector<std::vector<std::pair<std::string, std::string>>> Rows(const std::string& xml) {
  std::vector<std::vector<std::pair<std::string, std::string>>> rows;
  const std::regex row("<AR ([^>]*)/>");
  const std::regex attribute("([A-Za-z_][^= ]*)=\"([^\"]*)\" ");
  for (auto r = std::sregex_iterator(xml.begin(), xml.end(), row); r != std::sregex_iterator(); ++r) {
    const std::string body = (*r)[1];
    std::vector<std::pair<std::string, std::string>> attributes;
    for (auto a = std::sregex_iterator(body.begin(), body.end(), attribute); a != std::sregex_iterator(); ++a)
      attributes.emplace_back((*a)[1], (*a)[2]);
    rows.push_back(attributes);
  }
  return rows;
}

class AlarmDisplayExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    panel_ = hmi::testing::MakeListParent(u"AlarmExportPanel", 640, 480);
    ASSERT_NE(panel_, platform::kNoWindow);
    frame_ = std::make_unique<CMainFrame>(true, false, false, MainFrameServices{});
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
    CGroupList& groups = frame_->m_alarmGroups.groups;
    groups.Insert(new CAlarmGroup(u"Tanks", 0, std::nullopt));
    groups.NumberGroups();
    groups.BuildTree();
    auto database = std::make_unique<CTagDatabase>();
    auto tag = std::make_unique<CTag>(u"Tank_Level");
    tag->SetDataType(kTagTypeAnalog);
    tag->SetAlarmGroupName(u"Tanks");
    tag->SetDescription(u"Level < 80 & \"high\"");
    database->InsertTag(std::move(tag));
    database->BindGroups(nullptr);
    frame_->m_tags.tagDatabase = std::move(database);
    frame_->changeQueue = CTagChangeQueue::ForTags(2);
  }
  void TearDown() override {
    if (connection_ != 0) ConnectionIdTable::Instance().Release(connection_);
    child_.reset();
    frame_.reset();
    platform::destroyWindow(panel_);
    CStringTable::Free();
  }
  // An alarm-list display "Main & Co" of group Tanks showing the description, tag and value columns.
  void Open() {
    object_.SetRect(20, 30, 420, 230);
    CAlarmDisplayConfig& c = object_.Config();
    c.Window.name = u"Main & Co";
    c.GroupName = u"Tanks";
    c.AlarmListMode = 1;
    c.PriorityLimit = 10;
    for (int32_t& width : c.ColumnWidth) width &= 0x7FFF;
    for (int column : {6, 7, 9}) c.ColumnWidth[size_t(column)] |= 0x8000;
    RuntimeWindowContext context;
    context.mainWindow = frame_->GetSafeHwnd();
    context.parent = panel_;
    context.tags = frame_->TagDatabase();
    CAlarmDisplayWindowFactory factory([this](platform::WindowId) {
      AlarmDisplayHooks hooks;
      hooks.groups = &frame_->m_alarmGroups.groups;
      hooks.alarmList = DispatchAlarmList(*frame_);
      return hooks;
    });
    child_ = factory.CreateAlarmDisplayWindow(context, object_, RuntimeWindowPlacement{20, 30, 400, 200, 0x808080});
    ASSERT_NE(child_, nullptr);
    display_ = static_cast<CAlarmDisplayWnd*>(frame_->m_alarmDisplays.registry.FindAlarmDisplay(u"Main & Co"));
    ASSERT_NE(display_, nullptr);
  }
  // Record `i` of Tank_Level (value 81 + i), newest last.
  void Record(int i) {
    CTag& tag = *frame_->TagDatabase()->FindTag(u"Tank_Level");
    CAlarmRecord r(u"Tank_Level", 1, 81.0 + i, 80.0, i % 2 == 0 ? 1 : 0, 0, 5, u"Tanks", u"", u"", 0, u"");
    r.SetTimeStamp(1000 + i);
    r.SetTickStamp(uint32_t(1000 + i) * 1000u);
    frame_->m_alarmDisplays.registry.NotifyAlarmDisplays(tag, r, i + 1, AlarmEntry{});
  }
  // The main window's XML requests of a live connection: registers the display's name in an alarm group of
  // connection handle 1 and answers the group's poll.
  std::u16string Ask(const std::u16string& request, size_t size = kXmlReplyChars) {
    if (connection_ == 0) connection_ = ConnectionIdTable::Instance().Acquire();
    std::u16string reply;
    EXPECT_EQ(frame_->m_requestServer.Xml()->Handle(request, connection_, reply, size), 1);
    return reply;
  }
  void Register(const std::u16string& name) {
    const std::u16string reply = Ask(u"<xmlRequest command=\"registerAlarmGroup\" AlmNum=\"1\" connectionHandle=\"1\">"
                                     u"<alm n=\"" + name + u"\"/></xmlRequest>");
    const size_t at = reply.find(u"alarmGroupHandle=\"") + 18;
    poll_ = u"<xmlRequest command=\"getAlarmGroupChanges\" connectionHandle=\"1\" alarmGroupHandle=\"" +
            reply.substr(at, reply.find(u'"', at) - at) + u"\"/>";
  }
  // The display's element of a poll whose items have `room` characters.
  std::u16string Poll(size_t room) {
    const std::u16string reply = Ask(poll_, room + 79);
    const size_t start = reply.find(u"<A", 1);
    return start == std::u16string::npos ? u"" : reply.substr(start, reply.rfind(u"</xmlRequestResponse>") - start);
  }

  platform::WindowId panel_ = platform::kNoWindow;
  std::unique_ptr<CMainFrame> frame_;
  CAlarmDisplayObject object_;
  std::unique_ptr<IRuntimeChildWindow> child_;
  CAlarmDisplayWnd* display_ = nullptr;
  uint32_t connection_ = 0;
  std::u16string poll_;
};

// The registrations of one display for the export alone: changed or not, and the next row.
struct OneRegistration : IAlarmDisplayRegistrations {
  bool changed = true;
  int32_t row = 0;
  bool IsAlarmDisplayChanged(std::u16string_view, std::u16string_view) override { return changed; }
  int32_t GetAlarmDisplayState(std::u16string_view, std::u16string_view) override { return row; }
  void SetAlarmDisplayState(std::u16string_view, std::u16string_view, int32_t value) override { row = value; }
};

TEST_F(AlarmDisplayExportTest, TheTwelveColumnTitlesGiveTwelveDistinctXmlNames) {
  const std::vector<std::u16string> names = AlarmColumnAttributeNames();
  ASSERT_EQ(names.size(), 12u);
  const std::regex xmlName("[A-Za-z_][A-Za-z0-9._-]*");
  std::set<std::u16string> distinct;
  for (const std::u16string& name : names) {
    EXPECT_TRUE(std::regex_match(U8(name), xmlName)) << U8(name);
    EXPECT_NE(U8(name), "COL");
    distinct.insert(name);
  }
  EXPECT_EQ(distinct.size(), 12u);
}

TEST_F(AlarmDisplayExportTest, ThreeShownColumnsGiveTwelveAttributesNineOfThemEmptyThenTheStateClass) {
  Open();
  Record(0);
  OneRegistration r;
  std::u16string out = u"<prefix/>";
  ExportAlarmDisplayXml(*display_, u"", out, 4000, r);
  const std::string xml = U8(out);
  EXPECT_EQ(xml.rfind("<prefix/><AD n=\"Main &amp; Co\" g=\"Tanks\" p=\"10\" dc=\"yes\"><AR ", 0), 0u) << xml;
  const auto rows = Rows(xml);
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<std::u16string> names = AlarmColumnAttributeNames();
  ASSERT_EQ(rows[0].size(), 13u);
  int empty = 0;
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(rows[0][i].first, U8(names[i]));
    empty += rows[0][i].second.empty() ? 1 : 0;
  }
  EXPECT_EQ(empty, 9);
  EXPECT_EQ(rows[0][6].second, "Level &lt; 80 &amp; &quot;high&quot;");
  EXPECT_EQ(rows[0][7].second, "Tank_Level");
  EXPECT_EQ(rows[0][9].second, "81");
  EXPECT_EQ(rows[0][12], (std::pair<std::string, std::string>{"COL", "0"}));
  EXPECT_EQ(xml.substr(xml.size() - 5), "</AD>");
  const qztest::ProgramRun lint = Lint(xml);
  EXPECT_EQ(lint.code, 0) << lint.err;

  // Without a registration marked changed: the head and the end only.
  r.changed = false;
  out.clear();
  ExportAlarmDisplayXml(*display_, u"", out, 4000, r);
  EXPECT_EQ(U8(out), "<AD n=\"Main &amp; Co\" g=\"Tanks\" p=\"10\" dc=\"yes\"></AD>");
}

TEST_F(AlarmDisplayExportTest, ARoomForTwoOfFiveRowsCutsTheElementAndTheNextPollsGoOnFromTheThirdRow) {
  Open();
  for (int i = 0; i < 5; ++i) Record(i);
  // The plain-text request parser takes the name as it stands between the quotes.
  Register(u"Main & Co");
  // The lengths of the head and of each row, from a room that holds everything.
  OneRegistration all;
  std::u16string whole;
  ExportAlarmDisplayXml(*display_, u"", whole, 100000, all);
  ASSERT_EQ(Rows(U8(whole)).size(), 5u);
  const size_t head = whole.find(u"<AR ");
  const size_t row = whole.find(u"<AR ", head + 1) - head;
  const std::vector<std::string> values = [&] {
    std::vector<std::string> v;
    for (const auto& attributes : Rows(U8(whole))) v.push_back(attributes[9].second);
    return v;
  }();
  ASSERT_EQ(values, (std::vector<std::string>{"85", "84", "83", "82", "81"}));  // newest first

  // Room for the head and two rows (each needs its length plus the reserve), not three.
  const size_t room = head + 2 * row + 10 + 5;
  const std::u16string first = Poll(room);
  EXPECT_NE(first.find(u"dc=\"no\">"), std::u16string::npos) << U8(first);
  auto rows = Rows(U8(first));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][9].second, "85");
  EXPECT_EQ(rows[1][9].second, "84");
  EXPECT_EQ(Lint(U8(first)).code, 0);

  rows = Rows(U8(Poll(room)));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][9].second, "83");

  const std::u16string third = Poll(room);
  EXPECT_NE(third.find(u"dc=\"yes\">"), std::u16string::npos);
  rows = Rows(U8(third));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][9].second, "81");
  // Exported again only after the next change, from the first row.
  EXPECT_EQ(Poll(room), u"");
  frame_->m_alarmDisplays.registry.MarkAlarmDisplayChanged(u"Main & Co");
  EXPECT_EQ(Rows(U8(Poll(100000 - 79))).size(), 5u);

  // A head that leaves no room gives nothing and keeps the registration changed.
  frame_->m_alarmDisplays.registry.MarkAlarmDisplayChanged(u"Main & Co");
  EXPECT_EQ(Poll(head + 9), u"");
  EXPECT_EQ(Rows(U8(Poll(100000 - 79))).size(), 5u);

  // A start row past the rows gives a complete element without rows.
  OneRegistration past;
  past.row = 9;
  std::u16string none;
  ExportAlarmDisplayXml(*display_, u"", none, 100000, past);
  EXPECT_NE(none.find(u"dc=\"yes\"></AD>"), std::u16string::npos);

  // A display that went away.
  child_.reset();
  EXPECT_EQ(U8(Poll(1000)), "<AD n=\"Main &amp; Co\" exist=\"false\"/>");
}

}  // namespace alarm_display_export_test
