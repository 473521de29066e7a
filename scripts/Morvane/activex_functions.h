// The ActiveX functions' helpers, public for the tests and the fuzz target: the parameter text of
// ActiveXInvokeMethod and the VARIANT stored into a tag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/variant.h"

namespace morvane {

// One method parameter: a number, or a text.
struct ActiveXParameter {
  bool isText = false;
  double number = 0.0;
  std::u16string text;
};

// The parameters of a parameter text: none for an empty text; else one more than the commas outside double
// quotes and square brackets, taken in order from the pieces between commas (empty pieces skipped). A
// piece in double quotes is a text without them, one starting with a decimal digit the number it starts
// with, any other piece a text as it is. Nothing when the pieces run out or a piece starts with a double
// quote and does not end with one.
std::optional<std::vector<ActiveXParameter>> ParseActiveXParameters(std::u16string_view text);

// The value to write into a tag of `type` (0 digital, 1 analog, 2 text) for the VARIANT: the value as a
// digital word, a double or a text; nothing when an analog tag cannot take it.
struct ActiveXTagValue {
  int32_t digital = 0;
  double analog = 0.0;
  std::u16string text;
};
std::optional<ActiveXTagValue> TagValueOfVariant(const platform::com::VARIANT& value, int32_t type);

}  // namespace morvane
