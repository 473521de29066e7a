// Fuzz target of the tag file record reader. The first byte picks the form (bit 0: binary), the text
// format (bits 1-2: 0, 1, 2 or 3; only 0 and 1 are sound) and whether device I/O is simulated (bit 3); the
// rest is the file after its header: records read one after another until one is refused or the file
// ends, each read record written back once.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "hmi/base/project_file.h"
#include "hmi/tags/tag.h"
#include "platform/testing/fuzz_panel_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("tag_file_record");
    return dir;
  }();
  if (size == 0) return 0;
  const uint8_t recipe = data[0];
  const bool binary = (recipe & 1) != 0;
  const int32_t textFormat = (recipe >> 1) & 3;
  const bool ioSimulated = (recipe & 8) != 0;
  {
    std::ofstream out(root / (binary ? "TAGS.BIN" : "TAGS.TXT"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  hmi::CProjectFile file(binary ? u"\\Tags.bin" : u"\\Tags.txt");
  hmi::CProjectFileWriter writer(u"\\Out.txt", hmi::kOpenWrite | hmi::kOpenCreateAlways, 3);
  hmi::CTagReadTotals totals;
  for (int i = 0; i < 256 && file.IsOpen() && !file.IsEof(); ++i) {
    hmi::CTag tag;
    hmi::CTagRecordError error;
    if (!tag.ReadRecord(file, textFormat, ioSimulated, &totals, &error)) {
      (void)hmi::FormatTagRecordError(u"\\Tags.bin", i, error);
      break;
    }
    tag.NormaliseKinds();
    tag.Write(writer);
    writer.WriteText(u"\r\n");
  }
  std::filesystem::remove(root / (binary ? "TAGS.BIN" : "TAGS.TXT"));
  return 0;
}
