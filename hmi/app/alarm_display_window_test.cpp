// The alarm display window over a real main window: rows from the registry's records in alarm-state and
// alarm-list mode, their classes and order, dropped slots, the priority and group filters, the commands
// by code, and the picture of the rows painted into a surface.
#include "hmi/alarm_display/alarm_display_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_record.h"
#include "hmi/alarms/alarm_texts.h"
#include "hmi/base/alarm_text_lists.h"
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
#include "platform/controls/control_constants.h"
#include "platform/controls/responder.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"
#include "platform/window/window.h"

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

// The keypads and the group picker, answered by the test; every question is logged.
class AnsweringEntry : public IRunTimeServices {
 public:
  bool EnterText(platform::WindowId, uint32_t prompt, std::u16string& text, int32_t maxChars) override {
    asked.push_back("text " + std::to_string(prompt) + " max " + std::to_string(maxChars));
    if (!text_) return false;
    text = *text_;
    return true;
  }
  bool EnterNumber(platform::WindowId, uint32_t prompt, double& value, double minimum, double maximum) override {
    char line[96];
    std::snprintf(line, sizeof line, "number %u on %g in %g..%g", prompt, value, minimum, maximum);
    asked.push_back(line);
    if (!number_) return false;
    value = *number_;
    return true;
  }
  bool PickAlarmGroup(platform::WindowId, std::u16string& name) override {
    asked.push_back("group on " + platform::toUtf8(name));
    // What happens while the picker is open.
    if (whilePicking) std::exchange(whilePicking, {})();
    if (!group_) return false;
    name = *group_;
    return true;
  }
  std::optional<std::u16string> text_, group_;
  std::optional<double> number_;
  std::vector<std::string> asked;
  std::function<void()> whilePicking;
};

// The display's watchers: every change notice and every drop, by name.
class RecordingWatch : public IAlarmDisplayWatch {
 public:
  void MarkAlarmDisplayChanged(std::u16string_view name) override { changed.push_back(platform::toUtf8(name)); }
  void DropAlarmDisplayRegistrations(std::u16string_view name) override { dropped.push_back(platform::toUtf8(name)); }
  std::vector<std::string> changed, dropped;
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
    frame_->m_alarmDisplays.registry.SetWatch(&watch_);
  }
  void TearDown() override {
    // The displays go before the main window, as a closing program closes its panels first.
    child_.reset();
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
      hooks.entry = &entry_;
      hooks.registry = &frame_->m_alarmDisplays.registry;
      hooks.alarmTexts = &texts_;
      hooks.touchHold = [this] { return touchHold_; };
      hooks.runBrowser = runBrowser_;
      hooks.acknowledge = [this](const AlarmDisplayAcknowledgement& a) {
        acknowledged_.push_back(std::to_string(a.tagId) + " type " + std::to_string(a.alarmType) + " bit " +
                                std::to_string(a.bit) + " \"" + platform::toUtf8(a.comment) + "\"");
      };
      hooks.platformClass = platformClass_;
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
  AnsweringEntry entry_;
  RecordingWatch watch_;
  std::vector<CWordTextItem> words_;
  std::vector<CBitTextItem> bits_;
  AlarmTextLists texts_{&words_, &bits_};
  bool touchHold_ = false;
  std::function<void(IAlarmBrowserDisplay&)> runBrowser_;
  std::vector<std::string> acknowledged_;
  int32_t platformClass_ = 2;
};

// A record kept by the alarm list and handed to the displays; the record's slot.
int32_t ListRecord(CMainFrame& frame, CTag& tag, int32_t level, int32_t seconds) {
  auto r = std::make_unique<CAlarmRecord>(tag.GetName(), 1, 85.0, 80.0, level, 0, 5, u"Tanks", u"", u"", 0, u"");
  r->SetTimeStamp(seconds);
  r->SetTickStamp(uint32_t(seconds) * 1000u);
  CAlarmRecord* kept = nullptr;
  const int32_t slot = frame.m_alarms.ownList.AddRecord(std::move(r), tag.GetId(), &kept);
  frame.m_alarmDisplays.registry.NotifyAlarmDisplays(tag, *kept, slot, AlarmEntry{});
  return slot;
}

