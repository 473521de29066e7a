// The expression parser and the values of the language: precedence and associativity, signs and
// functions, every operator and function, tag and variable operands with their status, the nesting
// limit of the parser stack, the token stream, a missing table, and the GUI-thread check.
#include "hmi/expressions/expr_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hmi/base/gui_thread.h"
#include "hmi/expressions/expr_tables.h"
#include "hmi/expressions/expr_testing.h"
#include "platform/text/utf.h"
#include "platform/thread/thread.h"

namespace expr_parser_test {

using hmi::expr_testing::ScanAll;
using hmi::expr_testing::ScannedToken;

// The result of one evaluation. parse starts at -1, which Parse does not return, so an outcome
// that was never filled in cannot pass for success or failure.
struct Outcome {
  int32_t parse = -1;  // Parse's return
  double value = 0;
  int32_t status = 0;
};

// Scans `text` into a token list (unresolved names kept as class 406), then parses the list.
Outcome Evaluate(const std::u16string& text, hmi::CTagDatabase* db, const std::vector<const char16_t*>& names = {},
                 const double* values = nullptr) {
  const std::vector<ScannedToken> scanned = ScanAll(text, db, names);
  std::vector<hmi::ExprToken> tokens;
  for (const ScannedToken& s : scanned) tokens.push_back({s.tokenClass, s.value});
  hmi::ExprEvalContext& context = hmi::GetExprEvalContext();
  // The names served the scan only; the tokens now carry variable indexes, so the parse needs just
  // the tags and the value array.
  context = hmi::ExprEvalContext{db, 0, nullptr, values, 0};
  hmi::ExprTokenStream& stream = hmi::GetExprTokenStream();
  stream.Set(tokens.data(), int32_t(tokens.size()));
  // A marker value: if the parse stores no result, this shows up instead of the value left by an
  // earlier parse.
  hmi::ExprParseResult() = -12345;
  Outcome out;
  out.parse = hmi::GetExprParser().Parse(stream);
  out.value = hmi::ExprParseResult();
  // Must be read before the context is reset below, since context refers to the shared object.
  out.status = context.worstStatus;
  // Drops the pointers to the caller's tags and values, which may not outlive the test.
  context = hmi::ExprEvalContext{};
  return out;
}

// Gives each test its own small tag table and the two checks that the case lists run through.
class ExprParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Good and Bad carry an explicit status, 0 and 3, for the status test. X has the value 0 so
    // that a test can tell it from a variable named x.
    db_ = hmi::expr_testing::MakeTagTable({{u"A", 5}, {u"B", 0.5}, {u"X", 0}, {u"Good", 10, 0}, {u"Bad", 20, 3}});
  }
  void ExpectValue(const std::u16string& text, double want) {
    const Outcome got = Evaluate(text, db_.get());
    SCOPED_TRACE("text '" + platform::toUtf8(text) + "'");
    // ASSERT leaves only this helper, so a failed case does not stop the caller's loop from
    // running the rest.
    ASSERT_EQ(got.parse, 0);
    // NaN is unequal even to itself, so an equality check could not pass for it.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got.value)) << got.value;
    } else {
      // Allows a few units in the last place, which results such as those of SIN and ASIN may
      // need.
      EXPECT_DOUBLE_EQ(got.value, want);
    }
  }
  // Expects the return value 1 and, on failure, prints the text with the value found.
  void ExpectSyntaxError(const std::u16string& text) {
    const Outcome got = Evaluate(text, db_.get());
    EXPECT_EQ(got.parse, 1) << "text '" << platform::toUtf8(text) << "' gave " << got.value;
    EXPECT_GE(hmi::GetExprParser().ErrorCount(), 0);
  }
  std::unique_ptr<hmi::CTagDatabase> db_;
};

struct ValueCase {
  std::u16string text;
  double want;
};

