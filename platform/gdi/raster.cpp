/*
 * Turns convex shapes and cairo drawings into pixel masks or inclusive pixel runs. A rounded box
 * becomes one span per row, and the span functions then cut those rows to a limit as a filled
 * mask, an outline mask, or runs for inside and outline. Every outline goes through the same
 * neighbour-row test, so masks and runs agree on which pixels belong to it. Other shapes are drawn
 * by a callback on an A8 surface and thresholded. The dash and angle helpers keep no state; the
 * rasteriser reuses one buffer per thread.
 */
#include "platform/gdi/raster.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform::gdi_detail {
namespace {

// Each pattern has an even number of entries, so on and off still alternate where it wraps round.
const int kDash[] = {18, 6};
const int kDot[] = {3, 3};
const int kDashDot[] = {9, 6, 3, 6};
const int kDashDotDot[] = {9, 3, 3, 3, 3, 3};

}  // namespace

Spans roundRectSpans(const Rect& box, double cornerWidth, double cornerHeight, int rowFrom, int rowTo) {
  Spans s;
  const int L = box.left, T = box.top, R = box.right, B = box.bottom;
  if (R <= L || B <= T) return s;
  const int from = std::max(T, rowFrom), to = std::min(B, rowTo);
  if (to <= from) return s;
  const double rx = std::clamp(cornerWidth, 0.0, double(R - L)) / 2.0;
  const double ry = std::clamp(cornerHeight, 0.0, double(B - T)) / 2.0;
  s.top = from;
  s.rows.resize(size_t(to - from));
  // Column x reflects to mirror - x: L pairs with R - 1, the last column inside the box.
  const int mirror = L + R - 1;
  for (int y = from; y < to; ++y) {
    // Distance of the row from the nearer edge, in rows; the same number for
    // the mirrored row keeps the shape symmetric.
    const int k = std::min(y - T, B - 1 - y);
    // The row is sampled at its centre. For a 10 x 10 box at 0 with corners of 10, row 0 has dy =
    // 4.5, f = 0.9 and dx = 2.18, so x0 = ceil(2.32) = 3 and the span is 3 to 6.
    const double dy = ry - (double(k) + 0.5);
    int x0 = L;
    if (rx > 0 && ry > 0 && dy > 0) {
      const double f = dy / ry;
      const double dx = rx * std::sqrt(std::max(0.0, 1.0 - f * f));
      // First column whose centre lies on or right of the curve; the 1e-9 keeps a centre exactly
      // on the curve from being lost to rounding.
      x0 = int(std::ceil(double(L) + rx - dx - 0.5 - 1e-9));
    }
    // A row never comes out empty: narrow shapes keep their middle pixels,
    // so that the shape reaches every side of its box.
    if (x0 > mirror - x0) x0 = int(std::floor((L + R - 1) / 2.0));
    s.rows[size_t(y - from)] = {x0, mirror - x0};
  }
  return s;
}

Mask spansMask(const Spans& spans, const Rect& limit) {
  // Intersecting with the rows of the spans keeps y - spans.top a valid index below.
  Rect box{limit.left, std::max(limit.top, spans.top), limit.right, std::min(limit.bottom, spans.bottom())};
  Mask m(box);
  if (m.empty()) return m;
  for (int y = m.box.top; y < m.box.bottom; ++y) {
    const auto& r = spans.rows[size_t(y - spans.top)];
    m.setSpan(y, r.first, r.second);
  }
  return m;
}

namespace {

// The inner pixels of row y of the spans (a non-empty row): those inside
// both neighbour rows and away from the row's ends; none when the second
// number is below the first. The rest of the row is outline.
std::pair<int, int> innerOfRow(const Spans& spans, int y) {
  const auto& r = spans.rows[size_t(y - spans.top)];
  int innerFrom = r.first + 1, innerTo = r.second - 1;
  for (int ny : {y - 1, y + 1}) {
    if (ny < spans.top || ny >= spans.bottom()) {
      // A missing neighbour row counts as outside, which makes the whole row outline. This is why
      // spans cut off at the limit would show a false edge there.
      innerTo = innerFrom - 1;
      break;
    }
    const auto& n = spans.rows[size_t(ny - spans.top)];
    innerFrom = std::max(innerFrom, n.first);
    innerTo = std::min(innerTo, n.second);
  }
  return {innerFrom, innerTo};
}

// The box of the masks made from the spans inside `limit`, as the Mask
// constructor keeps it.
Rect maskBoxOf(const Spans& spans, const Rect& limit) {
  const Rect box{limit.left, std::max(limit.top, spans.top), limit.right, std::min(limit.bottom, spans.bottom())};
  return box.isEmpty() ? Rect{} : box;
}

// Two inclusive runs per row, both empty because each ends before it starts.
constexpr std::array<int, 4> kNoRuns{0, -1, 0, -1};

}  // namespace

// Only rows are cut to the limit; the x ends are copied as they stand and may reach beyond the
// box.
RowRuns spansRuns(const Spans& spans, const Rect& limit) {
  RowRuns out;
  out.box = maskBoxOf(spans, limit);
  if (out.box.isEmpty()) return out;
  out.top = out.box.top;
  out.rows.resize(size_t(out.box.height()), kNoRuns);
  for (int y = out.box.top; y < out.box.bottom; ++y) {
    const auto& r = spans.rows[size_t(y - spans.top)];
    out.rows[size_t(y - out.top)] = {r.first, r.second, 0, -1};
  }
  return out;
}

