// Fuzz target of the main window's saved geometry (CWindowGeometry::Load, Geometry.txt of the project
// folder): the first byte picks the text or the binary form (Geometry.txt or Geometry.bin, which the reader
// finds when Geometry.txt is missing); the rest is the file. Each file is read for a screen of the usual
// size and for a small one, and the geometry must then lie on the screen.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <utility>

#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "platform/testing/fuzz_panel_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path project = [] {
    const std::filesystem::path dir = qzfuzz::ScratchPanelRoot("window_geometry") / "Project";
    std::filesystem::create_directories(dir);
    if (!hmi::ReadProjectFolder(u"\\Project")) __builtin_trap();
    return dir;
  }();
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  std::filesystem::remove(project / "GEOMETRY.BIN");
  std::filesystem::remove(project / "GEOMETRY.TXT");
  {
    const char* name = binary ? "GEOMETRY.BIN" : "GEOMETRY.TXT";
    std::ofstream out(project / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  for (const auto& [w, h] : {std::pair{800, 600}, std::pair{320, 240}}) {
    hmi::CWindowGeometry::Load(w, h);
    const int64_t left = hmi::CWindowGeometry::GetLeft(), top = hmi::CWindowGeometry::GetTop();
    const int64_t width = hmi::CWindowGeometry::GetWidth(), height = hmi::CWindowGeometry::GetHeight();
    // A corner at least 20 pixels inside the screen, the window no larger than the rest of it.
    if (left < 0 || left > w - 20 || top < 0 || top > h - 20) __builtin_trap();
    if (width < 0 || left + width > w || height < 0 || top + height > h) __builtin_trap();
  }
  hmi::CWindowGeometry::Reset();
  return 0;
}
