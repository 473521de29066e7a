// The pixel rules of the drawing primitives, object selection and clipping.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/gdi/tests/gdi_test_util.h"

namespace gditest {
namespace {

using Pixels = std::set<std::pair<int, int>>;

// Pins down which pixels each drawing primitive touches, and how pens, brushes, raster modes,
// clipping and context kinds change that. A typical test makes a small white canvas, selects
// objects into its context, draws, and compares the set of pixels of one colour with an expected
// set, so a missing pixel fails as much as an extra one. Window contexts are checked against the
// raw bytes of a cairo surface instead. The display size and display surface are shared settings,
// so the test that changes them puts them back.
const ColorRef kInk = rgb(10, 20, 200);
const ColorRef kFill = rgb(250, 200, 0);
const ColorRef kWhite = rgb(255, 255, 255);

// Left and top are included, right and bottom are not, matching the rule for fillRect. Swapped
// edges give an empty set.
Pixels rectPixels(int l, int t, int r, int b) {
  Pixels p;
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x) p.insert({x, y});
  return p;
}

// Takes a one-pixel ring by removing the inner rectangle. At a width or height of two or less
// nothing is inside, so the whole rectangle remains.
Pixels framePixels(int l, int t, int r, int b) {
  Pixels p = rectPixels(l, t, r, b);
  for (auto& q : rectPixels(l + 1, t + 1, r - 1, b - 1)) p.erase(q);
  return p;
}

// One drawing and the exact set of pixels that must end up in the given colour. Pixels of other
// colours are not looked at, which is why the same rectangle appears twice below, once for its
// outline and once for its fill.
struct RuleCase {
  const char* name;
  std::function<void(DeviceContext&)> draw;
  ColorRef color;
  Pixels expected;
};

TEST(GdiPixelRules, PrimitivesCoverExactlyTheirPixels) {
  const PenPtr ink = Pen::create(PenStyle::Solid, 1, kInk);
  const BrushPtr fill = Brush::createSolid(kFill);
  const RuleCase cases[] = {
      {"fillRect leaves out right and bottom",
       [&](DeviceContext& dc) {
         dc.fillRect(Rect{2, 3, 6, 8}, *fill);
       },
       kFill, rectPixels(2, 3, 6, 8)},
      {"fillRect of an inverted rectangle draws nothing",
       [&](DeviceContext& dc) {
         // Left is greater than right and top greater than bottom. fillRect does not swap them,
         // unlike Region::createRect, which accepts corners in either order.
         dc.fillRect(Rect{6, 8, 2, 3}, *fill);
       },
       kFill,
       {}},
      {"rectangle outline on the inside of right and bottom",
       [&](DeviceContext& dc) {
         dc.selectPen(ink);
         dc.selectBrush(fill);
         // The outline runs through columns 2 and 7 and rows 3 and 8, since right 8 and bottom 9
         // are exclusive. That leaves columns 3-6 and rows 4-7 for the fill, which the next case
         // checks.
         dc.rectangle(2, 3, 8, 9);
       },
       kInk, framePixels(2, 3, 8, 9)},
      {"rectangle fill inside the outline",
       [&](DeviceContext& dc) {
         dc.selectPen(ink);
         dc.selectBrush(fill);
         dc.rectangle(2, 3, 8, 9);
       },
       kFill, rectPixels(3, 4, 7, 8)},
      {"rectangle without pen is one pixel smaller",
       [&](DeviceContext& dc) {
         dc.selectPen(stockPen(StockObject::NullPen));
         dc.selectBrush(fill);
         // Without a pen the fill does not grow into the place of the right and bottom outline: it
         // ends at column 6 and row 7.
         dc.rectangle(2, 3, 8, 9);
       },
       kFill, rectPixels(2, 3, 7, 8)},
      {"rectangle with a 3-pixel pen centres on the outline",
       [&](DeviceContext& dc) {
         dc.selectPen(Pen::create(PenStyle::Solid, 3, kInk));
         dc.selectBrush(stockBrush(StockObject::NullBrush));
         // The outline path runs through columns 5 and 14 and rows 5 and 12. The pen adds one
         // pixel on either side, so the left edge covers columns 4-6 and the right edge 13-15.
         dc.rectangle(5, 5, 15, 13);
       },
       kInk,
       [] {
         Pixels p = rectPixels(4, 4, 16, 14);
         for (auto& q : rectPixels(7, 7, 13, 11)) p.erase(q);
         return p;
       }()},
      {"lineTo leaves out its end point",
       [&](DeviceContext& dc) {
         dc.selectPen(ink);
         dc.moveTo(1, 1);
         dc.lineTo(5, 1);
         // The first line stopped short of (5, 1). This one starts there and draws it, so joined
         // lines leave no gap at the corner and touch it just once, which matters for XOR drawing.
         dc.lineTo(5, 4);
       },
       kInk,
       {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {5, 2}, {5, 3}}},
      {"lineTo to the current position draws nothing",
       [&](DeviceContext& dc) {
         dc.selectPen(ink);
         dc.moveTo(3, 3);
         dc.lineTo(3, 3);
       },
       kInk,
       {}},
      {"one-pixel pen on a shallow slope",
       [&](DeviceContext& dc) {
         dc.selectPen(ink);
         dc.moveTo(0, 0);
         // One pixel per column, with y = x / 3 rounded to the nearest row: x = 2 gives 0.67 and
         // so row 1, x = 5 gives 1.67 and so row 2. The end point (6, 2) is left out.
         dc.lineTo(6, 2);
       },
       kInk,
       {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}}},
      {"one-pixel pen on a steep slope upwards",
       [&](DeviceContext& dc) {
         dc.selectPen(ink);
         dc.moveTo(4, 9);
         // Here y is the longer way, so there is one pixel per row. x moves by a third per step:
         // 3.67 rounds to 4, then 3.33 rounds to 3.
         dc.lineTo(2, 3);
       },
       kInk,
       {{4, 9}, {4, 8}, {3, 7}, {3, 6}, {3, 5}, {2, 4}}},
      {"diagonal",
       [&](DeviceContext& dc) {
         // A pen of width 0 draws one pixel wide.
         dc.selectPen(Pen::create(PenStyle::Solid, 0, kInk));
         dc.moveTo(8, 1);
         dc.lineTo(4, 5);
       },
       kInk,
       {{8, 1}, {7, 2}, {6, 3}, {5, 4}}},
      {"polyline draws every vertex but the last",
       [&](DeviceContext& dc) {
         dc.selectPen(ink);
         const Point p[] = {{0, 0}, {3, 0}, {3, 2}, {1, 2}};
         dc.polyline(p);
       },
       kInk,
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {2, 2}}},
      {"polygon fill leaves out right and bottom edges without a pen",
       [&](DeviceContext& dc) {
         dc.selectPen(stockPen(StockObject::NullPen));
         dc.selectBrush(fill);
         const Point p[] = {{2, 2}, {7, 2}, {7, 6}, {2, 6}};
         // Unlike rectangle without a pen, the polygon loses no further row or column: columns 2-6
         // and rows 2-5 are filled.
         dc.polygon(p);
       },
       kFill, rectPixels(2, 2, 7, 6)},
      {"polygon outline closes and covers all vertices",
       [&](DeviceContext& dc) {
         dc.selectPen(ink);
         dc.selectBrush(stockBrush(StockObject::NullBrush));
         const Point p[] = {{2, 2}, {7, 2}, {7, 6}, {2, 6}};
         // The vertices themselves are drawn, so the outline reaches column 7 and row 6, and a
         // closing side runs from the last point back to the first.
         dc.polygon(p);
       },
       kInk, framePixels(2, 2, 8, 7)},
      {"setPixel", [&](DeviceContext& dc) { EXPECT_EQ(dc.setPixel(4, 4, kInk), kInk); }, kInk, {{4, 4}}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh white canvas and default context, so selections and positions do not
    // carry over to the next.
    Canvas canvas = makeCanvas(20, 16);
    c.draw(*canvas.dc);
    EXPECT_EQ(canvas.pixelsOf(c.color), c.expected) << c.name;
  }
}

