// The alarm display window over a real main window: rows from the registry's records in alarm-state and
// alarm-list mode, their classes and order, dropped slots, the priority and group filters, the commands
// by code, and the picture of the rows painted into a surface.
#include "hmi/app/alarm_display_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_record.h"
#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/alarm_display_object.h"
#include "hmi/objects/owner_draw_list_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/image_io.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

class RecordingPrinter : public IAlarmTextPrinter {
 public:
  void PrintTextReport(platform::WindowId, const std::vector<std::u16string>& text, int32_t shown,
                       const std::vector<int32_t>& columnWidths, int32_t limit) override {
    lines = text;
    columns = shown;
    widths = columnWidths;
    lineLimit = limit;
    ++reports;
  }
  std::vector<std::u16string> lines;
  int32_t columns = 0;
  std::vector<int32_t> widths;
  int32_t lineLimit = 0;
  int reports = 0;
};

class AlarmDisplayWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    panel_ = testing::MakeListParent(u"AlarmDisplayPanel", 640, 480);
    ASSERT_NE(panel_, platform::kNoWindow);
    MainFrameServices services;
    frame_ = std::make_unique<CMainFrame>(true, false, false, services);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
    CGroupList& groups = frame_->m_alarmGroups.groups;
    groups.Insert(new CAlarmGroup(u"Tanks", 0, std::nullopt));
    groups.Insert(new CAlarmGroup(u"Pumps", 0, std::nullopt));
    groups.NumberGroups();
    groups.BuildTree();
    auto database = std::make_unique<CTagDatabase>();
    for (const char16_t* name : {u"Tank_Level", u"Pump_Speed"}) {
      auto tag = std::make_unique<CTag>(name);
      tag->SetDataType(kTagTypeAnalog);
      tag->SetAlarmGroupName(name[0] == u'T' ? u"Tanks" : u"Pumps");
      if (name[0] == u'T') {
        // Tank_Level: a Hi alarm at 80.
        tag->SetAlarmFlags(kAlarmFlagHi | 0x200);
        tag->EnsureAlarmRecords();
        tag->SetAlarmLimitValue(kFieldHiLmt, 80.0);
      }
      database->InsertTag(std::move(tag));
    }
    database->BindGroups(nullptr);  // numbers the tags
    for (int32_t i = 0; i < database->GetCount(); ++i) {
      CTag* tag = database->GetTag(i);
      tag->SetAlarmGroup(frame_->m_alarmGroups.FindAlarmGroup(tag->GetAlarmGroupName()));
    }
    frame_->m_tags.tagDatabase = std::move(database);
    frame_->changeQueue = CTagChangeQueue::ForTags(3);
  }
  void TearDown() override {
    window_.reset();
    frame_.reset();
    platform::destroyWindow(panel_);
  }

  void Open(int32_t listMode, int32_t priorityLimit = 10) {
    object_.SetRect(20, 30, 420, 230);
    CAlarmDisplayConfig& c = object_.Config();
    c.Window.name = u"Main";
    c.GroupName = u"Tanks";
    c.AlarmListMode = listMode;
    c.PriorityLimit = priorityLimit;
    RuntimeWindowContext context;
    context.mainWindow = frame_->GetSafeHwnd();
    context.parent = panel_;
    context.tags = frame_->TagDatabase();
    CAlarmDisplayWindowFactory factory([this](platform::WindowId) {
      AlarmDisplayHooks hooks;
      hooks.groups = &frame_->m_alarmGroups.groups;
      hooks.alarmList = DispatchAlarmList(*frame_);
      hooks.printer = &printer_;
      hooks.accessLevel = [this] { return access_; };
      return hooks;
    });
    child_ = factory.CreateAlarmDisplayWindow(context, object_, RuntimeWindowPlacement{20, 30, 400, 200, 0x808080});
    ASSERT_NE(child_, nullptr);
    ASSERT_EQ(frame_->m_alarmDisplays.registry.Count(), 1u);
    display_ = static_cast<CAlarmDisplayWnd*>(frame_->m_alarmDisplays.registry.FindAlarmDisplay(u"Main"));
    ASSERT_NE(display_, nullptr);
  }

  CTag& Tag(const char16_t* name) { return *frame_->TagDatabase()->FindTag(name); }

  void Record(const char16_t* tag, int32_t level, int32_t ack, int32_t seconds, int32_t slot, double value = 85.0) {
    CAlarmRecord r(tag, 1, value, 80.0, level, 0, 5, u"Tanks", u"", u"", ack, u"");
    r.SetTimeStamp(seconds);
    r.SetTickStamp(uint32_t(seconds) * 1000u);
    frame_->m_alarmDisplays.registry.NotifyAlarmDisplays(Tag(tag), r, slot, AlarmEntry{});
  }

  // Each row: tag column, class, slot.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    COwnerDrawListCtrl* list = display_->List();
    for (int i = 0; i < list->GetRowCount(); ++i) {
      const AlarmRowData* d = display_->RowData(i);
      rows.push_back(platform::toUtf8(list->GetCellText(i, 2)) + " c" + std::to_string(d ? d->stateClass : -1) +
                     " s" + std::to_string(d ? d->id : -1));
    }
    return rows;
  }

  platform::WindowId panel_ = platform::kNoWindow;
  std::unique_ptr<CMainFrame> frame_;
  CAlarmDisplayObject object_;
  std::unique_ptr<IRuntimeChildWindow> child_;
  std::unique_ptr<CAlarmDisplayWnd> window_;
  CAlarmDisplayWnd* display_ = nullptr;
  int32_t access_ = 0;
  RecordingPrinter printer_;
};

