// The script debugger on the real main window over the sample tags, with a scripted stand-in for the run
// tables: commands 139, 0x48B and 150 with and without the configure right, the script list and the two
// tables, break, step and resume, run to a line (reached and never reached) and run without a target on the
// dialog's timer, the watch list through the point list dialog, and a close while paused.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hmi/app/main_frame_script_debugger_testing.h"
#include "hmi/objects/small_list_windows.h"

namespace script_debugger_test {

using namespace hmi;
using namespace hmi::script_debugger_testing;
using platform::LParam;
using platform::WindowId;
using platform::WParam;

// Run tables whose scripts step through their lines: line i goes on at next[i] (i + 1 when not given, 0 after
// the last), and each step counts in the local STEPS.
class FakeTables : public IScriptDebugSource {
 public:
  struct Script {
    std::u16string name;
    int32_t slot = 0;
    std::vector<std::u16string> lines;
    std::map<int32_t, int32_t> next;
    int32_t current = 0;
    int32_t steps = 0;
    bool paused = false;
  };
  std::vector<Script> tables[2];
  std::vector<std::string> calls;

  Script* Find(int32_t table, int32_t slot) {
    for (Script& s : tables[table]) {
      if (s.slot == slot) return &s;
    }
    return nullptr;
  }
  int32_t ScriptCount(int32_t table) const override { return static_cast<int32_t>(tables[table].size()); }
  std::vector<IScriptDebugSource::Script> ListScripts(int32_t table) const override {
    std::vector<IScriptDebugSource::Script> listed;
    for (const Script& s : tables[table]) listed.push_back({s.name, s.slot});
    return listed;
  }
  std::vector<std::u16string> ListLines(int32_t table, int32_t slot) const override {
    const Script* s = const_cast<FakeTables*>(this)->Find(table, slot);
    return s ? s->lines : std::vector<std::u16string>{};
  }
  std::vector<std::u16string> ListLocals(int32_t table, int32_t slot) const override {
    const Script* s = const_cast<FakeTables*>(this)->Find(table, slot);
    if (!s) return {};
    return {u"STEPS=" + platform::fromUtf8(std::to_string(s->steps))};
  }
  int32_t StepScript(int32_t table, int32_t slot) override {
    Script* s = Find(table, slot);
    if (!s) return -1;
    ++s->steps;
    const auto jump = s->next.find(s->current);
    s->current = jump != s->next.end() ? jump->second : s->current + 1;
    if (s->current >= static_cast<int32_t>(s->lines.size())) s->current = 0;
    return s->current;
  }
  bool PauseScript(int32_t table, int32_t slot) override {
    calls.push_back("pause " + std::to_string(table) + "/" + std::to_string(slot));
    Script* s = Find(table, slot);
    if (!s) return false;
    s->paused = true;
    s->current = 0;
    return true;
  }
  bool ResumeScript(int32_t table, int32_t slot) override {
    calls.push_back("resume " + std::to_string(table) + "/" + std::to_string(slot));
    Script* s = Find(table, slot);
    if (!s) return false;
    s->paused = false;
    s->current = 0;
    return true;
  }
};

FakeTables::Script MakeScript(std::u16string name, int32_t slot, int32_t lines) {
  FakeTables::Script s;
  s.name = std::move(name);
  s.slot = slot;
  for (int32_t i = 0; i < lines; ++i) s.lines.push_back(s.name + u" line " + platform::fromUtf8(std::to_string(i)));
  return s;
}

class ScriptDebuggerTest : public script_debugger_testing::ScriptDebuggerFixture {
 protected:
  // Hands the tables to the main window and opens the debugger with command 139.
  WindowId Open() {
    auto owned = std::make_unique<FakeTables>(tables_);
    fake_ = owned.get();
    frame_->m_scriptDebugger.SetSource(std::move(owned));
    return OpenDebugger();
  }

