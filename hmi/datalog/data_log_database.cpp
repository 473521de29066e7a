// The write side of the data log: the catalogue, today's files, their repair, the append and the purge.
// The read side (the queries) is in data_log_queries.cpp.
#include "hmi/datalog/data_log_database.h"

#include <algorithm>
#include <vector>

#include "hmi/base/dated_files.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "platform/controls/dialog.h"
#include "platform/text/utf.h"

namespace hmi {

namespace {

// A fresh header: the version and a count (u16 blocks of an index, i32 records of a data file).
bool WriteHeader(CBinaryFile& file, bool data) {
  uint8_t header[kDataHeaderSize] = {kDataLogVersion & 0xFF, kDataLogVersion >> 8, 0xFF, 0xFF, 0xFF, 0xFF};
  if (!data) header[2] = header[3] = 0;
  return file.WriteAt(header, data ? kDataHeaderSize : kIndexHeaderSize, 0);
}

// Opens a day file for writing (created when missing); a file of another version is emptied, an empty one
// gets its header.
bool OpenDayFileForWriting(CBinaryFile& file, const std::u16string& path, bool data, bool* repair) {
  file.Close();
  if (path.empty() || !file.Open(path, false)) return false;
  if (!file.IsEmpty()) {
    uint16_t version = 0;
    if (!file.ReadAt(&version, 2, 0) || version != kDataLogVersion)
      file.SetLength(0);
    else if (repair)
      *repair = true;
  }
  return true;
}

}  // namespace

CDataLogDatabase::CDataLogDatabase(platform::WindowId errorWindow, std::u16string historyFolder, int32_t retentionDays)
    : errorWindow_(errorWindow),
      folder_(std::move(historyFolder)),
      retentionDays_(retentionDays),
      catalogue_(std::make_unique<CDataLogCatalogue>()),
      writeIndex_(std::make_unique<CBinaryFile>(errorWindow)),
      writeData_(std::make_unique<CBinaryFile>(errorWindow)),
      readIndex_(std::make_unique<CBinaryFile>(errorWindow)),
      readData_(std::make_unique<CBinaryFile>(errorWindow)) {}

CDataLogDatabase::~CDataLogDatabase() {
  if (modified_) Flush();
  ReleaseSecondBuffer();
  // The catalogue is released (written when changed) before its files go.
  if (catalogue_->IsLoaded()) catalogue_->SaveAndRelease();
}

std::u16string CDataLogDatabase::GetDayFileName(int32_t days, std::u16string_view extension, bool ahead) const {
  char16_t name[kMaxPath];
  if (!MakeDatedFileName(name, kMaxPath, folder_, extension, days, u"", true, ahead)) return {};
  return name;
}

bool CDataLogDatabase::OpenCatalogue() { return catalogue_->Open(folder_ + u"DATABASE.LOG"); }

int32_t CDataLogDatabase::BindTag(const CTag* tag) {
  if (tag) {
    if (!catalogue_->IsLoaded()) {
      catalogue_->Load();
      if (!catalogue_->Damage().empty())
        ShowMessageText(errorWindow_,
                        platform::fromUtf8(catalogue_->Damage() + "; the catalogue is written again from the entries "
                                                                  "kept, the other tags get new series."),
                        platform::kMessageBoxIconHand, true);
    }
    return catalogue_->AddTag(*tag);
  }
  if (catalogue_->IsLoaded()) {
    seriesCount_ = catalogue_->NextIndex();
    if (writeIndex_->IsOpen()) ExtendIndex();
    catalogue_->SaveAndRelease();
  }
  return -1;
}

bool CDataLogDatabase::OpenTodayIndex() {
  blocks_.clear();
  return OpenDayFileForWriting(*writeIndex_, GetDayFileName(0, u"DAX"), false, nullptr) &&
         (!writeIndex_->IsEmpty() || WriteHeader(*writeIndex_, false)) && writeIndex_->Flush();
}

bool CDataLogDatabase::OpenTodayData() {
  bool repair = false;
  if (!OpenDayFileForWriting(*writeData_, GetDayFileName(0, u"DAT"), true, &repair)) return false;
  writeRecords_ = 0;
  if (repair) RepairData();
  if (writeData_->IsEmpty() && !WriteHeader(*writeData_, true)) return false;
  return writeData_->Flush();
}

bool CDataLogDatabase::OpenToday() {
  // The records of the day that ends are written through before its files close.
  if (modified_) Flush();
  const bool ok = OpenTodayIndex() && OpenTodayData() && ExtendIndex();
  if (!ok) {
    writeIndex_->Close();
    writeData_->Close();
    blocks_.clear();
    return false;
  }
  PurgeExpiredFiles();
  return true;
}

bool CDataLogDatabase::LoadBlocks() {
  blocks_.clear();
  uint16_t count = 0;
  uint32_t length = 0;
  if (!writeIndex_->ReadAt(&count, 2, 2) || !writeIndex_->GetLength(&length)) return false;
  if (length < BlockOffset(count)) return false;
  blocks_.resize(count);
  return count == 0 ||
         writeIndex_->ReadAt(blocks_.data(), static_cast<uint32_t>(count) * kDataLogBlockSize, kIndexHeaderSize);
}

bool CDataLogDatabase::BlocksFitData() const {
  for (const DataLogIndexBlock& b : blocks_) {
    if (b.first < -1 || b.first >= writeRecords_ || b.last < -1 || b.last >= writeRecords_ || (b.first < 0) != (b.last < 0))
      return false;
    for (int32_t head : b.slots)
      if (head < -1 || head >= writeRecords_) return false;
  }
  return true;
}

bool CDataLogDatabase::RebuildIndex() {
  // The data file is the record of what was logged: the blocks are made again from its records in order
  // (each series' first, last and slot heads; the records keep their links).
  std::vector<DataLogIndexBlock> blocks(static_cast<size_t>(std::max<int32_t>(seriesCount_, 0)));
  constexpr int32_t kChunk = 4096;
  std::vector<DataLogRecord> records(kChunk);
  for (int32_t at = 0; at < writeRecords_; at += kChunk) {
    const int32_t n = std::min(kChunk, writeRecords_ - at);
    if (!writeData_->ReadAt(records.data(), static_cast<uint32_t>(n) * kDataLogRecordSize, RecordOffset(at)))
      return false;
    for (int32_t k = 0; k < n; ++k) {
      const DataLogRecord& r = records[k];
      if (r.series < 0) continue;
      if (static_cast<size_t>(r.series) >= blocks.size()) blocks.resize(r.series + 1);
      DataLogIndexBlock& b = blocks[r.series];
      if (b.first < 0) b.first = at + k;
      b.last = at + k;
      int32_t& head = b.slots[SlotOfStoredTime(r.time)];
      if (head < 0) head = at + k;
    }
  }
  // A last record whose next link names a record the file lost ends its chain again.
  for (const DataLogIndexBlock& b : blocks) {
    DataLogRecord last;
    if (b.last >= 0 && writeData_->ReadAt(&last, kDataLogRecordSize, RecordOffset(b.last)) && last.next != -1) {
      const int32_t none = -1;
      if (!writeData_->WriteAt(&none, 4, RecordOffset(b.last) + 16)) return false;
    }
  }
  const uint16_t count = static_cast<uint16_t>(blocks.size());
  uint8_t header[kIndexHeaderSize] = {kDataLogVersion & 0xFF, kDataLogVersion >> 8, static_cast<uint8_t>(count),
                                      static_cast<uint8_t>(count >> 8)};
  if (!writeIndex_->SetLength(0) || !writeIndex_->WriteAt(header, kIndexHeaderSize, 0) ||
      (count && !writeIndex_->WriteAt(blocks.data(), uint32_t{count} * kDataLogBlockSize, kIndexHeaderSize)) ||
      !writeIndex_->Flush())
    return false;
  blocks_ = std::move(blocks);
  return true;
}

bool CDataLogDatabase::EnsureBlocks(int32_t count) {
  if (count <= static_cast<int32_t>(blocks_.size())) return true;
  if (count > kDataLogMaxSeries) return false;
  const int32_t from = static_cast<int32_t>(blocks_.size());
  const std::vector<DataLogIndexBlock> fresh(static_cast<size_t>(count - from));
  const uint16_t total = static_cast<uint16_t>(count);
  if (!writeIndex_->WriteAt(fresh.data(), static_cast<uint32_t>(fresh.size()) * kDataLogBlockSize, BlockOffset(from)) ||
      !writeIndex_->WriteAt(&total, 2, 2))
    return false;
  blocks_.resize(count);
  return true;
}

bool CDataLogDatabase::ExtendIndex() {
  if (blocks_.empty() && !LoadBlocks() && !RebuildIndex()) return false;
  if (!BlocksFitData() && !RebuildIndex()) return false;
  return EnsureBlocks(seriesCount_) && writeIndex_->Flush();
}

void CDataLogDatabase::RepairData() {
  int32_t count = 0;
  uint32_t length = 0;
  if (!writeData_->ReadInt32At(&count, 2) || !writeData_->GetLength(&length)) return;
  if (count < 0) count = 0;
  const int64_t extra = int64_t{length} - RecordOffset(count);
  writeRecords_ = count;
  if (extra == 0) return;
  if (extra > 0 && extra < kDataLogRecordSize) {
    // A record only partly written: cut away.
    writeData_->SetLength(static_cast<int32_t>(length - extra));
    return;
  }
  if (extra == kDataLogRecordSize) {
    // One whole record behind the count: linked already (only the count is missing), or appended again.
    DataLogRecord record;
    DataLogIndexBlock block;
    if (!writeData_->ReadAt(&record, kDataLogRecordSize, RecordOffset(count))) return;
    const bool blockRead =
        record.series >= 0 && writeIndex_->ReadAt(&block, kDataLogBlockSize, BlockOffset(record.series));
    if (blockRead && block.last == count) {
      const int32_t total = count + 1;
      if (writeData_->WriteAt(&total, 4, 2)) writeRecords_ = total;
      return;
    }
    writeData_->SetLength(static_cast<int32_t>(RecordOffset(count)));
    if (record.series < 0) return;  // no series to link it into: dropped
    if (!LoadBlocks() || !BlocksFitData()) {
      if (!RebuildIndex()) return;
    }
    record.previous = record.next = -1;
    AppendRecord(record, SlotOfStoredTime(record.time));
    return;
  }
  // More than one record behind the count, or fewer records than it counts: the day starts again.
  ShowMessageId(errorWindow_, kDamagedDayTextId, platform::kMessageBoxIconHand, true);
  writeData_->SetLength(0);
  writeIndex_->SetLength(0);
  WriteHeader(*writeIndex_, false);
  blocks_.clear();
  writeRecords_ = 0;
}

bool CDataLogDatabase::AppendRecord(DataLogRecord record, int32_t slot) {
  if (record.series < 0 || !EnsureBlocks(record.series + 1)) return false;
  if (writeRecords_ == INT32_MAX) return false;  // the count is 31 bits wide
  DataLogIndexBlock& block = blocks_[record.series];
  const int32_t n = writeRecords_;
  record.previous = block.last;
  record.next = -1;
  if (!writeData_->WriteAt(&record, kDataLogRecordSize, RecordOffset(n))) return false;
  // The previous last record's next link: the only field of a record ever written again.
  if (block.last >= 0 && !writeData_->WriteAt(&n, 4, RecordOffset(block.last) + 16)) return false;
  block.last = n;
  if (block.first < 0) block.first = n;
  if (slot >= 0 && slot < kDataLogSlots && block.slots[slot] < 0) block.slots[slot] = n;
  writeRecords_ = n + 1;
  // The count is written last: an interruption leaves at most one record beyond it.
  const int32_t total = n + 1;
  return writeIndex_->WriteAt(&block, kDataLogBlockSize, BlockOffset(record.series)) &&
         writeData_->WriteAt(&total, 4, 2);
}

bool CDataLogDatabase::WriteLogValue(int32_t series, double value, int16_t status) {
  if (series < 0) return false;
  if (series >= kDataLogMaxSeries || !writeData_->IsOpen() || !writeIndex_->IsOpen()) return false;
  const int64_t utc = UtcSecondsNow();
  DataLogRecord record;
  record.series = static_cast<int16_t>(series);
  record.time = StoredTimeFromUtc(utc, StandardBiasMinutes());
  record.value = DataLogValue(value);
  record.status = status;
  const bool ok = AppendRecord(record, SlotOfUtc(utc));
  modified_ = true;
  return ok;
}

void CDataLogDatabase::SkipValue(const CTag*, int16_t) {}

bool CDataLogDatabase::Flush() {
  if (!modified_) return true;
  const bool index = !writeIndex_->IsOpen() || writeIndex_->FlushData();
  const bool data = !writeData_->IsOpen() || writeData_->FlushData();
  if (index && data) modified_ = false;
  return index && data;
}

bool CDataLogDatabase::IsDiskLow() { return writeData_->IsDiskFull(folder_, kLowDiskBytes); }

void CDataLogDatabase::PurgeExpiredFiles() {
  // A retention of N days keeps today and the N - 1 days before; none (0) keeps every day, today's open
  // files above all.
  if (retentionDays_ <= 0) return;
  for (const char16_t* extension : {u"DAX", u"DAT"}) {
    const std::u16string cutOff = GetDayFileName(retentionDays_, extension);
    if (!cutOff.empty()) CBinaryFile::DeleteOlderFiles(cutOff);
  }
}

}  // namespace hmi
