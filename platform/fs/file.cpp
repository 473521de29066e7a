/*
 * Gives file handles, path operations and folder listings with Windows-style results on top of
 * POSIX calls. Each operation on a path first turns its PathArg into a host path, then makes the
 * system calls, and maps a failing errno to an error code kept in lastError(). Rules that POSIX
 * does not enforce, such as refusing to delete a read-only file, are checked here before the call.
 * File owns one descriptor and remembers which access was asked for, while FileFinder reads a
 * whole folder at once and then hands out the stored entries.
 */
#include "platform/fs/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/panel_path.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorNegativeSeek = 131;
constexpr uint32_t kErrorDirectoryName = 267;
// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// Returns false so that a caller can set the error and leave in one statement.
bool fail(uint32_t error) {
  setLastError(error);
  return false;
}

bool failErrno(int err) { return fail(errorFromErrno(err)); }

// Resolves a path argument; an empty result has already set lastError().
bool resolveArg(const PathArg& arg, fs::path* out) {
  *out = arg.resolve();
  return !out->empty();
}

// Follows links, so a link to a folder counts as a folder. Any failure of stat means no.
bool isDirectory(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The error for a path that ENOENT/ENOTDIR refused: 3 when its folder is missing, else 2.
uint32_t missingError(const fs::path& p) {
  fs::path parent = p.parent_path();
  // A bare name has no parent part; its folder is the current one, so only the file can be
  // missing.
  if (parent.empty() || isDirectory(parent)) return kErrorFileNotFound;
  return kErrorPathNotFound;
}

bool failMissingOr(int err, const fs::path& p) {
  if (err == ENOENT || err == ENOTDIR) return fail(missingError(p));
  return failErrno(err);
}

// Only the owner's write bit decides: 0444 and 0464 are read-only, 0644 is not.
bool readOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

FileTime toFileTime(const struct timespec& ts) {
  return fileTimeFromUnixNs(static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

struct timespec toTimespec(FileTime time) {
  int64_t ns = unixNsFromFileTime(time);
  struct timespec ts;
  ts.tv_sec = ns / 1000000000LL;
  ts.tv_nsec = ns % 1000000000LL;
  // The division rounds toward zero, but tv_nsec must lie between 0 and 999999999. For -100 ns it
  // leaves 0 s and -100 ns, which becomes -1 s and 999999900 ns.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000LL;
    ts.tv_sec -= 1;
  }
  return ts;
}

// Creation time where the file system keeps one, else the last write time.
FileTime creationTimeOf(int dirFd, const char* path, int flags, const struct stat& st) {
  struct statx sx;
  // The mask is tested too, because statx succeeds on file systems that keep no creation time and
  // just leaves the bit out.
  if (::statx(dirFd, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    struct timespec ts {
      static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)
    };
    return toFileTime(ts);
  }
  return toFileTime(st.st_mtim);
}

// Builds the attributes from the mode and the name: a plain file ".x" with mode 0444 gets archive,
// read-only and hidden. The hidden flag has no other source than the leading dot.
uint32_t attributesOf(const struct stat& st, std::string_view name) {
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes |= kFileAttributeDirectory;
  } else {
    attributes |= kFileAttributeArchive;
  }
  if (readOnlyMode(st.st_mode)) attributes |= kFileAttributeReadOnly;
  if (!name.empty() && name[0] == '.') attributes |= kFileAttributeHidden;
  return attributes ? attributes : kFileAttributeNormal;
}

// Continues after short writes until all bytes are out. On false, errno still holds the reason,
// and copyFile reads it from there.
bool writeAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Device and inode together identify a file, so two spellings or two hard links of one file
// compare as equal.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Moves `count` bytes by repeated system calls: `step(moved so far)` makes one and returns what it moved, or -1
// with errno. An interrupted call is made again; a call that moves nothing (the end of a file) ends the loop.
// Returns 0, or the errno of the call that failed; `*total` holds what was moved either way.
template <typename Step>
int transferAll(size_t count, size_t* total, Step step) {
  *total = 0;
  while (*total < count) {
    // The step gets the amount moved so far and asks for the rest: of 10 bytes, if the first call
    // moves 4, the second is made with 4 and asks for 6.
    const ssize_t n = step(*total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    *total += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

FileTime fileTimeFromUnixNs(int64_t ns) noexcept {
  // Parts below 100 ns are dropped, so 250 ns after 1970 is the epoch constant plus 2. The sum
  // cannot overflow, as ns / 100 stays below about 9.3e16 in size.
  int64_t units = ns / 100 + kUnixEpochAsFileTime;
  return units < 0 ? 0 : static_cast<FileTime>(units);
}

int64_t unixNsFromFileTime(FileTime time) noexcept {
  // Times beyond what fits in 64-bit nanoseconds since 1970 are clamped.
  constexpr FileTime kMax = static_cast<FileTime>(INT64_MAX / 100) + kUnixEpochAsFileTime;
  if (time > kMax) time = kMax;
  return (static_cast<int64_t>(time) - kUnixEpochAsFileTime) * 100;
}

// ---- PathArg ---------------------------------------------------------------------------------------

fs::path PathArg::resolve() const {
  // Panel paths, wide or narrow, are translated to host paths; a host path is taken as it is. An
  // empty host path sets its error here, which keeps the promise resolveArg relies on.
  switch (kind_) {
    case Kind::Wide:
      return resolvePanelPath(wide_);
    case Kind::Narrow:
      return resolvePanelPath(narrow_);
    case Kind::Host:
      if (host_->empty()) setLastError(kErrorPathNotFound);
      return *host_;
  }
  return {};
}

// Gives the path in the caller's own spelling, before resolution. moveFile needs it for a change
// of letter case and FileFinder for the wildcards.
std::u16string PathArg::text() const {
  switch (kind_) {
    case Kind::Wide:
      return std::u16string(wide_);
    case Kind::Narrow:
      return panelPathText(narrow_);
    case Kind::Host:
      return fromUtf8(host_->native());
  }
  return {};
}

// ---- File ------------------------------------------------------------------------------------------

File::~File() { close(); }

// The source gives up its descriptor; otherwise its destructor would close the one now held here.
File::File(File&& other) noexcept : fd_(other.fd_), writable_(other.writable_), readable_(other.readable_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-assignment would close the file and then keep a dead descriptor.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    writable_ = other.writable_;
    readable_ = other.readable_;
    other.fd_ = -1;
  }
  return *this;
}

// A file already open is closed first, so a failed open leaves the object closed. Members are set
// only at the end, after all checks; each earlier exit has to close the local descriptor itself.
bool File::open(const PathArg& pathArg, FileAccess access, Disposition disposition, uint32_t attributes) {
  close();
  fs::path path;
  if (!resolveArg(pathArg, &path)) return false;
  const bool wantRead = (static_cast<uint32_t>(access) & static_cast<uint32_t>(FileAccess::Read)) != 0;
  const bool wantWrite = (static_cast<uint32_t>(access) & static_cast<uint32_t>(FileAccess::Write)) != 0;
  if (!wantRead && !wantWrite) return fail(kErrorInvalidParameter);
  if (disposition == Disposition::TruncateExisting && !wantWrite) return fail(kErrorInvalidParameter);
  int flags = O_CLOEXEC | (wantRead && wantWrite ? O_RDWR : wantWrite ? O_WRONLY : O_RDONLY);

  int fd = -1;
  bool existed = false;
  // Tries creating first so that "did it exist" is known for certain; the retry covers a file that
  // another process removes between the two attempts.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    existed = false;
    switch (disposition) {
      case Disposition::CreateNew:
        // O_EXCL leaves the test for an existing file to the kernel, so no other process can slip
        // in between test and creation.
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd < 0) return errno == EEXIST ? fail(kErrorFileExists) : failMissingOr(errno, path);
        break;
      case Disposition::CreateAlways:
      case Disposition::OpenAlways:
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) break;
        if (errno != EEXIST) return failMissingOr(errno, path);
        // A read-only handle still has to be able to cut the file; the O_RDWR attempt below fails
        // as it should for a folder.
        fd = ::open(path.c_str(), flags);
        // The file was there for the first call and gone for the second: start over and try to
        // create it again.
        if (fd < 0 && errno == ENOENT) continue;
        if (fd < 0) return failErrno(errno);
        existed = true;
        break;
      case Disposition::OpenExisting:
      case Disposition::TruncateExisting:
        fd = ::open(path.c_str(), flags);
        if (fd < 0) return failMissingOr(errno, path);
        existed = true;
        break;
      default:
        return fail(kErrorInvalidParameter);
    }
  }
  // Reached when the file kept appearing and vanishing through all eight attempts.
  if (fd < 0) return fail(kErrorAccessDenied);

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved because close may change errno.
    int err = errno;
    ::close(fd);
    return failErrno(err);
  }
  // The system opens a folder for reading without complaint, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(kErrorAccessDenied);
  }
  const bool truncate =
      existed && (disposition == Disposition::CreateAlways || disposition == Disposition::TruncateExisting);
  // Checked by hand for two cases: a privileged process may open a read-only file for writing, and
  // CreateAlways with read access opens it without asking for write permission but would still
  // empty it.
  if (existed && (wantWrite || truncate) && readOnlyMode(st.st_mode)) {
    ::close(fd);
    return fail(kErrorAccessDenied);
  }
  if (truncate && st.st_size != 0) {
    // ftruncate needs a descriptor open for writing; a read-only handle has the file cut through
    // its path.
    int r = wantWrite ? ::ftruncate(fd, 0) : ::truncate(path.c_str(), 0);
    if (r != 0) {
      int err = errno;
      ::close(fd);
      return failErrno(err);
    }
  }
  // Applied only to a file made by this call, and after opening, so this handle can still write to
  // it. A mode of 0644 becomes 0444.
  if (!existed && (attributes & kFileAttributeReadOnly))
    ::fchmod(fd, st.st_mode & 07777 & ~(S_IWUSR | S_IWGRP | S_IWOTH));

  fd_ = fd;
  readable_ = wantRead;
  writable_ = wantWrite;
  // Success can carry an error code: CreateAlways and OpenAlways report "already exists" when the
  // file was there, and the caller learns from this whether it is new.
  setLastError(existed && (disposition == Disposition::CreateAlways || disposition == Disposition::OpenAlways)
                   ? kErrorAlreadyExists
                   : kErrorSuccess);
  return true;
}

