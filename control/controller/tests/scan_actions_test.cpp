// The actions of a running program: the first scan, the scans with their timing variables and the
// retentive save, the break point and the single scan, stopping with its stop scans, the shut-down and
// the run-file check.
//
// The runtime's own actions run on a controller of the test's own, with scripted logic results and
// scripted I/O that record the order of their calls, on the simulated clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/base/clock.h"
#include "control/base/error_record.h"
#include "control/base/locks.h"
#include "control/controller/basic_actions.h"
#include "control/controller/control_app.h"
#include "control/controller/controller.h"
#include "control/controller/publisher.h"
#include "control/controller/tests/program_fixture.h"
#include "control/logic/program_store.h"
#include "control/logic/sfc/sfc_chart.h"
#include "control/retentive/retentive_store.h"
#include "control/variables/performance_variables.h"
#include "control/variables/status_word.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"
#include "platform/sram/sram.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"

namespace control::testing {
namespace {

using namespace std::chrono_literals;
using S = StateId;
using CallLog = std::vector<std::string>;

// Argument of the placement new in World::Declare, the one place here that makes variables by
// hand.
constexpr int32_t kProcessPool = 2;

std::string Utf8(const std::u16string& text) { return platform::toUtf8(text); }

// The simulated clock, in force while the test lives.
class SimTime {
 public:
  // The simulated clock is installed and its tick set to 0 before ResetClockState runs, so
  // whatever state that call rebuilds starts from simulated time and not from the clock that was
  // in force before.
  SimTime() {
    platform::setClock(&sim_);
    sim_.setHighResolutionTick(0);
    ResetClockState();
  }
  // This body runs before the member sim_ is destroyed, so the platform has let go of the pointer
  // by the time its target ends. The state is reset again afterwards, which keeps simulated times
  // out of the next test.
  ~SimTime() {
    platform::setClock(nullptr);
    ResetClockState();
  }
  // A span of 0 leaves the clock alone. The scripted durations all default to 0, so simulated time
  // stands still in a test that sets none, apart from what the controller itself adds.
  void Advance(uint32_t ms) {
    if (ms != 0) sim_.advance(std::chrono::milliseconds(ms));
  }

 private:
  platform::SimClock sim_;
};

// The I/O drivers as the controller sees them: answers that the test sets, calls recorded in order.
class ScriptedIo : public ControllerIo {
 public:
  // Both references must outlive this object. World ensures it by declaring its clock and log
  // ahead of the I/O.
  ScriptedIo(CallLog& log, SimTime& time) : log_(log), time_(time) {}
  int32_t StartDrivers() override {
    log_.push_back("start-drivers");
    return 0;
  }
  int32_t StopDrivers() override {
    log_.push_back("stop-drivers");
    return stopResult;
  }
  // The call is logged and its time spent before the result is returned, so a read scripted to
  // fail still appears in the log and still takes readMs. The hook runs last, when the input time
  // has already passed.
  int32_t ReadInputs() override {
    log_.push_back("read");
    time_.Advance(readMs);
    if (onRead) onRead();
    return readResult;
  }
  int32_t WriteOutputs() override {
    log_.push_back("write");
    time_.Advance(writeMs);
    return writeResult;
  }
  int32_t UnloadDrivers() override {
    log_.push_back("unload");
    return 0;
  }

  int32_t readResult = 0;
  int32_t writeResult = 0;
  int32_t stopResult = 0;
  uint32_t readMs = 0;
  uint32_t writeMs = 0;
  std::function<void()> onRead;  // after the read is logged, with the variables held

 private:
  CallLog& log_;
  SimTime& time_;
};

// An application with the runtime's heaps whose program, retentive store and program stores the test
// provides.
class ScanApp : private ControlAppServices, public ControlAppBase {
 public:
  explicit ScanApp(CallLog& log) : ControlAppServices(), ControlAppBase(Resources(this)), log_(log) {}
  ~ScanApp() override { ShutdownApp(); }

  EventLog& GetEventLog() override { return eventLog_; }
  RetentiveStore* GetRetentiveStore() override { return retentive; }
  ProgramStoreHost* GetProgramStoreHost() override { return programs; }
  void ReleaseProgram() override { log_.push_back("release-program"); }
  // The refusal is scripted through stopLogicResult: a nonzero value stands for a program that
  // does not stop, which the stopping tests expect to end as a major fault unless a shut-down was
  // asked.
  int32_t StopProgramLogic() override {
    log_.push_back("stop-logic");
    return stopLogicResult;
  }
  VariableDatabase& Db() { return database_; }

  // Neither pointer is owned here. World owns the retentive store and clears this pointer before
  // it destroys it; a test that lends a ProgramStoreHost declared after its World sets programs
  // back to null, because that host is destroyed first.
  RetentiveStore* retentive = nullptr;
  ProgramStoreHost* programs = nullptr;
  int32_t stopLogicResult = 0;

 private:
  DatabaseResources Resources(DatabaseHost* host) {
    DatabaseResources r;
    r.tableHeap = &mediumCodeHeap_;
    r.nameHeap = &largeCodeHeap_;
    r.eventLog = &eventLog_;
    r.host = host;
    return r;
  }
  CallLog& log_;
};

// The runtime's actions with the program's logic scripted: each run takes the next results (zeros
// when none are left) and the simulated time the test gives its parts.
class TestActions : public BasicControllerActions {
 public:
  TestActions(ScanApp* app, CallLog& log, SimTime& time) : BasicControllerActions(app), log_(log), time_(time) {}

  using BasicControllerActions::ForcesSaved;
  using BasicControllerActions::ScanError;
  using BasicControllerActions::SetForcesSaved;

  // false: the runtime's own logic run over the application's program stores.
  bool scripted = true;
  // Consumed from the front, one entry for each scripted logic run. A scan whose input read fails
  // runs no logic and so leaves its entry in the queue.
  std::deque<LogicResults> results;
  uint32_t lightMs = 0;
  uint32_t chartsMs = 0;
  uint32_t mainMs = 0;

 protected:
  // Each mark closes the span before it: lightMs is booked to the light part and chartsMs to the
  // charts. mainMs passes after the last mark, so it falls into the write span. With light 4,
  // charts 5, main 2 and a write of 1 ms, the timing test expects solve 4, charts 5 and write 2 +
  // 1 = 3.
  LogicResults RunProgramLogic(Controller& c, bool firstScan) override {
    if (!scripted) return BasicControllerActions::RunProgramLogic(c, firstScan);
    log_.push_back(firstScan ? "logic(first)" : "logic");
    time_.Advance(lightMs);
    MarkLogicPart(c, LogicPart::kLight);
    time_.Advance(chartsMs);
    MarkLogicPart(c, LogicPart::kCharts);
    time_.Advance(mainMs);
    // An empty queue answers four zeros, which is a successful scan, so a test queues entries only
    // for the scans that are to fail.
    if (results.empty()) return {};
    const LogicResults r = results.front();
    results.pop_front();
    return r;
  }

 private:
  CallLog& log_;
  SimTime& time_;
};

// A controller with system variables, the test's application, actions and I/O, on a panel of its
// own and the simulated clock. The scan watchdog is off (#WatchdogTime 0) unless a test starts it.
class World {
 public:
  // The controller must have begun before Declare, which appends the test's variables after the
  // rows already in the database. The watchdog time is zeroed last, so scans do not depend on a
  // timer thread unless a test sets a time itself.
  explicit World(const std::vector<std::u16string>& performanceVariables = {})
      : app(log), io(log, time), actions(&app, log, time) {
    ControllerResources r;
    r.database = &app.Db();
    r.eventLog = &app.GetEventLog();
    r.app = &app;
    r.actions = &actions;
    r.io = &io;
    ctl = std::make_unique<Controller>(r);
    ctl->Begin();
    Declare(performanceVariables);
    ctl->SetSystemDInt(SystemRow::kWatchdogTime, 0);
    // The flag belongs to the process and not to this World. Were it left raised by an earlier
    // test, the first scan here would stop towards a major fault.
    ScanWatchdogFlag().store(0);
  }
  // The controller goes first, since it holds pointers to the application, the actions and the
  // I/O. The timer step and the watchdog flag are process-wide and are put back by hand. The
  // application's pointer to the retentive store is cleared before the store is destroyed, because
  // the application itself is torn down later, with the other members.
  ~World() {
    ctl.reset();
    SetPeriodicTimerStep(nullptr);
    ScanWatchdogFlag().store(0);
    app.retentive = nullptr;
    store_.reset();
  }

