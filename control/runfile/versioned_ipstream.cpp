/*
 * Opens a sectioned file by checking its 12-byte header, then finds, measures and copies sections
 * through the directory that the header points to. Both constructors end in Init, which records
 * the file size and the directory offset that later checks compare against. Each lookup walks the
 * directory afresh from OpenDirectory and moves the one shared read position, so a caller must
 * position again after asking for a size or a listing. Failures gather in one status word, and
 * OpenDirectory refuses to start while a bit is set, so one failure also ends later lookups.
 */
#include "control/runfile/versioned_ipstream.h"

#include <cstdio>
#include <new>
#include <unordered_set>
#include <utility>

std::string RunFileSectionName(uint32_t id) {
  switch (id) {
    case kSectionVariables:
      return "variables";
    case kSectionLabels:
      return "labels";
    case kSectionLogic:
      return "logic";
    case kSectionSolverConfig:
      return "solver configuration";
    case kSectionProjectInfo:
      return "project information";
    case kSectionStandby:
      return "hot standby";
    case kSectionDriverRegistry:
      return "I/O driver registry";
    default:
      break;
  }
  // Driver data is numbered from id 101, so 101 gives "I/O driver data 1" and 103 gives 3.
  // Unlisted ids below 100, such as 13, and ids from 0x10000 up take the plain form below.
  if (id > kSectionDriverRegistry && id < 0x10000) return "I/O driver data " + std::to_string(id - 100);
  return "section " + std::to_string(id);
}

VersionedIpstream::VersionedIpstream(PStreamBuf* stream, uint32_t expectedVersion, uint32_t expectedMagic)
    : pstream(stream), ipstream(stream) {
  Init(expectedVersion, expectedMagic);
}

// pstream is a virtual base, so this class has to construct it itself, with the same stream that
// ipstream gets. ImageStream already has a buffer to hand out because the holder is constructed
// before both.
VersionedIpstream::VersionedIpstream(const uint8_t* image, size_t size, uint32_t expectedVersion,
                                     uint32_t expectedMagic)
    : ImageStreamHolder(image, size), pstream(ImageStream()), ipstream(ImageStream()) {
  Init(expectedVersion, expectedMagic);
}

VersionedIpstream::~VersionedIpstream() = default;

// Bits add up, but the text of the first call stays. A caller further up can therefore add its own
// bit without hiding the cause: after a bad directory offset, SeekSection adds the seek bit while
// Problem still tells of the offset.
void VersionedIpstream::Fail(uint32_t bits, std::string what) {
  status_ |= bits;
  if (problem_.empty()) problem_ = std::move(what);
}

// The version and directory offset from the file are stored only once the whole header has been
// read and its magic matched. After an early return the version is still the expected one and
// directoryOffset_ is 0.
void VersionedIpstream::Init(uint32_t expectedVersion, uint32_t expectedMagic) {
  version_ = expectedVersion;
  magic_ = expectedMagic;
  if (buffer_ == nullptr) {
    Fail(kStatusStreamFailed, "no file to read");
    return;
  }
  // The stream's own header check has run; the file's size is the get area from its start.
  int64_t here = buffer_->SeekGet(0, PStreamBuf::Origin::kCurrent);
  if (here < 0) {
    Fail(kStatusStreamFailed, "the stream cannot be positioned");
    return;
  }
  fileSize_ = static_cast<uint64_t>(here) + buffer_->ReadRemaining();
  if (!good()) {
    Fail(kStatusStreamFailed, fileSize_ == 0 ? "the file is empty" : "the stream failed before the header");
    return;
  }
  // A run file begins with the magic. A leading ':' has been taken by the stream as the start of a
  // stream-version prefix; such a file is not a run file.
  if (here != 0) {
    Fail(kStatusBadMagic | kStatusSeekFailed, "the file begins with a stream header (':'), not with the magic");
    return;
  }
  uint32_t magic = ReadU32();
  if (!good()) {
    Fail(kStatusBadMagic | kStatusSeekFailed | kStatusStreamFailed,
         "the header is cut short (" + std::to_string(fileSize_) + " bytes, 12 needed)");
    return;
  }
  if (magic != magic_) {
    char text[96];
    std::snprintf(text, sizeof text, "the header's magic is 0x%08X, not 0x%08X", magic, magic_);
    Fail(kStatusBadMagic | kStatusSeekFailed, text);
    return;
  }
  uint32_t version = ReadWord();
  uint32_t directory = ReadU32();
  if (!good()) {
    Fail(kStatusBadMagic | kStatusSeekFailed | kStatusStreamFailed,
         "the header is cut short (" + std::to_string(fileSize_) + " bytes, 12 needed)");
    return;
  }
  version_ = version;
  directoryOffset_ = directory;
}

