/*
 * Reads, writes and paints pixels in memory at 1 to 32 bits each. A view made by viewOf hides
 * depth, row order and colour table, so the code above it deals in rgb words. A paint gives the
 * colour at a device pixel, a ROP2 mixes it with what is there, and the view stores the result.
 * The painting functions differ in how they describe a shape but share one frame: the shape's box
 * is cut to the view, then to each clip rectangle, and the touched parts are united and returned.
 * That result is coarse: clipped boxes, not exact pixels.
 */
#include "platform/gdi/pixels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace platform::gdi_detail {
namespace {

// Goes through memcpy because a byte pointer into a row may not be aligned or typed for a uint32_t
// access.
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The % of C++ takes the sign of v, so left of or above a pattern origin it would give a negative
// index: -3 % 8 is -3, which becomes 5 here. m must be positive.
inline int positiveMod(int v, int m) {
  int r = v % m;
  return r < 0 ? r + m : r;
}

// Stands alone and guards no other data, so relaxed loads and stores are enough.
std::atomic<bool> g_fastPaths{true};

// Refills the low bits with the top ones so that the ends of the range stay exact: 31 gives 248 |
// 7 = 255, where a plain shift would stop at 248.
uint32_t expand5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t expand6(uint32_t v) { return (v << 2) | (v >> 4); }

// Squared distance over the three colour bytes; the top byte does not count. The largest value is
// 3 * 255 * 255 = 195075, so int cannot overflow.
uint32_t distance2(uint32_t a, uint32_t b) {
  int dr = int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF);
  int dg = int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF);
  int db = int(a & 0xFF) - int(b & 0xFF);
  return uint32_t(dr * dr + dg * dg + db * db);
}

// px and py must already be reduced to 0..7. As y grows downwards, px == py runs from top left to
// bottom right, and px + py == 7 from bottom left to top right.
bool hatchBit(HatchStyle style, int px, int py) {
  switch (style) {
    case HatchStyle::Horizontal:
      return py == 0;
    case HatchStyle::Vertical:
      return px == 0;
    case HatchStyle::ForwardDiagonal:
      return px == py;
    case HatchStyle::BackwardDiagonal:
      return px + py == 7;
    case HatchStyle::Cross:
      return px == 0 || py == 0;
    case HatchStyle::DiagonalCross:
      return px == py || px + py == 7;
  }
  return false;
}

}  // namespace

// Linear search with a memory of the last answer, since neighbouring pixels often share a colour.
// On equal distances the lower index wins, and an empty table gives 0. The memory is written
// although the method is const, so one view must not be used by two threads at once, and its table
// must not change after a lookup.
int PixelView::nearestIndex(uint32_t rgb) const {
  rgb &= kRgbMask;
  // The initial lastRgb_ has its top byte set, which a masked colour never has, so the first call
  // cannot hit by accident.
  if (rgb == lastRgb_) return lastIndex_;
  int best = 0;
  uint32_t bestDistance = 0xFFFFFFFFu;
  for (int i = 0; i < colorCount; ++i) {
    uint32_t d = distance2(rgb, colors[i] & kRgbMask);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) break;
    }
  }
  lastRgb_ = rgb;
  lastIndex_ = best;
  return best;
}

