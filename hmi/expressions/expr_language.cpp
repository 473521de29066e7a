/*
 * Holds the one shared state of the expression language and the operations that work on it. While
 * an expression is compiled, the look-ups turn names into ids and indexes using the names and
 * database in the context. During evaluation, ExprTokenStream::Next hands out the stored tokens,
 * and the operator, function and read routines compute the result. The context must be filled
 * before either step. Its worst status is only ever raised here, so it needs a reset before each
 * evaluation.
 */
#include "hmi/expressions/expr_language.h"

#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/base/gui_thread.h"
#include "hmi/base/numeric.h"
#include "hmi/base/text_compare.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace hmi {

// The order must match ExprFunction: the position ExprLookUpFunction finds here is the index
// EvaluateFunction switches on. "LOG" at 2, for example, leads to log10.
const char16_t* const ExprFunctionNames[kExprFunctionCount] = {
    u"SQRT", u"INV", u"LOG", u"NLOG", u"ABS", u"SIN", u"COS", u"TAN", u"ASIN", u"ACOS", u"ATAN", u"RND", u"FRAC", u"NOT",
};

// Function i stands at position 20 + i, after the 20 operator names.
const char16_t* const ExprOperatorNames[kExprOperatorNameCount] = {
    u"+",    u"-",   u"*",   u"/",   u"^",   u">",    u"<",   u">=",  u"<=",  u"=",    u"<>",   u"EQU",
    u"NEQU", u"AND", u"OR",  u"XOR", u"BAND", u"BOR", u"BXOR", u"MOD", u"SQRT", u"INV", u"LOG",  u"NLOG",
    u"ABS",  u"SIN", u"COS", u"TAN", u"ASIN", u"ACOS", u"ATAN", u"RND", u"FRAC", u"NOT",
};

namespace {

// The sub-field code of ":Status": its reads do not count towards the worst status.
constexpr int32_t kExprStatusSubField = 42;

struct ExprGlobalsRecord {
  ExprEvalContext context;
  ExprTokenValue tokenValue;
  double parseResult = 0;
  ExprTokenStream tokenStream;
  // The function-name look-up object: a copy of the names, built on first use.
  std::unique_ptr<std::u16string[]> functionLookUp;
};

ExprGlobalsRecord& ExprGlobalState() {
  // Created on the first call, so it is ready even for code that runs during static
  // initialisation.
  static ExprGlobalsRecord globals;
  return globals;
}

// A bitwise operator: unsigned 32-bit when both operands are >= 0, else signed 32-bit. Operands are
// converted with the saturating conversion (NaN gives 0, values beyond the range the nearest end).
template <typename Combine>
double ExprBitwise(double a, double b, Combine combine) {
  // 4294967295 BOR 0 stays 4294967295 this way. With -1 as the other operand both are signed and
  // 4294967295 is first cut to 2147483647, so -1 BAND 4294967295 gives 2147483647. NaN fails the
  // comparison and takes the signed path.
  if (a >= 0 && b >= 0) {
    return static_cast<double>(combine(SaturateToUInt32(a), SaturateToUInt32(b)));
  }
  return static_cast<double>(combine(SaturateToInt32(a), SaturateToInt32(b)));
}

}  // namespace

ExprEvalContext& GetExprEvalContext() {
  AssertGuiThread("expression context");
  return ExprGlobalState().context;
}

ExprTokenValue& ExprLastTokenValue() {
  AssertGuiThread("expression token value");
  return ExprGlobalState().tokenValue;
}

double& ExprParseResult() {
  AssertGuiThread("expression parse result");
  return ExprGlobalState().parseResult;
}

ExprTokenStream& GetExprTokenStream() {
  AssertGuiThread("expression token stream");
  return ExprGlobalState().tokenStream;
}

int32_t ExprTokenStream::Next() {
  // The index does not move at the end, so further calls keep returning the end token.
  if (!tokens_ || readIndex_ >= count_) return kExprTokenEnd;
  const ExprToken& token = tokens_[readIndex_++];
  // There is one shared value, so the parser must take it before it asks for the next token that
  // carries one.
  ExprTokenValue& value = ExprLastTokenValue();
  switch (token.tokenClass) {
    case kExprTokenNumber:
    case kExprTokenTag:
      value = token.value;
      break;
    case kExprTokenVariable:
    case kExprTokenCompare:
    case kExprTokenAdd:
    case kExprTokenMultiply:
    case kExprTokenPower:
    case kExprTokenFunction:
      // The second word keeps what an earlier number or tag token left there, so it means nothing
      // for these classes.
      value.words[0] = token.value.words[0];
      break;
    default:
      break;
  }
  return token.tokenClass;
}

double EvaluateBinaryOperator(double a, int32_t code, double b) {
  switch (code) {
    case kExprOpEqual: return a == b ? 1.0 : 0.0;
    case kExprOpNotEqual: return a != b ? 1.0 : 0.0;
    case kExprOpLess: return a < b ? 1.0 : 0.0;
    case kExprOpGreater: return a > b ? 1.0 : 0.0;
    case kExprOpLessEqual: return a <= b ? 1.0 : 0.0;
    case kExprOpGreaterEqual: return a >= b ? 1.0 : 0.0;
    case kExprOpAnd: return (a != 0 && b != 0) ? 1.0 : 0.0;
    case kExprOpOr: return (a != 0 || b != 0) ? 1.0 : 0.0;
    case kExprOpXor: return ((a != 0) != (b != 0)) ? 1.0 : 0.0;
    case kExprOpAdd: return a + b;
    case kExprOpSubtract: return a - b;
    case kExprOpMultiply: return a * b;
    // A zero divisor gives 0 instead of infinity or NaN: 5 / 0 is 0. A NaN operand counts as
    // non-zero and passes through.
    case kExprOpDivide: return (a != 0 && b != 0) ? a / b : 0.0;
    // The result has the sign of the left operand: -7 MOD 3 is -1.
    case kExprOpMod: return (a != 0 && b != 0) ? std::fmod(a, b) : 0.0;
    case kExprOpPower: return std::pow(a, b);
    case kExprOpBitAnd: return ExprBitwise(a, b, [](auto x, auto y) { return x & y; });
    case kExprOpBitOr: return ExprBitwise(a, b, [](auto x, auto y) { return x | y; });
    case kExprOpBitXor: return ExprBitwise(a, b, [](auto x, auto y) { return x ^ y; });
    default: return 0.0;
  }
}

