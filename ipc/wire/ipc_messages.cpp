/*
 * Turns client requests into wire bytes and parses the replies into storage that the caller
 * supplied. A request begins with code_ and then has the class's fields in the order they are
 * sent. A reply goes through ReadHeader first; a class reads its own fields only when that answers
 * 0, and it tests counts against the bytes left before it copies. The HMI pages share takeRecords,
 * several text replies share takeText, and reading, writing and notifications all use
 * IpcIsWordType to choose a value's form. The check and deregister requests send the listId that a
 * registration reply stored earlier.
 */
#include "ipc/wire/ipc_messages.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "platform/text/utf.h"

// Records are read from the wire byte for byte into their in-memory form.
static_assert(std::endian::native == std::endian::little, "the wire records are little-endian");
// Records are copied whole, with no decoding field by field. A changed field or new padding would
// shift what follows it, so a size that differs has to stop the build.
static_assert(sizeof(IpcVarDetail) == kIpcVarDetailSize);
static_assert(sizeof(IpcVarInfo) == kIpcVarInfoSize);
static_assert(sizeof(IpcBrowseRecord) == kIpcBrowseRecordSize);
static_assert(sizeof(IpcHmiBrowseRecord) == kIpcHmiBrowseRecordSize);
static_assert(sizeof(IpcHmiRecord) == kIpcHmiRecordSize);
static_assert(sizeof(IpcHmiBlock) == kIpcHmiBlockSize);
static_assert(sizeof(IpcHmiName) == kIpcHmiNameSize);
static_assert(sizeof(IpcDriverSignature) == 36);

namespace {

// Reads a counted text (u32 count, code-page bytes) and answers its bytes in place; null when the count
// runs past the reply (the stream then fails).
const uint8_t* takeText(ipstream& in, uint32_t* length) {
  uint32_t n = in.ReadU32();
  if (!in.good()) return nullptr;
  // The count is compared with the bytes left, with no sum, so a count such as 0xFFFFFFFF cannot
  // wrap past the test.
  if (n > in.Remaining()) {
    in.SetState(pstream::kFail);
    return nullptr;
  }
  // The address is taken before Skip moves past the text. It points into the reply's own buffer,
  // so callers copy or convert the bytes while that buffer lives.
  const uint8_t* bytes = in.Buffer()->ReadPointer();
  in.Skip(n);
  *length = n;
  return bytes;
}

// Reads `count` records of `size` bytes into `destination` (null: skipped). False when they run past
// the reply.
bool takeRecords(ipstream& in, void* destination, uint32_t count, uint32_t size) {
  // The product is formed in 64 bits so that it cannot wrap to a small number. Testing the whole
  // block before any copy leaves the destination untouched on a short reply: 3 HMI blocks need 3 *
  // 1848 = 5544 bytes, and 5543 fail.
  uint64_t bytes = uint64_t{count} * size;
  if (bytes > in.Remaining()) {
    in.SetState(pstream::kFail);
    return false;
  }
  if (destination != nullptr) {
    in.ReadBytes(destination, bytes);
  } else {
    in.Skip(bytes);
  }
  return in.good();
}

}  // namespace

// ---- IpcMessage ----

void IpcMessage::WriteRequest(opstream& out) { out.WriteU16(code_); }

// Reads both words before judging either. The status is kept even when the echo is wrong, but
// answered_ turns true only for a matching echo, so Answered() and Status() together tell the
// server's status from a code made here. A nonzero status ends the reading. With alsoWith19,
// kIpcBufferTooSmall is let through as well, for the replies whose size fields are read even then;
// those callers must answer status_ themselves at the end.
int32_t IpcMessage::ReadHeader(ipstream& in, bool alsoWith19) {
  uint16_t echo = in.ReadU16();
  uint16_t status = in.ReadU16();
  if (!in.good()) return kIpcShortReply;
  status_ = status;
  if (echo != code_) return kIpcMalformedReply;
  answered_ = true;
  if (status == 0 || (alsoWith19 && status == kIpcBufferTooSmall)) return 0;
  return status;
}

// Serves commands whose reply is only the header. ReadHeader answers 0 here only for status 0, so
// success gives 0 by either branch.
int32_t IpcMessage::ReadReply(ipstream& in) {
  int32_t s = ReadHeader(in);
  return s != 0 ? s : status_;
}

