// Pens, brushes, bitmaps, palettes, regions and the stock objects.
#include <algorithm>
#include <cstring>

#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/pixels.h"

namespace platform {

using gdi_detail::kRgbMask;
using gdi_detail::viewOf;

// ---------------------------------------------------------------------------
// Pens and brushes

PenPtr Pen::create(PenStyle style, int width, ColorRef color) {
  // A style that matches no enumerator, such as one cast from a stray integer, is replaced by
  // Solid, so a pen made here holds a style that drawing code can switch on.
  switch (style) {
    case PenStyle::Solid:
    case PenStyle::Dash:
    case PenStyle::Dot:
    case PenStyle::DashDot:
    case PenStyle::DashDotDot:
    case PenStyle::Null:
      break;
    default:
      style = PenStyle::Solid;
  }
  // A width of -3 becomes 0 and one of 5000 becomes 4096; no width is refused.
  return std::make_shared<Pen>(style, std::clamp(width, 0, 4096), color);
}

BrushPtr Brush::createSolid(ColorRef color) {
  auto b = std::make_shared<Brush>();
  b->style_ = BrushStyle::Solid;
  b->color_ = color;
  return b;
}

BrushPtr Brush::createHatch(HatchStyle hatch, ColorRef color) {
  auto b = std::make_shared<Brush>();
  b->style_ = BrushStyle::Hatched;
  b->color_ = color;
  // Hatch values outside 0..5 fall back to Horizontal instead of failing.
  b->hatch_ = (int(hatch) >= 0 && int(hatch) <= 5) ? hatch : HatchStyle::Horizontal;
  return b;
}

// Copies the pixels into the brush, so the bitmap may change or go away afterwards. Null for a
// bitmap without size or pixels.
BrushPtr Brush::createPattern(const Bitmap& bitmap) {
  if (bitmap.width() <= 0 || bitmap.height() <= 0 || bitmap.bitsSize() == 0) return nullptr;
  auto b = std::make_shared<Brush>();
  b->style_ = BrushStyle::Pattern;
  b->patternWidth_ = bitmap.width();
  b->patternHeight_ = bitmap.height();
  // Just a 1-bit device bitmap counts as mono, and its pattern then holds 0 or 1 per pixel instead
  // of a colour. A 1-bit DIB has a colour table, so its pixels are stored as the view reads them.
  b->patternMono_ = !bitmap.isDib() && bitmap.bitsPerPixel() == 1;
  auto view = viewOf(bitmap);
  b->pattern_.resize(size_t(bitmap.width()) * size_t(bitmap.height()));
  for (int y = 0; y < bitmap.height(); ++y)
    for (int x = 0; x < bitmap.width(); ++x) {
      uint32_t v = view.read(x, y);
      b->pattern_[size_t(y) * size_t(bitmap.width()) + size_t(x)] = b->patternMono_ ? (v ? 1u : 0u) : v;
    }
  return b;
}

// ---------------------------------------------------------------------------
// Logical fonts

void LogFont::setFaceName(std::u16string_view name) {
  // Clearing the whole array first removes the tail of a longer earlier name. At most 31 units are
  // copied, so a 40-unit name is cut and the terminating zero stays.
  std::fill(std::begin(faceName), std::end(faceName), u'\0');
  size_t n = std::min<size_t>(name.size(), 31);
  for (size_t i = 0; i < n; ++i) faceName[i] = name[i];
}

// The bound of 32 ends the scan even when the array holds no zero, as a name filled in directly
// might.
std::u16string LogFont::faceNameString() const {
  size_t n = 0;
  while (n < 32 && faceName[n]) ++n;
  return std::u16string(faceName, n);
}

// ---------------------------------------------------------------------------
// Bitmaps

namespace {

// The sides are checked before the product, which is formed in size_t so that a large stride times
// height is not cut to int.
bool sizeAllowed(int width, int height, int stride) {
  if (width <= 0 || height <= 0 || width > Bitmap::kMaxSide || height > Bitmap::kMaxSide) return false;
  return size_t(stride) * size_t(height) <= Bitmap::kMaxBytes;
}

}  // namespace

BitmapPtr Bitmap::create(int width, int height, int bitsPerPixel, const void* bits) {
  if (bitsPerPixel != 1 && bitsPerPixel != 32) return nullptr;
  // Checked ahead of the stride, so that width * 4 is computed just for a width within the limit;
  // sizeAllowed checks the height.
  if (width <= 0 || width > kMaxSide) return nullptr;
  // Device rows are padded to 16 bits, unlike the 32 bits of a DIB: 17 pixels at 1 bit take 4
  // bytes.
  const int stride = bitsPerPixel == 1 ? ((width + 15) / 16) * 2 : width * 4;
  if (!sizeAllowed(width, height, stride)) return nullptr;
  auto b = std::make_shared<Bitmap>();
  b->width_ = width;
  b->height_ = height;
  b->bpp_ = bitsPerPixel;
  b->dib_ = false;
  b->topDown_ = true;
  b->stride_ = stride;
  b->pixels_.assign(size_t(stride) * size_t(height), 0);
  // The caller's buffer must hold stride * height bytes with rows padded as above; a 17 x 2 mono
  // bitmap reads 8 bytes. Without a buffer the pixels stay zero.
  if (bits) std::memcpy(b->pixels_.data(), bits, b->pixels_.size());
  return b;
}

BitmapPtr Bitmap::createDib(int width, int height, int bitsPerPixel, std::span<const uint32_t> colorTable,
                            const uint32_t* masks) {
  switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return nullptr;
  }
  // The lower bound on height is tested before the sign is flipped below, because negating the
  // smallest int would overflow.
  if (width <= 0 || width > kMaxSide || height == 0 || height < -kMaxSide || height > kMaxSide)
    return nullptr;
  const int rows = height < 0 ? -height : height;
  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so 16
  // bytes. The 64-bit product keeps the sum from overflowing.
  const int stride = int(((int64_t(width) * bitsPerPixel + 31) / 32) * 4);
  if (!sizeAllowed(width, rows, stride)) return nullptr;
  bool is565 = false;
  // Masks matter at 16 and 32 bits and are ignored at other depths. At 16 bits, 5-6-5 sets the
  // flag and 5-5-5 is the layout assumed without masks; other layouts are refused.
  if (masks) {
    if (bitsPerPixel == 16) {
      if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) {
        is565 = true;
      } else if (!(masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F)) {
        return nullptr;
      }
    } else if (bitsPerPixel == 32) {
      if (!(masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)) return nullptr;
    }
  }
  auto b = std::make_shared<Bitmap>();
  b->width_ = width;
  b->height_ = rows;
  b->bpp_ = bitsPerPixel;
  b->dib_ = true;
  b->topDown_ = height < 0;
  b->is565_ = is565;
  b->stride_ = stride;
  b->pixels_.assign(size_t(stride) * size_t(rows), 0);
  if (bitsPerPixel <= 8) {
    const size_t n = size_t(1) << bitsPerPixel;
    // A 1-bit DIB given no table gets black and white. At 4 and 8 bits a missing table leaves
    // colors_ empty, a short one stays short, and one longer than 2^bpp is cut.
    if (colorTable.empty() && bitsPerPixel == 1) {
      b->colors_ = {0x000000, 0xFFFFFF};
    } else {
      b->colors_.assign(colorTable.begin(), colorTable.begin() + std::min(n, colorTable.size()));
      for (auto& c : b->colors_) c &= kRgbMask;
    }
  }
  return b;
}

