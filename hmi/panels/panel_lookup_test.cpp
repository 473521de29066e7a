// Lookup values and text records: the key order of lookup rows (exact, with values that are not numbers
// kept in a consistent place), the whole-row swap, reading keys from project files, and the copy rules of the
// text record with its owned font.
#include "hmi/panels/panel_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hmi/base/project_file.h"
#include "hmi/base/sorted_array.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "platform/testing/test_support.h"

namespace hmi {
namespace panel_lookup_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A lookup row as a project table keeps it: the key in the value, and display data of its own.
class TestRow : public CValueVariant {
 public:
  TestRow(double key, std::u16string label) : CValueVariant(key) { pair.secondText = std::move(label); }

  void CopyContents(CValueVariant& target, const CValueVariant& source) const override {
    target.AssignValue(source);
    auto* to = dynamic_cast<TestRow*>(&target);
    const auto* from = dynamic_cast<const TestRow*>(&source);
    if (to != nullptr && from != nullptr) to->pair.CopyFrom(from->pair);
  }
  std::unique_ptr<CValueVariant> Clone() const override {
    auto row = std::make_unique<TestRow>(GetValue(), u"");
    row->pair.CopyFrom(pair);
    return row;
  }

  CTextPair pair;
};

// A font that counts how many of its kind are alive, so a test sees deletes and clones.
class CountedFont : public CGraphicFont {
 public:
  CountedFont() { ++alive; }
  ~CountedFont() override { --alive; }
  CGraphicFont* Clone() const override {
    auto* copy = new CountedFont();
    copy->SetHeight(GetHeight());
    return copy;
  }
  static int alive;
};
int CountedFont::alive = 0;

TEST(LookupValue, ComparesExactlyAndKeepsValuesThatAreNotNumbersInOnePlace) {
  struct Case {
    double a;
    double b;
    bool less;
    bool equal;
  };
  const double big = std::numeric_limits<double>::max();
  const Case cases[] = {
      {1.0, 1.0000000001, true, false},
      {1.0000000001, 1.0, false, false},
      {1.0, 1.0, false, true},
      {-0.0, 0.0, false, true},
      {-big, big, true, false},
      {-std::numeric_limits<double>::infinity(), -big, true, false},
      {kNaN, -std::numeric_limits<double>::infinity(), true, false},
      {-std::numeric_limits<double>::infinity(), kNaN, false, false},
      {kNaN, kNaN, false, true},
      {kNaN, 0.0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
    const CValueVariant a(c.a);
    const CValueVariant b(c.b);
    EXPECT_EQ(a.IsLess(b), c.less);
    EXPECT_EQ(a.IsEqual(b), c.equal);
    EXPECT_EQ(a.IsLessItem(a, b), c.less);
    EXPECT_EQ(a.IsEqualItem(a, b), c.equal);
  }
  EXPECT_EQ(CValueVariant().GetValue(), 0.0);
}

// A value key finds every row of a sorted table of derived rows, whatever order the rows came in, and a key
// without a row is not found.
TEST(LookupValue, SortedTableOfRowsIsFoundByAValueKey) {
  std::vector<double> keys = {5.0, -3.5, 0.0, 1.0, 1.0000000001, kNaN, 1e300, -1e-300, 42.0, 7.25};
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(keys.begin(), keys.end(), random);
    std::vector<std::unique_ptr<TestRow>> rows;
    CSortedArray table(31, 0, 8);
    for (double key : keys) {
      rows.push_back(std::make_unique<TestRow>(key, u"row " + std::u16string(1, char16_t(u'a' + rows.size()))));
      table.Insert(rows.back().get());
    }
    for (const auto& row : rows) {
      int32_t found = 0;
      const int32_t index = table.Find(CValueVariant(row->GetValue()), &found);
      ASSERT_EQ(found, 1) << row->GetValue();
      EXPECT_EQ(table.GetAt(index), row.get());
    }
    for (double missing : {2.0, 1.00000000005, -1e300, 43.0}) {
      int32_t found = 1;
      table.Find(CValueVariant(missing), &found);
      EXPECT_EQ(found, 0) << missing;
    }
  }
}

TEST(LookupValue, SwapExchangesWholeRowsNotOnlyTheirValues) {
  TestRow a(1.0, u"one");
  a.pair.words[kPairFillColor] = 0x0000FF;
  auto font = std::make_unique<CGraphicFont>();
  font->SetHeight(31);
  a.pair.SetObject(std::move(font));
  TestRow b(2.0, u"two");
  b.pair.words[kPairFillColor] = 0x00FF00;

  a.Swap(a, b);
  EXPECT_EQ(a.GetValue(), 2.0);
  EXPECT_EQ(a.pair.secondText, u"two");
  EXPECT_EQ(a.pair.words[kPairFillColor], 0x00FF00);
  EXPECT_EQ(a.pair.GetObject(), nullptr);
  EXPECT_EQ(b.GetValue(), 1.0);
  EXPECT_EQ(b.pair.secondText, u"one");
  EXPECT_EQ(b.pair.words[kPairFillColor], 0x0000FF);
  ASSERT_NE(b.pair.GetFont(), nullptr);
  EXPECT_EQ(b.pair.GetFont()->GetHeight(), 31);

  // Swapping a row with itself keeps it.
  b.Swap(b, b);
  EXPECT_EQ(b.pair.secondText, u"one");
  ASSERT_NE(b.pair.GetFont(), nullptr);

  // Plain values swap their values.
  CValueVariant x(3.0);
  CValueVariant y(-4.0);
  x.Swap(x, y);
  EXPECT_EQ(x.GetValue(), -4.0);
  EXPECT_EQ(y.GetValue(), 3.0);
  // AssignValue takes the value alone.
  TestRow c(9.0, u"nine");
  c.AssignValue(a);
  EXPECT_EQ(c.GetValue(), 2.0);
  EXPECT_EQ(c.pair.secondText, u"nine");
}

class LookupValueFile : public ::testing::Test {
 protected:
  std::unique_ptr<CProjectFile> Write(const char* name, const std::string& bytes, bool text) {
    std::ofstream(panel_.root() / name, std::ios::binary) << bytes;
    const std::u16string path = u"\\" + std::u16string(name, name + std::char_traits<char>::length(name));
    auto file = std::make_unique<CProjectFile>(path, kOpenRead | kOpenExisting, 3, kEncodingAnsi);
    file->SetTextMode(text);
    return file;
  }
  qztest::TempPanel panel_;
};

TEST_F(LookupValueFile, ReadsOneDoubleInTextAndBinaryForm) {
  auto text = Write("KEYS.TXT", "1.5 -2e300\n0.1 nonsense 7", true);
  ASSERT_TRUE(text->IsOpen());
  const double expected[] = {1.5, -2e300, 0.1};
  for (double want : expected) {
    CValueVariant value(99.0);
    value.Read(*text);
    EXPECT_EQ(value.GetValue(), want);
    EXPECT_TRUE(text->IsGood());
  }
  CValueVariant bad(99.0);
  bad.Read(*text);
  EXPECT_FALSE(text->IsGood());

  std::string bytes;
  for (double v : {12.25, -0.0}) {
    char raw[8];
    std::memcpy(raw, &v, 8);
    bytes.append(raw, 8);
  }
  bytes.append("\x01\x02\x03", 3);
  auto binary = Write("KEYS.BIN", bytes, false);
  CValueVariant first;
  first.Read(*binary);
  EXPECT_EQ(first.GetValue(), 12.25);
  CValueVariant second(5.0);
  second.Read(*binary);
  EXPECT_TRUE(std::signbit(second.GetValue()));
  EXPECT_TRUE(binary->IsGood());
  // Three bytes are no double: the value reads as 0 and the stream ends.
  CValueVariant cut(5.0);
  cut.Read(*binary);
  EXPECT_EQ(cut.GetValue(), 0.0);
  EXPECT_FALSE(binary->IsGood());
}

TEST(TextPair, StartsEmptyAndCopiesTextsWordsAndAClonedItem) {
  CountedFont::alive = 0;
  {
    CTextPair empty;
    EXPECT_TRUE(empty.firstText.empty());
    EXPECT_TRUE(empty.secondText.empty());
    for (int32_t word : empty.words) EXPECT_EQ(word, 0);
    EXPECT_EQ(empty.GetObject(), nullptr);
    EXPECT_EQ(empty.GetFont(), nullptr);

    CTextPair source;
    source.firstText = u"first";
    source.secondText = u"Pump running";
    for (int32_t i = 0; i < kTextPairWordCount; ++i) source.words[i] = 100 + i;
    auto font = std::make_unique<CountedFont>();
    font->SetHeight(17);
    source.SetObject(std::move(font));
    ASSERT_EQ(CountedFont::alive, 1);

    CTextPair target;
    target.SetObject(std::make_unique<CountedFont>());
    ASSERT_EQ(CountedFont::alive, 2);
    target.CopyFrom(source);
    // The old item went, a clone of the source's came.
    EXPECT_EQ(CountedFont::alive, 2);
    EXPECT_EQ(target.firstText, u"first");
    EXPECT_EQ(target.secondText, u"Pump running");
    EXPECT_EQ(target.words, source.words);
    ASSERT_NE(target.GetFont(), nullptr);
    EXPECT_NE(target.GetObject(), source.GetObject());
    EXPECT_EQ(target.GetFont()->GetHeight(), 17);

    // A source without an item leaves the target with none, after deleting the target's old one.
    target.CopyFrom(empty);
    EXPECT_EQ(CountedFont::alive, 1);
    EXPECT_EQ(target.GetObject(), nullptr);
    EXPECT_TRUE(target.secondText.empty());

    // Copying onto itself keeps everything.
    const CGraphicItem* own = source.GetObject();
    source.CopyFrom(source);
    EXPECT_EQ(source.GetObject(), own);
    EXPECT_EQ(source.secondText, u"Pump running");

    // Copy construction clones as well.
    CTextPair copy(source);
    EXPECT_EQ(CountedFont::alive, 2);
    EXPECT_EQ(copy.secondText, u"Pump running");
  }
  // Every record deleted its item.
  EXPECT_EQ(CountedFont::alive, 0);
}

TEST(TextPair, FontIsOnlyGivenForFontItems) {
  CTextPair pair;
  pair.SetObject(std::make_unique<CGraphicColor>(1));
  EXPECT_NE(pair.GetObject(), nullptr);
  EXPECT_EQ(pair.GetFont(), nullptr);
  pair.SetObject(std::make_unique<CGraphicFontEx>());
  ASSERT_NE(pair.GetFont(), nullptr);
  EXPECT_EQ(pair.GetFont()->GetType(), type_id::kFontEx);
  pair.SetObject(nullptr);
  EXPECT_EQ(pair.GetObject(), nullptr);
}

}  // namespace panel_lookup_test
}  // namespace hmi
