// The small text pieces that every XML reply of the request handler is made of (xml_requests.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hmi::xml_text {

std::u16string Decimal(int64_t value);
// The text with its first "%s" replaced by the name.
std::u16string WithName(std::u16string text, std::u16string_view name);
// The room that the items of a poll's reply have in a reply of `size` characters.
size_t PollItemRoom(size_t size);
// The poll's reply: the opening tag with the count, the blanks that fill the placeholder, the items, the end.
std::u16string PollReply(int32_t count, const std::u16string& items);

}  // namespace hmi::xml_text
