// The expression language case by case: one table of texts with the value and status (or the compile
// failure) each must give. Every row runs through CExpression and, unless marked otherwise, through the
// independent reference (hmi/expressions/testing), over the same generated tag set.
//
// The rows cover numbers and names that look like numbers, keywords and names that begin like them,
// precedence and associativity, signs, functions, every operator (division and MOD by zero, the bitwise
// operators on negative, NaN, infinite and out-of-range values), tag status propagation, variables, the
// single-tag checks, every compile failure by its text id, the token buffer and the 127-token limit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hmi/base/string_table.h"
#include "hmi/expressions/expr_testing.h"
#include "hmi/expressions/expression.h"
#include "hmi/expressions/testing/expression_tag_set.h"
#include "hmi/expressions/testing/reference_expression.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/text/utf.h"

namespace expression_cases_test {

using hmi::CExpression;
using hmi::CTagDatabase;
using namespace hmi::exprref;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Options of a row.
enum Option : unsigned {
  kNone = 0,
  kVariables = 1,   // compile with the tag set's variable names, evaluate with their values
  kSingleTag = 2,   // single-tag compile of `dataType`
  kNoReference = 4, // the reference does not model this row
};

struct Case {
  std::u16string text;
  uint32_t error;  // expected compile failure (text id), 0: compiles
  double value;    // expected value when it compiles
  int32_t status;  // expected status when it compiles
  unsigned options = kNone;
  int32_t dataType = -1;
};

std::u16string Repeat(std::u16string_view piece, int count) {
  std::u16string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}
// "1+1+...+1" with `ones` ones: 2 * ones - 1 tokens.
std::u16string Sum(int ones) { return u"1" + Repeat(u"+1", ones - 1); }

std::vector<Case> Cases() {
  const std::u16string name99 = u"N" + Repeat(u"x", 98);
  const std::u16string name100 = u"N" + Repeat(u"x", 99);
  return {
      // Numbers, and names that look like numbers.
      {u"  12.5  ", 0, 12.5, 0},
      {u".5", 0, 0.5, 0},
      {u"1.5E+3", 0, 1500.0, 0},
      {u"1e5", 0, 5.0, 0},          // a name: the tag "1e5"
      {u"1e6", 6182, 0, 0},         // a name without a tag
      {u"1.", 6182, 0, 0},          // a name: a number needs digits after the point
      {u"1.5e", 6182, 0, 0},
      {u"1.5.3", 6182, 0, 0},
      {u"100", 0, 42.0, 0},         // the tag named 100 hides the number
      {u"100.0 + 1", 0, 101.0, 0},
      {u"12:HiLmt", 6182, 0, 0},    // one name
      // Wide characters that classify as a digit or an operator by their low byte keep their own code:
      // U+0135 is no digit (the number reads 0, "1" + U+0135 reads 1), U+012B no operator code (gives 0).
      {u"\u0135", 0, 0.0, 0},
      {u"1\u0135", 0, 1.0, 0},
      {u"7\u012B7", 0, 0.0, 0},
      {u"Limit:HiLmt", 0, 80.0, 0},
      // Keywords and names.
      {u"AND1 + ORDER", 0, 7.0, 0},
      {u"1 AND(0 + 1)", 0, 1.0, 0},
      {u"1 aNd 1", 0, 1.0, 0},
      {u"Andrew", 6182, 0, 0},
      {u"EQUAL", 6182, 0, 0},
      {u"2 equ 2", 0, 1.0, 0},
      {u"2 NEQU 3", 0, 1.0, 0},
      {u"2 <> 2", 0, 0.0, 0},
      {u"1 == 1", 6191, 0, 0},      // two '=' operators
      {u"1 != 1", 6182, 0, 0},      // '!' is a stray character
      {u"A$", 6182, 0, 0},          // the name A, then '$' starts a name of its own
      {u"Node1.Tank1", 0, 12.5, 0}, // this panel's node prefix
      {u"nODE1.tank1 + 1", 0, 13.5, 0},
      {u"Pump.Speed", 0, 6.0, 0},
      {u"Node1.Temp", 6182, 0, 0},  // the node prefix goes first: "Temp" names no tag
      {u"Arr[ 1 ] + Arr[2]", 0, 33.0, 2},  // blanks in brackets go
      // Precedence and associativity.
      {u"1 + 2 * 3", 0, 7.0, 0},
      {u"2 ^ 3 ^ 2", 0, 64.0, 0},
      {u"1 < 2 < 3", 0, 1.0, 0},
      {u"3 > 2 > 1", 0, 0.0, 0},
      {u"10 - 4 - 3", 0, 3.0, 0},
      {u"100.0 / 10 / 5", 0, 2.0, 0},
      {u"Tank1 > 1 AND Tank2 > 2", 0, 0.0, 0},  // ((Tank1 > 1) AND Tank2) > 2
      {u"(Tank1 > 1) AND (Tank2 < 2)", 0, 1.0, 0},
      {u"1 OR 0 XOR 1", 0, 0.0, 0},
      {u"SQRT 4 + 5", 0, 7.0, 0},
      {u"SQRT(4 + 5)", 0, 3.0, 0},
      {u"SQRT 16 ^ 2", 0, 16.0, 0},  // the function binds first
      {u"NOT NOT 5", 0, 1.0, 0},
      {u"SIN -1", 0, std::sin(-1.0), 0},
      // Signs.
      {u"2 * -3", 0, -6.0, 0},
      {u"3 - -2", 0, 5.0, 0},
      {u"-2 ^ 2", 0, 4.0, 0},
      {u"-0 ^ -1", 0, kInf, 0},      // the sign is 0 - 0, a positive zero
      {u"MOD 5", 0, 0.0, 0},
      {u"BOR 5", 0, 5.0, 0},
      {u"-A", 6191, 0, 0},
      {u"- (2)", 6191, 0, 0},
      {u"- SQRT 4", 6191, 0, 0},
      {u"NOT -A", 6191, 0, 0},
      {u"-100", 6191, 0, 0},         // 100 is a tag, not a number literal
      // Operators and functions.
      {u"7 / 0", 0, 0.0, 0},
      {u"0 / 7", 0, 0.0, 0},
      {u"7 MOD 0", 0, 0.0, 0},
      {u"7.5 MOD 2", 0, 1.5, 0},
      {u"-7 MOD 3", 0, -1.0, 0},
      {u"SQRT -4 + LOG 0 + NLOG 0 + INV 0", 0, 0.0, 0},
      {u"RND -2.5", 0, -2.0, 0},
      {u"RND 2.5", 0, 3.0, 0},
      {u"FRAC 2.75", 0, 0.75, 0},
      {u"FRAC -2.75", 0, -0.75, 0},
      {u"ABS -3 + COS 0 + INV 4", 0, 4.25, 0},
      {u"ASIN 2", 0, kNaN, 0},
      {u"Atan + 1", 0, 1.75, 0},     // the tag ATAN hides the function
      {u"-1 BXOR 1", 0, -2.0, 0},
      {u"5 BAND 3", 0, 1.0, 0},
      {u"4294967295 BAND 255", 0, 255.0, 0},
      {u"-1 BAND 255", 0, 255.0, 0},
      {u"Big BOR 1", 0, 3000000001.0, 0},
      // Bitwise operators on NaN, infinite and out-of-range values: saturated, NaN as 0.
      {u"Limit:LoLmt BOR 5", 0, 5.0, 0},
      {u"Huge BAND 255", 0, 255.0, 0},
      {u"1.0E10 BAND 1.0E10", 0, 4294967295.0, 0},
      {u"-1.0E10 BOR 0", 0, -2147483648.0, 0},
      {u"Neg BXOR Huge", 0, -2147483648.0, 0},
      {u"(0 - Huge) BAND 1", 0, 0.0, 0},
      // Status.
      {u"Bad", 0, 7.0, 3},
      {u"Bad:Status", 0, 3.0, 0},
      {u"Bad:Status + 0", 0, 3.0, 0},
      {u"Bad + Worse", 0, 5.0, 10},
      {u"Tank1 + 0", 0, 12.5, 0},
      // Variables: given only where the caller passes them; a tag hides a variable, a variable a function.
      {u"V1 * 2", 0, 5.0, 0, kVariables},
      {u"V1 * 2", 6182, 0, 0},
      {u"Tank1", 0, 12.5, 0, kVariables},
      {u"Rnd 2.5", 6191, 0, 0, kVariables},
      {u"Rnd 2.5", 0, 3.0, 0},
      {u"q", 0, kNaN, 0, kVariables},
      // Compile failures.
      {u"", 6180, 0, 0},
      {u"   ", 6180, 0, 0},  // the stored text is empty
      {u"\u0120\u0120", 6183, 0, 0},  // low byte 0x20: blanks to the scanner only
      {u"Tank1 +", 6191, 0, 0},
      {u"Tnak1", 6182, 0, 0},
      {u"(1, 1)", 6182, 0, 0},
      {u"1 2", 6191, 0, 0},
      {u"SIN", 6191, 0, 0},
      {u"1 +\r 2", 6182, 0, 0},
      {u"1 + \u0080 2", 0, 3.0, 0},   // skipped: low byte 128 or more
      {u"1 \u0141ND 1", 0, 1.0, 0},    // low byte 0x41: the keyword AND
      // Single-tag targets.
      {u"Tank1 + 1", 6185, 0, 0, kSingleTag, 1},
      {u"1", 6184, 0, 0, kSingleTag, 0},
      {u"1", 6186, 0, 0, kSingleTag, 2},
      {u"1", 6187, 0, 0, kSingleTag, -1},
      {u"Motor:HiLmt", 6189, 0, 0, kSingleTag, 0},
      {u"Motor:HiEnbl", 0, 1.0, 0, kSingleTag, 0},
      {u"Msg:Status", 6188, 0, 0, kSingleTag, 2},
      {u"Motor", 6190, 0, 0, kSingleTag, 1},
      {u"Tank1", 0, 12.5, 0, kSingleTag, 1},
      {u"100", 0, 42.0, 0, kSingleTag, -1},
      // The token buffer: 99 characters scan, 100 do not; a run of name characters counts whole.
      {name99, 6182, 0, 0},
      {name100, 6181, 0, 0},
      {u"A" + Repeat(u",", 99), 6181, 0, 0},
      // The token limit and the deepest nesting within it.
      {Sum(64), 0, 64.0, 0},
      {Sum(64) + u"+", 6192, 0, 0},  // the 128th token
      {Repeat(u"(", 63) + u"7" + Repeat(u")", 63), 0, 7.0, 0},
      {Repeat(u"SIN ", 125) + u"-0", 0, 0.0, 0},
  };
}

class ExpressionCases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hmi::CStringTable::Load(); }
  void SetUp() override { db_ = MakeExpressionTagSet(); }
  std::unique_ptr<CTagDatabase> db_;
};

