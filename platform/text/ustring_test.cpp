/*
 * Exercises the text helpers mostly through tables of literal inputs and expected results, each
 * walked by one loop. The tests share no state and can run in any order. Expectations are the
 * non-fatal EXPECT kind, so one bad row does not hide the rows after it. Failing UTF-16 input is
 * named in the message through toUtf8, which makes those messages depend on the UTF-8 encoder as
 * well. Two checks go beyond literals: a sweep over every 16-bit code unit for case mapping, and a
 * round trip from double to text and back.
 */
#include "platform/text/ustring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "platform/text/utf.h"

using namespace platform;

TEST(UString, CaseInsensitiveEquality) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool equal;
  };
  const Case cases[] = {
      {u"Motor_1", u"MOTOR_1", true},
      {u"ÄÖÜÀÉÎÑÇÅÆØÞ", u"äöüàéîñçåæøþ", true},
      {u"Ÿ", u"ÿ", true},
      {u"ŁÓDŹ ŽĽŤŇŠČŘĚŮ ŒĞŐŰ", u"łódź žľťňščřěů œğőű", true},
      {u"ΣΊΣΥΦΟΣ ΑΒΓΔ", u"σίσυφος αβγδ", true},  // the final sigma folds to sigma
      {u"ΆΈΉΊΌΎΏ", u"άέήίόύώ", true},
      {u"ПРИВЕТ ЁЖИК ЄЇІЎ", u"привет ёжик єїіў", true},
      {u"µ", u"Μ", true},              // micro sign and capital mu
      {u"ſ", u"S", true},              // long s
      {u"STRASSE", u"straße", false},  // simple folding: no expansion
      {u"×", u"÷", false},
      {u"İ", u"i", false},
      {u"ı", u"I", false},
      {u"a", u"ab", false},
      {u"", u"", true},
  };
  // Both functions see each pair, so they cannot drift apart on what counts as equal; an ordered
  // container relies on compareNoCase alone.
  for (const auto& c : cases) {
    EXPECT_EQ(equalsNoCase(c.a, c.b), c.equal) << toUtf8(c.a) << " / " << toUtf8(c.b);
    EXPECT_EQ(compareNoCase(c.a, c.b) == 0, c.equal) << toUtf8(c.a) << " / " << toUtf8(c.b);
  }
}

TEST(UString, CaseInsensitiveOrderComparesLowerCase) {
  EXPECT_LT(compareNoCase(u"a", u"B"), 0);
  EXPECT_GT(compareNoCase(u"b", u"A"), 0);
  // '_' is 0x5F, between 'A' (0x41) and 'a' (0x61), so folding to capitals instead would reverse
  // this result.
  EXPECT_LT(compareNoCase(u"_x", u"ax"), 0);  // lower-case ordering puts '_' before letters
  // The folded texts agree for three units, and then the shorter one sorts first.
  EXPECT_LT(compareNoCase(u"Tag", u"tag1"), 0);
  EXPECT_GT(compareNoCase(u"Zebra", u"apple"), 0);
  // Order is by code unit and not by any alphabet: 'z' is 0x7A and the folded 'ä' is 0xE4.
  EXPECT_LT(compareNoCase(u"z", u"Ä"), 0);
  // LessNoCase is transparent, so the lookups below compare against a view directly and need no
  // temporary std::u16string key.
  std::map<std::u16string, int, LessNoCase> byName{{u"Pump", 1}, {u"valve", 2}};
  EXPECT_EQ(byName.count(u"PUMP"), 1u);
  EXPECT_EQ(byName.find(std::u16string_view(u"VALVE"))->second, 2);
}

