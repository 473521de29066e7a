// The force indicators against the force table through the controller's life: #ForceCount and the
// forces-enabled bit of #Status follow the table after starts, stops, resets and power-ups, and the
// counters of what happened since the load (#EditCount, #OCLScan) keep their counts when the program
// starts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "control/controller/tests/program_fixture.h"
#include "control/variables/force_table.h"
#include "control/variables/status_word.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"

namespace control::testing {
namespace force_indicators {
namespace {

// Two forces from the run file (Held, Valves[5]) with forces enabled; Spare and the retentive Kept are
// free for a client's forces. #Platform is declared so that the program can read it.
const char kProject[] = R"({
  "solver": {"name": "Solver", "forces_enabled": 1},
  "variables": [
  {"name": "#WatchdogTime", "init": 0},
  {"name": "#Platform", "type": "DInt", "init": 1},
  {"name": "Held", "type": "Bool", "retentive": true, "force": 1},
  {"name": "Valves", "type": "Bool", "dims": [8], "force": {"5": 1}},
  {"name": "Spare", "type": "Bool"},
  {"name": "Kept", "type": "Bool", "retentive": true},
  {"name": "Plain", "type": "DInt", "init": 7}
  ]})";

VariableDatabase& Db(ProgramFixture& f) { return f.App().GetVariableDatabase(); }

int32_t TableCount(ProgramFixture& f) { return Db(f).GetForceTable().Count(); }

uint32_t EditCount(ProgramFixture& f) { return static_cast<uint32_t>(f.Ctl().GetSystemDInt(SystemRow::kEditCount)); }

// What a client reads of the forces must be what the table holds.
void ExpectIndicatorsFollowTheTable(ProgramFixture& f, int32_t entries, bool enabled) {
  ASSERT_EQ(TableCount(f), entries) << "the table itself";
  ASSERT_EQ(Db(f).AreForcesEnabled() != 0, enabled) << "the table itself";
  EXPECT_EQ(f.DInt("#ForceCount"), entries);
  EXPECT_EQ((f.Status() & StatusBits::kForcesEnabled) != 0, enabled) << std::hex << "#Status 0x" << f.Status();
}

void ForceName(ProgramFixture& f, const char16_t* name) {
  ASSERT_NE(Db(f).SetForce(Db(f).FindIdByName(name), 0, 1), 0);
}

// A start; Plain is changed first, so that the start has an initial value to give back.
void Start(ProgramFixture& f) {
  f.SetDInt("Plain", 99);
  f.Command(ControllerCommand::kStart, 1);
  ASSERT_EQ(f.PassUntil(StateId::kRunning, 4), StateId::kRunning) << f.LogText();
}

void Stop(ProgramFixture& f) {
  f.Command(ControllerCommand::kStop, 0);
  ASSERT_EQ(f.PassUntil(StateId::kStopped, 4), StateId::kStopped) << f.LogText();
}

// One step of the controller's life and what the table holds after it. `countsKept`: #EditCount and
// #OCLScan read what they read before the step (a start counts nothing and forgets nothing); a load
// starts them at 0, a change of the forces counts in #EditCount.
struct Step {
  const char* name;
  std::function<void(ProgramFixture&)> act;
  int32_t entries;
  bool enabled;
  bool countsKept;
};

TEST(ControllerForceIndicatorsTest, CountAndBitFollowTheTableThroughStartsStopsAndResets) {
  ProgramFixture f;
  ASSERT_TRUE(f.WriteDescription(kProject)) << f.Generator();
  f.StartApp();
  ASSERT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
  ExpectIndicatorsFollowTheTable(f, 2, true);

  const std::vector<Step> steps = {
      {"a client forces Spare", [](ProgramFixture& p) { ForceName(p, u"Spare"); }, 3, true, false},
      {"a run-mode change is counted", [](ProgramFixture& p) { p.Ctl().CountEdit(); }, 3, true, false},
      {"start from Ready", Start, 3, true, true},
      {"a scan", [](ProgramFixture& p) { p.Pass(); }, 3, true, true},
      {"stop", Stop, 3, true, true},
      {"start from Stopped", Start, 3, true, true},
      {"stop again", Stop, 3, true, true},
      {"forces disabled", [](ProgramFixture& p) { p.Command(ControllerCommand::kDisableForces, 0); }, 3, false,
       true},
      {"start with forces disabled", Start, 3, false, true},
      {"forces enabled while running", [](ProgramFixture& p) { p.Command(ControllerCommand::kEnableForces, 0); }, 3,
       true, true},
      {"a client removes Spare's force while running",
       [](ProgramFixture& p) { Db(p).RemoveForce(Db(p).FindIdByName(u"Spare"), 0); }, 2, true, false},
      {"a client forces the retentive Kept while running", [](ProgramFixture& p) { ForceName(p, u"Kept"); }, 3,
       true, false},
      {"a scan saves the retained values", [](ProgramFixture& p) { p.Pass(); }, 3, true, true},
      {"stop after the changes", Stop, 3, true, true},
      {"a single step", [](ProgramFixture& p) {
         p.Command(ControllerCommand::kStep, 1);
         p.PassUntil(StateId::kBreakPoint, 4);
       }, 3, true, true},
      {"stop the step", Stop, 3, true, true},
      // The retained values bring Kept's force back; Spare's went with the old table.
      {"a Reset that keeps the retained values",
       [](ProgramFixture& p) {
         p.Command(ControllerCommand::kReset, 0);
         ASSERT_EQ(p.PassUntil(StateId::kReady, 3), StateId::kReady) << p.LogText();
       },
       3, true, false},
      {"start after the reset", Start, 3, true, true},
      {"a scan after the reset", [](ProgramFixture& p) { p.Pass(); }, 3, true, true},
      {"stop, then a Reset without the retained values",
       [](ProgramFixture& p) {
         Stop(p);
         p.Command(ControllerCommand::kReset, 1);
         ASSERT_EQ(p.PassUntil(StateId::kReady, 3), StateId::kReady) << p.LogText();
       },
       2, true, false},
      {"start after the cold reset", Start, 2, true, true},
  };
  int32_t requests = 100;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // As if IPC clients had sent requests since the previous step.
    requests += 7;
    f.SetDInt("#OCLScan", requests);
    const uint32_t editsBefore = EditCount(f);
    step.act(f);
    if (::testing::Test::HasFatalFailure()) return;
    ExpectIndicatorsFollowTheTable(f, step.entries, step.enabled);
    if (step.countsKept) {
      EXPECT_EQ(EditCount(f), editsBefore) << std::hex << "#EditCount";
      EXPECT_EQ(f.DInt("#OCLScan"), requests);
    }
    EXPECT_EQ(f.DInt("#Platform"), 64);
    EXPECT_EQ(f.DInt("Plain"), 7) << "the start still gives the program's variables their initial values";
  }
}

