/*
 * Opens a host file for reading under a shared, non-blocking lock, then serves its size and bytes
 * from that one descriptor, which also carries the lock until it is closed.
 */
#include "remote/client/vexil_local_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/text/utf.h"

namespace remote {

VexilLocalFile::~VexilLocalFile() { Close(); }

void VexilLocalFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

LocalOpen VexilLocalFile::Open(std::u16string_view path) {
  Close();
  const std::string host = platform::toUtf8(path);
  // A zero character inside the name would end c_str() early and open a different path.
  if (host.empty() || host.find('\0') != std::string::npos) return LocalOpen::kOtherError;
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == EACCES || errno == EPERM ? LocalOpen::kAccessDenied : LocalOpen::kOtherError;
  struct stat st {};
  // A directory opens with O_RDONLY too, so it has to be turned away here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return LocalOpen::kAccessDenied;
  }
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    // Read errno before close, which may overwrite it.
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? LocalOpen::kSharingViolation : LocalOpen::kOtherError;
  }
  fd_ = fd;
  return LocalOpen::kOpened;
}

bool VexilLocalFile::Size(uint64_t* bytes) const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  *bytes = static_cast<uint64_t>(st.st_size);
  return true;
}

bool VexilLocalFile::Read(void* data, size_t size, size_t* done) {
  ssize_t n;
  do {
    // Without an open file fd_ is -1 and read fails with EBADF.
    n = ::read(fd_, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  *done = static_cast<size_t>(n);
  return true;
}

}  // namespace remote