  // Program variables of type DInt (performance variables among them), bound as a load binds them.
  void Declare(const std::vector<std::u16string>& names) {
    // New ids continue from the present count: with N rows in the table the first name gets id N,
    // the second N + 1. The table is resized before anything is added, and the name hash is built
    // before the performance variables are bound, so that the new names can be found.
    VariableDatabase& db = app.Db();
    const int32_t first = db.GetCount();
    ASSERT_TRUE(db.Resize(first + static_cast<int32_t>(names.size())));
    for (size_t i = 0; i < names.size(); ++i) {
      auto* v = new (kProcessPool) DIntVariable();
      // A failed ASSERT leaves Declare alone, not the calling test or constructor, which run on
      // with the variables added so far.
      ASSERT_EQ(db.AddVariable(first + static_cast<uint32_t>(i), names[i], v, 1, 0), 1);
    }
    db.BuildNameHash();
    BindPerformanceVariables(db);
  }

  // A retentive store on the panel's SRAM, opened and ready to save.
  RetentiveStore& OpenStore() {
    // The SRAM gets its size before the store opens on it, and the application receives the
    // pointer only after CompileSave, so the controller first meets a store that reports itself
    // available. EXPECT is used because gtest's ASSERT macros cannot stand in a function that
    // returns a value.
    platform::setSramSize(16 * 1024);
    store_ = std::make_unique<RetentiveStore>();
    EXPECT_EQ(store_->Open(), 0);
    store_->CompileSave();
    EXPECT_TRUE(store_->IsAvailable());
    app.retentive = store_.get();
    return *store_;
  }
  // A header word of the store's image.
  uint32_t HeaderWord(uint32_t word) {
    // The index counts 32-bit words, so word 5 is read from bytes 20 to 23 of the image. The copy
    // avoids reading the byte image through a pointer of another type. OpenStore must have been
    // called, as store_ is null before that.
    uint32_t value = 0;
    std::memcpy(&value, store_->GetImage() + word * 4, 4);
    return value;
  }

  Variable* Named(std::u16string_view name) { return app.Db().FindByName(name); }
  // The lookup is neither checked for null nor for its type, so the name must be one that was
  // declared as a DInt, either by Declare or as a system variable.
  int32_t DInt(std::u16string_view name) { return static_cast<DIntVariable*>(Named(name))->GetValue(); }
  void SetDInt(std::u16string_view name, int32_t value) { static_cast<DIntVariable*>(Named(name))->SetValue(value); }
  int32_t Sys(int32_t row) { return ctl->GetSystemDInt(row); }
  void SetSys(int32_t row, int32_t value) { ctl->SetSystemDInt(row, value); }
  S State() { return ctl->CurrentStateId(); }
  uint32_t Status() { return app.Db().GetStatusWord(); }
  std::string LogText() { return Utf8(app.GetEventLog().Text()); }
  bool LogHas(const std::string& text) { return LogText().find(text) != std::string::npos; }
  // The current state's action alone (without the rest of a pass).
  void Execute() { ctl->CurrentState()->Execute(); }
  // One pass of the main loop; only in the states whose action does not wait for a command.
  void Pass() {
    // The guard turns a pass that would block for lack of a command into a test failure. It
    // returns from Pass alone, so a loop that calls Pass needs its own bound or state check to
    // come to an end.
    const S s = State();
    ASSERT_TRUE(s == S::kStarting || s == S::kFirstScan || s == S::kRunning || s == S::kBreakPoint ||
                s == S::kSingleScan || s == S::kStopping || s == S::kShutDown)
        << "a pass in state " << static_cast<int>(s) << " would wait for a command";
    ctl->RunPass();
  }
  // Whole entries are compared: Count("logic") does not include the first scan's "logic(first)".
  int Count(const std::string& call) { return static_cast<int>(std::count(log.begin(), log.end(), call)); }

  // The order of these members is the order of construction, and destruction runs the other way.
  // The clock and the log stand before the application, the I/O and the actions that refer to
  // them, and the controller, which points to all three, comes last. Moving one of them can leave
  // a reference to an object that is already gone.
  qztest::TempPanel panel;
  SimTime time;
  CallLog log;
  ScanApp app;
  ScriptedIo io;
  TestActions actions;
  std::unique_ptr<Controller> ctl;