// A File that is not open answers false and sets the invalid-handle error, also when open or the
// destructor makes the call.
bool File::close() {
  if (fd_ < 0) return fail(kErrorInvalidHandle);
  int r = ::close(fd_);
  // Cleared whatever close returned: on Linux the descriptor is released even when the call is
  // interrupted, and a second close could hit a descriptor that another thread has just been
  // given.
  fd_ = -1;
  if (r != 0 && errno != EINTR) return failErrno(errno);
  return true;
}

// Reading past the end is a success with a smaller count: asking for 100 bytes of a 30-byte file
// returns true with 30 in *done, and at the end true with 0.
bool File::read(void* buffer, size_t count, size_t* done) {
  if (done) *done = 0;
  if (fd_ < 0) return fail(kErrorInvalidHandle);
  if (!readable_) return fail(kErrorAccessDenied);
  char* out = static_cast<char*>(buffer);
  size_t total = 0;
  const int error = transferAll(count, &total, [&](size_t at) { return ::read(fd_, out + at, count - at); });
  if (done) *done = total;
  return error == 0 ? true : failErrno(error);
}

// On failure *done still tells how many bytes went out before it, so a full disk can leave a
// partial write behind.
bool File::write(const void* data, size_t count, size_t* done) {
  if (done) *done = 0;
  if (fd_ < 0) return fail(kErrorInvalidHandle);
  if (!writable_) return fail(kErrorAccessDenied);
  const char* in = static_cast<const char*>(data);
  size_t total = 0;
  const int error = transferAll(count, &total, [&](size_t at) { return ::write(fd_, in + at, count - at); });
  if (done) *done = total;
  return error == 0 ? true : failErrno(error);
}

