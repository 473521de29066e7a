// Text layout: fits a text into a rectangle of a device context.
//
// The text is broken into lines at blanks and line breaks (a carriage return, with the line feed that
// follows it), or in vertical mode into one character per line; as many whole lines as the rectangle's
// height holds are kept; the block and each line are placed by a 3 x 3 alignment code (row-major: column 0
// left, 1 centre, 2 right; row 0 top, 1 middle, 2 bottom) and drawn clipped to the rectangle.
//
// The owner embeds one layout, assigns its device context, alignment, line height, line spacing and
// vertical flag, stores the text, calls SetRect and then Layout before each drawing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi_types.h"

namespace platform {
class DeviceContext;
}

namespace hmi {

// The width and height of `text` in the device context's current font: what the text objects, the text
// layout and the list windows measure with.
platform::Size MeasureTextExtent(const platform::DeviceContext& dc, std::u16string_view text);

// Alignment flags of CTextLayout::GetAlignmentFlags.
inline constexpr int32_t kLayoutHorizontalMask = 0x0F;
inline constexpr int32_t kLayoutCentre = 0x01;
inline constexpr int32_t kLayoutRight = 0x02;
inline constexpr int32_t kLayoutVerticalMask = 0xF0;
inline constexpr int32_t kLayoutMiddle = 0x10;
inline constexpr int32_t kLayoutBottom = 0x20;

class CTextLayout {
 public:
  CTextLayout() = default;
  CTextLayout(const CTextLayout&) = delete;
  CTextLayout& operator=(const CTextLayout&) = delete;
  virtual ~CTextLayout();

  // Stores the rectangle; height = bottom - top, width = right - left + 1.
  void SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void SetLineHeight(int32_t h) { lineHeight = h; }
  // Builds the lines and draws them; the number of lines drawn (0 without a device context).
  int32_t Layout();
  // Fills `lines` and answers how many of them fit the rectangle's height (whole lines only).
  int32_t BuildLines(std::vector<std::u16string>& lines);
  // The word wrap of the text into `lines` (emptied first).
  void WrapLines(std::vector<std::u16string>& lines);
  // The text's width in the device context's selected font; 0 without a device context.
  int32_t MeasureWidth(std::u16string_view text) const;
  // The alignment as flags: horizontal part in the low four bits (0 left, 1 centre, 2 right), vertical part
  // in bits 4-7 (0x00 top, 0x10 middle, 0x20 bottom); a code outside 0-8 is centred both ways (0x11).
  int32_t GetAlignmentFlags() const;
  // Moves y for a block shorter than the rectangle (middle and bottom alignments).
  void AlignVertically();
  // Sets x for the line (left, centre, right).
  void AlignLine(std::u16string_view line);

  // Fields, set by the owners.
  int32_t optionWords[6] = {0, 0, 1, 0, 0, 0};  // the owners' words; the layout does not read them
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t alignment = 0;
  int32_t lineSpacing = 0;
  int32_t y = 0;  // top of the next line
  int32_t x = 0;  // left of the current line
  int32_t height = 0;
  int32_t width = 0;
  int32_t blockHeight = 0;
  int32_t lineHeight = 0;
  std::u16string text;
  platform::DeviceContext* dc = nullptr;
  int32_t skipLeadingBlanks = 1;
  int32_t vertical = 0;

 private:
  // The character-by-character break of a line whose first word alone is too wide (or that starts with a
  // line break). Answers false when a single character is wider than the width: the wrap ends.
  bool BreakByCharacters(std::vector<std::u16string>& lines, size_t& start, bool& done) const;
};

}  // namespace hmi
