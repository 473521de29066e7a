// Thin helpers over zero-terminated UTF-16 texts (char16_t), the counterparts of the C library's wide
// string functions. A null text is treated as "not found" / length 0 instead of crashing.
#pragma once

#include <cstddef>

namespace hmi {

// The first `ch` in `text` (the terminator when `ch` is 0), or null.
const char16_t* WStrChr(const char16_t* text, char16_t ch);
char16_t* WStrChr(char16_t* text, char16_t ch);
// The last `ch` in `text` (the terminator when `ch` is 0), or null.
const char16_t* WStrRChr(const char16_t* text, char16_t ch);
char16_t* WStrRChr(char16_t* text, char16_t ch);
// The first occurrence of `pattern` in `text` (`text` itself for an empty pattern), or null.
const char16_t* WStrStr(const char16_t* text, const char16_t* pattern);
char16_t* WStrStr(char16_t* text, const char16_t* pattern);
// Characters before the terminator; 0 for null.
size_t WStrLen(const char16_t* text);
// Copies at most capacity - 1 characters of `source` and always terminates `destination`. Returns
// `destination`; null, doing nothing, when the capacity is below 1 or either pointer is null.
char16_t* WStrCopyN(char16_t* destination, const char16_t* source, size_t capacity);

}  // namespace hmi
