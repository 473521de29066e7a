/*
 * Turns the text of a formula over tags and variables into stored tokens and, where possible, a
 * program of steps, and evaluates it to a value and a status. Compile scans the text into a shared
 * array, tries the tokens in the parser, copies them into the object only when that succeeds, and
 * then registers the caller's (code, id) with the tags read. Evaluate prefers a lone tag read
 * directly, then the program, then a new parse of the stored tokens. The scanner, parser, context
 * and last error are shared between expressions, so compiling and parsing belong on the GUI
 * thread.
 */
#include "hmi/expressions/expression.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "hmi/base/gui_thread.h"
#include "hmi/base/memory_pool.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_helpers.h"
#include "hmi/expressions/expr_parser.h"
#include "hmi/expressions/expr_scanner.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/text/format.h"

namespace hmi {
namespace expression_impl {

// The compile's shared state: the token array every compile fills, and the last failure.
ExprToken g_tokenArray[kExprTokenArraySize];
// The program of the compile's trial parse.
ExprProgramBuilder g_program;
char16_t g_lastErrorText[kExprErrorTextChars] = {};
uint32_t g_lastErrorId = 0;

// Index tags of an indexed tag may be indexed themselves; a ring of them ends here.
constexpr int kMaxIndexDepth = 16;

// Stores the text of `textId`, formatted with `argument`, as the last error (cut to the buffer); 0.
int32_t Fail(uint32_t textId, const platform::FormatArg& argument = {}) {
  // Returning 0 lets a failing step of the compile report and leave in one statement.
  const std::u16string text = platform::formatText(CStringTable::Get(textId), argument);
  // One character is held back for the terminating zero.
  const size_t n = std::min(text.size(), kExprErrorTextChars - 1);
  std::copy_n(text.data(), n, g_lastErrorText);
  g_lastErrorText[n] = 0;
  g_lastErrorId = textId;
  return 0;
}

uint32_t SingleTagMessage(int32_t dataType) {
  switch (dataType) {
    case kTagTypeDigital:
      return kTextExprSingleDigital;
    case kTagTypeAnalog:
      return kTextExprSingleAnalog;
    case kTagTypeText:
      return kTextExprSingleText;
    default:
      return kTextExprSingleAny;
  }
}

// Registers (code, id) with the index tags of an indexed tag, and theirs in turn.
void RegisterWithIndexTags(const CTag& tag, int32_t code, int32_t id, int depth) {
  // The depth limit also bounds repeated work: a one-dimensional tag indexed by itself gets 16
  // AddDependant calls here, at depths 0 to 15, before the recursion stops.
  if (!tag.IsIndexed() || depth >= kMaxIndexDepth) return;
  CTag* const* indexes = tag.GetIndexTags();
  if (!indexes) return;
  const int count = tag.IsTwoDimensional() ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    CTag* index = indexes[i];
    if (!index) continue;
    index->AddDependant(code, id);
    RegisterWithIndexTags(*index, code, id, depth + 1);
  }
}

}  // namespace expression_impl

CExpression::CExpression(const char16_t* text) {
  if (text) SetText(text);
}

CExpression::~CExpression() {
  FreeTokens();
  FreeAndNull(&text_);
}

// Returns the object to its uncompiled state, which tokens_ being null marks. tokenCount_ must
// still match the array on entry, because it tells how many tokens to destroy; it is not reset
// here. single_ is derived from the program and goes with it.
void CExpression::FreeTokens() {
  if (tokens_) {
    std::destroy_n(tokens_, static_cast<size_t>(std::max<int32_t>(tokenCount_, 0)));
    CMemoryPool::Free(tokens_);
    tokens_ = nullptr;
  }
  delete[] program_;
  program_ = nullptr;
  stepCount_ = 0;
  single_ = nullptr;
}

