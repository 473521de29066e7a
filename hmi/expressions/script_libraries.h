// The script-function and extension libraries of the HMI: finding and loading them at start-up, the
// reference-counted module cache, their function lists for the line-script compiler, the script engine
// and the main window's extension commands, and their release at shutdown.
//
// Two families, both only from the program's own folders (never the project folder or the working folder):
//   - script libraries: "ScriptFunctions\*.xjs" under the program folder; "Morvane.xjs", the main library,
//     is required (text 7301 when it is missing);
//   - extension libraries: "*.xje" and "*.p2e" (variant 0) or "*.p1e" (variant 1) in the program folder.
// A library's slot is its index in its family; a library that does not load (text 7121) gives its slot to
// the next one, so slots are dense.
//
// Lists handed over are blocks of consecutive 0-terminated UTF-16 strings ended by an empty string. Each
// line of the script function list is a line of a library's table (name, signatures, ordinal) followed
// by "," and the library's slot; a line of the extension function list reads name, kind, ordinal, slot.
//
// Every limit is kept: 32 libraries per family, 4096-byte file lists, the 16384-byte script function list,
// the 4096-byte extension function list, 128 cached modules, cached paths of 255 characters and extension
// names of 33 characters. What does not fit is refused and logged (SetScriptLibraryLog), never cut.
//
// Everything here runs on the GUI thread; nothing is locked. Calls into a library run inside the plug-in
// guard; a library that faults there is logged and contributes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/expressions/script_names.h"
#include "platform/module/module.h"
#include "scripts/Morvane/contract/script_library.h"

namespace hmi {

inline constexpr uint32_t kTextLibraryNotLoaded = 7121;    // path
inline constexpr uint32_t kTextNoMainScriptLibrary = 7301;  // none
inline constexpr uint32_t kTextLibraryStillHeld = 20203;    // path, count
inline constexpr uint32_t kTextLibraryStillHeldCaption = 20204;

inline constexpr int kMaxLibrariesPerFamily = 32;
inline constexpr size_t kFileListBytes = 4096;
inline constexpr size_t kScriptFunctionListBytes = 16384;
inline constexpr size_t kExtensionFunctionListBytes = 4096;
inline constexpr size_t kScriptFunctionListChars = kScriptFunctionListBytes / sizeof(char16_t);
inline constexpr size_t kExtensionFunctionListChars = kExtensionFunctionListBytes / sizeof(char16_t);
inline constexpr int kModuleCacheEntries = 128;
inline constexpr size_t kCachedPathChars = 255;
inline constexpr size_t kExtensionNameChars = 33;

inline constexpr std::u16string_view kMainScriptLibrary = u"Morvane.xjs";
inline constexpr std::u16string_view kScriptLibraryFolder = u"ScriptFunctions\\";
inline constexpr const char* kDisconnectExport = "dbDisconnect";
// The command id of an extension function: 3000 + 32 x slot + (ordinal - 100).
inline constexpr int32_t kFirstExtensionCommand = 3000;
int32_t ExtensionCommandId(int32_t slot, int32_t ordinal);

// A loaded library as the cache holds it; null for none.
using ScriptLibraryHandle = const platform::Module*;

// Where refusals and faults are logged (null: standard error). Returns the previous sink.
using ScriptLibraryLog = void (*)(std::u16string_view text);
ScriptLibraryLog SetScriptLibraryLog(ScriptLibraryLog log);

// ---- File lists: full paths, in the order in which the folder lists them.
class CFileList {
 public:
  // Appends a path when it fits the list's bytes (its terminator and the list's end included); false,
  // logged, when it does not.
  bool Append(std::u16string_view path);
  const std::vector<std::u16string>& Paths() const { return paths_; }