bool File::seek(int64_t distance, SeekFrom from, uint64_t* position) {
  if (fd_ < 0) return fail(kErrorInvalidHandle);
  int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  // The conditional above treats any unknown value as End, so it is rejected here before whence is
  // used.
  if (from != SeekFrom::Begin && from != SeekFrom::Current && from != SeekFrom::End) {
    return fail(kErrorInvalidParameter);
  }
  off_t r = ::lseek(fd_, static_cast<off_t>(distance), whence);
  // lseek answers EINVAL when the new position would be negative, for instance -1 from Begin. A
  // position beyond the end is accepted and does not change the file's size.
  if (r < 0) return errno == EINVAL ? fail(kErrorNegativeSeek) : failErrno(errno);
  if (position) *position = static_cast<uint64_t>(r);
  return true;
}

bool File::size(uint64_t* bytes) const {
  if (fd_ < 0) return fail(kErrorInvalidHandle);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return failErrno(errno);
  *bytes = static_cast<uint64_t>(st.st_size);
  return true;
}

// Cuts the file at the current position or extends it to there; an extended part reads as zeros.
bool File::setEnd() {
  if (fd_ < 0) return fail(kErrorInvalidHandle);
  if (!writable_) return fail(kErrorAccessDenied);
  off_t here = ::lseek(fd_, 0, SEEK_CUR);
  if (here < 0 || ::ftruncate(fd_, here) != 0) return failErrno(errno);
  return true;
}

