/*
 * Reads and writes the IPC byte format over movable positions in a buffer. Fixed-size reads pass
 * through ipstream's Take and writes through opstream's Put; both look at the shared state word
 * first and set it when the buffer comes up short, so one failure silences the calls after it. An
 * ipstream reads its header on construction, and the version found there selects how later words
 * and lengths are decoded. The get and put positions of a MemStreamBuf move independently over one
 * block.
 */
#include "ipc/wire/pstream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ipc/wire/ut_string.h"
#include "platform/text/utf.h"

// ---- MemStreamBuf ----

MemStreamBuf::MemStreamBuf(uint8_t* block, size_t size, size_t putStart)
    : block_(block), size_(size), hasPut_(true), putStart_(std::min(putStart, size)), put_(putStart_) {}

// The cast removes const only to share the member; hasPut_ is false, so Put and PutN refuse before
// they touch the block.
MemStreamBuf::MemStreamBuf(const uint8_t* block, size_t size)
    : block_(const_cast<uint8_t*>(block)), size_(size), hasPut_(false), putStart_(0), put_(0) {}

int MemStreamBuf::Peek() { return get_ < size_ ? block_[get_] : -1; }

int MemStreamBuf::Take() { return get_ < size_ ? block_[get_++] : -1; }

size_t MemStreamBuf::TakeN(void* destination, size_t count) {
  // get_ never exceeds size_, so the subtraction cannot wrap; the same rule holds for put_ in
  // PutN.
  size_t n = std::min(count, size_ - get_);
  if (n != 0) std::memcpy(destination, block_ + get_, n);
  get_ += n;
  return n;
}

bool MemStreamBuf::Put(uint8_t byte) {
  if (!hasPut_ || put_ >= size_) return false;
  block_[put_++] = byte;
  return true;
}

size_t MemStreamBuf::PutN(const void* source, size_t count) {
  if (!hasPut_) return 0;
  size_t n = std::min(count, size_ - put_);
  if (n != 0) std::memcpy(block_ + put_, source, n);
  put_ += n;
  return n;
}

namespace {
// Both ends of the range are allowed, so a position may stand just past the last byte. With low 7
// and high 20, offset -5 from kEnd gives 15, while offset 3 from kBegin is refused because it lies
// before the put area.
int64_t seekTo(int64_t offset, PStreamBuf::Origin origin, size_t current, size_t low, size_t high) {
  int64_t base = origin == PStreamBuf::Origin::kBegin     ? 0
                 : origin == PStreamBuf::Origin::kCurrent ? static_cast<int64_t>(current)
                                                          : static_cast<int64_t>(high);
  // Positions count from the start of the block; offsets beyond the area are refused.
  if (offset > 0 && base > INT64_MAX - offset) return -1;
  int64_t target = base + offset;
  if (target < static_cast<int64_t>(low) || target > static_cast<int64_t>(high)) return -1;
  return target;
}
}  // namespace

int64_t MemStreamBuf::SeekGet(int64_t offset, Origin origin) {
  int64_t target = seekTo(offset, origin, get_, 0, size_);
  if (target >= 0) get_ = static_cast<size_t>(target);
  return target;
}

int64_t MemStreamBuf::SeekPut(int64_t offset, Origin origin) {
  if (!hasPut_) return -1;
  int64_t target = seekTo(offset, origin, put_, putStart_, size_);
  if (target >= 0) put_ = static_cast<size_t>(target);
  return target;
}

void MemStreamBuf::SkipRead(size_t count) { get_ += std::min(count, size_ - get_); }

uint32_t MemStreamBuf::BytesWritten() const { return hasPut_ ? static_cast<uint32_t>(put_ - putStart_) : 0; }

// ---- pstream ----

pstream::~pstream() = default;

// ---- ipstream ----

ipstream::ipstream(PStreamBuf* buffer) : pstream(buffer) {
  // The shared base holds the buffer that the reads use (a most-derived stream may have given it).
  memory_ = dynamic_cast<MemStreamBuf*>(buffer_);
  ReadHeader();
}

void ipstream::ReadHeader() {
  // Cleared first so that a stream refused below is left with version 0 even when the header is
  // read a second time.
  version_ = 0;
  if (!good()) return;
  if (buffer_ == nullptr) {
    state_ = kFail;
    return;
  }
  int c = buffer_->Peek();
  if (c < 0) {
    state_ = kHeaderEof;
    return;
  }
  if (c != ':') {
    version_ = 0x101;
    return;
  }
  buffer_->Take();
  version_ = ReadU32();
}

