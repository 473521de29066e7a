// The expression object: one expression text of the HMI's expression language, compiled once and
// evaluated many times.
//
// Compiling scans the text into a flat list of tokens: tag names become tag ids, a caller's variable
// names become indexes. It registers the owner (a dependant kind code and id) with every tag the text
// reads, so that a change of one of those tags reaches the owner through the main window's change
// dispatch; nothing polls. The compile also keeps the steps of its trial parse as a stack program
// (expr_program.h): evaluating runs that program and gives the value and the worst status of the tags
// read, as a parse of the stored tokens would (without the parser's table no expression evaluates, as
// before). An expression that is a single tag reference is read directly (two calls, no program); one
// that reads no tag and no variable is marked constant when it registers.
//
// Evaluation allocates nothing. Compile failures leave a message (by text id, formatted) in the shared
// last error text; the owner reports it in its own words.
//
// Every operation runs on the GUI thread only: the scanner, the parser and the evaluation context are
// single global state (expr_language.h) and never nest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hmi/expressions/expr_language.h"
#include "hmi/expressions/expr_program.h"

namespace hmi {

class CProjectFile;
class CTag;
class CTagDatabase;

// ---- Texts of the compile failures

inline constexpr uint32_t kTextExprEmpty = 6180;            // no text
inline constexpr uint32_t kTextExprScannerFailed = 6181;    // %s: the token text
inline constexpr uint32_t kTextExprUnknownName = 6182;      // %s: the name (30 characters, then "...")
inline constexpr uint32_t kTextExprNoToken = 6183;          // blanks only
inline constexpr uint32_t kTextExprSingleDigital = 6184;    // one digital tag needed
inline constexpr uint32_t kTextExprSingleAnalog = 6185;     // one analog tag needed
inline constexpr uint32_t kTextExprSingleText = 6186;       // one text tag needed
inline constexpr uint32_t kTextExprSingleAny = 6187;        // one tag needed
inline constexpr uint32_t kTextExprTextSubField = 6188;     // a text tag with a sub-field
inline constexpr uint32_t kTextExprNotDigitalField = 6189;  // a digital target with a number field
inline constexpr uint32_t kTextExprTagTypeMismatch = 6190;  // no such tag, or another data type
inline constexpr uint32_t kTextExprSyntaxError = 6191;      // the trial parse failed
inline constexpr uint32_t kTextExprTooManyTokens = 6192;    // %d: the most tokens allowed

// Characters of the shared last error text, its terminator included.
inline constexpr size_t kExprErrorTextChars = 100;
// A name in message 6182 is cut to this many characters, followed by "...".
inline constexpr size_t kExprNameInMessageChars = 30;
// Data type argument of a single-tag compile that takes a tag of any data type.
inline constexpr int32_t kExprAnyDataType = -1;
// Dependant code and id that register nothing.
inline constexpr int32_t kExprNoDependant = -1;

class CExpression {
 public:
  // All fields empty; with a text, SetText(text).
  explicit CExpression(const char16_t* text = nullptr);
  virtual ~CExpression();
  CExpression(const CExpression&) = delete;
  CExpression& operator=(const CExpression&) = delete;

  // SetText with the other's text, then the flag byte and the token count. Neither the tokens nor the
  // fast path nor the constant are copied: compile the copy before use.
  virtual void CopyFrom(const CExpression& other);

  // Replaces the text by a normalised copy (null: no text): white space inside square brackets goes
  // (except inside a double-quoted part), then leading blanks and trailing blanks and line ends.
  // The tokens stay: after a text change, Recompile.
  void SetText(const char16_t* text);
  void SetText(std::u16string_view text);
  // The stored text, or null.
  const char16_t* GetText() const { return text_; }
  // Reads one string from a project file and sets it as the text.
  CProjectFile& Read(CProjectFile& file);

