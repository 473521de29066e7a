// A console reporter that also prints, after the table, the figure of each benchmark of a pair over the
// figure of its baseline measured in the same run:
//   ratio <measured> / <baseline> = <ratio>[ (<figure> / <figure> <unit>)][ <note>]
// A figure is the time per iteration (real or CPU clock) by default; it may instead be a counter's value
// (a rate such as values/s), or the time per unit of work (per counted instruction, per copied value).
// With repetitions the median of a benchmark's repetitions stands for it, else its single run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// What stands for a benchmark of a pair, and what its ratio line shows beside the ratio.
struct RatioFigure {
  std::string counter;     // this counter's value instead of the time, e.g. "values/s"
  std::string perCounter;  // the time divided by this counter's value, e.g. "instructions"
  double per = 1;          // the time divided by this number as well, e.g. the values an iteration copies
  std::string unit;        // when given, both figures follow the ratio in this unit (times in ns)
  int ratioDigits = 2;
  bool sayUnmeasured = false;  // a line "not measured" for a pair that lacks a figure
};

class PairRatioReporter : public benchmark::ConsoleReporter {
 public:
  enum class Clock { kReal, kCpu };
  struct Pair {
    std::string measured;  // full benchmark names as the table shows them, e.g. "BM_X/real_time/threads:4"
    std::string baseline;
    std::string note;  // printed after the ratio, e.g. a goal
  };
  using Figure = RatioFigure;

  explicit PairRatioReporter(std::vector<Pair> pairs, Clock clock = Clock::kCpu, Figure figure = {})
      : pairs_(std::move(pairs)), clock_(clock), figure_(std::move(figure)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      const double value = FigureOf(r);
      if (value < 0) continue;
      (median ? medians_ : last_)[r.run_name.str()] = value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Pair& p : pairs_) {
      const double a = Find(p.measured), b = Find(p.baseline);
      const char* space = p.note.empty() ? "" : " ";
      if (a > 0 && b > 0) {
        std::printf("ratio %s / %s = %.*f", p.measured.c_str(), p.baseline.c_str(), figure_.ratioDigits, a / b);
        if (!figure_.unit.empty()) {
          std::printf(" (%.*f / %.*f %s)", Digits(a), a, Digits(b), b, figure_.unit.c_str());
        }
        std::printf("%s%s\n", space, p.note.c_str());
      } else if (figure_.sayUnmeasured) {
        std::printf("ratio %s / %s: not measured%s%s\n", p.measured.c_str(), p.baseline.c_str(), space,
                    p.note.c_str());
      }
    }
  }

 private:
  // The figure of one run; negative where the run lacks the counter it needs.
  double FigureOf(const Run& r) const {
    if (!figure_.counter.empty()) {
      auto it = r.counters.find(figure_.counter);
      return it == r.counters.end() ? -1 : it->second.value;
    }
    double time = clock_ == Clock::kReal ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
    if (!figure_.unit.empty()) time = time / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
    if (!figure_.perCounter.empty()) {
      auto it = r.counters.find(figure_.perCounter);
      if (it == r.counters.end() || it->second.value <= 0) return -1;
      time /= it->second.value;
    }
    return time / figure_.per;
  }

  double Find(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = last_.find(name); it != last_.end()) return it->second;
    return -1;
  }

  static int Digits(double figure) { return figure >= 1000 ? 0 : 2; }

  std::vector<Pair> pairs_;
  Clock clock_;
  Figure figure_;
  std::map<std::string, double> last_;     // the last run of each benchmark
  std::map<std::string, double> medians_;  // the median of its repetitions, where it has some
};

// Runs the benchmarks of the command line with the reporter.
inline int RunWithRatios(int argc, char** argv, PairRatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
