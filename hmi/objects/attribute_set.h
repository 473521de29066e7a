// Attribute sets: the drawing context of the screen objects.
//
// A set holds the current pen, brush, font, palette, coordinate mapping and an optional clip rectangle. It
// can be attached to a target that lends it a device context (a window's document, an object that captures
// its own device context, a bitmap's memory context); while attached it keeps the device context supplied
// with its pen, brush, font and palette and offers the drawing, clipping, invalidation and inversion
// operations that the objects' Render and Paint call.
//
//   CAttributeSet     (10021) the attributes and the replace-by-clone rules; drawing does nothing
//   CAttributeSetEx   (10022) binds them to a device context and draws
//   CPanelAttributes  (10203) the panel's set, whose font is a CGraphicFontEx drawn with its own GDI font
//
// Selecting: SelectPen, SelectBrush and SelectFont ignore null and the shared defaults (the set keeps its
// own, so objects without attributes of their own draw with the set's); any other attribute is cloned into
// the set and, while attached, applied at once. The GDI pens, brushes and fonts belong to the attributes; the
// set only creates and deletes its palette.
//
// Coordinates of the drawing operations are device pixels as given, except where an operation says it maps
// (InvalidateRect, InvertRect, ClipToObject, ClipToGroup, PaintGroup's frame width).
//
// Everything runs on the GUI thread; nothing is locked.
#pragma once

#include <cstdint>
#include <string_view>

#include "hmi/objects/graphic_item.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/gdi_types.h"
#include "platform/resource/resource.h"

namespace platform {
class DeviceContext;
}

namespace hmi {

class CGraphicObject;
class CGraphicPen;
class CGraphicBrush;
class CGraphicFont;
class CGraphicFontEx;
class CCoordinateMapping;
class CObjectArray;
class CGroupObject;
class CGraphicDocument;

// ---- Targets --------------------------------------------------------------------------------------------

// A window target (kinds 1 and 4): lends a device context of its window and takes it back, and knows its
// client rectangle and window. CGraphicDocument is one.
class CWindowTarget {
 public:
  virtual ~CWindowTarget() = default;
  // A device context of the window (the target keeps it until ReleaseDC), or null.
  virtual platform::DeviceContext* GetDC() = 0;
  virtual void ReleaseDC(platform::DeviceContext* dc) = 0;
  // The client rectangle into the rect's corners; zeros without a window.
  virtual void GetClientRect(CGraphicRect& rect) = 0;
  // Adds the device rectangle to the window's update region (InvalidateRect, InvalidateDeviceRect).
  virtual void InvalidateDevice(const platform::Rect& rect, int32_t erase) = 0;
};

// An object that lends its own device context while the set draws into it (kind 2).
class CCaptureTarget {
 public:
  virtual ~CCaptureTarget() = default;
  virtual platform::DeviceContext* BeginCapture() = 0;
  virtual void EndCapture(platform::DeviceContext* dc) = 0;
};

// A bitmap target (kind 3): a print item's memory device context, and its end of drawing (which measures
// the display again and rebuilds the mapping templates).
class CBitmapTarget {
 public:
  virtual ~CBitmapTarget() = default;
  virtual platform::DeviceContext* GetMemoryDC() = 0;
  virtual void EndDrawing() = 0;
};

// Target kinds.
inline constexpr int32_t kTargetIdle = 0;
inline constexpr int32_t kTargetWindow = 1;
inline constexpr int32_t kTargetObjectDC = 2;
inline constexpr int32_t kTargetBitmap = 3;
inline constexpr int32_t kTargetPaint = 4;

// ---- CAttributeSet --------------------------------------------------------------------------------------

class CAttributeSet : public CGraphicItem {
 public:
  // A default pen, brush and font (all black) and a mapping of template 5 with value 1; idle, no clip
  // rectangle, no palette list.
  CAttributeSet();
  // Deletes pen, brush, mapping, font, palette list and clip rectangle. A set destroyed while attached does
  // not hand its device context back: its owner ends it first.
  ~CAttributeSet() override;

  int32_t GetType() const override { return type_id::kAttributeSet; }
  void DumpTo(ObjectDump& dump) const override;

