// The main window's own line scripts, through a real main window with the panel system of hmi/panels, the
// paced tick thread and the simulated clock, on the project of testdata/make_frame_scripts_project.py:
//  - a panel's periodic and trigger scripts start when it opens and stop when it closes; a changed tag runs
//    its trigger script through dependant code 9000 + slot on the next tick;
//  - WMR_RUNSCRIPT runs a text at once; WMR_RUNSCRIPT2 and WMR_STOPSCRIPT start and stop one by number; the
//    three are refused from other processes;
//  - _AUTOLOG_ sends WMR_LOGGROUPNOW with the flag and the group name;
//  - a script that cannot begin is reported in the main window's logged message box.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_script_debugger.h"
#include "hmi/app/main_frame_scripts.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/memory_pool.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/services/program_globals.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script.h"
#include "hmi/expressions/script_engine.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/expressions/script_names.h"
#include "hmi/objects/attribute_tables.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/dialog.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace main_frame_scripts_test {

using namespace hmi;
using main_frame_testing::StepPacer;

// The panels of the project.
constexpr std::u16string_view kMain = u"Main";
constexpr std::u16string_view kSecond = u"Second";
constexpr std::u16string_view kFaulty = u"Faulty";

// The message boxes of the main window, as they are logged.
class LoggingRunTime : public IAlarmServices {
 public:
  void LogSystemError(std::u16string_view text, double, int32_t level) override {
    if (level == kMessageBoxLogLevel) boxes.emplace_back(text);
  }
  std::vector<std::u16string> boxes;
};

// Network.txt's switch as the test sets it.
class NetworkSwitch : public IStartupServices {
 public:
  bool IsPanelNetworkingOn() const override { return on; }
  bool on = false;
};

std::u16string Upper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

class ScriptFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock_);
    SetTickPacer(&pacer_);
    ASSERT_NO_FATAL_FAILURE(scope_.Enter());
    // The program's own texts (attribute names) are not loaded here: they read as empty, without a box.
    previousLocalTexts_ = SetLocalTextSource([](uint32_t) -> const char16_t* { return u""; });
    ASSERT_EQ(hmi::testing::CopyTestProject(Project(), panel_.root()), "");
    FreePaths();
    CProjectPaths::FreeAll();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    // The script-function libraries as Runtime loads them (the project's program folder has Morvane).
    LoadScriptLibraries(1, 0);
    ScriptLibraryHandle handles[kMaxLibrariesPerFamily] = {};
    ASSERT_EQ(GetScriptLibraryHandles(handles), 1);

    MainFrameServices services;
    services.panelSystem = &panels_;
    services.devices = &devices_;
    services.alarms = &log_;
    services.runTime = &runTime_;  // the clock and statistics tags are not what these tests look at
    services.startup = &network_;
    services.dataLog = &dataLog_;  // these tests take WMR_LOGGROUPNOW themselves
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, false));
    // The start-up's step 11619.
    frame_->m_scripts.scripts->CreateScriptEngine();
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::MakePanels(*frame_, 3));
  }
  void TearDown() override {
    pacer_.ThawAll();
    StopTickThread();
    main_frame_testing::EndPanelTest(frame_, scope_);
    SetLocalTextSource(previousLocalTexts_);
    ReleaseAllScriptLibraries();
    FreeCachedLibraries();
    FreeScriptLibraryLists();
    ResetScriptNameTables();
    SetTickPacer(nullptr);
    platform::setClock(nullptr);
  }

  virtual std::vector<std::string> Project() const { return {"frame-scripts"}; }
  CFrameScripts& Scripts() { return *frame_->m_scriptHost; }
  CScriptEngine& Engine() { return *Scripts().ScriptEngine(); }
  CTag& Tag(std::u16string_view name) {
    CTag* tag = frame_->TagDatabase()->FindTag(name);
    EXPECT_NE(tag, nullptr) << platform::toUtf8(name);
    return *tag;
  }
  double Value(std::u16string_view name) { return Tag(name).GetValue(); }
  IPanel* Panel(std::u16string_view name, int32_t* position = nullptr) {
    IPanel* panel = frame_->m_panels.panelList->FindByName(name, position);
    EXPECT_NE(panel, nullptr) << platform::toUtf8(name);
    return panel;
  }
  void Open(std::u16string_view name) {
    int32_t position = -1;
    IPanel* panel = Panel(name, &position);
    ASSERT_NE(panel, nullptr);
    frame_->m_panels.OpenPanel(*frame_, panel, position + 1, true, false, false);
    ASSERT_TRUE(panel->window);
    main_frame_testing::PumpMessages();
  }
  void Close(std::u16string_view name) {
    frame_->m_panels.ClosePanelByName(*frame_, name);
    main_frame_testing::PumpMessages();
  }
  // Passes of the tick thread, the simulated clock `ms` further before each.
  void Passes(int count, uint32_t ms = 100) {
    for (int i = 0; i < count; ++i) {
      clock_.advance(std::chrono::milliseconds(ms));
      ASSERT_NO_FATAL_FAILURE(main_frame_testing::TickPass(*frame_, pacer_));
    }
  }
  void StartRunTime() { ASSERT_NO_FATAL_FAILURE(main_frame_testing::StartRunTime(*frame_, pacer_)); }
  // The dependant kinds of the tag in the script range.
  std::vector<int32_t> ScriptDependants(const CTag& tag) {
    std::vector<int32_t> kinds;
    for (int32_t i = 0; i < tag.GetDependantCount(); ++i) {
      const int32_t kind = tag.GetDependants()[i].kind;
      if (kind >= kDependantScriptFirst && kind <= kDependantScriptLast) kinds.push_back(kind);
    }
    return kinds;
  }
  platform::LResult SendRequest(uint32_t message, ScriptRunRequest& request) {
    return frame_->SendMessage(message, 0, reinterpret_cast<platform::LParam>(&request));
  }

  platform::SimClock clock_;
  StepPacer pacer_;
  main_frame_testing::PanelTestScope scope_;
  qztest::TempPanel panel_;
  CPanelSystem panels_;
  IDeviceServices devices_;
  IDataLogServices dataLog_;
  LoggingRunTime log_;
  IRunTimeServices runTime_;
  NetworkSwitch network_;
  LocalTextSource previousLocalTexts_ = nullptr;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(ScriptFrameTest, TheMainWindowRunsItsOwnScriptsUnlessTheServicesGiveSome) {
  ASSERT_NE(frame_->m_scriptHost, nullptr);
  EXPECT_EQ(frame_->m_scripts.scripts, frame_->m_scriptHost.get());
  EXPECT_NE(Scripts().ScriptEngine(), nullptr);
  EXPECT_EQ(Scripts().GetShortestScriptPeriod(), 100);

  IScriptServices other;
  MainFrameServices services;
  services.scripts = &other;
  CMainFrame handedIn(true, true, false, services);
  EXPECT_EQ(handedIn.m_scriptHost, nullptr);
  EXPECT_EQ(handedIn.m_scripts.scripts, &other);
}

// The panel's periodic script counts while the panel is open and stops with it; its trigger script runs
// on the tick after its tag changed, through the dependant code of its slot, and is gone after the close.
TEST_F(ScriptFrameTest, PanelScriptsRunWhileThePanelIsOpen) {
  Open(kMain);
  ASSERT_EQ(Engine().PeriodicTable().Count(), 1);
  ASSERT_EQ(Engine().TriggerTable().Count(), 1);
  CScript* trigger = Engine().TriggerTable().At(0);
  ASSERT_NE(trigger, nullptr);
  EXPECT_EQ(trigger->GetName(), u"OnLevel");
  EXPECT_EQ(ScriptDependants(Tag(u"Level")), std::vector<int32_t>{kFirstTriggerCode + trigger->GetSlot()});

  StartRunTime();
  Passes(6);
  const double counted = Value(u"Count");
  EXPECT_GE(counted, 2.0);
  EXPECT_EQ(Value(u"Echo"), 0.0);

  main_frame_testing::StoreFromDriver(*frame_, Tag(u"Level"), 7.0);
  EXPECT_EQ(Value(u"Echo"), 0.0);  // not before the tick
  Passes(1);
  EXPECT_EQ(Value(u"Echo"), 14.0);
  main_frame_testing::StoreFromDriver(*frame_, Tag(u"Level"), 8.0);
  Passes(1);
  EXPECT_EQ(Value(u"Echo"), 16.0);

  Close(kMain);
  EXPECT_EQ(Engine().PeriodicTable().Count(), 0);
  EXPECT_EQ(Engine().TriggerTable().Count(), 0);
  EXPECT_TRUE(ScriptDependants(Tag(u"Level")).empty());
  const double atClose = Value(u"Count");
  main_frame_testing::StoreFromDriver(*frame_, Tag(u"Level"), 9.0);
  Passes(4);
  EXPECT_EQ(Value(u"Count"), atClose);
  EXPECT_EQ(Value(u"Echo"), 16.0);

  // Opened again, the scripts start from the beginning.
  Open(kMain);
  Passes(3);
  EXPECT_GT(Value(u"Count"), atClose);
  EXPECT_TRUE(log_.boxes.empty());
}

