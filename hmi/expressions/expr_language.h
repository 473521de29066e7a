// The expression language of the HMI: token classes, operator codes, the function list, the token
// records, and the global state that the scanner, the parser and the expression objects share.
//
// An expression text such as (Tank1 + Tank2) / 2 > Limit:HiLmt is scanned once into a list of tokens
// (names resolved to tag ids and variable indexes at that time) and parsed again over the stored tokens
// on every evaluation; the parser's reductions compute the value with EvaluateBinaryOperator,
// EvaluateFunction, ExprReadTag and ExprReadVariable over the global ExprEvalContext.
//
// All of this state is global and single, and belongs to the GUI thread: compiles and evaluations never
// nest and never run on two threads. The accessors assert the GUI thread in debug builds.
#pragma once

#include <cstdint>
#include <cstring>

namespace hmi {

class CTagDatabase;

// ---- Token classes (scanner, stored token list and parser tables alike)

inline constexpr int32_t kExprTokenEnd = 0;         // end of input
inline constexpr int32_t kExprTokenNumber = 401;    // number literal: the double
inline constexpr int32_t kExprTokenTag = 402;       // tag reference: tag id, sub-field code
inline constexpr int32_t kExprTokenVariable = 403;  // caller's variable: its index
inline constexpr int32_t kExprTokenOpen = 404;      // "("
inline constexpr int32_t kExprTokenClose = 405;     // ")"
inline constexpr int32_t kExprTokenUnknown = 406;   // unresolved name or stray character
inline constexpr int32_t kExprTokenCompare = 407;   // comparison or logical operator: its code
inline constexpr int32_t kExprTokenAdd = 408;       // additive or bitwise operator: its code
inline constexpr int32_t kExprTokenMultiply = 409;  // multiplicative operator: its code
inline constexpr int32_t kExprTokenPower = 410;     // power operator: its code
inline constexpr int32_t kExprTokenFunction = 411;  // function name: its index 0-13
// What ExprScanner::NextToken returns after a fatal scanner error (token longer than the buffer).
inline constexpr int32_t kExprTokenFatal = -2;

// ---- Operator codes: every operator is carried as one character code

inline constexpr int32_t kExprOpLess = '<';
inline constexpr int32_t kExprOpGreater = '>';
inline constexpr int32_t kExprOpEqual = '=';         // "=", "EQU"
inline constexpr int32_t kExprOpGreaterEqual = ']';  // ">="
inline constexpr int32_t kExprOpLessEqual = '[';     // "<="
inline constexpr int32_t kExprOpNotEqual = '!';      // "<>", "NEQU"
inline constexpr int32_t kExprOpAnd = '&';
inline constexpr int32_t kExprOpOr = '|';
inline constexpr int32_t kExprOpXor = '#';
inline constexpr int32_t kExprOpAdd = '+';
inline constexpr int32_t kExprOpSubtract = '-';
inline constexpr int32_t kExprOpBitAnd = '%';   // "BAND"
inline constexpr int32_t kExprOpBitOr = '~';    // "BOR"
inline constexpr int32_t kExprOpBitXor = '\'';  // "BXOR"
inline constexpr int32_t kExprOpMod = '@';      // "MOD"
inline constexpr int32_t kExprOpMultiply = '*';
inline constexpr int32_t kExprOpDivide = '/';
inline constexpr int32_t kExprOpPower = '^';

// ---- Functions, by index

enum ExprFunction : int32_t {
  kExprFnSqrt = 0,
  kExprFnInv = 1,
  kExprFnLog = 2,
  kExprFnNlog = 3,
  kExprFnAbs = 4,
  kExprFnSin = 5,
  kExprFnCos = 6,
  kExprFnTan = 7,
  kExprFnAsin = 8,
  kExprFnAcos = 9,
  kExprFnAtan = 10,
  kExprFnRnd = 11,
  kExprFnFrac = 12,
  kExprFnNot = 13,
};
inline constexpr int32_t kExprFunctionCount = 14;
inline constexpr int32_t kExprOperatorNameCount = 34;

// The 14 function names in index order ("SQRT" ... "NOT").
extern const char16_t* const ExprFunctionNames[kExprFunctionCount];
// "+", "-", "*", "/", "^", ">", "<", ">=", "<=", "=", "<>", "EQU", "NEQU", "AND", "OR", "XOR", "BAND",
// "BOR", "BXOR", "MOD", then the 14 function names. The expression builder lists the first 33.
extern const char16_t* const ExprOperatorNames[kExprOperatorNameCount];

// ---- Token records

// The 8-byte value of a token: a double (401), or two 32-bit words (402: tag id, sub-field code), or
// one word (403 variable index, 407-410 operator code, 411 function index).
struct ExprTokenValue {
  uint32_t words[2] = {0, 0};

