// Lines, shapes, fills and single pixels.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gdi/dc_core.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/raster.h"

namespace platform {

using namespace gdi_detail;

namespace {

constexpr double kTwoPi = 2 * M_PI;

// The pixels of a pen stroke: the dashes and, for styled pens, the gaps.
struct Stroke {
  Mask on;
  // Gap pixels of a dashed pen; stays an empty mask for solid and for wide pens.
  Mask off;
  // With `listed`, every pixel of `on` once, in the order drawn.
  bool listed = false;
  // Filled just when `listed` is set; otherwise `on` alone describes the stroke.
  std::vector<Point> onPixels;
};

// A pen of width 0 draws one pixel wide, like a pen of width 1.
int penWidth(const Pen& pen) { return std::max(1, pen.width()); }
bool hasPen(const Pen& pen) { return pen.style() != PenStyle::Null; }
// Dashes apply to pens of width 0 or 1. A wider pen gets an empty pattern and is drawn solid
// whatever its style.
std::span<const int> penDashes(const Pen& pen) {
  return pen.width() <= 1 ? dashPattern(pen.style()) : std::span<const int>{};
}

// Needs at least one point, as pts[0] is read unconditionally. Right and bottom are exclusive:
// (2,3) and (5,3) give left 2, top 3, right 6, bottom 4.
Rect boundsOf(std::span<const Point> pts) {
  Rect r{pts[0].x, pts[0].y, pts[0].x + 1, pts[0].y + 1};
  for (const Point& p : pts) r = r.unite(Rect{p.x, p.y, p.x + 1, p.y + 1});
  return r;
}

std::vector<Point> clampPoints(std::span<const Point> pts) {
  std::vector<Point> out(pts.size());
  for (size_t i = 0; i < pts.size(); ++i) out[i] = Point{clampCoord(pts[i].x), clampCoord(pts[i].y)};
  return out;
}

Rect clampBox(int left, int top, int right, int bottom) {
  return Rect{clampCoord(left), clampCoord(top), clampCoord(right), clampCoord(bottom)}.normalized();
}

Rect paintStroke(DcCore& c, const Target& t, const Stroke& s) {
  const Pen& pen = *c.st.pen;
  const Paint penPaint = solidPaint(toRgb(pen.color()));
  Rect changed = s.listed ? paintPixels(t, s.on.box, s.onPixels, penPaint, c.st.rop2)
                          : paintMask(t, s.on, penPaint, c.st.rop2);
  // Gaps take the background colour in opaque mode. In transparent mode they are left alone, and
  // because callers also keep the fill out of them, the old destination shows through.
  if (!s.off.empty() && c.st.bkMode == BkMode::Opaque)
    changed = changed.unite(paintMask(t, s.off, solidPaint(c.bkRgb()), c.st.rop2));
  return changed;
}

void tracePath(cairo_t* cr, std::span<const Point> pts, bool closed, double offset) {
  cairo_move_to(cr, pts[0].x + offset, pts[0].y + offset);
  for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x + offset, pts[i].y + offset);
  if (closed) cairo_close_path(cr);
}

// The stroke of a path through the points with the current pen, inside `limit`.
Stroke strokePoints(const Pen& pen, std::span<const Point> pts, bool closed, const Rect& clipBox) {
  Stroke s;
  // A null pen or fewer than two points gives an empty stroke, which callers can paint or subtract
  // without a special case.
  if (!hasPen(pen) || pts.size() < 2) return s;
  const int w = penWidth(pen);
  // Growing by the full width leaves room for the half width on each side and for the round caps
  // and joins. Clipping here keeps the masks no larger than the visible part.
  const Rect box = boundsOf(pts).inflatedBy(w, w).intersect(clipBox);
  if (box.isEmpty()) return s;
  if (w == 1) {
    const auto dashes = penDashes(pen);
    s.on = Mask(box);
    if (!dashes.empty()) s.off = Mask(box);
    // A solid pen's pixels are listed as well, so that painting them need not look through the mask.
    s.listed = dashes.empty() && fastPaths();
    int phase = 0;
    const size_t n = pts.size();
    // A closed path has one more segment, from the last point back to the first through the modulo
    // below: three points give 0-1, 1-2 and 2-0.
    const size_t segments = closed ? n : n - 1;
    for (size_t i = 0; i < segments; ++i) {
      // The phase carries over from segment to segment, so the dash pattern runs on around corners
      // instead of starting again at each point.
      phase += forLinePixels(pts[i], pts[(i + 1) % n], box, [&](int x, int y, int k) {
        if (dashes.empty() || dashOn(dashes, phase + k)) {
          // Test before set: a pixel shared by two segments is listed once. Listed twice, it would
          // be combined twice with the destination, and an inverting raster operation would cancel
          // itself there.
          if (s.listed && !s.on.test(x, y)) s.onPixels.push_back(Point{x, y});
          s.on.set(x, y);
        } else {
          s.off.set(x, y);
        }
      });
    }
    // Where one segment dashes a pixel and another leaves a gap on it, the dash wins. This also
    // keeps the two masks disjoint, so paintStroke touches each pixel once.
    if (!s.off.empty()) s.off.subtract(s.on);
  } else {
    // An odd width is centred on the pixel centre, an even one on the pixel corner, so straight
    // edges fall on whole pixels: width 3 at x covers x - 1 to x + 2, and width 2 covers x - 1 to
    // x + 1.
    const double offset = (w % 2) ? 0.5 : 0.0;
    s.on = rasterize(box, [&](cairo_t* cr) {
      cairo_set_line_width(cr, w);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      tracePath(cr, pts, closed, offset);
      cairo_stroke(cr);
    });
  }
  return s;
}

enum class BoxShape { Rectangle, Rounded, Ellipse };

// Expresses all three shapes as a rounded rectangle over rows `from` to `to`: corners of size zero
// make a rectangle, and corners as large as the box make an ellipse.
Spans shapeSpans(BoxShape kind, const Rect& box, double ew, double eh, int from, int to) {
  switch (kind) {
    case BoxShape::Rectangle:
      return roundRectSpans(box, 0, 0, from, to);
    case BoxShape::Rounded:
      // The corner size can arrive negative, because boxShapeMasks shrinks it for the inner edge
      // of a wide pen; the corner is then square.
      return roundRectSpans(box, std::max(0.0, ew), std::max(0.0, eh), from, to);
    case BoxShape::Ellipse:
      return roundRectSpans(box, box.width(), box.height(), from, to);
  }
  return {};
}

// The outline pixels of a shape in order around its centre, clockwise on
// the screen from `startAngle`, for styled pens; the whole outline when the
// shape is of a reasonable size so that the dashes do not depend on the clip.
std::vector<Point> orderedOutline(BoxShape kind, const Rect& box, double ew, double eh, const Rect& limit,
                                  double startAngle, bool counterClockwise) {
  // Very large boxes are walked just around the visible rows to bound the work. Their dash count
  // then starts from the visible pixels, so there the pattern can shift with the clip.
  const bool whole = box.width() <= 8192 && box.height() <= 8192;
  const int from = whole ? box.top : limit.top - 1;
  const int to = whole ? box.bottom : limit.bottom + 1;
  // One more row is taken at either end than is walked, so that the first and last rows have
  // neighbours to be compared with.
  const Spans s = shapeSpans(kind, box, ew, eh, from - 1, to + 1);
  std::vector<std::pair<double, Point>> pts;
  const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
  forBoundary(s, from, to, [&](int y, int x0, int x1) {
    for (int x = x0; x <= x1; ++x) {
      const double a = screenAngle(cx, cy, x + 0.5, y + 0.5);
      // Distance from the start angle in the direction of travel. Screen angles grow
      // counter-clockwise, so the clockwise case swaps the operands.
      double key = counterClockwise ? a - startAngle : startAngle - a;
      // fmod keeps the sign of its argument, so two full turns are added first: a key of -pi/2
      // becomes 3pi/2 and sorts near the end instead of the front.
      key = std::fmod(key + 2 * kTwoPi, kTwoPi);
      pts.push_back({key, Point{x, y}});
    }
  });
  // Equal angles are ordered by row and then column, so the dash sequence does not depend on how
  // the sort treats ties.
  std::sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.y != b.second.y ? a.second.y < b.second.y : a.second.x < b.second.x;
  });
  std::vector<Point> out;
  out.reserve(pts.size());
  for (auto& p : pts) out.push_back(p.second);
  return out;
}

