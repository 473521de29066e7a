/*
 * Checks the text the formatter prints against fixed expected strings, against the C library's
 * snprintf, and under a locale with a decimal comma. The table tests pass rows of format,
 * arguments and expected text to runCases, which goes through formatTextArgs; the 8-bit engine,
 * the size limits and appending are checked with direct calls. The locale test changes LC_NUMERIC
 * for the whole process, so it collects its results first and sets "C" again before it compares
 * them.
 */
#include "platform/text/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

#include "platform/testing/test_support.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

using namespace platform;

namespace {

// One row of a table test. A FormatArg made from text holds just a pointer and a length, so the
// text must outlive the runCases call. A temporary written inside the braces, such as a built
// string's c_str(), does, because it lives until the end of the full expression that contains the
// call.
struct FormatCase {
  const char16_t* fmt;
  std::vector<FormatArg> args;
  const char16_t* expected;
};

// Both sides are converted to UTF-8 before the comparison so that a failure prints readable text,
// and the format is added to the message because the rows share one EXPECT_EQ.
void runCases(const std::vector<FormatCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(toUtf8(formatTextArgs(c.fmt, c.args)), toUtf8(c.expected)) << "format: " << toUtf8(c.fmt);
  }
}

}  // namespace

TEST(Format, Integers) {
  // The lowest 64-bit value has no positive counterpart in int64_t, so it catches a conversion
  // that negates the number before printing its digits.
  const int64_t i64min = std::numeric_limits<int64_t>::min();
  // Widths count the sign and the prefix: %#08x of 255 is "0x", four zeros and "ff", eight
  // characters in all. Narrowing keeps the low bits and then applies the sign of the conversion,
  // so %hhd of 200 is 200 - 256 = -56 and %I32x of 0x100000002 is 2. Widening extends the sign, so
  // %llu of int -1 is 2^64 - 1. A negative '*' width means left alignment, and a negative '*'
  // precision counts as none given.
  runCases({
      {u"[%d] %s", {42, u"abc"}, u"[42] abc"},
      {u"%d", {0}, u"0"},
      {u"%i", {-5}, u"-5"},
      {u"%5d|", {42}, u"   42|"},
      {u"%-5d|", {42}, u"42   |"},
      {u"%05d", {-42}, u"-0042"},
      {u"%-05d|", {-42}, u"-42  |"},
      {u"%+d %+d", {5, -5}, u"+5 -5"},
      {u"% d|% d", {5, -5}, u" 5|-5"},
      {u"% 05d", {42}, u" 0042"},
      {u"%.3d", {5}, u"005"},
      {u"%8.3d|", {-5}, u"    -005|"},
      {u"%08.3d|", {5}, u"     005|"},  // a precision turns the 0 flag off
      {u"[%.0d]", {0}, u"[]"},
      {u"%x", {-1}, u"ffffffff"},
      {u"%X", {255}, u"FF"},
      {u"%08X", {0xBEEF}, u"0000BEEF"},
      {u"%08X", {-2}, u"FFFFFFFE"},
      {u"%02X", {static_cast<uint8_t>(7)}, u"07"},
      {u"%#x %#X %#x", {255, 255, 0}, u"0xff 0XFF 0"},
      {u"%#08x", {255}, u"0x0000ff"},
      {u"%o %#o %#o", {8, 8, 0}, u"10 010 0"},
      {u"%u", {-1}, u"4294967295"},
      {u"%d", {4294967295u}, u"-1"},
      {u"%ld %lu %-4lu|", {-7, 7u, 3u}, u"-7 7 3   |"},
      {u"%lx %08lx", {0xABCDu, 0x12u}, u"abcd 00000012"},
      {u"%05ld", {42}, u"00042"},
      {u"%hd", {70000}, u"4464"},
      {u"%hu", {-1}, u"65535"},
      {u"%hx", {-1}, u"ffff"},
      {u"%hhu", {300}, u"44"},
      {u"%hhd", {200}, u"-56"},
      {u"%I64d", {i64min}, u"-9223372036854775808"},
      {u"%9I64d|", {int64_t{12345}}, u"    12345|"},
      {u"%lld %llu", {-1, -1}, u"-1 18446744073709551615"},
      {u"%llx", {-1}, u"ffffffffffffffff"},
      {u"%I32x", {int64_t{0x100000002}}, u"2"},
      {u"%zu %jd %td", {size_t{5000000000}, intmax_t{-3}, ptrdiff_t{9}}, u"5000000000 -3 9"},
      {u"%d", {int64_t{5000000000}}, u"5000000000"},  // 64-bit arguments keep their width
      {u"%x", {int64_t{-1}}, u"ffffffffffffffff"},
      {u"%u", {uint64_t{18446744073709551615u}}, u"18446744073709551615"},
      {u"%d %d", {true, static_cast<short>(-3)}, u"1 -3"},
      {u"%d", {'A'}, u"65"},
      {u"%d", {u'€'}, u"8364"},
      {u"%*d|%-*d|", {5, 42, 4, 7}, u"   42|7   |"},
      {u"%*d|", {-5, 42}, u"42   |"},
      {u"%.*d %.*d", {3, 7, -1, 7}, u"007 7"},
      {u"%0*lX", {8, 0xABu}, u"000000AB"},
      {u"%d.%02d.%01d.%03d", {3, 0, 0, 57}, u"3.00.0.057"},
      {u"KDV%05ld", {303}, u"KDV00303"},
  });
}

