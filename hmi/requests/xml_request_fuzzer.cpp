// The XML request parser and handler on arbitrary documents, over a small tag table: no crash, every
// reply within its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "hmi/requests/xml_requests.h"

namespace {

struct Tags : hmi::IXmlTagAccess {
  std::optional<hmi::XmlTagValue> ReadByName(std::u16string_view name) override {
    if (name.empty() || name.size() > 12) return std::nullopt;
    hmi::XmlTagValue v;
    v.type = static_cast<hmi::XmlTagType>(name.size() % 4);
    v.tagId = static_cast<uint16_t>(name[0]);
    v.subField = 0;
    v.number = static_cast<double>(name.size());
    v.text = std::u16string(name);
    return v;
  }
  std::optional<hmi::XmlTagValue> ReadById(uint16_t id, int32_t) override {
    if (id % 5 == 0) return std::nullopt;
    hmi::XmlTagValue v;
    v.tagId = id;
    v.number = ++tick;
    v.text = std::u16string(id % 50, u'<');
    return v;
  }
  bool WriteTag(const hmi::XmlTagValue&, double, std::u16string_view) override { return true; }
  std::u16string Text(uint32_t) override { return u"error %s"; }
  bool IsConnectionLive(uint32_t id) override { return id != 0; }
  double tick = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Tags tags;
  static hmi::XmlRequestHandler* handler = new hmi::XmlRequestHandler(tags);
  std::u16string text;
  for (size_t i = 0; i < size; ++i) text.push_back(static_cast<char16_t>(data[i]));
  std::u16string reply;
  handler->Handle(text, 1 + (size % 3), reply);
  if (reply.size() > hmi::kXmlReplyChars) std::abort();
  std::u16string error;
  handler->HandleVariablesDocument(text, error, 256);
  if (size % 7 == 0) {
    handler->Handle(u"<xmlRequest command=\"connectionClosed\"/>", 1 + (size % 3), reply);
  }
  return 0;
}