// Outline and inside of a box shape drawn with `pen`, limited to `limit`.
struct ShapeMasks {
  Stroke stroke;
  // Inside pixels, kept apart from the outline so that fill and pen do not both combine with the
  // same destination pixel.
  Mask fill;
  Mask outline;  // every outline pixel, dashed or not (arcs filter it)
};

ShapeMasks boxShapeMasks(BoxShape kind, const Rect& box, double ew, double eh, const Pen& pen,
                         const Rect& limit) {
  ShapeMasks m;
  // One row beyond the limit on each side is included, so that a shape continuing past the clip is
  // not taken to end there and given an outline along the clip edge.
  const int from = limit.top - 1, to = limit.bottom + 1;
  if (!hasPen(pen)) {
    // Without a pen the shape is one pixel smaller to the right and bottom.
    const Rect fillBox{box.left, box.top, box.right - 1, box.bottom - 1};
    m.fill = spansMask(shapeSpans(kind, fillBox, ew, eh, from, to), limit);
    return m;
  }
  const int w = penWidth(pen);
  if (w == 1) {
    const Spans s = shapeSpans(kind, box, ew, eh, from, to);
    m.outline = boundaryMask(s, limit);
    m.fill = spansMask(s, limit);
    // The spans cover the shape including its edge, so the outline is taken out of the fill.
    m.fill.subtract(m.outline);
  } else {
    // The pen centres on the outline: `a` pixels outside, the rest inside.
    const int a = w / 2, in = w - a;
    // For width 3, a is 1 and `in` is 2: a box from 10 to 20 gets an outer edge from 9 to 21 and
    // an inner one from 12 to 18, a ring three pixels thick.
    const Rect outer = box.inflatedBy(a, a);
    const Rect inner{box.left + in, box.top + in, box.right - in, box.bottom - in};
    // Corner sizes are full ellipse diameters, so they change by twice the distance the edge
    // moves. That keeps the two curves of the ring concentric.
    m.outline = spansMask(shapeSpans(kind, outer, ew + 2 * a, eh + 2 * a, from, to), limit);
    m.fill = spansMask(shapeSpans(kind, inner, ew - 2 * in, eh - 2 * in, from, to), limit);
    m.outline.subtract(m.fill);
  }
  return m;
}

