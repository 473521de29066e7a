// Changes the evaluators make to an object's own drawing attributes: its brush, pen and font.
//
// An object without a pen, brush or font of its own points to the process-wide default
// (graphic_object.h). Changing that attribute in place would change every such object of every panel, so
// an object that uses a default first gets a copy of its own through its set-pen, set-brush or set-font
// operation, and the change goes to the copy. A class whose setter keeps the default is left unchanged.
//
// Colours come in two word layouts: animation records hold 0x00RRGGBB, lookup-table rows 0x00BBGGRR. The
// caller names the layout it holds (ColorFromRgbWord, ColorFromBgrWord); the setters take the components.
#pragma once

#include <cstdint>
#include <memory>

namespace hmi {

class CGraphicBrush;
class CGraphicColor;
class CGraphicFont;
class CGraphicObject;
class CGraphicPen;

namespace panel_attributes {

// The red, green and blue components of a colour, 0..255 each.
struct ColorComponents {
  int32_t red = 0;
  int32_t green = 0;
  int32_t blue = 0;
};

// The components of a 0x00RRGGBB word (the colours of animation records).
constexpr ColorComponents ColorFromRgbWord(int32_t rgb) {
  return {(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF};
}
// The 0x00RRGGBB word of a colour object (0, black, for none).
int32_t RgbWordOf(const CGraphicColor* color);
// The components of a 0x00BBGGRR word (the colours of lookup-table rows: red in the low byte).
constexpr ColorComponents ColorFromBgrWord(int32_t bgr) {
  return {bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF};
}

// A copy of `base` (black when none) with the given components; the copy keeps the base's palette flags.
std::unique_ptr<CGraphicColor> Recolored(const CGraphicColor* base, ColorComponents color);

// The object's brush, pen or font for a change in place: its own one, or a copy of the shared default
// handed to the object first. Null when the object keeps the default (or has none after all).
CGraphicBrush* OwnBrush(CGraphicObject& object);
CGraphicPen* OwnPen(CGraphicObject& object);
CGraphicFont* OwnFont(CGraphicObject& object);

// The styles as the evaluators read them (the default's when the object has none of its own).
int32_t BrushStyleOf(const CGraphicObject& object);
int32_t PenStyleOf(const CGraphicObject& object);

// The fill (brush foreground) or line (pen) colour of the object's own attribute; its cached drawing handle
// is released afterwards. Nothing when the object keeps the default.
void SetFillColor(CGraphicObject& object, ColorComponents color);
void SetLineColor(CGraphicObject& object, ColorComponents color);
// The text colour of the object's own font; the font changed, null when the object keeps the default.
CGraphicFont* SetTextColor(CGraphicObject& object, ColorComponents color);

// The style of the object's own brush or pen, its handle released afterwards. An attribute of the object's
// own that has the style already is only released.
void SetBrushStyle(CGraphicObject& object, int32_t style);
void SetPenStyle(CGraphicObject& object, int32_t style);

}  // namespace panel_attributes
}  // namespace hmi