// Dependant codes of the script range that name no slot of the trigger table are not handed on.
TEST_F(ScriptFrameTest, OnlyTriggerSlotCodesReachTheEngine) {
  Open(kMain);
  const int32_t code = kFirstTriggerCode + Engine().TriggerTable().At(0)->GetSlot();
  main_frame_testing::StoreFromDriver(*frame_, Tag(u"Level"), 3.0);
  for (int32_t other : {kFirstTriggerCode - 1, kFirstTriggerCode + kRunTableSlots, kDependantScriptLast,
                        kDependantLinkLast + 1, INT_MAX, INT_MIN}) {
    frame_->m_scripts.scripts->TriggerScriptSlot(other);
  }
  EXPECT_EQ(Value(u"Echo"), 0.0);
  frame_->m_scripts.scripts->TriggerScriptSlot(code);
  EXPECT_EQ(Value(u"Echo"), 6.0);
}

// With panel networking on, only scripts with the run flag or the request flag start: the panel's scripts
// (run flag 0) stay out of the tables, a request script runs.
TEST_F(ScriptFrameTest, WithPanelNetworkingOnOnlyRequestScriptsStart) {
  network_.on = true;
  Open(kMain);
  EXPECT_EQ(Engine().PeriodicTable().Count(), 0);
  EXPECT_EQ(Engine().TriggerTable().Count(), 0);
  ScriptRunRequest start;
  start.text = u"Count := Count + 1\r\n";
  start.period = 100;
  SendRequest(WMR_RUNSCRIPT2, start);
  EXPECT_NE(start.instance, 0u);
  EXPECT_EQ(Engine().PeriodicTable().Count(), 1);
  EXPECT_TRUE(log_.boxes.empty());
}

TEST_F(ScriptFrameTest, RunScriptRunsTheTextAtOnceAndKeepsTheLastOne) {
  ScriptRunRequest first;
  first.text = u"Done := 5\r\nEcho := Done + 1\r\n";
  EXPECT_EQ(SendRequest(WMR_RUNSCRIPT, first), 1);
  EXPECT_EQ(first.done, 1);
  EXPECT_EQ(Value(u"Done"), 5.0);
  EXPECT_EQ(Value(u"Echo"), 6.0);
  ASSERT_NE(Scripts().LastRunScript(), nullptr);
  EXPECT_EQ(Scripts().LastRunScript()->GetKind(), 4);
  EXPECT_EQ(Scripts().LastRunScript()->GetRequestFlag(), 1);
  // Run once: no table holds it.
  EXPECT_EQ(Engine().PeriodicTable().Count(), 0);

  ScriptRunRequest second;
  second.text = u"Done := Done * 3\r\n";
  EXPECT_EQ(SendRequest(WMR_RUNSCRIPT, second), 1);
  EXPECT_EQ(Value(u"Done"), 15.0);
  EXPECT_EQ(Scripts().LastRunScript()->GetText(), u"Done := Done * 3\r\n");

  // A text that does not compile runs nothing and shows nothing (the sender reads the error).
  ScriptRunRequest broken;
  broken.text = u"Done := (\r\n";
  EXPECT_EQ(SendRequest(WMR_RUNSCRIPT, broken), 1);
  EXPECT_EQ(broken.done, 1);
  EXPECT_EQ(Value(u"Done"), 15.0);
  EXPECT_NE(Scripts().LastRunScript()->GetErrorCode(), 0);
  EXPECT_TRUE(log_.boxes.empty());
  EXPECT_EQ(frame_->SendMessage(WMR_RUNSCRIPT, 0, 0), 0);
}

