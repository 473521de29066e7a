#include "hmi/base/project_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

using platform::u16;
using namespace std::string_literals;

class ProjectFileTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream out(panel_.root() / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Get(const std::string& name) {
    std::ifstream in(panel_.root() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string Le32(int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
  }
  static std::string Le64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return s;
  }
  static std::u16string Str(CProjectFile& f) {
    const int32_t n = f.GetStringLength();
    std::u16string buffer(static_cast<size_t>(n), u'x');
    f.ReadString(buffer.data(), buffer.size());
    EXPECT_EQ(buffer.back(), u'\0');
    buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
    EXPECT_EQ(buffer.size() + 1, static_cast<size_t>(n));
    return buffer;
  }

  qztest::TempPanel panel_;
};

TEST_F(ProjectFileTest, OpensTheOtherFormWhenTheNamedOneIsMissing) {
  struct Case {
    const char* files;  // t: A.txt present, b: A.bin present
    const char16_t* open;
    bool opened;
    bool text;
    int32_t first;
  };
  const Case cases[] = {
      {"b", u"\\a.txt", true, false, 2},  {"tb", u"\\A.TXT", true, true, 1}, {"t", u"\\a.bin", true, true, 1},
      {"tb", u"\\a.Bin", true, false, 2}, {"", u"\\a.txt", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    std::filesystem::remove(panel_.root() / "A.txt");
    std::filesystem::remove(panel_.root() / "A.bin");
    if (std::strchr(c.files, 't')) Put("A.txt", "1\r\n");
    if (std::strchr(c.files, 'b')) Put("A.bin", Le32(2));
    CProjectFile f(c.open);
    EXPECT_EQ(f.IsOpen(), c.opened);
    EXPECT_EQ(f.IsTextMode(), c.text);
    int32_t v = -1;
    f.ReadInt(v);
    EXPECT_EQ(v, c.first);
    if (!c.opened) {
      EXPECT_EQ(f.State(), kStateFailed);
      EXPECT_EQ(f.GetStringLength(), 1);
    }
  }
  // A name with neither ending is tried twice and stays in the text form.
  Put("Plain.imd", "7");
  CProjectFile plain(u"\\plain.imd");
  ASSERT_TRUE(plain.IsOpen());
  EXPECT_TRUE(plain.IsTextMode());
}

TEST_F(ProjectFileTest, TextTokensAndStrings) {
  Put("T.txt",
      "\"C:\\\\Project\\\\x.txt\" abc \"\" 12abc \"s\" -5\t4294967295 2.5e3\0"
      "7 x\\\"y \"a\\nb\\\"c\""s);
  CProjectFile f(u"\\T.txt");
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(Str(f), u"C:\\Project\\x.txt");
  EXPECT_EQ(Str(f), u"abc");
  EXPECT_EQ(f.GetStringLength(), 1);
  EXPECT_EQ(Str(f), u"");
  int32_t i = 0;
  f.ReadInt(i);
  EXPECT_EQ(i, 12);
  EXPECT_FALSE(f.IsGood());
  EXPECT_EQ(Str(f), u"s");  // a string read clears the format error
  EXPECT_TRUE(f.IsGood());
  f.ReadInt(i);
  EXPECT_EQ(i, -5);
  uint32_t u = 0;
  f.ReadUInt(u);
  EXPECT_EQ(u, 4294967295u);
  double d = 0;
  f.ReadDouble(d);
  EXPECT_EQ(d, 2500.0);
  f.ReadInt(i);  // the NUL byte separated "2.5e3" from "7"
  EXPECT_EQ(i, 7);
  EXPECT_TRUE(f.IsGood());
  EXPECT_EQ(Str(f), u"x\\\"y");  // a bare token keeps its backslashes
  EXPECT_EQ(Str(f), u"anb\"c");
  EXPECT_FALSE(f.IsEof());
  f.ReadInt(i);
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(f.IsEof());
  EXPECT_EQ(Str(f), u"");
}

TEST_F(ProjectFileTest, EmptyFileAndUnclosedQuote) {
  Put("E.txt", "");
  CProjectFile empty(u"\\E.txt");
  ASSERT_TRUE(empty.IsOpen());
  int32_t i = 5;
  empty.ReadInt(i);
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(empty.IsEof());

  Put("Q.txt", "1 \"open to the end\\");
  CProjectFile q(u"\\Q.txt");
  q.ReadInt(i);
  EXPECT_EQ(Str(q), u"open to the end");
}

TEST_F(ProjectFileTest, LongStringsAndTokensAreNeverSplit) {
  std::string longText(100000, 'a');
  for (size_t k = 0; k < longText.size(); k += 7) longText[k] = 'b';
  std::string bare(70000, 'z');
  // Put the long items where they cross the first block of the file.
  Put("L.txt", std::string(32760, ' ') + "\"" + longText + "\" " + bare + " 42");
  CProjectFile f(u"\\L.txt");
  EXPECT_EQ(f.GetStringLength(), 100001);
  EXPECT_EQ(Str(f), u16(longText));
  EXPECT_EQ(Str(f), u16(bare));
  int32_t i = 0;
  f.ReadInt(i);
  EXPECT_EQ(i, 42);
}

TEST_F(ProjectFileTest, AMalformedItemStaysReportedWhenTheNextReadRefills) {
  // The malformed token ends the first block of the file: the next item needs a refill, which must not
  // clear the error of the item before it. Text and binary form alike.
  Put("M.txt", std::string(32765, ' ') + "12x " + std::string(40000, ' ') + "7");
  CProjectFile text(u"\\M.txt");
  int32_t i = 0;
  text.ReadInt(i);
  EXPECT_EQ(i, 12);
  EXPECT_FALSE(text.IsGood());
  text.ReadInt(i);
  EXPECT_FALSE(text.IsGood());

  Put("M.BIN", Le32(5) + std::string(2, 'x'));
  CProjectFile binary(u"\\M.BIN");
  binary.ReadInt(i);
  EXPECT_EQ(i, 5);
  binary.ReadInt(i);  // two bytes where four are needed
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(binary.IsEof());
}

// The line on which each item began, for the messages that name where a file is damaged: line feeds in
// white space, in quoted strings and beyond the first block of the file all count; CR LF is one line.
TEST_F(ProjectFileTest, ItemLineNamesTheLineWhereEachItemBegan) {
  Put("N.txt", "300\r\n\r\n\"two\nlines\" 5\n" + std::string(40000, ' ') + "\n\n" +
                   std::string(3000000, 'x') + "\r\n 7\n\"\"");
  CProjectFile f(u"\\N.txt");
  EXPECT_EQ(f.ItemLine(), 0);
  int32_t i = 0;
  f.ReadInt(i);
  EXPECT_EQ(f.ItemLine(), 1);
  EXPECT_EQ(f.GetStringLength(), 10);  // measuring does not consume
  EXPECT_EQ(f.ItemLine(), 3);
  EXPECT_EQ(Str(f), u"two\nlines");
  EXPECT_EQ(f.ItemLine(), 3);
  f.ReadInt(i);
  EXPECT_EQ(i, 5);
  EXPECT_EQ(f.ItemLine(), 4);  // after the line feed inside the string
  f.ReadInt(i);                // three million characters: a format error, on line 7
  EXPECT_FALSE(f.IsGood());
  EXPECT_EQ(f.ItemLine(), 7);
  f.ReadInt(i);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(f.ItemLine(), 8);
  EXPECT_EQ(Str(f), u"");
  EXPECT_EQ(f.ItemLine(), 9);
  f.ReadInt(i);  // nothing left: the last item's line stays
  EXPECT_TRUE(f.IsEof());
  EXPECT_EQ(f.ItemLine(), 9);

  // A reopened stream counts from the start again.
  ASSERT_TRUE(f.Open(u"\\N.txt", kOpenRead | kOpenExisting, 0, kEncodingAnsi));
  EXPECT_EQ(f.ItemLine(), 0);
  f.ReadInt(i);
  EXPECT_EQ(f.ItemLine(), 1);
}

TEST_F(ProjectFileTest, Utf16TextKeepsTheByteOrderMarkAsText) {
  Put("U.txt", platform::toUtf16Le(u"\uFEFFab \"\u20AC\u4E2D\" 9"));
  CProjectFile f(u"\\U.txt", kOpenRead | kOpenExisting, 3, kEncodingUtf16);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(Str(f), u"\uFEFFab");
  EXPECT_EQ(Str(f), u"\u20AC\u4E2D");
  int32_t i = 0;
  f.ReadInt(i);
  EXPECT_EQ(i, 9);
}

TEST_F(ProjectFileTest, BinaryItems) {
  std::string bytes = Le32(-3) + Le32(-1) + Le64(-0.125) + Le32(0) + Le32(1) + '\0' + Le32(4) + "A\x80z" + '\0' +
                      Le32(6) + std::string("h\0i\0!\0", 6) + "RAW" + Le32(100) + "short";
  Put("B.bin", bytes);
  CProjectFile f(u"\\b.bin");
  ASSERT_FALSE(f.IsTextMode());
  int32_t i = 0;
  uint32_t u = 0;
  double d = 0;
  f.ReadInt(i).ReadUInt(u).ReadDouble(d);
  EXPECT_EQ(i, -3);
  EXPECT_EQ(u, 0xFFFFFFFFu);
  EXPECT_EQ(d, -0.125);
  EXPECT_EQ(Str(f), u"");  // count 0
  EXPECT_EQ(Str(f), u"");  // count 1: the stored NUL alone
  EXPECT_EQ(f.GetStringLength(), 4);
  EXPECT_EQ(Str(f), u"A\u20ACz");  // code page 1252
  EXPECT_EQ(f.GetByteStringLength(), 4);
  char16_t bs[4];
  f.ReadByteString(bs, 4);
  EXPECT_EQ(std::u16string(bs), u"hi!");
  char raw[4] = {};
  EXPECT_FALSE(f.ReadBytes(raw, 99));  // fewer remain: nothing copied, nothing consumed
  EXPECT_TRUE(f.ReadBytes(raw, 3));
  EXPECT_EQ(std::string(raw, 3), "RAW");
  EXPECT_TRUE(f.IsGood());
  EXPECT_EQ(f.GetStringLength(), 100);
  std::u16string rest = u"x";
  f.ReadString(rest);  // count beyond the end of the file
  EXPECT_EQ(rest, u"");
  EXPECT_TRUE(f.IsEof());
  f.ReadInt(i);
  EXPECT_EQ(i, 0);
}

// A binary string read into a buffer gives what the string read gives, cut to the buffer: an inner NUL ends
// it, code page letters convert, a malformed or missing item leaves the empty text with the same states.
TEST_F(ProjectFileTest, BinaryStringIntoABufferReadsAsTheStringDoes) {
  const std::string items = Le32(6) + std::string("ab\0cd", 5) + '\0' + Le32(12) + "long string" + '\0' +
                            Le32(4) + "\x80\x9f\xff" + '\0' + Le32(12) + "long string" + '\0' + Le32(0) + Le32(-5) +
                            "rest";
  Put("S.bin", items);
  struct Case {
    size_t capacity;
    std::u16string expected;
  };
  const Case cases[] = {{8, u"ab"}, {40, u"long string"}, {8, u"\u20AC\u0178\u00FF"}, {5, u"long"}, {3, u""},
                        {3, u""}};
  CProjectFile byString(u"\\S.bin");
  CProjectFile byBuffer(u"\\S.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::u16string whole = u"x";
    byString.ReadString(whole);
    std::u16string buffer(c.capacity, u'x');
    byBuffer.ReadString(buffer.data(), buffer.size());
    buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
    EXPECT_EQ(buffer, c.expected);
    EXPECT_EQ(buffer, whole.substr(0, c.capacity - 1));
    EXPECT_EQ(byBuffer.State(), byString.State());
  }
  EXPECT_EQ(byBuffer.State() & kStateFormatError, kStateFormatError);
  char16_t one[1] = {u'x'};
  byBuffer.ReadString(one, 1);
  EXPECT_EQ(one[0], u'\0');
}

TEST_F(ProjectFileTest, BinaryItemOver65536BytesIsAFormatError) {
  const std::string big(70000, 'L');
  Put("O.bin", Le32(300) + Le32(70001) + big + '\0' + Le32(65533) + std::string(65532, 'm') + '\0');
  CProjectFile f(u"\\O.bin");
  int32_t v = 0;
  f.ReadInt(v);
  EXPECT_EQ(v, 300);
  EXPECT_EQ(f.GetStringLength(), 1);
  std::u16string s = u"x";
  f.ReadString(s);
  EXPECT_EQ(s, u"");
  EXPECT_EQ(f.State() & kStateFormatError, kStateFormatError);
  EXPECT_FALSE(f.IsEof());
  char16_t raw[1];
  EXPECT_FALSE(f.ReadBytes(raw, 70000));
  EXPECT_FALSE(f.IsEof());

  // The largest item that fits, a count and 65532 bytes, reads whole.
  Put("M.bin", Le32(65532) + std::string(65531, 'm') + '\0');
  CProjectFile m(u"\\M.bin");
  m.ReadString(s);
  EXPECT_EQ(s.size(), 65531u);
  EXPECT_TRUE(m.IsGood());
}

TEST_F(ProjectFileTest, WriterFormsLinesAndReadsBack) {
  {
    CProjectFileWriter w(u"\\W.txt", kOpenWrite | kOpenCreateAlways, 3);
    ASSERT_TRUE(w.IsOpen());
    w.WriteInt(300).WriteText(u"\r\n").WriteInt(1).WriteString(u"a\"b").WriteDouble(0.5);
  }
  EXPECT_EQ(Get("W.txt"), "300\r\n1 \"a\\\"b\" 0.5");
  CProjectFile f(u"\\W.txt");
  int32_t a = 0, b = 0;
  double d = 0;
  f.ReadInt(a).ReadInt(b);
  EXPECT_EQ(Str(f), u"a\"b");
  f.ReadDouble(d);
  EXPECT_EQ(a, 300);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(d, 0.5);
}

TEST_F(ProjectFileTest, WriterRoundTripsStringsAndDoubles) {
  const std::u16string strings[] = {
      u"",          u"\"",           u"\\",    u"\\\\server\\share\\",       u"say \"hi\"\\", u"\"\"\"",
      u"tab\there", u"\u00e9\u20ac", u"end\\", std::u16string(40000, u'\\'),
  };
  const double doubles[] = {0.0,    -0.0,  0.5,       -1.25e-7,
                            123456, 1e300, -2.5e-300, std::numeric_limits<double>::infinity()};
  {
    CProjectFileWriter w;
    ASSERT_TRUE(w.Open(u"\\R.txt", kOpenWrite | kOpenCreateAlways, 3));
    for (const auto& s : strings) w.WriteString(s);
    w.WriteText(u"\r\n");
    for (double d : doubles) w.WriteDouble(d);
    w.WriteDouble(1.0 / 3).WriteUInt(4000000000u).WriteInt(-2147483647 - 1);
    EXPECT_TRUE(w.IsGood());
  }
  CProjectFile f(u"\\R.txt");
  for (const auto& s : strings) EXPECT_EQ(Str(f), s);
  for (double d : doubles) {
    double got = 1;
    f.ReadDouble(got);
    EXPECT_EQ(got, d);
    EXPECT_EQ(std::signbit(got), std::signbit(d));
    EXPECT_TRUE(f.IsGood());
  }
  double third = 0;
  uint32_t u = 0;
  int32_t i = 0;
  f.ReadDouble(third).ReadUInt(u).ReadInt(i);
  EXPECT_EQ(third, 0.333333);  // six significant digits
  EXPECT_EQ(u, 4000000000u);
  EXPECT_EQ(i, -2147483647 - 1);
  EXPECT_TRUE(f.IsGood());
}

TEST_F(ProjectFileTest, ClosedStreamsDoNothing) {
  Put("C.txt", "5 \"x\"");
  CProjectFile f(u"\\C.txt");
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.State(), kStateFailed);
  int32_t i = 9;
  f.ReadInt(i);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(f.GetStringLength(), 1);

  CProjectFileWriter w(u"\\missing\\folder\\W.txt", kOpenWrite | kOpenTruncateExisting, 3);
  EXPECT_FALSE(w.IsOpen());
  w.WriteInt(1);  // nothing happens
  EXPECT_EQ(w.State(), kStateFailed);
}

}  // namespace
}  // namespace hmi
