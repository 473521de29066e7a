// The row-wise fast paths of the drawing code against its general per-pixel
// paths: the same random drawing (shapes, lines, fills, pens, brushes, raster
// operations, clip regions, block transfers) goes to two equal targets, one
// with the fast paths and one without; the pixel bytes and the changed
// rectangles must be the same.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/device_context.h"
#include "platform/gdi/pixels.h"

namespace gdi_fast_paths_test {

using namespace platform;

constexpr int kWidth = 72;
constexpr int kHeight = 52;
// All drawings of a round pile up on one target whose bytes are compared after the last one, so a
// difference may come from any of them.
constexpr int kOpsPerRound = 60;
// Round n seeds its drawing with 1000 + n, so a failing round number names a repeatable sequence.
constexpr int kRounds = 40;

// Restores the fast paths however the test ends.
struct FastPathsOn {
  // Sets the switch to on, not back to an earlier value. The switch outlives a test, so leaving it
  // off would let later tests run without the fast paths.
  ~FastPathsOn() { gdi_detail::setFastPaths(true); }
};

// One drawing call with every choice made beforehand, so that it can be
// replayed on the second target.
struct Op {
  int kind = 0;
  int penStyle = 0, penWidth = 0;
  ColorRef penColor = 0;
  // apply() selects this brush and, for the fill, frame and region kinds, also passes a second one
  // built from the same fields.
  int brushKind = 0;  // 0 solid, 1 hatch, 2 null, 3 colour pattern, 4 monochrome pattern
  int hatch = 0;
  ColorRef brushColor = 0;
  int rop2 = kRop2CopyPen;
  bool opaque = true;
  ColorRef bkColor = 0, textColor = 0;
  Point brushOrigin;
  int clipKind = 0;  // 0 none, 1 one rectangle, 2 union, 3 rectangle minus rectangle
  // Raw random corners, possibly reversed; selectClip() normalises them.
  Rect clipA, clipB, clipC;
  // Raw numbers whose meaning depends on the kind: two corners first, then corner sizes, end
  // points or a second rectangle.
  int c[8] = {};
  std::vector<Point> points;
};

// The sequence depends on the order and number of calls, so an extra draw anywhere shifts all
// later choices of the round. The comparison itself does not suffer, as the operations are drawn
// once and then replayed.
class Random {
 public:
  explicit Random(uint32_t seed) : gen_(seed) {}
  // Both bounds are included, and lo must not exceed hi.
  int in(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
  ColorRef colour() {
    // Mostly a few colours, so that the quantised depths see repeats.
    if (in(0, 2) == 0) return rgb(in(0, 255), in(0, 255), in(0, 255));
    // The last colour does not fit 5-bit channels: a red of 18 has to be rounded there, so the
    // conversion is exercised along with the exact values.
    static const ColorRef kFew[] = {rgb(0, 0, 0), rgb(255, 255, 255), rgb(255, 0, 0), rgb(0, 128, 255),
                                    rgb(18, 200, 90)};
    return kFew[in(0, 4)];
  }
  // Gives -12 to 84 for a width of 72, so shapes start or end beyond both edges and have to be
  // cut.
  int x() { return in(-12, kWidth + 12); }
  int y() { return in(-12, kHeight + 12); }
  // The corners are independent, so the rectangle may be reversed or empty; callers that need
  // order normalise it.
  Rect rect() { return Rect{x(), y(), x(), y()}; }

 private:
  std::mt19937 gen_;
};

// Fills in all fields whatever the kind, because apply() sets the whole state each time and
// randomBlit() borrows the result as the state of a copy.
Op randomOp(Random& r) {
  Op op;
  op.kind = r.in(0, 15);
  // Three quarters of the pens get style 0, the rest one of the styles 1 to 5.
  op.penStyle = r.in(0, 3) == 0 ? r.in(1, 5) : 0;
  op.penWidth = r.in(0, 4) == 0 ? r.in(2, 5) : r.in(0, 1);
  op.penColor = r.colour();
  // Half of the brushes are solid: draws 0 to 2 out of 0 to 5 give kind 0, the others pick evenly
  // from kinds 1 to 4.
  op.brushKind = r.in(0, 5) < 3 ? 0 : r.in(1, 4);
  op.hatch = r.in(0, 5);
  op.brushColor = r.colour();
  // One operation in three takes any raster operation of the range, the others plain copying.
  op.rop2 = r.in(0, 2) == 0 ? r.in(kRop2Black, kRop2White) : kRop2CopyPen;
  op.opaque = r.in(0, 1) == 0;
  op.bkColor = r.colour();
  op.textColor = r.colour();
  // Reaches below zero and past one 8-pixel tile, so the wrap-around of pattern coordinates is
  // covered on both sides.
  op.brushOrigin = Point{r.in(-9, 9), r.in(-9, 9)};
  op.clipKind = r.in(0, 3);
  op.clipA = r.rect();
  op.clipB = r.rect();
  op.clipC = r.rect();
  // A coin picks the x or y range for each number regardless of its position, so a vertical
  // coordinate can be as large as 84, well below the bottom edge.
  for (int& v : op.c) v = r.in(0, 1) ? r.x() : r.y();
  const int n = r.in(2, 6);
  for (int i = 0; i < n; ++i) op.points.push_back(Point{r.x(), r.y()});
  return op;
}

// Builds a new brush from the recorded choices on each call, so both targets get equal brushes
// without sharing one.
BrushPtr brushOf(const Op& op) {
  switch (op.brushKind) {
    case 1:
      return Brush::createHatch(static_cast<HatchStyle>(op.hatch), op.brushColor);
    case 2:
      return Brush::createNull();
    case 3: {
      // A 5 x 3 tile has sides that do not divide 8, unlike the hatches and the monochrome tile,
      // so positions must be reduced by the real tile size. The negative height stores the top row
      // first.
      auto tile = Bitmap::createDib(5, -3, 32);
      for (int i = 0; i < 15; ++i) {
        // Gives fifteen different pixels, so a shifted tile shows up. Pixel i = 7 goes to row 1,
        // column 2, which is one stride plus 8 bytes. The sum may wrap, which is defined for
        // unsigned numbers.
        const uint32_t v = 0x00102030u * uint32_t(i + 1) + op.brushColor;
        std::memcpy(tile->bits() + size_t(i / 5) * size_t(tile->stride()) + size_t(i % 5) * 4, &v, 4);
      }
      return Brush::createPattern(*tile);
    }
    case 4: {
      // Rows take two bytes each, the pattern byte first and then padding.
      const uint8_t rows[16] = {0xA5, 0, 0x3C, 0, 0xFF, 0, 0x81, 0, 0x18, 0, 0x66, 0, 0x0F, 0, 0xF0, 0};
      auto tile = Bitmap::create(8, 8, 1, rows);
      return Brush::createPattern(*tile);
    }
    default:
      return Brush::createSolid(op.brushColor);
  }
}

void selectClip(DeviceContext& dc, const Op& op) {
  if (op.clipKind == 0) {
    // The context still holds the clip of the previous operation, so having no clip must be
    // selected explicitly.
    dc.selectClipRegion(nullptr);
  } else {
    Region clip(op.clipA.normalized());
    if (op.clipKind == 2) {
      clip.combine(clip, Region(op.clipB.normalized()), RegionOp::Or);
      clip.combine(clip, Region(op.clipC.normalized()), RegionOp::Or);
    } else if (op.clipKind == 3) {
      // When the second rectangle covers the first, nothing is left and the drawing must change no
      // pixel.
      clip.combine(clip, Region(op.clipB.normalized()), RegionOp::Diff);
    }
    dc.selectClipRegion(&clip);
  }
}

// Sets pen, brush, modes, colours, origin and clip before drawing, so an operation takes over
// nothing from the one before except the pixels and the current position.
void apply(DeviceContext& dc, const Op& op) {
  dc.selectPen(Pen::create(op.penStyle, op.penWidth, op.penColor));
  dc.selectBrush(brushOf(op));
  dc.setRop2(op.rop2);
  dc.setBkMode(op.opaque ? BkMode::Opaque : BkMode::Transparent);
  dc.setBkColor(op.bkColor);
  dc.setTextColor(op.textColor);
  dc.setBrushOrigin(op.brushOrigin);
  selectClip(dc, op);
  const int* c = op.c;
  // Left, top, right and bottom are taken as drawn, so the box may be reversed. The plain fill and
  // the inversion get it that way, while the frame and the regions get it normalised.
  const Rect box{c[0], c[1], c[2], c[3]};
  switch (op.kind) {
    case 0:
    case 1:
      dc.rectangle(c[0], c[1], c[2], c[3]);
      break;
    case 2:
    case 3:
      dc.ellipse(c[0], c[1], c[2], c[3]);
      break;
    case 4:
      // The mask brings the corner sizes into 0 to 31 for negative numbers too: -12 & 31 is 20.
      dc.roundRect(c[0], c[1], c[2], c[3], c[4] & 31, c[5] & 31);
      break;
    case 5:
      // The last four numbers are two points that set the ends of the curve; they may lie
      // anywhere, inside or outside the box.
      dc.arc(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
      break;
    case 6:
      dc.pie(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
      break;
    case 7:
      dc.chord(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
      break;
    case 8:
      // Moving first makes the line independent of the current position that earlier operations
      // left.
      dc.moveTo(c[0], c[1]);
      dc.lineTo(c[2], c[3]);
      break;
    case 9:
      dc.polyline(op.points);
      break;
    case 10:
      dc.polygon(op.points);
      break;
    case 11:
      dc.fillRect(box, *brushOf(op));
      break;
    case 12:
      dc.frameRect(box.normalized(), *brushOf(op));
      break;
    case 13: {
      Region region(box.normalized());
      // Xor drops the common part of the two rectangles, so the region can have a hole or fall
      // into separate pieces.
      region.combine(region, Region(Rect{c[4], c[5], c[6], c[7]}.normalized()), RegionOp::Xor);
      dc.fillRegion(region, *brushOf(op));
      break;
    }
    case 14:
      dc.invertRect(box);
      break;
    case 15:
      dc.setPixel(c[0], c[1], op.penColor);
      break;
  }
}

// Bitmaps of every depth, filled with the same noise.
struct BitmapTargets {
  int bpp = 32;
  bool dib = true;
  // Only the pointer is kept, so the array must outlive the target; the caller in this test uses a
  // static one.
  const uint32_t* masks = nullptr;
  std::vector<uint32_t> table;
  // Null until make() runs, and replaced by each further call, so bytes() shows the target made
  // last.
  BitmapPtr bitmap;

  std::unique_ptr<DeviceContext> make() {
    // The 24-bit bitmap is top-down and the other DIBs bottom-up, so both row orders are drawn on.
    // Colour table and masks play no part for device bitmaps.
    bitmap = dib ? Bitmap::createDib(kWidth, (bpp == 24 ? -kHeight : kHeight), bpp, table, masks)
                 : Bitmap::create(kWidth, kHeight, bpp);
    // The fixed seed gives both runs the same start. Noise also shows whether raster operations
    // read the old pixels correctly, which an even background could hide.
    std::mt19937 noise(7);
    // Covers the whole buffer including any row padding, so a path that writes outside the pixels
    // of a row is noticed as well.
    for (size_t i = 0; i < bitmap->bitsSize(); ++i) bitmap->bits()[i] = uint8_t(noise());
    auto dc = DeviceContext::createCompatible(nullptr);
    dc->selectBitmap(bitmap);
    return dc;
  }
  std::vector<uint8_t> bytes() const { return {bitmap->bits(), bitmap->bits() + bitmap->bitsSize()}; }
};

BitmapTargets bitmapsOf(int bpp, bool dib, const uint32_t* masks = nullptr, std::vector<uint32_t> table = {}) {
  BitmapTargets t;
  t.bpp = bpp;
  t.dib = dib;
  t.masks = masks;
  t.table = std::move(table);
  return t;
}

// Runs the same rounds of random drawing with and without the fast paths.
// `dirty` reads a context's changed rectangle (window contexts).
void compareRounds(const std::string& name, const std::function<std::unique_ptr<DeviceContext>()>& make,
                   const std::function<std::vector<uint8_t>()>& bytes, bool dirty) {
  // Must exist before the first switch: ASSERT_EQ below returns from the function while the fast
  // paths are off.
  FastPathsOn restore;
  for (int round = 0; round < kRounds; ++round) {
    Random r(uint32_t(1000 + round));
    std::vector<Op> ops;
    for (int i = 0; i < kOpsPerRound; ++i) ops.push_back(randomOp(r));

    std::vector<Rect> dirtyFast, dirtyGeneral;
    // Switched before make(), so a context is created and used under one setting.
    gdi_detail::setFastPaths(true);
    auto fast = make();
    for (const Op& op : ops) {
      apply(*fast, op);
      // Read after each operation, which keeps entry i of the list in step with operation i and
      // lets a failure name it.
      if (dirty) dirtyFast.push_back(fast->takeDirtyRect());
    }
    // Must be copied before the second make(), which replaces the bitmap or surface that bytes()
    // reads.
    const std::vector<uint8_t> fastBytes = bytes();
    // Releases the context before make() destroys or replaces what it draws on.
    fast.reset();

    gdi_detail::setFastPaths(false);
    auto general = make();
    for (const Op& op : ops) {
      apply(*general, op);
      if (dirty) dirtyGeneral.push_back(general->takeDirtyRect());
    }
    const std::vector<uint8_t> generalBytes = bytes();
    general.reset();

    ASSERT_EQ(fastBytes.size(), generalBytes.size()) << name;
    // The size itself stands for no difference. In a 72-pixel, 32-bit row of 288 bytes, a first
    // difference at byte 300 is pixel 3 of the second stored row.
    size_t firstDiff = fastBytes.size();
    for (size_t i = 0; i < fastBytes.size(); ++i)
      if (fastBytes[i] != generalBytes[i]) {
        firstDiff = i;
        break;
      }
    EXPECT_EQ(firstDiff, fastBytes.size()) << name << ", round " << round << ": pixel bytes differ";
    // Does nothing for bitmap targets, whose lists stay empty.
    for (size_t i = 0; i < dirtyFast.size(); ++i) {
      const Rect& a = dirtyFast[i];
      const Rect& b = dirtyGeneral[i];
      EXPECT_EQ(a, b) << name << ", round " << round << ", op " << i << " (kind " << ops[i].kind
                      << "): changed (" << a.left << ',' << a.top << ',' << a.right << ',' << a.bottom
                      << ") against (" << b.left << ',' << b.top << ',' << b.right << ',' << b.bottom << ')';
    }
  }
}

TEST(GdiFastPaths, BitmapsOfEveryDepthMatchTheGeneralPath) {
  // Static because the targets keep only the pointer.
  static const uint32_t k565[] = {0xF800, 0x07E0, 0x001F};
  std::vector<uint32_t> table16, table256;
  // The steps of 0x11 spread sixteen entries over 0 to 255, red rising and green falling: entry 1
  // is 0x11EE25.
  for (uint32_t i = 0; i < 16; ++i) table16.push_back((i * 0x11u) << 16 | (255 - i * 0x11u) << 8 | (i * 37u & 0xFF));
  // Seven is odd, so green passes through all 256 values in a scattered order: entry 2 is
  // 0x020EFD.
  for (uint32_t i = 0; i < 256; ++i) table256.push_back(i << 16 | ((i * 7) & 0xFF) << 8 | (255 - i));
  std::vector<std::pair<std::string, BitmapTargets>> cases = {
      {"32-bit DIB", bitmapsOf(32, true)},
      {"24-bit DIB", bitmapsOf(24, true)},
      {"16-bit DIB 5-5-5", bitmapsOf(16, true)},
      {"16-bit DIB 5-6-5", bitmapsOf(16, true, k565)},
      {"8-bit DIB", bitmapsOf(8, true, nullptr, table256)},
      {"4-bit DIB", bitmapsOf(4, true, nullptr, table16)},
      {"1-bit DIB", bitmapsOf(1, true, nullptr, {0x00000000u, 0x00FF8000u})},
      {"32-bit device bitmap", bitmapsOf(32, false)},
      {"1-bit device bitmap", bitmapsOf(1, false)},
  };
  // Taken by reference because make() stores the bitmap in the target and bytes() must find it in
  // the same object.
  for (auto& entry : cases) {
    BitmapTargets& target = entry.second;
    compareRounds(
        entry.first, [&target] { return target.make(); }, [&target] { return target.bytes(); }, false);
  }
}

TEST(GdiFastPaths, WindowSurfacesMatchTheGeneralPathWithTheirChangedRectangles) {
  // A surface larger than the context's device area, with the device origin
  // inside it and a visible region of two rectangles.
  struct Case {
    const char* name;
    cairo_format_t format;
    Point origin;
    bool partlyVisible;
  };
  const Case cases[] = {
      {"whole RGB24 surface", CAIRO_FORMAT_RGB24, Point{0, 0}, false},
      {"ARGB32 surface with an origin", CAIRO_FORMAT_ARGB32, Point{9, 5}, false},
      {"partly visible surface", CAIRO_FORMAT_RGB24, Point{3, 4}, true},
  };
  for (const Case& k : cases) {
    // Shared by both lambdas: make() replaces it, bytes() reads it, and the end of the loop frees
    // the last one.
    cairo_surface_t* surface = nullptr;
    auto make = [&]() {
      if (surface) cairo_surface_destroy(surface);
      surface = cairo_image_surface_create(k.format, kWidth + 20, kHeight + 10);
      // Cairo wants a flush before its pixels are touched directly and a dirty mark afterwards;
      // without them it may work with stale contents.
      cairo_surface_flush(surface);
      unsigned char* data = cairo_image_surface_get_data(surface);
      // Uses cairo's stride, which may be larger than the pixels of a row need.
      const size_t size = size_t(cairo_image_surface_get_stride(surface)) * size_t(kHeight + 10);
      std::mt19937 noise(11);
      for (size_t i = 0; i < size; ++i) data[i] = uint8_t(noise());
      cairo_surface_mark_dirty(surface);
      Region visible(Rect{0, 0, kWidth + 20, kHeight + 10});
      if (k.partlyVisible) {
        visible = Region(Rect{2, 2, 40, 50});
        // The rectangles overlap between x 30 and 40, so the visible area is one piece that is not
        // a rectangle.
        visible.combine(visible, Region(Rect{30, 20, kWidth + 15, 45}), RegionOp::Or);
      }
      return DeviceContext::createForSurface(surface, k.origin, visible);
    };
    auto bytes = [&]() {
      // Brings pending drawing into the buffer before it is copied.
      cairo_surface_flush(surface);
      const unsigned char* data = cairo_image_surface_get_data(surface);
      const size_t size = size_t(cairo_image_surface_get_stride(surface)) * size_t(kHeight + 10);
      return std::vector<uint8_t>(data, data + size);
    };
    compareRounds(k.name, make, bytes, true);
    if (surface) cairo_surface_destroy(surface);
  }
}

// ---- Block transfers

constexpr int kSourceWidth = 30;
// Rows of 30 pixels end inside a byte at 1 bit per pixel, and at 24 bits their 90 bytes need
// padding in a DIB.
constexpr int kSourceHeight = 21;

// One copy between two contexts: c[0..3] the destination rectangle, c[4..5] the source corner, c[6..7]
// the source size of a stretch.
struct BlitOp {
  int kind = 0;  // 0-5 bitBlt, 6-7 transparentBlt unscaled, 8 transparentBlt stretched, 9 stretchBlt
  uint32_t rop = kRopSrcCopy;
  // applyBlit() also borrows two fields for other uses: `opaque` chooses where the transparent key
  // comes from, and `penColor` becomes the background colour of the source.
  Op state;  // clip, colours, brush, stretch mode (rop2)
  // Numbers 2 and 3 are a width and a height here, not the right and bottom edges as in Op.
  int c[8] = {};
  Point keyAt;  // the source pixel whose colour is the transparent key
};

BlitOp randomBlit(Random& r) {
  static const uint32_t kRops[] = {kRopSrcCopy, kRopSrcAnd, kRopSrcPaint, kRopSrcInvert, kRopNotSrcErase,
                                   kRopSrcNand, kRopSrcXnor, kRopNotSrcCopy, kRopMergeCopy, kRopDstInvert};
  BlitOp op;
  op.kind = r.in(0, 9);
  // A quarter of the copies take any of the 256 operation codes in the third byte, leaving the low
  // word zero: 0xB8 becomes 0x00B80000.
  op.rop = r.in(0, 3) == 0 ? uint32_t(r.in(0, 255)) << 16 : kRops[r.in(0, 9)];
  op.state = randomOp(r);
  op.c[0] = r.x(), op.c[1] = r.y();
  // One width in eight is negative, which asks for mirroring or an empty result; zero is possible
  // too.
  op.c[2] = r.in(0, 7) == 0 ? r.in(-20, -1) : r.in(0, 45);
  op.c[3] = r.in(0, 7) == 0 ? r.in(-20, -1) : r.in(0, 30);
  // The corner may lie outside the source, so copies also reach for pixels that do not exist.
  op.c[4] = r.in(-8, kSourceWidth + 4), op.c[5] = r.in(-8, kSourceHeight + 4);
  op.c[6] = r.in(-10, 40), op.c[7] = r.in(-10, 30);
  // Stays inside the source, since applyBlit() reads that pixel.
  op.keyAt = Point{r.in(0, kSourceWidth - 1), r.in(0, kSourceHeight - 1)};
  return op;
}

// `sourcePixels` is null for a window source; the transparent key is then the brush colour. Pen,
// raster operation and background mode are not set and keep the values of the new context.
void applyBlit(DeviceContext& dst, DeviceContext& src, const Bitmap* sourcePixels, const BlitOp& op) {
  const Op& st = op.state;
  dst.selectBrush(brushOf(st));
  dst.setBkColor(st.bkColor);
  dst.setTextColor(st.textColor);
  dst.setBrushOrigin(st.brushOrigin);
  // Maps the raster operation onto modes 1 to 4; a value of 13 gives 1 + 1 = 2.
  dst.setStretchBltMode(static_cast<StretchMode>(1 + st.rop2 % 4));
  src.setBkColor(st.penColor);
  selectClip(dst, st);
  const int* c = op.c;
  if (op.kind <= 5) {
    dst.bitBlt(c[0], c[1], c[2], c[3], &src, c[4], c[5], op.rop);
  } else if (op.kind <= 8) {
    // Mostly a colour the source has, sometimes one it may not store as it is.
    const ColorRef key = sourcePixels != nullptr && st.opaque ? sourcePixels->pixel(op.keyAt.x, op.keyAt.y)
                                                              : st.brushColor;
    // Unscaled copies pass the destination size as the source size too, negative values included.
    const bool stretched = op.kind == 8;
    dst.transparentBlt(c[0], c[1], c[2], c[3], &src, c[4], c[5], stretched ? c[6] : c[2], stretched ? c[7] : c[3],
                       key);
  } else {
    dst.stretchBlt(c[0], c[1], c[2], c[3], &src, c[4], c[5], c[6], c[7], op.rop);
  }
}

// A source of copies: a bitmap of a depth filled with noise, or a window surface.
struct BlitSource {
  std::string name;
  int bpp = 32;
  bool dib = true;
  const uint32_t* masks = nullptr;
  std::vector<uint32_t> table;
  // When set, a cairo surface is made and depth, table and masks are ignored.
  bool window = false;
};

// Copies from every source, with and without the kept copy of its pixels and with the fast paths on,
// against the same copies through the general per-pixel loop: the same pixel bytes and changed rectangles
// on the destination that `make` makes and `bytes` reads.
void compareBlits(const std::string& target, const std::function<std::unique_ptr<DeviceContext>()>& make,
                  const std::function<std::vector<uint8_t>()>& bytes, bool dirty) {
  static const uint32_t k565[] = {0xF800, 0x07E0, 0x001F};
  std::vector<uint32_t> table16, table256;
  for (uint32_t i = 0; i < 16; ++i) table16.push_back((i * 0x11u) << 16 | (255 - i * 0x11u) << 8);
  for (uint32_t i = 0; i < 256; ++i) table256.push_back(i << 16 | ((i * 7) & 0xFF) << 8 | (255 - i));
  const std::vector<BlitSource> sources = {
      {"32-bit DIB", 32, true, nullptr, {}, false},
      {"24-bit DIB", 24, true, nullptr, {}, false},
      {"16-bit DIB 5-6-5", 16, true, k565, {}, false},
      {"16-bit DIB 5-5-5", 16, true, nullptr, {}, false},
      {"8-bit DIB", 8, true, nullptr, table256, false},
      {"4-bit DIB", 4, true, nullptr, table16, false},
      {"1-bit DIB", 1, true, nullptr, {0x00102030u, 0x00F0E0D0u}, false},
      {"32-bit device bitmap", 32, false, nullptr, {}, false},
      {"1-bit device bitmap", 1, false, nullptr, {}, false},
      {"window surface", 32, false, nullptr, {}, true},
  };
  // The last pass leaves the fast paths off, so this is what turns them on again at the end.
  FastPathsOn restore;
  for (const BlitSource& source : sources) {
    cairo_surface_t* surface = nullptr;
    for (int round = 0; round < 6; ++round) {
      // The seed does not depend on the source, so all sources go through the same copies in a
      // given round.
      Random r(uint32_t(5000 + round));
      std::vector<BlitOp> ops;
      for (int i = 0; i < kOpsPerRound; ++i) ops.push_back(randomBlit(r));
      // Indexed by pass; entry 2, from the general loop, is the reference for the other two.
      std::vector<std::vector<uint8_t>> results;
      std::vector<std::vector<Rect>> changed;
      // Fast paths with the kept copy, fast paths without it, the general loop.
      for (int pass = 0; pass < 3; ++pass) {
        gdi_detail::setFastPaths(pass < 2);
        // Restarted in each pass, so the three passes copy from equal pixels, while the rounds
        // differ.
        std::mt19937 noise(uint32_t(31 + round));
        std::unique_ptr<DeviceContext> src;
        BitmapPtr pixels;
        if (source.window) {
          if (surface) cairo_surface_destroy(surface);
          surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSourceWidth + 6, kSourceHeight + 4);
          cairo_surface_flush(surface);
          unsigned char* data = cairo_image_surface_get_data(surface);
          for (size_t i = 0; i < size_t(cairo_image_surface_get_stride(surface)) * (kSourceHeight + 4); ++i)
            data[i] = uint8_t(noise());
          cairo_surface_mark_dirty(surface);
          // With the origin at (4, 3), the 30 x 21 source area fits into the 36 x 25 surface, and
          // noise around it can be reached by copies that leave that area.
          src = DeviceContext::createForSurface(surface, Point{4, 3},
                                                Region(Rect{0, 0, kSourceWidth + 6, kSourceHeight + 4}));
        } else {
          pixels = source.dib ? Bitmap::createDib(kSourceWidth, source.bpp == 24 ? -kSourceHeight : kSourceHeight,
                                                  source.bpp, source.table, source.masks)
                              : Bitmap::create(kSourceWidth, kSourceHeight, source.bpp);
          for (size_t i = 0; i < pixels->bitsSize(); ++i) pixels->bits()[i] = uint8_t(noise());
          // Asked for once the noise is in place, as nothing here writes to the bits afterwards.
          // Pass 1 uses the same pixels without it.
          if (pass == 0) pixels->keepRgbCopy();
          src = DeviceContext::createCompatible(nullptr);
          src->selectBitmap(pixels);
        }
        auto dst = make();
        std::vector<Rect> rects;
        for (const BlitOp& op : ops) {
          applyBlit(*dst, *src, pixels.get(), op);
          if (dirty) rects.push_back(dst->takeDirtyRect());
        }
        // Copies only read the source, so the kept copy must survive them; if it were dropped,
        // pass 0 would silently test the same as pass 1. Sources of 32 bits are exempt.
        if (pixels && pass == 0 && source.bpp != 32) {
          EXPECT_NE(pixels->rgbCopy(), nullptr) << source.name << ": the copies left the kept copy";
        }
        results.push_back(bytes());
        changed.push_back(std::move(rects));
      }
      for (int pass = 0; pass < 2; ++pass) {
        const std::string what = target + " from " + source.name + (pass == 0 ? " (kept copy)" : "") +
                                 ", round " + std::to_string(round);
        // Comparing inside EXPECT_TRUE keeps a failure to its label instead of printing thousands
        // of bytes.
        EXPECT_TRUE(results[size_t(pass)] == results[2]) << what << ": pixel bytes differ";
        EXPECT_TRUE(changed[size_t(pass)] == changed[2]) << what << ": changed rectangles differ";
      }
    }
    if (surface) cairo_surface_destroy(surface);
  }
}

TEST(GdiFastPaths, BlitsMatchTheGeneralPath) {
  std::vector<uint32_t> table256;
  // Odd factors send red and green through all 256 values in different orders, and the table
  // differs from the 8-bit source's, so indices cannot simply be copied: entry 20 is 0x046414.
  for (uint32_t i = 0; i < 256; ++i) table256.push_back((i * 13 & 0xFF) << 16 | (i * 5 & 0xFF) << 8 | i);
  std::vector<std::pair<std::string, BitmapTargets>> cases = {
      {"32-bit DIB", bitmapsOf(32, true)},
      {"24-bit DIB", bitmapsOf(24, true)},
      {"16-bit DIB 5-5-5", bitmapsOf(16, true)},
      {"8-bit DIB", bitmapsOf(8, true, nullptr, table256)},
      {"1-bit device bitmap", bitmapsOf(1, false)},
  };
  for (auto& entry : cases) {
    BitmapTargets& target = entry.second;
    compareBlits(
        entry.first, [&target] { return target.make(); }, [&target] { return target.bytes(); }, false);
  }
  // A window surface with an origin and a visible region of two rectangles, whose changed rectangles count.
  cairo_surface_t* surface = nullptr;
  auto make = [&]() {
    if (surface) cairo_surface_destroy(surface);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth + 20, kHeight + 10);
    cairo_surface_flush(surface);
    // An even fill is enough here, as the noise comes from the sources; it sets the alpha bytes
    // too.
    std::memset(cairo_image_surface_get_data(surface), 0x5A,
                size_t(cairo_image_surface_get_stride(surface)) * size_t(kHeight + 10));
    cairo_surface_mark_dirty(surface);
    Region visible(Rect{2, 2, 40, 50});
    visible.combine(visible, Region(Rect{30, 20, kWidth + 15, 45}), RegionOp::Or);
    return DeviceContext::createForSurface(surface, Point{3, 4}, visible);
  };
  auto bytes = [&]() {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    return std::vector<uint8_t>(data, data + size_t(cairo_image_surface_get_stride(surface)) * size_t(kHeight + 10));
  };
  compareBlits("window surface", make, bytes, true);
  if (surface) cairo_surface_destroy(surface);
}

}  // namespace gdi_fast_paths_test
