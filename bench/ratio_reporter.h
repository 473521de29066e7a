// A console reporter that also prints, after the table, the time of each benchmark of a pair over the
// time of its baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class PairRatioReporter : public benchmark::ConsoleReporter {
 public:
  enum class Clock { kReal, kCpu };
  struct Pair {
    std::string measured;
    std::string baseline;
    std::string note;  // printed after the ratio, e.g. a goal
  };

  explicit PairRatioReporter(std::vector<Pair> pairs, Clock clock = Clock::kCpu)
      : pairs_(std::move(pairs)), clock_(clock) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      times_[r.benchmark_name()] = clock_ == Clock::kReal ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Pair& p : pairs_) {
      const double a = Find(p.measured), b = Find(p.baseline);
      if (a > 0 && b > 0) {
        std::printf("ratio %s / %s = %.2f%s%s\n", p.measured.c_str(), p.baseline.c_str(), a / b,
                    p.note.empty() ? "" : " ", p.note.c_str());
      }
    }
  }

 private:
  double Find(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? -1 : it->second;
  }

  std::vector<Pair> pairs_;
  Clock clock_;
  std::map<std::string, double> times_;
};

// Runs the benchmarks of the command line with the reporter.
inline int RunWithRatios(int argc, char** argv, PairRatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
