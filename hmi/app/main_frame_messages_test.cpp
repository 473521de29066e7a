// The main window's own messages: re-linking an alias, the library command names, the recipe-save count,
// the task-bar icon's menu and the stand-ins for the alarm module's event messages.
#include "hmi/app/main_frame_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/services/program_globals.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/menu.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace main_frame_messages_test {

using namespace hmi;

// One recorder implements both service interfaces, so the fixture can hand the same object to the
// main window as its run-time and its alarm services. Each call is kept as a copy of its text plus
// its numbers, so a test may check it after the sender's buffer is gone.
class EventRunTime : public IRunTimeServices, public IAlarmServices {
 public:
  std::vector<std::pair<std::u16string, int32_t>> events;
  // Samples the switch during the call, because the main window sets it back afterwards and a
  // later look would miss the change. Without a switch pointer it records -1, which differs from
  // both 0 and 1.
  void LogEvent(std::u16string_view text, double, int32_t level) override {
    events.emplace_back(text, level);
    loggingSwitch.push_back(eventLogging != nullptr ? *eventLogging : -1);
  }
  // Borrowed from the frame's alarm module, so it is valid only while the fixture's frame exists.
  const int32_t* eventLogging = nullptr;  // the main window's event-logging switch
  void LogSystemError(std::u16string_view text, double value, int32_t priority) override {
    systemErrors.emplace_back(text, value, priority);
  }
  std::vector<std::tuple<std::u16string, double, int32_t>> systemErrors;
  std::vector<int32_t> loggingSwitch;  // the event-logging switch seen by each event
};

class MessagesTest : public ::testing::Test {
 protected:
  // The string table comes first and the window is created before any tag exists. The four tags
  // take ids 0 to 3, which the last loop relies on.
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    MainFrameServices services;
    services.runTime = &runTime_;
    services.alarms = &runTime_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    runTime_.eventLogging = &frame_->m_alarms.eventLogging;
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0)) << frame_->LastError();
    auto database = std::make_unique<CTagDatabase>();
    for (const char16_t* name : {u"Alias", u"First", u"Second", u"Text"}) {
      auto tag = std::make_unique<CTag>(std::u16string_view(name));
      // Only "Text" starts with T, so it becomes the text tag and the other three are analog.
      tag->SetDataType(name[0] == u'T' ? kTagTypeText : kTagTypeAnalog);
      database->InsertTag(std::move(tag));
    }
    database->BindGroups(nullptr);
    database->FindTag(u"Alias")->SetKind(kTagKindAlias);
    // The local pointer is empty after this move, so the alias kind is set before it and later
    // access goes through the frame.
    frame_->m_tags.tagDatabase = std::move(database);
    // Sized for exactly the four tags above; ChangeQueueGrowsWithTheTable goes past this size on
    // purpose.
    frame_->changeQueue = CTagChangeQueue::ForTags(4);
    for (int32_t id = 0; id < 4; ++id) Tag(id).AddDependant(9000 + id, 1);
  }
  // The menu responder is cleared because a test's lambda may capture its locals by reference. The
  // frame goes before the string table that was loaded ahead of it.
  void TearDown() override {
    platform::setMenuResponder({});
    frame_.reset();
    CStringTable::Free();
  }
  // The id must exist in the database: the result is dereferenced without a null check. The
  // overload by name has the same precondition.
  CTag& Tag(int32_t id) { return *frame_->TagDatabase()->GetTag(id); }
  CTag& Tag(std::u16string_view name) { return *frame_->TagDatabase()->FindTag(name); }
  // The commands posted to the main window, taken out of its queue.
  std::vector<uint32_t> PostedCommands() {
    std::vector<uint32_t> ids;
    platform::Message message;
    // Both ends of the message range are kMsgCommand, so other messages waiting for the window are
    // left in its queue.
    while (platform::peekMessage(&message, frame_->GetSafeHwnd(), platform::kMsgCommand,
                                 platform::kMsgCommand)) {
      ids.push_back(platform::framework::CommandId(message.wParam));
    }
    return ids;
  }

  // Declared before the frame so that it is destroyed after it; the frame's services point to this
  // object.
  EventRunTime runTime_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(MessagesTest, AssignIndirectRelinksTheAliasAndQueuesBoth) {
  CTag& alias = Tag(u"Alias");
  CTag& first = Tag(u"First");
  CTag& second = Tag(u"Second");
  // Packs the pair as OnAssignIndirect unpacks it: alias id in the low 16 bits, target id in the
  // high 16. Alias 0 with target 2 gives 0x20000.
  auto ids = [](const CTag& a, const CTag& t) {
    return static_cast<platform::LParam>(a.GetId() | (t.GetId() << 16));
  };
  EXPECT_EQ(frame_->SendMessage(WMR_ASSIGNINDIRECT, 0, ids(alias, first)), 0);
  EXPECT_EQ(alias.GetAliasTarget(), &first);
  EXPECT_TRUE(alias.IsQueued());
  EXPECT_TRUE(first.IsQueued());
  // Empties the queue so that the second assignment does not start with the entries of the first.
  frame_->DrainChangeQueue();
  EXPECT_EQ(frame_->SendMessage(WMR_ASSIGNINDIRECT, 0, ids(alias, second)), 0);
  EXPECT_EQ(alias.GetAliasTarget(), &second);
  EXPECT_EQ(first.FindDependantEntry(kDependantAlias), nullptr);  // unregistered from the old target
  EXPECT_NE(second.FindDependantEntry(kDependantAlias), nullptr);
  // An id that names no tag: -1 and nothing changes.
  EXPECT_EQ(frame_->SendMessage(WMR_ASSIGNINDIRECT, 0, alias.GetId() | (999 << 16)), -1);
  // The handler returns before it links anything when either id fails to resolve, so the earlier
  // target stays.
  EXPECT_EQ(alias.GetAliasTarget(), &second);
}

