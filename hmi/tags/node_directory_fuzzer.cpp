// Fuzz target of the alias file reader. The first byte picks the form (even: text, LocAlias.txt; odd:
// binary, LocAlias.bin); the rest is the file, read into a node directory as the start-up reads it, then
// looked up, dumped and shrunk node by node.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/node_directory.h"
#include "platform/testing/fuzz_panel_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("alias_files");
    hmi::SetGuiThread();
    hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
    hmi::CStringTable::Load();
    return dir;
  }();
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  const char* name = binary ? "LocAlias.bin" : "LocAlias.txt";
  {
    std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  hmi::CNodeDirectory directory;
  directory.ReadFile(binary ? u"\\LocAlias.bin" : u"\\LocAlias.txt");
  (void)hmi::DumpNodeDirectory(directory);
  while (directory.GetCount() > 0) {
    hmi::CNodeEntry* node = directory.NodeAt(directory.GetCount() - 1);
    std::u16string tag;
    for (int32_t i = 0; node->GetTagName(i, tag); ++i) {
    }
    if (directory.FindNode(node->name) == nullptr) __builtin_trap();
    directory.RemoveNode(*node);
  }
  return 0;
}