  // -- Applying to the device context: nothing here (the drawing sets do it).
  virtual void ApplyPen();
  virtual void ApplyBrush();
  virtual void UpdateMapping();
  virtual void ApplyPalette();
  virtual void ApplyFont();

  // Non-zero when `object` is to be drawn: the object's Intersects(clip rectangle) with one, 1 without;
  // 0 for null. `arg` is passed along.
  virtual int32_t IsObjectVisible(const CGraphicObject* object, void* arg);
  // Null changes nothing. A stale argument is recomputed first; the set's mapping becomes its clone;
  // UpdateMapping while attached.
  virtual void SetMapping(CCoordinateMapping* mapping);
  // Null or the shared default changes nothing; else the set holds a clone, applied at once while attached.
  virtual void SelectBrush(const CGraphicBrush* brush);
  virtual void SelectPen(const CGraphicPen* pen);
  virtual void SelectFont(const CGraphicFont* font);
  // The palette list becomes clones of the list's colours (null: none); ApplyPalette while attached.
  virtual void SetPalette(const CObjectArray* list);
  virtual void Reserved15();
  // Ends the target by its kind; nothing here.
  virtual void End();

  // -- What the objects call while drawing. The base does nothing (and has no device context); the drawing
  // sets override them. See CAttributeSetEx for each.
  virtual platform::DeviceContext* GetDeviceContext();
  virtual void DrawEllipse(const CGraphicRect& rect);
  virtual void DrawLine(const CGraphicRect& rect);
  virtual void DrawPolygon(const platform::Point* points, int32_t count);
  virtual void DrawPolyline(const platform::Point* points, int32_t count);
  virtual void DrawObject(CGraphicObject* object, void* arg);
  virtual void PaintGroup(const CGraphicRect& rect);
  virtual void DrawRoundRect(const CGraphicRect& rect, int32_t cornerStyle);
  virtual void DrawText(int32_t left, int32_t top, std::u16string_view text);
  virtual void ExcludeChildren(const CGroupObject* group);
  virtual void ExcludeObject(const CGraphicObject* object);
  virtual void GetClipRect(CGraphicRect& rect);
  virtual void ClipToObject(const CGraphicObject* object);
  virtual void ClipToGroup(const CGroupObject* group);
  virtual void InvalidateRect(const CGraphicRect& rect, int32_t erase);
  virtual void InvalidateDeviceRect(const CGraphicRect& rect, int32_t erase);
  virtual void InvertRect(const CGraphicRect& rect);
  virtual void InvertDeviceRect(const CGraphicRect& rect);
  // Text objects: `needsFont` is the object's own font test; when non-zero the object's font is selected
  // first. Then InvalidateRect(the object's bounds, erase).
  virtual void InvalidateObject(const CGraphicObject* object, int32_t erase, int32_t needsFont);

  // Nothing for null. Ends a current target, drops the clip rectangle, copies pen, brush, mapping and the
  // base font state (a newer font's logical-font record is not copied), then the palette list.
  virtual void CopyFrom(const CAttributeSet* other);

  CGraphicPen* GetPen() const { return pen_; }
  CGraphicBrush* GetBrush() const { return brush_; }
  CGraphicFont* GetFont() const { return font_; }
  CCoordinateMapping* GetMapping() const { return mapping_; }
  const CObjectArray* GetPaletteList() const { return paletteList_; }
  // The clip rectangle the visibility test uses (null: none). The set owns the rectangle it is given.
  const CGraphicRect* GetClipRectangle() const { return clipRect_; }
  void SetClipRectangle(CGraphicRect* rect);
  // True while attached to a target.
  bool IsAttached() const { return target_ != nullptr; }

 protected:
  // The target while attached (a CWindowTarget, CCaptureTarget or CBitmapTarget by kind), else null.
  void* target_ = nullptr;
  CGraphicPen* pen_ = nullptr;
  CGraphicBrush* brush_ = nullptr;
  CGraphicFont* font_ = nullptr;
  CGraphicRect* clipRect_ = nullptr;
  CObjectArray* paletteList_ = nullptr;
  CCoordinateMapping* mapping_ = nullptr;
};

// ---- CAttributeSetEx ------------------------------------------------------------------------------------

class CAttributeSetEx : public CAttributeSet {
 public:
  // The base set, the shared face names and fill patterns loaded when they are not yet, idle state.
  CAttributeSetEx();
  ~CAttributeSetEx() override;

