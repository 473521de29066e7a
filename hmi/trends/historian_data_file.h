// The file of values retrieved from the historian: a flat array of 8-byte records in the history folder,
// named by the trend window's key.
//
// A record is {time: int32 seconds as the historian reports them, value: IEEE single float}, little-endian.
// The records lie step by step: for every step s one record for every retrieved tag, in the order of the
// retrieved tag names, so the record of tag k at step s is record s x n + k (n tags). Every retrieved tag
// has a record at every step: a sample that the historian marks bad, or one that a tag lacks at a step,
// is written as NaN (a gap) with the step's time, so no later record ever moves from its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "historian/historian_client.h"
#include "platform/fs/file.h"

namespace hmi {

inline constexpr size_t kHistorianRecordSize = 8;
// The file is written in blocks of at most this many records (102,400 bytes).
inline constexpr size_t kHistorianWriteBlockRecords = 12800;

struct HistorianRecord {
  int32_t time = 0;
  float value = 0.0f;
};

void EncodeHistorianRecord(const HistorianRecord& record, uint8_t* out);
HistorianRecord DecodeHistorianRecord(const uint8_t* in);

// The window key reduced to a file name of the history folder, for the retrieved-data file and for the
// export of a logged day (which puts it after the day file's name): path separators, drive colons, the
// characters a file name cannot hold and control characters become '_', and so does every dot of a run
// of two or more; an empty key gives "_".
std::u16string HistorianDataFileName(std::u16string_view windowKey);

// A sample's value as a float by its type; NaN for a sample of bad quality (status byte 0) or of a type
// that is not a number.
float HistorianSampleValue(const TQ_DATA_SAMPLE& sample);

// The tag results of a record set that have data: status 0 and at least one sample, in result order.
// `steps` is the number of steps the file gets: the sample count of the first such result after the last
// result of status kTqEndOfData that is not the last result.
struct HistorianRetrievedTags {
  std::vector<size_t> results;  // indexes into the record set's tags
  uint32_t steps = 0;
};
HistorianRetrievedTags SelectRetrievedTags(const TQ_DATA_RECORDSET& recordSet);

// A tag name as the trend knows it: the server's name without everything up to and including its first
// '.' ("IF1.T1" gives "T1").
std::u16string RetrievedTagName(std::u16string_view serverName);

// Creates (or truncates) the file and writes the steps of `tags`. False with the platform's error number
// in platform::lastError() when the file cannot be created or written.
bool WriteHistorianDataFile(const platform::PathArg& path, const TQ_DATA_RECORDSET& recordSet,
                            const HistorianRetrievedTags& tags);

// Reads the file: record by index, or on from a position (the replay). Nothing is ever read past the
// file's end. The file is opened when first needed and stays open until Close().
class CHistorianDataFile {
 public:
  // A panel path (or a host path given as one, see platform::PathArg).
  void SetPath(std::u16string path);
  const std::u16string& Path() const { return path_; }

  bool Open();
  void Close();
  bool IsOpen() const { return file_.isOpen(); }
  // Whole records in the file (a last partial record does not count); 0 when it cannot be opened.
  uint64_t RecordCount();

  // Reads up to `count` records from record `first` into `out`; returns the number read.
  size_t ReadRecords(uint64_t first, size_t count, HistorianRecord* out);

  // The replay's position, in records.
  uint64_t Position() const { return position_; }
  void SetPosition(uint64_t position) { position_ = position; }
  // Reads the `count` records at the position and moves past them; false (the position unchanged) when
  // fewer remain.
  bool ReadNext(size_t count, std::vector<HistorianRecord>* out);
  // The time of the record just before the position; 0 at the start or when it cannot be read.
  int32_t LastTime();

 private:
  std::u16string path_;
  platform::File file_;
  uint64_t position_ = 0;
};

}  // namespace hmi
