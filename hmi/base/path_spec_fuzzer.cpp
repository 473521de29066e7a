// Fuzz target of the text naming an OPC server (a line of a device configuration file: 8-bit text in
// the panel's code page). Checks what the parse promises: a valid text has a program id and a number in
// 0..100, and a configuration file lies in the file folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/base/path_spec.h"
#include "platform/text/utf.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = platform::fromCodePage(std::string_view(reinterpret_cast<const char*>(data), size));
  hmi::CPathSpec spec;
  spec.Clear();
  const bool valid = spec.Set(text);
  Check(valid == spec.IsValid());
  Check(spec.Text() == text);
  if (valid) {
    Check(!spec.Server().empty());
    Check(spec.Number() >= 0 && spec.Number() <= 100);
    Check(spec.Server().size() <= hmi::CPathSpec::kAddressChars);
    if (spec.Machine()) Check(!spec.Machine()->empty() && spec.Machine()->find(u'\\') == std::u16string::npos);
  }
  if (spec.File()) {
    const std::u16string folder = hmi::CPathSpec::GetFileFolder();
    const std::u16string& file = *spec.File();
    Check(file.compare(0, folder.size(), folder) == 0);
    const std::u16string name = file.substr(folder.size());
    Check(!name.empty() && name != u"." && name != u".." && name.find_first_of(u"\\/") == std::u16string::npos);
  }
  spec.Free();
  Check(!spec.IsValid());
  return 0;
}
