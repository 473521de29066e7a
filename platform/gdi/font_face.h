// Realised fonts: a fontconfig match sized as the logical font asks, with
// the metrics that text layout needs (private to the gdi folder).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/gdi/gdi_objects.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_font_face cairo_font_face_t;
typedef struct _cairo_scaled_font cairo_scaled_font_t;

namespace platform::gdi_detail {

// Glyphs of a line of text laid out on integer positions.
struct GlyphRun {
  std::vector<unsigned long> glyphs;
  std::vector<int> x;         // pen position of each glyph from the start
  std::vector<int> unitEnds;  // extent after each UTF-16 unit of the text
  int width = 0;
};

struct FontFace {
  std::string family;
  cairo_font_face_t* face = nullptr;
  cairo_scaled_font_t* scaled = nullptr;  // unrotated, identity device transform
  double em = 0;                          // pixels per em
  double xScale = 1;                      // horizontal stretch asked by LogFont::width
  double angle = 0;                       // text direction, radians counter-clockwise
  TextMetrics metrics;
  // Decoration lines: top of the line relative to the baseline (down is
  // positive) and thickness, pixels.
  int underlineOffset = 1;
  int underlineThickness = 1;
  int strikeOffset = -3;
  int strikeThickness = 1;

  FontFace() = default;
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;
  ~FontFace();

  // Lays out the text (UTF-16; lone surrogates show as U+FFFD). With
  // `advances` the pen moves by those amounts instead of the glyph advances.
  GlyphRun layout(std::u16string_view text, const int* advances = nullptr);
  // Draws the run with its baseline start at (x, y) on the context (its
  // transform places device coordinates), with the underline and strike-out
  // lines of the font.
  void draw(cairo_t* cr, const GlyphRun& run, double x, double y) const;

 private:
  struct Glyph {
    unsigned long index;
    int advance;
  };
  std::mutex lock_;
  std::unordered_map<uint32_t, Glyph> glyphs_;
};

std::shared_ptr<FontFace> realizeFont(const LogFont& logFont);

}  // namespace platform::gdi_detail
