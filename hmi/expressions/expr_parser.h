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

#include "hmi/expressions/expr_language.h"
#include "hmi/expressions/expr_tables.h"

namespace hmi {

class ExprParser {
 public:
  static constexpr int32_t kDefaultStackSize = 150;

  explicit ExprParser(int32_t stackSize = kDefaultStackSize);
  virtual ~ExprParser();
  ExprParser(const ExprParser&) = delete;
  ExprParser& operator=(const ExprParser&) = delete;

  // 0 when the input was accepted (the value is in ExprParseResult()); 1 on a syntax error, a stack
  // overflow, a fatal scanner error from the source, or a missing parser table.
  int32_t Parse(ExprTokenSource& tokens);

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
ExprParser& GetExprParser();

}  // namespace hmi
