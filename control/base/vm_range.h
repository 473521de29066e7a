// Address ranges reserved once and committed page by page, for the code and
// dynamic heaps. Private to this folder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace control::vm {

// Reserves `size` bytes of address space (no memory behind them yet); null
// when the system refuses.
void* Reserve(size_t size);
// Makes [address, address + size) usable. False with the panel's error
// number (8: not enough memory, 487: invalid address) when the system refuses.
bool Commit(void* address, size_t size, uint32_t* error);
// Gives the memory of the range back; the addresses stay reserved.
void Decommit(void* address, size_t size);
// Gives the whole range back.
void Release(void* address, size_t size);

}  // namespace control::vm