  FakeTables tables_;
  FakeTables* fake_ = nullptr;
};

// Without scripts the debugger opens empty: no script, both tables disabled, nothing to step. A second 139
// and 0x48B keep the one debugger; command 150 closes it.
TEST_F(ScriptDebuggerTest, OpensEmptyWithoutScripts) {
  const WindowId dialog = Open();
  ASSERT_NE(dialog, platform::kNoWindow);
  EXPECT_EQ(frame_->m_scriptDebugger.open, 1);
  EXPECT_EQ(OpenRuntimeDialogCount(), countBefore_ + 1);
  EXPECT_TRUE(Items(dialog, kDebugScriptList, true).empty());
  EXPECT_TRUE(Items(dialog, kDebugLineList, false).empty());
  EXPECT_EQ(Dialog().ScriptSlot(), -1);
  // 210 211 | 205 206 209 | 208 | 204 207 2
  EXPECT_EQ(Enabled(dialog, {kDebugPeriodicRadio, kDebugTriggerRadio}), "00");
  EXPECT_EQ(Enabled(dialog, {kDebugStep, kDebugRunToLine, kDebugRun, kDebugRemoveWatch}), "0000");
  EXPECT_EQ(Enabled(dialog, {kDebugBreak, kDebugAddWatch, platform::kIdCancel}), "111");
  // Break has no script to break into.
  Press(dialog, kDebugBreak);
  EXPECT_FALSE(Dialog().IsPaused());
  EXPECT_TRUE(fake_->calls.empty());

  CScriptDebuggerDialog* first = frame_->m_scriptDebugger.Dialog();
  frame_->SendMessage(platform::kMsgCommand, kCmdScriptDebugger, 0);
  EXPECT_EQ(frame_->SendMessage(WMR_SCRIPTDEBUG, 0, 0), 1);
  EXPECT_EQ(frame_->m_scriptDebugger.Dialog(), first);
  EXPECT_EQ(OpenRuntimeDialogCount(), countBefore_ + 1);

  frame_->SendMessage(platform::kMsgCommand, kCmdCloseScriptDebugger, 0);
  EXPECT_EQ(frame_->m_scriptDebugger.open, 0);
  EXPECT_EQ(frame_->m_scriptDebugger.Dialog(), nullptr);
  EXPECT_FALSE(platform::isWindow(dialog));
  EXPECT_EQ(OpenRuntimeDialogCount(), countBefore_);
  // 0x48B opens it as 139 does.
  EXPECT_EQ(frame_->SendMessage(WMR_SCRIPTDEBUG, 0, 0), 1);
  EXPECT_EQ(frame_->m_scriptDebugger.open, 1);
}

// Without the configure right neither 139 nor 0x48B opens anything.
TEST_F(ScriptDebuggerTest, NothingOpensWithoutTheConfigureRight) {
  session_.configure = false;
  tables_.tables[kDebugPeriodicTable].push_back(MakeScript(u"Alpha", 0, 3));
  EXPECT_EQ(Open(), platform::kNoWindow);
  EXPECT_EQ(frame_->SendMessage(WMR_SCRIPTDEBUG, 0, 0), 1);
  EXPECT_EQ(frame_->m_scriptDebugger.Dialog(), nullptr);
  EXPECT_EQ(frame_->m_scriptDebugger.open, 0);
  EXPECT_EQ(OpenRuntimeDialogCount(), countBefore_);
}

// The periodic table is shown first; the radio buttons switch tables, the script list shows a script's
// lines and locals. With only triggered scripts their table is shown and 210 is off.
TEST_F(ScriptDebuggerTest, ListsTheScriptsOfEitherTable) {
  tables_.tables[kDebugPeriodicTable] = {MakeScript(u"Alpha", 0, 3), MakeScript(u"Beta", 3, 2)};
  tables_.tables[kDebugTriggerTable] = {MakeScript(u"Gamma", 1, 4)};
  WindowId dialog = Open();
  ASSERT_NE(dialog, platform::kNoWindow);
  EXPECT_EQ(Items(dialog, kDebugScriptList, true), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(platform::sendDlgItemMessage(dialog, kDebugScriptList, platform::kComboMsgGetItemData, 1), 3);
  EXPECT_EQ(Selection(dialog, kDebugScriptList, true), 0);
  EXPECT_EQ(platform::isDlgButtonChecked(dialog, kDebugPeriodicRadio), platform::kButtonChecked);
  EXPECT_EQ(Enabled(dialog, {kDebugPeriodicRadio, kDebugTriggerRadio}), "11");
  EXPECT_EQ(Items(dialog, kDebugLineList, false),
            (std::vector<std::string>{"Alpha line 0", "Alpha line 1", "Alpha line 2"}));
  EXPECT_EQ(Items(dialog, kDebugLocalList, false), (std::vector<std::string>{"STEPS=0"}));
  ASSERT_NE(Dialog().LineList(), nullptr);
  EXPECT_EQ(Dialog().LineList()->GetSafeHwnd(), platform::getDlgItem(dialog, kDebugLineList));

  ChooseScript(dialog, 1);
  EXPECT_EQ(Dialog().ScriptSlot(), 3);
  EXPECT_EQ(Items(dialog, kDebugLineList, false), (std::vector<std::string>{"Beta line 0", "Beta line 1"}));

  platform::sendDlgItemMessage(dialog, kDebugTriggerRadio, platform::kButtonMsgClick);
  EXPECT_EQ(Dialog().RunTableShown(), kDebugTriggerTable);
  EXPECT_EQ(Items(dialog, kDebugScriptList, true), (std::vector<std::string>{"Gamma"}));
  EXPECT_EQ(Dialog().ScriptSlot(), 1);
  EXPECT_EQ(Items(dialog, kDebugLineList, false).size(), 4u);
  platform::sendDlgItemMessage(dialog, kDebugPeriodicRadio, platform::kButtonMsgClick);
  EXPECT_EQ(Items(dialog, kDebugScriptList, true), (std::vector<std::string>{"Alpha", "Beta"}));

  frame_->SendMessage(platform::kMsgCommand, kCmdCloseScriptDebugger, 0);
  tables_.tables[kDebugPeriodicTable].clear();
  dialog = Open();
  EXPECT_EQ(Dialog().RunTableShown(), kDebugTriggerTable);
  EXPECT_EQ(Items(dialog, kDebugScriptList, true), (std::vector<std::string>{"Gamma"}));
  EXPECT_EQ(platform::isDlgButtonChecked(dialog, kDebugTriggerRadio), platform::kButtonChecked);
  EXPECT_EQ(Enabled(dialog, {kDebugPeriodicRadio, kDebugTriggerRadio}), "01");
}

// Break pauses the chosen script at line 0 and gives the stepping buttons; each step selects the line it
// reached and shows the locals; resume gives the script back to the engine.
TEST_F(ScriptDebuggerTest, BreakStepAndResume) {
  tables_.tables[kDebugPeriodicTable] = {MakeScript(u"Alpha", 0, 3), MakeScript(u"Beta", 5, 4)};
  const WindowId dialog = Open();
  ChooseScript(dialog, 1);
  const std::initializer_list<int> controls = {platform::kIdCancel, kDebugScriptList, kDebugPeriodicRadio,
                                               kDebugStep, kDebugRunToLine, kDebugRun};
  EXPECT_EQ(Enabled(dialog, controls), "111000");
  EXPECT_EQ(Text(dialog, kDebugBreak), "Break");

  Press(dialog, kDebugBreak);
  EXPECT_TRUE(Dialog().IsPaused());
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{"pause 0/5"}));
  EXPECT_EQ(Text(dialog, kDebugBreak), Library(kTextResume));
  EXPECT_EQ(Selection(dialog, kDebugLineList), 0);
  EXPECT_EQ(Enabled(dialog, controls), "000111");