 private:
  std::unique_ptr<RetentiveStore> store_;
};

// The table is indexed by the numeric value of the state, without a range check, so its entries
// must follow the order of StateId and a new state needs its name at the same position. Comparing
// names instead of ids makes a failed expectation readable.
const char* Name(S s) {
  static const char* const names[] = {"Initial",   "Loading",    "RMS Load",   "LoadError",  "Ready",     "Starting",
                                      "FirstScan", "Running",    "BreakPoint", "SingleScan", "Stopped",   "MajorFault",
                                      "MinorFault", "ShutDown",  "Terminate",  "Stopping"};
  return names[static_cast<int>(s)];
}

// ---- Outcomes of the scans -----------------------------------------------------------------------------

struct OutcomeCase {
  const char* name;
  S action;  // the state whose action runs: FirstScan, Running or SingleScan
  LogicResults results;
  int32_t readResult;
  int32_t writeResult;
  S end;
  S next;  // where stopping is to end (when `end` is Stopping)
  CallLog calls;
  int32_t scanCount;  // from 5 (the first scan starts again from 0)
  int32_t faultCode;
  int32_t internalCode;  // the first and single scans' error record (0: clear)
};

// The four results stand for the light logic, the charts, MAIN and FBDMAIN, in that order; 2 is a
// minor fault, 3 a major one, and the other nonzero values used here are internal. A major fault
// outranks a minor one, as {2, 0, 3, 0} shows, and a minor one outranks an internal one, as {0, 0,
// 2, 7} shows.
TEST(ScanActions, EachScanChoosesItsOutcomeFromTheFourResultsAndTheDrivers) {
  // The scan count tells how far a scan came. From 5, a failed read or an internal fault leaves 5,
  // while a program fault gives 6, and so does a failed write, because the count has risen before
  // the outputs are written. A first scan gives 0 and 1 in the same places. Outputs are not
  // written after any fault in the logic.
  const std::vector<OutcomeCase> cases = {
      // The running scan. Without a retentive store every completed scan sets #FaultCode 16.
      {"scan: all succeed", S::kRunning, {0, 0, 0, 0}, 0, 0, S::kRunning, S::kInitial, {"read", "logic", "write"}, 6, 16, 0},
      {"scan: minor light, major main", S::kRunning, {2, 0, 3, 0}, 0, 0, S::kStopping, S::kMajorFault, {"read", "logic"}, 6, 16, 0},
      {"scan: minor chart", S::kRunning, {0, 2, 0, 0}, 0, 0, S::kStopping, S::kMinorFault, {"read", "logic"}, 6, 16, 0},
      {"scan: minor before internal", S::kRunning, {0, 0, 2, 7}, 0, 0, S::kStopping, S::kMinorFault, {"read", "logic"}, 6, 16, 0},
      {"scan: internal", S::kRunning, {0, 0, 0, 1}, 0, 0, S::kLoadError, S::kInitial, {"read", "logic"}, 5, 0, 0},
      {"scan: read fails", S::kRunning, {0, 0, 0, 0}, -1, 0, S::kMajorFault, S::kInitial, {"read"}, 5, 9, 0},
      {"scan: write fails", S::kRunning, {0, 0, 0, 0}, 0, -1, S::kMajorFault, S::kInitial, {"read", "logic", "write"}, 6, 9, 0},
      // The first scan counts from 0.
      {"first: all succeed", S::kFirstScan, {0, 0, 0, 0}, 0, 0, S::kRunning, S::kInitial, {"read", "logic(first)", "write"}, 1, 0, 0},
      {"first: minor light, major main", S::kFirstScan, {2, 0, 3, 0}, 0, 0, S::kStopping, S::kMajorFault, {"read", "logic(first)"}, 1, 0, 0},
      {"first: minor fbd", S::kFirstScan, {0, 0, 0, 2}, 0, 0, S::kStopping, S::kMinorFault, {"read", "logic(first)"}, 1, 0, 0},
      {"first: internal", S::kFirstScan, {0, 0, 0, 4}, 0, 0, S::kLoadError, S::kInitial, {"read", "logic(first)"}, 0, 0, 100},
      {"first: read fails", S::kFirstScan, {0, 0, 0, 0}, -1, 0, S::kMajorFault, S::kInitial, {"read"}, 0, 9, 0},
      {"first: write fails", S::kFirstScan, {0, 0, 0, 0}, 0, -1, S::kMajorFault, S::kInitial, {"read", "logic(first)", "write"}, 1, 9, 0},
      // The single scan from a break point.
      {"single: all succeed", S::kSingleScan, {0, 0, 0, 0}, 0, 0, S::kBreakPoint, S::kInitial, {"read", "logic", "write"}, 6, 0, 0},
      {"single: major chart", S::kSingleScan, {0, 3, 0, 0}, 0, 0, S::kStopping, S::kMajorFault, {"read", "logic"}, 6, 0, 0},
      {"single: internal", S::kSingleScan, {9, 0, 0, 0}, 0, 0, S::kLoadError, S::kInitial, {"read", "logic"}, 5, 0, 100},
      {"single: read fails", S::kSingleScan, {0, 0, 0, 0}, -1, 0, S::kMajorFault, S::kInitial, {"read"}, 5, 9, 0},
      {"single: write fails", S::kSingleScan, {0, 0, 0, 0}, 0, -1, S::kMajorFault, S::kInitial, {"read", "logic", "write"}, 6, 9, 0},
  };
  for (const OutcomeCase& t : cases) {
    SCOPED_TRACE(t.name);
    World w;
    w.SetSys(SystemRow::kScanCount, 5);
    w.actions.results.push_back(t.results);
    w.io.readResult = t.readResult;
    w.io.writeResult = t.writeResult;
    // The state is entered directly and its action run alone, without the rest of a pass, so the
    // log holds the calls of exactly one scan and nothing the main loop adds around it.
    w.ctl->SetState(t.action);
    w.Execute();
    EXPECT_STREQ(Name(w.State()), Name(t.end));
    // A program fault does not enter the fault state at once: it goes through Stopping, with the
    // fault state recorded as the destination. A driver failure enters MajorFault directly, which
    // is why those cases have no next state.
    if (t.end == S::kStopping) {
      EXPECT_EQ(w.ctl->Stopping().nextState, w.ctl->GetState(t.next));
      EXPECT_EQ(w.ctl->Stopping().withStopScans, 0u) << "a fault stops without stop scans";
    }
    EXPECT_EQ(w.log, t.calls);
    EXPECT_EQ(w.Sys(SystemRow::kScanCount), t.scanCount);
    EXPECT_EQ(w.Sys(SystemRow::kFaultCode), t.faultCode);
    const ErrorRecord& error = w.actions.ScanError();
    // A running scan that meets an internal fault ends in LoadError too, but its case expects a
    // clear record; code 100 is expected from the first scan and the single scan.
    if (t.internalCode != 0) {
      EXPECT_TRUE(error.IsSet());
      EXPECT_EQ(error.module, kModuleControllerStates);
      EXPECT_EQ(error.code, t.internalCode);
    } else {
      EXPECT_FALSE(error.IsSet());
    }
    if (t.end == S::kLoadError) {
      EXPECT_TRUE(w.LogHas("Bad Switch")) << w.LogText();
    }
  }
}

// The request is a number and not a flag: 0 leads on to Running and 1 to the break point. The
// value 2 fits neither, so the scan ends in LoadError with code 119, and the count stays at 0.
TEST(ScanActions, AFirstScanWithASingleScanRequestThatIsNeitherZeroNorOneIsAnInternalFault) {
  World w;
  w.ctl->SetSingleScanRequested(2);
  w.ctl->SetState(S::kFirstScan);
  w.Execute();
  EXPECT_STREQ(Name(w.State()), "LoadError");
  EXPECT_EQ(w.actions.ScanError().code, 119);
  EXPECT_EQ(w.actions.ScanError().module, kModuleControllerStates);
  EXPECT_TRUE(w.LogHas("Bad ExecMode")) << w.LogText();
  EXPECT_EQ(w.Sys(SystemRow::kScanCount), 0);

  // The record is cleared by the next first scan.
  w.ctl->SetSingleScanRequested(0);
  w.ctl->SetState(S::kFirstScan);
  w.Execute();
  EXPECT_STREQ(Name(w.State()), "Running");
  EXPECT_FALSE(w.actions.ScanError().IsSet());
}

// The single-scan request set by Step on Ready is carried through Starting to the first scan,
// which then ends at the break point instead of in Running. The count of 40 set beforehand shows
// that a first scan starts again from 0 and leaves 1; the later single scan goes on from there to
// 2.
TEST(ScanActions, AStepFromReadyRunsOneFirstScanAndStandsAtTheBreakPoint) {
  World w;
  w.SetSys(SystemRow::kTargetScan, 25);
  w.SetSys(SystemRow::kScanCount, 40);
  w.ctl->SetState(S::kReady);
  w.ctl->CurrentState()->Step(0);
  ASSERT_STREQ(Name(w.State()), "Starting");
  EXPECT_EQ(w.ctl->SingleScanRequested(), 1u);
  // The solver's start is not part of this test: the first scan follows.
  w.ctl->SetState(S::kFirstScan);
  w.Pass();
  EXPECT_STREQ(Name(w.State()), "BreakPoint");
  // No scripted part takes simulated time here, so the scan time reported is the target of 25 ms.
  EXPECT_EQ(w.Sys(SystemRow::kScanTime), 25);
  EXPECT_EQ(w.Sys(SystemRow::kScanCount), 1);
  EXPECT_TRUE(w.LogHas("Controller has started executing logic"));

  // At the break point the I/O is exchanged while the logic stands still.
  w.log.clear();
  w.Pass();
  w.Pass();
  EXPECT_EQ(w.log, (CallLog{"read", "write", "read", "write"}));
  EXPECT_EQ(w.Sys(SystemRow::kScanCount), 1);
  EXPECT_STREQ(Name(w.State()), "BreakPoint");

  // Step: one single scan, back at the break point.
  w.log.clear();
  w.ctl->CurrentState()->Step(0);
  w.Pass();
  EXPECT_EQ(w.log, (CallLog{"read", "logic", "write"}));
  EXPECT_STREQ(Name(w.State()), "BreakPoint");
  EXPECT_EQ(w.Sys(SystemRow::kScanCount), 2);
}

// Both failures enter MajorFault directly with fault code 9. The logic does not run at a break
// point, so the scan count keeps its 3 whichever driver call fails.
TEST(ScanActions, ABreakPointWhoseDriversFailFaultsAndWritesNothingAfterAFailedRead) {
  struct Case {
    int32_t read, write;
    CallLog calls;
  };
  for (const Case& t : {Case{-1, 0, {"read"}}, Case{0, -1, {"read", "write"}}}) {
    World w;
    w.io.readResult = t.read;
    w.io.writeResult = t.write;
    w.SetSys(SystemRow::kScanCount, 3);
    w.ctl->SetState(S::kBreakPoint);
    w.Execute();
    EXPECT_EQ(w.log, t.calls);
    EXPECT_STREQ(Name(w.State()), "MajorFault");
    EXPECT_EQ(w.Sys(SystemRow::kFaultCode), 9);
    EXPECT_EQ(w.Sys(SystemRow::kScanCount), 3);
  }
}

TEST(ScanActions, TheFirstScanSetsTheTargetPeriodFromItsDurationAndThePercentage) {
  struct Case {
    int32_t percent;
    uint32_t ms;
    uint32_t period;
  };
  // The period is the duration times 100 divided by the percentage: 3 ms at 25 % gives 12, and 10
  // ms at 40 % gives 25. A duration of 0 counts as 1 ms, hence 2 at 50 %. The result is also
  // limited: 400 ms at 1 % would be 40000, but 32867 is expected.
  for (const Case& t : {Case{25, 3, 12}, Case{50, 0, 2}, Case{1, 400, 32867}, Case{40, 10, 25}}) {
    SCOPED_TRACE(t.percent);
    World w;
    w.SetSys(SystemRow::kPercentAlloc, t.percent);
    w.actions.lightMs = t.ms;
    w.ctl->SetState(S::kFirstScan);
    w.Execute();
    EXPECT_STREQ(Name(w.State()), "Running");
    EXPECT_EQ(w.ctl->EffectiveTargetScan(), t.period);
    EXPECT_EQ(w.ctl->ComputedPeriod(), t.period);
  }
  // Without a percentage the target scan stays the one the statistics reset chose.
  World w;
  w.SetSys(SystemRow::kTargetScan, 30);
  w.actions.lightMs = 3;
  w.ctl->SetState(S::kFirstScan);
  w.Execute();
  EXPECT_EQ(w.ctl->EffectiveTargetScan(), 30u);
}

// ---- The SFC charts ---------------------------------------------------------------------------------------

class ScriptedChart : public SfcChart {
 public:
  // The log is held by reference and belongs to the World, so the chart has to be gone before it.
  // The store that owns the charts sits in a host declared after the World, which gives that
  // order.
  ScriptedChart(CallLog& log, std::string name, int32_t result) : log_(log), name_(std::move(name)), result_(result) {}
  int32_t Scan() override {
    log_.push_back(name_);
    return result_;
  }
  int32_t FirstScan() override {
    log_.push_back(name_ + "(first)");
    return result_;
  }

