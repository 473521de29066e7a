// The record cache of a remote alarm group at its largest (6,000 slots), in one run:
//  - AddRecord of records arriving for the group once the cache is full (every record drops the oldest one
//    with its notice, takes over the display index of its alarm's current record or a fresh one), with the
//    records spread over 1, 100 or 6,000 alarms (point names);
//  - the baseline: the same records appended (copied) to a plain vector (emptied whenever it holds 6,000).
// Figures: records per second; the ratio lines divide the vector's time per record by the cache's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/ratio_reporter.h"
#include "hmi/alarms/alarm_record.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/alarms/remote_alarm_groups.h"

namespace {

constexpr int32_t kSlots = 6000;
constexpr size_t kPattern = 12000;  // records made ahead, cycled

std::vector<hmi::CAlarmRecord> Records(int32_t alarms) {
  std::vector<hmi::CAlarmRecord> records;
  records.reserve(kPattern);
  for (size_t i = 0; i < kPattern; ++i) {
    const int32_t alarm = static_cast<int32_t>(i % static_cast<size_t>(alarms));
    hmi::CAlarmRecord r(u"Node2.Tank_" + std::u16string(std::u16string(u"0000") + char16_t(u'0' + alarm % 10)) +
                            char16_t(u'A' + (alarm / 10) % 26) + char16_t(u'A' + (alarm / 260) % 26),
                        hmi::kAlarmDataAnalog, 80.5 + double(i % 7), 80.0, (i & 1) ? 1 : 2, 0, 5, u"Tanks", u"op",
                        u"", 0, u"Level of tank");
    r.SetTickStamp(static_cast<uint32_t>(i + 1));
    r.SetTimeStamp(1710496800 + static_cast<int32_t>(i));
    records.push_back(r);
  }
  return records;
}

void BM_RemoteAddRecord(benchmark::State& state) {
  const std::vector<hmi::CAlarmRecord> records = Records(static_cast<int32_t>(state.range(0)));
  hmi::CRemoteAlarmGroup group(u"Node2.Tanks", 0, std::nullopt, platform::kNoWindow);
  int64_t dropped = 0;
  group.SetSlotRemovedNotice([&dropped](int32_t slot) { dropped += slot; });
  for (int32_t i = 0; i < kSlots; ++i) group.AddRecord(records[static_cast<size_t>(i) % kPattern]);  // full
  size_t n = 0;
  for (auto _ : state) {
    const hmi::RemoteSlot s = group.AddRecord(records[n % kPattern]);
    benchmark::DoNotOptimize(s);
    ++n;
  }
  benchmark::DoNotOptimize(dropped);
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RemoteAddRecord)->Arg(1)->Arg(100)->Arg(6000);

void BM_VectorAppend(benchmark::State& state) {
  const std::vector<hmi::CAlarmRecord> records = Records(static_cast<int32_t>(state.range(0)));
  std::vector<hmi::CAlarmRecord> kept;
  kept.reserve(kSlots);
  size_t n = 0;
  for (auto _ : state) {
    if (kept.size() == kSlots) kept.clear();
    kept.push_back(records[n % kPattern]);
    benchmark::DoNotOptimize(kept.back());
    ++n;
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VectorAppend)->Arg(1)->Arg(100)->Arg(6000);

}  // namespace

int main(int argc, char** argv) {
  hmi::AlarmSettings settings;
  settings.listSize = kSlots;
  hmi::SetAlarmSettingsForTests(settings);
  std::vector<bench::PairRatioReporter::Pair> pairs;
  for (const char* alarms : {"1", "100", "6000"}) {
    pairs.push_back({std::string("BM_RemoteAddRecord/") + alarms, std::string("BM_VectorAppend/") + alarms,
                     std::string("(cache of 6,000 slots / vector append, records of ") + alarms + " alarms)"});
  }
  bench::PairRatioReporter reporter(pairs);
  return bench::RunWithRatios(argc, argv, reporter);
}