// Each row of a list: every display column's text joined by "|", then the colour class and the row data's
// state class and slot.
std::vector<std::string> ListRows(const COwnerDrawListCtrl& list) {
  std::vector<std::string> rows;
  for (int i = 0; i < list.GetRowCount(); ++i) {
    std::string row;
    for (int k = 0; k < list.GetColumnCount(); ++k) row += (k ? "|" : "") + platform::toUtf8(list.GetCellText(i, k));
    const ListRowRecord* record = list.GetRowData(i);
    const AlarmRowData* d = CAlarmDisplayWnd::GetRowData(&list, i);
    row += " colour " + std::to_string(record ? record->colourClass : -1) + " c" +
           std::to_string(d ? d->stateClass : -1) + " s" + std::to_string(d ? d->id : -1);
    rows.push_back(row);
  }
  return rows;
}

// The redraw switches a list window receives (WM_SETREDRAW's wParam), seen through a subclass.
std::vector<int>* g_redraws = nullptr;
platform::WindowProc g_listProc = nullptr;
platform::LResult RecordRedraw(platform::WindowId w, uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  if (message == 0x000B && g_redraws != nullptr) g_redraws->push_back(int(wParam));
  return platform::callWindowProc(g_listProc, w, message, wParam, lParam);
}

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
  // The same group in other letters is no change.
  frame_->m_alarmDisplays.registry.RunCommandByName(108, u"Main,PUMPS", 200);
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

// The priority keypad and the group picker come through the run-time services: the window commands 125 and
// 121 and the script commands without an argument open them. A cancelled keypad changes nothing and tells
// nobody; a cancelled picker and a command refused for its access level still send the change notice; a
// group that does not exist changes nothing and tells nobody.
TEST_F(AlarmDisplayWindowTest, KeypadsAndThePickerComeThroughTheRunTimeServices) {
  Open(1, 10);
  const platform::WindowId window = display_->GetSafeHwnd();
  auto command = [&](uint32_t id) { platform::sendMessage(window, platform::kMsgCommand, id, 0); };
  watch_.changed.clear();
  entry_.number_ = 42.0;
  command(125);
  EXPECT_EQ(object_.Config().PriorityLimit, 42);
  EXPECT_EQ(entry_.asked, (std::vector<std::string>{"number 11198 on 10 in 0..999"}));
  EXPECT_EQ(watch_.changed, (std::vector<std::string>{"Main"}));
  entry_.number_.reset();
  command(125);
  EXPECT_EQ(object_.Config().PriorityLimit, 42);
  EXPECT_EQ(watch_.changed.size(), 1u);
  entry_.number_ = 1500.0;
  frame_->m_alarmDisplays.registry.RunCommandByName(109, u"Main", 200);
  EXPECT_EQ(object_.Config().PriorityLimit, 999);

  entry_.asked.clear();
  watch_.changed.clear();
  entry_.group_ = u"Pumps";
  command(121);
  EXPECT_EQ(platform::toUtf8(object_.Config().GroupName), "Pumps");
  entry_.group_.reset();
  frame_->m_alarmDisplays.registry.RunCommandByName(113, u"Main", 200);
  EXPECT_EQ(platform::toUtf8(object_.Config().GroupName), "Pumps");
  EXPECT_EQ(entry_.asked, (std::vector<std::string>{"group on Tanks", "group on Pumps"}));
  EXPECT_EQ(watch_.changed.size(), 2u);  // the cancelled picker too
  frame_->m_alarmDisplays.registry.RunCommandByName(108, u"Main,NoSuchGroup", 200);
  EXPECT_EQ(watch_.changed.size(), 2u);

  // Below the filter access level nothing is asked, and the notice goes out.
  object_.Config().FilterAccess = 3;
  entry_.asked.clear();
  entry_.number_ = 7.0;
  entry_.group_ = u"Tanks";
  command(125);
  command(121);
  EXPECT_TRUE(entry_.asked.empty());
  EXPECT_EQ(object_.Config().PriorityLimit, 999);
  EXPECT_EQ(platform::toUtf8(object_.Config().GroupName), "Pumps");
  EXPECT_EQ(watch_.changed.size(), 4u);
}

