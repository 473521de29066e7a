// The template engine's scan of a template and its seek-offset files, and the template tags' attribute
// parser and substitution lists, on their own (the publications are publishing_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "scripts/Morvane/template_engine.h"
#include "scripts/Morvane/template_tags.h"

namespace template_engine_test {
namespace {

// The template engine's scan on its own.
class StringSource : public morvane::ByteSource {
 public:
  explicit StringSource(std::string text) : text_(std::move(text)) {}
  // Hands out at most what is left of the text, so the call after the last byte sets the count to
  // 0, which tells the scan that the input has ended. It reports no failed read, so a false result
  // of the scan here means a tag left open.
  bool Read(char* buffer, size_t count, size_t* done) override {
    *done = std::min(count, text_.size() - at_);
    std::copy_n(text_.data() + at_, *done, buffer);
    at_ += *done;
    return true;
  }

 private:
  std::string text_;
  size_t at_ = 0;
};

TEST(TemplateScan, FindsEveryTagWholeWhereverTheChunksEnd) {
  const std::string tag = "<wgvValue variable=\"a\">";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<int64_t, std::string>> tags;  // start and text of each record
    std::string missing;                                // the terminator of a tag left open
  };
  // The tag is 23 bytes long and fills offsets 4090 to 4112, so a piece of 4096 bytes ends after
  // its sixth byte and the scan has to carry the beginning over.
  const std::string straddling = std::string(4090, 'x') + tag + "y";
  // 4073 filler bytes and the 23 of the tag make exactly 4096, so the closing ">" is the last byte
  // of the input and nothing follows it.
  const std::string chunk = std::string(4096 - tag.size(), 'x') + tag;
  const std::vector<Case> cases = {
      {"no tag", "<html><p>1 < 2</p></html>", {}, ""},
      {"small letters, a '<' that begins no tag", "a<b><wgvname value=\"x\">", {{4, "<WGVNAME VALUE=\"X\">"}}, ""},
      {"across the chunk's end", straddling, {{4090, "<WGVVALUE VARIABLE=\"A\">"}}, ""},
      {"one chunk ending in '>'", chunk, {{4096 - static_cast<int64_t>(tag.size()), "<WGVVALUE VARIABLE=\"A\">"}}, ""},
      {"a record block and an element",
       "<WGVRECORD><tr><WGVVALUE variable=\"a\"></tr></wgvrecord>.<TCPValue variable=\"L\"></TCPValue>",
       {{0, "<WGVRECORD><TR><WGVVALUE VARIABLE=\"A\"></TR></WGVRECORD>"},
        {56, "<TCPVALUE VARIABLE=\"L\"></TCPVALUE>"}},
       ""},
      {"a tag left open", "x<WGVNAME value=\"y\"", {}, ">"},
      {"a block left open", "<WGVRECORD><WGVNAME>", {}, "</WGVRECORD>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StringSource source(c.text);
    std::vector<morvane::SeekRecord> records;
    std::string missing;
    EXPECT_EQ(morvane::ScanTemplate(source, &records, &missing), c.missing.empty());
    EXPECT_EQ(missing, c.missing);
    // After a failed scan only the result and the missing terminator are checked; which records it
    // leaves behind is not part of this test.
    if (!c.missing.empty()) continue;
    ASSERT_EQ(records.size(), c.tags.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].start, c.tags[i].first);
      EXPECT_EQ(records[i].text, c.tags[i].second);
      // The end offset is the one just behind the tag, and upper-casing keeps the byte count, so
      // the span and the text have the same length.
      EXPECT_EQ(records[i].end - records[i].start, static_cast<int64_t>(c.tags[i].second.size()));
    }
  }
}

TEST(TemplateScan, SeekOffsetFilesKeepQuotesAndBackslashesAndStopAtTheFirstBadRecord) {
  std::string text = morvane::SeekOffsetHead(1);
  morvane::AppendSeekRecord(text, {12, 30, "<WGVNAME VALUE=\"A\\B\">"});
  // A zero-width record with a line break inside its text: the reader must go by the quotes, not
  // by the first CR LF, to find where the record ends.
  morvane::AppendSeekRecord(text, {40, 40, "<WGVRECORD>\r\nX</WGVRECORD>"});
  EXPECT_EQ(text.substr(0, 36), "1 12 30 \"<WGVNAME VALUE=\\\"A\\\\B\\\">\"\r\n");
  // The third record ends at 20 before it starts at 50, which stops the reading; the sound record
  // behind it is lost as well, so two remain.
  morvane::SeekOffsets read = morvane::ParseSeekOffsets(text + "50 20 \"backwards\"\r\n60 70 \"later\"\r\n");
  EXPECT_EQ(read.mode, 1);
  ASSERT_EQ(read.records.size(), 2u);
  EXPECT_EQ(read.records[0].text, "<WGVNAME VALUE=\"A\\B\">");
  EXPECT_EQ(read.records[1].start, 40);
  EXPECT_EQ(read.records[1].text, "<WGVRECORD>\r\nX</WGVRECORD>");
  EXPECT_FALSE(morvane::ParseSeekOffsets("x 1 2").mode.has_value());
}

TEST(TemplateAttributes, ValuesComeQuotedAndUnquotedOnesAreTakenToTheNextBlank) {
  std::u16string value;
  // Blanks around the name and the "=" do not count, and the walk has to pass VARIABLE to reach
  // FIELD.
  EXPECT_TRUE(morvane::FindAttribute(u" VARIABLE = \"LEVEL\" FIELD=\"HILMT\">", u"field", &value));
  EXPECT_EQ(value, u"\"HILMT\"");
  EXPECT_TRUE(morvane::FindAttribute(u" HEIGHT=50 WIDTH=\"60\">", u"height", &value));
  EXPECT_EQ(morvane::Unquoted(value), u"50");
  // A quote without its partner gives no value, even though a ">" follows.
  EXPECT_FALSE(morvane::FindAttribute(u" VALUE=\"OPEN>", u"VALUE", &value));
  EXPECT_FALSE(morvane::FindAttribute(u" VALUE=", u"VALUE", &value));
  EXPECT_FALSE(morvane::FindAttribute(u" A=\"1\">", u"B", &value));
  // Of the five pieces the empty one and the one without "=" are dropped; "$p3=" stays as an item
  // with an empty text.
  const std::vector<morvane::SubstitutionItem> items =
      morvane::ParseSubstitutionList(u" $v1 = Tank_Level ;;$v12=Pump speed;no equals;$p3=");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].number, 1);
  EXPECT_EQ(items[0].text, u"Tank_Level");
  EXPECT_EQ(items[1].number, 12);
  EXPECT_EQ(items[1].text, u"Pump speed");
  EXPECT_EQ(items[2].text, u"");
  EXPECT_EQ(morvane::SubFieldCode(u"MINLMT%"), 5);
  EXPECT_EQ(morvane::SubFieldCode(u"almack"), 37);
  EXPECT_EQ(morvane::SubFieldCode(u"Bogus"), 0);
}

}  // namespace
}  // namespace template_engine_test
