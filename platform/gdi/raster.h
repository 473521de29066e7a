// Rasterisation of lines and shapes into pixel masks (private to the gdi
// folder). Pixel (x, y) covers the square [x, x + 1) x [y, y + 1); shapes set
// the pixels whose centres they contain.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/pixels.h"

typedef struct _cairo cairo_t;

namespace platform::gdi_detail {

// Coordinates handed to the rasterisers are kept within this bound.
inline constexpr int32_t kCoordLimit = 1 << 22;
inline int32_t clampCoord(int64_t v) {
  return int32_t(v < -kCoordLimit ? -kCoordLimit : (v > kCoordLimit ? kCoordLimit : v));
}

// Rows of a convex shape: row `top + i` covers x from rows[i].first to
// rows[i].second inclusive (none when second < first).
struct Spans {
  int top = 0;
  std::vector<std::pair<int, int>> rows;
  int bottom() const { return top + int(rows.size()); }
  bool has(int x, int y) const {
    if (y < top || y >= bottom()) return false;
    const auto& r = rows[size_t(y - top)];
    return x >= r.first && x <= r.second;
  }
};

// The rounded rectangle filling the box [left, right) x [top, bottom) with
// corner ellipses of the given diameters (clamped to the box; the box's own
// size gives an ellipse). Only rows from rowFrom to rowTo (exclusive) are
// computed.
Spans roundRectSpans(const Rect& box, double cornerWidth, double cornerHeight, int rowFrom, int rowTo);

// All pixels of the spans inside `limit`.
Mask spansMask(const Spans& spans, const Rect& limit);
// The pixels of the spans that touch the outside (4-neighbours), inside
// `limit`: a closed one-pixel outline. The spans must hold the rows next to
// `limit` too (where the shape has them).
Mask boundaryMask(const Spans& spans, const Rect& limit);
// spansMask as runs.
RowRuns spansRuns(const Spans& spans, const Rect& limit);
// spansMask minus boundaryMask (the inside) and boundaryMask (the outline)
// as runs.
void insideAndBoundaryRuns(const Spans& spans, const Rect& limit, RowRuns& inside, RowRuns& boundary);
// Calls f(y, x0, x1) for each run of outline pixels of the rows from rowFrom
// to rowTo (exclusive), under the same rule.
void forBoundary(const Spans& spans, int rowFrom, int rowTo, const std::function<void(int, int, int)>& f);

// floor(a / b) for b > 0.
inline int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

// a / b rounded to the nearest integer, halves upwards; b > 0.
inline int64_t roundDiv(int64_t a, int64_t b) { return floorDiv(2 * a + b, 2 * b); }

// Calls f(x, y, i) for every pixel of the line from a to b except b, with i
// the pixel's index along the line, for the pixels inside `limit`. Returns the
// number of pixels of the whole line.
template <typename F>
int forLinePixels(Point a, Point b, const Rect& limit, F&& f) {
  const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
  const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const int64_t n = std::max(adx, ady);
  if (n == 0 || limit.isEmpty()) return int(n);
  if (adx >= ady) {
    const int sx = dx > 0 ? 1 : -1;
    int64_t i0, i1;
    if (sx > 0) {
      i0 = std::max<int64_t>(0, int64_t(limit.left) - a.x);
      i1 = std::min<int64_t>(n - 1, int64_t(limit.right) - 1 - a.x);
    } else {
      i0 = std::max<int64_t>(0, int64_t(a.x) - (int64_t(limit.right) - 1));
      i1 = std::min<int64_t>(n - 1, int64_t(a.x) - limit.left);
    }
    for (int64_t i = i0; i <= i1; ++i) {
      const int64_t y = a.y + roundDiv(i * dy, adx);
      if (y >= limit.top && y < limit.bottom) f(int(a.x + sx * i), int(y), int(i));
    }
  } else {
    const int sy = dy > 0 ? 1 : -1;
    int64_t i0, i1;
    if (sy > 0) {
      i0 = std::max<int64_t>(0, int64_t(limit.top) - a.y);
      i1 = std::min<int64_t>(n - 1, int64_t(limit.bottom) - 1 - a.y);
    } else {
      i0 = std::max<int64_t>(0, int64_t(a.y) - (int64_t(limit.bottom) - 1));
      i1 = std::min<int64_t>(n - 1, int64_t(a.y) - limit.top);
    }
    for (int64_t i = i0; i <= i1; ++i) {
      const int64_t x = a.x + roundDiv(i * dx, ady);
      if (x >= limit.left && x < limit.right) f(int(x), int(a.y + sy * i), int(i));
    }
  }
  return int(n);
}

// The dash pattern (on, off, on, ...) of a one-pixel pen; empty for solid.
std::span<const int> dashPattern(PenStyle style);
// True when the pixel with index i along a styled line is a dash.
bool dashOn(std::span<const int> pattern, int index);

// Runs `draw` on a cairo context over an A8 surface covering `limit` (device
// coordinates, anti-aliasing off, opaque source) and returns the pixels it set.
Mask rasterize(const Rect& limit, const std::function<void(cairo_t*)>& draw);

// Polar angle of (x, y) around (cx, cy) in radians, counter-clockwise on the
// screen (y grows downwards), in [0, 2 pi).
double screenAngle(double cx, double cy, double x, double y);

}  // namespace platform::gdi_detail
