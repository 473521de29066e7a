// The registry of the open alarm displays: order, fan-outs, commands by name with their bounded texts, and
// the remote group's refresh by an index that other processes may send.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_display_registry.h"
#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_record.h"
#include "hmi/tags/tag.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

// A display that draws nothing: its calls for rows, slots, redraw, blink and commands each become
// one log line that starts with the display's name. Displays that share a log write into one
// sequence, so a test can compare the order across displays too.
class RecordingDisplay : public IAlarmDisplayWindow {
 public:
  RecordingDisplay(std::u16string name, std::u16string group, std::vector<std::string>* log)
      : name_(std::move(name)), group_(std::move(group)), log_(log) {}
  std::u16string DisplayName() const override { return name_; }
  std::u16string DisplayGroup() const override { return group_; }
  void AddRow(CTag& tag, const CAlarmRecord& record, int32_t slot, std::u16string_view user,
              const AlarmEntry&) override {
    Log("row " + platform::toUtf8(record.GetPointName()) + " slot " + std::to_string(slot) + " by " +
        platform::toUtf8(user));
  }
  void OnSlotRemoved(int32_t slot) override { Log("removed " + std::to_string(slot)); }
  void OnSlotCleared(int32_t slot) override { Log("cleared " + std::to_string(slot)); }
  void RedrawIfDirty() override { Log("redraw"); }
  bool ToggleBlink() override {
    Log("blink");
    return false;
  }
  // A null argument is logged as "none" and an empty one would be "[]", so the two cannot be mixed
  // up. Without an argument lastArgumentChars keeps its former value.
  void OnScriptCommand(int32_t code, const std::u16string* argument) override {
    Log("command " + std::to_string(code) + (argument ? " [" + platform::toUtf8(*argument) + "]" : " none"));
    if (argument) lastArgumentChars = argument->size();
  }
  void WriteXml(std::u16string_view, std::u16string&, size_t, IAlarmDisplayRegistrations&) const override {}
  size_t lastArgumentChars = 0;

 private:
  void Log(const std::string& what) { log_->push_back(platform::toUtf8(name_) + ": " + what); }
  std::u16string name_;
  std::u16string group_;
  std::vector<std::string>* log_;
};

class AlarmDisplayRegistryTest : public ::testing::Test {
 protected:
  // Declared before the displays, which hold its address: members are built in this order and
  // destroyed in reverse.
  std::vector<std::string> log_;
  // Two displays share the name Main and two share the group Tanks, but not the same two, so a
  // lookup by name and one by group pick different pairs.
  RecordingDisplay first_{u"Main", u"Tanks", &log_};
  RecordingDisplay second_{u"Main", u"Pumps", &log_};
  RecordingDisplay other_{u"Side", u"Tanks", &log_};
  CAlarmDisplayRegistry registry_;
};

