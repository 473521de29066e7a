/*
 * Keeps names in singly linked lists that are searched from head to tail, so the first entry added
 * under a name hides later ones. Two process-wide tables are created on first use: the keywords
 * come from a fixed array, the functions from comma-separated lines that are parsed and
 * range-checked before an entry is added. Look-ups hand out pointers into these lists, which stay
 * valid until the table is cleared or the tables are reset.
 */
#include "hmi/expressions/script_names.h"

#include "platform/text/format.h"
#include "platform/text/ustring.h"

namespace hmi {

namespace {

bool EndsName(char16_t c) { return c == u' ' || c == u'(' || c == u'\t' || c == u'\r' || c == u'\n'; }

// A decimal number (an optional sign and at least one digit, nothing else) into `value`.
bool ParseDecimal(std::u16string_view text, int32_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i == text.size()) return false;
  int64_t number = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    number = number * 10 + (text[i] - u'0');
    // Checked after each digit, so the 64-bit sum cannot overflow however long the text is.
    // 2147483647 passes and 2147483648 is refused, and since the sign is applied afterwards,
    // -2147483648 is refused too.
    if (number > INT32_MAX) return false;
  }
  *value = static_cast<int32_t>(negative ? -number : number);
  return true;
}

std::unique_ptr<ScriptNameTable> gKeywords;
std::unique_ptr<ScriptNameTable> gFunctions;
bool gFunctionsListed = false;

}  // namespace

ScriptNameTable::~ScriptNameTable() { Clear(); }

ScriptNameEntry* ScriptNameTable::Add(std::u16string_view name, int32_t line, int32_t index, int32_t slot,
                                      int32_t ordinal, const char16_t* text) {
  auto* entry = new ScriptNameEntry();
  entry->name.assign(name);
  entry->hasText = text != nullptr;
  if (text) entry->text.assign(text);
  entry->line = line;
  entry->index = index;
  entry->slot = slot;
  entry->ordinal = ordinal;
  if (last_)
    last_->next = entry;
  else
    first_ = entry;
  last_ = entry;
  ++count_;
  return entry;
}

const ScriptNameEntry* ScriptNameTable::Find(const char16_t* name) const {
  return name ? Find(std::u16string_view(name)) : nullptr;
}

const ScriptNameEntry* ScriptNameTable::Find(std::u16string_view name) const {
  for (const ScriptNameEntry* e = first_; e; e = e->next)
    if (e->name == name) return e;
  return nullptr;
}

const ScriptNameEntry* ScriptNameTable::FindPrefix(std::u16string_view text, size_t* length) const {
  for (const ScriptNameEntry* e = first_; e; e = e->next) {
    const size_t n = e->name.size();
    if (n == 0 || n > text.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) same = platform::toUpper(text[i]) == platform::toUpper(e->name[i]);
    // The character after the name decides: for the entry IF, the text "if(A" matches with length
    // 2, while "IFX" goes on to the next entry.
    if (!same || (n < text.size() && !EndsName(text[n]))) continue;
    if (length) *length = n;
    return e;
  }
  return nullptr;
}

void ScriptNameTable::Clear() {
  while (first_) {
    // The successor is read before its owner is deleted. Resetting last_ below matters as much,
    // because Add would otherwise link a new entry behind a destroyed one.
    ScriptNameEntry* next = first_->next;
    delete first_;
    first_ = next;
  }
  last_ = nullptr;
  count_ = 0;
}

void RegisterScriptKeywords(ScriptNameTable& table) {
  static constexpr struct {
    int32_t code;
    const char16_t* name;
  } kKeywords[] = {{kKeywordDeclare, u"DECLARE"}, {kKeywordIf, u"IF"},         {kKeywordElse, u"ELSE"},
                   {kKeywordEndIf, u"ENDIF"},     {kKeywordGoto, u"GOTO"},     {kKeywordReturn, u"RETURN"},
                   {kKeywordWaitUntil, u"WAITUNTIL"}, {kKeywordSleep, u"SLEEP"}, {kKeywordEnd, u"END"},
                   {kKeywordAutoLog, u"_AUTOLOG_"}};
  for (const auto& k : kKeywords) {
    const std::u16string code = platform::formatText(u"%3d", k.code);
    table.Add(k.name, 0, 0, -1, -1, code.c_str());
  }
}

void BuildScriptFunctionTable(ScriptNameTable& table, const IScriptFunctionList& list) {
  for (const std::u16string& line : list.ScriptFunctionLines()) {
    const size_t first = line.find(u',');
    if (first == std::u16string::npos) continue;
    const size_t second = line.find(u',', first + 1);
    if (second == std::u16string::npos) continue;
    const size_t third = line.find(u',', second + 1);
    if (third == std::u16string::npos) continue;
    int32_t ordinal = 0;
    int32_t slot = 0;
    // "Echo,x|xx,101,0" gives the name Echo, the signature x|xx, ordinal 101 and slot 0. The slot
    // is everything after the third comma, so a fourth comma makes it no number and drops the
    // line.
    if (!ParseDecimal(std::u16string_view(line).substr(second + 1, third - second - 1), &ordinal)) continue;
    if (!ParseDecimal(std::u16string_view(line).substr(third + 1), &slot)) continue;
    if (slot < 0 || ordinal < kFirstScriptFunctionOrdinal || ordinal > kLastScriptFunctionOrdinal) continue;
    const std::u16string signature = line.substr(first + 1, second - first - 1);
    table.Add(platform::toUpper(std::u16string_view(line).substr(0, first)), 0, 0, slot, ordinal,
              signature.c_str());
  }
}

const ScriptNameTable& ScriptKeywordTable() {
  if (!gKeywords) {
    gKeywords = std::make_unique<ScriptNameTable>();
    RegisterScriptKeywords(*gKeywords);
  }
  return *gKeywords;
}

const ScriptNameTable& ScriptFunctionTable(const IScriptFunctionList* list) {
  if (!gFunctions) gFunctions = std::make_unique<ScriptNameTable>();
  // Filled from the first list given; a compile before any list (a script read before the libraries'
  // list was handed over) sees no function and leaves the table to that first list.
  if (list && !gFunctionsListed) {
    // A separate flag is needed because the table may already exist, empty, from a call without a
    // list. Later lists are ignored until a reset.
    gFunctionsListed = true;
    BuildScriptFunctionTable(*gFunctions, *list);
  }
  return *gFunctions;
}

void FindScriptFunction(std::u16string_view name, int32_t* ordinal, int32_t* slot) {
  // Passes no list, so this look-up cannot fill the table. The name has to be upper-cased already,
  // since entries are stored that way and Find compares exactly.
  const ScriptNameEntry* entry = ScriptFunctionTable().Find(name);
  *ordinal = entry ? entry->ordinal : -1;
  *slot = entry ? entry->slot : -1;
}

void ResetScriptNameTables() {
  // Ends the life of every reference and entry pointer handed out before. The next call of each
  // accessor builds its table anew.
  gKeywords.reset();
  gFunctions.reset();
  gFunctionsListed = false;
}

}  // namespace hmi