// Splits an outline into dashes and gaps for a styled pen, keeping only the
// pixels that `keep` accepts.
template <typename Keep>
Stroke styleOutline(const std::vector<Point>& ordered, std::span<const int> dashes, const Rect& limit,
                    Keep keep) {
  Stroke s{Mask(limit), Mask(limit), false, {}};
  int index = 0;
  for (const Point& p : ordered) {
    if (!keep(p.x, p.y)) continue;
    // The index counts every kept pixel, including those outside `limit`. If three kept pixels lie
    // outside before the first visible one, that one uses dash position 3 and the pattern stays
    // put while the clip moves. Pixels rejected by `keep` are not counted, so an arc starts its
    // pattern at its own first pixel.
    if (limit.contains(p.x, p.y)) (dashOn(dashes, index) ? s.on : s.off).set(p.x, p.y);
    ++index;
  }
  return s;
}

// paintBoxShapeRuns for a rectangle: its rows of runs are rectangles. With the pen, the outline is the
// box's first and last row and its first and last column (every row of a box less than three pixels
// wide) and the fill the box inside it; without one, the fill is the box one pixel smaller to the right
// and bottom. The runs' box is `limit`'s columns over the box's rows.
Rect paintRectangle(DcCore& c, const Target& t, const Rect& box, const Rect& limit, const Paint& fillPaint) {
  const int L = box.left, T = box.top, R = box.right, B = box.bottom;
  if (!hasPen(*c.st.pen)) {
    const Rect fill[] = {Rect{L, T, R - 1, B - 1}};
    // A box one pixel wide or high has nothing left after the shrink, so nothing is painted.
    if (fill[0].isEmpty()) return {};
    const Rect runsBox{limit.left, std::max(limit.top, T), limit.right, std::min(limit.bottom, B - 1)};
    return paintRectsIn(t, runsBox, fill, fillPaint, c.st.rop2);
  }
  if (R <= L || B <= T) return {};
  const Rect runsBox{limit.left, std::max(limit.top, T), limit.right, std::min(limit.bottom, B)};
  const Rect fill[] = {Rect{L + 1, T + 1, R - 1, B - 1}};
  const Rect changed = paintRectsIn(t, runsBox, fill, fillPaint, c.st.rop2);
  const Paint penPaint = solidPaint(toRgb(c.st.pen->color()));
  // With one or two columns there is no room for an inside, so the whole box is outline. Painting
  // it as one rectangle avoids overlapping columns.
  if (R - L < 3) {
    const Rect outline[] = {box};
    return changed.unite(paintRectsIn(t, runsBox, outline, penPaint, c.st.rop2));
  }
  // The four pieces do not overlap, which matters when the raster operation reads the destination.
  // A one-row box has no separate bottom row, and the columns leave out the corners: a 5 by 4 box
  // at 0,0 has full rows 0 and 3, columns 0 and 4 over rows 1 and 2, and the fill between them.
  const Rect outline[] = {Rect{L, T, R, T + 1}, B - T >= 2 ? Rect{L, B - 1, R, B} : Rect{},
                          Rect{L, T + 1, L + 1, B - 1}, Rect{R - 1, T + 1, R, B - 1}};
  return changed.unite(paintRectsIn(t, runsBox, outline, penPaint, c.st.rop2));
}

