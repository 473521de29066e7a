// Run-time loading of libraries and plug-ins.
//
// The panel's programs load a library by the file name they know it by ("IpcQz.DLL", "KDV00303.dll",
// "Morvane.xjs", "wqpedit_VEZEV.dll"). Here that name resolves, in a folder, to the shared object built for
// it:
//   1. the name as given, compared case-insensitively with the folder's entries;
//   2. the same stem with ".so" (the build makes <TargetName>.so, no "lib" prefix: "IpcQz.DLL" finds
//      "ipcQz.so"), compared the same way.
// An entry spelled exactly as asked wins over one that differs only in letter case; among entries that
// differ only in letter case the first in byte order is taken.
//
// The folder is the executable's folder unless given. A name with a folder part ("cfb\X.dll", "drv/Y.dll")
// is resolved below that folder, each folder component case-insensitively; an absolute host path
// ("/opt/x/Y.dll") is taken as it is; a panel path ("\Flash Storage\x\Y.dll") resolves under the panel
// root.
//
// Libraries are opened with RTLD_NOW | RTLD_LOCAL: a missing symbol fails the load, and one plug-in's
// symbols never satisfy another's.
//
// Calls into a plug-in belong inside a guard (platform/module/guard.h). Loading and freeing are not
// guarded: the loader holds its lock while it runs a library's constructors, and leaving it by a jump
// would hang every later load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

// The file that `name` stands for in `folder` (see above), or an empty path with the reason in `error`.
// An empty `folder` means the executable's folder.
std::filesystem::path resolveModuleFile(std::string_view name, const std::filesystem::path& folder = {},
                                        std::string* error = nullptr);

// Finds a file in a folder by a list of candidate names, each compared case-insensitively with the
// folder's entries (an exact spelling wins). Folder components of the candidates are not allowed. Returns
// the first candidate found, or an empty path. `acceptable` (optional) filters entries, e.g. executables.
std::filesystem::path findFileNoCase(const std::filesystem::path& folder,
                                     const std::vector<std::string>& candidates,
                                     bool (*acceptable)(const std::filesystem::path&) = nullptr);

// A file name without its last extension ("Runtime.exe" gives "Runtime"); a name without a dot, or
// whose only dot leads it (".profile"), stays whole.
std::string fileStem(const std::string& file);

// Resolves the folder part of `name` against `folder` (case-insensitive per component; a panel path
// under the panel root; an absolute host path as it is). Puts the folder in `outFolder` and the last
// component in `outFile`. Returns false (with `error`) for an empty name, a drive-style name ("C:\x"),
// or a name ending in a separator.
bool splitModulePath(std::string_view name, const std::filesystem::path& folder,
                     std::filesystem::path& outFolder, std::string& outFile, std::string* error);

// The file of the loaded object (program or shared library) that holds `address`, e.g. the address of a
// function of the caller: a library finds its own folder with moduleFileOf((void*)&someFunction). Empty
// when the address lies in no loaded object.
std::filesystem::path moduleFileOf(const void* address);

// A loaded library. Move-only; unloads on destruction.
class Module {
 public:
  Module() noexcept = default;
  ~Module();
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Loads `name` (resolved as above) from the executable's folder or from `folder`. On failure the result
  // is empty and `error` names the file and the loader's reason.
  static Module load(std::string_view name, std::string* error = nullptr);
  static Module load(std::string_view name, const std::filesystem::path& folder,
                     std::string* error = nullptr);
  static Module load(std::u16string_view name, const std::filesystem::path& folder = {},
                     std::string* error = nullptr);

  bool loaded() const noexcept { return handle_ != nullptr; }
  explicit operator bool() const noexcept { return loaded(); }

  // The file the name resolved to (empty when nothing is loaded).
  const std::filesystem::path& file() const noexcept { return file_; }
  // The loader's handle, for code that needs dlinfo() and the like.
  void* nativeHandle() const noexcept { return handle_; }

  // The address of the export `exportName`, or null with the reason in `error`.
  void* symbol(std::string_view exportName, std::string* error = nullptr) const;
  // The address of the export that the library's ordinal table gives `ordinal`, or null with the reason
  // (no table, ordinal not in the table, named export missing) in `error`.
  void* symbolByOrdinal(uint32_t ordinal, std::string* error = nullptr) const;
  // True when the library has an ordinal table.
  bool hasOrdinalTable() const noexcept;

  // Typed look-ups. `Fn` is a function type or a function pointer type:
  //   auto add = module.find<int(int, int)>("Add");
  template <class Fn>
  using FunctionPointer = std::conditional_t<std::is_function_v<Fn>, Fn*, Fn>;

  template <class Fn>
  FunctionPointer<Fn> find(std::string_view exportName, std::string* error = nullptr) const {
    return reinterpret_cast<FunctionPointer<Fn>>(symbol(exportName, error));
  }
  template <class Fn>
  FunctionPointer<Fn> findOrdinal(uint32_t ordinal, std::string* error = nullptr) const {
    return reinterpret_cast<FunctionPointer<Fn>>(symbolByOrdinal(ordinal, error));
  }

  // Unloads the library now; when this is the last Module that holds it, the library's detach step runs
  // first (platform/module/detach.h). Function pointers taken from it become invalid. Returns false (with the
  // reason in `error`) when the loader refused; the module is empty afterwards in every case.
  bool free(std::string* error = nullptr) noexcept;

 private:
  void* handle_ = nullptr;
  std::filesystem::path file_;
};

}  // namespace platform
