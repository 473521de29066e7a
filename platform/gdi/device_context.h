// Device contexts: where drawing goes, with the drawing state that shapes it.
//
// Four kinds of context:
// - window contexts draw into a part of a cairo image surface (the screen's
//   framebuffer), limited to the window's visible region;
// - memory contexts draw into the bitmap selected into them;
// - printer contexts draw into a page (see printer.h);
// - information contexts (the display without a surface) only answer queries.
//
// Pixel rules: nothing is anti-aliased. Rectangle, Ellipse, RoundRect, FillRect
// and the blits cover their left and top edges and leave out their right and
// bottom edges. Lines leave out their last point. A pen of width 0 or 1 draws
// one pixel wide; wider pens centre on the outline. Coordinates are device
// pixels (client coordinates for window contexts); they are limited to
// +-4194304.
//
// A context belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/gdi_types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

namespace gdi_detail {
class DcCore;
}

// What the display reports: its size, resolution and colour depth. The
// window layer sets it when it opens the screen.
struct DisplayInfo {
  int width = 800;
  int height = 600;
  int dpi = 96;
  int bitsPerPixel = 32;
};
void setDisplayInfo(const DisplayInfo& info);
DisplayInfo displayInfo();
// The screen's surface (RGB24 or ARGB32 image surface), or null. With one,
// createDisplay() draws on it. The caller keeps it alive while it is set.
void setDisplaySurface(cairo_surface_t* surface);

class DeviceContext {
 public:
  enum class Kind { Window, Memory, Printer, Information };

  // A context over a cairo image surface (format RGB24 or ARGB32): device
  // point (0, 0) is the surface pixel `origin`, and drawing is limited to
  // `visible`, given in surface pixels (a window's visible region). Null
  // when the surface is not such an image surface.
  static std::unique_ptr<DeviceContext> createForSurface(cairo_surface_t* surface, Point origin,
                                                         const Region& visible);
  // A memory context like `reference` (null: the display) with a 1 x 1
  // monochrome bitmap selected.
  static std::unique_ptr<DeviceContext> createCompatible(const DeviceContext* reference);
  // The whole display: drawing on the display surface when one is set,
  // otherwise an information context.
  static std::unique_ptr<DeviceContext> createDisplay();

  virtual ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  Kind kind() const;

  // A bitmap for this context: monochrome when a monochrome bitmap is
  // selected into this memory context, else 32 bits per pixel. A zero size
  // gives a 1 x 1 monochrome bitmap; a too large one null.
  BitmapPtr createCompatibleBitmap(int width, int height) const;
  // A DIB section from a header block: a DibHeader (or a larger header whose
  // first 40 bytes are one, or the 12-byte core header) followed by the
  // colour table or the three bit-field masks. With palette indexes the
  // table holds 16-bit indexes into this context's palette. Null, with the
  // reason in `error`, when the block does not describe a bitmap that can be
  // made (compressed rows other than bit fields, bad sizes, short block).
  BitmapPtr createDibSection(std::span<const uint8_t> headerBlock, DibColors usage,
                             std::string* error = nullptr) const;

  // -- Objects. Each select returns the object it replaced; null selects
  // nothing and returns null.
  PenPtr selectPen(PenPtr pen);
  BrushPtr selectBrush(BrushPtr brush);
  FontPtr selectFont(FontPtr font);
  // Memory contexts only; null (nothing changed) elsewhere.
  BitmapPtr selectBitmap(BitmapPtr bitmap);
  PalettePtr selectPalette(PalettePtr palette, bool forceBackground = false);
  // Number of entries mapped into the system palette: always 0 (true colour).
  int realizePalette();
  // Pens, brushes, fonts, bitmaps and palettes as above; a region becomes the
  // clip region (a copy) and null is returned.
  GdiObjectPtr selectObject(const GdiObjectPtr& object);
  const PenPtr& pen() const;
  const BrushPtr& brush() const;
  const FontPtr& font() const;
  const BitmapPtr& bitmap() const;
  const PalettePtr& palette() const;

  // -- State. Setters return the previous value.
  BkMode setBkMode(BkMode mode);
  BkMode bkMode() const;
  ColorRef setBkColor(ColorRef color);
  ColorRef bkColor() const;
  ColorRef setTextColor(ColorRef color);
  ColorRef textColor() const;
  // Codes 1..16 (Rop2); others are refused and return 0.
  int setRop2(int rop);
  int rop2() const;
  uint32_t setTextAlign(uint32_t align);
  uint32_t textAlign() const;
  // New contexts stretch with ColorOnColor, so that pictures shrink without
  // darkening.
  StretchMode setStretchBltMode(StretchMode mode);
  StretchMode stretchBltMode() const;
  PolyFillMode setPolyFillMode(PolyFillMode mode);
  PolyFillMode polyFillMode() const;
  // Where brush patterns start (device pixels).
  Point setBrushOrigin(Point origin);
  Point brushOrigin() const;
  // Moves the current position; returns the previous one.
  Point moveTo(int x, int y);
  Point currentPosition() const;
  // Saves the whole drawing state (objects, colours, modes, clipping,
  // position) on a stack; returns its level (1, 2, ...).
  int save();
  // level > 0: back to the state of that save; level < 0: that many saves
  // back. False for a level that does not exist.
  bool restore(int level);

