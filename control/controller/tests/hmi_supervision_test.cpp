// The HMI supervision and the low-memory reboot: the settings' clamps and reports, the check period, the
// low-memory reboot through an injected memory reader, the heartbeat watch, and restarts on the simulated
// clock: of an HMI played by hmi_stub over the IPC command server's local channel, of a program that
// never writes its id (three starts, then a reboot request), and of an id that names another program.
#include "control/controller/hmi_supervision.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "control/base/clock.h"
#include "control/base/event_log.h"
#include "control/controller/control_app.h"
#include "control/controller/tests/controller_harness.h"
#include "control/server/ipc_server.h"
#include "control/server/ipc_transport_api.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/performance_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable_database.h"
#include "platform/power/power.h"
#include "platform/process/process.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace control::testing {
namespace {

using namespace std::chrono_literals;
constexpr int32_t kSupervisionPool = 2;

struct Declaration {
  std::u16string name;
  uint32_t type;
};

// Every supervision variable of the table.
const std::vector<Declaration> kAll = {
    {u"KovVantorRestartEnabled", VarType::kBool},     {u"KovVantorRestartWatchdog", VarType::kDInt},
    {u"KovVantorRestartInterval", VarType::kDInt},    {u"KovVantorRestartProcessId", VarType::kString},
    {u"KovVantorRestartCount", VarType::kDInt},       {u"KovVantorRestartLast", VarType::kDateTime},
    {u"KovLowMemoryRebootEnabled", VarType::kBool},   {u"KovLowMemoryRebootThreshold", VarType::kDInt},
    {u"KovLowMemoryRebootCount", VarType::kDInt},     {u"KovLowMemoryRebootLast", VarType::kDateTime},
};

// A panel of its own, the simulated clock in force, and an application whose database holds the
// declared variables. The supervision under test is the controller's own.
class Supervision : public ::testing::Test {
 protected:
  Supervision() {
    platform::setClock(&sim_);
    ResetClockState();
    ::unsetenv(platform::kRebootActionVariable);
  }
  ~Supervision() override {
    platform::setMemoryReader({});
    app_.reset();
    platform::setClock(nullptr);
    ResetClockState();
  }

  void Declare(const std::vector<Declaration>& names) {
    ControlAppOptions options;
    options.actions = &actions_;
    app_.reset();  // one application at a time
    app_ = std::make_unique<ControlApp>(options);
    VariableDatabase& db = Db();
    ASSERT_TRUE(db.Resize(static_cast<int32_t>(names.size())));
    for (size_t i = 0; i < names.size(); ++i) {
      Variable* v = nullptr;
      switch (names[i].type) {
        case VarType::kBool: v = new (kSupervisionPool) BoolVariable(); break;
        case VarType::kDInt: v = new (kSupervisionPool) DIntVariable(); break;
        case VarType::kString: v = new (kSupervisionPool) StringVariable(kSupervisionPool); break;
        case VarType::kDateTime: v = new (kSupervisionPool) DateTimeVariable(); break;
      }
      ASSERT_NE(v, nullptr);
      ASSERT_EQ(db.AddVariable(static_cast<uint32_t>(i), names[i].name, v, 1, 0), 1);
    }
    db.BuildNameHash();
    BindPerformanceVariables(db);
  }

  VariableDatabase& Db() { return app_->GetVariableDatabase(); }
  HmiSupervision& Sup() { return app_->GetController().Supervision(); }
  std::u16string Log() { return app_->GetEventLog().Text(); }
  bool Logged(std::u16string_view text) { return Log().find(text) != std::u16string::npos; }

  Variable* Named(std::u16string_view name) { return Db().FindByName(name); }
  int32_t DInt(std::u16string_view name) {
    VariableLockGuard lock;
    return GetDIntValue(Named(name));
  }
  void SetDInt(std::u16string_view name, int32_t value) {
    VariableLockGuard lock;
    Variable* v = Named(name);
    if (v->GetType() == VarType::kBool) {
      static_cast<BoolVariable*>(v)->SetValue(static_cast<uint32_t>(value));
    } else {
      static_cast<DIntVariable*>(v)->SetValue(value);
    }
  }
  std::string Text(std::u16string_view name) {
    VariableLockGuard lock;
    auto* v = static_cast<StringVariable*>(Named(name));
    return platform::toUtf8(std::u16string_view(v->Data(), v->Length()));
  }
  void SetText(std::u16string_view name, std::string_view text) {
    const std::u16string t = platform::fromUtf8(text);
    VariableLockGuard lock;
    static_cast<StringVariable*>(Named(name))->Assign(static_cast<uint32_t>(t.size()), t.data(), 0);
  }
  int32_t Year(std::u16string_view name) {
    VariableLockGuard lock;
    return GetDIntValue(Named(name)->GetElement(0));
  }
  uint32_t NowMs() { return static_cast<uint32_t>(sim_.monotonicNs() / 1000000u); }
  void Advance(std::chrono::milliseconds step) { sim_.advance(step); }
  // One supervision step at the simulated time, with a target scan of 10 ms.
  void Step() { Sup().Step(10, NowMs() + 1); }

