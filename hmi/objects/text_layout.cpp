/*
 * Breaks a text into lines, keeps those that fit the rectangle's height and draws them aligned and
 * clipped. Layout calls BuildLines, which splits the text and counts the lines that fit, then
 * places the block once through y and each line through x. Layout sets x, y and blockHeight
 * afresh, but width and height come from SetRect, which must therefore run first. Sums are formed
 * in 64 bits and brought back to 32 at the end.
 */
#include "hmi/objects/text_layout.h"

#include <algorithm>

#include "hmi/objects/geometry.h"
#include "platform/gdi/device_context.h"

namespace hmi {

namespace text_layout_impl {

constexpr char16_t kLayoutCr = 13;
constexpr char16_t kLayoutLf = 10;
constexpr char16_t kLayoutBlank = 32;
constexpr char16_t kLayoutTab = 9;

// Index of the first character after the line break at `at` (a carriage return): the line feed that
// follows it belongs to the break. A carriage return without a line feed ends its line alone, so that the
// character after it is not lost.
size_t LayoutAfterBreak(std::u16string_view text, size_t at) {
  return (at + 1 < text.size() && text[at + 1] == kLayoutLf) ? at + 2 : at + 1;
}

}  // namespace text_layout_impl
using namespace text_layout_impl;

CTextLayout::~CTextLayout() = default;

void CTextLayout::SetRect(int32_t l, int32_t t, int32_t r, int32_t b) {
  left = l;
  top = t;
  right = r;
  bottom = b;
  height = Sub32(b, t);
  // The width counts both edge columns, the height does not: (0, 0, 99, 50) gives width 100 and
  // height 50.
  width = Wrap32(int64_t{r} - l + 1);
}

platform::Size MeasureTextExtent(const platform::DeviceContext& dc, std::u16string_view text) {
  return dc.textExtent(text);
}

int32_t CTextLayout::MeasureWidth(std::u16string_view line) const {
  if (dc == nullptr || line.empty()) return 0;
  return MeasureTextExtent(*dc, line).cx;
}

int32_t CTextLayout::GetAlignmentFlags() const {
  // The row is in the high digit and the column in the low one: code 5 is row 1, column 2, hence
  // 0x12.
  static constexpr int32_t kFlags[9] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x20, 0x21, 0x22};
  if (alignment < 0 || alignment > 8) return kLayoutMiddle | kLayoutCentre;
  return kFlags[alignment];
}

void CTextLayout::AlignVertically() {
  const int32_t flags = GetAlignmentFlags() & kLayoutVerticalMask;
  // With height 100 and a block of 40, middle moves y down by 30 and bottom by 60.
  const int64_t room = int64_t{height} - blockHeight;
  if (flags == kLayoutMiddle) y = Wrap32(int64_t{y} + room / 2);
  else if (flags == kLayoutBottom) y = Wrap32(int64_t{y} + room);
}

void CTextLayout::AlignLine(std::u16string_view line) {
  x = left;
  const int32_t flags = GetAlignmentFlags() & kLayoutHorizontalMask;
  if (flags != kLayoutCentre && flags != kLayoutRight) return;
  const int64_t room = int64_t{width} - MeasureWidth(line);
  x = Wrap32(int64_t{x} + (flags == kLayoutCentre ? room / 2 : room));
}

int32_t CTextLayout::Layout() {
  if (dc == nullptr) return 0;
  std::vector<std::u16string> lines;
  const int32_t count = BuildLines(lines);
  if (count <= 0) return 0;
  const int64_t step = int64_t{lineHeight} + lineSpacing;
  y = top;
  // Includes the spacing after the last line: two lines of 20 with spacing 5 make 50, not 45.
  blockHeight = Wrap32(count * step);
  if (blockHeight < height) AlignVertically();
  const platform::Rect clip{left, top, right, bottom};
  for (int32_t i = 0; i < count; ++i) {
    const std::u16string& line = lines[static_cast<size_t>(i)];
    AlignLine(line);
    dc->extTextOut(x, y, platform::kTextOutClipped, &clip, line);
    y = Wrap32(y + step);
  }
  return count;
}