  // A new set of the same class, then CopyFrom; the clone is idle.
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kAttributeSetEx; }
  void DumpTo(ObjectDump& dump) const override;

  // Selects the pen, its raster operation and background (transparent for background mode 1, else opaque
  // with the pen's background colour).
  void ApplyPen() override;
  // Selects the brush; for styles other than 1 and 2 also opaque background, the brush's background colour
  // and its fill colour as text colour (so that patterns take the brush's colours).
  void ApplyBrush() override;
  // Recomputes the mapping when it is stale or the target is a bitmap.
  void UpdateMapping() override;
  // Creates, selects and realises the palette of the palette list; without a list puts the stock palette
  // back. The set deletes the palettes it made.
  void ApplyPalette() override;
  // Families 1, 2 and 6 select the stock system font, every other family the font's own; text colour the
  // font's, background transparent.
  void ApplyFont() override;
  void End() override;
  void CopyFrom(const CAttributeSet* other) override;

  // -- Attaching: 1 on success; 0 for a null target or when it lends no device context (the set stays
  // idle). A current target is ended first. `arg` is not used.
  virtual int32_t BeginBitmap(CBitmapTarget* target, void* arg);
  virtual int32_t BeginObjectDC(CCaptureTarget* target, void* arg);
  virtual int32_t BeginWindow(CWindowTarget* target, void* arg);
  // Ends a kind-4 target (hands its device context back, then deletes the target).
  virtual void EndPaintTarget();
  // One paint cycle of the document's window (BeginPaint ... EndPaint) nested in whatever the set is
  // attached to; the previous target, kind and device context come back afterwards. Nothing for null.
  virtual void PaintDocument(CGraphicDocument* document);
  virtual void EndObjectDC();
  virtual void EndBitmap();
  virtual void EndWindow();
  // Selects the stock objects back where the set displaced them (deleting its own palette).
  virtual void RestoreStockObjects();
  // Flags to 1, then UpdateMapping, ApplyPalette, ApplyPen, ApplyBrush, ApplyFont.
  virtual void ApplyAll();

  platform::DeviceContext* GetDeviceContext() override { return dc_; }
  // Ellipse(left, top, right, bottom).
  void DrawEllipse(const CGraphicRect& rect) override;
  // A polyline from the top-left to the bottom-right corner.
  void DrawLine(const CGraphicRect& rect) override;
  void DrawPolygon(const platform::Point* points, int32_t count) override;
  void DrawPolyline(const platform::Point* points, int32_t count) override;
  // The object's DrawShape on the device context (nothing without one).
  void DrawObject(CGraphicObject* object, void* arg) override;
  // The rectangle's frame as a closed polyline in the selected brush's colour, as wide as two device pixels
  // are in logical units.
  void PaintGroup(const CGraphicRect& rect) override;
  // RoundRect with the corner size of the style: 0 max(w, h) / 6, 2 8, 4 max(w, h) / 11, else 0.
  void DrawRoundRect(const CGraphicRect& rect, int32_t cornerStyle) override;
  // ExtTextOut at (left, top), clipped option, no rectangle; nothing for an empty text.
  void DrawText(int32_t left, int32_t top, std::u16string_view text) override;
  // Excludes each child's own rectangle from the clip region (children copied flat).
  void ExcludeChildren(const CGroupObject* group) override;
  // Excludes the object's bounds from the clip region.
  void ExcludeObject(const CGraphicObject* object) override;
  // The device context's clip box.
  void GetClipRect(CGraphicRect& rect) override;
  // The clip region becomes the object's mapped bounds (null: the target's client rectangle).
  void ClipToObject(const CGraphicObject* object) override;
  // The clip region becomes the union of the children's mapped regions (null: the client rectangle).
  void ClipToGroup(const CGroupObject* group) override;
  // Maps the logical rectangle, normalises it, widens it by 1 on every side and invalidates it.
  void InvalidateRect(const CGraphicRect& rect, int32_t erase) override;
  void InvalidateDeviceRect(const CGraphicRect& rect, int32_t erase) override;
  // Maps and normalises the logical rectangle and inverts it (PatBlt DSTINVERT).
  void InvertRect(const CGraphicRect& rect) override;
  void InvertDeviceRect(const CGraphicRect& rect) override;
  void InvalidateObject(const CGraphicObject* object, int32_t erase, int32_t needsFont) override;