  for (int expected : {1, 2, 3, 0, 1}) {
    Press(dialog, kDebugStep);
    EXPECT_EQ(Selection(dialog, kDebugLineList), expected);
  }
  EXPECT_EQ(Items(dialog, kDebugLocalList, false), (std::vector<std::string>{"STEPS=5"}));
  EXPECT_EQ(fake_->Find(0, 5)->steps, 5);
  EXPECT_EQ(fake_->Find(0, 0)->steps, 0);

  Press(dialog, kDebugBreak);
  EXPECT_FALSE(Dialog().IsPaused());
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{"pause 0/5", "resume 0/5"}));
  EXPECT_EQ(Text(dialog, kDebugBreak), Library(kTextBreak));
  EXPECT_EQ(Enabled(dialog, controls), "111000");
  EXPECT_FALSE(fake_->Find(0, 5)->paused);
}

// Run to the selected line steps once at once and then on every timer tick until the line is reached. A
// line that is never reached (the script loops above it) keeps it stepping on each tick until Run stops it;
// Run without a target never stops by itself.
TEST_F(ScriptDebuggerTest, RunToLineAndRunOnTheTimer) {
  FakeTables::Script looping = MakeScript(u"Loop", 2, 5);
  looping.next[2] = 0;  // lines 0, 1, 2, 0, 1, 2, ...: 3 and 4 are never reached
  tables_.tables[kDebugPeriodicTable] = {looping};
  const WindowId dialog = Open();
  Press(dialog, kDebugBreak);
  const FakeTables::Script& script = *fake_->Find(0, 2);
  const std::initializer_list<int> steppers = {kDebugStep, kDebugRunToLine, kDebugBreak, kDebugRun};

  platform::sendDlgItemMessage(dialog, kDebugLineList, platform::kListBoxMsgSetCurSel, 2);
  Press(dialog, kDebugRunToLine);
  EXPECT_EQ(Dialog().TargetLine(), 2);
  EXPECT_TRUE(Dialog().IsRunning());
  EXPECT_EQ(script.steps, 1);
  EXPECT_EQ(Text(dialog, kDebugRun), Library(kTextStopRun));
  EXPECT_EQ(Enabled(dialog, steppers), "0001");
  Tick(dialog);
  EXPECT_EQ(script.steps, 2);
  EXPECT_EQ(Selection(dialog, kDebugLineList), 2);
  EXPECT_FALSE(Dialog().IsRunning());
  EXPECT_EQ(Text(dialog, kDebugRun), Library(kTextRun));
  EXPECT_EQ(Enabled(dialog, steppers), "1111");
  Tick(dialog);
  EXPECT_EQ(script.steps, 2);  // stopped: the timer no longer steps

  platform::sendDlgItemMessage(dialog, kDebugLineList, platform::kListBoxMsgSetCurSel, 4);
  Press(dialog, kDebugRunToLine);
  for (int tick = 0; tick < 12; ++tick) Tick(dialog);
  EXPECT_TRUE(Dialog().IsRunning());
  EXPECT_EQ(script.steps, 2 + 1 + 12);
  EXPECT_NE(Selection(dialog, kDebugLineList), 4);
  Press(dialog, kDebugRun);
  EXPECT_FALSE(Dialog().IsRunning());
  Tick(dialog);
  EXPECT_EQ(script.steps, 15);

  // No line selected: run to line does nothing.
  platform::sendDlgItemMessage(dialog, kDebugLineList, platform::kListBoxMsgSetCurSel, WParam(-1));
  Press(dialog, kDebugRunToLine);
  EXPECT_FALSE(Dialog().IsRunning());
  EXPECT_EQ(script.steps, 15);

  Press(dialog, kDebugRun);
  EXPECT_EQ(Dialog().TargetLine(), kNoTargetLine);
  for (int tick = 0; tick < 20; ++tick) Tick(dialog);
  EXPECT_TRUE(Dialog().IsRunning());
  EXPECT_EQ(script.steps, 15 + 1 + 20);
}

