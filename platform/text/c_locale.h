// The "C" locale of the text functions, used around the C library's number
// formatting and parsing so that numbers never take a locale's decimal comma.
#pragma once

#include <locale.h>

namespace platform::text_detail {

locale_t cLocale();

}  // namespace platform::text_detail
