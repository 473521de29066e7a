// The unit templates of the coordinate mappings: five process-wide mappings built from the physical size of
// a device (pixels and millimetres), one per unit.
//
//   index 5  device pixels            value 1    extent (0, 0, px, py)
//   index 1  1/100 inch               value 100  extent (0, 0, hx, hy), hx = mx * 1000 / 254
//   index 4  points (1/72 inch)       value 1    extent (0, 0, tx, ty), tx = hx * 72 / 100
//   index 3  12 points (1/6 inch)     value 1    extent (0, 0, tx / 12, ty / 12)
//   index 2  millimetres              value 10   extent (0, 0, mx, my)
//
// Every template's window equals its extent, its stretch flag is 1 and its output is the pixel rectangle
// (0, 0, px, py), set directly (CCoordinateMapping::SetOutputRect). Mappings copy a template when they are
// made; a rebuild for another device (a printer, the display again) replaces all five, and mappings copied
// earlier keep their values. The table is used on the GUI thread only.
//
// The templates for the display are built on first use (any mapping made from a template index, or
// EnsureMappingTemplates) by the process-wide holder, which frees them at program end.
#pragma once

#include <cstdint>

#include "hmi/objects/graphic_item.h"

namespace hmi {

class CCoordinateMapping;

// Entries 1-5 are the templates; entry 0 stays empty.
inline constexpr int32_t kMappingTemplateSlots = 6;

// The template of `index`, or null (index 0, out of range, or not built).
CCoordinateMapping* GetMappingTemplate(int32_t index);
// Builds the five templates for a device of pixelSize (x = width, y = height) and millimetreSize, in the
// order 5, 1, 4, 3, 2. The table entries are overwritten; the caller frees the previous templates first.
void BuildMappingTemplates(const CGraphicPoint& pixelSize, const CGraphicPoint& millimetreSize);
// Deletes the templates of 5, 2, 3, 4, 1 where present and empties their entries; nothing when none.
void FreeMappingTemplates();
// Builds the templates for the display (through the process-wide holder) when none are built; true when
// template 5 exists afterwards.
bool EnsureMappingTemplates();
// The percentage base the mappings use with their scale point when fitting the aspect: 100.
int32_t MappingScaleBase();

// The item that builds the templates for the display when it is made and frees them when it goes. Not read
// from streams (the factory never builds it).
class MappingTemplateHolder : public CGraphicItem {
 public:
  // Reads the display's pixel and millimetre size (GetDisplayMetrics) and builds the templates.
  MappingTemplateHolder();
  // FreeMappingTemplates.
  ~MappingTemplateHolder() override;

  // A new holder, which builds the templates again.
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kMappingTemplateHolder; }
  // Reads nothing.
  CProjectFile& Read(CProjectFile& stream) override;
};

}  // namespace hmi
