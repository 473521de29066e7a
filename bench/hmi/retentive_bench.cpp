// The retentive store's writes, in one run below a scratch panel root:
//  - value writes: one value of a retentive tag into RETAIN.DAT (a seek and an 8-byte write, as every change
//    of a retentive tag does), over 1,000 slots in turn, next to pwrite of the same 8 bytes at the same
//    offsets of a plain file;
//  - flush: the 5-minute flush of RETAIN.DAT after 1,000 changed values, next to fsync of the plain file
//    after the same pwrites;
//  - index save: RETAIN.IDX of 1,000 names written through its temporary file and put in place, next to
//    writing the same bytes to a file with write and fsync.
// The ratios (of real time: the work waits for the disk) are printed after the table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/ratio_reporter.h"
#include "hmi/tags/retentive_store.h"
#include "platform/fs/panel_path.h"
#include "platform/text/utf.h"

namespace {

constexpr int kSlots = 1000;

std::u16string Name(int i) { return u"Retentive_Tag_" + platform::fromUtf8(std::to_string(i)); }

// A store of kSlots tags in a folder of its own.
std::unique_ptr<hmi::CRetentiveStore> MakeStore(const char16_t* folder) {
  std::filesystem::create_directories(platform::resolvePanelPath(folder));
  auto store = std::make_unique<hmi::CRetentiveStore>();
  if (!store->Open(folder)) return nullptr;
  for (int i = 0; i < kSlots; ++i) store->WriteValues(-1, Name(i), 0, i);
  store->SaveIndex();
  return store;
}

int PlainFile(const char* name) {
  const std::string path = platform::resolvePanelPath(std::string("\\") + name).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<uint8_t> zeros(4 + 264 * kSlots, 0);
  if (fd >= 0 && ::pwrite(fd, zeros.data(), zeros.size(), 0) < 0) return -1;
  return fd;
}

void BM_RetentiveWrite(benchmark::State& state) {
  auto store = MakeStore(u"\\Write\\");
  if (!store) return state.SkipWithError("the store did not open");
  int slot = 0;
  double value = 0.5;
  for (auto _ : state) {
    if (store->WriteValues(slot, u"", 0, value) != slot) return state.SkipWithError("a write failed");
    slot = slot + 1 == kSlots ? 0 : slot + 1;
    value += 1;
  }
  state.counters["writes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RetentiveWrite);

void BM_RetentiveWrite_Pwrite(benchmark::State& state) {
  const int fd = PlainFile("plain-write.bin");
  if (fd < 0) return state.SkipWithError("no plain file");
  int slot = 0;
  double value = 0.5;
  for (auto _ : state) {
    uint8_t bytes[8];
    std::memcpy(bytes, &value, 8);
    if (::pwrite(fd, bytes, 8, 4 + 264 * slot) != 8) return state.SkipWithError("pwrite failed");
    slot = slot + 1 == kSlots ? 0 : slot + 1;
    value += 1;
  }
  state.counters["writes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  ::close(fd);
}
BENCHMARK(BM_RetentiveWrite_Pwrite);

void BM_Flush(benchmark::State& state) {
  auto store = MakeStore(u"\\Flush\\");
  if (!store) return state.SkipWithError("the store did not open");
  double value = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int slot = 0; slot < kSlots; ++slot) store->WriteValues(slot, u"", 0, value);
    value += 1;
    state.ResumeTiming();
    if (!store->Flush()) return state.SkipWithError("the flush failed");
  }
}
BENCHMARK(BM_Flush)->Unit(benchmark::kMicrosecond);

void BM_Flush_Fsync(benchmark::State& state) {
  const int fd = PlainFile("plain-flush.bin");
  if (fd < 0) return state.SkipWithError("no plain file");
  double value = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int slot = 0; slot < kSlots; ++slot) {
      uint8_t bytes[8];
      std::memcpy(bytes, &value, 8);
      if (::pwrite(fd, bytes, 8, 4 + 264 * slot) != 8) return state.SkipWithError("pwrite failed");
    }
    value += 1;
    state.ResumeTiming();
    if (::fsync(fd) != 0) return state.SkipWithError("fsync failed");
  }
  ::close(fd);
}
BENCHMARK(BM_Flush_Fsync)->Unit(benchmark::kMicrosecond);

void BM_IndexSave(benchmark::State& state) {
  auto store = MakeStore(u"\\Index\\");
  if (!store) return state.SkipWithError("the store did not open");
  static int extra = 0;  // names new to every repetition
  for (auto _ : state) {
    // One new name marks the index changed, so that the save writes it.
    state.PauseTiming();
    store->Index().AddName(u"Extra_" + platform::fromUtf8(std::to_string(extra++)));
    state.ResumeTiming();
    if (!store->SaveIndex()) return state.SkipWithError("the save failed");
  }
}
BENCHMARK(BM_IndexSave)->Unit(benchmark::kMicrosecond);

void BM_IndexSave_WriteFsync(benchmark::State& state) {
  std::vector<hmi::CNameIndexEntry> entries;
  for (int i = kSlots - 1; i >= 0; --i) entries.emplace_back(Name(i), i);
  std::vector<const hmi::CNameIndexEntry*> pointers;
  for (const auto& e : entries) pointers.push_back(&e);
  const std::vector<uint8_t> bytes = hmi::CNameIndexFile::Encode(pointers);
  const std::string path = platform::resolvePanelPath(std::string("\\plain-index.bin")).string();
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
      return state.SkipWithError("the plain write failed");
    ::close(fd);
  }
}
BENCHMARK(BM_IndexSave_WriteFsync)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchPanelRoot root("qz_retentive_bench");
  if (!root.ok()) return 1;
  bench::PairRatioReporter reporter(
      {{"BM_RetentiveWrite", "BM_RetentiveWrite_Pwrite", "(retentive value write / pwrite of the same 8 bytes)"},
       {"BM_Flush", "BM_Flush_Fsync", "(5-minute flush after 1,000 changes / fsync after the same pwrites)"},
       {"BM_IndexSave", "BM_IndexSave_WriteFsync", "(index save through its temporary file / write and fsync)"}},
      bench::PairRatioReporter::Clock::kReal);
  return bench::RunWithRatios(argc, argv, reporter);
}