 private:
  CallLog& log_;
  std::string name_;
  int32_t result_;
};

TEST(ScanActions, EveryChartRunsAndTheWorstChartResultCounts) {
  struct Case {
    std::vector<int32_t> charts;
    S end;
    S next;
  };
  // The charts are reduced to one result. A 3 wins wherever it stands, and zeros do not hide an
  // earlier or later fault. In {2, 5} the 5 does not displace the minor fault, whereas in {5, 0}
  // it is the only nonzero result and leads to LoadError as an internal fault.
  const std::vector<Case> cases = {
      {{}, S::kRunning, S::kInitial},
      {{3, 0}, S::kStopping, S::kMajorFault},
      {{0, 3}, S::kStopping, S::kMajorFault},
      {{2, 0}, S::kStopping, S::kMinorFault},
      {{3, 2, 0}, S::kStopping, S::kMajorFault},
      {{2, 5}, S::kStopping, S::kMinorFault},
      {{5, 0}, S::kLoadError, S::kInitial},
      {{0, 0, 0}, S::kRunning, S::kInitial},
  };
  for (const Case& t : cases) {
    for (const bool first : {true, false}) {
      SCOPED_TRACE(::testing::PrintToString(t.charts) + (first ? " first scan" : " scan"));
      World w;
      // With scripting off, the runtime's own logic run walks the charts of the lent store. The
      // store has no ladder, so the log shows the I/O and the charts alone.
      w.actions.scripted = false;
      ProgramStoreHost host;
      auto store = std::make_unique<ProgramStore>();
      // The charts below are made with plain new, so the store is told to release them with plain
      // delete. The disposer is set before the first chart is added, so that none is held without
      // it.
      store->SetChartDisposer([](SfcChart* chart) { delete chart; });
      CallLog expected = {"read"};
      for (size_t i = 0; i < t.charts.size(); ++i) {
        const std::string name = "chart" + std::to_string(i);
        ASSERT_EQ(store->AddChart(new ScriptedChart(w.log, name, t.charts[i])), static_cast<int32_t>(i));
        expected.push_back(first ? name + "(first)" : name);
      }
      // The expected log grows with the case: the read, then one entry per chart, even after a
      // chart that faulted, and the write only when the scan succeeds. For {3, 2, 0} that is a
      // read and three charts, with no write.
      if (t.end == S::kRunning) expected.push_back("write");
      host.SetActiveStore(std::move(store));
      w.app.programs = &host;
      w.ctl->SetState(first ? S::kFirstScan : S::kRunning);
      w.Execute();
      EXPECT_EQ(w.log, expected) << "every chart runs, in slot order";
      EXPECT_STREQ(Name(w.State()), Name(t.end));
      if (t.end == S::kStopping) {
        EXPECT_EQ(w.ctl->Stopping().nextState, w.ctl->GetState(t.next));
      }
      // The host is destroyed before the World, which was declared first. Clearing the pointer
      // keeps the application from reaching a host that no longer exists while it shuts down.
      w.app.programs = nullptr;
    }
  }
}

TEST(ScanActions, WithoutAProgramTheLogicAnswersZeros) {
  World w;
  w.actions.scripted = false;
  ProgramStoreHost host;  // no active store
  // Two ways of having no program are run in turn: no host at all, and a host without an active
  // store. Both must count as a successful scan, so the state is still Running after each.
  for (ProgramStoreHost* programs : {static_cast<ProgramStoreHost*>(nullptr), &host}) {
    w.app.programs = programs;
    w.ctl->SetState(S::kRunning);
    w.Execute();
    EXPECT_STREQ(Name(w.State()), "Running");
  }
  // An empty store: no entries, no charts.
  host.SetActiveStore(std::make_unique<ProgramStore>());
  w.app.programs = &host;
  w.ctl->SetState(S::kFirstScan);
  w.Execute();
  EXPECT_STREQ(Name(w.State()), "Running");
  w.app.programs = nullptr;
}

// ---- Timing variables ---------------------------------------------------------------------------------------

struct ScanMs {
  // Simulated milliseconds for the parts of one scan, in the order in which they pass. light,
  // charts and main go to the scripted logic, read and write to the scripted I/O.
  uint32_t read, light, charts, main, write;
};

struct TimingCase {
  const char* name;
  std::vector<std::u16string> declared;
  std::vector<std::pair<std::u16string, int32_t>> preset;  // values a client wrote
  std::vector<ScanMs> scans;
  std::vector<std::pair<std::u16string, int32_t>> expected;
};

TEST(ScanActions, TimingVariablesAreWrittenWhenDeclaredAndMaximaOnlyRiseBesideTheirTime) {
  const std::vector<std::u16string> all = {u"KovReadTime",     u"KovMaxReadTime",  u"KovSolveTime",
                                           u"KovMaxSolveTime", u"KovSfcTime",      u"KovMaxSfcTime",
                                           u"KovWriteTime",    u"KovMaxWriteTime", u"KovSRAMWriteTime"};
  // In the second case the first scan takes 3, 4 and 5 ms for read, solve and charts, and 2 + 1 =
  // 3 for the write; the second takes 1, 6, 2 and 0. The times show the last scan and the maxima
  // the larger of the two, so the solve maximum rises to 6 while the read maximum stays at 3.
  const std::vector<TimingCase> cases = {
      {"none declared", {}, {}, {{3, 4, 5, 2, 1}}, {}},
      {"every span; MAIN and FBDMAIN count with the write",
       all,
       {},
       {{3, 4, 5, 2, 1}, {1, 6, 2, 0, 0}},
       {{u"KovReadTime", 1},
        {u"KovMaxReadTime", 3},
        {u"KovSolveTime", 6},
        {u"KovMaxSolveTime", 6},
        {u"KovSfcTime", 2},
        {u"KovMaxSfcTime", 5},
        {u"KovWriteTime", 0},
        {u"KovMaxWriteTime", 3},
        {u"KovSRAMWriteTime", 0}}},
      {"a time without its maximum", {u"KovReadTime"}, {}, {{7, 0, 0, 0, 0}}, {{u"KovReadTime", 7}}},
      {"a maximum without its time stays as it is",
       {u"KovMaxReadTime", u"KovSolveTime"},
       {{u"KovMaxReadTime", 2}},
       {{7, 4, 0, 0, 0}},
       {{u"KovMaxReadTime", 2}, {u"KovSolveTime", 4}}},
      {"a large maximum set by a client is kept",
       {u"KovReadTime", u"KovMaxReadTime"},
       {{u"KovMaxReadTime", 1000}},
       {{5, 0, 0, 0, 0}, {20, 0, 0, 0, 0}},
       {{u"KovReadTime", 20}, {u"KovMaxReadTime", 1000}}},
      {"until a longer span occurs",
       {u"KovReadTime", u"KovMaxReadTime"},
       {{u"KovMaxReadTime", 1000}},
       {{5, 0, 0, 0, 0}, {1500, 0, 0, 0, 0}, {7, 0, 0, 0, 0}},
       {{u"KovReadTime", 7}, {u"KovMaxReadTime", 1500}}},
  };
  for (const TimingCase& t : cases) {
    SCOPED_TRACE(t.name);
    World w(t.declared);
    // Presets are written after the World has declared and bound the variables, and before the
    // first scan, as a client's write would arrive.
    for (const auto& [name, value] : t.preset) w.SetDInt(name, value);
    w.ctl->SetState(S::kRunning);
    for (const ScanMs& scan : t.scans) {
      w.io.readMs = scan.read;
      w.actions.lightMs = scan.light;
      w.actions.chartsMs = scan.charts;
      w.actions.mainMs = scan.main;
      w.io.writeMs = scan.write;
      w.Pass();
    }
    EXPECT_STREQ(Name(w.State()), "Running");
    EXPECT_EQ(w.Sys(SystemRow::kScanCount), static_cast<int32_t>(t.scans.size()));
    // The expectations hold after the last scan. A maximum whose time variable is not declared is
    // not updated: preset to 2, it stays 2 although the read took 7 ms.
    for (const auto& [name, value] : t.expected) EXPECT_EQ(w.DInt(name), value) << Utf8(name);
  }
}

// ---- The scan watchdog ---------------------------------------------------------------------------------------

TEST(ScanActions, AnExpiredWatchdogStopsTowardsAMajorFaultAndSkipsTheScanAndItsSave) {
  World w;
  w.ctl->SetState(S::kRunning);
  for (int32_t row : {SystemRow::kFaultRung, SystemRow::kFaultBlockId, SystemRow::kFaultBlockOffset,
                      SystemRow::kFaultVarId}) {
    // The fault location rows get a nonzero value so that the zeros expected below prove they were
    // cleared: a timeout belongs to no rung, block or variable.
    w.SetSys(row, 12);
  }
  w.SetSys(SystemRow::kScanCount, 4);
  ScanWatchdogFlag().store(1);
  w.Execute();
  EXPECT_STREQ(Name(w.State()), "Stopping");
  EXPECT_EQ(w.ctl->Stopping().nextState, w.ctl->GetState(S::kMajorFault));
  EXPECT_EQ(w.ctl->Stopping().withStopScans, 0u);
  EXPECT_EQ(w.Sys(SystemRow::kFaultCode), 7);
  for (int32_t row : {SystemRow::kFaultRung, SystemRow::kFaultBlockId, SystemRow::kFaultBlockOffset,
                      SystemRow::kFaultVarId}) {
    EXPECT_EQ(w.Sys(row), 0) << row;
  }
  EXPECT_TRUE(w.log.empty()) << "no I/O and no logic";
  EXPECT_EQ(w.Sys(SystemRow::kScanCount), 4);
  // This World has no retentive store, and a scan that tries to save without one sets bit 0x2000.
  // The clear bit therefore shows that no save was attempted.
  EXPECT_EQ(w.Status() & 0x2000u, 0u) << "no retentive save in that pass";
  EXPECT_TRUE(w.LogHas("Scan time has exceeded watchdog time"));
}

// The timeout ends the remaining stop scans at once, with 5 still to go. It replaces Stopped by
// MajorFault as the destination but leaves a requested ShutDown in place. The fault code is 7 in
// both cases.
TEST(ScanActions, AnExpiredWatchdogDuringStopScansEndsStoppingInAMajorFaultUnlessShutDownWasAsked) {
  for (const S requested : {S::kStopped, S::kShutDown}) {
    World w;
    w.SetSys(SystemRow::kStopScans, 5);
    w.ctl->SetState(S::kRunning);
    requested == S::kStopped ? w.ctl->CurrentState()->Stop() : w.ctl->CurrentState()->Shutdown();
    ScanWatchdogFlag().store(1);
    w.Execute();
    EXPECT_STREQ(Name(w.State()), "Stopping");
    EXPECT_EQ(w.ctl->Stopping().nextState, w.ctl->GetState(requested == S::kStopped ? S::kMajorFault : S::kShutDown));
    EXPECT_EQ(w.ctl->Stopping().withStopScans, 0u);
    EXPECT_EQ(w.Sys(SystemRow::kFaultCode), 7);
    EXPECT_TRUE(w.log.empty());
    EXPECT_EQ(w.Status() & 0x2000u, 0u) << "no retentive save in that pass";
    ScanWatchdogFlag().store(0);
    // No stop scans are left and the flag is down, so this second action finishes the stop and
    // enters the recorded destination.
    w.Execute();
    EXPECT_STREQ(Name(w.State()), requested == S::kStopped ? "MajorFault" : "ShutDown");
  }
}

// The period is compared at the end of a scan, and the timer restarts only when the time has
// changed. A restart on each scan would keep setting the watchdog back, so the tick count is
// watched beside the period.
TEST(ScanActions, AChangedWatchdogTimeRestartsTheWatchdogAtTheEndOfTheNextScanAndZeroStopsIt) {
  World w;
  w.SetSys(SystemRow::kWatchdogTime, 500);
  w.ctl->StartScanWatchdog();
  // The timer runs on a thread of its own, so its start and its ticks are awaited in real time, up
  // to 5 s, while the period itself passes in simulated time.
  ASSERT_TRUE(qztest::waitUntil([] { return PeriodicTimerRunning(); }, 5s));
  w.ctl->SetState(S::kRunning);
  // One period passes; the timer has served it.
  w.time.Advance(500);
  ASSERT_TRUE(qztest::waitUntil([] { return PeriodicTimerTicks() >= 1; }, 5s));
  // Scans with the same time leave the timer alone (a restarted timer counts from 0 again).
  for (int i = 0; i < 3; ++i) w.Execute();
  EXPECT_GE(PeriodicTimerTicks(), 1u);
  EXPECT_EQ(GetPeriodicTimerPeriodUs(), 500000u);

  w.SetSys(SystemRow::kWatchdogTime, 200);
  EXPECT_EQ(GetPeriodicTimerPeriodUs(), 500000u) << "nothing changes before the scan ends";
  w.Execute();
  EXPECT_EQ(GetPeriodicTimerPeriodUs(), 200000u);
  EXPECT_TRUE(qztest::waitUntil([] { return PeriodicTimerRunning(); }, 5s));

  // A time longer than the microsecond period can hold runs at the longest period and stays there.
  w.SetSys(SystemRow::kWatchdogTime, 5000000);
  w.Execute();
  // 5000000 ms would be 5000000000 microseconds, more than the 4294967295 that 32 bits hold. The
  // period is limited to the largest whole number of milliseconds that fits, 4294967 ms.
  EXPECT_EQ(GetPeriodicTimerPeriodUs(), 4294967000u);
  const uint64_t ticks = PeriodicTimerTicks();
  // The variable still holds 5000000 while the timer runs at the shorter limit. That difference
  // must not count as a change in the next scan, or the watchdog would start over each time.
  w.Execute();
  EXPECT_EQ(GetPeriodicTimerPeriodUs(), 4294967000u);
  EXPECT_GE(PeriodicTimerTicks(), ticks);

  w.SetSys(SystemRow::kWatchdogTime, 0);
  w.Execute();
  EXPECT_FALSE(PeriodicTimerRunning());
  EXPECT_EQ(GetPeriodicTimerPeriodUs(), 0u);
  w.Execute();
  w.Execute();
  EXPECT_FALSE(PeriodicTimerRunning()) << "0 leaves the watchdog stopped";
  EXPECT_STREQ(Name(w.State()), "Running");
}

// ---- Stopping ---------------------------------------------------------------------------------------------

TEST(ScanActions, WithoutStopScansStoppingEndsAtOnceInStopped) {
  World w;
  w.SetSys(SystemRow::kStopScans, 0);
  w.SetSys(SystemRow::kScanCount, 9);
  // Set by hand, because the test enters Running without going through the solver's start; the
  // stop has to bring it back to 0.
  w.ctl->SetSolverActive(1);
  w.ctl->SetState(S::kRunning);
  w.ctl->CurrentState()->Stop();
  ASSERT_STREQ(Name(w.State()), "Stopping");
  // With no stop scans to run, a single pass does the whole stop: the drivers first, then the
  // logic. Nothing is read or scanned, so the count keeps its 9.
  w.Pass();
  EXPECT_STREQ(Name(w.State()), "Stopped");
  EXPECT_EQ(w.log, (CallLog{"stop-drivers", "stop-logic"}));
  EXPECT_EQ(w.Sys(SystemRow::kScanCount), 9);
  EXPECT_FALSE(w.ctl->GetSystemBool(SystemRow::kStopPending));
  EXPECT_EQ(w.ctl->SolverActive(), 0u);
  EXPECT_EQ(w.ctl->Stopping().nextState, nullptr);
  EXPECT_TRUE(w.LogHas("Logic program solver stopped."));
}

// Three passes are needed for two stop scans. The first leaves 1 in #StopScans and the second
// leaves 0, yet the state is still Stopping; the third scans no more, stops the solver and writes
// the configured 2 back, so that the next stop has the same number.
TEST(ScanActions, StopScansRunUpToTheirNumberThenTheSolverStops) {
  World w;
  w.SetSys(SystemRow::kStopScans, 2);
  w.ctl->SetState(S::kRunning);
  w.ctl->CurrentState()->Stop();
  w.Pass();
  EXPECT_EQ(w.log, (CallLog{"read", "logic", "write"}));
  EXPECT_TRUE(w.ctl->GetSystemBool(SystemRow::kStopPending));
  EXPECT_EQ(w.Sys(SystemRow::kStopScans), 1);
  EXPECT_EQ(w.Sys(SystemRow::kScanCount), 1);
  w.Pass();
  EXPECT_EQ(w.Sys(SystemRow::kStopScans), 0);
  EXPECT_STREQ(Name(w.State()), "Stopping");
  w.Pass();
  EXPECT_STREQ(Name(w.State()), "Stopped");
  EXPECT_EQ(w.Count("logic"), 2);
  EXPECT_EQ(w.Sys(SystemRow::kStopScans), 2) << "the number is given back";
  EXPECT_FALSE(w.ctl->GetSystemBool(SystemRow::kStopPending));
}

TEST(ScanActions, StopScansEndAfterTenSecondsEvenWhenMoreAreLeft) {
  struct Case {
    uint32_t scanMs;
    int scans;
  };
  // Scans start at 0, 5000 (the one at 10000 ms does not run); at 0, 4000, 8000; at 0 .. 9999.
  for (const Case& t : {Case{5000, 2}, Case{4000, 3}, Case{9999, 2}}) {
    // The limit is checked before a scan starts, and a scan that has begun is completed. At 4000
    // ms the third scan starts at 8000 and ends at 12000, after which no fourth one starts. The
    // configured 50 is restored although most of them did not run.
    SCOPED_TRACE(t.scanMs);
    World w;
    w.SetSys(SystemRow::kStopScans, 50);
    w.actions.lightMs = t.scanMs;
    w.ctl->SetState(S::kRunning);
    w.ctl->CurrentState()->Stop();
    // The bound of 10 passes ends the loop even if the time limit fails, since 50 stop scans would
    // otherwise be run.
    for (int pass = 0; pass < 10 && w.State() == S::kStopping; ++pass) w.Pass();
    EXPECT_STREQ(Name(w.State()), "Stopped");
    EXPECT_EQ(w.Count("logic"), t.scans);
    EXPECT_EQ(w.Sys(SystemRow::kStopScans), 50);
  }
}

// Scans that follow each other without a pause, as when the drivers take longer than the target scan:
// an IPC request that comes while a scan runs (its request lock taken, waiting for the variables) is
// served before the next scan reads its inputs, in the running scans and in the stop scans. Simulated
// time stands, so the hand-over waits for the request however long the request thread takes to run.
TEST(ScanActions, ARequestThatComesDuringAScanIsServedBeforeTheNextScan) {
  constexpr int kScans = 20;
  for (const bool stopScans : {false, true}) {
    SCOPED_TRACE(stopScans ? "stop scans" : "running scans");
    World w;
    w.ctl->SetState(S::kRunning);
    if (stopScans) {
      // One more than the passes made below, so the controller is still in its stop scans at the
      // last pass. Simulated time stands, so their ten-second limit does not come into play.
      w.SetSys(SystemRow::kStopScans, kScans + 1);
      w.ctl->CurrentState()->Stop();
    }
    std::vector<std::thread> requests;
    // The hook runs inside the scan, with the variables held. The new thread takes the request
    // lock, reports itself and then blocks on the variables until the scan lets go. Its log entry
    // can therefore not come before this scan's write; that it comes before the next read is what
    // the test checks.
    w.io.onRead = [&] {
      std::atomic<bool> inProgress{false};
      requests.emplace_back([&] {
        // The request lock is taken before the variables, and the flag is raised between the two.
        // From then on the controller can see a request in progress that is waiting for it.
        IpcRequestLock::RequestGuard request(GetIpcRequestLock());
        inProgress.store(true);
        VariableLockGuard values;
        w.log.push_back("request");
      });
      // The request is in progress before the scan goes on.
      EXPECT_TRUE(qztest::waitUntil([&] { return inProgress.load(); }, 5s));
    };
    for (int i = 0; i < kScans; ++i) w.Pass();
    w.io.onRead = nullptr;
    // The joins come before the log is read, because the threads append to it under the variable
    // lock and the comparison below takes no lock.
    for (std::thread& t : requests) t.join();
    CallLog expected;
    for (int i = 0; i < kScans; ++i) expected.insert(expected.end(), {"read", "logic", "write", "request"});
    EXPECT_EQ(w.log, expected);
    EXPECT_EQ(GetIpcRequestLock().RequestsInProgress(), 0u);
  }
}

// The first pass is a good stop scan, since the result queue is empty. The shut-down then changes
// the destination, and the major chart fault in the second pass ends the stop scans without
// changing it again. The third pass stops the solver, which leaves two logic runs out of the five
// scans asked for.
TEST(ScanActions, AShutDownRequestedDuringStopScansEndsInShutDownEvenWhenAStopScanFaults) {
  World w;
  w.SetSys(SystemRow::kStopScans, 5);
  w.ctl->SetState(S::kRunning);
  w.ctl->CurrentState()->Stop();
  w.Pass();
  ASSERT_STREQ(Name(w.State()), "Stopping");
  w.ctl->CurrentState()->Shutdown();
  w.actions.results.push_back({0, 3, 0, 0});
  w.Pass();
  EXPECT_EQ(w.ctl->Stopping().nextState, w.ctl->GetState(S::kShutDown));
  EXPECT_EQ(w.ctl->Stopping().withStopScans, 0u) << "a fault ends the stop scans";
  w.Pass();
  EXPECT_STREQ(Name(w.State()), "ShutDown");
  EXPECT_EQ(w.Count("logic"), 2);
  // The shut-down gives the publisher count back, releases the program and unloads the drivers.
  GetPublisherRegistration().Update(true);
  // The registration is made first, so that the false expected after the shut-down proves a
  // release and not merely an initial state.
  ASSERT_TRUE(GetPublisherRegistration().Published());
  w.log.clear();
  w.Pass();
  EXPECT_STREQ(Name(w.State()), "Terminate");
  EXPECT_EQ(w.log, (CallLog{"release-program", "unload"}));
  EXPECT_FALSE(GetPublisherRegistration().Published());
}

struct StopFaultCase {
  // Called after the stop was requested, so the arranged failure meets a controller that is
  // already in Stopping.
  const char* name;
  std::function<void(World&)> arrange;
  S endWhenStopped;  // the end when Stop was asked; ShutDown wins over every fault but an internal one
  int32_t faultCode;  // -1: not checked
};

// One stop scan is configured, so the first pass scans and the second stops the drivers and the
// logic. The logic and I/O failures come up in the first pass, the two refusals in the second.
// Either way the drivers and the logic are each asked to stop once.
TEST(ScanActions, FaultsDuringStoppingDecideWhereItEndsWithoutOverridingAShutDown) {
  const std::vector<StopFaultCase> cases = {
      {"major logic fault", [](World& w) { w.actions.results.push_back({3, 0, 0, 0}); }, S::kMajorFault, -1},
      {"minor logic fault", [](World& w) { w.actions.results.push_back({0, 0, 2, 0}); }, S::kMinorFault, -1},
      {"inputs fail", [](World& w) { w.io.readResult = -1; }, S::kMajorFault, 9},
      {"outputs fail", [](World& w) { w.io.writeResult = -1; }, S::kMajorFault, 9},
      {"drivers do not stop", [](World& w) { w.io.stopResult = -1; }, S::kMajorFault, 9},
      {"the program refuses to stop", [](World& w) { w.app.stopLogicResult = 4; }, S::kMajorFault, 9},
      {"all succeed", [](World&) {}, S::kStopped, -1},
  };
  for (const StopFaultCase& t : cases) {
    for (const S requested : {S::kStopped, S::kShutDown}) {
      SCOPED_TRACE(std::string(t.name) + (requested == S::kStopped ? " / stop" : " / shut-down"));
      World w;
      w.SetSys(SystemRow::kStopScans, 1);
      w.ctl->SetState(S::kRunning);
      requested == S::kStopped ? w.ctl->CurrentState()->Stop() : w.ctl->CurrentState()->Shutdown();
      t.arrange(w);
      // Two passes are enough for these cases; the bound of 4 keeps a stop that does not finish
      // from looping without end.
      for (int pass = 0; pass < 4 && w.State() == S::kStopping; ++pass) w.Pass();
      const S end = requested == S::kShutDown ? S::kShutDown : t.endWhenStopped;
      EXPECT_STREQ(Name(w.State()), Name(end));
      if (t.faultCode >= 0) {
        EXPECT_EQ(w.Sys(SystemRow::kFaultCode), t.faultCode);
      }
      EXPECT_EQ(w.Count("stop-drivers"), 1) << "the drivers are stopped once, whatever failed";
      EXPECT_EQ(w.Count("stop-logic"), 1);
      EXPECT_FALSE(w.ctl->GetSystemBool(SystemRow::kStopPending));
      EXPECT_EQ(w.Sys(SystemRow::kStopScans), 1);
      // MajorFault sets its status bit on entry, so the clear bit also rules out that the state
      // was entered and left again on the way to another end.
      if (end != S::kMajorFault) {
        EXPECT_EQ(w.Status() & StatusBits::kMajorFault, 0u) << "the controller did not pass through MajorFault";
      }
    }
  }
}

// An internal fault does not go through the recorded destination: LoadError is entered in the same
// pass, with two of the three stop scans still to run.
TEST(ScanActions, AnInternalFaultOfAStopScanEntersLoadError) {
  World w;
  w.SetSys(SystemRow::kStopScans, 3);
  w.ctl->SetState(S::kRunning);
  w.ctl->CurrentState()->Stop();
  w.actions.results.push_back({0, 0, 1, 0});
  w.Pass();
  EXPECT_STREQ(Name(w.State()), "LoadError");
  EXPECT_TRUE(w.LogHas("Bad Switch"));
}

// ---- The retentive store ---------------------------------------------------------------------------------

TEST(ScanActions, WithoutARetentiveStoreEveryScanReportsItAndTheProgramKeepsRunning) {
  World w;
  w.ctl->SetState(S::kRunning);
  w.Execute();
  EXPECT_EQ(w.Sys(SystemRow::kFaultCode), 16);
  EXPECT_EQ(w.Status() & 0x2020u, 0x2020u);
  EXPECT_STREQ(Name(w.State()), "Running");
  // Without a store the header update reports 0 for both run flags, and the caller can go on; with
  // a store the same calls answer 1, as the next test shows.
  EXPECT_EQ(w.actions.UpdateRetentiveHeader(*w.ctl, 1), 0);
  EXPECT_EQ(w.actions.UpdateRetentiveHeader(*w.ctl, 0), 0);
  // Another fault code is kept.
  w.SetSys(SystemRow::kFaultCode, 3);
  w.Execute();
  EXPECT_EQ(w.Sys(SystemRow::kFaultCode), 3);
  EXPECT_EQ(w.Sys(SystemRow::kScanCount), 2);
}

// The header words checked here are 0 for the magic, 1 for the program's CRC, 4 for the run flag,
// 5 for the start mode and 6 for the forces. An update with 1 writes them all; an update with 0
// clears word 4 and leaves the start mode as it was.
TEST(ScanActions, TheRetentiveHeaderRecordsTheRunTheStartModeAndTheForces) {
  World w;
  RetentiveStore& store = w.OpenStore();
  ASSERT_TRUE(store.IsAvailable());
  w.ctl->SetStartMode(1);
  w.app.Db().EnableForces();
  EXPECT_EQ(w.actions.UpdateRetentiveHeader(*w.ctl, 1), 1);
  EXPECT_EQ(w.HeaderWord(0), kRetentiveMagic);
  EXPECT_EQ(w.HeaderWord(1), w.actions.Signature().crc);
  EXPECT_EQ(w.HeaderWord(4), 1u) << "valid";
  EXPECT_EQ(w.HeaderWord(5), 1u) << "start mode";
  EXPECT_EQ(w.HeaderWord(6), 1u) << "forces";
  EXPECT_EQ(w.actions.UpdateRetentiveHeader(*w.ctl, 0), 1);
  EXPECT_EQ(w.HeaderWord(4), 0u);
  EXPECT_EQ(w.HeaderWord(5), 1u) << "only the run flag changes";

  // A scan saves: no fault, the store's status in #SramStatus; a change of the forces rewrites the
  // header as running.
  w.actions.SetForcesSaved(1);
  w.ctl->SetStartMode(0);
  w.app.Db().DisableForces();
  // A value chosen to be overwritten: the scan has to replace it with the store's own status.
  w.SetSys(SystemRow::kSramStatus, 77);
  w.ctl->SetState(S::kRunning);
  w.Execute();
  EXPECT_EQ(w.Sys(SystemRow::kFaultCode), 0);
  EXPECT_EQ(w.Status() & 0x2000u, 0u);
  EXPECT_EQ(w.Sys(SystemRow::kSramStatus), store.GetStatus());
  EXPECT_EQ(w.actions.ForcesSaved(), 0u);
  EXPECT_EQ(w.HeaderWord(4), 1u);
  EXPECT_EQ(w.HeaderWord(5), 0u);
  EXPECT_EQ(w.HeaderWord(6), 0u);

  // Stopping ends with the header marked as not running.
  w.SetSys(SystemRow::kStopScans, 0);
  w.ctl->CurrentState()->Stop();
  w.Pass();
  EXPECT_STREQ(Name(w.State()), "Stopped");
  EXPECT_EQ(w.HeaderWord(4), 0u);
  EXPECT_EQ(w.Sys(SystemRow::kFaultCode), 0);
}

// ---- The run-file check and the shut-down ------------------------------------------------------------------

TEST(ScanActions, TheRunFileCheckRecordsTheSignatureOfAReadableRunFile) {
  World w;
  const std::filesystem::path folder = w.panel.root() / "gen";
  std::string output;
  ASSERT_TRUE(WriteGeneratorRun(PresetRun("minimal"), folder, &output)) << output;
  const std::filesystem::path file = folder / "qzControl.run";
  w.actions.SetProgramRunFile(platform::fromUtf8(file.string()));
  EXPECT_EQ(w.actions.CheckRunFile(*w.ctl), 1);
  const RunFileSignature first = w.actions.Signature();
  EXPECT_EQ(first.valid, 1u);
  EXPECT_EQ(first.size, std::filesystem::file_size(file));

  // A file that is not a run file is not recorded.
  {
    // Opening for both reading and writing keeps the content, so just the first four bytes are
    // replaced and the file keeps its size.
    std::fstream damaged(file, std::ios::in | std::ios::out | std::ios::binary);
    // The length is given explicitly, because the text consists of zero bytes and would count as
    // empty if it were written as a string.
    damaged.write("\0\0\0\0", 4);
  }
  EXPECT_EQ(w.actions.CheckRunFile(*w.ctl), 0);
  EXPECT_EQ(w.actions.Signature().crc, first.crc);
  // Neither file: 0, and the storage card's path is the project name.
  std::filesystem::remove(file);
  EXPECT_EQ(w.actions.CheckRunFile(*w.ctl), 0);
  EXPECT_EQ(w.app.GetProjectName(), BasicControllerActions::kStorageCardRunFile);
}

// ---- A real program ------------------------------------------------------------------------------------------

// The charts of the build list, made by the test's factory: each notes, when it runs, its name and
// what the ladder and MAIN had counted by then.
struct ChartVisit {
  std::string chart;
  int32_t ladder;
  int32_t main;
};
class OrderChart : public SfcChart {
 public:
  // The charts are made by a factory that takes no arguments, so the test reaches them through
  // these static members. Both pointers must be set before the first scan, since Scan uses them
  // unchecked, and they refer to variables of the program loaded at that time.
  static inline DIntVariable* ladder = nullptr;  // counted by the ladder's subroutine every scan
  static inline DIntVariable* main = nullptr;    // counted by MAIN every scan
  static inline std::vector<ChartVisit> visits;
  // No file is read: the chart takes its name from the last part of the path, so a path that ends
  // in /Fill gives Fill. A path without a separator is kept whole, because npos + 1 wraps to 0.
  void Load(const std::u16string& path) override {
    name_ = Utf8(path.substr(path.find_last_of(u"\\/") + 1));
    loaded_ = true;
  }
  int32_t Scan() override {
    visits.push_back({name_, ladder->GetValue(), main->GetValue()});
    return 0;
  }
  // Handled like any other scan, so the visits include the first one and their number matches the
  // scan count.
  int32_t FirstScan() override { return Scan(); }

