// Fuzz target: the bytes of the point-exchange map and of the trending map as another process may
// leave them, through every reader of the HMI: the read by name, the decoding of a write, and both
// trending requests.
// The first byte chooses the reader; the rest is the map.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hmi/tags/point_exchange.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"

namespace point_exchange_fuzzer {

std::unique_ptr<hmi::CTagDatabase> MakeDatabase() {
  auto db = std::make_unique<hmi::CTagDatabase>();
  const auto add = [&db](const char16_t* name, int32_t type) -> hmi::CTag& {
    auto tag = std::make_unique<hmi::CTag>(name);
    tag->SetDataType(type);
    hmi::CTag& ref = *tag;
    db->InsertTag(std::move(tag));
    return ref;
  };
  add(u"Tank", hmi::kTagTypeAnalog).SetValue(42.5);
  add(u"Pump", hmi::kTagTypeDigital).SetValue(1);
  add(u"Label", hmi::kTagTypeText).SetText(u"hello", true, 8);
  hmi::CTag& count = add(u"Count", hmi::kTagTypeAnalog);
  count.SetInteger(true);
  hmi::CTag& level = add(u"Level", hmi::kTagTypeAnalog);
  level.EnableHistory();
  level.SetHistoryKey(100);
  level.SetValue(5.5);
  add(u"Boiler[01]", hmi::kTagTypeAnalog);
  add(u"Boiler[02]", hmi::kTagTypeAnalog);
  db->BindGroups(nullptr);
  return db;
}

}  // namespace point_exchange_fuzzer

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::unique_ptr<hmi::CTagDatabase> db = point_exchange_fuzzer::MakeDatabase();
  std::vector<uint8_t> map(data + 1, data + size);
  switch (data[0] % 6) {
    case 0:
      hmi::ReadMapTagByName(*db, map, hmi::ReadForm::kPlain, false);
      break;
    case 1:
      hmi::ReadMapTagByName(*db, map, hmi::ReadForm::kExtended, true);
      break;
    case 2: {
      // What the tag writes take of a write request: the record and, for a text, the text area.
      const hmi::PointXchgRecord record = hmi::DecodePointXchgRecord(map);
      const std::u16string text = hmi::ReadPointXchgText(map);
      if (record.type == hmi::kRequestText && text.size() > hmi::kPointXchgMaxTextChars) __builtin_trap();
      hmi::EncodePointXchgFound(map, 1);
      break;
    }
    case 3:
      hmi::TrendEnableHistory(*db, map);
      break;
    case 4:
      hmi::TrendHistoryValue(*db, map);
      break;
    default: {
      (void)hmi::DecodePointXchgRecord(map);
      (void)hmi::ReadPointXchgText(map);
      (void)hmi::ReadTrendText(map);
      break;
    }
  }
  return 0;
}
