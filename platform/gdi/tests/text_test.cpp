// Fonts, text measurement and text output.
#include <gtest/gtest.h>

#include "platform/gdi/tests/gdi_test_util.h"

namespace gditest {
// A namespace of its own: the test files of one program may be compiled together.
namespace text_test {

const ColorRef kInk = rgb(0, 0, 160);
const ColorRef kWhite = rgb(255, 255, 255);

// The box around every pixel that is not white.
Rect inkBox(const Canvas& c) {
  Rect box;
  for (int y = 0; y < c.bitmap->height(); ++y)
    for (int x = 0; x < c.bitmap->width(); ++x)
      if (c.at(x, y) != kWhite) box = box.unite(Rect{x, y, x + 1, y + 1});
  return box;
}

TEST(GdiFonts, FaceNamesMapToInstalledFamilies) {
  struct Case {
    const char16_t* face;
    uint8_t pitchAndFamily;
    const char* family;
  } cases[] = {
      {u"Arial", 0, "Liberation Sans"},
      {u"ARIAL", 0, "Liberation Sans"},
      {u"Times New Roman", 0, "Liberation Serif"},
      {u"Courier New", 0, "Liberation Mono"},
      {u"Tahoma", 0, "DejaVu Sans"},
      {u"MS Sans Serif", 0, "DejaVu Sans"},
      {u"system", 0, "DejaVu Sans"},
      {u"No Such Face", 0, "DejaVu Sans"},
      {u"SmartScreen", kFixedPitch | kFamilySwiss, "DejaVu Sans Mono"},
      {u"DejaVu Serif", 0, "DejaVu Serif"},
      {u"", kFixedPitch | kFamilyModern, "Liberation Mono"},
      {u" ", kVariablePitch | kFamilyRoman, "Liberation Serif"},
      {u"", kVariablePitch | kFamilySwiss, "Liberation Sans"},
      {u"", kVariablePitch | kFamilyScript, "DejaVu Sans"},
  };
  for (const auto& c : cases) EXPECT_EQ(fontFamilyFor(c.face, c.pitchAndFamily), c.family) << c.family;
  EXPECT_EQ(Font::create(makeLogFont(u"Arial", -12))->family(), "Liberation Sans");
}

TEST(GdiFonts, HeightsFollowTheLogicalFontRecord) {
  for (int h : {8, 12, 16, 24, 40}) {
    // Negative: character height (cell height minus internal leading).
    const TextMetrics a = Font::create(makeLogFont(u"Arial", -h))->metrics();
    EXPECT_EQ(a.height - a.internalLeading, h) << h;
    EXPECT_EQ(a.height, a.ascent + a.descent);
    // Positive: cell height.
    const TextMetrics b = Font::create(makeLogFont(u"Arial", h))->metrics();
    EXPECT_EQ(b.height, h) << h;
    EXPECT_GT(b.aveCharWidth, 0);
    EXPECT_GE(b.maxCharWidth, b.aveCharWidth);
  }
  const TextMetrics zero = Font::create(makeLogFont(u"Arial", 0))->metrics();
  EXPECT_EQ(zero.height, 16);
  // Absurd sizes are bounded instead of exhausting memory.
  LogFont huge = makeLogFont(u"Arial", INT32_MIN);
  EXPECT_LE(Font::create(huge)->metrics().height, 6000);
  // Fixed pitch clears bit 0 of the pitch-and-family byte.
  EXPECT_EQ(Font::create(makeLogFont(u"Courier New", -12))->metrics().pitchAndFamily & 1, 0);
  EXPECT_EQ(Font::create(makeLogFont(u"Arial", -12))->metrics().pitchAndFamily & 1, 1);
  // The width field stretches the characters.
  LogFont wide = makeLogFont(u"Arial", -16);
  wide.width = 20;
  EXPECT_EQ(Font::create(wide)->metrics().aveCharWidth, 20);
}

TEST(GdiTextMeasure, ExtentsAndFitCounts) {
  auto dc = DeviceContext::createCompatible(nullptr);
  dc->selectFont(Font::create(makeLogFont(u"Courier New", -20)));
  const TextMetrics tm = dc->textMetrics();
  const Size one = dc->textExtent(u"M");
  EXPECT_EQ(one.cy, tm.height);
  EXPECT_EQ(dc->textExtent(u"MMMMM").cx, 5 * one.cx);  // fixed pitch, integer advances
  EXPECT_EQ(dc->textExtent(u"").cx, 0);
  int fit = 0;
  std::vector<int> partial;
  const Size s = dc->textExtentEx(u"abcdef", 3 * one.cx, &fit, &partial);
  EXPECT_EQ(s.cx, 6 * one.cx);
  EXPECT_EQ(fit, 3);
  ASSERT_EQ(partial.size(), 6u);
  EXPECT_EQ(partial[0], one.cx);
  EXPECT_EQ(partial[5], s.cx);
  // A character outside the basic plane is two UTF-16 units with one width.
  dc->textExtentEx(u"a\U0001F600b", 1000, &fit, &partial);
  ASSERT_EQ(partial.size(), 4u);
  EXPECT_EQ(partial[1], partial[2]);
  EXPECT_EQ(fit, 4);
  // Bold is wider than regular.
  dc->selectFont(Font::create(makeLogFont(u"Arial", -20, 400)));
  const int regular = dc->textExtent(u"Pressure 123").cx;
  dc->selectFont(Font::create(makeLogFont(u"Arial", -20, 700)));
  EXPECT_GT(dc->textExtent(u"Pressure 123").cx, regular);
}

TEST(GdiTextOutput, AlignmentPlacesTheReferencePoint) {
  struct Case {
    uint32_t align;
    const char* name;
  } cases[] = {{kAlignLeft | kAlignTop, "left top"},
               {kAlignRight | kAlignBaseline, "right baseline"},
               {kAlignCenter | kAlignBottom, "centre bottom"}};
  for (const auto& c : cases) {
    Canvas canvas = makeCanvas(200, 80);
    auto& dc = *canvas.dc;
    dc.selectFont(Font::create(makeLogFont(u"Arial", -20)));
    dc.setBkMode(BkMode::Opaque);
    dc.setBkColor(rgb(255, 255, 0));  // the whole text cell shows
    dc.setTextColor(kInk);
    dc.setTextAlign(c.align);
    dc.textOut(100, 40, u"Valve");
    const TextMetrics tm = dc.textMetrics();
    const int width = dc.textExtent(u"Valve").cx;
    int left = 100, top = 40;
    if ((c.align & kAlignHorizontalMask) == kAlignRight) left -= width;
    if ((c.align & kAlignHorizontalMask) == kAlignCenter) left -= width / 2;
    if ((c.align & kAlignVerticalMask) == kAlignBaseline) top -= tm.ascent;
    if ((c.align & kAlignVerticalMask) == kAlignBottom) top -= tm.height;
    EXPECT_EQ(inkBox(canvas), (Rect{left, top, left + width, top + tm.height})) << c.name;
    EXPECT_GT(canvas.pixelsOf(kInk).size(), 50u) << c.name;
  }
}

TEST(GdiTextOutput, ClippingOpaqueRectangleAndCurrentPosition) {
  Canvas c = makeCanvas(200, 60);
  auto& dc = *c.dc;
  dc.selectFont(Font::create(makeLogFont(u"Arial", -20)));
  dc.setBkMode(BkMode::Transparent);
  dc.setTextColor(kInk);
  const Rect clip{20, 10, 60, 25};
  dc.extTextOut(10, 5, kTextOutClipped, &clip, u"Clipped words");
  const Rect ink = inkBox(c);
  EXPECT_FALSE(ink.isEmpty());
  EXPECT_EQ(ink.intersect(clip), ink);
  // The opaque option fills the rectangle with the background colour even
  // in transparent mode, and the text is not clipped without the clip option.
  Canvas o = makeCanvas(200, 60);
  o.dc->selectFont(Font::create(makeLogFont(u"Arial", -20)));
  o.dc->setBkMode(BkMode::Transparent);
  o.dc->setBkColor(rgb(0, 255, 0));
  const Rect fill{0, 0, 30, 50};
  o.dc->extTextOut(10, 5, kTextOutOpaque, &fill, u"Wide text");
  EXPECT_EQ(o.at(29, 49), rgb(0, 255, 0));
  EXPECT_NE(inkBox(o).right, 30);  // text goes on past the rectangle
  // Updating the current position.
  Canvas p = makeCanvas(200, 40);
  p.dc->setTextAlign(kAlignLeft | kAlignTop | kAlignUpdatePosition);
  p.dc->moveTo(5, 5);
  p.dc->textOut(0, 0, u"ab");
  const int w = p.dc->textExtent(u"ab").cx;
  EXPECT_EQ(p.dc->currentPosition(), (Point{5 + w, 5}));
}

TEST(GdiTextOutput, EscapementTurnsTheText) {
  Canvas c = makeCanvas(120, 200);
  LogFont lf = makeLogFont(u"Arial", -16);
  lf.escapement = 900;
  c.dc->selectFont(Font::create(lf));
  c.dc->setBkMode(BkMode::Transparent);
  c.dc->textOut(40, 180, u"Temperature");
  const Rect ink = inkBox(c);
  EXPECT_GT(ink.height(), 3 * ink.width());
  EXPECT_LE(ink.bottom, 181);
  EXPECT_GE(ink.left, 40);  // read upwards: the tops of the letters face left, at x 40
}

TEST(GdiTextOutput, DecorationsAddLines) {
  Canvas plain = makeCanvas(200, 40), under = makeCanvas(200, 40), struck = makeCanvas(200, 40);
  plain.dc->selectFont(Font::create(makeLogFont(u"Arial", -18)));
  under.dc->selectFont(Font::create(makeLogFont(u"Arial", -18, 400, false, true)));
  LogFont s = makeLogFont(u"Arial", -18);
  s.strikeOut = 1;
  struck.dc->selectFont(Font::create(s));
  for (Canvas* c : {&plain, &under, &struck}) {
    c->dc->setBkMode(BkMode::Transparent);
    c->dc->textOut(5, 5, u"ooo");
  }
  const size_t width = size_t(plain.dc->textExtent(u"ooo").cx);
  EXPECT_GE(under.pixelsOf(rgb(0, 0, 0)).size(), plain.pixelsOf(rgb(0, 0, 0)).size() + width - 2);
  EXPECT_GE(struck.pixelsOf(rgb(0, 0, 0)).size(), plain.pixelsOf(rgb(0, 0, 0)).size() + width / 2);
  // The underline lies below the baseline, the strike-out above it.
  const int baseline = 5 + plain.dc->textMetrics().ascent;
  EXPECT_GT(inkBox(under).bottom, baseline + 1);
  EXPECT_EQ(inkBox(struck).bottom, inkBox(plain).bottom);
}

TEST(GdiDrawText, FormatsLines) {
  Canvas c = makeCanvas(300, 200);
  auto& dc = *c.dc;
  dc.selectFont(Font::create(makeLogFont(u"Arial", -14)));
  const int line = dc.textMetrics().height;
  // Measuring only.
  Rect r{10, 10, 110, 10};
  const int h = dc.drawText(u"one two three four five six", r, kTextWordBreak | kTextCalcRect);
  EXPECT_GT(h, line);
  EXPECT_EQ(h % line, 0);
  EXPECT_EQ(r.bottom, 10 + h);
  EXPECT_LE(r.width(), 100);
  EXPECT_EQ(inkBox(c), Rect{});  // nothing drawn
  Rect single{0, 0, 0, 0};
  dc.drawText(u"A\r\nB\nC", single, kTextCalcRect);
  EXPECT_EQ(single.height(), 3 * line);
  // Right aligned, vertically centred, clipped to the box.
  Rect box{50, 50, 250, 100};
  dc.setBkMode(BkMode::Transparent);
  dc.drawText(u"Level", box, kTextRight | kTextVCenter | kTextSingleLine);
  const Rect ink = inkBox(c);
  EXPECT_LE(ink.right, 250);
  EXPECT_GE(ink.right, 245);
  EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 75, line / 2.0);
  // An ellipsis keeps a long line inside its box.
  Canvas e = makeCanvas(300, 40);
  e.dc->selectFont(Font::create(makeLogFont(u"Arial", -14)));
  Rect narrow{10, 5, 90, 30};
  e.dc->drawText(u"A very long alarm text that does not fit", narrow,
                 kTextSingleLine | kTextEndEllipsis | kTextNoClip);
  EXPECT_LE(inkBox(e).right, 90);
  // A prefix character is not drawn and marks the next one.
  Canvas p1 = makeCanvas(100, 30), p2 = makeCanvas(100, 30);
  Rect a{5, 5, 95, 25}, b{5, 5, 95, 25};
  p1.dc->drawText(u"&Open", a, kTextSingleLine);
  p2.dc->drawText(u"Open", b, kTextSingleLine);
  EXPECT_GT(p1.pixelsOf(rgb(0, 0, 0)).size(), p2.pixelsOf(rgb(0, 0, 0)).size());
  Canvas p3 = makeCanvas(100, 30);
  Rect c3{5, 5, 95, 25};
  p3.dc->drawText(u"&Open", c3, kTextSingleLine | kTextNoPrefix);
  EXPECT_GT(inkBox(p3).width(), inkBox(p2).width());
}

}  // namespace text_test
}  // namespace gditest