// Watched tags: added through the point list, refreshed on the timer in place (the selection stays),
// removed again; a name that is no tag shows 11014 and adds nothing.
TEST_F(ScriptDebuggerTest, WatchList) {
  const WindowId dialog = Open();
  CTag& level = Tag(u"Analog_Level");
  CTag& plain = Tag(u"Analog_Plain");
  level.SetValue(7.5);
  plain.SetValue(3.0);
  const std::string levelText = Utf8(level.FormatValue(kFieldValue, true));
  const std::string plainText = Utf8(plain.FormatValue(kFieldValue, true));
  ASSERT_NE(levelText.find("Analog_Level"), std::string::npos) << levelText;

  ChoosePoint(u"Analog_Level");
  Press(dialog, kDebugAddWatch);
  ChoosePoint(u"Analog_Plain");
  Press(dialog, kDebugAddWatch);
  EXPECT_EQ(Items(dialog, kDebugWatchList, false), (std::vector<std::string>{levelText, plainText}));
  EXPECT_EQ(Selection(dialog, kDebugWatchList), 1);
  EXPECT_EQ(Enabled(dialog, {kDebugRemoveWatch}), "1");
  EXPECT_EQ(platform::sendDlgItemMessage(dialog, kDebugWatchList, platform::kListBoxMsgGetItemData, 0),
            reinterpret_cast<LParam>(&level));

  ChoosePoint(u"Ghost");
  Press(dialog, kDebugAddWatch);
  EXPECT_EQ(messages_, (std::vector<std::string>{Library(kTextNoSuchWatchTag)}));
  EXPECT_EQ(Items(dialog, kDebugWatchList, false).size(), 2u);

  platform::sendDlgItemMessage(dialog, kDebugWatchList, platform::kListBoxMsgSetCurSel, 0);
  Tick(dialog);
  EXPECT_EQ(Items(dialog, kDebugWatchList, false), (std::vector<std::string>{levelText, plainText}));
  level.SetValue(12.25);
  Tick(dialog);
  const std::string changed = Utf8(level.FormatValue(kFieldValue, true));
  EXPECT_NE(changed, levelText);
  EXPECT_EQ(Items(dialog, kDebugWatchList, false), (std::vector<std::string>{changed, plainText}));
  EXPECT_EQ(Selection(dialog, kDebugWatchList), 0);
  EXPECT_EQ(platform::sendDlgItemMessage(dialog, kDebugWatchList, platform::kListBoxMsgGetItemData, 0),
            reinterpret_cast<LParam>(&level));

  Press(dialog, kDebugRemoveWatch);  // the first: the one now at its place is selected
  EXPECT_EQ(Items(dialog, kDebugWatchList, false), (std::vector<std::string>{plainText}));
  EXPECT_EQ(Selection(dialog, kDebugWatchList), 0);
  EXPECT_EQ(Enabled(dialog, {kDebugRemoveWatch}), "1");
  Press(dialog, kDebugRemoveWatch);
  EXPECT_TRUE(Items(dialog, kDebugWatchList, false).empty());
  EXPECT_EQ(Enabled(dialog, {kDebugRemoveWatch}), "0");
}