bool File::flush() {
  if (fd_ < 0) return fail(kErrorInvalidHandle);
  if (::fsync(fd_) != 0) return failErrno(errno);
  return true;
}

// Unlike flush, this may leave out metadata that is not needed to read the data back, such as the
// times. A changed size is still written.
bool File::flushData() {
  if (fd_ < 0) return fail(kErrorInvalidHandle);
  if (::fdatasync(fd_) != 0) return failErrno(errno);
  return true;
}

// Uses pread, which neither uses nor moves the file position, so it can be mixed with read and
// seek.
bool File::readAt(void* buffer, size_t count, uint64_t offset, size_t* done) {
  if (done) *done = 0;
  if (fd_ < 0) return fail(kErrorInvalidHandle);
  if (!readable_) return fail(kErrorAccessDenied);
  char* out = static_cast<char*>(buffer);
  size_t total = 0;
  const int error = transferAll(count, &total, [&](size_t at) { return ::pread(fd_, out + at, count - at, static_cast<off_t>(offset + at)); });
  if (done) *done = total;
  return error == 0 ? true : failErrno(error);
}

// Leaves the file position alone as readAt does. Each further call moves on in both buffer and
// file: with offset 100 and 40 bytes already written, the next piece goes to 140.
bool File::writeAt(const void* data, size_t count, uint64_t offset, size_t* done) {
  if (done) *done = 0;
  if (fd_ < 0) return fail(kErrorInvalidHandle);
  if (!writable_) return fail(kErrorAccessDenied);
  const char* in = static_cast<const char*>(data);
  size_t total = 0;
  const int error = transferAll(count, &total, [&](size_t at) { return ::pwrite(fd_, in + at, count - at, static_cast<off_t>(offset + at)); });
  if (done) *done = total;
  return error == 0 ? true : failErrno(error);
}

bool File::times(FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) const {
  if (fd_ < 0) return fail(kErrorInvalidHandle);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return failErrno(errno);
  // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
  if (creation) *creation = creationTimeOf(fd_, "", AT_EMPTY_PATH, st);
  if (lastAccess) *lastAccess = toFileTime(st.st_atim);
  if (lastWrite) *lastWrite = toFileTime(st.st_mtim);
  return true;
}

