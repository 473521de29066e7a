// The expression object: normalisation of the text, the compile with its checks, messages and
// dependants, the fast path and the parser path of the evaluation, constants, copies and recompiles,
// and an evaluation that allocates nothing.
#include "hmi/expressions/expression.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hmi/base/memory_pool.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/counting_new.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace expression_test {

using namespace hmi;

struct TagSpec {
  std::u16string name;
  int32_t type = kTagTypeAnalog;
  double value = 0.0;
  int32_t status = kTagStatusGood;
};

class ExpressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    db_ = std::make_unique<CTagDatabase>();
    for (const TagSpec& s : std::initializer_list<TagSpec>{
             {u"Tank1", kTagTypeAnalog, 10.0},
             {u"Tank2", kTagTypeAnalog, 5.0},
             {u"Motor", kTagTypeAnalog, 3.0},
             {u"Level", kTagTypeAnalog, 60.0},
             {u"Switch", kTagTypeDigital, 1.0},
             {u"Label", kTagTypeText, 0.0},
             {u"100", kTagTypeAnalog, 7.0},
         }) {
      auto tag = std::make_unique<CTag>(std::u16string_view(s.name));
      tag->SetDataType(s.type);
      tag->SetValue(s.value);
      tag->SetStatus(s.status);
      db_->InsertTag(std::move(tag));
    }
    db_->BindGroups(nullptr);
  }
  void TearDown() override { CStringTable::Free(); }

  CTag& Tag(std::u16string_view name) { return *db_->FindExact(name); }
  std::u16string LastError() const { return CExpression::GetLastErrorText(); }
  std::u16string Text(uint32_t id) const { return CStringTable::Get(id); }

  std::unique_ptr<CTagDatabase> db_;
};

// ---------------------------------------------------------------------------------------------------
// Text

