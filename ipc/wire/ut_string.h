// The IPC library's counted UTF-16 string and the allocator interface that strings may copy their text
// into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// A source of memory blocks that a string can keep its own copy of the text in.
class Allocator {
 public:
  virtual ~Allocator() = default;
  virtual void* Allocate(size_t size) = 0;
  // Kept for the shape of the interface; strings never call it.
  virtual void* Reallocate(void* block, size_t size) { return nullptr; }
  virtual void Free(void* block) = 0;
};

// A counted UTF-16 string. Without an allocator it only refers to the caller's text (or, after being read
// from a stream, to a buffer of its own); with one, every constructor and Assign copies the text into a
// block of (length + 1) units from it, NUL-terminated.
class UTString {
 public:
  UTString();
  explicit UTString(Allocator* allocator);
  // A null text gives the empty string.
  UTString(const char16_t* text, uint32_t count, Allocator* allocator = nullptr);
  // Length up to the terminating zero unit.
  explicit UTString(const char16_t* text, Allocator* allocator = nullptr);
  ~UTString();
  UTString(const UTString&) = delete;
  UTString& operator=(const UTString&) = delete;

  // Takes the other's length; copies its text through the allocator when there is one, else refers to the
  // other's text. A text that this string copied before is given back to the allocator.
  void Assign(const UTString& other);

  const char16_t* Data() const { return text_; }
  uint32_t Length() const { return length_; }
  std::u16string_view View() const { return {text_, length_}; }
  bool Empty() const { return length_ == 0; }

  // Used by the stream reader: the string takes `buffer` (length units, NUL-terminated) as its owned
  // buffer and then takes the text from it as Assign does.
  void AdoptBuffer(std::unique_ptr<char16_t[]> buffer, uint32_t length);
  void SetEmpty();

 private:
  void SetText(const char16_t* text, uint32_t count);
  void ReleaseCopy();

  uint32_t length_ = 0;
  const char16_t* text_;
  std::unique_ptr<char16_t[]> owned_;
  Allocator* allocator_ = nullptr;
  char16_t* copy_ = nullptr;  // the block taken from the allocator
};
