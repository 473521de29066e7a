/*
 * Keeps tag values as doubles in fixed-size slots of one binary file, while a name index gives
 * each name its slot number. Open comes first and brings the two files into agreement, emptying or
 * rebuilding the data file where they do not match. Reads and writes then turn slot and value
 * number into a byte offset and seek there; passing back a slot returned earlier skips the name
 * lookup. A new name passes the free-space check, the index and the zero-filling before its value
 * is written.
 */
#include "hmi/tags/retentive_store.h"

#include <cstring>
#include <vector>

#include "hmi/base/app_settings.h"
#include "hmi/base/string_table.h"
#include "platform/controls/dialog.h"

namespace hmi {

namespace {

// Shifting the bits out byte by byte fixes the file's order as little-endian whatever the
// machine's own order is.
void PutDouble(uint8_t* out, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, 8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}
double GetDouble(const uint8_t* in) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t{in[i]} << (8 * i);
  double value = 0;
  std::memcpy(&value, &bits, 8);
  return value;
}

}  // namespace

CRetentiveStore::CRetentiveStore()
    : index_(std::make_unique<CNameIndexFile>()), data_(std::make_unique<CBinaryFile>()) {}

CRetentiveStore::~CRetentiveStore() {
  if (open_ && data_->IsOpen()) data_->Flush();
  data_.reset();
  index_.reset();
}

bool CRetentiveStore::Open() { return Open(CAppSettings::GetRetentivePath()); }

bool CRetentiveStore::Open(std::u16string_view folder) {
  // Stays 0 on every early return below, so the destructor does not flush a store whose open
  // failed.
  open_ = 0;
  folder_.assign(folder);
  if (!index_->Open(folder_ + u"RETAIN.IDX")) return false;
  index_->Load();
  if (!data_->Open(folder_ + u"RETAIN.DAT", false)) return false;
  if (!data_->IsEmpty()) {
    int32_t version = 0;
    if (!data_->ReadInt32At(&version, 0) || version != static_cast<int32_t>(kDataVersion)) {
      data_->SetLength(0);
    } else {
      // The read continues behind the version: four more bytes show that slot data follows.
      uint8_t probe[4];
      if (data_->Read(probe, 4)) {
        data_->SeekFromStart(kHeaderSize);
      } else {
        data_->SetLength(0);  // only its version: rebuilt below
      }
    }
  }
  // Without names no slot can be matched to a tag, so old values are dropped before new names take
  // slots from 0.
  if (!index_->IsLoaded() || index_->GetCount() == 0) data_->SetLength(0);
  if (data_->IsEmpty()) {
    const int32_t entries = index_->GetCount();
    if (!CheckFreeSpace(static_cast<uint32_t>(entries) * kSlotSize)) return false;
    uint8_t version[4];
    for (int i = 0; i < 4; ++i) version[i] = static_cast<uint8_t>(kDataVersion >> (8 * i));
    if (!data_->SeekFromStart(0) || !data_->Write(version, 4) || !WriteZeroSlots(0, entries)) return false;
    data_->Flush();
  }
  open_ = 1;
  return true;
}

bool CRetentiveStore::WriteZeroSlots(int32_t first, int32_t count) {
  if (count <= 0) return true;
  // Seeks take a signed 32-bit position, so the last slot that can start is 8134407, at byte
  // 2147483452.
  if (Offset(first, 0) > INT32_MAX || !data_->SeekFromStart(static_cast<int32_t>(Offset(first, 0)))) return false;
  // Zeros go out in blocks of at most 64 slots: 130 slots are written as 64, 64 and 2.
  const std::vector<uint8_t> zeros(static_cast<size_t>(kSlotSize) * 64, 0);
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min<int32_t>(64, count - done);
    if (!data_->Write(zeros.data(), static_cast<uint32_t>(n) * kSlotSize)) return false;
    done += n;
  }
  return true;
}

bool CRetentiveStore::CheckFreeSpace(uint32_t bytes) {
  if (!data_->IsDiskFull(folder_, bytes)) return true;
  std::u16string text = CStringTable::Get(kTextRetentiveDiskFull);
  std::u16string caption = CStringTable::Get(kTextRetentiveDiskFullCaption);
  // Either answer returns false; Retry does not loop here, and WriteValues reads the kept answer
  // to tell Cancel from Retry.
  lastAnswer_ = ShowMessageBox(CFileAccess::ErrorOwner(), text, caption,
                               platform::kMessageBoxRetryCancel | platform::kMessageBoxIconWarning, true);
  return false;
}

int32_t CRetentiveStore::ReadValue(int32_t slot, std::u16string_view name, int32_t v, double* value) {
  if (v < 0 || v >= kValuesPerSlot) return -1;
  if (slot < 0) slot = index_->FindIndex(name);
  if (slot < 0) return -1;
  // Slot 1, value 0 lies at 268 and needs a file of at least 276 bytes.
  const int64_t offset = Offset(slot, v);
  uint8_t bytes[8];
  if (offset > INT32_MAX || !data_->SeekFromStart(static_cast<int32_t>(offset))) return -1;
  uint32_t length = 0;
  // A read beyond the end is no failure of the system: the slot is simply not there yet.
  if (!data_->GetLength(&length) || offset + kValueSize > length || !data_->Read(bytes, 8)) return -1;
  *value = GetDouble(bytes);
  return slot;
}

int32_t CRetentiveStore::WriteValues(int32_t slot, std::u16string_view name, int32_t v, double value) {
  if (v < 0 || v >= kValuesPerSlot) return -1;
  if (slot < 0) {
    // Checked before the name is added, so a full volume leaves the index unchanged.
    if (!CheckFreeSpace(kSlotSize)) return lastAnswer_ == platform::kIdCancel ? kCancelled : -1;
    slot = index_->AddName(name);
    if (slot < 0 || !WriteZeroSlots(slot, 1)) return -1;
  }
  const int64_t offset = Offset(slot, v);
  uint8_t bytes[8];
  PutDouble(bytes, value);
  if (offset > INT32_MAX || !data_->SeekFromStart(static_cast<int32_t>(offset)) || !data_->Write(bytes, 8))
    return -1;
  return slot;
}

bool CRetentiveStore::Flush() { return data_->Flush(); }

bool CRetentiveStore::SaveIndex() {
  // The index keeps its entries for the rest of the run: saving releases them, so they are read again.
  if (!index_->IsModified()) return true;
  const bool ok = index_->Save();
  index_->Load();
  return ok;
}

}  // namespace hmi
