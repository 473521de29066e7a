// Fuzz target of the window list reader: the input is Window.txt; the first byte picks the text or the
// binary form (Window.txt or Window.bin).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hmi/base/window_list.h"
#include "platform/testing/fuzz_panel_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("window_list");
    return dir;
  }();
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  const char* name = binary ? "WINDOW.BIN" : "WINDOW.TXT";
  std::filesystem::remove(root / "WINDOW.BIN");
  std::filesystem::remove(root / "WINDOW.TXT");
  {
    std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  std::vector<std::u16string> numbered;
  hmi::WindowList::LoadFile(binary ? u"\\Window.bin" : u"\\Window.txt", numbered);
  const std::u16string names = hmi::WindowList::GetPanelNames();
  // The numbered list never outgrows the highest page number.
  if (numbered.size() > static_cast<size_t>(hmi::WindowList::kMaxPageNumber) + 1) __builtin_trap();
  if (names.empty() || names.back() != u'\0') __builtin_trap();
  hmi::WindowList::Free();
  return 0;
}
