/*
 * Finds, loads and calls two families of plug-in libraries, whose functions are reached by export
 * ordinal or export name. Both families keep plain handles into one module cache, which owns the
 * modules and counts their holders. Loading fixes each library's slot, its position in its
 * family's list; the list builders write that slot into every function line, and the line parser
 * and resolver turn it back into a function pointer. Shutdown goes in order: release the counts,
 * free the modules, then drop the lists. All this state is global to the process and is used
 * without a lock.
 */
#include "hmi/expressions/script_libraries.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "platform/controls/dialog.h"
#include "platform/fs/file.h"
#include "platform/module/guard.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"
#include "scripts/Morvane/contract/script_host_calls.h"

namespace hmi {
namespace {

void LogToStandardError(std::u16string_view text) {
  std::fprintf(stderr, "Runtime: %s\n", platform::toUtf8(text).c_str());
}

// Null means standard error, so setting a null log brings back the default.
ScriptLibraryLog g_log = nullptr;

void Log(std::u16string_view text) { (g_log ? g_log : &LogToStandardError)(text); }

// The handle given out is the address of `module` in here. The cache holds entries by pointer, so
// that address stays the same when the vector grows.
struct CacheEntry {
  std::u16string path;  // upper case
  platform::Module module;
  int32_t references = 0;
};

// The position of an entry in its list is the library's slot.
struct ExtensionEntry {
  ScriptLibraryHandle handle = nullptr;
  std::u16string name;
};

// Process-wide, made on first use, freed by FreeScriptLibraryLists.
std::unique_ptr<std::vector<std::unique_ptr<CacheEntry>>> g_cache;
std::unique_ptr<std::vector<ScriptLibraryHandle>> g_scriptLibraries;
std::unique_ptr<std::vector<ExtensionEntry>> g_extensionLibraries;

// Compares addresses and does not read through the handle, so a pointer the cache does not know
// gives null.
CacheEntry* EntryOf(ScriptLibraryHandle handle) {
  if (!g_cache || !handle) return nullptr;
  for (auto& entry : *g_cache) {
    if (&entry->module == handle) return entry.get();
  }
  return nullptr;
}

void ShowWarning(std::u16string_view text) {
  ShowMessageText(platform::kNoWindow, text, platform::kMessageBoxIconWarning, true);
}

void ShowNotLoaded(std::u16string_view path) {
  // A view need not end with a zero, and the format call takes a plain character pointer, so the
  // path is copied first.
  const std::u16string path16(path);
  ShowWarning(platform::formatText(CStringTable::Get(kTextLibraryNotLoaded), path16.c_str()));
}

// Only a backslash separates: "C:\Lib\main.xjs" gives "main.xjs", and a path without one comes
// back whole.
std::u16string_view FileNameOf(std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// Asks a library for its table (export 50) inside the guard. Nothing when it has none or faulted.
std::optional<std::vector<std::u16string>> FunctionTableOf(ScriptLibraryHandle handle) {
  if (!handle) return std::nullopt;
  auto index = handle->findOrdinal<scriptlib::XJFunctionIndexFn>(scriptlib::kOrdinalFunctionIndex);
  if (!index) return std::nullopt;
  std::vector<std::u16string> lines;
  // The lines are copied inside the guard as well, because a wrong count or pointer shows only
  // when the table is read. A null line becomes an empty one; after a fault the lines already
  // copied are dropped.
  platform::GuardResult guard = platform::guarded([&] {
    int32_t count = 0;
    const char16_t* const* table = index(&count);
    for (int32_t i = 0; table && i < count; ++i) lines.emplace_back(table[i] ? table[i] : u"");
  });
  if (!guard.ok) {
    Log(u"The function table of " + platform::fromUtf8(handle->file().string()) + u" is not read: " +
        platform::fromUtf8(guard.text));
    return std::nullopt;
  }
  return lines;
}

// Writes the lines of every library into a block of `capacity` characters; a line that does not fit is
// refused and logged, and the block always ends with its empty string.
void BuildList(const std::vector<ScriptLibraryHandle>& handles, char16_t* block, size_t capacity,
               std::u16string_view which) {
  // Counts characters, terminators included. With a capacity of 10 a first line of 7 just fits (7
  // + 1 + 2), one of 8 does not.
  size_t used = 0;
  for (size_t slot = 0; slot < handles.size(); ++slot) {
    // A library without a table is passed over but keeps its slot number, so the numbers written
    // still index the handle list.
    std::optional<std::vector<std::u16string>> table = FunctionTableOf(handles[slot]);
    if (!table) continue;
    for (const std::u16string& entry : *table) {
      std::u16string line = entry + u"," + platform::fromUtf8(std::to_string(slot));
      // The line, its terminator and the block's end (three zero characters when it is the last).
      if (used + line.size() + 1 + 2 > capacity) {
        Log(u"The " + std::u16string(which) + u" has no room for \"" + line + u"\"; the function is left out.");
        // Goes on instead of stopping, since a shorter line further on may still fit.
        continue;
      }
      std::memcpy(block + used, line.data(), line.size() * sizeof(char16_t));
      used += line.size();
      block[used++] = 0;
    }
  }
  // After a line of 7 in a block of 10, `used` is 8 and only two zeros are written; with the
  // line's own terminator they make three. An empty list starts with the zeros, so a buffer the
  // caller left unset still reads as empty.
  for (int i = 0; i < 3 && used + i < capacity; ++i) block[used + i] = 0;
}

std::vector<ScriptLibraryHandle> ExtensionHandles() {
  std::vector<ScriptLibraryHandle> handles;
  if (g_extensionLibraries) {
    for (const ExtensionEntry& e : *g_extensionLibraries) handles.push_back(e.handle);
  }
  return handles;
}

// Takes digits with an optional leading minus; a lone minus, a plus sign or a blank is refused.
// The limit of ten characters, minus included, keeps the sum well inside 64 bits. `out` is written
// only on success.
bool ParseNumber(std::u16string_view text, int32_t* out) {
  if (text.empty() || text.size() > 10) return false;
  int64_t value = 0;
  bool negative = false;
  size_t i = 0;
  if (text[0] == u'-') {
    negative = true;
    i = 1;
    if (text.size() == 1) return false;
  }
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    value = value * 10 + (text[i] - u'0');
  }
  *out = static_cast<int32_t>(negative ? -value : value);
  return true;
}

}  // namespace

// Each slot has 32 ids, counted from ordinal 100: slot 2 with ordinal 105 gives the first id plus
// 69. The caller must keep to ordinals 100 to 131, as ordinal 132 of slot 0 would give the same id
// as ordinal 100 of slot 1.
int32_t ExtensionCommandId(int32_t slot, int32_t ordinal) {
  return kFirstExtensionCommand + 32 * slot + (ordinal - 100);
}

// Returns the log that was set before, so that a caller can put it back.
ScriptLibraryLog SetScriptLibraryLog(ScriptLibraryLog log) {
  ScriptLibraryLog previous = g_log;
  g_log = log;
  return previous;
}

// ---- File lists.

bool CFileList::Append(std::u16string_view path) {
  // The limit is in bytes and includes a terminator for each path: a path of 10 characters costs
  // 22. A refused path leaves the count as it was, so a shorter one can still be taken.
  const size_t needed = path.size() + 1;
  if ((chars_ + needed) * sizeof(char16_t) > kFileListBytes) {
    Log(u"The file list is full; " + std::u16string(path) + u" is not loaded.");
    return false;
  }
  paths_.emplace_back(path);
  chars_ += needed;
  return true;
}

bool AppendFoundFiles(std::u16string_view pattern, CFileList& list) {
  // The folder keeps its trailing backslash, because it is put straight in front of each found
  // name.
  const size_t slash = pattern.rfind(u'\\');
  const std::u16string_view folder = slash == std::u16string_view::npos ? u"" : pattern.substr(0, slash + 1);
  bool all = true;
  for (const platform::FindData& found : platform::findFiles(pattern)) {
    if (found.attributes & platform::kFileAttributeDirectory) continue;
    // One refused file does not end the search; the result only tells that not all of them fitted.
    if (!list.Append(std::u16string(folder) + found.name)) all = false;
  }
  return all;
}

CFileList ListScriptLibraryFiles() {
  CFileList list;
  AppendFoundFiles(std::u16string(GetProgramFolder()) + std::u16string(kScriptLibraryFolder) + u"*.xjs", list);
  return list;
}

CFileList ListExtensionLibraryFiles(int32_t variant) {
  CFileList list;
  // These come first and so take the lower slots. Of the other two patterns, variant 1 picks the
  // first and every other value the second.
  AppendFoundFiles(GetProgramFilePath(u"*.xje"), list);
  AppendFoundFiles(GetProgramFilePath(variant == 1 ? u"*.p1e" : u"*.p2e"), list);
  return list;
}

// ---- Module cache.

ScriptLibraryHandle LoadCachedLibrary(std::u16string_view path) {
  if (!g_cache) g_cache = std::make_unique<std::vector<std::unique_ptr<CacheEntry>>>();
  if (path.size() > kCachedPathChars) {
    Log(u"The library path " + std::u16string(path) + u" is longer than 255 characters; it is not loaded.");
    return nullptr;
  }
  // The key is in upper case, so two spellings of a path that differ only in case share one
  // module; loading both leaves one entry with two references.
  const std::u16string upper = platform::toUpper(path);
  for (auto& entry : *g_cache) {
    if (entry->path == upper) {
      ++entry->references;
      return &entry->module;
    }
  }
  // Checked after the search, so a full cache still serves the libraries it has. Entries with no
  // references left count as well, since releasing does not remove them.
  if (g_cache->size() >= static_cast<size_t>(kModuleCacheEntries)) {
    Log(u"The library cache is full; " + std::u16string(path) + u" is not loaded.");
    return nullptr;
  }
  std::string error;
  platform::Module module = platform::Module::load(upper, {}, &error);
  if (!module) {
    Log(platform::fromUtf8(error));
    return nullptr;
  }
  // The library reaches the main window through this program's window layer.
  scriptlib::HandHostWindowCalls(module);
  auto entry = std::make_unique<CacheEntry>();
  entry->path = upper;
  entry->module = std::move(module);
  entry->references = 1;
  g_cache->push_back(std::move(entry));
  // The address must come from the stored entry; the local module has been moved from by now.
  return &g_cache->back()->module;
}

// Only lowers the count, and not below 0; the module stays loaded until FreeCachedLibraries. An
// unknown handle gives -1, which differs from 0, a cached library nobody holds.
int32_t ReleaseCachedLibrary(ScriptLibraryHandle handle) {
  CacheEntry* entry = EntryOf(handle);
  if (!entry) return -1;
  if (entry->references > 0) --entry->references;
  return entry->references;
}

int32_t CachedLibraryReferences(ScriptLibraryHandle handle) {
  CacheEntry* entry = EntryOf(handle);
  return entry ? entry->references : -1;
}

int32_t CachedLibraryCount() { return g_cache ? static_cast<int32_t>(g_cache->size()) : 0; }

// ---- Loading.

void LoadScriptLibraries(int32_t loadFlag, int32_t variant) {
  if (loadFlag != 1) return;
  // Stays true when the script list already exists, so a later call does not repeat the warning
  // about the main library.
  bool mainLibraryListed = true;
  // The list is made before anything is loaded, so a family is loaded once even if no file was
  // found, until FreeScriptLibraryLists drops it.
  if (!g_scriptLibraries) {
    g_scriptLibraries = std::make_unique<std::vector<ScriptLibraryHandle>>();
    mainLibraryListed = false;
    const CFileList files = ListScriptLibraryFiles();
    for (const std::u16string& path : files.Paths()) {
      // Tested before the limit and the load: a main library that is present but fails to load
      // gives the warning about loading, not the one about its absence.
      if (platform::equalsNoCase(FileNameOf(path), kMainScriptLibrary)) mainLibraryListed = true;
      if (g_scriptLibraries->size() >= static_cast<size_t>(kMaxLibrariesPerFamily)) {
        Log(u"More than 32 script libraries; " + path + u" is not loaded.");
        continue;
      }
      ScriptLibraryHandle handle = LoadCachedLibrary(path);
      if (!handle) {
        ShowNotLoaded(path);
        continue;
      }
      // A library that failed takes no slot: if the second of three fails, the third gets slot 1.
      g_scriptLibraries->push_back(handle);
    }
  }
  if (!g_extensionLibraries) {
    g_extensionLibraries = std::make_unique<std::vector<ExtensionEntry>>();
    const CFileList files = ListExtensionLibraryFiles(variant);
    for (const std::u16string& path : files.Paths()) {
      if (g_extensionLibraries->size() >= static_cast<size_t>(kMaxLibrariesPerFamily)) {
        Log(u"More than 32 extension libraries; " + path + u" is not loaded.");
        continue;
      }
      // The name: the file name cut at its first point, the same folder being every entry's.
      std::u16string_view name = FileNameOf(path);
      // "tool.v2.xje" becomes "tool".
      name = name.substr(0, name.find(u'.'));
      // Refused before loading, so no cache reference is taken for it.
      if (name.size() > kExtensionNameChars) {
        Log(u"The extension library name of " + path + u" is longer than 33 characters; it is not loaded.");
        continue;
      }
      ScriptLibraryHandle handle = LoadCachedLibrary(path);
      if (!handle) {
        ShowNotLoaded(path);
        continue;
      }
      g_extensionLibraries->push_back(ExtensionEntry{handle, std::u16string(name)});
    }
  }
  if (!mainLibraryListed) ShowWarning(CStringTable::Get(kTextNoMainScriptLibrary));
}

// The buffer must hold kScriptFunctionListChars characters. Before any loading it receives an
// empty list.
void BuildScriptFunctionList(char16_t* buffer) {
  if (!buffer) return;
  static const std::vector<ScriptLibraryHandle> kNone;
  BuildList(g_scriptLibraries ? *g_scriptLibraries : kNone, buffer, kScriptFunctionListChars,
            u"script function list");
}

std::unique_ptr<char16_t[]> BuildExtensionFunctionList() {
  auto block = std::make_unique<char16_t[]>(kExtensionFunctionListChars);
  BuildList(ExtensionHandles(), block.get(), kExtensionFunctionListChars, u"extension function list");
  return block;
}

// The views point into the block and last as long as it does. Reading ends at the first empty
// string; a line from BuildList is never empty, having at least its comma and slot. `chars` bounds
// the walk if no end is found.
std::vector<std::u16string_view> ListLines(const char16_t* block, size_t chars) {
  std::vector<std::u16string_view> lines;
  size_t i = 0;
  while (block && i < chars && block[i] != 0) {
    size_t end = i;
    while (end < chars && block[end] != 0) ++end;
    lines.emplace_back(block + i, end - i);
    i = end + 1;
  }
  return lines;
}

std::vector<std::u16string> LoadedScriptFunctionList::ScriptFunctionLines() const {
  std::vector<char16_t> buffer(kScriptFunctionListChars);
  BuildScriptFunctionList(buffer.data());
  std::vector<std::u16string> lines;
  for (std::u16string_view line : ListLines(buffer.data(), buffer.size())) lines.emplace_back(line);
  return lines;
}

// Slot and ordinal are the last two numbers of a function line. Both are checked before the
// lookup, so a line with numbers out of range gives null.
scriptlib::ScriptFunction LoadedScriptFunctionList::Resolve(void*, int32_t slot, int32_t ordinal) {
  if (!g_scriptLibraries || slot < 0 || static_cast<size_t>(slot) >= g_scriptLibraries->size()) return nullptr;
  if (ordinal < kFirstScriptFunctionOrdinal || ordinal > kLastScriptFunctionOrdinal) return nullptr;
  return (*g_scriptLibraries)[slot]->findOrdinal<scriptlib::ScriptFunction>(static_cast<uint32_t>(ordinal));
}

// Takes the name from the front and the two numbers from the back, so the middle part may hold
// commas: "Add,int a, int b,101,2" gives "Add", "int a, int b", ordinal 101 and slot 2. The name
// and middle part are views into `line`.
bool ParseFunctionListLine(std::u16string_view line, FunctionListLine* out) {
  const size_t last = line.rfind(u',');
  if (last == std::u16string_view::npos) return false;
  // When the last comma is at position 0 this finds the same comma again, which the next test
  // refuses.
  const size_t third = line.rfind(u',', last == 0 ? 0 : last - 1);
  if (third == std::u16string_view::npos || third == last) return false;
  const size_t first = line.find(u',');
  // Only two commas, as in "Add,101,2": the middle part is missing.
  if (first == third) return false;
  FunctionListLine parsed;
  parsed.name = line.substr(0, first);
  parsed.second = line.substr(first + 1, third - first - 1);
  if (!ParseNumber(line.substr(third + 1, last - third - 1), &parsed.ordinal) ||
      !ParseNumber(line.substr(last + 1), &parsed.slot)) {
    return false;
  }
  if (out) *out = parsed;
  return true;
}

// With null it only counts. Otherwise the array must have room for every library;
// kMaxLibrariesPerFamily is enough, as loading stops there.
int32_t GetScriptLibraryHandles(ScriptLibraryHandle* handles) {
  if (!g_scriptLibraries) return 0;
  for (size_t i = 0; handles && i < g_scriptLibraries->size(); ++i) handles[i] = (*g_scriptLibraries)[i];
  return static_cast<int32_t>(g_scriptLibraries->size());
}

int32_t GetExtensionLibraryHandles(ScriptLibraryHandle* handles) {
  std::vector<ScriptLibraryHandle> all = ExtensionHandles();
  for (size_t i = 0; handles && i < all.size(); ++i) handles[i] = all[i];
  return static_cast<int32_t>(all.size());
}

// The view points into the list and ends with it.
std::u16string_view ExtensionLibraryName(int32_t index) {
  if (!g_extensionLibraries || index < 0 || index >= static_cast<int32_t>(g_extensionLibraries->size())) return {};
  return (*g_extensionLibraries)[index].name;
}

// Names need not be unique, since files differing only after the first point share one; the lowest
// slot wins.
int32_t FindExtensionLibrary(std::u16string_view name) {
  if (!g_extensionLibraries) return -1;
  for (size_t i = 0; i < g_extensionLibraries->size(); ++i) {
    if (platform::equalsNoCase((*g_extensionLibraries)[i].name, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

// Returns 1 once the help function was called, even if it faulted, and 0 when there was nothing to
// call.
int32_t CallExtensionHelp(scriptlib::ScriptHostWindow window, int32_t index, const char16_t* text) {
  if (!g_extensionLibraries || index < 0 || index >= static_cast<int32_t>(g_extensionLibraries->size())) return 0;
  ScriptLibraryHandle handle = (*g_extensionLibraries)[index].handle;
  auto help = handle ? handle->findOrdinal<scriptlib::ExtensionHelpFn>(scriptlib::kOrdinalFunctionHelp) : nullptr;
  if (!help) return 0;
  platform::GuardResult guard = platform::guarded([&] { help(window, text); });
  if (!guard.ok) Log(u"The help of " + platform::fromUtf8(handle->file().string()) + u" failed: " + platform::fromUtf8(guard.text));
  return 1;
}

// The result is that of the last library whose call returned. If the first returns 5, the second
// faults and the third lacks the export, it is 5. The export must have exactly the signature of
// `Call`, as the lookup goes by name alone.
int32_t CallInAllScriptLibraries(const char* exportName, uint32_t a, uint32_t b, uint32_t c, void* pointer) {
  using Call = int32_t (*)(uint32_t, uint32_t, uint32_t, void*);
  int32_t result = 0;
  if (!g_scriptLibraries) return result;
  for (ScriptLibraryHandle handle : *g_scriptLibraries) {
    auto call = handle ? handle->find<Call>(exportName) : nullptr;
    if (!call) continue;
    // Each call has its own guard, so a fault in one library does not keep the rest from being
    // called.
    platform::GuardResult guard = platform::guarded([&] { result = call(a, b, c, pointer); });
    if (!guard.ok) {
      Log(u"The call " + platform::fromUtf8(exportName) + u" of " + platform::fromUtf8(handle->file().string()) +
          u" failed: " + platform::fromUtf8(guard.text));
    }
  }
  return result;
}

void DisconnectScriptDatabases() {
  // One zeroed record is passed to all libraries in turn, so what one writes the next one sees.
  uint8_t record[64] = {};
  CallInAllScriptLibraries(kDisconnectExport, 0, 0, 0, record);
}

// ---- Shutdown.

void ReleaseAllScriptLibraries() {
  // Must come first, while the modules are still loaded, because it calls into them.
  DisconnectScriptDatabases();
  if (g_scriptLibraries) {
    for (ScriptLibraryHandle handle : *g_scriptLibraries) ReleaseCachedLibrary(handle);
  }
  for (ScriptLibraryHandle handle : ExtensionHandles()) ReleaseCachedLibrary(handle);
}

void FreeCachedLibraries() {
  if (!g_cache) return;
  for (auto& entry : *g_cache) {
    // A library still held is reported and then freed all the same, so its handles must not be
    // used afterwards.
    if (entry->references > 0) {
      std::u16string text = platform::formatText(CStringTable::Get(kTextLibraryStillHeld), entry->path.c_str(),
                                                 entry->references);
      ShowMessageBox(platform::kNoWindow, text, CStringTable::Get(kTextLibraryStillHeldCaption),
                     platform::kMessageBoxIconWarning, true);
    }
    std::string error;
    if (!entry->module.free(&error)) Log(platform::fromUtf8(error));
  }
}

// Once the lists are gone, LoadScriptLibraries starts afresh.
void FreeScriptLibraryLists() {
  g_scriptLibraries.reset();
  g_cache.reset();
  g_extensionLibraries.reset();
}

CScriptLibraryCache::CScriptLibraryCache() { LoadScriptLibraries(1, 0); }

CScriptLibraryCache::~CScriptLibraryCache() {
  // Releasing before freeing takes back the counts that loading added, so the warning names only
  // libraries held by someone else; the other way round it would appear for every loaded one.
  ReleaseAllScriptLibraries();
  FreeCachedLibraries();
}

}  // namespace hmi