int32_t CTextLayout::BuildLines(std::vector<std::u16string>& lines) {
  if (vertical) {
    lines.clear();
    // Takes the characters at even positions and drops those between them unread, so the text must
    // carry a separator after each character: "A\rB\rC" gives A, B, C.
    for (size_t i = 0; i < text.size(); i += 2) lines.emplace_back(1, text[i]);
  } else {
    WrapLines(lines);
  }
  // `lines` is already filled here, so callers must go by the returned count, not by the size of
  // the vector.
  if (width == 0 || height == 0 || lineHeight == 0) return 0;
  // A spacing that cancels the line height would leave no height per line: nothing fits.
  const int64_t step = int64_t{lineHeight} + lineSpacing;
  if (step <= 0 || height < 0) return 0;
  const int64_t fit = height / step;
  return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(lines.size()), fit));
}

void CTextLayout::WrapLines(std::vector<std::u16string>& lines) {
  lines.clear();
  if (text.empty() || width <= 0) return;
  const std::u16string_view all(text);
  const size_t n = all.size();
  size_t start = 0;
  bool done = false;
  while (!done) {
    if (skipLeadingBlanks) {
      while (start < n && (all[start] == kLayoutBlank || all[start] == kLayoutTab)) ++start;
    }
    if (start > n) {
      lines.emplace_back();
      break;
    }
    // Grow the line word by word while it stays narrower than the width.
    bool haveLine = false;
    std::u16string_view best;
    size_t next = n;
    bool lastLine = false;
    size_t pos = start;
    for (;;) {
      const size_t cr = all.find(kLayoutCr, pos);
      const size_t blank = all.find(kLayoutBlank, pos);
      const bool isBreak = cr != std::u16string_view::npos || blank != std::u16string_view::npos;
      const bool atCr = cr != std::u16string_view::npos && (blank == std::u16string_view::npos || cr < blank);
      const size_t b = !isBreak ? n : (atCr ? cr : blank);
      const std::u16string_view candidate = all.substr(start, b - start);
      // Words must stay narrower than the width; one exactly as wide goes to BreakByCharacters,
      // which accepts an equal sum.
      if (MeasureWidth(candidate) >= width) break;
      best = candidate;
      haveLine = true;
      if (!isBreak) {
        lastLine = true;
        next = n;
        break;
      }
      // After a blank the next line starts at the blank itself, which is dropped or kept by
      // skipLeadingBlanks; after a line break it starts behind the break.
      next = atCr ? LayoutAfterBreak(all, b) : b;
      if (atCr) break;
      pos = b + 1;
    }
    // An empty `best` must not be taken: without skipping, `next` can equal `start` at a leading
    // blank, and the loop would never advance.
    if (haveLine && !best.empty()) {
      lines.emplace_back(best);
      start = next;
      if (lastLine) done = true;
      continue;
    }
    if (!BreakByCharacters(lines, start, done)) return;
  }
}

// Adds up single character widths until the next would exceed the width. The first character
// always fits or ends the wrap, so each piece advances `start`.
bool CTextLayout::BreakByCharacters(std::vector<std::u16string>& lines, size_t& start, bool& done) const {
  const std::u16string_view all(text);
  const size_t n = all.size();
  size_t end = n;
  size_t next = n;
  int64_t sum = 0;
  for (size_t i = start; i < n; ++i) {
    if (all[i] == kLayoutCr) {
      end = i;
      next = LayoutAfterBreak(all, i);
      break;
    }
    const int32_t w = MeasureWidth(all.substr(i, 1));
    // The characters gathered for this piece are dropped; lines added earlier stay.
    if (w > width) {
      done = true;
      return false;
    }
    sum += w;
    if (sum > width) {
      end = i;
      next = i;
      break;
    }
  }
  lines.emplace_back(all.substr(start, end - start));
  start = next;
  // A line break at the very end leaves `done` unset, so the next pass adds the last empty line.
  if (end >= n) done = true;
  return true;
}

}  // namespace hmi