// What boxShapeMasks and the painting of drawBoxShape give, by runs of
// rows instead of masks, for no pen or a solid one-pixel pen.
Rect paintBoxShapeRuns(DcCore& c, const Target& t, BoxShape kind, const Rect& box, double ew, double eh,
                       const Rect& limit) {
  const Pen& pen = *c.st.pen;
  const int from = limit.top - 1, to = limit.bottom + 1;
  const Paint fillPaint = c.brushPaint(c.st.brush.get(), true);
  if (kind == BoxShape::Rectangle) return paintRectangle(c, t, box, limit, fillPaint);
  if (!hasPen(pen)) {
    const Rect fillBox{box.left, box.top, box.right - 1, box.bottom - 1};
    return paintRuns(t, spansRuns(shapeSpans(kind, fillBox, ew, eh, from, to), limit), fillPaint, c.st.rop2);
  }
  RowRuns fill, outline;
  // One set of spans is split into inside and boundary, giving the same separation that the mask
  // version gets by subtraction.
  insideAndBoundaryRuns(shapeSpans(kind, box, ew, eh, from, to), limit, fill, outline);
  const Rect changed = paintRuns(t, fill, fillPaint, c.st.rop2);
  return changed.unite(paintRuns(t, outline, solidPaint(toRgb(pen.color())), c.st.rop2));
}

// Rectangle, RoundRect, Ellipse.
bool drawBoxShape(DcCore& c, BoxShape kind, Rect box, double ew, double eh) {
  Target t = c.target();
  if (!t.view.valid()) return false;
  const Pen& pen = *c.st.pen;
  // The margin of pen width plus one holds the part of a wide pen outside the box. Everything
  // below works within this area.
  const Rect limit = t.clip->box().intersect(box.inflatedBy(penWidth(pen) + 1, penWidth(pen) + 1));
  // Nothing visible counts as success; failure is reported for a target without a valid view.
  if (limit.isEmpty()) return true;
  // Runs handle a missing pen or a solid one-pixel pen. Dashed and wide pens go through the masks
  // below.
  if (fastPaths() && (!hasPen(pen) || (penWidth(pen) == 1 && penDashes(pen).empty()))) {
    c.touched(paintBoxShapeRuns(c, t, kind, box, ew, eh, limit));
    return true;
  }
  ShapeMasks m = boxShapeMasks(kind, box, ew, eh, pen, limit);
  const auto dashes = penDashes(pen);
  if (hasPen(pen) && !dashes.empty()) {
    // Dashes start in the direction of the top left corner and run clockwise.
    const double startAngle =
        screenAngle((box.left + box.right) / 2.0, (box.top + box.bottom) / 2.0, box.left, box.top);
    m.stroke = styleOutline(orderedOutline(kind, box, ew, eh, limit, startAngle, false), dashes, limit,
                            [](int, int) { return true; });
  } else {
    // A solid pen draws the whole outline, so the mask moves over as the stroke and `off` stays
    // empty.
    m.stroke.on = std::move(m.outline);
  }
  Rect changed = paintMask(t, m.fill, c.brushPaint(c.st.brush.get(), true), c.st.rop2);
  changed = changed.unite(paintStroke(c, t, m.stroke));
  c.touched(changed);
  return true;
}