// Each expected value separates two possible readings. 2 ^ 3 ^ 2 is 8 ^ 2 = 64, where grouping
// from the right would give 512. 3 < 2 < 1 is 0 < 1 = 1. A > 1 AND B > 2 runs left to right on one
// level: 5 > 1 is 1, 1 AND 0.5 is 1, and 1 > 2 is 0. -2 ^ 2 is 4 because the sign is already part
// of the literal.
TEST_F(ExprParserTest, PrecedenceAssociativityAndSigns) {
  const std::vector<ValueCase> cases = {
      {u"1 + 2 * 3", 7},
      {u"(1 + 2) * 3", 9},
      {u"10 - 4 - 3", 3},
      {u"24 / 4 / 2", 3},
      {u"2 ^ 3 ^ 2", 64},
      {u"2 * 3 ^ 2", 18},
      {u"1 < 2 < 3", 1},
      {u"3 < 2 < 1", 1},
      {u"1 + 2 > 2 AND 1", 1},
      {u"7 BAND 3 * 2", 6},  // * before BAND
      {u"1 + 2 BOR 4", 7},   // one level, left to right: (1 + 2) BOR 4
      {u"6 BOR 1 - 1", 6},   // (6 BOR 1) - 1
      // ((A > 1) AND B) > 2 against the parenthesised conditions
      {u"A > 1 AND B > 2", 0},
      {u"(A > 1) AND (B < 2)", 1},
      {u"A > 1 AND B < 2", 1},
      // functions take the one operand that follows
      {u"SQRT 4 + 5", 7},
      {u"SQRT(4 + 5)", 3},
      {u"SQRT SQRT 16", 2},
      {u"NOT NOT 5", 1},
      {u"2 * NOT 0", 2},
      // a sign belongs to a number literal
      {u"SIN -1", std::sin(-1.0)},
      {u"2 * -3", -6},
      {u"3 - -2", 5},
      {u"-2 ^ 2", 4},
      {u"+5", 5},
      {u"MOD 5", 0},
      {u"BOR 5", 5},
      {u"((((1))))", 1},
      {u"A", 5},
      {u"A * B + 1", 3.5},
  };
  for (const ValueCase& c : cases) ExpectValue(c.text, c.want);
}

// Covers a sign before something other than a number literal, missing operands, two operands in a
// row, unbalanced or empty parentheses, an unresolved name and an empty text.
TEST_F(ExprParserTest, SyntaxErrors) {
  for (const char16_t* text : {u"-A", u"-(1)", u"- SQRT 4", u"NOT -A", u"- (2)", u"SIN", u"(1, 1)", u"1 2", u"",
                               u"(1", u"1)", u"1 +", u"* 2", u"()", u"A B", u"Unknown + 1", u"1 + * 2", u"^"}) {
    ExpectSyntaxError(text);
  }
  // Parse clears the count at its start, so after the whole list it holds only the error of the
  // last text.
  EXPECT_EQ(hmi::GetExprParser().ErrorCount(), 1);
}

// Any nonzero operand is true, so 2 AND 0.5 is 1. Dividing by 0 with / or MOD gives 0, and MOD
// keeps the sign of its left operand: -7 MOD 3 is -1. Bit operators drop the fraction, so 2.9 BAND
// 7 is 2 BAND 7 = 2. They accept values from -2147483648 to 4294967295: 1.0E10 is cut to the upper
// end, whose low eight bits give 255.
TEST_F(ExprParserTest, OperatorValues) {
  // Expected for -8 ^ 0.5, the root of a negative number; ExpectValue has its own branch for it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<ValueCase> cases = {
      {u"2 = 2.0", 1}, {u"2 EQU 3", 0}, {u"2 <> 2", 0}, {u"2 NEQU 3", 1}, {u"1 < 2", 1}, {u"2 > 2", 0},
      {u"2 <= 1", 0}, {u"3 >= 3", 1}, {u"2 AND 0.5", 1}, {u"2 AND 0", 0}, {u"0 OR 2", 1}, {u"0 OR 0", 0},
      {u"1 XOR 1", 0}, {u"1 XOR 0", 1}, {u"0.5 + 0.25", 0.75}, {u"1 - 3", -2}, {u"1.5 * 4", 6},
      {u"7 / 2", 3.5}, {u"7 / 0", 0}, {u"0 / 7", 0}, {u"7.5 MOD 2", 1.5}, {u"-7 MOD 3", -1}, {u"7 MOD 0", 0},
      {u"0 MOD 7", 0}, {u"2 ^ 10", 1024}, {u"4 ^ 0.5", 2}, {u"0 ^ -1", HUGE_VAL}, {u"-8 ^ 0.5", nan},
      {u"5 BAND 3", 1}, {u"5 BOR 3", 7}, {u"5 BXOR 3", 6}, {u"-1 BXOR 1", -2}, {u"-1 BAND 255", 255},
      {u"4294967295 BAND 255", 255}, {u"3.0E9 BOR 1", 3000000001.0}, {u"4294967295 BOR 0", 4294967295.0},
      {u"2.9 BAND 7", 2},
      // Out of range and NaN operands saturate (NaN counts 0).
      {u"1.0E10 BAND 255", 255}, {u"-1.0E10 BOR 0", -2147483648.0}, {u"ASIN 2 BOR 5", 5},
      {u"ASIN 2 BXOR -1", -1},
  };
  for (const ValueCase& c : cases) ExpectValue(c.text, c.want);
}

