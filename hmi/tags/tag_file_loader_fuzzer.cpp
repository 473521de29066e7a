// Fuzz target of the tag file loading: the input is a whole tag file (its first byte chooses the text
// form, Tags.txt, when odd, else the binary form, Tags.bin), loaded into a tag database with its
// published list.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "hmi/base/project_file.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

const std::filesystem::path& ProjectFolder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path& root = qzfuzz::ScratchPanelRoot("tag_file");
    std::filesystem::create_directories(root / "Flash Storage" / "Project");
    return root / "Flash Storage" / "Project";
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool text = (data[0] & 1) != 0;
  const char* name = text ? "Tags.txt" : "Tags.bin";
  {
    std::ofstream out(ProjectFolder() / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  }
  hmi::CTagDatabase db;
  hmi::CProjectFile file(text ? u"\\Flash Storage\\Project\\Tags.txt"
                              : u"\\Flash Storage\\Project\\Tags.bin");
  hmi::CTagDatabase::LoadOptions options;
  options.publish = hmi::PublishMode::kOwner;
  const auto result = db.LoadTags(file, options);
  if (result.ok) {
    std::u16string name16;
    db.CheckDuplicates(&name16);
    for (int32_t i = 0; i < db.GetCount() && i < 64; ++i)
      db.ParseReference(db.GetTag(i)->GetName(), nullptr, nullptr);
  }
  return 0;
}
