// Files and folders of the panel.
//
// The ported code uses these in place of the panel's file calls. Every function takes a panel path
// ("\Flash Storage\Logs\a.csv", resolved by resolvePanelPath) or, wrapped in HostPath, a host path. A
// failure returns false (or the documented failure value) and leaves its error number in lastError()
// (platform/fs/last_error.h): 2 file not found, 3 path not found, 5 access denied, 80 file exists,
// 183 already exists, 123 a panel path that cannot be resolved, ...
//
// Attributes: directory, read-only (a file without write permission; honoured even for a privileged
// process), hidden (a name beginning with '.'), archive (every file). Times are panel file times:
// 100 ns units since 1601-01-01 UTC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/last_error.h"

namespace platform {

using FileTime = uint64_t;  // 100 ns units since 1601-01-01 UTC

// Nanoseconds since 1970-01-01 UTC <-> panel file time.
FileTime fileTimeFromUnixNs(int64_t ns) noexcept;
int64_t unixNsFromFileTime(FileTime time) noexcept;

inline constexpr uint32_t kFileAttributeReadOnly = 0x01;
inline constexpr uint32_t kFileAttributeHidden = 0x02;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeArchive = 0x20;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// A host path given where a panel path is expected.
struct HostPath {
  explicit HostPath(std::filesystem::path p) : path(std::move(p)) {}
  std::filesystem::path path;
};

// A path argument: a panel path in UTF-16 or 8-bit text, or a host path. Only lives for the call it
// is passed to (it refers to the caller's text).
class PathArg {
 public:
  PathArg(std::u16string_view panelPath) : kind_(Kind::Wide), wide_(panelPath) {}
  PathArg(const char16_t* panelPath) : kind_(Kind::Wide), wide_(panelPath ? panelPath : u"") {}
  PathArg(const std::u16string& panelPath) : kind_(Kind::Wide), wide_(panelPath) {}
  PathArg(std::string_view panelPath) : kind_(Kind::Narrow), narrow_(panelPath) {}
  PathArg(const char* panelPath) : kind_(Kind::Narrow), narrow_(panelPath ? panelPath : "") {}
  PathArg(const std::string& panelPath) : kind_(Kind::Narrow), narrow_(panelPath) {}
  PathArg(const HostPath& host) : kind_(Kind::Host), host_(&host.path) {}

  // The host path; empty, with lastError() 123, when a panel path cannot be resolved.
  std::filesystem::path resolve() const;
  // The path as UTF-16 text (a host path as it is).
  std::u16string text() const;

 private:
  enum class Kind { Wide, Narrow, Host };
  Kind kind_;
  std::u16string_view wide_;
  std::string_view narrow_;
  const std::filesystem::path* host_ = nullptr;
};

enum class FileAccess : uint32_t { Read = 1, Write = 2, ReadWrite = 3 };

// The panel's creation dispositions, with their numbers.
enum class Disposition : uint32_t {
  CreateNew = 1,         // fails with 80 when the file exists
  CreateAlways = 2,      // creates or truncates; lastError() 183 when it existed
  OpenExisting = 3,      // fails with 2 when missing
  OpenAlways = 4,        // opens or creates; lastError() 183 when it existed
  TruncateExisting = 5,  // opens and truncates; needs write access
};

enum class SeekFrom : uint32_t { Begin = 0, Current = 1, End = 2 };

// An open file. Move-only; closed on destruction.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens or creates the file. `attributes` applies to a file that is created (read-only is the one
  // that counts). On success lastError() is 183 when CreateAlways or OpenAlways met an existing file,
  // otherwise 0. Opening a folder fails with 5.
  bool open(const PathArg& path, FileAccess access, Disposition disposition, uint32_t attributes = 0);
  bool isOpen() const { return fd_ >= 0; }
  bool close();

