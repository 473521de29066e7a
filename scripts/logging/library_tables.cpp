/*
 * Answers descriptive look-ups from the table the caller passes in, keeping no state of its own:
 * null text becomes an empty view, an entry is matched by the text before its first comma, and
 * that match supplies the help context id.
 */
#include "scripts/logging/library_tables.h"

#include <algorithm>
#include <string>

#include "platform/text/ustring.h"
#include "scripts/Morvane/contract/script_library.h"

namespace scriptlib::tables {

std::u16string_view View(const char16_t* text) {
  return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}

std::u16string_view EntryName(const char16_t* entry) {
  const std::u16string_view text = View(entry);
  // Without a comma, find gives npos and substr returns the whole text.
  return text.substr(0, text.find(u','));
}

const Entry* FindByName(std::span<const Entry> table, std::u16string_view name) {
  for (const Entry& e : table) {
    if (platform::equalsNoCase(EntryName(e.entry), name)) return &e;
  }
  return nullptr;
}

void Help(std::span<const Entry> table, int32_t selector, const char16_t* name, char16_t* helpFile,
          int32_t* contextId) {
  if (selector != 0 && selector != 1) {
    // This path leaves helpFile untouched.
    if (contextId != nullptr) *contextId = -1;
    return;
  }
  const std::u16string_view file = selector == 0 ? u"XJScrpt.chm" : u"OHScripts.chm";
  if (helpFile != nullptr) {
    std::copy(file.begin(), file.end(), helpFile);
    helpFile[file.size()] = 0;
  }
  const Entry* e = FindByName(table, View(name));
  if (contextId != nullptr) *contextId = e == nullptr ? 0 : (selector == 0 ? e->helpId0 : e->helpId1);
}

bool UsageNames(std::u16string_view usage, std::u16string_view name) {
  if (name.empty() || !platform::startsWithNoCase(usage, name)) return false;
  // The size test must come first, since it keeps the index in range. "LogPrint" fails on
  // "LogPrintString numFileHandle" because an 'S' follows.
  return usage.size() == name.size() || usage[name.size()] == u' ';
}

const char16_t* CopyUsage(std::u16string_view usage, char16_t* buffer) {
  // One place stays free for the terminator.
  const size_t n = std::min<size_t>(usage.size(), kUsageTextChars - 1);
  std::copy_n(usage.begin(), n, buffer);
  buffer[n] = 0;
  return buffer;
}

}  // namespace scriptlib::tables