 private:
  std::string name_;
};

// A ladder with a counting subroutine; MAIN counts, FBDMAIN copies MAIN's count (so it shows that MAIN
// ran before it).
const char kOrderProject[] = R"({
    "project": {"target": "Order", "second": "qzControl"},
    "variables": [
      {"name": "Toggle", "type": "Bool"}, {"name": "Rises", "type": "DInt"},
      {"name": "SubRuns", "type": "DInt"}, {"name": "IlCount", "type": "DInt"},
      {"name": "FbdCopy", "type": "DInt"}, {"name": "#WatchdogTime", "init": 0}
    ],
    "labels": [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"},
               {"id": 2, "type": 11, "name": "Tally"}, {"id": 3, "type": 29, "name": "MAIN"},
               {"id": 4, "type": 35, "name": "FBDMAIN"}],
    "program": {"name": "Order", "cells": 8, "rungs": [
      {"label": "Start", "ops": [["contact_not", "Toggle"], ["coil", "Toggle"]]},
      {"ops": [["rise", "Toggle", 1], ["op", 96, "Rises"]]},
      {"ops": [["call", "Tally"]]},
      {"label": "End"},
      {"label": "Tally", "ops": [["op", 56, "SubRuns", {"k": 1}, "SubRuns"], ["ret"]]}
    ]},
    "il": {"il_labels": 0, "blocks": [
      {"label": "MAIN", "ops": [["op", 137, "IlCount"], ["op", 56, {"k": 1}], ["op", 142, "IlCount"]]},
      {"label": "FBDMAIN", "ops": [["op", 137, "IlCount"], ["op", 142, "FbdCopy"]]}
    ]}
  })";