  int32_t GetTargetKind() const { return kind_; }
  void* GetTarget() const { return target_; }
  int32_t GetPenFlag() const { return penFlag_; }
  int32_t GetBrushFlag() const { return brushFlag_; }
  int32_t GetFontFlag() const { return fontFlag_; }
  int32_t GetPaletteFlag() const { return paletteFlag_; }
  const platform::PalettePtr& GetCreatedPalette() const { return palette_; }

 protected:
  // Idle state: no device context, kind 0, no selected brush or palette, the four flags 1.
  void ResetIdle();
  // Attaches with the given device context (null: stays idle, 0).
  int32_t Attach(void* target, int32_t kind, platform::DeviceContext* dc);

  int32_t kind_ = kTargetIdle;
  int32_t brushFlag_ = 1;
  int32_t fontFlag_ = 1;
  int32_t paletteFlag_ = 1;
  int32_t penFlag_ = 1;
  platform::BrushPtr selectedBrush_;
  platform::DeviceContext* dc_ = nullptr;
  platform::PalettePtr palette_;
};

// ---- CPanelAttributes -----------------------------------------------------------------------------------

class CPanelAttributes : public CAttributeSetEx {
 public:
  // The drawing set with a default CGraphicFontEx as its font.
  CPanelAttributes();
  // Reselects the previous font when it had selected one.
  ~CPanelAttributes() override;

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kPanelAttributes; }
  // Selects the font's own GDI font (whatever its family), remembering the one it displaced; the text
  // colour is the font's text colour without its flags byte, background transparent.
  void ApplyFont() override;
  void RestoreStockObjects() override;
  void CopyFrom(const CAttributeSet* other) override;

 private:
  platform::FontPtr previousFont_;
  platform::FontPtr selectedFont_;
};

// ---- Cursors and regions --------------------------------------------------------------------------------

inline constexpr int32_t kCursorTableSize = 25;
// The cursor resource id of a name of the cursor-name table ("Finger" 20241, "Crosshairs" 20242, "FatCross"
// 20243; case ignored); 0 for null, an empty name or an unknown name.
int32_t FindCursorId(const char16_t* name);
// The cursor of a cursor-table entry: the text catalogue's cursor of the entry's name, else the system
// cursor of the entry's id; null when there is none.
platform::IconPtr LoadCursorByIndex(int32_t index);
// Replaces the custom entries 15-24 with a system cursor id or a cursor name; other indexes are refused
// (false).
bool SetCursorEntry(int32_t index, uint32_t systemCursorId);
bool SetCursorEntry(int32_t index, std::u16string_view cursorName);
// The default cursor table again (tests).
void ResetCursorTable();

// A rectangular region of the object's bounds; null for a null object.
platform::RegionPtr CreateBoundsRegion(const CGraphicObject* object);
// The union of the children's regions; null for a null group.
platform::RegionPtr CreateGroupRegion(const CGroupObject* group);
// 1 when the point lies in the group's region; 0 when either is null.
int32_t HitTestGroupRegion(const CGroupObject* group, const CGraphicPoint* point);
// A rectangular region (left, top, right, bottom); null for a null rectangle.
platform::RegionPtr CreateRectRegion(const CGraphicRect* rect);

// The panel window's drawing of objects at their animated size while a panel prints: answers true when the
// window that shows `document` drew the object with `objectId` itself on `dc` (it has an enabled width or
// height animation), false when the object draws itself. Installed by the panel window; none by default.
using AnimatedObjectPainter = bool (*)(void* document, platform::DeviceContext* dc, int32_t objectId);
// Installs the painter (null: none) and returns the previous one.
AnimatedObjectPainter SetAnimatedObjectPainter(AnimatedObjectPainter painter);
AnimatedObjectPainter GetAnimatedObjectPainter();

}  // namespace hmi