TEST_F(ExpressionTest, TextIsNormalised) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  const Case cases[] = {
      {u"Tank[ 2 , 3 ] + 1", u"Tank[2,3] + 1"},
      {u"  A + B\r\n", u"A + B"},
      {u"\tA\t", u"A"},
      {u"Tank[ \"a b\" ]", u"Tank[\"a b\"]"},  // inside quotes nothing goes
      {u"Tank[ \"a^\" b\" ]", u"Tank[\"a^\" b\"]"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    CExpression e(c.in);
    ASSERT_NE(e.GetText(), nullptr);
    EXPECT_EQ(std::u16string(e.GetText()), c.out) << platform::toUtf8(c.in);
  }
  CExpression none;
  EXPECT_EQ(none.GetText(), nullptr);
  none.SetText(u"X");
  none.SetText(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(none.GetText(), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Compile failures: one table of text, single-tag form and data type against the message

TEST_F(ExpressionTest, CompileFailuresGiveTheirMessages) {
  struct Case {
    const char16_t* text;
    bool single;
    int32_t type;
    uint32_t message;  // 0: compiles
  };
  const Case cases[] = {
      {u"", false, -1, kTextExprEmpty},
      {u"   ", false, -1, kTextExprEmpty},              // the stored text is trimmed to nothing
      {u"\u00A0 \u00A0", false, -1, kTextExprNoToken},  // characters that start no token
      {u"Tank1 +", false, -1, kTextExprSyntaxError},
      {u"(1, 1)", false, -1, kTextExprUnknownName},  // the comma is a stray character
      {u"1 2", false, -1, kTextExprSyntaxError},
      {u"SIN", false, -1, kTextExprSyntaxError},
      {u"Tnak1", false, -1, kTextExprUnknownName},
      {u"Tank1 + 1", true, kTagTypeDigital, kTextExprSingleDigital},
      {u"Tank1 + 1", true, kTagTypeAnalog, kTextExprSingleAnalog},
      {u"Tank1 + 1", true, kTagTypeText, kTextExprSingleText},
      {u"Tank1 + 1", true, kExprAnyDataType, kTextExprSingleAny},
      {u"5", true, kExprAnyDataType, kTextExprSingleAny},
      {u"Label:HiLmt", true, kTagTypeText, kTextExprTextSubField},
      {u"Motor:HiLmt", true, kTagTypeDigital, kTextExprNotDigitalField},
      {u"Motor:HiEnbl", true, kTagTypeDigital, 0},
      {u"Motor:5", true, kTagTypeDigital, 0},  // a bit
      {u"Motor:HiLmt", true, kTagTypeAnalog, 0},
      {u"Tank1", true, kTagTypeDigital, kTextExprTagTypeMismatch},
      {u"Tank1", true, kTagTypeText, kTextExprTagTypeMismatch},
      {u"Tank1", true, kTagTypeAnalog, 0},
      {u"tank1", true, kExprAnyDataType, 0},
      {u"Switch", true, kTagTypeDigital, 0},
      {u"Label", true, kTagTypeText, 0},
      {u"Tank1 + Tank2 * 2", false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    CExpression e(c.text);
    const int32_t ok = e.Compile(-1, -1, db_.get(), c.single, c.type);
    if (c.message == 0) {
      EXPECT_EQ(ok, 1) << platform::toUtf8(LastError());
      EXPECT_TRUE(e.IsCompiled());
      continue;
    }
    EXPECT_EQ(ok, 0);
    EXPECT_FALSE(e.IsCompiled());
    EXPECT_EQ(CExpression::GetLastErrorId(), c.message);
    // Message texts with an argument are checked below.
    if (c.message != kTextExprUnknownName) {
      EXPECT_EQ(LastError(), Text(c.message));
    }
    double value = -5.0;
    // A failed expression reads its tag when the fast path was set before a check failed, else 0 / 1.
    const int32_t status = e.Evaluate(&value, db_.get());
    if (e.GetCachedTag()) {
      EXPECT_EQ(value, e.GetCachedTag()->GetValue(e.GetCachedSubField()));
    } else {
      EXPECT_EQ(value, 0.0);
      EXPECT_EQ(status, 1);
    }
  }
}

TEST_F(ExpressionTest, MessagesNameTheTokenAndStayInTheirBuffer) {
  CExpression unknown(u"Tank1 + Tnak1");
  EXPECT_EQ(unknown.Compile(-1, -1, db_.get()), 0);
  EXPECT_EQ(LastError(), platform::formatText(Text(kTextExprUnknownName), u"Tnak1"));

  // A long name is cut to 30 characters and "...".
  const std::u16string longName = u"Abcdefghijklmnopqrstuvwxyz0123456789";
  CExpression cut(longName.c_str());
  EXPECT_EQ(cut.Compile(-1, -1, db_.get()), 0);
  EXPECT_EQ(CExpression::GetLastErrorId(), kTextExprUnknownName);
  EXPECT_EQ(LastError(), platform::formatText(Text(kTextExprUnknownName), longName.substr(0, 30) + u"..."));

  // A token of 100 characters overflows the scanner's buffer: message 6181 with what it holds, cut to
  // the 99 characters of the last error text.
  const std::u16string hundred(100, u'A');
  CExpression overflow(hundred.c_str());
  EXPECT_EQ(overflow.Compile(-1, -1, db_.get()), 0);
  EXPECT_EQ(CExpression::GetLastErrorId(), kTextExprScannerFailed);
  EXPECT_LE(LastError().size(), kExprErrorTextChars - 1);
  EXPECT_EQ(LastError().substr(0, 10), Text(kTextExprScannerFailed).substr(0, 10));
  // 99 characters still make one name.
  CExpression fits(std::u16string(99, u'A').c_str());
  EXPECT_EQ(fits.Compile(-1, -1, db_.get()), 0);
  EXPECT_EQ(CExpression::GetLastErrorId(), kTextExprUnknownName);
}

// An expression holds at most 127 tokens: the 128th is refused with its own message, and nothing of the
// text is kept.
TEST_F(ExpressionTest, TheHundredTwentyEighthTokenIsRefused) {
  auto sum = [](int terms) {
    std::u16string text = u"1";
    for (int i = 1; i < terms; ++i) text += u" + 1";
    return text;
  };
  // 64 terms: 127 tokens.
  CExpression longest(sum(64).c_str());
  ASSERT_EQ(longest.Compile(-1, -1, db_.get()), 1);
  EXPECT_EQ(longest.GetTokenCount(), 127);
  double value = 0;
  EXPECT_EQ(longest.Evaluate(&value, db_.get()), 0);
  EXPECT_EQ(value, 64.0);

  // One token more ("1 + ... + 1 +" with a dangling operator would be a syntax error at 128 tokens;
  // the count is refused first) and far more both fail with the new message.
  for (const std::u16string& text : {sum(64) + u" +", sum(65), sum(300)}) {
    CExpression tooLong(text.c_str());
    EXPECT_EQ(tooLong.Compile(9000, 1, db_.get()), 0);
    EXPECT_EQ(CExpression::GetLastErrorId(), kTextExprTooManyTokens);
    EXPECT_EQ(LastError(), platform::formatText(Text(kTextExprTooManyTokens), 127));
    EXPECT_FALSE(tooLong.IsCompiled());
    EXPECT_FALSE(tooLong.IsConstant());
    EXPECT_EQ(tooLong.Evaluate(&value, db_.get()), 1);
  }
  // A long text of tags registers nothing when it is refused.
  std::u16string tags = u"Tank1";
  for (int i = 0; i < 70; ++i) tags += u" + Tank2";
  CExpression refused(tags.c_str());
  EXPECT_EQ(refused.Compile(9001, 1, db_.get()), 0);
  EXPECT_EQ(Tag(u"Tank2").FindDependantEntry(9001), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Evaluation

TEST_F(ExpressionTest, SingleTagTakesTheFastPath) {
  CTag& tank = Tag(u"Tank1");
  CExpression e(u"Tank1");
  ASSERT_EQ(e.Compile(-1, -1, db_.get()), 1);
  EXPECT_EQ(e.GetCachedTag(), &tank);
  EXPECT_EQ(e.GetCachedSubField(), 0);
  double value = 0;
  EXPECT_EQ(e.Evaluate(&value, db_.get()), 0);
  EXPECT_EQ(value, 10.0);
  tank.SetValue(12.5);
  tank.SetStatus(4);
  EXPECT_EQ(e.Evaluate(&value, nullptr), 4);  // no parse: the database is not even needed
  EXPECT_EQ(value, 12.5);

  // :Status reads the status as the value, with status 0.
  CExpression status(u"Tank1:Status");
  ASSERT_EQ(status.Compile(-1, -1, db_.get()), 1);
  EXPECT_EQ(status.GetCachedSubField(), kFieldStatus);
  EXPECT_EQ(status.Evaluate(&value, db_.get()), 0);
  EXPECT_EQ(value, 4.0);

  // "Tank1 + 0" parses, and gives the worst status of the tags read.
  CExpression parsed(u"Tank1 + 0");
  ASSERT_EQ(parsed.Compile(-1, -1, db_.get()), 1);
  EXPECT_EQ(parsed.GetCachedTag(), nullptr);
  EXPECT_EQ(parsed.Evaluate(&value, db_.get()), 4);
  EXPECT_EQ(value, 12.5);
  Tag(u"Tank2").SetStatus(9);
  CExpression worst(u"(Tank1 + Tank2) / 2 > Level:HiLmt");
  ASSERT_EQ(worst.Compile(-1, -1, db_.get()), 1);
  EXPECT_EQ(worst.Evaluate(&value, db_.get()), 9);
  EXPECT_EQ(value, 1.0);  // (12.5 + 5) / 2 > 0
  // A status read as a value does not count.
  CExpression statusSum(u"Tank1:Status + Tank1:Status");
  ASSERT_EQ(statusSum.Compile(-1, -1, db_.get()), 1);
  EXPECT_EQ(statusSum.Evaluate(&value, db_.get()), 0);
  EXPECT_EQ(value, 8.0);
}

TEST_F(ExpressionTest, NamesThatLookLikeNumbersAndTagsWin) {
  double value = 0;
  CExpression tag(u"100 + 1");  // the tag named 100
  ASSERT_EQ(tag.Compile(-1, -1, db_.get()), 1);
  EXPECT_EQ(tag.Evaluate(&value, db_.get()), 0);
  EXPECT_EQ(value, 8.0);
  CExpression number(u"101 + 1");
  ASSERT_EQ(number.Compile(-1, -1, db_.get()), 1);
  EXPECT_EQ(number.Evaluate(&value, db_.get()), 0);
  EXPECT_EQ(value, 102.0);
}

TEST_F(ExpressionTest, VariablesResolveOnlyWhereTheCallerGivesThem) {
  const char16_t* const names[] = {u"Count", u"tank1", u"Limit"};
  const double values[] = {4.0, 99.0, 2.5};
  CExpression e(u"count * Limit + TANK1");
  ASSERT_EQ(e.Compile(-1, -1, db_.get(), false, kExprAnyDataType, 3, names), 1);
  double value = 0;
  // The tag Tank1 hides the variable tank1.
  EXPECT_EQ(e.Evaluate(&value, db_.get(), values), 0);
  EXPECT_EQ(value, 4.0 * 2.5 + 10.0);
  // Without values a variable reads 0.
  EXPECT_EQ(e.Evaluate(&value, db_.get(), nullptr), 0);
  EXPECT_EQ(value, 10.0);

  CExpression without(u"count * Limit");
  EXPECT_EQ(without.Compile(-1, -1, db_.get()), 0);
  EXPECT_EQ(CExpression::GetLastErrorId(), kTextExprUnknownName);
  EXPECT_EQ(CheckExpressionText(u"Limit + 1", db_.get(), false, -1, names, 3), 1);
  EXPECT_EQ(CheckExpressionText(u"Limit + 1", db_.get(), false, -1, nullptr, 0), 0);
  // A variable is never constant, and never the fast path.
  CExpression variable(u"Limit");
  ASSERT_EQ(variable.Compile(9000, 1, db_.get(), false, kExprAnyDataType, 3, names), 1);
  EXPECT_FALSE(variable.IsConstant());
  EXPECT_EQ(variable.GetCachedTag(), nullptr);
}

TEST_F(ExpressionTest, QuestionMarkTextsPassUncompiled) {
  EXPECT_EQ(CheckExpressionText(u"?anything at all", db_.get(), true, kTagTypeDigital), 1);
  EXPECT_EQ(CheckExpressionText(u"Tank1 *", db_.get(), false, -1), 0);
  EXPECT_EQ(CheckExpressionText(u"Tank1 * 2", db_.get(), false, -1), 1);
  // CheckExpressionText registers no dependant.
  EXPECT_EQ(Tag(u"Tank1").GetDependantCount(), 0);

  CExpression e(u"?Tank1");
  EXPECT_EQ(e.CompileFor(true, 9000, 1, db_.get(), false, -1), 1);
  EXPECT_FALSE(e.IsCompiled());
  double value = 3;
  EXPECT_EQ(e.Evaluate(&value, db_.get()), 1);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(e.CompileFor(false, 9000, 1, db_.get(), false, -1), 0);
  EXPECT_EQ(CExpression::GetLastErrorId(), kTextExprUnknownName);
  CExpression plain(u"Tank1");
  EXPECT_EQ(plain.CompileFor(true, 9000, 1, db_.get(), true, kTagTypeAnalog), 1);
  EXPECT_TRUE(plain.IsCompiled());
}

// ---------------------------------------------------------------------------------------------------
// Dependants and constants

TEST_F(ExpressionTest, CompileRegistersTheOwnerWithEveryTagRead) {
  CExpression e(u"Tank1 + Tank2 * Tank1 > Motor:HiLmt");
  ASSERT_EQ(e.Compile(9005, 7, db_.get()), 1);
  for (const char16_t* name : {u"Tank1", u"Tank2", u"Motor"}) {
    const CTagDependantEntry* entry = Tag(name).FindDependantEntry(9005);
    ASSERT_NE(entry, nullptr) << platform::toUtf8(name);
    EXPECT_EQ(std::vector<int32_t>(entry->begin(), entry->end()), std::vector<int32_t>{7});
  }
  EXPECT_EQ(Tag(u"Level").GetDependantCount(), 0);
  // A second compile only registers again: another owner id joins.
  ASSERT_EQ(e.Compile(9005, 8, db_.get()), 1);
  const CTagDependantEntry* entry = Tag(u"Tank2").FindDependantEntry(9005);
  EXPECT_EQ(std::vector<int32_t>(entry->begin(), entry->end()), (std::vector<int32_t>{7, 8}));
  // A negative code or id registers nothing.
  CExpression none(u"Level + 1");
  ASSERT_EQ(none.Compile(-1, 3, db_.get()), 1);
  ASSERT_EQ(none.Compile(9006, -1, db_.get()), 1);
  EXPECT_EQ(Tag(u"Level").GetDependantCount(), 0);
}

TEST_F(ExpressionTest, ConstantsAreMarkedWhenTheOwnerRegisters) {
  CExpression marked(u"5 * 2");
  ASSERT_EQ(marked.Compile(10000, 1, db_.get()), 1);
  EXPECT_TRUE(marked.IsConstant());
  EXPECT_EQ(marked.GetConstantValue(), 10.0);

  CExpression unmarked(u"5 * 2");
  ASSERT_EQ(unmarked.Compile(-1, -1, db_.get()), 1);
  EXPECT_FALSE(unmarked.IsConstant());
  // Registered later: the constant is the value of its own tokens.
  ASSERT_EQ(unmarked.Compile(10000, 2, db_.get()), 1);
  EXPECT_TRUE(unmarked.IsConstant());
  EXPECT_EQ(unmarked.GetConstantValue(), 10.0);

  CExpression reads(u"Tank1 * 0");
  ASSERT_EQ(reads.Compile(10000, 3, db_.get()), 1);
  EXPECT_FALSE(reads.IsConstant());
  CExpression function(u"SQRT 16 + ABS -2");
  ASSERT_EQ(function.Compile(10000, 4, db_.get()), 1);
  EXPECT_TRUE(function.IsConstant());
  EXPECT_EQ(function.GetConstantValue(), 6.0);
}

// ---------------------------------------------------------------------------------------------------
// Copies and recompiles

TEST_F(ExpressionTest, CopiesCarryTheTextAndAreCompiledBeforeUse) {
  CExpression source(u"Tank1 + Tank2");
  source.SetFlag(3);
  ASSERT_EQ(source.Compile(-1, -1, db_.get()), 1);

  CExpression copy(u"5 * 2");
  ASSERT_EQ(copy.Compile(10000, 9, db_.get()), 1);
  ASSERT_TRUE(copy.IsConstant());
  copy.CopyFrom(source);
  EXPECT_EQ(std::u16string(copy.GetText()), u"Tank1 + Tank2");
  EXPECT_EQ(copy.GetFlag(), 3);
  EXPECT_EQ(copy.GetTokenCount(), source.GetTokenCount());
  // The copy's own old tokens are gone with its old text: it is not compiled and not constant.
  EXPECT_FALSE(copy.IsCompiled());
  EXPECT_FALSE(copy.IsConstant());
  double value = 0;
  EXPECT_EQ(copy.Evaluate(&value, db_.get()), 1);
  ASSERT_EQ(copy.Compile(-1, -1, db_.get()), 1);
  EXPECT_EQ(copy.Evaluate(&value, db_.get()), 0);
  EXPECT_EQ(value, 15.0);

  CExpression single(u"Tank2");
  ASSERT_EQ(single.Compile(-1, -1, db_.get()), 1);
  copy.CopyFrom(single);
  EXPECT_EQ(copy.GetCachedTag(), nullptr);
}

TEST_F(ExpressionTest, TextChangesNeedARecompile) {
  CExpression e(u"5 * 2");
  ASSERT_EQ(e.Compile(10000, 1, db_.get()), 1);
  ASSERT_TRUE(e.IsConstant());
  e.SetText(u"Tank1 * 2");
  double value = 0;
  // The old tokens stay until the recompile.
  EXPECT_EQ(e.Evaluate(&value, db_.get()), 0);
  EXPECT_EQ(value, 10.0);
  ASSERT_EQ(e.Recompile(10000, 1, db_.get()), 1);
  EXPECT_FALSE(e.IsConstant());
  EXPECT_EQ(e.Evaluate(&value, db_.get()), 0);
  EXPECT_EQ(value, 20.0);
  EXPECT_NE(Tag(u"Tank1").FindDependantEntry(10000), nullptr);
  // A recompile that fails leaves no tokens.
  e.SetText(u"Tank1 *");
  EXPECT_EQ(e.Recompile(10000, 1, db_.get()), 0);
  EXPECT_FALSE(e.IsCompiled());
  EXPECT_EQ(e.Evaluate(&value, db_.get()), 1);
}

// ---------------------------------------------------------------------------------------------------
// No allocation per evaluation

TEST_F(ExpressionTest, EvaluationAllocatesNothing) {
  const char16_t* const names[] = {u"Offset"};
  const double offsets[] = {1.5};
  CExpression fast(u"Tank1");
  CExpression animation(u"(Tank1 + Tank2) / 2 > Level:HiLmt AND NOT Switch");
  CExpression withVariable(u"SQRT (Tank1 * Tank2) + Offset MOD 7 BAND 3");
  CExpression failing(u"?uncompiled");
  ASSERT_EQ(fast.Compile(-1, -1, db_.get()), 1);
  ASSERT_EQ(animation.Compile(-1, -1, db_.get()), 1);
  ASSERT_EQ(withVariable.Compile(-1, -1, db_.get(), false, -1, 1, names), 1);
  double sink = 0;
  // Warm-up: anything made on first use is made now.
  animation.Evaluate(&sink, db_.get());
  CTag& tank = Tag(u"Tank1");
  const uint64_t newsBefore = qztest::OperatorNewCount();
  const uint64_t poolBefore = CMemoryPool::GetStatistics().allocations;
  for (int i = 0; i < 1000; ++i) {
    tank.SetValue(i);
    fast.Evaluate(&sink, db_.get());
    animation.Evaluate(&sink, db_.get());
    withVariable.Evaluate(&sink, db_.get(), offsets);
    failing.Evaluate(&sink, db_.get());
  }
  EXPECT_EQ(qztest::OperatorNewCount() - newsBefore, 0u);
  EXPECT_EQ(CMemoryPool::GetStatistics().allocations - poolBefore, 0u);
}

}  // namespace expression_test
