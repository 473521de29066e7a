// The main window's alarm module: the alarm manager behind the main window's store and write paths, with
// the main window as its host (the panel-networking switch of the start-up services, the system tags, the
// event text stored through the store path) and its outputs (the services' or its own alarm list).
#include "hmi/app/main_frame_alarms.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_outputs_testing.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/dialogs/keypads.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/responder.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"

namespace hmi {
namespace {

class Networking : public IStartupServices {
 public:
  bool IsPanelNetworkingOn() const override { return on; }
  bool on = false;
};

class AlarmModuleTest : public ::testing::Test {
 protected:
  void Make(bool ownOutputs) {
    ASSERT_TRUE(CStringTable::Load());
    outputs_ = recording_.Outputs();
    MainFrameServices services;
    services.startup = &networking_;
    if (!ownOutputs) services.alarmOutputs = &outputs_;
    frame_ = std::make_unique<CMainFrame>(true, false, false, services);
    auto database = std::make_unique<CTagDatabase>();
    auto level = std::make_unique<CTag>(u"Level");
    level->SetDataType(kTagTypeAnalog);
    level->SetAlarmFlags(kAlarmFlagHi | 0x200);
    level->EnsureAlarmRecords();
    level->SetAlarmLimitValue(kFieldHiLmt, 50.0);
    database->InsertTag(std::move(level));
    for (const char16_t* name : {u"#EventTag", u"#AlarmLogging"}) {
      auto tag = std::make_unique<CTag>(name);
      tag->SetDataType(name[1] == u'E' ? kTagTypeText : kTagTypeDigital);
      database->InsertTag(std::move(tag));
    }
    database->BindGroups(nullptr);
    frame_->m_tags.tagDatabase = std::move(database);
    frame_->changeQueue = CTagChangeQueue::ForTags(3);
    frame_->m_alarms.eventTag = Tag(u"#EventTag").GetId();
  }
  void TearDown() override {
    frame_.reset();
    CStringTable::Free();
  }
  CTag& Tag(std::u16string_view name) { return *frame_->TagDatabase()->FindTag(name); }
  void Store(std::u16string_view name, double value) { main_frame_testing::StoreFromDriver(*frame_, Tag(name), value); }
  void Write(std::u16string_view name, int32_t code, double value) {
    TagWriteRequest request;
    request.id = Tag(name).GetId();
    request.fieldCode = code;
    request.type = kWriteTypeAnalog;
    request.value.analog = value;
    frame_->WriteTag(request, false, false, 0);
  }
  std::vector<int32_t> Levels() const {
    std::vector<int32_t> levels;
    for (const auto& a : recording_.list.added) levels.push_back(a.record->GetLevel());
    return levels;
  }

