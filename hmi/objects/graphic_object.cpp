/*
 * Gives screen objects their pen, brush and font, and the base behaviour for hit tests, copying,
 * reading and drawing that shapes build on. One lazily created default of each attribute is shared
 * by all objects, and an attribute pointer that differs from the shared one is owned by its object
 * and freed with it. The Replace methods clone what they are given, the Adopt methods take the
 * pointer itself, and both end in the same ownership check. Copying goes through the virtual
 * setters, so the class of the target decides which attributes it takes over. Geometric questions
 * start from the virtual GetBounds, which lets a shape's pen width count in them. The defaults
 * have to outlive every object that points at them.
 */
#include "hmi/objects/graphic_object.h"

#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/geometry.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/object_factory.h"

namespace hmi {

// ---- The shared defaults --------------------------------------------------------------------------------

namespace graphic_object_impl {

// Owns the three shared attributes. A null member means that the default has not been created yet
// or has been freed.
struct SharedDefaults {
  CGraphicPen* pen = nullptr;
  CGraphicBrush* brush = nullptr;
  CGraphicFont* font = nullptr;
};
SharedDefaults g_defaults;

// The null test matters before the first default exists: g_defaults.pen is then null too, and a
// null pointer would otherwise count as the shared pen.
bool IsSharedPen(const CGraphicPen* pen) { return pen != nullptr && pen == g_defaults.pen; }
bool IsSharedBrush(const CGraphicBrush* brush) { return brush != nullptr && brush == g_defaults.brush; }
bool IsSharedFont(const CGraphicFont* font) { return font != nullptr && font == g_defaults.font; }

}  // namespace graphic_object_impl
using namespace graphic_object_impl;

bool IsDefaultPen(const CGraphicPen* pen) { return IsSharedPen(pen); }
bool IsDefaultBrush(const CGraphicBrush* brush) { return IsSharedBrush(brush); }
bool IsDefaultFont(const CGraphicFont* font) { return IsSharedFont(font); }

// Creates the pen on first use and returns the same pointer until FreeSharedDefaults. The caller
// must not delete it, and a change made to it would show in every object that uses the default.
CGraphicPen* GetDefaultPen() {
  AssertGuiThread("shared default pen");
  if (g_defaults.pen == nullptr) g_defaults.pen = new CGraphicPen();
  return g_defaults.pen;
}

CGraphicBrush* GetDefaultBrush() {
  AssertGuiThread("shared default brush");
  if (g_defaults.brush == nullptr) g_defaults.brush = new CGraphicBrush();
  return g_defaults.brush;
}

CGraphicFont* GetDefaultFont() {
  AssertGuiThread("shared default font");
  if (g_defaults.font == nullptr) g_defaults.font = new CGraphicFont();
  return g_defaults.font;
}

// Call this only when no graphic object is left. An object still holding a default would no longer
// recognise it as shared, would take it for its own and delete it a second time. Resetting the
// struct to nulls lets the getters create new defaults later.
void FreeSharedDefaults() {
  AssertGuiThread("shared defaults");
  delete g_defaults.pen;
  delete g_defaults.brush;
  delete g_defaults.font;
  g_defaults = SharedDefaults{};
}

// ---- CGraphicObject -------------------------------------------------------------------------------------

CGraphicObject::CGraphicObject(int32_t left, int32_t top, int32_t right, int32_t bottom)
    : CGraphicRect(left, top, right, bottom),
      brush_(GetDefaultBrush()),
      pen_(GetDefaultPen()),
      font_(GetDefaultFont()) {}

// Adopting null frees an owned attribute and falls back to the shared one, which is left alone.
CGraphicObject::~CGraphicObject() {
  AdoptPen(nullptr);
  AdoptBrush(nullptr);
  AdoptFont(nullptr);
}

bool CGraphicObject::OwnsPen() const { return pen_ != nullptr && !IsSharedPen(pen_); }
bool CGraphicObject::OwnsBrush() const { return brush_ != nullptr && !IsSharedBrush(brush_); }
bool CGraphicObject::OwnsFont() const { return font_ != nullptr && !IsSharedFont(font_); }

// Takes ownership of the pen; null or the shared pen means going back to the default. The early
// return keeps the object from deleting the very pen it is about to store. The default is taken
// from g_defaults as it stands and is not created here; the constructor has already asked for it.
void CGraphicObject::AdoptPen(CGraphicPen* pen) {
  if (pen == pen_) return;
  if (OwnsPen()) delete pen_;
  pen_ = (pen == nullptr || IsSharedPen(pen)) ? g_defaults.pen : pen;
}

void CGraphicObject::AdoptBrush(CGraphicBrush* brush) {
  if (brush == brush_) return;
  if (OwnsBrush()) delete brush_;
  brush_ = (brush == nullptr || IsSharedBrush(brush)) ? g_defaults.brush : brush;
}

void CGraphicObject::AdoptFont(CGraphicFont* font) {
  if (font == font_) return;
  if (OwnsFont()) delete font_;
  font_ = (font == nullptr || IsSharedFont(font)) ? g_defaults.font : font;
}

// The clone is made before the old attribute is freed, so that giving an object its own attribute back is
// harmless.
void CGraphicObject::ReplacePen(const CGraphicPen* pen) {
  // The shared pen is not cloned, so an object copied from one with the default stays on the
  // default and owns nothing.
  if (pen == nullptr || IsSharedPen(pen)) {
    AdoptPen(nullptr);
    return;
  }
  AdoptPen(static_cast<CGraphicPen*>(pen->Clone()));
}

void CGraphicObject::ReplaceBrush(const CGraphicBrush* brush) {
  if (brush == nullptr || IsSharedBrush(brush)) {
    AdoptBrush(nullptr);
    return;
  }
  AdoptBrush(static_cast<CGraphicBrush*>(brush->Clone()));
}

void CGraphicObject::ReplaceFont(const CGraphicFont* font) {
  if (font == nullptr || IsSharedFont(font)) {
    AdoptFont(nullptr);
    return;
  }
  AdoptFont(static_cast<CGraphicFont*>(font->Clone()));
}

CGraphicItem* CGraphicObject::Clone() const {
  auto* copy = new CGraphicObject();
  copy->CopyFrom(this);
  return copy;
}

// After the rectangle's part come one skipped int32 and the object id. The hidden flag and the
// attributes are not part of this record.
CProjectFile& CGraphicObject::Read(CProjectFile& stream) {
  CGraphicRect::Read(stream);
  int32_t skipped = 0;
  stream.ReadInt(skipped);
  stream.ReadInt(objectId_);
  return stream;
}

// Dumps are compared as text, so the order of the fields is part of the result.
void CGraphicObject::DumpDrawable(ObjectDump& dump) const {
  CGraphicRect::DumpTo(dump);
  dump.Field("objectId", objectId_);
  dump.Field("hidden", hidden_);
  dump.Field("spareWord1", spareWord1_);
  dump.Field("spareWord2", spareWord2_);
  dump.Field("printing", printing_);
  dump.Field("paintPending", paintPending_);
  dump.Field("firstUpdate", firstUpdate_);
  dump.Field("penStyleAsRead", penStyleAsRead_);
  dump.Field("brushStyleAsRead", brushStyleAsRead_);
  // The shared defaults are shown by name: whether an object has an attribute of its own matters.
  if (IsSharedPen(pen_))
    dump.Field("pen", std::u16string_view(u"default"));
  else
    dump.Item("pen", pen_);
  if (IsSharedBrush(brush_))
    dump.Field("brush", std::u16string_view(u"default"));
  else
    dump.Item("brush", brush_);
  if (IsSharedFont(font_))
    dump.Field("font", std::u16string_view(u"default"));
  else
    dump.Item("font", font_);
}

void CGraphicObject::DumpTo(ObjectDump& dump) const { DumpDrawable(dump); }

int32_t CGraphicObject::HitTest(const CGraphicPoint& point) const {
  // The cheap bounds test comes first because the exact one clones the object and builds regions.
  CGraphicRect bounds;
  GetBounds(bounds);
  if (OutCode(bounds, &point) != 0) return 0;
  // The exact test: the union of the regions of the object's leaves (a group copies its leaves in).
  CGroupObjectEx leaves(1);
  CopyInto(leaves);
  platform::Region area;
  // The nodes form a ring and the group keeps its tail, so tail->next is the first node. With
  // leaves A, B, C the tail is C: the walk starts at A and ends after C. An empty group has no
  // tail and gives an empty area, hence no hit.
  for (GroupNode* node = leaves.GetTail() ? leaves.GetTail()->next : nullptr; node != nullptr;
       node = node == leaves.GetTail() ? nullptr : node->next) {
    platform::RegionPtr region = node->object->CreateRegion();
    if (region) area.combine(area, *region, platform::RegionOp::Or);
  }
  return area.contains(point.GetX(), point.GetY()) ? 1 : 0;
}

// Tests the bounds instead of the stored corners, so a shape whose pen line reaches over the edge
// of the rectangle is not inside.
int32_t CGraphicObject::IsInside(const CGraphicRect& rect) const {
  CGraphicRect bounds;
  GetBounds(bounds);
  return bounds.CGraphicRect::IsInside(rect);
}

int32_t CGraphicObject::Intersects(const CGraphicRect* rect) const {
  if (rect == nullptr) return 0;
  CGraphicRect bounds;
  GetBounds(bounds);
  // A bit set in both codes means that both corners lie beyond the same edge. Bounds (0,0)-(10,10)
  // against (20,5)-(30,8) give left+above = 5 and left+below = 9; 5 & 9 = 1, so the answer is 0.
  const int32_t a = OutCode(*rect, &bounds.GetTopLeftPoint());
  const int32_t b = OutCode(*rect, &bounds.GetBottomRightPoint());
  return (a & b) != 0 ? 0 : 1;
}

platform::RegionPtr CGraphicObject::CreateRegion() const {
  CGraphicRect bounds;
  GetBounds(bounds);
  return platform::Region::createRect(bounds.GetLeft(), bounds.GetTop(), bounds.GetRight(), bounds.GetBottom());
}

void CGraphicObject::Draw(platform::DeviceContext&) {}
void CGraphicObject::Render(CAttributeSet*, void*) {}

// The hidden flag is checked here and not in Draw, so overrides of Draw need not test it.
void CGraphicObject::DrawShape(platform::DeviceContext& dc) {
  if (hidden_ != 0) return;
  Draw(dc);
}

void CGraphicObject::RenderShape(CAttributeSet* set, void* arg) {
  if (hidden_ != 0) return;
  Render(set, arg);
}

// Adds a clone, so the group does not get this object itself. Clone may return null for an
// abstract class, and a clone that is not a graphic object is freed instead of added.
void CGraphicObject::CopyInto(CGroupObject& group) const {
  CGraphicItem* copy = Clone();
  if (copy == nullptr) return;
  auto* drawable = dynamic_cast<CGraphicObject*>(copy);
  if (drawable == nullptr) {
    delete copy;
    return;
  }
  group.Add(drawable);
}

void CGraphicObject::Invalidate(CAttributeSet* set) const {
  if (set == nullptr) return;
  CGraphicRect bounds;
  GetBounds(bounds);
  set->InvalidateRect(bounds, 1);
}

int32_t CGraphicObject::GetKind() const { return type_id::kGraphicObject; }
// The attribute setters do nothing at this level; a class that has its own pen or brush overrides
// them, as CShapeObject does.
void CGraphicObject::SetPen(const CGraphicPen*) {}
void CGraphicObject::SetBrush(const CGraphicBrush*) {}
void CGraphicObject::SetPenColor(const CGraphicColor*) {}
void CGraphicObject::SetSpareWord1(int32_t value) { spareWord1_ = value; }
void CGraphicObject::SetSpareWord2(int32_t value) { spareWord2_ = value; }
void CGraphicObject::SetFont(const CGraphicFont*) {}
void CGraphicObject::Paint(CAttributeSet*) {}
void CGraphicObject::SetPrinting(int32_t flag) { printing_ = flag; }
int32_t CGraphicObject::IsPrinting() const { return printing_; }
int32_t CGraphicObject::KeepsHollow() const { return 0; }

// Because the setters are virtual, a plain CGraphicObject keeps its current attributes here, while
// a shape clones the other's pen and brush. The spare words, the printing flag and the styles as
// read are not copied.
void CGraphicObject::CopyFrom(const CGraphicObject* other) {
  if (other == nullptr) return;
  CGraphicRect::CopyFrom(other);
  SetPen(other->pen_);
  SetBrush(other->brush_);
  SetFont(other->font_);
  objectId_ = other->objectId_;
  hidden_ = other->hidden_;
}

// ---- CShapeObject ---------------------------------------------------------------------------------------

CShapeObject::CShapeObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven)
    : CGraphicObject(left, top, right, bottom) {
  // Zero gives the shape a pen and brush of its own; any other value leaves it on the shared
  // defaults. Clone passes 1 to avoid creating attributes that CopyFrom would replace at once.
  if (attributesGiven == 0) {
    AdoptPen(new CGraphicPen());
    AdoptBrush(new CGraphicBrush());
  }
}