bool File::setTimes(const FileTime* creation, const FileTime* lastAccess, const FileTime* lastWrite) {
  if (fd_ < 0) return fail(kErrorInvalidHandle);
  struct timespec ts[2];
  // A null pointer becomes UTIME_OMIT, which leaves that time unchanged. Only the access and write
  // times are passed on, as futimens takes no creation time.
  ts[0] = lastAccess ? toTimespec(*lastAccess) : timespec{0, UTIME_OMIT};
  ts[1] = lastWrite ? toTimespec(*lastWrite) : timespec{0, UTIME_OMIT};
  if (::futimens(fd_, ts) != 0) return failErrno(errno);
  return true;
}

// ---- Operations on paths ---------------------------------------------------------------------------

bool deleteFile(const PathArg& arg) {
  fs::path path;
  if (!resolveArg(arg, &path)) return false;
  struct stat st;
  // lstat looks at a link itself, so deleting a link removes the link and not its target.
  if (::lstat(path.c_str(), &st) != 0) return failMissingOr(errno, path);
  if (S_ISDIR(st.st_mode)) return fail(kErrorAccessDenied);
  // unlink asks for write permission on the folder only, so a read-only file would go without this
  // test. Links are exempt because their own mode bits say nothing about the target.
  if (!S_ISLNK(st.st_mode) && readOnlyMode(st.st_mode)) return fail(kErrorAccessDenied);
  if (::unlink(path.c_str()) != 0) return failMissingOr(errno, path);
  return true;
}

// Moves without ever replacing another file: a target that exists is refused unless it is the
// source itself. Tries a plain rename first and copies only a regular file that has to cross file
// systems.
bool moveFile(const PathArg& fromArg, const PathArg& toArg) {
  fs::path from, to;
  if (!resolveArg(fromArg, &from) || !resolveArg(toArg, &to)) return false;
  struct stat src, dst;
  if (::lstat(from.c_str(), &src) != 0) return failMissingOr(errno, from);
  if (from.lexically_normal() == panelRoot().lexically_normal()) return fail(kErrorAccessDenied);
  if (::lstat(to.c_str(), &dst) == 0) {
    // Must come before any rename, because rename does nothing when both names are links to the
    // same file.
    if (!sameFile(src, dst)) return fail(kErrorAlreadyExists);
    // The target resolved onto the source itself: a change of letter case. Use the spelling given.
    std::u16string text = toArg.text();
    size_t cut = text.find_last_of(u"\\/");
    std::u16string leaf = cut == std::u16string::npos ? text : text.substr(cut + 1);
    if (leaf.empty() || leaf == u"." || leaf == u"..") return fail(kErrorAlreadyExists);
    // Only the last component takes the new spelling. With Readme.txt as the source and
    // "README.TXT" as the text given, the target becomes README.TXT in the same folder.
    fs::path given = to.parent_path() / toUtf8(leaf);
    if (given == from) return true;
    to = given;
  } else if (errno != ENOENT) {
    // ENOENT is the wanted case, a free target name, and goes on below; anything else, such as a
    // file used as a folder, ends here.
    return failMissingOr(errno, to);
  }
  // Moving a folder into itself would lose it.
  if (S_ISDIR(src.st_mode)) {
    // From /a/b to /a/b/c the relative path is "c", so the target lies inside and is refused. To
    // /a/x it is "../x", which starts outside and passes.
    fs::path rel = to.lexically_normal().lexically_relative(from.lexically_normal());
    if (!rel.empty() && *rel.begin() != "..") return fail(kErrorAccessDenied);
  }
  // renameat2(RENAME_NOREPLACE) keeps a target that appears meanwhile; fall back to rename() where the
  // file system lacks it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    err = errno;
  }
  if (err == EEXIST || err == ENOTEMPTY) return fail(kErrorAlreadyExists);
  if (err == EXDEV && S_ISREG(src.st_mode)) {
    // The true keeps the rule that nothing is replaced. The source is removed only after the copy
    // has succeeded, so a failure at any step leaves at least one full file.
    if (!copyFile(HostPath(from), HostPath(to), true)) return false;
    if (::unlink(from.c_str()) != 0) return failErrno(errno);
    return true;
  }
  if (err == EXDEV) return fail(kErrorNotSameDevice);
  return failMissingOr(err, to);
}