std::string Show(const std::u16string& text) {
  std::string out = platform::toUtf8(text);
  if (out.size() > 60) out = out.substr(0, 57) + "...";
  return out;
}

bool SameOrClose(double expected, double actual) {
  if (std::isnan(expected) || std::isinf(expected)) return RefSameValue(expected, actual);
  return RefSameValue(expected, actual) || std::fabs(expected - actual) <= 1e-12 * std::max(1.0, std::fabs(expected));
}

TEST_F(ExpressionCases, EveryRowGivesItsValueStatusOrFailure) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE("text: \"" + Show(c.text) + "\"");
    const bool variables = (c.options & kVariables) != 0;
    const bool singleTag = (c.options & kSingleTag) != 0;
    const int32_t varCount = variables ? kTagSetVariableCount : 0;
    const char16_t* const* varNames = variables ? kTagSetVariableNames : nullptr;
    const double* varValues = variables ? kTagSetVariableValues : nullptr;

    CExpression expression(c.text.c_str());
    const int32_t ok = expression.Compile(10000, 1, db_.get(), singleTag, c.dataType, varCount, varNames);
    if (c.error != 0) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(CExpression::GetLastErrorId(), c.error);
    } else {
      ASSERT_EQ(ok, 1) << platform::toUtf8(CExpression::GetLastErrorText());
      double value = -12345.0;
      const int32_t status = expression.Evaluate(&value, db_.get(), varValues);
      EXPECT_PRED2(SameOrClose, c.value, value);
      EXPECT_EQ(status, c.status);
    }

    if (c.options & kNoReference) continue;
    RefExpression reference;
    reference.SetText(c.text.c_str());
    const RefExpression::Outcome outcome =
        reference.Compile(db_.get(), true, singleTag, c.dataType, varCount, varNames);
    EXPECT_EQ(outcome.errorId, c.error) << "reference";
    if (outcome.ok) {
      double value = -12345.0;
      const int32_t status = reference.Evaluate(&value, db_.get(), varValues);
      EXPECT_PRED2(SameOrClose, c.value, value) << "reference";
      EXPECT_EQ(status, c.status) << "reference";
      EXPECT_EQ(reference.IsConstant(), expression.IsConstant());
      if (reference.IsConstant()) {
        EXPECT_TRUE(RefSameValue(reference.GetConstantValue(), expression.GetConstantValue()));
      }
    }
  }
}

