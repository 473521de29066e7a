#include "hmi/expressions/expr_program.h"

#include <cstdint>

namespace hmi {
namespace {

// The operators that a step computes itself (as EvaluateBinaryOperator does); the others call it. Of two
// NaN operands, + and * give the one the compiled code happens to take first: a step with two computed
// operands that are both NaN calls EvaluateBinaryOperator, as the parse does (one operand of every other
// step is a number of the text, never a NaN).
#define QZ_EXPR_OPERATORS(X)                            \
  X(Add, a + b)                                         \
  X(Subtract, a - b)                                    \
  X(Multiply, a * b)                                    \
  X(Divide, (a != 0 && b != 0) ? a / b : 0.0)           \
  X(Less, a < b ? 1.0 : 0.0)                            \
  X(Greater, a > b ? 1.0 : 0.0)                         \
  X(LessEqual, a <= b ? 1.0 : 0.0)                      \
  X(GreaterEqual, a >= b ? 1.0 : 0.0)                   \
  X(Equal, a == b ? 1.0 : 0.0)                          \
  X(NotEqual, a != b ? 1.0 : 0.0)                       \
  X(Other, EvaluateBinaryOperator(a, step->code, b))

enum ExprOperatorKind : int32_t {
#define QZ_EXPR_KIND(name, expression) kOperator##name,
  QZ_EXPR_OPERATORS(QZ_EXPR_KIND)
#undef QZ_EXPR_KIND
  kOperatorKinds
};

ExprOperatorKind KindOf(int32_t code) {
  switch (code) {
    case kExprOpAdd: return kOperatorAdd;
    case kExprOpSubtract: return kOperatorSubtract;
    case kExprOpMultiply: return kOperatorMultiply;
    case kExprOpDivide: return kOperatorDivide;
    case kExprOpLess: return kOperatorLess;
    case kExprOpGreater: return kOperatorGreater;
    case kExprOpLessEqual: return kOperatorLessEqual;
    case kExprOpGreaterEqual: return kOperatorGreaterEqual;
    case kExprOpEqual: return kOperatorEqual;
    case kExprOpNotEqual: return kOperatorNotEqual;
    default: return kOperatorOther;
  }
}

// Where a binary step takes its operands: both from the stack; the stack's top and the step's number;
// the step's number and the stack's top; a variable (the step's index) and the step's number.
enum ExprOperandForm : int32_t { kFormStackStack, kFormStackNumber, kFormNumberStack, kFormVariableNumber, kForms };

enum ExprStepOp : int32_t {
  kStepNumber,        // push the number
  kStepVariable,      // push variable `index`
  kStepTag,           // push tag `index`, sub-field `code`
  kStepFunction,      // top = function `code` of top
  kStepResult,        // the result is the top (while building: the finished program ends with its top)
  kStepFirstBinary,   // + form * kOperatorKinds + kind
};

constexpr int32_t BinaryOp(ExprOperandForm form, ExprOperatorKind kind) {
  return kStepFirstBinary + static_cast<int32_t>(form) * kOperatorKinds + static_cast<int32_t>(kind);
}

// The run-time stack holds at most one value per token (and the empty top of the start).
constexpr int32_t kRunStackSize = kMaxExprTokens + 2;

}  // namespace

void ExprProgramBuilder::Emit(int32_t op, int32_t code, int32_t index, double number) {
  if (stepCount_ >= kMaxExprSteps || code < INT16_MIN || code > INT16_MAX) {
    ok_ = false;
    return;
  }
  steps_[stepCount_++] = ExprStep{static_cast<uint16_t>(op), static_cast<int16_t>(code), index, number};
}

void ExprProgramBuilder::Load(const Symbol& symbol) {
  if (symbol.computed) return;
  Emit(kStepNumber, 0, 0, symbol.value.Number());
  if (++computed_ > kRunStackSize) ok_ = false;
}

void ExprProgramBuilder::Binary(int32_t code, const Symbol& a, const Symbol& b) {
  const ExprOperatorKind kind = KindOf(code);
  if (a.computed && b.computed) {
    Emit(BinaryOp(kFormStackStack, kind), code);
    --computed_;
  } else if (b.computed) {
    Emit(BinaryOp(kFormNumberStack, kind), code, 0, a.value.Number());
  } else if (stepCount_ > 0 && a.computed && steps_[stepCount_ - 1].op == kStepVariable) {
    // The variable read just before pushed `a`: one step reads it and computes.
    const int32_t variable = steps_[--stepCount_].index;
    Emit(BinaryOp(kFormVariableNumber, kind), code, variable, b.value.Number());
  } else {
    Load(a);
    Emit(BinaryOp(kFormStackNumber, kind), code, 0, b.value.Number());
  }
}

void ExprProgramBuilder::Reset() {
  depth_ = 0;
  current_ = Symbol{};
  computed_ = 0;
  stepCount_ = 0;
  ok_ = true;
}

bool ExprProgramBuilder::Finish() {
  // The parse gives the value of its one start reduction, the last: the program ends with it on top.
  if (ok_ && stepCount_ > 0 && steps_[stepCount_ - 1].op == kStepResult) {
    --stepCount_;
    for (int32_t i = 0; i < stepCount_; ++i) {
      if (steps_[i].op == kStepResult) ok_ = false;
    }
  } else {
    ok_ = false;
  }
  return ok_;
}

void ExprProgramBuilder::Push() {
  if (depth_ >= kStackSize) {
    ok_ = false;
    return;
  }
  stack_[depth_++] = current_;
}

void ExprProgramBuilder::Shift(const ExprTokenValue& value) { current_ = Symbol{false, value}; }

void ExprProgramBuilder::Reduce(int32_t rule, int32_t length) {
  if (!ok_) return;
  if (length < 0 || length > depth_) {
    ok_ = false;
    return;
  }
  depth_ -= length;
  const Symbol* rhs = &stack_[depth_];
  if (length > 0) current_ = rhs[0];
  const Symbol computed{true, {}};
  switch (rule) {
    case kExprRuleStart:
      Load(rhs[0]);
      Emit(kStepResult);
      current_ = computed;
      break;
    case kExprRuleCompare:
    case kExprRuleAdd:
    case kExprRuleMultiply:
    case kExprRulePower:
      if (rhs[1].computed) {
        ok_ = false;
        return;
      }
      Binary(rhs[1].value.First(), rhs[0], rhs[2]);
      current_ = computed;
      break;
    case kExprRuleParenthesis:
      if (rhs[0].computed || rhs[2].computed) ok_ = false;
      current_ = rhs[1];
      break;
    case kExprRuleFunction:
      if (rhs[0].computed) {
        ok_ = false;
        return;
      }
      Load(rhs[1]);
      Emit(kStepFunction, rhs[0].value.First());
      current_ = computed;
      break;
    case kExprRuleVariable:
    case kExprRuleTag:
      if (rhs[0].computed) {
        ok_ = false;
        return;
      }
      if (rule == kExprRuleVariable)
        Emit(kStepVariable, 0, rhs[0].value.First());
      else
        Emit(kStepTag, rhs[0].value.Second(), rhs[0].value.First());
      if (++computed_ > kRunStackSize) ok_ = false;
      current_ = computed;
      break;
    case kExprRuleSignedNumber:
      if (rhs[0].computed) {
        ok_ = false;
        return;
      }
      Binary(rhs[0].value.First(), Symbol{false, ExprTokenValue::FromNumber(0.0)}, rhs[1]);
      current_ = computed;
      break;
    default:
      // The number and the rules that pass their first entry on: anything computed among the others
      // would have to leave the middle of the stack.
      for (int32_t i = 1; i < length; ++i) {
        if (rhs[i].computed) ok_ = false;
      }
      break;
  }
}

namespace {

// The one-step programs that read no tag: a number, a variable, or a variable and a number under an
// operator (N + 1, N < 1000).
double Number(const ExprStep* step, const double*) { return step->number; }
double Variable(const ExprStep* step, const double* variableValues) {
  return variableValues && step->index >= 0 ? variableValues[step->index] : 0.0;
}
#define QZ_EXPR_SINGLE(name, expression)                                      \
  double VariableNumber##name(const ExprStep* step, const double* variableValues) { \
    const double a = Variable(step, variableValues);                          \
    const double b = step->number;                                            \
    return expression;                                                        \
  }
QZ_EXPR_OPERATORS(QZ_EXPR_SINGLE)
#undef QZ_EXPR_SINGLE

}  // namespace

