/*
 * Carries out the file, folder, find and shortcut commands of a client on the host's file system,
 * using one packet as both request and reply. HandleVexilFileCommand copies the fields it needs,
 * resets the packet and writes the outcome back into it. A path first goes through
 * TranslateVexilPath and CheckVexilPath; files are then opened by OpenVexilFileBeneath, which has
 * the kernel enforce the root once more. Open files, finds and registry keys share the
 * connection's handle table, where a number is valid only for the kind of entry it was given to.
 */
#include "remote/server/vexil_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/fs/panel_path.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace remote {
namespace fs = std::filesystem;
namespace {

constexpr size_t kPathChars = 259;  // a path's buffer of 260 characters, terminator included
constexpr uint32_t kGenericRead = kVexilGenericRead;
constexpr uint32_t kGenericWrite = kVexilGenericWrite;
// Cast to 32 unsigned bits this is 0xFFFFFFFF, the result an open that fails gives back.
constexpr int32_t kInvalidHandleValue = -1;

// Folds the ASCII letters alone; other letters must match exactly wherever names are compared
// without case.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Upper(text[i]) != Upper(prefix[i])) return false;
  }
  return true;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// True when `inner` is `outer` or below it (both canonical).
bool Beneath(const fs::path& inner, const fs::path& outer) {
  // The comparison goes part by part, not by characters, so "/tmp/panel-outside" does not count as
  // lying below "/tmp/panel".
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Result 0 is the usual mark of failure; commands that signal it with all bits set pass that value
// themselves.
void Fail(VexilPacket& packet, uint32_t error, uint32_t result = 0) {
  packet.SetStatus(error);
  packet.SetResult(result);
}

// The outcome of a platform call: result 1, or 0 with its error.
void Outcome(VexilPacket& packet, bool ok) {
  // The error is fetched here and not handed in, so nothing that could change the platform's last
  // error may run between the failing call and this one.
  packet.SetResult(ok ? 1 : 0);
  packet.SetStatus(ok ? 0 : platform::lastError());
}

uint32_t ErrorOf(int err) { return platform::errorFromErrno(err); }

}  // namespace

// One slot's content. The kind decides which of the other members is in use; dropping the entry
// closes its descriptor, and with it the share lock that OpenVexilFileBeneath took.
struct VexilHandles::Entry {
  int kind = 0;  // 1 file, 2 find, 3 registry key
  int fd = -1;
  platform::FileFinder finder;
  platform::RegKey key;
  ~Entry() {
    if (fd >= 0) ::close(fd);
  }
};

// Constructor and destructor are defined here because the vector's unique_ptr needs the complete
// Entry to destroy it, and the header only declares that type.
VexilHandles::VexilHandles() = default;
VexilHandles::~VexilHandles() = default;

// The table itself is emptied as well, so numbering starts again at 1 and numbers given out
// earlier stop working.
void VexilHandles::CloseAll() { entries.clear(); }

// Free slots are skipped; registry keys count along with files and finds.
size_t VexilHandles::Count() const {
  size_t n = 0;
  for (const auto& e : entries) n += e != nullptr;
  return n;
}

namespace {

// Takes the first free slot before growing the table, so a number comes back into use after a
// close: with 1, 2 and 3 open, closing 2 makes the next entry 2 again. Adding 1 to the index keeps
// 0 from ever being a handle.
uint32_t Enter(VexilHandles& handles, std::unique_ptr<VexilHandles::Entry> entry) {
  for (size_t i = 0; i < handles.entries.size(); ++i) {
    if (!handles.entries[i]) {
      handles.entries[i] = std::move(entry);
      return static_cast<uint32_t>(i + 1);
    }
  }
  handles.entries.push_back(std::move(entry));
  return static_cast<uint32_t>(handles.entries.size());
}

// Handle 0, a number past the table, a freed slot and an entry of another kind all give null, so a
// find's number cannot be used to read a file. The bounds test has to come before the subtraction,
// which would wrap for 0.
VexilHandles::Entry* Find(VexilHandles& handles, uint32_t handle, int kind) {
  if (handle == 0 || handle > handles.entries.size()) return nullptr;
  VexilHandles::Entry* e = handles.entries[handle - 1].get();
  return e && e->kind == kind ? e : nullptr;
}

// The registry kind has a name because three methods use it; files and finds are written as 1 and
// 2 in the commands below.
constexpr int kKeyKind = 3;

}  // namespace

