// Fuzz target of the data-list reader. The first byte picks the kind (0-5, taken modulo 6); the rest is the
// file, read as the start-up reads a project's data lists, then dumped and looked up.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/object_factory.h"
#include "hmi/panels/project_data.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/fuzz_panel_root.h"

// fontconfig keeps its caches for the life of the process; they are not leaks of the reader.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static hmi::CTagDatabase* tags = nullptr;
  static const std::filesystem::path root = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("project_data");
    hmi::SetGuiThread();
    hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
    hmi::CStringTable::Load();
    hmi::ClearObjectFactories();
    hmi::RegisterObjectFactory(&hmi::CreateNewerGraphicObject);
    tags = new hmi::CTagDatabase();
    for (const char16_t* name : {u"A", u"Alarm_Bits", u"Alarm_Word", u"B"}) {
      auto tag = std::make_unique<hmi::CTag>(name);
      tag->SetKind(hmi::kTagKindMemory);
      tags->InsertTag(std::move(tag));
    }
    return dir;
  }();
  if (size == 0) return 0;
  const int32_t kind = data[0] % 6;
  {
    std::ofstream out(root / "F.DAT", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  hmi::CProjectData lists;
  hmi::CProjectFile file(u"\\F.DAT", hmi::kOpenRead | hmi::kOpenExisting, 3, hmi::kEncodingAnsi);
  file.SetTextMode(false);
  lists.ReadFile(file, kind, u"F.DAT", tags, [](std::u16string_view) {});
  lists.SetLoaded(true);
  (void)lists.Dump();
  if (const hmi::CProjectDataList* list = lists.FindByName(u"f.dat")) {
    (void)hmi::CProjectData::FindWordTexts(*list, u"A");
    (void)hmi::CProjectData::FindBitTexts(*list, u"Alarm_Bits");
    if (list->states) (void)list->states->FindSorted(1.0);
    if (list->objects) (void)list->objects->FindSorted(1.0);
  }
  return 0;
}
