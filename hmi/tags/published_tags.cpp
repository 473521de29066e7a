/*
 * Publishes tag names and types to other programs through one named shared memory block, and reads
 * such a block back. On the writing side the constructor maps the block and decides whether this
 * object fills it, SetName and SetType write the entries, and Finish stores the count that makes
 * them visible. On the reading side ReadPublishedTags takes the count, copies the block and hands
 * the copy to ParsePublishedTags, which checks count and offsets before using them. Both sides
 * find the name area from the count, so the stored count must be the one the block was laid out
 * for.
 */
#include "hmi/tags/published_tags.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <limits>

namespace hmi {

namespace published_tags_impl {

// Assembled byte by byte, so p needs no alignment. Each byte is widened to unsigned before its
// shift, which keeps a top byte of 0x80 or more out of signed arithmetic.
uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void StoreLe32(uint8_t* p, uint32_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  p[2] = uint8_t(value >> 16);
  p[3] = uint8_t(value >> 24);
}

// The count word is read and written atomically: another process may read it while it changes. The
// host is little-endian (x86-64), so the word's native value is its file value.
static_assert(std::endian::native == std::endian::little, "the published block is little-endian");

// The block must be 4-byte aligned for atomic_ref. The release store pairs with the acquire in
// LoadCount: a reader that sees this count also sees the entries written before it.
void StoreCount(void* block, int32_t count) {
  std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(block)).store(uint32_t(count), std::memory_order_release);
}

// The const_cast is there because atomic_ref is formed over a non-const word; the word is loaded
// and not written.
uint32_t LoadCount(const void* block) {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(static_cast<const uint32_t*>(block)))
      .load(std::memory_order_acquire);
}

}  // namespace published_tags_impl

// ---- CSharedMemBlock ----------------------------------------------------------------------------------

CSharedMemBlock::CSharedMemBlock(std::u16string_view name, size_t size) {
  uint32_t error = platform::kErrorSuccess;
  platform::FileMapping mapping = platform::FileMapping::create(name, size, &error);
  // The mapping stays local until it is known to be usable, so a failure leaves the members at
  // their zero defaults.
  if (!mapping || mapping.data() == nullptr) {
    // GetError must not report success for an unmapped block, so a failure that brought no code of
    // its own becomes kErrorInvalidHandle.
    error_ = error != platform::kErrorSuccess ? error : platform::kErrorInvalidHandle;
    return;
  }
  existed_ = mapping.alreadyExisted() ? 1 : 0;
  data_ = mapping.data();
  mapped_ = 1;
  mapping_ = std::move(mapping);
}

CSharedMemBlock::~CSharedMemBlock() {
  mapped_ = 0;
  data_ = nullptr;
  mapping_.close();
}

// ---- CTagDatabaseInfoBlock ----------------------------------------------------------------------------

uint32_t CTagDatabaseInfoBlock::BlockSize(int64_t count, int64_t nameAreaBytes) {
  // The result 0 can stand for failure because even an empty list needs 4 bytes. For 2 tags with
  // 22 bytes of names the size is 16 + 22 + 4 = 42.
  if (count < 0 || nameAreaBytes < 0) return 0;
  if (count > int64_t(std::numeric_limits<int32_t>::max())) return 0;
  const int64_t size = 8 * count + nameAreaBytes + 4;
  if (size > int64_t(std::numeric_limits<uint32_t>::max())) return 0;
  return uint32_t(size);
}

CTagDatabaseInfoBlock::CTagDatabaseInfoBlock(int32_t count, uint32_t nameAreaBytes, PublishMode mode)
    : CSharedMemBlock(kPublishedTagsBlockName, BlockSize(count, nameAreaBytes)),
      count_(count < 0 ? 0 : count),
      nameAreaBytes_(nameAreaBytes) {
  if (IsMapped()) {
    // A fresh block is filled in either mode; the mode matters only when the block already
    // existed.
    fill_ = !Existed() || mode == PublishMode::kOwner;
    if (fill_) {
      // Nothing of an earlier list stays visible: the count first, then everything after it.
      published_tags_impl::StoreCount(data_, 0);
      // Clears the mapped size, not the requested one: an existing block may be larger, and old
      // names beyond the new list would otherwise remain.
      std::memset(static_cast<uint8_t*>(data_) + 4, 0, GetSize() - 4);
    }
    return;
  }
  // The same error code could come from the size 0 that BlockSize gives for an impossible list, so
  // the size is computed again to tell that case from a block that is too small.
  if (mode == PublishMode::kOwner && error_ == platform::kErrorInvalidParameter &&
      BlockSize(count, nameAreaBytes) != 0) {
    // A block of an earlier run that another program still holds, too small for this list: it cannot
    // grow, so it is emptied.
    emptied_ = platform::FileMapping::open(kPublishedTagsBlockName);
    // The 4-byte check covers the count word. fill_ stays false on this path, so SetName, SetType
    // and Finish do nothing afterwards.
    if (emptied_ && emptied_.data() != nullptr && emptied_.size() >= 4)
      published_tags_impl::StoreCount(emptied_.data(), 0);
  }
}

CTagDatabaseInfoBlock::~CTagDatabaseInfoBlock() = default;