// Does no bounds check: x and y must lie inside the view. An unsupported depth reads as black.
uint32_t PixelView::read(int x, int y) const {
  const uint8_t* r = row(y);
  switch (bpp) {
    case 32:
      return load32(r + size_t(x) * 4) & kRgbMask;
    case 24: {
      const uint8_t* p = r + size_t(x) * 3;
      // Blue comes first in memory: the bytes 33 22 11 (hex) give 0x112233.
      return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
    case 16: {
      const uint8_t* p = r + size_t(x) * 2;
      uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8;
      if (is565) return expand5((w >> 11) & 31) << 16 | expand6((w >> 5) & 63) << 8 | expand5(w & 31);
      return expand5((w >> 10) & 31) << 16 | expand5((w >> 5) & 31) << 8 | expand5(w & 31);
    }
    case 8: {
      int i = r[x];
      // Pixel data may hold an index past the end of a short table; it reads as black instead of
      // reading beyond the table.
      return i < colorCount ? colors[i] & kRgbMask : 0;
    }
    case 4: {
      // The left pixel of a pair is in the high half of the byte: x = 4 reads the high half of
      // r[2], x = 5 the low half.
      int i = (r[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
      return i < colorCount ? colors[i] & kRgbMask : 0;
    }
    case 1: {
      // The leftmost pixel is the top bit: x = 10 is in byte 1, shifted down by 7 - 2 = 5.
      int bit = (r[x >> 3] >> (7 - (x & 7))) & 1;
      if (monoDevice) return bit ? kWhite : 0;
      return bit < colorCount ? colors[bit] & kRgbMask : 0;
    }
  }
  return 0;
}

// Const because it changes the memory behind the view, not the view's own description. As in
// read(), the caller keeps x and y in range. Depths below 8 bits change only part of a byte and
// must preserve the neighbours in it.
void PixelView::write(int x, int y, uint32_t rgb) const {
  uint8_t* r = row(y);
  rgb &= kRgbMask;
  switch (bpp) {
    case 32:
      store32(r + size_t(x) * 4, rgb | alpha);
      return;
    case 24: {
      uint8_t* p = r + size_t(x) * 3;
      p[0] = uint8_t(rgb);
      p[1] = uint8_t(rgb >> 8);
      p[2] = uint8_t(rgb >> 16);
      return;
    }
    case 16: {
      uint32_t red = (rgb >> 16) & 0xFF, green = (rgb >> 8) & 0xFF, blue = rgb & 0xFF;
      // Drops the low bits without rounding, which quantize() has to repeat exactly. Pure red
      // gives 31 << 11 = 0xF800 in 565 and 31 << 10 = 0x7C00 in 555.
      uint32_t w = is565 ? ((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3))
                         : ((red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3));
      uint8_t* p = r + size_t(x) * 2;
      p[0] = uint8_t(w);
      p[1] = uint8_t(w >> 8);
      return;
    }
    case 8:
      r[x] = uint8_t(nearestIndex(rgb));
      return;
    case 4: {
      int i = nearestIndex(rgb) & 15;
      uint8_t& b = r[x >> 1];
      b = (x & 1) ? uint8_t((b & 0xF0) | i) : uint8_t((b & 0x0F) | (i << 4));
      return;
    }
    case 1: {
      // Without a table, white wins when it is nearer than black, which comes down to red + green
      // + blue being at least 383: 0x808080 (sum 384) turns white, 0x7F7F7F (sum 381) black. A tie
      // is impossible, as it would need a sum of 382.5.
      int bit = monoDevice ? (distance2(rgb, kWhite) < distance2(rgb, 0) ? 1 : 0) : (nearestIndex(rgb) & 1);
      uint8_t mask = uint8_t(0x80 >> (x & 7));
      uint8_t& b = r[x >> 3];
      b = bit ? uint8_t(b | mask) : uint8_t(b & ~mask);
      return;
    }
  }
}

// Computes the stored colour without touching memory, so each case has to mirror the conversions
// in write() and read().
uint32_t PixelView::quantize(uint32_t rgb) const {
  rgb &= kRgbMask;
  switch (bpp) {
    case 32:
    case 24:
      return rgb;
    case 16: {
      uint32_t red = (rgb >> 16) & 0xFF, green = (rgb >> 8) & 0xFF, blue = rgb & 0xFF;
      if (is565) return expand5(red >> 3) << 16 | expand6(green >> 2) << 8 | expand5(blue >> 3);
      return expand5(red >> 3) << 16 | expand5(green >> 3) << 8 | expand5(blue >> 3);
    }
    case 1:
      if (monoDevice) return distance2(rgb, kWhite) < distance2(rgb, 0) ? kWhite : 0;
      [[fallthrough]];
    default: {
      // Without a table there is no entry to look up, and read() gives black for every index too.
      if (colorCount == 0) return 0;
      return colors[nearestIndex(rgb)] & kRgbMask;
    }
  }
}

// The view holds bare pointers to the pixels and the colour table, so both must outlive it. A
// bitmap without bits gives a default view, for which valid() is false. The const_cast lets one
// type serve reading and writing; whoever passes a const bitmap must only read through the result.
PixelView viewOf(const Bitmap& bitmap) {
  PixelView v;
  if (bitmap.bitsSize() == 0) return v;
  auto* bits = const_cast<uint8_t*>(bitmap.bits());
  v.width = bitmap.width();
  v.height = bitmap.height();
  v.bpp = bitmap.bitsPerPixel();
  if (bitmap.topDown()) {
    v.row0 = bits;
    v.stride = bitmap.stride();
  } else {
    // Bottom-up bitmaps store the top row last. With height 3 and stride 8, row0 is bits + 16 and
    // the stride -8, so that row(2) lands on bits + 0.
    v.row0 = bits + ptrdiff_t(bitmap.height() - 1) * bitmap.stride();
    v.stride = -ptrdiff_t(bitmap.stride());
  }
  v.colors = bitmap.colorTable().data();
  v.colorCount = int(bitmap.colorTable().size());
  v.is565 = bitmap.is565();
  v.monoDevice = !bitmap.isDib() && bitmap.bitsPerPixel() == 1;
  return v;
}

// The cast picks the const overload; without it the function would call itself forever.
PixelView viewOf(Bitmap& bitmap) { return viewOf(static_cast<const Bitmap&>(bitmap)); }

// The frequent operations are answered directly; the rest go through the truth table below. All
// results are masked, because ~ would otherwise set the top byte.
uint32_t applyRop2(int rop, uint32_t p, uint32_t d) {
  switch (rop) {
    case kRop2CopyPen:
      return p & kRgbMask;
    case kRop2XorPen:
      return (p ^ d) & kRgbMask;
    case kRop2Not:
      return ~d & kRgbMask;
    case kRop2Nop:
      return d & kRgbMask;
    default:
      break;
  }
  // rop counts from 1, and rop - 1 is a truth table with one bit per combination of pen and
  // destination. For rop 15, idx is 14 = 8 + 4 + 2, which joins p & d, p & ~d and ~p & d into p |
  // d.
  int idx = rop - 1;
  uint32_t r = 0;
  if (idx & 8) r |= p & d;
  if (idx & 4) r |= p & ~d;
  if (idx & 2) r |= ~p & d;
  if (idx & 1) r |= ~p & ~d;
  return r & kRgbMask;
}

uint32_t applyRop3(uint8_t rop, uint32_t pat, uint32_t src, uint32_t dst) {
  switch (rop) {
    case 0xCC:
      return src & kRgbMask;
    case 0xF0:
      return pat & kRgbMask;
    case 0x00:
      return 0;
    case 0xFF:
      return kWhite;
    case 0x55:
      return ~dst & kRgbMask;
    case 0x88:
      return src & dst & kRgbMask;
    case 0xEE:
      return (src | dst) & kRgbMask;
    case 0x66:
      return (src ^ dst) & kRgbMask;
    default:
      break;
  }
  // Bit i of rop is the result for pattern = i & 4, source = i & 2, destination = i & 1, and each
  // set bit adds its term for all 24 colour bits at once. 0x5A has bits 1, 3, 4 and 6, where
  // exactly one of pattern and destination is set, so it yields pat ^ dst.
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (!((rop >> i) & 1)) continue;
    r |= ((i & 4) ? pat : ~pat) & ((i & 2) ? src : ~src) & ((i & 1) ? dst : ~dst);
  }
  return r & kRgbMask;
}

void Mask::setSpan(int y, int x0, int x1) {
  if (y < box.top || y >= box.bottom) return;
  if (x0 < box.left) x0 = box.left;
  // x1 is inclusive, so the last allowed value is one less than the exclusive right edge.
  if (x1 >= box.right) x1 = box.right - 1;
  // Has to come before the memset: a reversed span would turn into a huge size_t length.
  if (x1 < x0) return;
  std::memset(&bits[size_t(y - box.top) * size_t(box.width()) + size_t(x0 - box.left)], 1,
              size_t(x1 - x0 + 1));
}

void setFastPaths(bool on) { g_fastPaths.store(on, std::memory_order_relaxed); }
bool fastPaths() { return g_fastPaths.load(std::memory_order_relaxed); }

void Mask::subtract(const Mask& other) {
  // Inside the common box both masks can be indexed directly, although their widths and corners
  // differ.
  const Rect r = box.intersect(other.box);
  if (r.isEmpty()) return;
  if (!fastPaths()) {
    // The general path, against which the row loop below can be compared.
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (other.test(x, y)) clearAt(x, y);
    return;
  }
  // Row by row over the common box; the loop vectorises.
  const size_t w = size_t(box.width()), ow = size_t(other.box.width()), n = size_t(r.width());
  for (int y = r.top; y < r.bottom; ++y) {
    uint8_t* d = &bits[size_t(y - box.top) * w + size_t(r.left - box.left)];
    const uint8_t* s = &other.bits[size_t(y - other.box.top) * ow + size_t(r.left - other.box.left)];
    // Stores to d[i] in either case instead of branching around the store, which keeps the loop
    // free of jumps. Other non-zero values in d stay as they are.
    for (size_t i = 0; i < n; ++i) d[i] = s[i] ? uint8_t(0) : d[i];
  }
}

// On false, out is left unset, so callers must skip the pixel and not use the colour.
bool Paint::at(int x, int y, uint32_t& out) const {
  switch (kind) {
    case Kind::Solid:
      out = color;
      return true;
    case Kind::Hatch:
      // Counting from the origin instead of the shape's corner makes separately painted areas line
      // up in one continuous hatch.
      if (hatchBit(brush->hatch(), positiveMod(x - originX, 8), positiveMod(y - originY, 8))) {
        out = color;
        return true;
      }
      if (!opaque) return false;
      out = background;
      return true;
    case Kind::Pattern: {
      int w = brush->patternWidth(), h = brush->patternHeight();
      uint32_t v = brush->pattern()[size_t(positiveMod(y - originY, h)) * size_t(w) +
                                    size_t(positiveMod(x - originX, w))];
      // In a monochrome pattern a zero takes the text colour and any other value the background
      // colour; a coloured pattern already holds rgb words.
      out = brush->patternMonochrome() ? (v ? background : foreground) : v;
      return true;
    }
    case Kind::None:
      return false;
  }
  return false;
}

// The paint keeps the brush pointer for its hatch or pattern, so the brush must live as long as
// the paint. Colours are copied now: later changes of text or background colour do not reach it.
// bkOpaque matters for hatches only.
Paint paintOf(const Brush* brush, uint32_t textRgb, uint32_t bkRgb, bool bkOpaque, Point origin) {
  Paint p;
  if (!brush) return p;
  p.brush = brush;
  p.originX = origin.x;
  p.originY = origin.y;
  switch (brush->style()) {
    case BrushStyle::Solid:
      p.kind = Paint::Kind::Solid;
      p.color = toRgb(brush->color());
      break;
    case BrushStyle::Hatched:
      p.kind = Paint::Kind::Hatch;
      p.color = toRgb(brush->color());
      p.background = bkRgb;
      p.opaque = bkOpaque;
      break;
    case BrushStyle::Pattern:
      // Leaves the kind at None, since Paint::at would otherwise divide by a zero size in
      // positiveMod.
      if (brush->patternWidth() <= 0 || brush->patternHeight() <= 0) break;
      p.kind = Paint::Kind::Pattern;
      p.foreground = textRgb;
      p.background = bkRgb;
      break;
    case BrushStyle::Null:
      break;
  }
  return p;
}

Paint solidPaint(uint32_t rgb) {
  Paint p;
  p.kind = Paint::Kind::Solid;
  p.color = rgb & kRgbMask;
  return p;
}

namespace {

// The origin is where device (0, 0) lies in the view. With origin (10, 5) and a view of 100 x 50,
// the device range is -10..90 by -5..45, ends exclusive.
Rect viewBoundsInDevice(const Target& t) {
  return Rect{-t.origin.x, -t.origin.y, t.view.width - t.origin.x, t.view.height - t.origin.y};
}

// The general per-pixel path. covered(x, y) is asked only for pixels inside the area, the view and
// the clip, so a callback may index a mask over that area without checks of its own.
template <typename Covered>
Rect paintArea(const Target& t, const Rect& area, const Paint& paint, int rop2, Covered covered) {
  Rect changed;
  if (paint.kind == Paint::Kind::None || !t.view.valid() || !t.clip || rop2 == kRop2Nop) return changed;
  const Rect limit = area.intersect(viewBoundsInDevice(t));
  if (limit.isEmpty()) return changed;
  const bool fast32 = t.view.bpp == 32 && paint.kind == Paint::Kind::Solid && rop2 == kRop2CopyPen;
  const uint32_t solid = (paint.color & kRgbMask) | t.view.alpha;
  for (const Rect& cr : t.clip->rects()) {
    Rect r = cr.intersect(limit);
    if (r.isEmpty()) continue;
    bool any = false;
    for (int y = r.top; y < r.bottom; ++y) {
      uint8_t* row = t.view.row(y + t.origin.y);
      for (int x = r.left; x < r.right; ++x) {
        if (!covered(x, y)) continue;
        // Set before the paint is asked: a covered pixel counts as changed even if it falls into
        // an unpainted hatch gap. The run-based functions keep the same rule.
        any = true;
        if (fast32) {
          store32(row + size_t(x + t.origin.x) * 4, solid);
          continue;
        }
        uint32_t c;
        if (!paint.at(x, y, c)) continue;
        const int vx = x + t.origin.x, vy = y + t.origin.y;
        if (rop2 == kRop2CopyPen) {
          t.view.write(vx, vy, c);
        } else {
          t.view.write(vx, vy, applyRop2(rop2, c, t.view.read(vx, vy)));
        }
      }
    }
    if (any) changed = changed.unite(r);
  }
  return changed;
}

// Eight bytes as a little-endian word: byte k is bits 8k to 8k + 7, so that the lowest flagged bit
// names the first such byte.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Index of the first set byte of p[i, n), n when there is none.
size_t nextSet(const uint8_t* p, size_t i, size_t n) {
  while (i + 8 <= n) {
    uint64_t v;
    // The copy allows p + i to have any alignment, and the loop condition keeps all eight bytes
    // inside the row.
    std::memcpy(&v, p + i, 8);
    if (v != 0) {
      // If byte 3 is the first non-zero one and holds 1, the lowest set bit is bit 24, and 24 / 8
      // = 3.
      if constexpr (kLittleEndian) return i + size_t(std::countr_zero(v) / 8);
      // On other byte orders the byte loop below finds the position within the next eight bytes.
      break;
    }
    i += 8;
  }
  while (i < n && p[i] == 0) ++i;
  return i;
}

// Index of the first clear byte of p[i, n), n when there is none.
size_t nextClear(const uint8_t* p, size_t i, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  while (i + 8 <= n) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    // The high bit of every zero byte, and of bytes above one that borrowed from it: the lowest is the
    // first zero byte.
    const uint64_t zeros = (v - kOnes) & ~v & kHighs;
    if (zeros != 0) {
      // For the bytes 1, 0 the lowest flag is bit 15, and 15 / 8 = 1, the index of the zero.
      if constexpr (kLittleEndian) return i + size_t(std::countr_zero(zeros) / 8);
      break;
    }
    i += 8;
  }
  while (i < n && p[i] != 0) ++i;
  return i;
}

// Paints runs of pixels of one row; the same pixels and colours as the
// general per-pixel loop of paintArea.
class SpanPainter {
 public:
  // Keeps references, so target and paint must outlive the painter. The mode is settled once here
  // instead of for each pixel.
  SpanPainter(const Target& t, const Paint& paint, int rop2) : t_(t), paint_(paint), rop2_(rop2) {
    if (t.view.bpp == 32 && paint.kind == Paint::Kind::Solid)
      mode_ = rop2 == kRop2CopyPen ? Mode::Fill32 : Mode::Rop32;
    solid_ = (paint.color & kRgbMask) | t.view.alpha;
  }

  // Device pixels x0 to x1 (exclusive) of device row y. The solid fill of 32-bit pixels is inline: most
  // spans are short.
  void operator()(int y, int x0, int x1) const {
    if (mode_ != Mode::Fill32) return other(y, x0, x1);
    // Nothing is clipped here: callers pass spans already cut to the view and the clip.
    uint8_t* p = t_.view.row(y + t_.origin.y) + size_t(x0 + t_.origin.x) * 4;
    for (int x = x0; x < x1; ++x, p += 4) store32(p, solid_);
  }

 private:
  // Kept out of line so that the short fill loop above stays small where it is inlined.
  [[gnu::noinline]] void other(int y, int x0, int x1) const {
    const int vy = y + t_.origin.y;
    uint8_t* row = t_.view.row(vy);
    switch (mode_) {
      case Mode::Fill32:
        break;
      case Mode::Rop32: {
        uint8_t* p = row + size_t(x0 + t_.origin.x) * 4;
        // Does by hand what read() and write() do at 32 bits: the old top byte is masked off
        // before the operation and the view's alpha put in afterwards.
        const uint32_t alpha = t_.view.alpha;
        for (int x = x0; x < x1; ++x, p += 4)
          store32(p, applyRop2(rop2_, paint_.color, load32(p) & kRgbMask) | alpha);
        return;
      }
      case Mode::General:
        break;
    }
    for (int x = x0; x < x1; ++x) {
      uint32_t c;
      if (!paint_.at(x, y, c)) continue;
      const int vx = x + t_.origin.x;
      if (rop2_ == kRop2CopyPen) {
        t_.view.write(vx, vy, c);
      } else {
        t_.view.write(vx, vy, applyRop2(rop2_, c, t_.view.read(vx, vy)));
      }
    }
  }

  enum class Mode { Fill32, Rop32, General };
  const Target& t_;
  const Paint& paint_;
  int rop2_;
  Mode mode_ = Mode::General;
  uint32_t solid_ = 0;
};

// The same early exit as in paintArea; if the two differed, the fast and general paths would
// report different changes.
bool paintsNothing(const Target& t, const Paint& paint, int rop2) {
  return paint.kind == Paint::Kind::None || !t.view.valid() || !t.clip || rop2 == kRop2Nop;
}

// paintMask by runs of set mask bytes.
Rect paintMaskRuns(const Target& t, const Mask& mask, const Paint& paint, int rop2) {
  Rect changed;
  if (paintsNothing(t, paint, rop2)) return changed;
  const Rect limit = mask.box.intersect(viewBoundsInDevice(t));
  if (limit.isEmpty()) return changed;
  const SpanPainter paintSpan(t, paint, rop2);
  const size_t w = size_t(mask.box.width());
  for (const Rect& cr : t.clip->rects()) {
    const Rect r = cr.intersect(limit);
    if (r.isEmpty()) continue;
    const size_t n = size_t(r.width());
    bool any = false;
    for (int y = r.top; y < r.bottom; ++y) {
      // m starts at the left edge of r, so the indexes below count from r.left, and runs end at
      // the clip edge because the search stops at n.
      const uint8_t* m = &mask.bits[size_t(y - mask.box.top) * w + size_t(r.left - mask.box.left)];
      // Alternates between the two searches: the bytes 0 1 1 0 1 give the runs [1, 3) and [4, 5).
      for (size_t i = nextSet(m, 0, n); i < n; i = nextSet(m, i, n)) {
        const size_t j = nextClear(m, i, n);
        paintSpan(y, r.left + int(i), r.left + int(j));
        any = true;
        i = j;
      }
    }
    if (any) changed = changed.unite(r);
  }
  return changed;
}

}  // namespace

Rect paintMask(const Target& t, const Mask& mask, const Paint& paint, int rop2) {
  if (mask.empty()) return {};
  if (fastPaths()) return paintMaskRuns(t, mask, paint, rop2);
  const size_t w = size_t(mask.box.width());
  const uint8_t* bits = mask.bits.data();
  const int left = mask.box.left, top = mask.box.top;
  return paintArea(t, mask.box, paint, rop2,
                   [&](int x, int y) { return bits[size_t(y - top) * w + size_t(x - left)] != 0; });
}

Rect paintRuns(const Target& t, const RowRuns& runs, const Paint& paint, int rop2) {
  Rect changed;
  if (runs.box.isEmpty() || paintsNothing(t, paint, rop2)) return changed;
  const Rect limit = runs.box.intersect(viewBoundsInDevice(t));
  if (limit.isEmpty()) return changed;
  const SpanPainter paintSpan(t, paint, rop2);
  // The rows may cover less or more than the box, so y is limited by both below.
  const int runsBottom = runs.top + int(runs.rows.size());
  for (const Rect& cr : t.clip->rects()) {
    const Rect r = cr.intersect(limit);
    if (r.isEmpty()) continue;
    bool any = false;
    for (int y = std::max(r.top, runs.top), y1 = std::min(r.bottom, runsBottom); y < y1; ++y) {
      const auto& row = runs.rows[size_t(y - runs.top)];
      // The two runs of a row must not overlap: with an inverting operation a pixel painted twice
      // would return to its old value.
      for (int k = 0; k < 4; k += 2) {
        const int x0 = std::max(row[size_t(k)], r.left);
        // Turns the inclusive end into an exclusive one. The sum is made in 64 bits, as adding 1
        // to the largest int would overflow.
        const int x1 = int(std::min<int64_t>(int64_t(row[size_t(k) + 1]) + 1, r.right));
        if (x0 >= x1) continue;
        paintSpan(y, x0, x1);
        any = true;
      }
    }
    if (any) changed = changed.unite(r);
  }
  return changed;
}

namespace {

// The frame of the painting over a box: for each clip rectangle the part of the box inside it and the
// target, r, where paintIn(r, paintSpan) paints and says whether it painted anything (then r counts as
// changed).
template <typename PaintIn>
Rect paintClipped(const Target& t, const Rect& box, const Paint& paint, int rop2, PaintIn paintIn) {
  Rect changed;
  if (box.isEmpty() || paintsNothing(t, paint, rop2)) return changed;
  const Rect limit = box.intersect(viewBoundsInDevice(t));
  if (limit.isEmpty()) return changed;
  const SpanPainter paintSpan(t, paint, rop2);
  for (const Rect& cr : t.clip->rects()) {
    const Rect r = cr.intersect(limit);
    // paintIn runs once per clip rectangle, so it must not use up its shape on the first call.
    if (!r.isEmpty() && paintIn(r, paintSpan)) changed = changed.unite(r);
  }
  return changed;
}

}  // namespace

Rect paintPixels(const Target& t, const Rect& box, std::span<const Point> pixels, const Paint& paint, int rop2) {
  return paintClipped(t, box, paint, rop2, [&](const Rect& r, const SpanPainter& paintSpan) {
    bool any = false;
    for (const Point& p : pixels) {
      // The list is scanned again for each clip rectangle; this test picks the points belonging to
      // the current one.
      if (!r.contains(p.x, p.y)) continue;
      paintSpan(p.y, p.x, p.x + 1);
      any = true;
    }
    return any;
  });
}

Rect paintRectsIn(const Target& t, const Rect& box, std::span<const Rect> rects, const Paint& paint, int rop2) {
  return paintClipped(t, box, paint, rop2, [&](const Rect& r, const SpanPainter& paintSpan) {
    bool any = false;
    for (const Rect& q : rects) {
      // Cutting to r first keeps the spans valid for the painter. Overlapping input rectangles
      // would be painted twice, which shows with inverting operations.
      const Rect p = r.intersect(q);
      if (p.isEmpty()) continue;
      for (int y = p.top; y < p.bottom; ++y) paintSpan(y, p.left, p.right);
      any = true;
    }
    return any;
  });
}

Rect paintRect(const Target& t, const Rect& rect, const Paint& paint, int rop2) {
  if (!fastPaths()) return paintArea(t, rect, paint, rop2, [](int, int) { return true; });
  Rect changed;
  if (paintsNothing(t, paint, rop2)) return changed;
  const Rect limit = rect.intersect(viewBoundsInDevice(t));
  if (limit.isEmpty()) return changed;
  const SpanPainter paintSpan(t, paint, rop2);
  for (const Rect& cr : t.clip->rects()) {
    const Rect r = cr.intersect(limit);
    if (r.isEmpty()) continue;
    for (int y = r.top; y < r.bottom; ++y) paintSpan(y, r.left, r.right);
    // Needs no flag: a non-empty r is fully covered, so it always counts as changed.
    changed = changed.unite(r);
  }
  return changed;
}

}  // namespace platform::gdi_detail