void CExpression::CopyFrom(const CExpression& other) {
  if (&other == this) return;
  SetText(other.text_);
  flag_ = other.flag_;
  // Tokens of this expression's old text must not be read with the other's count: the copy is
  // compiled before use.
  FreeTokens();
  cachedTag_ = nullptr;
  cachedSubField_ = 0;
  constant_ = 0;
  constantValue_ = 0.0;
  tokenCount_ = other.tokenCount_;
}

// The old text is freed before the new one is read, so the argument must not point into text_.
// Null leaves the expression without text. Tokens already compiled are not touched: new text takes
// effect through Recompile.
void CExpression::SetText(const char16_t* text) {
  FreeAndNull(&text_);
  if (!text) return;
  text_ = RemoveBlanksInBrackets(text);
  if (text_) TrimBlanks(text_);
}

// A view need not end in a zero, so it is copied into a string that does.
void CExpression::SetText(std::u16string_view text) { SetText(std::u16string(text).c_str()); }

CProjectFile& CExpression::Read(CProjectFile& file) {
  std::u16string text;
  file.ReadString(text);
  SetText(text.c_str());
  return file;
}

const char16_t* CExpression::GetLastErrorText() { return expression_impl::g_lastErrorText; }

uint32_t CExpression::GetLastErrorId() { return expression_impl::g_lastErrorId; }