TEST(Format, Floating) {
  const double inf = std::numeric_limits<double>::infinity();
  // Exact ties round to the even digit: 2.25 is exact in binary, so %+.1f gives "+2.2", and %.0f
  // of 2.5 gives "2". The # flag keeps what would be dropped, as in "3." and "1.00000". A
  // precision of -1 passed through '*' falls back to the default of six decimals.
  runCases({
      {u"%5.2f", {3.14159}, u" 3.14"},
      {u"%f", {1.5}, u"1.500000"},
      {u"%.2lf", {2.5}, u"2.50"},
      {u"%e", {12345.678}, u"1.234568e+04"},
      {u"%E", {0.0}, u"0.000000E+00"},
      {u"%.15E", {0.1}, u"1.000000000000000E-01"},
      {u"%g %g %g", {0.0001, 1e-5, 123456789.0}, u"0.0001 1e-05 1.23457e+08"},
      {u"%G", {1e-10}, u"1E-10"},
      {u"%.15g,%.15g", {0.1, 100.0}, u"0.1,100"},
      {u"%.10g", {1.0 / 3}, u"0.3333333333"},
      {u"%.*g", {3, 3.14159}, u"3.14"},
      {u"%*.*f|", {8, 2, -3.14159}, u"   -3.14|"},
      {u"%0*.*f", {8, 2, 3.14159}, u"00003.14"},
      {u"%.*f", {-1, 1.5}, u"1.500000"},
      {u"%+.1f", {2.25}, u"+2.2"},
      {u"%-8.1f|", {2.0}, u"2.0     |"},
      {u"%08.2f", {-1.5}, u"-0001.50"},
      {u"% .3f", {1.0}, u" 1.000"},
      {u"%#.0f %.0f", {3.0, 2.5}, u"3. 2"},
      {u"%#g", {1.0}, u"1.00000"},
      {u"%03f", {1.5}, u"1.500000"},
      {u"%f %F %e", {inf, inf, -inf}, u"inf INF -inf"},
      {u"%5.2f%%", {99.5}, u"99.50%"},
      {u"%Lf", {1.25L}, u"1.250000"},
      {u"%f", {1.5f}, u"1.500000"},
      {u"%.3f", {1e22}, u"10000000000000000000000.000"},
      {u"%.200f", {1.0}, std::u16string(u"1." + std::u16string(200, u'0')).c_str()},
      {u"%a", {1.0}, u"0x1p+0"},
  });
}

