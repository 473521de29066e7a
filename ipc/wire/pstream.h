// The binary stream of the IPC protocol: every request and reply, and the run file, are written and read
// through these classes.
//
// Layout shared by both ends of the wire:
//   - a stream begins with ':' and a u32 stream version (writers write 0x101);
//   - numbers are little-endian and unaligned;
//   - a string length is one byte (255 = null) for versions up to 0x100, a u32 (0xFFFFFFFF = null) above;
//   - text is a u32 character count followed by one 8-bit character per UTF-16 unit, code page 1252.
//
// Streams never throw: a failure is kept in the state word and turns every later operation into a no-op
// that answers 0, null, 0xFFFFFFFF or 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/module/exports.h"

class UTString;

// A character buffer over a memory block. `MemStreamBuf` works over a caller-owned block and never
// allocates; other buffers (a growing reply buffer of a server) implement the same operations.
class PStreamBuf {
 public:
  enum class Origin { kBegin, kCurrent, kEnd };

  virtual ~PStreamBuf() = default;
  // Get side. Peek/Take answer -1 at the end of the get area.
  virtual int Peek() = 0;
  virtual int Take() = 0;
  virtual size_t TakeN(void* destination, size_t count) = 0;
  // Put side. Answers the number of bytes stored (short at the end of the block).
  virtual bool Put(uint8_t byte) = 0;
  virtual size_t PutN(const void* source, size_t count) = 0;
  // Seeks answer the new position, or -1 when refused (no such area, or outside it).
  virtual int64_t SeekGet(int64_t offset, Origin origin) = 0;
  virtual int64_t SeekPut(int64_t offset, Origin origin) = 0;
  virtual bool Sync() { return true; }
  // Direct access to the get area: the bytes from the current get position to the end.
  virtual const uint8_t* ReadPointer() const = 0;
  virtual size_t ReadRemaining() const = 0;
  virtual void SkipRead(size_t count) = 0;
};

class MemStreamBuf final : public PStreamBuf {
 public:
  // For writing: the put area runs from `putStart` to the end of the block; the get area covers it all.
  MemStreamBuf(uint8_t* block, size_t size, size_t putStart = 0);
  // For reading: a get area over the block and no put area.
  MemStreamBuf(const uint8_t* block, size_t size);

  int Peek() override;
  int Take() override;
  size_t TakeN(void* destination, size_t count) override;
  bool Put(uint8_t byte) override;
  size_t PutN(const void* source, size_t count) override;
  int64_t SeekGet(int64_t offset, Origin origin) override;
  int64_t SeekPut(int64_t offset, Origin origin) override;
  const uint8_t* ReadPointer() const override { return block_ + get_; }
  size_t ReadRemaining() const override { return size_ - get_; }
  void SkipRead(size_t count) override;

  // Put position minus the put start; 0 without a put area.
  uint32_t BytesWritten() const;
  const uint8_t* Block() const { return block_; }
  size_t Size() const { return size_; }

 private:
  uint8_t* block_;
  size_t size_;
  size_t get_ = 0;
  bool hasPut_;
  size_t putStart_;
  size_t put_;
};

// Shared base of both stream sides. Its destructor is exported by the ipcQz library.
class QZ_EXPORT pstream {
 public:
  enum : uint32_t { kGood = 0, kHeaderEof = 1, kFail = 2, kBad = 4 };

  virtual ~pstream();
  bool good() const { return state_ == kGood; }
  uint32_t State() const { return state_; }
  // Replaces the state word (does not add bits).
  void SetState(uint32_t state) { state_ = state; }
  PStreamBuf* Buffer() const { return buffer_; }

 protected:
  explicit pstream(PStreamBuf* buffer) : buffer_(buffer) {}

  uint32_t state_ = kGood;
  PStreamBuf* buffer_;
};

class ipstream : public virtual pstream {
 public:
  static constexpr uint32_t kNullLength = 0xFFFFFFFFu;

  // Binds the buffer and reads the stream header.
  explicit ipstream(PStreamBuf* buffer);

  uint32_t Version() const { return version_; }
  // Reads the optional header: ':' and a u32 version; any other first byte stays unread and the version
  // is 0x101; an empty stream gives state 1 and version 0.
  void ReadHeader();

  uint8_t ReadByte();  // 255 at the end (state 2)
  void ReadBytes(void* destination, size_t count);
  void ReadBytesCopy(void* destination, size_t count);
  uint16_t ReadU16();
  uint32_t ReadU32();
  // 8 raw bytes holding an IEEE double in the panel's (little-endian) byte order.
  double ReadDouble();
  // u32 on streams with a non-zero version, u16 on version 0.
  uint32_t ReadWord();
  // A string length, kNullLength for the null mark.
  uint32_t ReadLength();
  // A new NUL-terminated copy, or null for the null mark or a failure. A length beyond the bytes left
  // fails the stream instead of allocating.
  std::unique_ptr<char[]> ReadByteString();
  // Into the caller's buffer; null when the mark is null or the text does not fit (size - 1 bytes); the
  // length stays consumed and the text unread.
  char* ReadByteStringInto(char* buffer, size_t size);
  // A text into `target`: null reads as the empty string. A count beyond the bytes left fails the
  // stream and leaves the target empty.
  void ReadUTString(UTString& target);
  // One byte that must be ']'.
  void ReadEndMark();
  // Skips `count` bytes; fails the stream when fewer are left.
  void Skip(size_t count);

  int64_t Tell();
  void Seek(int64_t position);
  void Seek(int64_t offset, PStreamBuf::Origin origin);
  // Bytes left to read.
  size_t Remaining() const;

  ipstream& operator>>(uint16_t& value) {
    value = ReadU16();
    return *this;
  }
  ipstream& operator>>(uint32_t& value) {
    value = ReadU32();
    return *this;
  }
  ipstream& operator>>(UTString& value) {
    ReadUTString(value);
    return *this;
  }

 private:
  bool Take(void* destination, size_t count);

  uint32_t version_ = 0;
  // The buffer when it is a MemStreamBuf (every request and reply of the library): its reads are then
  // direct calls.
  MemStreamBuf* memory_ = nullptr;
};

class opstream : public virtual pstream {
 public:
  static constexpr uint32_t kStreamVersion = 0x101;

  // Binds the buffer and writes the stream header; without a buffer nothing is written.
  explicit opstream(PStreamBuf* buffer);
  opstream() : pstream(nullptr) {}

  void WriteHeader();
  void WriteByte(uint8_t value);
  void WriteBytes(const void* source, size_t count);
  void WriteBytesCopy(const void* source, size_t count);
  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  void WriteDouble(double value);
  // u32 length up to the terminating zero byte and the bytes; null writes 0xFFFFFFFF.
  void WriteByteString(const char* text);
  // u32 count of UTF-16 units, then one code-page byte per unit (a unit without a mapping, including
  // each half of a surrogate pair, becomes '?').
  void WriteUTString(const UTString& text);
  void WriteUTString(const char16_t* text, size_t length);
  // Asks the buffer to synchronise whatever the state; a refusal sets state 4.
  void Flush();

  int64_t Tell();
  void Seek(int64_t position);
  void Seek(int64_t offset, PStreamBuf::Origin origin);

  opstream& operator<<(uint16_t value) {
    WriteU16(value);
    return *this;
  }
  opstream& operator<<(uint32_t value) {
    WriteU32(value);
    return *this;
  }
  opstream& operator<<(const UTString& value) {
    WriteUTString(value);
    return *this;
  }

 private:
  void Put(const void* source, size_t count);
};
