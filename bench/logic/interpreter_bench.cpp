// The interpreter on a generated ladder program of 10,000 instructions (rung starts, contacts, coils and
// parallel branches), next to the same program compiled as straight C++ in this binary
// (ladder_to_cpp.cpp writes it from the same description). Each iteration is one scan of the whole
// program over the same 512 Bool variables. After the table the ratio interpreter / straight C++ is
// printed: the figure to watch (goal: within 3x). The second program (MakeMixedProgram) adds rising and
// falling edges, comparison contacts, additions and on-delay timers to the rungs (goal: within 4x).
// Each benchmark runs in rounds (repetitions) interleaved at random with the others' rounds; a ratio
// compares the medians of the rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/ratio_reporter.h"
#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/logic_context.h"
#include "control/logic/testing/code_assembler.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/variable.h"
#include "ladder_program.h"

namespace ladder_bench {
void StraightScan(control::BoolVariable* v, uint32_t* cells);
void StraightMixedScan(control::BoolVariable* v, uint32_t* cells, control::DIntVariable* d, control::TimerVariable* t,
                       uint32_t* edges, uint32_t (*timer)(control::TimerVariable&, uint32_t));
}

namespace {

using namespace control;

// The compiled code of a program over the benchmark's variables (the mixed program's steps name DInts,
// timers and edge cells as well).
void Assemble(CodeAssembler& code, const std::vector<ladder_bench::Instruction>& steps, BoolVariable* bools,
              uint32_t* cells, DIntVariable* dints, TimerVariable* timers, uint32_t* edges) {
  for (const auto& s : steps) {
    switch (s.step) {
      case ladder_bench::Step::kRung: code.RungStart(s.arg); break;
      case ladder_bench::Step::kContact: code.Contact(bools[s.arg]); break;
      case ladder_bench::Step::kContactNot: code.ContactNot(bools[s.arg]); break;
      case ladder_bench::Step::kBranchOpen: code.BranchOpen(&cells[s.arg]); break;
      case ladder_bench::Step::kBranchNext: code.BranchNext(&cells[s.arg]); break;
      case ladder_bench::Step::kBranchClose: code.BranchClose(&cells[s.arg]); break;
      case ladder_bench::Step::kCoil: code.Coil(bools[s.arg]); break;
      case ladder_bench::Step::kCoilNot: code.CoilNot(bools[s.arg]); break;
      case ladder_bench::Step::kCoilSet: code.CoilSet(bools[s.arg]); break;
      case ladder_bench::Step::kCoilReset: code.CoilReset(bools[s.arg]); break;
      case ladder_bench::Step::kEdgeRise: code.EdgeRise(bools[s.arg], &edges[s.arg2]); break;
      case ladder_bench::Step::kEdgeFall: code.EdgeFall(bools[s.arg], &edges[s.arg2]); break;
      case ladder_bench::Step::kCompareGt: code.Compare(op::kCmpGt, dints[s.arg], dints[s.arg2]); break;
      case ladder_bench::Step::kAdd:
        code.Emit(op::kAdd, {CodeAssembler::Addr(&dints[s.arg]), CodeAssembler::Addr(&dints[s.arg2]),
                             CodeAssembler::Addr(&dints[s.arg3])});
        break;
      case ladder_bench::Step::kTimerOn: code.Emit(op::kTimerOn, {CodeAssembler::Addr(&timers[s.arg])}); break;
    }
  }
}

struct Program {
  std::vector<BoolVariable> bools = std::vector<BoolVariable>(ladder_bench::kBools);
  uint32_t cells[ladder_bench::kCells] = {};
  CodeAssembler code;
  LogicContext context;
  uint32_t instructions = 0;

  Program() {
    const auto steps = ladder_bench::MakeProgram();
    instructions = static_cast<uint32_t>(steps.size());
    Assemble(code, steps, bools.data(), cells, nullptr, nullptr, nullptr);
    code.End();
    code.Finish();
    context.endAddress = code.ClosingAddress();
    Reset();
  }
  // The same starting values for every run: every third Bool true.
  void Reset() {
    for (uint32_t i = 0; i < bools.size(); ++i) bools[i].SetValue(i % 3 == 0 ? 1 : 0);
    std::memset(cells, 0, sizeof(cells));
  }
  std::vector<uint32_t> Values() const {
    std::vector<uint32_t> v;
    for (const auto& b : bools) v.push_back(b.GetRaw());
    return v;
  }
  void Straight() { ladder_bench::StraightScan(bools.data(), cells); }
};

InterpreterServices& Services() {
  static std::atomic<uint32_t> watchdog{0};
  static InterpreterServices s = [] {
    InterpreterServices r;
    r.watchdogFlag = &watchdog;
    return r;
  }();
  return s;
}

// Both forms of a program reach the same values after the same number of scans (checked before timing).
template <typename P>
bool SameResults(P& p) {
  p.Reset();
  for (int i = 0; i < 3; ++i) RunLogic(Services(), p.context, p.code.Address(0), 1);
  const auto interpreted = p.Values();
  p.Reset();
  for (int i = 0; i < 3; ++i) p.Straight();
  return interpreted == p.Values();
}

// ---- The mixed program: branches, edges, comparisons, additions and timers ----

// The interpreter's own on-delay timer routine on one timer, for the straight C++ form.
uint32_t RunTimer(TimerVariable& t, uint32_t power);

struct MixedProgram {
  std::vector<BoolVariable> bools = std::vector<BoolVariable>(ladder_bench::kBools);
  std::vector<DIntVariable> dints = std::vector<DIntVariable>(ladder_bench::kDInts);
  std::vector<TimerVariable> timers = std::vector<TimerVariable>(ladder_bench::kTimers);
  uint32_t cells[ladder_bench::kCells] = {};
  std::vector<uint32_t> edges = std::vector<uint32_t>(ladder_bench::kEdgeCells);
  CodeAssembler code;
  LogicContext context;
  uint32_t instructions = 0;

