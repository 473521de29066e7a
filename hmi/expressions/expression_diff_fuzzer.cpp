// Differential fuzz target of the expression language: every input becomes an expression text (taken
// raw, or built by a generator that follows the grammar), which CExpression and the independent
// reference (hmi/expressions/testing) each compile and evaluate over the same generated tag set. Any
// difference aborts: compile outcome and failure id, stored text, value (NaN-aware, bit for bit), status,
// constant flag and constant value; and the expression's stored program must give bit for bit what a
// parse of its stored tokens gives.
//
// Input: byte 0 holds the options (bit 0 variables, bit 1 single-tag compile, bits 2-3 its data type,
// bit 4 register dependants, bit 5 grammar mode). Raw mode: bytes below 0x80 are characters; 0x80-0xBF
// pick from a list of wide characters that classify by their low byte; 0xC0-0xFF and the next byte give
// any UTF-16 code unit (except 0 and U+FFFF). Grammar mode: the bytes drive the generator.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "hmi/base/string_table.h"
#include "hmi/expressions/expr_testing.h"
#include "hmi/expressions/expression.h"
#include "hmi/expressions/testing/expression_tag_set.h"
#include "hmi/expressions/testing/reference_expression.h"
#include "hmi/tags/tag_database.h"

namespace expression_diff_fuzzer {

using namespace hmi::exprref;

// Wide characters worth meeting: their low bytes are letters, blanks, operators, digits, 0 and 128+.
constexpr char16_t kWideChars[64] = {
    0x0141, 0x014E, 0x0144, 0x0120, 0x0109, 0x010A, 0x0080, 0x00A0, 0x012B, 0x012D, 0x012A, 0x012F,
    0x013C, 0x013D, 0x013E, 0x0128, 0x0129, 0x0131, 0x0132, 0x0135, 0x012E, 0x0165, 0x0145, 0x0161,
    0x0100, 0x0200, 0x00FF, 0x01FF, 0xFFFE, 0x015E, 0x015B, 0x015D, 0x0122, 0x0124, 0x0123, 0x015F,
    0x0125, 0x012C, 0x013A, 0x0121, 0x015C, 0x017E, 0x0127, 0x0140, 0x0126, 0x017C, 0x0160, 0x0169,
    0x0173, 0x016F, 0x0172, 0x0152, 0x0158, 0x0157, 0x0171, 0x0178, 0x0142, 0x0155, 0x0174, 0x0130,
    0x3000, 0x2028, 0x0D0D, 0x0000,
};

// Each byte, or pair of bytes, gives one character: 0x41 0x80 0xC1 0x20 becomes 'A', U+0141 (entry
// 0 of kWideChars) and U+0120. Input past the 400th character has no effect.
std::u16string RawText(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i < size && text.size() < 400; ++i) {
    const uint8_t b = data[i];
    char16_t ch;
    if (b < 0x80) {
      ch = b;
    } else if (b < 0xC0) {
      ch = kWideChars[b & 0x3F];
    } else {
      // The increment consumes the second byte here, so the loop does not read it again as a
      // character. A lead byte that ends the input takes 0 as its low byte.
      const uint8_t low = i + 1 < size ? data[++i] : 0;
      ch = static_cast<char16_t>(((b & 0x3F) << 8) | low);
    }
    // Both sides receive the text through c_str(), so a zero would cut it short. U+0100 keeps the
    // low byte 0 without ending the string. Byte 0x00, byte 0xBF (the zero entry 63 of the list)
    // and the pair 0xC0 0x00 all arrive here.
    if (ch == 0) ch = 0x0100;       // the text is a C string
    if (ch == 0xFFFF) ch = 0xFFFE;  // the scanner's end-of-input mark
    text.push_back(ch);
  }
  return text;
}

// ---- The grammar-guided generator

class Generator {
 public:
  // Keeps a reference only, so the provider must outlive the generator.
  explicit Generator(FuzzedDataProvider& in) : in_(in) {}