CGraphicItem* CShapeObject::Clone() const {
  auto* copy = new CShapeObject(0, 0, 0, 0, 1);
  copy->CopyFrom(this);
  return copy;
}

CProjectFile& CShapeObject::Read(CProjectFile& stream) { return ReadShapePart(stream); }

// Reads the object part, a skipped int32, then a flag and an optional item for the pen and the
// same for the brush. A flag of 0 keeps the current attribute.
CProjectFile& CShapeObject::ReadShapePart(CProjectFile& stream) {
  CGraphicObject::Read(stream);
  int32_t skipped = 0;
  stream.ReadInt(skipped);
  int32_t penFlag = 0;
  stream.ReadInt(penFlag);
  if (!CheckRecordRead(stream, GetType(), "pen flag", penFlag)) return stream;
  if (penFlag != 0) {
    // Going back to the default first means that a failed read leaves the shape with a valid pen
    // and not with its previous one.
    AdoptPen(nullptr);
    CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(stream);
    if (item != nullptr) {
      auto* pen = dynamic_cast<CGraphicPen*>(item);
      if (pen == nullptr) {
        // The type id is reported before the item is deleted, since it is asked from the item
        // itself.
        FailObjectRead(stream, ObjectReadError::kWrongKind, GetType(), "pen", item->GetType());
        delete item;
        return stream;
      }
      AdoptPen(pen);
      SetPenStyleAsRead(pen->GetStyle());
    }
    // A null item alone does not stop the read; only a failed stream does, because the brush flag
    // could not be read from it.
    if (ObjectStreamFailed(stream)) return stream;
  }
  int32_t brushFlag = 0;
  stream.ReadInt(brushFlag);
  if (!CheckRecordRead(stream, GetType(), "brush flag", brushFlag)) return stream;
  if (brushFlag != 0) {
    AdoptBrush(nullptr);
    CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(stream);
    if (item != nullptr) {
      auto* brush = dynamic_cast<CGraphicBrush*>(item);
      if (brush == nullptr) {
        FailObjectRead(stream, ObjectReadError::kWrongKind, GetType(), "brush", item->GetType());
        delete item;
        return stream;
      }
      AdoptBrush(brush);
      SetBrushStyleAsRead(brush->GetStyle());
    }
  }
  return stream;
}

