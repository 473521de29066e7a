// The String variable.
#include "control/variables/string_variable.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "control/variables/array_variables.h"
#include "ipc/wire/pstream.h"
#include "ipc/wire/ut_string.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace control {

namespace {

uint32_t RoundUp4(uint32_t n) { return (n + 3u) & ~3u; }

}  // namespace

StringVariable::StringVariable(int32_t pool) : pool_(pool) {}

StringVariable::~StringVariable() {
  ReleaseVariableMemory(buffer_);
  buffer_ = nullptr;
}

// The buffer for a text of `total` characters before clipping: with a maximum length one buffer of
// maximum + 1 characters (replaced only when a larger maximum arrived since it was made); without one a
// buffer of 32 x (total / 16 + 1) characters, replaced whenever its size differs. The characters the old
// buffer holds are kept, the rest is zero. Answers the buffer to write into (null without memory); a
// replaced buffer is handed back in *old for the caller to release once it has copied what it needs.
char16_t* StringVariable::Reserve(uint64_t total, char16_t** old) {
  *old = nullptr;
  uint64_t want;
  bool exact;
  if (maxLength_ != 0) {
    want = uint64_t{maxLength_} + 1;
    exact = false;
  } else {
    want = 32 * (total / 16 + 1);
    exact = true;
  }
  if (buffer_ != nullptr && (exact ? capacity_ == want : capacity_ >= want)) return buffer_;
  if (want > UINT32_MAX / 2) return nullptr;
  auto* fresh = static_cast<char16_t*>(AllocElementMemory(static_cast<size_t>(want) * 2, pool_));
  if (fresh == nullptr) return nullptr;
  std::memset(fresh, 0, static_cast<size_t>(want) * 2);
  if (buffer_ != nullptr) std::memcpy(fresh, buffer_, std::min<uint64_t>(capacity_, want) * 2);
  *old = buffer_;
  buffer_ = fresh;
  capacity_ = static_cast<uint32_t>(want);
  return fresh;
}

void StringVariable::Assign(uint32_t count, const char16_t* characters, uint32_t offset) {
  if (offset > length_) return;
  if (characters == nullptr) count = 0;
  uint64_t total = uint64_t{offset} + count;
  uint32_t limit = maxLength_ != 0 ? maxLength_ : kUnboundedLimit;
  uint32_t newLength = static_cast<uint32_t>(std::min<uint64_t>(total, limit));
  if (newLength < offset) return;
  char16_t* old = nullptr;
  char16_t* target = Reserve(total, &old);
  if (target == nullptr) return;
  changed_ = 1;
  // The source may be this String's own (old) buffer: it stays valid until the copy is done.
  uint32_t n = newLength - offset;
  if (n != 0) std::memmove(target + offset, characters, size_t{n} * 2);
  target[newLength] = 0;
  length_ = newLength;
  ReleaseVariableMemory(old);
}

void StringVariable::AssignUTString(const UTString& text) { Assign(text.Length(), text.Data(), 0); }

void StringVariable::AssignFromString(const StringVariable& source) {
  Assign(source.length_, source.buffer_, 0);
}

void StringVariable::SetFromDIntArray(const DIntArray& array) {
  uint64_t bytes = uint64_t{array.GetElementCount()} * 4;
  uint32_t limit = maxLength_ != 0 ? maxLength_ : kUnboundedLimit;
  uint32_t newLength = static_cast<uint32_t>(std::min<uint64_t>(bytes, limit));
  char16_t* old = nullptr;
  char16_t* target = Reserve(newLength, &old);
  if (target == nullptr) return;
  ReleaseVariableMemory(old);
  uint32_t n = array.GetElementCount();
  for (uint32_t i = 0; i < n && uint64_t{i} * 4 < newLength; ++i) {
    const DIntVariable* cell = array.Element(i);
    uint32_t word = cell != nullptr ? static_cast<uint32_t>(cell->GetValue()) : 0;
    uint32_t p = i * 4;
    uint32_t take = std::min<uint32_t>(4, newLength - p);
    for (uint32_t j = 0; j < take; ++j) target[p + j] = platform::codePageToChar(static_cast<uint8_t>(word >> (8 * j)));
  }
  length_ = newLength;
  changed_ = 1;
  target[newLength] = 0;
}

void StringVariable::AssignFrom(const Variable& source) {
  if (source.GetType() == VarType::kString) AssignFromString(static_cast<const StringVariable&>(source));
}

void StringVariable::ReadValue(ipstream& stream) {
  VariableLockGuard guard;
  uint32_t maxLength = 0;
  ReadRaw32(stream, &maxLength);
  UTString text;
  stream.ReadUTString(text);
  if (!stream.good()) return;
  if (maxLength > kMaxLengthLimit) {
    // No text record could carry such a String; the record is refused.
    stream.SetState(pstream::kFail);
    return;
  }
  maxLength_ = maxLength;
  AssignUTString(text);
}

void StringVariable::WriteValue(opstream& stream) const {
  VariableLockGuard guard;
  WriteRaw32(stream, &maxLength_);
  stream.WriteUTString(Data(), length_);
}

void StringVariable::ClipRecord(TextRecord* record) const {
  if (maxLength_ != 0 && record->length > maxLength_) {
    record->length = static_cast<uint16_t>(maxLength_);
    if (record->text != nullptr) record->text[maxLength_] = 0;
  }
}

