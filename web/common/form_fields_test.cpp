// The form fields of a request and the lists they carry.
#include "web/common/form_fields.h"

#include <gtest/gtest.h>

#include <cstring>

namespace web {
namespace {

std::string Fields(const std::vector<FormField>& fields) {
  std::string out;
  for (const FormField& f : fields) {
    out += "[";
    for (char16_t c : f.name) out += c < 0x80 ? static_cast<char>(c) : '?';
    out += "=";
    for (char16_t c : f.value) out += c < 0x80 ? static_cast<char>(c) : '?';
    out += "]";
  }
  return out;
}

TEST(FormFields, PiecesNamesAndValues) {
  const std::pair<const char*, const char*> cases[] = {
      {"a=1&&b=2", "[a=1][b=2]"},
      {"x=1+2%2B3", "[x=1 2+3]"},
      {"flag", "[flag=]"},
      {"v=%41%42", "[v=AB]"},
      {"&&&", ""},
      {"", ""},
      {"a=b=c&a=2", "[a=b=c][a=2]"},        // the first '=' cuts; names repeat
      {"k%3Dv=1", "[k=v=1]"},               // decoded before the cut
      {"e=%zz%4&f=%", "[e=%zz%4][f=%]"},    // no two hexadecimal digits: kept as they are
      {"=only", "[=only]"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Fields(ParseFormText(text)), expected) << text;
  // Bytes above 0x7F and escapes of them give the same characters.
  const auto high = ParseFormText("n=\xE9%E9");
  ASSERT_EQ(high.size(), 1u);
  EXPECT_EQ(high[0].value, std::u16string(u"\u00E9\u00E9"));
  // No length limit anywhere.
  const std::string longValue(100000, 'x');
  EXPECT_EQ(ParseFormText("big=" + longValue)[0].value.size(), longValue.size());
}

TEST(FormFields, FromTheBodyElseTheQuery) {
  remote::WebExtensionControlBlock block{};
  block.queryString = "q=1";
  EXPECT_EQ(Fields(ParseRequestFields(&block)), "[q=1]");
  std::string body = "a=1&b=2";
  block.totalBytes = block.availableBytes = static_cast<uint32_t>(body.size());
  block.data = reinterpret_cast<uint8_t*>(body.data());
  EXPECT_EQ(Fields(ParseRequestFields(&block)), "[a=1][b=2]");
  // Part of the body is still with the client: read in one read.
  static const char* rest = "=2";
  block.availableBytes = 5;
  block.readClient = [](void*, void* buffer, uint32_t* size) {
    if (*size != 2) return 0;
    std::memcpy(buffer, rest, 2);
    return 1;
  };
  EXPECT_EQ(Fields(ParseRequestFields(&block)), "[a=1][b=2]");
  block.readClient = [](void*, void*, uint32_t*) { return 0; };
  EXPECT_TRUE(ParseRequestFields(&block).empty());
  block = {};
  EXPECT_TRUE(ParseRequestFields(&block).empty());
}

TEST(FormFields, LookUpsAndLists) {
  const auto fields = ParseFormText("Title=Doc&tags=a,b&Action=Add&TAGS=%22x,y%22,z&Attrs=Value,HiLmt");
  EXPECT_EQ(FindFieldValue(fields, u"title").value_or(u"?"), u"Doc");
  EXPECT_EQ(FindFieldValue(fields, u"add", true).value_or(u"?"), u"Action");
  EXPECT_FALSE(FindFieldValue(fields, u"none"));
  // The last Tags field counts; quotes keep a comma in an item.
  EXPECT_EQ(GetTagsField(fields).value(), (std::vector<std::u16string>{u"x,y", u"z"}));
  EXPECT_EQ(GetAttrsField(fields).value(), (std::vector<std::u16string>{u"Value", u"HiLmt"}));
  EXPECT_FALSE(GetTagsField(ParseFormText("a=1")));
  EXPECT_EQ(SplitQuotedList(u""), std::vector<std::u16string>{u""});
  EXPECT_EQ(SplitQuotedList(u",\",\","), (std::vector<std::u16string>{u"", u",", u""}));
  EXPECT_EQ(SplitCommaList(u"a,,\"b,c\""), (std::vector<std::u16string>{u"a", u"", u"\"b", u"c\""}));
  EXPECT_TRUE(SplitCommaList(std::nullopt).empty());

  const auto& names = AttributeNames();
  ASSERT_EQ(names.size(), 46u);
  EXPECT_EQ(names[0], u"Value");
  EXPECT_EQ(names[3], u"HiLmt");
  EXPECT_EQ(names[32], u"Flags");
  EXPECT_EQ(names[45], u"RangeError");
}

}  // namespace
}  // namespace web