uint32_t VersionedIpstream::Status() {
  // Callers read section contents through the inherited stream calls, which do not touch status_.
  // Asking good() here is what turns a failed read of theirs into a status bit.
  if (!good()) Fail(kStatusStreamFailed, "the file ended in the middle of a read");
  return status_;
}

bool VersionedIpstream::InSectionArea(uint32_t offset, int64_t size) const {
  // The sum is made in 64 bits, so a large offset cannot wrap past the limit. With the directory
  // at 100, offset 100 and size 0 pass, which allows an empty last section; offset 100 and size 1
  // do not.
  return offset >= kRunFileHeaderSize && size >= 0 && int64_t{offset} + size <= int64_t{directoryOffset_};
}

// On success the stream stands at the first entry, ready for the caller's loop. The offset is
// widened before the head size is added: in 32 bits 0xFFFFFFFF + 8 would wrap to 7 and pass the
// comparison with the file size.
bool VersionedIpstream::OpenDirectory(bool compareMagic, uint32_t* count) {
  *count = 0;
  if (Status() != 0) return false;
  // The directory lies after the header, with room for its head inside the file.
  if (directoryOffset_ < kRunFileHeaderSize ||
      uint64_t{directoryOffset_} + kRunFileDirectoryHeadSize > fileSize_) {
    Fail(kStatusStreamFailed, "the directory offset " + std::to_string(directoryOffset_) +
                                  " does not lie inside the file (" + std::to_string(fileSize_) + " bytes)");
    return false;
  }
  Seek(directoryOffset_);
  uint32_t magic = ReadU32();
  uint32_t n = ReadWord();
  if (!good()) {
    Fail(kStatusStreamFailed, "the directory cannot be read");
    return false;
  }
  if (compareMagic && magic != magic_) {
    char text[96];
    std::snprintf(text, sizeof text, "the directory's magic at offset %u is 0x%08X, not 0x%08X", directoryOffset_,
                  magic, magic_);
    Fail(kStatusBadMagic, text);
    return false;
  }
  // The offset check above keeps this subtraction from going below zero. A 1200-byte file with its
  // directory at 1100 has room for (1200 - 1100 - 8) / 8 = 11 entries. The bound also limits what
  // ReadDirectory reserves.
  uint64_t room = (fileSize_ - directoryOffset_ - kRunFileDirectoryHeadSize) / kRunFileDirectoryEntrySize;
  if (n > room) {
    Fail(kStatusStreamFailed, "the directory claims " + std::to_string(n) + " entries; the file has room for " +
                                  std::to_string(room));
    return false;
  }
  *count = n;
  return true;
}

// Suits a probe for an optional section, since a missing id leaves the status alone. SectionSize
// and SeekSection add a bit in that case, which blocks the lookups after it.
int64_t VersionedIpstream::FindSection(uint32_t id) {
  uint32_t count;
  if (!OpenDirectory(true, &count)) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t entryId = ReadWord();
    uint32_t offset = ReadU32();
    if (!good()) {
      Fail(kStatusStreamFailed, "the directory cannot be read");
      return -1;
    }
    if (entryId != id) continue;
    if (!InSectionArea(offset, 0)) {
      Fail(kStatusStreamFailed, "section " + std::to_string(id) + " starts at offset " + std::to_string(offset) +
                                    ", outside the sections (12 to " + std::to_string(directoryOffset_) + ")");
      return -1;
    }
    return offset;
  }
  return -1;
}

