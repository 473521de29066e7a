// The script debugger over a real script engine with compiled line scripts, on the real main window: an
// engine without scripts, break, step and run to a line moving the selection in the line list and the
// locals, a line that is never reached, a watched tag that the stepped script writes, and a close while
// paused after which the engine runs the script again from its first line. Also the script error dialog of
// a script whose compile failed, and the panel loader reporting one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hmi/app/main_frame_panel_host.h"
#include "hmi/app/main_frame_script_debugger_testing.h"
#include "hmi/dialogs/script_error_dialog.h"
#include "hmi/expressions/script.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/expressions/script_engine.h"
#include "hmi/tags/tag_requests.h"
#include "platform/gdi/image_io.h"
#include "platform/window/screen.h"

namespace script_debugger_engine_test {

using namespace hmi;
using namespace hmi::script_debugger_testing;
using platform::WindowId;

// The scripts' owner: the main window's write path and a clock the test sets.
class FrameOwner : public IScriptOwner {
 public:
  explicit FrameOwner(CMainFrame& frame) : frame_(frame) {}
  scriptlib::ScriptHostWindow HostWindow() const override { return static_cast<uint32_t>(frame_.GetSafeHwnd()); }
  uint32_t Now() const override { return now; }
  void WriteTag(const TagWriteRequest& request) override {
    TagWriteRequest copy = request;
    frame_.WriteTag(copy, false, false, 0);
  }
  platform::LResult Send(uint32_t message, platform::WParam w, platform::LParam l) override {
    return frame_.SendMessage(message, w, l);
  }
  void ShowScriptError(int32_t, int32_t, int32_t error, std::u16string_view, int32_t) override {
    errors.push_back(error);
  }

  uint32_t now = 1000;
  std::vector<int32_t> errors;

 private:
  CMainFrame& frame_;
};

// Counts in N (0..3) and writes it to Analog_Plain at the end of each run.
constexpr char16_t kCounter[] =
    u"DECLARE N\r\n"
    u"N := N + 1\r\n"
    u"IF N > 3\r\n"
    u"N := 0\r\n"
    u"ENDIF\r\n"
    u"Analog_Plain := N\r\n";
// Loops over its first two statements; the third is never reached.
constexpr char16_t kLooper[] =
    u"DECLARE K\r\n"
    u"%TOP\r\n"
    u"K := K + 1\r\n"
    u"GOTO %TOP\r\n"
    u"K := 100\r\n";

// Reads the error dialogs that a test shows: the template and the texts of 299-303 of each.
std::vector<std::vector<std::string>>* ReadErrorDialogs() {
  static std::vector<std::vector<std::string>> shown;
  shown.clear();
  platform::setDialogResponder([](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
    const WindowId window = platform::findWindow(u"#32770", q.caption);
    std::vector<std::string> texts = {std::to_string(q.templateId.isNumber() ? q.templateId.number() : 0)};
    for (int id = kScriptErrorGroup; id <= kScriptErrorText; ++id) texts.push_back(Text(window, id));
    shown.push_back(texts);
    platform::DialogAnswer answer;
    answer.button = platform::kIdOk;
    return answer;
  });
  return &shown;
}

// The main window's script services as far as the debugger uses them: the engine.
class EngineServices : public IScriptServices {
 public:
  CScriptEngine* ScriptEngine() override { return engine; }
  CScriptEngine* engine = nullptr;
};

class ScriptDebuggerEngineTest : public ScriptDebuggerFixture {
 protected:
  void SetUp() override {
    scriptServices_ = &services_;
    ScriptDebuggerFixture::SetUp();
    if (HasFatalFailure()) return;
    owner_ = std::make_unique<FrameOwner>(*frame_);
    engine_ = std::make_unique<CScriptEngine>(owner_.get(), nullptr, nullptr, nullptr);
    services_.engine = engine_.get();
  }
  void TearDown() override {
    if (frame_) frame_->CloseScriptDebugger();
    services_.engine = nullptr;
    for (auto& script : scripts_) engine_->Stop(script.get(), frame_ ? frame_->TagDatabase() : nullptr);
    scripts_.clear();
    engine_.reset();
    ScriptDebuggerFixture::TearDown();
  }
  // A compiled script of `kind` started in the engine (runNow 0).
  CScript& Start(std::u16string_view name, std::u16string_view body, int32_t kind = kScriptPeriodic,
                 std::u16string_view trigger = {}) {
    CScriptDefinition definition;
    definition.SetName(name);
    definition.SetBody(body);
    definition.SetKind(kind);
    definition.SetPeriod(100);
    definition.SetTriggerText(trigger);
    auto script = std::make_unique<CScript>(definition, frame_->TagDatabase(), 0, nullptr);
    EXPECT_EQ(script->GetErrorCode(), 0) << Utf8(std::u16string(body));
    engine_->Start(script.get(), frame_->TagDatabase(), 0);
    EXPECT_GE(script->GetSlot(), 0);
    scripts_.push_back(std::move(script));
    return *scripts_.back();
  }
  // The engine's periodic tick, a period later.
  void EngineTick() {
    owner_->now += 100;
    engine_->Tick(owner_->now);
  }

