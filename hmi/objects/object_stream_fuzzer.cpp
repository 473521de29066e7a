// Fuzz target of the object-stream reader. The first byte picks the form (bit 0: binary); the rest is the
// panel file. Objects are read one after another until the read fails or the file ends; each object read is
// dumped, measured, hit-tested, cloned and freed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/object_factory.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

void Exercise(hmi::CGraphicItem* item) {
  (void)hmi::DumpObject(item);
  if (auto* drawable = dynamic_cast<hmi::CGraphicObject*>(item)) {
    hmi::CGraphicRect bounds;
    drawable->GetBounds(bounds);
    (void)drawable->HitTest(hmi::CGraphicPoint(bounds.GetLeft(), bounds.GetTop()));
    if (auto* group = dynamic_cast<hmi::CGroupObject*>(drawable)) {
      const hmi::CGraphicPoint point(bounds.GetLeft(), bounds.GetTop());
      (void)group->HitTestChild(&point);
      group->RecalcBounds();
    }
  }
  delete item->Clone();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("object_stream");
    hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
    hmi::RegisterObjectFactory(&hmi::CreateNewerGraphicObject);
    return dir;
  }();
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  const char* name = binary ? "PANEL.BIN" : "PANEL.TXT";
  {
    std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  {
    hmi::CProjectFile file(binary ? u"\\Panel.bin" : u"\\Panel.txt");
    for (int i = 0; i < 64 && file.IsOpen() && !hmi::ObjectStreamFailed(file); ++i) {
      hmi::CGraphicItem* item = hmi::CGraphicObjectFactory::CreateFromStream(file);
      if (item == nullptr) break;
      Exercise(item);
      delete item;
    }
  }
  std::filesystem::remove(root / name);
  return 0;
}
