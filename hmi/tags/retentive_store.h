// The retentive tag store: the value and the first 32 sub-fields of every retentive tag, kept across
// restarts in two files of the retentive-data folder.
//
// RETAIN.DAT (little-endian): u32 version 300, then slots of 33 IEEE doubles (264 bytes); value v of
// slot s at 4 + 264 x s + 8 x v. Value v is the tag's field code v: 0 the value, 1-32 the sub-fields
// ":LoLoLmt" .. ":Flags". RETAIN.IDX: the name index (name_index_file.h) from tag names to slots.
//
// A value write is one seek and one 8-byte write; the data file is flushed to the medium every
// 5 minutes (the tick) and at destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/base/binary_file.h"
#include "hmi/tags/name_index_file.h"

namespace hmi {

inline constexpr uint32_t kTextRetentiveDiskFull = 11035;         // Retry / Cancel, warning
inline constexpr uint32_t kTextRetentiveDiskFullCaption = 11050;

class CRetentiveStore {
 public:
  static constexpr uint32_t kDataVersion = 300;
  static constexpr int32_t kValuesPerSlot = 33;
  static constexpr int32_t kValueSize = 8;
  static constexpr int32_t kSlotSize = kValuesPerSlot * kValueSize;
  static constexpr int32_t kHeaderSize = 4;
  // WriteValues: the volume is full and the operator chose Cancel.
  static constexpr int32_t kCancelled = -2;

  CRetentiveStore();
  // Flushes and closes RETAIN.DAT; the index saves itself when it is loaded.
  ~CRetentiveStore();
  CRetentiveStore(const CRetentiveStore&) = delete;
  CRetentiveStore& operator=(const CRetentiveStore&) = delete;

  // Opens both files in the retentive-data folder (App.txt's, or `folder` ending in a backslash). A
  // RETAIN.IDX of another version is emptied, and with an empty index RETAIN.DAT is emptied; a RETAIN.DAT
  // of another version or holding only its version is rebuilt with zeroed slots for the index's entries
  // (false when the volume lacks the room). True when both are usable.
  bool Open();
  bool Open(std::u16string_view folder);
  bool IsOpen() const { return open_; }

  // Value v (0-32) of the slot (negative: the name's slot) into `value`; the slot, or -1.
  int32_t ReadValue(int32_t slot, std::u16string_view name, int32_t v, double* value);
  // Writes value v of the slot; a negative slot adds the name (or takes its slot) and zeroes the slot
  // first, after checking the volume's room. The slot; -1 when nothing was written; kCancelled.
  int32_t WriteValues(int32_t slot, std::u16string_view name, int32_t v, double value);
  bool Flush();
  // Writes RETAIN.IDX when the index changed.
  bool SaveIndex();

  CNameIndexFile& Index() { return *index_; }

 private:
  // False (after the Retry/Cancel box, whose answer is kept) when the folder's volume has fewer free
  // bytes than `bytes`.
  bool CheckFreeSpace(uint32_t bytes);
  bool WriteZeroSlots(int32_t first, int32_t count);
  static int64_t Offset(int32_t slot, int32_t v) {
    return kHeaderSize + int64_t{slot} * kSlotSize + int64_t{v} * kValueSize;
  }

  std::unique_ptr<CNameIndexFile> index_;
  int32_t open_ = 0;
  std::unique_ptr<CBinaryFile> data_;
  std::u16string folder_;
  int32_t lastAnswer_ = 0;  // the last answer of the free-space box
};

}  // namespace hmi