// The program an expression keeps from its compile gives bit for bit the value and the status that a parse of
// its stored tokens gives: every row of the table, then every operator between each pair of operand kinds
// (a number, a tag with a bad status, a variable, a parenthesis, a function, a signed number, NaNs of
// either sign), over variable values that hold a NaN, a negative zero and infinities, and without values.
TEST_F(ExpressionCases, TheKeptProgramGivesWhatAParseOfTheTokensGives) {
  std::vector<std::u16string> texts;
  for (const Case& c : Cases()) {
    if (c.error == 0 && !(c.options & kSingleTag)) texts.push_back(c.text);
  }
  // Q holds a NaN, FRAC of an infinity gives one with the other sign.
  const std::u16string operands[] = {u"3",      u"Bad", u"V1", u"(Tank1 - 2)", u"SQRT Q", u"-0", u"Speed", u"0",
                                     u"Q",      u"FRAC 1.0E400"};
  for (int32_t op = 0; op < 20; ++op) {
    for (const std::u16string& a : operands) {
      for (const std::u16string& b : operands)
        texts.push_back(a + u" " + hmi::ExprOperatorNames[op] + u" " + b + u" * V1 - Worse");
    }
  }
  // One-step programs: a variable and a number under each operator, a variable, a number.
  for (int32_t op = 0; op < 20; ++op) {
    for (const char16_t* variable : {u"V1", u"Q", u"Speed"}) {
      for (const char16_t* number : {u"2.5", u"0", u"-7"})
        texts.push_back(std::u16string(variable) + u" " + hmi::ExprOperatorNames[op] + u" " + number);
    }
  }
  for (const char16_t* single : {u"V1", u"Q", u"42", u"-0", u"(Speed)", u"((V1 + 1))"}) texts.push_back(single);
  texts.push_back(u"NOT (V1 > 2 AND Speed < 0) OR Tank1 = 10 XOR Q <> Q");
  texts.push_back(u"-5 ^ 2 + +3 MOD -2 BAND Rnd BOR 7 BXOR 12");
  const double others[kTagSetVariableCount] = {-0.0, std::numeric_limits<double>::infinity(), -kInf, 0.0, 1e308};
  for (const std::u16string& text : texts) {
    SCOPED_TRACE("text: \"" + Show(text) + "\"");
    CExpression expression(text.c_str());
    // A row that reads no variable may not compile with them (a variable named like a function).
    if (expression.Compile(-1, -1, db_.get(), false, -1, kTagSetVariableCount, kTagSetVariableNames) != 1) {
      ASSERT_EQ(expression.Compile(-1, -1, db_.get()), 1);
    }
    for (const double* values : {kTagSetVariableValues, others, static_cast<const double*>(nullptr)}) {
      double kept = -12345.0;
      double parsed = -12345.0;
      const int32_t keptStatus = expression.Evaluate(&kept, db_.get(), values);
      const int32_t parsedStatus = hmi::expr_testing::ParseStoredTokens(
          expression.GetTokens(), expression.GetTokenCount(), db_.get(), values, &parsed);
      EXPECT_EQ(std::bit_cast<uint64_t>(kept), std::bit_cast<uint64_t>(parsed)) << kept << " against " << parsed;
      EXPECT_EQ(keptStatus, parsedStatus);
    }
  }
}