// The program was running when the panel went down, with a client's force on the retentive Kept: the
// next power-up restores the forces switch with the retained values, and Kept's force when it was
// applied (a released force leaves no forced flag to save), and starts at once; a client sees the same
// forces as the table, before and after the start.
TEST(ControllerForceIndicatorsTest, APowerUpThatStartsAtOnceShowsTheRetainedForces) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "forces on" : "forces off");
    ProgramFixture f;
    ASSERT_TRUE(f.WriteDescription(kProject)) << f.Generator();
    f.StartApp();
    ASSERT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
    Start(f);
    ForceName(f, u"Kept");
    if (!enabled) f.Command(ControllerCommand::kDisableForces, 0);
    f.Pass();
    f.Pass();
    f.StopApp();

    f.StartApp();
    ASSERT_EQ(f.PassUntil(StateId::kStarting, 3), StateId::kStarting) << f.LogText();
    const int32_t entries = enabled ? 3 : 2;
    ExpectIndicatorsFollowTheTable(f, entries, enabled);
    const uint32_t edits = EditCount(f);
    ASSERT_EQ(f.PassUntil(StateId::kRunning, 4), StateId::kRunning) << f.LogText();
    ExpectIndicatorsFollowTheTable(f, entries, enabled);
    EXPECT_EQ(EditCount(f), edits);
    EXPECT_EQ(f.Find("Kept")->IsForced(), enabled);
    EXPECT_EQ(f.DInt("#Platform"), 64);
  }
}

// A load that fails after the forces were entered and switched on (the ladder section is missing):
// the controller waits in LoadError, and what a client reads there still matches the table.
TEST(ControllerForceIndicatorsTest, ALoadThatFailsLateShowsTheForcesItEntered) {
  ProgramFixture f;
  ASSERT_TRUE(f.Edit(f.DescriptionFile(kProject).string(), {"--drop-section", "4"})) << f.Generator();
  f.StartApp();
  ASSERT_EQ(f.PassUntil(StateId::kLoadError, 3), StateId::kLoadError) << f.LogText();
  ExpectIndicatorsFollowTheTable(f, 2, true);
  EXPECT_EQ(f.Status() & 0x1010u, 0x1010u) << "the load-error bits beside it";
}

// ---- The generator's runs of these tests (made at build time) -----------------------------------------------

QZ_GENERATOR_RUNS(ForceIndicatorRuns) {
  return {DescriptionRun(kProject), EditRun("description", {"--drop-section", "4"}, kProject)};
}

}  // namespace
}  // namespace force_indicators
}  // namespace control::testing
