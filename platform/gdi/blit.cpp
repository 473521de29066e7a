// Block transfers: copies and stretches between contexts with ternary raster
// operations, and colour-keyed transparent copies.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/gdi/dc_core.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/raster.h"

namespace platform {

using namespace gdi_detail;

namespace {

// Reads source pixels in the destination's terms: a monochrome device
// bitmap copied into colour gives the destination's text colour for 0 and
// its background colour for 1; colour copied into monochrome gives white
// where it has the source's background colour, black elsewhere.
class SourceReader {
 public:
  SourceReader(DcCore& src, const PixelView& dstView, uint32_t dstText, uint32_t dstBk, const Rect& needed) {
    Target t = src.target();
    view_ = t.view;
    origin_ = t.origin;
    bounds_ = src.deviceBounds();
    if (src.kind == DeviceContext::Kind::Memory && src.st.bitmap) {
      kept_ = src.st.bitmap->rgbCopy();
      keptWidth_ = src.st.bitmap->width();
    }
    monoToColor_ = view_.monoDevice && !dstView.monoDevice;
    colorToMono_ = !view_.monoDevice && dstView.monoDevice;
    zero_ = dstText;
    one_ = dstBk;
    srcBk_ = view_.quantize(src.bkRgb());
    // Copying within one block of pixels: read the source area first.
    if (view_.row0 == dstView.row0) {
      cacheRect_ = needed.intersect(bounds_);
      cache_.resize(size_t(std::max(0, cacheRect_.width())) * size_t(std::max(0, cacheRect_.height())));
      for (int y = cacheRect_.top; y < cacheRect_.bottom; ++y)
        for (int x = cacheRect_.left; x < cacheRect_.right; ++x)
          cache_[size_t(y - cacheRect_.top) * size_t(cacheRect_.width()) + size_t(x - cacheRect_.left)] =
              view_.read(x + origin_.x, y + origin_.y);
      cached_ = true;
    }
  }

  bool valid() const { return view_.valid(); }
  const PixelView& view() const { return view_; }
  const Rect& bounds() const { return bounds_; }
  // The stored colours need no conversion and come straight from the source's pixels.
  bool rowwise() const { return !cached_ && !monoToColor_ && !colorToMono_; }

  // The stored colours of n source device pixels from (x, y) on, all inside the source (rowwise() only):
  // the bitmap's kept copy where it has one, else read into `buffer`.
  const uint32_t* rawRow(int x, int y, int n, std::vector<uint32_t>& buffer) const {
    if (kept_ != nullptr) return kept_ + size_t(y) * size_t(keptWidth_) + size_t(x);
    if (buffer.size() < size_t(n)) buffer.resize(size_t(n));
    const int vx = x + origin_.x, vy = y + origin_.y;
    if (view_.bpp == 32) {
      const uint8_t* in = view_.row(vy) + size_t(vx) * 4;
      for (int i = 0; i < n; ++i, in += 4) {
        uint32_t v;
        std::memcpy(&v, in, 4);
        buffer[size_t(i)] = v & kRgbMask;
      }
    } else {
      for (int i = 0; i < n; ++i) buffer[size_t(i)] = view_.read(vx + i, vy);
    }
    return buffer.data();
  }

  // The stored colour at a source device pixel; false outside the source.
  bool raw(int x, int y, uint32_t& out) const {
    if (!bounds_.contains(x, y)) return false;
    if (cached_) {
      if (!cacheRect_.contains(x, y)) return false;
      out = cache_[size_t(y - cacheRect_.top) * size_t(cacheRect_.width()) + size_t(x - cacheRect_.left)];
      return true;
    }
    out = view_.read(x + origin_.x, y + origin_.y);
    return true;
  }

  uint32_t convert(uint32_t v) const {
    if (monoToColor_) return v ? one_ : zero_;
    if (colorToMono_) return v == srcBk_ ? kWhite : 0;
    return v;
  }

  bool get(int x, int y, uint32_t& out) const {
    if (!raw(x, y, out)) return false;
    out = convert(out);
    return true;
  }

