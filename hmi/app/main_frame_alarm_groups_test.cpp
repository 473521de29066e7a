// The main window's alarm groups and word and bit alarm texts through the real start-up, on a generated
// project (the sample tags, tools/projgen/alarm_groups.py's "frame" groups, the data lists of every kind
// with word texts for Analog_WordAlarmBits and bit texts for Analog_Range) with the real panel system.
#include "hmi/app/main_frame_alarm_groups.h"

#include <gtest/gtest.h>

#include "hmi/app/main_frame_startup_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/objects/object_factory.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"

namespace main_frame_alarm_groups_test {

using namespace hmi;
using namespace hmi::startup_testing;

class AlarmGroupStartupTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
  }
  void TearDown() override {
    FrameFixture::TearDown();
    panels_.FreeProjectData();
    ClearObjectFactories();
  }
  CTag& Tag(std::u16string_view name) {
    CTag* tag = frame_->TagDatabase()->FindExact(name);
    EXPECT_NE(tag, nullptr) << platform::toUtf8(name);
    return *tag;
  }
  CPanelSystem panels_;
};

TEST_F(AlarmGroupStartupTest, TheStartUpLoadsTheGroupsBuildsTheTreeAndBindsAndCountsEveryTag) {
  WriteProject({"--alarm-groups", "frame", "--data-lists", "frame"});
  panelSystem_ = &panels_;
  MakeFrame();
  ASSERT_TRUE(frame_->RunStartup());
  CGroupList& groups = frame_->m_alarmGroups.groups;
  ASSERT_EQ(groups.GetCount(), 3);
  CAlarmGroup* boilers = frame_->m_alarmGroups.FindAlarmGroup(u"BOILERS");
  CAlarmGroup* burners = frame_->m_alarmGroups.FindAlarmGroup(u"Burners");
  CAlarmGroup* root = frame_->m_alarmGroups.FindAlarmGroup(kRootAlarmGroup);
  ASSERT_TRUE(boilers && burners && root);
  EXPECT_EQ(boilers->Index(), 0);
  EXPECT_EQ(burners->Index(), 1);
  EXPECT_EQ(root->Index(), 2);
  EXPECT_EQ(burners->Parent(), boilers);
  EXPECT_EQ(boilers->Parent(), root);
  EXPECT_TRUE(groups.IsInGroup(kRootAlarmGroup, u"burners"));
  EXPECT_EQ(burners->FindEmailGroup(), boilers);
  EXPECT_EQ(boilers->Email().password.Reveal(), u"frame-password");

  // Binding: the named group, else the root (an unknown group "Line 2", no group at all).
  EXPECT_EQ(Tag(u"Analog_Level").GetAlarmGroup(), boilers);
  EXPECT_EQ(Tag(u"Analog_AllAlarms").GetAlarmGroup(), root);
  EXPECT_EQ(Tag(u"Analog_Remote").GetAlarmGroup(), root);
  EXPECT_EQ(Tag(u"Analog_Plain").GetAlarmGroup(), root);
  // Members: every tag that names a group, in database order; the tag of the unknown group is counted for
  // the root it falls back to, so it leaves room for the one that names the root.
  ASSERT_EQ(boilers->MemberCount(), 1);
  EXPECT_EQ(boilers->Members()[0], &Tag(u"Analog_Level"));
  ASSERT_EQ(root->MemberCount(), 2);
  EXPECT_EQ(root->Members()[0], &Tag(u"Analog_AllAlarms"));
  EXPECT_EQ(root->Members()[1], &Tag(u"Analog_Remote"));
  EXPECT_EQ(burners->MemberCount(), 0);
}

TEST_F(AlarmGroupStartupTest, TheWordAndBitTextsReachTheAlarmSystemAndTheirTags) {
  WriteProject({"--alarm-groups", "frame", "--data-lists", "frame"});
  panelSystem_ = &panels_;
  MakeFrame();
  ASSERT_TRUE(frame_->RunStartup());
  const AlarmTextLists& texts = frame_->m_alarmGroups.alarmTexts;
  ASSERT_TRUE(texts.HasWordTexts());
  ASSERT_TRUE(texts.HasBitTexts());

  // Word texts: the values 3, 1, 2 of one tag, all found; the lists are sorted by tag name only.
  std::vector<CWordTextItem*> words;
  texts.FindWordTexts(u"Analog_WordAlarmBits", words);
  ASSERT_EQ(words.size(), 3u);
  std::multiset<double> values;
  for (const CWordTextItem* item : words) values.insert(item->value);
  EXPECT_EQ(values, (std::multiset<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(words[0]->state, 0);
  // The buffer is reused: a second look-up of another tag needs no new memory.
  words.reserve(8);
  const CWordTextItem* const* storage = words.data();
  texts.FindWordTexts(u"Analog_Plain", words);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words.data(), storage);
  EXPECT_EQ(words[0]->alarmText, u"Plain one");
  texts.FindWordTexts(u"analog_plain", words);  // exact names
  EXPECT_TRUE(words.empty());

  std::vector<CBitTextItem*> bits;
  texts.FindBitTexts(u"Analog_Range", bits);
  ASSERT_EQ(bits.size(), 2u);
  // The entries are the loader's own: what the check marks in them stays for the alarm display.
  bits[0]->state = 1;
  bits[0]->raisedTime = 1234;
  std::vector<CBitTextItem*> again;
  texts.FindBitTexts(u"Analog_Range", again);
  EXPECT_EQ(again[0]->raisedTime, 1234u);

  // The bit texts gave their tag its table of 32 bit records, with a record for each bit named.
  CTag& range = Tag(u"Analog_Range");
  EXPECT_NE(range.GetAlarmFlags() & kAlarmFlagBit, 0u);
  ASSERT_TRUE(range.HasBitAlarmTable());
  for (int32_t bit = 0; bit < kBitAlarmRecords; ++bit)
    EXPECT_EQ(range.GetBitAlarmRecord(kAlarmClassBit, bit) != nullptr, bit == 3 || bit == 31) << bit;
  CTag& word = Tag(u"Analog_WordAlarmBits");
  EXPECT_NE(word.GetAlarmRecord(kAlarmClassWord), nullptr);
}

TEST_F(AlarmGroupStartupTest, WithoutGroupFileOrDataListsNoTagJoinsAGroupAndNoTextIsThere) {
  WriteProject({});
  panelSystem_ = &panels_;
  MakeFrame();
  ASSERT_TRUE(frame_->RunStartup());
  EXPECT_EQ(frame_->m_alarmGroups.groups.GetCount(), 0);
  EXPECT_EQ(Tag(u"Analog_Level").GetAlarmGroup(), nullptr);
  EXPECT_EQ(Tag(u"Analog_Plain").GetAlarmGroup(), nullptr);
  EXPECT_FALSE(frame_->m_alarmGroups.alarmTexts.HasWordTexts());
  EXPECT_FALSE(frame_->m_alarmGroups.alarmTexts.HasBitTexts());
}

}  // namespace main_frame_alarm_groups_test