TEST(Format, TextAndCharacters) {
  const std::u16string owned = u"owned";
  const std::u16string_view view = u"view";
  const std::string narrow = "n\xE4rrow";  // code page 1252
  // The null pointers need a type. A bare nullptr picks the std::nullptr_t constructor and is
  // tagged as a pointer, while these two are tagged as UTF-16 and 8-bit text. The row with four
  // nulls covers the three kinds.
  const char16_t* nullText = nullptr;
  const char* nullNarrow = nullptr;
  // Width pads with spaces even when the 0 flag is given, so %05s of "ab" is three spaces and
  // "ab". Precision counts UTF-16 units, which is why %.1s of a character outside the first 65536
  // prints nothing: one unit would be half of its pair.
  runCases({
      {u"%s", {u"abc"}, u"abc"},
      {u"%10s|", {u"abc"}, u"       abc|"},
      {u"%-10s|", {u"abc"}, u"abc       |"},
      {u"%05s", {u"ab"}, u"   ab"},
      {u"%.2s", {u"abc"}, u"ab"},
      {u"%5.1s|", {u"abc"}, u"    a|"},
      {u"%-40s|", {u"x"}, (u"x" + std::u16string(39, u' ') + u"|").c_str()},
      {u"%ls %ws", {u"wide", u"w"}, u"wide w"},
      {u"%hs %S", {"narrow", "N"}, u"narrow N"},
      {u"%hs", {narrow}, u"närrow"},
      {u"%s", {"\x80uro"}, u"€uro"},  // 8-bit text converts whatever the conversion says
      {u"%hs", {u"wide anyway"}, u"wide anyway"},
      {u"%s|%s", {owned, view}, u"owned|view"},
      {u"%s", {u"\U0001F600!"}, u"\U0001F600!"},
      {u"[%.1s]", {u"\U0001F600"}, u"[]"},  // a surrogate pair is not cut in half
      {u"%s|%hs|%6s|%-7s|", {nullText, nullNarrow, nullText, nullptr}, u"(null)|(null)|(null)|(null) |"},
      {u"%.0s", {u"abc"}, u""},
      {u"%c%c%c", {u'A', 'b', u'€'}, u"Ab€"},
      {u"%3c|%-3c|", {u'x', u'y'}, u"  x|y  |"},
      {u"%c", {0x20AC}, u"€"},            // an integer under %c is a UTF-16 character
      {u"%C %hc", {0x80, 0xE4}, u"€ ä"},  // ... and an 8-bit character under %C and %hc
      {u"%c", {'\x80'}, u"€"},            // a char is a code-page byte
      {u"%c", {U'\U0001F600'}, u"\U0001F600"},
      {u"%s", {u'Z'}, u"Z"},
      {u"%%|100%%|%5%|", {}, u"%|100%|%|"},
      {u"%-20s%08X %5.2f%%", {u"Pressure", 0x1F, 2.345}, u"Pressure            0000001F  2.35%"},
      {u"Resource %u not found", {1234u}, u"Resource 1234 not found"},
      {u"There %hs (%d) new value%hs.", {"are", 3, "s"}, u"There are (3) new values."},
  });
  // Checked outside the table because a row holds its expected text as a plain pointer, which ends
  // at the first zero character. The explicit length of 1 keeps the zero that %c has to print.
  EXPECT_EQ(formatText(u"%c", u'\0'), std::u16string(1, u'\0'));
}

TEST(Format, PointersAndN) {
  // Its address is the argument of %n below, and the value 17 shows afterwards whether anything
  // was stored through it.
  int target = 17;
  // The last row also shows that %n uses up its argument: if it did not, %d would print the
  // pointer instead of 5.
  runCases({
      {u"%p", {reinterpret_cast<void*>(0x1234)}, u"0000000000001234"},
      {u"%p", {nullptr}, u"0000000000000000"},
      {u"[%20p]", {reinterpret_cast<void*>(0xABCDEF)}, u"[    0000000000ABCDEF]"},
      {u"[%-p]", {reinterpret_cast<const int*>(0xF)}, u"[000000000000000F]"},
      {u"a%nb%d", {&target, 5}, u"ab5"},
  });
  EXPECT_EQ(target, 17);  // %n writes nothing
  // A char16_t pointer is tagged as text, not as a pointer, so %p has to take the address out of
  // the text argument. The cast to const void* gives the plain pointer form to compare with.
  const char16_t* text = u"x";
  EXPECT_EQ(formatText(u"%p", text), formatText(u"%p", static_cast<const void*>(text)));
}

