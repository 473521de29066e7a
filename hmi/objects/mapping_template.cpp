/*
 * Keeps a process-wide table of five heap-allocated mappings, computed from a device's pixel and
 * millimetre size, and hands out plain pointers into it. The table owns the mappings. Building
 * overwrites the entries without deleting them, so freeing has to come first, and pointers fetched
 * before that then dangle. On demand a static holder fills the table for the display, and its
 * destructor empties it again.
 */
#include "hmi/objects/mapping_template.h"

#include <array>

#include "hmi/base/gui_thread.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/graphic_font.h"

namespace hmi {

namespace mapping_template_impl {

std::array<CCoordinateMapping*, kMappingTemplateSlots> g_mappingTemplates{};

// The extent sizes of the five templates, in 64 bits so that a device reported as huge cannot overflow the
// products; the results saturate to int32.
int32_t TplSat32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Constructs with index 0, which has no template to copy, and sets the real index afterwards, so
// the table being filled is not needed here.
CCoordinateMapping* TplMakeTemplate(int32_t index, int32_t value, int32_t right, int32_t bottom) {
  auto* mapping = new CCoordinateMapping(0, 1);
  mapping->SetTemplate(index, value);
  const CGraphicRect extent(0, 0, right, bottom);
  mapping->SetExtentRect(&extent);
  return mapping;
}

}  // namespace mapping_template_impl
using namespace mapping_template_impl;

CCoordinateMapping* GetMappingTemplate(int32_t index) {
  if (index < 1 || index >= kMappingTemplateSlots) return nullptr;
  return g_mappingTemplates[static_cast<size_t>(index)];
}

void BuildMappingTemplates(const CGraphicPoint& pixelSize, const CGraphicPoint& millimetreSize) {
  AssertGuiThread("mapping templates");
  const int32_t px = pixelSize.GetX();
  const int32_t py = pixelSize.GetY();
  const int64_t mx = millimetreSize.GetX();
  const int64_t my = millimetreSize.GetY();
  // Each division truncates and feeds the next one: 48 mm gives hx = 48000 / 254 = 188, tx = 13536
  // / 100 = 135 and tx / 12 = 11.
  const int64_t hx = mx * 1000 / 254;
  const int64_t hy = my * 1000 / 254;
  const int64_t tx = hx * 72 / 100;
  const int64_t ty = hy * 72 / 100;
  g_mappingTemplates[5] = TplMakeTemplate(5, 1, px, py);
  g_mappingTemplates[1] = TplMakeTemplate(1, 100, TplSat32(hx), TplSat32(hy));
  g_mappingTemplates[4] = TplMakeTemplate(4, 1, TplSat32(tx), TplSat32(ty));
  g_mappingTemplates[3] = TplMakeTemplate(3, 1, TplSat32(tx / 12), TplSat32(ty / 12));
  g_mappingTemplates[2] = TplMakeTemplate(2, 10, TplSat32(mx), TplSat32(my));
  const CGraphicRect pixels(0, 0, px, py);
  for (int32_t index = 1; index < kMappingTemplateSlots; ++index) {
    CCoordinateMapping* mapping = g_mappingTemplates[static_cast<size_t>(index)];
    const CGraphicRect window(mapping->GetExtentRect());
    mapping->SetWindowRect(&window);
    mapping->SetStretch(1);
    mapping->SetOutputRect(&pixels);
  }
}

void FreeMappingTemplates() {
  for (size_t index : {5u, 2u, 3u, 4u, 1u}) {
    delete g_mappingTemplates[index];
    g_mappingTemplates[index] = nullptr;
  }
}

bool EnsureMappingTemplates() {
  if (g_mappingTemplates[5] == nullptr) {
    // The holder lives until the program ends and frees the templates then.
    static MappingTemplateHolder holder;
    // The static holder is constructed once. If the table was freed since then, passing its
    // declaration again builds nothing, and the templates have to be built here.
    if (g_mappingTemplates[5] == nullptr) {
      CGraphicPoint pixels;
      CGraphicPoint millimetres;
      GetDisplayMetrics(pixels, millimetres);
      BuildMappingTemplates(pixels, millimetres);
    }
  }
  return g_mappingTemplates[5] != nullptr;
}

int32_t MappingScaleBase() { return 100; }

MappingTemplateHolder::MappingTemplateHolder() {
  CGraphicPoint pixels;
  CGraphicPoint millimetres;
  GetDisplayMetrics(pixels, millimetres);
  FreeMappingTemplates();
  BuildMappingTemplates(pixels, millimetres);
}

// The table is shared, so the end of one holder, a clone included, empties it for the others too.
MappingTemplateHolder::~MappingTemplateHolder() { FreeMappingTemplates(); }

CGraphicItem* MappingTemplateHolder::Clone() const { return new MappingTemplateHolder(); }

CProjectFile& MappingTemplateHolder::Read(CProjectFile& stream) { return stream; }

}  // namespace hmi