// ---- Word classes and blocks ----

void SetAttachModeMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(word1_);
  out.WriteU16(word2_);
}

void SolverCommandMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(word1_);
  out.WriteU16(word2_);
  out.WriteU16(word3_);
}

void SetAttachModeExMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(mode_);
  out.WriteU16(priority_);
  out.WriteU32(owner_);
}

void BlockMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteBytes(block_, length_);
}

void WordBlockMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(word_);
  out.WriteBytes(block_, length_);
}

// ---- Variable detail, name, info and browse ----

void GetVarDetailMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteUTString(name_);
}

int32_t GetVarDetailMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  // The words are read into locals first, so a reply that ends early leaves the caller's three
  // values as they were.
  uint16_t id = in.ReadU16();
  uint16_t type = in.ReadU16();
  uint16_t count = in.ReadU16();
  if (!in.good()) return kIpcShortReply;
  *id_ = id;
  *type_ = type;
  *count_ = count;
  return 0;
}

void GetVarDetailExMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteUTString(name_);
  out.WriteU16(static_cast<uint16_t>(record_->size));
}

int32_t GetVarDetailExMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  // The record is as long as the caller said, and never longer than the record itself.
  uint32_t size = std::min<uint32_t>(record_->size, sizeof(IpcVarDetail));
  if (size > in.Remaining()) return kIpcShortReply;
  in.ReadBytes(record_, size);
  return Checked(in);
}

void GetVarInfoMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteUTString(name_);
  out.WriteU16(static_cast<uint16_t>(record_->size));
}

int32_t GetVarInfoMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  if (in.Remaining() < sizeof(IpcVarInfo)) return kIpcShortReply;
  in.ReadBytes(record_, sizeof(IpcVarInfo));
  return Checked(in);
}

void GetVarNameMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(id_);
  out.WriteU32(size_);
}

// A name longer than the buffer is refused, not cut, unlike in GetInfoTextMessage. With size_ 16,
// a 15-byte name gets its null at index 15, while a 16-byte name fills the buffer and gets none,
// so the caller must allow for a full buffer.
int32_t GetVarNameMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint32_t n = in.ReadWord();
  if (!in.good() || n > in.Remaining()) return kIpcShortReply;
  if (n > size_) return kIpcBufferTooSmall;
  in.ReadBytes(buffer_, n);
  if (n < size_) buffer_[n] = 0;
  return Checked(in);
}

// Cuts the text to the buffer and still answers 0. A 100-byte text with size_ 64 has 64 bytes kept
// and 36 skipped, with no null; only a text shorter than the buffer is terminated.
int32_t GetInfoTextMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint32_t n = in.ReadWord();
  if (!in.good() || n > in.Remaining()) return kIpcShortReply;
  uint32_t kept = std::min(n, size_);
  in.ReadBytes(buffer_, kept);
  in.Skip(n - kept);
  if (n < size_) buffer_[n] = 0;
  return Checked(in);
}

void BrowseVariablesMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(pageSize_);
  out.WriteU16(start_);
  out.WriteU16(kIpcBrowseRecordSize);
}

int32_t BrowseVariablesMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint16_t remaining = in.ReadU16();
  uint16_t n = in.ReadU16();
  if (!in.good()) return kIpcShortReply;
  // A page never holds more records than were asked for; the caller's array has room for no more.
  if (n > pageSize_) return kIpcMalformedReply;
  // Once this holds, the loop can peek at and copy each record without testing the length again.
  if (uint64_t{n} * kIpcBrowseRecordSize > in.Remaining()) return kIpcShortReply;
  *remaining_ = remaining;
  *count_ = n;
  for (uint16_t i = 0; i < n; ++i) {
    // Peeks at the first four bytes without moving the stream, so that a filled record can still
    // be read from its start. memcpy avoids an unaligned load from the byte buffer.
    const uint8_t* record = in.Buffer()->ReadPointer();
    uint32_t first;
    std::memcpy(&first, record, sizeof first);
    // With 5 records of which the third begins with zero, i is 2: two records are copied, 3 * 280
    // = 840 bytes are skipped, and records_[2] onward keep the caller's contents.
    if (first == 0) {
      // An empty record ends the copying of the page; the rest is passed over.
      in.Skip(size_t(n - i) * kIpcBrowseRecordSize);
      break;
    }
    in.ReadBytes(&records_[i], kIpcBrowseRecordSize);
  }
  return Checked(in);
}

void GetCvdMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(first_);
  out.WriteU16(kIpcCvdChunk);
}

// The caller's chunk is fixed at kIpcCvdChunk bytes, so the length is held to that first and then
// to the reply. An oversized chunk is answered with kIpcNoMemory, and *length_ is set only after
// both tests.
int32_t GetCvdMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint16_t n = in.ReadU16();
  if (!in.good()) return kIpcShortReply;
  if (n > kIpcCvdChunk) return kIpcNoMemory;
  if (n > in.Remaining()) return kIpcShortReply;
  in.ReadBytes(chunk_, n);
  *length_ = n;
  return Checked(in);
}

// ---- Variable data and list items ----

bool IpcIsWordType(uint16_t typeCode) {
  // Reading, writing and notifications branch on this list, so a code added here changes the wire
  // form in all of them at once. DReal types and strings are absent because they have branches of
  // their own.
  switch (typeCode) {
    case kIpcTypeBool:
    case kIpcTypeDInt:
    case kIpcTypeBoolArray:
    case kIpcTypeDIntArray:
    case kIpcTypeTimer:
    case kIpcTypeCounter:
    case kIpcTypeDateTime:
    case kIpcTypeTime:
    case kIpcTypeSfcStep:
      return true;
    default:
      return false;
  }
}

uint32_t IpcValueStorageSize(uint16_t typeCode) {
  return typeCode == kIpcTypeDReal || typeCode == kIpcTypeDRealArray ? 8 : 4;
}

void WriteVariableMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(id_);
  out.WriteU16(type_);
  out.WriteU16(element_);
  out.WriteU16(resolutionKind_);
  out.WriteU16(resolutionIndex_);
  if (IpcIsWordType(type_)) {
    uint32_t v = 0;
    if (value_ != nullptr) std::memcpy(&v, value_, sizeof v);
    out.WriteU32(v);
  } else if (type_ == kIpcTypeDReal || type_ == kIpcTypeDRealArray) {
    double v = 0;
    if (value_ != nullptr) std::memcpy(&v, value_, sizeof v);
    out.WriteDouble(v);
  } else if (type_ == kIpcTypeString) {
    UTString text(static_cast<const char16_t*>(value_));
    out.WriteUTString(text);
  }
}

void ReadVariableMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(id_);
  out.WriteU16(element_);
}

int32_t ReadVariableMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint16_t size = in.ReadU16();
  if (!in.good()) return kIpcShortReply;
  if (type_ == kIpcTypeDReal || type_ == kIpcTypeDRealArray) {
    if (size != 8) return kIpcMalformedReply;
    double v = in.ReadDouble();
    if (!in.good()) return kIpcShortReply;
    std::memcpy(buffer_, &v, sizeof v);
    return 0;
  }
  if (IpcIsWordType(type_)) {
    // A size below 4 would make the subtraction in the Skip below wrap, so it is refused first.
    // With size 12, the first 4 bytes are kept and 8 are passed over.
    if (size < 4) return kIpcMalformedReply;
    uint32_t v = in.ReadWord();
    // A whole structured value (a timer asked for as a whole) is longer: its first word is kept.
    in.Skip(size - 4u);
    if (!in.good()) return kIpcShortReply;
    std::memcpy(buffer_, &v, sizeof v);
    return 0;
  }
  if (type_ == kIpcTypeString) {
    in.ReadU32();  // the string's maximum length
    uint32_t n = 0;
    const uint8_t* text = takeText(in, &n);
    if (text == nullptr) return kIpcShortReply;
    if (n > kMaxTextUnits) return kIpcBufferTooSmall;
    auto* units = static_cast<char16_t*>(buffer_);
    for (uint32_t i = 0; i < n; ++i) units[i] = platform::codePageToChar(text[i]);
    return 0;
  }
  return 0;
}

void ReadWordItem::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(id_);
}

int32_t ReadWordItem::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint8_t value[4];
  in.ReadBytes(value, sizeof value);
  if (!in.good()) return kIpcShortReply;
  if (buffer_ != nullptr) std::memcpy(buffer_, value, sizeof value);
  return 0;
}

