// Cost of one CTag::SetValue / CTag::GetValue call, next to the same work on plain doubles in the same run.
// A table of 4096 analog tags (range limits set, history off, so a store takes the full path: redirection
// tests, range check, change test) is walked tag by tag, every call a change:
//  - value: SetValue(v) and GetValue() of the value, against storing and loading a double of an array
//    with the same change test;
//  - bit: SetValue(on, bit 5) and GetValue(byte 1), against the same bit and byte arithmetic on a double
//    array;
//  - alarm sub-field: GetValue(":HiHi") of a tag with alarm records, against a plain load.
// The ratios (tag / plain, CPU time per call) are printed after the table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "hmi/base/numeric.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"

namespace {

constexpr size_t kTags = 4096;

std::vector<std::unique_ptr<hmi::CTag>> MakeTags(bool withAlarms) {
  std::vector<std::unique_ptr<hmi::CTag>> tags;
  tags.reserve(kTags);
  for (size_t i = 0; i < kTags; ++i) {
    auto tag = std::make_unique<hmi::CTag>(u"Tag");
    tag->SetDataType(hmi::kTagTypeAnalog);
    tag->SetRangeLimits(-1e9, 1e9);
    if (withAlarms) {
      tag->SetValue(0x1FF, hmi::kFieldFlags);
      tag->GetAlarmRecord(hmi::kAlarmClassLevel)->SetState(i % 2 == 0 ? 2 : 1);
    }
    tags.push_back(std::move(tag));
  }
  return tags;
}

// Plain store with the same "store when different" test as a tag.
bool PlainStore(double& slot, double value) {
  if (slot == value) return false;
  slot = value;
  return true;
}

void BM_Value_SetTag(benchmark::State& state) {
  auto tags = MakeTags(false);
  size_t i = 0;
  double v = 1.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tags[i]->SetValue(v));
    if (++i == kTags) { i = 0; v += 1.0; }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Value_SetPlain(benchmark::State& state) {
  std::vector<double> values(kTags, 0.0);
  size_t i = 0;
  double v = 1.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PlainStore(values[i], v));
    benchmark::ClobberMemory();
    if (++i == kTags) { i = 0; v += 1.0; }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Value_GetTag(benchmark::State& state) {
  auto tags = MakeTags(false);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tags[i]->GetValue());
    if (++i == kTags) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Value_GetPlain(benchmark::State& state) {
  std::vector<double> values(kTags, 1.5);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(values[i]);
    benchmark::ClobberMemory();
    if (++i == kTags) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Bit_SetTag(benchmark::State& state) {
  auto tags = MakeTags(false);
  size_t i = 0;
  double on = 1.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tags[i]->SetValue(on, hmi::kFieldFirstBit + 5));
    if (++i == kTags) { i = 0; on = on > 0 ? 0.0 : 1.0; }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Bit_SetPlain(benchmark::State& state) {
  std::vector<double> values(kTags, 0.0);
  size_t i = 0;
  double on = 1.0;
  for (auto _ : state) {
    const auto old = static_cast<uint32_t>(hmi::SaturateToInt32(values[i]));
    const uint32_t updated = on > 0 ? (old | 32u) : (old & ~32u);
    if (updated != old) values[i] = static_cast<int32_t>(updated);
    benchmark::ClobberMemory();
    if (++i == kTags) { i = 0; on = on > 0 ? 0.0 : 1.0; }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Byte_GetTag(benchmark::State& state) {
  auto tags = MakeTags(false);
  for (auto& tag : tags) tag->SetValue(4863);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tags[i]->GetValue(hmi::kFieldFirstByte + 1));
    if (++i == kTags) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Byte_GetPlain(benchmark::State& state) {
  std::vector<double> values(kTags, 4863.0);
  size_t i = 0;
  for (auto _ : state) {
    const auto pattern = static_cast<uint32_t>(hmi::SaturateToInt32(values[i]));
    benchmark::DoNotOptimize(static_cast<double>(static_cast<int32_t>(pattern & 0xFF00u) >> 8));
    benchmark::ClobberMemory();
    if (++i == kTags) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Alarm_GetTag(benchmark::State& state) {
  auto tags = MakeTags(true);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tags[i]->GetValue(hmi::kFieldHiHi));
    if (++i == kTags) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Value_SetTag);
BENCHMARK(BM_Value_SetPlain);
BENCHMARK(BM_Value_GetTag);
BENCHMARK(BM_Value_GetPlain);
BENCHMARK(BM_Bit_SetTag);
BENCHMARK(BM_Bit_SetPlain);
BENCHMARK(BM_Byte_GetTag);
BENCHMARK(BM_Byte_GetPlain);
BENCHMARK(BM_Alarm_GetTag);

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter reporter({
      {"BM_Value_SetTag", "BM_Value_SetPlain", "(SetValue of the value)"},
      {"BM_Value_GetTag", "BM_Value_GetPlain", "(GetValue of the value)"},
      {"BM_Bit_SetTag", "BM_Bit_SetPlain", "(SetValue of a bit)"},
      {"BM_Byte_GetTag", "BM_Byte_GetPlain", "(GetValue of a byte)"},
      {"BM_Alarm_GetTag", "BM_Value_GetPlain", "(GetValue of an alarm sub-field)"}});
  return bench::RunWithRatios(argc, argv, reporter);
}
