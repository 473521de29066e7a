// Fuzzes MSGRD's parse-text compiler, and runs what it compiles over a message: the input is the parse
// text (8-bit, at most 256 characters), a zero byte, then the message. A list never reads outside the
// message and its cursor never passes its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "functionblocks/Serlink/msg_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t zero = bytes.find('\0');
  const std::string_view text = bytes.substr(0, std::min<size_t>(zero, 256));
  const std::string_view message = zero == std::string_view::npos ? std::string_view() : bytes.substr(zero + 1);
  const auto list = serlink::ParseList::Compile(text);
  if (!list) return 0;
  if (list->Source() != text) std::abort();
  for (size_t start : {size_t{0}, message.size() / 2}) {
    for (bool stringOutput : {false, true}) {
      const serlink::ParseList::Result r = list->Run(message, start, stringOutput);
      if (r.cursor > message.size()) std::abort();
      if (r.textStart + r.textLength > message.size()) std::abort();
      if (r.error < 0 || static_cast<size_t>(r.error) > list->Items().size()) std::abort();
    }
  }
  return 0;
}
