// An independent second implementation of the HMI's expression language, for the tests and the
// differential fuzz target only.
//
// The production scanner and parser are driven by tables; this one is written directly from the
// language's rules: a lexer that tries every lexical rule at the current position (longest match wins,
// the lowest rule wins a tie, characters are classified by their low 8 bits, keywords ignore case) and a
// recursive-descent evaluator over the grammar's precedence levels (comparisons and logic < additive and
// bitwise < multiplicative < power, all left-associative; a function takes one operand and binds tighter
// than every operator; a sign only directly before a number literal at the start of an operand). It shares
// nothing with the production code but the tag database's own look-ups (ParseReference, GetTag, GetValue)
// and the saturating conversion of hmi/base/numeric.h.
//
// RefExpression mirrors what CExpression promises: text normalisation, the compile steps with their
// message ids, the single-tag checks, the fast path, the constant and the evaluation with the worst tag
// status. Single-threaded, no global state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hmi {
class CTagDatabase;
}

namespace hmi::exprref {

// Token classes (the numbers the stored token lists use).
enum : int32_t {
  kRefEnd = 0,
  kRefNumber = 401,
  kRefTag = 402,
  kRefVariable = 403,
  kRefOpen = 404,
  kRefClose = 405,
  kRefUnknown = 406,
  kRefCompare = 407,
  kRefAdd = 408,
  kRefMul = 409,
  kRefPow = 410,
  kRefFunction = 411,
  kRefScanFailed = -2,
};

// Compile failures by text id (0: none).
enum : uint32_t {
  kRefErrEmpty = 6180,
  kRefErrScanner = 6181,
  kRefErrUnknownName = 6182,
  kRefErrNoToken = 6183,
  kRefErrSingleDigital = 6184,
  kRefErrSingleAnalog = 6185,
  kRefErrSingleText = 6186,
  kRefErrSingleAny = 6187,
  kRefErrTextSubField = 6188,
  kRefErrNotDigitalField = 6189,
  kRefErrTagMismatch = 6190,
  kRefErrSyntax = 6191,
  kRefErrTooManyTokens = 6192,
};

// Limits of the language.
inline constexpr size_t kRefTokenBufferChars = 100;  // a scan attempt may hold at most this many characters
inline constexpr size_t kRefMaxTokens = 127;         // tokens of one expression
inline constexpr size_t kRefStackEntries = 150;      // parser stack entries, the initial state included

struct RefToken {
  int32_t kind = kRefEnd;
  double number = 0.0;   // kRefNumber
  int32_t id = 0;        // kRefTag: tag id; kRefVariable: index; kRefFunction: function index
  int32_t subField = 0;  // kRefTag
  char16_t op = 0;       // kRefCompare .. kRefPow: the operator code
  std::u16string text;   // the token's text as written (full UTF-16 code units)
};

// Names the lexer resolves: the tag database (may be null) and the caller's variable names.
struct RefNames {
  const CTagDatabase* database = nullptr;
  int32_t variableCount = 0;
  const char16_t* const* variableNames = nullptr;
};

// ---- Lexer

// Scans `text` (already normalised) from `*position`: returns the next token's class (kRefEnd at the end,
// kRefScanFailed when an attempt would need more than kRefTokenBufferChars characters) and fills *token.
// U+FFFF is not expected in the text (the production scanner reads it as its end-of-input mark).
int32_t RefNextToken(std::u16string_view text, size_t* position, const RefNames& names, RefToken* token);

// ---- Operators and functions

double RefBinary(double a, char16_t code, double b);
double RefFunction(int32_t index, double x);
// The 14 function names in index order.
extern const char16_t* const kRefFunctionNames[14];

// ---- Parser

struct RefParseResult {
  bool ok = false;
  bool overflow = false;  // failed because the stack would pass kRefStackEntries (or the given limit)
  double value = 0.0;
  int32_t status = 0;     // worst tag status met
};
// Parses and evaluates a token list (without the end token). Tags are read from `database` (null: every
// tag counts as missing), variables from `variableValues` (null: 0).
RefParseResult RefParse(const std::vector<RefToken>& tokens, const CTagDatabase* database,
                        const double* variableValues, size_t stackEntries = kRefStackEntries);

// ---- Expression

// The stored form of an expression text: white space inside square brackets removed (not inside a
// double-quoted part; a quote right after '^' in the result does not count), leading spaces and tabs and
// trailing spaces, tabs, carriage returns and line feeds removed.
std::u16string RefNormalise(std::u16string_view text);

class RefExpression {
 public:
  struct Outcome {
    bool ok = false;
    uint32_t errorId = 0;
    std::u16string argument;  // the argument of 6181 / 6182 (6182: cut to 30 characters plus "...")
  };

  // text == nullptr: no text.
  void SetText(const char16_t* text);
  const std::u16string* GetText() const { return hasText_ ? &text_ : nullptr; }

  // One compile of a fresh expression. registersDependants: (code, id) both >= 0.
  Outcome Compile(const CTagDatabase* database, bool registersDependants, bool singleTag = false,
                  int32_t dataType = -1, int32_t variableCount = 0, const char16_t* const* variableNames = nullptr);
  // Value and status as CExpression::Evaluate gives them; *result is left alone when the parse fails.
  int32_t Evaluate(double* result, const CTagDatabase* database, const double* variableValues = nullptr) const;

  bool IsCompiled() const { return compiled_; }
  bool IsConstant() const { return constant_; }
  double GetConstantValue() const { return constantValue_; }
  bool HasFastPath() const { return fastPathTag_ >= 0; }
  const std::vector<RefToken>& GetTokens() const { return tokens_; }

 private:
  bool hasText_ = false;
  std::u16string text_;
  bool compiled_ = false;
  std::vector<RefToken> tokens_;
  int32_t fastPathTag_ = -1;  // tag id of the fast path, -1: none
  int32_t fastPathSubField_ = 0;
  bool constant_ = false;
  double constantValue_ = 0.0;
};

// True when `a` and `b` are the same value: both NaN (any payload or sign), or the same bits.
bool RefSameValue(double a, double b);

}  // namespace hmi::exprref