TEST(UString, UpperAndLowerAreInversesOnEveryCapital) {
  // Capitals whose small letter belongs to another capital: İ, the title-case digraphs, ϴ, ẞ and the
  // Ohm, Kelvin and Angstrom signs.
  const std::u16string others = u"\u0130\u01C5\u01C8\u01CB\u01F2\u03F4\u1E9E\u2126\u212A\u212B";
  // Counts the units that toLower changes. The checks in the loop sit behind the `continue`, so a
  // mapping that changed nothing would pass them all; the minimum after the loop catches that.
  int pairs = 0;
  // The counter is wider than the unit under test: a char16_t would wrap from 0xFFFF to 0 and the
  // loop would never end.
  for (char32_t c = 0; c < 0x10000; ++c) {
    const char16_t ch = static_cast<char16_t>(c);
    const char16_t lo = toLower(ch);
    if (lo == ch) continue;
    ++pairs;
    // toLower takes İ to a plain i, but the fold must keep the two distinct, as the equality table
    // also demands.
    if (ch != 0x0130) {  // İ folds apart
      EXPECT_EQ(foldCase(ch), foldCase(lo)) << std::hex << unsigned(c);
    }
    // The listed capitals share a small letter with another capital, so the way back ends
    // elsewhere: the Kelvin sign U+212A lowers to k, whose capital is the ordinary K.
    if (others.find(ch) == std::u16string::npos) {
      EXPECT_EQ(toUpper(lo), ch) << std::hex << unsigned(c);
    }
  }
  // Latin, Greek and Cyrillic alone have about 500; every cased script of the plane, over 1100.
  EXPECT_GT(pairs, 1100);
  // A letter of each cased script beyond Latin, Greek and Cyrillic, both ways.
  struct Pair {
    char16_t upper, lower;
  };
  // The distance between the two forms differs by script: 0x30 for Armenian, 1 for Latin Extended
  // Additional, minus 8 for Greek Extended, while Georgian and Cherokee small letters lie in a
  // distant block. No single offset can satisfy all the rows.
  for (const Pair p : {Pair{0x0531, 0x0561} /* Armenian */, {0x10A0, 0x2D00} /* Georgian */,
                       {0x13A0, 0xAB70} /* Cherokee */, {0x1E00, 0x1E01} /* Latin Extended Additional */,
                       {0x1F08, 0x1F00} /* Greek Extended */, {0x2C00, 0x2C30} /* Glagolitic */,
                       {0x2C80, 0x2C81} /* Coptic */, {0x24B6, 0x24D0} /* circled letters */,
                       {0xA640, 0xA641} /* Cyrillic Extended-B */, {0xFF21, 0xFF41} /* full-width Latin */}) {
    EXPECT_EQ(toLower(p.upper), p.lower) << std::hex << unsigned(p.upper);
    EXPECT_EQ(toUpper(p.lower), p.upper) << std::hex << unsigned(p.lower);
  }
  // One-to-one only: where the full mapping has several characters, the simple one is kept.
  EXPECT_EQ(toUpper(u'\u1F80'), u'\u1F88');  // alpha with ypogegrammeni: its title-case form
  EXPECT_EQ(toUpper(u'\u0149'), u'\u0149');  // n preceded by apostrophe has no one-character capital
  // Mapping works unit by unit, so changing half of a surrogate pair would turn it into another
  // character.
  EXPECT_EQ(toUpper(char16_t{0xD800}), char16_t{0xD800});  // surrogates stay
  EXPECT_EQ(toUpper(u'\u4E00'), u'\u4E00');
  EXPECT_EQ(toUpper(u"straße ÿ ı ſ µ ς"), u"STRAßE Ÿ I S Μ Σ");
  EXPECT_EQ(toLower(u"ÀÉ Ÿ İ Σ Ж Ѣ Ӂ Ӏ"), u"àé ÿ i σ ж ѣ ӂ ӏ");
  // × (0xD7) and ÷ (0xF7) sit among the Latin-1 letters, exactly 0x20 apart like a case pair, so a
  // plain range rule would turn one into the other.
  EXPECT_EQ(toUpper(u'÷'), u'÷');
  EXPECT_EQ(toLower(u'×'), u'×');
  EXPECT_EQ(toUpper(u'1'), u'1');
  std::u16string s = u"Mixed Ä";
  makeUpper(s);
  EXPECT_EQ(s, u"MIXED Ä");
  makeLower(s);
  EXPECT_EQ(s, u"mixed ä");
}

