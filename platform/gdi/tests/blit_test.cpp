// Block transfers: raster operations, colour conversions, stretching and
// transparent copies.
#include <gtest/gtest.h>

#include <cstring>
#include <span>

#include "platform/gdi/tests/gdi_test_util.h"

namespace gditest {
namespace {

uint32_t word(ColorRef c) {
  return uint32_t(redOf(c)) << 16 | uint32_t(greenOf(c)) << 8 | uint32_t(blueOf(c));
}
ColorRef colour(uint32_t w) { return rgb((w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF); }

TEST(GdiBlit, TernaryRasterOperations) {
  const ColorRef S = rgb(0xF0, 0x0F, 0x3C), D = rgb(0xAA, 0x55, 0xCC), P = rgb(0x96, 0xE1, 0x18);
  const uint32_t s = word(S), d = word(D), p = word(P);
  struct Case {
    uint32_t rop;
    uint32_t expected;
  } cases[] = {
      {kRopSrcCopy, s},
      {kRopSrcPaint, s | d},
      {kRopSrcAnd, s & d},
      {kRopSrcInvert, s ^ d},
      {kRopSrcErase, s & ~d},
      {kRopNotSrcCopy, ~s},
      {kRopNotSrcErase, ~(s | d)},
      {kRopSrcNand, ~(s & d)},
      {kRopSrcXnor, ~(s ^ d)},
      {kRopMergeCopy, p & s},
      {kRopMergePaint, ~s | d},
      {kRopPatCopy, p},
      {kRopPatPaint, p | ~s | d},
      {kRopPatInvert, p ^ d},
      {kRopDstInvert, ~d},
      {kRopBlackness, 0},
      {kRopWhiteness, 0xFFFFFF},
      {0x00B8074A, (p & ~s) | (d & s)},
  };
  auto src = makeCanvas(4, 4);
  src.dc->fillRect(Rect{0, 0, 4, 4}, *Brush::createSolid(S));
  for (const auto& c : cases) {
    auto dst = makeCanvas(4, 4);
    dst.dc->fillRect(Rect{0, 0, 4, 4}, *Brush::createSolid(D));
    dst.dc->selectBrush(Brush::createSolid(P));
    EXPECT_TRUE(dst.dc->bitBlt(1, 1, 2, 2, src.dc.get(), 0, 0, c.rop));
    EXPECT_EQ(dst.at(1, 1), colour(c.expected & 0xFFFFFF)) << std::hex << c.rop;
    EXPECT_EQ(dst.at(3, 3), D) << std::hex << c.rop;  // right and bottom left out
  }
  // Operations that need a source refuse a missing one; pattern blits take none.
  auto dst = makeCanvas(4, 4);
  EXPECT_FALSE(dst.dc->bitBlt(0, 0, 2, 2, nullptr, 0, 0, kRopSrcCopy));
  EXPECT_TRUE(dst.dc->bitBlt(0, 0, 2, 2, nullptr, 0, 0, kRopBlackness));
  EXPECT_EQ(dst.at(0, 0), rgb(0, 0, 0));
  EXPECT_FALSE(dst.dc->patBlt(0, 0, 2, 2, kRopSrcCopy));
}

TEST(GdiBlit, MonochromeAndColourConversions) {
  // A monochrome device bitmap: 0 bits take the destination's text colour,
  // 1 bits its background colour.
  const uint8_t rows[4] = {0x80, 0, 0x40, 0};
  auto mono = DeviceContext::createCompatible(nullptr);
  mono->selectBitmap(Bitmap::create(2, 2, 1, rows));
  auto dst = makeCanvas(4, 4);
  dst.dc->setTextColor(rgb(255, 0, 0));
  dst.dc->setBkColor(rgb(0, 0, 255));
  dst.dc->bitBlt(0, 0, 2, 2, mono.get(), 0, 0, kRopSrcCopy);
  EXPECT_EQ(dst.at(0, 0), rgb(0, 0, 255));
  EXPECT_EQ(dst.at(1, 0), rgb(255, 0, 0));
  EXPECT_EQ(dst.at(0, 1), rgb(255, 0, 0));
  EXPECT_EQ(dst.at(1, 1), rgb(0, 0, 255));
  // A 1-bit DIB section uses its own colour table instead.
  const uint32_t table[2] = {rgbQuad(rgb(0, 200, 0)), rgbQuad(rgb(200, 0, 200))};
  auto dib = Bitmap::createDib(2, 2, 1, table);
  dib->bits()[0] = 0x80;  // bottom row (stored first): pixel 0 is 1
  auto dibDc = DeviceContext::createCompatible(nullptr);
  dibDc->selectBitmap(dib);
  dst.dc->bitBlt(2, 2, 2, 2, dibDc.get(), 0, 0, kRopSrcCopy);
  EXPECT_EQ(dst.at(2, 3), rgb(200, 0, 200));
  EXPECT_EQ(dst.at(3, 3), rgb(0, 200, 0));
  // Colour into monochrome: the source's background colour becomes white.
  auto colourSrc = makeCanvas(2, 1);
  colourSrc.dc->setPixel(0, 0, rgb(9, 9, 9));
  colourSrc.dc->setBkColor(rgb(9, 9, 9));
  auto monoDst = DeviceContext::createCompatible(nullptr);
  auto monoBitmap = Bitmap::create(2, 1, 1);
  monoDst->selectBitmap(monoBitmap);
  monoDst->bitBlt(0, 0, 2, 1, colourSrc.dc.get(), 0, 0, kRopSrcCopy);
  EXPECT_EQ(monoBitmap->pixel(0, 0), rgb(255, 255, 255));
  EXPECT_EQ(monoBitmap->pixel(1, 0), rgb(0, 0, 0));
}

TEST(GdiBlit, StretchModes) {
  // Source: a 2 x 2 checker of black and white.
  auto src = makeCanvas(2, 2);
  src.dc->setPixel(0, 0, rgb(0, 0, 0));
  src.dc->setPixel(1, 1, rgb(0, 0, 0));
  // Nearest pixel, enlarged 3 times: blocks of 3 x 3.
  auto big = makeCanvas(6, 6);
  big.dc->setStretchBltMode(StretchMode::ColorOnColor);
  big.dc->stretchBlt(0, 0, 6, 6, src.dc.get(), 0, 0, 2, 2, kRopSrcCopy);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(big.at(x, y), ((x / 3) == (y / 3)) ? rgb(0, 0, 0) : rgb(255, 255, 255)) << x << "," << y;
  // Mirrored by a negative source width.
  auto mirror = makeCanvas(2, 2);
  mirror.dc->stretchBlt(0, 0, 2, 2, src.dc.get(), 1, 0, -2, 2, kRopSrcCopy);
  EXPECT_EQ(mirror.at(1, 0), rgb(0, 0, 0));
  EXPECT_EQ(mirror.at(0, 0), rgb(255, 255, 255));
  // Shrinking 2 x 2 into one pixel: halftone averages, black-on-white keeps
  // black, white-on-black keeps white.
  struct Case {
    StretchMode mode;
    ColorRef expected;
  } cases[] = {{StretchMode::Halftone, rgb(128, 128, 128)},
               {StretchMode::BlackOnWhite, rgb(0, 0, 0)},
               {StretchMode::WhiteOnBlack, rgb(255, 255, 255)}};
  for (const auto& c : cases) {
    auto one = makeCanvas(1, 1);
    one.dc->setStretchBltMode(c.mode);
    one.dc->stretchBlt(0, 0, 1, 1, src.dc.get(), 0, 0, 2, 2, kRopSrcCopy);
    EXPECT_EQ(one.at(0, 0), c.expected) << int(c.mode);
  }
  // Halftone enlarging by 1.5 blends where a pixel straddles two.
  auto half = makeCanvas(3, 1);
  auto row = makeCanvas(2, 1);
  row.dc->setPixel(0, 0, rgb(0, 0, 0));
  half.dc->setStretchBltMode(StretchMode::Halftone);
  half.dc->stretchBlt(0, 0, 3, 1, row.dc.get(), 0, 0, 2, 1, kRopSrcCopy);
  EXPECT_EQ(half.at(0, 0), rgb(0, 0, 0));
  EXPECT_EQ(half.at(1, 0), rgb(128, 128, 128));
  EXPECT_EQ(half.at(2, 0), rgb(255, 255, 255));
}

TEST(GdiBlit, TransparentCopyLeavesTheKeyColourOut) {
  auto src = makeCanvas(4, 4);
  const ColorRef key = rgb(255, 0, 255);
  src.dc->fillRect(Rect{0, 0, 4, 4}, *Brush::createSolid(key));
  src.dc->fillRect(Rect{1, 1, 3, 3}, *Brush::createSolid(rgb(0, 128, 0)));
  auto dst = makeCanvas(8, 8);
  dst.dc->fillRect(Rect{0, 0, 8, 8}, *Brush::createSolid(rgb(50, 50, 50)));
  EXPECT_TRUE(dst.dc->transparentBlt(0, 0, 8, 8, src.dc.get(), 0, 0, 4, 4, key));
  EXPECT_EQ(dst.pixelsOf(key).size(), 0u);
  EXPECT_EQ(dst.pixelsOf(rgb(0, 128, 0)), (std::set<std::pair<int, int>>{{2, 2},
                                                                         {3, 2},
                                                                         {4, 2},
                                                                         {5, 2},
                                                                         {2, 3},
                                                                         {3, 3},
                                                                         {4, 3},
                                                                         {5, 3},
                                                                         {2, 4},
                                                                         {3, 4},
                                                                         {4, 4},
                                                                         {5, 4},
                                                                         {2, 5},
                                                                         {3, 5},
                                                                         {4, 5},
                                                                         {5, 5}}));
  EXPECT_EQ(dst.at(0, 0), rgb(50, 50, 50));
  // The key is matched as the source stores colours (16 bits here).
  auto src16 = makeCanvas(2, 1, 16);
  src16.dc->setPixel(0, 0, rgb(250, 3, 250));
  auto d2 = makeCanvas(2, 1);
  d2.dc->transparentBlt(0, 0, 2, 1, src16.dc.get(), 0, 0, 2, 1, rgb(255, 0, 255));
  EXPECT_EQ(d2.at(0, 0), rgb(255, 255, 255));
}

// A bitmap's kept copy of its pixels stands for them only until they change: drawing on the bitmap, the
// mutable bits and a new colour table drop it, and the copies show the bitmap as it is.
TEST(GdiBlit, CopiesFromAKeptCopyFollowTheBitmapsChanges) {
  auto src = makeCanvas(4, 2, 24);
  src.dc->fillRect(Rect{0, 0, 4, 2}, *Brush::createSolid(rgb(10, 20, 30)));
  src.bitmap->keepRgbCopy();
  ASSERT_NE(src.bitmap->rgbCopy(), nullptr);
  auto dst = makeCanvas(4, 2);
  auto copied = [&] {
    dst.dc->bitBlt(0, 0, 4, 2, src.dc.get(), 0, 0, kRopSrcCopy);
    return dst.at(1, 1);
  };
  EXPECT_EQ(copied(), rgb(10, 20, 30));
  src.dc->fillRect(Rect{0, 0, 4, 2}, *Brush::createSolid(rgb(200, 100, 50)));
  EXPECT_EQ(src.bitmap->rgbCopy(), nullptr) << "drawn on";
  EXPECT_EQ(copied(), rgb(200, 100, 50));
  src.bitmap->keepRgbCopy();
  std::memset(src.bitmap->bits(), 0x11, src.bitmap->bitsSize());
  EXPECT_EQ(src.bitmap->rgbCopy(), nullptr) << "written through bits()";
  EXPECT_EQ(copied(), rgb(0x11, 0x11, 0x11));
  src.bitmap->keepRgbCopy();
  src.dc->setPixel(1, 1, rgb(1, 2, 3));
  EXPECT_EQ(copied(), rgb(1, 2, 3)) << "one pixel set";

  // Eight bits: index 0 everywhere; a new colour of entry 0 shows in the next copy.
  const uint32_t table[] = {0x00102030u, 0x00FFFFFFu};
  BitmapPtr indexed = Bitmap::createDib(4, 2, 8, table);
  auto memory = DeviceContext::createCompatible(nullptr);
  memory->selectBitmap(indexed);
  indexed->keepRgbCopy();
  dst.dc->bitBlt(0, 0, 4, 2, memory.get(), 0, 0, kRopSrcCopy);
  EXPECT_EQ(dst.at(2, 0), rgb(0x10, 0x20, 0x30));
  const uint32_t green = 0x0000C000u;
  indexed->setColorTable(0, std::span<const uint32_t>(&green, 1));
  EXPECT_EQ(indexed->rgbCopy(), nullptr) << "new colour table";
  dst.dc->bitBlt(0, 0, 4, 2, memory.get(), 0, 0, kRopSrcCopy);
  EXPECT_EQ(dst.at(2, 0), rgb(0, 0xC0, 0));
  // A 32-bit bitmap is copied from its own pixels.
  dst.bitmap->keepRgbCopy();
  EXPECT_EQ(dst.bitmap->rgbCopy(), nullptr);
}

TEST(GdiBlit, OverlappingCopyWithinOneBitmap) {
  auto c = makeCanvas(10, 1);
  for (int x = 0; x < 10; ++x) c.dc->setPixel(x, 0, rgb(x * 20, 0, 0));
  // Scroll right by 3 inside the same context.
  c.dc->bitBlt(3, 0, 7, 1, c.dc.get(), 0, 0, kRopSrcCopy);
  for (int x = 3; x < 10; ++x) EXPECT_EQ(c.at(x, 0), rgb((x - 3) * 20, 0, 0)) << x;
  // Source pixels outside the source are not drawn.
  auto small = makeCanvas(2, 2);
  small.dc->fillRect(Rect{0, 0, 2, 2}, *Brush::createSolid(rgb(1, 2, 3)));
  auto d = makeCanvas(6, 6);
  d.dc->bitBlt(0, 0, 6, 6, small.dc.get(), -1, -1, kRopSrcCopy);
  EXPECT_EQ(d.pixelsOf(rgb(1, 2, 3)), (std::set<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 2}, {2, 2}}));
}

TEST(GdiBlit, DepthsStoreAndReadColours) {
  struct Case {
    int bpp;
    ColorRef in, stored;
  } cases[] = {
      {32, rgb(1, 2, 3), rgb(1, 2, 3)},
      {24, rgb(1, 2, 3), rgb(1, 2, 3)},
      {16, rgb(0xFF, 0x80, 0x07), rgb(0xFF, 0x84, 0x00)},  // 5-5-5 with the top bits repeated
      {16, rgb(255, 255, 255), rgb(255, 255, 255)},
  };
  for (const auto& c : cases) {
    auto canvas = makeCanvas(2, 2, c.bpp);
    EXPECT_EQ(canvas.dc->setPixel(0, 0, c.in), c.stored) << c.bpp;
    EXPECT_EQ(canvas.at(0, 0), c.stored) << c.bpp;
    EXPECT_EQ(canvas.dc->nearestColor(c.in), c.stored) << c.bpp;
  }
  // 8 bits with a table: the nearest entry.
  const uint32_t table[3] = {0x000000, 0xFF0000, 0x00FF00};
  auto b = Bitmap::createDib(2, 2, 8, table);
  auto dc = DeviceContext::createCompatible(nullptr);
  dc->selectBitmap(b);
  EXPECT_EQ(dc->setPixel(1, 1, rgb(200, 30, 30)), rgb(255, 0, 0));
  EXPECT_EQ(b->bits()[1], 1);  // row 1 from the top is stored first (bottom-up)
}

}  // namespace
}  // namespace gditest
