// The descriptive side that the small script-function libraries (log files and CSV, SPC, list boxes) share:
// a table entry with its usage text and help contexts, and the look-ups over such a table that their
// exports 50 to 55 answer with (scripts/Morvane/contract/script_library.h). Each library keeps its own table.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <span>
#include <string_view>

#include "platform/module/exports.h"
#include "scripts/Morvane/contract/script_library.h"
#include "scripts/Morvane/host_window.h"

namespace scriptlib::tables {

struct Entry {
  const char16_t* entry;  // "<name>,<argument lists>,<ordinal>"
  const char16_t* usage;  // the usage text, beginning with the name
  int32_t helpId0;        // context id in "XJScrpt.chm"
  int32_t helpId1;        // context id in "OHScripts.chm"
};

// The function name of an entry: the text before its first comma.
std::u16string_view EntryName(const char16_t* entry);

// The entry whose function name equals `name` without regard to case; null when none does.
const Entry* FindByName(std::span<const Entry> table, std::u16string_view name);

// XJFunctionHelp: selector 0 copies "XJScrpt.chm", 1 "OHScripts.chm" into `helpFile` and stores the
// function's context id in that file (0 for an unknown name); any other selector stores -1.
void Help(std::span<const Entry> table, int32_t selector, const char16_t* name, char16_t* helpFile,
          int32_t* contextId);

// True when `usage` begins with `name` (without regard to case) and continues with a space or ends there.
bool UsageNames(std::u16string_view usage, std::u16string_view name);

// Copies `usage` into `buffer` (cut to the contract's usage length) and returns the buffer.
const char16_t* CopyUsage(std::u16string_view usage, char16_t* buffer);

// The length of a text that may be null (0 then).
std::u16string_view View(const char16_t* text);

}  // namespace scriptlib::tables

// The exports that every small library defines alike over its `table` (a std::array of Entry) and `classes`
// (an array of class names): XJFunctionIndex, XJFunctionHelp, XJFunctionDesc (the same as XJFunctionArgs,
// which the library defines), XJFunctionClassList and XJSetHostCalls (the host's window calls for
// scripts/Morvane/host_window.h). Used once, at namespace scope, in the library's exports file.
#define QZ_SMALL_SCRIPT_LIBRARY_EXPORTS(table, classes)                                                        \
  QZ_EXPORT_C const char16_t* const* XJFunctionIndex(int32_t* count) {                                          \
    static const auto index = [] {                                                                              \
      std::array<const char16_t*, std::size(table)> entries{};                                                  \
      for (size_t i = 0; i < std::size(table); ++i) entries[i] = table[i].entry;                                \
      return entries;                                                                                           \
    }();                                                                                                        \
    if (count != nullptr) *count = static_cast<int32_t>(std::size(table));                                      \
    return index.data();                                                                                        \
  }                                                                                                             \
  QZ_EXPORT_C void XJFunctionHelp(int32_t, int32_t selector, const char16_t* name, char16_t* helpFile,          \
                                  int32_t* contextId) {                                                         \
    scriptlib::tables::Help(table, selector, name, helpFile, contextId);                                        \
  }                                                                                                             \
  QZ_EXPORT_C const char16_t* XJFunctionArgs(const char16_t* name, char16_t* buffer);                          \
  QZ_EXPORT_C const char16_t* XJFunctionDesc(const char16_t* name, char16_t* buffer) {                          \
    return XJFunctionArgs(name, buffer);                                                                        \
  }                                                                                                             \
  QZ_EXPORT_C const char16_t* const* XJFunctionClassList(int32_t* count) {                                      \
    if (count != nullptr) *count = static_cast<int32_t>(std::size(classes));                                    \
    return classes;                                                                                             \
  }                                                                                                             \
  QZ_EXPORT_C void XJSetHostCalls(const scriptlib::ScriptHostCalls* calls) { morvane::SetHostCalls(calls); }

// The ordinal table's entries of the contract exports 50 to 55, for QZ_EXPORT_ORDINALS.
#define QZ_SMALL_SCRIPT_LIBRARY_ORDINALS                                                                 \
  {50, "XJFunctionIndex"}, {51, "XJFunctionHelp"}, {52, "XJFunctionDesc"}, {53, "XJFunctionArgs"}, \
      {54, "XJFunctionClassList"}, {55, "XJFunctionMatchClass"}

// A library function's signature, and an exported function whose body (which follows the macro) runs with
// `lock` (an expression naming a std::mutex) held: the line scripts call a library on the HMI's thread while
// the host scripts call it through their function managers on their own threads. A body under the lock
// sends nothing to the HMI, whose thread may be waiting for the lock.
#define QZ_SCRIPT_FUNCTION_SIGNATURE(name) \
  int32_t name(scriptlib::ScriptHostWindow host, int32_t argc, scriptlib::ScriptArg* args, double* result)
#define QZ_LOCKED_SCRIPT_FUNCTION(name, lock)        \
  static QZ_SCRIPT_FUNCTION_SIGNATURE(name##Locked); \
  QZ_EXPORT_C QZ_SCRIPT_FUNCTION_SIGNATURE(name) {   \
    std::lock_guard held(lock);                      \
    return name##Locked(host, argc, args, result);   \
  }                                                  \
  static QZ_SCRIPT_FUNCTION_SIGNATURE(name##Locked)