// While the group picker is open no second picker opens (the second command counts as cancelled); a display
// that closes while its picker is open (its panel closed under it) takes the picker's answer nowhere: after
// it dropped its registrations its watchers hear nothing more of it.
TEST_F(AlarmDisplayWindowTest, OnePickerAtATimeAndADisplayClosedUnderItsPickerTouchesNothingAfter) {
  Open(0);
  entry_.group_ = u"Pumps";
  entry_.whilePicking = [&] { display_->DoCommand(2); };
  display_->DoCommand(2);
  EXPECT_EQ(entry_.asked, (std::vector<std::string>{"group on Tanks"}));
  EXPECT_EQ(platform::toUtf8(object_.Config().GroupName), "Pumps");

  entry_.asked.clear();
  entry_.group_ = u"Tanks";
  entry_.whilePicking = [&] {
    child_.reset();
    watch_.changed.clear();
  };
  CAlarmDisplayWnd* display = std::exchange(display_, nullptr);
  display->DoCommand(2);
  EXPECT_EQ(child_, nullptr);
  EXPECT_EQ(frame_->m_alarmDisplays.registry.Count(), 0u);
  EXPECT_EQ(watch_.changed, std::vector<std::string>{});
}

// The window commands: 122 clears the selected row, 120 all rows, 124 prints, 132 marks the display for a
// redraw. Every change switches the list's redrawing off; the tick's redraw switches it on again.
TEST_F(AlarmDisplayWindowTest, WindowCommandsClearPrintAndRedrawAndChangesSwitchTheRedrawOff) {
  Open(1);
  const platform::WindowId list = display_->List()->GetSafeHwnd();
  std::vector<int> redraws;
  g_redraws = &redraws;
  g_listProc = reinterpret_cast<platform::WindowProc>(
      platform::setWindowLong(list, platform::kWindowLongProc, reinterpret_cast<intptr_t>(&RecordRedraw)));
  const int32_t first = ListRecord(*frame_, Tag(u"Tank_Level"), 0, 1000);
  ListRecord(*frame_, Tag(u"Tank_Level"), 0, 1001);
  ListRecord(*frame_, Tag(u"Tank_Level"), 0, 1002);
  EXPECT_EQ(redraws, (std::vector<int>{0, 0, 0}));
  display_->RedrawIfDirty();
  EXPECT_EQ(redraws, (std::vector<int>{0, 0, 0, 1}));
  EXPECT_FALSE(display_->IsDirty());
  auto command = [&](uint32_t id) { platform::sendMessage(display_->GetSafeHwnd(), platform::kMsgCommand, id, 0); };
  command(132);
  EXPECT_TRUE(display_->IsDirty());
  display_->RedrawIfDirty();

  command(124);
  EXPECT_EQ(printer_.reports, 1);
  EXPECT_EQ(printer_.lines.size(), 5u);  // titles, separator, three rows
  // The newest row is selected: clearing it selects the next.
  command(122);
  EXPECT_EQ(display_->List()->GetRowCount(), 2);
  EXPECT_EQ(display_->List()->GetFirstSelected(), 0);
  command(120);
  EXPECT_EQ(display_->List()->GetRowCount(), 0);
  EXPECT_EQ(frame_->m_alarms.ownList.Count(), 0u);
  EXPECT_EQ(frame_->m_alarms.ownList.GetSlot(first, nullptr), nullptr);
  // A panel of platform class 0 prints nothing.
  platformClass_ = 0;
  child_.reset();
  Open(1);
  ListRecord(*frame_, Tag(u"Tank_Level"), 0, 1003);
  frame_->m_alarmDisplays.registry.RunCommandByName(101, u"Main", 200);
  EXPECT_EQ(printer_.reports, 1);
  g_redraws = nullptr;
}

