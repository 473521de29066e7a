// The name tables of the line-script compiler: the keywords and the script functions of the loaded
// script-function libraries.
//
// A table is a list of entries in the order they were added; look-ups scan it in that order, so where two
// libraries export one name the first one wins. Two look-ups:
//   Find        the first entry whose name equals the text exactly;
//   FindPrefix  the first entry whose name begins the text without regard to case and is followed in the
//               text by a blank, "(", a tab, CR, LF or the end of the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hmi {

// Keyword codes.
inline constexpr int32_t kKeywordDeclare = 101;
inline constexpr int32_t kKeywordIf = 102;
inline constexpr int32_t kKeywordElse = 103;
inline constexpr int32_t kKeywordEndIf = 104;
inline constexpr int32_t kKeywordGoto = 105;
inline constexpr int32_t kKeywordReturn = 106;
inline constexpr int32_t kKeywordWaitUntil = 107;
inline constexpr int32_t kKeywordSleep = 108;
inline constexpr int32_t kKeywordEnd = 109;
inline constexpr int32_t kKeywordAutoLog = 110;

// The ordinals of script functions.
inline constexpr int32_t kFirstScriptFunctionOrdinal = 100;
inline constexpr int32_t kLastScriptFunctionOrdinal = 255;

struct ScriptNameEntry {
  std::u16string name;
  bool hasText = false;
  std::u16string text;  // the keyword's code ("%3d"), or a function's signature
  int32_t line = 0;
  int32_t index = 0;
  int32_t slot = -1;
  int32_t ordinal = -1;
  ScriptNameEntry* next = nullptr;
};

class ScriptNameTable {
 public:
  ScriptNameTable() = default;
  ~ScriptNameTable();
  ScriptNameTable(const ScriptNameTable&) = delete;
  ScriptNameTable& operator=(const ScriptNameTable&) = delete;

  // Appends an entry at the tail; a null text leaves the entry without one.
  ScriptNameEntry* Add(std::u16string_view name, int32_t line, int32_t index, int32_t slot, int32_t ordinal,
                       const char16_t* text);
  // The first entry whose name equals `name`; null for a null name or none.
  const ScriptNameEntry* Find(const char16_t* name) const;
  const ScriptNameEntry* Find(std::u16string_view name) const;
  // The first entry whose name begins `text` (without regard to case) and is followed there by a blank,
  // "(", a tab, CR, LF or the end; `length` gets the name's length.
  const ScriptNameEntry* FindPrefix(std::u16string_view text, size_t* length = nullptr) const;
  const ScriptNameEntry* First() const { return first_; }
  int32_t Count() const { return count_; }
  // Destroys every entry.
  void Clear();

 private:
  ScriptNameEntry* first_ = nullptr;
  ScriptNameEntry* last_ = nullptr;
  int32_t count_ = 0;
};

// Adds the ten keywords DECLARE .. _AUTOLOG_ in code order, each with its code as text ("%3d"), slot and
// ordinal -1.
void RegisterScriptKeywords(ScriptNameTable& table);

// The script function list of the loaded script-function libraries: one line per function, its name,
// signature alternatives and ordinal as the library gives them, then "," and the library's slot.
class IScriptFunctionList {
 public:
  virtual ~IScriptFunctionList() = default;
  virtual std::vector<std::u16string> ScriptFunctionLines() const = 0;
};

// Adds an entry (upper-cased name, text = signature, slot, ordinal) for every line of `list` whose slot is
// 0 or above and whose ordinal is 100-255. A line is split at its first three commas; lines with fewer
// are skipped, as are lines whose ordinal or slot is no number.
void BuildScriptFunctionTable(ScriptNameTable& table, const IScriptFunctionList& list);

// The process-wide tables of the compiler, kept until ResetScriptNameTables. The function table is
// filled from the first list handed to ScriptFunctionTable; until then it holds no function.
const ScriptNameTable& ScriptKeywordTable();
const ScriptNameTable& ScriptFunctionTable(const IScriptFunctionList* list = nullptr);
// The slot and ordinal of the exactly matching script function; -1 and -1 when there is none.
void FindScriptFunction(std::u16string_view name, int32_t* ordinal, int32_t* slot);
// Frees both tables (the program's end, and tests).
void ResetScriptNameTables();

}  // namespace hmi
