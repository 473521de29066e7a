#include "platform/module/module.h"

#include <dlfcn.h>

#include <link.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "platform/fs/panel_path.h"
#include "platform/module/detach.h"
#include "platform/module/exports.h"
#include "platform/module/guard.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace platform {

// The attach step runs inside the guard when the program or plug-in that loads has the guard: a weak
// reference, so that loading a library does not bring the guard (and its initial-exec per-thread frame)
// into every plug-in that loads another one (see CMakeLists.txt).
GuardResult runGuarded(void (*fn)(void* context), void* context) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Splits at '\' and '/', dropping empty components.
std::vector<std::string> splitComponents(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || isSeparator(path[i])) {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The entry of `folder` matching `name` without regard to case (an exact spelling wins), or `name` itself
// when there is none, so that a missing component is reported as written.
fs::path matchComponent(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  if (fs::exists(folder / name, ec)) return folder / name;
  std::vector<std::string> matches = entriesNamed(folder, name);
  if (matches.empty()) return folder / name;
  std::sort(matches.begin(), matches.end());
  return folder / matches.front();
}

bool isRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// How many Modules of this copy hold each loaded library: the last one to be freed runs the library's
// detach step. Constant-initialised, no allocation; a library loaded while the table is full is not
// counted and detaches as it is finalised instead (detach.h).
struct Holders {
  void* handle;
  int count;
};
constexpr int kMaxHolders = 256;
std::mutex g_holdersLock;
Holders g_holders[kMaxHolders];

void holdLibrary(void* handle) {
  std::lock_guard<std::mutex> hold(g_holdersLock);
  Holders* free = nullptr;
  for (Holders& h : g_holders) {
    if (h.handle == handle) {
      ++h.count;
      return;
    }
    if (!h.handle && !free) free = &h;
  }
  if (free) *free = Holders{handle, 1};
}

// True when the last counted holder let go.
bool letGoOfLibrary(void* handle) {
  std::lock_guard<std::mutex> hold(g_holdersLock);
  for (Holders& h : g_holders) {
    if (h.handle != handle) continue;
    if (--h.count > 0) return false;
    h = Holders{nullptr, 0};
    return true;
  }
  return false;
}

bool ownSymbol(void* handle, void* entry);

// Runs the library's own detach entry (not one that a library it depends on exports).
void runDetachStep(void* handle) {
  void* entry = ::dlsym(handle, QZ_LIBRARY_DETACH_NAME);
  if (!entry || !ownSymbol(handle, entry)) return;
  reinterpret_cast<void (*)()>(entry)();
}

// True when `entry` is the library's own symbol (not one that a library it depends on exports).
bool ownSymbol(void* handle, void* entry) {
  link_map* library = nullptr;
  link_map* owner = nullptr;
  Dl_info info{};
  return ::dlinfo(handle, RTLD_DI_LINKMAP, &library) == 0 &&
         ::dladdr1(entry, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) != 0 && owner == library;
}

// Runs the library's attach entry, when it has one, inside the guard. Empty when it answered 1 (or has
// none), else the reason the load fails.
std::string runAttachStep(void* handle) {
  void* entry = ::dlsym(handle, QZ_LIBRARY_ATTACH_NAME);
  if (!entry || !ownSymbol(handle, entry)) return {};
  auto attach = reinterpret_cast<int (*)()>(entry);
  int answer = 0;
  if (&runGuarded != nullptr) {
    GuardResult guard = guarded([&] { answer = attach(); });
    if (!guard.ok) return "its start-up failed: " + guard.text;
  } else {
    answer = attach();
  }
  if (answer != 1) return "its start-up refused the load (answer " + std::to_string(answer) + ")";
  return {};
}

}  // namespace

fs::path findFileNoCase(const fs::path& folder, const std::vector<std::string>& candidates,
                        bool (*acceptable)(const fs::path&)) {
  if (!acceptable) acceptable = &isRegularFile;
  std::error_code ec;
  std::vector<std::string> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path().filename().string());
  }
  if (ec) return {};
  std::sort(entries.begin(), entries.end());
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    if (std::binary_search(entries.begin(), entries.end(), candidate) && acceptable(folder / candidate)) {
      return folder / candidate;
    }
    for (const std::string& entry : entries) {
      if (panelNamesEqual(entry, candidate) && acceptable(folder / entry)) return folder / entry;
    }
  }
  return {};
}

std::string fileStem(const std::string& file) {
  size_t dot = file.rfind('.');
  return (dot == std::string::npos || dot == 0) ? file : file.substr(0, dot);
}

bool splitModulePath(std::string_view name, const fs::path& folder, fs::path& outFolder, std::string& outFile,
                     std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (name.empty()) return fail("no file name given");
  if (name.find('\0') != std::string_view::npos) return fail("file name holds a NUL character");
  if (name.size() >= 2 && name[1] == ':')
    return fail("drive-style name \"" + std::string(name) + "\" is not supported");
  if (isSeparator(name.back())) return fail("\"" + std::string(name) + "\" names a folder, not a file");

  std::vector<std::string> parts = splitComponents(name);
  if (parts.empty()) return fail("no file name in \"" + std::string(name) + "\"");
  outFile = parts.back();
  if (outFile == "." || outFile == "..")
    return fail("\"" + std::string(name) + "\" names a folder, not a file");
  parts.pop_back();

  if (name.front() == '\\') {
    // A panel path: the folder part resolves under the panel root.
    std::string folderPart(name.substr(0, name.size() - outFile.size()));
    outFolder = resolvePanelPath(std::string_view(folderPart));
    if (outFolder.empty()) return fail("cannot resolve the panel path \"" + std::string(name) + "\"");
    return true;
  }

  fs::path base;
  if (name.front() == '/') {
    base = "/";
  } else {
    base = folder.empty() ? executableFolder() : folder;
  }
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      base = base.parent_path();
      continue;
    }
    base = matchComponent(base, part);
  }
  outFolder = base;
  return true;
}

