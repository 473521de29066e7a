// The form-field parser and the list splitters on arbitrary text: no crash, and no field longer than
// the text it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/common/form_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto fields = web::ParseFormText(text);
  for (const auto& f : fields) {
    if (f.name.size() + f.value.size() > size) std::abort();
    web::SplitQuotedList(f.value);
    web::SplitCommaList(f.value);
  }
  web::GetTagsField(fields);
  web::FindFieldValue(fields, u"Tags");
  return 0;
}
