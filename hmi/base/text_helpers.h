// Free functions on zero-terminated UTF-16 texts shared by the project-file readers, the tag and script
// code and the request server: wildcard matching, trimming, protection of list separators, duplication
// into pool memory, a null-tolerant comparison, the removal of blanks inside index brackets and the test
// of a tag name. They work in place or return memory of the program's pool (CMemoryPool); none keeps
// state. A null text is accepted everywhere and treated as an empty one unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hmi/base/memory_pool.h"

namespace hmi {

// 1 when `text` matches `pattern`, else 0. '*' stands for any run of characters, '?' for one character;
// the letters A-Z compare without regard to case (the folding of CompareNoCase), others by value.
//   - An empty or null pattern matches every text; an empty or null text matches only the pattern "*".
//   - A '*' takes the first place where the run of ordinary characters after it occurs; a later place is
//     never tried ("xabyabz" does not match "*ab?"). A '*' that ends the pattern, or that is followed by a
//     last run, matches when the rest of the text ends with that run.
//   - The text may end while exactly one '*' or exactly one '?' is left of the pattern ("AB" matches
//     "AB?" and "AB*", not "AB??").
// These are the subscription filters of the request server (names of variables, alarm groups and combo
// boxes).
int32_t MatchWildcard(const char16_t* text, const char16_t* pattern);

// A copy of `text` in pool memory (free it with FreeAndNull or CMemoryPool::Free); null for null.
char16_t* WStrDup(const char16_t* text);

// Returns the pool block `*pointer` points to, when not null, and sets the pointer to null. A null
// `pointer` does nothing.
template <class T>
inline void FreeAndNull(T** pointer) {
  if (pointer == nullptr) return;
  if (*pointer != nullptr) CMemoryPool::Free(const_cast<void*>(static_cast<const void*>(*pointer)));
  *pointer = nullptr;
}

// -1, 0 or +1 as `a` sorts before, equal to or after `b` without regard to case (through CompareNoCase,
// the HMI's one name comparison). 0 when both are null; a null text sorts after every text, so -1 when
// only `b` is null and +1 when only `a` is.
int32_t WStrCompareNoCase(const char16_t* a, const char16_t* b);

// Number of occurrences of `ch` in `text` (0 for ch 0).
int32_t CountChar(const char16_t* text, char16_t ch);

// The first character of `text` that is neither a space nor a tab (the terminator when there is none);
// null for null.
const char16_t* SkipBlanks(const char16_t* text);
char16_t* SkipBlanks(char16_t* text);

// Removes leading spaces and tabs in place.
void TrimLeadingBlanks(char16_t* text);
// Removes trailing spaces and tabs in place; returns the length before trimming.
int32_t TrimTrailingBlanks(char16_t* text);
// Removes trailing spaces, tabs, carriage returns and line feeds in place.
void TrimTrailingWhite(char16_t* text);
// Removes trailing occurrences of `ch` in place; returns the length before trimming.
int32_t TrimTrailingChar(char16_t* text, char16_t ch);
// TrimTrailingWhite, then TrimLeadingBlanks.
void TrimBlanks(char16_t* text);
// TrimBlanks on a copy of `text`.
std::u16string TrimmedBlanks(std::u16string text);

// The characters that stand for a space and a comma while a text travels inside a list separated by
// spaces or commas (tag values in space-separated lines, panel-network records).
inline constexpr char16_t kEncodedSpace = 1;
inline constexpr char16_t kEncodedComma = 2;
// In place: every space becomes kEncodedSpace and every comma kEncodedComma.
void EncodeSeparators(char16_t* text);
// In place: kEncodedSpace back to a space, kEncodedComma back to a comma.
void DecodeSeparators(char16_t* text);

// A new text in pool memory: `text` with the white space (space, tab, CR, LF, VT, FF) inside square
// brackets removed, except inside double quotes (a quote preceded by '^' does not open or close a quoted
// part). Brackets count also inside quotes. Null for null. Used on expression texts and script lines
// before they are parsed, so that "Tank[ 1 ]" names the same element as "Tank[1]".
char16_t* RemoveBlanksInBrackets(const char16_t* text);

// 1 when every character of `text` is a letter, a digit or one of # _ . / \ - and at least one character
// is not a digit; else 0 (an empty or null text is not valid). Letters are those of Unicode (Ü, é, ...);
// digits are 0-9 only.
int32_t IsValidTagName(const char16_t* text);

}  // namespace hmi