TEST(GdiPixelRules, EllipseStaysInsideItsBoxAndIsSymmetric) {
  for (int w : {1, 2, 5, 10, 17}) {
    for (int h : {1, 3, 8, 12}) {
      Canvas c = makeCanvas(30, 30);
      c.dc->selectPen(Pen::create(PenStyle::Solid, 1, kInk));
      c.dc->selectBrush(Brush::createSolid(kFill));
      c.dc->ellipse(5, 6, 5 + w, 6 + h);
      // The start values lie outside the possible range, so an ellipse that draws nothing fails
      // the four edge checks below.
      int minX = 99, maxX = -1, minY = 99, maxY = -1;
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
          const ColorRef p = c.at(x, y);
          if (p == kWhite) continue;
          minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y),
          maxY = std::max(maxY, y);
          // Mirror pixel across both axes has the same colour.
          EXPECT_EQ(c.at(2 * 5 + w - 1 - x, y), p) << w << "x" << h << " at " << x << "," << y;
          // Rows 6 to 6 + h - 1 mirror around their middle. For h = 8, row 6 pairs with 2 * 6 + 8
          // - 1 - 6 = 13.
          EXPECT_EQ(c.at(x, 2 * 6 + h - 1 - y), p) << w << "x" << h << " at " << x << "," << y;
        }
      EXPECT_EQ(minX, 5) << w << "x" << h;
      EXPECT_EQ(maxX, 5 + w - 1) << w << "x" << h;
      EXPECT_EQ(minY, 6) << w << "x" << h;
      EXPECT_EQ(maxY, 6 + h - 1) << w << "x" << h;
    }
  }
}

