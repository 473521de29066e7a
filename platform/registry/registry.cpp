/*
 * Keeps one tree of keys and values per registry root and stores each as a text file in the
 * "Registry" folder of the panel root, shared by several processes. A RegKey holds no pointer into
 * a tree, only its root, path and access, so each operation on its data looks the path up again.
 * Reads go through readKey(), which reloads the tree if the store changed; changes go through
 * changeKey() and Hive::modify(), which lock, reload, apply and write the whole store back. A
 * hive's mutex is taken first and keeps threads apart, then the lock file keeps processes apart.
 * Values are held as raw bytes, and the number and string methods convert on top of them.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/fs/file.h"
#include "platform/panel/panel_root.h"
#include "platform/registry/registry_store.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using registry::Node;
using registry::Value;

// ---- Reporting -------------------------------------------------------------------------------------

std::mutex g_reporterLock;
// Guarded by g_reporterLock; while it is empty, messages go to stderr.
std::function<void(const std::string&)> g_reporter;

// Copies the callback and calls it with the lock released, so a reporter may itself set another
// one. The calls come from Hive methods whose caller holds the hive's mutex, so a reporter must
// not use the registry root being reported on.
void report(const std::string& message) {
  std::function<void(const std::string&)> reporter;
  {
    std::lock_guard<std::mutex> hold(g_reporterLock);
    reporter = g_reporter;
  }
  if (reporter) {
    reporter(message);
  } else {
    std::fprintf(stderr, "registry: %s\n", message.c_str());
  }
}

// Goes through the replaceable clock() and yields a file time, the unit of the lastWrite fields.
uint64_t now() { return fileTimeFromUnixNs(clock().wallClockNs()); }

// ---- The store of one root -------------------------------------------------------------------------

// What identifies one version of the store file.
struct Identity {
  // Stays false when there is no file, so two missing files compare equal and an absent store is
  // not loaded again on each call.
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  // Changes with permissions too, so a store that was unreadable is tried again once its access
  // rights are altered.
  int64_t ctimeNs = 0;
  bool operator==(const Identity&) const = default;
};

Identity identityOf(const struct stat& st) {
  Identity id;
  id.present = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  // Seconds and nanoseconds merge into one number: 2 s and 5 ns give 2000000005.
  id.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

Identity identityOf(const fs::path& file) {
  struct stat st;
  // A failing stat() counts as no file, whatever the cause.
  if (::stat(file.c_str(), &st) != 0) return {};
  return identityOf(st);
}

// Syncing the folder makes a rename inside it last through a power loss; syncing the file alone
// covers only its contents.
bool syncFolder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Missing rights and a read-only file system are reported as denied access, other failures as an
// I/O error.
RegStatus statusFromErrno(int err) {
  return (err == EACCES || err == EPERM || err == EROFS) ? kErrorAccessDenied : kErrorRegistryIo;
}

// One root's tree, kept in step with its store file. Writers of all processes serialise on an
// exclusive lock of "<root>.lock"; that file also holds a generation count that every writer bumps
// after replacing the store, so a reader notices a change even when the new file happens to look
// like the old one to stat().
class Hive {
 public:
  // Only the pointer is kept, so the text must outlive the hive; hiveOf() passes string literals.
  explicit Hive(const char* stem) : stem_(stem) {}

  // Needed besides the file lock: flock() belongs to the open file, and threads here share one
  // descriptor, so it would not keep them apart.
  std::mutex mutex;
  // Replaced as a whole by a reload, so node pointers are good only while `mutex` is held and
  // until the next refresh.
  Node root;

  // Brings `root` up to date with the store. Caller holds `mutex`.
  void refresh() { refresh(false); }

  // Applies `change` to the newest tree under the store lock and writes the result. A change that
  // answers non-zero must leave the tree untouched. Caller holds `mutex`.
  template <typename Change>
  RegStatus modify(Change&& change) {
    selectFolder();
    std::error_code ec;
    // The result is not looked at, because without the folder the lock file cannot be opened and
    // that error is returned.
    fs::create_directories(dir_, ec);
    if (!openLockFile(true)) return statusFromErrno(errno);
    if (!lockExclusive()) return kErrorRegistryIo;
    // Must follow the locking: another process may have written until then, and a change applied
    // to an older tree would wipe out its work on saving.
    refresh(true);
    // An unreadable store shows an empty tree; saving that would replace keys that still exist, so
    // the change is refused.
    RegStatus status = unreadable_ ? unreadableStatus_ : change(root);
    // Only a successful change is written. After a refusal the tree stays in memory as current,
    // which is why the change must not have touched it.
    if (status == 0) status = save();
    ::flock(lockFd_, LOCK_UN);
    return status;
  }

 private:
  void selectFolder() {
    // Asked anew on each call, so a changed panel root takes effect at the next access.
    fs::path dir = panelRoot() / "Registry";
    if (dir == dir_) return;
    // The old descriptor belongs to the former folder's lock file; keeping it would lock and count
    // the wrong store.
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    dir_ = dir;
    file_ = dir_ / (std::string(stem_) + ".reg");
    lockFile_ = dir_ / (std::string(stem_) + ".lock");
    // Forces a load even if the new folder's count and file identity happened to match the
    // remembered ones.
    valid_ = false;
  }

  bool lockExclusive() {
    while (::flock(lockFd_, LOCK_EX) != 0) {
      // A signal may interrupt the wait for the lock; that is no failure, so the lock is asked for
      // again.
      if (errno != EINTR) return false;
    }
    return true;
  }

  bool openLockFile(bool create) {
    // The descriptor stays open between calls and is closed only when the folder changes.
    if (lockFd_ >= 0) return true;
    // Reading opens without O_CREAT, so merely looking up a generation creates no lock file.
    lockFd_ = ::open(lockFile_.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    return lockFd_ >= 0;
  }

  uint64_t generation() {
    if (!openLockFile(false)) return 0;
    uint64_t value = 0;
    // A missing or still empty lock file counts as generation 0, so the first writer stores 1. The
    // number is kept as its 8 raw bytes in the machine's own order.
    if (::pread(lockFd_, &value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) return 0;
    return value;
  }

  void refresh(bool haveLock) {
    selectFolder();
    // Read before the file is. If a writer finishes in between, the newer tree is filed under the
    // older count, say 5 instead of 6, and the next refresh merely loads once more.
    uint64_t gen = generation();
    Identity id = identityOf(file_);
    // Both must match: the count catches a replacement that looks the same to stat(), the identity
    // one that did not pass through the count.
    if (valid_ && gen == loadedGeneration_ && id == loaded_) return;
    load(gen, haveLock);
  }

  void load(uint64_t gen, bool haveLock) {
    root = Node();
    unreadable_ = false;
    valid_ = false;
    // Goes round again only when setAside() finds that the file was replaced after it was read.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Readers take no lock. Writers replace the store by renaming, so an open descriptor keeps
      // showing one whole version even if a new one is put in place meanwhile.
      int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        // No file simply means an empty root. Other errors may hide existing keys and therefore
        // block changes.
        if (errno != ENOENT) return markUnreadable(errno, gen);
        loaded_ = Identity();
        break;
      }
      struct stat st;
      std::string text;
      bool ok = ::fstat(fd, &st) == 0;
      if (ok) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < text.size()) {
          ssize_t n = ::read(fd, text.data() + got, text.size() - got);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        text.resize(got);
      }
      // Saved before close(), which may overwrite errno.
      int err = errno;
      ::close(fd);
      if (!ok) return markUnreadable(err, gen);
      registry::StoreError error;
      if (registry::parseStore(text, root, &error)) {
        // Taken from the descriptor that was read, not from the path, which may already lead to a
        // newer file.
        loaded_ = identityOf(st);
        break;
      }
      // A corrupt store is moved aside so that it is neither lost nor read again; the root starts
      // empty. When another process replaced the file meanwhile, the new one is read instead.
      if (setAside(identityOf(st), error, haveLock)) {
        // Drops whatever the failed parse may have left in the tree.
        root = Node();
        // Normally records that no file is there. If the corrupt one could not be moved, its
        // identity is recorded, so it is not parsed and reported again until it changes.
        loaded_ = identityOf(file_);
        break;
      }
    }
    loadedGeneration_ = gen;
    valid_ = true;
  }

  // The store exists but cannot be read: its keys are not shown and no change may overwrite it.
  // Tried again when the file changes.
  void markUnreadable(int err, uint64_t gen) {
    report("cannot read the store '" + file_.string() + "': " + std::strerror(err) +
           "; its keys are not available and changes are refused");
    root = Node();
    // Makes modify() answer with the stored status instead of running the change.
    unreadable_ = true;
    unreadableStatus_ = statusFromErrno(err);
    loaded_ = identityOf(file_);
    loadedGeneration_ = gen;
    // Marked as loaded on purpose: the failure is then reported once per version of the file and
    // not on each call.
    valid_ = true;
  }

  bool setAside(const Identity& corrupt, const registry::StoreError& error, bool haveLock) {
    bool locked = haveLock;
    // A reader arrives without the lock and takes it here, so that no writer replaces the file
    // between the comparison and the rename. If the lock cannot be had, the work goes on without
    // it.
    if (!locked && openLockFile(true) && lockExclusive()) locked = true;
    bool moved = false;
    // Checks that the file is still the one that failed to parse; otherwise a good store just
    // written by another process would be moved away. In that case false is returned and load()
    // reads again.
    if (identityOf(file_) == corrupt) {
      fs::path bad = file_.string() + ".bad";
      // Earlier set-aside files are kept by counting up: first "X.reg.bad", then "X.reg.1.bad",
      // "X.reg.2.bad" and so on.
      for (int n = 1; n < 1000 && fs::exists(bad); ++n)
        bad = file_.string() + "." + std::to_string(n) + ".bad";
      if (::rename(file_.c_str(), bad.c_str()) == 0) {
        // Makes the move itself durable before it is reported.
        syncFolder(dir_);
        report("the store '" + file_.string() + "' is corrupt at line " + std::to_string(error.line) + ": " +
               error.message + "; set aside as '" + bad.filename().string() + "', the root starts empty");
        moved = true;
      } else {
        report("the store '" + file_.string() + "' is corrupt at line " + std::to_string(error.line) + ": " +
               error.message + "; it could not be set aside (" + std::strerror(errno) +
               "), the root is read as empty");
        moved = true;  // go on with an empty tree rather than failing every call
      }
    }
    // Releases only a lock taken here. flock() does not count its holders, so unlocking for a
    // caller that already had it would end the protection of modify() halfway.
    if (locked && !haveLock) ::flock(lockFd_, LOCK_UN);
    return moved;
  }

  // Writes the tree to a temporary file and puts it in place of the store. Caller holds the lock.
  RegStatus save() {
    const std::string text = registry::writeStore(root);
    // Lies beside the store, as a rename replaces a file in one step only within a file system.
    // The fixed name suffices because only the holder of the lock writes it.
    const fs::path temp = file_.string() + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int err = 0;
    bool ok = fd >= 0;
    if (!ok) err = errno;
    size_t done = 0;
    // write() may take fewer bytes than offered, so the loop goes on from where it stopped.
    while (ok && done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        err = errno;
      } else {
        done += static_cast<size_t>(n);
      }
    }
    // Must come before the rename: otherwise a power loss could leave the store's name on a file
    // whose contents never reached the disk.
    if (ok && ::fsync(fd) != 0) {
      ok = false;
      err = errno;
    }
    // Closes after an earlier failure too, but then keeps the first error, which is the one to
    // report.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    // Up to this point the old store is untouched, so a failed write leaves the previous version
    // in force.
    if (ok && ::rename(temp.c_str(), file_.c_str()) != 0) {
      ok = false;
      err = errno;
    }
    if (!ok) {
      ::unlink(temp.c_str());
      valid_ = false;  // the tree holds a change the store does not: read the store again
      report("cannot write the store '" + file_.string() + "': " + std::strerror(err));
      return statusFromErrno(err);
    }
    syncFolder(dir_);
    // No other writer can count in between, since the lock is held. Counting after the rename
    // means that a reader who sees the new number also finds the new store.
    uint64_t gen = generation() + 1;
    if (::pwrite(lockFd_, &gen, sizeof gen, 0) == static_cast<ssize_t>(sizeof gen)) loadedGeneration_ = gen;
    // Remembers this process's own write, so the next refresh does not load what is already in
    // memory.
    loaded_ = identityOf(file_);
    return 0;
  }

  const char* stem_;
  fs::path dir_, file_, lockFile_;
  // -1 while no lock file is open.
  int lockFd_ = -1;
  // True while `root` corresponds to `loaded_` and `loadedGeneration_`; false forces the next
  // refresh to load.
  bool valid_ = false;
  bool unreadable_ = false;
  RegStatus unreadableStatus_ = 0;
  Identity loaded_;
  uint64_t loadedGeneration_ = 0;
};

Hive& hiveOf(RegRoot root) {
  // Built at the first call, which C++ makes safe between threads, and kept until the program
  // ends.
  static Hive machine("HKEY_LOCAL_MACHINE");
  static Hive user("HKEY_CURRENT_USER");
  static Hive classes("HKEY_CLASSES_ROOT");
  switch (root) {
    case RegRoot::CurrentUser:
      return user;
    case RegRoot::ClassesRoot:
      return classes;
    default:
      // Also catches values outside the enumeration; RegKey::open() and create() turn those away
      // with validRoot() beforehand.
      return machine;
  }
}

bool validRoot(RegRoot root) {
  return root == RegRoot::LocalMachine || root == RegRoot::CurrentUser || root == RegRoot::ClassesRoot;
}

// Splits a sub-key path into names; a single trailing backslash is allowed. False for an empty
// name inside the path or a name that is too long.
bool splitKeyPath(std::u16string_view path, std::vector<std::u16string_view>* names) {
  // The names are views into the caller's text, so that text must outlive them.
  names->clear();
  // "Software\qz\" gives Software and qz. An empty path, or a lone backslash, gives no names and
  // means the key itself; "\Software" and "a\\b" are refused for their empty name.
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return true;
  size_t start = 0;
  for (;;) {
    size_t cut = path.find(u'\\', start);
    std::u16string_view name = path.substr(start, cut == std::u16string_view::npos ? cut : cut - start);
    if (name.empty() || name.size() > registry::kMaxKeyNameLength) return false;
    names->push_back(name);
    if (cut == std::u16string_view::npos) return true;
    start = cut + 1;
  }
}

// An empty path answers the root node. The pointer leads into the hive's tree, so it must not be
// kept beyond the hold on its mutex.
Node* findNode(Node& root, std::u16string_view path) {
  std::vector<std::u16string_view> names;
  if (!splitKeyPath(path, &names)) return nullptr;
  Node* node = &root;
  for (auto name : names) {
    node = node->child(name);
    if (!node) return nullptr;
  }
  return node;
}

std::u16string joinPath(const std::u16string& base, const std::u16string& name) {
  // The key of a root has an empty path. Adding a backslash there would give "\Software", which
  // splitKeyPath() refuses.
  return base.empty() ? name : base + u"\\" + name;
}

// Runs `read` on the node of the key at `path` in the store as it is now. A key that is gone answers
// kErrorKeyDeleted.
template <typename Read>
RegStatus readKey(RegRoot root, std::u16string_view path, Read&& read) {
  // `read` runs with the hive's mutex held, so it must not call back into the same root.
  Hive& hive = hiveOf(root);
  std::lock_guard<std::mutex> hold(hive.mutex);
  hive.refresh();
  Node* node = findNode(hive.root, path);
  if (!node) return kErrorKeyDeleted;
  return read(*node);
}

// Applies `change` to the node of the key at `path` in the newest tree and writes the store (see
// Hive::modify). A key that is gone answers kErrorKeyDeleted.
template <typename Change>
RegStatus changeKey(RegRoot root, std::u16string_view path, Change&& change) {
  Hive& hive = hiveOf(root);
  std::lock_guard<std::mutex> hold(hive.mutex);
  // The status of `change` passes through Hive::modify(), which saves only on 0, so a missing key
  // causes no write.
  return hive.modify([&](Node& tree) -> RegStatus {
    Node* node = findNode(tree, path);
    if (!node) return kErrorKeyDeleted;
    return change(*node);
  });
}

// Serves both ways of asking. Without a buffer only the size is given; with one that is too small
// nothing is copied, and the needed size comes back with kErrorMoreData. For 10 stored bytes and
// room for 4, `size` becomes 10.
RegStatus copyOut(const std::string& bytes, void* data, uint32_t* size) {
  const uint32_t needed = static_cast<uint32_t>(bytes.size());
  // A buffer without a size says nothing about how much it can hold.
  if (data && !size) return kErrorInvalidParameter;
  if (!size) return 0;
  if (data && *size < needed) {
    *size = needed;
    return kErrorMoreData;
  }
  if (data && needed) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return 0;
}

}  // namespace

void setRegistryReporter(std::function<void(const std::string& message)> reporter) {
  // The same lock as in report(), so a message being sent sees either the old or the new callback
  // whole.
  std::lock_guard<std::mutex> hold(g_reporterLock);
  g_reporter = std::move(reporter);
}

// ---- RegKey ----------------------------------------------------------------------------------------

RegStatus RegKey::open(const RegKey& parent, std::u16string_view subKey, RegAccess access) {
  const RegKey from = parent;  // `parent` may be *this
  // Closing first means that a failed open leaves this key closed and not on its former place.
  close();
  if (!from.open_ || !validRoot(from.root_)) return kErrorInvalidHandle;
  std::vector<std::u16string_view> names;
  if (!splitKeyPath(subKey, &names)) return kErrorInvalidParameter;
  std::u16string path = from.path_;
  // Tells two failures apart: a parent that has vanished gives kErrorKeyDeleted, a missing sub-key
  // kErrorFileNotFound.
  RegStatus status = readKey(from.root_, from.path_, [&](Node& key) -> RegStatus {
    Node* node = &key;
    for (auto name : names) {
      node = node->child(name);
      if (!node) return kErrorFileNotFound;
      // Takes the spelling held in the tree and not the caller's, so the path shows the names as
      // they are stored.
      path = joinPath(path, node->name);
    }
    return 0;
  });
  if (status != 0) return status;
  root_ = from.root_;
  path_ = std::move(path);
  access_ = access;
  open_ = true;
  return 0;
}

RegStatus RegKey::create(const RegKey& parent, std::u16string_view subKey, RegDisposition* disposition,
                         std::u16string_view className) {
  // Needed because both close() and the open() below reset this object, and `parent` may be this
  // very object.
  const RegKey from = parent;
  close();
  if (!from.open_ || !validRoot(from.root_)) return kErrorInvalidHandle;
  std::vector<std::u16string_view> names;
  if (!splitKeyPath(subKey, &names)) return kErrorInvalidParameter;
  // An existing key is only opened: no write to the store.
  if (open(from, subKey, RegAccess::ReadWrite) == 0) {
    if (disposition) *disposition = RegDisposition::Opened;
    return 0;
  }
  // Checked only now, since opening an existing key changes nothing and so needs no writable
  // parent.
  if (from.access_ != RegAccess::ReadWrite) return kErrorAccessDenied;
  bool created = false;
  std::u16string path;
  RegStatus status = changeKey(from.root_, from.path_, [&](Node& key) -> RegStatus {
    Node* node = &key;
    path = from.path_;
    created = false;
    const uint64_t time = now();
    for (auto name : names) {
      // Looked up again under the store lock: another process may have made the key since the open
      // above. Then nothing is added and the caller is told Opened.
      Node* next = node->child(name);
      if (!next) {
        auto fresh = std::make_unique<Node>();
        fresh->name = std::u16string(name);
        fresh->lastWrite = time;
        // The plain pointer stays good after the move below, because the vector takes over the
        // owner and the node itself stays where it is.
        next = fresh.get();
        node->children.push_back(std::move(fresh));
        // A key that gains a sub-key counts as written. Creating A\B\C where only A exists stamps
        // A for B, and B for C.
        node->lastWrite = time;
        created = true;
      }
      node = next;
      path = joinPath(path, node->name);
    }
    // Only the last key gets the class, not those made on the way. If anything was created the
    // last one was too, as a fresh key has no children.
    if (created) node->className = std::u16string(className);
    return 0;
  });
  if (status != 0) return status;
  root_ = from.root_;
  path_ = std::move(path);
  access_ = RegAccess::ReadWrite;
  open_ = true;
  if (disposition) *disposition = created ? RegDisposition::Created : RegDisposition::Opened;
  return 0;
}

// Root and access keep their old values; they do not matter while `open_` is false, as it is
// tested first.
void RegKey::close() {
  open_ = false;
  path_.clear();
}

RegStatus RegKey::queryValue(std::u16string_view name, RegType* type, void* data, uint32_t* size) const {
  if (!open_) return kErrorInvalidHandle;
  return readKey(root_, path_, [&](Node& node) -> RegStatus {
    const Value* v = node.value(name);
    if (!v) return kErrorFileNotFound;
    // Set before the copying, so the caller learns the type even when the answer is
    // kErrorMoreData.
    if (type) *type = static_cast<RegType>(v->type);
    return copyOut(v->data, data, size);
  });
}

RegStatus RegKey::setValue(std::u16string_view name, RegType type, const void* data, uint32_t size) {
  if (!open_) return kErrorInvalidHandle;
  if (access_ != RegAccess::ReadWrite) return kErrorAccessDenied;
  if (name.size() > registry::kMaxValueNameLength) return kErrorInvalidParameter;
  if (!data && size != 0) return kErrorInvalidParameter;
  // A number value that is not 4 bytes would be misread by every reader of it.
  if (type == RegType::Number && size != 4) return kErrorInvalidParameter;
  // Copied before the store is locked. The test for 0 avoids building a string from a null
  // pointer, which is allowed here when the size is 0.
  std::string bytes = size ? std::string(static_cast<const char*>(data), size) : std::string();
  return changeKey(root_, path_, [&](Node& node) -> RegStatus {
    Value* v = node.value(name);
    if (!v) {
      // A new value goes to the end, so the positions used by enumValue() stay the same for the
      // others.
      node.values.push_back(Value{std::u16string(name), 0, {}});
      v = &node.values.back();
    }
    v->type = static_cast<uint32_t>(type);
    // Moving is allowed because the change runs at most once per call.
    v->data = std::move(bytes);
    node.lastWrite = now();
    return 0;
  });
}

RegStatus RegKey::deleteValue(std::u16string_view name) {
  if (!open_) return kErrorInvalidHandle;
  if (access_ != RegAccess::ReadWrite) return kErrorAccessDenied;
  return changeKey(root_, path_, [&](Node& node) -> RegStatus {
    for (auto it = node.values.begin(); it != node.values.end(); ++it) {
      if (registry::namesEqual(it->name, name)) {
        // Erasing invalidates the iterator, so the loop has to be left right after it.
        node.values.erase(it);
        node.lastWrite = now();
        return 0;
      }
    }
    // Being non-zero, this also spares the store a needless rewrite.
    return kErrorFileNotFound;
  });
}

RegStatus RegKey::enumKey(uint32_t index, std::u16string* name, std::u16string* className,
                          uint64_t* lastWriteTime) const {
  if (!open_) return kErrorInvalidHandle;
  return readKey(root_, path_, [&](Node& node) -> RegStatus {
    // The index is a position in the tree as it is now. After key 0 is deleted the former key 1 is
    // found at 0, so a caller that deletes while counting up would skip keys.
    if (index >= node.children.size()) return kErrorNoMoreItems;
    const Node& child = *node.children[index];
    if (name) *name = child.name;
    if (className) *className = child.className;
    if (lastWriteTime) *lastWriteTime = child.lastWrite;
    return 0;
  });
}

RegStatus RegKey::enumValue(uint32_t index, std::u16string* name, RegType* type, void* data,
                            uint32_t* size) const {
  if (!open_) return kErrorInvalidHandle;
  return readKey(root_, path_, [&](Node& node) -> RegStatus {
    if (index >= node.values.size()) return kErrorNoMoreItems;
    const Value& v = node.values[index];
    // Name and type are handed out even if the data does not fit, so a caller can enlarge its
    // buffer and ask for the same index again.
    if (name) *name = v.name;
    if (type) *type = static_cast<RegType>(v.type);
    return copyOut(v.data, data, size);
  });
}

RegStatus RegKey::queryInfo(RegKeyInfo* info) const {
  if (!open_) return kErrorInvalidHandle;
  if (!info) return kErrorInvalidParameter;
  return readKey(root_, path_, [&](Node& node) -> RegStatus {
    *info = RegKeyInfo();
    info->className = node.className;
    info->lastWriteTime = node.lastWrite;
    info->subKeys = static_cast<uint32_t>(node.children.size());
    info->values = static_cast<uint32_t>(node.values.size());
    for (const auto& c : node.children) {
      // Name and class lengths count UTF-16 units without a terminator, whereas maxValueLength
      // below counts bytes.
      info->maxSubKeyLength = std::max(info->maxSubKeyLength, static_cast<uint32_t>(c->name.size()));
      info->maxClassLength = std::max(info->maxClassLength, static_cast<uint32_t>(c->className.size()));
    }
    for (const auto& v : node.values) {
      info->maxValueNameLength = std::max(info->maxValueNameLength, static_cast<uint32_t>(v.name.size()));
      info->maxValueLength = std::max(info->maxValueLength, static_cast<uint32_t>(v.data.size()));
    }
    return 0;
  });
}

RegStatus RegKey::deleteKey(std::u16string_view subKey, RegDeleteMode mode) {
  if (!open_) return kErrorInvalidHandle;
  std::vector<std::u16string_view> names;
  // An empty path is refused, so a key cannot delete itself, only keys below it.
  if (!splitKeyPath(subKey, &names) || names.empty()) return kErrorInvalidParameter;
  if (access_ != RegAccess::ReadWrite) return kErrorAccessDenied;
  return changeKey(root_, path_, [&](Node& key) -> RegStatus {
    Node* parent = &key;
    // Stops one short of the end to reach the parent: for A\B\C it steps to A and B, and C is then
    // sought among B's children.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
      parent = parent->child(names[i]);
      if (!parent) return kErrorFileNotFound;
    }
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
      if (!registry::namesEqual((*it)->name, names.back())) continue;
      // Keys with children go only in the other mode, where erasing the node frees its whole
      // subtree with it. A RegKey still open on one of them gets kErrorKeyDeleted from then on.
      if (mode == RegDeleteMode::KeyOnly && !(*it)->children.empty()) return kErrorAccessDenied;
      parent->children.erase(it);
      parent->lastWrite = now();
      return 0;
    }
    return kErrorFileNotFound;
  });
}

RegStatus RegKey::flush() {
  if (!open_) return kErrorInvalidHandle;
  // Nothing is left to do, since each change is synced to the store before its call returns.
  return 0;
}

RegStatus RegKey::getNumber(std::u16string_view name, uint32_t* value) const {
  RegType type = RegType::None;
  uint8_t bytes[4];
  uint32_t size = sizeof bytes;
  RegStatus status = queryValue(name, &type, bytes, &size);
  // Data longer than the 4 byte buffer comes back as kErrorMoreData; here it means a value that is
  // no number, not a request for more room.
  if (status == kErrorMoreData || (status == 0 && (type != RegType::Number || size != 4)))
    return kErrorInvalidData;
  // On this and the other failures `value` keeps what the caller had in it.
  if (status != 0) return status;
  *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return 0;
}

RegStatus RegKey::getString(std::u16string_view name, std::u16string* value) const {
  // The value may change between asking for its size and reading it: try again then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    RegType type = RegType::None;
    uint32_t size = 0;
    RegStatus status = queryValue(name, &type, nullptr, &size);
    if (status != 0) return status;
    if (type != RegType::String && type != RegType::ExpandString) return kErrorInvalidData;
    // Sized by the first query. Even with size 0 data() is not null, so the second query still
    // counts as one with a buffer.
    std::string bytes(size, '\0');
    status = queryValue(name, &type, bytes.data(), &size);
    if (status == kErrorMoreData) continue;
    if (status != 0) return status;
    // The type is tested again because the value may have been replaced between the two queries.
    if (type != RegType::String && type != RegType::ExpandString) return kErrorInvalidData;
    // The value may have become shorter in the meantime; the second query has set the true size.
    bytes.resize(size);
    std::u16string text = fromUtf16Le(bytes);
    // Cuts at the first zero character, so text stored with a terminator and text stored without
    // one read the same.
    size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    *value = std::move(text);
    return 0;
  }
  // Reached only when the value outgrew the buffer in all four attempts.
  return kErrorMoreData;
}

RegStatus RegKey::setNumber(std::u16string_view name, uint32_t value) {
  // Lowest byte first, whatever the machine's order, to match getNumber(): 0x12345678 is stored as
  // 78 56 34 12.
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return setValue(name, RegType::Number, bytes, sizeof bytes);
}

RegStatus RegKey::setString(std::u16string_view name, std::u16string_view value, RegType type) {
  std::string bytes = toUtf16Le(value);
  // Two zero bytes make one UTF-16 terminator, stored as part of the value: "Hi" takes 6 bytes, 48
  // 00 69 00 00 00.
  bytes.append(2, '\0');
  return setValue(name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace platform