TEST_F(MessagesTest, LibraryCommandNamesPostTheirCommands) {
  // Discards commands left from the window's creation, so each comparison below sees only its own
  // post.
  PostedCommands();
  for (const LibraryCommandName& command : kLibraryCommandNames) {
    std::u16string upper(command.name);
    // Upper-cases ASCII letters only, so "Exit" is sent as "EXIT" and matches only if the lookup
    // ignores case.
    for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    EXPECT_EQ(frame_->SendMessage(WMR_RUNLIBFUNCTION, 0, reinterpret_cast<platform::LParam>(upper.c_str())),
              1);
    // The handler posts the command instead of running it, so it is still in the queue here.
    // Draining it on each pass keeps the expected list at one entry.
    EXPECT_EQ(PostedCommands(), std::vector<uint32_t>{command.command});
  }
  const std::u16string unknown = u"Reboot";
  EXPECT_EQ(frame_->SendMessage(WMR_RUNLIBFUNCTION, 0, reinterpret_cast<platform::LParam>(unknown.c_str())),
            0);
  EXPECT_EQ(frame_->SendMessage(WMR_RUNLIBFUNCTION, 0, 0), 0);
  // A non-zero modal count makes the handler return before it looks at the name; otherwise "Debug"
  // would post 139.
  frame_->modal = 1;
  const std::u16string debug = u"Debug";
  EXPECT_EQ(frame_->SendMessage(WMR_RUNLIBFUNCTION, 0, reinterpret_cast<platform::LParam>(debug.c_str())), 0);
  // Covers all three refused calls at once: the unknown name, the null text and the modal case.
  EXPECT_TRUE(PostedCommands().empty());
}

