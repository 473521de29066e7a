// Fuzz target of the alarm display record (10237). The first byte picks the form (bit 0: binary); the rest
// is a file of screen objects read through the factories as a panel's objects are.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/alarm_display_object.h"
#include "platform/testing/fuzz_panel_root.h"

// LeakSanitizer looks this hook up by its exact name, hence the C linkage and default visibility.
// Leaks with libfontconfig in their stack go unreported; others still count.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static local runs this setup once, on the first input; later inputs reuse the folder and
  // both registered factories.
  static const std::filesystem::path root = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("alarm_display_record");
    hmi::SetGuiThread();
    hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
    hmi::CStringTable::Load();
    hmi::ClearObjectFactories();
    hmi::RegisterObjectFactory(&hmi::CreateNewerGraphicObject);
    hmi::RegisterObjectFactory(&hmi::CreateAlarmDisplayObject);
    return dir;
  }();
  // Without a first byte there is no form to pick, and size - 1 below would wrap to a huge length.
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  const char* name = binary ? "A.BIN" : "A.TXT";
  {
    // The inner scope closes the file before the stream opens it; truncation drops the tail of a
    // longer earlier input.
    std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  hmi::CProjectFile stream(binary ? u"\\A.BIN" : u"\\A.TXT");
  // At most four objects are read per input; i also serves as the column, 0 to 3.
  for (int i = 0; i < 4 && stream.IsOpen() && !hmi::ObjectStreamFailed(stream); ++i) {
    std::unique_ptr<hmi::CGraphicItem> item(hmi::CGraphicObjectFactory::CreateFromStream(stream));
    if (item == nullptr) break;
    if (auto* display = dynamic_cast<hmi::CAlarmDisplayObject*>(item.get())) {
      std::unique_ptr<hmi::CGraphicItem> copy(display->Clone());
      (void)display->Config().ShownWidth(i);
    }
  }
  return 0;
}
