// Opening, creating and closing kernel objects.
//
// A named object is one POSIX shared-memory segment. Who may create, join or
// remove it is decided under an exclusive flock() on the segment itself: the
// lock goes away with a dead process, so a crash can never leave it held.
// Every handle holds a shared record lock on the segment's first byte through
// its own descriptor; the system lifts it when the handle is closed or its
// process ends, however it ends. The last holder to close (or the first opener
// to find that nobody holds it any more) unlinks it. There is no limit on the
// number of holders but the system's own.
//
// The header's table of holder processes is what builds before the record
// lock go by: it is kept up where it has room, so that they take an object
// held by this build for what it is, and a process of theirs listed there
// counts as a holder here.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <pthread.h>

#include "platform/kernel/kernel_internal.h"
#include "platform/panel/panel_root.h"
#include "platform/text/ustring.h"

namespace platform::kernel_detail {

namespace {

int32_t ownPid();  // below, with the thread identity

// FNV-1a, for names too long to spell out in a segment name.
uint64_t fnv1a(std::string_view text, uint64_t seed) {
  uint64_t h = seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

std::string encodeName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (toLowerAscii(text[i]) != toLowerAscii(prefix[i])) return false;
  }
  return true;
}

// Lock held on a segment's descriptor for the length of a scope.
class SegmentLock {
 public:
  explicit SegmentLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~SegmentLock() { ::flock(fd_, LOCK_UN); }
  SegmentLock(const SegmentLock&) = delete;
  SegmentLock& operator=(const SegmentLock&) = delete;

 private:
  int fd_;
};

// A segment's descriptor, owned and locked for the length of a scope. The
// lock is always given up before the descriptor is closed: once closed, its
// number may be handed to another thread's segment, and an unlock through
// that number would take away the other thread's lock.
class LockedSegment {
 public:
  explicit LockedSegment(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~LockedSegment() {
    ::flock(fd_, LOCK_UN);
    if (!kept_) ::close(fd_);
  }
  LockedSegment(const LockedSegment&) = delete;
  LockedSegment& operator=(const LockedSegment&) = delete;

  int fd() const { return fd_; }
  // The descriptor stays open past the scope (the lock still ends with it).
  int keep() {
    kept_ = true;
    return fd_;
  }

 private:
  int fd_;
  bool kept_ = false;
};

uint32_t errorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    case EINVAL:
      return kErrorInvalidParameter;
    default:
      return kErrorNotEnoughMemory;
  }
}

void initSync(SyncState* sync, Kind kind, const InitialState& init) {
  new (sync) SyncState();
  switch (kind) {
    case Kind::kEvent:
      sync->manualReset = init.manualReset ? 1 : 0;
      sync->signaled.store(init.signaled ? 1 : 0);
      break;
    case Kind::kSemaphore:
      sync->count.store(init.count);
      sync->maximum = init.maximum;
      break;
    case Kind::kMutex:
      if (init.signaled) {
        sync->recursion = 1;
        sync->ownerStart.store(ownStartTime());
        sync->owner.store(ownMutexId());
      }
      break;
    case Kind::kMapping:
      break;
  }
}

// Drops holders whose process is gone; returns the number of live ones.
size_t pruneHolders(SharedHeader* header) {
  size_t live = 0;
  for (Holder& h : header->holders) {
    if (h.pid == 0) continue;
    if (holderAlive(h)) {
      ++live;
    } else {
      h = Holder{0, 0, 0};
    }
  }
  return live;
}

// Lists this process in the holder table; a full table leaves it out.
void addHolder(SharedHeader* header) {
  const int32_t pid = static_cast<int32_t>(::getpid());
  const uint64_t start = ownStartTime();
  Holder* free = nullptr;
  for (Holder& h : header->holders) {
    if (h.pid == pid && h.startTime == start) {
      ++h.handles;
      return;
    }
    if (h.pid == 0 && !free) free = &h;
  }
  if (free) *free = Holder{pid, 1, start};
}

void dropHolder(SharedHeader* header) {
  const int32_t pid = static_cast<int32_t>(::getpid());
  const uint64_t start = ownStartTime();
  for (Holder& h : header->holders) {
    if (h.pid == pid && h.startTime == start) {
      if (--h.handles == 0) h = Holder{0, 0, 0};
      return;
    }
  }
}