enum class ArcShape { Arc, Pie, Chord };

bool drawArcShape(DcCore& c, ArcShape kind, Rect box, Point start, Point end) {
  Target t = c.target();
  if (!t.view.valid()) return false;
  const Pen& pen = *c.st.pen;
  const int w = penWidth(pen);
  const Rect limit = t.clip->box().intersect(box.inflatedBy(w + 1, w + 1));
  if (limit.isEmpty()) return true;

  const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
  const double a0 = screenAngle(cx, cy, start.x + 0.5, start.y + 0.5);
  const double a1 = screenAngle(cx, cy, end.x + 0.5, end.y + 0.5);
  // Counter-clockwise angle from start to end, brought into one turn: from 3pi/2 to pi/2 is -pi,
  // which becomes pi after adding 4pi and reducing.
  double sweep = std::fmod(a1 - a0 + 2 * kTwoPi, kTwoPi);
  // Start and end in the same direction mean the full ellipse, not an empty arc. The straight
  // edges and the cutting of the fill are then skipped.
  const bool whole = sweep < 1e-12;
  if (whole) sweep = kTwoPi;
  auto inSweep = [&](int x, int y) {
    if (whole) return true;
    return std::fmod(screenAngle(cx, cy, x + 0.5, y + 0.5) - a0 + 2 * kTwoPi, kTwoPi) <= sweep;
  };
  // Where a ray from the centre meets the path of the outline (through the
  // centres of the outline pixels).
  const double rx = std::max(0.0, (box.width() - 1) / 2.0), ry = std::max(0.0, (box.height() - 1) / 2.0);
  auto onPath = [&](double angle) {
    const double cs = std::cos(angle), sn = -std::sin(angle);
    double r = 0;
    // Polar form of the ellipse, giving the radius along the ray itself, so the point keeps the
    // asked direction even in a flat box. The sine is negated because y grows downwards. A box one
    // pixel wide or high leaves r at 0, the centre.
    if (rx > 0 && ry > 0) r = 1.0 / std::sqrt(cs * cs / (rx * rx) + sn * sn / (ry * ry));
    return std::pair<double, double>{cx + r * cs, cy + r * sn};
  };
  auto pixelOf = [](std::pair<double, double> p) {
    return Point{int(std::floor(p.first)), int(std::floor(p.second))};
  };
  const auto p0 = onPath(a0), p1 = onPath(a0 + sweep);

  ShapeMasks m = boxShapeMasks(BoxShape::Ellipse, box, 0, 0, pen, limit);
  // The fill: a pie keeps the inside within the sweep, a chord the side of
  // the chord where the arc lies; an arc has none.
  if (kind == ArcShape::Arc) {
    m.fill = Mask();
  } else if (!whole) {
    // The middle of the arc tells which side of the chord to keep, which works for sweeps below
    // and above half a turn.
    const auto mid = onPath(a0 + sweep / 2);
    const double ux = p1.first - p0.first, uy = p1.second - p0.second;
    // Cross product with the chord, whose sign gives the side. In an 11 by 11 box with the upper
    // half as arc, p0 is (10.5, 5.5), p1 is (0.5, 5.5) and mid is (5.5, 0.5), so midSide is 50.
    // Pixel (5,2) gives 30 and stays; pixel (5,8) gives -30 and is cleared.
    const double midSide = ux * (mid.second - p0.second) - uy * (mid.first - p0.first);
    for (int y = m.fill.box.top; y < m.fill.box.bottom; ++y)
      for (int x = m.fill.box.left; x < m.fill.box.right; ++x) {
        if (!m.fill.test(x, y)) continue;
        bool keep;
        if (kind == ArcShape::Pie) {
          keep = inSweep(x, y);
        } else {
          const double side = ux * (y + 0.5 - p0.second) - uy * (x + 0.5 - p0.first);
          keep = side == 0 || (side > 0) == (midSide > 0);
        }
        if (!keep) m.fill.clearAt(x, y);
      }
  }
  if (hasPen(pen)) {
    const auto dashes = penDashes(pen);
    if (!dashes.empty()) {
      // Ordered counter-clockwise from the start angle, the direction of the sweep, so the dashes
      // begin where the arc does.
      m.stroke =
          styleOutline(orderedOutline(BoxShape::Ellipse, box, 0, 0, limit, a0, true), dashes, limit, inSweep);
    } else {
      // For a solid pen the outline is filtered by angle. On a wide pen this cuts the ends along
      // the rays from the centre instead of rounding them.
      m.stroke.on = Mask(limit);
      for (int y = m.outline.box.top; y < m.outline.box.bottom; ++y)
        for (int x = m.outline.box.left; x < m.outline.box.right; ++x)
          if (m.outline.test(x, y) && inSweep(x, y)) m.stroke.on.set(x, y);
    }
    // The straight edges: the radii of a pie, the chord of a chord.
    std::vector<Point> edge;
    if (kind == ArcShape::Pie && !whole) {
      // A single path through the centre, so dashes continue from one radius to the other and a
      // wide pen gets a round join there.
      edge = {pixelOf(p1), Point{int(std::floor(cx)), int(std::floor(cy))}, pixelOf(p0)};
    } else if (kind == ArcShape::Chord && !whole) {
      edge = {pixelOf(p1), pixelOf(p0)};
    }
    if (!edge.empty()) {
      const Stroke e = strokePoints(pen, edge, false, limit);
      for (int y = e.on.box.top; y < e.on.box.bottom; ++y)
        for (int x = e.on.box.left; x < e.on.box.right; ++x) {
          // Merges the edges pixel by pixel: their dashes override both gaps and fill, so that no
          // pixel is painted twice. The masks are read here and not the pixel list, and m.stroke
          // stays unlisted, so paintStroke uses the merged result.
          if (e.on.test(x, y)) {
            m.stroke.on.set(x, y);
            m.stroke.off.clearAt(x, y);
            m.fill.clearAt(x, y);
          } else if (e.off.test(x, y) && !m.stroke.on.test(x, y)) {
            m.stroke.off.set(x, y);
            m.fill.clearAt(x, y);
          }
        }
    }
  }
  Rect changed = paintMask(t, m.fill, c.brushPaint(c.st.brush.get(), true), c.st.rop2);
  changed = changed.unite(paintStroke(c, t, m.stroke));
  c.touched(changed);
  return true;
}

