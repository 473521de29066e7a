// BSTR: the Automation string, UTF-16 code units (char16_t) with their length kept in front of
// them, so that a text may hold NUL units; a NUL unit follows the last one for callers that read it
// as a zero-terminated text.
//
// A BSTR points at its first unit; the 32 bits before it hold the length in bytes, as the published
// layout has it. Ours also keep a check word in front of the length: every call that reads a length
// checks it, so that a pointer that is not a live BSTR of ours (freed, or made elsewhere) is refused
// (length 0, nothing freed) rather than read past. A null BSTR is the empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::com {

using BSTR = char16_t*;
using OLECHAR = char16_t;

// New texts; nullptr for a null `text`, or when the length does not fit 32 bits of bytes.
BSTR SysAllocString(const char16_t* text);                      // up to its first NUL
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);  // `length` units; null text: zeros
BSTR SysAllocStringByteLen(const char* bytes, uint32_t byteLength);  // raw bytes, odd lengths kept
// Frees a BSTR of ours; a null pointer and a pointer that is not a live BSTR are ignored.
void SysFreeString(BSTR text);
// Replace *target by a copy of `text` (freeing the old one). 0 on failure (*target kept), else 1.
int SysReAllocString(BSTR* target, const char16_t* text);
int SysReAllocStringLen(BSTR* target, const char16_t* text, uint32_t length);
// Length in units (bytes / 2, rounded down) and in bytes; 0 for null or not a live BSTR of ours.
uint32_t SysStringLen(BSTR text);
uint32_t SysStringByteLen(BSTR text);

// True for a live BSTR made here (null is not one).
bool isBstr(BSTR text);
// Helpers for our own code.
BSTR allocBstr(std::u16string_view text);
std::u16string_view bstrView(BSTR text);  // every unit, embedded NULs included

// The count of BSTRs made and not yet freed, in this process (for leak checks in tests).
int64_t liveBstrCount();

}  // namespace platform::com
