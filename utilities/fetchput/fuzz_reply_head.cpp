// Fuzzes the reply head reader and the status decoder with arbitrary bytes: a complete head never takes
// more than it was given, reads the same from exactly its own bytes, and its status is the number that
// the status decoder finds between the first two blanks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/inet/inet.h"
#include "utilities/fetchput/http_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)fetchput::statusOfRawHead(bytes);
  platform::inet::ReplyHead head;
  const int64_t used = platform::inet::readReplyHead(bytes, &head);
  if (used < -1 || used > static_cast<int64_t>(size)) std::abort();
  if (used > 0) {
    if (head.status < 0 || head.status > 999) std::abort();
    platform::inet::ReplyHead again;
    if (platform::inet::readReplyHead(bytes.substr(0, static_cast<size_t>(used)), &again) != used) std::abort();
    if (again.status != head.status || again.fields != head.fields) std::abort();
    if (fetchput::statusOfRawHead(bytes.substr(0, static_cast<size_t>(used))) != head.status) std::abort();
  }
  return 0;
}
