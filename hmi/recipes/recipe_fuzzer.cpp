// Fuzz target of the recipe reader: the input is a whole recipe file (8-bit text), checked over a small
// tag set (numbers, a digital tag, a text tag, ranges), then read again as a recipe template and saved.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "hmi/recipes/recipe.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

hmi::CTagDatabase* FuzzTags() {
  static hmi::CTagDatabase* db = [] {
    auto* table = new hmi::CTagDatabase();
    const struct {
      const char16_t* name;
      int32_t type;
    } tags[] = {{u"Tank1", hmi::kTagTypeAnalog}, {u"Level", hmi::kTagTypeAnalog}, {u"Run", hmi::kTagTypeDigital},
                {u"Batch", hmi::kTagTypeText}, {u"A", hmi::kTagTypeAnalog}};
    for (const auto& t : tags) {
      auto tag = std::make_unique<hmi::CTag>(std::u16string_view(t.name));
      tag->SetDataType(t.type);
      table->InsertTag(std::move(tag));
    }
    table->BindGroups(nullptr);
    for (int32_t i = 0; i < table->GetCount(); ++i) {
      table->GetTag(i)->SetRangeLimits(-100, 100);
      table->GetTag(i)->SetValue(1.5 * i);
    }
    return table;
  }();
  return db;
}

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path& root = qzfuzz::ScratchPanelRoot("recipe");
    std::filesystem::create_directories(root / "R");
    return root / "R";
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(Folder() / "f.rcp", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  int32_t line = 0;
  hmi::CRecipe::Validate(u"\\R\\f.rcp", *FuzzTags(), &line);
  hmi::CRecipeWriter writer(u"\\R\\f.rcp", u"\\R\\out.rcp");
  writer.CountTags(*FuzzTags());
  writer.Save(*FuzzTags());
  return 0;
}