  EngineServices services_;
  std::unique_ptr<FrameOwner> owner_;
  std::unique_ptr<CScriptEngine> engine_;
  std::vector<std::unique_ptr<CScript>> scripts_;
};

// An engine without scripts: nothing listed, both tables and the stepping buttons disabled. With only a
// triggered script its table is shown.
TEST_F(ScriptDebuggerEngineTest, OpensEmptyOnAnEngineWithoutScripts) {
  WindowId dialog = OpenDebugger();
  ASSERT_NE(dialog, platform::kNoWindow);
  EXPECT_TRUE(Items(dialog, kDebugScriptList, true).empty());
  EXPECT_TRUE(Items(dialog, kDebugLineList, false).empty());
  EXPECT_TRUE(Items(dialog, kDebugLocalList, false).empty());
  EXPECT_EQ(Enabled(dialog, {kDebugPeriodicRadio, kDebugTriggerRadio, kDebugStep, kDebugRunToLine, kDebugRun}),
            "00000");
  Press(dialog, kDebugBreak);
  EXPECT_FALSE(Dialog().IsPaused());
  Tick(dialog);
  frame_->SendMessage(platform::kMsgCommand, kCmdCloseScriptDebugger, 0);

  Start(u"OnLevel", u"Analog_Plain := 5", kScriptOnExpression, u"Analog_Level > 100");
  dialog = OpenDebugger();
  EXPECT_EQ(Dialog().RunTableShown(), kDebugTriggerTable);
  EXPECT_EQ(Items(dialog, kDebugScriptList, true), (std::vector<std::string>{"OnLevel"}));
  EXPECT_EQ(Items(dialog, kDebugLineList, false), (std::vector<std::string>{"ANALOG_PLAIN := 5"}));
  EXPECT_EQ(Enabled(dialog, {kDebugPeriodicRadio, kDebugTriggerRadio}), "01");
}

// Break takes the script from the engine (its ticks no longer run it) and restarts it at line 0; each step
// executes one statement, selects the next line and shows the locals; run to a line steps on the timer
// until that line is the current one. The statement that writes the tag goes through the main window.
TEST_F(ScriptDebuggerEngineTest, BreakStepAndRunToLine) {
  Start(u"Idle", u"DECLARE Q\r\nQ := 1\r\n");
  CScript& counter = Start(u"Counter", kCounter);
  EngineTick();
  EXPECT_EQ(counter.GetLocalValue(0), 1.0);
  EXPECT_EQ(Tag(u"Analog_Plain").GetValue(), 1.0);

  const WindowId dialog = OpenDebugger();
  EXPECT_EQ(Items(dialog, kDebugScriptList, true), (std::vector<std::string>{"Idle", "Counter"}));
  ChooseScript(dialog, 1);
  EXPECT_EQ(Dialog().ScriptSlot(), counter.GetSlot());
  EXPECT_EQ(Items(dialog, kDebugLineList, false),
            (std::vector<std::string>{"N := N + 1", "IF N > 3", "   N := 0", "ENDIF", "ANALOG_PLAIN := N"}));
  EXPECT_EQ(Items(dialog, kDebugLocalList, false), (std::vector<std::string>{"N=1"}));

  Press(dialog, kDebugBreak);
  EXPECT_TRUE(counter.IsPaused());
  EXPECT_EQ(Selection(dialog, kDebugLineList), 0);
  for (int i = 0; i < 3; ++i) EngineTick();
  EXPECT_EQ(counter.GetLocalValue(0), 1.0);  // the engine leaves a paused script alone

  // N := N + 1 (N = 2), IF N > 3 (false: to ENDIF), ENDIF, the write, then back to line 0.
  const struct {
    int line;
    const char* locals;
  } steps[] = {{1, "N=2"}, {3, "N=2"}, {4, "N=2"}, {0, "N=2"}, {1, "N=3"}};
  for (const auto& step : steps) {
    Press(dialog, kDebugStep);
    EXPECT_EQ(Selection(dialog, kDebugLineList), step.line);
    EXPECT_EQ(Items(dialog, kDebugLocalList, false), (std::vector<std::string>{step.locals}));
  }
  EXPECT_EQ(Tag(u"Analog_Plain").GetValue(), 2.0);

  // From line 1 to line 4: one step at once (IF N > 3, to ENDIF), then the timer: ENDIF -> 4, stop.
  Select(dialog, kDebugLineList, 4);
  Press(dialog, kDebugRunToLine);
  EXPECT_TRUE(Dialog().IsRunning());
  EXPECT_EQ(Selection(dialog, kDebugLineList), 3);
  Tick(dialog);
  EXPECT_FALSE(Dialog().IsRunning());
  EXPECT_EQ(Selection(dialog, kDebugLineList), 4);
  EXPECT_EQ(counter.GetCurrentLine(), 4);
  EXPECT_EQ(Text(dialog, kDebugRun), Library(kTextRun));
  // Past the IF's true branch: N reaches 4 and the IF goes on to N := 0.
  Press(dialog, kDebugStep);
  Press(dialog, kDebugStep);
  Press(dialog, kDebugStep);
  EXPECT_EQ(Selection(dialog, kDebugLineList), 2);
  EXPECT_EQ(Items(dialog, kDebugLocalList, false), (std::vector<std::string>{"N=4"}));
}

// Run to a line the script never reaches steps on every tick until Run stops it; Run without a target
// never stops by itself.
TEST_F(ScriptDebuggerEngineTest, RunToALineNeverReached) {
  CScript& looper = Start(u"Looper", kLooper);
  const WindowId dialog = OpenDebugger();
  EXPECT_EQ(Items(dialog, kDebugLineList, false), (std::vector<std::string>{"K := K + 1", "GOTO %TOP", "K := 100"}));
  Press(dialog, kDebugBreak);
  Select(dialog, kDebugLineList, 2);
  Press(dialog, kDebugRunToLine);
  for (int tick = 0; tick < 15; ++tick) Tick(dialog);
  EXPECT_TRUE(Dialog().IsRunning());
  EXPECT_EQ(Text(dialog, kDebugRun), Library(kTextStopRun));
  // 16 steps over K := K + 1 and GOTO: K counted 8 times.
  EXPECT_EQ(looper.GetLocalValue(0), 8.0);
  EXPECT_EQ(Items(dialog, kDebugLocalList, false), (std::vector<std::string>{"K=8"}));
  EXPECT_EQ(Selection(dialog, kDebugLineList), 0);
  Press(dialog, kDebugRun);
  EXPECT_FALSE(Dialog().IsRunning());
  Tick(dialog);
  EXPECT_EQ(looper.GetLocalValue(0), 8.0);

  Press(dialog, kDebugRun);
  for (int tick = 0; tick < 40; ++tick) Tick(dialog);
  EXPECT_TRUE(Dialog().IsRunning());
  EXPECT_EQ(looper.GetLocalValue(0), 29.0);  // 41 more steps from line 0: 21 counts
}

// A watched tag that the stepped script writes is rewritten in place on the next tick; the other entry
// keeps its text and the selection stays where it was.
TEST_F(ScriptDebuggerEngineTest, WatchedTagWrittenByTheScript) {
  Start(u"Counter", kCounter);
  const WindowId dialog = OpenDebugger();
  Tag(u"Analog_Plain").SetValue(0.0);
  ChoosePoint(u"Analog_Plain");
  Press(dialog, kDebugAddWatch);
  ChoosePoint(u"Analog_Level");
  Press(dialog, kDebugAddWatch);
  const std::vector<std::string> before = Items(dialog, kDebugWatchList, false);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0], Utf8(Tag(u"Analog_Plain").FormatValue(kFieldValue, true)));
  EXPECT_EQ(Selection(dialog, kDebugWatchList), 1);

  Press(dialog, kDebugBreak);
  for (int i = 0; i < 5; ++i) Press(dialog, kDebugStep);  // one whole run: Analog_Plain := 1
  EXPECT_EQ(Tag(u"Analog_Plain").GetValue(), 1.0);
  EXPECT_EQ(Items(dialog, kDebugWatchList, false), before);  // until the timer
  Tick(dialog);
  const std::vector<std::string> after = Items(dialog, kDebugWatchList, false);
  EXPECT_EQ(after, (std::vector<std::string>{Utf8(Tag(u"Analog_Plain").FormatValue(kFieldValue, true)), before[1]}));
  EXPECT_NE(after[0], before[0]);
  EXPECT_EQ(Selection(dialog, kDebugWatchList), 1);
  EXPECT_EQ(platform::sendDlgItemMessage(dialog, kDebugWatchList, platform::kListBoxMsgGetItemData, 0),
            reinterpret_cast<platform::LParam>(&Tag(u"Analog_Plain")));
}