  // Moves simulated time on by `first`, then by `step` at a time, until `done` holds, giving the restart
  // thread real time to act after each move. The thread may begin a wait only after the move that was
  // meant to end it (it counts or clears, the test sees it and moves on, then the thread's wait begins):
  // that wait then ends at a later step. At most one step may fall inside the wait that follows what
  // `done` sees. The simulated milliseconds moved, or -1 when `done` did not hold within `limit`.
  int64_t AdvanceUntil(const std::function<bool()>& done, std::chrono::milliseconds first,
                       std::chrono::milliseconds step, std::chrono::milliseconds limit) {
    std::chrono::milliseconds moved{0};
    for (std::chrono::milliseconds next = first; moved + next <= limit; next = step) {
      Advance(next);
      moved += next;
      if (qztest::waitUntil(done, 100ms)) return moved.count();
    }
    return -1;
  }
  std::function<bool()> CountIs(int32_t count) {
    return [this, count] { return DInt(u"KovVantorRestartCount") == count; };
  }
  std::function<bool()> RestartEnded() {
    return [this] { return !Sup().RestartInProgress(); };
  }

  // Lets the heartbeat stand still for longer than the interval (10 minutes), with a step at each end.
  void StallPastInterval() {
    Step();
    Advance(10min + 1s);
    Step();
  }

  qztest::TempPanel panel_;
  platform::SimClock sim_;
  ScriptedActions actions_;
  std::unique_ptr<ControlApp> app_;
};

TEST_F(Supervision, SettingsAreClampedWithTheirTexts) {
  struct Case {
    std::u16string name;
    int32_t value;
    int32_t stored;
    std::u16string text;
  };
  const Case cases[] = {
      {u"KovVantorRestartInterval", 5, 10,
       u" Variable KovVantorRestartInterval is set too low. Setting to lower limit of 10 minutes."},
      {u"KovVantorRestartInterval", -1, 1440,
       u" Variable KovVantorRestartInterval is set too high. Setting to upper limit of 1440 minutes."},
      {u"KovVantorRestartInterval", 30, 30, u""},
      {u"KovLowMemoryRebootThreshold", 2000, 1024,
       u" Variable KovLowMemoryRebootThreshold is set too high.  Setting to upper limit of 1024 KB."},
      {u"KovLowMemoryRebootThreshold", 64, 128,
       u" Variable KovLowMemoryRebootThreshold is set too low.  Setting to lower limit of 128 KB."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.name) + " = " + std::to_string(c.value));
    Declare(kAll);
    SetDInt(u"KovVantorRestartEnabled", 1);
    SetDInt(u"KovLowMemoryRebootEnabled", 1);
    SetDInt(u"KovVantorRestartInterval", 10);
    SetDInt(u"KovLowMemoryRebootThreshold", 256);
    SetDInt(c.name, c.value);
    Sup().CheckWatchdogSettings();
    EXPECT_EQ(DInt(c.name), c.stored);
    if (!c.text.empty()) {
      EXPECT_TRUE(Logged(c.text)) << platform::toUtf8(Log());
    }
    if (c.name == u"KovVantorRestartInterval") {
      EXPECT_EQ(Sup().RestartIntervalMs(), static_cast<uint32_t>(c.stored) * 60000u);
    } else {
      EXPECT_EQ(Sup().LowMemoryThreshold(), static_cast<uint32_t>(c.stored) * 1024u);
    }
  }
  // A threshold of 2000 KB reads 1024 KB, 1,048,576 bytes, also from the first setting of a load.
  Declare(kAll);
  SetDInt(u"KovLowMemoryRebootEnabled", 1);
  SetDInt(u"KovLowMemoryRebootThreshold", 2000);
  Sup().CheckWatchdogSettings();
  EXPECT_EQ(Sup().LowMemoryThreshold(), 1048576u);
}