// A repeating request script runs every tick until it is stopped by the number it was handed; numbers are
// small table numbers, and unknown ones are ignored.
TEST_F(ScriptFrameTest, RunScript2StartsOneByNumberAndStopScriptStopsIt) {
  StartRunTime();
  ScriptRunRequest start;
  start.text = u"Count := Count + 1\r\n";
  start.period = 100;
  EXPECT_EQ(SendRequest(WMR_RUNSCRIPT2, start), 1);
  EXPECT_EQ(start.done, 1);
  const uintptr_t number = start.instance;
  EXPECT_GT(number, 0u);
  EXPECT_LE(number, static_cast<uintptr_t>(INT32_MAX));
  EXPECT_EQ(Scripts().RequestScriptCount(), 1u);
  ASSERT_EQ(Engine().PeriodicTable().Count(), 1);
  EXPECT_NE(number, reinterpret_cast<uintptr_t>(Engine().PeriodicTable().At(0)));

  ScriptRunRequest other;
  other.text = u"Echo := Echo + 10\r\n";
  other.period = 100;
  SendRequest(WMR_RUNSCRIPT2, other);
  EXPECT_NE(other.instance, 0u);
  EXPECT_NE(other.instance, number);

  Passes(4);
  const double counted = Value(u"Count");
  EXPECT_GE(counted, 1.0);
  EXPECT_GE(Value(u"Echo"), 10.0);

  // Unknown numbers: not done (the sender answers its client's failure), nothing stopped.
  for (uintptr_t unknown : {uintptr_t{0}, number + other.instance + 1, uintptr_t{UINTPTR_MAX}}) {
    ScriptRunRequest stop;
    stop.instance = unknown;
    EXPECT_EQ(SendRequest(WMR_STOPSCRIPT, stop), 1);
    EXPECT_EQ(stop.done, 0);
  }
  EXPECT_EQ(Scripts().RequestScriptCount(), 2u);

  ScriptRunRequest stop;
  stop.instance = number;
  EXPECT_EQ(SendRequest(WMR_STOPSCRIPT, stop), 1);
  EXPECT_EQ(stop.done, 1);
  EXPECT_EQ(Scripts().RequestScriptCount(), 1u);
  EXPECT_EQ(Engine().PeriodicTable().Count(), 1);
  const double atStop = Value(u"Count");
  const double echoAtStop = Value(u"Echo");
  Passes(4);
  EXPECT_EQ(Value(u"Count"), atStop);
  EXPECT_GT(Value(u"Echo"), echoAtStop);
  // The same number again is unknown now.
  stop.done = 0;
  EXPECT_EQ(SendRequest(WMR_STOPSCRIPT, stop), 1);
  EXPECT_EQ(stop.done, 0);
  EXPECT_EQ(Scripts().RequestScriptCount(), 1u);

  // A text that does not compile is not kept: its number is 0.
  ScriptRunRequest broken;
  broken.text = u"Count := (\r\n";
  broken.period = 100;
  broken.instance = 77;
  SendRequest(WMR_RUNSCRIPT2, broken);
  EXPECT_EQ(broken.done, 1);
  EXPECT_EQ(broken.instance, 0u);
  EXPECT_EQ(Scripts().RequestScriptCount(), 1u);
  EXPECT_TRUE(log_.boxes.empty());
}

// A script faster than the tick's 100 ms, started before the first scan, makes the scan step the scripts at
// every scan instead of every second one.
TEST_F(ScriptFrameTest, AFastScriptMakesTheScanStepScriptsAtEveryScan) {
  ScriptRunRequest fast;
  fast.text = u"Count := Count + 1\r\n";
  fast.period = 50;
  SendRequest(WMR_RUNSCRIPT2, fast);
  ASSERT_NE(fast.instance, 0u);
  EXPECT_EQ(frame_->GetShortestScriptPeriod(), 50);
  StartRunTime();
  Passes(1);
  EXPECT_EQ(frame_->m_tick.scriptStepDivisor, 1u);
  const double before = Value(u"Count");
  Passes(4);
  EXPECT_EQ(Value(u"Count"), before + 4);
  // Stopped, it keeps the fastest period of the program run.
  ScriptRunRequest stop;
  stop.instance = fast.instance;
  SendRequest(WMR_STOPSCRIPT, stop);
  EXPECT_EQ(frame_->GetShortestScriptPeriod(), 50);
}

