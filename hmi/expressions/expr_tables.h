// The two tables of the expression language and the registry they are found in.
//
// The scanner table (an automaton for the lexical rules, 16-bit little-endian words) is generated at
// build time by tools/exprtables; the parser table (LALR tables of the grammar) is a fixed constant.
// Both are looked up at run time by (type, name), as resources of the program, so that a missing table
// is a failure the scanner and the parser handle: the scanner then returns end of input at once and
// the parser fails every parse. Tests unregister a table to see that.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace hmi {

// Resource type and name of the scanner table.
inline constexpr std::string_view kExprScannerTableType = "lxalgLEXTBL";
inline constexpr std::string_view kExprScannerTableName = "UD_RES_lxalgLEX";
// Resource type and name of the parser table.
inline constexpr std::string_view kExprParserTableType = "algYACCTBL";
inline constexpr std::string_view kExprParserTableName = "UD_RES_algYACC";

// The registered table of that type and name, or an empty span. The built-in tables are registered on
// the first call.
std::span<const uint8_t> FindExprTableResource(std::string_view type, std::string_view name);
// Registers (or replaces) a table; `bytes` must outlive its registration.
void RegisterExprTableResource(std::string_view type, std::string_view name, std::span<const uint8_t> bytes);
// Removes a table; true when it was registered.
bool UnregisterExprTableResource(std::string_view type, std::string_view name);
// Puts back exactly the built-in tables.
void RestoreBuiltInExprTables();

// The built-in tables' bytes.
std::span<const uint8_t> BuiltInExprScannerTable();  // generated at build time
std::span<const uint8_t> BuiltInExprParserTable();

// ---- Layout of the scanner table: sub-tables of signed or unsigned 16-bit words

struct ExprScannerLayout {
  int32_t acceptCount;   // acceptList words
  int32_t stateCount;    // states; the last one is the jam state
  int32_t packedCount;   // nextState / checkState words
  int32_t startCount;    // startState words
  // Byte offsets of the sub-tables, in table order.
  int32_t acceptOffset() const { return 0; }
  int32_t finalIndexOffset() const { return acceptOffset() + 2 * acceptCount; }
  int32_t startOffset() const { return finalIndexOffset() + 2 * stateCount; }
  int32_t nextOffset() const { return startOffset() + 2 * startCount; }
  int32_t checkOffset() const { return nextOffset() + 2 * packedCount; }
  int32_t defaultOffset() const { return checkOffset() + 2 * packedCount; }
  int32_t baseOffset() const { return defaultOffset() + 2 * stateCount; }
  int32_t totalBytes() const { return baseOffset() + 2 * (stateCount + 1); }
  int32_t jamState() const { return stateCount - 1; }
  int32_t highestPackedIndex() const { return packedCount - 2; }
};
// The layout of the built-in scanner table (generated with it).
ExprScannerLayout BuiltInExprScannerLayout();
inline constexpr int32_t kExprParserTableBytes = 228;

}  // namespace hmi