TEST(UString, FindAndAffixesNoCase) {
  const std::u16string_view text = u"Alarm: Überdruck im KESSEL";
  // "Alarm: " takes seven units, so the match starts at 7; positions count from the start of the
  // text, not from `from`.
  EXPECT_EQ(findNoCase(text, u"überdruck"), 7u);
  EXPECT_EQ(findNoCase(text, u"kessel"), 20u);
  // Starting at 1 skips the capital at 0 and finds the small a at 2.
  EXPECT_EQ(findNoCase(text, u"A", 1), 2u);
  // The match runs to the last unit of the text and then needs one more, which must not be read.
  EXPECT_EQ(findNoCase(text, u"kessel!"), std::u16string_view::npos);
  EXPECT_EQ(findNoCase(text, u"", 4), 4u);
  // A start beyond the end is a plain miss, not an error.
  EXPECT_EQ(findNoCase(text, u"x", 100), std::u16string_view::npos);
  // With a needle longer than the text, an unsigned size difference would wrap to a huge value, so
  // this case needs its own guard.
  EXPECT_EQ(findNoCase(u"ab", u"abc"), std::u16string_view::npos);
  EXPECT_TRUE(startsWithNoCase(text, u"ALARM"));
  EXPECT_TRUE(endsWithNoCase(text, u"Kessel"));
  EXPECT_FALSE(startsWithNoCase(u"Al", u"Alarm"));
}

