// Text output, formatted text and text measurement.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/gdi/dc_core.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/font_face.h"
#include "platform/gdi/raster.h"

namespace platform {

using namespace gdi_detail;

namespace {

// The font realises its face on the first call, so this may do font matching. The face stays owned
// by the selected font, and the reference must not outlive it.
FontFace& faceOf(const DcCore& c) { return c.st.font->face(); }

// Draws a laid-out run whose reference point (x, y) sits as `align` says.
// Returns the device rectangle that may have changed and, in `next`, the
// point after the text.
Rect textOutCore(DcCore& c, const Target& base, FontFace& face, const GlyphRun& run, int x, int y,
                 uint32_t align, uint32_t options, const Rect* rect, Point* next, std::u16string_view text = {}) {
  const TextMetrics& tm = face.metrics;
  const int width = run.width;
  int ox = 0, oy = 0;
  // ox shifts the start along the text and oy shifts it down to the baseline, both in unrotated
  // text units. Right alignment of a run 40 wide gives ox = -40, centring gives -20.
  switch (align & kAlignHorizontalMask) {
    case kAlignRight:
      ox = -width;
      break;
    case kAlignCenter:
      ox = -(width / 2);
      break;
    default:
      break;
  }
  switch (align & kAlignVerticalMask) {
    case kAlignBaseline:
      oy = 0;
      break;
    // Here the reference is the bottom of the cell, so the baseline lies one descent above it. In
    // the default case the reference is the top and the baseline lies one ascent below.
    case kAlignBottom:
      oy = -tm.descent;
      break;
    default:
      oy = tm.ascent;
      break;
  }
  // Device y grows downwards while the angle runs counter-clockwise, hence the minus in uy. At 90
  // degrees the text direction is (0, -1), straight up, and "down from the baseline" becomes (1,
  // 0), to the right.
  const double cs = std::cos(face.angle), sn = std::sin(face.angle);
  const double ux = cs, uy = -sn;  // along the text
  const double vx = sn, vy = cs;   // down from the baseline
  double bx = x + ox * ux + oy * vx, by = y + ox * uy + oy * vy;
  if (face.angle == 0) {
    bx = double(x + ox);
    by = double(y + oy);
  }
  // Printer contexts keep the text with its place, for the document's text layer.
  if (c.textLayer != nullptr && !text.empty())
    c.textLayer->push_back(PrintedText{bx, by, face.em, face.angle, face.family, std::u16string(text)});
  // Left-aligned text moves the point forward by the width, right-aligned text moves it back, and
  // centred text leaves it. With width 40 at x = 100 and angle 0, that is 140, 60 or 100.
  if (next) {
    const int dir = (align & kAlignHorizontalMask) == kAlignRight
                        ? -1
                        : ((align & kAlignHorizontalMask) == kAlignCenter ? 0 : 1);
    *next = Point{x + int(std::lround(dir * width * ux)), y + int(std::lround(dir * width * uy))};
  }

  // Declared outside the condition because t.clip may point at it until the last paint call. The
  // caller's clip region is copied, not changed.
  Region clipped;
  Target t = base;
  if ((options & kTextOutClipped) && rect) {
    clipped = *base.clip;
    clipped.combine(clipped, Region(*rect), RegionOp::And);
    t.clip = &clipped;
  }
  Rect changed;
  // The text cell: along the baseline from 0 to width, from the ascent
  // above it to the descent below it.
  double cornersX[4], cornersY[4];
  // Corners in text coordinates, in order around the cell. The ascent is negated because positive
  // "down" values lie below the baseline.
  const double along[4] = {0, double(width), double(width), 0};
  const double down[4] = {double(-tm.ascent), double(-tm.ascent), double(tm.descent), double(tm.descent)};
  for (int i = 0; i < 4; ++i) {
    cornersX[i] = bx + along[i] * ux + down[i] * vx;
    cornersY[i] = by + along[i] * uy + down[i] * vy;
  }
  // Floor for the low sides and ceil for the high ones, so that the rectangle encloses the whole
  // cell even when rotation puts the corners between pixels.
  Rect cell{int(std::floor(*std::min_element(cornersX, cornersX + 4))),
            int(std::floor(*std::min_element(cornersY, cornersY + 4))),
            int(std::ceil(*std::max_element(cornersX, cornersX + 4))),
            int(std::ceil(*std::max_element(cornersY, cornersY + 4)))};

  const Paint background = solidPaint(c.bkRgb());
  // An opaque rectangle takes the place of the cell background: with both asked, just the
  // rectangle is filled, and text reaching beyond it gets no background there.
  if ((options & kTextOutOpaque) && rect) {
    changed = changed.unite(paintRect(t, *rect, background, kRop2CopyPen));
  } else if (c.st.bkMode == BkMode::Opaque && width > 0) {
    if (face.angle == 0) {
      changed = changed.unite(paintRect(t, cell, background, kRop2CopyPen));
    } else {
      // A rotated cell is no upright rectangle, so its four corners are filled as a path into a
      // mask. The bounds are cut to the clip box to keep that mask small.
      Mask box = rasterize(cell.intersect(t.clip->box()), [&](cairo_t* cr) {
        cairo_move_to(cr, cornersX[0], cornersY[0]);
        for (int i = 1; i < 4; ++i) cairo_line_to(cr, cornersX[i], cornersY[i]);
        cairo_close_path(cr);
        cairo_fill(cr);
      });
      changed = changed.unite(paintMask(t, box, background, kRop2CopyPen));
    }
  }
  if (!run.glyphs.empty()) {
    // Glyphs may reach beyond their cell (italics, accents): leave room.
    const int margin = int(face.em / 2) + 2;
    // The ink is painted after the background, which would otherwise cover it. For an em of 20 the
    // margin is 12 pixels on each side.
    const Rect limit = cell.inflatedBy(margin, margin).intersect(t.clip->box());
    Mask ink = rasterize(limit, [&](cairo_t* cr) { face.draw(cr, run, bx, by); });
    changed = changed.unite(paintMask(t, ink, solidPaint(c.textRgb()), kRop2CopyPen));
  }
  return changed;
}

// A run with tab characters moved to the next tab stop.
GlyphRun layoutLine(FontFace& face, std::u16string_view text, bool expandTabs) {
  // The first layout supplies the natural advances. If a tab needs moving, the text is laid out
  // again with one explicit advance per UTF-16 unit.
  GlyphRun run = face.layout(text);
  if (!expandTabs || text.find(u'\t') == std::u16string_view::npos) return run;
  // Stops are eight average characters apart, so 56 pixels for an average of 7. The minimum of 1
  // keeps the division below valid.
  const int stop = std::max(1, 8 * face.metrics.aveCharWidth);
  std::vector<int> advances(text.size());
  int64_t pen = 0;
  int previous = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // unitEnds is cumulative, so the difference is the unit's own advance. Both halves of a
    // surrogate pair share one end: the first carries the full advance and the second 0, which
    // layout() adds up again.
    int64_t advance = int64_t(run.unitEnds[i]) - previous;
    previous = run.unitEnds[i];
    // With stops every 56 pixels and the pen at 60, the tab advances (60 / 56 + 1) * 56 - 60 = 52,
    // to 112. A pen already on a stop moves on to the next one.
    if (text[i] == u'\t') advance = (pen / stop + 1) * stop - pen;
    advances[i] = int(advance);
    pen = std::min<int64_t>(pen + advance, int64_t(1) << 30);
  }
  return face.layout(text, advances.data());
}

struct TextLine {
  std::u16string text;
  int underline = -1;  // index of the character marked by '&'
};

}  // namespace