TEST(GdiPixelRules, StyledPensAndBackgroundMode) {
  Canvas c = makeCanvas(60, 10);
  c.dc->selectPen(Pen::create(PenStyle::Dash, 1, kInk));
  c.dc->setBkColor(kFill);
  c.dc->setBkMode(BkMode::Transparent);
  c.dc->moveTo(0, 2);
  c.dc->lineTo(50, 2);
  c.dc->setBkMode(BkMode::Opaque);
  c.dc->moveTo(0, 5);
  c.dc->lineTo(50, 5);
  for (int x = 0; x < 50; ++x) {
    // The dash repeats after 24 pixels, 18 drawn and 6 left open, counted from the start of the
    // line. The gaps keep the canvas white in transparent mode and take the background colour in
    // opaque mode.
    const bool dash = (x % 24) < 18;
    EXPECT_EQ(c.at(x, 2), dash ? kInk : kWhite) << x;
    EXPECT_EQ(c.at(x, 5), dash ? kInk : kFill) << x;
  }
  // Wider pens draw solid whatever their style.
  c.dc->selectPen(Pen::create(PenStyle::Dash, 2, kInk));
  c.dc->moveTo(0, 8);
  c.dc->lineTo(50, 8);
  // The two ends are left out of the comparison, so this checks the body of the line and not the
  // shape of its caps.
  for (int x = 1; x < 49; ++x) EXPECT_EQ(c.at(x, 8), kInk) << x;
}

