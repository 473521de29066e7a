// Parsing of DIB header blocks (private to the gdi folder).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gdi/gdi_objects.h"

namespace platform::gdi_detail {

// What a DIB header block describes.
struct DibLayout {
  int32_t width = 0;
  int32_t height = 0;  // signed: > 0 bottom-up
  int bitsPerPixel = 0;
  bool hasMasks = false;
  uint32_t masks[3] = {0, 0, 0};
  std::vector<uint32_t> colors;  // rgb words
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  size_t headerBytes = 0;  // header, masks and colour table as read

  size_t stride() const { return size_t(((int64_t(width) * bitsPerPixel + 31) / 32) * 4); }
  size_t bitsSize() const { return stride() * size_t(height < 0 ? -int64_t(height) : int64_t(height)); }
};

// Reads a header block: a 12-byte core header or a header of 40 bytes or
// more, then masks (bit fields) and the colour table (rgbQuad entries, or
// 16-bit indexes into `palette` with palette indexes). Missing colour-table
// entries are left out (they read as black).
std::optional<DibLayout> parseDibHeader(std::span<const uint8_t> block, DibColors usage,
                                        const Palette* palette, std::string* error);
// A DIB section for the layout (null when Bitmap refuses it, with the reason).
BitmapPtr createDib(const DibLayout& layout, std::string* error);
// The normalised header block of a layout: DibHeader, masks, colour table.
std::vector<uint8_t> headerBlockOf(const DibLayout& layout);

}  // namespace platform::gdi_detail
