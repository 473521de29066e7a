/*
 * Changes the brush, pen or font of a single drawing object without touching the defaults that
 * other objects share. Three constant slots tie each kind of attribute to its getter, setter,
 * default and test for the default, and the templates do the work for whichever slot they are
 * given. Every change of colour goes through OwnAttribute and is dropped when that returns null.
 * Reading a style makes no copy, so it leaves the object as it was.
 */
#include "hmi/panels/panel_object_attributes.h"

#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/graphic_pen.h"

namespace hmi::panel_attributes {
namespace {

// Where an object keeps one kind of attribute, and that kind's shared default.
template <class Attribute>
struct AttributeSlot {
  Attribute* (CGraphicObject::*get)() const;
  void (CGraphicObject::*set)(const Attribute*);
  Attribute* (*shared)();
  bool (*isShared)(const Attribute*);
};

constexpr AttributeSlot<CGraphicBrush> kBrushSlot{&CGraphicObject::GetBrush, &CGraphicObject::SetBrush,
                                                  &GetDefaultBrush, &IsDefaultBrush};
constexpr AttributeSlot<CGraphicPen> kPenSlot{&CGraphicObject::GetPen, &CGraphicObject::SetPen,
                                              &GetDefaultPen, &IsDefaultPen};
constexpr AttributeSlot<CGraphicFont> kFontSlot{&CGraphicObject::GetFont, &CGraphicObject::SetFont,
                                                &GetDefaultFont, &IsDefaultFont};

// The object's own attribute of the slot: the one it has, or a copy of the shared default handed to it
// through its (virtual) setter first. Null when the object keeps the default.
template <class Attribute>
Attribute* OwnAttribute(CGraphicObject& object, const AttributeSlot<Attribute>& slot) {
  Attribute* attribute = (object.*slot.get)();
  if (attribute != nullptr && !slot.isShared(attribute)) return attribute;
  std::unique_ptr<Attribute> copy((attribute != nullptr ? attribute : slot.shared())->Clone());
  (object.*slot.set)(copy.get());
  // The attribute is read back instead of returning `copy`, which is destroyed when this function
  // ends. The second read also shows whether the setter took the copy: a class that kept the
  // default gives null here.
  attribute = (object.*slot.get)();
  return attribute != nullptr && !slot.isShared(attribute) ? attribute : nullptr;
}

template <class Attribute>
int32_t StyleOf(const CGraphicObject& object, const AttributeSlot<Attribute>& slot) {
  Attribute* attribute = (object.*slot.get)();
  return (attribute != nullptr ? attribute : slot.shared())->GetStyle();
}

template <class Attribute>
void SetStyle(CGraphicObject& object, const AttributeSlot<Attribute>& slot, int32_t style) {
  Attribute* attribute = (object.*slot.get)();
  // This test runs before OwnAttribute, so an object that uses the default and already has the
  // wanted style gets no copy of its own.
  if (attribute != nullptr && attribute->GetStyle() == style) {
    attribute->ReleaseHandle();
    return;
  }
  if ((attribute = OwnAttribute(object, slot)) != nullptr) {
    attribute->SetStyle(style);
    attribute->ReleaseHandle();
  }
}

}  // namespace

int32_t RgbWordOf(const CGraphicColor* color) {
  if (color == nullptr) return 0;
  // Each component is masked to 8 bits so that it cannot spill into its neighbour: red 0x12, green
  // 0x34 and blue 0x56 give 0x123456.
  return ((color->GetRed() & 0xFF) << 16) | ((color->GetGreen() & 0xFF) << 8) | (color->GetBlue() & 0xFF);
}

std::unique_ptr<CGraphicColor> Recolored(const CGraphicColor* base, ColorComponents color) {
  std::unique_ptr<CGraphicColor> copy(base != nullptr ? base->Clone() : new CGraphicColor(kPaletteBlack));
  copy->SetRGB(color.red, color.green, color.blue);
  return copy;
}

CGraphicBrush* OwnBrush(CGraphicObject& object) { return OwnAttribute(object, kBrushSlot); }
CGraphicPen* OwnPen(CGraphicObject& object) { return OwnAttribute(object, kPenSlot); }
CGraphicFont* OwnFont(CGraphicObject& object) { return OwnAttribute(object, kFontSlot); }

int32_t BrushStyleOf(const CGraphicObject& object) { return StyleOf(object, kBrushSlot); }
int32_t PenStyleOf(const CGraphicObject& object) { return StyleOf(object, kPenSlot); }

void SetFillColor(CGraphicObject& object, ColorComponents color) {
  if (CGraphicBrush* brush = OwnBrush(object)) {
    // The recoloured object is a temporary that lives until the end of this statement, so the
    // pointer given to the setter must not be kept after the call.
    brush->SetForeColor(Recolored(brush->GetForeColor(), color).get());
    brush->ReleaseHandle();
  }
}

void SetLineColor(CGraphicObject& object, ColorComponents color) {
  if (CGraphicPen* pen = OwnPen(object)) {
    pen->SetColor(Recolored(pen->GetColor(), color).get());
    pen->ReleaseHandle();
  }
}

CGraphicFont* SetTextColor(CGraphicObject& object, ColorComponents color) {
  CGraphicFont* font = OwnFont(object);
  // No handle is released here, unlike for brush and pen: in GDI the text colour belongs to the
  // device context and not to the font.
  if (font != nullptr) font->SetTextColor(Recolored(font->GetTextColor(), color).get());
  return font;
}

void SetBrushStyle(CGraphicObject& object, int32_t style) { SetStyle(object, kBrushSlot, style); }
void SetPenStyle(CGraphicObject& object, int32_t style) { SetStyle(object, kPenSlot, style); }

}  // namespace hmi::panel_attributes
