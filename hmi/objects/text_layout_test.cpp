// Text layout: the word wrap and its two width rules, the break by characters, line breaks, the lines kept
// by the rectangle's height, the alignment of the block and of each line, and vertical mode. Placements are
// checked against pictures drawn apart from the layout: each expected line drawn with the device context's
// text output at the coordinates the rules give, compared pixel for pixel with what Layout drew.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hmi/objects/text_layout.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"

namespace text_layout_test {

using hmi::CTextLayout;

// A white memory picture with a font selected.
struct Picture {
  explicit Picture(const char16_t* face = u"DejaVu Sans Mono", int height = -16) {
    dc = platform::DeviceContext::createCompatible(nullptr);
    dc->selectBitmap(platform::Bitmap::create(kWidth, kHeight, 32));
    dc->fillRect(platform::Rect{0, 0, kWidth, kHeight}, *platform::Brush::createSolid(platform::rgb(255, 255, 255)));
    platform::LogFont lf;
    lf.height = height;
    lf.weight = 400;
    lf.setFaceName(face);
    dc->selectFont(platform::Font::create(lf));
    dc->setBkMode(platform::BkMode::Transparent);
  }
  int Width(std::u16string_view text) const { return dc->textExtent(text).cx; }
  // Pixels that differ from the other picture.
  int Differences(const Picture& other) const {
    int count = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) count += dc->getPixel(x, y) != other.dc->getPixel(x, y) ? 1 : 0;
    return count;
  }
  int Ink() const {
    int count = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) count += dc->getPixel(x, y) != platform::rgb(255, 255, 255) ? 1 : 0;
    return count;
  }
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 240;
  std::unique_ptr<platform::DeviceContext> dc;
};

// A layout over the picture with the rectangle (left, top, right, bottom) and the line height.
void Prepare(CTextLayout& layout, Picture& picture, std::u16string text, int left, int top, int right, int bottom,
           int lineHeight, int alignment = 0) {
  layout.dc = picture.dc.get();
  layout.text = std::move(text);
  layout.alignment = alignment;
  layout.SetLineHeight(lineHeight);
  layout.SetRect(left, top, right, bottom);
}

std::vector<std::u16string> Wrap(CTextLayout& layout) {
  std::vector<std::u16string> lines;
  layout.WrapLines(lines);
  return lines;
}

using Lines = std::vector<std::u16string>;

class TextLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Monospaced: every character is c wide, so that widths are counted in characters.
    c = picture.Width(u"a");
    ASSERT_GT(c, 2);
    ASSERT_EQ(picture.Width(u"aaaaaaaa bbbbbbbb"), 17 * c);
  }
  Picture picture;
  int c = 0;
};

TEST_F(TextLayoutTest, WordsWrapWhileNarrowerThanTheWidth) {
  CTextLayout layout;
  // Width 20 characters: two words of 8 and the blank between (17) fit, the third word goes to line 2.
  Prepare(layout, picture, u"aaaaaaaa bbbbbbbb cccccccc", 0, 0, 20 * c - 1, 200, 20);
  EXPECT_EQ(layout.width, 20 * c);
  EXPECT_EQ(Wrap(layout), (Lines{u"aaaaaaaa bbbbbbbb", u"cccccccc"}));
  // A candidate exactly as wide as the box does not fit as words: "aaaaaaaa bbbbbbbb" is 17 wide.
  layout.SetRect(0, 0, 17 * c - 1, 200);
  EXPECT_EQ(Wrap(layout), (Lines{u"aaaaaaaa", u"bbbbbbbb", u"cccccccc"}));
  layout.SetRect(0, 0, 17 * c, 200);
  EXPECT_EQ(Wrap(layout), (Lines{u"aaaaaaaa bbbbbbbb", u"cccccccc"}));
}

TEST_F(TextLayoutTest, AWordWiderThanTheBoxIsCutByCharacterWidths) {
  CTextLayout layout;
  // 30 characters in a box 20 wide: the characters fit while their sum does not exceed the width, so the
  // first piece holds exactly 20 (a word of that width would not fit as a word).
  const std::u16string word(30, u'x');
  Prepare(layout, picture, word + u" yy", 0, 0, 20 * c - 1, 200, 20);
  const Lines lines = Wrap(layout);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::u16string(20, u'x'));
  EXPECT_EQ(lines[1], std::u16string(10, u'x') + u" yy");
  for (const auto& line : lines) EXPECT_LE(picture.Width(line), 20 * c);
}