// Closing the debugger while it has a script paused (the close box sends the main window 150) resumes the
// script; the main window's close request closes it too.
TEST_F(ScriptDebuggerTest, ClosingWhilePausedResumes) {
  tables_.tables[kDebugPeriodicTable] = {MakeScript(u"Alpha", 4, 3)};
  WindowId dialog = Open();
  Press(dialog, kDebugBreak);
  Press(dialog, kDebugStep);
  ASSERT_TRUE(fake_->Find(0, 4)->paused);
  platform::sendMessage(dialog, platform::kMsgClose, 0, 0);
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{"pause 0/4", "resume 0/4"}));
  EXPECT_FALSE(fake_->Find(0, 4)->paused);
  EXPECT_EQ(fake_->Find(0, 4)->current, 0);
  EXPECT_EQ(frame_->m_scriptDebugger.Dialog(), nullptr);
  EXPECT_FALSE(platform::isWindow(dialog));
  EXPECT_EQ(OpenRuntimeDialogCount(), countBefore_);

  // Escape (the dialog's Cancel) closes it the same way.
  dialog = Open();
  platform::sendMessage(dialog, platform::kMsgCommand, platform::makeCommand(platform::kIdCancel, 0), 0);
  EXPECT_EQ(frame_->m_scriptDebugger.Dialog(), nullptr);

  dialog = Open();
  Press(dialog, kDebugBreak);
  frame_->CloseScriptDebugger();
  EXPECT_EQ(fake_->calls.back(), "resume 0/4");
  EXPECT_EQ(frame_->m_scriptDebugger.open, 0);
}

}  // namespace script_debugger_test
