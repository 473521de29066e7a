// Evaluations per second of the expression object, next to the same computation written in C++ over
// the same tags, in the same run:
//  - fast path: "Tank1", a single tag reference (the most common animation), against reading the tag's
//    value and status directly;
//  - animation: "ABS (Tank1 - Tank2) / Span > 0.05", ten tokens through the parser, against the same
//    arithmetic (with the language's division rule and the worst status of the three tags) in C++.
// The tags change value on every iteration. Each benchmark also counts the allocations made inside its
// timed loop (operator new of this program and blocks of the HMI's memory pool) and fails when there
// is any: an evaluation allocates nothing. The ratios (expression / C++, CPU time per evaluation) are
// printed after the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "bench/ratio_reporter.h"
#include "hmi/base/memory_pool.h"
#include "hmi/expressions/expression.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/counting_new.h"

namespace {

const char16_t kAnimation[] = u"ABS (Tank1 - Tank2) / Span > 0.05";

struct Tags {
  std::unique_ptr<hmi::CTagDatabase> db = std::make_unique<hmi::CTagDatabase>();
  hmi::CTag* tank1 = nullptr;
  hmi::CTag* tank2 = nullptr;
  hmi::CTag* span = nullptr;
};

Tags MakeTags() {
  Tags t;
  for (const char16_t* name : {u"Tank1", u"Tank2", u"Span", u"Level", u"Motor"}) {
    auto tag = std::make_unique<hmi::CTag>(name);
    tag->SetDataType(hmi::kTagTypeAnalog);
    t.db->InsertTag(std::move(tag));
  }
  t.db->BindGroups(nullptr);
  t.tank1 = t.db->FindExact(u"Tank1");
  t.tank2 = t.db->FindExact(u"Tank2");
  t.span = t.db->FindExact(u"Span");
  t.tank2->SetValue(40.0);
  t.span->SetValue(200.0);
  return t;
}

// Counts the allocations of the timed loop; a benchmark that allocated fails.
class AllocationCheck {
 public:
  AllocationCheck()
      : news_(qztest::OperatorNewCount()), pool_(hmi::CMemoryPool::GetStatistics().allocations) {}
  void Report(benchmark::State& state) const {
    const uint64_t news = qztest::OperatorNewCount() - news_;
    const uint64_t pool = hmi::CMemoryPool::GetStatistics().allocations - pool_;
    state.counters["allocations"] = static_cast<double>(news + pool);
    if (news + pool != 0) state.SkipWithError("the evaluation allocated");
  }

 private:
  uint64_t news_;
  uint64_t pool_;
};

void BM_FastPath_Expression(benchmark::State& state) {
  Tags t = MakeTags();
  hmi::CExpression expression(u"Tank1");
  if (!expression.Compile(-1, -1, t.db.get()) || expression.GetCachedTag() == nullptr) {
    state.SkipWithError("no fast path");
    return;
  }
  double value = 0;
  double v = 0;
  AllocationCheck allocations;
  for (auto _ : state) {
    t.tank1->SetValue(v += 1.0);
    benchmark::DoNotOptimize(expression.Evaluate(&value, t.db.get()));
    benchmark::DoNotOptimize(value);
  }
  allocations.Report(state);
  state.SetItemsProcessed(state.iterations());
}

void BM_FastPath_Cpp(benchmark::State& state) {
  Tags t = MakeTags();
  double v = 0;
  for (auto _ : state) {
    t.tank1->SetValue(v += 1.0);
    const double value = t.tank1->GetValue(hmi::kFieldValue);
    const int32_t status = t.tank1->GetStatus();
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Animation_Expression(benchmark::State& state) {
  Tags t = MakeTags();
  hmi::CExpression expression(kAnimation);
  if (!expression.Compile(-1, -1, t.db.get()) || expression.GetTokenCount() != 10) {
    state.SkipWithError("the animation expression did not compile to 10 tokens");
    return;
  }
  double value = 0;
  double v = 0;
  AllocationCheck allocations;
  for (auto _ : state) {
    t.tank1->SetValue(v += 1.0);
    benchmark::DoNotOptimize(expression.Evaluate(&value, t.db.get()));
    benchmark::DoNotOptimize(value);
  }
  allocations.Report(state);
  state.SetItemsProcessed(state.iterations());
}

// The same computation by hand: the tags read by id from the database as the evaluation reads them.
void BM_Animation_Cpp(benchmark::State& state) {
  Tags t = MakeTags();
  const int32_t ids[3] = {t.tank1->GetId(), t.tank2->GetId(), t.span->GetId()};
  double v = 0;
  for (auto _ : state) {
    t.tank1->SetValue(v += 1.0);
    int32_t worst = 0;
    double x[3];
    for (int i = 0; i < 3; ++i) {
      const hmi::CTag* tag = t.db->GetTag(ids[i]);
      worst = std::max(worst, tag->GetStatus());
      x[i] = tag->GetValue(hmi::kFieldValue);
    }
    const double a = std::abs(x[0] - x[1]);
    const double quotient = (a != 0 && x[2] != 0) ? a / x[2] : 0.0;
    const double value = quotient > 0.05 ? 1.0 : 0.0;
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(worst);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FastPath_Expression);
BENCHMARK(BM_FastPath_Cpp);
BENCHMARK(BM_Animation_Expression);
BENCHMARK(BM_Animation_Cpp);

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter reporter(
      {{"BM_FastPath_Expression", "BM_FastPath_Cpp", "(single tag: fast path against a direct read)"},
       {"BM_Animation_Expression", "BM_Animation_Cpp", "(10-token animation: parse against C++)"}});
  return bench::RunWithRatios(argc, argv, reporter);
}