// paintStroke of the strokePoints of an open path; one segment of a solid one-pixel pen is painted
// pixel by pixel instead of through a mask (it meets each of its pixels once).
Rect paintOpenPath(DcCore& c, const Target& t, std::span<const Point> pts) {
  const Pen& pen = *c.st.pen;
  const Rect clipBox = t.clip->box();
  // Several segments can share pixels and dashes need a gap mask, so both take the route through
  // strokePoints.
  if (pts.size() != 2 || !fastPaths() || !hasPen(pen) || penWidth(pen) != 1 || !penDashes(pen).empty())
    return paintStroke(c, t, strokePoints(pen, pts, false, clipBox));
  // The same box as strokePoints computes for width 1, so both routes cover the same pixels.
  const Rect box = boundsOf(pts).inflatedBy(1, 1).intersect(clipBox);
  if (box.isEmpty()) return {};
  std::vector<Point> pixels;
  forLinePixels(pts[0], pts[1], box, [&](int x, int y, int) { pixels.push_back(Point{x, y}); });
  return paintPixels(t, box, pixels, solidPaint(toRgb(pen.color())), c.st.rop2);
}

}  // namespace

bool DeviceContext::lineTo(int x, int y) {
  DcCore& c = core();
  const Point to{clampCoord(x), clampCoord(y)};
  const Point pts[2] = {c.st.position, to};
  // The old position is already copied into pts. The move happens before the target is checked, so
  // it holds even when the call returns false.
  c.st.position = to;
  Target t = c.target();
  if (!t.view.valid()) return false;
  c.touched(paintOpenPath(c, t, pts));
  return true;
}

bool DeviceContext::polyline(std::span<const Point> points) {
  DcCore& c = core();
  // A single point succeeds without drawing; an empty list fails. The current position is not used
  // or moved.
  if (points.size() < 2) return points.size() == 1;
  Target t = c.target();
  if (!t.view.valid()) return false;
  const auto pts = clampPoints(points);
  c.touched(paintOpenPath(c, t, pts));
  return true;
}

