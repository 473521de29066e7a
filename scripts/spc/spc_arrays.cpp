/*
 * Keeps fixed-size runs of measured samples, computes statistics over them and gives scripts
 * numeric ids for them. CreateArray puts an array in the first empty slot and returns the slot in
 * encoded form; FindArray and DeleteArray decode an id and check it before touching the table.
 * Sum, Mean and Variance pass Samples() and Count() to the free functions, which GroupMean also
 * applies to parts of the samples. Nothing here takes TableLock itself: the caller holds it across
 * FindArray and the use of the pointer, which DeleteArray and DeleteAllArrays make invalid.
 */
#include "scripts/spc/spc_arrays.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>
#include <cstring>
#include <new>

namespace kestrune {

SampleArray::SampleArray(uint32_t capacity) : values_(capacity, 0.0), start_(capacity) {}

void SampleArray::Add(double value) {
  const uint32_t n = Capacity();
  // The start moves first, so the shift below works on the new run. With capacity 4 and one
  // sample, start_ goes from 3 to 2, one value moves from place 3 to place 2 and the new one lands
  // in 3. CreateArray admits no capacity below 2, so n - start_ - 1 does not wrap.
  if (start_ > 0) --start_;
  // The samples after the new start move one place toward it; the oldest of a full array is lost.
  double* data = values_.data();
  std::memmove(data + start_, data + start_ + 1, (n - start_ - 1) * sizeof(double));
  data[n - 1] = value;
}

void SampleArray::Clear() {
  std::fill(values_.begin(), values_.end(), 0.0);
  start_ = Capacity();
}

std::optional<double> SampleArray::At(uint32_t index) const {
  if (index < 1 || index > Count()) return std::nullopt;
  return Samples()[index - 1];
}

double SampleArray::Min() const {
  if (Count() == 0) return 0.0;
  return *std::min_element(Samples(), Samples() + Count());
}

double SampleArray::Max() const {
  if (Count() == 0) return 0.0;
  return *std::max_element(Samples(), Samples() + Count());
}

double SampleArray::Sum() const { return SumOf(Samples(), Count()); }
double SampleArray::Mean() const { return MeanOf(Samples(), Count()); }
double SampleArray::Variance() const { return VarianceOf(Samples(), Count()); }
double SampleArray::StdDev() const { return std::sqrt(Variance()); }

double SampleArray::Percentile(double percent) const {
  const uint32_t count = Count();
  if (count == 0) return 0.0;
  const double p = std::clamp(percent, 0.0, 100.0);
  std::vector<double> sorted(Samples(), Samples() + count);
  std::sort(sorted.begin(), sorted.end());
  if (p >= 100.0) return sorted.back();
  if (p <= 0.0) return sorted.front();
  // With 4 samples and percent 50, 5 * 50 / 100 - 1 = 1.5 is cut to 1, the second smallest;
  // nothing is interpolated. A small percent gives a negative position, which becomes index 0.
  const double position = std::trunc((count + 1.0) * p / 100.0 - 1.0);
  const size_t index = position <= 0.0 ? 0 : std::min<size_t>(static_cast<size_t>(position), count - 1);
  return sorted[index];
}

namespace {

double StatisticOf(SampleArray::Statistic statistic, const double* samples, uint32_t count) {
  switch (statistic) {
    case SampleArray::Statistic::kVariance:
      return VarianceOf(samples, count);
    case SampleArray::Statistic::kRange:
      return RangeOf(samples, count);
    case SampleArray::Statistic::kStdDev:
      return std::sqrt(VarianceOf(samples, count));
  }
  return 0.0;
}

}  // namespace

double SampleArray::GroupMean(Statistic statistic, int64_t group) const {
  const uint32_t count = Count();
  // A group of 1 or less, or one that spans the whole run, means no grouping. Past this line the
  // group lies between 2 and count - 1, so the cast loses nothing and the loop advances.
  if (group <= 1 || group >= count) return StatisticOf(statistic, Samples(), count);
  const uint32_t g = static_cast<uint32_t>(group);
  std::vector<double> values;
  values.reserve(count / g + 1);
  for (uint32_t from = 0; from < count; from += g) {
    // The last group may be short: 5 samples in groups of 2 give 2, 2 and 1. A group of one sample
    // yields 0 and still weighs as much as the others in the mean.
    values.push_back(StatisticOf(statistic, Samples() + from, std::min(g, count - from)));
  }
  return MeanOf(values.data(), static_cast<uint32_t>(values.size()));
}

double SumOf(const double* samples, uint32_t count) {
  double sum = 0.0;
  for (uint32_t i = 0; i < count; ++i) sum += samples[i];
  return sum;
}

double MeanOf(const double* samples, uint32_t count) {
  const double sum = SumOf(samples, count);
  return count >= 2 ? sum / count : sum;
}

double VarianceOf(const double* samples, uint32_t count) {
  if (count < 2) return 0.0;
  const double mean = MeanOf(samples, count);
  double squares = 0.0;
  for (uint32_t i = 0; i < count; ++i) squares += (samples[i] - mean) * (samples[i] - mean);
  return squares / (count - 1);
}

double RangeOf(const double* samples, uint32_t count) {
  if (count == 0) return 0.0;
  const auto [low, high] = std::minmax_element(samples, samples + count);
  return *high - *low;
}

// Slot 1 becomes 0x00010000 after the swap and 0x5A3D5A3C after the mask; DecodeId removes the
// mask and swaps back.
uint32_t EncodeId(uint32_t slot) { return ((slot << 16) | (slot >> 16)) ^ kIdMask; }
uint32_t DecodeId(uint32_t id) {
  const uint32_t swapped = id ^ kIdMask;
  return (swapped << 16) | (swapped >> 16);
}

namespace {

std::array<std::unique_ptr<SampleArray>, kArraySlots>& Slots() {
  static std::array<std::unique_ptr<SampleArray>, kArraySlots> slots;
  return slots;
}

// The slot of a whole-number id in 0..4294967295 that decodes below the table's size.
std::optional<uint32_t> SlotOf(double id) {
  // The range is checked before the cast below, which is undefined for a double that does not fit
  // in 32 bits.
  if (!std::isfinite(id) || id < 0.0 || id > 4294967295.0 || std::trunc(id) != id) return std::nullopt;
  const uint32_t slot = DecodeId(static_cast<uint32_t>(id));
  if (slot >= kArraySlots) return std::nullopt;
  return slot;
}

}  // namespace

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

double CreateArray(double size) {
  if (!std::isfinite(size)) return kBadSize;
  const double whole = std::trunc(size);
  if (whole < kMinSamples || whole > kMaxSamples) return kBadSize;
  auto& slots = Slots();
  for (uint32_t slot = 0; slot < kArraySlots; ++slot) {
    // The lowest empty slot is taken, so an id freed by DeleteArray can come back naming a new
    // array.
    if (slots[slot]) continue;
    try {
      // When the allocation throws, the slot has not been assigned yet and stays empty.
      slots[slot] = std::make_unique<SampleArray>(static_cast<uint32_t>(whole));
    } catch (const std::bad_alloc&) {
      return kNoRoom;
    }
    return EncodeId(slot);
  }
  return kNoRoom;
}

SampleArray* FindArray(double id) {
  const std::optional<uint32_t> slot = SlotOf(id);
  return slot ? Slots()[*slot].get() : nullptr;
}

bool DeleteArray(double id) {
  const std::optional<uint32_t> slot = SlotOf(id);
  if (!slot || !Slots()[*slot]) return false;
  Slots()[*slot].reset();
  return true;
}

void DeleteAllArrays() {
  for (auto& slot : Slots()) slot.reset();
}

std::u16string SaveText(const SampleArray& array, std::u16string_view title) {
  std::u16string text(title);
  text += u"\r\n";
  for (uint32_t i = 0; i < array.Count(); ++i) {
    // "%u:%.6g", whatever the process's locale.
    char line[64];
    char* end = std::to_chars(line, line + 16, i + 1).ptr;
    *end++ = ':';
    end = std::to_chars(end, line + sizeof(line), array.Samples()[i], std::chars_format::general, 6).ptr;
    for (const char* c = line; c != end; ++c) text += static_cast<char16_t>(*c);
    text += u"\r\n";
  }
  return text;
}

}  // namespace kestrune