TEST_F(Supervision, CheckPeriodFollowsTheIntervalAndTheTargetScan) {
  Declare(kAll);
  SetDInt(u"KovVantorRestartInterval", 10);
  Sup().CheckWatchdogSettings();
  Sup().ComputeCheckPeriod(10);
  EXPECT_EQ(Sup().PassesPerCheck(), 20000u);
  Sup().ComputeCheckPeriod(0);  // taken as 100 ms
  EXPECT_EQ(Sup().PassesPerCheck(), 2000u);
}

TEST_F(Supervision, TheLoopStepsAfterSixPassesThenEveryPassesPerCheck) {
  ControllerHarness h;
  VariableDatabase& db = h.App().GetVariableDatabase();
  h.OnController([&](Controller& c) {
    const int32_t first = db.GetCount();
    ASSERT_TRUE(db.Resize(first + 2));
    ASSERT_EQ(db.AddVariable(first, u"KovVantorRestartEnabled", new (kSupervisionPool) BoolVariable(), 1, 0), 1);
    ASSERT_EQ(db.AddVariable(first + 1, u"KovVantorRestartInterval", new (kSupervisionPool) DIntVariable(), 1, 0), 1);
    db.BuildNameHash();
    BindPerformanceVariables(db);
  });
  for (int i = 0; i < 5; ++i) h.Pass();
  EXPECT_EQ(h.Ctl().Supervision().PassesPerCheck(), 5u) << "no step within the first five passes";
  EXPECT_EQ(h.LogText().find(u"KovVantorRestartProcessId"), std::u16string::npos);
  h.Pass();
  // The sixth pass stepped: the interval 0 became 10 minutes, the watch switched itself off.
  EXPECT_NE(h.LogText().find(u" No KovVantorRestartProcessId variable defined.  Disabling auto Vantor Runtime "
                             u"watchdog feature."),
            std::u16string::npos);
  EXPECT_NE(h.LogText().find(u" No KovVantorRestartWatchdog variable defined, Disabling auto Vantor Runtime "
                             u"watchdog feature."),
            std::u16string::npos);
  EXPECT_EQ(db.GetPerformanceSlot(kKovVantorRestartEnabled), nullptr) << "the binding is dropped";
  EXPECT_EQ(h.Ctl().Supervision().PassesPerCheck(), 200000u / h.Ctl().EffectiveTargetScan());
}

TEST_F(Supervision, LowMemoryRebootsThroughTheInjectedReader) {
  Declare(kAll);
  uint64_t free = 200 * 1024;
  platform::setMemoryReader([&] { return free; });
  SetDInt(u"KovLowMemoryRebootThreshold", 256);
  const uint64_t before = platform::rebootRequestCount();
  Step();  // not enabled: nothing
  EXPECT_EQ(platform::rebootRequestCount(), before);
  SetDInt(u"KovLowMemoryRebootEnabled", 1);
  free = 256 * 1024;
  Step();  // at the threshold: enough
  EXPECT_EQ(platform::rebootRequestCount(), before);
  free = 256 * 1024 - 1;
  Step();
  EXPECT_EQ(platform::rebootRequestCount(), before + 1);
  EXPECT_EQ(DInt(u"KovLowMemoryRebootCount"), 1);
  EXPECT_EQ(Year(u"KovLowMemoryRebootLast"), 2024) << "the simulated clock's local time";
  EXPECT_NE(qztest::readFile(panel_.root() / platform::kRebootRequestsFile).find("low memory"), std::string::npos);
  EXPECT_FALSE(Logged(u"reboot")) << "no event-log text";
}

TEST_F(Supervision, AHeartbeatThatMovesOrAnEmptyIdStartsNoRestart) {
  Declare(kAll);
  SetDInt(u"KovVantorRestartEnabled", 1);
  SetDInt(u"KovVantorRestartInterval", 10);
  SetText(u"KovVantorRestartProcessId", "4242");
  for (int i = 0; i < 10; ++i) {  // 50 minutes, the heartbeat moving at every step
    SetDInt(u"KovVantorRestartWatchdog", i + 1);
    Step();
    Advance(5min);
  }
  SetText(u"KovVantorRestartProcessId", "");
  StallPastInterval();
  Advance(10min + 1s);
  Step();
  EXPECT_EQ(Sup().RestartsStarted(), 0u);
  // Switched off: nothing is watched even with every variable there.
  SetDInt(u"KovVantorRestartEnabled", 0);
  SetText(u"KovVantorRestartProcessId", "4242");
  StallPastInterval();
  EXPECT_EQ(Sup().RestartsStarted(), 0u);
}