TEST(GdiPixelRules, HatchAndPatternBrushesTakeTheContextColours) {
  Canvas c = makeCanvas(16, 16);
  c.dc->selectPen(stockPen(StockObject::NullPen));
  c.dc->setBkColor(kFill);
  c.dc->selectBrush(Brush::createHatch(HatchStyle::Horizontal, kInk));
  c.dc->setBkMode(BkMode::Transparent);
  // With no pen the rectangle covers 8 x 8 pixels, exactly one repeat of the hatch, so a single
  // hatch row falls inside it.
  c.dc->rectangle(0, 0, 9, 9);
  EXPECT_EQ(c.pixelsOf(kFill).size(), 0u);
  EXPECT_EQ(c.pixelsOf(kInk).size(), 8u);  // one hatch row of 8 pixels
  c.dc->setBkMode(BkMode::Opaque);
  c.dc->rectangle(0, 0, 9, 9);
  EXPECT_EQ(c.pixelsOf(kFill).size() + c.pixelsOf(kInk).size(), 64u);
  // A monochrome pattern: 0 bits in the text colour, 1 bits in the background colour.
  const uint8_t rows[16] = {0xF0, 0, 0xF0, 0, 0xF0, 0, 0xF0, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0};
  // Each row has two bytes, the second being padding. 0xF0 sets the left four pixels in the top
  // four rows, 0x0F the right four in the lower rows. The bitmap is a temporary, so the brush must
  // not depend on it after this statement.
  auto pattern = Brush::createPattern(*Bitmap::create(8, 8, 1, rows));
  c.dc->setTextColor(kInk);
  c.dc->setBkColor(kFill);
  c.dc->fillRect(Rect{8, 8, 16, 16}, *pattern);
  EXPECT_EQ(c.at(8, 8), kFill);  // bit 1
  EXPECT_EQ(c.at(12, 8), kInk);  // bit 0
  EXPECT_EQ(c.at(8, 12), kInk);
  EXPECT_EQ(c.at(12, 12), kFill);
  // The brush origin shifts the pattern.
  c.dc->setBrushOrigin(Point{4, 0});
  // With the origin at x = 4, pixel 8 takes pattern column 4 instead of column 0. That bit is 0,
  // so the text colour appears where the background colour was.
  c.dc->fillRect(Rect{8, 8, 16, 16}, *pattern);
  EXPECT_EQ(c.at(8, 8), kInk);
}

TEST(GdiPixelRules, XorTwiceRestoresEveryDepth) {
  for (int bpp : {16, 24, 32}) {
    Canvas c = makeCanvas(40, 40, bpp);
    for (int i = 0; i < 40; ++i)
      c.dc->fillRect(Rect{i, 0, i + 1, 40}, *Brush::createSolid(rgb(i * 6, 255 - i * 5, i * 3)));
    // The copy takes in the whole buffer, including padding at the row ends, so a stray write
    // there is noticed as well.
    std::vector<uint8_t> before(c.bitmap->bits(), c.bitmap->bits() + c.bitmap->bitsSize());
    // XOR with the same value twice gives back the start, (d ^ p) ^ p = d, and the order of
    // overlapping figures does not matter. It holds at 16 bits just as long as both passes apply
    // the same stored value, since that depth cannot hold a full colour.
    c.dc->setRop2(kRop2XorPen);
    c.dc->selectBrush(Brush::createHatch(HatchStyle::DiagonalCross, rgb(77, 200, 13)));
    c.dc->setBkColor(rgb(3, 90, 250));
    for (int pass = 0; pass < 2; ++pass) {
      c.dc->selectPen(Pen::create(PenStyle::Solid, 1, rgb(200, 100, 50)));
      c.dc->rectangle(3, 3, 30, 25);
      c.dc->selectPen(Pen::create(PenStyle::Dot, 1, rgb(20, 100, 250)));
      c.dc->ellipse(10, 5, 38, 36);
      c.dc->selectPen(Pen::create(PenStyle::Solid, 4, rgb(255, 0, 128)));
      const Point p[] = {{0, 39}, {20, 2}, {39, 30}};
      c.dc->polyline(p);
      // Inverting is its own opposite too, so it belongs in both passes like the rest.
      c.dc->invertRect(Rect{5, 5, 15, 15});
    }
    EXPECT_EQ(0, std::memcmp(before.data(), c.bitmap->bits(), before.size())) << bpp << " bits per pixel";
  }
}