// Arguments outside a function's domain give 0 for SQRT, INV, LOG and NLOG. RND rounds halves
// upwards, so 2.5 becomes 3 but -2.5 becomes -2, and FRAC keeps the sign of its operand.
TEST_F(ExprParserTest, FunctionValues) {
  const double pi = std::acos(-1.0);
  const std::vector<ValueCase> cases = {
      {u"SQRT 9", 3}, {u"SQRT -4", 0}, {u"SQRT 0", 0}, {u"INV 4", 0.25}, {u"INV 0", 0}, {u"LOG 1000", 3},
      {u"LOG 0", 0}, {u"LOG -10", 0}, {u"NLOG 1", 0}, {u"NLOG 0", 0}, {u"ABS -3", 3}, {u"SIN 0", 0},
      {u"COS 0", 1}, {u"TAN 0", 0}, {u"ASIN 1", pi / 2}, {u"ACOS 1", 0}, {u"ATAN 1", pi / 4},
      {u"RND -2.5", -2}, {u"RND 2.5", 3}, {u"RND 2.4", 2}, {u"FRAC 2.75", 0.75}, {u"FRAC -2.75", -0.75},
      {u"NOT 0", 1}, {u"NOT 3", 0},
  };
  for (const ValueCase& c : cases) ExpectValue(c.text, c.want);
  // Direct calls reach inputs that the texts above do not: 14 is one past NOT, the function at
  // index 13, and -1 lies before the first.
  EXPECT_EQ(hmi::EvaluateFunction(14, 5), 0);
  EXPECT_EQ(hmi::EvaluateFunction(-1, 5), 0);
  // An unknown operator code gives 0 instead of failing.
  EXPECT_EQ(hmi::EvaluateBinaryOperator(1, 'z', 2), 0);
  EXPECT_EQ(hmi::EvaluateBinaryOperator(std::nan(""), '%', 6), 0);
  EXPECT_EQ(hmi::EvaluateBinaryOperator(6, '~', std::nan("")), 6);
  // Infinity saturates like any value that is too large: 4294967295 has its lowest bit set, which
  // leaves 1.
  EXPECT_EQ(hmi::EvaluateBinaryOperator(HUGE_VAL, '%', 1), 1);
  EXPECT_EQ(hmi::EvaluateBinaryOperator(-HUGE_VAL, '\'', 0), -2147483648.0);
}