// Without the parser's table nothing evaluates, as before the programs: status 1, the result unchanged.
TEST_F(ExpressionCases, WithoutTheParserTableNoExpressionEvaluates) {
  CExpression expression(u"Tank1 + 1");
  ASSERT_EQ(expression.Compile(-1, -1, db_.get()), 1);
  hmi::GetExprParser().UnloadTables();
  ASSERT_TRUE(hmi::UnregisterExprTableResource(hmi::kExprParserTableType, hmi::kExprParserTableName));
  double value = -1.0;
  EXPECT_EQ(expression.Evaluate(&value, db_.get()), 1);
  EXPECT_EQ(value, -1.0);
  hmi::RestoreBuiltInExprTables();
  EXPECT_EQ(expression.Evaluate(&value, db_.get()), 0);
  EXPECT_EQ(value, 13.5);
}

// The message of an unknown name carries the name, cut to 30 characters and "..."; the 128th token has
// a message of its own naming the limit.
TEST_F(ExpressionCases, FailureTextsCarryTheirArgument) {
  CExpression shortName(u"1 + Tnak1");
  EXPECT_EQ(shortName.Compile(-1, -1, db_.get()), 0);
  EXPECT_NE(std::u16string(CExpression::GetLastErrorText()).find(u"Tnak1"), std::u16string::npos);

  const std::u16string longName = u"Abcdefghij" u"Klmnopqrst" u"Uvwxyzabcd" u"Efgh";
  CExpression longOne(longName.c_str());
  EXPECT_EQ(longOne.Compile(-1, -1, db_.get()), 0);
  const std::u16string text = CExpression::GetLastErrorText();
  EXPECT_NE(text.find(longName.substr(0, 30) + u"..."), std::u16string::npos) << platform::toUtf8(text);
  EXPECT_EQ(text.find(longName.substr(0, 31)), std::u16string::npos);

  CExpression tooLong((Sum(64) + u"+").c_str());
  EXPECT_EQ(tooLong.Compile(-1, -1, db_.get()), 0);
  EXPECT_EQ(CExpression::GetLastErrorId(), static_cast<uint32_t>(kRefErrTooManyTokens));
  EXPECT_NE(std::u16string(CExpression::GetLastErrorText()).find(u"127"), std::u16string::npos)
      << platform::toUtf8(CExpression::GetLastErrorText());
  EXPECT_FALSE(tooLong.IsCompiled());
}