  Networking networking_;
  alarm_testing::RecordingOutputs recording_;
  AlarmOutputs outputs_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(AlarmModuleTest, StoresAndWritesReachTheChecksExceptStoresWhilePanelNetworkingIsOn) {
  Make(false);
  Store(u"Level", 60.0);
  EXPECT_EQ(Levels(), std::vector<int32_t>{1});
  // Panel networking on: stored values raise nothing here; a limit write still checks the value at once.
  networking_.on = true;
  Store(u"Level", 40.0);
  EXPECT_EQ(Levels(), std::vector<int32_t>{1});
  EXPECT_EQ(Tag(u"Level").GetAlarmRecord(0)->GetState(), 1);
  Write(u"Level", kFieldHiLmt, 45.0);  // 40 is below the new limit: the alarm returns
  EXPECT_EQ(Levels(), (std::vector<int32_t>{1, 0}));
  networking_.on = false;
  // The history follows "#AlarmLogging" (read by name) and the history bit.
  EXPECT_TRUE(recording_.list.appended.empty());
  Tag(u"#AlarmLogging").SetValue(1.0);
  Store(u"Level", 60.0);
  EXPECT_EQ(Levels(), (std::vector<int32_t>{1, 0, 1}));
  EXPECT_EQ(recording_.list.appended.size(), 1u);
}

TEST_F(AlarmModuleTest, EventsStoreTheirTextIntoTheEventTagThroughTheStorePath) {
  Make(false);
  frame_->m_alarms.eventLogging = 1;
  CTag& event = Tag(u"#EventTag");
  event.SetText(u"", true, 40);  // room for 40 characters
  event.AddDependant(9001, 1);    // a dependant: the store queues the tag
  frame_->Alarms().LogEvent(u"Pump on", 999);
  ASSERT_EQ(recording_.list.added.size(), 1u);
  EXPECT_EQ(std::u16string(recording_.list.added[0].record->GetPointName()), u"#EventTag");
  EXPECT_EQ(recording_.list.added[0].record->GetLevel(), -3);
  EXPECT_EQ(std::u16string(event.GetText()), u"Pump on");
  EXPECT_TRUE(event.IsQueued());
  EXPECT_TRUE(event.IsReadOnly());
  // Switched off: nothing.
  frame_->m_alarms.eventLogging = 0;
  frame_->Alarms().LogEvent(u"Pump off", 999);
  EXPECT_EQ(recording_.list.added.size(), 1u);
}

TEST_F(AlarmModuleTest, WithoutOutputsTheModuleKeepsTheRecordsInItsOwnList) {
  Make(true);
  Store(u"Level", 60.0);
  Store(u"Level", 40.0);
  ASSERT_EQ(frame_->m_alarms.ownList.Count(), 2u);
  EXPECT_EQ(frame_->m_alarms.ownList.At(0).GetLevel(), 1);
  EXPECT_EQ(frame_->m_alarms.ownList.At(1).GetLevel(), 0);
  EXPECT_TRUE(recording_.list.added.empty());
}

// After the module's clean-up the groups that the tags point to are deleted next: the checks do nothing.
TEST_F(AlarmModuleTest, AfterTheCleanUpStoresTouchNoAlarmState) {
  Make(false);
  CAlarmGroup group(u"Tanks", 0, std::nullopt);
  Tag(u"Level").SetAlarmGroup(&group);
  frame_->m_alarms.CleanUp(*frame_);
  Store(u"Level", 60.0);
  EXPECT_EQ(Tag(u"Level").GetAlarmRecord(0)->GetState(), 0);
  EXPECT_EQ(group.ActiveCount(), 0);
  Tag(u"Level").SetAlarmGroup(nullptr);
}

}  // namespace
}  // namespace hmi

namespace hmi {
namespace {

// A display that the main window's registry reaches through its messages.
class FrameDisplay : public IAlarmDisplayWindow {
 public:
  std::u16string DisplayName() const override { return u"Main"; }
  std::u16string DisplayGroup() const override { return u"Tanks"; }
  void AddRow(CTag& tag, const CAlarmRecord& record, int32_t slot, std::u16string_view, const AlarmEntry&) override {
    levels.push_back(record.GetLevel());
  }
  void OnSlotRemoved(int32_t slot) override { removed.push_back(slot); }
  void OnSlotCleared(int32_t slot) override { cleared.push_back(slot); }
  void RedrawIfDirty() override { ++redraws; }
  bool ToggleBlink() override { return false; }
  void OnScriptCommand(int32_t code, const std::u16string* argument) override {
    commands.push_back(code);
    arguments.push_back(argument ? argument->size() : size_t(-1));
  }
  void WriteXml(std::u16string_view, std::u16string&, size_t, IAlarmDisplayRegistrations&) const override {}
  std::vector<int32_t> levels, removed, cleared, commands;
  std::vector<size_t> arguments;
  int redraws = 0;
};

TEST_F(AlarmModuleTest, TheRegistryMessagesReachARegisteredDisplay) {
  Make(true);
  ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
  FrameDisplay display;
  const auto self = reinterpret_cast<platform::LParam>(static_cast<IAlarmDisplayWindow*>(&display));
  frame_->SendMessage(WMR_REGALARMDISPLAY, 1, self);
  Store(u"Level", 60.0);
  EXPECT_EQ(display.levels, (std::vector<int32_t>{1}));
  frame_->SendMessage(WMR_ALARMCHANGED, 7, 0);
  EXPECT_EQ(display.removed, (std::vector<int32_t>{7}));
  const std::u16string script = u"Main,12";
  frame_->SendMessage(WMR_ALARMDISPLAYCMD, 109, reinterpret_cast<platform::LParam>(script.c_str()));
  // The request server's text: longer than its bound, cut to it, freed by the handler.
  const std::u16string longText = u"Main," + std::u16string(3000, u'9');
  auto* posted = new char16_t[longText.size() + 1];
  std::copy(longText.begin(), longText.end(), posted);
  posted[longText.size()] = 0;
  frame_->SendMessage(WMR_ALARMDISPLAYCMDPOST, 116, reinterpret_cast<platform::LParam>(posted));
  // A group index from another process outside the group list does nothing.
  frame_->SendMessage(WMR_ALARMGROUPCHANGED, 0, 12345);
  EXPECT_EQ(display.commands, (std::vector<int32_t>{109, 116}));
  EXPECT_EQ(display.arguments, (std::vector<size_t>{2, kPostedDisplayCommandChars - 5}));
  frame_->SendMessage(WMR_REGALARMDISPLAY, 0, self);
  Store(u"Level", 40.0);
  EXPECT_EQ(display.levels, (std::vector<int32_t>{1}));
  EXPECT_EQ(frame_->m_alarmDisplays.registry.Count(), 0u);
}

// A display clearing one alarm: the slot leaves the list without the dropped-slot notice and every display,
// the sender too, drops its row.
TEST_F(AlarmModuleTest, RemoveMessageTakesTheSlotOutOfTheListAndTellsEveryDisplay) {
  Make(true);
  ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
  FrameDisplay first, second;
  for (FrameDisplay* d : {&first, &second}) {
    frame_->SendMessage(WMR_REGALARMDISPLAY, 1, reinterpret_cast<platform::LParam>(static_cast<IAlarmDisplayWindow*>(d)));
  }
  Store(u"Level", 60.0);
  Store(u"Level", 40.0);
  ASSERT_EQ(frame_->m_alarms.ownList.Count(), 2u);
  int32_t tagId = -1;
  int32_t slot = -1;
  ASSERT_NE(frame_->m_alarms.ownList.NextRecord(&tagId, &slot, true), nullptr);
  frame_->SendMessage(WMR_ALARMREMOVE, static_cast<platform::WParam>(slot), 0);
  EXPECT_EQ(frame_->m_alarms.ownList.Count(), 1u);
  EXPECT_EQ(frame_->m_alarms.ownList.At(0).GetLevel(), 0);
  EXPECT_EQ(first.cleared, std::vector<int32_t>{slot});
  EXPECT_EQ(second.cleared, std::vector<int32_t>{slot});
  EXPECT_TRUE(first.removed.empty());  // no dropped-slot notice
  // A slot outside the list changes nothing in it.
  frame_->SendMessage(WMR_ALARMREMOVE, 5000, 0);
  EXPECT_EQ(frame_->m_alarms.ownList.Count(), 1u);
  for (FrameDisplay* d : {&first, &second}) {
    frame_->SendMessage(WMR_REGALARMDISPLAY, 0, reinterpret_cast<platform::LParam>(static_cast<IAlarmDisplayWindow*>(d)));
  }
}

// The comment keypad of a project without other run-time services: the run-time alphanumeric keypad,
// captioned with the comment prompt.
TEST_F(AlarmModuleTest, TheCommentKeypadIsTheRunTimeKeypad) {
  Make(true);
  ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
  std::vector<std::u16string> captions;
  platform::setDialogResponder([&](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
    captions.push_back(q.caption);
    platform::DialogAnswer answer;
    answer.button = platform::kIdOk;
    answer.fields = {{kAlphaKeypadEntry, u"typed on the keypad"}};
    return answer;
  });
  std::u16string text = u"start";
  EXPECT_TRUE(frame_->m_alarms.AskAckComment(text));
  EXPECT_EQ(text, u"typed on the keypad");
  platform::setDialogResponder([&](const platform::DialogQuery&) -> std::optional<platform::DialogAnswer> {
    platform::DialogAnswer answer;
    answer.button = platform::kIdCancel;
    return answer;
  });
  text = u"kept";
  EXPECT_FALSE(frame_->m_alarms.AskAckComment(text));
  platform::setDialogResponder({});
  ASSERT_EQ(captions.size(), 1u);
  EXPECT_EQ(captions[0], CStringTable::Get(kTextAckCommentPrompt));
}

}  // namespace
}  // namespace hmi