TEST_F(ScriptFrameTest, RunScriptMessagesAreNotTakenFromOtherProcesses) {
  for (const platform::MessageRange& range : CMainFrame::RemoteMessageRanges()) {
    for (uint32_t message : {WMR_RUNSCRIPT, WMR_RUNSCRIPT2, WMR_STOPSCRIPT})
      EXPECT_FALSE(message >= range.first && message <= range.last) << std::hex << message;
  }
}

// _AUTOLOG_ sends WMR_LOGGROUPNOW and waits: wParam 1 when its condition is 0 or below, else 0; lParam the
// group name.
TEST_F(ScriptFrameTest, AutoLogSendsLogGroupNowWithTheFlagAndTheGroup) {
  struct Logged {
    platform::WParam flag;
    std::u16string group;
  };
  std::vector<Logged> logged;
  frame_->Messages().Add(WMR_LOGGROUPNOW, [&logged](platform::WParam w, platform::LParam l) -> platform::LResult {
    logged.push_back({w, l != 0 ? std::u16string(reinterpret_cast<const char16_t*>(l)) : u"(null)"});
    return 1;
  });
  main_frame_testing::StoreFromDriver(*frame_, Tag(u"Level"), 4.0);
  ScriptRunRequest request;
  request.text = u"_AUTOLOG_ Hourly\r\n_AUTOLOG_ Fast,Level-5\r\n_AUTOLOG_ Slow,Level-3\r\n";
  SendRequest(WMR_RUNSCRIPT, request);
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].flag, 0u);
  EXPECT_EQ(Upper(logged[0].group), u"HOURLY");  // group names compare without regard to case
  EXPECT_EQ(logged[1].flag, 1u);  // 4 - 5 is below 0
  EXPECT_EQ(Upper(logged[1].group), u"FAST");
  EXPECT_EQ(logged[2].flag, 0u);
  EXPECT_EQ(Upper(logged[2].group), u"SLOW");
}

// A panel script that cannot begin is not started; the main window's message box names it, and it is logged.
TEST_F(ScriptFrameTest, AScriptThatCannotBeginIsReportedInALoggedBox) {
  Open(kFaulty);
  EXPECT_EQ(Engine().PeriodicTable().Count(), 0);
  ASSERT_EQ(log_.boxes.size(), 1u);
  EXPECT_NE(log_.boxes[0].find(u"Broken"), std::u16string::npos) << platform::toUtf8(log_.boxes[0]);
  EXPECT_NE(log_.boxes[0].find(u"9"), std::u16string::npos);  // the error id (9002 ..)
  StartRunTime();
  Passes(3);
  EXPECT_EQ(Value(u"Count"), 0.0);
}

// A run-script request that comes while the previous request script still runs (here from the handler of a
// message the script sends) is refused: the running script is not replaced under its own run.
TEST_F(ScriptFrameTest, ARunScriptRequestDuringARequestScriptsRunIsRefused) {
  platform::LResult inner = -1;
  ScriptRunRequest nested;
  nested.text = u"Echo := 3\r\n";
  frame_->Messages().Add(WMR_LOGGROUPNOW, [&](platform::WParam, platform::LParam) -> platform::LResult {
    inner = SendRequest(WMR_RUNSCRIPT, nested);
    return 1;
  });
  ScriptRunRequest outer;
  outer.text = u"_AUTOLOG_ Group\r\nDone := 7\r\n";
  EXPECT_EQ(SendRequest(WMR_RUNSCRIPT, outer), 1);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(nested.done, 0);
  EXPECT_EQ(Value(u"Echo"), 0.0);
  EXPECT_EQ(Value(u"Done"), 7.0);  // the outer script ran to its end
  EXPECT_EQ(Scripts().LastRunScript()->GetText(), outer.text);
  // Once it has ended, the next request runs.
  EXPECT_EQ(SendRequest(WMR_RUNSCRIPT, nested), 1);
  EXPECT_EQ(Value(u"Echo"), 3.0);
}