  static ExprTokenValue FromNumber(double value) {
    ExprTokenValue v;
    std::memcpy(v.words, &value, sizeof value);
    return v;
  }
  static ExprTokenValue FromWords(int32_t first, int32_t second = 0) {
    ExprTokenValue v;
    v.words[0] = static_cast<uint32_t>(first);
    v.words[1] = static_cast<uint32_t>(second);
    return v;
  }
  double Number() const {
    double value;
    std::memcpy(&value, words, sizeof value);
    return value;
  }
  int32_t First() const { return static_cast<int32_t>(words[0]); }
  int32_t Second() const { return static_cast<int32_t>(words[1]); }
};
static_assert(sizeof(ExprTokenValue) == 8);

// One stored token. A fresh token has class 0 and both value words -1.
struct ExprToken {
  int32_t tokenClass = 0;
  ExprTokenValue value = ExprTokenValue::FromWords(-1, -1);
};

// The most tokens one expression may hold; the compile refuses the 128th.
inline constexpr int32_t kMaxExprTokens = 127;
// Entries of the shared token array that a compile fills.
inline constexpr int32_t kExprTokenArraySize = 500;

// ---- Token sources of the parser

class ExprTokenSource {
 public:
  virtual ~ExprTokenSource() = default;
  // The class of the next token (0 at the end; -2 on a fatal scanner error), its value left in the
  // global token value (ExprLastTokenValue()).
  virtual int32_t NextToken() = 0;
};

// The stored token list that an evaluation parses.
class ExprTokenStream final : public ExprTokenSource {
 public:
  // Points the stream at `count` tokens and rewinds it.
  void Set(const ExprToken* tokens, int32_t count) {
    tokens_ = tokens;
    count_ = tokens ? count : 0;
    readIndex_ = 0;
  }
  void Rewind() { readIndex_ = 0; }
  int32_t Count() const { return count_; }
  int32_t ReadIndex() const { return readIndex_; }
  const ExprToken* Tokens() const { return tokens_; }

  // The class of the next stored token, its value copied into the global token value (both words for
  // 401/402, the first word for 403 and 407-411, nothing for 404/405); 0 after the last token.
  int32_t Next();
  int32_t NextToken() override { return Next(); }

 private:
  int32_t count_ = 0;
  int32_t readIndex_ = 0;
  const ExprToken* tokens_ = nullptr;
};

// ---- The evaluation context

struct ExprEvalContext {
  // The tag database names are resolved and tags read in (none: no tag resolves, every read fails).
  CTagDatabase* tagDatabase = nullptr;
  // The caller's variable names (compile) and values (evaluation).
  int32_t variableNameCount = 0;
  const char16_t* const* variableNames = nullptr;
  const double* variableValues = nullptr;
  // Worst status met by the tag reads so far (0 = good).
  int32_t worstStatus = 0;
};

// ---- The global parse state (GUI thread only; each accessor asserts it in debug builds)

ExprEvalContext& GetExprEvalContext();
// The value of the last token: written by the scanner and the token stream, read by the parser.
ExprTokenValue& ExprLastTokenValue();
// The parse result: written by the accepting reduction.
double& ExprParseResult();
// The stream of stored tokens the expression objects parse.
ExprTokenStream& GetExprTokenStream();

// ---- Reductions

// The value of `a code b` for an operator code; 0 for an unknown code. Never inlined: of two NaN operands
// + and * give the one that the compiled code takes first, and every caller gets the same.
[[gnu::noinline]] double EvaluateBinaryOperator(double a, int32_t code, double b);
// The value of function `index` at x; 0 for an unknown index.
double EvaluateFunction(int32_t index, double x);
// The value of tag `id` for sub-field `subField` in the context's database; raises the context's worst
// status by the tag's status (not for ":Status", code 42), to at least 1 when the tag is missing.
double ExprReadTag(int32_t id, int32_t subField);
// The same read in `database`, raising *worstStatus.
double ExprReadTagIn(const CTagDatabase* database, int32_t id, int32_t subField, int32_t* worstStatus);
// Element `index` of the context's variable values (the index comes from the compile's name look-up);
// 0 without a value array or for a negative index.
double ExprReadVariable(int32_t index);

// ---- Name look-ups of the scanner (false when the name is not known)

// A tag reference in the context's tag database (an optional local node prefix dropped).
bool ExprLookUpTag(const char16_t* text, int32_t* id, int32_t* subField);
// One of the context's variable names, compared without regard to case; the first equal one wins.
bool ExprLookUpVariable(const char16_t* text, int32_t* index);
// One of the 14 function names, without regard to case.
bool ExprLookUpFunction(const char16_t* text, int32_t* index);
// Frees the function-name look-up object (HMI shut-down); the next look-up builds it again.
void FreeExprFunctionLookUp();

}  // namespace hmi
