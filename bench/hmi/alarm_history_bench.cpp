// The alarm records' road into the alarm list and the history file, in one run:
//  - dispatch: records per second through the alarm manager's dispatch into a 6,000-slot alarm history writer
//    with the history on (lines gathered and flushed to a day file below a scratch panel root as the buffer
//    fills) and two recording alarm displays told of each record;
//  - the writer's part of it alone (list slot and history line);
//  - history line: one record formatted as its history line, next to a bare snprintf of the same format with
//    the same values;
//  - flush: 15,000 characters of pending lines written to the day file, next to fopen, fwrite of the same bytes
//    and fclose.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "bench/hmi/alarm_bench_support.h"
#include "bench/ratio_reporter.h"
#include "hmi/alarms/alarm_history_writer.h"
#include "hmi/alarms/alarm_manager.h"
#include "hmi/alarms/alarm_outputs_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;

class TwoDisplays : public hmi::IAlarmDisplays {
 public:
  void NotifyAlarmDisplays(hmi::CTag&, const hmi::CAlarmRecord& record, int32_t slot, const hmi::AlarmEntry&) override {
    for (int i = 0; i < 2; ++i) seen[i] += slot + record.GetLevel();
  }
  int64_t seen[2] = {0, 0};
};

std::unique_ptr<hmi::CAlarmRecord> Record(int32_t n) {
  auto r = std::make_unique<hmi::CAlarmRecord>(u"Tank_Level", hmi::kAlarmDataAnalog, 80.5 + n % 7, 80.0, 1, 0, 5,
                                               u"Tanks", u"op", u"", 0, u"Level of tank 1");
  r->SetTimeStamp(1710496800 + n);
  return r;
}

void BM_Dispatch_ToHistoryWriter(benchmark::State& state) {
  hmi::CTag logging(u"#AlarmLogging");
  logging.SetDataType(hmi::kTagTypeDigital);
  logging.SetValue(1.0);
  hmi::CTag tag(u"Tank_Level");
  tag.SetDataType(hmi::kTagTypeAnalog);
  bench::AlarmBenchHost host(logging);
  hmi::CAlarmManager manager(host);
  hmi::CAlarmHistoryWriter writer(bench::AlarmBenchHistoryConfig());
  TwoDisplays displays;
  hmi::AlarmOutputs outputs;
  outputs.list = &writer;
  outputs.displays = &displays;
  manager.SetOutputs(outputs);
  int32_t n = 0;
  for (auto _ : state) {
    manager.DispatchAlarmRecord(Record(n++), tag, true, hmi::AlarmEntry{});
  }
  writer.Flush();
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(displays.seen[0]);
}
BENCHMARK(BM_Dispatch_ToHistoryWriter);

// The writer's own part of the dispatch: the record into the list and its line into the history.
void BM_ListAndHistory(benchmark::State& state) {
  hmi::CAlarmHistoryWriter writer(bench::AlarmBenchHistoryConfig());
  int32_t n = 0;
  for (auto _ : state) {
    hmi::CAlarmRecord* kept = nullptr;
    writer.AddRecord(Record(n), n, &kept);
    writer.AppendRecord(*kept);
    ++n;
  }
  writer.Flush();
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListAndHistory);

void BM_HistoryLine(benchmark::State& state) {
  const auto record = Record(3);
  for (auto _ : state) {
    std::u16string line = hmi::FormatAlarmXml(*record);
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_HistoryLine);

void BM_HistoryLine_Snprintf(benchmark::State& state) {
  char line[1024];
  for (auto _ : state) {
    const int n = std::snprintf(
        line, sizeof line,
        "<AlarmRecord TS=\"%d\" DT=\"%s\" TM=\"%s\" HTS=\"%d\" A=\"%d\" AF=\"%s\" T=\"%d\" TF=\"%s\" L=\"%d\" "
        "LF=\"%s\" P=\"%d\" D=\"%d\" DF=\"%s\" V=\"%.10g\" LM=\"%s\" N=\"%s\" G=\"%s\" O=\"%s\" C=\"%s\" MSG=\"%s\" />",
        1710496803, "15/03/2024", "10:00:03", 0, 0, "FALSE", 0, "", 1, "", 5, 1, "REAL", 83.5, "80", "Tank_Level",
        "Tanks", "op", "", "Level of tank 1");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_HistoryLine_Snprintf);

std::u16string PendingLines() {
  std::u16string lines;
  const std::u16string line = hmi::FormatAlarmXml(*Record(1));
  while (lines.size() + line.size() + 2 < 15000) lines += line + u"\r\n";
  return lines;
}

void BM_Flush(benchmark::State& state) {
  hmi::CAlarmHistoryWriter writer(bench::AlarmBenchHistoryConfig());
  writer.StartHistoryFile();
  const std::u16string lines = PendingLines();
  for (auto _ : state) {
    state.PauseTiming();
    writer.BufferLine(std::u16string_view(lines).substr(0, lines.size() - 2));
    state.ResumeTiming();
    writer.Flush();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_Flush);

void BM_Flush_Fwrite(benchmark::State& state) {
  const std::string bytes = platform::toUtf8(PendingLines());
  const fs::path file = platform::panelRoot() / "History" / "fwrite.bin";
  for (auto _ : state) {
    std::FILE* f = std::fopen(file.c_str(), "ab");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Flush_Fwrite);

}  // namespace

int main(int argc, char** argv) {
  const bench::ScratchAlarmRoot root("qz_alarm_history_bench");
  hmi::CStringTable::Load();
  bench::PairRatioReporter reporter(
      {{"BM_HistoryLine", "BM_HistoryLine_Snprintf", "(history line / bare snprintf)"},
       {"BM_Flush", "BM_Flush_Fwrite", "(flush of 15,000 characters / fwrite of the same bytes)"}});
  const int code = bench::RunWithRatios(argc, argv, reporter);
  hmi::CStringTable::Free();
  return code;
}