// The order within a scan is read from counters. A chart that sees the ladder's count already
// raised and MAIN's not yet raised must have run between the two, and FBDMAIN's copy equals MAIN's
// count only if it ran after it.
TEST(ScanActions, ALoadedLadderProgramScansInOrderLadderChartsMainFbd) {
  struct FactoryScope {
    // The factory is process-wide, so the former one is kept and put back. The scope object is
    // declared before the fixture and so outlives it, which leaves the factory in place for as
    // long as the application exists.
    FactoryScope() { previous = SetSfcChartFactory([]() -> SfcChart* { return new OrderChart(); }); }
    ~FactoryScope() { SetSfcChartFactory(previous); }
    SfcChartFactory previous;
  } factory;
  ProgramFixture f;
  // The ladder of kOrderProject; two charts from the build list.
  ASSERT_TRUE(f.WriteDescription(kOrderProject)) << f.Generator();
  // The build list must be in the project folder before the application starts, because the load
  // creates the charts from it. Its two lines give the two charts, in slot order.
  ProgramFixture::WriteText(f.ProjectFolder() / "BUILD.INC", "Fill 0, 0, 1\nDrain 0, 0, 1\n");
  f.StartApp();
  ASSERT_EQ(f.PassUntil(S::kReady), S::kReady) << f.LogText();
  ASSERT_EQ(f.App().GetProgramStoreHost()->GetActiveStore()->GetChartCount(), 2u);
  // Looked up after the load, when the variables exist, and before the start command, when the
  // charts begin to use them. The visits are static as well and are cleared for the same reason.
  OrderChart::ladder = static_cast<DIntVariable*>(f.Find("SubRuns"));
  OrderChart::main = static_cast<DIntVariable*>(f.Find("IlCount"));
  OrderChart::visits.clear();
  ASSERT_NE(OrderChart::ladder, nullptr);
  ASSERT_NE(OrderChart::main, nullptr);

  f.Command(ControllerCommand::kStart, 0);
  ASSERT_EQ(f.PassUntil(S::kRunning), S::kRunning) << f.LogText();
  constexpr int kScans = 6;
  while (f.DInt("#ScanCount") < kScans) ASSERT_TRUE(f.Pass());
  EXPECT_EQ(f.State(), S::kRunning) << f.LogText();
  EXPECT_EQ(f.DInt("SubRuns"), kScans);
  EXPECT_EQ(f.DInt("IlCount"), kScans);
  EXPECT_EQ(f.DInt("FbdCopy"), kScans) << "FBDMAIN runs after MAIN";
  // The first rung inverts Toggle in each scan, so it is on after scans 1, 3 and 5 and the rising
  // edge is counted 3 times in 6 scans. An odd kScans would need rounding up here.
  EXPECT_EQ(f.DInt("Rises"), kScans / 2);
  ASSERT_EQ(OrderChart::visits.size(), static_cast<size_t>(2 * kScans));
  for (int i = 0; i < 2 * kScans; ++i) {
    // Two visits belong to each scan: indexes 0 and 1 are scan 1, and index 5 is Drain in scan 3.
    // There the ladder has counted 3 and MAIN still 2.
    const int scan = i / 2 + 1;
    EXPECT_EQ(OrderChart::visits[i].chart, i % 2 == 0 ? "Fill" : "Drain") << "charts run in slot order";
    EXPECT_EQ(OrderChart::visits[i].ladder, scan) << "the ladder ran before the charts in scan " << scan;
    EXPECT_EQ(OrderChart::visits[i].main, scan - 1) << "MAIN had not yet run in scan " << scan;
  }
  // A stop (the pass that takes the command scans once more): the program ends in Stopped.
  f.Command(ControllerCommand::kStop, 0);
  EXPECT_EQ(f.PassUntil(S::kStopped), S::kStopped) << f.LogText();
  // Compared with #ScanCount and not with kScans, because scans go on while the stop is carried
  // out. The equality shows that the ladder ran once in each of them too.
  EXPECT_EQ(f.DInt("SubRuns"), f.DInt("#ScanCount"));
  f.StopApp();
}

// ---- The generator's runs of these tests (made at build time) -----------------------------------------------

QZ_GENERATOR_RUNS(ScanActionRuns) { return {DescriptionRun(kOrderProject), PresetRun("minimal")}; }

}  // namespace
}  // namespace control::testing
