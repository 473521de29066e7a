// The expression scanner: token classes and values of the lexical rules, name resolution order, the
// characters classified by their low byte, the token buffer limit, and a missing table.
#include "hmi/expressions/expr_scanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hmi/expressions/expr_tables.h"
#include "hmi/expressions/expr_testing.h"
#include "platform/text/utf.h"

namespace expr_scanner_test {

using hmi::expr_testing::ScanAll;
using hmi::expr_testing::ScannedToken;

// One expected token: class, text, and (for classes with a value) the first word, the second word or
// the number.
struct Want {
  int32_t tokenClass;
  std::u16string text;
  double number = 0;  // 401: the number; 402: the sub-field; 403/407-411: the first word
};

std::string Show(const std::vector<ScannedToken>& tokens) {
  std::string out;
  for (const ScannedToken& t : tokens) {
    out += std::to_string(t.tokenClass) + " '" + platform::toUtf8(t.text) + "'";
    if (t.tokenClass == hmi::kExprTokenNumber) out += "=" + std::to_string(t.value.Number());
    if (t.tokenClass == hmi::kExprTokenTag) out += "(" + std::to_string(t.value.First()) + "," + std::to_string(t.value.Second()) + ")";
    if (t.tokenClass >= hmi::kExprTokenCompare || t.tokenClass == hmi::kExprTokenVariable) out += "=" + std::to_string(t.value.First());
    out += "; ";
  }
  return out;
}

class ExprScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = hmi::expr_testing::MakeTagTable(
        {{u"Tank1", 1}, {u"Tank", 2}, {u"Limit", 3}, {u"100", 4}, {u"1e5", 5}, {u"Tag A", 6}});
  }
  int32_t IdOf(const char16_t* name) const { return db_->FindExact(name)->GetId(); }

  void Expect(const std::u16string& text, const std::vector<Want>& want, const std::vector<const char16_t*>& names = {}) {
    const std::vector<ScannedToken> got = ScanAll(text, db_.get(), names);
    SCOPED_TRACE("text '" + platform::toUtf8(text) + "' scans as " + Show(got));
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].tokenClass, want[i].tokenClass) << "token " << i;
      EXPECT_EQ(got[i].text, want[i].text) << "token " << i;
      switch (want[i].tokenClass) {
        case hmi::kExprTokenNumber: EXPECT_DOUBLE_EQ(got[i].value.Number(), want[i].number) << "token " << i; break;
        case hmi::kExprTokenTag: EXPECT_EQ(got[i].value.Second(), int32_t(want[i].number)) << "token " << i; break;
        case hmi::kExprTokenVariable:
        case hmi::kExprTokenCompare:
        case hmi::kExprTokenAdd:
        case hmi::kExprTokenMultiply:
        case hmi::kExprTokenPower:
        case hmi::kExprTokenFunction: EXPECT_EQ(got[i].value.First(), int32_t(want[i].number)) << "token " << i; break;
        default: break;
      }
    }
  }

  std::unique_ptr<hmi::CTagDatabase> db_;
};

constexpr int32_t N = hmi::kExprTokenNumber;
constexpr int32_t T = hmi::kExprTokenTag;
constexpr int32_t V = hmi::kExprTokenVariable;
constexpr int32_t U = hmi::kExprTokenUnknown;
constexpr int32_t C = hmi::kExprTokenCompare;
constexpr int32_t A = hmi::kExprTokenAdd;
constexpr int32_t M = hmi::kExprTokenMultiply;
constexpr int32_t P = hmi::kExprTokenPower;
constexpr int32_t F = hmi::kExprTokenFunction;