// Constant only when the compile registers dependants; a failed single-tag check keeps the fast path.
TEST_F(ExpressionCases, ConstantAndFastPathState) {
  CExpression constant(u"5 * 2");
  ASSERT_EQ(constant.Compile(10000, 1, db_.get()), 1);
  EXPECT_TRUE(constant.IsConstant());
  EXPECT_EQ(constant.GetConstantValue(), 10.0);
  CExpression unregistered(u"5 * 2");
  ASSERT_EQ(unregistered.Compile(-1, 1, db_.get()), 1);
  EXPECT_FALSE(unregistered.IsConstant());

  CExpression target(u"Motor:HiLmt");
  EXPECT_EQ(target.Compile(-1, -1, db_.get(), true, 0), 0);
  double value = -1.0;
  EXPECT_EQ(target.Evaluate(&value, db_.get()), 0);
  EXPECT_EQ(value, db_->GetTag(db_->FindId(u"Motor"))->GetValue(hmi::kFieldHiLmt));

  CExpression never(u"Tank1 +");
  EXPECT_EQ(never.Compile(-1, -1, db_.get()), 0);
  value = -1.0;
  EXPECT_EQ(never.Evaluate(&value, db_.get()), 1);
  EXPECT_EQ(value, 0.0);
}

// The reference's parser stack: a number in 147 nested pairs of parentheses parses, in 148 the stack of
// 150 entries overflows. (Through an expression the 127-token limit comes first: 63 pairs at most.)
TEST(ExpressionReference, ParserStackHoldsA147DeepNesting) {
  auto token = [](int32_t kind) {
    RefToken t;
    t.kind = kind;
    t.number = 4.0;
    return t;
  };
  auto nested = [&](int pairs) {
    std::vector<RefToken> tokens;
    for (int i = 0; i < pairs; ++i) tokens.push_back(token(kRefOpen));
    tokens.push_back(token(kRefNumber));
    for (int i = 0; i < pairs; ++i) tokens.push_back(token(kRefClose));
    return tokens;
  };
  const RefParseResult deep = RefParse(nested(147), nullptr, nullptr);
  EXPECT_TRUE(deep.ok);
  EXPECT_EQ(deep.value, 4.0);
  const RefParseResult tooDeep = RefParse(nested(148), nullptr, nullptr);
  EXPECT_FALSE(tooDeep.ok);
  EXPECT_TRUE(tooDeep.overflow);
}

}  // namespace expression_cases_test