TEST(GdiPixelRules, Rop2CodesCombinePenAndDestination) {
  // The two words contain the four pairings of a pen bit with a destination bit. In the red byte,
  // 0xF0 against 0xAA gives 0x5A for XOR and 0xA0 for AND, so two different modes cannot give the
  // same result by chance.
  const uint32_t P = 0x00F0CC0F, D = 0x00AA55FF;  // rgb words as stored
  struct Case {
    int rop;
    uint32_t expected;
  } cases[] = {{kRop2Black, 0},
               {kRop2NotMergePen, ~(D | P)},
               {kRop2MaskNotPen, D & ~P},
               {kRop2NotCopyPen, ~P},
               {kRop2MaskPenNot, P & ~D},
               {kRop2Not, ~D},
               {kRop2XorPen, D ^ P},
               {kRop2NotMaskPen, ~(D & P)},
               {kRop2MaskPen, D & P},
               {kRop2NotXorPen, ~(D ^ P)},
               {kRop2Nop, D},
               {kRop2MergeNotPen, D | ~P},
               {kRop2CopyPen, P},
               {kRop2MergePenNot, P | ~D},
               {kRop2MergePen, D | P},
               {kRop2White, 0xFFFFFFFF}};
  // Turns a stored word 0x00RRGGBB into a ColorRef by taking the channels apart.
  auto toColor = [](uint32_t v) { return rgb((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); };
  for (const auto& c : cases) {
    Canvas canvas = makeCanvas(4, 4);
    // The destination is filled before the mode changes, while the default copy mode still
    // applies, so D arrives as given.
    canvas.dc->fillRect(Rect{0, 0, 4, 4}, *Brush::createSolid(toColor(D)));
    canvas.dc->setRop2(c.rop);
    canvas.dc->selectPen(Pen::create(PenStyle::Solid, 1, toColor(P)));
    canvas.dc->moveTo(0, 1);
    canvas.dc->lineTo(3, 1);
    // The negated results also set bits in the top byte, which is no part of the colour, so it is
    // masked off first. Row 2 below the line must keep the destination.
    EXPECT_EQ(canvas.at(1, 1), toColor(c.expected & 0xFFFFFF)) << "ROP2 " << c.rop;
    EXPECT_EQ(canvas.at(1, 2), toColor(D)) << "ROP2 " << c.rop;
  }
  Canvas canvas = makeCanvas(4, 4);
  // Codes outside the table above are refused with 0 and leave the mode as it was.
  EXPECT_EQ(canvas.dc->setRop2(0), 0);
  EXPECT_EQ(canvas.dc->setRop2(17), 0);
  EXPECT_EQ(canvas.dc->rop2(), kRop2CopyPen);
}

TEST(GdiSelection, SelectReturnsThePreviousObject) {
  auto dc = DeviceContext::createCompatible(nullptr);
  // Defaults: black pen, white brush, system font, default palette.
  EXPECT_EQ(dc->pen(), stockPen(StockObject::BlackPen));
  EXPECT_EQ(dc->brush(), stockBrush(StockObject::WhiteBrush));
  EXPECT_EQ(dc->font(), systemFont());
  auto pen = Pen::create(PenStyle::Solid, 2, kInk);
  EXPECT_EQ(dc->selectPen(pen), stockPen(StockObject::BlackPen));
  // Selecting nothing is refused: the return is empty and the pen selected before stays, so an
  // empty return does not have to mean an empty slot.
  EXPECT_EQ(dc->selectPen(nullptr), nullptr);
  EXPECT_EQ(dc->pen(), pen);
  auto brush = Brush::createSolid(kFill);
  EXPECT_EQ(dc->selectObject(brush), stockObject(StockObject::WhiteBrush));
  EXPECT_EQ(dc->selectObject(stockObject(StockObject::NullBrush)), brush);
  auto font = Font::create(makeLogFont(u"Arial", -12));
  EXPECT_EQ(asFont(dc->selectObject(font)), systemFont());
  // A new memory context already holds a bitmap of 1 x 1. Giving it back with selectObject
  // releases the caller's own bitmap.
  auto first = dc->bitmap();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width(), 1);
  auto bmp = Bitmap::createDib(8, 8, 32);
  EXPECT_EQ(dc->selectBitmap(bmp), first);
  EXPECT_EQ(asBitmap(dc->selectObject(first)), bmp);
  auto palette = Palette::create(std::vector<PaletteEntry>{{1, 2, 3, 0}});
  EXPECT_EQ(dc->selectPalette(palette), defaultPalette());
  // A region selects as the clip and gives no previous object.
  EXPECT_EQ(dc->selectObject(Region::createRect(0, 0, 1, 1)), nullptr);
  // The empty return above is not a refusal, so the clip is asked for to see that the region took
  // effect.
  EXPECT_TRUE(dc->clipRegion(nullptr));
  // Bitmaps go into memory contexts only.
  auto display = DeviceContext::createDisplay();
  EXPECT_EQ(display->selectBitmap(bmp), nullptr);
}

