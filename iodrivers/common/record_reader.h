// Reading the packed little-endian configuration records that the control runtime hands a driver.
//
// A record is a byte buffer of a known size. Every field read names its offset; a field that does not lie
// wholly inside the record reads as zero and marks the reader as having overrun, so a short or missing
// record can never make a driver read beyond its buffer. The first overrun is kept for messages.
//
//   iodrv::RecordReader node(records[1], kNodeRecordSize);
//   const uint32_t number = node.U32(4);
//   const std::string_view address = node.Text(12, 16);
//   if (!node.ok()) ... refuse the record
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace iodrv {

class RecordReader {
 public:
  // `data` may be null: every read then overruns.
  RecordReader(const unsigned char* data, size_t size) : data_(data), size_(data != nullptr ? size : 0) {}

  size_t size() const { return size_; }
  bool present() const { return data_ != nullptr; }
  // True while every read so far lay inside the record.
  bool ok() const { return !overrun_; }
  // The offset of the first read that went outside (meaningful only when !ok()).
  size_t overrunOffset() const { return overrunOffset_; }

  uint8_t U8(size_t offset) const { return Fits(offset, 1) ? data_[offset] : 0; }
  int8_t I8(size_t offset) const { return static_cast<int8_t>(U8(offset)); }
  uint16_t U16(size_t offset) const {
    if (!Fits(offset, 2)) return 0;
    return static_cast<uint16_t>(data_[offset] | (data_[offset + 1] << 8));
  }
  int16_t I16(size_t offset) const { return static_cast<int16_t>(U16(offset)); }
  uint32_t U32(size_t offset) const {
    if (!Fits(offset, 4)) return 0;
    return static_cast<uint32_t>(data_[offset]) | (static_cast<uint32_t>(data_[offset + 1]) << 8) |
           (static_cast<uint32_t>(data_[offset + 2]) << 16) | (static_cast<uint32_t>(data_[offset + 3]) << 24);
  }
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
  // Copies `n` bytes; outside the record the destination is zeroed.
  void Bytes(size_t offset, void* out, size_t n) const;
  // The 8-bit text in the `width` bytes at `offset`, up to its first zero (the whole field when it has
  // none). Empty outside the record.
  std::string_view Text(size_t offset, size_t width) const;

 private:
  bool Fits(size_t offset, size_t n) const {
    if (offset <= size_ && n <= size_ - offset) return true;
    if (!overrun_) {
      overrun_ = true;
      overrunOffset_ = offset;
    }
    return false;
  }

  const unsigned char* data_;
  size_t size_;
  mutable bool overrun_ = false;
  mutable size_t overrunOffset_ = 0;
};

}  // namespace iodrv