// The browser's hooks, with a browser made by the test: it fills its list from the display, gets the rows
// that arrive while it is open, its commands act on its list (the own list follows the clearing through the
// main window), the permissions answer by access level and mode, and its closing after changes hands its
// rows (a row only it has included) to the own list. While the touch hold is on no browser opens.
TEST_F(AlarmDisplayWindowTest, TheBrowserSeesTheRowsAndItsCommandsActOnItsList) {
  object_.Config().ClearAccess = 2;
  object_.Config().FilterAccess = 1;
  int opened = 0;
  std::vector<std::string> seen, afterClose;
  runBrowser_ = [&](IAlarmBrowserDisplay& display) {
    ++opened;
    COwnerDrawListCtrl list(panel_, &display, 0, 0, 400, 200, kBrowserListControlId, 1, 1);
    list.AttachSettings(display.GetListSettings());
    list.SetupColumns(display.GetColumnOrder());
    display.SetBrowserOpen(true);
    display.SetBrowserList(&list);
    display.FillBrowserList();
    EXPECT_EQ(ListRows(list), ListRows(*display_->List()));
    EXPECT_EQ(list.GetRowCount(), 2);
    // A record while the browser is open goes to both lists.
    ListRecord(*frame_, Tag(u"Tank_Level"), 0, 1002);
    EXPECT_EQ(list.GetRowCount(), 3);
    EXPECT_EQ(ListRows(list), ListRows(*display_->List()));
    // The keys move the browser's selection; the sync hands it to the own list.
    display.DoCommand(7);
    EXPECT_EQ(list.GetFirstSelected(), 2);
    EXPECT_EQ(display_->List()->GetFirstSelected(), 0);
    display.SyncBrowserSelection();
    EXPECT_EQ(display_->List()->GetFirstSelected(), 2);
    display.DoCommand(6);
    EXPECT_EQ(list.GetFirstSelected(), 0);
    // Permissions: clear all needs alarm-list mode only here; clearing the selected row the clear level;
    // acknowledging is for alarm-state mode; the group and the priority the filter level.
    access_ = 1;
    EXPECT_EQ((std::vector<bool>{display.IsCommandEnabled(0), display.IsCommandEnabled(1), display.IsCommandEnabled(2),
                                 display.IsCommandEnabled(3), display.IsCommandEnabled(4), display.IsCommandEnabled(5)}),
              (std::vector<bool>{true, false, false, true, true, false}));
    access_ = 2;
    EXPECT_TRUE(display.IsCommandEnabled(1));
    // Clearing the browser's selected row: both lists lose it.
    display.DoCommand(1);
    EXPECT_EQ(list.GetRowCount(), 2);
    EXPECT_EQ(display_->List()->GetRowCount(), 2);
    // A row only the browser has: the own list gets it when the browser closes.
    const char16_t* texts[kOwnerDrawListColumns] = {u"d", u"t", u"", u"", u"", u"", u"", u"Extra", u"", u"v", u"", u""};
    auto* data = new (CMemoryPool::Alloc(sizeof(AlarmRowData))) AlarmRowData{77, 0, 0, 2, -1};
    ASSERT_GE(list.InsertRow(texts, 5000, 0, display.GetColumnOrder(), 2, data), 0);
    seen = ListRows(list);
    display.SetBrowserOpen(false);
    display.RefillBrowserList();
    display.SetBrowserList(nullptr);
    afterClose = ListRows(*display_->List());
  };
  Open(1);
  ListRecord(*frame_, Tag(u"Tank_Level"), 0, 1000);
  ListRecord(*frame_, Tag(u"Tank_Level"), 0, 1001);
  touchHold_ = true;
  display_->OpenAlarmBrowser();
  EXPECT_EQ(opened, 0);
  touchHold_ = false;
  display_->OpenAlarmBrowser();
  ASSERT_EQ(opened, 1);
  EXPECT_FALSE(display_->IsBrowserOpen());
  EXPECT_EQ(display_->BrowserList(), nullptr);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].substr(0, 6), "d|t|Ex");
  EXPECT_EQ(afterClose, seen);
  EXPECT_EQ(display_->RowData(0)->id, 77);
}

// The real browser dialog over the display: its list shows the display's rows; its clear-all button (the
// alarm-list mode's plain button) clears them through the main window, and after OK the own list takes the
// browser's rows.
TEST_F(AlarmDisplayWindowTest, TheBrowserDialogRunsOverTheDisplay) {
  ASSERT_TRUE(CStringTable::Load());
  Open(1);
  ListRecord(*frame_, Tag(u"Tank_Level"), 0, 1000);
  ListRecord(*frame_, Tag(u"Tank_Level"), 0, 1001);
  int browserRows = -1;
  platform::setDialogResponder([&](const platform::DialogQuery&) -> std::optional<platform::DialogAnswer> {
    COwnerDrawListCtrl* list = display_->BrowserList();
    if (list == nullptr) return platform::DialogAnswer{platform::kIdCancel, {}, false};
    browserRows = list->GetRowCount();
    platform::sendMessage(platform::parentOf(list->GetSafeHwnd()), platform::kMsgCommand, kBrowserAckAll, 0);
    return platform::DialogAnswer{platform::kIdOk, {}, false};
  });
  display_->OpenAlarmBrowser();
  platform::setDialogResponder({});
  EXPECT_EQ(browserRows, 2);
  EXPECT_EQ(display_->List()->GetRowCount(), 0);
  EXPECT_EQ(frame_->m_alarms.ownList.Count(), 0u);
  EXPECT_FALSE(display_->IsBrowserOpen());
}