// A bounded view reads no unit past its bound: the text below has no terminator within it.
TEST(UString, ViewUpToStopsAtTheEndOrTheBound) {
  // Whichever comes first ends the view: here the terminator at 5 precedes the bound of 10, in the
  // next line the bound of 3 precedes the terminator.
  EXPECT_EQ(viewUpTo(u"Pumps", 10), u"Pumps");
  EXPECT_EQ(viewUpTo(u"Pumps", 3), u"Pum");
  EXPECT_EQ(viewUpTo(u"", 3), u"");
  // A null pointer gives an empty view whatever the bound is.
  EXPECT_EQ(viewUpTo(nullptr, 3), u"");
  const char16_t unterminated[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(viewUpTo(unterminated, 3), u"abc");
}

TEST(UString, TrimAndSplit) {
  EXPECT_EQ(trim(u" \t a b \r\n"), u"a b");
  EXPECT_EQ(trimLeft(u"  a "), u"a ");
  EXPECT_EQ(trimRight(u"  a \v\f"), u"  a");
  EXPECT_EQ(trim(u" \t\n "), u"");
  EXPECT_EQ(trim(u""), u"");
  EXPECT_EQ(trim(u"\u00A0x\u00A0"), u"\u00A0x\u00A0");  // only C-locale white space
  EXPECT_EQ(trim(u"\"quoted\"", u"\""), u"quoted");
  // When everything is trimmable, the two ends must meet without crossing.
  EXPECT_EQ(trim(u"xxx", u"x"), u"");

  using V = std::vector<std::u16string_view>;
  // The field count is the number of separators plus one, so a lone "," gives two empty fields.
  // The views stay valid here because string literals live for the whole program.
  EXPECT_EQ(split(u"a,,b", u','), (V{u"a", u"", u"b"}));
  EXPECT_EQ(split(u"", u','), (V{u""}));
  EXPECT_EQ(split(u",", u','), (V{u"", u""}));
  EXPECT_EQ(split(u"one", u';'), (V{u"one"}));
  EXPECT_EQ(split(u"k=v;x", u';'), (V{u"k=v", u"x"}));
}

TEST(UString, ParseIntegersLikeTheCRuntime) {
  struct Case {
    const char16_t* text;
    int base;
    int32_t value;
    size_t length;
    bool range;
  };
  // "  -12abc" has length 5: two spaces, the sign and two digits. "09" in base 0 is octal because
  // of its leading 0 and stops at the 9. Digits after an overflow are still consumed, so the row
  // of twenty nines reports length 20 beside the clamped value. The minimum is written -2147483647
  // - 1 because 2147483648 alone does not fit a 32-bit int.
  const Case cases[] = {
      {u"  -12abc", 10, -12, 5, false},
      {u"", 10, 0, 0, false},
      {u"   ", 10, 0, 0, false},
      {u"-", 10, 0, 0, false},
      {u"+7", 10, 7, 2, false},
      {u"abc", 10, 0, 0, false},
      {u"0x", 16, 0, 1, false},  // only the "0" is a number
      {u"0x", 0, 0, 1, false},
      {u"0xg", 16, 0, 1, false},
      {u"0x1A", 16, 26, 4, false},
      {u"1a", 16, 26, 2, false},
      {u" 0X1a", 0, 26, 5, false},
      {u"012", 0, 10, 3, false},
      {u"09", 0, 0, 1, false},
      {u"0x1A", 10, 0, 1, false},
      {u"1012", 2, 5, 3, false},
      {u"zZ", 36, 35 * 36 + 35, 2, false},
      {u"12", 1, 0, 0, false},  // invalid base
      {u"12", 37, 0, 0, false},
      {u"2147483647", 10, 2147483647, 10, false},
      {u"2147483648", 10, 2147483647, 10, true},
      {u"-2147483648", 10, -2147483647 - 1, 11, false},
      {u"-2147483649", 10, -2147483647 - 1, 11, true},
      {u"99999999999999999999x", 10, 2147483647, 20, true},
      {u"-0x80000000", 16, -2147483647 - 1, 11, false},
      {u"7fffffff", 16, 2147483647, 8, false},
      {u"111111111111111111111111111111111", 2, 2147483647, 33, true},
      {u"\uFF11\uFF12", 10, 0, 0, false},  // full-width digits are not digits
  };
  for (const auto& c : cases) {
    const auto r = parseInt32(c.text, c.base);
    EXPECT_EQ(r.value, c.value) << toUtf8(c.text) << " base " << c.base;
    EXPECT_EQ(r.length, c.length) << toUtf8(c.text) << " base " << c.base;
    EXPECT_EQ(r.outOfRange, c.range) << toUtf8(c.text) << " base " << c.base;
  }

  // The magnitude 1 fits, and negating it modulo 2^32 gives 4294967295 without a range error.
  auto u32 = parseUInt32(u"-1");
  EXPECT_EQ(u32.value, 4294967295u);
  EXPECT_FALSE(u32.outOfRange);
  u32 = parseUInt32(u"4294967296");
  EXPECT_EQ(u32.value, 4294967295u);
  EXPECT_TRUE(u32.outOfRange);
  u32 = parseUInt32(u"FFFFFFFF", 16);
  EXPECT_EQ(u32.value, 0xFFFFFFFFu);
  // The magnitude 2^32 is already too large, so the result is the clamped maximum; negating after
  // wrapping would give 0.
  EXPECT_EQ(parseUInt32(u"-4294967296").value, 4294967295u);

  EXPECT_EQ(parseInt64(u"9223372036854775807").value, std::numeric_limits<int64_t>::max());
  auto i64 = parseInt64(u"9223372036854775808");
  EXPECT_EQ(i64.value, std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(i64.outOfRange);
  i64 = parseInt64(u"-9223372036854775809");
  EXPECT_EQ(i64.value, std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(i64.outOfRange);
  EXPECT_EQ(parseUInt64(u"18446744073709551615").value, std::numeric_limits<uint64_t>::max());
  // This is 2^64, one past the maximum; the overflow has to be noticed before the accumulated
  // value wraps to 0.
  EXPECT_TRUE(parseUInt64(u"18446744073709551616").outOfRange);
  EXPECT_EQ(parseUInt64(u"0xFFFFFFFFFFFFFFFF", 0).value, std::numeric_limits<uint64_t>::max());
}

TEST(UString, ParseDoubleLikeStrtod) {
  struct Case {
    const char16_t* text;
    double value;
    size_t length;
    bool range;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // An incomplete tail is given back: "1e+" consumes only the 1, and "INFINIT" only its first
  // three letters. "0x1p4" is 1 times 2^4. An infinity spelled out is in range, while one reached
  // by overflow, as in "1e400", sets the flag.
  const Case cases[] = {
      {u"1.5e3", 1500.0, 5, false}, {u"  -2.5xyz", -2.5, 6, false}, {u"+.5", 0.5, 3, false},
      {u"5.", 5.0, 2, false},       {u"1e", 1.0, 1, false},         {u"1e+", 1.0, 1, false},
      {u"1,5", 1.0, 1, false},  // '.' is the only decimal point, whatever the locale
      {u"12abc", 12.0, 2, false},   {u"inf", inf, 3, false},        {u"-Infinity!", -inf, 9, false},
      {u"INFINIT", inf, 3, false},  {u"0x1p4", 16.0, 5, false},     {u"1e400", inf, 5, true},
      {u"-1e400", -inf, 6, true},   {u"1e-400", 0.0, 6, true},      {u"", 0.0, 0, false},
      {u"  ", 0.0, 0, false},       {u".", 0.0, 0, false},          {u"-", 0.0, 0, false},
      {u"e5", 0.0, 0, false},       {u"0.1\u00B0C", 0.1, 3, false},
  };
  for (const auto& c : cases) {
    const auto r = parseDouble(c.text);
    EXPECT_EQ(r.value, c.value) << toUtf8(c.text);
    EXPECT_EQ(r.length, c.length) << toUtf8(c.text);
    EXPECT_EQ(r.outOfRange, c.range) << toUtf8(c.text);
  }
  // NaN never equals itself, so it cannot be a row of the table above. The length 9 is one space
  // plus the eight units of "nan(123)".
  const auto n = parseDouble(u" nan(123)x");
  EXPECT_TRUE(std::isnan(n.value));
  EXPECT_EQ(n.length, 9u);
  EXPECT_TRUE(std::isnan(parseDouble(u"NaN").value));

  // A number longer than any stack buffer.
  std::u16string longText = u"0." + std::u16string(400, u'0') + u"1e400";
  // The 1 is the 401st decimal, so the text means 1e-401 times 1e400, which is 0.1. Cutting off
  // either the zeros or the exponent would change the value or the length.
  const auto l = parseDouble(longText);
  EXPECT_EQ(l.length, longText.size());
  EXPECT_DOUBLE_EQ(l.value, 1e-1);
}

TEST(UString, NumbersToText) {
  EXPECT_EQ(toText(0), u"0");
  EXPECT_EQ(toText(-42), u"-42");
  // The smallest int64_t has no positive counterpart in its type, so its digits cannot be made by
  // simply negating it.
  EXPECT_EQ(toText(std::numeric_limits<int64_t>::min()), u"-9223372036854775808");
  EXPECT_EQ(toText(std::numeric_limits<uint64_t>::max()), u"18446744073709551615");
  EXPECT_EQ(toText(static_cast<unsigned short>(65535)), u"65535");
  // long long may or may not be the same type as int64_t, depending on the platform; the template
  // takes the call where they differ.
  EXPECT_EQ(toText(static_cast<long long>(-1)), u"-1");
  struct Case {
    double value;
    int precision;
    const char16_t* text;
  };
  // 1234567 has seven digits and exponent 6, below max(6, 7), so it stays fixed; 1e6 has one digit
  // and reaches the limit max(6, 1). Precision 0 counts as 1, as in printf, which gives "0.5".
  const Case cases[] = {
      {0.1, -1, u"0.1"},
      {1.0 / 3, -1, u"0.3333333333333333"},
      {100000.0, -1, u"100000"},
      {1e21, -1, u"1e+21"},
      {1e-5, -1, u"1e-05"},
      {0.0001, -1, u"0.0001"},
      {-2.5, -1, u"-2.5"},
      {123456789012.0, -1, u"123456789012"},
      {1234567.0, -1, u"1234567"},
      {1e6, -1, u"1e+06"},
      {5e-324, -1, u"5e-324"},
      {-1.5e-7, -1, u"-1.5e-07"},
      {3.14159265, 6, u"3.14159"},
      {1234567.0, 6, u"1.23457e+06"},
      {0.5, 0, u"0.5"},
      {2.0, 15, u"2"},
      {0.1, 17, u"0.10000000000000001"},
      {std::numeric_limits<double>::infinity(), -1, u"inf"},
      {-std::numeric_limits<double>::infinity(), 3, u"-inf"},
      {std::numeric_limits<double>::quiet_NaN(), -1, u"nan"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toText(c.value, c.precision), c.text) << c.value << " " << c.precision;
  // The shortest form reads back to the same value.
  for (double v : {0.1, 1.0 / 7, 6.02214076e23, 5e-324, 1.7976931348623157e308, -123.456}) {
    // Exact equality is intended, since a tolerance would hide a missing last digit. The values
    // include the smallest subnormal and the largest finite double.
    EXPECT_EQ(parseDouble(toText(v)).value, v);
  }
}
