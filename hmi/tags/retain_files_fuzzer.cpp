// Fuzz target of the retentive store's readers: the input's first byte chooses which file the rest
// becomes (even: RETAIN.IDX beside a valid RETAIN.DAT, odd: RETAIN.DAT beside a valid index of three
// names); the store opens both, reads every value of the index's names, adds one name and saves the index.
// The same target is built twice, once per seed corpus (fuzz_retain_index, fuzz_retain_data).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hmi/tags/retentive_store.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path& root = qzfuzz::ScratchPanelRoot("retain_files");
    std::filesystem::create_directories(root / "Retain");
    return root / "Retain";
  }();
  return folder;
}

void Write(const char* name, const uint8_t* data, size_t size) {
  std::ofstream out(Folder() / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool dataFile = (data[0] & 1) != 0;
  if (dataFile) {
    std::vector<hmi::CNameIndexEntry> entries{{u"C", 2}, {u"B", 1}, {u"A", 0}};
    std::vector<const hmi::CNameIndexEntry*> pointers;
    for (const auto& e : entries) pointers.push_back(&e);
    const std::vector<uint8_t> index = hmi::CNameIndexFile::Encode(pointers);
    Write("RETAIN.IDX", index.data(), index.size());
    Write("RETAIN.DAT", data + 1, size - 1);
  } else {
    std::vector<uint8_t> dat(4 + 3 * 264, 0);
    dat[0] = 0x2C;
    dat[1] = 0x01;
    Write("RETAIN.DAT", dat.data(), dat.size());
    Write("RETAIN.IDX", data + 1, size - 1);
  }
  hmi::CRetentiveStore store;
  if (!store.Open(u"\\Retain\\")) return 0;
  std::vector<std::u16string> names;
  hmi::CNameIndexFile& index = store.Index();
  for (int32_t i = 0; i < index.GetCount() && i < 64; ++i) names.push_back(index.EntryAt(i).name);
  for (const std::u16string& name : names) {
    double value = 0;
    for (int32_t v = 0; v < 34; v += 11) store.ReadValue(-1, name, v, &value);
  }
  store.WriteValues(-1, u"FUZZ_NEW", 0, 1.0);
  store.SaveIndex();
  std::vector<hmi::CNameIndexEntry> decoded;
  std::string error;
  hmi::CNameIndexFile::Decode(std::vector<uint8_t>(data + 1, data + size), &decoded, &error);
  return 0;
}