// The alarm-state rebuild: a level alarm acknowledged after it came shows at its acknowledgement's place but
// with the time it came; the word alarm shows with the entry of its value and the bit alarm with its bit's
// entry, in the word and bit groups' words; a bit whose value has no entry is not shown.
TEST_F(AlarmDisplayWindowTest, TheAlarmStatesGiveLevelWordAndBitRowsAndAnAcknowledgedRowShowsWhenItsAlarmCame) {
  ASSERT_TRUE(CStringTable::Load());
  CTag& tag = Tag(u"Tank_Level");
  words_.push_back(CWordTextItem{u"Tank_Level", 4.0, u"Level word four", u"", 0, 0});
  words_.push_back(CWordTextItem{u"Tank_Level", 5.0, u"Level word five", u"", 0, 900});
  bits_.push_back(CBitTextItem{u"Tank_Level", 2, 1, u"Bit two set", u"", 0, 950});
  bits_.push_back(CBitTextItem{u"Tank_Level", 3, 1, u"Bit three set", u"", 0, 0});
  CTagAlarm* level = tag.GetAlarmRecord(kAlarmClassLevel);
  ASSERT_NE(level, nullptr);
  level->SetAlarmState(1, 85.0, u"");
  level->SetState(1, 2000);
  level->Acknowledge(3000);
  CTagAlarm* word = tag.EnsureWordAlarmRecord();
  word->SetAlarmState(3, 5.0, u"");
  word->SetState(3, 1000);
  CTagAlarm* bit2 = tag.EnsureBitAlarmRecord(2);
  bit2->SetAlarmState(3, 1.0, u"");
  bit2->SetState(3, 1100);
  CTagAlarm* bit3 = tag.EnsureBitAlarmRecord(3);
  bit3->SetAlarmState(3, 0.0, u"");  // no entry of value 0
  // Shown: time (HH:MM:SS), message, point, group.
  CAlarmDisplayConfig& c = object_.Config();
  c.ColumnWidth = {0, 0x8009, 0, 0, 0, 0, 0x8014, 0x8014, 0x800C, 0, 0, 0};
  c.TimeFormat = 2;
  Open(0);
  std::u16string at2000, at3000, at1000, at1100;
  FormatAlarmTime(at2000, 2000, 2);
  FormatAlarmTime(at3000, 3000, 2);
  FormatAlarmTime(at1000, 1000, 2);
  FormatAlarmTime(at1100, 1100, 2);
  // Acknowledged, by its acknowledgement at 3000 on top; the bit (1100) above the word (1000).
  EXPECT_EQ(ListRows(*display_->List()),
            (std::vector<std::string>{
                platform::toUtf8(at2000) + "||Tank_Level|Tanks colour 1 c1 s0",
                platform::toUtf8(at1100) + "|Bit two set|Tank_Level.x[2]|Bit Alarm colour 0 c0 s0",
                platform::toUtf8(at1000) + "|Level word five|Tank_Level|Word Alarm colour 0 c0 s0",
            }));
  EXPECT_NE(at2000, at3000);
  EXPECT_EQ(display_->RowData(1)->bit, 2);
  EXPECT_EQ(display_->RowData(1)->alarmType, kAlarmClassBit);
  // Without the word and bit texts of the project only the level alarm shows.
  words_.clear();
  AlarmTextLists none;
  texts_ = none;
  frame_->m_alarmDisplays.registry.RunCommandByName(115, u"Main", 200);
  EXPECT_EQ(display_->List()->GetRowCount(), 1);
}

