// The allocator pair of blocks that change owner between threads of the HMI: a sender allocates the block
// (and every text it points to) with TaskMemAlloc and hands it over with a sent message; the handler frees
// it with TaskMemFree. Both sides use this pair, so a block never meets another allocator.
#pragma once

#include <cstddef>
#include <string_view>

namespace hmi::io {

// A block of `bytes` bytes (at least one), aligned for any record; null when memory is exhausted.
void* TaskMemAlloc(size_t bytes);
// Frees a block of TaskMemAlloc; null is allowed.
void TaskMemFree(void* block);
// A zero-ended copy of `text` in a block of TaskMemAlloc; null when memory is exhausted.
char16_t* TaskMemDupText(std::u16string_view text);
// Blocks allocated and not yet freed (tests check that handlers free what they are handed).
long TaskMemOutstanding();

}  // namespace hmi::io
