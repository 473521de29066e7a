// The stack program of a compiled expression: the parser's reductions of the expression's tokens, taken
// once at the compile and replayed by every evaluation without parsing again. Its value is the top of its
// stack at the end.
//
// The parse of a token list always takes the same steps (the token classes alone decide them, never the
// values), so the compile watches its trial parse (ExprParseObserver) and writes one step for each reduction
// that computes something: a tag read, a variable read, an operator, a function, the result. Values
// known at the compile (numbers, operator codes, tag ids, variable indexes) go into the steps; the values
// computed at run time go on a small stack. Every step computes with the functions the parser's
// reductions call (EvaluateBinaryOperator, EvaluateFunction, the tag and variable reads) or with the same
// expression written out for the common operators, in the same order, so a program gives bit for bit the
// value and the status of the parse it replaces. Nothing is computed at the compile: a constant part is
// computed at every evaluation, as the parser does, under the floating-point environment of that moment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hmi/expressions/expr_language.h"
#include "hmi/expressions/expr_parser.h"

namespace hmi {

class CTagDatabase;

// One step (16 bytes). `code`: the operator code, function index or tag sub-field; `index`: the variable
// index or tag id; `number`: the constant operand.
struct ExprStep {
  uint16_t op = 0;
  int16_t code = 0;
  int32_t index = 0;
  double number = 0.0;
};

// The most steps of one program: two per token and the result are more than a 127-token expression needs.
inline constexpr int32_t kMaxExprSteps = 2 * kMaxExprTokens + 2;

// Watches a trial parse and writes its program. Ok() is false when the parse took a step the program
// cannot replay (then the expression goes on parsing at every evaluation).
class ExprProgramBuilder final : public ExprParseObserver {
 public:
  void Push() override;
  void Shift(const ExprTokenValue& value) override;
  void Reduce(int32_t rule, int32_t length) override;
  // Ready for the next parse.
  void Reset();
  // After the parse: the program complete, Ok() again.
  bool Finish();

  bool Ok() const { return ok_; }
  const ExprStep* Steps() const { return steps_; }
  int32_t StepCount() const { return stepCount_; }

 private:
  // A value of the parse's value stack: known at the compile (a token's value) or computed at run time
  // (on the program's stack).
  struct Symbol {
    bool computed = false;
    ExprTokenValue value{};
  };
  // A code that does not fit a step leaves the expression parsing.
  void Emit(int32_t op, int32_t code = 0, int32_t index = 0, double number = 0.0);
  // Puts a known operand on the run-time stack.
  void Load(const Symbol& symbol);
  void Binary(int32_t code, const Symbol& a, const Symbol& b);

  static constexpr int32_t kStackSize = ExprParser::kDefaultStackSize + 1;
  Symbol stack_[kStackSize];
  int32_t depth_ = 0;
  Symbol current_{};
  int32_t computed_ = 0;  // entries on the run-time stack
  ExprStep steps_[kMaxExprSteps];
  int32_t stepCount_ = 0;
  bool ok_ = true;
};

// A value and the worst status of the tags read for it (0 good).
struct ExprValue {
  double value = 0.0;
  int32_t status = 0;
};

// A program of one step that reads no tag, run without the loop: its value (the status is 0).
using ExprSingleStep = double (*)(const ExprStep* step, const double* variableValues);
// The function that runs such a program, or null.
ExprSingleStep SingleStepOf(const ExprStep* steps, int32_t count);

// Runs `count` steps: the value, and the worst status of the tags read (a missing tag counts 1), as the
// parse of the same tokens gives them.
ExprValue RunExprProgram(const ExprStep* steps, int32_t count, const CTagDatabase* database,
                         const double* variableValues);

}  // namespace hmi
