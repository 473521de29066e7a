// The data log's small file database in the history folder: the catalogue "DATABASE.LOG" (a series index
// per logged tag, the same from day to day) and per day a data file ("YYMMDD00.DAT", the records) and an
// index file ("YYMMDD00.DAX", a block per series with its chain's ends and the heads of the 48 half-hour
// slots). The formats are in data_log_records.h.
//
// The logging engine makes one instance for writing (main window thread only): OpenCatalogue, BindTag for
// every logged tag and then BindTag(nullptr), OpenToday, WriteLogValue through the day, Flush once a
// second, OpenToday again at the day change. Every reader (a trend window, an export) makes an instance of
// its own and reads one day at a time: OpenDayFiles, then the queries. No lock is taken: a reader may meet
// a record that is being appended (the count lags the file by at most one record).
//
// Readers trust nothing they read: a record number outside the file reads nothing, and every walk along a
// chain is bounded by the file's record count, so a damaged chain (a cycle) ends the walk with an error
// instead of looping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/binary_file.h"
#include "hmi/datalog/data_log_records.h"
#include "hmi/tags/name_index_file.h"
#include "platform/window/window.h"

namespace hmi {

class CTag;

class CDataLogDatabase {
 public:
  // Message-box text id of a damaged day file that was emptied.
  static constexpr uint32_t kDamagedDayTextId = 9052;
  // Free bytes below which the history folder's volume counts as low.
  static constexpr uint32_t kLowDiskBytes = 300000;
  // Longest full path of a day file, in characters.
  static constexpr size_t kMaxPath = 260;

  // `errorWindow` owns the file-error messages; `historyFolder` is a panel folder ending in '\'; a
  // retention of N days keeps today's files and those of the N - 1 days before (0: none are deleted).
  CDataLogDatabase(platform::WindowId errorWindow, std::u16string historyFolder, int32_t retentionDays);
  ~CDataLogDatabase();
  CDataLogDatabase(const CDataLogDatabase&) = delete;
  CDataLogDatabase& operator=(const CDataLogDatabase&) = delete;

  // ---- Write side ----

  // Opens "DATABASE.LOG", creating it when missing; true when open.
  bool OpenCatalogue();
  // With a tag: loads the catalogue when not loaded (a damaged catalogue is reported and rebuilt) and
  // answers the tag's series index (-1 when it cannot have one). With null: keeps the number of series,
  // extends today's index when it is open, writes and releases the catalogue; answers -1.
  int32_t BindTag(const CTag* tag);
  // Opens today's index and data files for writing (a damaged data file is repaired or emptied, the index
  // extended to every series of the catalogue); then deletes the expired day files. False, with both
  // closed, when either does not open.
  bool OpenToday();
  // Appends one record of the series in the current slot, now; a negative series does nothing. False when
  // the record could not be appended.
  bool WriteLogValue(int32_t series, double value, int16_t status);
  // Does nothing (tags whose log group skips the day files).
  void SkipValue(const CTag* tag, int16_t status);
  // When records were appended since the last flush: writes both write-side files through to the disk
  // (their data and sizes). False when a file could not be written through (the records stay pending).
  bool Flush();
  // True when the history folder's volume has fewer than kLowDiskBytes free bytes.
  bool IsDiskLow();

  // ---- Read side ----

  // Opens the day `daysBack` days before today (OpenDayFilesAhead: after) for reading; no file is made
  // and nothing reported when missing. A day file of another version is emptied. True when both opened.
  bool OpenDayFiles(int32_t daysBack);
  bool OpenDayFilesAhead(int32_t daysAhead);
  // The full name of a day's file: folder, "%02d%02d%02d00" of the date (year modulo 100), ".",
  // extension. Empty when it would be longer than kMaxPath - 1 characters.
  std::u16string GetDayFileName(int32_t daysBack, std::u16string_view extension, bool ahead = false) const;
  // The times of the first and of the physically last record of the open data file; false when the
  // count is 0 or less or the file is empty.
  bool GetTimeRange(int32_t* first, int32_t* last);
  // Record n of the open data file; false (and `record` unchanged) when it is not wholly in the file.
  bool ReadRecord(int32_t n, DataLogRecord* record);
  bool ReadSeriesRecord(int32_t series, int32_t n, DataLogRecord* record);
  // The series' index block of the open day; false when the index holds no such block.
  bool ReadIndexBlock(int32_t series, DataLogIndexBlock* block);
  // The count field of the open data file (negative read as 0).
  int32_t RecordCount();