uint32_t VexilHandles::AddKey(const platform::RegKey& key) {
  auto entry = std::make_unique<Entry>();
  entry->kind = kKeyKind;
  entry->key = key;
  return Enter(*this, std::move(entry));
}

// The pointer leads into a heap entry, so it survives growth of the table, but not RemoveKey or
// CloseAll.
platform::RegKey* VexilHandles::FindKey(uint32_t handle) {
  Entry* e = Find(*this, handle, kKeyKind);
  return e ? &e->key : nullptr;
}

// The slot is set to null and not erased, since erasing would shift the numbers of all later
// handles.
bool VexilHandles::RemoveKey(uint32_t handle) {
  if (!Find(*this, handle, kKeyKind)) return false;
  entries[handle - 1].reset();
  return true;
}

// Scans from left to right and replaces host and share name together. For "\\PC\weftline\x.txt"
// the backslash after the host is at 4, the share text takes 9 characters, so "\Flash Storage" is
// written and copying goes on at 13 with "\x.txt". Where nothing matches, one character is copied
// and the scan moves on by one. The loop ends when fewer than 9 characters remain, too few to hold
// the share text.
std::u16string TranslateVexilPath(std::u16string_view path) {
  static constexpr std::u16string_view kShare = u"\\WEFTLINE";
  std::u16string out;
  size_t i = 0;
  while (path.size() - i >= kShare.size()) {
    if (path[i] == u'\\' && path[i + 1] == u'\\') {
      const size_t next = path.find(u'\\', i + 2);
      if (next != std::u16string_view::npos && StartsWithNoCase(path.substr(next), kShare)) {
        out += u"\\Flash Storage";
        i = next + kShare.size();
        continue;
      }
    }
    out += path[i++];
  }
  out += path.substr(i);
  return out;
}

// Translation comes first, so that the length and network-name tests see the path that will be
// used. The flash storage's name is longer than some network forms, so a path that fitted the
// packet can still be too long here: "\\PC\WEFTLINE\" and 245 letters are 259 characters, but 260
// once translated.
VexilPath CheckVexilPath(std::u16string_view clientPath, bool followLast) {
  VexilPath out;
  std::u16string path = TranslateVexilPath(clientPath);
  if (path.size() > kPathChars) {
    out.error = kVexilPathTooLong;
    return out;
  }
  // A network name that is not the flash storage's.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    out.error = kVexilBadPath;
    return out;
  }
  // ".." parts are refused outright.
  size_t start = 0;
  // The bound includes the end of the text, which gives a path ending in a separator one last
  // empty part. Whole parts are compared, so "a\.." is refused while a name such as "..a" passes.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (path.compare(start, end - start, u"..") == 0) {
      out.error = kVexilBadPath;
      return out;
    }
    start = end + 1;
  }
  // An empty host path is the resolver's way of turning a form down.
  const fs::path host = platform::resolvePanelPath(path);
  if (host.empty()) {
    out.error = platform::kErrorInvalidName;
    return out;
  }
  // Links: what the path leads to, as far as it exists, stays below the root.
  std::error_code ec;
  // The weakly canonical form resolves links in the part that exists and keeps the rest as text,
  // so a file still to be created can be checked too. The root is resolved in the same way, since
  // it may itself be reached through a link.
  const fs::path root = fs::weakly_canonical(platform::panelRoot(), ec);
  // Deleting a link acts on the link, so its folder is what counts; opening one acts on its
  // target. A link in the flash storage that points outside can therefore be deleted but not
  // opened.
  const fs::path leads = fs::weakly_canonical(followLast ? host : host.parent_path(), ec);
  if (ec || !Beneath(leads, root)) {
    out.error = platform::kErrorAccessDenied;
    return out;
  }
  // Callers get the translated panel path, not the resolved host path, and hand it to platform
  // calls that take panel paths.
  out.panelPath = path;
  return out;
}

