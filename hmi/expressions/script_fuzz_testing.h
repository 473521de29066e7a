// The tags of the line-script fuzz targets: a small fixed set made once per process (the text catalogue
// loaded first): Level (analog), Label (text), Switch (digital) and the array elements Grid[0,0], Grid[0,1].
#pragma once

#include <memory>

#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace hmi {

inline CTagDatabase* ScriptFuzzTags() {
  static CTagDatabase* tags = [] {
    CStringTable::Load();
    auto* db = new CTagDatabase();
    const struct {
      const char16_t* name;
      int32_t type;
    } specs[] = {{u"Level", kTagTypeAnalog}, {u"Label", kTagTypeText}, {u"Switch", kTagTypeDigital},
                 {u"Grid[0,0]", kTagTypeAnalog}, {u"Grid[0,1]", kTagTypeAnalog}};
    for (const auto& s : specs) {
      auto tag = std::make_unique<CTag>(std::u16string_view(s.name));
      tag->SetDataType(s.type);
      db->InsertTag(std::move(tag));
    }
    db->BindGroups(nullptr);
    return db;
  }();
  return tags;
}

}  // namespace hmi
