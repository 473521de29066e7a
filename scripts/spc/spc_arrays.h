// The SPC sample arrays of the script-function library Kestrune: fixed-size arrays of measured values in
// which the oldest value drops out once the array is full, the statistics over them, and the table of
// arrays that scripts name by encoded id.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

inline constexpr uint32_t kMinSamples = 2;
inline constexpr uint32_t kMaxSamples = 16384;
inline constexpr uint32_t kArraySlots = 256;
// Results of CreateArray.
inline constexpr double kBadSize = -1.0;
inline constexpr double kNoRoom = -2.0;

// Capacity N doubles; the samples occupy positions start..N-1, the newest at N-1.
class SampleArray {
 public:
  explicit SampleArray(uint32_t capacity);
  uint32_t Capacity() const { return static_cast<uint32_t>(values_.size()); }
  uint32_t Count() const { return Capacity() - start_; }
  // Adds a value; a full array loses its oldest one.
  void Add(double value);
  void Clear();
  // The index-th sample from the oldest (1 = oldest); nothing outside 1..Count().
  std::optional<double> At(uint32_t index) const;
  double Min() const;
  double Max() const;
  double Range() const { return Max() - Min(); }
  double Sum() const;
  double Mean() const;
  double Variance() const;
  double StdDev() const;
  // The sample at `percent` of the sorted samples (clamped to 0..100); 0 when empty.
  double Percentile(double percent) const;
  // The mean of Variance (0), Range (1) or StdDev (2) over consecutive groups of `group` samples.
  enum class Statistic { kVariance, kRange, kStdDev };
  double GroupMean(Statistic statistic, int64_t group) const;
  // The samples from the oldest.
  const double* Samples() const { return values_.data() + start_; }

 private:
  std::vector<double> values_;
  uint32_t start_;
};

// The statistics of a run of samples (the rules above, for a subgroup too).
double SumOf(const double* samples, uint32_t count);
double MeanOf(const double* samples, uint32_t count);
double VarianceOf(const double* samples, uint32_t count);
double RangeOf(const double* samples, uint32_t count);

// The process's table of arrays. Ids are slot numbers with their 16-bit halves swapped, combined by
// exclusive-or with a constant that the swap leaves unchanged.
inline constexpr uint32_t kIdMask = 0x5A3C5A3Cu;
uint32_t EncodeId(uint32_t slot);
uint32_t DecodeId(uint32_t id);

// Held around every use of the table and of its arrays: the line scripts call the library on the HMI's
// thread while the host scripts call it through their function managers on their own threads.
std::mutex& TableLock();

// A new array of `size` samples: its id, kBadSize for a size outside 2..16384 (NaN and fractions below 2
// included), kNoRoom when every slot is taken or no memory is left.
double CreateArray(double size);
// The array that a script's id names; null for an id that is no whole-number id of a live array.
SampleArray* FindArray(double id);
// Frees the array and empties its slot; false for an unknown id.
bool DeleteArray(double id);
// Frees every array.
void DeleteAllArrays();

// The save file's text: the title, CR LF, then "<n>:<value %.6g>" CR LF per sample from the oldest.
std::u16string SaveText(const SampleArray& array, std::u16string_view title);

}  // namespace kestrune