  MixedProgram() {
    const auto steps = ladder_bench::MakeMixedProgram();
    instructions = static_cast<uint32_t>(steps.size());
    Assemble(code, steps, bools.data(), cells, dints.data(), timers.data(), edges.data());
    code.End();
    code.Finish();
    context.endAddress = code.ClosingAddress();
    Reset();
  }
  // The same starting values for every run.
  void Reset() {
    for (uint32_t i = 0; i < bools.size(); ++i) bools[i].SetValue(i % 3 == 0 ? 1 : 0);
    for (uint32_t i = 0; i < dints.size(); ++i) dints[i].SetValue(static_cast<int32_t>((i * 37) % 101) - 50);
    for (uint32_t i = 0; i < timers.size(); ++i) {
      timers[i].pt.SetValue(i % 2 == 0 ? 0 : 1000);
      timers[i].et.SetValue(0);
    }
    std::memset(cells, 0, sizeof(cells));
    std::fill(edges.begin(), edges.end(), 0u);
  }
  std::vector<int64_t> Values() const {
    std::vector<int64_t> v;
    for (const auto& b : bools) v.push_back(b.GetRaw());
    for (const auto& d : dints) v.push_back(d.GetValue());
    for (const auto& t : timers) v.push_back(t.et.GetValue());
    for (uint32_t e : edges) v.push_back(e);
    return v;
  }
  void Straight() {
    ladder_bench::StraightMixedScan(bools.data(), cells, dints.data(), timers.data(), edges.data(), &RunTimer);
  }
};

uint32_t RunTimer(TimerVariable& t, uint32_t power) {
  static LogicContext context;
  const CodeWord words[2] = {op::kTimerOn, CodeAssembler::Addr(&t)};
  FamilyFrame frame{words, power, nullptr, nullptr, 0, nullptr, &context, &Services()};
  static const FamilyInstruction timerOn = GetFamilyInstruction(op::kTimerOn);
  timerOn(frame);
  return frame.power;
}

// One scan of a program's code per iteration, once its results are shown to be the straight code's.
template <typename P>
void InterpretedScans(benchmark::State& state) {
  auto p = std::make_unique<P>();
  if (!SameResults(*p)) {
    state.SkipWithError("interpreter and straight C++ disagree");
    return;
  }
  p->Reset();
  for (auto _ : state) {
    const uint32_t r = RunLogic(Services(), p->context, p->code.Address(0), 1);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * p->instructions);
  state.counters["instructions"] = p->instructions;
}

// The same program as straight C++ per iteration.
template <typename P>
void StraightScans(benchmark::State& state) {
  auto p = std::make_unique<P>();
  for (auto _ : state) {
    p->Straight();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * p->instructions);
  state.counters["instructions"] = p->instructions;
}

void BM_Scan_Interpreter(benchmark::State& state) { InterpretedScans<Program>(state); }
void BM_Scan_StraightCpp(benchmark::State& state) { StraightScans<Program>(state); }
void BM_MixedScan_Interpreter(benchmark::State& state) { InterpretedScans<MixedProgram>(state); }
void BM_MixedScan_StraightCpp(benchmark::State& state) { StraightScans<MixedProgram>(state); }

BENCHMARK(BM_Scan_Interpreter);
BENCHMARK(BM_Scan_StraightCpp);
BENCHMARK(BM_MixedScan_Interpreter);
BENCHMARK(BM_MixedScan_StraightCpp);

}  // namespace

int main(int argc, char** argv) {
  // The interpreter's CPU time per scan over the straight C++ time: the medians of rounds of each,
  // interleaved at random, so that a busy spell of the machine or a slow stretch of one core weighs on
  // both alike.
  bench::PairRatioReporter::Figure perScan;
  perScan.unit = "ns/scan";
  bench::PairRatioReporter reporter({{"BM_Scan_Interpreter", "BM_Scan_StraightCpp", "(goal: 3.00 or less)"},
                                     {"BM_MixedScan_Interpreter", "BM_MixedScan_StraightCpp", "(goal: 4.00 or less)"}},
                                    bench::PairRatioReporter::Clock::kCpu, perScan);
  bench::InitializeRepeated(argc, argv, "0.1", 15);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
