// Function-block libraries: ns per ExecutePID, ExecuteSIN and ExecuteSQO, called directly and through the
// host's CfbCall::Execute (inside the plug-in guard), each against the same arithmetic written inline in
// this program on plain memory; and the scan of a ladder of 1,000 PID calls against 1,000 inline PID
// calculations. The calls are those of generated run files (fb_bench_projects.py) loaded by LogicHarness
// from build/bin/cfb; PID's sample period is 0, so every execution calculates. The calls run with the
// value lock held, as the controller's scan holds it while the logic runs: the libraries' variable
// services find it held by their thread, as they do in a scan.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "control/logic/compiler/call_target.h"
#include "control/logic/compiler/program_entries.h"
#include "control/variables/variable.h"
#include "functionblocks/common/testing/fb_testing.h"

namespace {

std::string Project(const char* name) { return std::string(QZ_FB_BENCH_PROJECTS) + "/" + name + "/qzControl.run"; }

// The calls of the loaded program, in program order.
std::vector<control::CfbCall*> Calls() {
  std::vector<control::CfbCall*> out;
  control::CallTargetList* list = control::GetCallTargetList();
  for (auto* node = list != nullptr ? list->Head() : nullptr; node != nullptr; node = node->next) {
    if (node->object != nullptr) out.push_back(static_cast<control::CfbCall*>(node->object));
  }
  return out;
}

// One loaded project per benchmark (one harness at a time in a process).
struct Loaded {
  explicit Loaded(const char* name) {
    ok = harness.Load(Project(name));
    if (!ok) error = harness.ErrorText();
    calls = Calls();
  }
  cfbtest::Harness harness;
  bool ok = false;
  std::string error;
  std::vector<control::CfbCall*> calls;
};

// The call of `library` in the calls project, or null.
control::CfbCall* Find(const Loaded& p, std::u16string_view library) {
  for (control::CfbCall* c : p.calls) {
    if (c->GetLibrary()->GetName() == library) return c;
  }
  return nullptr;
}

// ---- The same arithmetic inline ----------------------------------------------------------------------

// PID on plain memory: the control block, configuration and work data as the block keeps them, with the
// same steps (error, gains, deadband, integral with its bounds, filtered derivative, output and limits).
struct PlainPid {
  int32_t block[10] = {0, 1500, 30000, 10, 2, 10, 50, 0, 0, 0};
  int32_t sp = 500, pv = 420, cv = 0;
  int32_t high = 1000, low = 0, upper = 900, lower = 100;
  uint32_t period = 0, accumulated = 0;
  double rangeHigh = 100, rangeLow = 0;
  double integral = 0, memory = 0;
  int32_t last = 0;
  bool inDeadband = false, nonNegative = true;
};

int32_t Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

__attribute__((noinline)) void InlinePid(PlainPid& p, uint32_t scanTime) {
  p.accumulated += scanTime;
  if (p.accumulated < p.period) return;
  int32_t status = 2;
  int64_t error = static_cast<int64_t>(p.sp) - p.pv;
  const bool nonNegative = error >= 0;
  const double kp = p.block[1] * 0.001;
  const double ki = p.block[2] * (1.0 / 60000000.0) * kp;
  const double kd = p.block[3] * 60.0 * kp;
  const int64_t magnitude = error < 0 ? -error : error;
  if (magnitude > p.block[4]) {
    p.inDeadband = false;
  } else if (p.inDeadband || nonNegative != p.nonNegative) {
    p.inDeadband = true;
    p.memory = 0;
    error = 0;
    status |= 4;
  }
  if (ki == 0) {
    p.integral = 0;
  } else {
    const double increment = static_cast<double>(static_cast<int64_t>(p.accumulated) * error) * ki;
    if ((p.last >= p.upper && increment < 0) || (p.last <= p.lower && increment > 0) ||
        (p.last < p.upper && p.last > p.lower)) {
      p.integral += increment;
    } else {
      status |= 0x20;
    }
  }
  p.block[8] = Trunc(p.integral);
  double step = 0;
  if (p.block[6] > 0) {
    step = (static_cast<double>(p.period) / p.block[6]) * (static_cast<double>(error) - p.memory);
    p.memory += step;
    const double range = p.rangeHigh - p.rangeLow;
    if (std::fabs(p.memory) > range) p.memory = p.memory < 0 ? -range : range;
  } else {
    step = static_cast<double>(error) - p.memory;
    p.memory = static_cast<double>(error);
  }
  const double derivative = p.accumulated != 0 ? kd * step / p.accumulated : 0.0;
  p.block[9] = Trunc(derivative);
  const double proportional = static_cast<double>(error) * kp;
  p.block[7] = Trunc(proportional);
  const double output = proportional + p.integral + derivative + p.block[5];
  if (output > p.high) {
    p.cv = p.high;
    status |= 8;
  } else if (output < p.low) {
    p.cv = p.low;
    status |= 0x10;
  } else {
    p.cv = Trunc(output);
  }
  p.last = p.cv;
  p.nonNegative = nonNegative;
  p.accumulated = 0;
  p.block[0] = status | 1;
}

__attribute__((noinline)) double InlineSin(double a) {
  const double r = std::sin(std::fmod(a, 6.283185307179586));
  return std::isfinite(r) ? r : 0.0;
}

// SQO on plain memory: the step of a true rung without an edge is CV; OUT a DINT.
struct PlainSqo {
  int32_t cv = 2, pv = 7, q = 0, qu = 0;
  int32_t seq[8] = {1, 6, 4, -1, 16, 3, 9, 12};
  int32_t mask = 0x00FF00FF, out = 0;
  uint32_t count = 8;
};

__attribute__((noinline)) int32_t InlineSqo(PlainSqo& s) {
  const int32_t step = s.cv;
  int32_t done = 0;
  if (step >= 0 && static_cast<uint32_t>(step) < s.count) {
    s.out = (s.out & ~s.mask) | (s.seq[step] & s.mask);
    done = step == static_cast<int32_t>(s.count) - 1 || step == s.pv ? 1 : 0;
  }
  s.q = done;
  s.qu = done;
  return done;
}

// ---- Benchmarks -----------------------------------------------------------------------------------------

void Run(benchmark::State& state, std::u16string_view library, bool throughHost) {
  Loaded p("calls");
  if (!p.ok) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  control::CfbCall* call = Find(p, library);
  if (call == nullptr) {
    state.SkipWithError("the call is not in the program");
    return;
  }
  const CfbExecuteFn execute = call->GetExecuteEntry();
  CfbOperands* operands = call->GetOperands();
  p.harness.SetDInt("#ScanTime", 10);
  control::VariableLockGuard lock;
  for (auto _ : state) {
    benchmark::DoNotOptimize(throughHost ? call->Execute(1) : execute(1, operands));
  }
}

void BM_ExecutePID_Direct(benchmark::State& state) { Run(state, u"PID.CFB", false); }
void BM_ExecutePID_CfbCall(benchmark::State& state) { Run(state, u"PID.CFB", true); }
void BM_ExecuteSIN_Direct(benchmark::State& state) { Run(state, u"MATH_RODA4.CFB", false); }
void BM_ExecuteSIN_CfbCall(benchmark::State& state) { Run(state, u"MATH_RODA4.CFB", true); }
void BM_ExecuteSQO_Direct(benchmark::State& state) { Run(state, u"SEQ.CFB", false); }
void BM_ExecuteSQO_CfbCall(benchmark::State& state) { Run(state, u"SEQ.CFB", true); }

void BM_PID_Inline(benchmark::State& state) {
  PlainPid p;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&p);
    InlinePid(p, 10);
    benchmark::ClobberMemory();
  }
}

