/*
 * Checks the encoding converters with exact byte strings and with exhaustive round trips: the 256
 * code-page bytes and the whole range of Unicode scalar values go out and come back unchanged. The
 * other cases pin down what replaces bad input: '?' on the way to the code page, U+FFFD in both
 * directions of UTF-8. The tests share no state. Inputs with a NUL or a lone surrogate inside are
 * built with an explicit length.
 */
#include "platform/text/utf.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

TEST(Utf, CodePageAllBytesRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::u16string wide = fromCodePage(all);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(toCodePage(wide), all);
  // Through UTF-8 and back as well.
  EXPECT_EQ(toCodePage(fromUtf8(toUtf8(wide))), all);
  // The bytes outside 0x80..0x9F are the code points of the same value.
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80 || b >= 0xA0) {
      EXPECT_EQ(wide[b], char16_t(b)) << b;
    }
  }
  // The five undefined bytes map to the code points of the same value, as the system converter does.
  for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(wide[b], char16_t(b)) << b;
  EXPECT_EQ(wide[0x80], u'€');
  EXPECT_EQ(wide[0x8A], u'Š');
  EXPECT_EQ(wide[0x99], u'™');
  EXPECT_EQ(wide[0x9F], u'Ÿ');
  EXPECT_EQ(toUtf8(fromCodePage("\x80 \xE4")), "€ ä");
}

TEST(Utf, CodePageUnmappedBecomesQuestionMark) {
  EXPECT_EQ(toCodePage(u"Ωx"), "?x");
  EXPECT_EQ(toCodePage(u"a\U0001F600b"), "a?b");  // a surrogate pair is one character
  EXPECT_EQ(toCodePage(std::u16string(u"\xD800z", 2)), "?z");
  EXPECT_EQ(toCodePage(u"€…‰"), "\x80\x85\x89");
  EXPECT_TRUE(hasCodePageMapping(u'?'));
  EXPECT_TRUE(hasCodePageMapping(u'€'));
  EXPECT_FALSE(hasCodePageMapping(u'Ω'));
}

TEST(Utf, Utf8EncodesEveryCodePoint) {
  EXPECT_EQ(toUtf8(u"€"), "\xE2\x82\xAC");
  const std::u16string smile = u"\U0001F600";
  ASSERT_EQ(smile.size(), 2u);
  EXPECT_EQ(smile[0], 0xD83D);
  EXPECT_EQ(smile[1], 0xDE00);
  EXPECT_EQ(toUtf8(smile), "\xF0\x9F\x98\x80");
  EXPECT_EQ(fromUtf8("\xF0\x9F\x98\x80"), smile);
  EXPECT_EQ(toUtf8(u"\U0010FFFF"), "\xF4\x8F\xBF\xBF");

  // Every scalar value survives UTF-16 -> UTF-8 -> UTF-16.
  std::u16string all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values; left in, they would come back as U+FFFD or join up as a
    // pair, and the round trip would fail.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all.push_back(static_cast<char16_t>(c));
    } else {
      // For U+1F600 the offset is 0xF600: its upper bits 0x3D give 0xD83D and its lower ten bits
      // 0x200 give 0xDE00.
      all.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  const std::string utf8 = toUtf8(all);
  // The total adds up by encoded length: 128 code points of 1 byte, 1920 of 2, 61440 of 3 (the
  // surrogates are left out) and 1048576 of 4, together 4382592 bytes.
  EXPECT_EQ(utf8.size(), 0x80u * 1 + 0x780u * 2 + (0x10000u - 0x800u - 0x800u) * 3 + 0x100000u * 4);
  EXPECT_EQ(fromUtf8(utf8), all);
}

TEST(Utf, InvalidUtf8BecomesReplacementPerMaximalSubpart) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  // E2 82 is a valid start of a longer sequence, so both bytes share one U+FFFD. E0 80 is not,
  // because E0 must be followed by A0..BF, so its bytes are replaced one by one. Literals are
  // split where a following letter would be read as another hex digit.
  const Case cases[] = {
      {"\x80", u"\uFFFD"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong '/'
      {"\xC1\xBF", u"\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD"},
      {"\xE2\x82", u"\uFFFD"},  // truncated at the end
      {"\xE2\x82"
       "A",
       u"\uFFFDA"},  // truncated before a valid byte
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", u"\uFFFD\U0001F600"},
      {"\xE2\x82\xAC\x80", u"€\uFFFD"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(fromUtf8(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf, LoneSurrogatesBecomeReplacementInUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(toUtf8(std::u16string(u"\xD800", 1)), fffd);
  EXPECT_EQ(toUtf8(std::u16string(u"a\xDC00"
                                  u"b",
                                  3)),
            "a" + fffd + "b");
  EXPECT_EQ(toUtf8(std::u16string(u"\xDC00\xD800", 2)), fffd + fffd);  // reversed pair
  // The first unit is followed by another high surrogate and stands alone; the second must still
  // pair with 0xDE00.
  EXPECT_EQ(toUtf8(std::u16string(u"\xD83D\xD83D\xDE00", 3)), fffd + "\xF0\x9F\x98\x80");
}

TEST(Utf, Utf16LeBytes) {
  const std::u16string text = u"A€\U0001F600";
  const std::string bytes = toUtf16Le(text);
  // The low byte comes first: U+20AC is AC 20, and the pair D83D DE00 is 3D D8 00 DE.
  EXPECT_EQ(bytes, std::string("A\0\xAC\x20\x3D\xD8\x00\xDE", 8));
  EXPECT_EQ(fromUtf16Le(bytes), text);
  EXPECT_EQ(fromUtf16Le(bytes + "\x41"), text);  // odd trailing byte dropped
  EXPECT_EQ(fromUtf16Le(std::string_view("\x41", 1)), u"");
  EXPECT_EQ(fromUtf16Le(""), u"");
}

TEST(Utf, LiteralHelper) {
  EXPECT_EQ(u16("Alarm 12"), u"Alarm 12");
  EXPECT_EQ(u16("é€"), u"é€");
  EXPECT_EQ(u16(static_cast<const char*>(nullptr)), u"");
  EXPECT_EQ(u16(std::string("x")), u"x");
}