TEST(GdiSelection, DroppingASelectedObjectIsSafe) {
  Canvas c = makeCanvas(10, 10);
  {
    auto pen = Pen::create(PenStyle::Solid, 1, kInk);
    auto brush = Brush::createSolid(kFill);
    c.dc->selectPen(pen);
    c.dc->selectBrush(brush);
  }  // the caller's references are gone; the context keeps the objects
  c.dc->rectangle(0, 0, 5, 5);
  EXPECT_EQ(c.at(0, 0), kInk);
  EXPECT_EQ(c.at(2, 2), kFill);
  // The bitmap as well: it lives while selected.
  std::weak_ptr<Bitmap> watch = c.bitmap;
  // This drops the canvas's reference, leaving the context as the one owner. Selecting another
  // bitmap below then lets the first one go.
  c.bitmap.reset();
  EXPECT_FALSE(watch.expired());
  c.dc->selectBitmap(Bitmap::create(1, 1, 1));
  EXPECT_TRUE(watch.expired());
}

TEST(GdiClipping, RegionLimitsDrawing) {
  Canvas c = makeCanvas(20, 20);
  Region r(Rect{2, 2, 8, 8});
  r.combine(r, Region(Rect{10, 4, 15, 18}), RegionOp::Or);
  EXPECT_EQ(c.dc->selectClipRegion(&r), kRegionComplex);
  // The caller's region may change afterwards: the context keeps a copy.
  r.offset(100, 100);
  c.dc->fillRect(Rect{0, 0, 20, 20}, *Brush::createSolid(kInk));
  c.dc->selectPen(Pen::create(PenStyle::Solid, 5, kInk));
  c.dc->moveTo(0, 10);
  // The five-pixel line crosses both clip rectangles and the gap between them. It has the same ink
  // as the fill, so a pixel outside the region would show up in the set.
  c.dc->lineTo(20, 10);
  Pixels expected = rectPixels(2, 2, 8, 8);
  for (auto& p : rectPixels(10, 4, 15, 18)) expected.insert(p);
  EXPECT_EQ(c.pixelsOf(kInk), expected);
  Rect box;
  EXPECT_EQ(c.dc->clipBox(&box), kRegionComplex);
  // The box covers both parts and the gap. (9, 5) lies in the box but in neither rectangle, so
  // visibility must be decided by the region.
  EXPECT_EQ(box, (Rect{2, 2, 15, 18}));
  EXPECT_TRUE(c.dc->isPointVisible(12, 17));
  EXPECT_FALSE(c.dc->isPointVisible(9, 5));
  EXPECT_EQ(c.dc->getPixel(0, 0), kInvalidColor);  // outside the clip
}

TEST(GdiClipping, IntersectExcludeSaveAndRestore) {
  Canvas c = makeCanvas(20, 20);
  const int level = c.dc->save();
  EXPECT_EQ(level, 1);
  EXPECT_EQ(c.dc->intersectClipRect(2, 2, 12, 12), kRegionSimple);
  // Cutting a hole turns the single rectangle into several bands, hence the complex result.
  EXPECT_EQ(c.dc->excludeClipRect(4, 4, 6, 6), kRegionComplex);
  c.dc->setTextColor(kInk);
  c.dc->fillRect(Rect{0, 0, 20, 20}, *Brush::createSolid(kFill));
  Pixels expected = rectPixels(2, 2, 12, 12);
  for (auto& p : rectPixels(4, 4, 6, 6)) expected.erase(p);
  EXPECT_EQ(c.pixelsOf(kFill), expected);
  // Restoring brings back the state at save, here no clip at all and a black text colour, and
  // removes the level. Nothing is saved after that, so neither 1 nor -1 finds a level to return
  // to.
  EXPECT_TRUE(c.dc->restore(level));
  EXPECT_FALSE(c.dc->clipRegion(nullptr));
  EXPECT_EQ(c.dc->textColor(), rgb(0, 0, 0));
  EXPECT_FALSE(c.dc->restore(1));  // already popped
  EXPECT_FALSE(c.dc->restore(-1));
  c.dc->fillRect(Rect{0, 0, 20, 20}, *Brush::createSolid(kFill));
  EXPECT_EQ(c.pixelsOf(kFill).size(), 400u);
}

