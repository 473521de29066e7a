// Fuzz target of the CSV reader: the input's first byte picks the delimiter, the rest is the file. Every
// field of every line is reached, and none reaches past its line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "scripts/logging/csv_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char16_t delimiter = static_cast<char16_t>(data[0] % 4 == 0 ? u',' : data[0] % 4 == 1 ? u'\t' : data[0]);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::optional<tavrin::CsvDocument> document = tavrin::CsvDocument::Parse(bytes, delimiter);
  if (!document) return 0;
  if (document->Lines() > bytes.size() || (document->Lines() > 0 && document->Fields() == 0)) std::abort();
  size_t chars = 0;
  for (size_t line = 1; line <= document->Lines() + 1; ++line) {
    for (size_t field = 1; field <= document->Fields() + 1; ++field) {
      const std::optional<std::u16string_view> text = document->Field(line, field);
      if (!text) continue;
      if (line > document->Lines() || field > document->Fields()) std::abort();
      chars += text->size();
    }
  }
  if (chars > bytes.size()) std::abort();
  return 0;
}
