// The run-mode store in a controller of the test's own process, on run-file pairs from the generator
// (presets rms_old, rms_new and rms_shrunk): what stays, what changes and what goes when the new program
// is switched in while the old one scans, and the failures that leave the old program running.
#include <algorithm>
#include <chrono>
#include <vector>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "control/controller/tests/program_fixture.h"
#include "control/logic/program_store.h"
#include "control/logic/sfc/sfc_chart.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/force_table.h"
#include "control/variables/reflective_memory.h"
#include "control/variables/string_variable.h"
#include "control/variables/structure_variable.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"
#include "platform/text/utf.h"

namespace control::testing {
namespace {

QZ_GENERATOR_RUNS(RmsRuns) {
  return {PresetRun("rms_old"), PresetRun("rms_new"), PresetRun("rms_shrunk"), PresetRun("sfc"),
          EditRun("rms_new", {"--drop-section", "5"}), EditRun("rms_new", {"--set", "sec3:label[End].type=12"})};
}

// The active steps of a chart's running sequences (macro steps' sub-sequences included), by step id.
std::vector<uint16_t> ActiveSteps(const SfcChart& chart) {
  std::vector<uint16_t> ids;
  for (const SfcSequence* sequence = chart.FirstRunning(); sequence != nullptr; sequence = sequence->nextRunning) {
    for (const SfcStep* step = sequence->firstActive; step != nullptr; step = step->nextActive) {
      if (step->active != 0) ids.push_back(step->id);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

class RmsTest : public ::testing::Test {
 protected:
  // rms_old loaded, started and scanning; its charts have moved on to S2 and T2 (Go is on at the
  // start) and Go is switched off, so a chart that starts again stays at its first step.
  void SetUp() override {
    ASSERT_TRUE(f.WritePreset("rms_old")) << f.Generator();
    f.StartApp();
    ASSERT_EQ(f.PassUntil(StateId::kReady), StateId::kReady) << f.LogText();
    f.Command(ControllerCommand::kStart, 1);
    ASSERT_EQ(f.PassUntil(StateId::kRunning), StateId::kRunning) << f.LogText();
    for (int i = 0; i < 3; ++i) f.Pass();
    f.SetBool("Go", false);
    f.Pass();
  }
  void TearDown() override {
    if (f.HasApp()) f.StopApp();
  }

  Variable* Id(uint32_t id) { return f.App().GetVariableDatabase().GetVariableById(id); }
  int32_t Count() { return static_cast<DIntVariable*>(Id(25))->GetValue(); }
  uint32_t StepX(const char* name) { return static_cast<SfcStepVariable*>(f.Find(name))->x.GetValue(); }

  // Asks for a run-mode store and runs passes until it has switched or failed; the passes it took.
  int RunModeStore() {
    f.Command(ControllerCommand::kRmsRequest);
    int passes = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (f.App().IsRmsSwitchActive() && std::chrono::steady_clock::now() < until) {
      f.Pass();
      EXPECT_EQ(f.State(), StateId::kRunning) << "the scan goes on while the new program is read";
      ++passes;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_FALSE(f.App().IsRmsSwitchActive()) << f.LogText();
    f.Actions().EndReload(f.Ctl(), false);
    return passes;
  }
  // Count's step per scan.
  int32_t CountStep() {
    const int32_t before = Count();
    f.Pass();
    return Count() - before;
  }

  ProgramFixture f;
};

TEST_F(RmsTest, KeptVariablesKeepTheirValuesAndTheNewProgramRunsFromTheNextScan) {
  auto* total = static_cast<DIntVariable*>(Id(30));
  auto* held = static_cast<BoolVariable*>(Id(31));
  auto* label = static_cast<StringVariable*>(Id(32));
  auto* hold = static_cast<TimerVariable*>(Id(40));
  Variable* morph = Id(36);
  total->SetValue(777);
  hold->et.SetValue(123);
  label->Assign(7, u"running", 0);
  ASSERT_TRUE(held->IsForced());
  ASSERT_EQ(CountStep(), 1);
  ASSERT_EQ(StepX("S2"), 1u);
  ASSERT_EQ(StepX("T2"), 1u);
  ASSERT_TRUE(f.WritePreset("rms_new")) << f.Generator();

  RunModeStore();
  EXPECT_EQ(f.Actions().LoadError().IsSet(), false) << platform::toUtf8(f.Actions().LoadError().Message());
  EXPECT_EQ(f.State(), StateId::kRunning);
  EXPECT_EQ(CountStep(), 2) << "the new ladder adds 2";

  // Kept ids keep their objects and values, and take the new names.
  EXPECT_EQ(Id(30), total);
  EXPECT_EQ(total->GetValue(), 777);
  EXPECT_EQ(f.Find("Grand"), total);
  EXPECT_EQ(f.Find("Total"), nullptr);
  EXPECT_EQ(Id(36), morph) << "a retyped id keeps its object";
  EXPECT_EQ(morph->GetType(), VarType::kDInt);
  EXPECT_TRUE(f.LogHas("keeps its type 1; the new file gives type 2")) << f.LogText();
  EXPECT_EQ(hold->pt.GetValue(), 900);
  EXPECT_EQ(hold->et.GetValue(), 123);
  EXPECT_TRUE(held->IsForced()) << "a forced Bool stays forced";
  EXPECT_EQ(std::u16string(label->Data(), label->Length()), u"running");
  auto* batch = static_cast<StructureVariable*>(Id(33));
  ASSERT_EQ(batch->MemberCount(), 2);
  EXPECT_EQ(batch->GetMemberId(1), 35u);

  // New ids start with their initial values and forces.
  EXPECT_EQ(f.DInt("Fresh"), 4242);
  auto* freshBool = static_cast<BoolVariable*>(f.Find("FreshBool"));
  ASSERT_NE(freshBool, nullptr);
  EXPECT_TRUE(freshBool->IsForced());
  EXPECT_EQ(freshBool->GetValue(), 1u);

  // The unchanged chart goes on at S2; the changed one starts again at T1 (T2's variable written 0).
  EXPECT_EQ(StepX("S2"), 1u);
  EXPECT_EQ(StepX("T2"), 0u);
  ProgramStore* store = f.App().GetProgramStoreHost()->GetActiveStore();
  ASSERT_EQ(store->GetChartCount(), 2u);
  EXPECT_EQ(store->GetChartTable()[0]->reloadChanged, 0);
  EXPECT_EQ(store->GetChartTable()[1]->reloadChanged, 1);
  EXPECT_EQ(ActiveSteps(*store->GetChartTable()[0]), std::vector<uint16_t>{42}) << "S2";
  EXPECT_EQ(ActiveSteps(*store->GetChartTable()[1]), std::vector<uint16_t>{43}) << "T1";
  f.Pass();
  EXPECT_EQ(StepX("S2"), 1u);

  // The supervision and the reflective memory start over.
  auto* pid = static_cast<StringVariable*>(Id(26));
  EXPECT_EQ(pid->Length(), 0u);
  EXPECT_EQ(static_cast<DIntVariable*>(f.App().GetVariableDatabase().FindOptionalSystemVariable(u"#StandbySync"))
                ->GetValue(),
            0);
  EXPECT_NE(f.App().GetReflectiveMemory()->GetEventWord() & ReflectiveMemory::kEventProgramExchanged, 0u);
  EXPECT_FALSE(f.App().GetReflectiveMemory()->IsAvailable());
  EXPECT_EQ(f.Ctl().GetSystemDInt(SystemRow::kEditCount) & 0xFFFF, 1);

  // The next power cycle loads the new file and restores what the switch saved in its layout.
  const int32_t count = Count();
  total->SetValue(778);
  f.Pass();
  f.StopApp();
  f.StartApp();
  ASSERT_EQ(f.PassUntil(StateId::kRunning, 40), StateId::kRunning) << f.LogText();
  EXPECT_EQ(f.DInt("Grand"), 778) << f.LogText();
  EXPECT_GE(f.DInt("Count"), count);
  EXPECT_EQ(static_cast<TimerVariable*>(f.Find("Hold"))->et.GetValue(), 123);
}

TEST_F(RmsTest, DroppedIdsLeaveTheTableAndTheirForcesAfterTheSwitch) {
  ASSERT_TRUE(f.WritePreset("rms_new")) << f.Generator();
  RunModeStore();
  ASSERT_NE(f.Find("FreshBool"), nullptr);
  VariableDatabase& db = f.App().GetVariableDatabase();
  Variable* maxScan = f.Find("KovMaxScanTime");
  ASSERT_NE(maxScan, nullptr);
  bool bound = false;
  for (int32_t i = 0; i < VariableDatabase::kPerformanceSlotCount; ++i) bound = bound || db.GetPerformanceSlot(i) == maxScan;
  ASSERT_TRUE(bound);
  const int32_t forces = db.GetForceTable().Count();

  ASSERT_TRUE(f.WritePreset("rms_shrunk")) << f.Generator();
  RunModeStore();
  ASSERT_FALSE(f.Actions().LoadError().IsSet()) << platform::toUtf8(f.Actions().LoadError().Message());
  EXPECT_EQ(db.GetCount(), 47);
  EXPECT_EQ(f.Find("Fresh"), nullptr);
  EXPECT_EQ(f.Find("FreshBool"), nullptr);
  EXPECT_EQ(db.GetForceTable().Count(), forces - 1) << "the dropped Bool's force went with it";
  for (int32_t i = 0; i < db.GetForceTable().Count(); ++i) EXPECT_LT(db.GetForceTable().Entry(i)->id, 47);
  EXPECT_FALSE(f.Actions().IsReleasePending());
  EXPECT_EQ(RetiredVariableCount(db), 0u) << "released once no client was inside the table";
  // Nothing points at a released variable: the performance variables were bound to the new table.
  for (int32_t i = 0; i < VariableDatabase::kPerformanceSlotCount; ++i) {
    Variable* slot = db.GetPerformanceSlot(i);
    EXPECT_TRUE(slot == nullptr || db.IdOfVariable(slot) != VariableDatabase::kNoId) << "slot " << i;
  }
  f.Pass();
  EXPECT_EQ(CountStep(), 2);
}

TEST_F(RmsTest, ARunFileWithoutSection5FailsWith116AndTheOldProgramRunsOn) {
  ASSERT_TRUE(f.Edit("rms_new", {"--drop-section", "5"})) << f.Generator();
  RunModeStore();
  const ErrorRecord& error = f.Actions().LoadError();
  EXPECT_EQ(error.module, 1008u);
  EXPECT_EQ(error.code, 116);
  EXPECT_TRUE(f.LogHas("Error performing Run Mode Store.")) << f.LogText();
  // The failure sets 0x8080; every pass clears the low byte's bits of the states again, 0x8000 stays.
  EXPECT_EQ(f.Status() & 0x8000u, 0x8000u);
  EXPECT_EQ(f.State(), StateId::kRunning);
  EXPECT_EQ(CountStep(), 1) << "the old program runs on";
  EXPECT_NE(f.Find("Total"), nullptr) << "the table was not touched";
  EXPECT_EQ(f.App().GetProgramStoreHost()->GetIncomingStore(), nullptr);

  // A good reload after it succeeds, and clears the failure's bits and record.
  ASSERT_TRUE(f.WritePreset("rms_new")) << f.Generator();
  RunModeStore();
  EXPECT_FALSE(f.Actions().LoadError().IsSet()) << platform::toUtf8(f.Actions().LoadError().Message());
  EXPECT_EQ(f.Status() & 0x8080u, 0u);
  EXPECT_EQ(CountStep(), 2);
}

// The label table's own error record ends the reload, before anything is built on a broken table.
TEST_F(RmsTest, ABrokenLabelSectionFailsWithTheLabelTablesRecord) {
  ASSERT_TRUE(f.Edit("rms_new", {"--set", "sec3:label[End].type=12"})) << f.Generator();
  RunModeStore();
  EXPECT_EQ(f.Actions().LoadError().module, 3002u) << platform::toUtf8(f.Actions().LoadError().Message());
  EXPECT_EQ(f.Status() & 0x8000u, 0x8000u);
  EXPECT_EQ(CountStep(), 1);
}

TEST_F(RmsTest, ADeletedRunFileTakesTheFailurePathAndTheNextRequestIsAccepted) {
  std::filesystem::remove(f.RunFile());
  RunModeStore();
  EXPECT_TRUE(f.Actions().LoadError().IsSet());
  EXPECT_TRUE(f.LogHas("Error performing Run Mode Store.")) << f.LogText();
  EXPECT_FALSE(f.App().IsRmsSwitchActive());
  EXPECT_EQ(CountStep(), 1);

  ASSERT_TRUE(f.WritePreset("rms_new")) << f.Generator();
  RunModeStore();
  EXPECT_FALSE(f.Actions().LoadError().IsSet());
  EXPECT_EQ(CountStep(), 2);
}

TEST_F(RmsTest, ARequestFromAStoppedControllerLeavesItStopped) {
  f.Command(ControllerCommand::kStop);
  ASSERT_EQ(f.PassUntil(StateId::kStopped, 40), StateId::kStopped) << f.LogText();
  const int startsBefore = f.Io().startCalls;
  ASSERT_TRUE(f.WritePreset("rms_new")) << f.Generator();
  f.Command(ControllerCommand::kRmsRequest);
  f.Pass();  // RMS Load: the reload thread starts, the controller goes back to Stopped
  EXPECT_EQ(f.State(), StateId::kStopped);
  // Stopped waits for a command: the switch is one.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (f.App().IsRmsSwitchActive() && std::chrono::steady_clock::now() < until) f.Pass();
  f.Actions().EndReload(f.Ctl(), false);
  EXPECT_FALSE(f.Actions().LoadError().IsSet()) << platform::toUtf8(f.Actions().LoadError().Message());
  EXPECT_EQ(f.State(), StateId::kStopped);
  EXPECT_EQ(f.Io().startCalls, startsBefore) << "no scan without the drivers started";
  EXPECT_NE(f.Find("Grand"), nullptr);
}

// A stop and a reset while the new program is read: the load gives the reload up (or carries out its switch when
// it is queued already) and then loads afresh; nothing of the reload stays behind.
TEST_F(RmsTest, AResetWhileAReloadRunsEndsItFirst) {
  ASSERT_TRUE(f.WritePreset("rms_new")) << f.Generator();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    f.Command(ControllerCommand::kRmsRequest);
    f.Pass();  // RMS Load: the reload thread runs
    for (int i = 0; i < round; ++i) f.Pass();
    f.Command(ControllerCommand::kStop);
    f.PassUntil(StateId::kStopped, 40);
    f.Command(ControllerCommand::kReset, 0);
    const StateId state = f.PassUntil(StateId::kRunning, 40);
    EXPECT_TRUE(state == StateId::kRunning || state == StateId::kReady) << f.LogText();
    EXPECT_FALSE(f.App().IsRmsSwitchActive());
    EXPECT_FALSE(f.Actions().IsReloading());
    EXPECT_EQ(f.App().GetProgramStoreHost()->GetIncomingStore(), nullptr);
    EXPECT_NE(f.Find("Grand"), nullptr) << "the load read the new file";
    if (state == StateId::kReady) {
      f.Command(ControllerCommand::kStart, 1);
      ASSERT_EQ(f.PassUntil(StateId::kRunning), StateId::kRunning) << f.LogText();
    }
    EXPECT_EQ(CountStep(), 2);
  }
}

// An unchanged chart goes on where it was, a macro step's sub-sequence too, and runs on under the new
// program.
TEST_F(RmsTest, AnUnchangedChartKeepsItsActiveStepsAndSubSequences) {
  f.StopApp();
  ASSERT_TRUE(f.WritePreset("sfc")) << f.Generator();
  f.StartApp();
  ASSERT_EQ(f.PassUntil(StateId::kReady), StateId::kReady) << f.LogText();
  f.Command(ControllerCommand::kStart, 1);
  ASSERT_EQ(f.PassUntil(StateId::kRunning), StateId::kRunning) << f.LogText();
  // On to the macro step with its sub-sequence at A1, then held there.
  for (int i = 0; i < 40 && !(StepX("M") == 1 && StepX("A1") == 1); ++i) f.Pass();
  f.SetBool("Go", false);
  f.Pass();
  ASSERT_EQ(StepX("M"), 1u);
  ASSERT_EQ(StepX("A1"), 1u);
  ProgramStoreHost* host = f.App().GetProgramStoreHost();
  const std::vector<uint16_t> before = ActiveSteps(*host->GetActiveStore()->GetChartTable()[0]);
  ASSERT_GE(before.size(), 2u);
  const int32_t a1Scans = f.DInt("A1Scans");

  ASSERT_TRUE(f.WritePreset("sfc")) << f.Generator();
  RunModeStore();
  ASSERT_FALSE(f.Actions().LoadError().IsSet()) << platform::toUtf8(f.Actions().LoadError().Message());
  SfcChart& chart = *host->GetActiveStore()->GetChartTable()[0];
  EXPECT_EQ(chart.reloadChanged, 0);
  EXPECT_EQ(ActiveSteps(chart), before);
  EXPECT_EQ(StepX("M"), 1u);
  EXPECT_EQ(StepX("A1"), 1u);
  f.Pass();
  EXPECT_GT(f.DInt("A1Scans"), a1Scans) << "A1's continuous action runs in the new chart";
  f.SetBool("Go", true);
  f.Pass();
  f.Pass();
  EXPECT_NE(ActiveSteps(chart), before) << "the chart evolves from there";
}

}  // namespace
}  // namespace control::testing
