// The basic shapes of a panel: the straight line, the rectangle (and the newer rectangle that alarm
// displays, trends, buttons, lists and charts are built on), the rounded rectangle and the ellipse; and the
// device-context scopes that every object drawing with its own pen, brush or font uses.
//
// Drawing. Draw(dc) draws a shape with its own attributes: it opens a pen scope (the pen's raster operation,
// background mode transparent when the pen's background mode is 1, else opaque) and, for every shape but the
// line, a brush scope (opaque background), calls DrawShape(dc) and closes the scopes in reverse order.
// DrawShape(dc) draws the geometry alone with whatever is selected; a hidden shape draws nothing.
// Paint(set) draws the geometry into an attribute set (its device context, or the set's own ellipse and
// rounded-rectangle drawing).
//
// Rotation. Rectangles and lines turn about their centre (the smaller corner coordinates plus half the width
// and height, integer division) by the rectangle's rotation angle and pivot offset, when angle % 360 is not 0.
// A rounded rectangle and an ellipse never draw rotated; the angle only widens their bounds.
#pragma once

#include <cstdint>

#include "hmi/objects/graphic_object.h"
#include "platform/gdi/gdi_objects.h"

namespace platform {
class DeviceContext;
}

namespace hmi {

class CGraphicPen;
class CGraphicBrush;

// ---- Device-context scopes ------------------------------------------------------------------------------
// Each saves what it changes when it opens and restores it when it closes (Close, or the destructor).
// Scopes close in the reverse order of opening.

// Background modes as the scopes take them.
inline constexpr int32_t kBkTransparent = 1;
inline constexpr int32_t kBkOpaque = 2;

// The ROP2 code a pen draws with (its raster-operation index through the table of graphic_pen.h).
int32_t PenRasterOp(const CGraphicPen& pen);
// The background mode a pen draws with: transparent when its background mode is 1, else opaque.
int32_t PenBackgroundMode(const CGraphicPen& pen);

// Sets the background colour to the pen's background colour, selects the pen's GDI pen, sets the raster
// operation and the background mode. Closing sets back the raster operation, the background colour, the
// background mode, then the pen.
class CPenSelection {
 public:
  CPenSelection(platform::DeviceContext& dc, CGraphicPen& pen, int32_t rop2, int32_t bkMode);
  ~CPenSelection() { Close(); }
  CPenSelection(const CPenSelection&) = delete;
  CPenSelection& operator=(const CPenSelection&) = delete;
  void Close();

 private:
  platform::DeviceContext* dc_;
  platform::PenPtr oldPen_;
  uint32_t oldBkColor_ = 0;
  int32_t oldRop2_ = 0;
  int32_t oldBkMode_ = 0;
};

// Sets the background mode; for brush styles other than 1 and 2 also the background colour (the brush's
// background colour) and the text colour (its fill colour), so that pattern bitmaps take the brush's
// colours; selects the brush's GDI brush. Closing restores the text colour, the background mode and the
// background colour (the colours only when it set them), then the brush.
class CBrushSelection {
 public:
  CBrushSelection(platform::DeviceContext& dc, CGraphicBrush& brush, int32_t bkMode);
  ~CBrushSelection() { Close(); }
  CBrushSelection(const CBrushSelection&) = delete;
  CBrushSelection& operator=(const CBrushSelection&) = delete;
  void Close();

 private:
  platform::DeviceContext* dc_;
  platform::BrushPtr oldBrush_;
  uint32_t oldBkColor_ = 0;
  uint32_t oldTextColor_ = 0;
  int32_t oldBkMode_ = 0;
  bool coloursSet_ = false;
};

// Selects any GDI object (a font) and selects the displaced one back when closed.
class CGdiObjectSelection {
 public:
  CGdiObjectSelection(platform::DeviceContext& dc, const platform::GdiObjectPtr& object);
  ~CGdiObjectSelection() { Close(); }
  CGdiObjectSelection(const CGdiObjectSelection&) = delete;
  CGdiObjectSelection& operator=(const CGdiObjectSelection&) = delete;
  void Close();

 private:
  platform::DeviceContext* dc_;
  platform::GdiObjectPtr old_;
};

// Measures the device (its size in millimetres and in pixels) and builds the global coordinate-mapping
// templates anew from it (the print path calls it with the printer's device context).
void RebuildDeviceMappings(platform::DeviceContext& dc);

// The corner size of a rounded rectangle by corner style: 0 max(width, height) / 6, 2 a fixed 8,
// 4 max(width, height) / 11, any other style 0 (square corners).
int32_t RoundRectCornerSize(int32_t width, int32_t height, int32_t cornerStyle);

// ---- Shapes ---------------------------------------------------------------------------------------------

// A straight line from the top-left corner (the start) to the bottom-right corner (the end); the two are
// never reordered. A line owns only a pen: its brush is the shared default and SetBrush does nothing.
class CLineObject : public CShapeObject {
 public:
  // attributesGiven 0: a pen of its own; 1 (the factory and Clone): the shared default pen.
  CLineObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kLine; }
  // Record: the drawable part, int32 version, int32 pen flag [pen object], when version > 300 int32 reserved.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // The shape bounds with right and bottom one further.
  void GetBounds(CGraphicRect& out) const override;
  // Nothing: a line keeps its direction.
  void Normalize() override;
  // The bounds region of the line widened by pen width / 2 + 1.
  platform::RegionPtr CreateRegion() const override;
  void Draw(platform::DeviceContext& dc) override;
  void DrawShape(platform::DeviceContext& dc) override;
  void SetBrush(const CGraphicBrush* brush) override;
  void Paint(CAttributeSet* set) override;

