// Global memory blocks (HGLOBAL) as data transfer hands them over, and registered clipboard formats.
//
// A handle names a block of ours (checked on every call: a handle that is not a live block is
// refused as the calls' failure values say). Locks are counted; the block stays where it is, so a
// pointer from GlobalLock stays valid until GlobalFree whatever the lock count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::com {

using HGLOBAL = void*;

inline constexpr uint32_t GMEM_FIXED = 0x0000;
inline constexpr uint32_t GMEM_MOVEABLE = 0x0002;
inline constexpr uint32_t GMEM_ZEROINIT = 0x0040;
inline constexpr uint32_t GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A new block of `size` bytes (zeroed with GMEM_ZEROINIT), or null.
HGLOBAL GlobalAlloc(uint32_t flags, size_t size);
// Null when it was freed; the handle itself when it is not a block of ours.
HGLOBAL GlobalFree(HGLOBAL block);
// The data (counting a lock), or null for a handle that is not a block.
void* GlobalLock(HGLOBAL block);
// 1 while locks remain, 0 when the last one went (or there was none).
int GlobalUnlock(HGLOBAL block);
// The size in bytes, 0 for a handle that is not a block.
size_t GlobalSize(HGLOBAL block);
// A new size, keeping the contents (the new bytes zeroed with GMEM_ZEROINIT); the handle stays.
// Null when it cannot (then the block is unchanged).
HGLOBAL GlobalReAlloc(HGLOBAL block, size_t size, uint32_t flags);

// The number of a named data format, from 0xC000 up. The same name, in any case, gives the same
// number in every program and component library (it is worked out from the name: two different
// names could share a number, which no name in use does).
uint32_t RegisterClipboardFormat(std::u16string_view name);

}  // namespace platform::com