  // Reads up to `count` bytes; `*done` is 0 at the end of the file (still a success).
  bool read(void* buffer, size_t count, size_t* done);
  bool write(const void* data, size_t count, size_t* done);
  // Moves the file pointer; a position before the start fails with 131.
  bool seek(int64_t distance, SeekFrom from, uint64_t* position = nullptr);
  // The size in bytes, or false.
  bool size(uint64_t* bytes) const;
  // Cuts or extends the file at the file pointer.
  bool setEnd();
  // Reads and writes at an offset without moving the file pointer (`*done` as for read and write).
  bool readAt(void* buffer, size_t count, uint64_t offset, size_t* done);
  bool writeAt(const void* data, size_t count, uint64_t offset, size_t* done);
  // Writes the file's data through to the disk.
  bool flush();
  // Writes the file's data and its size through to the disk (not its other metadata).
  bool flushData();
  bool times(FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) const;
  // Null pointers leave that time as it is; the creation time cannot be changed and is ignored.
  bool setTimes(const FileTime* creation, const FileTime* lastAccess, const FileTime* lastWrite);

  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  bool writable_ = false;
  bool readable_ = false;
};

bool deleteFile(const PathArg& path);
// Moves or renames a file or folder; fails with 183 when the target exists (a change of letter case
// only is a rename of the same file and allowed).
bool moveFile(const PathArg& from, const PathArg& to);
// Puts the file `from` in the place of the file `to` in one step (an existing `to` is replaced; a reader
// sees the old or the new file whole) and writes the folder's entry through to the disk.
bool replaceFile(const PathArg& from, const PathArg& to);
// Copies a file with its read-only attribute and last write time. With `failIfExists` an existing
// target fails with 80; an existing read-only target fails with 5; a file onto itself with 32.
bool copyFile(const PathArg& from, const PathArg& to, bool failIfExists);
// Fails with 183 when it exists, 3 when the parent folder is missing.
bool createDirectory(const PathArg& path);
// Fails with 145 when the folder is not empty.
bool removeDirectory(const PathArg& path);

// kInvalidFileAttributes on failure.
uint32_t fileAttributes(const PathArg& path);
// Only the read-only attribute is applied; the others are accepted and ignored.
bool setFileAttributes(const PathArg& path, uint32_t attributes);
bool fileTimes(const PathArg& path, FileTime* creation, FileTime* lastAccess, FileTime* lastWrite);
bool setFileTimes(const PathArg& path, const FileTime* creation, const FileTime* lastAccess,
                  const FileTime* lastWrite);

struct DiskSpace {
  uint64_t freeToCaller = 0;
  uint64_t total = 0;
  uint64_t totalFree = 0;
};
// The space of the volume that holds the existing file or folder `path`.
bool diskFreeSpace(const PathArg& path, DiskSpace* space);

// One entry of a folder listing.
struct FindData {
  uint32_t attributes = 0;
  FileTime creationTime = 0;
  FileTime lastAccessTime = 0;
  FileTime lastWriteTime = 0;
  uint64_t size = 0;
  std::u16string name;
};

// True when `name` matches the wildcard pattern: '*' any run of characters, '?' one character, letter
// case ignored; a trailing ".*" also matches names without an extension ("*.*" matches every name).
bool matchesWildcard(std::u16string_view name, std::u16string_view pattern);

// Lists the entries of a folder that match the last component of a pattern ("\Logs\Log??.csv",
// "\Flash Storage\*.*"), in name order; "." and ".." are never listed. first() fails with 3 when the
// folder is missing and with 2 when nothing matches; next() fails with 18 after the last entry.
class FileFinder {
 public:
  bool first(const PathArg& pattern, FindData* entry);
  bool next(FindData* entry);
  void close();

 private:
  std::vector<FindData> entries_;
  size_t next_ = 0;
};

// Every entry matching `pattern`; empty with lastError() set when there is none.
std::vector<FindData> findFiles(const PathArg& pattern);

}  // namespace platform