  // The two end points as drawn (rotated when the angle asks for it).
  void GetDrawnPoints(CGraphicPoint& start, CGraphicPoint& end) const;
  int32_t GetReserved() const { return reserved_; }

 private:
  int32_t reserved_ = 0;
};

// The rectangle.
class CRectangleObject : public CShapeObject {
 public:
  CRectangleObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kRectangle; }
  // Record: the shape part, int32 skipped.
  CProjectFile& Read(CProjectFile& stream) override;

  // The bounds region (the outline is the drawn corners).
  platform::RegionPtr CreateRegion() const override;
  void Draw(platform::DeviceContext& dc) override;
  // One rectangle unrotated; a filled polygon of the four turned corners when rotated.
  void DrawShape(platform::DeviceContext& dc) override;
  void Paint(CAttributeSet* set) override;

  // The four corners as drawn: (left, top), (right, top), (right, bottom), (left, bottom), turned when the
  // angle asks for it. Returns true when they are turned.
  bool GetDrawnCorners(CGraphicPoint corners[4]) const;
};

// The newer rectangle: the base of the alarm display, the trends and the control and chart objects. Its
// keepHollow word keeps its fill hollow when a panel group hands it a brush.
class CRectangleObjectEx : public CRectangleObject {
 public:
  CRectangleObjectEx(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);

  // A new newer rectangle with the drawable's state; keepHollow is not copied.
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kRectangleEx; }
  // Record: the rectangle record, int32 version, when version > 300 int32 keepHollow.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // The shape bounds with right and bottom one further.
  void GetBounds(CGraphicRect& out) const override;
  void DrawShape(platform::DeviceContext& dc) override;
  void Paint(CAttributeSet* set) override;
  int32_t KeepsHollow() const override;

  int32_t GetKeepHollow() const { return keepHollow_; }
  void SetKeepHollow(int32_t flag) { keepHollow_ = flag; }

 private:
  int32_t keepHollow_ = 0;
};

// The rounded rectangle; cornerStyle chooses the corner size (RoundRectCornerSize). The two spare words of
// the drawable make its drawing transparent: the first the brush's background, the second the pen's.
class CRoundRectObject : public CShapeObject {
 public:
  CRoundRectObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kRoundRect; }
  // Record: the shape part, int32 version, when version > 300 int32 cornerStyle.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  void Draw(platform::DeviceContext& dc) override;
  // A rounded rectangle whatever the angle.
  void DrawShape(platform::DeviceContext& dc) override;
  // The set's rounded-rectangle drawing.
  void Paint(CAttributeSet* set) override;

  int32_t GetCornerStyle() const { return cornerStyle_; }
  void SetCornerStyle(int32_t style) { cornerStyle_ = style; }
  // The corner size of this rectangle's width, height and style.
  int32_t GetCornerSize() const;

 private:
  int32_t cornerStyle_ = 0;
};

// The ellipse inscribed in the rectangle; never drawn rotated. The factory builds every stored ellipse as a
// CEllipseObjectEx.
class CEllipseObject : public CShapeObject {
 public:
  CEllipseObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kEllipse; }
  // Record: the shape part, int32 skipped, int32 skipped.
  CProjectFile& Read(CProjectFile& stream) override;

  // The shape bounds with right and bottom one further.
  void GetBounds(CGraphicRect& out) const override;
  void Draw(platform::DeviceContext& dc) override;
  void DrawShape(platform::DeviceContext& dc) override;
  // The set's ellipse drawing over the rectangle.
  void Paint(CAttributeSet* set) override;
};

// The newer ellipse (stored as 10014 or 10217): it covers one more pixel to the right and at the bottom.
class CEllipseObjectEx : public CEllipseObject {
 public:
  CEllipseObjectEx(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kEllipseEx; }

  // The shape bounds with right and bottom two further, and top one higher for a pen of width 1.
  void GetBounds(CGraphicRect& out) const override;
  // Ellipse(left, top, right + 1, bottom + 1).
  void DrawShape(platform::DeviceContext& dc) override;
  // The set's ellipse drawing with right and bottom moved out by 1 for the call.
  void Paint(CAttributeSet* set) override;
};

}  // namespace hmi
