/*
 * Locates the files of the project folder, checks that the required ones are there, and loads the
 * window geometry, with a few directory helpers beside. The path getters share one locked cache,
 * which builds a path on first request and keeps it until FreeAll. The geometry getters only
 * return what the last Load or Reset left in a global; before that they give the defaults, -1 for
 * position and size. Load reads the file through CProjectFile and passes the result through Clamp,
 * so callers should load before they ask.
 */
#include "hmi/base/project_folder.h"

#include <mutex>
#include <optional>

#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "platform/fs/file.h"
#include "platform/window/screen.h"

namespace hmi {
namespace project_folder_impl {

std::u16string ProjectFolderText() { return GetProjectFolder(); }

// Joins the two parts as they are, so the folder must already end in a backslash.
bool ExistsInProject(const std::u16string& folder, std::u16string_view name) {
  const std::u16string path = folder + std::u16string(name);
  return FileExists(path.c_str());
}

// The -1 values stand for "not given": Clamp turns them into position 0 and the rest of the
// screen.
struct Geometry {
  int32_t version = CWindowGeometry::kDefaultFormatVersion;
  int32_t left = -1;
  int32_t top = -1;
  int32_t width = -1;
  int32_t height = -1;
};
Geometry g_geometry;
int32_t g_testScreenWidth = 0;
int32_t g_testScreenHeight = 0;

enum PathIndex { kAlmGroup, kTags, kDevice, kLogGroup, kLocAlias, kRemAlias, kAppScript, kPathCount };

struct CachedPaths {
  std::mutex lock;
  std::optional<std::u16string> paths[kPathCount];
};

CachedPaths& Cache() {
  static CachedPaths* cache = new CachedPaths;  // lives to the end of the process
  return *cache;
}

// The returned pointer refers to the cached string itself and is good only until FreeAll. The lock
// guards the lookup, not the caller's later use of the text.
const char16_t* CachedPath(PathIndex index, std::u16string_view fileName) {
  CachedPaths& c = Cache();
  std::lock_guard hold(c.lock);
  std::optional<std::u16string>& slot = c.paths[index];
  if (!slot) {
    const std::u16string folder = ProjectFolderText();
    // The given file name is ignored here. Tags.txt wins when both files exist, and Tags.bin is
    // the answer when neither does; the choice then stands until FreeAll, even if the files
    // change.
    if (index == kTags) {
      slot = folder + (ExistsInProject(folder, u"Tags.txt") ? u"Tags.txt" : u"Tags.bin");
    } else {
      slot = folder + std::u16string(fileName);
    }
  }
  return slot->c_str();
}

}  // namespace project_folder_impl

// An absent folder is reported alone, since no file in it could be found either. Otherwise the
// missing names are joined, for example "App.txt, Log.txt". The text is also written on success,
// when it is empty.
bool CheckProjectFiles(std::u16string* missing) {
  std::u16string absent;
  std::u16string folder = project_folder_impl::ProjectFolderText();
  std::u16string bare = folder;
  // The folder is tested without its closing backslash. For the root, "\" becomes empty here, so
  // the test below puts the backslash back.
  if (!bare.empty() && bare.back() == u'\\') bare.pop_back();
  if (folder.empty() || !IsDirectory(bare.empty() ? std::u16string_view(u"\\") : std::u16string_view(bare))) {
    absent = kMissingProjectFolder;
  } else {
    if (folder.back() != u'\\') folder += u'\\';
    auto add = [&absent](std::u16string_view name) {
      if (!absent.empty()) absent += u", ";
      absent += name;
    };
    // Either form of the tag table is enough; the four files after it count only under their .txt
    // names.
    if (!project_folder_impl::ExistsInProject(folder, u"Tags.bin") &&
        !project_folder_impl::ExistsInProject(folder, u"Tags.txt"))
      add(u"Tags.bin (or Tags.txt)");
    for (std::u16string_view name : {u"App.txt", u"Alarm.txt", u"Log.txt", u"Window.txt"})
      if (!project_folder_impl::ExistsInProject(folder, name)) add(name);
  }
  if (missing != nullptr) *missing = absent;
  return absent.empty();
}

void CWindowGeometry::Reset() { project_folder_impl::g_geometry = project_folder_impl::Geometry{}; }

void CWindowGeometry::Load() {
  int32_t w = project_folder_impl::g_testScreenWidth;
  int32_t h = project_folder_impl::g_testScreenHeight;
  // The test size is used only when both numbers are positive; otherwise the real screen is asked.
  if (w <= 0 || h <= 0) {
    const platform::Size size = platform::screenSize();
    w = size.cx;
    h = size.cy;
  }
  Load(w, h);
}

// Works on a local copy that starts from the defaults and is stored at the end, so nothing of an
// earlier load survives. With no file on an 800 x 480 screen the result is 0, 0, 800, 480. A
// readable version is kept even when the four numbers after it are not.
void CWindowGeometry::Load(int32_t screenWidth, int32_t screenHeight) {
  project_folder_impl::Geometry geometry;
  CProjectFile file(BuildProjectFilePath(u"Geometry.txt"), kOpenRead | kOpenExisting, 3, kEncodingAnsi);
  if (file.IsOpen()) {
    int32_t version = 0;
    file.ReadInt(version);
    if (file.IsGood()) {
      geometry.version = version;
      int32_t values[4] = {0, 0, 0, 0};
      // One check after the loop covers all four values, because a later number read does not
      // clear an earlier error.
      for (int32_t& v : values) file.ReadInt(v);
      // A file that breaks off or holds something else than numbers keeps the defaults.
      if (file.IsGood()) {
        geometry.left = values[0];
        geometry.top = values[1];
        geometry.width = values[2];
        geometry.height = values[3];
      }
    }
  }
  Clamp(geometry.left, geometry.top, geometry.width, geometry.height, screenWidth, screenHeight);
  project_folder_impl::g_geometry = geometry;
}

// Position is corrected before size, because the size limits depend on it. On a screen 800 wide,
// left 790 exceeds 780 and becomes 0, while left 780 stays and a width of 100 is cut to 20. A
// width or height of 0 is left as it is.
void CWindowGeometry::Clamp(int32_t& left, int32_t& top, int32_t& width, int32_t& height, int32_t w,
                            int32_t h) {
  // Sums in 64 bits: a huge width must not wrap round to a small one.
  if (left < 0 || int64_t{left} > int64_t{w} - 20) left = 0;
  if (top < 0 || int64_t{top} > int64_t{h} - 20) top = 0;
  if (width < 0 || int64_t{left} + width > w) width = w - left;
  if (height < 0 || int64_t{top} + height > h) height = h - top;
}

int32_t CWindowGeometry::GetFormatVersion() { return project_folder_impl::g_geometry.version; }
int32_t CWindowGeometry::GetLeft() { return project_folder_impl::g_geometry.left; }
int32_t CWindowGeometry::GetTop() { return project_folder_impl::g_geometry.top; }
int32_t CWindowGeometry::GetWidth() { return project_folder_impl::g_geometry.width; }
int32_t CWindowGeometry::GetHeight() { return project_folder_impl::g_geometry.height; }

// Affects the next Load without arguments; geometry already loaded is not clamped again.
void SetScreenSizeForTests(int32_t width, int32_t height) {
  project_folder_impl::g_testScreenWidth = width;
  project_folder_impl::g_testScreenHeight = height;
}

const char16_t* CProjectPaths::GetAlmGroupFile() {
  return project_folder_impl::CachedPath(project_folder_impl::kAlmGroup, u"AlmGroup.txt");
}
const char16_t* CProjectPaths::GetTagsFile() {
  return project_folder_impl::CachedPath(project_folder_impl::kTags, u"Tags.txt");
}
const char16_t* CProjectPaths::GetDeviceFile() {
  return project_folder_impl::CachedPath(project_folder_impl::kDevice, u"Device.txt");
}
const char16_t* CProjectPaths::GetLogGroupFile() {
  return project_folder_impl::CachedPath(project_folder_impl::kLogGroup, u"LogGroup.txt");
}
const char16_t* CProjectPaths::GetLocAliasFile() {
  return project_folder_impl::CachedPath(project_folder_impl::kLocAlias, u"LocAlias.txt");
}
const char16_t* CProjectPaths::GetRemAliasFile() {
  return project_folder_impl::CachedPath(project_folder_impl::kRemAlias, u"RemAlias.txt");
}
const char16_t* CProjectPaths::GetAppScriptFile() {
  return project_folder_impl::CachedPath(project_folder_impl::kAppScript, u"Appscr.txt");
}

// Ends the life of every pointer the getters handed out. A changed project folder shows in a
// getter's path only once its slot has been emptied here.
void CProjectPaths::FreeAll() {
  project_folder_impl::CachedPaths& c = project_folder_impl::Cache();
  std::lock_guard hold(c.lock);
  for (auto& p : c.paths) p.reset();
}

// Adds the backslash only where it is missing; an empty folder gives a path from the root, such as
// "\App.txt".
std::u16string BuildProjectFilePath(std::u16string_view fileName) {
  std::u16string path = project_folder_impl::ProjectFolderText();
  if (path.empty() || path.back() != u'\\') path += u'\\';
  path += fileName;
  return path;
}

// Never delivers a cut path: when the text and its NUL do not fit, the buffer holds an empty
// string. "\App.txt" has 8 characters and needs a capacity of 9.
bool BuildProjectFilePath(const char16_t* fileName, char16_t* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return false;
  buffer[0] = 0;
  if (!fileName) return false;
  const std::u16string path = BuildProjectFilePath(std::u16string_view(fileName));
  if (path.size() + 1 > capacity) return false;
  path.copy(buffer, path.size());
  buffer[path.size()] = 0;
  return true;
}

bool IsDirectory(std::u16string_view path) {
  const uint32_t attributes = platform::fileAttributes(path);
  // The failure value is ruled out first, so that its bits are not taken for attributes.
  return attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeDirectory);
}