void BM_SIN_Inline(benchmark::State& state) {
  double a = 7.25;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(InlineSin(a));
  }
}

void BM_SQO_Inline(benchmark::State& state) {
  PlainSqo s;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&s);
    benchmark::DoNotOptimize(InlineSqo(s));
    benchmark::ClobberMemory();
  }
}

// One scan of the ladder of 1,000 PID calls (#ScanCount moves each scan, as in the controller).
void BM_Scan_1000Pid(benchmark::State& state) {
  Loaded p("pid1000");
  if (!p.ok) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  if (p.calls.size() != 1000) {
    state.SkipWithError("the program does not hold 1,000 calls");
    return;
  }
  control::VariableLockGuard lock;
  for (auto _ : state) benchmark::DoNotOptimize(p.harness.Scan(10));
  state.counters["PID calls"] = 1000;
}

void BM_Inline_1000Pid(benchmark::State& state) {
  std::vector<PlainPid> loops(1000);
  for (auto _ : state) {
    for (PlainPid& p : loops) InlinePid(p, 10);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_ExecutePID_Direct);
BENCHMARK(BM_ExecutePID_CfbCall);
BENCHMARK(BM_PID_Inline);
BENCHMARK(BM_ExecuteSIN_Direct);
BENCHMARK(BM_ExecuteSIN_CfbCall);
BENCHMARK(BM_SIN_Inline);
#ifdef QZ_FB_BENCH_SEQ
BENCHMARK(BM_ExecuteSQO_Direct);
BENCHMARK(BM_ExecuteSQO_CfbCall);
BENCHMARK(BM_SQO_Inline);
#endif
BENCHMARK(BM_Scan_1000Pid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Inline_1000Pid)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::PairRatioReporter reporter(
      {
          {"BM_ExecutePID_Direct", "BM_PID_Inline", ""},
          {"BM_ExecutePID_CfbCall", "BM_PID_Inline", ""},
          {"BM_ExecuteSIN_Direct", "BM_SIN_Inline", ""},
          {"BM_ExecuteSIN_CfbCall", "BM_SIN_Inline", ""},
          {"BM_ExecuteSQO_Direct", "BM_SQO_Inline", ""},
          {"BM_ExecuteSQO_CfbCall", "BM_SQO_Inline", ""},
          {"BM_Scan_1000Pid", "BM_Inline_1000Pid", ""},
      },
      bench::PairRatioReporter::Clock::kCpu, bench::RatioFigure{"", "", 1, "ns"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