TEST(Format, MismatchesNeverCrash) {
  const char16_t* nullText = nullptr;
  // A double under an integer conversion goes through a 64-bit integer, so %x of -1.0 has sixteen
  // f digits and 1e300 stops at the largest int64_t. A text given for a '*' width is used up and
  // ignored, leaving 5 for %d. Incomplete or unknown conversions such as "%5", "%l" and "%1$s"
  // come out as written.
  runCases({
      {u"%s", {42}, u"42"},
      {u"%s", {-42}, u"-42"},
      {u"%5s|", {7u}, u"    7|"},
      {u"%s", {1.5}, u"1.5"},
      {u"%s", {reinterpret_cast<void*>(0x10)}, u"0000000000000010"},
      {u"%d", {u"text"}, u"text"},
      {u"%5x|", {u"ab"}, u"   ab|"},
      {u"%d", {nullText}, u"(null)"},
      {u"%d %x", {3.9, -1.0}, u"3 ffffffffffffffff"},
      {u"%d", {1e300}, u"9223372036854775807"},
      {u"%f", {2}, u"2.000000"},
      {u"%e", {u"x"}, u"x"},
      {u"%c", {u"xyz"}, u"x"},
      {u"%c", {u""}, u""},
      {u"[%d] %s", {1}, u"[1] "},
      {u"%s %d %f %c %p %n|", {}, u"     |"},
      {u"%*d|", {u"w", 5}, u"5|"},
      {u"%y %", {1}, u"%y %"},
      {u"%5", {1}, u"%5"},
      {u"%l", {1}, u"%l"},
      {u"%I", {1}, u"%I"},
      {u"%1$s", {u"a"}, u"%1$s"},
      {u"%\u00E9", {1}, u"%\u00E9"},
      {u"%d", {static_cast<uint8_t>(200)}, u"200"},
  });
  // Absurd widths and precisions are limited, not honoured.
  EXPECT_EQ(formatText(u"%2147483647d", 1).size(), 4096u);
  // The precision is cut to 4096 decimals and "1." stands before them, which makes 4098
  // characters. The width, also cut to 4096, is then already exceeded and adds no padding.
  EXPECT_EQ(formatText(u"%99999999999999999999.9999999999999999f", 1.0).size(), 4096u + 2);
  // A width passed through '*' has the same limit as one written in digits.
  EXPECT_EQ(formatText(u"%*d", 1 << 30, 1).size(), 4096u);
}

TEST(Format, EightBitFormats) {
  // Text is converted to code page 1252 on output. The euro sign becomes byte 0x80, and the Greek
  // omega in the next check, which the code page lacks, becomes '?'.
  EXPECT_EQ(formatText8("%s", u"€uro"), "\x80uro");
  EXPECT_EQ(formatText8("%ls|%S", u"ä", u"Ω"), "\xE4|?");
  EXPECT_EQ(formatText8("%s %d items", "n\xE4", 3), "n\xE4 3 items");
  EXPECT_EQ(formatText8("%c%c%C%lc", 'a', 0xE4, 0x20AC, u'€'), "a\xE4\x80\x80");
  // Padding is counted after conversion: the surrogate pair turns into a single '?', so "?a" gets
  // four spaces to reach six.
  EXPECT_EQ(formatText8("%-6s|%6s|", u"\U0001F600a", u"ab"), "?a    |    ab|");
  // The literal is split after \xB0 because C is a hex digit and would otherwise be read as part
  // of the escape.
  EXPECT_EQ(formatText8("%5.2f %08X \xB0"
                        "C",
                        3.14159, 0xAB),
            " 3.14 000000AB \xB0"
            "C");
  EXPECT_EQ(formatText8("%hs", std::string("x")), "x");
  EXPECT_EQ(formatText8("%s", nullptr), "(null)");
  // The precision is applied to the UTF-16 units before conversion, so a pair that does not fit
  // gives no text at all, not a '?'.
  EXPECT_EQ(formatText8("%.1s", u"\U0001F600"), "");
}