TEST_F(ExprParserTest, TagAndVariableOperandsAndStatus) {
  Outcome got = Evaluate(u"Good + Bad", db_.get());
  EXPECT_EQ(got.parse, 0);
  EXPECT_EQ(got.value, 30);
  // The worst status among the tags read is kept: 0 from Good and 3 from Bad give 3.
  EXPECT_EQ(got.status, 3);
  got = Evaluate(u"Good * 2", db_.get());
  // Evaluate starts each run with status 0, so the 3 from the run before does not carry over.
  EXPECT_EQ(got.status, 0);
  // The :Status sub-field does not count towards the worst status; its value is the status.
  got = Evaluate(u"Bad:Status + Good", db_.get());
  EXPECT_EQ(got.parse, 0);
  EXPECT_EQ(got.value, 13);
  EXPECT_EQ(got.status, 0);

  // A tag id the database does not hold reads 0 with status 1.
  hmi::ExprToken tokens[3] = {{hmi::kExprTokenTag, hmi::ExprTokenValue::FromWords(999, 0)},
                              {hmi::kExprTokenAdd, hmi::ExprTokenValue::FromWords('+')},
                              {hmi::kExprTokenNumber, hmi::ExprTokenValue::FromNumber(4)}};
  // The context is set up by hand here because Evaluate scans a text, while this case needs a tag
  // id chosen directly.
  hmi::ExprEvalContext& context = hmi::GetExprEvalContext();
  context = hmi::ExprEvalContext{db_.get(), 0, nullptr, nullptr, 0};
  hmi::GetExprTokenStream().Set(tokens, 3);
  EXPECT_EQ(hmi::GetExprParser().Parse(hmi::GetExprTokenStream()), 0);
  // The missing tag counts as 0, so the sum is 0 + 4, and the parse still succeeds.
  EXPECT_EQ(hmi::ExprParseResult(), 4);
  EXPECT_EQ(context.worstStatus, 1);
  // Without a database every tag is missing.
  context = hmi::ExprEvalContext{};
  // The last parse read the stream to its end, so it has to be set again.
  hmi::GetExprTokenStream().Set(tokens, 3);
  EXPECT_EQ(hmi::GetExprParser().Parse(hmi::GetExprTokenStream()), 0);
  EXPECT_EQ(context.worstStatus, 1);

  // Variables read the caller's values; the tag X hides the variable x.
  const double values[] = {2.0, -3.0, 7.0};
  got = Evaluate(u"y * Count - A", db_.get(), {u"y", u"Count"}, values);
  EXPECT_EQ(got.parse, 0);
  // The position in the name list picks the value: y reads values[0] and Count values[1], giving 2
  // * -3 - 5 = -11.
  EXPECT_EQ(got.value, 2.0 * -3.0 - 5);
  got = Evaluate(u"x + Count", db_.get(), {u"x", u"Count"}, values);
  // The tag gives 0 + -3 = -3; had the variable x been read, the sum would be 2 + -3 = -1.
  EXPECT_EQ(got.value, 0 + -3.0);
  // Without a value array a variable reads 0.
  got = Evaluate(u"y + 1", db_.get(), {u"y"}, nullptr);
  EXPECT_EQ(got.parse, 0);
  EXPECT_EQ(got.value, 1);
}

// Parses without a stored token list, so each token is scanned only when the parser asks for it.
TEST_F(ExprParserTest, ParsesStraightFromTheScanner) {
  const std::u16string text = u"(A + 1) * 2";
  hmi::GetExprEvalContext() = hmi::ExprEvalContext{db_.get(), 0, nullptr, nullptr, 0};
  hmi::ExprStringScanner& scanner = hmi::GetExprScanner();
  scanner.SetSource(text.c_str());
  EXPECT_EQ(hmi::GetExprParser().Parse(scanner), 0);
  EXPECT_EQ(hmi::ExprParseResult(), 12);
  // A fatal scanner error fails the parse.
  const std::u16string tooLong = u"1 + " + std::u16string(120, u'z');
  scanner.SetSource(tooLong.c_str());
  EXPECT_EQ(hmi::GetExprParser().Parse(scanner), 1);
  // The fixture frees its tag table after the test, so the shared context must not keep pointing
  // to it.
  hmi::GetExprEvalContext() = hmi::ExprEvalContext{};
}