// The record lock of a holder: a shared lock on the segment's first byte, owned by the open file
// description (not the process), so that each handle has its own.
bool lockHolderByte(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  int r;
  do {
    r = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool holdSegment(int fd) { return lockHolderByte(fd, F_RDLCK); }
void unholdSegment(int fd) { lockHolderByte(fd, F_UNLCK); }

// Whether another descriptor holds the record lock of a holder: the probe for an exclusive lock
// meets it (the descriptor's own lock it does not). When the system cannot tell, the segment counts
// as held: an object in use is never taken for a stale one.
bool lockedByOthers(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  int r;
  do {
    r = ::fcntl(fd, F_OFD_GETLK, &probe);
  } while (r != 0 && errno == EINTR);
  return r != 0 || probe.l_type != F_UNLCK;
}

// Whether a handle other than the one of `fd` holds the segment: a record lock of another
// descriptor, or a live process in the table. The table is read only when no lock is found; its
// dead entries are dropped on the way.
bool heldByOthers(int fd, SharedHeader* header) { return lockedByOthers(fd) || pruneHolders(header) > 0; }

// A header that was completely written by our own layout, with sizes that fit
// the segment of `bytes` bytes.
bool intact(const SharedHeader* header, size_t bytes) {
  return header->magic.load() == kMagic && header->version == kLayoutVersion &&
         header->nameLength <= kMaxStoredName && header->dataSize <= bytes - kHeaderBytes;
}

// Once per process: removes the segments of this user (in any scope) that no
// live process holds, left behind by processes that crashed or were killed.
// Scopes of test panels and of panels that are gone would keep them forever.
void sweepStaleSegments() {
  static std::atomic<bool> swept{false};
  if (swept.exchange(true)) return;
  const std::string prefix = "qz." + std::to_string(::geteuid()) + ".";
  DIR* dir = ::opendir("/dev/shm");
  if (!dir) return;
  const time_t now = ::time(nullptr);
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view file(entry->d_name);
    if (file.substr(0, prefix.size()) != prefix || file.find(".kobj.") == std::string_view::npos) continue;
    const std::string shmName = "/" + std::string(file);
    int fd = ::shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) continue;
    // A segment that a holder has locked is in use: passed over without its file lock or a mapping,
    // which keeps the sweep cheap when thousands of objects are in use.
    if (lockedByOthers(fd)) {
      ::close(fd);
      continue;
    }
    {
      LockedSegment segment(fd);
      struct stat st {};
      if (::fstat(fd, &st) == 0 && st.st_nlink > 0 && st.st_uid == ::geteuid()) {
        const size_t bytes = static_cast<size_t>(st.st_size);
        bool stale;
        if (bytes < kHeaderBytes) {
          // Never finished: stale unless its creator may still be at work. (An
          // opener that is shows the removal in st_nlink and starts over.)
          stale = now - st.st_mtime > 10;
        } else {
          void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
          auto* header = base != MAP_FAILED ? static_cast<SharedHeader*>(base) : nullptr;
          stale = header && (!intact(header, bytes) || !heldByOthers(fd, header));
          if (header) ::munmap(base, bytes);
        }
        if (stale) ::shm_unlink(shmName.c_str());
      }
    }
  }
  ::closedir(dir);
}

enum class Attempt { kDone, kRetry, kFailed };