// Returns how many entries were stored. Entries past the end of the table are dropped: on a 4-bit
// bitmap, four entries from index 14 set two. Bitmaps deeper than 8 bits have no table and give 0.
int Bitmap::setColorTable(int first, std::span<const uint32_t> entries) {
  if (bpp_ > 8 || first < 0) return 0;
  // The kept copy holds pixels already turned into colours through the old table, so it would be
  // stale after this change.
  dropRgbCopy();
  const size_t n = size_t(1) << bpp_;
  int set = 0;
  for (size_t i = 0; i < entries.size() && size_t(first) + i < n; ++i) {
    // Starting beyond the current end fills the gap with zero entries.
    if (size_t(first) + i >= colors_.size()) colors_.resize(size_t(first) + i + 1, 0);
    colors_[size_t(first) + i] = entries[i] & kRgbMask;
    ++set;
  }
  return set;
}

DibHeader Bitmap::header() const {
  DibHeader h;
  h.width = width_;
  // The sign carries the row order: negative means the top row comes first, the same convention
  // createDib reads.
  h.height = topDown_ ? -height_ : height_;
  h.bitCount = uint16_t(bpp_);
  h.compression = is565_ ? kDibCompressionBitFields : kDibCompressionNone;
  h.sizeImage = uint32_t(pixels_.size());
  h.clrUsed = bpp_ <= 8 ? uint32_t(colors_.size()) : 0;
  return h;
}

ColorRef Bitmap::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || pixels_.empty()) return kInvalidColor;
  return gdi_detail::fromRgb(viewOf(*this).read(x, y));
}