TEST_F(ExprScannerTest, NumbersAndNamesThatLookLikeNumbers) {
  struct Case {
    std::u16string text;
    std::vector<Want> want;
  };
  const std::vector<Case> cases = {
      {u" 12.5 ", {{N, u"12.5", 12.5}}},
      {u".5", {{N, u".5", 0.5}}},
      {u"1.5E+3", {{N, u"1.5E+3", 1500}}},
      {u"2.5e-1", {{N, u"2.5e-1", 0.25}}},
      {u"007", {{N, u"007", 7}}},
      {u"1.0e999", {{N, u"1.0e999", HUGE_VAL}}},
      {u"1.0e-999", {{N, u"1.0e-999", 0}}},
      // An exponent needs a fraction: these are names.
      {u"1e5", {{T, u"1e5", 0}}},
      {u"2e5", {{U, u"2e5"}}},
      {u"1.", {{U, u"1."}}},
      {u"1.5e", {{U, u"1.5e"}}},
      {u"1.5.3", {{U, u"1.5.3"}}},
      // A tag named 100 hides the number.
      {u"100", {{T, u"100", 0}}},
      {u"101", {{N, u"101", 101}}},
      {u"1.5E+3x", {{N, u"1.5E+3", 1500}, {U, u"x"}}},
      {u"1,", {{N, u"1", 1}, {U, u","}}},
  };
  for (const Case& c : cases) Expect(c.text, c.want);
}

TEST_F(ExprScannerTest, NamesAndTagReferences) {
  struct Case {
    std::u16string text;
    std::vector<Want> want;
  };
  const std::vector<Case> cases = {
      {u"12:HiLmt", {{U, u"12:HiLmt"}}},
      {u"Limit:HiLmt", {{T, u"Limit:HiLmt", 3}}},
      {u"Tank.x[3]", {{T, u"Tank.x[3]", 46 + 3}}},
      {u"Motor_1[2,3]", {{U, u"Motor_1[2,3]"}}},
      {u"EQUAL ORDER AND1", {{U, u"EQUAL"}, {U, u"ORDER"}, {U, u"AND1"}}},
      {u"AnD and AND Andrew", {{C, u"AnD", '&'}, {C, u"and", '&'}, {C, u"AND", '&'}, {U, u"Andrew"}}},
      {u"AND(", {{C, u"AND", '&'}, {hmi::kExprTokenOpen, u"("}}},
      // A name never ends in a double quote, '$' or comma.
      {u"A$", {{U, u"A"}, {U, u"$"}}},
      {u"$a,b", {{U, u"$a,b"}}},
      {u"\"Tag A\"", {{U, u"\"Tag"}, {U, u"A"}, {U, u"\""}}},
      {u"#Sys_1%", {{U, u"#Sys_1%"}}},
      {u"tank1+TANK1", {{T, u"tank1", 0}, {A, u"+", '+'}, {T, u"TANK1", 0}}},
  };
  for (const Case& c : cases) Expect(c.text, c.want);
}

TEST_F(ExprScannerTest, OperatorsAndStrayCharacters) {
  Expect(u"< > = >= <= <> EQU NEQU OR XOR",
         {{C, u"<", '<'}, {C, u">", '>'}, {C, u"=", '='}, {C, u">=", ']'}, {C, u"<=", '['}, {C, u"<>", '!'},
          {C, u"EQU", '='}, {C, u"NEQU", '!'}, {C, u"OR", '|'}, {C, u"XOR", '#'}});
  Expect(u"BAND bor Bxor MOD + - * / ^ ( )",
         {{A, u"BAND", '%'}, {A, u"bor", '~'}, {A, u"Bxor", '\''}, {A, u"MOD", '@'}, {A, u"+", '+'}, {A, u"-", '-'},
          {M, u"*", '*'}, {M, u"/", '/'}, {P, u"^", '^'}, {hmi::kExprTokenOpen, u"("}, {hmi::kExprTokenClose, u")"}});
  // Two equals signs are two operators; '!' alone is a stray character.
  Expect(u"==", {{C, u"=", '='}, {C, u"=", '='}});
  Expect(u"!=", {{U, u"!"}, {C, u"=", '='}});
  Expect(u"a\rb", {{U, u"a"}, {U, u"\r"}, {U, u"b"}});
  Expect(u";?@\\`{}|~&'", {{U, u";"}, {U, u"?"}, {U, u"@"}, {U, u"\\"}, {U, u"`"}, {U, u"{"}, {U, u"}"},
                           {U, u"|"}, {U, u"~"}, {U, u"&"}, {U, u"'"}});
  Expect(u"\t1\n", {{N, u"1", 1}});
}