// One try at opening the segment `shmName`. kRetry when the segment went away
// under us or was stale and has been removed.
Attempt tryOpenNamed(Object* object, std::string_view name, bool create, const InitialState& init,
                     uint32_t* error) {
  const std::string& shmName = object->shmName;
  int fd = ::shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    setError(error, errorFromErrno(errno));
    return Attempt::kFailed;
  }
  LockedSegment segment(fd);  // closes `fd` on every way out but success
  auto fail = [&](uint32_t code) {
    setError(error, code);
    return Attempt::kFailed;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errorFromErrno(errno));
  if (st.st_nlink == 0) return Attempt::kRetry;  // removed by its last holder before we got the lock
  if (st.st_uid != ::geteuid()) return fail(kErrorAccessDenied);  // not made by us: never trust it

  const size_t wantBytes = kHeaderBytes + (object->kind == Kind::kMapping ? init.dataSize : 0);
  if (st.st_size == 0) {
    // Never initialised: either its creator is about to (and waits for our
    // lock), or it died before doing so.
    if (!create) return fail(kErrorFileNotFound);
    // Take the memory now, so that a full /dev/shm shows here as an error and
    // not later as a fault on first touch.
    int err = ::posix_fallocate(fd, 0, static_cast<off_t>(wantBytes));
    if (err == EOPNOTSUPP || err == EINVAL)
      err = ::ftruncate(fd, static_cast<off_t>(wantBytes)) == 0 ? 0 : errno;
    void* base =
        err == 0 ? ::mmap(nullptr, wantBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (base == MAP_FAILED) {
      if (err == 0) err = errno;
      ::shm_unlink(shmName.c_str());  // ours, and still empty
      return fail(err == ENOSPC || err == ENOMEM || err == EFBIG ? kErrorNotEnoughMemory
                                                                 : errorFromErrno(err));
    }
    auto* header = static_cast<SharedHeader*>(base);
    header->version = kLayoutVersion;
    header->kind = static_cast<uint32_t>(object->kind);
    header->dataSize = object->kind == Kind::kMapping ? init.dataSize : 0;
    header->nameLength = static_cast<uint32_t>(name.size());
    std::memcpy(header->name, name.data(), name.size());
    initSync(&header->sync, object->kind, init);
    if (!holdSegment(fd)) {
      ::munmap(base, wantBytes);
      ::shm_unlink(shmName.c_str());  // ours: nobody can have joined it while we hold its file lock
      return fail(kErrorNotEnoughMemory);
    }
    addHolder(header);
    header->magic.store(kMagic);
    object->segment = base;
    object->segmentBytes = wantBytes;
    object->existed = false;
  } else {
    const size_t bytes = static_cast<size_t>(st.st_size);
    void* base = bytes >= kHeaderBytes ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                                       : MAP_FAILED;
    // A segment that this process has no room to map says nothing about its holders: it stays.
    if (bytes >= kHeaderBytes && base == MAP_FAILED) return fail(errorFromErrno(errno));
    auto* header = base != MAP_FAILED ? static_cast<SharedHeader*>(base) : nullptr;
    if (!header || !intact(header, bytes) || !heldByOthers(fd, header)) {
      // Left behind by processes that are all gone (or half made by one that
      // died): remove it; a create then makes a fresh one.
      if (base != MAP_FAILED) ::munmap(base, bytes);
      ::shm_unlink(shmName.c_str());
      if (!create) {
        setError(error, kErrorFileNotFound);
        return Attempt::kFailed;
      }
      return Attempt::kRetry;
    }
    auto refuse = [&](uint32_t code) {
      ::munmap(base, bytes);
      return fail(code);
    };
    if (std::string_view(header->name, header->nameLength) != name) return refuse(kErrorInvalidName);
    if (header->kind != static_cast<uint32_t>(object->kind)) return refuse(kErrorInvalidHandle);
    if (object->kind == Kind::kMapping && create && header->dataSize < init.dataSize) {
      return refuse(kErrorInvalidParameter);
    }
    if (!holdSegment(fd)) return refuse(kErrorNotEnoughMemory);
    addHolder(header);
    object->segment = base;
    object->segmentBytes = bytes;
    object->existed = true;
  }
  auto* header = static_cast<SharedHeader*>(object->segment);
  object->fd = segment.keep();
  object->openerPid = ownPid();
  object->sync = &header->sync;
  if (object->kind == Kind::kMapping) {
    object->data = static_cast<char*>(object->segment) + kHeaderBytes;
    object->dataSize = header->dataSize;
  }
  setError(error, object->existed ? kErrorAlreadyExists : kErrorSuccess);
  return Attempt::kDone;
}

Object* openUnnamed(Kind kind, const InitialState& init, uint32_t* error) {
  auto* object = new (std::nothrow) Object();
  if (!object) {
    setError(error, kErrorNotEnoughMemory);
    return nullptr;
  }
  object->kind = kind;
  if (kind == Kind::kMapping) {
    void* data = ::mmap(nullptr, init.dataSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
      delete object;
      setError(error, kErrorNotEnoughMemory);
      return nullptr;
    }
    object->data = data;
    object->dataSize = init.dataSize;
  } else {
    auto* sync = static_cast<SyncState*>(
        ::operator new(sizeof(SyncState), std::align_val_t(alignof(SyncState)), std::nothrow));
    if (!sync) {
      delete object;
      setError(error, kErrorNotEnoughMemory);
      return nullptr;
    }
    initSync(sync, kind, init);
    object->sync = sync;
  }
  setError(error, kErrorSuccess);
  return object;
}

}  // namespace

std::string_view stripNamespacePrefix(std::string_view name) {
  for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
    if (startsWithNoCase(name, prefix)) return name.substr(prefix.size());
  }
  return name;
}