// Acknowledging from the display: the comment keypad when the display asks for a comment, the command's
// comment with 117 (none when the display does not ask), only for unacknowledged alarms in alarm-state mode
// at the acknowledge level; the acknowledgement goes to the main window's hook.
TEST_F(AlarmDisplayWindowTest, AcknowledgingAsksForTheCommentAndHandsTheAlarmOn) {
  Open(0);
  Record(u"Tank_Level", 1, 0, 1000, 1);
  const std::string id = std::to_string(Tag(u"Tank_Level").GetId());
  entry_.text_ = u"Valve reset";
  frame_->m_alarmDisplays.registry.RunCommandByName(112, u"Main", 200);
  EXPECT_EQ(entry_.asked, (std::vector<std::string>{"text 11210 max 200"}));
  entry_.text_.reset();
  platform::sendMessage(display_->GetSafeHwnd(), platform::kMsgCommand, 123, 0);  // cancelled
  frame_->m_alarmDisplays.registry.RunCommandByName(117, u"Main,0,Checked, twice", 200);
  frame_->m_alarmDisplays.registry.RunCommandByName(117, u"Main,4,Out of range", 200);
  EXPECT_EQ(acknowledged_, (std::vector<std::string>{id + " type 0 bit -1 \"Valve reset\"",
                                                     id + " type 0 bit -1 \"Checked, twice\""}));
  EXPECT_EQ(entry_.asked.size(), 2u);
  object_.Config().AskComment = false;
  frame_->m_alarmDisplays.registry.RunCommandByName(112, u"Main", 200);
  frame_->m_alarmDisplays.registry.RunCommandByName(117, u"Main,0,Ignored", 200);
  EXPECT_EQ(entry_.asked.size(), 2u);
  ASSERT_EQ(acknowledged_.size(), 4u);
  EXPECT_EQ(acknowledged_[3], id + " type 0 bit -1 \"\"");
  // Below the acknowledge level, or once acknowledged, nothing.
  object_.Config().AckAccess = 1;
  EXPECT_FALSE(display_->CanAcknowledgeSelected());
  access_ = 1;
  EXPECT_TRUE(display_->CanAcknowledgeSelected());
  Record(u"Tank_Level", 1, 1, 1001, 2);
  EXPECT_FALSE(display_->CanAcknowledgeSelected());
  frame_->m_alarmDisplays.registry.RunCommandByName(112, u"Main", 200);
  EXPECT_EQ(acknowledged_.size(), 4u);
}

// The watchers hear of every changed row and of the display's going, when its registrations are dropped.
TEST_F(AlarmDisplayWindowTest, ChangeNoticesReachTheWatchersAndTheDisplaysGoingDropsItsRegistrations) {
  Open(1);
  watch_.changed.clear();
  ListRecord(*frame_, Tag(u"Tank_Level"), 1, 1000);
  EXPECT_EQ(watch_.changed, (std::vector<std::string>{"Main"}));
  ListRecord(*frame_, Tag(u"Pump_Speed"), 1, 1001);  // not this display's group
  EXPECT_EQ(watch_.changed.size(), 1u);
  child_.reset();
  EXPECT_EQ(watch_.dropped, (std::vector<std::string>{"Main"}));
  EXPECT_EQ(watch_.changed.size(), 2u);
  EXPECT_EQ(frame_->m_alarmDisplays.registry.Count(), 0u);
}

// In alarm-list mode the entry of a bit alarm that is still active stays until its bit returns to normal
// (the bit's own state decides, as the level's does for level alarms); then it can be cleared.
TEST_F(AlarmDisplayWindowTest, AnActiveBitAlarmsEntryCannotBeClearedUntilItsBitReturns) {
  Open(1);
  CTag& tag = Tag(u"Tank_Level");
  CTagAlarm* bit = tag.EnsureBitAlarmRecord(2);
  bit->SetAlarmState(3, 1.0, u"");
  auto r = std::make_unique<CAlarmRecord>(u"Tank_Level.x[2]", 1, 1.0, 0.0, 3, kAlarmClassBit, 5, u"Tanks", u"",
                                          u"Bit two set", 0, u"");
  r->SetTimeStamp(1000);
  r->SetTickStamp(bit->GetStateTick() + 1);  // newer than the bit's change
  CAlarmRecord* kept = nullptr;
  const int32_t slot = frame_->m_alarms.ownList.AddRecord(std::move(r), tag.GetId(), &kept);
  CBitTextItem entry{u"Tank_Level", 2, 1, u"Bit two set", u"", 0, 0};
  frame_->m_alarmDisplays.registry.NotifyAlarmDisplays(tag, *kept, slot, AlarmEntry{nullptr, &entry});
  ASSERT_EQ(display_->List()->GetRowCount(), 1);
  EXPECT_EQ(display_->RowData(0)->bit, 2);
  EXPECT_FALSE(display_->CanClearRow(0));
  frame_->m_alarmDisplays.registry.RunCommandByName(116, u"Main,0", 200);
  EXPECT_EQ(display_->List()->GetRowCount(), 1);
  bit->SetAlarmState(0, 0.0, u"");
  EXPECT_TRUE(display_->CanClearRow(0));
  // A rebuild from the list finds the bit in the point name again.
  frame_->m_alarmDisplays.registry.RunCommandByName(115, u"Main", 200);
  ASSERT_EQ(display_->List()->GetRowCount(), 1);
  EXPECT_EQ(display_->RowData(0)->bit, 2);
  frame_->m_alarmDisplays.registry.RunCommandByName(116, u"Main,0", 200);
  EXPECT_EQ(display_->List()->GetRowCount(), 0);
}

