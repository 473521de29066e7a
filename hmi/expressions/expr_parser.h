// The table-driven LALR parser of the expression language.
//
// ExprParser::Parse reads tokens from a token source (the stored token list of an expression, or the
// scanner directly) and computes the value while it reduces: the result of an accepted input goes to
// ExprParseResult(). Operators are left-associative on four levels, lowest first: comparisons and
// AND/OR/XOR; + - BAND BOR BXOR MOD; * /; ^. A function takes the single operand that follows it, and a
// sign is part of a number literal only.
//
// The one instance, GetExprParser(), belongs to the GUI thread.
#pragma once

#include <cstdint>
#include <memory>

#include "hmi/base/gui_thread.h"
#include "hmi/expressions/expr_language.h"
#include "hmi/expressions/expr_tables.h"

namespace hmi {

// The grammar's rules, as the parser's reductions number them.
enum ExprParserRule : int32_t {
  kExprRuleAccept = 0,
  kExprRuleError = 1,
  kExprRuleStart = 3,
  kExprRuleCompare = 4,
  kExprRuleAdd = 5,
  kExprRuleMultiply = 6,
  kExprRulePower = 7,
  kExprRuleParenthesis = 8,
  kExprRuleFunction = 9,
  kExprRuleVariable = 10,
  kExprRuleTag = 11,
  kExprRuleSignedNumber = 12,
  kExprRuleNumber = 13,
};

// Follows a parse step by step, in the order the parser takes them: the push of the current value onto
// the value stack, the shift of a token (its value becomes the current value), the reduction by a rule
// of `length` stack entries (the rule's value becomes the current value). The expression compiler
// watches its trial parse this way to turn the reductions into the steps of a stack program.
class ExprParseObserver {
 public:
  virtual ~ExprParseObserver() = default;
  virtual void Push() = 0;
  virtual void Shift(const ExprTokenValue& value) = 0;
  virtual void Reduce(int32_t rule, int32_t length) = 0;
};

class ExprParser {
 public:
  static constexpr int32_t kDefaultStackSize = 150;

  explicit ExprParser(int32_t stackSize = kDefaultStackSize);
  virtual ~ExprParser();
  ExprParser(const ExprParser&) = delete;
  ExprParser& operator=(const ExprParser&) = delete;

  // 0 when the input was accepted (the value is in ExprParseResult()); 1 on a syntax error, a stack
  // overflow, a fatal scanner error from the source, or a missing parser table.
  int32_t Parse(ExprTokenSource& tokens, ExprParseObserver* observer = nullptr);
  // True while the parser table is loaded (a parse loads it; UnloadTables drops it).
  bool TablesLoaded() const { return tablesLoaded_; }

  int32_t ErrorCount() const { return errorCount_; }
  // Drops the loaded table (the next parse looks it up again).
  void UnloadTables();

 protected:
  // Receives "Syntax error" and "Parser stack overflow"; ignores them.
  virtual void Message(const char* text) { (void)text; }

 private:
  bool EnsureTables();
  int32_t Word(int32_t index) const;

  const int32_t stackSize_;
  std::unique_ptr<int16_t[]> states_;  // stackSize_ + 1
  std::unique_ptr<ExprTokenValue[]> values_;  // stackSize_ + 1: a double, or a token's value words
  int32_t lookAhead_ = -1;
  ExprTokenValue lookAheadValue_{};
  ExprTokenValue value_{};
  int32_t recovery_ = 0;
  int32_t errorCount_ = 0;
  bool reset_ = false;

  bool tablesLoaded_ = false;
  const uint8_t* table_ = nullptr;
};

// The one parser of the program (GUI thread only).
inline ExprParser& GetExprParser() {
  AssertGuiThread("expression parser");
  static ExprParser parser;
  return parser;
}

}  // namespace hmi