ExprSingleStep SingleStepOf(const ExprStep* steps, int32_t count) {
  if (count != 1) return nullptr;
  switch (steps[0].op) {
    case kStepNumber: return &Number;
    case kStepVariable: return &Variable;
#define QZ_EXPR_SINGLE_CASE(name, expression) \
  case BinaryOp(kFormVariableNumber, kOperator##name): return &VariableNumber##name;
    QZ_EXPR_OPERATORS(QZ_EXPR_SINGLE_CASE)
#undef QZ_EXPR_SINGLE_CASE
    default: return nullptr;
  }
}

ExprValue RunExprProgram(const ExprStep* steps, int32_t count, const CTagDatabase* database,
                         const double* variableValues) {
  // The stack's top is held apart from the rest.
  double rest[kRunStackSize];
  int32_t n = 0;
  double top = 0.0;
  int32_t worst = 0;
  for (const ExprStep *step = steps, *end = steps + count; step != end; ++step) {
    switch (step->op) {
      case kStepNumber:
        rest[n++] = top;
        top = step->number;
        break;
      case kStepVariable:
        rest[n++] = top;
        top = variableValues && step->index >= 0 ? variableValues[step->index] : 0.0;
        break;
      case kStepTag:
        rest[n++] = top;
        top = ExprReadTagIn(database, step->index, step->code, &worst);
        break;
      case kStepFunction:
        top = EvaluateFunction(step->code, top);
        break;
#define QZ_EXPR_CASES(name, expression)                                                      \
  case BinaryOp(kFormStackStack, kOperator##name): {                                         \
    const double a = rest[--n];                                                              \
    const double b = top;                                                                    \
    top = a != a && b != b ? EvaluateBinaryOperator(a, step->code, b) : (expression);        \
    break;                                                                                   \
  }                                                                                          \
  case BinaryOp(kFormStackNumber, kOperator##name): {                                        \
    const double a = top;                                                                    \
    const double b = step->number;                                                           \
    top = expression;                                                                        \
    break;                                                                                   \
  }                                                                                          \
  case BinaryOp(kFormNumberStack, kOperator##name): {                                        \
    const double a = step->number;                                                           \
    const double b = top;                                                                    \
    top = expression;                                                                        \
    break;                                                                                   \
  }                                                                                          \
  case BinaryOp(kFormVariableNumber, kOperator##name): {                                     \
    const double a = variableValues && step->index >= 0 ? variableValues[step->index] : 0.0; \
    const double b = step->number;                                                           \
    rest[n++] = top;                                                                         \
    top = expression;                                                                        \
    break;                                                                                   \
  }
        QZ_EXPR_OPERATORS(QZ_EXPR_CASES)
#undef QZ_EXPR_CASES
      default:
        break;
    }
  }
  return ExprValue{top, worst};
}

}  // namespace hmi