  // The start record of a series for the slot at or after `time` (how it is chosen: data_log_queries.cpp):
  // 0 when nothing is found (also for a chain longer than the file: LastError), 1 with `number` and
  // `record` set (or left as they were in the cases the walk leaves them).
  int32_t FindRecords(bool useIndex, int32_t series, int32_t slot, int32_t time, int32_t* number, DataLogRecord* record);
  // One sample per second of a series from the record `startRecord` (usually FindRecords' number), time
  // `startTime`, up to `endTime`, into the per-second buffer of `capacity` samples; `count` receives the
  // samples made, `done` 1 when the end time was reached, `carry` the record to go on from.
  void ReadSeconds(int32_t series, int32_t capacity, int32_t startRecord, const int32_t& startTime, int32_t endTime,
                   const int32_t& slot, int32_t* count, int32_t* done, DataLogRecord* carry);
  // The samples of the last ReadSeconds (owned by the database until the next call or the release).
  const DataLogRecord* SecondBuffer() const { return seconds_.get(); }
  int32_t SecondBufferSlot() const { return secondsSlot_; }
  void ReleaseSecondBuffer();
  // The nearest slot at or below `slot` (1..48; with `stepBack` below it) in which the series has a head
  // before its last record: its slot and head time.
  bool FindSlotBefore(int32_t series, int32_t slot, bool stepBack, int32_t* outSlot, int32_t* outTime);
  // The nearest slot at or above `slot` (with `step` above it, up to 47) whose head exists and is not the
  // series' last record: its slot and head time.
  bool FindSlotAfter(int32_t series, int32_t slot, bool step, int32_t* outSlot, int32_t* outTime);
  // The time of the last record of the slot in the reference series 0 (minus one second for slot 47).
  bool GetSlotEnd(int32_t slot, int32_t* time);
  // The same when the slot's head lies before `time`.
  bool GetSlotEndIfBefore(int32_t slot, int32_t time, int32_t* outTime);
  // True when the reference series has a head in the slot.
  bool SlotHasData(int32_t slot);
  // Aligns a window start of `span` seconds to the reference series' slot head.
  bool AlignStart(int32_t* time, int32_t* slot, int32_t span);

  // Visits the records of a series' chain from its first record in chain order (the export). The walk
  // ends when `visit` answers false. False, with `error` naming the day file, the record and the link,
  // when a link leads outside the file, to another series, or the chain holds more records than the file
  // (a cycle).
  bool WalkSeries(int32_t series, const std::function<bool(int32_t number, const DataLogRecord& record)>& visit,
                  std::string* error);

  // ---- Common ----

  CDataLogCatalogue& Catalogue() { return *catalogue_; }
  const std::u16string& HistoryFolder() const { return folder_; }
  int32_t RetentionDays() const { return retentionDays_; }
  // The number of index blocks today's index must hold (the catalogue's series when last released).
  int32_t SeriesCount() const { return seriesCount_; }
  // The write-side files (tests).
  CBinaryFile& WriteIndexFile() { return *writeIndex_; }
  CBinaryFile& WriteDataFile() { return *writeData_; }

  // What the last failed read-side walk met (a link out of the file, a cycle), or empty.
  const std::string& LastError() const { return lastError_; }

 private:
  bool OpenTodayIndex();
  bool OpenTodayData();
  // Reads today's index blocks into memory; false when the index is shorter than its count.
  bool LoadBlocks();
  // True when no block names a record beyond the data file.
  bool BlocksFitData() const;
  // Writes today's index again from the records of the data file.
  bool RebuildIndex();
  // Appends all-(-1) blocks up to `count` and writes the new count.
  bool EnsureBlocks(int32_t count);
  bool ExtendIndex();
  void RepairData();
  bool AppendRecord(DataLogRecord record, int32_t slot);
  void PurgeExpiredFiles();
  bool OpenReadDay(int32_t days, bool ahead);
  // Read side: the open data file's length, count and records.
  bool ReadLength(uint32_t* length);
  bool ReadAt(int32_t n, DataLogRecord* record, uint32_t length);
  // The same for the walks along a chain: records are read in blocks from n on and served from the block
  // until the query ends (the next query drops it).
  bool ReadAhead(int32_t n, DataLogRecord* record, uint32_t length);
  // Walks the reference series from a slot head to the slot's end.
  bool SlotEndWalk(int32_t slot, const DataLogIndexBlock& reference, int32_t* time);

  platform::WindowId errorWindow_;
  std::u16string folder_;
  int32_t retentionDays_;
  int32_t seriesCount_ = 0;
  bool modified_ = false;
  std::unique_ptr<CDataLogCatalogue> catalogue_;
  std::unique_ptr<CBinaryFile> writeIndex_, writeData_;
  std::unique_ptr<CBinaryFile> readIndex_, readData_;
  // Write side: today's index blocks as written, and the number of records in today's data file.
  std::vector<DataLogIndexBlock> blocks_;
  int32_t writeRecords_ = 0;
  static constexpr int32_t kReadAheadRecords = 3276;  // 64 KB
  std::vector<DataLogRecord> ahead_;
  int32_t aheadFirst_ = 0;
  std::unique_ptr<DataLogRecord[]> seconds_;
  int32_t secondsSlot_ = -1;
  std::string lastError_;
};

}  // namespace hmi
