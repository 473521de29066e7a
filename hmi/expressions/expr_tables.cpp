/*
 * Holds the expression parser's table as constant bytes and keeps a registry that finds byte
 * tables by type and name. The registry fills itself with the two built-in tables on first access.
 * Lookups, replacements and removals then work on that one list, so a removed built-in table stays
 * missing until it is registered again or the built-ins are restored. Entries refer to their bytes
 * without copying them, and access is asserted to be on the GUI thread.
 */
#include "hmi/expressions/expr_tables.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "hmi/base/gui_thread.h"

namespace hmi {
namespace {

// The LALR tables of the grammar, as 16-bit little-endian signed words:
//   defaultReduce[5] exceptionList[4] actionList[45] actionIndex[14] gotoList[15] gotoIndex[15] ruleLength[16]
constexpr std::array<int16_t, 114> kExprParserWords = {
    // defaultReduce
    3, -1, 6, 5, 4,
    // exceptionList
    0, 0, -1, 1,
    // actionList
    -21, -19, -18, -13, -11, -12, 411, 408, 404, 403, 402, 401, -20, 401, -6, -7, -8, -9, 410, 409, 408, 407,
    -16, -6, -7, -8, -9, 410, 409, 408, 407, 405, -9, 410, -8, -9, 410, 409, -7, -8, -9, 410, 409, 408, -1,
    // actionIndex
    18, 22, 33, 36, 41, 6, 6, 6, 6, 27, 13, 6, 6, 6,
    // gotoList
    -2, -5, -4, -3, -15, -17, -10, -1, 12, 11, 8, 7, 6, 5, -1,
    // gotoIndex
    0, 0, 0, 0, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0,
    // ruleLength
    0, 0, 0, 1, 3, 3, 3, 3, 3, 2, 1, 1, 2, 1, 2, 0,
};

// Writes each word low byte first, so the layout does not depend on the machine's byte order. The
// first action word, -21, is 0xFFEB and becomes EB FF. The 114 words fill exactly the 228 bytes of
// the table.
constexpr std::array<uint8_t, kExprParserTableBytes> MakeExprParserBytes() {
  std::array<uint8_t, kExprParserTableBytes> bytes{};
  for (size_t i = 0; i < kExprParserWords.size(); ++i) {
    const auto word = static_cast<uint16_t>(kExprParserWords[i]);
    bytes[2 * i] = static_cast<uint8_t>(word & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(word >> 8);
  }
  return bytes;
}
// An even address lets the bytes be read in place as 16-bit words.
alignas(2) constexpr std::array<uint8_t, kExprParserTableBytes> kExprParserBytes = MakeExprParserBytes();

// The type and name are copied, so a caller may pass temporary strings; the bytes stay in the
// caller's storage.
struct ExprTableEntry {
  std::string type;
  std::string name;
  std::span<const uint8_t> bytes;
};

struct ExprTableRegistry {
  bool initialised = false;
  std::vector<ExprTableEntry> entries;
};

ExprTableRegistry& ExprTableRegistryInstance() {
  static ExprTableRegistry registry;
  return registry;
}

// The result points into the vector, so it must not be kept across a registration, removal or
// restore.
ExprTableEntry* FindExprTableEntry(ExprTableRegistry& registry, std::string_view type, std::string_view name) {
  for (ExprTableEntry& entry : registry.entries) {
    if (entry.type == type && entry.name == name) return &entry;
  }
  return nullptr;
}

void RegisterBuiltInExprTables(ExprTableRegistry& registry) {
  registry.entries.clear();
  registry.entries.push_back({std::string(kExprScannerTableType), std::string(kExprScannerTableName),
                              BuiltInExprScannerTable()});
  registry.entries.push_back({std::string(kExprParserTableType), std::string(kExprParserTableName),
                              BuiltInExprParserTable()});
  registry.initialised = true;
}

ExprTableRegistry& InitialisedExprTableRegistry() {
  AssertGuiThread("expression table registry");
  ExprTableRegistry& registry = ExprTableRegistryInstance();
  // The flag decides, not an empty list: otherwise unregistering both tables would bring them back
  // at the next access.
  if (!registry.initialised) RegisterBuiltInExprTables(registry);
  return registry;
}

}  // namespace

std::span<const uint8_t> BuiltInExprParserTable() { return {kExprParserBytes.data(), kExprParserBytes.size()}; }

std::span<const uint8_t> FindExprTableResource(std::string_view type, std::string_view name) {
  ExprTableEntry* entry = FindExprTableEntry(InitialisedExprTableRegistry(), type, name);
  return entry ? entry->bytes : std::span<const uint8_t>();
}

void RegisterExprTableResource(std::string_view type, std::string_view name, std::span<const uint8_t> bytes) {
  ExprTableRegistry& registry = InitialisedExprTableRegistry();
  // Replacing in place keeps each (type, name) pair unique, so one removal is enough to make a
  // table missing.
  if (ExprTableEntry* entry = FindExprTableEntry(registry, type, name)) {
    entry->bytes = bytes;
    return;
  }
  registry.entries.push_back({std::string(type), std::string(name), bytes});
}

bool UnregisterExprTableResource(std::string_view type, std::string_view name) {
  ExprTableRegistry& registry = InitialisedExprTableRegistry();
  for (auto it = registry.entries.begin(); it != registry.entries.end(); ++it) {
    if (it->type == type && it->name == name) {
      registry.entries.erase(it);
      return true;
    }
  }
  return false;
}

void RestoreBuiltInExprTables() {
  AssertGuiThread("expression table registry");
  // Uses the bare instance, as the initialising access could build a list only to have it cleared
  // here.
  RegisterBuiltInExprTables(ExprTableRegistryInstance());
}

}  // namespace hmi
