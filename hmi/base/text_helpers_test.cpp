#include "hmi/base/text_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "hmi/base/memory_pool.h"
#include "platform/text/utf.h"

namespace hmi {
namespace text_helpers_test {

using platform::u16;

// A mutable zero-terminated copy for the in-place functions.
std::vector<char16_t> Buffer(const std::u16string& text) {
  std::vector<char16_t> buffer(text.begin(), text.end());
  buffer.push_back(0);
  return buffer;
}

std::string Narrow(const char16_t* text) { return text ? platform::toUtf8(text) : "(null)"; }

// ---- MatchWildcard.

struct WildcardCase {
  const char* text;     // null: a null text
  const char* pattern;  // null: a null pattern
  int expected;
};

TEST(MatchWildcardTest, Table) {
  const WildcardCase cases[] = {
      // The empty or null pattern matches everything.
      {"Pump1", "", 1},
      {"Pump1", nullptr, 1},
      {"", "", 1},
      {nullptr, nullptr, 1},
      // The empty or null text matches "*" only.
      {"", "*", 1},
      {nullptr, "*", 1},
      {"", "?", 0},
      {"", "**", 0},
      {"", "a", 0},
      {nullptr, "a*", 0},
      // Ordinary characters, without regard to case.
      {"Pump1", "Pump1", 1},
      {"Pump1", "pUMP1", 1},
      {"Pump1", "Pump2", 0},
      {"Pump", "Pump1", 0},
      {"Pump1", "Pump", 0},
      // '?' takes exactly one character.
      {"Pump1", "Pump?", 1},
      {"Pump1.Level", "Pump?", 0},
      {"Pump12", "Pump??", 1},
      {"Pump1", "?ump?", 1},
      // One wildcard may be left over when the text has ended; two may not.
      {"AB", "AB?", 1},
      {"AB", "AB*", 1},
      {"AB", "AB??", 0},
      {"AB", "AB**", 0},
      // '*' in front of a last run: the rest of the text must end with it.
      {"Pump", "P*", 1},
      {"Pump", "*", 1},
      {"Pump", "*mp", 1},
      {"Pump", "*MP", 1},
      {"Pump", "*um", 0},
      {"Pump", "*Pumps", 0},
      {"Pump.Level", "Pump*l", 1},
      {"abcabc", "*bc", 1},
      // '*' before a run that another wildcard follows: the first occurrence is taken, no backtracking.
      {"Pump1.Level", "pump*.lev?l", 1},
      {"xabyabz", "*ab?", 0},
      {"xabyab", "*ab?", 0},
      {"xaby", "*ab?", 1},
      {"Tank_A.Alarm", "*_?.*", 1},
      {"Tank.Level", "*x*", 0},
      // Wildcards that follow a '*' directly fold into it (the '?' no longer counts a character).
      {"Pump", "Pump*?", 0},  // the text has ended with two wildcards left
      {"Pump1", "*?1", 1},
      {"a", "*?*", 1},
      // Characters beyond ASCII compare by value.
      {"Überdruck", "Über*", 1},
      {"Überdruck", "über*", 0},
  };
  for (const WildcardCase& c : cases) {
    const std::u16string text = c.text ? u16(c.text) : u"";
    const std::u16string pattern = c.pattern ? u16(c.pattern) : u"";
    EXPECT_EQ(MatchWildcard(c.text ? text.c_str() : nullptr, c.pattern ? pattern.c_str() : nullptr), c.expected)
        << "text \"" << (c.text ? c.text : "(null)") << "\" pattern \"" << (c.pattern ? c.pattern : "(null)")
        << "\"";
  }
}

// The inputs are only read.
TEST(MatchWildcardTest, LeavesItsArgumentsAlone) {
  const std::u16string text = u"Pump1.Level";
  const std::u16string pattern = u"pump*.lev?l";
  std::vector<char16_t> t = Buffer(text);
  std::vector<char16_t> p = Buffer(pattern);
  EXPECT_EQ(MatchWildcard(t.data(), p.data()), 1);
  EXPECT_EQ(std::u16string(t.data()), text);
  EXPECT_EQ(std::u16string(p.data()), pattern);
}

// ---- Pool memory.

TEST(PoolTextTest, WStrDupCopiesIntoThePoolAndFreeAndNullReturnsIt) {
  EXPECT_EQ(WStrDup(nullptr), nullptr);
  const char16_t* texts[] = {u"", u"Tank_1", u"A text of some length, longer than one of the small blocks of the pool"};
  for (const char16_t* text : texts) {
    char16_t* copy = WStrDup(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_EQ(std::u16string(copy), std::u16string(text));
#if !(defined(QZ_SANITIZED) && QZ_SANITIZED)
    EXPECT_GE(CMemoryPool::Instance().ClassOf(copy), 0) << Narrow(text);
#endif
    FreeAndNull(&copy);
    EXPECT_EQ(copy, nullptr);
    FreeAndNull(&copy);  // a null pointer is left alone
    EXPECT_EQ(copy, nullptr);
  }
  FreeAndNull(static_cast<char16_t**>(nullptr));
}

// ---- WStrCompareNoCase.

TEST(WStrCompareNoCaseTest, Table) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int expected;
  } cases[] = {
      {nullptr, nullptr, 0}, {u"a", nullptr, -1},  {u"", nullptr, -1},      {nullptr, u"a", 1},
      {nullptr, u"", 1},     {u"Tank", u"TANK", 0}, {u"tank", u"Tanks", -1}, {u"B", u"a", 1},
      {u"", u"", 0},         {u"Tank_2", u"TankA", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WStrCompareNoCase(c.a, c.b), c.expected) << Narrow(c.a) << " vs " << Narrow(c.b);
  }
}

TEST(WStrCompareNoCaseTest, NullSortsAfterEveryText) {
  std::vector<const char16_t*> texts{u"b", nullptr, u"A"};
  std::sort(texts.begin(), texts.end(),
            [](const char16_t* x, const char16_t* y) { return WStrCompareNoCase(x, y) < 0; });
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(std::u16string(texts[0]), u"A");
  EXPECT_EQ(std::u16string(texts[1]), u"b");
  EXPECT_EQ(texts[2], nullptr);
}

// ---- Counting, skipping and trimming.

TEST(TextTrimTest, CountAndSkip) {
  EXPECT_EQ(CountChar(u"a,b,,c", u','), 3);
  EXPECT_EQ(CountChar(u"abc", u','), 0);
  EXPECT_EQ(CountChar(nullptr, u','), 0);
  EXPECT_EQ(CountChar(u"abc", 0), 0);
  const char16_t* text = u" \t \tx y";
  EXPECT_EQ(SkipBlanks(text), text + 4);
  EXPECT_EQ(SkipBlanks(u"\r\nx")[0], u'\r');  // only spaces and tabs are skipped
  const char16_t* blanks = u"  \t";
  EXPECT_EQ(SkipBlanks(blanks), blanks + 3);
  EXPECT_EQ(SkipBlanks(static_cast<const char16_t*>(nullptr)), nullptr);
}

TEST(TextTrimTest, InPlaceTable) {
  enum Op { kLeading, kTrailingBlanks, kTrailingWhite, kTrailingChar, kBoth };
  struct Case {
    Op op;
    std::u16string text;
    std::u16string expected;
    int32_t result;  // the length before trimming, where the operation returns it
  } cases[] = {
      {kBoth, u"\t  \tx \t\r\n", u"x", -1},
      {kBoth, u" a b ", u"a b", -1},
      {kBoth, u" \t\r\n", u"", -1},
      {kBoth, u"", u"", -1},
      {kLeading, u" \t x \t", u"x \t", -1},
      {kLeading, u"\nx", u"\nx", -1},
      {kTrailingBlanks, u"x \t\n", u"x \t\n", 4},  // the line feed stays, and the blanks before it
      {kTrailingBlanks, u"x \t ", u"x", 4},
      {kTrailingBlanks, u"   ", u"", 3},
      {kTrailingWhite, u"x \r\n\t", u"x", -1},
      {kTrailingWhite, u" x", u" x", -1},
      {kTrailingChar, u"1.5000", u"1.5", 6},
      {kTrailingChar, u"000", u"", 3},
      {kTrailingChar, u"x0y", u"x0y", 3},
  };
  for (const Case& c : cases) {
    std::vector<char16_t> buffer = Buffer(c.text);
    int32_t result = -1;
    switch (c.op) {
      case kLeading: TrimLeadingBlanks(buffer.data()); break;
      case kTrailingBlanks: result = TrimTrailingBlanks(buffer.data()); break;
      case kTrailingWhite: TrimTrailingWhite(buffer.data()); break;
      case kTrailingChar: result = TrimTrailingChar(buffer.data(), u'0'); break;
      case kBoth: TrimBlanks(buffer.data()); break;
    }
    EXPECT_EQ(std::u16string(buffer.data()), c.expected) << "op " << c.op << " on \"" << platform::toUtf8(c.text) << "\"";
    EXPECT_EQ(result, c.result) << "op " << c.op << " on \"" << platform::toUtf8(c.text) << "\"";
  }
  // Null texts are left alone.
  TrimLeadingBlanks(nullptr);
  TrimTrailingWhite(nullptr);
  TrimBlanks(nullptr);
  EXPECT_EQ(TrimTrailingBlanks(nullptr), 0);
  EXPECT_EQ(TrimTrailingChar(nullptr, u'x'), 0);
}

// ---- Separators.

TEST(TextSeparatorsTest, EncodeAndDecode) {
  std::vector<char16_t> buffer = Buffer(u"Hello, panel 1");
  EncodeSeparators(buffer.data());
  EXPECT_EQ(std::u16string(buffer.data()), std::u16string(u"Hello\x02\x01panel\x01" u"1"));
  EXPECT_EQ(CountChar(buffer.data(), u' '), 0);
  EXPECT_EQ(CountChar(buffer.data(), u','), 0);
  DecodeSeparators(buffer.data());
  EXPECT_EQ(std::u16string(buffer.data()), u"Hello, panel 1");
  EncodeSeparators(nullptr);
  DecodeSeparators(nullptr);
}

// Any text without the two code characters comes back unchanged.
TEST(TextSeparatorsTest, RoundTripOfRandomTexts) {
  std::mt19937 random(18);
  const std::u16string alphabet = u" ,\t;ab\"xÜ\x20AC\x0003";
  for (int round = 0; round < 500; ++round) {
    std::u16string text;
    const size_t length = random() % 20;
    for (size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    std::vector<char16_t> buffer = Buffer(text);
    EncodeSeparators(buffer.data());
    EXPECT_EQ(std::u16string(buffer.data()).find_first_of(u" ,"), std::u16string::npos);
    DecodeSeparators(buffer.data());
    EXPECT_EQ(std::u16string(buffer.data()), text);
  }
}

// ---- RemoveBlanksInBrackets.

TEST(RemoveBlanksInBracketsTest, Table) {
  struct Case {
    std::u16string text;
    std::u16string expected;
  } cases[] = {
      {u"Tank[ 1 ]", u"Tank[1]"},
      {u"Tank [ 1 ] + 2", u"Tank [1] + 2"},  // blanks outside brackets stay
      {u"Recipe[ \"a b\" ].Value", u"Recipe[\"a b\"].Value"},
      {u"T[\t1\r\n,\v2\f]", u"T[1,2]"},
      {u"M[ A[ 1 ] , 2 ]", u"M[A[1],2]"},
      {u"\"x [ y ]\"", u"\"x [ y ]\""},  // inside quotes every blank stays
      {u"\"[\" x", u"\"[\"x"},           // a bracket inside quotes still counts
      {u"T[ ^\" a ^\" ]", u"T[^\"a^\"]"},  // an escaped quote opens nothing
      {u"T[ ^ \" a \" ]", u"T[^\"a\" ]"},  // the blank before the quote is gone: the quote follows the ^
      {u"a ] b [ c", u"a ] b [ c"},  // depth below 0, then back to 0
      {u"", u""},
  };
  for (const Case& c : cases) {
    char16_t* result = RemoveBlanksInBrackets(c.text.c_str());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::u16string(result), c.expected) << platform::toUtf8(c.text);
    FreeAndNull(&result);
  }
  EXPECT_EQ(RemoveBlanksInBrackets(nullptr), nullptr);
}

// ---- IsValidTagName.

TEST(IsValidTagNameTest, Table) {
  struct Case {
    const char16_t* text;
    int expected;
  } cases[] = {
      {u"Pump_1", 1},   {u"#System", 1},  {u"Area/Sub-2", 1}, {u"12A", 1},     {u"a.b\\c", 1},
      {u"x", 1},        {u"_", 1},        {u"Überdruck", 1},  {u"Ölstand.Max", 1},
      {u"123", 0},      {u"", 0},         {nullptr, 0},       {u"Pump 1", 0},  {u"Pump\t1", 0},
      {u"A:B", 0},      {u"A[1]", 0},     {u"a,b", 0},        {u"a+b", 0},     {u"a\x00D7" u"b", 0},
      {u"0", 0},        {u"\xD83D\xDE00", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidTagName(c.text), c.expected) << Narrow(c.text);
}

}  // namespace text_helpers_test
}  // namespace hmi
