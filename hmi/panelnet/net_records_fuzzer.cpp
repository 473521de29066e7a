// Fuzz target of the reader of the panel network's mailbox: the input (UTF-16LE) is a mailbox's contents.
// Every record the walk hands over must lie inside the mailbox, and its numbers and text fields are read
// as the manager reads them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hmi/panelnet/net_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hmi::panelnet;
  const size_t chars = std::min(size / 2, kMailboxChars);
  // Exactly as long as the input: a read past it is caught by the sanitizer.
  std::vector<char16_t> mailbox(chars);
  if (chars != 0) std::memcpy(mailbox.data(), data, chars * 2);
  const char16_t* begin = mailbox.data();
  const char16_t* end = begin + chars;
  WalkNetRecords(begin, chars, [&](const NetRecordView& record) {
    const auto inside = [&](std::u16string_view text) {
      if (!text.empty() && (text.data() < begin || text.data() + text.size() > end)) __builtin_trap();
    };
    inside(record.text);
    for (std::u16string_view text : record.payload) inside(text);
    const NetNumbers numbers = ReadNetNumbers(record.text, 5);
    inside(numbers.rest);
    if (ReadNetTextField(numbers.rest).size() > kNetTextFieldChars) __builtin_trap();
    for (std::u16string_view text : record.payload) (void)DecodedText(text);
  });
  return 0;
}
