// Random server replies, cut at random points, to the reply reader both e-mail clients use.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hmi/email/smtp_text.h"

// Uses the first byte for the piece length and the rest as server data; a trap is the crash that
// the fuzzer reports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  hmi::email::SmtpReplyReader reader;
  // From 1 to 97 bytes: a first byte of 200 gives 200 % 97 = 6, so pieces of 7.
  const size_t step = 1 + data[0] % 97;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t total = 0;
  while (!rest.empty()) {
    const std::string_view piece = rest.substr(0, step);
    rest.remove_prefix(piece.size());
    reader.Append(piece);
    int code = 0;
    std::string text;
    while (reader.TakeReply(&code, &text)) {
      // The shortest reply is three digits with CR LF, 5 bytes.
      if (code < 0 || code > 999 || text.size() < 5 || text.size() > hmi::email::SmtpReplyReader::kMaxReply ||
          !text.ends_with("\r\n"))
        __builtin_trap();
      total += text.size();
      (void)hmi::email::HasEhloKeyword(text, "AUTH");
    }
    if (reader.state() == hmi::email::SmtpReplyReader::State::TooLong) break;
  }
  // Each input byte may be in one reply at most.
  return total > size ? (__builtin_trap(), 0) : 0;
}
