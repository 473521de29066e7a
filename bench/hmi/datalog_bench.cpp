// The data log's day files, in one run below a scratch panel root:
//  - appends: records of 1,000 changing tags in turn (WriteLogValue: the record, the previous record's
//    link, the series' block and the count), next to pwrite of the same 20-byte records at the end of a
//    plain file in the same folder;
//  - per-second reading: ReadSeconds of one hour of one tag in a day of 500 tags logged every second (one
//    record of the tag in every 500, found from its slot head), next to a sequential read of the same
//    3,600 x 20 bytes from the same file.
// The ratios (of real time) are printed after the table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_file_read.h"
#include "bench/bench_run.h"
#include "bench/ratio_reporter.h"
#include "hmi/datalog/data_log_database.h"
#include "hmi/tags/tag.h"
#include "platform/fs/panel_path.h"
#include "platform/text/utf.h"

namespace {

// kTags sets how many series the append benchmark cycles through. kDayTags and kHour size the
// prepared day at 500 x 3,600 = 1,800,000 records, and kHour is also the number of seconds read
// back per iteration.
constexpr int kTags = 1000;
constexpr int kDayTags = 500;
constexpr int kHour = 3600;

// Binds the tags in order and insists that tag i gets series number i, so BM_Append can use a
// plain counter as the series and needs no CTag objects afterwards. Any failure returns null,
// which the caller must check.
std::unique_ptr<hmi::CDataLogDatabase> Writer(const char16_t* folder) {
  std::filesystem::create_directories(platform::resolvePanelPath(folder));
  auto db = std::make_unique<hmi::CDataLogDatabase>(platform::WindowId{}, folder, 0);
  if (!db->OpenCatalogue()) return nullptr;
  for (int i = 0; i < kTags; ++i) {
    hmi::CTag tag(u"Tag_" + platform::fromUtf8(std::to_string(i)));
    if (db->BindTag(&tag) != i) return nullptr;
  }
  db->BindTag(nullptr);
  // The move is required: a conditional between a named unique_ptr and nullptr would otherwise try
  // to copy the pointer and not compile.
  return db->OpenToday() ? std::move(db) : nullptr;
}

void BM_Append(benchmark::State& state) {
  auto db = Writer(u"\\Append\\");
  if (!db) return state.SkipWithError("the database did not open");
  int series = 0;
  double value = 0.5;
  for (auto _ : state) {
    if (!db->WriteLogValue(series, value, 0)) return state.SkipWithError("an append failed");
    // Wraps from 999 to 0, so two records of one series lie 1,000 appends apart and its previous
    // record is never the one just written.
    series = series + 1 == kTags ? 0 : series + 1;
    value += 1;
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Append);

void BM_Append_Pwrite(benchmark::State& state) {
  const std::string path = platform::resolvePanelPath(std::string("\\Append\\plain.bin")).string();
  // Creates the folder itself, because a benchmark filter can run this function without BM_Append.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return state.SkipWithError("no plain file");
  hmi::DataLogRecord record;
  // Starts behind the space of a data file header, so the records land at the same offsets as in a
  // real day file.
  int64_t offset = hmi::kDataHeaderSize;
  for (auto _ : state) {
    record.value += 1;
    if (::pwrite(fd, &record, sizeof record, offset) != static_cast<ssize_t>(sizeof record))
      return state.SkipWithError("pwrite failed");
    offset += sizeof record;
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  ::close(fd);
}
BENCHMARK(BM_Append_Pwrite);

// A day of kDayTags tags, each logged every second from 10:00 for one hour (slots 20 and 21), written
// record by record in the files' format.
struct Day {
  int32_t start = 0;
  std::string dataPath;
  bool ok = false;
};

// The static local builds the day on the first call, and both read benchmarks and their repeated
// runs share it. A failed write is kept as well: ok stays false for the rest of the process.
const Day& HourDay() {
  static const Day day = [] {
    Day d;
    const char16_t* folder = u"\\Read\\";
    std::filesystem::create_directories(platform::resolvePanelPath(folder));
    hmi::CDataLogDatabase names(platform::WindowId{}, folder, 0);
    // Integer division cuts the time to UTC midnight: 1710496800 becomes 1710460800, and ten hours
    // (36,000 s) are added below.
    const int64_t midnight = hmi::UtcSecondsNow() / 86400 * 86400;
    d.start = hmi::StoredTimeFromUtc(midnight + 10 * 3600, hmi::StandardBiasMinutes());
    std::vector<hmi::DataLogRecord> records;
    records.reserve(static_cast<size_t>(kDayTags) * kHour);
    std::vector<hmi::DataLogIndexBlock> blocks(kDayTags);
    for (int32_t s = 0; s < kHour; ++s) {
      // With tags in the inner loop, record s * 500 + t belongs to tag t at second s, so tag 250
      // owns records 250, 750, 1250 and so on.
      for (int32_t t = 0; t < kDayTags; ++t) {
        const int32_t n = static_cast<int32_t>(records.size());
        hmi::DataLogRecord r;
        r.series = static_cast<int16_t>(t);
        r.time = d.start + s;
        r.value = static_cast<float>(s);
        hmi::DataLogIndexBlock& b = blocks[t];
        // Takes the old last number before it is overwritten below; a negative number means the
        // series has no record yet.
        r.previous = b.last;
        if (b.last >= 0) records[b.last].next = n;
        b.last = n;
        if (b.first < 0) b.first = n;
        int32_t& head = b.slots[hmi::SlotOfStoredTime(r.time)];
        // Only the first record of a slot becomes its head. For tag 250, slot 20 starts at record
        // 250 and slot 21, 1,800 seconds later, at record 900,250.
        if (head < 0) head = n;
        records.push_back(r);
      }
    }
    d.dataPath = platform::resolvePanelPath(names.GetDayFileName(0, u"DAT")).string();
    const std::string indexPath = platform::resolvePanelPath(names.GetDayFileName(0, u"DAX")).string();
    const int data = ::open(d.dataPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int index = ::open(indexPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const uint16_t version = hmi::kDataLogVersion, blockCount = kDayTags;
    const int32_t count = static_cast<int32_t>(records.size());
    // The && chain stops at the first failed or short write. The data file holds version, record
    // count and records; the index holds version, block count and one block per series, in series
    // order.
    d.ok = data >= 0 && index >= 0 && ::write(data, &version, 2) == 2 && ::write(data, &count, 4) == 4 &&
           ::write(data, records.data(), records.size() * sizeof records[0]) ==
               static_cast<ssize_t>(records.size() * sizeof records[0]) &&
           ::write(index, &version, 2) == 2 && ::write(index, &blockCount, 2) == 2 &&
           ::write(index, blocks.data(), blocks.size() * sizeof blocks[0]) ==
               static_cast<ssize_t>(blocks.size() * sizeof blocks[0]);
    if (data >= 0) ::close(data);
    if (index >= 0) ::close(index);
    return d;
  }();
  return day;
}

void BM_ReadSecondsHour(benchmark::State& state) {
  const Day& day = HourDay();
  if (!day.ok) return state.SkipWithError("the day was not written");
  hmi::CDataLogDatabase reader(platform::WindowId{}, u"\\Read\\", 0);
  if (!reader.OpenDayFiles(0)) return state.SkipWithError("the day did not open");
  const int32_t series = kDayTags / 2, slot = hmi::SlotOfStoredTime(day.start);
  // The end second is inclusive, hence the minus one for 3,600 seconds.
  const int32_t end = day.start + kHour - 1;
  for (auto _ : state) {
    int32_t number = 0, count = 0, done = 0;
    hmi::DataLogRecord record, carry;
    if (reader.FindRecords(true, series, slot, day.start, &number, &record) != 1)
      return state.SkipWithError("no start record");
    reader.ReadSeconds(series, kHour, number, day.start, end, slot, &count, &done, &carry);
    // Accepts 3,598 samples or more, so a read that found too little is reported as an error and
    // not as a fast time.
    if (count < kHour - 2) return state.SkipWithError("too few samples");
    benchmark::DoNotOptimize(reader.SecondBuffer());
  }
}
BENCHMARK(BM_ReadSecondsHour)->Unit(benchmark::kMicrosecond);

void BM_ReadSecondsHour_SequentialRead(benchmark::State& state) {
  const Day& day = HourDay();
  if (!day.ok) return state.SkipWithError("the day was not written");
  // Reads 72,000 adjacent bytes, while the records of one tag lie 500 x 20 = 10,000 bytes apart in
  // the same file.
  bench::ReadFileEachIteration(state, day.dataPath, size_t(kHour) * sizeof(hmi::DataLogRecord), hmi::kDataHeaderSize);
}
BENCHMARK(BM_ReadSecondsHour_SequentialRead)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the benchmarks run and outlive them, since their folders are resolved below
  // the panel root.
  bench::ScratchPanelRoot root("qz_datalog_bench");
  if (!root.ok()) return 1;
  // Each pair names its benchmarks by their registered function names, so renaming a function
  // means changing it here too.
  bench::PairRatioReporter reporter(
      {{"BM_Append", "BM_Append_Pwrite", "(an append of 1,000 changing tags / pwrite of the same 20 bytes)"},
       {"BM_ReadSecondsHour", "BM_ReadSecondsHour_SequentialRead",
        "(one hour of one tag of 500, a value per second / a sequential read of the same bytes)"}},
      bench::PairRatioReporter::Clock::kReal);
  return bench::RunWithRatios(argc, argv, reporter);
}
