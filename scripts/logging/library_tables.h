// The descriptive side that the small script-function libraries (log files and CSV, SPC, list boxes) share:
// a table entry with its usage text and help contexts, and the look-ups over such a table that their
// exports 50 to 55 answer with (scripts/Morvane/contract/script_library.h). Each library keeps its own table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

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
