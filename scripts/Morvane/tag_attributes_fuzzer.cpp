// Fuzz target of the template tags' attribute parser: the input (8-bit text of the panel's code page) is
// the text behind a tag's name, looked up for every attribute the tags read, and also a substitution list
// and a document name with a time stamp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text/utf.h"
#include "scripts/Morvane/template_engine.h"
#include "scripts/Morvane/template_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = platform::fromCodePage(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const char16_t* name : {u"VARIABLE", u"FIELD", u"DECIMALS", u"VALUE", u"PANEL", u"HEIGHT", u"WIDTH"}) {
    std::u16string value;
    if (morvane::FindAttribute(text, name, &value)) {
      if (value.size() > text.size() + 2) std::abort();
      morvane::SubFieldCode(morvane::Unquoted(value));
    }
  }
  morvane::TagAttribute attribute;
  size_t at = 0, next = 0, steps = 0;
  while (morvane::ParseTagAttribute(text, at, &attribute, &next)) {
    if (next <= at || ++steps > text.size()) std::abort();  // every attribute moves on
    at = next;
  }
  for (const morvane::SubstitutionItem& item : morvane::ParseSubstitutionList(text)) {
    if (item.text.size() > text.size()) std::abort();
  }
  if (const auto stamp = morvane::DocumentTimeStamp(text)) {
    morvane::LongDateText(*stamp);
    morvane::TimeText(*stamp);
  }
  morvane::EncodeLink(text);
  morvane::EscapeMarkup(text);
  return 0;
}
