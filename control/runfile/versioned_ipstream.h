// The reader of the control run file's container.
//
// A run file is a header, the sections one after another and a directory at the end:
//
//   offset 0   u32 magic 0x19941994 (bytes 94 19 94 19)
//   offset 4   u32 file version (5)
//   offset 8   u32 offset of the directory
//   ...        the sections, in the order of their directory entries, without gaps
//   directory  u32 magic again, u32 entry count N, then N entries {u32 section id, u32 section offset}
//
// All integers are little-endian and offsets count from the start of the file. A section has no header of
// its own: it ends where the section of the next directory entry begins, and the last one ends at the
// directory. When an id occurs twice the first entry wins.
//
// Every reader of the run file goes through `VersionedIpstream`: it checks the header, finds a section by
// its id and positions the stream there, or reads a section whole. Problems are kept as status bits that
// only accumulate; once one is set every later positioning fails, so a loader can run its steps and test
// the status where it reports.
//
// Every offset and size taken from the file is checked against the file before anything is read or
// allocated: a section must lie between the header and the directory, the directory inside the file and
// its entries inside the directory's room. A damaged file fails with the status bits below and a text that
// says what was wrong (`Problem`), never with a read outside the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/wire/pstream.h"

inline constexpr uint32_t kRunFileMagic = 0x19941994u;
inline constexpr uint32_t kRunFileVersion = 5;
// Header: magic, version, directory offset.
inline constexpr uint32_t kRunFileHeaderSize = 12;
// Directory head: magic, entry count; then 8 bytes per entry.
inline constexpr uint32_t kRunFileDirectoryHeadSize = 8;
inline constexpr uint32_t kRunFileDirectoryEntrySize = 8;

// Section ids that the control runtime reads.
enum RunFileSection : uint32_t {
  kSectionVariables = 2,
  kSectionLabels = 3,
  kSectionLogic = 4,
  kSectionSolverConfig = 5,
  kSectionProjectInfo = 11,
  kSectionStandby = 12,
  kSectionDriverRegistry = 100,
  kSectionDriverDataFirst = 101,  // 101, 102, ...: one per driver
};

// A short name of a section id for listings ("variables", "driver data 3"); "section <id>" for others.
std::string RunFileSectionName(uint32_t id);

// One entry of the directory as it stands in the file, for listings.
struct RunFileEntry {
  uint32_t id = 0;
  uint32_t offset = 0;
  // Bytes up to the next entry's offset (the directory's for the last entry); -1 when the section does not
  // lie between the header and the directory.
  int64_t size = -1;
  // False for an entry whose id an earlier entry already has: the earlier one is used.
  bool used = true;
};

namespace runfile_detail {
// Holds the memory stream of a reader made over a file image. A virtual base listed before the stream
// classes, so that the buffer exists before the stream reads its header.
class ImageStreamHolder {
 protected:
  ImageStreamHolder() = default;
  ImageStreamHolder(const uint8_t* image, size_t size) : image_(std::in_place, image, size) {}
  PStreamBuf* ImageStream() { return image_ ? &*image_ : nullptr; }

 private:
  std::optional<MemStreamBuf> image_;
};
}  // namespace runfile_detail

class VersionedIpstream final : private virtual runfile_detail::ImageStreamHolder, public ipstream {
 public:
  // Status bits.
  enum : uint32_t {
    kStatusBadMagic = 0x1,      // the magic of the header or of the directory did not match
    kStatusSeekFailed = 0x2,    // a section could not be positioned
    kStatusStreamFailed = 0x4,  // the stream failed, or an offset or size in the file is unusable
  };

  // Over a stream whose get area is the whole file, positioned at its start. The stream stays the
  // caller's. `expectedVersion` is what `Version` answers until the header says otherwise; every user in
  // the control runtime passes kRunFileVersion and kRunFileMagic.
  VersionedIpstream(PStreamBuf* stream, uint32_t expectedVersion, uint32_t expectedMagic);
  // Over a whole file image, with a memory stream of its own. The image stays the caller's and must
  // outlive the reader.
  VersionedIpstream(const uint8_t* image, size_t size, uint32_t expectedVersion, uint32_t expectedMagic);
  ~VersionedIpstream() override;

  VersionedIpstream(const VersionedIpstream&) = delete;
  VersionedIpstream& operator=(const VersionedIpstream&) = delete;

  // The status bits, 0 while the file is sound; a failure of the stream is added first.
  uint32_t Status();
  // The header's file version (the expected one when the header could not be read). Check `Status`
  // first, then that this is 5.
  uint32_t Version() const { return version_; }
  uint32_t Magic() const { return magic_; }
  uint32_t DirectoryOffset() const { return directoryOffset_; }
  // Bytes in the stream from its start.
  uint64_t FileSize() const { return fileSize_; }

  // The offset of the section, or -1: not found (no bit added), or the file is damaged (bits added).
  int64_t FindSection(uint32_t id);
  // The section's size in bytes, or -1 with kStatusStreamFailed added when the section is missing or does
  // not lie between the header and the directory (offsets that do not ascend give a negative size).
  int64_t SectionSize(uint32_t id);
  // Positions the stream at the start of the section: 0 on success; 1 on failure, adding kStatusSeekFailed.
  int SeekSection(uint32_t id);
  // Reads the whole section into a new buffer: 1 with the buffer and its size (an empty section gives an
  // empty buffer); 0, handing out nothing, when the section is missing, damaged or cannot be read.
  int ReadSection(uint32_t id, std::unique_ptr<uint8_t[]>* buffer, uint32_t* size);

  // Every entry of the directory, for listings; false (with status bits) when the directory cannot be
  // read. Adds no bit for entries that lie outside the section area: those fail when they are used.
  bool ReadDirectory(std::vector<RunFileEntry>* entries);

  // What went wrong first, in words ("directory offset 5000 lies beyond the end of the file (1200
  // bytes)"); empty while the file is sound.
  const std::string& Problem() const { return problem_; }

 private:
  void Init(uint32_t expectedVersion, uint32_t expectedMagic);
  // Adds status bits and remembers the first problem.
  void Fail(uint32_t bits, std::string what);
  // Positions the stream at the first directory entry and answers the entry count, checked against the
  // room that the directory has in the file.
  bool OpenDirectory(bool compareMagic, uint32_t* count);
  // True when [offset, offset + size) lies between the header and the directory.
  bool InSectionArea(uint32_t offset, int64_t size) const;

  uint32_t version_ = 0;
  uint32_t magic_ = 0;
  uint32_t directoryOffset_ = 0;
  uint32_t status_ = 0;
  uint64_t fileSize_ = 0;
  std::string problem_;
};