double EvaluateFunction(int32_t index, double x) {
  switch (index) {
    // NaN fails x > 0 as well, so it gives 0 just as negative numbers do; the two logarithms do
    // the same.
    case kExprFnSqrt: return x > 0 ? std::sqrt(x) : 0.0;
    case kExprFnInv: return x != 0 ? 1.0 / x : 0.0;
    case kExprFnLog: return x > 0 ? std::log10(x) : 0.0;
    case kExprFnNlog: return x > 0 ? std::log(x) : 0.0;
    case kExprFnAbs: return std::fabs(x);
    case kExprFnSin: return std::sin(x);
    case kExprFnCos: return std::cos(x);
    case kExprFnTan: return std::tan(x);
    case kExprFnAsin: return std::asin(x);
    case kExprFnAcos: return std::acos(x);
    case kExprFnAtan: return std::atan(x);
    // Halves go up, not away from zero: 2.5 gives 3 and -2.5 gives -2.
    case kExprFnRnd: return std::floor(x + 0.5);
    case kExprFnFrac:
      if (x >= 0) return x - std::floor(x);
      // The sign is kept: for -2.75 this is 2 - 2.75 = -0.75.
      return std::floor(std::fabs(x)) - std::fabs(x);
    case kExprFnNot: return x == 0 ? 1.0 : 0.0;
    default: return 0.0;
  }
}

double ExprReadTag(int32_t id, int32_t subField) {
  ExprEvalContext& context = ExprGlobalState().context;
  return ExprReadTagIn(context.tagDatabase, id, subField, &context.worstStatus);
}

double ExprReadTagIn(const CTagDatabase* database, int32_t id, int32_t subField, int32_t* worstStatus) {
  const CTag* tag = database ? database->GetTag(id) : nullptr;
  if (!tag) {
    // The 0 returned for a missing tag cannot pass as a good value, because the status is now at
    // least 1. A worse status met earlier stays.
    if (*worstStatus < 1) *worstStatus = 1;
    return 0.0;
  }
  // An expression can thus test the ":Status" of a bad tag without its own result turning bad.
  if (subField != kExprStatusSubField) {
    const int32_t status = tag->GetStatus();
    if (status > *worstStatus) *worstStatus = status;
  }
  return tag->GetValue(subField);
}

double ExprReadVariable(int32_t index) {
  const ExprEvalContext& context = ExprGlobalState().context;
  // Only the lower bound is tested, so the caller's array must cover every index handed out when
  // the expression was compiled.
  if (!context.variableValues || index < 0) return 0.0;
  return context.variableValues[index];
}

bool ExprLookUpTag(const char16_t* text, int32_t* id, int32_t* subField) {
  const ExprEvalContext& context = GetExprEvalContext();
  if (!text || !context.tagDatabase) return false;
  std::u16string_view reference(text);
  const size_t point = reference.find(u'.');
  // Only the local node's name is dropped. If that is "N1", "n1.Tank" is looked up as "Tank",
  // while "N2.Tank" goes to ParseReference unchanged.
  if (point != std::u16string_view::npos &&
      EqualNoCase(reference.substr(0, point), context.tagDatabase->GetLocalNodeName())) {
    reference.remove_prefix(point + 1);
  }
  // Found values go into locals first, so the caller's variables stay untouched when the reference
  // does not resolve.
  int32_t foundId = -1;
  int32_t foundField = -1;
  if (!context.tagDatabase->ParseReference(reference, &foundId, &foundField)) return false;
  if (id) *id = foundId;
  if (subField) *subField = foundField;
  return true;
}

bool ExprLookUpVariable(const char16_t* text, int32_t* index) {
  const ExprEvalContext& context = GetExprEvalContext();
  if (!text || context.variableNameCount <= 0 || !context.variableNames) return false;
  for (int32_t i = 0; i < context.variableNameCount; ++i) {
    const char16_t* name = context.variableNames[i];
    // A null name is skipped but keeps its position, so the index still fits the array of values.
    if (name && CompareNoCase(text, name) == 0) {
      if (index) *index = i;
      return true;
    }
  }
  return false;
}

bool ExprLookUpFunction(const char16_t* text, int32_t* index) {
  AssertGuiThread("expression function look-up");
  if (!text) return false;
  ExprGlobalsRecord& globals = ExprGlobalState();
  // Also true after FreeExprFunctionLookUp, in which case the copy is built again.
  if (!globals.functionLookUp) {
    globals.functionLookUp = std::make_unique<std::u16string[]>(kExprFunctionCount);
    for (int32_t i = 0; i < kExprFunctionCount; ++i) globals.functionLookUp[size_t(i)] = ExprFunctionNames[i];
  }
  for (int32_t i = 0; i < kExprFunctionCount; ++i) {
    if (EqualNoCase(text, globals.functionLookUp[size_t(i)])) {
      if (index) *index = i;
      return true;
    }
  }
  return false;
}

void FreeExprFunctionLookUp() {
  AssertGuiThread("expression function look-up");
  ExprGlobalState().functionLookUp.reset();
}

}  // namespace hmi