 private:
  PixelView view_;
  Point origin_;
  Rect bounds_;
  bool monoToColor_ = false;
  bool colorToMono_ = false;
  uint32_t zero_ = 0, one_ = 0, srcBk_ = 0;
  bool cached_ = false;
  Rect cacheRect_;
  std::vector<uint32_t> cache_;
  const uint32_t* kept_ = nullptr;
  int keptWidth_ = 0;
};

// How one destination column (or row) takes its source pixels.
struct AxisMap {
  std::vector<int> nearest;  // source offset for nearest-pixel sampling
  // Area sampling: the source offsets covered and their weights (overlap in
  // units of 1 / dstSize source pixels, so that sums are exact).
  std::vector<std::vector<std::pair<int, int64_t>>> area;
};

AxisMap mapAxis(int dstSize, int srcSize, bool mirror, bool areaSampling) {
  AxisMap m;
  m.nearest.resize(size_t(dstSize));
  if (areaSampling) m.area.resize(size_t(dstSize));
  for (int u = 0; u < dstSize; ++u) {
    const int from = mirror ? dstSize - 1 - u : u;
    m.nearest[size_t(u)] = int((int64_t(2 * from + 1) * srcSize) / (2 * int64_t(dstSize)));
    if (areaSampling) {
      // Destination pixel `from` covers [start, end) in source units of 1 / dstSize.
      const int64_t start = int64_t(from) * srcSize, end = int64_t(from + 1) * srcSize;
      for (int64_t i = start / dstSize; i * dstSize < end && i < srcSize; ++i) {
        const int64_t w = std::min(end, (i + 1) * dstSize) - std::max(start, i * dstSize);
        if (w > 0) m.area[size_t(u)].push_back({int(i), w});
      }
    }
  }
  return m;
}

enum class Sampling { Nearest, Average, And, Or };

// n stored colours into 32-bit pixels with their top byte.
void copyWithAlpha(uint8_t* __restrict out, const uint32_t* __restrict s, int n, uint32_t alpha) {
  if (alpha == 0) {
    std::memcpy(out, s, size_t(n) * 4);
    return;
  }
  for (int i = 0; i < n; ++i) {
    const uint32_t v = s[i] | alpha;
    std::memcpy(out + size_t(i) * 4, &v, 4);
  }
}

// The unscaled, unmirrored copy of a source that needs no conversion, without a pattern, row by row: the
// same pixels as blitCore's general loop. Source pixel (sx0, sy0) goes to the corner of `dest`; `area` is
// the part of `dest` inside the clip box and the target; with `key` the pixels of that stored colour are
// left out (and the source's colours copied), else the ROP3 combines source and destination. Returns the
// rectangle that may have changed.
Rect copyRows(const Target& t, const SourceReader& reader, const Rect& dest, const Rect& area, int sx0, int sy0,
              uint8_t r3, bool usesDest, const uint32_t* key) {
  Rect changed;
  std::vector<uint32_t> buffer;
  const Rect& source = reader.bounds();
  // The destination pixels whose source pixels lie inside the source.
  const int64_t offX = int64_t(dest.left) - sx0, offY = int64_t(dest.top) - sy0;
  const bool wide32 = t.view.bpp == 32;
  const uint32_t alpha = t.view.alpha;
  for (const Rect& cr : t.clip->rects()) {
    const Rect r = cr.intersect(area);
    if (r.isEmpty()) continue;
    changed = changed.unite(r);
    const int x0 = int(std::max<int64_t>(r.left, source.left + offX));
    const int x1 = int(std::min<int64_t>(r.right, source.right + offX));
    const int y0 = int(std::max<int64_t>(r.top, source.top + offY));
    const int y1 = int(std::min<int64_t>(r.bottom, source.bottom + offY));
    if (x0 >= x1 || y0 >= y1) continue;
    const int n = x1 - x0;
    const int vx0 = x0 + t.origin.x;
    for (int yy = y0; yy < y1; ++yy) {
      const uint32_t* s = reader.rawRow(int(x0 - offX), int(yy - offY), n, buffer);
      const int vy = yy + t.origin.y;
      if (wide32) {
        uint8_t* out = t.view.row(vy) + size_t(vx0) * 4;
        if (key != nullptr) {
          for (int i = 0; i < n; ++i, out += 4) {
            if (s[i] == *key) continue;
            const uint32_t v = s[i] | alpha;
            std::memcpy(out, &v, 4);
          }
        } else if (r3 == 0xCC) {
          copyWithAlpha(out, s, n, alpha);
        } else {
          for (int i = 0; i < n; ++i, out += 4) {
            uint32_t d = 0;
            if (usesDest) {
              std::memcpy(&d, out, 4);
              d &= kRgbMask;
            }
            const uint32_t v = (applyRop3(r3, 0, s[i], d) & kRgbMask) | alpha;
            std::memcpy(out, &v, 4);
          }
        }
        continue;
      }
      for (int i = 0; i < n; ++i) {
        const int vx = vx0 + i;
        if (key != nullptr) {
          if (s[i] != *key) t.view.write(vx, vy, s[i]);
          continue;
        }
        const uint32_t d = usesDest ? t.view.read(vx, vy) : 0;
        t.view.write(vx, vy, applyRop3(r3, 0, s[i], d));
      }
    }
  }
  return changed;
}

bool blitCore(DcCore& c, int x, int y, int w, int h, DcCore* src, int sx, int sy, int sw, int sh,
              uint32_t rop, std::optional<ColorRef> transparent) {
  const uint8_t r3 = uint8_t(rop >> 16);
  const bool usesSource = transparent.has_value() || rop3UsesSource(r3);
  x = clampCoord(x), y = clampCoord(y), w = clampCoord(w), h = clampCoord(h);
  sx = clampCoord(sx), sy = clampCoord(sy), sw = clampCoord(sw), sh = clampCoord(sh);
  if (usesSource && !src) return false;
  Target t = c.target();
  if (!t.view.valid()) return false;
  if (w == 0 || h == 0 || (usesSource && (sw == 0 || sh == 0))) return true;
  const bool mirrorX = usesSource && ((w < 0) != (sw < 0));
  const bool mirrorY = usesSource && ((h < 0) != (sh < 0));
  // A negative size counts back from the given edge, which is included:
  // (x, w = -3) covers x - 2 .. x.
  const int64_t dx0 = w < 0 ? int64_t(x) + w + 1 : x, dy0 = h < 0 ? int64_t(y) + h + 1 : y;
  const int W = std::abs(w), H = std::abs(h);
  const int sx0 = sw < 0 ? sx + sw + 1 : sx, sy0 = sh < 0 ? sy + sh + 1 : sy;
  const int SW = std::abs(sw), SH = std::abs(sh);
  const Rect dest{clampCoord(dx0), clampCoord(dy0), clampCoord(dx0 + W), clampCoord(dy0 + H)};
  const Rect bounds{-t.origin.x, -t.origin.y, t.view.width - t.origin.x, t.view.height - t.origin.y};
  const Rect area = dest.intersect(t.clip->box()).intersect(bounds);
  if (area.isEmpty()) return true;

  std::optional<SourceReader> reader;
  Sampling sampling = Sampling::Nearest;
  AxisMap mx, my;
  uint32_t key = 0;
  if (usesSource) {
    reader.emplace(*src, t.view, c.textRgb(), c.bkRgb(), Rect{sx0, sy0, sx0 + SW, sy0 + SH});
    if (!reader->valid()) return false;
    const bool scaled = SW != W || SH != H;
    if (scaled && !transparent) {
      switch (c.st.stretchMode) {
        case StretchMode::Halftone:
          sampling = Sampling::Average;
          break;
        case StretchMode::BlackOnWhite:
          if (SW > W || SH > H) sampling = Sampling::And;
          break;
        case StretchMode::WhiteOnBlack:
          if (SW > W || SH > H) sampling = Sampling::Or;
          break;
        case StretchMode::ColorOnColor:
          break;
      }
    }
    if (transparent) key = reader->view().quantize(toRgb(*transparent));
  }
  const bool usesPattern = !transparent && rop3UsesPattern(r3);
  const bool usesDest = !transparent && rop3UsesDest(r3);
  if (usesSource && !usesPattern && SW == W && SH == H && !mirrorX && !mirrorY && reader->rowwise() &&
      fastPaths()) {
    c.touched(copyRows(t, *reader, dest, area, sx0, sy0, r3, usesDest, transparent ? &key : nullptr));
    return true;
  }
  if (usesSource) {
    const bool areaSampling = sampling != Sampling::Nearest;
    mx = mapAxis(W, SW, mirrorX, areaSampling);
    my = mapAxis(H, SH, mirrorY, areaSampling);
  }
  const Paint paint = c.brushPaint(c.st.brush.get(), false);
  if (usesPattern && paint.kind == Paint::Kind::None) return true;

  auto sampleAt = [&](int u, int v, uint32_t& out) -> bool {
    if (sampling == Sampling::Nearest) {
      const int px = sx0 + mx.nearest[size_t(u)], py = sy0 + my.nearest[size_t(v)];
      if (!transparent) return reader->get(px, py, out);
      uint32_t raw;
      if (!reader->raw(px, py, raw) || raw == key) return false;
      out = reader->convert(raw);
      return true;
    }
    int64_t sum[3] = {0, 0, 0}, total = 0;
    uint32_t acc = sampling == Sampling::And ? kWhite : 0;
    bool any = false;
    for (const auto& [oy, wy] : my.area[size_t(v)])
      for (const auto& [ox, wx] : mx.area[size_t(u)]) {
        uint32_t p;
        if (!reader->get(sx0 + ox, sy0 + oy, p)) continue;
        any = true;
        if (sampling == Sampling::And) {
          acc &= p;
        } else if (sampling == Sampling::Or) {
          acc |= p;
        } else {
          const int64_t wgt = wx * wy;
          sum[0] += wgt * int64_t((p >> 16) & 0xFF);
          sum[1] += wgt * int64_t((p >> 8) & 0xFF);
          sum[2] += wgt * int64_t(p & 0xFF);
          total += wgt;
        }
      }
    if (!any) return false;
    if (sampling == Sampling::Average) {
      auto channel = [&](int i) {
        return uint32_t(std::min<int64_t>(255, (2 * sum[i] + total) / (2 * total)));
      };
      acc = channel(0) << 16 | channel(1) << 8 | channel(2);
    }
    out = acc;
    return true;
  };

  Rect changed;
  for (const Rect& cr : t.clip->rects()) {
    const Rect r = cr.intersect(area);
    if (r.isEmpty()) continue;
    for (int yy = r.top; yy < r.bottom; ++yy) {
      const int v = int(yy - dest.top);
      for (int xx = r.left; xx < r.right; ++xx) {
        const int u = int(xx - dest.left);
        uint32_t s = 0, p = 0, d = 0;
        if (usesSource && !sampleAt(u, v, s)) continue;
        if (usesPattern && !paint.at(xx, yy, p)) continue;
        const int vx = xx + t.origin.x, vy = yy + t.origin.y;
        if (usesDest) d = t.view.read(vx, vy);
        t.view.write(vx, vy, transparent ? s : applyRop3(r3, p, s, d));
      }
    }
    changed = changed.unite(r);
  }
  c.touched(changed);
  return true;
}

}  // namespace

bool DeviceContext::bitBlt(int x, int y, int width, int height, const DeviceContext* source, int sx, int sy,
                           uint32_t rop) {
  return blitCore(core(), x, y, width, height, source ? const_cast<DcCore*>(&source->core()) : nullptr, sx,
                  sy, width, height, rop, std::nullopt);
}

bool DeviceContext::stretchBlt(int x, int y, int width, int height, const DeviceContext* source, int sx,
                               int sy, int sw, int sh, uint32_t rop) {
  return blitCore(core(), x, y, width, height, source ? const_cast<DcCore*>(&source->core()) : nullptr, sx,
                  sy, sw, sh, rop, std::nullopt);
}

bool DeviceContext::transparentBlt(int x, int y, int width, int height, const DeviceContext* source, int sx,
                                   int sy, int sw, int sh, ColorRef transparent) {
  return blitCore(core(), x, y, width, height, source ? const_cast<DcCore*>(&source->core()) : nullptr, sx,
                  sy, sw, sh, kRopSrcCopy, transparent & 0xFFFFFF);
}

}  // namespace platform
