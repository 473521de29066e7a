/*
 * Opens a device for one writer and pushes bytes into it against a deadline. The descriptor is the
 * only state: open fills it in after every check has passed, writeAll uses it, and close or the
 * destructor gives it back together with the lock. Results go to lastError() as well as to the
 * return value.
 */
#include "platform/fs/device.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/fs/last_error.h"

namespace platform {

DeviceWriter::~DeviceWriter() { close(); }

bool DeviceWriter::open(const std::filesystem::path& hostPath) {
  close();
  const int fd = ::open(hostPath.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A FIFO without a reader: nothing would ever take the bytes.
    setLastError(errno == ENXIO ? kErrorNotReady : errorFromErrno(errno));
    return false;
  }
  struct stat info {};
  // Checked on the open descriptor, so the answer is about the very object that will be written
  // to.
  if (::fstat(fd, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
    ::close(fd);
    setLastError(kErrorInvalidParameter);
    return false;
  }
  // The lock belongs to this open descriptor and ends when it is closed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    setLastError(kErrorSharingViolation);
    return false;
  }
  fd_ = fd;
  setLastError(kErrorSuccess);
  return true;
}

void DeviceWriter::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

DeviceWriteResult DeviceWriter::writeAll(const void* data, size_t size, uint32_t limitMs) {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return DeviceWriteResult::kFailed;
  }
  using Clock = std::chrono::steady_clock;
  // One deadline for the whole call: a device that takes a few bytes at a time does not win new
  // time with each piece.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      setLastError(errorFromErrno(errno));
      return DeviceWriteResult::kFailed;
    }
    // The device takes nothing now: wait until it does or the limit passes.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Comes after a write attempt, so even a limit of 0 tries once.
    if (left <= 0) {
      setLastError(kErrorNotReady);
      return DeviceWriteResult::kTimedOut;
    }
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
      setLastError(errorFromErrno(errno));
      return DeviceWriteResult::kFailed;
    }
    // When POLLOUT is set as well, the next write decides and its errno gives the more exact
    // error.
    if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLOUT) == 0) {
      setLastError(kErrorNotReady);
      return DeviceWriteResult::kFailed;
    }
  }
  setLastError(kErrorSuccess);
  return DeviceWriteResult::kWritten;
}

}  // namespace platform