// Names are packed in call order: after "Alpha" (12 bytes with its zero) the next name starts at
// offset 12. Setting the same index twice uses up space twice, and the entry points to the later
// name.
bool CTagDatabaseInfoBlock::SetName(int32_t index, std::u16string_view name) {
  if (!fill_ || index < 0 || index >= count_) return false;
  const uint64_t bytes = 2 * (uint64_t(name.size()) + 1);
  // Compared in 64 bits so that a huge name cannot wrap round and seem to fit. A refusal leaves
  // the running offset alone, and a shorter name may still be accepted.
  if (uint64_t(runningOffset_) + bytes > nameAreaBytes_) return false;
  uint8_t* block = static_cast<uint8_t*>(data_);
  published_tags_impl::StoreLe32(block + 4 + 8 * size_t(index), runningOffset_);
  uint8_t* out = block + 4 + 8 * size_t(count_) + runningOffset_;
  for (char16_t c : name) {
    *out++ = uint8_t(c);
    *out++ = uint8_t(c >> 8);
  }
  out[0] = 0;
  out[1] = 0;
  runningOffset_ += uint32_t(bytes);
  return true;
}

// Writes the second word of the entry, independent of the name, so it may come before or after
// SetName. The value is stored as given, without a range check.
bool CTagDatabaseInfoBlock::SetType(int32_t index, int32_t type) {
  if (!fill_ || index < 0 || index >= count_) return false;
  published_tags_impl::StoreLe32(static_cast<uint8_t*>(data_) + 8 + 8 * size_t(index), uint32_t(type));
  return true;
}

// Until this runs readers find a count of 0. An entry that was not set is still zero and would
// read as type 0 with the name at offset 0.
void CTagDatabaseInfoBlock::Finish() {
  if (fill_) published_tags_impl::StoreCount(data_, count_);
}

// ---- Reader --------------------------------------------------------------------------------------------

PublishedReadResult ParsePublishedTags(std::span<const uint8_t> bytes) {
  PublishedReadResult result;
  if (bytes.size() < 4) {
    result.error = PublishedReadError::kTooShort;
    return result;
  }
  const int32_t count = int32_t(published_tags_impl::LoadLe32(bytes.data()));
  if (count < 0) {
    result.error = PublishedReadError::kBadCount;
    return result;
  }
  // Computed in 64 bits, since the largest count gives about 17 billion bytes. The check comes
  // before the reserve, so a damaged count cannot request memory for more entries than the bytes
  // hold.
  const uint64_t areaStart = 4 + 8 * uint64_t(count);
  if (areaStart > bytes.size()) {
    result.error = PublishedReadError::kTooShort;
    return result;
  }
  // The block does not record the length of its name area, so the area is taken to run to the end
  // of the bytes, including any slack of a larger block.
  const std::span<const uint8_t> area = bytes.subspan(size_t(areaStart));
  result.tags.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* entry = bytes.data() + 4 + 8 * size_t(i);
    const uint32_t offset = published_tags_impl::LoadLe32(entry);
    const int32_t type = int32_t(published_tags_impl::LoadLe32(entry + 4));
    // An empty area fails here for any entry, as offset 0 is already past its end. Two entries may
    // share an offset.
    if ((offset & 1) != 0 || offset >= area.size()) {
      result.error = PublishedReadError::kBadNameOffset;
      result.entry = i;
      // Tags parsed so far are dropped, so a result with an error carries no partial list.
      result.tags.clear();
      return result;
    }
    PublishedTag tag;
    tag.type = type;
    size_t at = offset;
    for (;;) {
      // Needs two whole bytes, so a lone last byte of an odd-sized area is not read. "Beta" at
      // offset 12 of a 22-byte area finds its zero at 20 and ends exactly at 22.
      if (at + 2 > area.size()) {
        result.error = PublishedReadError::kUnterminated;
        result.entry = i;
        result.tags.clear();
        return result;
      }
      const char16_t c = char16_t(area[at] | (area[at + 1] << 8));
      at += 2;
      if (c == 0) break;
      tag.name.push_back(c);
    }
    result.tags.push_back(std::move(tag));
  }
  return result;
}

PublishedReadResult ReadPublishedTags(std::u16string_view name) {
  PublishedReadResult result;
  uint32_t error = platform::kErrorSuccess;
  platform::FileMapping mapping = platform::FileMapping::open(name, &error);
  if (!mapping || mapping.data() == nullptr) {
    result.error = PublishedReadError::kNoBlock;
    return result;
  }
  if (mapping.size() < 4) {
    result.error = PublishedReadError::kTooShort;
    return result;
  }
  // The count first (it is stored last by the writer), then the rest as it stands.
  const uint32_t count = published_tags_impl::LoadCount(mapping.data());
  std::vector<uint8_t> copy(mapping.size());
  std::memcpy(copy.data(), mapping.data(), copy.size());
  // The plain copy may have caught a different count from the one loaded above. Putting the loaded
  // one back means a list that was empty at that moment parses as empty, even if the writer
  // finished during the copy.
  published_tags_impl::StoreLe32(copy.data(), count);
  return ParsePublishedTags(copy);
}

std::string_view PublishedReadErrorText(PublishedReadError error) {
  switch (error) {
    case PublishedReadError::kNone:
      return "no error";
    case PublishedReadError::kNoBlock:
      return "no published tag list exists";
    case PublishedReadError::kTooShort:
      return "the block is shorter than its entries";
    case PublishedReadError::kBadCount:
      return "the tag count is negative";
    case PublishedReadError::kBadNameOffset:
      return "a name offset lies outside the name area";
    case PublishedReadError::kUnterminated:
      return "a name has no terminating zero";
  }
  // Reached by a value outside the enumerators; with no default in the switch, a compiler can warn
  // when a new enumerator lacks its text.
  return "unknown error";
}

}  // namespace hmi