// An entry stores no size, so it is worked out from the offset that follows. With the directory at
// 100 and entries {2, 12} and {3, 40}, section 2 has 28 bytes and section 3 has 60. The
// directory's magic is not compared here; ReadSection gets that check from SeekSection.
int64_t VersionedIpstream::SectionSize(uint32_t id) {
  uint32_t count;
  if (!OpenDirectory(false, &count)) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t entryId = ReadWord();
    uint32_t offset = ReadU32();
    if (!good()) break;
    if (entryId != id) continue;
    uint32_t end = directoryOffset_;
    if (i + 1 < count) {
      // The neighbour's id is read just to step over it to its offset.
      ReadWord();
      end = ReadU32();
      if (!good()) break;
    }
    int64_t size = int64_t{end} - int64_t{offset};
    if (!InSectionArea(offset, size)) {
      Fail(kStatusStreamFailed, "section " + std::to_string(id) + " runs from offset " + std::to_string(offset) +
                                    " to " + std::to_string(end) + ", outside the sections (12 to " +
                                    std::to_string(directoryOffset_) + ")");
      return -1;
    }
    return size;
  }
  // A failed read and a search without a match both end up here; the stream state tells them
  // apart.
  if (!good())
    Fail(kStatusStreamFailed, "the directory cannot be read");
  else
    Fail(kStatusStreamFailed, "the directory has no section " + std::to_string(id));
  return -1;
}

int VersionedIpstream::SeekSection(uint32_t id) {
  int64_t offset = FindSection(id);
  if (offset != -1) {
    Seek(offset);
    if (Status() == 0) return 0;
  }
  Fail(kStatusSeekFailed, "the directory has no section " + std::to_string(id));
  return 1;
}

// The size is asked first because that lookup moves the stream; SeekSection must come last before
// the bytes are read. The outputs are set after the final status check, so a failure leaves the
// caller's buffer and size as they were. An empty section still allocates one byte and hands out a
// non-null pointer.
int VersionedIpstream::ReadSection(uint32_t id, std::unique_ptr<uint8_t[]>* buffer, uint32_t* size) {
  int64_t n = SectionSize(id);
  if (n < 0) return 0;
  // The size lies inside the file (checked above), so the block is never larger than the image.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[n > 0 ? static_cast<size_t>(n) : 1]);
  if (!block) {
    Fail(kStatusStreamFailed, "no memory for section " + std::to_string(id) + " (" + std::to_string(n) + " bytes)");
    return 0;
  }
  if (SeekSection(id) != 0) return 0;
  ReadBytes(block.get(), static_cast<size_t>(n));
  if (Status() != 0) return 0;
  *buffer = std::move(block);
  *size = static_cast<uint32_t>(n);
  return 1;
}

bool VersionedIpstream::ReadDirectory(std::vector<RunFileEntry>* entries) {
  entries->clear();
  uint32_t count;
  if (!OpenDirectory(true, &count)) return false;
  entries->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    RunFileEntry e;
    e.id = ReadWord();
    e.offset = ReadU32();
    entries->push_back(e);
  }
  // The loop does not test each read; a failure among them shows in the stream state here.
  if (!good()) {
    Fail(kStatusStreamFailed, "the directory cannot be read");
    return false;
  }
  // Sizes need a second pass because each depends on the offset of the entry after it. insert
  // reports false for an id already seen, so the first of two equal ids keeps used set.
  std::unordered_set<uint32_t> seen;
  for (size_t i = 0; i < entries->size(); ++i) {
    RunFileEntry& e = (*entries)[i];
    uint32_t end = i + 1 < entries->size() ? (*entries)[i + 1].offset : directoryOffset_;
    int64_t size = int64_t{end} - int64_t{e.offset};
    e.size = InSectionArea(e.offset, size) ? size : -1;
    e.used = seen.insert(e.id).second;
  }
  return true;
}