// Puts a file in the place of another in one step: rename swaps the name atomically, so a reader
// finds either the old or the new content. There is no copying across file systems, since that
// would lose this property.
bool replaceFile(const PathArg& fromArg, const PathArg& toArg) {
  fs::path from, to;
  if (!resolveArg(fromArg, &from) || !resolveArg(toArg, &to)) return false;
  struct stat src;
  if (::lstat(from.c_str(), &src) != 0) return failMissingOr(errno, from);
  if (!S_ISREG(src.st_mode)) return fail(kErrorAccessDenied);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    if (errno == EXDEV) return fail(kErrorNotSameDevice);
    return failMissingOr(errno, to);
  }
  // The new entry of the folder reaches the disk, so that a power cut keeps one of the two files.
  const int folder = ::open(to.parent_path().empty() ? "." : to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Done only if the folder can be opened. The rename has already happened, so the result is true
  // either way.
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

// Copies contents and times, and of the permissions only a read-only state. With failIfExists
// false, an existing writable file is overwritten.
bool copyFile(const PathArg& fromArg, const PathArg& toArg, bool failIfExists) {
  fs::path from, to;
  if (!resolveArg(fromArg, &from) || !resolveArg(toArg, &to)) return false;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failMissingOr(errno, from);
  struct stat src;
  if (::fstat(in, &src) != 0 || S_ISDIR(src.st_mode)) {
    ::close(in);
    return fail(kErrorAccessDenied);
  }
  struct stat dst;
  if (::stat(to.c_str(), &dst) == 0) {
    uint32_t error = kErrorSuccess;
    // Must be found out before the target is opened: O_TRUNC would empty the source when both
    // names lead to the same file.
    if (sameFile(src, dst)) {
      error = kErrorSharingViolation;
    } else if (failIfExists) {
      error = kErrorFileExists;
    } else if (S_ISDIR(dst.st_mode) || readOnlyMode(dst.st_mode)) {
      error = kErrorAccessDenied;
    }
    if (error != kErrorSuccess) {
      ::close(in);
      return fail(error);
    }
  }
  // The check above can be outdated by now; O_EXCL makes the open itself fail if the target has
  // appeared since.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0), 0666);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return err == EEXIST ? fail(kErrorFileExists) : failMissingOr(err, to);
  }
  char buffer[64 * 1024];
  bool ok = true;
  int err = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !writeAll(out, buffer, static_cast<size_t>(n)))) {
      ok = false;
      // Comes from read or from writeAll, and is kept before the closing calls below can change
      // it.
      err = errno;
      break;
    }
    if (n == 0) break;
  }
  ::close(in);
  if (ok) {
    // Set after the last write, because writing would move the modification time again.
    struct timespec ts[2] = {src.st_atim, src.st_mtim};
    ::futimens(out, ts);
    // Comes last, when the contents are complete. The mask takes the write bits away, so a source
    // with 0464 gives 0444.
    if (readOnlyMode(src.st_mode)) ::fchmod(out, src.st_mode & 0555);
  }
  // Some file systems report a failed write only at close, so this counts as a failed copy too,
  // unless an earlier error is already kept.
  if (::close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(to.c_str());  // no half copy is left behind
    return failErrno(err);
  }
  return true;
}

// Makes one level only. A missing parent therefore gives the path error, not the file error.
bool createDirectory(const PathArg& arg) {
  fs::path path;
  if (!resolveArg(arg, &path)) return false;
  if (::mkdir(path.c_str(), 0777) != 0) {
    if (errno == EEXIST) return fail(kErrorAlreadyExists);
    if (errno == ENOENT || errno == ENOTDIR) return fail(kErrorPathNotFound);
    return failErrno(errno);
  }
  return true;
}