TEST_F(MessagesTest, PathMessagesHandOutThePaths) {
  qztest::TempPanel panel;
  ASSERT_EQ(hmi::testing::CopyTestProject({"skeleton", "--project-id", "Line 4"}, panel.root()), "");
  ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
  const char16_t* text = nullptr;
  EXPECT_EQ(frame_->SendMessage(WMR_GETPROJECTFOLDER, 0, reinterpret_cast<platform::LParam>(&text)), 1);
  EXPECT_EQ(std::u16string_view(text), std::u16string_view(GetProjectFolder()));
  EXPECT_EQ(frame_->SendMessage(WMR_PROJECTID, 0, reinterpret_cast<platform::LParam>(&text)), 1);
  EXPECT_EQ(std::u16string_view(text), u"Line 4");
  // For the built paths the pointer is read before it is overwritten, so it must hold the
  // sub-folder on entry.
  text = u"Logs\\";
  EXPECT_EQ(frame_->SendMessage(WMR_PROJECTFOLDERPATH, 0, reinterpret_cast<platform::LParam>(&text)), 1);
  EXPECT_EQ(std::u16string_view(text), std::u16string(GetProjectFolder()) + u"Logs\\Line_4\\");
  text = u"Recipes";
  EXPECT_EQ(frame_->SendMessage(WMR_ROOTFOLDERPATH, 0, reinterpret_cast<platform::LParam>(&text)), 1);
  EXPECT_EQ(std::u16string_view(text).front(), u'\\');
  // A null lParam skips the write, yet the handler still answers 1.
  EXPECT_EQ(frame_->SendMessage(WMR_ROOTFOLDERPATH, 0, 0), 1);
  FreePaths();
}

// The count runs 0, 0, 1, 2, 1. Had the first unmatched end taken it to -1, the two begins would
// reach only 1.
TEST_F(MessagesTest, RecipeSaveCountNeverDropsBelowZero) {
  EXPECT_EQ(frame_->SendMessage(WMR_ENDRECIPESAVE), 1);
  EXPECT_EQ(frame_->m_scripts.pendingRecipeSaves, 0);
  EXPECT_EQ(frame_->SendMessage(WMR_BEGINRECIPESAVE), 1);
  EXPECT_EQ(frame_->SendMessage(WMR_BEGINRECIPESAVE), 1);
  EXPECT_EQ(frame_->m_scripts.pendingRecipeSaves, 2);
  frame_->SendMessage(WMR_ENDRECIPESAVE);
  EXPECT_EQ(frame_->m_scripts.pendingRecipeSaves, 1);
}

TEST_F(MessagesTest, TrayIconOpensItsMenuWithCloseGreyed) {
  std::vector<uint32_t> closeFlags;
  // Runs while the menu is tracked, before OnTrayIcon enables the close item again. One entry per
  // opened menu lets the size of the list show whether it opened.
  platform::setMenuResponder([&](const platform::Menu& menu) {
    for (const platform::MenuItem& item : menu.items) {
      if (item.id == static_cast<int>(kCmdCloseMenu))
        closeFlags.push_back(item.flags & platform::kMenuItemGrayed);
    }
    return 0;
  });
  struct Case {
    platform::WParam icon;
    uint32_t mouse;
    bool menu;
  };
  // The three accepted mouse messages open the menu; the fourth case has a message outside that
  // set, and the last has an icon id one above kTrayIconId.
  for (const Case& c :
       {Case{kTrayIconId, platform::kMsgRButtonUp, true}, Case{kTrayIconId, platform::kMsgLButtonDown, true},
        Case{kTrayIconId, platform::kMsgLButtonDblClk, true}, Case{kTrayIconId, 0x0200, false},
        Case{129, platform::kMsgRButtonUp, false}}) {
    closeFlags.clear();
    frame_->SendMessage(WMR_TRAYICON, c.icon, c.mouse);
    EXPECT_EQ(closeFlags.size(), c.menu ? 1u : 0u) << c.icon << " " << c.mouse;
    // A failed EXPECT does not end the test, so the index needs its own guard.
    if (!closeFlags.empty()) {
      EXPECT_NE(closeFlags[0], 0u);
    }
  }
}

TEST_F(MessagesTest, EventMessagesReachTheAlarmServices) {
  const std::u16string text = u"Pump 3 started";
  // Starting from 0 makes the recorded 1 proof that the switch was raised for the call.
  frame_->m_alarms.eventLogging = 0;  // as Alarm.txt may switch it
  frame_->SendMessage(WMR_LOGEVENT, 5, reinterpret_cast<platform::LParam>(text.c_str()));
  ASSERT_EQ(runTime_.events.size(), 1u);
  EXPECT_EQ(runTime_.events[0].first, text);
  EXPECT_EQ(runTime_.events[0].second, 5);
  // The event is logged with the switch on for the call; the switch is restored after it.
  EXPECT_EQ(runTime_.loggingSwitch, std::vector<int32_t>{1});
  EXPECT_EQ(frame_->m_alarms.eventLogging, 0);
  frame_->SendMessage(WMR_LOGSYSERROR, 7, reinterpret_cast<platform::LParam>(text.c_str()));
  ASSERT_EQ(runTime_.systemErrors.size(), 1u);
  EXPECT_EQ(std::get<0>(runTime_.systemErrors[0]), text);
  // The message carries only a priority in wParam and the text in lParam, so the value arrives as
  // 0.
  EXPECT_EQ(std::get<1>(runTime_.systemErrors[0]), 0.0);
  EXPECT_EQ(std::get<2>(runTime_.systemErrors[0]), 7);
}

