// Fuzz target of the Dialog.txt reader: the first byte picks the text or the binary form (Dialog.txt or
// Dialog.bin), the rest is the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "hmi/dialogs/dialog_positions.h"
#include "platform/testing/fuzz_panel_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = qzfuzz::ScratchPanelRoot("dialog_positions");
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  std::filesystem::remove(root / "DIALOG.BIN");
  std::filesystem::remove(root / "DIALOG.TXT");
  {
    std::ofstream out(root / (binary ? "DIALOG.BIN" : "DIALOG.TXT"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  hmi::LoadDialogPositionsFile(u"\\Dialog.txt");
  // Every record read is found by its name, and a look-up never answers a place off the screen's origin.
  for (const hmi::CDialogPosition* p = hmi::FirstDialogPosition(); p != nullptr; p = p->next) {
    if (hmi::FindDialogPosition(p->name) == nullptr) __builtin_trap();
    int32_t x = -1;
    int32_t y = -1;
    if (hmi::GetDialogPosition(p->name, &x, &y) && x <= 0 && y <= 0) __builtin_trap();
  }
  hmi::ResetDialogPositionsForTesting();
  return 0;
}