bool DeviceContext::polygon(std::span<const Point> points) {
  DcCore& c = core();
  if (points.size() < 2) return false;
  Target t = c.target();
  if (!t.view.valid()) return false;
  const auto pts = clampPoints(points);
  const Rect clipBox = t.clip->box();
  // Computed before the fill, which has to leave out the stroke's pixels.
  Stroke stroke = strokePoints(*c.st.pen, pts, true, clipBox);
  const Paint fillPaint = c.brushPaint(c.st.brush.get(), true);
  Mask fill;
  // Without a fill colour or pattern the mask stays empty and the rasterizing is saved.
  if (fillPaint.kind != Paint::Kind::None) {
    const Rect box = boundsOf(pts).intersect(clipBox);
    const bool winding = c.st.polyFillMode == PolyFillMode::Winding;
    fill = rasterize(box, [&](cairo_t* cr) {
      cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
      tracePath(cr, pts, true, 0.0);
      cairo_fill(cr);
    });
    fill.subtract(stroke.on);
    // Gaps are removed from the fill in both background modes, so in transparent mode the brush
    // does not show through the dashes.
    if (!stroke.off.empty()) fill.subtract(stroke.off);
  }
  Rect changed = paintMask(t, fill, fillPaint, c.st.rop2);
  changed = changed.unite(paintStroke(c, t, stroke));
  c.touched(changed);
  return true;
}

bool DeviceContext::rectangle(int left, int top, int right, int bottom) {
  return drawBoxShape(core(), BoxShape::Rectangle, clampBox(left, top, right, bottom), 0, 0);
}

bool DeviceContext::ellipse(int left, int top, int right, int bottom) {
  return drawBoxShape(core(), BoxShape::Ellipse, clampBox(left, top, right, bottom), 0, 0);
}

bool DeviceContext::roundRect(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight) {
  // Clamping comes before the absolute value, which is undefined for the smallest int. Negative
  // corner sizes act like positive ones.
  return drawBoxShape(core(), BoxShape::Rounded, clampBox(left, top, right, bottom),
                      std::abs(clampCoord(cornerWidth)), std::abs(clampCoord(cornerHeight)));
}

// The start and end points give directions from the centre of the box and need not lie on the
// ellipse.
bool DeviceContext::arc(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                        int yEnd) {
  return drawArcShape(core(), ArcShape::Arc, clampBox(left, top, right, bottom),
                      Point{clampCoord(xStart), clampCoord(yStart)},
                      Point{clampCoord(xEnd), clampCoord(yEnd)});
}

bool DeviceContext::pie(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                        int yEnd) {
  return drawArcShape(core(), ArcShape::Pie, clampBox(left, top, right, bottom),
                      Point{clampCoord(xStart), clampCoord(yStart)},
                      Point{clampCoord(xEnd), clampCoord(yEnd)});
}

bool DeviceContext::chord(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
                          int yEnd) {
  return drawArcShape(core(), ArcShape::Chord, clampBox(left, top, right, bottom),
                      Point{clampCoord(xStart), clampCoord(yStart)},
                      Point{clampCoord(xEnd), clampCoord(yEnd)});
}

// -- Fills

bool DeviceContext::fillRect(const Rect& rect, const Brush& brush) {
  DcCore& c = core();
  Target t = c.target();
  if (!t.view.valid()) return false;
  // Copies the brush over the destination whatever raster operation is set in the context;
  // frameRect and fillRegion do the same.
  c.touched(paintRect(t, rect, c.brushPaint(&brush, false), kRop2CopyPen));
  return true;
}

bool DeviceContext::frameRect(const Rect& rect, const Brush& brush) {
  DcCore& c = core();
  Target t = c.target();
  if (!t.view.valid()) return false;
  if (rect.isEmpty()) return true;
  const Paint p = c.brushPaint(&brush, false);
  // A frame one pixel thick: top and bottom rows at full width, then the columns without the
  // corners. In a one-row rectangle the top and bottom coincide, which does no harm as the brush
  // is copied.
  Rect changed = paintRect(t, Rect{rect.left, rect.top, rect.right, rect.top + 1}, p, kRop2CopyPen);
  changed =
      changed.unite(paintRect(t, Rect{rect.left, rect.bottom - 1, rect.right, rect.bottom}, p, kRop2CopyPen));
  changed = changed.unite(
      paintRect(t, Rect{rect.left, rect.top + 1, rect.left + 1, rect.bottom - 1}, p, kRop2CopyPen));
  changed = changed.unite(
      paintRect(t, Rect{rect.right - 1, rect.top + 1, rect.right, rect.bottom - 1}, p, kRop2CopyPen));
  c.touched(changed);
  return true;
}