TEST_F(AlarmDisplayRegistryTest, FanOutsReachEveryDisplayNewestFirstAndCommandsOnlyTheNewestOfAName) {
  // With no display every fan-out and command does nothing.
  registry_.UpdateAlarmDisplays();
  registry_.RunCommandByName(115, u"Main", kDisplayCommandChars);
  EXPECT_TRUE(log_.empty());

  registry_.SetCurrentUser([] { return std::u16string(u"Ann"); });
  // Registered as first_, other_, second_, so each fan-out below must log Main, Side, Main. The
  // log cannot tell the two Main displays apart; the pointer compared with FindAlarmDisplay does
  // that.
  registry_.Register(&first_);
  registry_.Register(&other_);
  registry_.Register(&second_);
  CTag tag(u"Tank_Level");
  CAlarmRecord record(u"Tank_Level", 1, 85.0, 80.0, 1, 0, 5, u"Tanks", u"", u"", 0, u"");
  registry_.NotifyAlarmDisplays(tag, record, 4, AlarmEntry{});
  registry_.SlotRemoved(2);
  registry_.RemoveSlotFromAlarmDisplays(3);
  // The text splits at the comma: "Main,12" gives the argument "12", while "Side" alone gives a
  // null argument and logs "none".
  registry_.RunCommandByName(109, u"Main,12", kDisplayCommandChars);
  registry_.RunCommandByName(102, u"Side", kDisplayCommandChars);
  registry_.RunCommandByName(102, u"MAIN", kDisplayCommandChars);  // commands ignore letter case
  // Matches no display, so the expected log ends with the command sent to MAIN.
  registry_.RunCommandByName(102, u"Nobody,1", kDisplayCommandChars);
  EXPECT_EQ(registry_.FindAlarmDisplay(u"Main"), &second_);
  EXPECT_EQ(registry_.FindAlarmDisplay(u"Nobody"), nullptr);
  const std::vector<std::string> expected = {
      "Main: row Tank_Level slot 4 by Ann", "Side: row Tank_Level slot 4 by Ann",
      "Main: row Tank_Level slot 4 by Ann", "Main: removed 2",
      "Side: removed 2",                    "Main: removed 2",
      "Main: cleared 3",                    "Side: cleared 3",
      "Main: cleared 3",                    "Main: command 109 [12]",
      "Side: command 102 none",             "Main: command 102 none"};
  EXPECT_EQ(log_, expected);

  // Unregistering: the older display of the name gets the commands now; an unknown window does nothing.
  log_.clear();
  registry_.Unregister(&second_);
  // This window is already gone: the count must stay at 2.
  registry_.Unregister(&second_);
  EXPECT_EQ(registry_.Count(), 2u);
  // Only the first comma separates name and argument; the later one stays in "3,Valve reset".
  registry_.RunCommandByName(117, u"Main,3,Valve reset", kDisplayCommandChars);
  registry_.ToggleBlinkAll();
  EXPECT_EQ(log_, (std::vector<std::string>{"Main: command 117 [3,Valve reset]", "Side: blink", "Main: blink"}));
}

TEST_F(AlarmDisplayRegistryTest, CommandTextsAreCutAtTheirBound) {
  registry_.Register(&first_);
  struct Case {
    size_t bound;
    size_t argumentChars;
  };
  for (const Case c : {Case{kDisplayCommandChars, 5000}, Case{kPostedDisplayCommandChars, 5000},
                       Case{kDisplayCommandChars, 10}}) {
    // The bound counts the name and the comma, 5 characters here: a bound of 200 leaves 195 of the
    // 5000 digits, 1024 leaves 1019, and 10 digits pass whole.
    const std::u16string text = u"Main," + std::u16string(c.argumentChars, u'7');
    // Reset so that a command that never arrives shows as 0, not as the length of the case before.
    first_.lastArgumentChars = 0;
    registry_.RunCommandByName(117, text, c.bound);
    EXPECT_EQ(first_.lastArgumentChars, std::min(c.argumentChars, c.bound - 5)) << c.bound;
  }
  // A name longer than the bound names no display.
  log_.clear();
  RecordingDisplay longName(std::u16string(300, u'N'), u"", &log_);
  registry_.Register(&longName);
  // The cut leaves 200 of the 300 letters, which no longer equal the registered name.
  registry_.RunCommandByName(115, std::u16string(300, u'N'), kDisplayCommandChars);
  EXPECT_TRUE(log_.empty());
}

TEST_F(AlarmDisplayRegistryTest, AGroupChangeRefreshesTheDisplaysOfThatGroupAndIgnoresIndexesOutsideTheList) {
  CGroupList groups;
  groups.Insert(new CAlarmGroup(u"Pumps", 0, std::nullopt));
  groups.Insert(new CAlarmGroup(u"Tanks", 0, std::nullopt));
  groups.NumberGroups();
  registry_.Register(&first_);
  registry_.Register(&second_);
  registry_.Register(&other_);
  // Index 1 is Tanks, the group of other_ and first_; second_ shows Pumps and gets nothing.
  registry_.GroupChanged(&groups, 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"Side: command 115 none", "Main: command 115 none"}));
  log_.clear();
  // With two groups, -1 and 2 lie just outside the list. 1 << 40 would become 0 if it were
  // narrowed to 32 bits and would then refresh the Pumps display.
  for (int64_t index : {int64_t(-1), int64_t(2), int64_t(1) << 40}) registry_.GroupChanged(&groups, index);
  registry_.GroupChanged(nullptr, 0);
  EXPECT_TRUE(log_.empty());
}

}  // namespace
}  // namespace hmi