// A repeating request script whose run leads to its own stop (a message it sends reaches a handler that stops
// it by its number) ends that run and is gone after it.
TEST_F(ScriptFrameTest, ARepeatingScriptStoppedDuringItsOwnRunEndsThatRun) {
  ScriptRunRequest start;
  ScriptRunRequest stop;
  platform::LResult stopped = -1;
  frame_->Messages().Add(WMR_LOGGROUPNOW, [&](platform::WParam, platform::LParam) -> platform::LResult {
    stop.instance = start.instance;
    stopped = SendRequest(WMR_STOPSCRIPT, stop);
    return 1;
  });
  start.text = u"_AUTOLOG_ Group\r\nDone := Done + 1\r\n";
  start.period = 100;
  SendRequest(WMR_RUNSCRIPT2, start);
  ASSERT_NE(start.instance, 0u);
  StartRunTime();
  Passes(4);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(stop.done, 1);
  EXPECT_EQ(Value(u"Done"), 1.0);  // the run that stopped it went on to its end, and no run followed
  EXPECT_EQ(Scripts().RequestScriptCount(), 0u);
  EXPECT_EQ(Engine().PeriodicTable().Count(), 0);
}

// A script calls the main library's panel functions: the panel opens and closes in the main window's panel
// list (the library posts the main window's panel messages).
TEST_F(ScriptFrameTest, AScriptOpensAndClosesAPanelOfThePanelList) {
  IPanel* second = Panel(kSecond);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->open, 0);
  ScriptRunRequest open;
  open.text = u"PanelOpen Second\r\n";
  EXPECT_EQ(SendRequest(WMR_RUNSCRIPT, open), 1);
  ASSERT_EQ(Scripts().LastRunScript()->GetErrorCode(), 0);
  EXPECT_TRUE(main_frame_testing::PumpUntil([&] { return second->open != 0; }));
  EXPECT_TRUE(second->window);
  EXPECT_EQ(Panel(kMain)->open, 0);

  ScriptRunRequest close;
  close.text = u"PanelClose Second\r\n";
  EXPECT_EQ(SendRequest(WMR_RUNSCRIPT, close), 1);
  ASSERT_EQ(Scripts().LastRunScript()->GetErrorCode(), 0);
  EXPECT_TRUE(main_frame_testing::PumpUntil([&] { return second->open == 0; }));
  EXPECT_FALSE(second->window);
  EXPECT_TRUE(log_.boxes.empty());
}

// ---------------------------------------------------------------------------------------------------
// The application's scripts of Appscr.txt (AppCounter every 200 ms, AppBroken that does not compile,
// AppOnLevel on a change of Level), through the start-up's steps 11636, 11638, 11639 and 11642.

size_t PoolBlocksInUse() {
  const MemoryPool::Statistics statistics = CMemoryPool::GetStatistics();
  size_t n = statistics.largeBlocksInUse;
  for (const auto& c : statistics.classes) n += c.blocksInUse;
  return n;
}

class ApplicationScriptsTest : public ScriptFrameTest {
 protected:
  std::vector<std::string> Project() const override { return {"frame-scripts", "--application"}; }
  void SetUp() override {
    ScriptFrameTest::SetUp();
    if (HasFatalFailure()) return;
    platform::setDialogResponder([this](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
      errorDialogs.push_back(q.templateId.isNumber() ? q.templateId.number() : 0);
      platform::DialogAnswer answer;
      answer.button = platform::kIdOk;
      return answer;
    });
  }
  // The start-up's steps of the application's scripts.
  void StartUpSteps() {
    IScriptServices& scripts = *frame_->m_scripts.scripts;
    scripts.LoadApplicationScriptFile();
    scripts.CreateApplicationScripts();
    scripts.DeleteApplicationDefinitions();
    scripts.LoadScriptsIntoEngine();
  }
  std::vector<std::string> Listed(int32_t table) {
    std::vector<std::string> names;
    for (const IScriptDebugSource::Script& s : MakeEngineDebugSource(Engine())->ListScripts(table))
      names.push_back(platform::toUtf8(s.name));
    return names;
  }

  std::vector<int> errorDialogs;  // the template of each dialog shown
};

