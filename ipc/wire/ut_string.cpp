/*
 * Holds counted UTF-16 text either by reference or as a copy in a block from an allocator.
 * Constructors, Assign, AdoptBuffer and SetEmpty all pass through SetText, which makes that
 * choice. Without an allocator the text referred to must outlive the string's use of it.
 */
#include "ipc/wire/ut_string.h"

#include <cstring>

namespace {
const char16_t kEmptyText[1] = {0};

uint32_t lengthOf(const char16_t* text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}
}  // namespace

UTString::UTString() : text_(kEmptyText) {}

UTString::UTString(Allocator* allocator) : text_(kEmptyText), allocator_(allocator) {}

UTString::UTString(const char16_t* text, uint32_t count, Allocator* allocator)
    : text_(kEmptyText), allocator_(allocator) {
  if (text != nullptr) SetText(text, count);
}

UTString::UTString(const char16_t* text, Allocator* allocator) : text_(kEmptyText), allocator_(allocator) {
  if (text != nullptr) SetText(text, lengthOf(text));
}

UTString::~UTString() { ReleaseCopy(); }

void UTString::ReleaseCopy() {
  if (copy_ != nullptr && allocator_ != nullptr) allocator_->Free(copy_);
  copy_ = nullptr;
}

void UTString::SetText(const char16_t* text, uint32_t count) {
  if (allocator_ == nullptr) {
    // An empty string points at the shared zero unit, so it does not depend on the caller's
    // memory.
    text_ = count == 0 ? kEmptyText : text;
    length_ = count;
    return;
  }
  // Three units need (3 + 1) * 2 = 8 bytes; widening first keeps the sum from wrapping.
  auto* block = static_cast<char16_t*>(allocator_->Allocate((size_t{count} + 1) * sizeof(char16_t)));
  if (block == nullptr) {
    // No memory: the string stays empty rather than pointing at a text it does not hold.
    ReleaseCopy();
    text_ = kEmptyText;
    length_ = 0;
    return;
  }
  if (count != 0) std::memcpy(block, text, size_t{count} * sizeof(char16_t));
  block[count] = 0;
  // The old block goes only after the copy, since the new text may lie inside it.
  ReleaseCopy();
  copy_ = block;
  text_ = block;
  length_ = count;
}

void UTString::Assign(const UTString& other) {
  if (&other == this) return;
  SetText(other.text_, other.length_);
}

void UTString::AdoptBuffer(std::unique_ptr<char16_t[]> buffer, uint32_t length) {
  owned_ = std::move(buffer);
  SetText(owned_ ? owned_.get() : kEmptyText, owned_ ? length : 0);
}

void UTString::SetEmpty() { SetText(kEmptyText, 0); }
