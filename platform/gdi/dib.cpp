/*
 * Turns raw little-endian DIB header bytes into a DibLayout and back. Parsing looks at the size
 * field first, takes the geometry from either the 12-byte or the longer header, checks depth,
 * compression and size in turn, and then reads the colour table from the bytes that follow. Bitmap
 * creation uses the resulting layout as it stands, while the writer emits it with a plain 40-byte
 * header, so core headers and palette-index tables come out in one common form. Parse and creation
 * failures give an empty result and store the reason if an error string was passed.
 */
#include "platform/gdi/dib.h"

#include <cstring>

namespace platform::gdi_detail {
namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

}  // namespace

std::optional<DibLayout> parseDibHeader(std::span<const uint8_t> block, DibColors usage,
                                        const Palette* palette, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<DibLayout> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (block.size() < 4)
    return fail("header block of " + std::to_string(block.size()) + " bytes is too short");
  DibLayout d;
  const uint32_t headerSize = le32(block.data());
  uint32_t compression = 0, clrUsed = 0;
  size_t tableOffset = 0, entrySize = 4;
  if (headerSize == 12) {
    if (block.size() < 12) return fail("core header is cut short");
    // Core header sizes are unsigned 16-bit values, so the height cannot be negative and the rows
    // are bottom-up.
    d.width = le16(block.data() + 4);
    d.height = le16(block.data() + 6);
    d.bitsPerPixel = le16(block.data() + 10);
    tableOffset = 12;
    entrySize = 3;
  } else {
    if (headerSize < 40 || headerSize > 4096)
      return fail("header size " + std::to_string(headerSize) + " is not supported");
    if (block.size() < 40) return fail("header of " + std::to_string(block.size()) + " bytes is cut short");
    d.width = int32_t(le32(block.data() + 4));
    d.height = int32_t(le32(block.data() + 8));
    d.bitsPerPixel = le16(block.data() + 14);
    compression = le32(block.data() + 16);
    d.xPelsPerMeter = int32_t(le32(block.data() + 24));
    d.yPelsPerMeter = int32_t(le32(block.data() + 28));
    clrUsed = le32(block.data() + 32);
    tableOffset = headerSize;
  }
  const int bpp = d.bitsPerPixel;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return fail("bit count " + std::to_string(bpp) + " is not supported");
  if (compression == kDibCompressionBitFields && (bpp == 16 || bpp == 32)) {
    if (block.size() < 52) return fail("bit-field masks are missing");
    for (int i = 0; i < 3; ++i) d.masks[i] = le32(block.data() + 40 + 4 * i);
    d.hasMasks = true;
    // With a 40-byte header the three masks sit between header and colour table, which moves the
    // table to byte 52. With a longer header the table still starts at headerSize.
    if (headerSize == 40) tableOffset = 52;
  } else if (compression == 1 || compression == 2) {
    return fail(std::string("compressed rows (") + (compression == 1 ? "RLE8" : "RLE4") +
                ") are not supported");
  } else if (compression != kDibCompressionNone) {
    return fail("compression " + std::to_string(compression) + " is not supported");
  }
  if (d.width <= 0 || d.width > Bitmap::kMaxSide || d.height == 0 || d.height < -Bitmap::kMaxSide ||
      d.height > Bitmap::kMaxSide)
    return fail("size " + std::to_string(d.width) + " x " + std::to_string(d.height) + " is out of range");
  // Must follow the range check, which bounds both factors of the product. Rows are padded to 4
  // bytes: 5 pixels of 24 bits are 120 bits, giving a stride of 16.
  if (d.bitsSize() > Bitmap::kMaxBytes)
    return fail("size " + std::to_string(d.width) + " x " + std::to_string(d.height) + " is too large");
  d.headerBytes = std::min(block.size(), tableOffset);
  if (bpp <= 8) {
    const size_t maxEntries = size_t(1) << bpp;
    // Zero used colours means a full table, and a larger count is cut to what the depth can index:
    // 300 at 8 bits becomes 256.
    size_t count = clrUsed ? std::min<size_t>(clrUsed, maxEntries) : maxEntries;
    const size_t step = usage == DibColors::PaletteIndexes ? 2 : entrySize;
    const size_t available = block.size() > tableOffset ? (block.size() - tableOffset) / step : 0;
    // A short block shortens the table instead of failing: 140 bytes with a 40-byte header hold
    // (140 - 40) / 4 = 25 four-byte entries.
    count = std::min(count, available);
    d.headerBytes = tableOffset + count * step;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = block.data() + tableOffset + i * step;
      if (usage == DibColors::PaletteIndexes) {
        const size_t index = le16(p);
        PaletteEntry e;
        // Without a palette, or with an index past its end, the entry keeps its default value, so
        // later colours stay at their own positions.
        if (palette && index < palette->entries().size()) e = palette->entries()[index];
        d.colors.push_back(uint32_t(e.red) << 16 | uint32_t(e.green) << 8 | e.blue);
      } else {
        // Entries store blue first, so the bytes combine to 0xRRGGBB. A fourth byte, if there is
        // one, is ignored.
        d.colors.push_back(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
      }
    }
  }
  return d;
}

BitmapPtr createDib(const DibLayout& d, std::string* error) {
  auto bitmap =
      Bitmap::createDib(d.width, d.height, d.bitsPerPixel, d.colors, d.hasMasks ? d.masks : nullptr);
  if (!bitmap && error) {
    *error = d.hasMasks ? "bit-field masks are not 5-5-5, 5-6-5 or 8-8-8"
                        : "bitmap of " + std::to_string(d.width) + " x " + std::to_string(d.height) +
                              " cannot be made";
  }
  return bitmap;
}

std::vector<uint8_t> headerBlockOf(const DibLayout& d) {
  std::vector<uint8_t> out;
  put32(out, 40);
  put32(out, uint32_t(d.width));
  put32(out, uint32_t(d.height));
  put16(out, 1);
  put16(out, uint16_t(d.bitsPerPixel));
  put32(out, d.hasMasks ? kDibCompressionBitFields : kDibCompressionNone);
  put32(out, uint32_t(d.bitsSize()));
  put32(out, uint32_t(d.xPelsPerMeter));
  put32(out, uint32_t(d.yPelsPerMeter));
  // The count must match the entries written below, since parseDibHeader uses it to find the
  // table's end.
  put32(out, d.bitsPerPixel <= 8 ? uint32_t(d.colors.size()) : 0);
  put32(out, 0);
  if (d.hasMasks)
    for (uint32_t m : d.masks) put32(out, m);
  for (uint32_t c : d.colors) put32(out, c & 0xFFFFFF);
  return out;
}

}  // namespace platform::gdi_detail