void ReadItemBase::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(id_);
  out.WriteU16(element_);
}

// lastLength_ records the size that the server sent, not the part kept. For a DInt with size 12, 4
// bytes are stored, 8 are skipped and LastLength() answers 12. With a null buffer_ the value is
// skipped and only its length is learned.
int32_t ReadValueItem::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint16_t size = in.ReadU16();
  if (!in.good() || size > in.Remaining()) return kIpcShortReply;
  // The caller's buffer holds one value of the item's type; a longer value is cut to it.
  uint32_t kept = buffer_ != nullptr ? std::min<uint32_t>(size, IpcValueStorageSize(type_)) : 0;
  in.ReadBytes(buffer_, kept);
  in.Skip(size - kept);
  lastLength_ = size;
  return Checked(in);
}

int32_t ReadTextItem::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  in.ReadU16();  // the value's size
  uint32_t capacity = in.ReadU32();
  uint32_t n = 0;
  const uint8_t* text = takeText(in, &n);
  if (text == nullptr) return kIpcShortReply;
  // Set before the buffer is looked at, so a caller without a buffer can still learn the text's
  // length.
  lastLength_ = n;
  if (buffer_ == nullptr || size_ == 0) return 0;
  // Three limits apply: the text, the stated maximum when it is not 0, and the buffer less one
  // byte for the null. With n 20, capacity 16 and size_ 10, kept goes 20, 16, 9 and out[9] is the
  // null. size_ - 1 cannot wrap, as a size_ of 0 has already returned.
  uint32_t kept = n;
  if (capacity != 0 && capacity < kept) kept = capacity;
  kept = std::min(kept, size_ - 1);
  auto* out = static_cast<char*>(buffer_);
  std::memcpy(out, text, kept);
  out[kept] = 0;
  return 0;
}

// ---- Notify lists ----

RegisterNotifyListMessage::RegisterNotifyListMessage(IpcNotifyList* list)
    : IpcMessage(kCmdRegisterNotifyList, list->count * kIpcNotifyItemWireSize + 6),
      list_(list),
      items_(list->items, list->items + list->count) {}

namespace {
// Five words and a double make the 18 bytes of kIpcNotifyItemWireSize, from which the
// registration's budget is computed, so the two must change together.
void writeNotifyItem(opstream& out, const IpcNotifyItem& item) {
  out.WriteU16(item.listIndex);
  out.WriteU16(item.userWord1);
  out.WriteU16(item.userWord2);
  out.WriteU16(item.variableId);
  out.WriteU16(item.elementIndex);
  out.WriteDouble(item.deadband);
}
}  // namespace

void RegisterNotifyListMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(static_cast<uint16_t>(items_.size()));
  out.WriteU16(0);
  // Walks the pointers copied at construction, so the count sent above matches the items sent even
  // if list_->items has changed since.
  for (const IpcNotifyItem* item : items_) writeNotifyItem(out, *item);
}

int32_t RegisterNotifyListMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint16_t id = in.ReadU16();
  if (!in.good()) return kIpcShortReply;
  list_->listId = id;
  return 0;
}

void DeregisterNotifyListMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(list_->listId);
}

int32_t DeregisterNotifyListMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  // Cleared only on success: after a failed reply the list still has the id that a repeated
  // request needs.
  list_->listId = 0;
  return 0;
}

void AddNotifyItemMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(listId_);
  writeNotifyItem(out, *item_);
}

void RemoveNotifyItemMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(listId_);
  out.WriteU16(index_);
}

void CheckNotificationsMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(list_->listId);
}

