// An alarm display of Runtime's window factory acknowledges through the main window: the display's commands
// 117 (row and comment), 112 and its window command 123 (the selected row, the comment from the run-time
// keypad, answered by the dialog responder) post the acknowledgement to the main window, whose handler
// acknowledges the tag's alarm with that comment; the acknowledgement record turns the row to class 1.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarm_display/alarm_display_window.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/keypads.h"
#include "hmi/objects/alarm_display_object.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "scripts/Morvane/contract/script_call_testing.h"

namespace main_frame_alarms_display_test {

using namespace hmi;

// Fixture that builds a main frame with one alarm group, one analog tag and an alarm display
// window on a panel, then drives them as a running panel would. Store feeds tag values that raise
// or clear the alarm, Command sends a display command to the main frame, and Classes and Newest
// read back the two results: the rows' state classes and the last record of the frame's alarm
// list. Both senders pump messages before returning, so a test can check the outcome straight
// away.
class DisplayAckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    frame_ = std::make_unique<CMainFrame>(true, false, false);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
    SetMainFramePointers(frame_.get());
    platform::WindowClass c;
    c.name = u"DisplayAckPanel";
    c.proc = platform::defWindowProc;
    platform::registerClass(c);
    platform::CreateParams p;
    p.className = c.name;
    p.title = u"Panel";
    p.width = 640;
    p.height = 480;
    panel_ = platform::createWindow(p);

    // The group has to be in the list before FindAlarmGroup looks it up below and hands it to the
    // tag.
    CGroupList& groups = frame_->m_alarmGroups.groups;
    groups.Insert(new CAlarmGroup(u"Tanks", 0, std::nullopt));
    groups.NumberGroups();
    groups.BuildTree();
    auto database = std::make_unique<CTagDatabase>();
    auto level = std::make_unique<CTag>(u"Tank_Level");
    level->SetDataType(kTagTypeAnalog);
    level->SetAlarmGroupName(u"Tanks");
    level->SetAlarmFlags(kAlarmFlagHi | kAlarmFlagHiHi);
    level->EnsureAlarmRecords();
    // The two limits set the stored values the tests use: 85 is past 80 but not 90 and raises Hi,
    // 95 is past both and raises HiHi, and 50 is below both and clears the alarm.
    level->SetAlarmLimitValue(kFieldHiLmt, 80.0);
    level->SetAlarmLimitValue(kFieldHiHiLmt, 90.0);
    database->InsertTag(std::move(level));
    database->BindGroups(nullptr);
    database->GetTag(0)->SetAlarmGroup(groups.FindAlarmGroup(u"Tanks"));
    // The frame owns the database from here on, so the tag is reached through
    // frame_->TagDatabase(), and the display's context below can take its pointer from there.
    frame_->m_tags.tagDatabase = std::move(database);
    frame_->changeQueue = CTagChangeQueue::ForTags(1);
    frame_->m_alarms.eventLogging = 0;

    object_.SetRect(20, 30, 420, 230);
    CAlarmDisplayConfig& config = object_.Config();
    // This name is the key that finds the display again: the registry lookup below, the text of
    // commands 117 and 112 and the script call all use "Main".
    config.Window.name = u"Main";
    config.GroupName = u"Tanks";
    RuntimeWindowContext context;
    context.mainWindow = frame_->GetSafeHwnd();
    context.parent = panel_;
    context.tags = frame_->TagDatabase();
    child_ = factory_.CreateAlarmDisplayWindow(context, object_, RuntimeWindowPlacement{20, 30, 400, 200, 0x808080});
    ASSERT_NE(child_, nullptr);
    // child_ keeps ownership of the window; display_ merely points at it, and is valid until
    // TearDown resets child_.
    display_ = static_cast<CAlarmDisplayWnd*>(frame_->m_alarmDisplays.registry.FindAlarmDisplay(u"Main"));
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    // The responder goes first because a test's lambda may capture that test's locals by
    // reference, and those are already gone when TearDown runs.
    platform::setDialogResponder({});
    // The display goes before the frame, since it was created with the frame's window and tag
    // database in its context.
    child_.reset();
    frame_.reset();
    SetMainFramePointers(nullptr);
    platform::destroyWindow(panel_);
    CStringTable::Free();
  }
  void Store(double value) {
    TagWriteValue v{};
    v.analog = value;
    frame_->StoreTagValue(*frame_->TagDatabase()->GetTag(0), kFieldValue, v, kStoreFromDriver, kTagStatusGood);
    main_frame_testing::PumpMessages();
  }
  void Command(int32_t code, const std::u16string& text) {
    // The text pointer is good for the length of this call, which is enough because SendMessage
    // returns after the handler has run. The acknowledgement itself is posted, hence the pump that
    // follows.
    frame_->SendMessage(WMR_ALARMDISPLAYCMD, static_cast<platform::WParam>(code),
                        reinterpret_cast<platform::LParam>(text.c_str()));
    main_frame_testing::PumpMessages();
  }
  // The row's state classes, top first.
  std::vector<int32_t> Classes() const {
    std::vector<int32_t> out;
    for (int i = 0; i < display_->List()->GetRowCount(); ++i) out.push_back(display_->RowData(i)->stateClass);
    return out;
  }
  // The newest record of the alarm list: acknowledged, and its message (an analog alarm's comment).
  std::pair<bool, std::u16string> Newest() const {
    const CAlarmRecordList& list = frame_->m_alarms.ownList;
    // An empty list gives a pair that no expectation matches, so a missing record fails the
    // comparison instead of reading index -1.
    if (list.Count() == 0) return {false, u"<none>"};
    const CAlarmRecord& r = list.At(list.Count() - 1);
    return {r.IsAcknowledged(), r.GetMessage()};
  }

  std::unique_ptr<CMainFrame> frame_;
  platform::WindowId panel_ = platform::kNoWindow;
  CProgramWindowFactory factory_;
  CAlarmDisplayObject object_;
  std::unique_ptr<IRuntimeChildWindow> child_;
  CAlarmDisplayWnd* display_ = nullptr;
};

