// The class "File I/O": copy, move, rename and delete files, with wildcards in the source name, or only
// announce in a message box what would be done (the demonstration mode); and the library's shared file
// helpers (file_helpers.h).
//
// Paths are panel paths: they resolve below the panel root, never above it.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "hmi/base/hmi_messages.h"
#include "platform/controls/dialog.h"
#include "platform/fs/file.h"
#include "platform/text/format.h"
#include "scripts/Morvane/file_helpers.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/startup.h"
#include "scripts/Morvane/tag_text.h"

namespace morvane {
namespace {

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

// Texts by id of the demonstration box and of the folder tree copy.
constexpr uint32_t kTextWouldCopy = 9;
constexpr uint32_t kTextWouldDelete = 12;
constexpr uint32_t kTextWouldMove = 14;
constexpr uint32_t kTextFolderNotCreated = 20118;
constexpr uint32_t kTextTimeNotSet = 20119;
constexpr uint32_t kTextTimeNotRead = 20120;
constexpr uint32_t kTextFileNotCopied = 20121;

// What the file functions keep from call to call, shared by the scripts of every thread.
struct FileState {
  std::mutex mutex;
  bool demoMode = false;
  int32_t failIfExists = 0;
  ScriptHostWindow lastHost = 0;
};

FileState& State() {
  static FileState state;
  return state;
}

// Set while the announcement box is shown: the file functions called meanwhile (from the box's own message
// loop or from another thread) return at once.
std::atomic<bool> g_boxOpen{false};

// One call's view of the state: its host, the mode and the fail-if-exists flag in force for it.
struct CallContext {
  ScriptHostWindow host = 0;
  bool demo = false;
  int32_t failIfExists = 0;
};

CallContext BeginCall(ScriptHostWindow host, std::optional<int32_t> failIfExists) {
  FileState& s = State();
  std::lock_guard lock(s.mutex);
  s.lastHost = host;
  if (failIfExists) s.failIfExists = *failIfExists;
  return CallContext{host, s.demoMode, s.failIfExists};
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The folder part (up to and including the last separator) and the name part of a path.
std::pair<std::u16string_view, std::u16string_view> SplitPath(std::u16string_view path) {
  size_t at = path.size();
  while (at > 0 && !IsSeparator(path[at - 1])) --at;
  return {path.substr(0, at), path.substr(at)};
}

// Name and extension (without the dot) at the first dot.
std::pair<std::u16string_view, std::u16string_view> SplitName(std::u16string_view name) {
  const size_t dot = name.find(u'.');
  if (dot == std::u16string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The source mapped onto a pattern: '?' takes the source's character at that place, '*' the rest of the
// source and ends the pattern, any other character stays and moves on one place in the source.
std::u16string MapPart(std::u16string_view source, std::u16string_view pattern) {
  std::u16string out;
  size_t at = 0;
  for (char16_t c : pattern) {
    if (c == u'*') {
      if (at < source.size()) out.append(source.substr(at));
      break;
    }
    if (c == u'?') {
      if (at < source.size()) out += source[at];
    } else {
      out += c;
    }
    if (at < source.size()) ++at;
  }
  return out;
}

// The destination name for a found name under the wildcard mapping of the destination's name part.
std::optional<std::u16string> MapDestinationName(std::u16string_view found, std::u16string_view destName) {
  if (destName.empty() || destName.front() == u'.') return u"\\" + std::u16string(found);
  const auto [name, extension] = SplitName(found);
  const auto [namePattern, extensionPattern] = SplitName(destName);
  if (name.size() > kMaxNamePartChars || extension.size() > kMaxNamePartChars ||
      namePattern.size() > kMaxNamePartChars || extensionPattern.size() > kMaxNamePartChars) {
    return std::nullopt;
  }
  std::u16string mapped = MapPart(name, namePattern);
  if (!extension.empty()) {
    mapped += u'.';
    mapped += MapPart(extension, extensionPattern);
  }
  return mapped;
}

// Shows the announcement box on the last host (unless the HMI suppresses boxes or the window is hidden).
void Announce(const CallContext& call, uint32_t textId, std::u16string_view caption, std::u16string_view path,
              std::u16string_view second = {}) {
  bool closed = false;
  if (!g_boxOpen.compare_exchange_strong(closed, true)) return;
  const std::u16string text = platform::formatText(SlotTextCopy(textId), path, second);
  const std::u16string title(caption);
  intptr_t suppressed = 0;
  if (SendToHost(call.host, hmi::WMR_BOXESSUPPRESSED, 0, 0, &suppressed) && suppressed == 0) {
    HostMessageBox(call.host, text.c_str(), title.c_str(),
                   platform::kMessageBoxOk | platform::kMessageBoxIconInformation);
  }
  g_boxOpen.store(false);
}

bool Delete(const CallContext& call, const std::u16string& path) {
  if (call.demo) {
    Announce(call, kTextWouldDelete, u"FileDelete", path);
    return false;
  }
  return FileExists(path) && platform::deleteFile(path);
}

bool Copy(const CallContext& call, const std::u16string& from, const std::u16string& to) {
  if (call.demo) {
    Announce(call, kTextWouldCopy, u"FileCopy", from, to);
    return false;
  }
  return FileExists(from) && platform::copyFile(from, to, call.failIfExists != 0);
}

bool Rename(const CallContext& call, const std::u16string& from, const std::u16string& to) {
  if (call.demo) {
    Announce(call, kTextWouldCopy, u"FileRename", from, to);
    return false;
  }
  return FileExists(from) && platform::moveFile(from, to);
}

// A missing source leaves the destination alone; a move over an existing destination replaces it in one
// rename, so that either the old or the moved file is there at every moment.
bool Move(const CallContext& call, const std::u16string& from, const std::u16string& to) {
  if (call.demo) {
    Announce(call, kTextWouldMove, u"FileMove", from, to);
    return false;
  }
  if (!FileExists(from)) return false;
  if (call.failIfExists != 0) return platform::moveFile(from, to);
  if (FileExists(to)) return platform::replaceFile(from, to);
  return platform::moveFile(from, to);
}

using Operation = bool (*)(const CallContext&, const std::u16string&, const std::u16string&);

// Runs the operation for every entry that matches the source pattern, with the destination's name part
// mapped onto each found name; ends at the first failure. 0 when nothing matched.
bool WalkPattern(const CallContext& call, std::u16string_view source, std::u16string_view destinationArg,
                 Operation operation) {
  if (source.size() > kMaxPathChars || destinationArg.size() > kMaxPathChars) return false;
  std::u16string destination(destinationArg);
  if (platform::fileAttributes(destination) == platform::kFileAttributeDirectory) {
    if (destination.empty() || !IsSeparator(destination.back())) destination += u'\\';
  }
  if (!destination.empty() && IsSeparator(destination.back())) destination += u"*.*";
  if (destination.size() > kMaxPathChars) return false;
  const auto [sourceFolder, sourceName] = SplitPath(source);
  const auto [destinationFolder, destinationName] = SplitPath(destination);
  platform::FileFinder finder;
  platform::FindData entry;
  bool answer = false;
  for (bool found = finder.first(std::u16string(source), &entry); found; found = finder.next(&entry)) {
    const std::optional<std::u16string> mapped = MapDestinationName(entry.name, destinationName);
    if (!mapped) {
      answer = false;
      break;
    }
    const std::u16string from = std::u16string(sourceFolder) + entry.name;
    const std::u16string to = std::u16string(destinationFolder) + *mapped;
    answer = operation(call, from, to);
    if (!answer) break;
  }
  finder.close();
  return answer;
}

// The common form of copy, move and rename: source pattern, destination and (copy and move) the optional
// fail-if-exists number.
int32_t RunWalk(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result, Operation operation,
                bool takesFailIfExists) {
  if (g_boxOpen.load()) return 1;
  const char16_t* source = TextArg(argc, args, 0);
  const char16_t* destination = TextArg(argc, args, 1);
  std::optional<int32_t> failIfExists;
  if (takesFailIfExists) {
    failIfExists = 0;
    if (argc >= 3) {
      // A number that is no 32-bit integer fails the call (nothing done).
      failIfExists = TruncatedInt32(args[2].value.number);
      if (!failIfExists) {
        BeginCall(host, std::nullopt);
        *result = 0.0;
        return 1;
      }
    }
  }
  const CallContext call = BeginCall(host, failIfExists);
  if (source == nullptr || destination == nullptr) return 0;
  *result = WalkPattern(call, source, destination, operation) ? 1.0 : 0.0;
  return 1;
}

}  // namespace

// The copy lives with the library's start-up state (released when the library is detached); while the HMI
// has named none it is asked again.
std::u16string ProjectFolder(ScriptHostWindow host) {
  FileState& s = State();
  std::lock_guard lock(s.mutex);
  std::u16string& cached = CachedProjectFolder();
  if (cached.empty()) {
    const char16_t* folder = nullptr;
    intptr_t answer = 0;
    if (!SendToHost(host, hmi::WMR_GETPROJECTFOLDER, 0, reinterpret_cast<intptr_t>(&folder), &answer)) return {};
    cached = folder != nullptr ? folder : u"";
    if (!cached.empty() && !IsSeparator(cached.back())) cached += u'\\';
  }
  return cached;
}

bool FileExists(std::u16string_view path) {
  platform::File file;
  return file.open(path, platform::FileAccess::Read, platform::Disposition::OpenExisting);
}

bool PathExists(std::u16string_view path) {
  return platform::fileAttributes(path) != platform::kInvalidFileAttributes;
}

bool CreateFolderPath(std::u16string_view path) {
  if (platform::createDirectory(path)) return true;
  if (platform::lastError() != 3) return false;  // not a missing parent
  const size_t cut = path.find_last_of(u"\\/");
  if (cut == std::u16string_view::npos || cut == 0) return false;
  if (!CreateFolderPath(path.substr(0, cut))) return false;
  return platform::createDirectory(path);
}

namespace {

void Fail(int32_t* status, std::u16string* errorText, int32_t code, uint32_t textId, std::u16string_view path) {
  *status = code;
  *errorText = SlotTextCopy(textId);
  *errorText += path;
}

bool IsFolder(std::u16string_view path) {
  const uint32_t attributes = platform::fileAttributes(path);
  return attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory) != 0;
}

void CopyTreeFile(const std::u16string& from, const std::u16string& to, std::u16string_view folder,
                  int64_t timeOffset, int32_t* status, std::u16string* errorText) {
  if (!folder.empty() && !IsFolder(folder) && !CreateFolderPath(folder)) {
    Fail(status, errorText, kTreeCopyFolderFailed, kTextFolderNotCreated, folder);
    return;
  }
  platform::setFileAttributes(to, platform::kFileAttributeNormal);
  if (!platform::copyFile(from, to, false)) {
    Fail(status, errorText, kTreeCopyFileFailed, kTextFileNotCopied, to);
    return;
  }
  const uint32_t attributes = platform::fileAttributes(to);
  platform::setFileAttributes(to, platform::kFileAttributeNormal);
  platform::FileTime written = 0;
  if (!platform::fileTimes(to, nullptr, nullptr, &written)) {
    Fail(status, errorText, kTreeCopyFileFailed, kTextTimeNotRead, to);
  } else {
    const platform::FileTime moved = written + static_cast<uint64_t>(timeOffset);
    if (!platform::setFileTimes(to, nullptr, nullptr, &moved)) {
      Fail(status, errorText, kTreeCopyFileFailed, kTextTimeNotSet, to);
    }
  }
  if (attributes != platform::kInvalidFileAttributes) platform::setFileAttributes(to, attributes);
}

}  // namespace

void CopyFolderTree(std::u16string_view sourceArg, std::u16string_view destinationArg, int64_t timeOffset,
                    int32_t* status, std::u16string* errorText) {
  *status = 0;
  const std::u16string source(sourceArg), destination(destinationArg);
  if (!IsFolder(source)) {
    std::u16string_view folder = SplitPath(destination).first;
    if (folder.size() > 1 && IsSeparator(folder.back())) folder.remove_suffix(1);
    CopyTreeFile(source, destination, folder, timeOffset, status, errorText);
    return;
  }
  for (const platform::FindData& entry : platform::findFiles(source + u"\\*.*")) {
    if (entry.name == u"." || entry.name == u"..") continue;
    const std::u16string from = source + u"\\" + entry.name;
    const std::u16string to = destination + u"\\" + entry.name;
    if ((entry.attributes & platform::kFileAttributeDirectory) != 0) {
      if (!PathExists(to) && !CreateFolderPath(to)) {
        Fail(status, errorText, kTreeCopyFolderFailed, kTextFolderNotCreated, to);
        continue;
      }
      int32_t below = 0;
      std::u16string belowText;
      CopyFolderTree(from, to, timeOffset, &below, &belowText);
      if (below != 0 && *status == 0) {
        *status = below;
        *errorText = belowText;
      }
    } else {
      CopyTreeFile(from, to, destination, timeOffset, status, errorText);
    }
  }
}

int32_t FileCopy(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return RunWalk(host, argc, args, result, &Copy, true);
}

int32_t FileMove(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return RunWalk(host, argc, args, result, &Move, true);
}

int32_t FileRename(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return RunWalk(host, argc, args, result, &Rename, false);
}

int32_t FileDelete(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  if (g_boxOpen.load()) return 1;
  const CallContext call = BeginCall(host, std::nullopt);
  const char16_t* patternArg = TextArg(argc, args, 0);
  if (patternArg == nullptr) return 0;
  const std::u16string_view pattern(patternArg);
  *result = 0.0;
  if (pattern.size() > kMaxPathChars) return 1;
  const std::u16string folder(SplitPath(pattern).first);
  platform::FileFinder finder;
  platform::FindData entry;
  bool answer = false;
  for (bool found = finder.first(std::u16string(pattern), &entry); found; found = finder.next(&entry)) {
    answer = Delete(call, folder + entry.name);
    if (!answer) break;
  }
  finder.close();
  *result = answer ? 1.0 : 0.0;
  return 1;
}

int32_t FileSetDemoMode(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  if (g_boxOpen.load()) return 1;
  FileState& s = State();
  {
    std::lock_guard lock(s.mutex);
    s.lastHost = host;
    s.demoMode = argc >= 1 && args[0].value.number > 0.5;
  }
  *result = 0.0;
  return 1;
}

}  // namespace morvane
