// Fuzz target of the lookup keys: the input is a stream of key values read in the text form and in the
// binary form; the keys read are sorted into a table of rows, and every key must then be found again, so a
// key order that is not consistent (values that are not numbers among others) shows up as a failure.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hmi/base/project_file.h"
#include "hmi/base/sorted_array.h"
#include "hmi/panels/panel_lookup.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

void ReadAndFind(hmi::CProjectFile& file) {
  std::vector<std::unique_ptr<hmi::CValueVariant>> keys;
  hmi::CSortedArray table(31, 0, 8);
  for (int i = 0; i < 64 && file.IsGood(); ++i) {
    auto key = std::make_unique<hmi::CValueVariant>();
    key->Read(file);
    table.Insert(key.get());
    keys.push_back(std::move(key));
  }
  for (const auto& key : keys) {
    int32_t found = 0;
    table.Find(hmi::CValueVariant(key->GetValue()), &found);
    if (found != 1) std::abort();
  }
  if (keys.size() >= 2) keys[0]->Swap(*keys[0], *keys[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("lookup_values");
    return dir;
  }();
  {
    std::ofstream out(root / "K.TXT", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  hmi::CProjectFile text(u"\\K.txt", hmi::kOpenRead | hmi::kOpenExisting, 3, hmi::kEncodingAnsi);
  ReadAndFind(text);
  hmi::CProjectFile binary(u"\\K.txt", hmi::kOpenRead | hmi::kOpenExisting, 3, hmi::kEncodingAnsi);
  binary.SetTextMode(false);
  ReadAndFind(binary);
  return 0;
}