TEST(GdiWindowContext, DrawsAtItsOriginInsideTheVisibleRegion) {
  for (cairo_format_t format : {CAIRO_FORMAT_RGB24, CAIRO_FORMAT_ARGB32}) {
    cairo_surface_t* screen = cairo_image_surface_create(format, 64, 48);
    // The window's client area starts at (10, 8); another window covers
    // (30, 0)-(64, 20).
    Region visible(Rect{10, 8, 50, 40});
    visible.combine(visible, Region(Rect{30, 0, 64, 20}), RegionOp::Diff);
    // The visible region is given in surface coordinates, while drawing uses client coordinates
    // that start at (10, 8).
    auto dc = DeviceContext::createForSurface(screen, Point{10, 8}, visible);
    ASSERT_TRUE(dc);
    EXPECT_EQ(dc->kind(), DeviceContext::Kind::Window);
    dc->fillRect(Rect{-5, -5, 100, 100}, *Brush::createSolid(kInk));
    // The dirty rectangle is in surface coordinates and is the box around what was drawn after
    // clipping, not the rectangle asked for. Taking it also clears it, so a second call gives an
    // empty one.
    EXPECT_EQ(dc->takeDirtyRect(), (Rect{10, 8, 50, 40}));
    EXPECT_EQ(dc->takeDirtyRect(), Rect{});
    // cairo asks for a flush before the pixels are read directly, so that pending drawing has
    // reached memory.
    cairo_surface_flush(screen);
    const unsigned char* data = cairo_image_surface_get_data(screen);
    const int stride = cairo_image_surface_get_stride(screen);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        uint32_t v;
        std::memcpy(&v, data + y * stride + x * 4, 4);
        const bool in = visible.contains(x, y);
        // kInk as stored: 0x00RRGGBB, opaque alpha written for both formats.
        ASSERT_EQ(v, in ? 0xFF0A14C8u : 0u) << x << "," << y;
      }
    // Client coordinates: device (0, 0) is surface (10, 8).
    EXPECT_EQ(dc->getPixel(0, 0), kInk);
    // Client (25, 0) is surface (35, 8), inside the part taken away from the visible region.
    EXPECT_EQ(dc->getPixel(25, 0), kInvalidColor);  // covered by the other window
    cairo_surface_destroy(screen);
  }
  EXPECT_FALSE(DeviceContext::createForSurface(nullptr, Point{}, Region()));
  cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, 8, 8);
  EXPECT_FALSE(DeviceContext::createForSurface(a8, Point{}, Region(Rect{0, 0, 8, 8})));
  cairo_surface_destroy(a8);
}