TEST_F(DisplayAckTest, RowCommandsAndTheWindowCommandAcknowledgeThroughTheMainWindow) {
  Store(85.0);
  // 85 lies between the Hi limit 80 and the HiHi limit 90, so there is a single row, still in
  // class 0.
  ASSERT_EQ(Classes(), std::vector<int32_t>{0});
  // 117: row 0 with its comment.
  Command(117, u"Main,0,valve reset");
  EXPECT_EQ(Newest(), (std::pair<bool, std::u16string>{true, u"valve reset"}));
  EXPECT_EQ(Classes(), std::vector<int32_t>{1});
  EXPECT_FALSE(frame_->TagDatabase()->GetTag(0)->GetAlarmRecord(kAlarmClassLevel)->IsUnacknowledged());

  // 112: the selected row, the comment from the keypad.
  std::vector<std::u16string> captions;
  // Stands in for the operator at the keypad: it answers OK with a fixed text and keeps each
  // caption, so the prompts can be counted at the end.
  platform::setDialogResponder([&](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
    captions.push_back(q.caption);
    platform::DialogAnswer answer;
    answer.button = platform::kIdOk;
    answer.fields = {{kAlphaKeypadEntry, u"typed on the keypad"}};
    return answer;
  });
  Store(95.0);  // HiHi: unacknowledged again
  // From here the top row alone is checked, as further raises may add rows below it.
  ASSERT_EQ(Classes().front(), 0);
  // Command 112 carries the display's name but no row number, so the row must be selected
  // beforehand.
  display_->List()->SelectRow(0);
  Command(112, u"Main");
  EXPECT_EQ(Newest(), (std::pair<bool, std::u16string>{true, u"typed on the keypad"}));
  EXPECT_EQ(Classes().front(), 1);

  // 123 to the display window, after a return and a new raise.
  Store(50.0);
  // Dropping to 50 and rising to 85 raises the alarm afresh; without it the row would still be in
  // class 1 and command 123 would have nothing to prove.
  Store(85.0);
  ASSERT_EQ(Classes().front(), 0);
  display_->List()->SelectRow(0);
  platform::sendMessage(display_->GetSafeHwnd(), platform::kMsgCommand, 123, 0);
  main_frame_testing::PumpMessages();
  EXPECT_EQ(Newest(), (std::pair<bool, std::u16string>{true, u"typed on the keypad"}));
  EXPECT_EQ(Classes().front(), 1);
  // One prompt for 112 and one for 123. Both leave the same comment, so the count shows that the
  // second command asked for its own.
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_EQ(captions[0], CStringTable::Get(kTextAckCommentPrompt));
}

// Morvane's display commands reach the display by its name: the posted acknowledgement of the selected row.
TEST_F(DisplayAckTest, MorvanesDisplayFunctionsReachTheDisplayByName) {
  using namespace scriptlib::testing;
  std::string error;
  const platform::Module morvane = LoadLibraryForHost("Morvane.xjs", qztest::binDir(), &error);
  ASSERT_TRUE(morvane) << error;
  // The script functions get the main frame as their host window, so the call starts from the same
  // window as the commands above.
  const auto host = static_cast<scriptlib::ScriptHostWindow>(frame_->GetSafeHwnd());
  platform::setDialogResponder([&](const platform::DialogQuery&) -> std::optional<platform::DialogAnswer> {
    platform::DialogAnswer answer;
    answer.button = platform::kIdOk;
    answer.fields = {{kAlphaKeypadEntry, u"by script"}};
    return answer;
  });
  Store(85.0);
  ASSERT_EQ(Classes(), std::vector<int32_t>{0});
  display_->List()->SelectRow(0);
  double result = 0;
  ASSERT_EQ(CallExport(morvane, "AlarmAck", host, {NameArg(u"Main")}, &result), 1);
  // The call posts its acknowledgement, so the record and the row change once the messages are
  // pumped.
  main_frame_testing::PumpMessages();
  EXPECT_EQ(Newest(), (std::pair<bool, std::u16string>{true, u"by script"}));
  EXPECT_EQ(Classes(), std::vector<int32_t>{1});
}

}  // namespace main_frame_alarms_display_test
