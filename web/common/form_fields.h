// The request's form fields as the web extensions read them, and the lists their fields carry.
//
// The fields come from the request's body when it has one, else from its query string. The text is cut at
// '&' (empty pieces skipped); in each piece '+' becomes a blank, then "%" and two hexadecimal digits the
// character of that code; the piece is cut at its first '=' into name and value (no '=': an empty value).
// Bytes become characters one for one (0x80-0xFF as U+0080-U+00FF, as the escapes give them), so that
// narrowing a text for the page gives the bytes back. Fields keep their order; names may repeat. No field
// is cut: every text is as long as the request made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/server/web_extension.h"

namespace web {

struct FormField {
  std::u16string name;
  std::u16string value;
};

// The fields of a form text (a body or a query string).
std::vector<FormField> ParseFormText(std::string_view text);
// The fields of a request: its body when it has one (what the server holds, the rest read from the
// client), else its query string. None when neither has any or the rest of the body cannot be read.
std::vector<FormField> ParseRequestFields(remote::WebExtensionControlBlock* block);

// The value of the first field of that name (letter case ignored); `byValue`: the name of the first field
// of that value.
std::optional<std::u16string_view> FindFieldValue(const std::vector<FormField>& fields, std::u16string_view key,
                                                  bool byValue = false);

// Split at every comma (no quoting); an absent text gives none.
std::vector<std::u16string> SplitCommaList(std::optional<std::u16string_view> text);
// Split at commas outside double quotes, the quotes dropped: n such commas give n + 1 items.
std::vector<std::u16string> SplitQuotedList(std::u16string_view text);
// The quoted list of the last field named "Tags" (or "Attrs"); none when there is no such field.
std::optional<std::vector<std::u16string>> GetTagsField(const std::vector<FormField>& fields);
std::optional<std::vector<std::u16string>> GetAttrsField(const std::vector<FormField>& fields);

// The 46 attribute names; a name's position is the HMI's sub-field code ("Value" 0 ... "RangeError" 45).
const std::vector<std::u16string_view>& AttributeNames();

}  // namespace web
