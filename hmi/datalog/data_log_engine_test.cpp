// The automatic log scripts that the engine builds from its log groups: every form of trigger text of
// modes 1 and 2, the groups that get none, the links behind the script list's tail and their release.
#include "hmi/datalog/data_log_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hmi/expressions/script_definitions.h"
#include "hmi/tags/tag.h"
#include "platform/text/utf.h"

namespace hmi {
namespace data_log_engine_test {

// A host without tags or scripts is enough here, because building and releasing the automatic
// scripts works on the group list and calls no host method.
class NoHost : public IDataLogHost {
 public:
  CTagDatabase* TagDatabase() override { return nullptr; }
  platform::WindowId ErrorWindow() override { return platform::kNoWindow; }
  bool IsClosing() override { return false; }
  bool IsDataLoggingOn() override { return true; }
  uint32_t TickCount() override { return 0; }
  void PostStopDataLogging() override {}
  void WriteTag(CTag&, int32_t, double, bool) override {}
  void ShowMessage(uint32_t, uint32_t) override {}
  void LogEvent(uint32_t) override {}
  CScriptEngine* ScriptEngine() override { return nullptr; }
};

// All cases share one group list, so the order of the scripts and the gaps left by skipped groups
// are checked together with each definition.
TEST(AutoLogScriptTest, EachTriggerTextGivesItsKindModeExpressionPeriodAndBody) {
  struct Case {
    const char16_t* group;
    int32_t mode;
    const char16_t* trigger;  // null: none
    // The definition (kind 0: none is made).
    int32_t kind, triggerMode, period;
    const char16_t* expression;
    const char16_t* body;
    int32_t markAfter;  // the member's log mark
  };
  // The period texts "4", "3" and "1" give 60000, 30000 and 5000 ms, while "12" ends at the same
  // 10000 as no text at all. B2 has no comma, so its expression stays "0" and its mode becomes -2.
  // Only B3 and B4 are "while true", so only their bodies carry the expression and only their
  // members' marks drop to 0.
  const Case cases[] = {
      {u"A1", kLogPeriodic, u"4", kScriptPeriodic, kTriggerOnBecomingTrue, 60000, u"", u"_AUTOLOG_ A1\r\n", 1},
      {u"A2", kLogPeriodic, nullptr, kScriptPeriodic, kTriggerOnBecomingTrue, 10000, u"", u"_AUTOLOG_ A2\r\n", 1},
      {u"A3", kLogPeriodic, u"12", kScriptPeriodic, kTriggerOnBecomingTrue, 10000, u"", u"_AUTOLOG_ A3\r\n", 1},
      {u"B1", kLogOnCondition, nullptr, kScriptOnExpression, 0, 10000, u"0", u"_AUTOLOG_ B1\r\n", 1},
      {u"B2", kLogOnCondition, u"2", kScriptOnExpression, -2, 10000, u"0", u"_AUTOLOG_ B2\r\n", 1},
      {u"B3", kLogOnCondition, u"1,Tank1>50", kScriptOnExpression, kTriggerWhileTrue, 10000, u"Tank1>50",
       u"_AUTOLOG_ B3,Tank1>50\r\n", 0},
      {u"B4", kLogOnCondition, u"1,Tank1>50,3", kScriptOnExpression, kTriggerWhileTrue, 30000, u"Tank1>50",
       u"_AUTOLOG_ B4,Tank1>50\r\n", 0},
      {u"B5", kLogOnCondition, u"0,A>5,B<3,1", kScriptOnExpression, 0, 5000, u"A>5,B<3", u"_AUTOLOG_ B5\r\n", 1},
      {u"C1", kLogOnChange, u"4", 0, 0, 0, u"", u"", 1},
  };
  NoHost host;
  CDataLogEngine engine(host);
  // The engine creates its list before reading, so a list exists even for this path, and the test
  // fills it by hand.
  engine.LoadLogGroups(u"\\NoSuchFolder\\LogGroup.txt");
  CGroupList& groups = *engine.LogGroups();
  std::vector<std::unique_ptr<CTag>> tags;
  for (const Case& c : cases) {
    groups.Insert(new CLogGroup(c.group, c.mode, c.trigger ? std::optional<std::u16string_view>(c.trigger)
                                                           : std::nullopt, 0, std::nullopt));
    // One count per group, matching the single tag added to it after AllocateMembers.
    groups.CountMember(c.group);
  }
  groups.Insert(new CLogGroup(u"Empty", kLogPeriodic, u"4", 0, std::nullopt));  // no member: no script
  groups.AllocateMembers();
  for (const Case& c : cases) {
    // The groups receive raw tag pointers; holding the tags by unique_ptr keeps their addresses
    // fixed while the vector grows.
    tags.push_back(std::make_unique<CTag>(c.group));
    groups.AddTagToGroup(c.group, tags.back().get());
  }
  // Declared after the engine and therefore destroyed before it. The release at the end makes the
  // engine forget this tail, so its destructor does not touch it.
  CScriptDefinition tail;
  CScriptDefinition* first = engine.BuildAutoLogScripts(&tail);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(tail.GetNext(), first);
  EXPECT_EQ(first->GetPrevious(), &tail);
  std::vector<const CScriptDefinition*> made;
  for (const CScriptDefinition* d = first; d; d = d->GetNext()) made.push_back(d);
  // Advances only for cases that expect a script, which keeps both lists in step across C1.
  size_t next = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(platform::toUtf8(c.group));
    // Checked before the skip below, so C1 must also show that its mark was left at 1.
    EXPECT_EQ(tags[i]->GetLogMark(), c.markAfter);
    if (c.kind == 0) continue;
    ASSERT_LT(next, made.size());
    const CScriptDefinition& d = *made[next++];
    EXPECT_EQ(d.GetName(), u"_AUTOLOG_" + std::u16string(c.group));
    EXPECT_EQ(d.GetKind(), c.kind);
    EXPECT_EQ(d.GetPeriod(), c.period);
    EXPECT_EQ(d.GetBody(), std::u16string_view(c.body));
    // The builder sets no trigger mode or text on periodic scripts, so those columns are not
    // compared for them.
    if (c.kind == kScriptOnExpression) {
      EXPECT_EQ(d.GetTriggerMode(), c.triggerMode);
      EXPECT_EQ(d.GetTriggerText(), std::u16string_view(c.expression));
    }
  }
  // Fails if a script is left over, such as one made for the group without members.
  EXPECT_EQ(next, made.size());
  // Released: gone, and the tail ends the list again.
  engine.ReleaseAutoLogScripts();
  EXPECT_EQ(engine.AutoLogScripts(), nullptr);
  EXPECT_EQ(tail.GetNext(), nullptr);
}

}  // namespace data_log_engine_test
}  // namespace hmi
