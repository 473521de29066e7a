// The standard controls: window classes for static texts and pictures, push
// buttons, check boxes and radio buttons, edit fields, list boxes, drop-down
// combo boxes, report list views with their header, progress bars and date
// and time pickers. They are driven by the messages of control_constants.h
// and drawn with platform/gdi. Dialogs and message boxes are in dialog.h.
#pragma once

#include <string_view>
#include <vector>

#include "platform/controls/control_constants.h"
#include "platform/gdi/gdi_objects.h"

namespace platform {

class DeviceContext;

// Registers the standard classes in this process (later calls do nothing).
// Creating a dialog or a message box registers them too.
void registerStandardControls();

// The font of controls and dialogs that were given none.
FontPtr defaultControlFont();
// Dialog base units: the default font's average character width (cx) and
// height (cy). Tab stops of list boxes are in quarters of cx.
Size dialogBaseUnits();

// System colours, by the panel platform's indexes.
inline constexpr int kColorScrollBar = 0;
inline constexpr int kColorBackground = 1;
inline constexpr int kColorActiveCaption = 2;
inline constexpr int kColorInactiveCaption = 3;
inline constexpr int kColorMenu = 4;
inline constexpr int kColorWindow = 5;
inline constexpr int kColorWindowFrame = 6;
inline constexpr int kColorMenuText = 7;
inline constexpr int kColorWindowText = 8;
inline constexpr int kColorCaptionText = 9;
inline constexpr int kColorHighlight = 13;
inline constexpr int kColorHighlightText = 14;
inline constexpr int kColorButtonFace = 15;
inline constexpr int kColorButtonShadow = 16;
inline constexpr int kColorGrayText = 17;
inline constexpr int kColorButtonText = 18;
inline constexpr int kColorInactiveCaptionText = 19;
inline constexpr int kColorButtonHighlight = 20;
inline constexpr int kColorDarkShadow = 21;
inline constexpr int kColorLight = 22;
inline constexpr int kColorInfoText = 23;
inline constexpr int kColorInfoBackground = 24;
// Black for an unknown index.
ColorRef systemColor(int index);

// Width of vertical and height of horizontal scroll bars inside controls.
int scrollBarSize();

// Drawing helpers for owner-drawn controls.
// A dotted frame drawn by inverting (drawing it twice removes it).
void drawFocusRect(DeviceContext& dc, const Rect& rect);
enum class Edge { kRaised, kSunken, kPushed, kEtched, kFlat };
// A two-pixel 3D frame just inside `rect` (kFlat: one dark pixel).
void drawEdge(DeviceContext& dc, const Rect& rect, Edge edge);
enum class Arrow { kUp, kDown, kLeft, kRight };
// A scroll-bar arrow box: a raised (or pushed) button face with the arrow.
void drawArrowBox(DeviceContext& dc, const Rect& rect, Arrow arrow, bool pushed, bool enabled = true);

// Text with tab stops: every TAB moves to the next stop (pixels from x).
// No stops: every 8 average characters; one stop: an interval.
void tabbedTextOut(DeviceContext& dc, int x, int y, std::u16string_view text, const std::vector<int>& stops);

}  // namespace platform