// Half the pen width is added on each side, rounded down: width 5 turns (10,10)-(20,20) into
// (8,8)-(22,22), and width 1 adds nothing. The shared default pen adds nothing either.
void CShapeObject::GetBounds(CGraphicRect& out) const {
  CGraphicObject::GetBounds(out);
  const CGraphicPen* pen = GetPen();
  if (pen == nullptr || IsSharedPen(pen)) return;
  const int32_t half = pen->GetWidth() / 2;
  out.SetRect(Sub32(out.GetLeft(), half), Sub32(out.GetTop(), half), Add32(out.GetRight(), half),
              Add32(out.GetBottom(), half));
}

// Visibility is decided by the attribute set here, and the pen and brush are selected before
// Paint.
void CShapeObject::Render(CAttributeSet* set, void* arg) {
  if (set == nullptr) return;
  if (set->IsObjectVisible(this, arg) == 0) return;
  set->SelectPen(GetPen());
  set->SelectBrush(GetBrush());
  Paint(set);
}

// Replaces the base version and goes straight to Paint: it checks the hidden flag but selects no
// pen or brush, so Paint works with what the set already holds.
void CShapeObject::RenderShape(CAttributeSet* set, void*) {
  if (set == nullptr || IsHidden() != 0) return;
  Paint(set);
}