// In alarm-list mode the entries of a word alarm (type 4) follow the word's own state, as the level's do for
// level alarms: while the word is in alarm its latest entry stays, and an entry goes once a newer event of
// the word exists (its acknowledgement, a raise to another state) or the word is back to normal. Ticks come
// from a simulated clock, so that each event is newer than the one before.
TEST_F(AlarmDisplayWindowTest, AWordAlarmsEntryCannotBeClearedWhileItIsTheLatestEventOfAnActiveWord) {
  platform::SimClock clock(10'000'000'000);
  platform::setClock(&clock);
  struct RealClockAgain {
    ~RealClockAgain() { platform::setClock(nullptr); }
  } realClockAgain;
  Open(1);
  CTag& tag = Tag(u"Tank_Level");
  CTagAlarm* word = tag.EnsureWordAlarmRecord();
  ASSERT_EQ(tag.GetAlarmRecord(kAlarmClassWord), word);
  CWordTextItem item{u"Tank_Level", 5.0, u"Word five", u"", 1, 0};
  // A record of the word's state as the list takes it; returns its slot.
  auto entry = [&](int32_t level, double value) {
    auto r = std::make_unique<CAlarmRecord>(u"Tank_Level", 1, value, 0.0, level, kAlarmClassWord, 5, u"Tanks", u"",
                                            u"Word five", 0, u"");
    r->SetTimeStamp(1000);
    CAlarmRecord* kept = nullptr;
    const int32_t slot = frame_->m_alarms.ownList.AddRecord(std::move(r), tag.GetId(), &kept);
    frame_->m_alarmDisplays.registry.NotifyAlarmDisplays(tag, *kept, slot, AlarmEntry{&item, nullptr});
    return slot;
  };
  auto rowOf = [&](int32_t slot) {
    for (int row = 0; row < display_->List()->GetRowCount(); ++row) {
      if (display_->RowData(row)->id == slot) return row;
    }
    return -1;
  };

  word->SetAlarmState(2, 5.0, u"");
  const int32_t first = entry(2, 5.0);
  ASSERT_EQ(display_->List()->GetRowCount(), 1);
  EXPECT_EQ(display_->RowData(0)->alarmType, kAlarmClassWord);
  EXPECT_EQ(display_->RowData(0)->stateClass, 0);
  EXPECT_FALSE(display_->CanClearRow(rowOf(first))) << "the active word's latest event";
  frame_->m_alarmDisplays.registry.RunCommandByName(116, u"Main,0", 200);
  EXPECT_EQ(display_->List()->GetRowCount(), 1);

  clock.advance(std::chrono::seconds(1));
  word->Acknowledge(0);
  EXPECT_TRUE(display_->CanClearRow(rowOf(first))) << "acknowledged since";

  clock.advance(std::chrono::seconds(1));
  word->SetAlarmState(3, 6.0, u"");
  const int32_t second = entry(3, 6.0);
  ASSERT_EQ(display_->List()->GetRowCount(), 2);
  EXPECT_TRUE(display_->CanClearRow(rowOf(first)));
  EXPECT_FALSE(display_->CanClearRow(rowOf(second))) << "raised to state 3: the latest event again";

  clock.advance(std::chrono::seconds(1));
  word->SetAlarmState(0, 0.0, u"");
  EXPECT_TRUE(display_->CanClearRow(rowOf(second))) << "the word is back to normal";
  frame_->m_alarmDisplays.registry.RunCommandByName(116, u"Main," + platform::fromUtf8(std::to_string(rowOf(second))), 200);
  ASSERT_EQ(display_->List()->GetRowCount(), 1);
  EXPECT_EQ(display_->RowData(0)->id, first);
}

// The run-time services' own entries open the panel's keypads: the numeric keypad with the prompt text as its
// caption and the entry as the value, the alphanumeric keypad cutting the entry to its size; a cancelled
// keypad leaves the value.
TEST_F(AlarmDisplayWindowTest, TheServicesOwnEntriesOpenThePanelsKeypads) {
  ASSERT_TRUE(CStringTable::Load());
  IRunTimeServices& services = DefaultRunTimeServices();
  std::vector<std::u16string> captions;
  std::u16string keys;
  std::vector<platform::FieldValue> fields;
  int button = platform::kIdOk;
  platform::setDialogResponder([&](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
    captions.push_back(query.caption);
    platform::WindowId dialog = platform::kNoWindow;
    for (platform::WindowId w : platform::topLevelWindows()) {
      if (platform::windowClassName(w) == platform::kDialogClass) dialog = w;
    }
    for (char16_t key : keys) {
      platform::sendMessage(dialog, platform::kMsgCommand, platform::makeCommand(key, platform::kButtonNotifyClicked), 0);
    }
    return platform::DialogAnswer{button, fields, false};
  });
  double value = 10;
  keys = u"42";
  EXPECT_TRUE(services.EnterNumber(panel_, 11198, value, 0.0, 999.0));
  EXPECT_EQ(value, 42.0);
  button = platform::kIdCancel;
  keys = u"7";
  EXPECT_FALSE(services.EnterNumber(panel_, 11198, value, 0.0, 999.0));
  EXPECT_EQ(value, 42.0);
  button = platform::kIdOk;
  keys.clear();
  fields = {{1008, u"Valve reset"}};
  std::u16string text = u"old";
  EXPECT_TRUE(services.EnterText(panel_, 11210, text, 5));
  EXPECT_EQ(platform::toUtf8(text), "Valve");
  platform::setDialogResponder({});
  ASSERT_EQ(captions.size(), 3u);
  EXPECT_EQ(captions[0], CStringTable::Get(11198));
  EXPECT_EQ(captions[2], CStringTable::Get(11210));
}

// The services' own group picker lists the main window's groups (dialog 220) and hands back the chosen one;
// a cancelled picker leaves the name.
TEST_F(AlarmDisplayWindowTest, TheServicesOwnGroupPickerChoosesFromTheMainWindowsGroups) {
  ASSERT_TRUE(CStringTable::Load());
  IRunTimeServices& services = DefaultRunTimeServices();
  const CGroupList& groups = frame_->m_alarmGroups.groups;
  int32_t pumps = -1;
  for (int32_t i = 0; i < groups.GetCount(); ++i) {
    if (groups.GroupAt(i)->Name() == u"Pumps") pumps = i;
  }
  ASSERT_GE(pumps, 0);
  SetMainFramePointers(frame_.get());
  std::vector<int32_t> templates;
  int button = platform::kIdOk;
  platform::setDialogResponder([&](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
    templates.push_back(query.templateId.isNumber() ? int32_t(query.templateId.number()) : -1);
    for (platform::WindowId w : platform::topLevelWindows()) {
      if (platform::windowClassName(w) != platform::kDialogClass) continue;
      platform::sendMessage(platform::getDlgItem(w, 201), platform::kListBoxMsgSetCurSel, platform::WParam(pumps), 0);
    }
    return platform::DialogAnswer{button, {}, false};
  });
  std::u16string name = u"Tanks";
  EXPECT_TRUE(services.PickAlarmGroup(panel_, name));
  EXPECT_EQ(platform::toUtf8(name), "Pumps");
  button = platform::kIdCancel;
  name = u"Tanks";
  EXPECT_FALSE(services.PickAlarmGroup(panel_, name));
  EXPECT_EQ(platform::toUtf8(name), "Tanks");
  platform::setDialogResponder({});
  SetMainFramePointers(nullptr);
  EXPECT_EQ(templates, (std::vector<int32_t>{220, 220}));
}

}  // namespace
}  // namespace hmi
