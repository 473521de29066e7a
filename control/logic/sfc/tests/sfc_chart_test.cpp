// SFC charts in the logic harness, on projects written by the Python generator (tools/runfile, written from
// the chart file's format independently of the loader): the demo chart's trace worked out by hand, a fault
// of one chart beside another that runs on, the structure that macro steps get, and the load errors.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "control/base/error_texts.h"
#include "control/logic/program_store.h"
#include "control/logic/sfc/build_list.h"
#include "control/logic/sfc/sfc_chart.h"
#include "control/logic/testing/logic_harness.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "platform/text/utf.h"

namespace control {
namespace {

namespace fs = std::filesystem;

fs::path Files() { return fs::path(QZ_SFC_FILES_DIR); }

class SfcHarness : public ::testing::Test {
 protected:
  void LoadProject(const std::string& folder) {
    ASSERT_TRUE(fs::is_regular_file(Files() / "stamp")) << "the generated files are missing: " << Files();
    ASSERT_TRUE(h_.Load((Files() / folder / "qzControl.run").string())) << h_.ErrorText();
  }
  SfcStepVariable* Step(const std::string& name) {
    Variable* v = h_.Find(name);
    EXPECT_TRUE(v != nullptr && v->GetType() == VarType::kSfcStep) << name;
    return static_cast<SfcStepVariable*>(v);
  }
  int32_t DInt(const std::string& name) { return DIntVariable::GetRaw(h_.Find(name)); }
  void SetBool(const std::string& name, uint32_t value) { static_cast<BoolVariable*>(h_.Find(name))->SetValue(value); }
  // Milliseconds of a step's T.
  static int64_t Millis(SfcStepVariable* s) {
    int32_t f[5];
    s->t.GetFields(f);
    return (((static_cast<int64_t>(f[0]) * 24 + f[1]) * 60 + f[2]) * 60 + f[3]) * 1000 + f[4];
  }
  SfcChart* Chart(uint32_t i) { return h_.Store().GetChartTable()[i]; }

