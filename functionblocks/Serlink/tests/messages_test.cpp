// The message rules on their own: MSGWR's format check and formatting, MSGRD's parse lists.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "functionblocks/Serlink/msg_format.h"
#include "functionblocks/Serlink/msg_parse.h"
#include "platform/text/utf.h"

namespace serlink {
namespace {

// The rule: at most one conversion, letters from "defgiouxs" after flags, width and precision, "%c"
// alone; "%%" (also with flags) is literal; a '*', a backslash or another letter breaks it.
TEST(FormatRule, ChecksTheOneConversion) {
  struct Case {
    const char* format;
    bool valid;
    FormatValue value;
    bool longFloating;
  };
  const Case cases[] = {
      {"", true, FormatValue::kNone, false},
      {"plain text", true, FormatValue::kNone, false},
      {"100%% sure", true, FormatValue::kNone, false},
      {"%5%", true, FormatValue::kNone, false},
      {"T=%d", true, FormatValue::kInteger, false},
      {"%-+ #08.3f", true, FormatValue::kFloating, false},
      {"%Lf", true, FormatValue::kFloating, true},
      {"%LG", true, FormatValue::kFloating, true},
      {"%Ld", true, FormatValue::kInteger, false},
      {"%lf", true, FormatValue::kFloating, false},
      {"%hX", true, FormatValue::kInteger, false},
      {"%D %% ok", true, FormatValue::kInteger, false},
      {"%c", true, FormatValue::kCharacter, false},
      {"%C", true, FormatValue::kCharacter, false},
      {"%S", true, FormatValue::kText, false},
      {"%12s", true, FormatValue::kText, false},
      {"%5c", false, FormatValue::kNone, false},  // %c takes nothing before it
      {"%d%d", false, FormatValue::kNone, false},
      {"%s and %d", false, FormatValue::kNone, false},
      {"%*d", false, FormatValue::kNone, false},
      {"%.*f", false, FormatValue::kNone, false},
      {"%n", false, FormatValue::kNone, false},
      {"%p", false, FormatValue::kNone, false},
      {"%a", false, FormatValue::kNone, false},
      {"%hhd", false, FormatValue::kNone, false},
      {"%lld", false, FormatValue::kNone, false},
      {"%\\d", false, FormatValue::kNone, false},
      {"%1$d", false, FormatValue::kNone, false},
      {"%", false, FormatValue::kNone, false},
      {"abc%5", false, FormatValue::kNone, false},
  };
  for (const Case& c : cases) {
    const FormatCheck check = CheckFormat(platform::u16(c.format));
    EXPECT_EQ(check.valid, c.valid) << c.format;
    if (!c.valid) continue;
    EXPECT_EQ(check.value, c.value) << c.format;
    EXPECT_EQ(check.longFloating, c.longFloating) << c.format;
  }
}

FormatInput Int(int32_t v) {
  FormatInput in;
  in.kind = FormatInput::Kind::kInteger;
  in.integer = v;
  return in;
}
FormatInput Real(double v) {
  FormatInput in;
  in.kind = FormatInput::Kind::kFloating;
  in.floating = v;
  return in;
}
FormatInput Text(std::u16string_view v) {
  FormatInput in;
  in.kind = FormatInput::Kind::kText;
  in.text = v;
  return in;
}

// The one conversion gets IN's value converted to its own type; the literal parts are copied, never
// formatted (a "%s" there could read nothing that was passed, and does not).
TEST(FormatRule, FormatsTheValueInTheConversionsType) {
  struct Case {
    const char* format;
    FormatInput input;
    const char* text;  // null: refused, nothing appended
  };
  const Case cases[] = {
      {"T=%d", Int(25), "T=25"},
      {"T=%d", Real(-2.75), "T=-2"},
      {"%d", Real(1e20), "2147483647"},
      {"%d", Real(NAN), "0"},
      {"%.1f", Int(3), "3.0"},
      {"%Le", Real(12345.678), "1.234568e+04"},
      {"%x|%%", Int(-1), "ffffffff|%"},
      {"%X", Int(255), "FF"},
      {"%+05D", Int(42), "+0042"},
      {"%o", Int(8), "10"},
      {"%u", Int(-1), "4294967295"},
      {"%hd", Int(70000), "4464"},
      {"%c%c", Int(66), nullptr},
      {"<%c>", Int(0x41 + 0x100), "<A>"},
      {"<%-4s>", Text(u"ab"), "<ab  >"},
      {"%s", FormatInput{}, ""},
      {"%d", FormatInput{}, "0"},
      {"no conversion %%", Int(5), "no conversion %"},
      {"%s", Int(5), nullptr},
      {"%d", Text(u"5"), nullptr},
      {"%f", Text(u"5"), nullptr},
      {"%n", Int(5), nullptr},
      {"%s%s", Text(u"x"), nullptr},
  };
  for (const Case& c : cases) {
    std::u16string out = u"kept:";
    const bool ok = AppendFormatted(out, platform::u16(c.format), c.input);
    if (c.text == nullptr) {
      EXPECT_FALSE(ok) << c.format;
      EXPECT_EQ(out, u"kept:") << c.format;
    } else {
      EXPECT_TRUE(ok) << c.format;
      EXPECT_EQ(platform::toUtf8(out), std::string("kept:") + c.text) << c.format;
    }
  }
}

// Compiling: conversions with their widths, escapes, literals; the rules' breaches give no list.
TEST(ParseText, CompilesOrRefuses) {
  struct Case {
    const char* text;
    const char* kinds;  // one digit or letter per item: ParseKind values 1..9, 'a' = 10, 'b' = 11
  };
  const Case good[] = {
      {"", ""},
      {"T=%d", "14"},
      {"%s,%s=%5u\\r\\n", "21213bb"},
      {"%x%%%o", nullptr},  // two value conversions
      {"%I", "5"},
      {"%3e%%", "8a"},
      {"\\0\\0255\\\\", "bbb"},
      {"%c", "9"},
  };
  for (const Case& c : good) {
    const auto list = ParseList::Compile(c.text);
    if (c.kinds == nullptr) {
      EXPECT_EQ(list, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(list, nullptr) << c.text;
    std::string kinds;
    for (const ParseItem& item : list->Items()) {
      const int k = static_cast<int>(item.kind);
      kinds.push_back(k < 10 ? static_cast<char>('0' + k) : static_cast<char>('a' + k - 10));
    }
    EXPECT_EQ(kinds, c.kinds) << c.text;
  }
  for (const char* bad : {"%", "%5", "%q", "%2c", "%d%i", "%c%d", "\\", "\\q", "\\0256", "abc\\"}) {
    EXPECT_EQ(ParseList::Compile(bad), nullptr) << bad;
  }
}

// Running: cursor, result and value over messages.
TEST(ParseText, RunsOverMessages) {
  struct Case {
    const char* text;
    const char* message;
    size_t start;
    int32_t error;
    size_t cursor;
    double value;
  };
  const Case cases[] = {
      {"T=%d", "T=25\r", 0, 0, 4, 25},
      {"T=%d", "X=25", 0, 1, 0, 0},
      {"T=%d", "T", 0, 1, 1, 0},           // a literal cut by the end of the text
      {"T=%d", "", 0, 0, 0, 0},            // nothing to parse
      {"A%dB", "A  -12B", 0, 0, 7, -12},   // blanks before a number
      {"A%dB", "AxB", 0, 3, 1, 0},         // no digits: no error, the literal then fails
      {"%2x99", "ff99", 0, 0, 4, 255},     // the width ends the number
      {"%i", "-0x10", 0, 0, 5, -16},
      {"%i", "010", 0, 0, 3, 8},
      {"%i", "0x", 0, 0, 1, 0},            // "0" then a lone x
      {"%u", "99999999999999999999", 0, 0, 20, 9223372036854775807.0},
      {"%f", "1e400", 0, 0, 5, INFINITY},
      {"%f", "-.5x", 0, 0, 3, -0.5},
      {"%g", "+-1", 0, 0, 0, 0},
      {"%c=%%", "Q=%", 0, 0, 3, 'Q'},
      {"%c=%%", "Q=!", 0, 3, 2, 'Q'},
      {"\\t%o", "\t777", 0, 0, 4, 511},
      {"x%s y%d", "x  word y5", 0, 0, 10, 5},
      {"%d", "..42", 2, 0, 4, 42},
  };
  for (const Case& c : cases) {
    const auto list = ParseList::Compile(c.text);
    ASSERT_NE(list, nullptr) << c.text;
    const ParseList::Result r = list->Run(c.message, c.start, false);
    EXPECT_EQ(r.error, c.error) << c.text << " on " << c.message;
    EXPECT_EQ(r.cursor, c.cursor) << c.text << " on " << c.message;
    const double value = r.integer ? static_cast<double>(r.integerValue) : r.floatingValue;
    EXPECT_EQ(value, c.value) << c.text << " on " << c.message;
  }
  // %s into a STRING output takes the rest of the text, up to its width.
  const auto list = ParseList::Compile("N:%4s");
  const ParseList::Result r = list->Run("N:hello", 0, true);
  EXPECT_EQ(r.textStart, 2u);
  EXPECT_EQ(r.textLength, 4u);
  EXPECT_EQ(r.cursor, 6u);
}

}  // namespace
}  // namespace serlink