// The queue grows with the table: tags added after the start (remote placeholders) are not lost.
TEST_F(MessagesTest, ChangeQueueGrowsWithTheTable) {
  // Six more tags bring the table to ten, ids 0 to 9, against a queue made for four.
  for (int i = 0; i < 6; ++i) {
    auto tag = std::make_unique<CTag>(u"Extra" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
    tag->AddDependant(9100 + i, 1);
    frame_->TagDatabase()->InsertTag(std::move(tag));
  }
  frame_->TagDatabase()->BindGroups(nullptr);
  for (int32_t id = 0; id < frame_->TagDatabase()->GetCount(); ++id) frame_->QueueTagChange(&Tag(id), false);
  // A separate pass after all the queueing, so it also shows that growth kept the tags queued
  // earlier.
  for (int32_t id = 0; id < frame_->TagDatabase()->GetCount(); ++id) EXPECT_TRUE(Tag(id).IsQueued()) << id;
  EXPECT_EQ(frame_->changeQueue->Count(), frame_->TagDatabase()->GetCount());
}

}  // namespace main_frame_messages_test

namespace main_frame_messages_test {

// Messages that arrive before the start-up loaded anything find the members in their initial state:
// nothing is written, queued or dispatched, and a posted write record is still freed.
TEST(MessagesBeforeStartupTest, HandledWithTheInitialMembers) {
  ASSERT_TRUE(CStringTable::Load());
  {
    CMainFrame frame(true, true, false);
    ASSERT_TRUE(frame.Create(u"", kMainFrameTitle, 0)) << frame.LastError();
    EXPECT_EQ(frame.TagDatabase(), nullptr);
    EXPECT_EQ(frame.changeQueue, nullptr);
    EXPECT_EQ(
        frame.SendMessage(WMR_WRITETAG, 1, reinterpret_cast<platform::LParam>(NewTagWriteAnalog(0, 0, 1.0))),
        0);
    EXPECT_EQ(frame.SendMessage(WMR_WRITETAG, 1, 0), 0);
    TagWriteRequest records[2];
    EXPECT_EQ(frame.SendMessage(WMR_WRITETAGS, 2, reinterpret_cast<platform::LParam>(records)), 0);
    EXPECT_EQ(records[0].found, 0);
    EXPECT_EQ(frame.SendMessage(WMR_WRITETAGS, 1, kPointXchgParam), 0);
    EXPECT_EQ(frame.SendMessage(WMR_WRITETAGSBYNAME, 1, 0), 0);
    EXPECT_EQ(frame.SendMessage(WMR_QUEUETAG, 0), 0);
    // Names alias 0 and target 1; without a database neither resolves, hence -1.
    EXPECT_EQ(frame.SendMessage(WMR_ASSIGNINDIRECT, 0, 0x10000), -1);
    EXPECT_EQ(frame.SendMessage(WMR_DRIVERWRITEDONE, 0, 1), 0);
    ValueEntryRequest entry;
    entry.tagId = 0;
    EXPECT_EQ(frame.SendMessage(WMR_ENTERVALUE, 0, reinterpret_cast<platform::LParam>(&entry)), 0);
    EXPECT_EQ(frame.SendMessage(WMR_SCAN), 0);
    EXPECT_EQ(frame.SendMessage(WMR_TICK), 0);
    // The scan leaves this counter alone; only the one tick raised it.
    EXPECT_EQ(frame.m_tick.tickCounter, 1u);
  }
  StopTickThread();  // the process-wide flags back to their start
  CStringTable::Free();
}

}  // namespace main_frame_messages_test
