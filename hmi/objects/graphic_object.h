// The drawable screen objects: CGraphicObject (object id, hidden flag, pen, brush and font) and
// CShapeObject (a drawable that owns a pen and a brush of its own), and the three shared default
// attributes.
//
// The shared default pen, brush and font stand for "no attribute of the object's own": one process-wide
// instance each, made on first use and never freed by an object. An object owns its pen, brush and font
// unless the pointer is the shared default (a null pointer is not owned either).
//
// Drawing: Draw(dc) draws an object with its own attributes on a device context; Render(set, arg) draws it
// into an attribute set, which selects the object's attributes (ignoring the shared defaults, so an object
// without attributes of its own draws with the set's). DrawShape and RenderShape are the hidden-aware
// entries that draw the geometry alone.
#pragma once

#include <cstdint>

#include "hmi/objects/graphic_item.h"
#include "platform/gdi/gdi_objects.h"

namespace platform {
class DeviceContext;
}

namespace hmi {

class CGraphicPen;
class CGraphicBrush;
class CGraphicFont;
class CGraphicColor;
class CAttributeSet;
class CGroupObject;

// The shared defaults (made on first use, on the GUI thread).
CGraphicPen* GetDefaultPen();
CGraphicBrush* GetDefaultBrush();
CGraphicFont* GetDefaultFont();
// True when the attribute is the shared default (null is not).
bool IsDefaultPen(const CGraphicPen* pen);
bool IsDefaultBrush(const CGraphicBrush* brush);
bool IsDefaultFont(const CGraphicFont* font);
// Frees the three shared defaults (program end and tests); the next Get* makes new ones. No object may
// still refer to them.
void FreeSharedDefaults();

// The drawable base.
class CGraphicObject : public CGraphicRect {
 public:
  CGraphicObject(int32_t left, int32_t top, int32_t right, int32_t bottom);
  CGraphicObject() : CGraphicObject(0, 0, 0, 0) {}
  // Frees the owned pen, brush and font.
  ~CGraphicObject() override;

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kGraphicObject; }
  // Record: the rectangle part, int32 skipped, int32 objectId.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // Bounds test, then the exact test over the union of the regions of the object's leaves.
  int32_t HitTest(const CGraphicPoint& point) const override;
  int32_t IsInside(const CGraphicRect& rect) const override;
  // The test against the argument as it is (not normalised); 0 for null.
  int32_t Intersects(const CGraphicRect* rect) const override;

  // A new rectangle region of GetBounds; the caller owns it.
  virtual platform::RegionPtr CreateRegion() const;
  // Draws the object with its own attributes: nothing here.
  virtual void Draw(platform::DeviceContext& dc);
  // Draws into an attribute set: nothing here.
  virtual void Render(CAttributeSet* set, void* arg);
  // Nothing when hidden, else Draw(dc).
  virtual void DrawShape(platform::DeviceContext& dc);
  // Nothing when hidden, else Render(set, arg).
  virtual void RenderShape(CAttributeSet* set, void* arg);
  // Appends Clone() to the group.
  virtual void CopyInto(CGroupObject& group) const;
  // Invalidates GetBounds through the set (erase 1); nothing for null.
  virtual void Invalidate(CAttributeSet* set) const;
  // 10010 unless a class answers otherwise.
  virtual int32_t GetKind() const;
  // Attribute replacement: nothing here (the classes that own attributes override them).
  virtual void SetPen(const CGraphicPen* pen);
  virtual void SetBrush(const CGraphicBrush* brush);
  virtual void SetPenColor(const CGraphicColor* color);
  virtual void SetSpareWord1(int32_t value);
  virtual void SetSpareWord2(int32_t value);
  virtual void SetFont(const CGraphicFont* font);
  // Draws the geometry on the set's device context: nothing here.
  virtual void Paint(CAttributeSet* set);
  virtual void SetPrinting(int32_t flag);
  virtual int32_t IsPrinting() const;
  // 1 for an object whose fill stays hollow when a panel group hands it a brush (the newer rectangle's
  // keepHollow word); 0 here.
  virtual int32_t KeepsHollow() const;

  // Rectangle and rotation words, then SetPen, SetBrush, SetFont with the other's attributes (through the
  // virtual setters), then objectId and hidden. Nothing for null.
  void CopyFrom(const CGraphicObject* other);