std::string segmentName(std::string_view name) {
  std::string out = "/qz." + std::to_string(::geteuid()) + "." + encodeName(objectScope()) + ".kobj.";
  std::string encoded = encodeName(name);
  // Segment names are file names (at most 255 bytes); long names are cut and
  // made unique by a hash. The header keeps the whole name to check it.
  constexpr size_t kRoom = 160;
  if (encoded.size() > kRoom) {
    char hash[40];
    std::snprintf(hash, sizeof hash, "~%016llx%016llx",
                  static_cast<unsigned long long>(fnv1a(name, 0xCBF29CE484222325ull)),
                  static_cast<unsigned long long>(fnv1a(name, 0x84222325CBF29CE4ull)));
    encoded.resize(kRoom - 33);
    encoded += hash;
  }
  return out + encoded;
}

ProcessInfo parseProcessStat(std::string_view text) {
  ProcessInfo info;
  // "pid (comm) state ..." where comm may hold anything: fields start after the last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return info;
  std::string_view rest = text.substr(close + 1);
  // Fields from 3 (state) on; we want 3, 20 (num_threads) and 22 (starttime).
  int field = 2;
  while (!rest.empty()) {
    const size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    const size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    ++field;
    if (field == 3) {
      info.state = token[0];
    } else if (field == 20 || field == 22) {
      uint64_t value = 0;
      if (std::from_chars(token.data(), token.data() + token.size(), value).ec != std::errc()) return {};
      if (field == 20) {
        info.threads = static_cast<long>(value);
      } else {
        info.startTime = value;
        info.exists = true;
        break;
      }
    }
  }
  return info;
}

ProcessInfo readProcessInfo(pid_t pid) {
  if (pid <= 0) return {};
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return {};
  return parseProcessStat(std::string_view(buffer, static_cast<size_t>(n)));
}

namespace {

// The process and thread ids are asked of the system once and kept: every
// mutex acquire and release needs them, and a system call each time would
// cost more than the lock itself. A forked child drops what its parent knew
// (the handler runs in the child's only thread, so clearing the generation
// invalidates every thread's copy).
std::atomic<int32_t> g_ownPid{0};
std::atomic<uint32_t> g_idGeneration{1};
struct ThreadIdentity {
  uint32_t generation = 0;
  uint32_t tid = 0;
};
thread_local ThreadIdentity t_identity;

void forgetIdentityAfterFork() {
  g_ownPid.store(0, std::memory_order_relaxed);
  g_idGeneration.fetch_add(1, std::memory_order_relaxed);
}

int32_t ownPid() {
  int32_t pid = g_ownPid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static const bool registered = ::pthread_atfork(nullptr, nullptr, forgetIdentityAfterFork) == 0;
  (void)registered;
  pid = static_cast<int32_t>(::getpid());
  g_ownPid.store(pid, std::memory_order_relaxed);
  return pid;
}

uint32_t ownTid() {
  const uint32_t generation = g_idGeneration.load(std::memory_order_relaxed);
  if (t_identity.generation != generation) {
    ownPid();  // registers the fork handler before anything is kept
    t_identity.tid = static_cast<uint32_t>(::syscall(SYS_gettid));
    t_identity.generation = generation;
  }
  return t_identity.tid;
}

}  // namespace

uint64_t ownStartTime() {
  // Cached per process; a forked child has another pid and looks again.
  static std::atomic<int32_t> cachedPid{0};
  static std::atomic<uint64_t> cachedStart{0};
  const int32_t pid = ownPid();
  if (cachedPid.load(std::memory_order_acquire) == pid) return cachedStart.load(std::memory_order_relaxed);
  const uint64_t start = readProcessInfo(pid).startTime;
  cachedStart.store(start, std::memory_order_relaxed);
  cachedPid.store(pid, std::memory_order_release);
  return start;
}

uint64_t ownMutexId() { return (static_cast<uint64_t>(static_cast<uint32_t>(ownPid())) << 32) | ownTid(); }

bool holderAlive(const Holder& holder) {
  if (holder.pid == ownPid() && holder.startTime == ownStartTime()) return true;
  ProcessInfo info = readProcessInfo(holder.pid);
  if (!info.exists || info.startTime != holder.startTime) return false;
  // A zombie is dead; a process whose first thread ended while others run is not.
  return !((info.state == 'Z' || info.state == 'X') && info.threads <= 1);
}