TEST_F(TextLayoutTest, LineBreaksAndBlanks) {
  struct Case {
    const char* name;
    std::u16string text;
    int chars;  // width of the box in characters
    int32_t skipLeadingBlanks;
    Lines expected;
  };
  const Case cases[] = {
      {"CR LF at the end gives a last empty line", u"ab\r\n", 20, 1, {u"ab", u""}},
      {"an empty line in the middle", u"ab\r\n\r\ncd", 20, 1, {u"ab", u"", u"cd"}},
      {"a text that starts with a line break", u"\r\nab", 20, 1, {u"", u"ab"}},
      {"blanks at a line's end stay with it", u"ab  cd", 20, 1, {u"ab  cd"}},
      {"leading blanks and tabs of a wrapped line dropped", u"aaaa bbbb \t cccc", 10, 1, {u"aaaa bbbb", u"cccc"}},
      {"kept without skipping", u"aaaaaaaa bbbbbbbb cccccccc", 20, 0, {u"aaaaaaaa bbbbbbbb", u" cccccccc"}},
      {"a carriage return without line feed loses nothing", u"ab\rcd", 20, 1, {u"ab", u"cd"}},
      {"an empty text", u"", 20, 1, {}},
  };
  for (const Case& k : cases) {
    CTextLayout layout;
    Prepare(layout, picture, k.text, 0, 0, k.chars * c - 1, 200, 20);
    layout.skipLeadingBlanks = k.skipLeadingBlanks;
    EXPECT_EQ(Wrap(layout), k.expected) << k.name;
  }
}

TEST_F(TextLayoutTest, ACharacterWiderThanTheBoxEndsTheWrap) {
  // Proportional face: 'i' is narrow, 'W' wide. The box is narrower than 'W' but holds "iii".
  Picture sans(u"DejaVu Sans", -20);
  const int wide = sans.Width(u"W");
  ASSERT_LT(sans.Width(u"iii"), wide - 1);
  CTextLayout layout;
  Prepare(layout, sans, u"iii W iii", 0, 0, wide - 2, 200, 20);
  EXPECT_EQ(Wrap(layout), (Lines{u"iii"}));
  // A box narrower than every character: nothing.
  layout.SetRect(0, 0, 0, 200);
  EXPECT_EQ(Wrap(layout), Lines{});
  EXPECT_EQ(layout.Layout(), 0);
}

TEST_F(TextLayoutTest, OnlyWholeLinesThatFitTheHeightAreKept) {
  struct Case {
    int height;
    int lineHeight;
    int spacing;
    int32_t expected;
  };
  // Three lines of text.
  const Case cases[] = {{50, 20, 0, 2}, {60, 20, 0, 3}, {59, 20, 0, 2}, {100, 20, 0, 3}, {50, 20, 6, 1},
                        {0, 20, 0, 0},  {50, 0, 0, 0},  {50, 20, -20, 0}, {50, 20, -25, 0}, {-10, 20, 0, 0}};
  for (const Case& k : cases) {
    CTextLayout layout;
    Prepare(layout, picture, u"aa\r\nbb\r\ncc", 0, 0, 100, k.height, k.lineHeight);
    layout.lineSpacing = k.spacing;
    std::vector<std::u16string> lines;
    EXPECT_EQ(layout.BuildLines(lines), k.expected) << k.height << " " << k.lineHeight << " " << k.spacing;
  }
}

TEST_F(TextLayoutTest, AlignmentFlags) {
  const int32_t expected[] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x20, 0x21, 0x22};
  CTextLayout layout;
  for (int32_t code = 0; code < 9; ++code) {
    layout.alignment = code;
    EXPECT_EQ(layout.GetAlignmentFlags(), expected[code]) << code;
  }
  for (int32_t code : {-1, 9, 100}) {
    layout.alignment = code;
    EXPECT_EQ(layout.GetAlignmentFlags(), 0x11) << code;
  }
}