// The periodic script counts, the trigger script follows its tag, the debugger lists both; the script that
// does not compile is shown once, in the script error dialog, and not reported again when the others
// start; the run-time work's stop stops them.
TEST_F(ApplicationScriptsTest, TheApplicationsScriptsRunFromTheStartUpUntilTheRunTimeWorkStops) {
  StartUpSteps();
  ASSERT_EQ(Scripts().ApplicationScripts().size(), 3u);
  EXPECT_EQ(errorDialogs, std::vector<int>{298});
  EXPECT_TRUE(log_.boxes.empty()) << platform::toUtf8(log_.boxes.front());
  EXPECT_EQ(Listed(kDebugPeriodicTable), std::vector<std::string>{"AppCounter"});
  EXPECT_EQ(Listed(kDebugTriggerTable), std::vector<std::string>{"AppOnLevel"});

  StartRunTime();
  Passes(10);  // one second
  EXPECT_GE(Value(u"AppCount"), 4.0);
  EXPECT_LE(Value(u"AppCount"), 6.0);
  main_frame_testing::StoreFromDriver(*frame_, Tag(u"Level"), 4.0);
  Passes(1);
  EXPECT_EQ(Value(u"AppEcho"), 5.0);

  frame_->StopAllScripts();
  EXPECT_EQ(Engine().PeriodicTable().Count(), 0);
  EXPECT_EQ(Engine().TriggerTable().Count(), 0);
  const double stopped = Value(u"AppCount");
  main_frame_testing::StoreFromDriver(*frame_, Tag(u"Level"), 6.0);
  Passes(5);
  EXPECT_EQ(Value(u"AppCount"), stopped);
  EXPECT_EQ(Value(u"AppEcho"), 5.0);
  EXPECT_EQ(errorDialogs.size(), 1u);
  EXPECT_TRUE(log_.boxes.empty());
}

// Command 138 disables the engine and enables it again: the application's counter stops and goes on.
TEST_F(ApplicationScriptsTest, CommandToggleScriptsStopsAndRestartsScriptLogic) {
  StartUpSteps();
  StartRunTime();
  Passes(4);
  const double before = Value(u"AppCount");
  EXPECT_GT(before, 0.0);
  frame_->SendMessage(platform::kMsgCommand, kCmdToggleScripts, 0);
  EXPECT_FALSE(Engine().IsEnabled());
  Passes(5);
  EXPECT_EQ(Value(u"AppCount"), before);
  frame_->SendMessage(platform::kMsgCommand, kCmdToggleScripts, 0);
  EXPECT_TRUE(Engine().IsEnabled());
  Passes(5);
  EXPECT_GT(Value(u"AppCount"), before);
}

// The definitions are freed at step 11639 and the instances with the main window's scripts: the pool holds
// as many blocks afterwards as before the file was read.
TEST_F(ApplicationScriptsTest, NothingOfTheApplicationsScriptsIsLeftAfterTheShutdown) {
  StartRunTime();
  Passes(1);
  const size_t before = PoolBlocksInUse();
  StartUpSteps();
  Passes(3);
  frame_->StopAllScripts();
  Scripts().Shutdown();
  EXPECT_TRUE(Scripts().ApplicationScripts().empty());
  EXPECT_EQ(PoolBlocksInUse(), before);
}

class ApplicationScriptsNetworkedTest : public ApplicationScriptsTest {
 protected:
  std::vector<std::string> Project() const override { return {"frame-scripts", "--application", "--network"}; }
};

// With panel networking on (Network.txt's switch) Appscr.txt is not read: nothing runs, nothing is shown.
TEST_F(ApplicationScriptsNetworkedTest, WithPanelNetworkingOnTheApplicationsScriptsAreNotRead) {
  network_.on = true;
  StartUpSteps();
  EXPECT_TRUE(Scripts().ApplicationScripts().empty());
  EXPECT_EQ(Engine().PeriodicTable().Count(), 0);
  EXPECT_TRUE(errorDialogs.empty());
  StartRunTime();
  Passes(5);
  EXPECT_EQ(Value(u"AppCount"), 0.0);
}

}  // namespace main_frame_scripts_test

namespace main_frame_scripts_test {

// A press that a panel accepted (WMR_ACTIVITY) zeroes "#IdleTime", which the clock counts up. (Posted by
// another process: main_frame_scripts_remote_test.cpp.)
TEST_F(ScriptFrameTest, ActivityZeroesTheIdleTime) {
  frame_->m_systemTags.CreateSystemTags(*frame_);
  main_frame_testing::StoreFromDriver(*frame_, Tag(u"#IdleTime"), 5.0);
  ASSERT_EQ(Value(u"#IdleTime"), 5.0);
  EXPECT_EQ(frame_->SendMessage(WMR_ACTIVITY), 0);
  EXPECT_EQ(Value(u"#IdleTime"), 0.0);
}

}  // namespace main_frame_scripts_test
