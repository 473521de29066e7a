// The copy executor next to hand-written typed loops that do the same work in the same run: a driver's
// input image (bits packed 16 to a word, 16-bit and big-endian 32-bit integers, floats) moved into
// variables, and the same kinds of variables moved out into an output image. The loops know every
// type and address at compile time; the copy program decides nothing at run time either, but reads
// each operation from its code and dispatches once per stretch of operations of one opcode. Reported:
// ns per copied value of each, the ratio copy / loop after the table (medians of repetitions run
// interleaved), and the number of allocations during the timed runs (must be 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_run.h"
#include "bench/ratio_reporter.h"
#include "control/copy/copy_program.h"
#include "control/variables/variable.h"

// ---- Counting allocator: every malloc-family call of the process --------------------------------------
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {
std::atomic<long> gAllocations{0};
}

extern "C" void* malloc(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
extern "C" void free(void* block) {
  if (block != nullptr) gAllocations.fetch_add(1, std::memory_order_relaxed);
  __libc_free(block);
}

namespace {

using control::BoolVariable;
using control::CopyProgram;
using control::DIntVariable;
using control::DRealVariable;
using control::Variable;

constexpr int kBits = 512;    // 32 words of 16 bits
constexpr int kWords = 256;   // unsigned 16-bit, little-endian
constexpr int kDWords = 128;  // 32-bit, big-endian
constexpr int kFloats = 64;   // 32-bit floats, little-endian
constexpr int kValues = kBits + kWords + kDWords + kFloats;

// Image offsets of each group.
constexpr size_t kBitBase = 0;
constexpr size_t kWordBase = kBitBase + kBits / 8;
constexpr size_t kDWordBase = kWordBase + 2 * kWords;
constexpr size_t kFloatBase = kDWordBase + 4 * kDWords;
constexpr size_t kImageSize = kFloatBase + 4 * kFloats;

// The variables of one image, made in the order a run file would make them.
struct Points {
  std::vector<std::unique_ptr<Variable>> owner;
  std::vector<BoolVariable*> bits;
  std::vector<DIntVariable*> words, dwords;
  std::vector<DRealVariable*> floats;
  alignas(16) uint8_t image[kImageSize] = {};

  Points() {
    for (int i = 0; i < kBits; ++i) bits.push_back(Keep(new (0) BoolVariable()));
    for (int i = 0; i < kWords; ++i) words.push_back(Keep(new (0) DIntVariable()));
    for (int i = 0; i < kDWords; ++i) dwords.push_back(Keep(new (0) DIntVariable()));
    for (int i = 0; i < kFloats; ++i) floats.push_back(Keep(new (0) DRealVariable()));
    for (size_t i = 0; i < kImageSize; ++i) image[i] = static_cast<uint8_t>(i * 37 + 11);
    for (int i = 0; i < kWords; ++i) words[i]->SetValue(i * 977);
    for (int i = 0; i < kDWords; ++i) dwords[i]->SetValue(i * 123457);
    for (int i = 0; i < kFloats; ++i) floats[i]->SetValue(i * 0.25);
    for (int i = 0; i < kBits; ++i) bits[i]->SetValue((i * 7) & 1);
  }

  template <typename T>
  T* Keep(T* v) {
    owner.emplace_back(v);
    return v;
  }
};

std::unique_ptr<CopyProgram> InputProgram(Points& p) {
  std::unique_ptr<CopyProgram> program(CopyProgram::Create());
  for (int i = 0; i < kBits; ++i) program->AddBitInWord(p.image + kBitBase + 2 * (i / 16), p.bits[i], 1u << (i % 16));
  for (int i = 0; i < kWords; ++i) program->AddWordIn(p.image + kWordBase + 2 * i, p.words[i]);
  program->SetByteLayout(control::ByteLayout::BigEndian);
  for (int i = 0; i < kDWords; ++i) program->AddDWordIn(p.image + kDWordBase + 4 * i, p.dwords[i]);
  program->SetByteLayout(control::ByteLayout::LittleEndian);
  for (int i = 0; i < kFloats; ++i) program->AddFloatIn(p.image + kFloatBase + 4 * i, p.floats[i]);
  if (program->Compile() != 1) return nullptr;
  return program;
}

std::unique_ptr<CopyProgram> OutputProgram(Points& p) {
  std::unique_ptr<CopyProgram> program(CopyProgram::Create());
  for (int i = 0; i < kBits; ++i) program->AddBitOutWord(p.bits[i], p.image + kBitBase + 2 * (i / 16), 1u << (i % 16));
  for (int i = 0; i < kWords; ++i) program->AddDIntWordOut(p.words[i], p.image + kWordBase + 2 * i);
  program->SetByteLayout(control::ByteLayout::BigEndian);
  for (int i = 0; i < kDWords; ++i) program->AddDIntDWordOut(p.dwords[i], p.image + kDWordBase + 4 * i);
  program->SetByteLayout(control::ByteLayout::LittleEndian);
  for (int i = 0; i < kFloats; ++i) program->AddDRealFloatOut(p.floats[i], p.image + kFloatBase + 4 * i);
  if (program->Compile() != 1) return nullptr;
  return program;
}

// The same work as typed loops.
void LoopIn(Points& p) {
  const uint8_t* image = p.image;
  for (int w = 0; w < kBits / 16; ++w) {
    uint32_t word = uint32_t{image[kBitBase + 2 * w]} | uint32_t{image[kBitBase + 2 * w + 1]} << 8;
    for (int b = 0; b < 16; ++b) p.bits[16 * w + b]->SetValue(word & (1u << b));
  }
  for (int i = 0; i < kWords; ++i) {
    const uint8_t* a = image + kWordBase + 2 * i;
    p.words[i]->SetValue(static_cast<int32_t>(uint32_t{a[0]} | uint32_t{a[1]} << 8));
  }
  for (int i = 0; i < kDWords; ++i) {
    uint32_t v;
    std::memcpy(&v, image + kDWordBase + 4 * i, 4);
    p.dwords[i]->SetValue(static_cast<int32_t>(__builtin_bswap32(v)));
  }
  for (int i = 0; i < kFloats; ++i) {
    float f;
    std::memcpy(&f, image + kFloatBase + 4 * i, 4);
    p.floats[i]->SetValue(f);
  }
}

void LoopOut(Points& p) {
  uint8_t* image = p.image;
  for (int w = 0; w < kBits / 16; ++w) {
    uint32_t word = 0;
    for (int b = 0; b < 16; ++b) {
      if (p.bits[16 * w + b]->GetValue() != 0) word |= 1u << b;
    }
    image[kBitBase + 2 * w] = static_cast<uint8_t>(word);
    image[kBitBase + 2 * w + 1] = static_cast<uint8_t>(word >> 8);
  }
  for (int i = 0; i < kWords; ++i) {
    const auto v = static_cast<uint32_t>(p.words[i]->GetValue());
    image[kWordBase + 2 * i] = static_cast<uint8_t>(v);
    image[kWordBase + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  for (int i = 0; i < kDWords; ++i) {
    const uint32_t v = __builtin_bswap32(static_cast<uint32_t>(p.dwords[i]->GetValue()));
    std::memcpy(image + kDWordBase + 4 * i, &v, 4);
  }
  for (int i = 0; i < kFloats; ++i) {
    const float f = static_cast<float>(p.floats[i]->GetValue());
    std::memcpy(image + kFloatBase + 4 * i, &f, 4);
  }
}

// Runs `body` as the timed loop and reports ns per copied value and the allocations of the loop.
template <typename Body>
void Measure(benchmark::State& state, Points& points, Body body) {
  body();  // warm up outside the count
  const long before = gAllocations.load();
  for (auto _ : state) {
    body();
    benchmark::DoNotOptimize(points.image);
    benchmark::ClobberMemory();
  }
  const long allocations = gAllocations.load() - before;
  state.counters["ns_per_value"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kValues,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocations"] = static_cast<double>(allocations);
  state.SetItemsProcessed(state.iterations() * kValues);
  if (allocations != 0) state.SkipWithError("memory was allocated during the runs");
}

void BM_Inputs_CopyProgram(benchmark::State& state) {
  Points points;
  auto program = InputProgram(points);
  if (!program) return state.SkipWithError("the program did not compile");
  Measure(state, points, [&] { program->Execute(); });
}

void BM_Inputs_TypedLoop(benchmark::State& state) {
  Points points;
  Measure(state, points, [&] { LoopIn(points); });
}

void BM_Outputs_CopyProgram(benchmark::State& state) {
  Points points;
  auto program = OutputProgram(points);
  if (!program) return state.SkipWithError("the program did not compile");
  Measure(state, points, [&] { program->Execute(); });
}

void BM_Outputs_TypedLoop(benchmark::State& state) {
  Points points;
  Measure(state, points, [&] { LoopOut(points); });
}

BENCHMARK(BM_Inputs_CopyProgram);
BENCHMARK(BM_Inputs_TypedLoop);
BENCHMARK(BM_Outputs_CopyProgram);
BENCHMARK(BM_Outputs_TypedLoop);

// The two must leave the same bytes and values, or the comparison means nothing.
bool SameWork() {
  Points a, b;
  auto in = InputProgram(a);
  auto out = OutputProgram(a);
  if (!in || !out) return false;
  in->Execute();
  LoopIn(b);
  for (int i = 0; i < kBits; ++i) {
    if (a.bits[i]->GetValue() != b.bits[i]->GetValue()) return false;
  }
  for (int i = 0; i < kWords; ++i) {
    if (a.words[i]->GetValue() != b.words[i]->GetValue()) return false;
  }
  for (int i = 0; i < kDWords; ++i) {
    if (a.dwords[i]->GetValue() != b.dwords[i]->GetValue()) return false;
  }
  for (int i = 0; i < kFloats; ++i) {
    if (a.floats[i]->GetValue() != b.floats[i]->GetValue()) return false;
  }
  std::memset(a.image, 0, kImageSize);
  std::memset(b.image, 0, kImageSize);
  out->Execute();
  LoopOut(b);
  return std::memcmp(a.image, b.image, kImageSize) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!SameWork()) {
    std::fprintf(stderr, "the copy programs and the typed loops do not do the same work\n");
    return 1;
  }
  // CPU time per copied value of the copy program over the loop's.
  bench::PairRatioReporter::Figure perValue;
  perValue.per = kValues;
  perValue.unit = "ns/value";
  bench::PairRatioReporter reporter({{"BM_Inputs_CopyProgram", "BM_Inputs_TypedLoop", "(goal: at most 2)"},
                                     {"BM_Outputs_CopyProgram", "BM_Outputs_TypedLoop", "(goal: at most 2)"}},
                                    bench::PairRatioReporter::Clock::kCpu, perValue);
  // The ratios compare medians of repetitions interleaved at random.
  bench::InitializeRepeated(argc, argv, "0.1");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