TEST_F(Supervision, ThreeStartsWithoutAnIdReportAndRequestOneReboot) {
  Declare(kAll);
  ASSERT_TRUE(HmiSupervision::WriteHmiProgramSetting(platform::fromUtf8(qztest::findProgram("true").string())));
  SetDInt(u"KovVantorRestartEnabled", 1);
  SetDInt(u"KovLowMemoryRebootEnabled", 1);
  SetDInt(u"KovVantorRestartInterval", 10);
  SetText(u"KovVantorRestartProcessId", "999999");  // no such process: nothing to end
  const uint64_t before = platform::rebootRequestCount();
  StallPastInterval();
  ASSERT_EQ(Sup().RestartsStarted(), 1u);
  ASSERT_TRUE(qztest::waitUntil([&] { return Text(u"KovVantorRestartProcessId").empty(); }, 10s));
  // The first start 10 s after the id was cleared, the next two 10 minutes apart, and the end 10 minutes
  // after the last.
  ASSERT_GE(AdvanceUntil(CountIs(1), 10s, 1s, 1min), 10000);
  EXPECT_EQ(Year(u"KovVantorRestartLast"), 2024);
  constexpr auto kStep = 10s;
  for (int attempt = 2; attempt <= 3; ++attempt) {
    ASSERT_GE(AdvanceUntil(CountIs(attempt), 10min, kStep, 30min), (10min - kStep).count()) << attempt;
    EXPECT_EQ(Year(u"KovVantorRestartLast"), 2024);
  }
  ASSERT_GE(AdvanceUntil(RestartEnded(), 10min, kStep, 30min), (10min - kStep).count());
  EXPECT_EQ(DInt(u"KovVantorRestartCount"), 3);
  EXPECT_TRUE(Logged(u" Unable to start Vantor after 3 tries.")) << platform::toUtf8(Log());
  EXPECT_EQ(platform::rebootRequestCount(), before + 1);
  EXPECT_EQ(DInt(u"KovLowMemoryRebootCount"), 1);
}

TEST_F(Supervision, OneRestartAtATime) {
  Declare(kAll);
  ASSERT_TRUE(HmiSupervision::WriteHmiProgramSetting(platform::fromUtf8(qztest::findProgram("true").string())));
  SetDInt(u"KovVantorRestartEnabled", 1);
  SetText(u"KovVantorRestartProcessId", "999999");
  StallPastInterval();
  ASSERT_EQ(Sup().RestartsStarted(), 1u);
  ASSERT_TRUE(qztest::waitUntil([&] { return Text(u"KovVantorRestartProcessId").empty(); }, 10s));
  ASSERT_GE(AdvanceUntil(CountIs(1), 10s, 1s, 1min), 10000);
  // The new HMI writes its id, then hangs at once, while the restart still waits out its attempt.
  // The restart began 10 s ago and waits until 610 s (a second less when a step of the wait above fell
  // into it); the heartbeat stood still from its start.
  SetText(u"KovVantorRestartProcessId", "999998");
  Step();
  Advance(9min);
  Step();
  Advance(55s);
  Step();  // 605 s: more than the interval without a heartbeat, while the restart still waits
  EXPECT_TRUE(Sup().RestartInProgress());
  EXPECT_EQ(Sup().RestartsStarted(), 1u) << "no second restart while one runs";
  ASSERT_GT(AdvanceUntil(RestartEnded(), 10s, 10s, 20min), 0);
  EXPECT_EQ(DInt(u"KovVantorRestartCount"), 1);
  StallPastInterval();
  EXPECT_EQ(Sup().RestartsStarted(), 2u) << "the next stall restarts again";
  // The second restart runs as the first did: it clears the id and starts the program after its delay.
  ASSERT_TRUE(qztest::waitUntil([&] { return Text(u"KovVantorRestartProcessId").empty(); }, 10s));
  ASSERT_GE(AdvanceUntil(CountIs(2), 10s, 1s, 1min), 10000);
}