// Numeric conversions agree with the C library for the same format and argument.
TEST(Format, AgreesWithSnprintf) {
  // Pairs of flags, width and precision whose interplay is easy to get wrong. With the value 0,
  // for example, %.0d prints nothing while %#.0o still prints "0".
  const char* intFormats[] = {"%d",  "%5d", "%-5d|", "%05d",   "%+d",   "% d",     "%.3d", "%8.4d", "%x",
                              "%#X", "%#o", "%u",    "%-+6d|", "%+05d", "%#10.5x", "%.0d", "%#.0o", "%010u"};
  const int ints[] = {
      0, 1, -1, 42, -42, 255, 123456789, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
  char buf[128];
  for (const char* f : intFormats) {
    for (int v : ints) {
      std::snprintf(buf, sizeof buf, f, v);
      EXPECT_EQ(formatText8(f, v), buf) << f << " " << v;
      EXPECT_EQ(formatText(fromUtf8(f), v), fromUtf8(buf)) << f << " " << v;
    }
  }
  const char* doubleFormats[] = {"%f",       "%e",     "%g",    "%G",        "%.0f",  "%.10f", "%12.4e",
                                 "%-12.3g|", "%+g",    "% .2f", "%012.3f",   "%#.3g", "%.17g", "%.0e",
                                 "%#.0e",    "%10.1E", "%.3a",  "%-+10.2f|", "%g",    "%.30f"};
  // Includes negative zero, which keeps its sign, the exact ties 0.5 and 2.5, the largest finite
  // double, the smallest subnormal, infinity and a NaN with its sign set.
  const double doubles[] = {0.0,
                            -0.0,
                            1.0,
                            -1.5,
                            0.5,
                            2.5,
                            1e-7,
                            1e22,
                            123.456,
                            -9.87654e-12,
                            1.7976931348623157e308,
                            5e-324,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::quiet_NaN()};
  for (const char* f : doubleFormats) {
    for (double v : doubles) {
      // The longest result is the largest double under %.30f: 309 digits, the point and 30
      // decimals, 340 characters, so 512 leaves room for the terminating zero.
      std::string expected(512, '\0');
      const int n = std::snprintf(expected.data(), expected.size(), f, v);
      // snprintf returns the length without the terminating zero, and cutting the buffer to it
      // lets the strings compare by content and size.
      expected.resize(static_cast<size_t>(n));
      EXPECT_EQ(formatText8(f, v), expected) << f << " " << v;
    }
  }
}

// Switches LC_NUMERIC to a locale with a decimal comma: an installed one, or one compiled into a
// scratch folder when the machine has the locale sources. False when neither is possible.
bool useDecimalCommaLocale(const std::string& scratch) {
  // setlocale returns null and changes nothing when a locale is not installed, so the names can be
  // tried in turn until one is accepted.
  for (const char* n : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
    if (std::setlocale(LC_NUMERIC, n)) return true;
  }
  if (std::system("command -v localedef >/dev/null 2>&1 && test -f /usr/share/i18n/locales/de_DE") != 0)
    return false;
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + scratch + "/de_DE.UTF-8' >/dev/null 2>&1";
  // A non-zero exit status alone does not count as failure, since localedef can report warnings
  // and still write the locale; the compiled folder is what matters.
  if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(scratch + "/de_DE.UTF-8")) return false;
  // LOCPATH tells the C library where to look for locales, so it has to be set before the
  // setlocale call that loads the new one.
  setenv("LOCPATH", scratch.c_str(), 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(Format, DecimalPointIgnoresTheLocale) {
  qztest::TempPanel scratch;
  if (!useDecimalCommaLocale(scratch.root().string()))
    GTEST_SKIP() << "no locale with a decimal comma available";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");  // the locale is really in force
  const std::u16string got = formatText(u"%.2f %g %e", 1.5, 0.25, 2.0);
  const std::string got8 = formatText8("%.1f", 0.5);
  // Parsing is checked under the same locale. A strtod that followed it would stop at the '.' and
  // return 1 with a length of 1.
  const auto parsed = parseDouble(u"1.25");
  // Restored before the comparisons so that a failing one does not leave the decimal comma in
  // force for later tests.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(got, u"1.50 0.25 2.000000e+00");
  EXPECT_EQ(got8, "0.5");
  EXPECT_EQ(parsed.value, 1.25);
  EXPECT_EQ(parsed.length, 4u);
}

TEST(Format, AppendKeepsEarlierText) {
  std::u16string line = u"[12:00] ";
  appendText(line, u"%s=%d", u"Level", 3);
  EXPECT_EQ(line, u"[12:00] Level=3");
  std::string narrow = "x";
  // The 8-bit engine has no variadic append helper, so the argument array is built by hand.
  const FormatArg args[] = {FormatArg(5)};
  appendFormat8(narrow, "%03d", args);
  EXPECT_EQ(narrow, "x005");
  EXPECT_EQ(formatText(u"no conversions"), u"no conversions");
  // With no arguments the list is a std::array of size zero, and an empty format gives an empty
  // text.
  EXPECT_EQ(formatText(u""), u"");
}
