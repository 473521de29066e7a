// The retrieved-data file of the historian: its records, its writer and its reader (historian_data_file.h).
#include "hmi/trends/historian_data_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace hmi {

// Named, not anonymous: the folder may be built in unity batches.
namespace historian_data_file_detail {

// Marks a missing or unusable value in the file. NaN compares unequal even to itself, so a reader
// has to test for it with std::isnan.
constexpr float kGap = std::numeric_limits<float>::quiet_NaN();

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble.
// The caller must pick the T that matches the sample's DataType.
template <class T>
T ValueAs(const TQ_DATA_SAMPLE& sample) {
  T value;
  std::memcpy(&value, sample.Value, sizeof(T));
  return value;
}

bool IsNameCharacterAllowed(char16_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  switch (c) {
    case u'\\': case u'/': case u':': case u'*': case u'?': case u'"': case u'<': case u'>': case u'|':
      return false;
    default:
      return true;
  }
}

}  // namespace historian_data_file_detail

using namespace historian_data_file_detail;

// Writes 8 bytes, time then value, least significant byte first on any host: time 0x01020304
// becomes 04 03 02 01. The float travels as its raw bits, so a NaN gap survives.
void EncodeHistorianRecord(const HistorianRecord& record, uint8_t* out) {
  uint32_t time = static_cast<uint32_t>(record.time);
  uint32_t value;
  std::memcpy(&value, &record.value, sizeof value);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(time >> (8 * i));
    out[4 + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

HistorianRecord DecodeHistorianRecord(const uint8_t* in) {
  uint32_t time = 0, value = 0;
  for (int i = 0; i < 4; ++i) {
    // The widening to uint32_t comes before the shift; as a promoted int, a byte of 0x80 or more
    // shifted by 24 would not fit.
    time |= uint32_t(in[i]) << (8 * i);
    value |= uint32_t(in[4 + i]) << (8 * i);
  }
  HistorianRecord record;
  record.time = static_cast<int32_t>(time);
  std::memcpy(&record.value, &value, sizeof value);
  return record;
}

// Replaces forbidden characters and runs of dots by underscores: "a/b..c" becomes "a_b__c", while
// the single dot in "a.b" stays. The result is never empty, "." or a name containing "..".
std::u16string HistorianDataFileName(std::u16string_view windowKey) {
  std::u16string name;
  name.reserve(windowKey.size());
  for (const char16_t c : windowKey) name.push_back(IsNameCharacterAllowed(c) ? c : u'_');
  for (size_t i = 0; i < name.size();) {
    if (name[i] != u'.') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < name.size() && name[end] == u'.') ++end;
    if (end - i >= 2) std::fill(name.begin() + std::ptrdiff_t(i), name.begin() + std::ptrdiff_t(end), u'_');
    i = end;
  }
  if (name.empty() || name == u".") return u"_";
  return name;
}

// Bad quality wins over the data type. Wide integers and doubles lose precision in a float:
// 16777217 becomes 16777216.
float HistorianSampleValue(const TQ_DATA_SAMPLE& sample) {
  if (sample.Quality[2] == kTqQualityBad) return kGap;
  switch (sample.DataType) {
    case kTqTypeScaled:
    case kTqTypeUInt16:
      return static_cast<float>(ValueAs<uint16_t>(sample));
    case kTqTypeFloat:
      return ValueAs<float>(sample);
    case kTqTypeDoubleFloat:
      return static_cast<float>(ValueAs<double>(sample));
    case kTqTypeInteger:
      return static_cast<float>(ValueAs<int16_t>(sample));
    case kTqTypeDoubleInteger:
      return static_cast<float>(ValueAs<int32_t>(sample));
    case kTqTypeInt64:
      return static_cast<float>(ValueAs<int64_t>(sample));
    case kTqTypeUInt64:
      return static_cast<float>(ValueAs<uint64_t>(sample));
    case kTqTypeUInt32:
      return static_cast<float>(ValueAs<uint32_t>(sample));
    case kTqTypeByte:
      // A byte is signed here, so 0xFF gives -1, whereas the bool case below reads the same byte
      // as 255.
      return static_cast<float>(ValueAs<int8_t>(sample));
    case kTqTypeBool:
      return static_cast<float>(ValueAs<uint8_t>(sample));
    default:
      return kGap;
  }
}

HistorianRetrievedTags SelectRetrievedTags(const TQ_DATA_RECORDSET& recordSet) {
  HistorianRetrievedTags tags;
  if (recordSet.Tags == nullptr) return tags;
  for (size_t k = 0; k < recordSet.NumberOfTags; ++k) {
    const TQ_DATA_TAG& tag = recordSet.Tags[k];
    if (tag.ErrorStatus == kTqSuccess && tag.NumberOfSamples > 0 && tag.Samples != nullptr) {
      tags.results.push_back(k);
      if (tags.steps == 0) tags.steps = tag.NumberOfSamples;
    } else if (tag.ErrorStatus == kTqEndOfData && k + 1 < recordSet.NumberOfTags) {
      // An end-of-data tag that is not the last restarts the step count but keeps the tags found
      // so far: 10 samples, end of data, 4 samples gives results {0, 2} and 4 steps.
      tags.steps = 0;
    }
  }
  return tags;
}

// Cuts up to the first dot, so "Srv.Pump.PV" gives "Pump.PV"; a name without a dot is returned
// whole.
std::u16string RetrievedTagName(std::u16string_view serverName) {
  const size_t dot = serverName.find(u'.');
  return std::u16string(dot == std::u16string_view::npos ? serverName : serverName.substr(dot + 1));
}

// Stores step after step, one record per selected tag in the order of tags.results. With n tags,
// tag j of step s is record s * n + j.
bool WriteHistorianDataFile(const platform::PathArg& path, const TQ_DATA_RECORDSET& recordSet,
                            const HistorianRetrievedTags& tags) {
  platform::File file;
  if (!file.open(path, platform::FileAccess::Write, platform::Disposition::CreateAlways)) return false;
  std::vector<uint8_t> block;
  block.reserve(std::min<size_t>(kHistorianWriteBlockRecords, size_t(tags.steps) * tags.results.size()) *
                kHistorianRecordSize);
  auto flush = [&]() {
    size_t done = 0;
    // An empty block counts as success, which the final flush needs when the last record just
    // filled a block. A short write is a failure.
    const bool ok = block.empty() || (file.write(block.data(), block.size(), &done) && done == block.size());
    block.clear();
    return ok;
  };
  for (uint32_t s = 0; s < tags.steps; ++s) {
    // The step's time: that of the first tag that has a sample at this step.
    int32_t stepTime = 0;
    for (const size_t k : tags.results) {
      const TQ_DATA_TAG& tag = recordSet.Tags[k];
      if (s < tag.NumberOfSamples) {
        stepTime = static_cast<int32_t>(tag.Samples[s].TimeStamp.Seconds);
        break;
      }
    }
    for (const size_t k : tags.results) {
      const TQ_DATA_TAG& tag = recordSet.Tags[k];
      // A tag that has run out of samples still gets a record, with the step's time and a gap, so
      // that each step keeps the same number of records.
      HistorianRecord record{stepTime, kGap};
      if (s < tag.NumberOfSamples) {
        record.time = static_cast<int32_t>(tag.Samples[s].TimeStamp.Seconds);
        record.value = HistorianSampleValue(tag.Samples[s]);
      }
      block.resize(block.size() + kHistorianRecordSize);
      EncodeHistorianRecord(record, block.data() + block.size() - kHistorianRecordSize);
      if (block.size() == kHistorianWriteBlockRecords * kHistorianRecordSize && !flush()) return false;
    }
  }
  return flush() && file.close();
}

// Setting the same path again keeps the open file and the read position; another path closes the
// file and starts from record 0.
void CHistorianDataFile::SetPath(std::u16string path) {
  if (path == path_) return;
  Close();
  path_ = std::move(path);
  position_ = 0;
}

bool CHistorianDataFile::Open() {
  if (file_.isOpen()) return true;
  if (path_.empty()) return false;
  return file_.open(platform::PathArg(path_), platform::FileAccess::Read, platform::Disposition::OpenExisting);
}

void CHistorianDataFile::Close() {
  if (file_.isOpen()) file_.close();
}

// An incomplete record at the end is not counted: with 8-byte records, 20 bytes give 2. A file
// that cannot be opened counts as empty.
uint64_t CHistorianDataFile::RecordCount() {
  uint64_t bytes = 0;
  if (!Open() || !file_.size(&bytes)) return 0;
  return bytes / kHistorianRecordSize;
}

// Clamps the request to the file and returns the number read: 5 records from index 8 of 10 gives
// 2. The buffer must have room for the clamped count.
size_t CHistorianDataFile::ReadRecords(uint64_t first, size_t count, HistorianRecord* out) {
  const uint64_t records = RecordCount();
  if (first >= records || count == 0) return 0;
  count = static_cast<size_t>(std::min<uint64_t>(count, records - first));
  std::vector<uint8_t> bytes(count * kHistorianRecordSize);
  size_t done = 0;
  if (!file_.readAt(bytes.data(), bytes.size(), first * kHistorianRecordSize, &done)) return 0;
  const size_t read = done / kHistorianRecordSize;
  for (size_t i = 0; i < read; ++i) out[i] = DecodeHistorianRecord(bytes.data() + i * kHistorianRecordSize);
  return read;
}

bool CHistorianDataFile::ReadNext(size_t count, std::vector<HistorianRecord>* out) {
  out->resize(count);
  if (count == 0) return false;
  // All or nothing: with 5 records and count 3, the second call finds just 2, empties the output
  // and leaves the position at 3, so the same block can be asked for again once the file has
  // grown.
  if (ReadRecords(position_, count, out->data()) != count) {
    out->clear();
    return false;
  }
  position_ += count;
  return true;
}

// Rereads the record just before the position, the last one ReadNext delivered. The result is 0
// before the first block and when the read fails.
int32_t CHistorianDataFile::LastTime() {
  if (position_ == 0) return 0;
  HistorianRecord record;
  return ReadRecords(position_ - 1, 1, &record) == 1 ? record.time : 0;
}

}  // namespace hmi
