// Fuzz target of the attribute records (colours, pens, brushes, fonts) and of the GDI objects made from what
// they read. The first byte picks the form (bit 0: binary, bit 1: UTF-16 strings); the rest is the panel
// file. Objects are read one after another until the read fails or the file ends; every pen, brush and
// font read (on its own or inside a shape or group) is turned into its GDI object, copied and cloned.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/attribute_tables.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/object_factory.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

const char16_t* FuzzLocalText(uint32_t id) { return id == 501 ? u"system" : id == 619 ? u"Brick" : u" "; }

void ExercisePen(hmi::CGraphicPen* pen) {
  if (pen == nullptr || pen == hmi::GetDefaultPen()) return;
  (void)pen->GetHandle();
  std::unique_ptr<hmi::CGraphicPen> copy(pen->Clone());
  copy->CopyFrom(pen);
  copy->SetColor(copy->GetColor());
}

void ExerciseBrush(hmi::CGraphicBrush* brush) {
  if (brush == nullptr || brush == hmi::GetDefaultBrush()) return;
  (void)brush->GetHandle();
  std::unique_ptr<hmi::CGraphicBrush> copy(brush->Clone());
  copy->CopyFrom(brush);
  (void)copy->GetHandle();
}

void ExerciseFont(hmi::CGraphicFont* font) {
  if (font == nullptr || font == hmi::GetDefaultFont()) return;
  (void)font->GetHandle()->logFont();
  std::unique_ptr<hmi::CGraphicFont> copy(font->Clone());
  copy->CopyFrom(font);
  if (auto* newer = dynamic_cast<hmi::CGraphicFontEx*>(copy.get())) newer->SetLogFont(newer->GetLogFont());
}

void Exercise(hmi::CGraphicItem* item) {
  if (auto* pen = dynamic_cast<hmi::CGraphicPen*>(item)) return ExercisePen(pen);
  if (auto* brush = dynamic_cast<hmi::CGraphicBrush*>(item)) return ExerciseBrush(brush);
  if (auto* font = dynamic_cast<hmi::CGraphicFont*>(item)) return ExerciseFont(font);
  if (auto* drawable = dynamic_cast<hmi::CGraphicObject*>(item)) {
    ExercisePen(drawable->GetPen());
    ExerciseBrush(drawable->GetBrush());
    ExerciseFont(drawable->GetFont());
    if (auto* group = dynamic_cast<hmi::CGroupObject*>(drawable)) {
      for (int32_t i = 0; i < group->GetCount(); ++i) Exercise(group->GetAt(i));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("attribute_stream");
    hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
    hmi::RegisterObjectFactory(&hmi::CreateNewerGraphicObject);
    hmi::SetLocalTextSource(&FuzzLocalText);
    hmi::LoadSharedAttributeTables();
    return dir;
  }();
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  const uint32_t encoding = (data[0] & 2) != 0 ? hmi::kEncodingUtf16 : hmi::kEncodingAnsi;
  const char* name = binary ? "ATTRS.BIN" : "ATTRS.TXT";
  {
    std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  {
    hmi::CProjectFile file(binary ? u"\\Attrs.bin" : u"\\Attrs.txt", hmi::kOpenRead | hmi::kOpenExisting, 3,
                           encoding);
    for (int i = 0; i < 64 && file.IsOpen() && !hmi::ObjectStreamFailed(file); ++i) {
      std::unique_ptr<hmi::CGraphicItem> item(hmi::CGraphicObjectFactory::CreateFromStream(file));
      if (!item) break;
      Exercise(item.get());
    }
  }
  hmi::ClearObjectReadFailure();
  return 0;
}