// When given, `advances` needs an entry for each UTF-16 unit of the text, because layout() indexes
// it by unit. Without a valid target view the call returns false and leaves the current position
// alone.
bool DeviceContext::extTextOut(int x, int y, uint32_t options, const Rect* rect, std::u16string_view text,
                               const int* advances) {
  DcCore& c = core();
  Target t = c.target();
  if (!t.view.valid()) return false;
  FontFace& face = faceOf(c);
  const bool update = (c.st.textAlign & kAlignUpdatePosition) != 0;
  // In this mode the passed x and y are ignored: output starts at the stored position, which then
  // moves to the end of the text so that successive calls join up.
  if (update) {
    x = c.st.position.x;
    y = c.st.position.y;
  }
  const GlyphRun run = face.layout(text, advances);
  Point next;
  c.touched(
      textOutCore(c, t, face, run, clampCoord(x), clampCoord(y), c.st.textAlign, options, rect, &next, text));
  if (update) c.st.position = next;
  return true;
}

// Works in stages: resolve '&' marks, split and wrap into lines, lay out a run per line, then
// either report the size or paint. Returns the height of all lines, or 0 when there is no valid
// target to paint on.
int DeviceContext::drawText(std::u16string_view input, Rect& result, uint32_t format) {
  DcCore& c = core();
  Rect rect{clampCoord(result.left), clampCoord(result.top), clampCoord(result.right),
            clampCoord(result.bottom)};
  FontFace& face = faceOf(c);
  const TextMetrics& tm = face.metrics;
  const int lineHeight = tm.height + ((format & kTextExternalLeading) ? tm.externalLeading : 0);
  const bool expandTabs = (format & kTextExpandTabs) != 0;

  // Prefix characters: "&x" marks x, "&&" is one '&'.
  std::u16string text;
  // Index into the stripped text, not the input; -1 means no mark.
  int marked = -1;
  if (format & kTextNoPrefix) {
    text.assign(input);
  } else {
    for (size_t i = 0; i < input.size(); ++i) {
      if (input[i] != u'&') {
        text.push_back(input[i]);
        continue;
      }
      // A lone '&' at the very end is dropped. Otherwise the next character is copied as it is,
      // and the first marked one wins: "Sa&ve && go" becomes "Save & go" with marked = 2.
      if (i + 1 >= input.size()) break;
      if (input[i + 1] != u'&' && marked < 0) marked = int(text.size());
      text.push_back(input[++i]);
    }
  }

  // Lines: paragraphs split at line breaks, then wrapped at blanks.
  std::vector<TextLine> lines;
  // Turns the mark into an index within its own line: mark 7 in a line starting at 5 becomes 2. A
  // mark on a blank dropped at a wrap belongs to no line and vanishes.
  auto addLine = [&](size_t start, size_t length) {
    TextLine line{text.substr(start, length), -1};
    if (marked >= int(start) && marked < int(start + length)) line.underline = marked - int(start);
    lines.push_back(std::move(line));
  };
  const int boxWidth = rect.width();
  // Measures from the start of the line rather than word by word, since the width of a tab depends
  // on where the pen stands.
  auto widthOf = [&](size_t start, size_t length) {
    return layoutLine(face, std::u16string_view(text).substr(start, length), expandTabs).width;
  };
  auto addParagraph = [&](size_t start, size_t end) {
    if (!(format & kTextWordBreak) || (format & kTextSingleLine)) {
      addLine(start, end - start);
      return;
    }
    size_t lineStart = start;
    while (true) {
      // Take words while the line fits; the first word stays even when it
      // is wider than the box.
      size_t lineEnd = lineStart, pos = lineStart;
      while (pos < end) {
        size_t wordStart = pos;
        while (wordStart < end && text[wordStart] == u' ') ++wordStart;
        if (wordStart >= end) break;
        size_t wordEnd = wordStart;
        while (wordEnd < end && text[wordEnd] != u' ') ++wordEnd;
        // The test is skipped while the line is empty, so each round takes at least one word and
        // the loop ends. With room for five equal characters, "aa bb cc" gives "aa bb" and "cc".
        if (lineEnd > lineStart && widthOf(lineStart, wordEnd - lineStart) > boxWidth) break;
        lineEnd = pos = wordEnd;
      }
      // No word was found, so the paragraph is empty or all blanks. It still becomes one line and
      // takes up its height.
      if (lineEnd == lineStart) lineEnd = end;
      addLine(lineStart, lineEnd - lineStart);
      // Blanks at a wrap belong to neither line, and blanks that end the paragraph do not open
      // another one.
      size_t next = lineEnd;
      while (next < end && text[next] == u' ') ++next;
      if (next >= end) break;
      lineStart = next;
    }
  };
  // Line breaks are removed instead of splitting the text, and the mark moves back by the number
  // removed before it. In "a\r\nb" a mark at 3 becomes 1.
  if (format & kTextSingleLine) {
    std::u16string flat;
    int shift = 0, newMarked = -1;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u'\r' || text[i] == u'\n') {
        if (int(i) < marked) ++shift;
        continue;
      }
      if (int(i) == marked) newMarked = marked - shift;
      flat.push_back(text[i]);
    }
    text = std::move(flat);
    marked = newMarked;
    addParagraph(0, text.size());
  } else {
    size_t start = 0;
    // The loop runs one step past the end to flush the last paragraph. Empty text therefore gives
    // one empty line, as does the end of a text closing with a break, and "\r\n" counts as one
    // break.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == u'\r' || text[i] == u'\n') {
        addParagraph(start, i);
        if (i < text.size() && text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
      }
    }
  }

  // Runs, with an ellipsis where a line does not fit.
  std::vector<GlyphRun> runs;
  int maxWidth = 0;
  for (TextLine& line : lines) {
    GlyphRun run = layoutLine(face, line.text, expandTabs);
    if ((format & kTextEndEllipsis) && run.width > boxWidth) {
      std::u16string cut = line.text;
      // Drops one unit at a time and measures again with the dots. If nothing fits, cut ends up
      // empty and the line is "..." even when that is wider than the box.
      while (!cut.empty()) {
        cut.pop_back();
        // A high surrogate left at the end has just lost its partner, so it goes too.
        if (!cut.empty() && cut.back() >= 0xD800 && cut.back() <= 0xDBFF) cut.pop_back();
        GlyphRun trial = layoutLine(face, cut + u"...", expandTabs);
        if (trial.width <= boxWidth) break;
      }
      line.text = cut + u"...";
      run = layoutLine(face, line.text, expandTabs);
      // The marked character was cut away; keeping the index would underline one of the dots.
      if (line.underline >= int(cut.size())) line.underline = -1;
    }
    maxWidth = std::max(maxWidth, run.width);
    runs.push_back(std::move(run));
  }
  const int height = int(lines.size()) * lineHeight;
  // Reports the size without needing a valid target. Left and top of the caller's rectangle stay,
  // while the incoming width has already served as the wrapping limit.
  if (format & kTextCalcRect) {
    result.right = rect.left + maxWidth;
    result.bottom = rect.top + height;
    return height;
  }

  Target t = c.target();
  if (!t.view.valid()) return 0;
  int y = rect.top;
  // The lines are placed as one block: height 20 in a box of 50 starts 15 below the top. Bottom is
  // tested later and so wins over centring, as right does over centre below.
  if (format & kTextVCenter) y = rect.top + (rect.height() - height) / 2;
  if (format & kTextBottom) y = rect.bottom - height;
  const bool clip = !(format & kTextNoClip);
  Region clipped;
  Target lineTarget = t;
  if (clip) {
    // Works on a copy because lineTarget points at it through the whole loop, while the context's
    // own clip must stay as it is.
    clipped = *t.clip;
    clipped.combine(clipped, Region(rect), RegionOp::And);
    lineTarget.clip = &clipped;
  }
  Rect changed;
  for (size_t i = 0; i < lines.size(); ++i, y += lineHeight) {
    const GlyphRun& run = runs[i];
    int x = rect.left;
    if (format & kTextCenter) x = rect.left + (boxWidth - run.width) / 2;
    if (format & kTextRight) x = rect.right - run.width;
    // x and y are already the top left of the line, so the context's own text alignment is left
    // out. With no `next`, the current position does not move.
    changed = changed.unite(
        textOutCore(c, lineTarget, face, run, x, y, kAlignLeft | kAlignTop, 0, nullptr, nullptr));
    const int k = lines[i].underline;
    if (k >= 0 && size_t(k) < run.unitEnds.size()) {
      // A character spans from the end of the unit before it to its own end: with ends 7, 14, 20
      // and k = 1, the line runs from x + 7 to x + 14.
      const int x0 = x + (k > 0 ? run.unitEnds[size_t(k) - 1] : 0), x1 = x + run.unitEnds[size_t(k)];
      const int uy = y + tm.ascent + face.underlineOffset;
      changed = changed.unite(paintRect(lineTarget, Rect{x0, uy, x1, uy + face.underlineThickness},
                                        solidPaint(c.textRgb()), kRop2CopyPen));
    }
  }
  c.touched(changed);
  return height;
}

// The size is that of the unrotated line, whatever the font's angle, and tabs are not expanded.
Size DeviceContext::textExtent(std::u16string_view text) const {
  FontFace& face = faceOf(core());
  return Size{face.layout(text).width, face.metrics.height};
}

// `fit` counts the leading units whose end is within maxExtent: ends 7, 14, 21 and a limit of 15
// give 2. The returned size and partialExtents still cover the whole text.
Size DeviceContext::textExtentEx(std::u16string_view text, int maxExtent, int* fit,
                                 std::vector<int>* partialExtents) const {
  FontFace& face = faceOf(core());
  GlyphRun run = face.layout(text);
  if (fit) {
    int n = 0;
    while (size_t(n) < run.unitEnds.size() && run.unitEnds[size_t(n)] <= maxExtent) ++n;
    *fit = n;
  }
  if (partialExtents) *partialExtents = run.unitEnds;
  return Size{run.width, face.metrics.height};
}

TextMetrics DeviceContext::textMetrics() const { return faceOf(core()).metrics; }

}  // namespace platform