// Expects tokens_ to be null, since the new array is stored over it without a free. On failure it
// returns 0 with the last error set, and *value is left alone.
int32_t CExpression::Build(CTagDatabase* database, bool singleTag, int32_t dataType, int32_t variableCount,
                           const char16_t* const* variableNames, double* value) {
  // Evaluate looks at cachedTag_ before anything else, so the direct tag of an earlier compile has
  // to go first.
  cachedTag_ = nullptr;
  cachedSubField_ = 0;
  constant_ = 0;
  if (!text_ || text_[0] == 0) {
    tokenCount_ = 0;
    return expression_impl::Fail(kTextExprEmpty);
  }

  ExprEvalContext& context = GetExprEvalContext();
  context.tagDatabase = database;
  context.variableNameCount = variableNames ? std::max<int32_t>(variableCount, 0) : 0;
  context.variableNames = variableNames;
  context.variableValues = nullptr;
  context.worstStatus = 0;
  ExprStringScanner& scanner = GetExprScanner();
  scanner.SetSource(text_);
  scanner.Reset();
  // The shared value is cleared before the first scan and after each token, so that a token for
  // which the scanner sets no value does not inherit the previous one's.
  ExprLastTokenValue() = ExprTokenValue{};

  int32_t count = 0;
  for (;;) {
    const int32_t tokenClass = scanner.LoadTables();
    if (tokenClass == kExprTokenEnd) break;
    // A negative class is a scanner failure, such as a name that overflows the token buffer; the
    // text scanned so far goes into the message.
    if (tokenClass < 0) return expression_impl::Fail(kTextExprScannerFailed, scanner.TokenText());
    if (tokenClass == kExprTokenUnknown) {
      std::u16string name(scanner.TokenText());
      if (name.size() > kExprNameInMessageChars) name = name.substr(0, kExprNameInMessageChars) + u"...";
      return expression_impl::Fail(kTextExprUnknownName, name.c_str());
    }
    // The count is kept in 8 bits: the 128th token is refused, and nothing of the text is kept.
    if (count >= kMaxExprTokens) return expression_impl::Fail(kTextExprTooManyTokens, kMaxExprTokens);
    ExprToken& token = expression_impl::g_tokenArray[count++];
    token = ExprToken{};
    token.tokenClass = tokenClass;
    const ExprTokenValue& scanned = ExprLastTokenValue();
    if (tokenClass == kExprTokenNumber || tokenClass == kExprTokenTag) {
      token.value = scanned;
    } else if (tokenClass != kExprTokenOpen && tokenClass != kExprTokenClose) {
      // Variables, operators and functions carry just one word, such as a variable's index; the
      // second word keeps its initial value.
      token.value.words[0] = scanned.words[0];
    }
    ExprLastTokenValue() = ExprTokenValue{};
  }
  if (count == 0) return expression_impl::Fail(kTextExprNoToken);

  const ExprToken& first = expression_impl::g_tokenArray[0];
  // The test is on tokens, not on meaning: "Tank1" qualifies, while "(Tank1)" is three tokens and
  // takes the general route.
  const bool oneTag = count == 1 && first.tokenClass == kExprTokenTag;
  if (oneTag) {
    cachedTag_ = database ? database->GetTag(first.value.First()) : nullptr;
    cachedSubField_ = first.value.Second();
  }

  if (singleTag) {
    if (!oneTag) return expression_impl::Fail(expression_impl::SingleTagMessage(dataType));
    const int32_t subField = first.value.Second();
    // A sub-field is checked by its own kind, because the tag's data type says nothing about it:
    // text accepts none, digital accepts boolean fields, and other types accept any.
    if (subField != kFieldValue) {
      if (dataType == kTagTypeText) return expression_impl::Fail(kTextExprTextSubField);
      if (dataType == kTagTypeDigital && !IsBooleanField(subField))
        return expression_impl::Fail(kTextExprNotDigitalField);
    } else if (std::u16string_view(text_).find(u'.') == std::u16string_view::npos) {
      // A reference to another node's tag (with a point) is not checked here.
      const CTag* tag = database ? database->FindTag(text_) : nullptr;
      // A negative dataType accepts a tag of any type, but the tag must still exist.
      if (!tag || (dataType >= 0 && tag->GetDataType() != dataType))
        return expression_impl::Fail(kTextExprTagTypeMismatch);
    }
  }

  ExprTokenStream& stream = GetExprTokenStream();
  stream.Set(expression_impl::g_tokenArray, count);
  ExprParseResult() = 0.0;
  ExprProgramBuilder* program = &expression_impl::g_program;
  program->Reset();
  // The trial parse checks the syntax, computes the value and records the program in one pass. It
  // comes before any allocation, so a syntax error leaves no tokens behind.
  if (GetExprParser().Parse(stream, program) != 0) return expression_impl::Fail(kTextExprSyntaxError);
  *value = ExprParseResult();

  void* memory = CMemoryPool::Alloc(sizeof(ExprToken) * static_cast<size_t>(count));
  tokens_ = static_cast<ExprToken*>(memory);
  // The pool hands out raw memory, so each token is constructed in place; FreeTokens destroys them
  // before giving the memory back.
  for (int32_t i = 0; i < count; ++i) new (&tokens_[i]) ExprToken(expression_impl::g_tokenArray[i]);
  tokenCount_ = static_cast<int8_t>(count);
  // The program, unless the tag is read directly. It lives on the heap: the pool's classes are sized for
  // the tokens.
  if (!cachedTag_ && program->Finish()) {
    ExprStep* steps = new ExprStep[static_cast<size_t>(program->StepCount())];
    std::copy_n(program->Steps(), program->StepCount(), steps);
    program_ = steps;
    stepCount_ = program->StepCount();
    single_ = SingleStepOf(program_, stepCount_);
  }
  return 1;
}

// Registers (code, id) with the tags read, or marks the expression constant when it reads none. "2
// * 3" has no tag or variable, so constant_ becomes 1 and constantValue_ 6. A negative code or id
// skips both.
void CExpression::RegisterDependants(int32_t code, int32_t id, CTagDatabase* database, bool built,
                                     double value) {
  if (code < 0 || id < 0 || !tokens_) return;
  bool readsSomething = false;
  for (int32_t i = 0; i < tokenCount_; ++i) {
    const ExprToken& token = tokens_[i];
    if (token.tokenClass == kExprTokenVariable || token.tokenClass == kExprTokenUnknown)
      readsSomething = true;
    if (token.tokenClass != kExprTokenTag) continue;
    // Set before the lookup, so a tag missing from the database still keeps the expression from
    // counting as constant.
    readsSomething = true;
    CTag* tag = database ? database->GetTag(token.value.First()) : nullptr;
    if (!tag) continue;
    tag->AddDependant(code, id);
    expression_impl::RegisterWithIndexTags(*tag, code, id, 0);
  }
  if (readsSomething) return;
  // A compiled expression registered again keeps the value of its own tokens.
  if (!built) Evaluate(&value, database, nullptr);
  constant_ = 1;
  constantValue_ = value;
}