bool mutexOwnerAlive(const SyncState& sync, uint64_t owner) {
  const pid_t pid = static_cast<pid_t>(owner >> 32);
  const pid_t tid = static_cast<pid_t>(owner & 0xFFFFFFFFu);
  if (::syscall(SYS_tgkill, pid, tid, 0) != 0 && errno == ESRCH) return false;
  // A thread of our own process other than the first: it exists, so it runs.
  if (pid == ownPid() && tid != pid) return true;
  ProcessInfo info = readProcessInfo(pid);
  if (!info.exists) return false;
  // The owning thread is the first one and it has ended (or the whole process has).
  if (tid == pid && (info.state == 'Z' || info.state == 'X')) return false;
  const uint64_t start = sync.ownerStart.load();
  if (sync.owner.load() != owner) return true;  // changed meanwhile: look again next time
  return start == 0 || start == info.startTime;
}

Object* openObject(Kind kind, std::string_view utf8Name, bool create, const InitialState& init,
                   uint32_t* error) {
  if (utf8Name.empty()) {
    if (!create) {
      setError(error, kErrorInvalidName);
      return nullptr;
    }
    return openUnnamed(kind, init, error);
  }
  std::string_view name = stripNamespacePrefix(utf8Name);
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    setError(error, kErrorInvalidName);
    return nullptr;
  }
  size_t units = 0;  // length in UTF-16 units
  for (unsigned char c : name) units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
  if (units > kMaxObjectName || name.size() > kMaxStoredName) {
    setError(error, kErrorFilenameTooLong);
    return nullptr;
  }
  sweepStaleSegments();
  auto* object = new (std::nothrow) Object();
  if (!object) {
    setError(error, kErrorNotEnoughMemory);
    return nullptr;
  }
  object->kind = kind;
  object->named = true;
  object->shmName = segmentName(name);
  // Each retry follows a segment that was removed meanwhile; a handful is plenty.
  for (int attempt = 0; attempt < 64; ++attempt) {
    switch (tryOpenNamed(object, name, create, init, error)) {
      case Attempt::kDone:
        return object;
      case Attempt::kFailed:
        delete object;
        return nullptr;
      case Attempt::kRetry:
        break;
    }
  }
  delete object;
  setError(error, kErrorAccessDenied);
  return nullptr;
}

void closeObject(Object* object) noexcept {
  if (!object) return;
  if (object->named) {
    // A forked child's copy of a handle shares the descriptor, and with it the record lock, with the
    // parent, and is not in the table: it lets go of nothing.
    if (object->openerPid == ownPid()) {
      SegmentLock lock(object->fd);
      auto* header = static_cast<SharedHeader*>(object->segment);
      unholdSegment(object->fd);
      dropHolder(header);
      struct stat st {};
      if (!heldByOthers(object->fd, header) && ::fstat(object->fd, &st) == 0 && st.st_nlink > 0) {
        ::shm_unlink(object->shmName.c_str());
      }
    }
    ::munmap(object->segment, object->segmentBytes);
    ::close(object->fd);
  } else if (object->kind == Kind::kMapping) {
    ::munmap(object->data, object->dataSize);
  } else {
    object->sync->~SyncState();
    ::operator delete(object->sync, std::align_val_t(alignof(SyncState)));
  }
  delete object;
}

}  // namespace platform::kernel_detail

namespace platform {

void* reserveMemory(size_t size) noexcept {
  if (size == 0) return nullptr;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void* reserveLargeMemory(size_t size) noexcept {
  if (size == 0) return nullptr;
  constexpr size_t kPage = 4096;
  size = (size + kPage - 1) & ~(kPage - 1);
  if (size > SIZE_MAX - kLargePageSize) return nullptr;
  // One large page more than asked, then what lies before the first boundary and after the range goes
  // back: the range is exactly `size` bytes and starts on the boundary.
  const size_t mapped = size + kLargePageSize;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kLargePageSize - 1) & ~uintptr_t{kLargePageSize - 1};
  if (aligned > start) ::munmap(p, aligned - start);
  const uintptr_t end = start + mapped;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  // Refused where the system has no large pages: the range then works with small ones.
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void releaseMemory(void* address, size_t size) noexcept {
  if (address && size) ::munmap(address, size);
}

void discardMemory(void* address, size_t size) noexcept {
  if (address && size) ::madvise(address, size, MADV_DONTNEED);
}

uint64_t physicalMemorySize() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
}

}  // namespace platform
