// The periods between scan starts of a measured loop, as the control benchmarks report them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace scan_periods {

// Turns the clock stamps of successive scan starts into timing figures: Measure fills a Jitter
// from one loop's stamps, while Percentile serves callers that sort deviations into sets of their
// own. Both pick an element of the sorted values by rank, without interpolating.
struct Jitter {
  double target = 0, mean = 0, period = 0, p50 = 0, p99 = 0, max = 0, spread99 = 0;
  size_t scans = 0, longPeriods = 0;
};

inline Jitter Measure(const std::vector<uint64_t>& stamps, double targetUs) {
  Jitter j;
  j.target = targetUs;
  std::vector<double> periods, deviations;
  for (size_t i = 1; i < stamps.size(); ++i) {
    // The stamps must not decrease: the subtraction is unsigned and would wrap to a huge period.
    const double period = static_cast<double>(stamps[i] - stamps[i - 1]);
    periods.push_back(period);
    if (period > 1.5 * targetUs) ++j.longPeriods;
    deviations.push_back(std::fabs(period - targetUs));
  }
  // Fewer than two stamps leave here with scans still 0, before the indexing below.
  if (periods.empty()) return j;
  std::sort(periods.begin(), periods.end());
  std::sort(deviations.begin(), deviations.end());
  j.scans = stamps.size();
  j.mean = static_cast<double>(stamps.back() - stamps.front()) / static_cast<double>(stamps.size() - 1);
  j.period = periods[periods.size() / 2];
  j.p50 = deviations[deviations.size() / 2];
  // 1999 deviations give index 1979.
  j.p99 = deviations[std::min(deviations.size() - 1, deviations.size() * 99 / 100)];
  j.max = deviations.back();
  std::vector<double> spread;
  // A second pass, since the median is known only after the sort.
  for (size_t i = 1; i < stamps.size(); ++i) spread.push_back(std::fabs(static_cast<double>(stamps[i] - stamps[i - 1]) - j.period));
  std::sort(spread.begin(), spread.end());
  j.spread99 = spread[std::min(spread.size() - 1, spread.size() * 99 / 100)];
  return j;
}

// The `percent`th percentile of the values (0 without any).
inline double Percentile(std::vector<double> values, size_t percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // A percent of 100 gives the index one past the end, which min pulls back.
  return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

}  // namespace scan_periods