// Layout draws each kept line where the alignment rules put it, clipped to the rectangle.
TEST_F(TextLayoutTest, LayoutPlacesTheBlockAndEachLine) {
  struct Case {
    int alignment;
    // Expected top of the first line below the rectangle's top, and x of each line from its left, as
    // functions of the rectangle's width and height (room = size minus the block or the line).
    int firstTop;
    bool centred;
    bool right;
  };
  const int left = 30, top = 20, right = 30 + 20 * c - 1, bottom = 120;  // height 100, width 20c
  const Lines lines = {u"aaaaaaaa bbbbbbbb", u"cccc"};
  const int block = 2 * 20;
  const Case cases[] = {
      {0, 0, false, false},
      {4, (100 - block) / 2, true, false},  // the first line's top is 30 below the rectangle top
      {8, 100 - block, false, true},
      {2, 0, false, true},
      {6, 100 - block, false, false},
  };
  EXPECT_EQ(cases[1].firstTop, 30);
  for (const Case& k : cases) {
    Picture drawn;
    CTextLayout layout;
    Prepare(layout, drawn, u"aaaaaaaa bbbbbbbb cccc", left, top, right, bottom, 20, k.alignment);
    EXPECT_EQ(layout.Layout(), 2) << k.alignment;

    Picture expected;
    const platform::Rect clip{left, top, right, bottom};
    int y = top + k.firstTop;
    for (const auto& line : lines) {
      const int w = expected.Width(line);
      int x = left;
      if (k.centred) x += (20 * c - w) / 2;
      if (k.right) x += 20 * c - w;
      expected.dc->extTextOut(x, y, platform::kTextOutClipped, &clip, line);
      y += 20;
    }
    EXPECT_GT(drawn.Ink(), 0);
    EXPECT_EQ(drawn.Differences(expected), 0) << "alignment " << k.alignment;
  }
}

TEST_F(TextLayoutTest, LinesAreClippedToTheRectangle) {
  // A line height smaller than the font: the drawn lines overlap the rectangle's bottom and are cut there.
  Picture drawn;
  CTextLayout layout;
  Prepare(layout, drawn, u"MMMM\r\nMMMM", 10, 10, 10 + 8 * c, 25, 8);
  EXPECT_EQ(layout.Layout(), 1);
  for (int y = 25; y < Picture::kHeight; ++y)
    for (int x = 0; x < Picture::kWidth; ++x)
      ASSERT_EQ(drawn.dc->getPixel(x, y), platform::rgb(255, 255, 255)) << x << "," << y;
  EXPECT_GT(drawn.Ink(), 0);
}

TEST_F(TextLayoutTest, VerticalModeDrawsOneCharacterPerLine) {
  Picture drawn;
  CTextLayout layout;
  Prepare(layout, drawn, u"A\rB\rC", 10, 10, 10 + 4 * c, 200, 20, 1);
  layout.vertical = 1;
  std::vector<std::u16string> lines;
  EXPECT_EQ(layout.BuildLines(lines), 3);
  EXPECT_EQ(lines, (Lines{u"A", u"B", u"C"}));
  EXPECT_EQ(layout.Layout(), 3);

  Picture expected;
  const platform::Rect clip{10, 10, 10 + 4 * c, 200};
  int y = 10;
  for (const char16_t* ch : {u"A", u"B", u"C"}) {
    expected.dc->extTextOut(10 + (4 * c + 1 - c) / 2, y, platform::kTextOutClipped, &clip, ch);
    y += 20;
  }
  EXPECT_EQ(drawn.Differences(expected), 0);
}

TEST(TextLayoutNoContextTest, NothingWithoutADeviceContext) {
  CTextLayout layout;
  EXPECT_EQ(layout.optionWords[2], 1);
  EXPECT_EQ(layout.skipLeadingBlanks, 1);
  layout.text = u"abc";
  layout.SetLineHeight(10);
  layout.SetRect(0, 0, 100, 100);
  EXPECT_EQ(layout.MeasureWidth(u"abc"), 0);
  EXPECT_EQ(layout.Layout(), 0);
  // Extreme rectangles neither overflow nor divide by zero.
  layout.SetRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  std::vector<std::u16string> lines;
  EXPECT_GE(layout.BuildLines(lines), 0);
}

}  // namespace text_layout_test