bool DeviceContext::invertRect(const Rect& rect) {
  // An empty rectangle changes nothing, so the result just tells whether there is a target to draw
  // on.
  if (rect.isEmpty()) return core().target().view.valid();
  // Clamped before width and height are taken, so that extreme edges do not overflow the
  // subtraction.
  const Rect r{clampCoord(rect.left), clampCoord(rect.top), clampCoord(rect.right), clampCoord(rect.bottom)};
  return patBlt(r.left, r.top, r.width(), r.height(), kRopDstInvert);
}

bool DeviceContext::fillRegion(const Region& region, const Brush& brush) {
  DcCore& c = core();
  Target t = c.target();
  if (!t.view.valid()) return false;
  const Paint p = c.brushPaint(&brush, false);
  Rect changed;
  for (const Rect& r : region.rects()) changed = changed.unite(paintRect(t, r, p, kRop2CopyPen));
  c.touched(changed);
  return true;
}

bool DeviceContext::patBlt(int x, int y, int width, int height, uint32_t rop) {
  DcCore& c = core();
  // The operation's truth table is in bits 16 to 23: 0x00F00021 gives 0xF0. Codes that need a
  // source are refused, as there is none here.
  const uint8_t r3 = uint8_t(rop >> 16);
  if (rop3UsesSource(r3)) return false;
  Target t = c.target();
  if (!t.view.valid()) return false;
  // 64-bit sums keep x + width from overflowing. Negative sizes extend to the left or upwards: x
  // 10 with width -4 covers 6 to 10.
  int64_t x0 = x, y0 = y, x1 = int64_t(x) + width, y1 = int64_t(y) + height;
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  const Rect area{clampCoord(x0), clampCoord(y0), clampCoord(x1), clampCoord(y1)};
  const bool usesPattern = rop3UsesPattern(r3), usesDest = rop3UsesDest(r3);
  const Paint paint = c.brushPaint(c.st.brush.get(), false);
  if (usesPattern && paint.kind == Paint::Kind::None) return true;
  // The view's area in drawing coordinates: with origin 5 and width 100 it spans -5 to 95, so
  // adding the origin below lands inside the view.
  const Rect bounds{-t.origin.x, -t.origin.y, t.view.width - t.origin.x, t.view.height - t.origin.y};
  Rect changed;
  for (const Rect& cr : t.clip->rects()) {
    const Rect r = cr.intersect(area).intersect(bounds);
    if (r.isEmpty()) continue;
    for (int yy = r.top; yy < r.bottom; ++yy)
      for (int xx = r.left; xx < r.right; ++xx) {
        uint32_t p = 0, d = 0;
        // A pixel for which the brush gives no colour is left as it was, even if the operation
        // would also use the destination.
        if (usesPattern && !paint.at(xx, yy, p)) continue;
        const int vx = xx + t.origin.x, vy = yy + t.origin.y;
        if (usesDest) d = t.view.read(vx, vy);
        t.view.write(vx, vy, applyRop3(r3, p, 0, d));
      }
    // Reports the whole rectangle, including pixels the brush skipped.
    changed = changed.unite(r);
  }
  c.touched(changed);
  return true;
}

ColorRef DeviceContext::setPixel(int x, int y, ColorRef color) {
  DcCore& c = core();
  Target t = c.target();
  if (!t.view.valid() || !t.clip->contains(x, y)) return kInvalidColor;
  // Reduced to what the target can store, and that value is returned, so the result may differ
  // from the colour asked for.
  const uint32_t v = t.view.quantize(toRgb(color));
  t.view.write(x + t.origin.x, y + t.origin.y, v);
  c.touched(Rect{x, y, x + 1, y + 1});
  return fromRgb(v);
}

ColorRef DeviceContext::getPixel(int x, int y) const {
  // The cast is needed to call target() from a const method; the pixels are just read. Points
  // outside the clip give kInvalidColor, as in setPixel.
  auto& c = const_cast<DcCore&>(core());
  Target t = c.target();
  if (!t.view.valid() || !t.clip->contains(x, y)) return kInvalidColor;
  return fromRgb(t.view.read(x + t.origin.x, y + t.origin.y));
}

}  // namespace platform