  // One generator makes one text: out_ is only ever appended to, so a second call would return
  // both texts joined.
  std::u16string Build() {
    Expression(0);
    return out_;
  }

 private:
  template <size_t N>
  const char16_t* Pick(const char16_t* const (&list)[N]) {
    // The provider's value is reduced to the list's length, so adding, removing or moving an entry
    // changes the text that a saved input produces.
    return list[in_.ConsumeIntegralInRange<size_t>(0, N - 1)];
  }
  // Once the input is used up the provider returns the lower bound, here 0, so every chance above
  // 0 percent then succeeds. That is how open parentheses still get closed when the bytes run out.
  bool Chance(int percent) { return in_.ConsumeIntegralInRange<int>(0, 99) < percent; }

  void Space() {
    // Repeated entries are weights: a single blank comes up three times in nine. The empty entry
    // joins neighbours, so "1", "AND" and "2" may come out as "1AND2".
    static constexpr const char16_t* kSpaces[] = {u" ", u" ", u" ", u"", u"  ", u"\t", u"\n", u"\u0080", u"\u0120"};
    out_ += Pick(kSpaces);
  }
  // A word with its letters in a random case.
  void Word(std::u16string_view word) {
    for (char16_t ch : word) {
      // Flipping bit 0x20 swaps the case of an ASCII letter. The range test must come first,
      // because isalpha is undefined for values outside unsigned char, and Chance comes last so
      // that only letters consume input.
      if (ch < 128 && std::isalpha(static_cast<int>(ch)) && Chance(30)) ch ^= 0x20;
      out_.push_back(ch);
    }
  }
  void Number() {
    // The list holds values at the 32-bit limits for the bitwise operators, which saturate, and
    // exponents beyond the range of a double (1.0E400 reads as infinity). 100.0 keeps its point
    // because the tag set has a tag named 100, which would hide the plain number.
    static constexpr const char16_t* kNumbers[] = {
        u"0",     u"1",         u"2",          u"3",     u"12.5",    u".5",       u"1.5E+3",   u"7",
        u"255",   u"4294967295", u"4294967296", u"1.0E10", u"3.0E9",  u"0.1",      u"1.0E400",  u"1.0E-400",
        u"2.5",   u"100.0",     u"1.5e-3",     u"65535", u"2147483648", u"0.0",   u"123456789012345678901234567890",
        u"6.0e1", u"0.5",       u"9",
    };
    out_ += Pick(kNumbers);
  }
  void Operand(int depth) {
    // Bounds the recursion: choices 0 to 4 never call back into Operand or Expression, so an
    // operand at depth 13 is a leaf. With the input used up the choice is 0, a plain number, which
    // also ends the descent.
    const int choice = in_.ConsumeIntegralInRange<int>(0, depth > 12 ? 4 : 9);
    switch (choice) {
      case 0:
      case 1:
        Number();
        break;
      case 2:
        Word(Pick(kTagSetReferences));
        break;
      case 3: {
        // Binary operator words can stand as signs too, with 0 as the left operand: "MOD 5" gives
        // 0 and "BOR 5" gives 5. Only a number follows, since a sign before a name such as "-A" is
        // a syntax error.
        static constexpr const char16_t* kSigns[] = {u"-", u"+", u"-", u"MOD", u"BOR", u"BAND", u"BXOR"};
        Word(Pick(kSigns));
        if (Chance(50)) Space();
        Number();
        break;
      }
      case 4:
        Word(Pick(kTagSetVariableNames));
        break;
      case 5:
      case 6: {
        static constexpr const char16_t* kFunctions[] = {u"SQRT", u"INV", u"LOG", u"NLOG", u"ABS",
                                                         u"SIN",  u"COS", u"TAN", u"ASIN", u"ACOS",
                                                         u"ATAN", u"RND", u"FRAC", u"NOT"};
        Word(Pick(kFunctions));
        Space();
        Operand(depth + 1);
        break;
      }
      case 7:
      case 8:
        out_ += u'(';
        if (Chance(50)) Space();
        Expression(depth + 1);
        if (Chance(50)) Space();
        // About three times in a hundred the parenthesis stays open, which exercises the syntax
        // failure.
        if (Chance(97)) out_ += u')';
        break;
      default: {
        // Near misses of the grammar: names that look like numbers, names that begin like
        // keywords, stray characters, and blanks or quotes inside brackets, which the text
        // normalisation treats specially.
        static constexpr const char16_t* kOdd[] = {u"1e5",  u"1.",    u"1.5e", u"1.5.3", u"AND1",  u"ORDER",
                                                   u"EQUAL", u"$",    u"!",    u"A$",    u"12:HiLmt", u"Gone",
                                                   u"\u0141", u"#Sys", u"\"x\"", u"Arr[ 2 ]", u"Tank1 :HiLmt",
                                                   u"-100", u"- (2)", u"Q",    u"Rnd",   u"node1.tank2",
                                                   u"Arr[ ^ \" 1 \" ]", u"Arr[\t\"\n\" 2 ]", u"Node1.Temp",
                                                   u"Pump.Speed"};
        Word(Pick(kOdd));
        break;
      }
    }
  }
  void Operator() {
    // The arithmetic operators are listed twice to come up more often. The last two entries are
    // not operators of the language: U+012B only shares its low byte with '+', and "==" scans as
    // two '=' operators.
    static constexpr const char16_t* kOps[] = {u"<",   u">",    u"=",   u">=",  u"<=",   u"<>",  u"EQU",
                                               u"NEQU", u"AND", u"OR",  u"XOR", u"+",    u"-",   u"BAND",
                                               u"BOR", u"BXOR", u"MOD", u"*",   u"/",    u"^",   u"*",
                                               u"+",   u"-",    u"/",   u"^",   u"\u012B", u"=="};
    Word(Pick(kOps));
  }
  void Expression(int depth) {
    const int operands = in_.ConsumeIntegralInRange<int>(1, depth > 20 ? 1 : 4);
    for (int i = 0; i < operands; ++i) {
      if (i > 0) {
        Space();
        Operator();
        Space();
      }
      // The operator is already written at this point, so skipping a later operand leaves two
      // operators in a row or one at the end, as in "1 + ".
      if (Chance(2)) continue;  // a missing operand now and then
      Operand(depth);
    }
  }

