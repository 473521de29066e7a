// The published tag list: the names and data types of the tags offered to other programs of the panel,
// kept in the named shared memory "qzVantorDatabaseInformation".
//
// Layout of the block (all integers 32-bit little-endian; N published tags, C the sum of their name
// lengths in characters plus one each):
//   offset 0        N
//   offset 4 + 8i   byte offset of tag i's name, counted from the start of the name area
//   offset 8 + 8i   tag i's data type: 0 digital, 1 analog, 2 text
//   offset 4 + 8N   name area of 2C bytes: the names one after another, UTF-16LE, each ending in a zero
// The block is 8N + 2C + 4 bytes and carries no version field. Entries follow the database order.
//
// The HMI's own tag database writes the block at every start, whatever an earlier run left in it; the
// count N is stored last, so a reader that opens the block while it is being written sees no entry or
// the whole list. Tag databases of other panels, loaded later in the same process, leave it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/kernel.h"

namespace hmi {

// The name of the published block (the panel's object scope applies; no prefix).
inline constexpr std::u16string_view kPublishedTagsBlockName = u"qzVantorDatabaseInformation";

// A named shared memory block, created or opened and mapped read/write for the life of the object.
class CSharedMemBlock {
 public:
  // Creates the named block of `size` bytes, or opens it when it exists. When it cannot be created (or
  // an existing block is smaller than `size`) nothing is mapped and every field stays zero.
  CSharedMemBlock(std::u16string_view name, size_t size);
  virtual ~CSharedMemBlock();
  CSharedMemBlock(const CSharedMemBlock&) = delete;
  CSharedMemBlock& operator=(const CSharedMemBlock&) = delete;

  // The mapped address, or null.
  void* GetData() const { return mapped_ ? data_ : nullptr; }
  bool IsMapped() const { return mapped_ != 0; }
  // The block existed before this object created it.
  bool Existed() const { return existed_ != 0; }
  // Bytes mapped (an existing block keeps its own size, which may exceed the one asked for).
  size_t GetSize() const { return mapping_.size(); }
  // Why the block is not mapped (platform error code), kErrorSuccess otherwise.
  uint32_t GetError() const { return error_; }

 protected:
  int32_t existed_ = 0;
  platform::FileMapping mapping_;
  int32_t mapped_ = 0;
  void* data_ = nullptr;
  uint32_t error_ = 0;
};

// One published tag as a reader sees it.
struct PublishedTag {
  std::u16string name;
  int32_t type = 0;
  bool operator==(const PublishedTag&) const = default;
};

// Who writes the block.
enum class PublishMode {
  // The HMI's own tag database: the block is written whether or not it existed.
  kOwner,
  // Another tag database of the process: an existing block is left as it is.
  kLeaveExisting,
};

// The published block as the tag database writes it.
class CTagDatabaseInfoBlock : public CSharedMemBlock {
 public:
  // Bytes of a block of `count` entries with `nameAreaBytes` bytes of names; 0 when that does not fit
  // in 32 bits (or a value is negative).
  static uint32_t BlockSize(int64_t count, int64_t nameAreaBytes);

  // Creates (or opens) the block sized for `count` entries and `nameAreaBytes` bytes of names. The
  // block is to be filled when it is fresh, or in owner mode whatever it held (IsToBeFilled); the
  // count is stored by Finish once every entry is written. In owner mode an existing block too small
  // for the new list is emptied (count 0) instead, so that readers never see the last project's tags,
  // and stays unmapped for this object.
  CTagDatabaseInfoBlock(int32_t count, uint32_t nameAreaBytes, PublishMode mode);
  ~CTagDatabaseInfoBlock() override;

  // True when this object writes the entries.
  bool IsToBeFilled() const { return fill_; }
  // Entry i: the name's offset (the running offset), the name with its zero; advances the running
  // offset. False, writing nothing, when the index or the name does not fit the block.
  bool SetName(int32_t index, std::u16string_view name);
  // Entry i's data type.
  bool SetType(int32_t index, int32_t type);
  // Stores the count (after every entry), with release order for readers of other processes.
  void Finish();
  int32_t GetCount() const { return count_; }
  uint32_t GetRunningOffset() const { return runningOffset_; }

 private:
  int32_t count_ = 0;
  uint32_t runningOffset_ = 0;
  uint32_t nameAreaBytes_ = 0;
  bool fill_ = false;
  // An existing block that was too small, opened only to empty it.
  platform::FileMapping emptied_;
};

// Why a block could not be read.
enum class PublishedReadError {
  kNone,
  kNoBlock,        // no block of that name exists
  kTooShort,       // fewer than 4 bytes, or the entries run past the end
  kBadCount,       // N is negative
  kBadNameOffset,  // a name offset lies outside the name area or is odd
  kUnterminated,   // a name runs to the end of the block without its zero
};

struct PublishedReadResult {
  PublishedReadError error = PublishedReadError::kNone;
  int32_t entry = -1;  // the entry at fault, -1 when none
  std::vector<PublishedTag> tags;
  bool ok() const { return error == PublishedReadError::kNone; }
};

// Reads a block's bytes as laid out above. Every offset is checked against the bytes given; a fault
// names the entry.
PublishedReadResult ParsePublishedTags(std::span<const uint8_t> bytes);
// Opens the named block of this panel read-only in spirit (nothing is written), copies it and parses
// it. kNoBlock when no program has published a list.
PublishedReadResult ReadPublishedTags(std::u16string_view name = kPublishedTagsBlockName);
// A short English text of a read error, for logs and tests.
std::string_view PublishedReadErrorText(PublishedReadError error);

}  // namespace hmi