// Builds 42 inside depth pairs of parentheses. The parentheses carry empty values because the
// reduction takes only the middle entry.
std::vector<hmi::ExprToken> Nested(int32_t depth) {
  std::vector<hmi::ExprToken> tokens;
  for (int32_t i = 0; i < depth; ++i) tokens.push_back({hmi::kExprTokenOpen, {}});
  tokens.push_back({hmi::kExprTokenNumber, hmi::ExprTokenValue::FromNumber(42)});
  for (int32_t i = 0; i < depth; ++i) tokens.push_back({hmi::kExprTokenClose, {}});
  return tokens;
}

// The fullest moment is the shift of the innermost closing parenthesis: the initial state, one
// entry for each opening parenthesis, the inner expression and the closing one. Depth 147 needs 1
// + 147 + 1 + 1 = 150 entries and just fits; depth 148 needs 151.
TEST_F(ExprParserTest, NestingLimitOfTheStateStack) {
  hmi::ExprTokenStream& stream = hmi::GetExprTokenStream();
  hmi::ExprParser& parser = hmi::GetExprParser();
  std::vector<hmi::ExprToken> tokens = Nested(147);
  stream.Set(tokens.data(), int32_t(tokens.size()));
  // Cleared so that the 42 below must come from this parse.
  hmi::ExprParseResult() = 0;
  EXPECT_EQ(parser.Parse(stream), 0);
  EXPECT_EQ(hmi::ExprParseResult(), 42);
  for (int32_t depth : {148, 1000, 100000}) {
    tokens = Nested(depth);
    stream.Set(tokens.data(), int32_t(tokens.size()));
    EXPECT_EQ(parser.Parse(stream), 1) << depth;
  }
  // A long flat expression needs no depth.
  tokens.clear();
  // Each addition is reduced before the next + is shifted, so 5000 additions keep the stack only a
  // few entries deep.
  tokens.push_back({hmi::kExprTokenNumber, hmi::ExprTokenValue::FromNumber(0)});
  for (int32_t i = 0; i < 5000; ++i) {
    tokens.push_back({hmi::kExprTokenAdd, hmi::ExprTokenValue::FromWords('+')});
    tokens.push_back({hmi::kExprTokenNumber, hmi::ExprTokenValue::FromNumber(1)});
  }
  stream.Set(tokens.data(), int32_t(tokens.size()));
  EXPECT_EQ(parser.Parse(stream), 0);
  EXPECT_EQ(hmi::ExprParseResult(), 5000);
  // A parser with a smaller stack.
  hmi::ExprParser small(10);
  tokens = Nested(7);
  stream.Set(tokens.data(), int32_t(tokens.size()));
  EXPECT_EQ(small.Parse(stream), 0);
  tokens = Nested(8);
  stream.Set(tokens.data(), int32_t(tokens.size()));
  EXPECT_EQ(small.Parse(stream), 1);
}

// Next() writes only the words that the token's class uses, so the other words keep what an
// earlier token left there. The test follows these leftovers from token to token.
TEST(ExprTokenStream, CopiesTheValueWordsOfEachClass) {
  const hmi::ExprToken tokens[] = {
      {hmi::kExprTokenTag, hmi::ExprTokenValue::FromWords(7, 3)},
      {hmi::kExprTokenVariable, hmi::ExprTokenValue::FromWords(2, 99)},
      {hmi::kExprTokenOpen, hmi::ExprTokenValue::FromWords(55, 56)},
  };
  hmi::ExprTokenStream stream;
  stream.Set(tokens, 3);
  // A reference to the shared slot, so it shows the effect of each Next() without being read
  // again.
  hmi::ExprTokenValue& value = hmi::ExprLastTokenValue();
  value = hmi::ExprTokenValue::FromWords(-1, -1);
  EXPECT_EQ(stream.Next(), hmi::kExprTokenTag);
  EXPECT_EQ(value.First(), 7);
  EXPECT_EQ(value.Second(), 3);
  EXPECT_EQ(stream.Next(), hmi::kExprTokenVariable);
  EXPECT_EQ(value.First(), 2);
  // The 3 is left over from the tag token; the variable's own second word, 99, is not copied.
  EXPECT_EQ(value.Second(), 3);  // only the first word
  EXPECT_EQ(stream.Next(), hmi::kExprTokenOpen);
  EXPECT_EQ(value.First(), 2);  // nothing
  EXPECT_EQ(stream.Next(), hmi::kExprTokenEnd);
  // The end can be read repeatedly, so a parser may ask again after the last token.
  EXPECT_EQ(stream.Next(), hmi::kExprTokenEnd);
  // A null list counts as empty even when the count says 5.
  stream.Set(nullptr, 5);
  EXPECT_EQ(stream.Next(), hmi::kExprTokenEnd);
}

