// The value display's formatter, one table per format (fixed digits, values that are not numbers,
// hexadecimal and octal, binary, on/off texts, tag texts, text lists). Every row has its expected text worked
// out by hand and is also checked against the printf-based reference (value_format_reference_testing.h); a
// sweep compares formatter and reference over many values, widths, decimals and templates.
#include "hmi/panels/panel_value_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hmi/panels/animation_record.h"
#include "hmi/panels/value_format_reference_testing.h"

namespace hmi {
namespace panel_value_format_test {

namespace ref = value_format_reference;

// Shared by the tables and the sweep; both take the branch that shows "NaN" for a number, while
// the on/off format sends them through TruncateToInt32.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Widens byte by byte, so the table texts have to be plain ASCII.
std::u16string U(const std::string& text) { return std::u16string(text.begin(), text.end()); }
// A character outside ASCII turns into '?', so it shows up as a mismatch instead of being narrowed
// to some other letter.
std::string A(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// One table line, shared by the formatter and the reference. `tagText` comes last with a default,
// so only the tag text table has to give it.
struct Row {
  const char* name;
  const char* templ;
  ref::Record record;
  double value;
  const char* expected;
  const char* tagText = "";
};

// A null text leaves the optional unset, while "" sets it to an empty string; the formatter must
// treat both as not given. Width, decimals and format are narrowed to bytes, so table values have
// to stay within 0 to 255.
ValueDisplayParams ToParams(const ref::Record& r) {
  ValueDisplayParams p;
  p.formatKind = static_cast<uint8_t>(r.formatKind);
  p.format = static_cast<uint8_t>(r.format);
  if (r.onText != nullptr) p.onText = U(r.onText);
  if (r.offText != nullptr) p.offText = U(r.offText);
  p.width = static_cast<uint8_t>(r.width);
  p.decimals = static_cast<uint8_t>(r.decimals);
  p.impliedDecimals = r.impliedDecimals;
  return p;
}

// Takes the same path as a real display text, from finding the field to putting the result in its
// place, so the expected texts include the template's fixed parts.
std::string Formatted(const Row& row) {
  return A(ComposeValueDisplayText(ToParams(row.record), U(row.templ), row.value, U(row.tagText)));
}

// Both sides are compared with the hand-written text and not just with each other, so a mistake
// shared by formatter and reference still fails. The trace names the row, which the message would
// otherwise not show.
void CheckTable(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Formatted(row), row.expected);
    EXPECT_EQ(ref::FormatValueDisplay(row.record, row.templ, row.value, row.tagText), row.expected);
  }
}

// `format` is the whole record byte: the base sits in the upper four bits, so 0x10 is hexadecimal,
// 0x20 octal and 0x30 binary, and the low three bits hold the alignment.
ref::Record Number(int width, int decimals, int format = 0, int implied = 0) {
  ref::Record r;
  r.formatKind = 1;
  r.format = format;
  r.width = width;
  r.decimals = decimals;
  r.impliedDecimals = implied;
  return r;
}

// In the "rounded" row, 1.005 is stored as a double slightly below 1.005, so two decimals give
// "1.00", padded to 6 places. In "##.x" the field is only the "##": "3.5" is cut to "3." and the
// template's own point follows, which makes "3..x".
TEST(ValueFormatTest, FixedDigits) {
  CheckTable({
      {"zero padded", "Level ####.## m", Number(4, 2), 12.25, "Level 0012.25 m"},
      {"blank padded", "Level $$$$.$$ m", Number(4, 2), 12.25, "Level 12.25   m"},
      {"width 0 takes the point before", "Rate .$$", Number(0, 2), 0.5, "Rate .50"},
      {"width 0 at the template's end after a point", "Rate .", Number(0, 2), 0.5, "Rate ."},
      {"too many integer digits", "$$$$", Number(6, 0), 123456, "####"},
      {"implied decimals", "####.##", Number(4, 2, 0, 1), 1225, "0012.25"},
      {"implied decimals without decimals", "######", Number(6, 0, 0, 1), 1225, "001225"},
      {"negative zero padded", "#####", Number(5, 0), -12, "-0012"},
      {"rounded", "$$$$$$", Number(3, 2), 1.005, "1.00  "},
      {"decimals cut, integer kept", "$$$$$", Number(3, 2), 123.456, "123.4"},
      {"point exactly at the width", "$$$$", Number(3, 1), 1234.5, "1234"},
      {"point one past the width", "$$$$", Number(3, 1), 12345.5, "####"},
      {"huge value", "$$$$$$", Number(6, 2), 1e300, "######"},
      {"below 1 rounding up keeps its 1", "x .$$$", Number(0, 2), 0.999, "x 1.0"},
      {"width 0, negative below 1", ".$$$", Number(0, 2), -0.25, "-0."},
      {"no placeholder", "Level ", Number(4, 2), 12.25, "Level "},
      {"field in the middle keeps both sides", "a$$b$$c", Number(2, 0), 7, "a7 b$$c"},
      {"hash then dollar field", "#$$", Number(3, 0), 5, "005"},
      {"a point not followed by a placeholder ends the field", "##.x", Number(2, 1), 3.5, "3..x"},
  });
}

// "NaN" obeys the field like a number: a field of 2 cannot hold its 3 letters and, as there is no
// point in it, shows "##". It is not padded, so "####.##" shrinks to the bare word. The test for
// finite values comes before the choice of base, so hexadecimal and binary show it too.
TEST(ValueFormatTest, ValuesThatAreNotNumbers) {
  CheckTable({
      {"NaN in a field of 8, width 6", "$$$$$$$$", Number(6, 0), kNaN, "NaN"},
      {"NaN with decimals", "V ####.## V", Number(4, 2), kNaN, "V NaN V"},
      {"infinity", "$$$$$$", Number(6, 0), kInf, "NaN"},
      {"minus infinity", "$$$$$$", Number(6, 0), -kInf, "NaN"},
      {"field too short", "##", Number(6, 0), kNaN, "##"},
      {"field too short for decimals", "x##y", Number(6, 2), kNaN, "x##y"},
      {"no placeholder stays as it is", "Temp ", Number(6, 2), kNaN, "Temp "},
      {"hexadecimal", "$$$$", Number(6, 0, 0x10), kNaN, "NaN"},
      {"binary", "$$$$", Number(6, 0, 0x30), -kInf, "NaN"},
  });
}

// Values are cut to the int32 range first, so 3e9 shows the largest int32, 7FFFFFFF, and -3e9 the
// smallest, 80000000. In the row with width 2 the "FFF" of 4095 overflows, and the two '#' replace
// all eight placeholders. Format 0x12 differs from 0x10 only in its alignment bits, which must not
// affect the digits.
TEST(ValueFormatTest, HexadecimalAndOctal) {
  CheckTable({
      {"zero padded 255", "####", Number(6, 0, 0x10), 255, "00FF"},
      {"-1 is eight F and overflows 4", "####", Number(6, 0, 0x10), -1, "####"},
      {"-1 in a field of 8", "########", Number(8, 0, 0x10), -1, "FFFFFFFF"},
      {"blank padded", "H:$$$$:", Number(6, 0, 0x10), 255, "H:FF  :"},
      {"truncated toward zero", "$$", Number(2, 0, 0x10), 10.9, "A "},
      {"above the int32 range", "########", Number(8, 0, 0x10), 3e9, "7FFFFFFF"},
      {"below the int32 range", "########", Number(8, 0, 0x10), -3e9, "80000000"},
      {"width below the field", "########", Number(2, 0, 0x10), 4095, "##"},
      {"right-aligned format byte", "####", Number(4, 0, 0x12), 171, "00AB"},
      {"octal", "$$$$$$", Number(6, 0, 0x20), 8, "10    "},
      {"octal zero padded", "######", Number(6, 0, 0x20), 511, "000777"},
      {"octal -1 overflows", "######", Number(6, 0, 0x20), -1, "######"},
  });
}

// Base values other than 0, 1 and 2 all give binary: 0x30 is base 3, 0x40 is base 4 and 0xF0 is
// base -1, because the byte's sign is kept. -2 fills all 32 places, and the field of 34 shows that
// zero padding goes on past the 32 bits of the value.
TEST(ValueFormatTest, Binary) {
  CheckTable({
      {"5 in a blank field of 6", "$$$$$$", Number(6, 0, 0x30), 5, "101   "},
      {"5 zero padded", "######", Number(6, 0, 0x30), 5, "000101"},
      {"0 shows bit 0", "$$$", Number(3, 0, 0x30), 0, "0  "},
      {"0 zero padded", "###", Number(3, 0, 0x30), 0, "000"},
      {"a higher bit overflows", "###", Number(3, 0, 0x30), 64, "###"},
      {"negative base byte is binary", "$$$$", Number(4, 0, 0xF0), 6, "110 "},
      {"negative value: 32 digits", "$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$", Number(32, 0, 0x30), -2,
       "11111111111111111111111111111110"},
      {"wide zero padding beyond 32 bits", "##################################", Number(34, 0, 0x40), 1,
       "0000000000000000000000000000000001"},
  });
}

// Leaving out both texts passes null, which selects the built-in "ON" and "OFF".
ref::Record OnOff(const char* on = nullptr, const char* off = nullptr) {
  ref::Record r;
  r.formatKind = 0;
  r.onText = on;
  r.offText = off;
  return r;
}

// The choice is made on the truncated value, so 0.7 and -0.9 are both off while -2 is on. Own
// texts are cut to the field but not padded: "Open" in a field of 6 pulls the "!" up behind it.
TEST(ValueFormatTest, OnOffTexts) {
  CheckTable({
      {"0.7 truncates to off", "Pump $$$", OnOff(), 0.7, "Pump OFF"},
      {"1 is on", "Pump $$$", OnOff(), 1.0, "Pump ON"},
      {"-0.9 is off", "Pump $$$", OnOff(), -0.9, "Pump OFF"},
      {"-2 is on", "Pump $$$", OnOff(), -2.0, "Pump ON"},
      {"own texts", "Valve $$$$$$!", OnOff("Open", "Closed"), 0, "Valve Closed!"},
      {"own on text", "Valve $$$$$$!", OnOff("Open", "Closed"), 3, "Valve Open!"},
      {"cut to the field", "Valve $$$!", OnOff("Open", "Closed"), 0, "Valve Clo!"},
      {"empty texts count as none", "$$$", OnOff("", ""), 0, "OFF"},
      {"no placeholder stays as it is", "Pump", OnOff(), 1.0, "Pump"},
      {"not a number counts as the minimum", "$$$", OnOff(), kNaN, "ON"},
      {"huge value", "$$$", OnOff(), 1e300, "ON"},
  });
}

// Only the width limits a tag text besides the field, so decimals and format keep the record's
// defaults.
ref::Record TagText(int width) {
  ref::Record r;
  r.formatKind = 2;
  r.width = width;
  return r;
}

// The first row is special to tag texts: with no placeholder the text is still appended, cut to
// the width of 6, whereas numbers and on/off texts vanish in a field of length 0.
TEST(ValueFormatTest, TagTexts) {
  CheckTable({
      {"no placeholder appends the width", "Name: ", TagText(6), 0, "Name: Pump s", "Pump station"},
      {"field shorter than the width", "[$$$]", TagText(6), 0, "[Pum]", "Pump station"},
      {"width shorter than the field", "[$$$$$$$$]", TagText(4), 0, "[Pump]", "Pump station"},
      {"short text", "[$$$$$$]", TagText(6), 0, "[ab]", "ab"},
      {"empty text", "[$$$]", TagText(6), 0, "[]", ""},
  });
}

// "$$#$" shows that a list field stops at the other mark: "abcdef" is cut to "ab" and the "#$"
// stays. The value display would take all four characters as one field.
TEST(ValueFormatTest, ListTexts) {
  struct ListRow {
    const char* templ;
    const char* text;
    const char* expected;
  };
  const ListRow rows[] = {
      {"State: $$$$$$", "Running", "State: Runnin"},
      {"State: $$$$$$$$$ ok", "Stopped", "State: Stopped ok"},
      {"State: ### and $$", "Stopped", "State: ### and St"},
      {"State: ###", "Stopped", "State: Sto"},
      {"No field", "Stopped", "No field"},
      {"$$#$", "abcdef", "ab#$"},
  };
  for (const ListRow& row : rows) {
    SCOPED_TRACE(row.templ);
    EXPECT_EQ(A(ComposeListText(U(row.templ), U(row.text))), row.expected);
    EXPECT_EQ(ref::FormatListText(row.templ, row.text), row.expected);
  }
}

// Checks the field positions directly, which the tables see only through the finished text. In
// "Level ####.## m" the field starts at 6 and covers 4 + 1 + 2 = 7 characters.
TEST(ValueFormatTest, FieldsAndWidening) {
  ValueField field = FindValueField(u"Level ####.## m");
  EXPECT_EQ(field.start, 6u);
  EXPECT_EQ(field.length, 7u);
  EXPECT_TRUE(field.zeroPadding);
  field = FindValueField(u"ab");
  EXPECT_EQ(field.start, 2u);
  EXPECT_EQ(field.length, 0u);
  field = FindValueField(u"x$#$.");
  EXPECT_EQ(field.start, 1u);
  EXPECT_EQ(field.length, 3u);
  EXPECT_FALSE(field.zeroPadding);

  // A decimal display of width 0 takes the '.' before its field.
  field = FindValueField(u"Rate .$$");
  NumberFormat format{.base = kValueBaseDecimal, .width = 0, .decimals = 2};
  EXPECT_EQ(FormatNumberText(0.5, format, u"Rate .$$", field), u".50");
  // The call has moved the field from start 6, length 2 so that it covers the point; a caller that
  // kept the old field would print two points.
  EXPECT_EQ(field.start, 5u);
  EXPECT_EQ(field.length, 3u);

  EXPECT_EQ(TruncateToInt32(kNaN), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(TruncateToInt32(-0.99), 0);
  EXPECT_EQ(TruncateToInt32(1e20), std::numeric_limits<int32_t>::max());
}

// Every formatted number fits its field, and the formatter agrees with the reference, over a sweep of values,
// bases, widths, decimals and templates (the widest values the record can hold included).
TEST(ValueFormatTest, SweepAgainstReference) {
  // The list mixes values that carry when rounded (0.995, 0.999, 99.995), both zeros, the int32
  // limits, values far outside them, and values that are not finite.
  const double values[] = {0.0,  -0.0,    0.5,    0.05,   0.995, 0.999,  1.0,      1.5,   2.5,     -1.5,
                           7.0,  12.25,   99.995, -12.25, 255.0, -1.0,   65535.0,  1e6,   -1e6,    123456.789,
                           1e15, 1e300,   -1e300, 3e9,    -3e9,  1e-300, 0.125,    kNaN,  kInf,    -kInf,
                           4.4,  1234.5,  0.0625, 1.0 / 3, -0.5,  2147483647.0, -2147483648.0};
  const char* templates[] = {"$",       "#",        "$$$$$$", "######",  "Level ####.## m", "Level $$$$.$$ m",
                             "Rate .$$", "x.$$$$y", "no field", ".",      "#$#$.$#",          "$$$$$$$$$$$$$$$$"};
  // 0x01 and 0x12 set alignment bits on top of a base, so the sweep also shows that alignment
  // leaves the text alone.
  const int formats[] = {0x00, 0x01, 0x12, 0x10, 0x20, 0x30, 0xF0};
  const int widths[] = {0, 1, 3, 6, 12, 31, 255};
  const int decimalsList[] = {0, 1, 2, 5, 255};
  int checked = 0;
  for (const char* templ : templates) {
    for (int format : formats) {
      for (int width : widths) {
        for (int decimals : decimalsList) {
          for (int implied = 0; implied <= 1; ++implied) {
            const ref::Record record = Number(width, decimals, format, implied);
            for (double value : values) {
              const Row row{"sweep", templ, record, value, ""};
              const std::string formatted = Formatted(row);
              const std::string expected = ref::FormatValueDisplay(record, templ, value);
              // ASSERT ends the sweep at the first mismatch; the message repeats the whole
              // combination because every row here has the same name.
              ASSERT_EQ(formatted, expected) << "template '" << templ << "' format " << format << " width "
                                             << width << " decimals " << decimals << " implied " << implied
                                             << " value " << value;
              ASSERT_LE(formatted.size(), std::string(templ).size() + 1);
              ++checked;
            }
          }
        }
      }
    }
  }
  // Guards against a list emptied by mistake, which would let the loops pass without checking
  // anything. The present lists give 12 * 7 * 7 * 5 * 2 * 37 = 217560 combinations.
  EXPECT_GT(checked, 10000);
}

// A template longer than the display text reader gives is cut before formatting; nothing is written past
// its end.
TEST(ValueFormatTest, LongTemplatesAreBounded) {
  // Width and decimals are the largest a byte can hold: w = 255 + 256 = 511, the same as the cut
  // template's field. 1e308 has 309 integer digits, so its 565 characters are cut behind the point
  // and fill the field exactly.
  ValueDisplayParams params;
  params.formatKind = kValueFormatNumber;
  params.width = 255;
  params.decimals = 255;
  const std::u16string templ(2000, u'#');
  const std::u16string text = ComposeValueDisplayText(params, templ, 1e308, u"");
  EXPECT_EQ(text.size(), kValueTemplateChars);
  params.formatKind = kValueFormatTagText;
  // No placeholder means that only the width bounds the text: 255 of the 1000 characters follow
  // the 5 of "Name ".
  const std::u16string tagged = ComposeValueDisplayText(params, u"Name ", 0, std::u16string(1000, u'x'));
  EXPECT_EQ(tagged.size(), 5u + 255u);
}

}  // namespace panel_value_format_test
}  // namespace hmi
