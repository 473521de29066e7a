// The state behind a DeviceContext (private to the gdi folder).
#pragma once

#include <string>
#include <vector>

#include "platform/gdi/device_context.h"
#include "platform/gdi/pixels.h"

namespace platform::gdi_detail {

struct DcState {
  PenPtr pen;
  BrushPtr brush;
  FontPtr font;
  BitmapPtr bitmap;
  PalettePtr palette;
  BkMode bkMode = BkMode::Opaque;
  ColorRef bkColor = rgb(255, 255, 255);
  ColorRef textColor = rgb(0, 0, 0);
  int rop2 = kRop2CopyPen;
  uint32_t textAlign = kAlignLeft | kAlignTop;
  StretchMode stretchMode = StretchMode::ColorOnColor;
  PolyFillMode polyFillMode = PolyFillMode::Alternate;
  Point brushOrigin;
  Point position;
  bool hasClip = false;
  Region clip;  // device coordinates
};

struct DeviceCaps {
  int technology = 1;
  int horzRes = 800;
  int vertRes = 600;
  int dpiX = 96;
  int dpiY = 96;
  int bitsPixel = 32;
  int physicalWidth = 800;
  int physicalHeight = 600;
  int offsetX = 0;
  int offsetY = 0;
};

// A text drawn on a printer page: the start of its baseline in device pixels, its size (pixels per em),
// direction (radians counter-clockwise), font family and characters.
struct PrintedText {
  double x = 0;
  double y = 0;
  double em = 0;
  double angle = 0;
  std::string family;
  std::u16string text;
};

class DcCore {
 public:
  explicit DcCore(DeviceContext::Kind k);
  ~DcCore();

  DeviceContext::Kind kind;
  cairo_surface_t* surface = nullptr;  // window contexts (referenced)
  Point origin;                        // device (0, 0) in surface pixels
  Region visible;                      // window contexts: visible part, device coordinates
  BitmapPtr page;                      // printer contexts: the page being drawn
  std::vector<PrintedText>* textLayer = nullptr;  // printer contexts: the texts of the page
  DeviceCaps caps;
  DcState st;
  std::vector<DcState> saved;
  Rect dirty;  // surface pixels drawn on since takeDirtyRect

  // What the context can draw on at all, device coordinates.
  Rect deviceBounds() const;
  // The clip in force: device bounds, the window's visible region and the
  // clip region.
  const Region& clip();
  void invalidateClip() { clipStale_ = true; }
  // Pixels and clip for drawing; the view is invalid when there is nothing
  // to draw on. Flushes the surface first.
  Target target();
  // Records that device rectangle `r` may have changed.
  void touched(const Rect& r);
  // The region clip() starts from when no clip region is set.
  Region systemRegion() const;

  PixelView view() const;
  uint32_t textRgb() const { return toRgb(st.textColor); }
  uint32_t bkRgb() const { return toRgb(st.bkColor); }
  Paint brushPaint(const Brush* brush, bool honourBkMode) const {
    return paintOf(brush, textRgb(), bkRgb(), !honourBkMode || st.bkMode == BkMode::Opaque, st.brushOrigin);
  }

 private:
  Region clip_;
  bool clipStale_ = true;
};

}  // namespace platform::gdi_detail
