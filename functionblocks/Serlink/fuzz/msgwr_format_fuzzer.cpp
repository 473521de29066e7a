// Fuzzes MSGWR's format check and formatting with format texts as a run file's configuration carries
// them (8-bit, at most 259 characters before the terminator): a format that passes the check formats with
// each kind of value, and the text it makes never holds more than one conversion's output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "functionblocks/Serlink/msg_format.h"
#include "platform/text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bytes = bytes.substr(0, std::min<size_t>(bytes.find('\0'), 259));
  const std::u16string format = platform::fromCodePage(bytes);
  const serlink::FormatCheck check = serlink::CheckFormat(format);
  if (check.valid && check.value != serlink::FormatValue::kNone &&
      (check.start >= check.end || check.end > format.size() || format[check.start] != u'%')) {
    std::abort();
  }
  serlink::FormatInput inputs[5];
  inputs[1].kind = serlink::FormatInput::Kind::kInteger;
  inputs[1].integer = -2147483647 - 1;
  inputs[2].kind = serlink::FormatInput::Kind::kFloating;
  inputs[2].floating = -1e300;
  inputs[3].kind = serlink::FormatInput::Kind::kText;
  inputs[3].text = u"text \u20AC";
  inputs[4].kind = serlink::FormatInput::Kind::kFloating;
  inputs[4].floating = std::numeric_limits<double>::quiet_NaN();
  for (const serlink::FormatInput& input : inputs) {
    std::u16string out;
    const bool ok = serlink::AppendFormatted(out, format, input);
    if (!check.valid && (ok || !out.empty())) std::abort();
    // The literal parts, and one conversion of at most its width (4096) plus its value's own text.
    if (out.size() > format.size() + 4096 + 400) std::abort();
  }
  return 0;
}
