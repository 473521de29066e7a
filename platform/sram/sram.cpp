/*
 * Maps a file under the panel root as the panel's SRAM, so that its content outlives the process.
 * A process has at most one mapping: the first mapSram sizes, locks and maps the file, later calls
 * share it and raise a count, and the last unmapSram writes it out and releases it. The size comes
 * from setSramSize, else QZ_SRAM_SIZE, else the default, and is fixed while mapped. Failures set
 * the last error. One mutex guards the shared state.
 */
#include "platform/sram/sram.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/fs/last_error.h"
#include "platform/panel/panel_root.h"

namespace platform {
namespace {

// What stands for the region's address in sramInfo(); the region is only ever reached through
// mapSram().
constexpr uint64_t kSramAddressToken = 0x10000000;

// Guards all the variables below. g_data is null exactly while nothing is mapped, and the
// functions use it as the test for that.
std::mutex g_lock;
std::optional<uint32_t> g_setSize;
uint8_t* g_data = nullptr;
uint32_t g_size = 0;
uint32_t g_kept = 0;
unsigned g_users = 0;
int g_fd = -1;

uint32_t configuredSize() {
  // A size set by the program wins over the environment, even 0, which makes mapSram fail as not
  // supported. Callers hold g_lock, which also protects `reported`.
  if (g_setSize) return *g_setSize;
  const char* env = std::getenv("QZ_SRAM_SIZE");
  if (!env || !*env) return kDefaultSramSize;
  if (auto size = parseSramSize(env)) return *size;
  static bool reported = false;
  if (!reported) {
    reported = true;
    std::fprintf(stderr, "sram: the setting QZ_SRAM_SIZE=\"%s\" is not a size; using %u bytes\n", env,
                 kDefaultSramSize);
  }
  return kDefaultSramSize;
}

bool fail(uint32_t error) {
  setLastError(error);
  return false;
}

}  // namespace

std::optional<uint32_t> parseSramSize(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  uint64_t unit = 1;
  if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) {
    unit = 1024;
    text.remove_suffix(1);
  } else if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) {
    unit = 1024 * 1024;
    text.remove_suffix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Sixteen digits fit in 64 bits even in hexadecimal, so the loop below cannot overflow.
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
  }
  // Dividing the limit avoids overflow in the product: for M it is 4095, so "4095M" passes and
  // "4096M" is refused.
  if (value > UINT32_MAX / unit) return std::nullopt;
  return static_cast<uint32_t>(value * unit);
}

std::filesystem::path sramFile() { return panelRoot() / "SRAM.bin"; }

SramInfo sramInfo() {
  std::lock_guard<std::mutex> hold(g_lock);
  SramInfo info;
  // While mapped, the real size counts, since the environment may say something else by now.
  info.size = g_data ? g_size : configuredSize();
  info.address = info.size ? kSramAddressToken : 0;
  return info;
}

bool setSramSize(uint32_t bytes) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_data) return fail(kErrorAccessDenied);
  g_setSize = bytes;
  return true;
}

SramView mapSram() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_data) {
    ++g_users;
    return {g_data, g_size, g_kept};
  }
  const uint32_t size = configuredSize();
  if (size == 0) {
    fail(kErrorNotSupported);
    return {};
  }
  const std::filesystem::path file = sramFile();
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    fail(errorFromErrno(errno));
    return {};
  }
  // Takes the error number by value, because the calls in here may change errno before it is
  // stored.
  auto failWith = [&](int err, const char* what) -> SramView {
    std::fprintf(stderr, "sram: %s '%s': %s\n", what, file.c_str(), std::strerror(err));
    ::close(fd);  // also drops the lock
    fail(errorFromErrno(err));
    return {};
  };
  // Every process that has the SRAM mapped holds a shared lock on the file. Resizing needs the lock
  // to itself: cutting the file under another process's mapping would fault that process.
  if (::flock(fd, LOCK_SH) != 0) return failWith(errno, "cannot lock");
  struct stat st;
  if (::fstat(fd, &st) != 0) return failWith(errno, "cannot inspect");
  uint64_t kept = size;
  if (static_cast<uint64_t>(st.st_size) != size) {
    // Does not wait, since another process keeps its shared lock for as long as it has the file
    // mapped. The exchange is not atomic: the shared lock is given up first, hence the second
    // fstat below.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return failWith(errno, "cannot lock");
      std::fprintf(stderr,
                   "sram: '%s' holds %lld bytes and is in use by another process; it cannot be resized to %u "
                   "bytes\n",
                   file.c_str(), static_cast<long long>(st.st_size), size);
      ::close(fd);
      fail(kErrorSharingViolation);
      return {};
    }
    // The file may have changed while the lock was being exchanged.
    if (::fstat(fd, &st) != 0) return failWith(errno, "cannot inspect");
    // The bytes that survive: growing from 64 KiB to 128 KiB keeps 65536 and the rest reads as
    // zero, shrinking keeps the new size, and a new file keeps 0.
    kept = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), size);
    if (st.st_size != 0 && static_cast<uint64_t>(st.st_size) != size) {
      std::fprintf(stderr, "sram: '%s' holds %lld bytes; resized to %u bytes\n", file.c_str(),
                   static_cast<long long>(st.st_size), size);
    }
    if (::ftruncate(fd, size) != 0) return failWith(errno, "cannot resize");
    // Reserve the blocks now, so that a full disk shows here and not as a fault on a later write.
    if (int err = ::posix_fallocate(fd, 0, size); err != 0 && err != EOPNOTSUPP && err != EINVAL) {
      // posix_fallocate returns its error and does not set errno, so `err` is passed on. The two
      // codes let through above cover file systems that cannot reserve space.
      return failWith(err, "cannot reserve space for");
    }
    ::fsync(fd);
    if (::flock(fd, LOCK_SH) != 0) return failWith(errno, "cannot lock");
  }
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return failWith(errno, "cannot map");
  // The state is set only after every step has succeeded, so a failed call leaves nothing mapped
  // and a later one starts afresh.
  g_fd = fd;  // kept open, with its shared lock, while mapped
  g_data = static_cast<uint8_t*>(data);
  g_size = size;
  g_kept = static_cast<uint32_t>(kept);
  g_users = 1;
  return {g_data, g_size, g_kept};
}

bool flushSram() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_data) return fail(kErrorInvalidHandle);
  if (::msync(g_data, g_size, MS_SYNC) != 0) return fail(errorFromErrno(errno));
  return true;
}

bool unmapSram() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_data) return fail(kErrorInvalidHandle);
  // Only the last user goes on: after two mapSram calls the first unmapSram just lowers the count
  // to 1.
  if (--g_users > 0) return true;
  bool ok = ::msync(g_data, g_size, MS_SYNC) == 0;
  // Saved before munmap and close can overwrite it. A failed msync is reported at the end, but the
  // region is released all the same.
  int err = errno;
  ::munmap(g_data, g_size);
  ::close(g_fd);
  g_fd = -1;
  g_data = nullptr;
  g_size = 0;
  g_kept = 0;
  return ok || fail(errorFromErrno(err));
}

}  // namespace platform