TEST_F(AlarmDisplayWindowTest, AlarmStateModeShowsOneRowPerActiveAlarmThatMovesUpWhenAcknowledged) {
  Open(0);
  Record(u"Tank_Level", 1, 0, 1000, 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Tank_Level c0 s0"}));
  Record(u"Pump_Speed", 1, 0, 1001, 2);  // another group: not shown
  Record(u"Tank_Level", 1, 1, 1002, 3);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Tank_Level c1 s0"}));
  Record(u"Tank_Level", 0, 0, 1003, 4);
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(display_->IsDirty());
  display_->RedrawIfDirty();
  EXPECT_FALSE(display_->IsDirty());
}

TEST_F(AlarmDisplayWindowTest, AlarmListModeKeepsEveryRecordNewestFirstUntilItsSlotGoes) {
  Open(1);
  Record(u"Tank_Level", 1, 0, 1000, 1);
  Record(u"Tank_Level", 1, 1, 1001, 2);
  Record(u"Tank_Level", 0, 0, 1001, 3);  // same time and tick: the later one goes above
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Tank_Level c2 s3", "Tank_Level c1 s2", "Tank_Level c0 s1"}));
  frame_->SendMessage(WMR_ALARMCHANGED, 1, 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Tank_Level c2 s3", "Tank_Level c1 s2"}));
  // 116 and 117 without an argument name no row: ignored.
  for (int32_t code : {116, 117}) frame_->m_alarmDisplays.registry.RunCommandByName(code, u"Main", 200);
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(AlarmDisplayWindowTest, PriorityAndGroupCommandsFilterTheRows) {
  Open(1, 5);
  Record(u"Tank_Level", 1, 0, 1000, 1);  // the record's tag priority is the tag's (0)
  EXPECT_EQ(Rows().size(), 1u);
  struct Case {
    const char16_t* argument;
    int32_t limit;
  };
  for (const Case c : {Case{u"Main,1500", 999}, Case{u"Main,-4", 0}, Case{u"Main,12.9", 12}}) {
    frame_->m_alarmDisplays.registry.RunCommandByName(109, c.argument, 200);
    EXPECT_EQ(object_.Config().PriorityLimit, c.limit) << platform::toUtf8(c.argument);
  }
  frame_->m_alarmDisplays.registry.RunCommandByName(108, u"Main,NoSuchGroup", 200);
  EXPECT_EQ(platform::toUtf8(object_.Config().GroupName), "Tanks");
  frame_->m_alarmDisplays.registry.RunCommandByName(108, u"Main,Pumps", 200);
  EXPECT_EQ(platform::toUtf8(object_.Config().GroupName), "Pumps");
  // Below the filter access level the commands change nothing.
  object_.Config().FilterAccess = 3;
  frame_->m_alarmDisplays.registry.RunCommandByName(108, u"Main,Tanks", 200);
  EXPECT_EQ(platform::toUtf8(object_.Config().GroupName), "Pumps");
}

TEST_F(AlarmDisplayWindowTest, ARowPaintsInItsClassColoursAtTheObjectsCorner) {
  Open(0);
  Record(u"Tank_Level", 1, 0, 1000, 1);
  ASSERT_EQ(Rows().size(), 1u);
  auto dc = platform::DeviceContext::createCompatible(nullptr);
  dc->selectBitmap(platform::Bitmap::create(640, 480, 32));
  dc->fillRect(platform::Rect{0, 0, 640, 480}, *platform::Brush::createSolid(platform::rgb(0, 0, 0)));
  child_->PaintInto(*dc, false);
  // Class 0: red text on yellow. Rules from the layout: the title line (white) fills at least the top 16
  // pixels of the object; the first row follows it; below the rows the display's background (the object's
  // fill, grey here) shows; the surface outside the object is untouched.
  const platform::ColorRef yellow = platform::rgb(255, 255, 0), red = platform::rgb(255, 0, 0);
  auto at = [&](int x, int y) { return dc->getPixel(x, y) & 0xFFFFFF; };
  EXPECT_EQ(at(22, 31), platform::rgb(255, 255, 255));
  int first = -1, last = -1;
  for (int y = 30 + 16; y < 30 + 60; ++y) {
    if (at(22, y) == yellow) {
      if (first < 0) first = y;
      last = y;
    }
  }
  ASSERT_GE(first, 30 + 16);
  EXPECT_GE(last - first, 8);  // one text line high at least
  int reds = 0;
  for (int x = 20; x < 420; ++x) {
    for (int y = first; y <= last; ++y) reds += at(x, y) == red;
  }
  EXPECT_GT(reds, 20);
  EXPECT_EQ(at(22, last + 20), platform::rgb(128, 128, 128));
  // Outside the object the surface is untouched.
  EXPECT_EQ(dc->getPixel(10, 10) & 0xFFFFFF, platform::rgb(0, 0, 0));
}

// The real road: a store raises Tank_Level's Hi alarm through the alarm manager; a display opened after it
// finds the active alarm in the tag's alarm states, and the return through the dispatch takes the row away.
TEST_F(AlarmDisplayWindowTest, ADisplayOpenedOnAnActiveAlarmShowsItAndTheReturnRemovesIt) {
  auto store = [&](double value) {
    TagWriteValue v{};
    v.analog = value;
    frame_->StoreTagValue(Tag(u"Tank_Level"), kFieldValue, v, kStoreFromDriver, kTagStatusGood);
  };
  store(85.0);
  Open(0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Tank_Level c0 s0"}));
  store(70.0);
  EXPECT_TRUE(Rows().empty());
  store(90.0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Tank_Level c0 s0"}));
}

// The tick's blink inverts the list's phase only when a class blinks; the language change (the child
// window's MarkDirty) builds every row again and keeps the selection.
TEST_F(AlarmDisplayWindowTest, BlinkingNeedsABlinkingClassAndARebuildKeepsRowsAndSelection) {
  Open(1);
  Record(u"Tank_Level", 1, 0, 1000, 1);
  COwnerDrawListCtrl& list = *display_->List();
  const int32_t phase = list.blinkPhase;
  display_->RedrawIfDirty();
  EXPECT_FALSE(display_->ToggleBlink());
  EXPECT_EQ(list.blinkPhase, phase);
  EXPECT_FALSE(display_->IsDirty());
  object_.Config().StateColours[2].backBlinks = 1;
  frame_->m_alarmDisplays.registry.ToggleBlinkAll();
  EXPECT_NE(list.blinkPhase, phase);
  EXPECT_TRUE(display_->IsDirty());

  auto r = std::make_unique<CAlarmRecord>(u"Tank_Level", 1, 85.0, 80.0, 1, 0, 5, u"Tanks", u"", u"", 0, u"");
  r->SetTimeStamp(2000);
  CAlarmRecord* kept = nullptr;
  for (int i = 0; i < 3; ++i) {
    auto copy = std::make_unique<CAlarmRecord>(*r);
    copy->SetTimeStamp(2000 + i);
    const int32_t slot = frame_->m_alarms.ownList.AddRecord(std::move(copy), Tag(u"Tank_Level").GetId(), &kept);
    frame_->m_alarmDisplays.registry.NotifyAlarmDisplays(Tag(u"Tank_Level"), *kept, slot, AlarmEntry{});
  }
  list.SelectRow(1);
  child_->MarkDirty();
  EXPECT_EQ(list.GetRowCount(), 3);  // the list's records (the first row came without one)
  EXPECT_EQ(list.GetFirstSelected(), 1);
}

// Alarm-list mode with the alarm list's own slots: a rebuild walks the list; clearing needs the clear access
// level, removes the slot from the list and the row from the display.
TEST_F(AlarmDisplayWindowTest, ClearingNeedsTheAccessLevelAndTakesTheSlotOutOfTheList) {
  Open(1);
  CAlarmRecordList& list = frame_->m_alarms.ownList;
  auto add = [&](int32_t level, int32_t seconds) {
    auto r = std::make_unique<CAlarmRecord>(u"Tank_Level", 1, 85.0, 80.0, level, 0, 5, u"Tanks", u"", u"", 0, u"");
    r->SetTimeStamp(seconds);
    r->SetTickStamp(uint32_t(seconds) * 1000u);
    CAlarmRecord* kept = nullptr;
    const int32_t slot = list.AddRecord(std::move(r), Tag(u"Tank_Level").GetId(), &kept);
    frame_->m_alarmDisplays.registry.NotifyAlarmDisplays(Tag(u"Tank_Level"), *kept, slot, AlarmEntry{});
    return slot;
  };
  const int32_t raised = add(1, 1000);
  const int32_t returned = add(0, 1001);
  ASSERT_EQ(Rows(), (std::vector<std::string>{"Tank_Level c2 s" + std::to_string(returned),
                                              "Tank_Level c0 s" + std::to_string(raised)}));
  // A rebuild from the list gives the same rows.
  frame_->m_alarmDisplays.registry.RunCommandByName(115, u"Main", 200);
  ASSERT_EQ(Rows().size(), 2u);
  EXPECT_EQ(Rows()[0], "Tank_Level c2 s" + std::to_string(returned));

  object_.Config().ClearAccess = 2;
  access_ = 1;
  frame_->m_alarmDisplays.registry.RunCommandByName(116, u"Main,0", 200);
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_EQ(list.Count(), 2u);
  access_ = 2;
  frame_->m_alarmDisplays.registry.RunCommandByName(116, u"Main,0", 200);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Tank_Level c0 s" + std::to_string(raised)}));
  EXPECT_EQ(list.Count(), 1u);
  frame_->m_alarmDisplays.registry.RunCommandByName(110, u"Main", 200);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(list.Count(), 0u);
}

// A slot that the full alarm list drops for a new record loses its row in an alarm-list display.
TEST_F(AlarmDisplayWindowTest, ASlotTheFullListDropsLosesItsRow) {
  Open(1);
  CAlarmRecordList& list = frame_->m_alarms.ownList;
  const int32_t capacity = list.SlotCount();
  ASSERT_GT(capacity, 0);
  int32_t first = -1;
  for (int32_t i = 0; i <= capacity; ++i) {
    auto r = std::make_unique<CAlarmRecord>(u"Tank_Level", 1, 85.0, 80.0, 1, 0, 5, u"Tanks", u"", u"", 0, u"");
    r->SetTimeStamp(1000 + i);
    CAlarmRecord* kept = nullptr;
    const int32_t slot = list.AddRecord(std::move(r), Tag(u"Tank_Level").GetId(), &kept);
    if (i == 0) first = slot;
    frame_->m_alarmDisplays.registry.NotifyAlarmDisplays(Tag(u"Tank_Level"), *kept, slot, AlarmEntry{});
  }
  COwnerDrawListCtrl& rows = *display_->List();
  ASSERT_EQ(rows.GetRowCount(), capacity);
  // The newest row took the dropped slot over; the oldest row now is the second record's.
  EXPECT_EQ(display_->RowData(0)->id, first);
  EXPECT_NE(display_->RowData(capacity - 1)->id, first);
}

// Printing hands the title line, the separator and one line per row to the text report printer; a list
// without rows prints nothing.
TEST_F(AlarmDisplayWindowTest, PrintingHandsTheRowsAsTextLinesToThePrinter) {
  Open(1);
  frame_->m_alarmDisplays.registry.RunCommandByName(101, u"Main", 200);
  EXPECT_EQ(printer_.reports, 0);
  auto r = std::make_unique<CAlarmRecord>(u"Tank_Level", 1, 85.0, 80.0, 1, 0, 5, u"Tanks", u"", u"", 0, u"");
  CAlarmRecord* kept = nullptr;
  const int32_t slot = frame_->m_alarms.ownList.AddRecord(std::move(r), Tag(u"Tank_Level").GetId(), &kept);
  frame_->m_alarmDisplays.registry.NotifyAlarmDisplays(Tag(u"Tank_Level"), *kept, slot, AlarmEntry{});
  frame_->m_alarmDisplays.registry.RunCommandByName(101, u"Main", 200);
  ASSERT_EQ(printer_.reports, 1);
  ASSERT_EQ(printer_.lines.size(), 3u);
  EXPECT_NE(printer_.lines[0].find(u"Tag"), std::u16string::npos);
  EXPECT_EQ(printer_.lines[1].find_first_not_of(u"-\t"), std::u16string::npos);
  EXPECT_NE(printer_.lines[2].find(u"Tank_Level"), std::u16string::npos);
  EXPECT_EQ(printer_.columns, 4);  // date, time, tag and value are shown by default
  EXPECT_EQ(printer_.widths.size(), 4u);
  EXPECT_EQ(printer_.lineLimit, 4);  // the row's line and three
  // The rows are rebuilt from the list afterwards.
  EXPECT_EQ(Rows().size(), 1u);
}

// The four state classes in their default colours, newest first: an event (yellow on white), a return
// (green on cyan), an acknowledgement (blue on yellow) and a raise (red on yellow). The rules: at the left
// edge of the rows, four bands of the classes' backgrounds from the top down, each with text of its class's
// colour; the picture also equals its golden one (hmi/app/testdata/golden/alarm_display_classes.png,
// QZ_UPDATE_GOLDEN=1 writes it anew: look at it before keeping it).
TEST_F(AlarmDisplayWindowTest, TheFourStateClassesPaintInTheirColoursAndMatchTheGoldenPicture) {
  Open(1);
  Record(u"Tank_Level", 1, 0, 1000, 1);
  Record(u"Tank_Level", 1, 1, 1001, 2);
  Record(u"Tank_Level", 0, 0, 1002, 3);
  Record(u"Tank_Level", -3, 0, 1003, 4);
  ASSERT_EQ(Rows(), (std::vector<std::string>{"Tank_Level c3 s4", "Tank_Level c2 s3", "Tank_Level c1 s2",
                                              "Tank_Level c0 s1"}));
  auto dc = platform::DeviceContext::createCompatible(nullptr);
  dc->selectBitmap(platform::Bitmap::create(440, 250, 32));
  dc->fillRect(platform::Rect{0, 0, 440, 250}, *platform::Brush::createSolid(platform::rgb(0, 0, 0)));
  child_->PaintInto(*dc, false);
  auto at = [&](int x, int y) { return dc->getPixel(x, y) & 0xFFFFFF; };
  struct Band {
    platform::ColorRef back;
    int top = -1, bottom = -1;
  };
  const platform::ColorRef backs[4] = {platform::rgb(255, 255, 255), platform::rgb(0, 255, 255),
                                       platform::rgb(255, 255, 0), platform::rgb(255, 255, 0)};
  const platform::ColorRef texts[4] = {platform::rgb(255, 255, 0), platform::rgb(0, 255, 0),
                                       platform::rgb(0, 0, 255), platform::rgb(255, 0, 0)};
  // Bands of one colour at x = left + 2 below the title line, down to the list's grey background (the
  // acknowledged and the raised row, both on yellow, make one band); bands under 6 pixels are row edges.
  std::vector<Band> bands;
  for (int y = 30 + 16; y < 230; ++y) {
    const platform::ColorRef c = at(22, y);
    if (c == platform::rgb(128, 128, 128)) break;
    if (bands.empty() || bands.back().back != c) bands.push_back(Band{c, y, y});
    bands.back().bottom = y;
  }
  std::vector<Band> rows;
  for (const Band& band : bands) {
    if (band.bottom - band.top >= 6) rows.push_back(band);
  }
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0].back, backs[0]);
  EXPECT_EQ(rows[1].back, backs[1]);
  EXPECT_EQ(rows[2].back, backs[2]);  // the acknowledged and the raised row, both on yellow
  auto inkOf = [&](platform::ColorRef colour, int top, int bottom) {
    int n = 0;
    for (int y = top; y <= bottom; ++y)
      for (int x = 20; x < 420; ++x) n += at(x, y) == colour;
    return n;
  };
  EXPECT_GT(inkOf(texts[0], rows[0].top, rows[0].bottom), 10);
  EXPECT_GT(inkOf(texts[1], rows[1].top, rows[1].bottom), 10);
  EXPECT_GT(inkOf(texts[2], rows[2].top, rows[2].bottom), 10);
  EXPECT_GT(inkOf(texts[3], rows[2].top, rows[2].bottom), 10);

  const std::filesystem::path golden = std::filesystem::path(QZ_ALARM_DISPLAY_GOLDEN) / "alarm_display_classes.png";
  std::string error;
  if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(platform::savePng(*dc->bitmap(), nullptr, golden, &error)) << error;
    GTEST_SKIP() << "wrote " << golden;
  }
  platform::BitmapPtr expected = platform::loadPng(golden, &error);
  ASSERT_TRUE(expected) << error << "; run with QZ_UPDATE_GOLDEN=1 and look at it";
  auto other = platform::DeviceContext::createCompatible(nullptr);
  other->selectBitmap(expected);
  int differing = 0;
  for (int y = 0; y < 250; ++y)
    for (int x = 0; x < 440; ++x) differing += (other->getPixel(x, y) & 0xFFFFFF) != at(x, y);
  EXPECT_EQ(differing, 0) << "pixels differ from " << golden;
}

}  // namespace
}  // namespace hmi