void insideAndBoundaryRuns(const Spans& spans, const Rect& limit, RowRuns& inside, RowRuns& boundary) {
  inside = RowRuns{};
  boundary = RowRuns{};
  inside.box = boundary.box = maskBoxOf(spans, limit);
  if (inside.box.isEmpty()) return;
  inside.top = boundary.top = inside.box.top;
  inside.rows.resize(size_t(inside.box.height()), kNoRuns);
  boundary.rows.resize(size_t(inside.box.height()), kNoRuns);
  for (int y = inside.box.top; y < inside.box.bottom; ++y) {
    const auto& r = spans.rows[size_t(y - spans.top)];
    if (r.second < r.first) continue;
    const auto [innerFrom, innerTo] = innerOfRow(spans, y);
    auto& b = boundary.rows[size_t(y - boundary.top)];
    if (innerTo < innerFrom) {
      b = {r.first, r.second, 0, -1};
    } else {
      // With a row of 2 to 9 between neighbours of 4 to 7 and 1 to 10, the inside is 4 to 7 and
      // the outline 2 to 3 and 8 to 9.
      b = {r.first, innerFrom - 1, innerTo + 1, r.second};
      inside.rows[size_t(y - inside.top)] = {innerFrom, innerTo, 0, -1};
    }
  }
}

void forBoundary(const Spans& spans, int rowFrom, int rowTo, const std::function<void(int, int, int)>& f) {
  const int from = std::max(rowFrom, spans.top), to = std::min(rowTo, spans.bottom());
  for (int y = from; y < to; ++y) {
    const auto& r = spans.rows[size_t(y - spans.top)];
    if (r.second < r.first) continue;
    const auto [innerFrom, innerTo] = innerOfRow(spans, y);
    if (innerTo < innerFrom) {
      f(y, r.first, r.second);
    } else {
      if (innerFrom > r.first) f(y, r.first, innerFrom - 1);
      if (innerTo < r.second) f(y, innerTo + 1, r.second);
    }
  }
}

Mask boundaryMask(const Spans& spans, const Rect& limit) {
  Rect box{limit.left, std::max(limit.top, spans.top), limit.right, std::min(limit.bottom, spans.bottom())};
  Mask m(box);
  if (m.empty()) return m;
  forBoundary(spans, m.box.top, m.box.bottom, [&](int y, int x0, int x1) { m.setSpan(y, x0, x1); });
  return m;
}

// The result views the static arrays above, so it stays valid after the call.
std::span<const int> dashPattern(PenStyle style) {
  switch (style) {
    case PenStyle::Dash:
      return kDash;
    case PenStyle::Dot:
      return kDot;
    case PenStyle::DashDot:
      return kDashDot;
    case PenStyle::DashDotDot:
      return kDashDotDot;
    default:
      return {};
  }
}

bool dashOn(std::span<const int> pattern, int index) {
  if (pattern.empty()) return true;
  int total = 0;
  for (int v : pattern) total += v;
  // With the 9, 6, 3, 6 pattern (total 24), index 16 leaves 1 in the third entry and is on; index
  // -1 wraps to 23 and falls in the last gap.
  int pos = index % total;
  if (pos < 0) pos += total;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pos < pattern[i]) return i % 2 == 0;
    pos -= pattern[i];
  }
  return true;
}

Mask rasterize(const Rect& limit, const std::function<void(cairo_t*)>& draw) {
  Mask m(limit);
  if (m.empty()) return m;
  const int w = m.box.width(), h = m.box.height();
  // Small surfaces draw on a block kept between calls, cleared as a new surface starts.
  constexpr size_t kKeptBytes = size_t(1) << 20;
  // Shared by all calls on a thread, so `draw` must not call rasterize itself: the inner call
  // would clear or move the pixels of the outer surface.
  thread_local std::vector<unsigned char> kept;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
  const size_t bytes = stride > 0 ? size_t(stride) * size_t(h) : 0;
  cairo_surface_t* s = nullptr;
  if (bytes > 0 && bytes <= kKeptBytes) {
    if (kept.size() < bytes) kept.resize(bytes);
    // Cairo draws over whatever the supplied block holds, so pixels of the previous call would
    // otherwise show up in this mask.
    std::memset(kept.data(), 0, bytes);
    s = cairo_image_surface_create_for_data(kept.data(), CAIRO_FORMAT_A8, w, h, stride);
  } else {
    s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  }
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return Mask();
  }
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // Lets `draw` use device coordinates: the corner of the mask's box lands on surface pixel (0,
  // 0).
  cairo_translate(cr, -m.box.left, -m.box.top);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  draw(cr);
  cairo_destroy(cr);
  // Pending drawing must reach the memory before the pixels are read directly.
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int rowBytes = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = data + size_t(y) * size_t(rowBytes);
    // Mask rows are packed at w bytes, while cairo pads its own: a width of 5 has a stride of 8.
    uint8_t* out = &m.bits[size_t(y) * size_t(w)];
    for (int x = 0; x < w; ++x) out[x] = row[x] >= 128 ? 1 : 0;
  }
  cairo_surface_destroy(s);
  return m;
}

double screenAngle(double cx, double cy, double x, double y) {
  // Negating the y difference makes up positive: a point straight above gives pi / 2, one straight
  // below gives -pi / 2 and is lifted to 3 pi / 2.
  double a = std::atan2(-(y - cy), x - cx);
  if (a < 0) a += 2 * M_PI;
  return a;
}

}  // namespace platform::gdi_detail