// Given a DInt, a DReal of size 8 and a string, it takes 16 and 24 bytes, moves the stream by 40,
// answers 2 and leaves the stream at the start of the string's report.
uint32_t CheckNotificationsMessage::TakeWholeReports(ipstream& in, uint32_t first, uint32_t count) {
  // The common reports, read in place: known items of a word or DReal type whose reports lie whole in
  // the reply. The first other report is left to the item-by-item reading, which tells what is wrong
  // with it.
  constexpr size_t kHead = 16;  // index, report word, a word not used, the value or the DReal's size
  const size_t available = in.good() ? in.Remaining() : 0;
  if (available < kHead) return 0;
  PStreamBuf* buffer = in.Buffer();
  const uint8_t* const start = buffer->ReadPointer();
  const uint8_t* p = start;
  const uint8_t* const end = start + available;
  // Built from single bytes because the size of a DReal report is the peer's to state, so the next
  // report may start at any alignment.
  auto u32 = [](const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
  };
  uint32_t taken = 0;
  for (; taken < count && size_t(end - p) >= kHead; ++taken) {
    const uint32_t index = u32(p);
    // Every break comes before the item, changed_ or p is altered, so the slower loop can read the
    // same report again from its first byte.
    if (index >= list_->count) break;
    IpcNotifyItem* item = list_->items[index];
    const uint16_t type = item->typeCode;
    size_t length;
    if (IpcIsWordType(type)) {
      if (item->valueBuffer != nullptr) std::memcpy(item->valueBuffer, p + 12, 4);
      length = kHead;
    } else if (type == kIpcTypeDReal || type == kIpcTypeDRealArray) {
      const uint32_t size = u32(p + 12);
      // The loop condition guarantees at least kHead bytes from p, so this subtraction cannot
      // wrap.
      if (size > size_t(end - p) - kHead) break;
      const uint32_t kept = item->valueBuffer != nullptr ? std::min<uint32_t>(size, item->valueBufferSize) : 0;
      if (kept != 0) std::memcpy(item->valueBuffer, p + kHead, kept);
      length = kHead + size;
    } else {
      break;
    }
    // Only the low 16 bits of the report word are kept: 0x00010002 becomes 2.
    item->userWord1 = static_cast<uint16_t>(u32(p + 4));
    changed_[first + taken] = item;
    p += length;
  }
  // The stream stood still while p advanced, so it is brought level once, here.
  if (p != start) buffer->SkipRead(size_t(p - start));
  return taken;
}

int32_t CheckNotificationsMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint32_t n = in.ReadWord();
  if (!in.good()) return kIpcShortReply;
  *count_ = n;
  // changed_ has one slot for each item of the list, so a larger n would run past its end.
  if (n > list_->count) return kIpcMalformedReply;
  for (uint32_t i = 0; i < n; ++i) {
    // The quick reading advances i by the reports it took; one report is then read field by field
    // before the quick way is tried again. With 3 reports of which 2 are taken, i goes from 0 to
    // 2, the third is read below and the loop ends. Items updated before an error keep their new
    // values.
    i += TakeWholeReports(in, i, n - i);
    if (i == n) break;
    uint32_t index = in.ReadU32();
    if (!in.good()) return kIpcShortReply;
    if (index >= list_->count) return kIpcMalformedReply;
    IpcNotifyItem* item = list_->items[index];
    uint32_t word = in.ReadU32();
    in.Skip(4);
    if (!in.good()) return kIpcShortReply;
    uint16_t type = item->typeCode;
    if (IpcIsWordType(type)) {
      uint8_t value[4];
      in.ReadBytes(value, sizeof value);
      if (!in.good()) return kIpcShortReply;
      if (item->valueBuffer != nullptr) std::memcpy(item->valueBuffer, value, sizeof value);
    } else if (type == kIpcTypeDReal || type == kIpcTypeDRealArray) {
      uint32_t size = in.ReadU32();
      if (!in.good() || size > in.Remaining()) return kIpcShortReply;
      uint32_t kept = item->valueBuffer != nullptr ? std::min<uint32_t>(size, item->valueBufferSize) : 0;
      in.ReadBytes(item->valueBuffer, kept);
      in.Skip(size - kept);
    } else if (type == kIpcTypeString) {
      in.Skip(4);  // the string's maximum length
      uint32_t length = 0;
      const uint8_t* text = takeText(in, &length);
      if (text == nullptr) return kIpcShortReply;
      // For strings valueBufferSize counts char16_t units, not bytes: 10 leaves room for 9
      // characters and the null. The test for zero keeps the subtraction from wrapping.
      if (item->valueBuffer != nullptr && item->valueBufferSize != 0) {
        uint32_t kept = std::min<uint32_t>(length, item->valueBufferSize - 1u);
        auto* units = static_cast<char16_t*>(item->valueBuffer);
        for (uint32_t k = 0; k < kept; ++k) units[k] = platform::codePageToChar(text[k]);
        units[kept] = 0;
      }
    } else {
      // A type with no known layout gives no length to skip, so the reports behind it cannot be
      // found and the reading has to stop.
      return kIpcMalformedReply;
    }
    item->userWord1 = static_cast<uint16_t>(word);
    changed_[i] = item;
  }
  return 0;
}