// A short read fails the stream, but the bytes that were there have already been copied and
// consumed.
bool ipstream::Take(void* destination, size_t count) {
  if (!good()) return false;
  if (count == 0) return true;
  const size_t taken = memory_ != nullptr ? memory_->TakeN(destination, count) : buffer_->TakeN(destination, count);
  if (taken != count) {
    state_ = kFail;
    return false;
  }
  return true;
}

uint8_t ipstream::ReadByte() {
  uint8_t b = 0;
  if (!Take(&b, 1)) return 255;
  return b;
}

void ipstream::ReadBytes(void* destination, size_t count) { Take(destination, count); }

// Reads into a temporary block first, so a failure leaves the destination untouched, unlike
// ReadBytes. The check against Remaining keeps a false count from causing a large allocation.
void ipstream::ReadBytesCopy(void* destination, size_t count) {
  if (!good() || count == 0) return;
  if (count > Remaining()) {
    state_ = kFail;
    return;
  }
  std::unique_ptr<uint8_t[]> temp(new (std::nothrow) uint8_t[count]);
  if (!temp) {
    state_ = kFail;
    return;
  }
  if (Take(temp.get(), count)) std::memcpy(destination, temp.get(), count);
}

uint16_t ipstream::ReadU16() {
  uint8_t b[2] = {0, 0};
  if (!Take(b, 2)) return 0;
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t ipstream::ReadU32() {
  uint8_t b[4] = {0, 0, 0, 0};
  if (!Take(b, 4)) return 0;
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

double ipstream::ReadDouble() {
  uint8_t b[8] = {};
  if (!Take(b, 8)) return 0.0;
  uint64_t bits = 0;
  // Starts with the last byte so that it ends in the top bits: for 1.0, b[7] = 0x3F and b[6] =
  // 0xF0 give 0x3FF0000000000000.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint32_t ipstream::ReadWord() { return version_ != 0 ? ReadU32() : ReadU16(); }

// The null mark and a failure give the same value; callers tell them apart by good(). On version
// 0x100 the byte 255 becomes 0xFFFFFFFF, while 254 is an ordinary length.
uint32_t ipstream::ReadLength() {
  if (!good()) return kNullLength;
  if (version_ <= 0x100) {
    uint8_t b = ReadByte();
    if (!good()) return kNullLength;
    return b == 255 ? kNullLength : b;
  }
  uint32_t n = ReadU32();
  return good() ? n : kNullLength;
}

std::unique_ptr<char[]> ipstream::ReadByteString() {
  uint32_t n = ReadLength();
  if (!good() || n == kNullLength) return nullptr;
  if (n > Remaining()) {
    state_ = kFail;
    return nullptr;
  }
  std::unique_ptr<char[]> text(new (std::nothrow) char[size_t{n} + 1]);
  if (!text) {
    state_ = kFail;
    return nullptr;
  }
  if (!Take(text.get(), n)) return nullptr;
  text[n] = 0;
  return text;
}

char* ipstream::ReadByteStringInto(char* buffer, size_t size) {
  uint32_t n = ReadLength();
  // size == 0 is tested before size - 1, which would wrap. A text that does not fit leaves the
  // stream good, with its bytes next to be read.
  if (!good() || n == kNullLength || size == 0 || n > size - 1) return nullptr;
  if (!Take(buffer, n)) return nullptr;
  buffer[n] = 0;
  return buffer;
}

void ipstream::ReadUTString(UTString& target) {
  if (!good()) return;
  uint32_t n = ReadLength();
  if (!good()) return;
  if (n == kNullLength) {
    target.SetEmpty();
    return;
  }
  if (n > Remaining()) {
    state_ = kFail;
    target.SetEmpty();
    return;
  }
  std::unique_ptr<char16_t[]> units(new (std::nothrow) char16_t[size_t{n} + 1]);
  if (!units) {
    state_ = kFail;
    target.SetEmpty();
    return;
  }
  // Converts straight from the get area, which the check against Remaining has shown to hold n
  // bytes; SkipRead then consumes them in one step.
  const uint8_t* bytes = buffer_->ReadPointer();
  for (uint32_t i = 0; i < n; ++i) units[i] = platform::codePageToChar(bytes[i]);
  units[n] = 0;
  buffer_->SkipRead(n);
  target.AdoptBuffer(std::move(units), n);
}

void ipstream::ReadEndMark() {
  uint8_t b = ReadByte();
  if (good() && b != ']') state_ = kFail;
}

void ipstream::Skip(size_t count) {
  if (!good()) return;
  if (count > Remaining()) {
    state_ = kFail;
    return;
  }
  buffer_->SkipRead(count);
}

int64_t ipstream::Tell() {
  if (!good()) return -1;
  int64_t p = buffer_->SeekGet(0, PStreamBuf::Origin::kCurrent);
  if (p < 0) state_ = kFail;
  return p;
}

void ipstream::Seek(int64_t position) { Seek(position, PStreamBuf::Origin::kBegin); }

void ipstream::Seek(int64_t offset, PStreamBuf::Origin origin) {
  if (!good()) return;
  if (buffer_->SeekGet(offset, origin) < 0) state_ = kFail;
}

size_t ipstream::Remaining() const { return buffer_ != nullptr ? buffer_->ReadRemaining() : 0; }

// ---- opstream ----

opstream::opstream(PStreamBuf* buffer) : pstream(buffer) {
  // Tests the argument and not buffer_: the virtual base may have received its buffer from a more
  // derived class, and a null argument then writes no header.
  if (buffer != nullptr) WriteHeader();
}

void opstream::Put(const void* source, size_t count) {
  if (!good() || count == 0) return;
  if (buffer_ == nullptr || buffer_->PutN(source, count) != count) state_ = kFail;
}

void opstream::WriteHeader() {
  // The version bytes are 0x01, 0x01, 0, 0, which ReadHeader reads back as 0x101 through ReadU32.
  uint8_t header[5] = {':', kStreamVersion & 0xFF, (kStreamVersion >> 8) & 0xFF, 0, 0};
  Put(header, sizeof header);
}

void opstream::WriteByte(uint8_t value) { Put(&value, 1); }

void opstream::WriteBytes(const void* source, size_t count) { Put(source, count); }

// The source is copied before the buffer is written, so the two may overlap.
void opstream::WriteBytesCopy(const void* source, size_t count) {
  if (!good() || count == 0) return;
  std::unique_ptr<uint8_t[]> temp(new (std::nothrow) uint8_t[count]);
  if (!temp) {
    state_ = kFail;
    return;
  }
  std::memcpy(temp.get(), source, count);
  Put(temp.get(), count);
}

void opstream::WriteU16(uint16_t value) {
  uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  Put(b, 2);
}

void opstream::WriteU32(uint32_t value) {
  uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  Put(b, 4);
}

void opstream::WriteDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
  Put(b, 8);
}

void opstream::WriteByteString(const char* text) {
  if (text == nullptr) {
    WriteU32(0xFFFFFFFFu);
    return;
  }
  size_t n = std::strlen(text);
  WriteU32(static_cast<uint32_t>(n));
  // The terminating zero is not sent; ReadByteString adds its own.
  Put(text, n);
}

void opstream::WriteUTString(const UTString& text) { WriteUTString(text.Data(), text.Length()); }

void opstream::WriteUTString(const char16_t* text, size_t length) {
  if (!good()) return;
  WriteU32(static_cast<uint32_t>(length));
  // Converted in slices so that a long text needs no block of its own.
  uint8_t slice[256];
  size_t done = 0;
  // A failed Put ends the loop early. A text of 600 units goes out as 256, 256 and 88 bytes.
  while (done < length && good()) {
    size_t n = std::min(length - done, sizeof slice);
    for (size_t i = 0; i < n; ++i) slice[i] = static_cast<uint8_t>(platform::charToCodePage(text[done + i]));
    Put(slice, n);
    done += n;
  }
}

void opstream::Flush() {
  // Assigned rather than added, so a refusal replaces an earlier kFail, and a successful sync
  // leaves the state as it was.
  if (buffer_ == nullptr || !buffer_->Sync()) state_ = kBad;
}

int64_t opstream::Tell() {
  if (!good()) return -1;
  int64_t p = buffer_ != nullptr ? buffer_->SeekPut(0, PStreamBuf::Origin::kCurrent) : -1;
  if (p < 0) state_ = kFail;
  return p;
}

void opstream::Seek(int64_t position) { Seek(position, PStreamBuf::Origin::kBegin); }

void opstream::Seek(int64_t offset, PStreamBuf::Origin origin) {
  if (!good()) return;
  if (buffer_ == nullptr || buffer_->SeekPut(offset, origin) < 0) state_ = kFail;
}
