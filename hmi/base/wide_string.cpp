/*
 * Searches, measures and copies UTF-16 texts one code unit at a time, answering null texts before
 * any read. The overloads for writable texts forward to the const ones, so each search loop exists
 * once.
 */
#include "hmi/base/wide_string.h"

namespace hmi {

const char16_t* WStrChr(const char16_t* text, char16_t ch) {
  if (!text) return nullptr;
  for (;; ++text) {
    // Compared before the end test, so a search for 0 finds the terminator.
    if (*text == ch) return text;
    if (*text == 0) return nullptr;
  }
}

char16_t* WStrChr(char16_t* text, char16_t ch) {
  return const_cast<char16_t*>(WStrChr(static_cast<const char16_t*>(text), ch));
}

const char16_t* WStrRChr(const char16_t* text, char16_t ch) {
  if (!text) return nullptr;
  const char16_t* found = nullptr;
  for (;; ++text) {
    if (*text == ch) found = text;
    if (*text == 0) return found;
  }
}

char16_t* WStrRChr(char16_t* text, char16_t ch) {
  return const_cast<char16_t*>(WStrRChr(static_cast<const char16_t*>(text), ch));
}

const char16_t* WStrStr(const char16_t* text, const char16_t* pattern) {
  if (!text || !pattern) return nullptr;
  if (*pattern == 0) return text;
  for (; *text; ++text) {
    const char16_t* t = text;
    const char16_t* p = pattern;
    // When the text ends inside a partial match, its 0 differs from *p and stops the loop, so t
    // never passes the terminator.
    while (*p && *t == *p) {
      ++t;
      ++p;
    }
    if (*p == 0) return text;
  }
  return nullptr;
}

char16_t* WStrStr(char16_t* text, const char16_t* pattern) {
  return const_cast<char16_t*>(WStrStr(static_cast<const char16_t*>(text), pattern));
}

size_t WStrLen(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

char16_t* WStrCopyN(char16_t* destination, const char16_t* source, size_t capacity) {
  if (!destination || !source || capacity < 1) return nullptr;
  size_t i = 0;
  // With capacity 4, "panel" is cut to "pan" and the terminator goes to index 3.
  for (; i + 1 < capacity && source[i]; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

}  // namespace hmi