// ---- Forces ----

int32_t GetForceListMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint32_t n = in.ReadWord();
  if (!in.good() || n > in.Remaining()) return kIpcShortReply;
  // *length_ gets the full n while only kept bytes are stored. With n 300 and size_ 256 the caller
  // has 256 bytes and a length of 300, which shows the cut.
  uint32_t kept = buffer_ != nullptr ? std::min(n, size_) : 0;
  in.ReadBytes(buffer_, kept);
  in.Skip(n - kept);
  *length_ = n;
  return Checked(in);
}

void ForceByNameMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteUTString(name_);
  out.WriteU16(element_);
  if (code_ == kCmdSetForceByName) out.WriteU16(value_);
}

// ---- Run-file sections and file blocks ----

void GetRunFileSectionMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(section_);
  out.WriteU16(size_);
}

int32_t GetRunFileSectionMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in, true)) return s;
  uint16_t length = in.ReadU16();
  if (!in.good()) return kIpcShortReply;
  *length_ = length;
  if (buffer_ != nullptr) {
    uint16_t m = in.ReadU16();
    if (!in.good() || m > in.Remaining()) return kIpcShortReply;
    if (m > size_) return kIpcBufferTooSmall;
    in.ReadBytes(buffer_, m);
    if (!in.good()) return kIpcShortReply;
  }
  // Either 0 or kIpcBufferTooSmall, the two statuses that ReadHeader lets through here.
  return status_;
}

void ReadFileBlockMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(section_);
  out.WriteU32(offset_);
  out.WriteU32(size_);
}

int32_t ReadFileBlockMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in, true)) return s;
  uint32_t total = in.ReadWord();
  if (!in.good()) return kIpcShortReply;
  *length_ = total;
  if (buffer_ != nullptr) {
    uint32_t m = in.ReadWord();
    if (!in.good() || m > in.Remaining()) return kIpcShortReply;
    if (m > size_) return kIpcBufferTooSmall;
    in.ReadBytes(buffer_, m);
    if (!in.good()) return kIpcShortReply;
    // *length_ first holds the total and is replaced by the block's own size for a partial read.
    // With a total of 5000 and 904 bytes read at offset 4096, the caller gets 904; with
    // kWholeSection it gets 5000.
    if (offset_ != kWholeSection) *length_ = m;
  }
  return status_;
}

// ---- Controller commands, status and the HMI's commands ----

int32_t GetServerTimeoutMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint32_t v = in.ReadU32();
  if (!in.good()) return kIpcShortReply;
  *out_ = v;
  return 0;
}

void SetServerTimeoutMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU32(timeout_);
}

void GetNamedRecordsMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU32(size_);
}

int32_t GetNamedRecordsMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in, true)) return s;
  uint32_t needed = in.ReadU32();
  if (!in.good()) return kIpcShortReply;
  *needed_ = needed;
  if (fill_ == nullptr || size_ == 0) return status_;
  in.ReadU32();  // the needed size again
  uint16_t count = in.ReadU16();
  if (!in.good()) return kIpcShortReply;
  // A quarter more buckets than names: 100 names ask for 125, and 3 names for 3, as the division
  // drops the rest. Even 65535 names give 81918, far from wrapping.
  uint32_t buckets = uint32_t{count} + count / 4u;
  // The caller's table must have room for the buckets of this many names.
  if (!table_->SetBucketCount(buckets)) return kIpcBufferTooSmall;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    const uint8_t* text = takeText(in, &length);
    if (text == nullptr || in.Remaining() < sizeof(IpcVarInfo)) return kIpcShortReply;
    std::unique_ptr<char16_t[]> name(new (std::nothrow) char16_t[size_t{length} + 1]);
    std::unique_ptr<IpcVarInfo> record(new (std::nothrow) IpcVarInfo);
    if (!name || !record) return kIpcNoMemory;
    for (uint32_t k = 0; k < length; ++k) name[k] = platform::codePageToChar(text[k]);
    name[length] = 0;
    in.ReadBytes(record.get(), sizeof(IpcVarInfo));
    if (!in.good()) return kIpcShortReply;
    // The table is given the two raw pointers, and the unique_ptrs let go only after Insert
    // succeeds. On failure they still own both objects and free them; without the releases, the
    // table's entries would be freed at the end of the pass.
    if (!table_->Insert(name.get(), record.get())) return kIpcNoMemory;
    name.release();
    record.release();
  }
  return status_;
}

void HmiTextCommandMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteUTString(text_);
  out.WriteU32(value_);
}

void HmiTextQueryMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteUTString(text_);
  out.WriteU32(first_);
  out.WriteU32(second_);
}

int32_t HmiTextQueryMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint32_t v = in.ReadU32();
  if (!in.good()) return kIpcShortReply;
  *result_ = v;
  return 0;
}

void HmiWordCommandMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU32(value_);
}

void XmlRequestMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteUTString(request_);
}

int32_t XmlRequestMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint32_t n = 0;
  const uint8_t* text = takeText(in, &n);
  if (text == nullptr) return kIpcShortReply;
  // Each byte becomes one unit and the null takes another, so 99 bytes need replyUnits_ 100. The
  // sum is made in 64 bits, so an n of 0xFFFFFFFF does not become 0.
  if (uint64_t{n} + 1 > replyUnits_) return kIpcBufferTooSmall;
  for (uint32_t i = 0; i < n; ++i) reply_[i] = platform::codePageToChar(text[i]);
  reply_[n] = 0;
  return 0;
}

void HmiPutBlockMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(kIpcHmiBlockSize);
  out.WriteBytes(block_, kIpcHmiBlockSize);
}

void BrowseExtendedMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(pageSize_);
  out.WriteU16(start_);
  out.WriteU16(kIpcHmiBrowseRecordSize);
  out.WriteU16(nameCount_);
  out.WriteBytes(names_, size_t{nameCount_} * kIpcHmiNameSize);
}

int32_t BrowseExtendedMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint16_t remaining = in.ReadU16();
  if (!in.good()) return kIpcShortReply;
  *remaining_ = remaining;
  if (records_ == nullptr) return 0;
  uint16_t n = in.ReadU16();
  uint16_t next = in.ReadU16();
  if (!in.good()) return kIpcShortReply;
  // records_ has room for pageSize_ entries, so a larger count is refused before the copy.
  if (n > pageSize_) return kIpcMalformedReply;
  if (!takeRecords(in, records_, n, kIpcHmiBrowseRecordSize)) return kIpcShortReply;
  *count_ = n;
  *nextStart_ = next;
  return 0;
}

void HmiRecordListMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(pageSize_);
  out.WriteU16(start_);
  out.WriteU16(kIpcHmiRecordSize);
}

int32_t HmiRecordListMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint16_t remaining = in.ReadU16();
  if (!in.good()) return kIpcShortReply;
  *remaining_ = remaining;
  if (records_ == nullptr) return 0;
  uint16_t n = in.ReadU16();
  uint16_t third = in.ReadU16();
  if (!in.good()) return kIpcShortReply;
  if (n > pageSize_) return kIpcMalformedReply;
  if (!takeRecords(in, records_, n, kIpcHmiRecordSize)) return kIpcShortReply;
  *count_ = n;
  if (third_ != nullptr) *third_ = third;
  return 0;
}

void HmiBlockListMessage::WriteRequest(opstream& out) {
  out.WriteU16(code_);
  out.WriteU16(pageSize_);
  out.WriteU16(start_);
  out.WriteU16(kIpcHmiBlockSize);
}

int32_t HmiBlockListMessage::ReadReply(ipstream& in) {
  if (int32_t s = ReadHeader(in)) return s;
  uint16_t total = in.ReadU16();
  if (!in.good()) return kIpcShortReply;
  if (total_ != nullptr) *total_ = total;
  if (records_ == nullptr) return 0;
  uint16_t n = in.ReadU16();
  uint16_t next = in.ReadU16();
  if (!in.good()) return kIpcShortReply;
  if (n > pageSize_) return kIpcMalformedReply;
  if (!takeRecords(in, records_, n, kIpcHmiBlockSize)) return kIpcShortReply;
  *count_ = n;
  if (next_ != nullptr) *next_ = next;
  return 0;
}
