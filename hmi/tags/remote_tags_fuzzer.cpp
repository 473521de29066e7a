// Fuzz target of the update records of the panel network. The input's bytes are UTF-16LE units of a
// packed list of records (an odd last byte is dropped), applied without an end marker to a small table of
// every data type and kind; the parser alone also sees each record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/remote_tags.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    hmi::SetGuiThread();
    hmi::SetNetworkUpdateLog([](std::u16string_view) {});
    return true;
  }();
  (void)ready;
  std::vector<char16_t> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);

  hmi::CTagDatabase db;
  const struct {
    const char16_t* name;
    int32_t type;
    int32_t kind;
  } rows[] = {{u"Dig", hmi::kTagTypeDigital, 0}, {u"Ana", hmi::kTagTypeAnalog, 0},
              {u"Txt", hmi::kTagTypeText, 0}, {u"N.Remote", hmi::kTagTypeAnalog, hmi::kTagKindRemote}};
  for (const auto& r : rows) {
    auto tag = std::make_unique<hmi::CTag>(std::u16string_view(r.name));
    tag->SetDataType(r.type);
    tag->SetKind(r.kind);
    if (r.type == hmi::kTagTypeText) tag->SetText(u"", true, 8);
    db.InsertTag(std::move(tag));
  }
  db.ApplyNetworkUpdates(units.data(), units.size());
  for (int32_t i = 0; i < db.GetCount(); ++i) {
    const hmi::CTag& tag = *db.GetTag(i);
    if (tag.GetDataType() < 0 || tag.GetDataType() > 2 || tag.GetStringLength() > 255) __builtin_trap();
    (void)tag.GetText();
  }
  size_t at = 0;
  while (at < units.size()) {
    size_t end = at;
    while (end < units.size() && units[end] != 0) ++end;
    hmi::NetworkUpdateRecord record;
    hmi::ParseUpdateRecord(std::u16string_view(units.data() + at, end - at), record);
    if (record.value.size() > hmi::kUpdateValueChars) __builtin_trap();
    at = end + 1;
  }
  return 0;
}
