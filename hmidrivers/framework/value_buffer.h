// TMMIData: a growable array of value records in the layout that the host's update call receives, with a
// parallel array of value types and, for texts, either one shared UTF-16 text pool (pool mode: the point
// cache's pending list) or one owned buffer of 256 characters per text record (owning mode: the point
// cache's last values). CopyOutTo moves the first records and their texts into the host's buffers.
//
// Not thread-safe by itself: the point cache serialises every use under its lock.
#pragma once

#include <cstdint>

#include "hmidrivers/framework/driver_records.h"

namespace hmidrv {

class TMMIData {
 public:
  // Characters of the text pool that Initialize creates (0x1F800 bytes).
  static constexpr int32_t kInitialPoolChars = 0x1F800 / 2;
  // Characters of the pool growth step (more when a longer text needs it).
  static constexpr int32_t kPoolGrowChars = 1024;
  // Characters of an owned text buffer (at most one less are kept, then the NUL).
  static constexpr int32_t kOwnedTextChars = 256;
  // Records added when an append finds the array full.
  static constexpr int32_t kGrowRecords = 10;

  // owning: true for owned text buffers per record, false for the shared text pool. Fixed for the life of
  // the list. Records, types and pool start empty.
  explicit TMMIData(bool owning);
  ~TMMIData();
  TMMIData(const TMMIData&) = delete;
  TMMIData& operator=(const TMMIData&) = delete;

  // Allocates n cleared records (point id -1, value 0, type empty) and n types, replacing earlier arrays;
  // withTexts >= 1 in pool mode creates the pool of kInitialPoolChars. Last index -1. On failure both
  // arrays are freed, capacity 0, error "Out of memory error!", false.
  bool Initialize(int32_t n, int32_t withTexts);
  // Capacity + n; old records and types kept, new ones zeroed. Failure: "Out of memory error!", false,
  // nothing changed.
  bool Grow(int32_t n);

  // Appends at last + 1, growing by kGrowRecords first when full. False when the record could not be
  // placed (it is then lost; the list and its pool are unchanged).
  bool Add(int32_t pointId, const DriverValue& value, uint32_t type);
  bool AddNumber(int32_t pointId, double number);
  bool AddText(int32_t pointId, const char16_t* text);

  // Stores a value into record `index` (0 .. capacity - 1). Owning mode: a text is copied into the record's
  // own buffer (at most 255 characters, always terminated). Pool mode: the text and its NUL go to the pool
  // cursor (the pool grows when needed). False when a text could not be stored (no memory): the record is
  // then left as it was.
  bool SetValue(int32_t index, const DriverValue& value, uint32_t type);
  void SetNumber(int32_t index, double number);
  void SetPointId(int32_t index, int32_t pointId);
  void ClearEntry(int32_t index);
  void ClearAll();
  // Owning mode: every record up to the last index becomes the number 0 (texts freed). Then last index -1
  // and the pool cursor back to the pool start.
  void Reset();
  // Drops the first n records; the rest move to the front in order and their texts to the pool start.
  void DiscardFirst(int32_t n);

  // Copies the first records (at most `limit`) into the host's `records`, their texts into `pool`
  // (`poolChars` characters; a text takes its length + 1) and the indexes of the text records into
  // `textIndexList` (ended by -1; the host gives room for limit + 1 entries). Stops before the first text
  // that would not fit. The records handed out leave the list: all of them (Reset) or, when the copy was cut
  // short, the first n (DiscardFirst). Answers n.
  int32_t CopyOutTo(DriverValueRecord* records, int32_t* textIndexList, int32_t limit, char16_t* pool,
                    int32_t poolChars);

  DriverValueRecord* Record(int32_t index) { return &records_[index]; }
  const DriverValueRecord* Record(int32_t index) const { return &records_[index]; }
  uint32_t ValueType(int32_t index) const { return types_[index]; }
  int32_t PointId(int32_t index) const { return records_[index].pointId; }
  // The text of a text record (null for other records).
  const char16_t* Text(int32_t index) const;
  DriverValueRecord* Records() { return records_; }

  int32_t LastIndex() const { return lastIndex_; }
  // Records in use (last index + 1).
  int32_t Count() const { return lastIndex_ + 1; }
  int32_t Capacity() const { return capacity_; }
  bool Owning() const { return owning_ != 0; }
  // Makes records 0 .. count - 1 count as in use (the cache's slots all are).
  void SetLastIndex(int32_t lastIndex) { lastIndex_ = lastIndex; }
  bool HasPool() const { return pool_ != nullptr; }
  int32_t PoolSize() const { return poolSize_; }
  // Characters of the pool in use (cursor - pool start).
  int32_t PoolUsed() const { return static_cast<int32_t>(cursor_ - pool_); }
  const char16_t* PoolStart() const { return pool_; }

 private:
  void FreeOwnedText(int32_t index);
  // Grows the pool by kPoolGrowChars, or kPoolGrowChars + shortfall when shortfall > kPoolGrowChars, and
  // moves the texts of every text record except `storing` into it in record order.
  bool GrowPool(int32_t shortfall, int32_t storing);
  // Moves the texts of the records 0 .. last index (except `storing`) to the start of `target` in record
  // order and sets the cursor after them.
  void PackTexts(char16_t* target, int32_t storing);

  DriverValueRecord* records_ = nullptr;
  uint32_t* types_ = nullptr;
  int32_t lastIndex_ = -1;
  int32_t capacity_ = 0;
  int32_t owning_;
  char16_t* pool_ = nullptr;
  char16_t* cursor_ = nullptr;
  int32_t poolSize_ = 0;
};

}  // namespace hmidrv
