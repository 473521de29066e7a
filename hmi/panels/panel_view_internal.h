// Small helpers shared by the view's source files (not part of the view's interface).
#pragma once

#include <cstdint>

#include "platform/gdi/gdi_types.h"

namespace hmi {

class CGraphicObject;
class CPanelView;

namespace panel_view_detail {

// double to int32 toward zero; values beyond the int32 range are clamped, NaN gives 0.
int32_t TruncToInt32(double value);
// The object's fill colour as a display word (red | green << 8 | blue << 16); 0 without a brush colour.
int32_t FillDisplayWord(const CGraphicObject& object);
// The rectangle of two corners, ordered.
platform::Rect OrderedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The smallest rectangle holding both, the corners of each ordered first.
platform::Rect UniteOrdered(const platform::Rect& a, const platform::Rect& b);

// The coordinate that parks an object or brings a parked one back: -value - 1000, in 64 bits and kept
// within int32.
int32_t ParkCoordinate(int32_t value);

// The views by their drawing document, for the objects' animated-object painter.
void RegisterDocumentView(const void* document, CPanelView* view);
void UnregisterDocumentView(const CPanelView* view);

}  // namespace panel_view_detail
}  // namespace hmi