  FuzzedDataProvider& in_;
  std::u16string out_;
};

// ---- Comparison

std::string Dump(const std::u16string& text) {
  std::string out;
  char buffer[16];
  for (char16_t ch : text) {
    // The backslash is escaped as well, so an escape in the report cannot be confused with
    // characters of the text.
    if (ch >= 0x20 && ch < 0x7F && ch != '\\') {
      out.push_back(static_cast<char>(ch));
    } else {
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(ch));
      out += buffer;
    }
  }
  return out;
}

// The abort makes the fuzzer keep the input as a crash. It also bypasses the exit handlers, so no
// statistics are printed after a mismatch.
[[noreturn]] void Mismatch(const char* what, const std::u16string& text, const char* details) {
  std::fprintf(stderr, "expression mismatch: %s\n  text: \"%s\"\n  %s\n", what, Dump(text).c_str(), details);
  std::abort();
}

// With QZ_EXPR_DIFF_STATS=1 the outcomes are counted and printed at exit (how much of the language a
// corpus reaches).
struct Stats {
  uint64_t inputs = 0, compiled = 0, constant = 0, nan = 0, badStatus = 0;
  uint64_t failures[16] = {};
  // Printing happens on destruction, which PrintStats triggers at exit. Slot i of failures stands
  // for text id 6180 + i.
  ~Stats() {
    if (inputs == 0) return;
    std::fprintf(stderr, "inputs %llu, compiled %llu, constant %llu, NaN %llu, bad status %llu; failures:",
                 (unsigned long long)inputs, (unsigned long long)compiled, (unsigned long long)constant,
                 (unsigned long long)nan, (unsigned long long)badStatus);
    for (int i = 0; i < 16; ++i)
      if (failures[i] != 0) std::fprintf(stderr, " %d:%llu", 6180 + i, (unsigned long long)failures[i]);
    std::fprintf(stderr, "\n");
  }
};
Stats* StatsOrNull() {
  // The environment is read once, on the first call. The object belongs to PrintStats, which
  // deletes it at exit, so nothing may be counted after that.
  static Stats* stats = [] {
    const char* value = std::getenv("QZ_EXPR_DIFF_STATS");
    return value != nullptr && value[0] == '1' ? new Stats : nullptr;
  }();
  return stats;
}
void Count(const RefExpression& reference, const RefExpression::Outcome& outcome, double value, int32_t status) {
  Stats* stats = StatsOrNull();
  if (stats == nullptr) return;
  ++stats->inputs;
  if (outcome.ok) {
    ++stats->compiled;
    if (reference.IsConstant()) ++stats->constant;
    // Only a NaN differs from itself.
    if (value != value) ++stats->nan;
    if (status != 0) ++stats->badStatus;
  } else if (outcome.errorId >= 6180 && outcome.errorId < 6196) {
    ++stats->failures[outcome.errorId - 6180];
  }
}
void PrintStats() { delete StatsOrNull(); }

