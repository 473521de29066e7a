/*
 * Keeps a growable list of point values in two parallel arrays, records and value types, with
 * lastIndex_ marking the last record in use. Texts are stored in one of two ways, chosen at
 * construction: an owning list gives each text a heap buffer of fixed size, while the other kind
 * appends texts to one shared pool at cursor_. Add goes through SetValue, which grows the pool and
 * repacks its texts when space runs out. CopyOutTo hands records to a caller's arrays and then
 * removes them through Reset or DiscardFirst. Allocation failures are traced and leave the list
 * usable.
 */
#include "hmidrivers/framework/value_buffer.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "hmidrivers/framework/trace_log.h"

namespace hmidrv {

namespace {

int32_t MmiTextLength(const char16_t* text) {
  if (text == nullptr) return 0;
  int32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void MmiClearRecord(DriverValueRecord& record) {
  record.pointId = -1;
  std::memset(record.value, 0, sizeof record.value);
  record.writeCount = 0;
  record.reserved = 0;
}

}  // namespace

TMMIData::TMMIData(bool owning) : owning_(owning ? 1 : 0) {}

TMMIData::~TMMIData() {
  Reset();
  // Reset has released the texts up to lastIndex_. This pass over the full capacity catches texts
  // that SetValue stored in records beyond it.
  if (owning_ && records_ != nullptr) {
    for (int32_t i = 0; i < capacity_; ++i) FreeOwnedText(i);
  }
  delete[] records_;
  delete[] types_;
  delete[] pool_;
}

// Does nothing in pool mode, where the pointer leads into the shared pool and must not be deleted.
// Marking the record empty keeps a later call from deleting the same buffer twice.
void TMMIData::FreeOwnedText(int32_t index) {
  if (!owning_ || types_[index] != kValueText) return;
  delete[] const_cast<char16_t*>(records_[index].Text());
  records_[index].SetText(nullptr);
  types_[index] = kValueEmpty;
}

bool TMMIData::Initialize(int32_t n, int32_t withTexts) {
  // The records hold the only pointers to the owned buffers, so the texts go before the arrays.
  if (owning_ && records_ != nullptr) {
    for (int32_t i = 0; i < capacity_; ++i) FreeOwnedText(i);
  }
  delete[] records_;
  delete[] types_;
  records_ = nullptr;
  types_ = nullptr;
  capacity_ = 0;
  lastIndex_ = -1;
  // A negative n allocates nothing and ends in the failure branch below, with capacity 0 and no
  // records in use. n = 0 succeeds, and the first Add then grows the list.
  if (n >= 0) {
    records_ = new (std::nothrow) DriverValueRecord[static_cast<size_t>(n)];
    types_ = new (std::nothrow) uint32_t[static_cast<size_t>(n)];
  }
  if (records_ == nullptr || types_ == nullptr) {
    delete[] records_;
    delete[] types_;
    records_ = nullptr;
    types_ = nullptr;
    TraceOutOfMemory(u"TMMIData::Initialize()");
    return false;
  }
  delete[] pool_;
  pool_ = nullptr;
  poolSize_ = 0;
  if (!owning_ && withTexts >= 1) {
    pool_ = new (std::nothrow) char16_t[kInitialPoolChars];
    if (pool_ == nullptr) {
      delete[] records_;
      delete[] types_;
      records_ = nullptr;
      types_ = nullptr;
      TraceOutOfMemory(u"TMMIData::Initialize()");
      return false;
    }
    poolSize_ = kInitialPoolChars;
  }
  cursor_ = pool_;
  capacity_ = n;
  for (int32_t i = 0; i < n; ++i) {
    MmiClearRecord(records_[i]);
    types_[i] = kValueEmpty;
  }
  return true;
}

bool TMMIData::Grow(int32_t n) {
  if (n <= 0) return true;
  // Compared by subtraction, because capacity_ + n itself could overflow.
  if (n > std::numeric_limits<int32_t>::max() - capacity_) {
    TraceOutOfMemory(u"TMMIData::Grow()");
    return false;
  }
  const int32_t newCapacity = capacity_ + n;
  auto* records = new (std::nothrow) DriverValueRecord[static_cast<size_t>(newCapacity)];
  auto* types = new (std::nothrow) uint32_t[static_cast<size_t>(newCapacity)];
  if (records == nullptr || types == nullptr) {
    delete[] records;
    delete[] types;
    TraceOutOfMemory(u"TMMIData::Grow()");
    return false;
  }
  if (capacity_ > 0) {
    // Only the pointers to the texts are copied. The buffers and the pool stay where they are, so
    // the pointers remain valid.
    std::memcpy(records, records_, sizeof(DriverValueRecord) * static_cast<size_t>(capacity_));
    std::memcpy(types, types_, sizeof(uint32_t) * static_cast<size_t>(capacity_));
  }
  std::memset(records + capacity_, 0, sizeof(DriverValueRecord) * static_cast<size_t>(n));
  std::memset(types + capacity_, 0, sizeof(uint32_t) * static_cast<size_t>(n));
  delete[] records_;
  delete[] types_;
  records_ = records;
  types_ = types;
  capacity_ = newCapacity;
  return true;
}

bool TMMIData::Add(int32_t pointId, const DriverValue& value, uint32_t type) {
  const int32_t index = lastIndex_ + 1;
  if (index >= capacity_ && !Grow(kGrowRecords)) return false;
  // The record counts as in use while its value is stored, so that a pool growth keeps the texts of the
  // records before it; a failed store leaves the list as it was.
  lastIndex_ = index;
  if (owning_ && types_[index] == kValueText) FreeOwnedText(index);
  // Reset leaves the types alone in pool mode, so a reused record may still be marked as text.
  // Marked empty, it cannot pass for a text if the store below fails.
  if (!owning_) types_[index] = kValueEmpty;
  records_[index].pointId = pointId;
  records_[index].writeCount = 0;
  if (!SetValue(index, value, type)) {
    lastIndex_ = index - 1;
    return false;
  }
  return true;
}

bool TMMIData::AddNumber(int32_t pointId, double number) {
  return Add(pointId, DriverValue::Number(number), kValueNumber);
}

bool TMMIData::AddText(int32_t pointId, const char16_t* text) {
  return Add(pointId, DriverValue::Text(text), kValueText);
}

bool TMMIData::SetValue(int32_t index, const DriverValue& value, uint32_t type) {
  if (index < 0 || index >= capacity_) return false;
  // The number is about to overwrite the pointer, so the buffer has to be freed first.
  if (owning_ && types_[index] == kValueText && type != kValueText) FreeOwnedText(index);
  if (type != kValueText) {
    records_[index].SetValue(value);
    types_[index] = type;
    return true;
  }
  const char16_t* text = value.AsText();
  if (text == nullptr) text = u"";
  int32_t length = MmiTextLength(text);
  if (owning_) {
    // A record that already holds a text keeps its buffer. Longer texts are cut to kOwnedTextChars
    // - 1 characters to leave room for the terminator.
    char16_t* buffer = types_[index] == kValueText ? const_cast<char16_t*>(records_[index].Text()) : nullptr;
    if (buffer == nullptr) {
      buffer = new (std::nothrow) char16_t[kOwnedTextChars];
      if (buffer == nullptr) {
        TraceOutOfMemory(u"TMMIData::SetValue()");
        return false;
      }
    }
    if (length > kOwnedTextChars - 1) length = kOwnedTextChars - 1;
    // The source may lie inside this same buffer, for example when a record is set to the tail of
    // its own text, hence memmove.
    if (buffer != text) std::memmove(buffer, text, sizeof(char16_t) * static_cast<size_t>(length));
    buffer[length] = 0;
    records_[index].SetText(buffer);
    types_[index] = kValueText;
    return true;
  }
  // Pool mode. A text that lies in this pool itself is copied aside before the pool moves.
  std::u16string aside;
  if (pool_ != nullptr && text >= pool_ && text < pool_ + poolSize_) {
    aside.assign(text, static_cast<size_t>(length));
    text = aside.c_str();
  }
  const int64_t used = pool_ != nullptr ? cursor_ - pool_ : 0;
  // The terminator needs a place too. With a pool of 100 and 95 used, 4 characters fit and end at
  // index 99, while 5 give a shortfall of 95 + 5 - 100 + 1 = 1.
  if (pool_ == nullptr || used + length >= poolSize_) {
    const int64_t shortfall = used + length - poolSize_ + 1;
    if (shortfall > std::numeric_limits<int32_t>::max() / 2 || !GrowPool(static_cast<int32_t>(shortfall), index))
      return false;
  }
  std::memcpy(cursor_, text, sizeof(char16_t) * static_cast<size_t>(length));
  cursor_[length] = 0;
  records_[index].SetText(cursor_);
  cursor_ += length + 1;
  types_[index] = kValueText;
  return true;
}

bool TMMIData::GrowPool(int32_t shortfall, int32_t storing) {
  const int64_t grow = shortfall > kPoolGrowChars ? int64_t{kPoolGrowChars} + shortfall : kPoolGrowChars;
  const int64_t newSize = int64_t{poolSize_} + grow;
  char16_t* pool = nullptr;
  // The limit is 1073741823 characters, which keeps the size in bytes within 32 bits. Beyond it,
  // pool stays null and is handled like a failed allocation.
  if (newSize <= std::numeric_limits<int32_t>::max() / 2) {
    pool = new (std::nothrow) char16_t[static_cast<size_t>(newSize)];
  }
  if (pool == nullptr) {
    TraceOutOfMemory(u"TMMIData::GrowPool()");
    return false;
  }
  // The texts are read from the old pool, so it can only be deleted after packing.
  PackTexts(pool, storing);
  delete[] pool_;
  pool_ = pool;
  poolSize_ = static_cast<int32_t>(newSize);
  return true;
}

// Moves the texts of the records in use one behind the other to target and sets the cursor after
// the last. The record given by storing is skipped because its text is being replaced; -1 skips
// none. If target is the current pool, the texts must already lie in record order.
void TMMIData::PackTexts(char16_t* target, int32_t storing) {
  char16_t* out = target;
  for (int32_t i = 0; i <= lastIndex_; ++i) {
    if (i == storing || types_[i] != kValueText) continue;
    const char16_t* text = records_[i].Text();
    const int32_t length = MmiTextLength(text);
    if (out != text) std::memmove(out, text, sizeof(char16_t) * static_cast<size_t>(length + 1));
    records_[i].SetText(out);
    out += length + 1;
  }
  cursor_ = out;
}

void TMMIData::SetNumber(int32_t index, double number) {
  SetValue(index, DriverValue::Number(number), kValueNumber);
}

void TMMIData::SetPointId(int32_t index, int32_t pointId) {
  if (index >= 0 && index < capacity_) records_[index].pointId = pointId;
}

void TMMIData::ClearEntry(int32_t index) {
  if (index < 0 || index >= capacity_) return;
  // Comes before the value is zeroed, since that wipes the pointer to the buffer. lastIndex_
  // stays, so the record still counts as in use.
  FreeOwnedText(index);
  records_[index].pointId = -1;
  std::memset(records_[index].value, 0, sizeof records_[index].value);
  types_[index] = kValueEmpty;
}

void TMMIData::ClearAll() {
  for (int32_t i = 0; i < capacity_; ++i) ClearEntry(i);
}

void TMMIData::Reset() {
  if (owning_) {
    // Storing a number frees an owned text through SetValue. In pool mode nothing is freed;
    // rewinding the cursor lets new texts overwrite the old ones.
    for (int32_t i = 0; i <= lastIndex_ && i < capacity_; ++i) SetNumber(i, 0.0);
  }
  lastIndex_ = -1;
  cursor_ = pool_;
}

void TMMIData::DiscardFirst(int32_t n) {
  if (n <= 0) return;
  const int32_t count = Count();
  if (n > count) n = count;
  const int32_t remaining = count - n;
  if (owning_) {
    for (int32_t i = 0; i < n; ++i) FreeOwnedText(i);
  }
  if (remaining > 0) {
    // With 5 records and n = 2, records 2 to 4 move to 0 to 2, and lastIndex_ becomes 2. Slots 3
    // and 4 still hold copies of moved pointers.
    std::memmove(records_, records_ + n, sizeof(DriverValueRecord) * static_cast<size_t>(remaining));
    std::memmove(types_, types_ + n, sizeof(uint32_t) * static_cast<size_t>(remaining));
  }
  if (owning_) {
    // The moved records own their buffers now; the vacated tail must not free them again.
    for (int32_t i = remaining; i < count; ++i) types_[i] = kValueEmpty;
  }
  lastIndex_ = remaining - 1;
  if (owning_ || pool_ == nullptr) return;
  // The texts of the remaining records lie in the pool in record order (each was appended at the cursor),
  // so moving them to the pool start one after another never overwrites a text not yet moved. Should the
  // order ever differ, the pool is rebuilt instead.
  const char16_t* previousEnd = pool_;
  bool ordered = true;
  // Replacing the text of an earlier record appends the new one at the cursor, behind the texts of
  // later records. Packing in place could then overwrite a text before it is moved.
  for (int32_t i = 0; i <= lastIndex_; ++i) {
    if (types_[i] != kValueText) continue;
    const char16_t* text = records_[i].Text();
    if (text < previousEnd || text >= pool_ + poolSize_) {
      ordered = false;
      break;
    }
    previousEnd = text + MmiTextLength(text) + 1;
  }
  if (ordered) {
    PackTexts(pool_, -1);
    return;
  }
  char16_t* pool = new (std::nothrow) char16_t[static_cast<size_t>(poolSize_)];
  if (pool == nullptr) {
    // The texts stay where they are (still valid); only the space of the dropped ones is not reclaimed.
    TraceOutOfMemory(u"TMMIData::DiscardFirst()");
    return;
  }
  PackTexts(pool, -1);
  delete[] pool_;
  pool_ = pool;
}

const char16_t* TMMIData::Text(int32_t index) const {
  if (index < 0 || index >= capacity_ || types_[index] != kValueText) return nullptr;
  return records_[index].Text();
}

int32_t TMMIData::CopyOutTo(DriverValueRecord* records, int32_t* textIndexList, int32_t limit, char16_t* pool,
                            int32_t poolChars) {
  int32_t n = Count();
  bool cut = false;
  if (limit < 0) limit = 0;
  if (records == nullptr) limit = 0;
  // A full output also counts as cut, but when n equals limit DiscardFirst still removes all
  // records. With limit 0 nothing is copied or dropped.
  if (n >= limit) {
    n = limit;
    cut = true;
  }
  if (n > 0) std::memcpy(records, records_, sizeof(DriverValueRecord) * static_cast<size_t>(n));
  int64_t total = 0;
  int32_t listed = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (types_[i] != kValueText) continue;
    const char16_t* text = records_[i].Text();
    const int32_t length = MmiTextLength(text);
    // With poolChars 10 and texts of 4, 3 and 5 characters, the first two take 5 + 4 = 9 places.
    // The third would reach 15, so n becomes 2 and that record stays for the next call.
    if (pool == nullptr || total + length + 1 > poolChars) {
      n = i;
      cut = true;
      break;
    }
    char16_t* place = pool + total;
    std::memcpy(place, text, sizeof(char16_t) * static_cast<size_t>(length));
    place[length] = 0;
    // The copied record still points at this list's own text, which is released or overwritten
    // later, so it is redirected to the caller's pool.
    records[i].SetText(place);
    total += length + 1;
    if (textIndexList != nullptr) textIndexList[listed++] = i;
  }
  // The end mark takes one entry more than the texts listed, so the caller's array needs room for
  // limit + 1 entries.
  if (textIndexList != nullptr) textIndexList[listed] = -1;
  if (cut) {
    DiscardFirst(n);
  } else {
    Reset();
  }
  return n;
}

}  // namespace hmidrv