// Works in the order open, folder test, lock, truncate, and each failure after the open closes the
// descriptor again. *error is written on failure only.
int OpenVexilFileBeneath(const std::u16string& panelPath, uint32_t access, uint32_t share, uint32_t disposition,
                         uint32_t attributes, uint32_t* error, const VexilBeneath& beneath) {
  const fs::path host = platform::resolvePanelPath(panelPath);
  const fs::path root = beneath.root.empty() ? platform::panelRoot() : beneath.root;
  // The kernel call below wants a path relative to the root's descriptor. A host path elsewhere
  // would begin with "..", and one with no relation to the root gives an empty result; both are
  // refused before anything is opened.
  const fs::path relative = host.lexically_relative(root);
  if (host.empty() || relative.empty() || *relative.begin() == "..") {
    *error = platform::kErrorInvalidName;
    return -1;
  }
  int flags = O_CLOEXEC | O_NOCTTY;
  const bool read = access & kGenericRead, write = access & kGenericWrite;
  // When neither right is asked for, the file is opened for reading.
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  bool truncate = false;
  // 1 creates and fails if the file exists, 2 creates or empties, 3 opens what exists, 4 opens or
  // creates, 5 empties what exists. Emptying is only noted here and not passed as O_TRUNC, because
  // it must wait for the lock.
  switch (disposition) {
    case 1: flags |= O_CREAT | O_EXCL; break;
    case 2: flags |= O_CREAT; truncate = true; break;
    case 3: break;
    case 4: flags |= O_CREAT; break;
    case 5:
      // Emptying an existing file needs a writable descriptor, so the request is refused without
      // write access.
      if (!write) {
        *error = platform::kErrorInvalidParameter;
        return -1;
      }
      truncate = true;
      break;
    default:
      *error = platform::kErrorInvalidParameter;
      return -1;
  }
  // O_PATH gives a descriptor that serves as the starting point of the resolution, without opening
  // the folder for reading.
  const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    *error = ErrorOf(errno);
    return -1;
  }
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  // openat2 rejects a mode other than 0 when nothing can be created, so it is set together with
  // O_CREAT only.
  how.mode = (flags & O_CREAT) ? ((attributes & platform::kFileAttributeReadOnly) ? 0444 : 0644) : 0;
  // The kernel refuses any step, ".." or link, that would leave the root while it walks the path.
  // This still holds if a folder was swapped for a link after CheckVexilPath looked at it. Such a
  // refusal arrives as EXDEV and becomes the caller's outsideError.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how));
  // Kept aside because the close that follows may change errno.
  const int openErrno = errno;
  ::close(rootFd);
  if (fd < 0) {
    *error = openErrno == EXDEV ? beneath.outsideError
           : openErrno == EEXIST ? platform::kErrorFileExists
           : ErrorOf(openErrno);
    return -1;
  }
  struct stat st {};
  // Linux lets a folder be opened for reading, so it has to be turned away after the open.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    *error = platform::kErrorAccessDenied;
    return -1;
  }
  // Without sharing the file is held alone; with sharing it is held alongside other sharing opens.
  if (::flock(fd, (share == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    ::close(fd);
    *error = platform::kErrorSharingViolation;
    return -1;
  }
  // Truncating after the lock means that an open refused for sharing leaves the holder's data
  // untouched.
  if (truncate && ::ftruncate(fd, 0) != 0) {
    *error = ErrorOf(errno);
    ::close(fd);
    return -1;
  }
  // The lock belongs to this open file and not to the process, so two opens within the server
  // conflict as well; it goes when the descriptor is closed.
  return fd;
}

// Must agree with the cases of HandleVexilFileCommand: a code let through here without a case
// there is answered with kVexilNotServed.
bool IsVexilFileCommand(uint32_t code) {
  return (code >= 3 && code <= 15) || (code >= 28 && code <= 32) || code == 35;
}

namespace {

// The text at `offset` within the received packet and a path's buffer.
std::optional<std::u16string> PathText(const VexilPacket& packet, size_t offset) {
  if (offset >= packet.TotalLength()) return std::nullopt;
  return packet.Text(offset, kPathChars, packet.TotalLength());
}

// A client path from `offset`, checked; on failure the reply is written and nothing comes back.
std::optional<std::u16string> TakePath(VexilPacket& packet, size_t offset, bool followLast) {
  // The text is a copy, so the packet can be reset for an error reply without losing it.
  const auto text = PathText(packet, offset);
  if (!text) {
    packet.Reset();
    Fail(packet, platform::kErrorInvalidParameter);
    return std::nullopt;
  }
  VexilPath checked = CheckVexilPath(*text, followLast);
  if (checked.error != 0) {
    packet.Reset();
    Fail(packet, checked.error);
    return std::nullopt;
  }
  // On success the packet is still the request: the caller reads what else it needs and resets it
  // before replying.
  return checked.panelPath;
}

// Seconds are widened before they are turned into nanoseconds; 64 bits hold such times until the
// year 2262.
void PutTime(VexilPacket& packet, size_t offset, const timespec& t) {
  packet.SetWord64(offset, platform::fileTimeFromUnixNs(int64_t{t.tv_sec} * 1000000000 + t.tv_nsec));
}

// The size is split into two words: 5 GiB, 5368709120 bytes, becomes high 1 and low 1073741824.
// The name is cut one short of its field to leave room for the terminator.
VexilFindData ToFindData(const platform::FindData& d) {
  VexilFindData e;
  e.attributes = d.attributes;
  e.creationTime = d.creationTime;
  e.accessTime = d.lastAccessTime;
  e.writeTime = d.lastWriteTime;
  e.sizeHigh = static_cast<uint32_t>(d.size >> 32);
  e.sizeLow = static_cast<uint32_t>(d.size);
  e.name = d.name.substr(0, kVexilFindNameChars - 1);
  return e;
}

// The shortcut file of a name "DESKTOP\rest" (error 2 for a bad name).
std::optional<std::u16string> ShortcutFile(std::u16string_view name) {
  // The first backslash parts the folder word from the rest: "desktop\Tool" becomes
  // "\Windows\Desktop\Tool.lnk". The rest comes from the client and may hold further separators or
  // "..", so callers must still pass the result through CheckVexilPath.
  const size_t cut = name.find(u'\\');
  if (cut == std::u16string_view::npos) return std::nullopt;
  const std::u16string_view word = name.substr(0, cut), rest = name.substr(cut + 1);
  static constexpr std::pair<std::u16string_view, std::u16string_view> kFolders[] = {
      {u"DESKTOP", u"\\Windows\\Desktop"}, {u"PROGRAMS", u"\\Windows\\Programs"}, {u"STARTUP", u"\\Windows\\Startup"}};
  for (const auto& [folderWord, folder] : kFolders) {
    // Equal length turns the prefix test into a whole-word test, so "DESK" or "DESKTOPS" finds no
    // folder.
    if (word.size() == folderWord.size() && StartsWithNoCase(word, folderWord)) {
      std::u16string file = std::u16string(folder) + u"\\" + std::u16string(rest);
      const bool hasLnk = rest.size() >= 4 && StartsWithNoCase(rest.substr(rest.size() - 4), u".lnk");
      if (!hasLnk) file += u".lnk";
      return file;
    }
  }
  return std::nullopt;
}

// A shortcut file holds "<length>#<target>" (UTF-8).
std::optional<std::u16string> ReadShortcut(const fs::path& host, uint32_t* error) {
  std::ifstream in(host, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened is neither good nor at its end, while an empty one passes and
  // gives an empty target.
  if (!in.good() && !in.eof()) {
    *error = platform::kErrorAccessDenied;
    return std::nullopt;
  }
  // The number in front is not used for reading: the target is all that follows the first '#', or
  // the whole text if there is none.
  const size_t hash = text.find('#');
  std::string target = hash == std::string::npos ? text : text.substr(hash + 1);
  while (!target.empty() && (target.back() == '\r' || target.back() == '\n')) target.pop_back();
  std::u16string wide = platform::fromUtf8(target);
  if (wide.size() > 260) wide.resize(260);
  return wide;
}

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

// Command 14: 0 done, else the error.
uint32_t CreateShortcut(std::u16string_view name, const std::u16string& target) {
  // The name decides which file is written, so it is checked as a path. The target is only stored
  // as text and compared, never opened, so it may name something that does not exist.
  const auto file = ShortcutFile(name);
  if (!file) return platform::kErrorFileNotFound;
  const VexilPath checked = CheckVexilPath(*file, false);
  if (checked.error != 0) return checked.error;
  const fs::path host = platform::resolvePanelPath(checked.panelPath);
  std::error_code ec;
  // A link in the shortcut's place is refused before the code below could read through it.
  if (fs::is_symlink(host, ec)) return platform::kErrorAccessDenied;
  if (fs::exists(host, ec)) {
    uint32_t error = 0;
    const auto stored = ReadShortcut(host, &error);
    if (!stored) return error;
    // The same target, whatever its letter case, reports that the shortcut exists; a different one
    // has the old file deleted and written anew.
    if (SameNoCase(*stored, target)) return platform::kErrorFileExists;
    if (!platform::deleteFile(checked.panelPath)) return platform::lastError();
  }
  const std::string utf8 = platform::toUtf8(target);
  // The length counts UTF-8 bytes, not characters: "\Flash Storage\tool.exe" is stored with "23#"
  // in front.
  const std::string content = std::to_string(utf8.size()) + "#" + utf8;
  // O_EXCL and O_NOFOLLOW make the open fail if a file or link has appeared under this name since
  // the tests above.
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return ErrorOf(errno);
  const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  const int writeErrno = errno;
  ::close(fd);
  return ok ? 0 : ErrorOf(writeErrno);
}

}  // namespace

void HandleVexilFileCommand(VexilPacket& packet, VexilHandles& handles) {
  // Request and reply share one buffer, so each case must take its fields before Reset. A new case
  // has to keep that order too.
  const uint32_t code = packet.Command();
  const uint32_t total = packet.TotalLength();
  switch (code) {
    case 3: {  // close a file
      const uint32_t handle = packet.Word(32);
      packet.Reset();
      if (!Find(handles, handle, 1)) return Fail(packet, platform::kErrorInvalidHandle);
      // Dropping the entry closes the file and releases its share lock; the slot becomes free for
      // the next Enter.
      handles.entries[handle - 1].reset();
      return Outcome(packet, true);
    }
    case 28: {  // close a find
      const uint32_t handle = packet.Word(32);
      packet.Reset();
      if (!Find(handles, handle, 2)) return Fail(packet, platform::kErrorInvalidHandle);
      handles.entries[handle - 1].reset();
      return Outcome(packet, true);
    }
    case 4: {  // create a folder (the security block is the client's: not used)
      // The last part is about to be created, so its parent folder is what gets resolved.
      const auto path = TakePath(packet, 48, false);
      if (!path) return;
      packet.Reset();
      return Outcome(packet, platform::createDirectory(*path));
    }
    case 5: {
      // These four words and the path are all that is taken from the request; the fields between
      // them belong to the client's own address space.
      const uint32_t access = packet.Word(32), share = packet.Word(36), disposition = packet.Word(56),
                     flags = packet.Word(60);
      const auto path = TakePath(packet, 68, true);
      if (!path) {
        // TakePath has left 0 as the result, but for this command failure is all bits set.
        packet.SetResult(static_cast<uint32_t>(kInvalidHandleValue));
        return;
      }
      uint32_t error = 0;
      const int fd = OpenVexilFileBeneath(*path, access, share, disposition, flags, &error);
      packet.Reset();
      if (fd < 0) return Fail(packet, error, static_cast<uint32_t>(kInvalidHandleValue));
      // From here the entry owns the descriptor and closes it if it is not stored.
      auto entry = std::make_unique<VexilHandles::Entry>();
      entry->kind = 1;
      entry->fd = fd;
      packet.SetResult(Enter(handles, std::move(entry)));
      return;
    }
    case 6: {
      // Deletion removes a link itself, so the last part is not followed.
      const auto path = TakePath(packet, 32, false);
      if (!path) return;
      packet.Reset();
      return Outcome(packet, platform::deleteFile(*path));
    }
    case 7: {
      const auto path = TakePath(packet, 32, true);
      if (!path) {
        // As with opening, the 0 from TakePath is replaced, since 0 is not this command's sign of
        // failure.
        packet.SetResult(platform::kInvalidFileAttributes);
        return;
      }
      packet.Reset();
      const uint32_t attributes = platform::fileAttributes(*path);
      packet.SetResult(attributes);
      if (attributes == platform::kInvalidFileAttributes) packet.SetStatus(platform::lastError());
      return;
    }
    case 8: {
      const uint32_t handle = packet.Word(32);
      packet.Reset();
      VexilHandles::Entry* e = Find(handles, handle, 1);
      struct stat st {};
      if (!e) return Fail(packet, platform::kErrorInvalidHandle, 0xFFFFFFFFu);
      if (::fstat(e->fd, &st) != 0) return Fail(packet, ErrorOf(errno), 0xFFFFFFFFu);
      const uint64_t size = static_cast<uint64_t>(st.st_size);
      // The high half goes to word 40 and the low half is the result, so 40000 bytes give 0 and
      // 40000. A low half of 0xFFFFFFFF looks like a failure, and the status tells the two apart.
      packet.SetWord(40, static_cast<uint32_t>(size >> 32));
      packet.SetResult(static_cast<uint32_t>(size));
      return;
    }
    case 9: {
      const uint32_t handle = packet.Word(32);
      packet.Reset();
      VexilHandles::Entry* e = Find(handles, handle, 1);
      struct stat st {};
      if (!e) return Fail(packet, platform::kErrorInvalidHandle);
      if (::fstat(e->fd, &st) != 0) return Fail(packet, ErrorOf(errno));
      PutTime(packet, 40, st.st_mtim);  // the host keeps no creation time: the last write stands in
      // Access and write times sit at 52 and 64, the same places command 13 takes them from.
      PutTime(packet, 52, st.st_atim);
      PutTime(packet, 64, st.st_mtim);
      packet.SetResult(1);
      return;
    }
    case 10: {  // read (the overlapped block is the client's: not used)
      const uint32_t handle = packet.Word(32), count = packet.Word(36);
      packet.Reset();
      VexilHandles::Entry* e = Find(handles, handle, 1);
      if (!e) return Fail(packet, platform::kErrorInvalidHandle);
      // The bytes are read straight into the packet, so the count must be limited before the call.
      if (count > kVexilMaxData) return Fail(packet, platform::kErrorInvalidParameter);
      ssize_t n;
      do {
        n = ::read(e->fd, packet.Bytes() + 72, count);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return Fail(packet, ErrorOf(errno));
      // At the end of the file this is 0 with result 1: the client learns of the end from the
      // count, not from an error.
      packet.SetWord(44, static_cast<uint32_t>(n));
      packet.SetDataLength(static_cast<size_t>(n));
      packet.SetResult(1);
      return;
    }
    case 11: {
      const auto path = TakePath(packet, 32, false);
      if (!path) return;
      packet.Reset();
      return Outcome(packet, platform::removeDirectory(*path));
    }
    case 12: {  // the attributes the client sent are applied
      const uint32_t attributes = packet.Word(32);
      const auto path = TakePath(packet, 36, true);
      if (!path) return;
      packet.Reset();
      return Outcome(packet, platform::setFileAttributes(*path, attributes));
    }
    case 13: {
      const uint32_t handle = packet.Word(32);
      const bool access = packet.Word(48) != 0, write = packet.Word(60) != 0;
      const uint64_t accessTime = packet.Word64(52), writeTime = packet.Word64(64);
      packet.Reset();
      VexilHandles::Entry* e = Find(handles, handle, 1);
      if (!e) return Fail(packet, platform::kErrorInvalidHandle);
      timespec times[2];
      // A time that was not sent becomes UTIME_OMIT, which leaves the file's present value alone.
      const auto toSpec = [](bool given, uint64_t fileTime) {
        timespec t{};
        if (!given) {
          t.tv_nsec = UTIME_OMIT;
          return t;
        }
        const int64_t ns = platform::unixNsFromFileTime(fileTime);
        t.tv_sec = ns / 1000000000;
        t.tv_nsec = ns % 1000000000;
        // Division rounds towards zero, so a time before 1970 can leave a negative remainder,
        // which futimens rejects. For -1 ns, 0 s and -1 ns become -1 s and 999999999 ns.
        if (t.tv_nsec < 0) {
          t.tv_nsec += 1000000000;
          --t.tv_sec;
        }
        return t;
      };
      times[0] = toSpec(access, accessTime);
      times[1] = toSpec(write, writeTime);
      if (::futimens(e->fd, times) != 0) return Fail(packet, ErrorOf(errno));
      packet.SetResult(1);
      return;
    }
    case 14: {
      const uint32_t nameAt = packet.Word(32), targetAt = packet.Word(36);
      // Both offsets count 16-bit characters from byte 40. The sum is made in 64 bits because
      // 0x7FFFFFFF would wrap to byte 38 in 32 bits and look like a place inside the packet.
      const uint64_t nameOffset = 40 + 2ull * nameAt, targetOffset = 40 + 2ull * targetAt;
      std::optional<std::u16string> name, target;
      if (nameAt < kVexilPacketSize && targetAt < kVexilPacketSize) {
        name = PathText(packet, static_cast<size_t>(nameOffset));
        target = PathText(packet, static_cast<size_t>(targetOffset));
      }
      packet.Reset();
      if (!name || !target) return Fail(packet, platform::kErrorInvalidParameter);
      const std::u16string translatedTarget = TranslateVexilPath(*target);
      // The length is measured after translation, the form in which the target is stored.
      const uint32_t error = translatedTarget.size() > kPathChars ? kVexilPathTooLong
                                                                  : CreateShortcut(TranslateVexilPath(*name), translatedTarget);
      packet.SetStatus(error);
      packet.SetResult(error == 0 ? 1 : 0);
      return;
    }
    case 15: {  // write (the overlapped block is the client's: not used)
      const uint32_t handle = packet.Word(32), count = packet.Word(36);
      // The comparison keeps the subtraction from wrapping when the packet is shorter than its
      // fixed part.
      const uint32_t received = total > kVexilFixedSize ? total - kVexilFixedSize : 0;
      VexilHandles::Entry* e = Find(handles, handle, 1);
      if (!e) {
        packet.Reset();
        return Fail(packet, platform::kErrorInvalidHandle);
      }
      // The count is the client's claim; a larger one than the data received would write leftover
      // buffer bytes to the file.
      if (count > kVexilMaxData || count > received) {
        packet.Reset();
        return Fail(packet, platform::kErrorInvalidParameter);
      }
      size_t done = 0;
      uint32_t error = 0;
      // A write may take fewer bytes than offered, so the rest is offered again; an interrupted
      // call is repeated, and one that takes nothing counts as a full disk.
      while (done < count) {
        const ssize_t n = ::write(e->fd, packet.Bytes() + 72 + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          error = n < 0 ? ErrorOf(errno) : platform::kErrorDiskFull;
          break;
        }
        done += static_cast<size_t>(n);
      }
      // Reset waits until here because the data being written lies in the packet itself. The count
      // is reported even after an error, so the client knows how much reached the file.
      packet.Reset();
      packet.SetWord(44, static_cast<uint32_t>(done));
      if (error != 0) return Fail(packet, error);
      packet.SetResult(1);
      return;
    }
    case 29: {
      const auto text = PathText(packet, 588);
      std::optional<std::u16string> pattern;
      if (text) {
        // The last part may hold wildcards, so its folder is what gets resolved: a pattern below a
        // linked folder that leads outside is refused.
        const VexilPath checked = CheckVexilPath(*text, false);
        packet.Reset();
        if (checked.error != 0) {
          // A failed search replies with an empty entry in place of whatever the request carried
          // there.
          WriteFindData(packet, 32, {});
          return Fail(packet, checked.error, 0xFFFFFFFFu);
        }
        pattern = checked.panelPath;
      } else {
        packet.Reset();
        WriteFindData(packet, 32, {});
        return Fail(packet, platform::kErrorInvalidParameter, 0xFFFFFFFFu);
      }
      auto entry = std::make_unique<VexilHandles::Entry>();
      entry->kind = 2;
      platform::FindData found;
      // The entry joins the table only after a first match, so a search without one uses up no
      // handle.
      if (!entry->finder.first(*pattern, &found)) {
        WriteFindData(packet, 32, {});
        return Fail(packet, platform::lastError(), 0xFFFFFFFFu);
      }
      WriteFindData(packet, 32, ToFindData(found));
      packet.SetResult(Enter(handles, std::move(entry)));
      return;
    }
    case 30: {
      const uint32_t handle = packet.Word(32);
      packet.Reset();
      VexilHandles::Entry* e = Find(handles, handle, 2);
      if (!e) return Fail(packet, platform::kErrorInvalidHandle);
      platform::FindData found;
      // Running out of matches is reported as an error, yet the find stays open until command 28
      // or the end of the connection.
      if (!e->finder.next(&found)) return Fail(packet, platform::lastError());
      // The entry starts at 36 here, but at 32 in the reply to command 29.
      WriteFindData(packet, 36, ToFindData(found));
      packet.SetResult(1);
      return;
    }
    case 31: {
      const auto name = PathText(packet, 32);
      packet.Reset();
      if (!name) return Fail(packet, platform::kErrorInvalidParameter);
      const auto file = ShortcutFile(*name);
      if (!file) return Fail(packet, platform::kErrorFileNotFound);
      // The same name mapping and check as for creation, so both commands reach the same file.
      const VexilPath checked = CheckVexilPath(*file, false);
      if (checked.error != 0) return Fail(packet, checked.error);
      return Outcome(packet, platform::deleteFile(checked.panelPath));
    }
    case 32: {
      const auto path = TakePath(packet, 56, true);
      if (!path) return;
      packet.Reset();
      platform::DiskSpace space;
      if (!platform::diskFreeSpace(*path, &space)) return Outcome(packet, false);
      packet.SetWord64(32, space.freeToCaller);
      packet.SetWord64(40, space.total);
      packet.SetWord64(48, space.totalFree);
      packet.SetResult(1);
      return;
    }
    case 35: {  // the panel's files carry no version resource
      const auto path = TakePath(packet, 84, true);
      if (!path) return;
      packet.Reset();
      // Result 0 covers both outcomes: a missing file carries an error in the status, an existing
      // one does not.
      if (platform::fileAttributes(*path) == platform::kInvalidFileAttributes) return Fail(packet, platform::lastError());
      packet.SetResult(0);
      return;
    }
    default:
      packet.Reset();
      packet.SetStatus(kVexilNotServed);
      return;
  }
}

}  // namespace remote