  LogicHarness h_;
};

// ---- The demo chart --------------------------------------------------------------------------------------

struct TraceRow {
  std::array<std::array<int64_t, 2>, 6> steps;  // S1, S2, M, S3, A1, A2: X, T in ms
  int32_t pulses, run1, s2Scans, a1Scans, checks;
};

// Scans 1-10 of the sfc preset at #ScanTime 30, Enable 0 before scan 7 and 1 before scan 9, worked out by
// hand from the evolution rules:
//  1 first scan: the action pass only; S1's pulse and its continuous action run; T stays 0 on a step's
//    first pass.
//  2 S1 -> S2 + M: S1 advances once more as it leaves (T 30) and its continuous action runs with power 0
//    (Run1 0); M starts sequence 2, whose initial step A1 has been active since the load (its T is not
//    reset) and is in its first pass.
//  3 the convergence S2 + M waits for sequence 2; A1 -> A2 (final: sequence 2 done). A1 advances as it
//    leaves, its closing run adds nothing (power 0).
//  4 S2 + M -> S3: both advance as they leave; M stops sequence 2 (A2 leaves with T 30); S3's pulse adds 10.
//  5 S3 -> S1: the condition code counts Checks first; S1's pulse runs again (once per activation).
//  6 as scan 2, but A1 is activated with its variable now (X 1, T 0).
//  7 Enable 0: every active step leaves once (X 0, T advanced, closing runs) and S1 becomes active again
//    without its variable (X stays 0, T stays 30).
//  8 still disabled: nothing moves.
//  9 Enable 1: S1 is in its first pass (no transition fires); X 1, T kept, the pulse runs.
// 10 S1 -> S2 + M again.
const TraceRow kDemoTrace[] = {
    {{{{1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}}, 1, 1, 0, 0, 0},
    {{{{0, 30}, {1, 0}, {1, 0}, {0, 0}, {1, 0}, {0, 0}}}, 1, 0, 1, 1, 0},
    {{{{0, 30}, {1, 30}, {1, 30}, {0, 0}, {0, 30}, {1, 0}}}, 1, 0, 2, 1, 0},
    {{{{0, 30}, {0, 60}, {0, 60}, {1, 0}, {0, 30}, {0, 30}}}, 11, 0, 2, 1, 0},
    {{{{1, 0}, {0, 60}, {0, 60}, {0, 30}, {0, 30}, {0, 30}}}, 12, 1, 2, 1, 1},
    {{{{0, 30}, {1, 0}, {1, 0}, {0, 30}, {1, 0}, {0, 30}}}, 12, 0, 3, 2, 1},
    {{{{0, 30}, {0, 30}, {0, 30}, {0, 30}, {0, 30}, {0, 30}}}, 12, 0, 3, 2, 1},
    {{{{0, 30}, {0, 30}, {0, 30}, {0, 30}, {0, 30}, {0, 30}}}, 12, 0, 3, 2, 1},
    {{{{1, 30}, {0, 30}, {0, 30}, {0, 30}, {0, 30}, {0, 30}}}, 13, 1, 3, 2, 1},
    {{{{0, 60}, {1, 0}, {1, 0}, {0, 30}, {1, 0}, {0, 30}}}, 13, 0, 4, 3, 1},
};

TEST_F(SfcHarness, TheDemoChartFollowsTheHandWorkedTrace) {
  LoadProject("demo");
  const char* steps[] = {"S1", "S2", "M", "S3", "A1", "A2"};
  auto* scanTime = static_cast<DIntVariable*>(h_.Find("#ScanTime"));
  ASSERT_NE(scanTime, nullptr);
  for (size_t n = 1; n <= std::size(kDemoTrace); ++n) {
    if (n == 7) SetBool("Enable", 0);
    if (n == 9) SetBool("Enable", 1);
    scanTime->SetValue(30);
    ASSERT_EQ(h_.Scan(), 0u) << "scan " << n;
    const TraceRow& want = kDemoTrace[n - 1];
    for (size_t i = 0; i < std::size(steps); ++i) {
      SfcStepVariable* s = Step(steps[i]);
      EXPECT_EQ(s->x.GetValue(), want.steps[i][0]) << "scan " << n << " " << steps[i] << ".X";
      EXPECT_EQ(Millis(s), want.steps[i][1]) << "scan " << n << " " << steps[i] << ".T";
    }
    EXPECT_EQ(DInt("Pulses"), want.pulses) << "scan " << n;
    EXPECT_EQ(DInt("Run1"), want.run1) << "scan " << n;
    EXPECT_EQ(DInt("S2Scans"), want.s2Scans) << "scan " << n;
    EXPECT_EQ(DInt("A1Scans"), want.a1Scans) << "scan " << n;
    EXPECT_EQ(DInt("Checks"), want.checks) << "scan " << n;
  }
}

// A forced X keeps its value while the step evolves; T still runs.
TEST_F(SfcHarness, AForcedStepVariableKeepsItsXWhileTheChartMoves) {
  LoadProject("demo");
  Step("S2")->x.SetForced(0);
  for (int n = 0; n < 3; ++n) {
    static_cast<DIntVariable*>(h_.Find("#ScanTime"))->SetValue(30);
    ASSERT_EQ(h_.Scan(), 0u);
  }
  EXPECT_EQ(Step("S2")->x.GetValue(), 0u);
  EXPECT_EQ(Millis(Step("S2")), 30) << "S2 is active from scan 2 on";
  EXPECT_EQ(DInt("S2Scans"), 2);
}

// ---- Faults --------------------------------------------------------------------------------------------------

TEST_F(SfcHarness, AFollowingStepThatIsActiveFaultsItsChartAndTheNextChartRunsOn) {
  LoadProject("fault");
  ASSERT_EQ(h_.Store().GetChartCount(), 2u);
  EXPECT_EQ(h_.Scan(), 0u);
  EXPECT_EQ(h_.Scan(), 0u);  // F1 -> F2 + F3
  EXPECT_EQ(DInt("Counter"), 2);
  // F2 -> F3 while F3 is active.
  EXPECT_EQ(h_.Scan(), 3u);
  EXPECT_EQ(h_.ChartResult(), 3);
  EXPECT_EQ(DInt("#FaultCode"), kSfcFaultStepAlreadyActive);
  EXPECT_EQ(DInt("Counter"), 3) << "the second chart ran in the faulted scan";
  EXPECT_EQ(Step("F2")->x.GetValue(), 0u);
  EXPECT_EQ(Step("F3")->x.GetValue(), 1u);
  // The chain stays sound: F3 once, F2 gone.
  SfcSequence* sequence = Chart(0)->GetSequence(0);
  ASSERT_NE(sequence->firstActive, nullptr);
  EXPECT_EQ(sequence->firstActive->id, h_.Database().IdOfVariable(Step("F3")));
  EXPECT_EQ(sequence->firstActive->nextActive, nullptr);
}

// ---- Structure -----------------------------------------------------------------------------------------------

TEST_F(SfcHarness, TwoMacroStepsOfOneSubSequenceGetTheFileSequenceAndACopy) {
  LoadProject("structure");
  SfcChart* chart = Chart(0);
  ASSERT_TRUE(chart->IsLoaded());
  // After loading every sequence's chain holds exactly its initial step; only the first sequence runs.
  for (uint32_t i = 0; i < chart->GetSequenceCount(); ++i) {
    SfcSequence* s = chart->GetSequence(i);
    EXPECT_EQ(s->firstActive, s->initial);
    EXPECT_EQ(s->initial->nextActive, nullptr);
    EXPECT_EQ(s->initial->active, 1u);
  }
  EXPECT_EQ(chart->FirstRunning(), chart->GetSequence(0));
  EXPECT_EQ(chart->GetSequence(0)->nextRunning, nullptr);
  SfcSequence* first = chart->GetSequence(0);
  SfcStep* m1 = &first->steps[1];
  SfcStep* m2 = &first->steps[2];
  SfcSequence* file = chart->FindSequence(2);
  EXPECT_EQ(m1->subSequence, file);
  ASSERT_NE(m2->subSequence, nullptr);
  ASSERT_NE(m2->subSequence, file);
  SfcSequence* copy = m2->subSequence;
  EXPECT_EQ(copy->id, 2u);
  ASSERT_EQ(copy->stepCount, 2u);
  EXPECT_NE(&copy->steps[0], &file->steps[0]);
  EXPECT_EQ(copy->steps[0].variable, file->steps[0].variable) << "the copies share the step variables";
  EXPECT_EQ(copy->firstActive, copy->initial);
  EXPECT_EQ(copy->initial->active, 0u) << "a copy's initial step is not activated at load";
  EXPECT_EQ(copy->transitions[0].preceding[0], &copy->steps[0]);
  EXPECT_EQ(copy->transitions[0].following[0], &copy->steps[1]);

  // Both sub-sequences run once P leaves: each reaches its final step on its own.
  h_.Scan();
  h_.Scan();
  EXPECT_TRUE(file->running && copy->running);
  h_.Scan();
  EXPECT_EQ(file->done, 1u);
  EXPECT_EQ(copy->done, 1u);
  EXPECT_EQ(Step("Q2")->x.GetValue(), 1u);
}

// A macro step that has left keeps its sub-sequence's done flag: a convergence that names it must not fire
// on that flag alone (the step is not in the active chain any more).
TEST_F(SfcHarness, AConvergenceWaitsForAMacroStepThatHasLeft) {
  LoadProject("structure");
  for (int n = 0; n < 4; ++n) ASSERT_EQ(h_.Scan(), 0u);  // S -> M + X; A -> F; M -> Y
  EXPECT_EQ(Step("M")->x.GetValue(), 0u);
  EXPECT_EQ(Step("Y")->x.GetValue(), 1u);
  EXPECT_EQ(Step("X")->x.GetValue(), 1u);
  SetBool("Late", 1);
  ASSERT_EQ(h_.Scan(), 0u);
  ASSERT_EQ(h_.Scan(), 0u);
  EXPECT_EQ(Step("Z")->x.GetValue(), 0u);
  EXPECT_EQ(Step("X")->x.GetValue(), 1u);
}

// ---- Load errors ---------------------------------------------------------------------------------------------

struct FixtureCase {
  const char* name;
  uint32_t module;  // 0: loads
  int32_t code;
  int32_t argument1;  // kVar: the id of `variable`
  int32_t argument2;
  const char* variable;
  const char16_t* text;  // own texts
  const char* where = "";  // the detail of coded errors
};
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

constexpr int32_t kNone = -1;
constexpr int32_t kVar = -2;

const FixtureCase kFixtures[] = {
    {"chart-version-2", 8002, 148, 2, kNone, nullptr, nullptr, "chart file CHART1.SFC"},
    {"chart-bad-start", 8002, 149, 0xFFB0, kNone, nullptr, nullptr, "chart file CHART1.SFC"},
    {"chart-bad-end", 8002, 149, 0xFFA4, kNone, nullptr, nullptr, "chart file CHART1.SFC"},
    {"chart-sequence-bad-end", 8002, 149, 0xFFA4, kNone, nullptr, nullptr, "chart file CHART1.SFC, sequence 1 (id 1)"},
    {"chart-step-bool", 8004, 150, kVar, kNone, "Go", nullptr, "chart file CHART1.SFC, sequence 1 (id 1), step Go (id 26)"},
    {"chart-action-no-label", 8004, 151, 200, kVar, "S1", nullptr, "chart file CHART1.SFC, sequence 1 (id 1), step S1 (id 27)"},
    {"chart-code-no-label", 8003, 151, 200, kNone, nullptr, nullptr, "chart file CHART1.SFC, sequence 1 (id 1), step S1 (id 27), transition 1"},
    {"chart-condition-missing", 8003, 152, 0xFEFF, 0, nullptr, nullptr, "chart file CHART1.SFC, sequence 1 (id 1), step S1 (id 27), transition 1"},
    {"chart-unreadable", 8006, 149, kNone, kNone, nullptr, nullptr, "chart file CHART1.SFC: cannot be opened (error 5)"},
    {"chart-transition-foreign-step", 8003, 149, kVar, 0, "A1", nullptr, "chart file CHART1.SFC, sequence 1 (id 1), step A1 (id 31), transition 1"},
    {"chart-transition-no-following", 8003, 149, 1, 0, nullptr, nullptr, "chart file CHART1.SFC, sequence 1 (id 1), transition 1"},
    {"chart-macro-cycle", 8002, 149, kVar, kNone, "A1", nullptr, "chart file CHART1.SFC, sequence 2 (id 2), step A1 (id 31)"},
    {"chart-bad-name", kModuleRunFileLoading, kErrorOwnText, kNone, kNone, nullptr,
     u"The SFC build list names the chart \"..\\CHART1.SFC\", which has a folder part: charts lie beside the "
     u"run file."},
    {"chart-missing-file", 0, 0, kNone, kNone, nullptr, nullptr},
};

class ChartFixture : public SfcHarness, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(ChartFixture, LoadsOrFailsWithItsCodeModuleAndArguments) {
  const FixtureCase& c = GetParam();
  ASSERT_TRUE(fs::is_regular_file(Files() / "stamp"));
  const bool loaded = h_.Load((Files() / "fixtures" / c.name / "qzControl.run").string());
  if (c.module == 0) {
    ASSERT_TRUE(loaded) << h_.ErrorText();
    // A missing chart file: the chart is there, not loaded, and never runs.
    ASSERT_EQ(h_.Store().GetChartCount(), 1u);
    EXPECT_FALSE(Chart(0)->IsLoaded());
    for (int n = 0; n < 3; ++n) EXPECT_EQ(h_.Scan(), 0u);
    EXPECT_EQ(Step("S1")->x.GetValue(), 0u);
    EXPECT_EQ(DInt("Pulses"), 0);
    return;
  }
  ASSERT_FALSE(loaded);
  const ErrorRecord& e = h_.Error();
  EXPECT_EQ(e.module, c.module);
  EXPECT_EQ(e.code, c.code);
  auto expected = [&](int32_t a) {
    return a == kVar ? static_cast<int32_t>(h_.Database().IdOfVariable(h_.Find(c.variable))) : a;
  };
  if (c.code != kErrorOwnText) {
    EXPECT_EQ(e.argument1, expected(c.argument1));
    EXPECT_EQ(e.argument2, expected(c.argument2));
    // The detail names the chart file and, as far as the reading got, the sequence, step and transition.
    EXPECT_EQ(platform::toUtf8(e.detail), c.where);
    EXPECT_NE(platform::toUtf8(ErrorRecord(e).Message()).find(std::string("]: ") + c.where), std::string::npos);
  } else {
    EXPECT_EQ(std::u16string(e.detail), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Charts, ChartFixture, ::testing::ValuesIn(kFixtures));

// ---- Chart names ---------------------------------------------------------------------------------------------

TEST(ChartNames, AFolderPartIsRefused) {
  struct Case {
    const char16_t* name;
    bool usable;
  } cases[] = {{u"CHART1.SFC", true}, {u"a.b.sfc", true},    {u"..", false},       {u"x..y", false},
               {u"sub/x.sfc", false}, {u"sub\\x.sfc", false}, {u"C:x.sfc", false}, {u"", false}};
  for (const Case& c : cases) EXPECT_EQ(ChartNameProblem(c.name).empty(), c.usable) << platform::toUtf8(c.name);
}

}  // namespace
}  // namespace control

namespace control {
namespace {

// The chart state that IPC clients read names a sequence: the first chart that has it answers.
TEST_F(SfcHarness, TheStateWordComesFromTheFirstChartWithTheSequence) {
  LoadProject("structure");
  SfcChart* const* table = h_.Store().GetChartTable();
  const int32_t highest = h_.Store().GetHighestChartIndex();
  ASSERT_EQ(highest, 1);
  EXPECT_EQ(SfcStateWordOfSequence(table, highest, 7), 1u) << "sequence 7 is the second chart's";
  EXPECT_EQ(SfcStateWordOfSequence(table, highest, 2), 1u);
  EXPECT_EQ(SfcStateWordOfSequence(table, highest, 99), 0u);
  Chart(0)->Unload();
  EXPECT_EQ(SfcStateWordOfSequence(table, highest, 2), 0u) << "an unloaded chart has no sequences";
  EXPECT_EQ(SfcStateWordOfSequence(table, highest, 1), 1u) << "sequence 1 of the second chart";
}

}  // namespace
}  // namespace control