// Stores the pixels as converted colours, row after row without padding. A 32-bit bitmap or one
// without pixels keeps no copy, and any earlier one is dropped.
void Bitmap::keepRgbCopy() {
  if (bpp_ == 32 || pixels_.empty()) {
    dropRgbCopy();
    return;
  }
  const gdi_detail::PixelView view = viewOf(*this);
  rgbCopy_.resize(size_t(width_) * size_t(height_));
  uint32_t* out = rgbCopy_.data();
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) *out++ = view.read(x, y);
}

// ---------------------------------------------------------------------------
// Palettes

PalettePtr Palette::create(std::span<const PaletteEntry> entries) {
  return std::make_shared<Palette>(std::vector<PaletteEntry>(entries.begin(), entries.end()));
}

// The entry count is the little-endian 16-bit value at bytes 2 and 3, and 4-byte entries follow
// from byte 4. Bytes 0 and 1 are not looked at.
PalettePtr Palette::fromBlock(std::span<const uint8_t> block) {
  if (block.size() < 4) return nullptr;
  const size_t count = size_t(block[2]) | size_t(block[3]) << 8;
  // Two entries need 12 bytes. A longer block is accepted and its surplus ignored; a zero count
  // gives null.
  if (count == 0 || block.size() < 4 + 4 * count) return nullptr;
  std::vector<PaletteEntry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = block.data() + 4 + 4 * i;
    entries[i] = PaletteEntry{p[0], p[1], p[2], p[3]};
  }
  return std::make_shared<Palette>(std::move(entries));
}