TEST_F(ExprScannerTest, ResolutionOrderTagVariableFunction) {
  const std::vector<const char16_t*> names = {u"x", u"Count", u"Tank1", u"Sqrt"};
  struct Case {
    std::u16string text;
    std::vector<Want> want;
  };
  const std::vector<Case> cases = {
      {u"x", {{V, u"x", 0}}},
      {u"COUNT", {{V, u"COUNT", 1}}},
      {u"Tank1", {{T, u"Tank1", 0}}},  // a tag hides a variable
      {u"SQRT", {{V, u"SQRT", 3}}},    // a variable hides a function
      {u"Cos NOT atan", {{F, u"Cos", hmi::kExprFnCos}, {F, u"NOT", hmi::kExprFnNot}, {F, u"atan", hmi::kExprFnAtan}}},
      {u"y", {{U, u"y"}}},
  };
  for (const Case& c : cases) Expect(c.text, c.want, names);
  Expect(u"sqrt frac", {{F, u"sqrt", hmi::kExprFnSqrt}, {F, u"frac", hmi::kExprFnFrac}});
  // Each function name scans as its own index.
  for (int32_t i = 0; i < hmi::kExprFunctionCount; ++i) Expect(hmi::ExprFunctionNames[i], {{F, hmi::ExprFunctionNames[i], double(i)}});
}

TEST_F(ExprScannerTest, LocalNodePrefixIsDropped) {
  db_->SetLocalNodeName(u"Panel1");
  Expect(u"PANEL1.Tank1", {{T, u"PANEL1.Tank1", 0}});
  Expect(u"Panel2.Tank1", {{U, u"Panel2.Tank1"}});
  const std::vector<ScannedToken> got = ScanAll(u"panel1.Limit:HiLmt", db_.get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value.First(), IdOf(u"Limit"));
  EXPECT_EQ(got[0].value.Second(), 3);
}

TEST_F(ExprScannerTest, CharactersAreClassifiedByTheirLowByte) {
  // U+0141 has the low byte of 'A', U+014E of 'N', U+0144 of 'D': the keyword AND.
  Expect(u"\u0141\u014E\u0144", {{C, u"\u0141\u014E\u0144", '&'}});
  Expect(u"\u0141", {{U, u"\u0141"}});
  // U+0131 has the low byte of '1': a number token, but the text keeps its own characters, which are no
  // digits: it reads 0 ("7" followed by one reads 7); U+012B scans like '+' and keeps its own code.
  Expect(u"\u0131\u0132", {{N, u"\u0131\u0132", 0}});
  Expect(u"7\u0131", {{N, u"7\u0131", 7}});
  Expect(u"1\u012B2", {{N, u"1", 1}, {A, u"\u012B", 0x12B}, {N, u"2", 2}});
  // A low byte of 128 or more starts no token and ends the one in progress.
  Expect(u"1 +\u00e92", {{N, u"1", 1}, {A, u"+", '+'}, {N, u"2", 2}});
  Expect(u"Tank\u01801", {{T, u"Tank", 0}, {N, u"1", 1}});
  Expect(u"\u00ff\u00ff", {});
  // U+0100 has the low byte 0: a stray character, not the end of the text.
  Expect(u"1\u0100", {{N, u"1", 1}, {U, u"\u0100"}});
}

