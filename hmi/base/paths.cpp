/*
 * Works out where the program and its project lie and builds the folder paths named after the
 * project. Everything starts from the module file name: Project.txt is looked up beside it, and
 * relative project folders are resolved against it. One process-wide state holds the results
 * behind one lock; ReadProjectFolder drops what belonged to the previous project, and the program
 * folder and project id are then filled on first request. The lock is not recursive, so public
 * functions take it, the internal helpers expect it to be held already, and it is released while
 * folders are created or a message is shown.
 */
#include "hmi/base/paths.h"

#include <mutex>
#include <optional>

#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/string_table.h"
#include "platform/controls/dialog.h"
#include "platform/fs/panel_path.h"
#include "platform/panel/panel_root.h"
#include "platform/panelsys/panel_sys.h"
#include "platform/text/utf.h"

namespace hmi {
namespace paths_impl {

// Built-in wording of the texts used here, for when the text library is not loaded.
constexpr std::u16string_view kBuiltInProjectRecordCaption = u"Project folder";
constexpr std::u16string_view kBuiltInProjectRecordMissing =
    u"The project folder record Project.txt was not found beside the program. The project cannot start.";

// The values index PathState::builders; kBuilderCount gives its size and has to stay last.
enum Builder { kProjectBuilder, kRootBuilder, kSpecialBuilder, kBuilderCount };

// The other fields are read and written with `lock` held. Several public functions return pointers
// into them after the lock is released, so replacing a text here ends the life of pointers handed
// out earlier.
struct PathState {
  std::mutex lock;
  std::u16string moduleOverride;  // tests
  bool programBufferFilled = false;
  char16_t programBuffer[kPathBufferChars] = {};
  size_t fileNamePos = 0;  // where the file-name part of programBuffer begins
  // No value means not computed yet. An empty text is a real result, for a module name without a
  // backslash.
  std::optional<std::u16string> programFolder;
  std::u16string projectFolder;
  // A separate flag is needed because an empty id is a possible result: "%x" is cut to nothing.
  bool projectIdRead = false;
  std::u16string projectId;
  // One slot for each builder, so a call of one builder leaves the texts of the others alone.
  std::optional<std::u16string> builders[kBuilderCount];
};

// The local static is initialised once even when threads race for it. As the object is never
// deleted, code that runs during program exit can still take the lock.
PathState& State() {
  static PathState* state = new PathState;  // lives to the end of the process
  return *state;
}

// An empty text from the table counts as missing, so a caller that passes a non-empty wording gets
// a non-empty text back.
std::u16string TextOr(uint32_t id, std::u16string_view builtIn) {
  if (CStringTable::IsLoaded()) {
    std::u16string text = CStringTable::Get(id);
    if (!text.empty()) return text;
  }
  return std::u16string(builtIn);
}

// Takes the test override first, then the panel path of the executable, then the installed folder
// with the executable's own name. Nothing is cached here. The caller holds the lock.
std::u16string ComputeModuleFileName(const PathState& s) {
  std::u16string name;
  if (!s.moduleOverride.empty()) {
    name = s.moduleOverride;
  } else {
    const std::filesystem::path exe = platform::executablePath();
    if (!exe.empty()) name = platform::toPanelPath(exe);
    // An empty result or the bare root names no program file, so the installed place is used
    // instead.
    if (name.empty() || name == u"\\") {
      std::u16string file = exe.empty() ? std::u16string() : platform::fromUtf8(exe.filename().string());
      if (file.empty()) file = u"Runtime.exe";
      name = std::u16string(kInstalledProgramFolder) + file;
    }
  }
  // Leaves at most 259 characters, which lets FillProgramBuffer copy the name and its terminator
  // without a further check.
  if (name.size() > kPathBufferChars - 1) name.resize(kPathBufferChars - 1);
  return name;
}

// Fills the program buffer with the module file name once. Caller holds the lock.
void FillProgramBuffer(PathState& s) {
  if (s.programBufferFilled) return;
  const std::u16string name = ComputeModuleFileName(s);
  name.copy(s.programBuffer, name.size());
  s.programBuffer[name.size()] = 0;
  size_t pos = name.rfind(u'\\');
  // A '/' counts only when there is no backslash at all. "bin/tools/Runtime" gives the position
  // 10, just after the second slash, and "Runtime" gives 0.
  if (pos == std::u16string::npos) pos = name.rfind(u'/');
  s.fileNamePos = pos == std::u16string::npos ? 0 : pos + 1;
  s.programBufferFilled = true;
}

// Computed from the module name and not taken from programBuffer, whose tail GetProgramFilePath
// overwrites. The last backslash is kept, and '/' is not treated as a separator here. The caller
// holds the lock.
const std::u16string& ProgramFolderLocked(PathState& s) {
  if (!s.programFolder) {
    const std::u16string name = ComputeModuleFileName(s);
    const size_t pos = name.rfind(u'\\');
    s.programFolder = pos == std::u16string::npos ? std::u16string() : name.substr(0, pos + 1);
  }
  return *s.programFolder;
}

// A project folder beginning with '.' is relative to the program's folder. Leading segments that end
// with '.' are walked: ".." goes one level up, "." (or any other segment ending in a single '.')
// counts nothing, and a longer segment ending in ".." leaves the folder as written. The module file
// name then loses (levels + 1) components; when it runs out of them the folder is left as written.
std::u16string ResolveRelativeFolder(const std::u16string& folder, const std::u16string& moduleName) {
  if (folder.empty() || folder[0] != u'.') return folder;
  int levels = 0;
  size_t rest = std::u16string::npos;  // index of the backslash ending the last dot segment
  size_t start = 0;
  for (;;) {
    const size_t end = folder.find(u'\\', start);
    // Only segments closed by a backslash are examined. ReadProjectFolder adds the trailing one
    // first, so a plain ".." still counts as a level.
    if (end == std::u16string::npos) break;
    const std::u16string_view segment(folder.data() + start, end - start);
    // The walk stops at the first ordinary segment and later dots stay in the text: ".\P\..\Q\"
    // keeps "\P\..\Q\".
    if (segment.empty() || segment.back() != u'.') break;
    if (segment == u"..") {
      ++levels;
    } else if (segment.size() > 2 && segment.ends_with(u"..")) {
      return folder;
    }
    rest = end;
    start = end + 1;
  }
  std::u16string base = moduleName;
  // The extra pass removes the file name itself. For "..\Project\" and "\Flash
  // Storage\A\Runtime.exe", levels is 1, so two passes leave "\Flash Storage".
  for (int i = 0; i <= levels; ++i) {
    const size_t pos = base.rfind(u'\\');
    if (pos == std::u16string::npos) return folder;
    base.resize(pos);
  }
  // A folder such as ".hidden\" has no dot segment to drop: it lies in the program folder itself.
  if (rest == std::u16string::npos) return base + u'\\' + folder;
  // `rest` points at a backslash and `base` no longer ends with one, so exactly one separator
  // joins them: "\Flash Storage" and "\Project\".
  return base + folder.substr(rest);
}

std::u16string IdForFolders(PathState& s);

// Replaces the builder's previous text, so the pointer from its last call must no longer be used.
// The caller holds the lock.
const char16_t* StoreBuilder(PathState& s, Builder which, std::u16string text) {
  s.builders[which] = std::move(text);
  return s.builders[which]->c_str();
}

// The project id read under the lock. Caller holds the lock.
const std::u16string& ProjectIdLocked(PathState& s) {
  if (s.projectIdRead) return s.projectId;
  std::u16string id;
  bool have = false;
  CProjectFile file(s.projectFolder + u"ProjectID.txt", kOpenRead | kOpenExisting, 3, kEncodingAnsi);
  if (file.IsOpen()) {
    int32_t version = 0;
    // The number has to parse for the id to be accepted, but its value is not looked at.
    file.ReadInt(version);
    if (file.IsGood()) {
      file.ReadString(id);
      // An id of 256 characters or more is not shortened but replaced by the default; 255 is the
      // longest one accepted.
      have = file.IsGood() && !id.empty() && id.size() < kProjectIdChars;
    }
  }
  if (!have) id = TextOr(kTextDefaultProjectId, kBuiltInProjectId);
  // Affects only the default text, since an id from the file is already short enough.
  if (id.size() > kProjectIdChars - 1) id.resize(kProjectIdChars - 1);
  const size_t percent = id.find(u'%');
  if (percent != std::u16string::npos) id.resize(percent);
  s.projectId = std::move(id);
  s.projectIdRead = true;
  return s.projectId;
}

// Works on a copy, so GetProjectId still returns the id with its blanks.
std::u16string IdForFolders(PathState& s) {
  std::u16string id = ProjectIdLocked(s);
  if (id.size() > kProjectIdChars - 1) id.resize(kProjectIdChars - 1);
  for (char16_t& c : id)
    if (c == u' ') c = u'_';
  return id;
}

// An empty text becomes "\", the panel root.
void EnsureTrailingBackslash(std::u16string& text) {
  if (text.empty() || text.back() != u'\\') text += u'\\';
}

}  // namespace paths_impl

std::u16string GetModuleFileName() {
  paths_impl::PathState& s = paths_impl::State();
  std::lock_guard hold(s.lock);
  return paths_impl::ComputeModuleFileName(s);
}

// Only the program buffer and the program folder follow the new name. A project folder already
// resolved against the old name stays until ReadProjectFolder runs again.
void SetModuleFileNameForTests(std::u16string_view path) {
  paths_impl::PathState& s = paths_impl::State();
  std::lock_guard hold(s.lock);
  s.moduleOverride = std::u16string(path);
  s.programBufferFilled = false;
  s.programFolder.reset();
}

const char16_t* GetProgramFilePath(const char16_t* fileName) {
  paths_impl::PathState& s = paths_impl::State();
  std::lock_guard hold(s.lock);
  paths_impl::FillProgramBuffer(s);
  size_t at = s.fileNamePos;
  // Writing starts at the same position in every call, so a new name replaces the previous one.
  // The loop leaves the last element free for the terminator.
  if (fileName)
    for (; *fileName && at + 1 < kPathBufferChars; ++fileName) s.programBuffer[at++] = *fileName;
  s.programBuffer[at] = 0;
  return s.programBuffer;
}

const char16_t* GetProgramFolder() {
  paths_impl::PathState& s = paths_impl::State();
  std::lock_guard hold(s.lock);
  return paths_impl::ProgramFolderLocked(s).c_str();
}

const char16_t* GetProjectFolder() {
  paths_impl::PathState& s = paths_impl::State();
  std::lock_guard hold(s.lock);
  return s.projectFolder.c_str();
}

bool ReadProjectFolder(const char16_t* path) {
  paths_impl::PathState& s = paths_impl::State();
  std::unique_lock hold(s.lock);
  // Cleared before anything can fail, which is why each return of false leaves an empty project
  // folder.
  s.projectFolder.clear();
  for (auto& b : s.builders) b.reset();
  s.programFolder.reset();
  s.projectId.clear();
  s.projectIdRead = false;
  // Released before calling other modules: a call from there back into this one would otherwise
  // lock the same mutex twice.
  hold.unlock();
  // The cached file paths belong to the previous folder.
  CProjectPaths::FreeAll();

  std::u16string folder;
  if (path && *path) {
    folder = path;
  } else {
    hold.lock();
    const std::u16string record = paths_impl::ProgramFolderLocked(s) + u"Project.txt";
    hold.unlock();
    CProjectFile file(record, kOpenRead | kOpenExisting, 3, kEncodingAnsi);
    if (!file.IsOpen()) {
      ShowMessageBox(platform::kNoWindow,
                     paths_impl::TextOr(kTextProjectRecordMissing, paths_impl::kBuiltInProjectRecordMissing),
                     paths_impl::TextOr(kTextProjectRecordCaption, paths_impl::kBuiltInProjectRecordCaption),
                     platform::kMessageBoxIconExclamation, false);
      return false;
    }
    int32_t version = 0;
    file.ReadInt(version);
    if (!file.IsGood()) return false;
    file.ReadString(folder);
    if (!file.IsGood()) return false;
  }
  // Must come before resolving, because ResolveRelativeFolder counts only segments that end with a
  // backslash.
  paths_impl::EnsureTrailingBackslash(folder);
  hold.lock();
  s.projectFolder = paths_impl::ResolveRelativeFolder(folder, paths_impl::ComputeModuleFileName(s));
  return true;
}

const char16_t* GetProjectId() {
  paths_impl::PathState& s = paths_impl::State();
  std::lock_guard hold(s.lock);
  return paths_impl::ProjectIdLocked(s).c_str();
}

bool FileExists(const char16_t* path) {
  if (!path) return false;
  platform::File file;
  // Opening is the test, so a file that exists but cannot be opened for reading counts as absent.
  return file.open(path, platform::FileAccess::Read, platform::Disposition::OpenExisting);
}

bool GetFileLastWriteTime(const char16_t* path, platform::FileTime* lastWrite) {
  if (!path) return false;
  platform::File file;
  // On failure *lastWrite keeps the caller's value.
  if (!file.open(path, platform::FileAccess::Read, platform::Disposition::OpenExisting)) return false;
  platform::FileTime time = 0;
  file.times(nullptr, nullptr, &time);
  if (lastWrite) *lastWrite = time;
  return true;
}

const char16_t* BuildProjectFolderPath(const char16_t* subFolder, bool create) {
  paths_impl::PathState& s = paths_impl::State();
  std::unique_lock hold(s.lock);
  // No separator is put between sub-folder and id. With the id "Plant_7", "Logs\" gives
  // "Logs\Plant_7", while "Logs" would give "LogsPlant_7".
  std::u16string text = s.projectFolder + (subFolder ? subFolder : u"") + paths_impl::IdForFolders(s);
  hold.unlock();
  if (create) CreateDirectoryPath(text);
  text += u'\\';
  hold.lock();
  return paths_impl::StoreBuilder(s, paths_impl::kProjectBuilder, std::move(text));
}

const char16_t* BuildRootFolderPath(const char16_t* subFolder, bool create) {
  paths_impl::PathState& s = paths_impl::State();
  std::unique_lock hold(s.lock);
  std::u16string text = u"\\";
  if (subFolder) text += subFolder;
  // Unlike in the other two builders, the id is part of the path only when the folder is to be
  // made.
  if (create) {
    text += paths_impl::IdForFolders(s);
    hold.unlock();
    CreateDirectoryPath(text);
    hold.lock();
  }
  paths_impl::EnsureTrailingBackslash(text);
  return paths_impl::StoreBuilder(s, paths_impl::kRootBuilder, std::move(text));
}

const char16_t* BuildSpecialFolderPath(const char16_t* subFolder, bool create) {
  std::u16string text = GetSpecialFolderName();
  paths_impl::PathState& s = paths_impl::State();
  std::unique_lock hold(s.lock);
  if (text.empty()) {
    // The previous text is dropped as well, so a pointer from an earlier call ends here too.
    s.builders[paths_impl::kSpecialBuilder].reset();
    return nullptr;
  }
  paths_impl::EnsureTrailingBackslash(text);
  if (subFolder) text += subFolder;
  text += paths_impl::IdForFolders(s);
  if (create) {
    hold.unlock();
    CreateDirectoryPath(text);
    hold.lock();
  }
  text += u'\\';
  return paths_impl::StoreBuilder(s, paths_impl::kSpecialBuilder, std::move(text));
}

std::u16string GetSpecialFolderName() { return platform::folderName(platform::kStorageFolderId); }

// Keeps the program buffer and the test override. The program folder and the id fill again on
// request, but the project folder stays empty until ReadProjectFolder runs.
void FreePaths() {
  paths_impl::PathState& s = paths_impl::State();
  std::lock_guard hold(s.lock);
  s.projectFolder.clear();
  s.projectFolder.shrink_to_fit();
  s.programFolder.reset();
  for (auto& b : s.builders) b.reset();
  s.projectId.clear();
  s.projectIdRead = false;
}

}  // namespace hmi