void CShapeObject::SetPen(const CGraphicPen* pen) { ReplacePen(pen); }
void CShapeObject::SetBrush(const CGraphicBrush* brush) { ReplaceBrush(brush); }

void CShapeObject::SetPenColor(const CGraphicColor* color) {
  if (color == nullptr) return;
  // A shape on the shared pen gets its own clone first; colouring the shared one would recolour
  // every object that uses it.
  if (!OwnsPen()) AdoptPen(static_cast<CGraphicPen*>(GetDefaultPen()->Clone()));
  GetPen()->SetColor(color);
}

// Resizes the shape around its present centre so that the point falls on a corner. With centre
// (50,40) and point (70,30), dx is 20 and dy is 10, giving (30,30)-(70,50). The centre is taken
// before the corners change, and the absolute distances keep the corners ordered whichever side
// the point is on.
void CShapeObject::StretchAboutCenter(const CGraphicPoint* point) {
  if (point == nullptr) return;
  CGraphicPoint c;
  GetCenter(c);
  const int32_t dx = Abs32(Sub32(point->GetX(), c.GetX()));
  const int32_t dy = Abs32(Sub32(point->GetY(), c.GetY()));
  SetTopLeft(CGraphicPoint(Sub32(c.GetX(), dx), Sub32(c.GetY(), dy)));
  SetBottomRight(CGraphicPoint(Add32(c.GetX(), dx), Add32(c.GetY(), dy)));
}

// Both arguments are ignored; the region is the bounding rectangle, pen width included.
platform::RegionPtr CShapeObject::GetRegion(const CGraphicPoint*, int32_t) const {
  CGraphicRect bounds;
  GetBounds(bounds);
  return platform::Region::createRect(bounds.GetLeft(), bounds.GetTop(), bounds.GetRight(), bounds.GetBottom());
}

}  // namespace hmi