bool removeDirectory(const PathArg& arg) {
  fs::path path;
  if (!resolveArg(arg, &path)) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return failMissingOr(errno, path);
  if (!S_ISDIR(st.st_mode)) return fail(kErrorDirectoryName);
  if (path.lexically_normal() == panelRoot().lexically_normal()) return fail(kErrorAccessDenied);
  if (::rmdir(path.c_str()) != 0) {
    // POSIX allows either errno for a folder that still has entries.
    if (errno == ENOTEMPTY || errno == EEXIST) return fail(kErrorDirNotEmpty);
    return failErrno(errno);
  }
  return true;
}

// Returns the invalid value with lastError() set on failure. Links are followed, but the hidden
// flag comes from the name of the path itself.
uint32_t fileAttributes(const PathArg& arg) {
  fs::path path;
  if (!resolveArg(arg, &path)) return kInvalidFileAttributes;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    failMissingOr(errno, path);
    return kInvalidFileAttributes;
  }
  return attributesOf(st, path.filename().native());
}

// Only the read-only flag is stored, in the write bits; the other flags are accepted without
// effect. Setting it turns 0666 into 0444, and clearing it gives 0644, because only the owner's
// bit comes back.
bool setFileAttributes(const PathArg& arg, uint32_t attributes) {
  fs::path path;
  if (!resolveArg(arg, &path)) return false;
  if (attributes == kInvalidFileAttributes) return fail(kErrorInvalidParameter);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return failMissingOr(errno, path);
  mode_t mode = st.st_mode & 07777;
  if (attributes & kFileAttributeReadOnly) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if (readOnlyMode(mode)) {
    mode |= S_IWUSR;
  }
  if (mode != (st.st_mode & 07777) && ::chmod(path.c_str(), mode) != 0) return failErrno(errno);
  return true;
}

bool fileTimes(const PathArg& arg, FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) {
  fs::path path;
  if (!resolveArg(arg, &path)) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return failMissingOr(errno, path);
  if (creation) *creation = creationTimeOf(AT_FDCWD, path.c_str(), 0, st);
  if (lastAccess) *lastAccess = toFileTime(st.st_atim);
  if (lastWrite) *lastWrite = toFileTime(st.st_mtim);
  return true;
}

bool setFileTimes(const PathArg& arg, const FileTime* creation, const FileTime* lastAccess,
                  const FileTime* lastWrite) {
  fs::path path;
  if (!resolveArg(arg, &path)) return false;
  struct timespec ts[2];
  ts[0] = lastAccess ? toTimespec(*lastAccess) : timespec{0, UTIME_OMIT};
  ts[1] = lastWrite ? toTimespec(*lastWrite) : timespec{0, UTIME_OMIT};
  if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return failMissingOr(errno, path);
  return true;
}

bool diskFreeSpace(const PathArg& arg, DiskSpace* space) {
  fs::path path;
  if (!resolveArg(arg, &path)) return false;
  struct statvfs vfs;
  if (::statvfs(path.c_str(), &vfs) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail(kErrorPathNotFound);
    return failErrno(errno);
  }
  // The block counts are in units of f_frsize; f_bsize stands in when that is 0. With 1000 blocks
  // available at 4096 bytes, freeToCaller is 4096000.
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // f_bavail leaves out blocks reserved for privileged processes, so this can be smaller than
  // totalFree.
  space->freeToCaller = static_cast<uint64_t>(vfs.f_bavail) * unit;
  space->total = static_cast<uint64_t>(vfs.f_blocks) * unit;
  space->totalFree = static_cast<uint64_t>(vfs.f_bfree) * unit;
  return true;
}

// ---- Folder listings -------------------------------------------------------------------------------

