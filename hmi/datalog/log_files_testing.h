// The fuzz targets of the data-logging project files: the scratch panel root with the program's texts and
// message boxes answered at once, and the input written as a project file in the form its first byte picks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "platform/testing/fuzz_panel_root.h"
#include "platform/text/utf.h"

namespace hmi::fuzzing {

// Writes all but the first byte to "<stem>.txt" (first byte even: the text form) or "<stem>.bin" (odd:
// the binary form) in the panel root of `target`; the file's panel path. `size` must be at least 1.
inline std::u16string WriteProjectFileInput(const char* target, const char* stem, const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [target] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot(target);
    SetGuiThread();
    SetMessageBoxSuppression([]() -> int32_t { return 1; });
    CStringTable::Load();
    return dir;
  }();
  const std::string name = std::string(stem) + ((data[0] & 1) != 0 ? ".bin" : ".txt");
  {
    std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  return u"\\" + platform::fromUtf8(name);
}

}  // namespace hmi::fuzzing
