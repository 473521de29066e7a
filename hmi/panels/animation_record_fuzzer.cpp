// Fuzz target of the animation record reader: the input is a panel file's record stream, read record after
// record in the text form and the binary form (8-bit and UTF-16 strings); every record read is described and
// cloned. The first byte picks the forms' encoding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "hmi/base/project_file.h"
#include "hmi/panels/animation_record.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

void ReadRecords(hmi::CProjectFile& file) {
  for (int i = 0; i < 16 && file.IsGood(); ++i) {
    hmi::CAnimationRecord record;
    record.Read(file);
    (void)hmi::DescribeAnimationRecord(record);
    (void)record.TakesInput();
    auto copy = record.Clone();
    (void)copy;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("animation_record");
    return dir;
  }();
  if (size == 0) return 0;
  const uint32_t encoding = (data[0] & 1) ? hmi::kEncodingUtf16 : hmi::kEncodingAnsi;
  {
    std::ofstream out(root / "A.TXT", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  hmi::CProjectFile text(u"\\A.txt", hmi::kOpenRead | hmi::kOpenExisting, 3, encoding);
  ReadRecords(text);
  hmi::CProjectFile binary(u"\\A.txt", hmi::kOpenRead | hmi::kOpenExisting, 3, encoding);
  binary.SetTextMode(false);
  ReadRecords(binary);
  return 0;
}