  CGraphicPen* GetPen() const { return pen_; }
  CGraphicBrush* GetBrush() const { return brush_; }
  CGraphicFont* GetFont() const { return font_; }
  int32_t GetObjectId() const { return objectId_; }
  void SetObjectId(int32_t id) { objectId_ = id; }
  int32_t IsHidden() const { return hidden_; }
  void SetHidden(int32_t flag) { hidden_ = flag; }
  int32_t GetSpareWord1() const { return spareWord1_; }
  int32_t GetSpareWord2() const { return spareWord2_; }
  int32_t GetPaintPending() const { return paintPending_; }
  void SetPaintPending(int32_t flag) { paintPending_ = flag; }
  int32_t GetPenStyleAsRead() const { return penStyleAsRead_; }
  int32_t GetBrushStyleAsRead() const { return brushStyleAsRead_; }
  int32_t GetFirstUpdate() const { return firstUpdate_; }
  void SetFirstUpdate(int32_t flag) { firstUpdate_ = flag; }

  bool OwnsPen() const;
  bool OwnsBrush() const;
  bool OwnsFont() const;

 protected:
  // Replace the attribute pointer, freeing the owned one first. A null or shared-default argument stores the
  // shared default; any other is stored as given (the caller passes a new attribute it hands over).
  void AdoptPen(CGraphicPen* pen);
  void AdoptBrush(CGraphicBrush* brush);
  void AdoptFont(CGraphicFont* font);
  // The attribute-replacement rule: free the owned one, store a clone (or the shared default).
  void ReplacePen(const CGraphicPen* pen);
  void ReplaceBrush(const CGraphicBrush* brush);
  void ReplaceFont(const CGraphicFont* font);
  void SetPenStyleAsRead(int32_t style) { penStyleAsRead_ = style; }
  void SetBrushStyleAsRead(int32_t style) { brushStyleAsRead_ = style; }
  // Writes the drawable's own fields (the rectangle part included) into a dump.
  void DumpDrawable(ObjectDump& dump) const;

 private:
  int32_t paintPending_ = 0;
  CGraphicBrush* brush_;
  int32_t objectId_ = 0;
  int32_t hidden_ = 0;
  int32_t spareWord1_ = 0;
  int32_t spareWord2_ = 0;
  CGraphicPen* pen_;
  CGraphicFont* font_;
  int32_t printing_ = 0;
  int32_t brushStyleAsRead_ = 1;
  int32_t penStyleAsRead_ = 1;
  int32_t firstUpdate_ = 1;
};

// A drawable that can own a pen and a brush.
class CShapeObject : public CGraphicObject {
 public:
  // attributesGiven 0: own default pen and brush; 1 (the factory and Clone): the shared defaults, which Read
  // or CopyFrom replace.
  CShapeObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kShape; }
  // Record: the drawable part, int32 skipped, int32 pen flag [pen object], int32 brush flag [brush object].
  CProjectFile& Read(CProjectFile& stream) override;

  // GetBounds inflated by pen width / 2 on every side, unless the pen is the shared default.
  void GetBounds(CGraphicRect& out) const override;
  // Selects the pen and the brush in the set when it finds the object visible, then Paint(set).
  void Render(CAttributeSet* set, void* arg) override;
  // Nothing for a null set or a hidden object, else Paint(set).
  void RenderShape(CAttributeSet* set, void* arg) override;
  void SetPen(const CGraphicPen* pen) override;
  void SetBrush(const CGraphicBrush* brush) override;
  // Colours the object's own pen. A shape that uses the shared default pen first takes a pen of its own
  // (a clone of the default), so that the colour never reaches every other object.
  void SetPenColor(const CGraphicColor* color) override;

  // Nothing for null; else the rectangle of half-sizes |point - centre| about the centre.
  virtual void StretchAboutCenter(const CGraphicPoint* point);
  // A new rectangle region of GetBounds; the outline is not used.
  virtual platform::RegionPtr GetRegion(const CGraphicPoint* points, int32_t count) const;

 protected:
  // Reads the shape part of a record (after the type id); used by the derived classes' readers.
  CProjectFile& ReadShapePart(CProjectFile& stream);
};

// The rotation-matrix cache, for tests: the angle the cached matrix was built for (INT32_MIN before the
// first rotation) and the number of rebuilds so far.
int32_t RotationCacheAngle();
uint64_t RotationCacheRebuilds();

}  // namespace hmi