// Compares squared RGB distances. With black and white entries, grey 128 is 3 * 128² = 49152 from
// black and 3 * 127² = 48387 from white, so white wins. Ties go to the lower index, and an empty
// palette also answers 0.
int Palette::nearestIndex(ColorRef color) const {
  int best = 0;
  long bestDistance = -1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    long dr = long(entries_[i].red) - redOf(color), dg = long(entries_[i].green) - greenOf(color),
         db = long(entries_[i].blue) - blueOf(color);
    long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = int(i);
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// Regions

namespace {

using Intervals = std::vector<std::pair<int32_t, int32_t>>;  // sorted, disjoint [x0, x1)

// Decides membership in the result from membership in each operand. A value that is no enumerator
// yields false, hence an empty result.
bool opResult(RegionOp op, bool inA, bool inB) {
  switch (op) {
    case RegionOp::And:
      return inA && inB;
    case RegionOp::Or:
      return inA || inB;
    case RegionOp::Xor:
      return inA != inB;
    case RegionOp::Diff:
      return inA && !inB;
    case RegionOp::Copy:
      return inA;
  }
  return false;
}

// Cuts the line at every interval end; between neighbouring cuts membership cannot change, so one
// test per piece is enough. For [0,10) Diff [5,15) the cuts are 0, 5, 10, 15 and just [0,5)
// survives. Both inputs must be sorted and disjoint.
Intervals combineIntervals(const Intervals& a, const Intervals& b, RegionOp op) {
  std::vector<int32_t> xs;
  xs.reserve(2 * (a.size() + b.size()));
  for (auto& i : a) xs.insert(xs.end(), {i.first, i.second});
  for (auto& i : b) xs.insert(xs.end(), {i.first, i.second});
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  Intervals out;
  size_t ia = 0, ib = 0;
  for (size_t k = 0; k + 1 < xs.size(); ++k) {
    const int32_t x0 = xs[k], x1 = xs[k + 1];
    while (ia < a.size() && a[ia].second <= x0) ++ia;
    while (ib < b.size() && b[ib].second <= x0) ++ib;
    // The skipped intervals end at or before x0, so the current one ends later. If it also starts
    // by x0 it covers the whole piece, since its end is itself a cut.
    const bool inA = ia < a.size() && a[ia].first <= x0;
    const bool inB = ib < b.size() && b[ib].first <= x0;
    if (!opResult(op, inA, inB)) continue;
    // Joining touching pieces gives each band one canonical form: Or of [0,10) and [5,15) yields
    // [0,15), not three pieces. The band comparison in Region::combine relies on this.
    if (!out.empty() && out.back().second == x0) {
      out.back().second = x1;
    } else {
      out.emplace_back(x0, x1);
    }
  }
  return out;
}

Intervals bandIntervals(const std::vector<Rect>& rects, int32_t y0) {
  Intervals out;
  for (const Rect& r : rects) {
    // Rectangles are kept in order of their tops, so none after this one can reach y0.
    if (r.top > y0) break;
    if (r.bottom > y0) out.emplace_back(r.left, r.right);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

RegionPtr Region::createRect(int left, int top, int right, int bottom) {
  return std::make_shared<Region>(Rect{left, top, right, bottom}.normalized());
}

void Region::setRect(const Rect& rect) {
  rects_.clear();
  Rect r = rect.normalized();
  // An empty rectangle is not stored, so an empty region is one without rectangles, as regionKind
  // expects.
  if (!r.isEmpty()) rects_.push_back(r);
}

// Replaces this region with the result and returns its kind. Either operand may be this region
// itself, so the operands must be read completely before rects_ is overwritten.
int Region::combine(const Region& a, const Region& b, RegionOp op) {
  if (op == RegionOp::Copy) {
    if (&a != this) rects_ = a.rects_;
    return regionKind();
  }
  // Operands of at most one rectangle each (what invalidating and clipping mostly combine): the cases whose
  // result is one operand, one rectangle or nothing need no sweep over bands.
  if (a.rects_.size() <= 1 && b.rects_.size() <= 1 && op != RegionOp::Xor) {
    const bool hasA = !a.rects_.empty(), hasB = !b.rects_.empty();
    // Copies, not references: set() clears rects_, which may belong to a or b.
    const Rect ra = hasA ? a.rects_[0] : Rect{}, rb = hasB ? b.rects_[0] : Rect{};
    auto inside = [](const Rect& in, const Rect& out) {
      return in.left >= out.left && in.right <= out.right && in.top >= out.top && in.bottom <= out.bottom;
    };
    auto set = [this](bool any, const Rect& r) {
      rects_.clear();
      if (any && !r.isEmpty()) rects_.push_back(r);
      return regionKind();
    };
    switch (op) {
      case RegionOp::And:
        return set(hasA && hasB, ra.intersect(rb));
      case RegionOp::Or:
        // Covers B empty or within A, and also both empty, where hasA makes the result empty. The
        // next line is the mirror case; two rectangles that merely overlap or touch go to the
        // sweep.
        if (!hasB || (hasA && inside(rb, ra))) return set(hasA, ra);
        if (!hasA || inside(ra, rb)) return set(true, rb);
        break;
      case RegionOp::Diff:
        // Nothing is left when A is empty or covered by B; A is kept whole when B misses it. A
        // partial overlap can leave several rectangles, which the sweep produces.
        if (!hasA || (hasB && inside(ra, rb))) return set(false, ra);
        if (!hasB || ra.intersect(rb).isEmpty()) return set(true, ra);
        break;
      default:
        break;
    }
  }
  // The tops and bottoms of both operands cut the plane into bands. No rectangle starts or ends
  // inside a band, so sampling at its top edge y0 describes all of it.
  std::vector<int32_t> ys;
  for (const Rect& r : a.rects_) ys.insert(ys.end(), {r.top, r.bottom});
  for (const Rect& r : b.rects_) ys.insert(ys.end(), {r.top, r.bottom});
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<Rect> out;
  Intervals previous;
  size_t previousStart = 0;
  int32_t previousBottom = 0;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    const int32_t y0 = ys[k], y1 = ys[k + 1];
    Intervals band = combineIntervals(bandIntervals(a.rects_, y0), bandIntervals(b.rects_, y0), op);
    if (band.empty()) {
      // A gap ends the run, so that bands above and below it are not joined.
      previous.clear();
      continue;
    }
    // A band with the same intervals as the one directly above stretches those rectangles instead
    // of adding new ones. Or of (0,0,10,10) and (0,5,10,15) has three bands of [0,10), which end
    // as the single rectangle (0,0,10,15).
    if (!previous.empty() && previousBottom == y0 && band == previous) {
      for (size_t i = previousStart; i < out.size(); ++i) out[i].bottom = y1;
    } else {
      previousStart = out.size();
      for (auto& iv : band) out.push_back(Rect{iv.first, y0, iv.second, y1});
      previous = std::move(band);
    }
    previousBottom = y1;
  }
  // Assigned last, because a or b may be this region.
  rects_ = std::move(out);
  return regionKind();
}

void Region::offset(int dx, int dy) {
  // Moving all rectangles by the same amount keeps their order, on which contains() and the band
  // sweep depend.
  for (Rect& r : rects_) r = r.offsetBy(dx, dy);
}

bool Region::contains(int x, int y) const {
  for (const Rect& r : rects_) {
    // Tops never decrease along the list, so the search can stop at the first rectangle below y.
    if (r.top > y) break;
    if (r.contains(x, y)) return true;
  }
  return false;
}

bool Region::intersects(const Rect& rect) const {
  Rect n = rect.normalized();
  for (const Rect& r : rects_)
    if (!r.intersect(n).isEmpty()) return true;
  return false;
}

Rect Region::box() const {
  Rect b;
  for (const Rect& r : rects_) b = b.unite(r);
  return b;
}

int Region::regionKind() const {
  if (rects_.empty()) return kRegionNull;
  return rects_.size() == 1 ? kRegionSimple : kRegionComplex;
}

// ---------------------------------------------------------------------------
// Stock objects

BrushPtr Brush::createNull() {
  auto b = std::make_shared<Brush>();
  b->style_ = BrushStyle::Null;
  return b;
}

namespace {

LogFont systemLogFont() {
  LogFont lf;
  lf.height = 16;
  lf.weight = 400;
  lf.pitchAndFamily = kVariablePitch | kFamilySwiss;
  lf.setFaceName(u"System");
  return lf;
}

// The brushes stand in the order of the StockObject values 0 to 5, since stockBrush uses the value
// as the index. Reordering them here would hand out the wrong brush.
struct Stock {
  BrushPtr brushes[6];
  PenPtr pens[3];
  PalettePtr palette;
  Stock() {
    const ColorRef greys[] = {rgb(255, 255, 255), rgb(192, 192, 192), rgb(128, 128, 128), rgb(64, 64, 64),
                              rgb(0, 0, 0)};
    for (int i = 0; i < 5; ++i) brushes[i] = Brush::createSolid(greys[i]);
    brushes[5] = Brush::createNull();
    pens[0] = Pen::create(PenStyle::Solid, 0, rgb(255, 255, 255));
    pens[1] = Pen::create(PenStyle::Solid, 0, rgb(0, 0, 0));
    pens[2] = Pen::create(PenStyle::Null, 0, rgb(0, 0, 0));
    // The twenty fixed colours of the default palette.
    static const PaletteEntry entries[20] = {
        {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
        {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
        {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
        {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0}};
    palette = Palette::create(entries);
  }
};

const Stock& stock() {
  // Built on first use and initialised once even with several threads. Callers share the same
  // objects, so a change made to one shows everywhere it is used.
  static const Stock s;
  return s;
}

}  // namespace

FontPtr systemFont() {
  // Has its own static apart from Stock, so asking for a stock pen or brush does not create a
  // font.
  static const FontPtr font = Font::create(systemLogFont());
  return font;
}

PalettePtr defaultPalette() { return stock().palette; }

PenPtr stockPen(StockObject which) {
  switch (which) {
    case StockObject::WhitePen:
      return stock().pens[0];
    case StockObject::BlackPen:
      return stock().pens[1];
    case StockObject::NullPen:
      return stock().pens[2];
    default:
      return nullptr;
  }
}

BrushPtr stockBrush(StockObject which) {
  int i = int(which);
  if (i >= 0 && i <= 5) return stock().brushes[i];
  return nullptr;
}

// Each lookup answers null for a value that is not its own, which lets the next one try; a value
// that none knows gives null.
GdiObjectPtr stockObject(StockObject which) {
  if (auto b = stockBrush(which)) return b;
  if (auto p = stockPen(which)) return p;
  if (which == StockObject::SystemFont) return systemFont();
  if (which == StockObject::DefaultPalette) return defaultPalette();
  return nullptr;
}

// The kind is checked before the static cast, so a null pointer or an object of another kind gives
// null. The result shares ownership with the argument. The other as... functions work the same
// way.
PenPtr asPen(const GdiObjectPtr& o) {
  return o && o->kind() == GdiKind::Pen ? std::static_pointer_cast<Pen>(o) : nullptr;
}
BrushPtr asBrush(const GdiObjectPtr& o) {
  return o && o->kind() == GdiKind::Brush ? std::static_pointer_cast<Brush>(o) : nullptr;
}
FontPtr asFont(const GdiObjectPtr& o) {
  return o && o->kind() == GdiKind::Font ? std::static_pointer_cast<Font>(o) : nullptr;
}
BitmapPtr asBitmap(const GdiObjectPtr& o) {
  return o && o->kind() == GdiKind::Bitmap ? std::static_pointer_cast<Bitmap>(o) : nullptr;
}
PalettePtr asPalette(const GdiObjectPtr& o) {
  return o && o->kind() == GdiKind::Palette ? std::static_pointer_cast<Palette>(o) : nullptr;
}
RegionPtr asRegion(const GdiObjectPtr& o) {
  return o && o->kind() == GdiKind::Region ? std::static_pointer_cast<Region>(o) : nullptr;
}

}  // namespace platform
