/*
 * Runs a shift-reduce parse over a packed table of 16-bit words and evaluates the expression while
 * it reduces, so no syntax tree is built. Each turn of the main loop pushes a state with its
 * value, then either shifts the look-ahead token or reduces by a rule and finds the next state
 * from the one uncovered on the stack. States and values sit in two parallel arrays under one
 * count. Token values and the final result pass through shared slots outside the parser.
 */
#include "hmi/expressions/expr_parser.h"

#include "hmi/base/gui_thread.h"

namespace hmi {
namespace {

// Word offsets of the sub-tables of the parser table.
constexpr int32_t kExprParserDefaultReduce = 0;   // 5 words
constexpr int32_t kExprParserExceptionList = 5;   // 4
constexpr int32_t kExprParserActionList = 9;      // 45
constexpr int32_t kExprParserActionIndex = 54;    // 14
constexpr int32_t kExprParserGotoList = 68;       // 15
constexpr int32_t kExprParserGotoIndex = 83;      // 15
constexpr int32_t kExprParserRuleLength = 98;     // 16
constexpr int32_t kExprParserExceptionCount = 4;
constexpr int32_t kExprParserActionCount = 45;
constexpr int32_t kExprParserGotoCount = 15;
constexpr int32_t kExprParserRuleCount = 16;

// States 0..13 have actions; 14..22 only reduce (by state - 7); 13 is the initial state.
constexpr int32_t kExprParserInitialState = 13;
constexpr int32_t kExprParserFirstReduceOnlyState = 14;
constexpr int32_t kExprParserLastState = 22;
// States below this one reduce by defaultReduce when they do not shift.
constexpr int32_t kExprParserDefaultReduceStates = 5;
// The class of the error token that the recovery looks for.
constexpr int32_t kExprParserErrorClass = 256;

}  // namespace

ExprParser::ExprParser(int32_t stackSize)
    : stackSize_(stackSize > 0 ? stackSize : kDefaultStackSize),
      states_(new int16_t[size_t(stackSize_) + 1]()),
      values_(new ExprTokenValue[size_t(stackSize_) + 1]()) {}

ExprParser::~ExprParser() = default;

void ExprParser::UnloadTables() {
  AssertGuiThread("expression parser");
  tablesLoaded_ = false;
  // Nothing is freed: table_ only points into the registered resource.
  table_ = nullptr;
}

bool ExprParser::EnsureTables() {
  if (tablesLoaded_) return true;
  const std::span<const uint8_t> bytes = FindExprTableResource(kExprParserTableType, kExprParserTableName);
  // Word() does no bounds check, so a table of any other size is refused here.
  if (bytes.size() != size_t(kExprParserTableBytes)) return false;
  table_ = bytes.data();
  tablesLoaded_ = true;
  return true;
}

int32_t ExprParser::Word(int32_t index) const {
  const uint8_t* p = table_ + 2 * index;
  // Little-endian and sign-extended: bytes F2 FF give -14, and ~(-14) is state 13.
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

int32_t ExprParser::Parse(ExprTokenSource& tokens, ExprParseObserver* observer) {
  AssertGuiThread("expression parser");
  reset_ = true;
  if (!EnsureTables()) return 1;

  // -1 means that no token is held; fetch() stores only classes from 0 up.
  lookAhead_ = -1;
  recovery_ = 0;
  errorCount_ = 0;
  reset_ = false;
  int32_t count = 0;  // entries on the stacks
  int32_t state = kExprParserInitialState;
  value_ = ExprTokenValue{};

  // Reads the look-ahead when there is none; false on a fatal scanner error.
  auto fetch = [&]() -> bool {
    if (lookAhead_ >= 0) return true;
    int32_t tokenClass = tokens.NextToken();
    if (tokenClass == kExprTokenFatal) return false;
    if (tokenClass < 0) tokenClass = kExprTokenEnd;
    lookAhead_ = tokenClass;
    // Copied at once, because the next token read may overwrite the shared slot.
    lookAheadValue_ = ExprLastTokenValue();
    return true;
  };

  for (;;) {
    // Push the state and the current value.
    if (count >= stackSize_) {
      Message("Parser stack overflow");
      return 1;
    }
    states_[count] = static_cast<int16_t>(state);
    values_[count] = value_;
    ++count;
    if (observer) observer->Push();

    // Choose the rule, or shift.
    int32_t rule = kExprRuleError;
    bool shifted = false;
    if (state >= kExprParserFirstReduceOnlyState) {
      // These states reduce without reading a token: state 14 gives rule 7, state 22 rule 15.
      rule = state - 7;
    } else {
      const int32_t k = Word(kExprParserActionIndex + state);
      if (k >= 0 && k < kExprParserActionCount && Word(kExprParserActionList + k) >= 0) {
        if (!fetch()) return 1;
        // Token classes run downwards from k, and a negative word ends them because no look-ahead
        // is below it.
        int32_t j = k;
        while (j < kExprParserActionCount && lookAhead_ < Word(kExprParserActionList + j)) ++j;
        if (j < kExprParserActionCount && lookAhead_ == Word(kExprParserActionList + j)) {
          // Targets mirror the classes on the other side of k: with k = 10, a match at j = 12
          // reads word 2 * 10 - 1 - 12 = 7.
          const int32_t target = 2 * k - 1 - j;
          if (target < 0 || target >= kExprParserActionCount) return 1;  // a broken table
          state = ~Word(kExprParserActionList + target);
          value_ = lookAheadValue_;
          if (observer) observer->Shift(value_);
          lookAhead_ = -1;
          if (recovery_ > 0) --recovery_;
          shifted = true;
        }
      }
      // States 5 to 13 have no default, so without a shift their rule stays kExprRuleError.
      if (!shifted && state < kExprParserDefaultReduceStates) {
        rule = Word(kExprParserDefaultReduce + state);
        if (rule < 0) {
          if (!fetch()) return 1;
          // A negative default points into the exception pairs (class, rule): -1 starts at word 0,
          // -3 at word 2. A negative class there matches whatever token is held.
          int32_t j = -rule - 1;
          rule = kExprRuleError;
          for (; j >= 0 && j + 1 < kExprParserExceptionCount; j += 2) {
            const int32_t first = Word(kExprParserExceptionList + j);
            if (first == lookAhead_ || first < 0) {
              rule = Word(kExprParserExceptionList + j + 1);
              break;
            }
          }
        }
      }
    }
    if (shifted) {
      if (state < 0 || state > kExprParserLastState) return 1;  // a broken table
      continue;
    }

    // The value was already stored by the kExprRuleStart reduction.
    if (rule == kExprRuleAccept) return 0;
    if (rule == kExprRuleError || rule < 0 || rule >= kExprParserRuleCount) {
      // Only syntax errors count; an overflow or a fatal token returns 1 with the count still 0.
      ++errorCount_;
      Message("Syntax error");
      // The general recovery: look for a state on the stack that shifts the error class. No state of
      // the grammar's tables does, so every syntax error ends the parse.
      recovery_ = 3;
      while (count > 0) {
        const int32_t s = states_[count - 1];
        if (s < kExprParserFirstReduceOnlyState) {
          const int32_t k = Word(kExprParserActionIndex + s);
          for (int32_t j = k; j >= 0 && j < kExprParserActionCount && Word(kExprParserActionList + j) >= 0; ++j) {
            if (Word(kExprParserActionList + j) == kExprParserErrorClass) return 1;  // recovery is not carried further
          }
        }
        --count;
      }
      return 1;
    }

    // Reduce.
    const int32_t length = Word(kExprParserRuleLength + rule);
    if (length < 0 || length > count) return 1;
    count -= length;
    // The popped values stay readable above count until the next push overwrites them.
    const ExprTokenValue* rhs = &values_[count];  // the popped entries
    if (length > 0) value_ = rhs[0];
    switch (rule) {
      case kExprRuleStart:
        ExprParseResult() = rhs[0].Number();
        break;
      case kExprRuleCompare:
      case kExprRuleAdd:
      case kExprRuleMultiply:
      case kExprRulePower:
        // The tables have already settled precedence, so the four levels share this step: for 1 +
        // 2 * 3 the last reduction sees 1, '+' and 6.
        value_ = ExprTokenValue::FromNumber(EvaluateBinaryOperator(rhs[0].Number(), rhs[1].First(), rhs[2].Number()));
        break;
      case kExprRuleParenthesis:
        value_ = rhs[1];
        break;
      case kExprRuleFunction:
        value_ = ExprTokenValue::FromNumber(EvaluateFunction(rhs[0].First(), rhs[1].Number()));
        break;
      case kExprRuleVariable:
        value_ = ExprTokenValue::FromNumber(ExprReadVariable(rhs[0].First()));
        break;
      case kExprRuleTag:
        value_ = ExprTokenValue::FromNumber(ExprReadTag(rhs[0].First(), rhs[0].Second()));
        break;
      case kExprRuleSignedNumber:
        // The sign is applied as a binary operator on 0: -3 becomes 0 - 3, and BOR 5 becomes 0 BOR
        // 5 = 5.
        value_ = ExprTokenValue::FromNumber(EvaluateBinaryOperator(0.0, rhs[0].First(), rhs[1].Number()));
        break;
      case kExprRuleNumber:
      default:
        break;
    }
    if (observer) observer->Reduce(rule, length);

    // Goto.
    if (count <= 0 || rule >= kExprParserGotoCount) return 1;
    const int32_t k = Word(kExprParserGotoIndex + rule);
    const int32_t top = states_[count - 1];
    int32_t j = k + 1;
    while (j < kExprParserGotoCount && top < Word(kExprParserGotoList + j)) ++j;
    // Word k holds the default target; a state listed after k overrides it. With k = 5, a match at
    // j = 7 reads word 2 * 5 - 7 = 3.
    int32_t target = k;
    if (j < kExprParserGotoCount && top == Word(kExprParserGotoList + j)) target = 2 * k - j;
    if (target < 0 || target >= kExprParserGotoCount) return 1;
    state = ~Word(kExprParserGotoList + target);
    if (state < 0 || state > kExprParserLastState) return 1;  // a broken table
  }
}

}  // namespace hmi