TEST(GdiWindowContext, DeviceCapsAndDisplay) {
  // The display information is shared by the whole process. It is put back to its defaults at the
  // end, or later tests would see this size.
  setDisplayInfo(DisplayInfo{640, 480, 96, 32});
  auto info = DeviceContext::createDisplay();
  EXPECT_EQ(info->kind(), DeviceContext::Kind::Information);
  EXPECT_EQ(info->deviceCaps(DeviceCap::HorzRes), 640);
  EXPECT_EQ(info->deviceCaps(8), 640);
  EXPECT_EQ(info->deviceCaps(DeviceCap::VertRes), 480);
  // 640 pixels at 96 per inch are 6.67 inches, or 169.3 mm, given as a whole number.
  EXPECT_EQ(info->deviceCaps(DeviceCap::HorzSizeMm), 169);  // 640 px at 96 dpi
  EXPECT_EQ(info->deviceCaps(DeviceCap::LogPixelsY), 96);
  EXPECT_EQ(info->deviceCaps(DeviceCap::BitsPixel), 32);
  EXPECT_GT(info->textMetrics().height, 0);
  // Without a surface the context answers questions but has nothing to draw on, so drawing reports
  // failure.
  EXPECT_FALSE(info->rectangle(0, 0, 5, 5));
  // A memory context reports the device it is compatible with.
  auto memory = DeviceContext::createCompatible(info.get());
  EXPECT_EQ(memory->deviceCaps(DeviceCap::HorzRes), 640);
  // Compatible bitmaps: monochrome while the first 1 x 1 bitmap is selected.
  EXPECT_EQ(memory->createCompatibleBitmap(8, 8)->bitsPerPixel(), 1);
  EXPECT_EQ(info->createCompatibleBitmap(8, 8)->bitsPerPixel(), 32);
  // A size of zero gives a bitmap one pixel wide, while a negative size gives none.
  EXPECT_EQ(info->createCompatibleBitmap(0, 8)->width(), 1);
  EXPECT_FALSE(info->createCompatibleBitmap(-1, 8));
  // With a display surface the display context draws on it.
  cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 20, 10);
  setDisplaySurface(screen);
  auto display = DeviceContext::createDisplay();
  EXPECT_EQ(display->kind(), DeviceContext::Kind::Window);
  EXPECT_TRUE(display->rectangle(0, 0, 5, 5));
  // The shared pointer is cleared and the context dropped before the surface goes, so neither is
  // left pointing at a destroyed surface.
  setDisplaySurface(nullptr);
  display.reset();
  cairo_surface_destroy(screen);
  setDisplayInfo(DisplayInfo{});
}

TEST(GdiPixelRules, HugeCoordinatesFinishQuickly) {
  Canvas c = makeCanvas(50, 50);
  c.dc->selectPen(Pen::create(PenStyle::Dot, 1, kInk));
  c.dc->selectBrush(Brush::createSolid(kFill));
  // The line is 4,000,000,000 pixels long in x, more than a 32-bit int can hold, so differences
  // need a wider type. Stepping through each pixel would take far too long when no more than 50
  // columns can show.
  c.dc->moveTo(-2000000000, -1999999999);
  c.dc->lineTo(2000000000, 2000000000);
  c.dc->ellipse(-2000000000, -2000000000, 2000000000, 2000000000);
  c.dc->roundRect(-100000, 10, 100000, 40, 30000, 20);
  const Point poly[] = {{-2000000000, 0}, {25, 2000000000}, {2000000000, 0}};
  c.dc->polygon(poly);
  c.dc->pie(-1000000, -1000000, 1000000, 1000000, 0, -1, 1, 0);
  EXPECT_GT(c.pixelsOf(kFill).size(), 0u);
  // Extreme rectangles and sizes elsewhere are cut to what can be drawn.
  const int lo = INT32_MIN, hi = INT32_MAX;
  c.dc->invertRect(Rect{lo, lo, hi, hi});
  c.dc->fillRect(Rect{lo, lo, hi, hi}, *Brush::createSolid(kInk));
  c.dc->frameRect(Rect{lo, lo, hi, hi}, *Brush::createSolid(kInk));
  // Starting at INT32_MIN with width INT32_MAX, the right edge comes to -1, just left of the
  // canvas.
  c.dc->patBlt(lo, lo, hi, hi, kRopPatInvert);
  c.dc->bitBlt(lo, lo, hi, hi, c.dc.get(), hi, lo, kRopSrcCopy);
  c.dc->stretchBlt(0, 0, lo, hi, c.dc.get(), lo, hi, lo, lo, kRopSrcInvert);
  c.dc->roundRect(0, 0, 40, 40, lo, lo);
  Rect huge{lo, lo, hi, hi};
  c.dc->drawText(u"A\tB C D E", huge, kTextWordBreak | kTextExpandTabs | kTextCalcRect);
  c.dc->drawText(u"A\tB C D E", huge, kTextWordBreak | kTextExpandTabs | kTextCenter | kTextVCenter);
  const int spacing[] = {hi, hi, hi};
  // Three advances of INT32_MAX add up to more than an int can hold, so the text position must not
  // be summed in 32 bits.
  c.dc->extTextOut(0, 10, 0, nullptr, u"abc", spacing);
  EXPECT_EQ(c.dc->getPixel(49, 49), kInk);
}

}  // namespace
}  // namespace gditest