  // Compiles the text: 1 on success, 0 on failure (message in GetLastErrorText()).
  //  - (code, id): the dependant registered with every tag read; a negative code or id registers none.
  //  - singleTag: the text must be exactly one tag reference of `dataType` (0 digital, 1 analog,
  //    2 text, kExprAnyDataType any): the form of a target that gets written.
  //  - variableNames (variableCount of them): extra names the text may use.
  // An expression compiled already only registers its dependants again.
  int32_t Compile(int32_t code, int32_t id, CTagDatabase* database, bool singleTag = false,
                  int32_t dataType = kExprAnyDataType, int32_t variableCount = 0,
                  const char16_t* const* variableNames = nullptr);
  // Drops the tokens, then Compile.
  int32_t Recompile(int32_t code, int32_t id, CTagDatabase* database, bool singleTag = false,
                    int32_t dataType = kExprAnyDataType, int32_t variableCount = 0,
                    const char16_t* const* variableNames = nullptr);
  // 1 without compiling when `allowQuestion` is set and the text begins with '?'; otherwise Compile
  // without variables.
  int32_t CompileFor(bool allowQuestion, int32_t code, int32_t id, CTagDatabase* database, bool singleTag,
                     int32_t dataType);

  // Writes the value into *result and returns the status: 0 good, above 0 the worst status of the tags
  // read (a missing tag counts 1). Not compiled: result 0, status 1. A parse failure: status 1 and the
  // result left as it was. `variableValues` are the values of the names given to Compile.
  int32_t Evaluate(double* result, CTagDatabase* database, const double* variableValues = nullptr) const;
  // The same evaluation, the value and the status returned together; a value of 0 where Evaluate would
  // leave its result as it was.
  ExprValue Value(CTagDatabase* database, const double* variableValues = nullptr) const {
    if (!cachedTag_ && program_ && GetExprParser().TablesLoaded()) {
      if (single_) return ExprValue{single_(program_, variableValues), 0};
      return RunExprProgram(program_, stepCount_, database, variableValues);
    }
    ExprValue value;
    value.status = Evaluate(&value.value, database, variableValues);
    return value;
  }

  // Set by a compile that registered dependants when the text reads no tag and no variable.
  bool IsConstant() const { return constant_ != 0; }
  double GetConstantValue() const { return constantValue_; }

  // State, for owners and tests.
  bool IsCompiled() const { return tokens_ != nullptr; }
  int32_t GetTokenCount() const { return tokenCount_; }
  const ExprToken* GetTokens() const { return tokens_; }
  // The tag of a one-token tag expression (the fast path), or null; and its sub-field code.
  CTag* GetCachedTag() const { return cachedTag_; }
  int32_t GetCachedSubField() const { return cachedSubField_; }
  // The flag byte: kept for the owner and copied by CopyFrom; nothing here reads it.
  int8_t GetFlag() const { return flag_; }
  void SetFlag(int8_t flag) { flag_ = flag; }

  // The last compile failure's text (shared by every expression), and its text id (0 before any).
  static const char16_t* GetLastErrorText();
  static uint32_t GetLastErrorId();

 private:
  void FreeTokens();
  // Steps of Compile: scan, check and trial-parse into a new token list (the trial value in *value).
  int32_t Build(CTagDatabase* database, bool singleTag, int32_t dataType, int32_t variableCount,
                const char16_t* const* variableNames, double* value);
  void RegisterDependants(int32_t code, int32_t id, CTagDatabase* database, bool built, double value);

  // Fields, in record order.
  int8_t flag_ = 0;
  int8_t tokenCount_ = 0;
  char16_t* text_ = nullptr;     // pool memory
  ExprToken* tokens_ = nullptr;  // pool memory, tokenCount_ entries; null: not compiled
  // The program (null: the expression parses its tokens).
  ExprStep* program_ = nullptr;
  int32_t stepCount_ = 0;
  ExprSingleStep single_ = nullptr;  // a one-step program's own function
  CTag* cachedTag_ = nullptr;
  int32_t cachedSubField_ = 0;
  uint8_t constant_ = 0;
  double constantValue_ = 0.0;
};

// 1 at once when `text` begins with '?'; otherwise compiles a temporary expression over the text
// without dependants and returns the outcome (the message in CExpression::GetLastErrorText()).
// `text` must not be null.
int32_t CheckExpressionText(const char16_t* text, CTagDatabase* database, bool singleTag, int32_t dataType,
                            const char16_t* const* variableNames = nullptr, int32_t variableCount = 0);

}  // namespace hmi
