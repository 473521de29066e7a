// Rasterisation of lines and shapes into pixel masks (private to the gdi
// folder). Pixel (x, y) covers the square [x, x + 1) x [y, y + 1); shapes set
// the pixels whose centres they contain.
#pragma once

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

// Calls f(x, y, i) for every pixel of the line from a to b except b, with i
// the pixel's index along the line, for the pixels inside `limit`. Returns the
// number of pixels of the whole line.
int forLinePixels(Point a, Point b, const Rect& limit, const std::function<void(int, int, int)>& f);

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