TEST_F(Supervision, AnIdOfAnotherProgramIsReportedAndNeverEnded) {
  Declare(kAll);
  ASSERT_TRUE(HmiSupervision::WriteHmiProgramSetting(platform::fromUtf8(qztest::findProgram("true").string())));
  qztest::Child sleeper = qztest::spawnProgram(qztest::findProgram("sleep").string(), {"1000"});
  ASSERT_GT(sleeper.pid(), 0);
  SetDInt(u"KovVantorRestartEnabled", 1);
  SetText(u"KovVantorRestartProcessId", std::to_string(sleeper.pid()));
  StallPastInterval();
  ASSERT_TRUE(qztest::waitUntil([&] { return Text(u"KovVantorRestartProcessId").empty(); }, 10s));
  EXPECT_TRUE(Logged(u" Process " + platform::fromUtf8(std::to_string(sleeper.pid())) +
                     u" named by KovVantorRestartProcessId is not the HMI program"))
      << platform::toUtf8(Log());
  ASSERT_GE(AdvanceUntil(CountIs(1), 10s, 1s, 1min), 10000) << "the restart goes on";
  EXPECT_TRUE(platform::processRunning(sleeper.pid())) << "the sleep was not ended";
  // The supervision's end cuts the restart's waits short.
  app_.reset();
  EXPECT_TRUE(platform::processRunning(sleeper.pid()));
}

// The HMI is hmi_stub in Runtime's place on the panel; it writes its id and heartbeat through the IPC
// command server's local channel.
TEST_F(Supervision, AStalledHmiIsEndedAndStartedAgain) {
  Declare(kAll);
  const std::filesystem::path software = panel_.root() / "Flash Storage" / "qzVantorRuntime" / "Software";
  std::filesystem::create_directories(software);
  std::filesystem::copy_file(qztest::binDir() / "hmi_stub", software / "Runtime");
  const std::filesystem::path stall = panel_.root() / "stall";
  ::setenv("HMI_STUB_STALL", stall.c_str(), 1);
  ::setenv("HMI_STUB_LIFETIME_S", "60", 1);
  GetIpcTransportApi().SetLibraryFolder(qztest::binDir());
  ASSERT_TRUE(StartIpcServer(*app_));
  SetDInt(u"KovVantorRestartEnabled", 1);

  std::string error;
  const platform::ProcessId first = platform::startProcess(kDefaultHmiProgram, u"", {}, &error);
  ASSERT_GT(first, 0) << error;
  ASSERT_TRUE(qztest::waitUntil([&] { return Text(u"KovVantorRestartProcessId") == std::to_string(first); }, 20s));
  // While it beats, an hour passes without a restart.
  for (int i = 0; i < 12; ++i) {
    const int32_t seen = DInt(u"KovVantorRestartWatchdog");
    ASSERT_TRUE(qztest::waitUntil([&] { return DInt(u"KovVantorRestartWatchdog") != seen; }, 10s));
    Step();
    Advance(5min);
  }
  EXPECT_EQ(Sup().RestartsStarted(), 0u);

  std::ofstream(stall.string()) << "stalled\n";
  const int32_t stopped = DInt(u"KovVantorRestartWatchdog");
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(qztest::waitUntil([&] { return DInt(u"KovVantorRestartWatchdog") == stopped; }, 5s));
  StallPastInterval();
  ASSERT_EQ(Sup().RestartsStarted(), 1u);
  EXPECT_EQ(DInt(u"KovVantorRestartWatchdog"), 0);
  EXPECT_TRUE(qztest::waitUntil([&] { return !platform::processRunning(first); }, 10s)) << "the stalled HMI is ended";
  // The restart clears the id once the process has ended, a moment after it is seen gone.
  EXPECT_TRUE(qztest::waitUntil([&] { return Text(u"KovVantorRestartProcessId").empty(); }, 10s));
  ASSERT_GE(AdvanceUntil(CountIs(1), 10s, 1s, 1min), 10000);
  ASSERT_TRUE(qztest::waitUntil([&] { return !Text(u"KovVantorRestartProcessId").empty(); }, 20s))
      << "the new HMI writes its id";
  const int32_t second = std::stoi(Text(u"KovVantorRestartProcessId"));
  EXPECT_NE(second, first);
  EXPECT_EQ(Year(u"KovVantorRestartLast"), 2024);
  ASSERT_GE(AdvanceUntil(RestartEnded(), 10min, 10s, 30min), (10min - 10s).count());
  EXPECT_EQ(DInt(u"KovVantorRestartCount"), 1) << "one start was enough";
  EXPECT_FALSE(Logged(u"Unable to start"));

  StopIpcServer();
  EXPECT_TRUE(qztest::waitUntil([&] { return !platform::processRunning(second); }, 20s))
      << "the stub ends when its controller goes";
  GetIpcTransportApi().SetLibraryFolder({});
  ::unsetenv("HMI_STUB_STALL");
}

}  // namespace
}  // namespace control::testing