int32_t CExpression::Compile(int32_t code, int32_t id, CTagDatabase* database, bool singleTag,
                             int32_t dataType, int32_t variableCount, const char16_t* const* variableNames) {
  AssertGuiThread("expression compile");
  double value = 0.0;
  // Existing tokens are reused without scanning the text again; only the registration is repeated.
  const bool built = tokens_ == nullptr;
  if (built && !Build(database, singleTag, dataType, variableCount, variableNames, &value)) return 0;
  RegisterDependants(code, id, database, built, value);
  return 1;
}

int32_t CExpression::Recompile(int32_t code, int32_t id, CTagDatabase* database, bool singleTag,
                               int32_t dataType, int32_t variableCount,
                               const char16_t* const* variableNames) {
  FreeTokens();
  return Compile(code, id, database, singleTag, dataType, variableCount, variableNames);
}

int32_t CExpression::CompileFor(bool allowQuestion, int32_t code, int32_t id, CTagDatabase* database,
                                bool singleTag, int32_t dataType) {
  // Such text is accepted without being scanned, and nothing is registered for it.
  if (allowQuestion && text_ && text_[0] == u'?') return 1;
  return Compile(code, id, database, singleTag, dataType, 0, nullptr);
}

// Returns the status and stores the value through result, which may be null. An uncompiled
// expression gives 0.0 and status 1; a failed parse also returns 1 but leaves *result as it was.
int32_t CExpression::Evaluate(double* result, CTagDatabase* database, const double* variableValues) const {
  if (cachedTag_) {
    const double v = cachedTag_->GetValue(cachedSubField_);
    if (result) *result = v;
    // The status field read as a value is itself valid, so a bad tag status is not reported a
    // second time.
    return cachedSubField_ == kFieldStatus ? 0 : cachedTag_->GetStatus();
  }
  if (!tokens_) {
    if (result) *result = 0.0;
    return 1;
  }
  AssertGuiThread("expression evaluation");
  ExprParser& parser = GetExprParser();
  // The program needs no tables, but is used only when they are loaded; otherwise the parse below
  // runs and fails, so a missing table shows in both routes.
  if (program_ && parser.TablesLoaded()) {
    const ExprValue value = Value(database, variableValues);
    if (result) *result = value.value;
    return value.status;
  }
  ExprEvalContext& context = GetExprEvalContext();
  context.tagDatabase = database;
  context.variableNameCount = 0;
  // Names are needed only while scanning; the stored variable tokens already hold indexes into
  // variableValues.
  context.variableNames = nullptr;
  context.variableValues = variableValues;
  context.worstStatus = 0;
  ExprTokenStream& stream = GetExprTokenStream();
  stream.Set(tokens_, tokenCount_);
  ExprParseResult() = 0.0;
  if (parser.Parse(stream) != 0) return 1;
  if (result) *result = ExprParseResult();
  return context.worstStatus;
}

int32_t CheckExpressionText(const char16_t* text, CTagDatabase* database, bool singleTag, int32_t dataType,
                            const char16_t* const* variableNames, int32_t variableCount) {
  if (text && text[0] == u'?') return 1;
  // The temporary frees its tokens on return, but the message of a failure stays readable through
  // GetLastErrorText.
  CExpression check(text);
  return check.Compile(kExprNoDependant, kExprNoDependant, database, singleTag, dataType, variableCount,
                       variableNames);
}

}  // namespace hmi