TEST(ExprParserTables, MissingParserTableFailsEveryParse) {
  const hmi::ExprToken tokens[] = {{hmi::kExprTokenNumber, hmi::ExprTokenValue::FromNumber(1)}};
  hmi::ExprTokenStream& stream = hmi::GetExprTokenStream();
  hmi::ExprParser& parser = hmi::GetExprParser();
  // Must come before the resource is removed: a parser that has its table loaded does not look it
  // up again.
  parser.UnloadTables();
  ASSERT_TRUE(hmi::UnregisterExprTableResource(hmi::kExprParserTableType, hmi::kExprParserTableName));
  stream.Set(tokens, 1);
  EXPECT_EQ(parser.Parse(stream), 1);
  // The registry is shared with the other tests, so the table is put back here. No second unload
  // is needed, because the failed look-up left nothing loaded.
  hmi::RestoreBuiltInExprTables();
  stream.Set(tokens, 1);
  EXPECT_EQ(parser.Parse(stream), 0);
  // 114 words of two bytes: the last sub-table starts at word 98 and has 16 words.
  EXPECT_EQ(hmi::BuiltInExprParserTable().size(), 228u);
}

// Checks that the name tables line up: the operator names continue with the functions from index
// 20, right after MOD at 19, so NOT is at 20 + 13 = 33.
TEST(ExprNames, FunctionAndOperatorNames) {
  EXPECT_EQ(std::u16string(hmi::ExprFunctionNames[0]), u"SQRT");
  EXPECT_EQ(std::u16string(hmi::ExprFunctionNames[13]), u"NOT");
  EXPECT_EQ(std::u16string(hmi::ExprOperatorNames[19]), u"MOD");
  for (int32_t i = 0; i < hmi::kExprFunctionCount; ++i) {
    EXPECT_EQ(std::u16string(hmi::ExprOperatorNames[20 + i]), hmi::ExprFunctionNames[i]);
  }
  int32_t index = -1;
  // Lower and mixed case both match, so the look-up ignores case.
  EXPECT_TRUE(hmi::ExprLookUpFunction(u"nlog", &index));
  EXPECT_EQ(index, hmi::kExprFnNlog);
  // After the look-up data is freed, the next look-up must still work.
  hmi::FreeExprFunctionLookUp();
  EXPECT_TRUE(hmi::ExprLookUpFunction(u"Frac", &index));
  EXPECT_EQ(index, hmi::kExprFnFrac);
  // SQR is only the beginning of SQRT; a name has to match in full.
  EXPECT_FALSE(hmi::ExprLookUpFunction(u"SQR", &index));
}

// Runs the check on a second thread, where it must report false through its return value.
TEST(GuiThread, OtherThreadsFailTheCheck) {
  EXPECT_TRUE(hmi::CheckGuiThread("test"));  // this thread owns the GUI-thread state
  // Both flags start as true, the wrong answer, so the test fails if the thread body never runs.
  bool otherOk = true;
  bool otherIs = true;
  platform::Thread thread;
  ASSERT_TRUE(thread.start([&]() -> uint32_t {
    otherIs = hmi::IsGuiThread();
    otherOk = hmi::CheckGuiThread("test");
    return 0;
  }));
  // The flags are captured by reference, so they may be read only after the thread has ended.
  ASSERT_TRUE(thread.join(10000));
  EXPECT_FALSE(otherIs);
  EXPECT_FALSE(otherOk);
  EXPECT_TRUE(hmi::IsGuiThread());
}

}  // namespace expr_parser_test