int StringVariable::SetValueFrom(const void* value) {
  auto* record = static_cast<TextRecord*>(const_cast<void*>(value));
  ClipRecord(record);
  Assign(record->length, record->text, 0);
  return 0;
}

int StringVariable::SetValueLocked(const void* value) {
  VariableLockGuard guard;
  return SetValueFrom(value);
}

void StringVariable::CopyOut(TextRecord* record, uint32_t from, bool stopAtZero) const {
  if (record->capacity == 0 || record->text == nullptr) return;
  uint32_t available = from <= length_ ? length_ - from : 0;
  uint32_t n = std::min<uint32_t>(record->capacity - 1u, available);
  const char16_t* source = Data() + (from <= length_ ? from : length_);
  uint32_t i = 0;
  for (; i < n; ++i) {
    if (stopAtZero && source[i] == 0) break;
    record->text[i] = source[i];
  }
  for (; i < n; ++i) record->text[i] = 0;
  record->text[n] = 0;
  record->length = static_cast<uint16_t>(n);
}

int StringVariable::GetValueLocked(void* out) {
  VariableLockGuard guard;
  CopyOut(static_cast<TextRecord*>(out), 0, true);
  return 0;
}

int StringVariable::GetValueInto(void* out) {
  CopyOut(static_cast<TextRecord*>(out), 0, false);
  return 0;
}

bool StringVariable::CheckChanged(void* lastReported, const void*) {
  VariableLockGuard guard;
  auto* record = static_cast<TextRecord*>(lastReported);
  std::u16string_view last(record->text != nullptr ? record->text : u"",
                           record->text != nullptr ? record->length : 0);
  if (platform::equalsNoCase(std::u16string_view(Data(), length_), last)) return false;
  GetValueLocked(record);
  return true;
}

void StringVariable::GetDescriptor(VariableDescriptor* descriptor) const {
  descriptor->type = VarType::kString;
  descriptor->dim1 = static_cast<uint16_t>(maxLength_);
  descriptor->dim2 = 0;
}

void StringVariable::ResetValue() { Assign(0, nullptr, 0); }

void StringVariable::SkipValue(ipstream& stream) {
  uint32_t maxLength = 0;
  ReadRaw32(stream, &maxLength);
  UTString text;
  stream.ReadUTString(text);
  if (!stream.good() || buffer_ != nullptr || maxLength > kMaxLengthLimit) return;
  // The String keeps its text and maximum length but gets a buffer, sized for the maximum just read (or
  // the current length when that is 0), so that a restore from the retentive image has room.
  uint64_t want = maxLength != 0 ? uint64_t{maxLength} + 1 : 32 * (uint64_t{length_} / 16 + 1);
  auto* fresh = static_cast<char16_t*>(AllocElementMemory(static_cast<size_t>(want) * 2, pool_));
  if (fresh == nullptr) return;
  std::memset(fresh, 0, static_cast<size_t>(want) * 2);
  buffer_ = fresh;
  capacity_ = static_cast<uint32_t>(want);
}

void StringVariable::DiscardValue(ipstream& stream) {
  uint32_t maxLength = 0;
  ReadRaw32(stream, &maxLength);
  UTString text;
  stream.ReadUTString(text);
}

int StringVariable::SetElementValue(uint32_t offset, const void* value) {
  VariableLockGuard guard;
  auto* record = static_cast<TextRecord*>(const_cast<void*>(value));
  if (maxLength_ != 0 && uint64_t{offset} + record->length > maxLength_) {
    if (offset > maxLength_) return 0;
    record->length = static_cast<uint16_t>(maxLength_ - offset);
  }
  if (offset > length_) return 0;
  // The caller's text ends at the record's length (written only where the caller's buffer has room).
  if (record->text != nullptr && record->length < record->capacity) record->text[record->length] = 0;
  Assign(record->length, record->text, offset);
  return 0;
}

int StringVariable::GetElementValue(uint32_t offset, void* out) {
  VariableLockGuard guard;
  auto* record = static_cast<TextRecord*>(out);
  if (record->capacity == 0 || record->text == nullptr) return 0;
  if (offset <= length_) {
    CopyOut(record, offset, false);
  } else {
    record->length = 0;
    record->text[0] = 0;
  }
  return 0;
}

void StringVariable::RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t*, uint32_t*, uint32_t,
                                      uint32_t, ForceTable*) {
  VariableLockGuard guard;
  uint32_t m = maxLength_;
  if (m == 0) return;
  char16_t* old = nullptr;
  char16_t* target = Reserve(m, &old);
  ReleaseVariableMemory(old);
  if (target != nullptr) {
    const uint8_t* bytes = image + *offset;
    uint32_t n = 0;
    while (n < m && bytes[n] != 0) {
      target[n] = bytes[n];
      ++n;
    }
    target[n] = 0;
    length_ = n;
    changed_ = 1;
  }
  *offset += RoundUp4(m);
}

void StringVariable::SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t*, uint32_t*) const {
  VariableLockGuard guard;
  uint32_t m = maxLength_;
  if (m == 0) return;
  uint8_t* bytes = image + *offset;
  for (uint32_t i = 0; i < m; ++i) {
    uint8_t b = static_cast<uint8_t>(i < length_ ? buffer_[i] : 0);
    bytes[i] = b;
    if (b == 0) break;
  }
  *offset += RoundUp4(m);
}

}  // namespace control