bool CreateDirectoryPath(std::u16string_view path) {
  if (path.size() > kPathBufferChars - 1) return false;
  if (IsDirectory(path)) return true;
  std::u16string copy(path);
  // The added backslash lets the loop reach the last folder too: "\A\B" yields an empty part,
  // which is skipped, then "\A" and "\A\B". Folders made before a failure stay.
  copy += u'\\';
  for (size_t i = copy.find(u'\\'); i != std::u16string::npos; i = copy.find(u'\\', i + 1)) {
    const std::u16string_view part(copy.data(), i);
    if (part.empty() || part.back() == u':') continue;
    if (IsDirectory(part)) continue;
    if (!platform::createDirectory(part)) return false;
  }
  return true;
}

// The pattern and deleteFiles govern the top level only; matching subfolders are emptied
// completely. With "\P\*.*" and false, the files directly in "\P" stay, but its subfolders go with
// all their files.
void DeleteFolderTree(std::u16string_view pattern, bool deleteFiles) {
  const size_t slash = pattern.rfind(u'\\');
  const std::u16string folder(pattern.substr(0, slash == std::u16string_view::npos ? 0 : slash + 1));
  for (const platform::FindData& entry : platform::findFiles(pattern)) {
    // Following these two entries would lead the recursion back into this folder or up into its
    // parent.
    if (entry.name == u"." || entry.name == u"..") continue;
    const std::u16string path = folder + entry.name;
    if (entry.attributes & platform::kFileAttributeDirectory) {
      DeleteFolderTree(path + u"\\*.*", true);
      platform::removeDirectory(path);
    } else if (deleteFiles) {
      platform::deleteFile(path);
    }
  }
}

}  // namespace hmi