// Closing while paused resumes the script: the engine's next tick runs it whole from its first line.
TEST_F(ScriptDebuggerEngineTest, ClosingWhilePausedLetsTheScriptRunAgain) {
  CScript& counter = Start(u"Counter", kCounter);
  const WindowId dialog = OpenDebugger();
  Press(dialog, kDebugBreak);
  Press(dialog, kDebugStep);
  Press(dialog, kDebugStep);
  EXPECT_EQ(counter.GetCurrentLine(), 3);
  EXPECT_EQ(counter.GetLocalValue(0), 1.0);
  EngineTick();
  EXPECT_EQ(counter.GetLocalValue(0), 1.0);

  platform::sendMessage(dialog, platform::kMsgClose, 0, 0);  // the close box
  EXPECT_EQ(frame_->m_scriptDebugger.Dialog(), nullptr);
  EXPECT_FALSE(counter.IsPaused());
  EXPECT_EQ(counter.GetCurrentLine(), 0);
  EngineTick();
  // A whole run from line 0: N := N + 1 once more and the write at the end.
  EXPECT_EQ(counter.GetLocalValue(0), 2.0);
  EXPECT_EQ(Tag(u"Analog_Plain").GetValue(), 2.0);
  EXPECT_EQ(counter.GetCurrentLine(), 0);
}

