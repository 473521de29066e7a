// Fuzz target of the panel-file reader. The first byte picks the form (bit 0: binary) and the platform class
// (bits 1-2); the rest is the panel file, opened and read as the HMI opens a panel, then dumped and closed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/object_factory.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_dump.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

class FuzzHost : public hmi::IPanelFileHost {
 public:
  int32_t PlatformClass() const override { return platformClass; }
  int32_t FindTagIndex(std::u16string_view) override { return 3; }
  int32_t platformClass = 2;
};

}  // namespace

// fontconfig keeps its caches (made when the panel's attribute set builds its font) for the life of the
// process; they are not leaks of the panel reader.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("panel_file");
    hmi::SetGuiThread();
    hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
    hmi::CStringTable::Load();
    hmi::ClearObjectFactories();
    hmi::RegisterObjectFactory(&hmi::CreateNewerGraphicObject);
    return dir;
  }();
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  const char* name = binary ? "F.BIN" : "F.TXT";
  {
    std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  FuzzHost host;
  host.platformClass = (data[0] >> 1) & 3;
  hmi::CPanel panel(host, binary ? u"\\F.BIN" : u"\\F.TXT");
  panel.Open();
  (void)hmi::DescribePanel(panel);
  panel.SetOpenPoint(1);
  panel.Close();
  return 0;
}