hmi::CTagDatabase* Database() {
  // Built on the first input and shared by all later ones. The exit handler is registered while db
  // is still being initialised, so db is destroyed before PrintStats runs, and the statistics must
  // not touch the tag set.
  static std::unique_ptr<hmi::CTagDatabase> db = [] {
    hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
    hmi::CStringTable::Load();
    if (StatsOrNull() != nullptr) std::atexit(PrintStats);
    return MakeExpressionTagSet();
  }();
  return db.get();
}

// Runs one text through both implementations in step: store, compile, evaluate, constant. The
// first difference ends the process, so each later check may rely on the earlier ones having
// agreed.
void Check(const std::u16string& text, uint8_t options) {
  hmi::CTagDatabase* db = Database();
  const bool variables = (options & 1) != 0;
  const bool singleTag = (options & 2) != 0;
  static constexpr int32_t kTypes[4] = {0, 1, 2, -1};
  // Options 0x0A, for example, has bit 1 set and 2 in bits 2-3: a single-tag compile for a text
  // tag.
  const int32_t dataType = kTypes[(options >> 2) & 3];
  const bool registers = (options & 16) != 0;
  const int32_t varCount = variables ? kTagSetVariableCount : 0;
  const char16_t* const* varNames = variables ? kTagSetVariableNames : nullptr;
  const double* varValues = variables ? kTagSetVariableValues : nullptr;
  // snprintf cuts longer details to fit; Mismatch prints the input text itself in full.
  char details[512];

  hmi::CExpression expression(text.c_str());
  RefExpression reference;
  reference.SetText(text.c_str());
  const char16_t* stored = expression.GetText();
  const std::u16string* expected = reference.GetText();
  // The first comparison settles that both are null or neither is, so the second may dereference
  // expected once stored is not null.
  if ((stored == nullptr) != (expected == nullptr) || (stored != nullptr && *expected != stored)) {
    std::snprintf(details, sizeof details, "stored \"%s\", reference \"%s\"",
                  stored ? Dump(stored).c_str() : "(none)", expected ? Dump(*expected).c_str() : "(none)");
    Mismatch("normalised text", text, details);
  }

  const int32_t ok = expression.Compile(registers ? 10000 : -1, registers ? 1 : -1, db, singleTag, dataType,
                                        varCount, varNames);
  const RefExpression::Outcome outcome =
      reference.Compile(db, registers, singleTag, dataType, varCount, varNames);
  // The last error id outlives the compile that set it, so after a success it may belong to an
  // earlier input; 0 is used instead, as the reference reports.
  const uint32_t errorId = ok ? 0 : hmi::CExpression::GetLastErrorId();
  if ((ok != 0) != outcome.ok || errorId != outcome.errorId) {
    std::snprintf(details, sizeof details,
                  "CExpression: %d (message %u), reference: %d (message %u); options 0x%02X", ok, errorId,
                  outcome.ok ? 1 : 0, outcome.errorId, options);
    Mismatch("compile", text, details);
  }

  // The message of an unknown name carries the name (cut to 30 characters and "...").
  if (!ok && outcome.errorId == kRefErrUnknownName) {
    const std::u16string message = hmi::CExpression::GetLastErrorText();
    if (!message.empty() && message.find(outcome.argument) == std::u16string::npos) {
      std::snprintf(details, sizeof details, "message \"%s\", name \"%s\"", Dump(message).c_str(),
                    Dump(outcome.argument).c_str());
      Mismatch("message 6182", text, details);
    }
  }

  // Both results start from the same odd value: if neither side writes, they still match, and if
  // only one does, the difference shows. Evaluation also runs after a failed compile, where the
  // status is normally 1, but a failed single-tag check can still read its tag.
  double value = -12345.0;
  double expectedValue = -12345.0;
  const int32_t status = expression.Evaluate(&value, db, varValues);
  const int32_t expectedStatus = reference.Evaluate(&expectedValue, db, varValues);
  if (!RefSameValue(value, expectedValue) || status != expectedStatus) {
    std::snprintf(details, sizeof details,
                  "CExpression: %.17g (0x%016" PRIx64 ") status %d, reference: %.17g (0x%016" PRIx64
                  ") status %d; compiled %d, options 0x%02X",
                  value, std::bit_cast<uint64_t>(value), status, expectedValue,
                  std::bit_cast<uint64_t>(expectedValue), expectedStatus, ok, options);
    Mismatch("evaluation", text, details);
  }
  // The stored program against a parse of the stored tokens, bit for bit, with and without variable values.
  if (ok) {
    // Without variables varValues is null already, and both passes are the same. The comparison is
    // stricter than RefSameValue: even the sign and payload of a NaN must match.
    for (const double* values : {varValues, static_cast<const double*>(nullptr)}) {
      double programValue = -12345.0;
      double parsedValue = -12345.0;
      const int32_t programStatus = expression.Evaluate(&programValue, db, values);
      const int32_t parsedStatus = hmi::expr_testing::ParseStoredTokens(expression.GetTokens(),
                                                                        expression.GetTokenCount(), db, values,
                                                                        &parsedValue);
      if (std::bit_cast<uint64_t>(programValue) != std::bit_cast<uint64_t>(parsedValue) ||
          programStatus != parsedStatus) {
        std::snprintf(details, sizeof details,
                      "program: %.17g (0x%016" PRIx64 ") status %d, parse: %.17g (0x%016" PRIx64 ") status %d",
                      programValue, std::bit_cast<uint64_t>(programValue), programStatus, parsedValue,
                      std::bit_cast<uint64_t>(parsedValue), parsedStatus);
        Mismatch("program", text, details);
      }
    }
  }
  Count(reference, outcome, expectedValue, expectedStatus);
  // The flag can be set only by a compile that registers dependants, so option bit 4 is needed to
  // reach the comparison of values.
  if (expression.IsConstant() != reference.IsConstant() ||
      (reference.IsConstant() && !RefSameValue(expression.GetConstantValue(), reference.GetConstantValue()))) {
    std::snprintf(details, sizeof details, "CExpression: %d %.17g, reference: %d %.17g",
                  expression.IsConstant() ? 1 : 0, expression.GetConstantValue(), reference.IsConstant() ? 1 : 0,
                  reference.GetConstantValue());
    Mismatch("constant", text, details);
  }
}

}  // namespace expression_diff_fuzzer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace expression_diff_fuzzer;
  if (size == 0) return 0;
  const uint8_t options = data[0];
  std::u16string text;
  if (options & 32) {
    // With no bytes after the options, the generator asks for one operand and then skips it, so
    // the text is empty and the compile fails with 6180.
    FuzzedDataProvider in(data + 1, size - 1);
    text = Generator(in).Build();
  } else {
    text = RawText(data + 1, size - 1);
  }
  Check(text, options);
  return 0;
}