// The error dialog of a script whose compile failed names the script, the line (from 1) and the line's
// text; a script that compiled shows nothing.
TEST_F(ScriptDebuggerEngineTest, ScriptErrorDialogOfACompileError) {
  const std::vector<std::vector<std::string>>* shown = ReadErrorDialogs();
  auto bad = MakeLineScript(u"Fill", u"DECLARE N\r\nN := 1\r\nELSE\r\n", kScriptPeriodic, 100, 0,
                            frame_->TagDatabase(), 0);
  ASSERT_EQ(bad->GetErrorCode(), kScriptErrorElseWithoutIf);
  ASSERT_EQ(bad->GetErrorLine(), 2);
  ReportScriptCompileError(frame_->GetSafeHwnd(), 1, u"Boiler", *bad);
  ASSERT_EQ(shown->size(), 1u);
  EXPECT_EQ((*shown)[0], (std::vector<std::string>{"298", Library(kTextScriptGroupBase + 1), "Boiler",
                                                   "Script Fill, line 3", "ELSE", Library(kScriptErrorElseWithoutIf)}));
  auto good = MakeLineScript(u"Fine", u"DECLARE N\r\nN := 1\r\n", kScriptPeriodic, 100, 0, frame_->TagDatabase(), 0);
  ReportScriptCompileError(frame_->GetSafeHwnd(), kApplicationScriptGroup, kApplicationScriptOwner, *good);
  EXPECT_EQ(shown->size(), 1u);
}