namespace {

// Matches the whole name, with letters compared by panelNamesEqual. For "abcb" and "a*b", the star
// first takes nothing and b matches, but c is left over; the star then grows to "b" and to "bc",
// after which the last b fits.
bool matchFrom(std::u16string_view name, std::u16string_view pattern) {
  // Greedy match with one back-tracking point for the last '*': linear in practice.
  size_t n = 0, p = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || panelNamesEqual(name.substr(n, 1), pattern.substr(p, 1)))) {
      ++p;
      ++n;
    } else if (starP != std::u16string_view::npos) {
      // Goes back to just after the last star and lets it take one more character. Earlier stars
      // need no second look.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool hasWildcards(std::u16string_view text) { return text.find_first_of(u"*?") != std::u16string_view::npos; }

// Follows links, so a link whose target is missing, like an entry removed since it was read, gives
// false and is left out of the listing.
bool entryFor(int dirFd, const std::string& name, FindData* entry) {
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, 0) != 0) return false;
  entry->attributes = attributesOf(st, name);
  entry->creationTime = creationTimeOf(dirFd, name.c_str(), 0, st);
  entry->lastAccessTime = toFileTime(st.st_atim);
  entry->lastWriteTime = toFileTime(st.st_mtim);
  entry->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  entry->name = fromUtf8(name);
  return true;
}

}  // namespace

// A final ".*" also matches names without an extension: "README" fails against "*.*", then matches
// "*" once the last two characters are cut.
bool matchesWildcard(std::u16string_view name, std::u16string_view pattern) {
  if (matchFrom(name, pattern)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*") {
    return matchFrom(name, pattern.substr(0, pattern.size() - 2));
  }
  return false;
}

// Reads all matches into entries_ and returns the first; next then works on this snapshot, so
// later changes in the folder do not show.
bool FileFinder::first(const PathArg& patternArg, FindData* entry) {
  close();
  // Split the pattern into its folder and its last component, which may hold wildcards.
  std::u16string text = patternArg.text();
  size_t cut = text.find_last_of(u"\\/");
  std::u16string leaf = cut == std::u16string::npos ? text : text.substr(cut + 1);
  fs::path folder;
  if (!hasWildcards(leaf)) {
    // A plain name: list the one entry it resolves to.
    fs::path target;
    if (!resolveArg(patternArg, &target)) return false;
    if (leaf.empty() || target.lexically_normal() == panelRoot().lexically_normal()) {
      return fail(kErrorFileNotFound);
    }
    folder = target.parent_path();
    // Takes the name as it was resolved, since the comparison below is exact for a plain name and
    // the caller's letter case may differ.
    leaf = fromUtf8(target.filename().native());
  } else {
    // The wildcard component keeps its spelling through resolution, so the parent is the folder.
    fs::path resolved;
    if (!resolveArg(patternArg, &resolved)) return false;
    folder = resolved.parent_path();
  }
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return fail(kErrorPathNotFound);
  // On success the stream owns dirFd and closedir closes it. On failure it is still ours, hence
  // the explicit close below.
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    int err = errno;
    ::close(dirFd);
    return failErrno(err);
  }
  const bool wild = hasWildcards(leaf);
  while (dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    std::u16string wide = fromUtf8(name);
    if (wild ? !matchesWildcard(wide, leaf) : wide != leaf) continue;
    FindData found;
    if (entryFor(dirFd, name, &found)) entries_.push_back(std::move(found));
  }
  ::closedir(dir);
  if (entries_.empty()) return fail(kErrorFileNotFound);
  // readdir gives no fixed order. Sorting by UTF-16 units makes the listing repeatable and puts
  // "B" before "a".
  std::sort(entries_.begin(), entries_.end(),
            [](const FindData& a, const FindData& b) { return a.name < b.name; });
  return next(entry);
}

// At the end it fails with the no-more-files error and leaves *entry as it was.
bool FileFinder::next(FindData* entry) {
  if (next_ >= entries_.size()) return fail(kErrorNoMoreFiles);
  *entry = entries_[next_++];
  return true;
}

void FileFinder::close() {
  entries_.clear();
  next_ = 0;
}

std::vector<FindData> findFiles(const PathArg& pattern) {
  std::vector<FindData> all;
  FileFinder finder;
  FindData entry;
  // An empty list leaves the error of first in lastError(), so a caller can tell why there is
  // nothing.
  if (!finder.first(pattern, &entry)) return all;
  do {
    all.push_back(entry);
  } while (finder.next(&entry));
  // The loop ends through a failing next, whose error would otherwise look like a failure of the
  // whole listing.
  setLastError(kErrorSuccess);
  return all;
}

}  // namespace platform
