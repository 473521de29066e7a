// Pictures in files: BMP and JPEG readers and writers, PNG through cairo,
// and snapshots of what a context shows.
//
// Readers take untrusted bytes: every size is checked against the data and
// against Bitmap's limits, and a failure names the file (when there is one)
// and what is wrong with it. Writers replace the file only once the whole
// picture is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gdi/gdi_objects.h"

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class DeviceContext;

// A device-independent bitmap as a BMP file holds it: the header block (a
// 40-byte DibHeader, then the three bit-field masks when the header asks for
// them, then the colour table of rgbQuad entries) and the pixel rows in the
// header's order, each padded to 4 bytes.
struct DibImage {
  std::vector<uint8_t> headerBlock;
  std::vector<uint8_t> bits;
  DibHeader header() const;
};

// BMP file bytes -> DIB. Accepts the 12-, 40-, 108- and 124-byte headers
// (normalised to 40 bytes), 1, 4, 8, 16, 24 and 32 bits per pixel, plain rows
// and bit fields; refuses compressed (RLE) rows.
std::optional<DibImage> decodeBmp(std::span<const uint8_t> file, std::string* error = nullptr);
// DIB -> BMP file bytes.
std::vector<uint8_t> encodeBmp(const DibImage& image);
// JPEG file bytes -> 24-bit bottom-up DIB (grey pictures become RGB; CMYK is
// refused). The resolution is kept when the file gives it in dots per
// centimetre.
std::optional<DibImage> decodeJpeg(std::span<const uint8_t> file, std::string* error = nullptr);

// The colour space that a JPEG file's header declares (what its components
// hold before any conversion), read without decoding the picture. Null, with
// the reason, when the header cannot be read.
enum class JpegColorSpace { Unknown, Grayscale, Rgb, YCbCr, Cmyk, Ycck };
std::optional<JpegColorSpace> jpegColorSpace(std::span<const uint8_t> file, std::string* error = nullptr);

// A DIB section holding the DIB's pixels. Null on a header that does not
// describe a bitmap or pixels that are too short.
BitmapPtr bitmapFromDib(const DibImage& image, std::string* error = nullptr);
// The DIB that describes a bitmap (device bitmaps become DIBs of the same
// depth, top-down).
DibImage dibFromBitmap(const Bitmap& bitmap);

// Loads a picture file by its extension, compared without regard to case:
// .jpg and .jpeg as JPEG, .png as PNG, anything else as BMP.
BitmapPtr loadImageFile(const std::filesystem::path& path, std::string* error = nullptr);
BitmapPtr loadPng(const std::filesystem::path& path, std::string* error = nullptr);

// Writes a bitmap, or the part `area` of it (null: all), to a file.
bool saveBmp(const Bitmap& bitmap, const std::filesystem::path& path, std::string* error = nullptr);
bool savePng(const Bitmap& bitmap, const Rect* area, const std::filesystem::path& path,
             std::string* error = nullptr);
// quality 1..100 (clamped).
bool saveJpeg(const Bitmap& bitmap, const Rect* area, const std::filesystem::path& path, int quality = 95,
              std::string* error = nullptr);

// A JPEG file of `height` rows of `width` pixels that `row` hands out top row
// first: row(y, rgb) fills rgb with width red, green, blue triples and
// answers false when it has no such row (nothing is written then).
using JpegRowSource = std::function<bool(int y, uint8_t* rgb)>;
bool saveJpegRows(int width, int height, const JpegRowSource& row, const std::filesystem::path& path,
                  int quality = 95, std::string* error = nullptr);

// What the context shows in `area` (device pixels), as a 32-bit top-down
// DIB section; pixels outside what it can read are black. Null for an empty
// area or a context without pixels.
BitmapPtr snapshot(const DeviceContext& dc, const Rect& area);
// The same for a part of an RGB24 or ARGB32 image surface (null area: all).
BitmapPtr snapshot(cairo_surface_t* surface, const Rect* area);

}  // namespace platform
