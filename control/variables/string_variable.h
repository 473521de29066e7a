// The String variable (type 24): a UTF-16 text of variable length with an optional maximum length. The
// characters live in a buffer of their own, taken from the variable heap of the String's pool: a String
// with a maximum length gets one buffer for that maximum, a String without one grows and shrinks its
// buffer in steps of 32 characters and keeps at most 256 characters. Every store marks the String
// changed.
//
// Value stream form: the maximum length as 4 bytes, then the text as a string of the stream.
// Retentive image form: maximum-length bytes (padded to a multiple of 4), one byte per character (its low
// 8 bits); a shorter text ends with a 0 byte.
#pragma once

#include <cstdint>

#include "control/variables/variable.h"

class UTString;

namespace control {

class DIntArray;

class StringVariable : public Variable {
 public:
  // Characters kept by a String without a maximum length.
  static constexpr uint32_t kUnboundedLimit = 256;
  // The largest maximum length accepted from a stream: texts are exchanged in records whose lengths
  // and capacities are 16-bit.
  static constexpr uint32_t kMaxLengthLimit = 0xFFFE;

  explicit StringVariable(int32_t pool);
  ~StringVariable() override;

  // The store behind every other store: keeps the first `offset` characters (offset <= length) and
  // continues with `count` characters, clipped to the maximum length (256 without one).
  void Assign(uint32_t count, const char16_t* characters, uint32_t offset);
  void AssignUTString(const UTString& text);
  void AssignFromString(const StringVariable& source);
  // Builds the text from the array's bytes: four 8-bit characters per element, the least significant
  // byte first; zero bytes become 0 characters inside the text.
  void SetFromDIntArray(const DIntArray& array);

  uint32_t Length() const { return length_; }
  // The characters, 0-terminated; an empty text when the String has no buffer yet.
  const char16_t* Data() const { return buffer_ != nullptr ? buffer_ : u""; }
  uint32_t MaxLength() const { return maxLength_; }
  int32_t Pool() const { return pool_; }
  // Characters the buffer holds, terminator included; 0 without a buffer.
  uint32_t Capacity() const { return capacity_; }
  uint32_t GetChangedFlag() const { return changed_; }
  void SetChangedFlag(uint32_t flag) { changed_ = flag; }

  void AssignFrom(const Variable& source) override;
  uint32_t GetType() const override { return VarType::kString; }
  uint32_t GetDataSize() const override { return length_ + 8; }
  void ReadInitialValue(ipstream& stream) override { ReadValue(stream); }
  void ReadValue(ipstream& stream) override;
  void WriteValue(opstream& stream) const override;
  int SetValueLocked(const void* value) override;
  int GetValueLocked(void* out) override;
  bool CheckChanged(void* lastReported, const void* deadband) override;
  void GetDescriptor(VariableDescriptor* descriptor) const override;
  void ResetValue() override;
  int SetValueFrom(const void* value) override;
  int GetValueInto(void* out) override;
  void SkipValue(ipstream& stream) override;
  // A substring store at a character offset (a TextRecord).
  int SetElementValue(uint32_t offset, const void* value) override;
  int GetElementValue(uint32_t offset, void* out) override;
  void RestoreRetentive(const uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask, uint32_t id,
                        uint32_t index, ForceTable* table) override;
  void SaveRetentive(uint8_t* image, uint32_t* offset, uint32_t* wordOffset, uint32_t* mask) const override;
  void DiscardValue(ipstream& stream) override;

 private:
  // The buffer for a store of `total` characters (before clipping); a replaced buffer is handed back in
  // *old. Null without memory.
  char16_t* Reserve(uint64_t total, char16_t** old);
  void ClipRecord(TextRecord* record) const;
  void CopyOut(TextRecord* record, uint32_t from, bool stopAtZero) const;

  uint32_t length_ = 0;
  char16_t* buffer_ = nullptr;
  uint32_t maxLength_ = 0;
  int32_t pool_;
  uint32_t changed_ = 1;
  uint32_t capacity_ = 0;
};

}  // namespace control