 private:
  std::vector<std::u16string> paths_;
  size_t chars_ = 1;  // the end's empty string
};

// Appends the pattern's folder (up to and including its last backslash) followed by the name of every
// file that the pattern finds. False when a path was refused.
bool AppendFoundFiles(std::u16string_view pattern, CFileList& list);
// "ScriptFunctions\*.xjs" under the program folder.
CFileList ListScriptLibraryFiles();
// "*.xje", then "*.p2e" (variant 0) or "*.p1e" (variant 1), in the program folder.
CFileList ListExtensionLibraryFiles(int32_t variant);

// ---- Module cache.
// Loads a library once per path (compared upper-cased) and counts one more reference; null when it does
// not load, its path is longer than kCachedPathChars or the cache is full (each logged).
ScriptLibraryHandle LoadCachedLibrary(std::u16string_view path);
// Counts one reference less and returns the new count; -1 for a handle that no entry has.
int32_t ReleaseCachedLibrary(ScriptLibraryHandle handle);
// The references of the entry that holds `handle` (-1: none) and the number of entries in use (tests).
int32_t CachedLibraryReferences(ScriptLibraryHandle handle);
int32_t CachedLibraryCount();

// ---- Loading and lists.
// Loads both families once (load flag 1; a family already loaded is left as it is).
void LoadScriptLibraries(int32_t loadFlag, int32_t variant);
// The script function list into the caller's buffer of kScriptFunctionListChars characters.
void BuildScriptFunctionList(char16_t* buffer);
// A new extension function list of kExtensionFunctionListChars characters.
std::unique_ptr<char16_t[]> BuildExtensionFunctionList();
// The strings of a list block, up to its empty string.
std::vector<std::u16string_view> ListLines(const char16_t* block, size_t chars);

// One line of a function list split at its commas: name, second field (signatures or kind), ordinal, slot.
struct FunctionListLine {
  std::u16string_view name;
  std::u16string_view second;
  int32_t ordinal = 0;
  int32_t slot = -1;
};
// False when the line has not four fields with two numbers at the end.
bool ParseFunctionListLine(std::u16string_view line, FunctionListLine* out);

// The handles in slot order, into an array of kMaxLibrariesPerFamily; the count.
int32_t GetScriptLibraryHandles(ScriptLibraryHandle* handles);
int32_t GetExtensionLibraryHandles(ScriptLibraryHandle* handles);
// The name of an extension entry: its file name cut at the first point ("Report" for "...\Report.xje").
std::u16string_view ExtensionLibraryName(int32_t index);
// The index of the first extension whose name equals `name` without regard to case, or -1.
int32_t FindExtensionLibrary(std::u16string_view name);
// Calls the extension library's help export (ordinal 51) with (window, text): 1 when it was there.
int32_t CallExtensionHelp(scriptlib::ScriptHostWindow window, int32_t index, const char16_t* text);
// Calls the export `name` (three words, a pointer) in every script library that has it, in slot order;
// the last result (0 when none had it).
int32_t CallInAllScriptLibraries(const char* exportName, uint32_t a, uint32_t b, uint32_t c, void* pointer);
void DisconnectScriptDatabases();

// ---- Shutdown, in this order.
// "dbDisconnect" in every script library, then one cache reference less for every loaded library.
void ReleaseAllScriptLibraries();
// Unloads every cached library; one still referenced shows text 20203 (path, count; caption 20204) first.
void FreeCachedLibraries();
// Frees the family tables and the cache.
void FreeScriptLibraryLists();

// The loaded script libraries as the line-script compiler and the script engine take them: the lines of
// the script function list (BuildScriptFunctionList) and each function's entry point by slot and ordinal.
// The libraries are those loaded when it is asked (LoadScriptLibraries or CScriptLibraryCache).
class LoadedScriptFunctionList : public IScriptFunctionList {
 public:
  std::vector<std::u16string> ScriptFunctionLines() const override;
  // The export at `ordinal` (100-255) of the script library in `slot`; null when the slot holds no
  // library, the ordinal is outside 100-255 or the library does not export it. Matches the script
  // engine's resolver (the context is unused).
  static scriptlib::ScriptFunction Resolve(void* context, int32_t slot, int32_t ordinal);
};

// The application object's hold on all of this: made at start-up (loads with flag 1 and variant 0),
// deleted at exit (releases and unloads).
class CScriptLibraryCache {
 public:
  CScriptLibraryCache();
  ~CScriptLibraryCache();
  CScriptLibraryCache(const CScriptLibraryCache&) = delete;
  CScriptLibraryCache& operator=(const CScriptLibraryCache&) = delete;
};

}  // namespace hmi