  // -- Clipping, device pixels. The clip region is intersected with what
  // the context can draw on (the window's visible region, the bitmap, the page).
  // Null removes the clip region. Returns the kind of the resulting clip.
  int selectClipRegion(const Region* region);
  int intersectClipRect(int left, int top, int right, int bottom);
  int excludeClipRect(int left, int top, int right, int bottom);
  // The smallest rectangle around what can be drawn; returns its kind.
  int clipBox(Rect* box) const;
  // Copies the clip region set by selectClipRegion and friends; false when
  // there is none.
  bool clipRegion(Region* out) const;
  bool isPointVisible(int x, int y) const;
  bool isRectVisible(const Rect& rect) const;

  // -- Lines and shapes: the pen outlines, the brush fills, the ROP2 combines.
  bool lineTo(int x, int y);
  bool polyline(std::span<const Point> points);
  bool polygon(std::span<const Point> points);
  bool rectangle(int left, int top, int right, int bottom);
  bool ellipse(int left, int top, int right, int bottom);
  bool roundRect(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight);
  // Arcs of the ellipse in the box, counter-clockwise from the ray through
  // (xStart, yStart) to the ray through (xEnd, yEnd); equal rays: the whole
  // ellipse. Pie closes through the centre, chord with a straight line.
  bool arc(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
  bool pie(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
  bool chord(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);

  // -- Fills. These use the brush as a pattern copy (no ROP2).
  bool fillRect(const Rect& rect, const Brush& brush);
  bool frameRect(const Rect& rect, const Brush& brush);
  bool invertRect(const Rect& rect);
  bool fillRegion(const Region& region, const Brush& brush);
  // A block transfer with the current brush and no source.
  bool patBlt(int x, int y, int width, int height, uint32_t rop);
  // Returns the colour set (as the target stores it), kInvalidColor when the
  // point is clipped.
  ColorRef setPixel(int x, int y, ColorRef color);
  ColorRef getPixel(int x, int y) const;

  // -- Text, UTF-16. The font's colours are the context's text colour and,
  // in opaque mode, its background colour.
  bool extTextOut(int x, int y, uint32_t options, const Rect* rect, std::u16string_view text,
                  const int* advances = nullptr);
  bool textOut(int x, int y, std::u16string_view text) { return extTextOut(x, y, 0, nullptr, text); }
  // Draws text formatted in the rectangle (TextFormat flags); with
  // kTextCalcRect only measures and sets the rectangle's right and bottom.
  // Returns the height of the text.
  int drawText(std::u16string_view text, Rect& rect, uint32_t format);
  Size textExtent(std::u16string_view text) const;
  // The extent of the text, how many characters fit into maxExtent (when
  // fit is given) and the extent after each character (when given).
  Size textExtentEx(std::u16string_view text, int maxExtent, int* fit,
                    std::vector<int>* partialExtents) const;
  TextMetrics textMetrics() const;

  // -- Block transfers from another context (or this one). The source may be
  // null for operations that do not use it. Pixels outside the source are
  // not drawn.
  bool bitBlt(int x, int y, int width, int height, const DeviceContext* source, int sx, int sy, uint32_t rop);
  // Negative sizes mirror. The stretch mode chooses how pixels combine.
  bool stretchBlt(int x, int y, int width, int height, const DeviceContext* source, int sx, int sy, int sw,
                  int sh, uint32_t rop);
  // Copies (stretched, nearest pixel) leaving out source pixels of the
  // transparent colour.
  bool transparentBlt(int x, int y, int width, int height, const DeviceContext* source, int sx, int sy,
                      int sw, int sh, ColorRef transparent);

  // -- Queries.
  int deviceCaps(DeviceCap cap) const;
  int deviceCaps(int index) const { return deviceCaps(static_cast<DeviceCap>(index)); }
  // The colour the target would store for `color`.
  ColorRef nearestColor(ColorRef color) const;
  // Window contexts: the surface rectangle drawn on since the last call
  // (surface pixels), empty when nothing was drawn.
  Rect takeDirtyRect();
  // Called with this context as it is destroyed, however it ends: the
  // window layer ends a paint with it even when the context was dropped
  // without being given back.
  void setDestroyHook(void (*hook)(const void* dc)) { destroyHook_ = hook; }

 protected:
  explicit DeviceContext(std::unique_ptr<gdi_detail::DcCore> core);
  gdi_detail::DcCore& core() { return *core_; }
  const gdi_detail::DcCore& core() const { return *core_; }

 private:
  std::unique_ptr<gdi_detail::DcCore> core_;
  void (*destroyHook_)(const void* dc) = nullptr;
};

}  // namespace platform
