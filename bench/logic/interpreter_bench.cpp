// The interpreter on a generated ladder program of 10,000 instructions (rung starts, contacts, coils and
// parallel branches), next to the same program compiled as straight C++ in this binary
// (ladder_to_cpp.cpp writes it from the same description). Each iteration is one scan of the whole
// program over the same 512 Bool variables. After the table the ratio interpreter / straight C++ is
// printed: the figure to watch (goal: within 3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/logic_context.h"
#include "control/logic/testing/code_assembler.h"
#include "control/variables/variable.h"
#include "ladder_program.h"

namespace ladder_bench {
void StraightScan(control::BoolVariable* v, uint32_t* cells);
}

namespace {

using namespace control;

struct Program {
  std::vector<BoolVariable> bools = std::vector<BoolVariable>(ladder_bench::kBools);
  uint32_t cells[ladder_bench::kCells] = {};
  CodeAssembler code;
  LogicContext context;
  uint32_t instructions = 0;

  Program() {
    const auto steps = ladder_bench::MakeProgram();
    instructions = static_cast<uint32_t>(steps.size());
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
      }
    }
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

// Both forms reach the same values after the same number of scans (checked before timing).
bool SameResults(Program& p) {
  p.Reset();
  for (int i = 0; i < 3; ++i) RunLogic(Services(), p.context, p.code.Address(0), 1);
  const auto interpreted = p.Values();
  p.Reset();
  for (int i = 0; i < 3; ++i) ladder_bench::StraightScan(p.bools.data(), p.cells);
  return interpreted == p.Values();
}

void BM_Scan_Interpreter(benchmark::State& state) {
  auto p = std::make_unique<Program>();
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

void BM_Scan_StraightCpp(benchmark::State& state) {
  auto p = std::make_unique<Program>();
  for (auto _ : state) {
    ladder_bench::StraightScan(p->bools.data(), p->cells);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * p->instructions);
  state.counters["instructions"] = p->instructions;
}

BENCHMARK(BM_Scan_Interpreter);
BENCHMARK(BM_Scan_StraightCpp);

}  // namespace

int main(int argc, char** argv) {
  // The interpreter's time per scan over the straight C++ time.
  bench::PairRatioReporter reporter({{"BM_Scan_Interpreter", "BM_Scan_StraightCpp", "(goal: 3.00 or less)"}},
                                    bench::PairRatioReporter::Clock::kCpu);
  return bench::RunWithRatios(argc, argv, reporter);
}