fs::path resolveModuleFile(std::string_view name, const fs::path& folder, std::string* error) {
  fs::path dir;
  std::string file;
  std::string why;
  if (!splitModulePath(name, folder, dir, file, &why)) {
    if (error) *error = "cannot load module \"" + std::string(name) + "\": " + why;
    return {};
  }
  std::vector<std::string> candidates{file};
  std::string shared = fileStem(file) + ".so";
  if (!panelNamesEqual(shared, file)) candidates.push_back(shared);

  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    if (error)
      *error = "cannot load module \"" + std::string(name) + "\": folder " + dir.string() + " does not exist";
    return {};
  }
  fs::path found = findFileNoCase(dir, candidates);
  if (found.empty() && error) {
    std::string looked = candidates.size() > 1 ? candidates[0] + " or " + candidates[1] : candidates[0];
    *error = "cannot load module \"" + std::string(name) + "\": no file " + looked + " in " + dir.string();
  }
  return found;
}

Module::~Module() { free(); }

Module::Module(Module&& other) noexcept : handle_(other.handle_), file_(std::move(other.file_)) {
  other.handle_ = nullptr;
  other.file_.clear();
}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    free();
    handle_ = other.handle_;
    file_ = std::move(other.file_);
    other.handle_ = nullptr;
    other.file_.clear();
  }
  return *this;
}

Module Module::load(std::string_view name, std::string* error) { return load(name, fs::path(), error); }

Module Module::load(std::u16string_view name, const fs::path& folder, std::string* error) {
  return load(std::string_view(toUtf8(name)), folder, error);
}

Module Module::load(std::string_view name, const fs::path& folder, std::string* error) {
  Module module;
  fs::path file = resolveModuleFile(name, folder, error);
  if (file.empty()) return module;
  // The attach step runs only for the load that maps the library into the process.
  void* already = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (already) ::dlclose(already);
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    if (error) {
      *error = "cannot load module \"" + std::string(name) + "\" from " + file.string() + ": " +
               (why ? why : "unknown loader error");
    }
    return module;
  }
  if (!already) {
    std::string refused = runAttachStep(handle);
    if (!refused.empty()) {
      runDetachStep(handle);
      ::dlclose(handle);
      if (error) *error = "cannot load module \"" + std::string(name) + "\" from " + file.string() + ": " + refused;
      return module;
    }
  }
  holdLibrary(handle);
  module.handle_ = handle;
  module.file_ = std::move(file);
  return module;
}

void* Module::symbol(std::string_view exportName, std::string* error) const {
  if (!handle_) {
    if (error) *error = "no module loaded (looking for export \"" + std::string(exportName) + "\")";
    return nullptr;
  }
  std::string name(exportName);
  ::dlerror();
  void* address = name.empty() ? nullptr : ::dlsym(handle_, name.c_str());
  if (!address && error) *error = "module " + file_.string() + " has no export \"" + name + "\"";
  return address;
}

bool Module::hasOrdinalTable() const noexcept {
  return handle_ && ::dlsym(handle_, QZ_EXPORT_ORDINAL_TABLE_NAME) != nullptr;
}

void* Module::symbolByOrdinal(uint32_t ordinal, std::string* error) const {
  if (!handle_) {
    if (error) *error = "no module loaded (looking for export ordinal " + std::to_string(ordinal) + ")";
    return nullptr;
  }
  auto* table = static_cast<const PlatformExportOrdinal*>(::dlsym(handle_, QZ_EXPORT_ORDINAL_TABLE_NAME));
  if (!table) {
    if (error) {
      *error = "module " + file_.string() + " has no export ordinal table (looking for ordinal " +
               std::to_string(ordinal) + ")";
    }
    return nullptr;
  }
  // The table ends with {0, nullptr}; the bound only stops a table that lacks its end.
  constexpr size_t kMaxEntries = 65536;
  for (size_t i = 0; i < kMaxEntries && table[i].name != nullptr; ++i) {
    if (table[i].ordinal != ordinal || ordinal == 0) continue;
    void* address = ::dlsym(handle_, table[i].name);
    if (!address && error) {
      *error = "module " + file_.string() + " maps ordinal " + std::to_string(ordinal) + " to \"" +
               table[i].name + "\", which it does not export";
    }
    return address;
  }
  if (error) *error = "module " + file_.string() + " has no export ordinal " + std::to_string(ordinal);
  return nullptr;
}

bool Module::free(std::string* error) noexcept {
  if (!handle_) return true;
  void* handle = handle_;
  handle_ = nullptr;
  if (letGoOfLibrary(handle)) runDetachStep(handle);
  bool ok = ::dlclose(handle) == 0;
  if (!ok && error) {
    const char* why = ::dlerror();
    try {
      *error = "cannot unload module " + file_.string() + ": " + (why ? why : "unknown loader error");
    } catch (...) {
    }
  }
  file_.clear();
  return ok;
}

// Added for libraries that look for files beside themselves.
std::filesystem::path moduleFileOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  std::filesystem::path file(info.dli_fname);
  std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  return ec ? file : absolute.lexically_normal();
}

}  // namespace platform