#ifdef QZ_PROJGEN_SCRIPTS_DIR
// The main window's panel host reports every script of the panel's file that does not compile, with the
// panel's name; the scripts are loaded all the same.
TEST_F(ScriptDebuggerEngineTest, PanelLoaderReportsScriptsThatDoNotCompile) {
  const std::vector<std::vector<std::string>>* shown = ReadErrorDialogs();
  MainFramePanelHost host(*frame_);
  std::filesystem::copy_file(std::filesystem::path(QZ_PROJGEN_SCRIPTS_DIR) / "txt/V302/APPSCR.TXT",
                             panel_.root() / "BOILERSCR.TXT");
  const std::vector<std::unique_ptr<CScript>> scripts = host.LoadPanelScripts(u"\\BOILERSCR.TXT", u"Boiler");
  ASSERT_EQ(scripts.size(), 6u);
  size_t failed = 0;
  for (const auto& script : scripts) failed += script->GetErrorCode() != 0 ? 1 : 0;
  ASSERT_GT(failed, 0u);
  ASSERT_EQ(shown->size(), failed);
  // The third of the sample set calls a script function that this project's main window does not know.
  const CScript& call = *scripts[2];
  ASSERT_NE(call.GetErrorCode(), 0);
  bool found = false;
  for (const std::vector<std::string>& dialog : *shown) {
    EXPECT_EQ(dialog[0], "298");
    EXPECT_EQ(dialog[1], Library(kTextScriptGroupBase + kPanelScriptGroup));
    EXPECT_EQ(dialog[2], "Boiler");
    if (dialog[3] != "Script " + Utf8(call.GetName()) + ", line 1") continue;
    found = true;
    EXPECT_EQ(dialog[4], "MsgBox \"caf\u00e9 ^\"quoted^\"\"");
  }
  EXPECT_TRUE(found);
}
#endif

// What the operator sees: the lines in the colour list's blue on white with the current line inverted, the
// locals and a watched tag. The picture is kept in test-output/hmi_script_debugger_engine_test.
TEST_F(ScriptDebuggerEngineTest, Picture) {
  Start(u"Counter", kCounter);
  const WindowId dialog = OpenDebugger();
  ChoosePoint(u"Analog_Plain");
  Press(dialog, kDebugAddWatch);
  Press(dialog, kDebugBreak);
  Press(dialog, kDebugStep);
  Press(dialog, kDebugStep);  // the current line: 3, ENDIF
  platform::showWindow(dialog, platform::kShow);
  main_frame_testing::PumpMessages();
#ifdef QZ_SCREENSHOT_DIR
  const std::filesystem::path folder = QZ_SCREENSHOT_DIR;
#else
  const std::filesystem::path folder = panel_.root();
#endif
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "debugger.png";
  std::string error;
  ASSERT_TRUE(platform::saveWindowImage(dialog, file, platform::ImageFormat::kPng, &error)) << error;
  platform::BitmapPtr picture = platform::loadPng(file, &error);
  ASSERT_TRUE(picture) << error;

  const platform::Rect frame = platform::windowRect(dialog);
  const WindowId list = platform::getDlgItem(dialog, kDebugLineList);
  // The picture's place of a point of the list's client area.
  auto at = [&](int x, int y) {
    const platform::Point p = platform::clientToScreen(list, platform::Point{x, y});
    return platform::Point{p.x - frame.left, p.y - frame.top};
  };
  auto row = [&](int index) {
    platform::Rect rect{};
    platform::sendMessage(list, platform::kListBoxMsgGetItemRect, WParam(index), reinterpret_cast<platform::LParam>(&rect));
    return rect;
  };
  auto pixel = [&](platform::Point p) { return picture->pixel(p.x, p.y); };
  auto red = [](platform::ColorRef c) { return int(c & 0xFF); };
  auto green = [](platform::ColorRef c) { return int((c >> 8) & 0xFF); };
  auto blue = [](platform::ColorRef c) { return int((c >> 16) & 0xFF); };
  // Line 0: some text pixels in blue on a white line; its right end white.
  const platform::Rect first = row(0);
  int bluePixels = 0;
  for (int x = first.left; x < first.left + 120; ++x) {
    for (int y = first.top; y < first.bottom; ++y) {
      const platform::ColorRef c = pixel(at(x, y));
      if (blue(c) > 180 && red(c) < 90 && green(c) < 90) ++bluePixels;
    }
  }
  EXPECT_GT(bluePixels, 10);
  EXPECT_EQ(pixel(at(first.right - 6, (first.top + first.bottom) / 2)) & 0xFFFFFF, 0xFFFFFFu);
  // The current line is shown inverted: black where the line is white.
  const platform::Rect current = row(3);
  EXPECT_EQ(pixel(at(current.right - 6, (current.top + current.bottom) / 2)) & 0xFFFFFF, 0x000000u);
  // Below the last line: the list's white background.
  const platform::Rect last = row(4);
  EXPECT_EQ(pixel(at(last.left + 20, last.bottom + 30)) & 0xFFFFFF, 0xFFFFFFu);
}

}  // namespace script_debugger_engine_test