TEST_F(ExprScannerTest, TokenLongerThanTheBufferIsFatal) {
  const std::u16string name99(99, u'a');
  Expect(name99 + u" + 1", {{U, name99}, {A, u"+", '+'}, {N, u"1", 1}});

  const std::u16string name100(100, u'b');
  const std::vector<ScannedToken> got = ScanAll(u"1 + " + name100, db_.get());
  ASSERT_EQ(got.size(), 3u) << Show(got);
  EXPECT_EQ(got[2].tokenClass, hmi::kExprTokenFatal);
  EXPECT_EQ(got[2].text, name100);
  hmi::ExprStringScanner& scanner = hmi::GetExprScanner();
  EXPECT_TRUE(scanner.Fatal());
  EXPECT_EQ(std::u16string(scanner.Message()), u"Token buffer overflow");
  EXPECT_EQ(scanner.NextToken(), hmi::kExprTokenFatal);  // stays failed until reset
  // A reset scans again.
  const std::u16string again = u"1 + 2";
  scanner.SetSource(again.c_str());
  EXPECT_FALSE(scanner.Fatal());
  EXPECT_EQ(scanner.NextToken(), N);
}

TEST_F(ExprScannerTest, CountsLineFeedsAndRewinds) {
  const std::u16string text = u"A\nB\n+\n";
  hmi::GetExprEvalContext() = hmi::ExprEvalContext{};
  hmi::ExprStringScanner& scanner = hmi::GetExprScanner();
  scanner.SetSource(text.c_str());
  int32_t tokens = 0;
  while (scanner.NextToken() > 0) ++tokens;
  EXPECT_EQ(tokens, 3);
  EXPECT_EQ(scanner.LineCount(), 3);
  EXPECT_EQ(scanner.NextToken(), 0);  // the end stays the end
  scanner.Reset();
  EXPECT_EQ(scanner.NextToken(), U);
  EXPECT_EQ(std::u16string(scanner.TokenText()), u"A");
  EXPECT_EQ(scanner.LineCount(), 0);
}

TEST(ExprScannerTables, MissingOrWrongTableScansAsEmpty) {
  hmi::ExprStringScanner& scanner = hmi::GetExprScanner();
  const std::u16string text = u"1 + 2";
  scanner.UnloadTables();
  ASSERT_TRUE(hmi::UnregisterExprTableResource(hmi::kExprScannerTableType, hmi::kExprScannerTableName));
  scanner.SetSource(text.c_str());
  EXPECT_EQ(scanner.LoadTables(), 0);
  EXPECT_EQ(scanner.NextToken(), 0);

  // A table of another size is not loaded either.
  const std::vector<uint8_t> shortTable(100, 0);
  hmi::RegisterExprTableResource(hmi::kExprScannerTableType, hmi::kExprScannerTableName, shortTable);
  scanner.SetSource(text.c_str());
  EXPECT_EQ(scanner.LoadTables(), 0);

  hmi::RestoreBuiltInExprTables();
  scanner.SetSource(text.c_str());
  EXPECT_EQ(scanner.LoadTables(), N);
  // Once loaded, the scanner keeps its table.
  ASSERT_TRUE(hmi::UnregisterExprTableResource(hmi::kExprScannerTableType, hmi::kExprScannerTableName));
  EXPECT_EQ(scanner.LoadTables(), A);
  hmi::RestoreBuiltInExprTables();
}

TEST(ExprScannerTables, BuiltInTableHasItsLayout) {
  const hmi::ExprScannerLayout layout = hmi::BuiltInExprScannerLayout();
  EXPECT_EQ(int64_t(hmi::BuiltInExprScannerTable().size()), layout.totalBytes());
  EXPECT_EQ(layout.startCount, 3);
  EXPECT_EQ(hmi::FindExprTableResource(hmi::kExprScannerTableType, hmi::kExprScannerTableName).size(),
            hmi::BuiltInExprScannerTable().size());
  EXPECT_TRUE(hmi::FindExprTableResource("lxalgLEXTBL", "other").empty());
}

}  // namespace expr_scanner_test
