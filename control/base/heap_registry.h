// The process-wide heap pointers and the heap budgets of the control runtime.
//
// The application creates its heaps at start and registers them here once;
// the allocating code of the variable store, the program builder, the code
// generator and the strings reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "control/base/allocator.h"

namespace control {

// Budgets of the application's heaps. The original sizes were measured for
// 32-bit objects; heaps whose blocks hold pointer-sized words (code words,
// variable objects, table entries) are scaled by the element size so that a
// program that fitted the panel fits here. Heaps of characters keep their
// byte sizes.
inline constexpr uint32_t kPointerScale = sizeof(void*) / 4;
inline constexpr uint32_t kProgramCodeHeapSize = 262140u * kPointerScale;  // two of these
inline constexpr uint32_t kMediumCodeHeapSize = 1827840u * kPointerScale;  // variable table entries
inline constexpr uint32_t kLargeCodeHeapSize = 8024000u;                   // name and string characters
inline constexpr uint32_t kVariableHeapSize = 0x200000u * kPointerScale;   // DynHeapMgr: variable objects
inline constexpr uint32_t kStringHeapSize = 5120u;                         // UTDynHeap: string characters
inline constexpr uint32_t kBuildArenaSize = 1024u * kPointerScale;         // from the second program code heap

// Variable pools 0 and 1 (the application registers its DynHeapMgr as both).
// Other pool numbers are refused (SetVariablePoolHeap does nothing,
// GetVariablePoolHeap answers null: those pools use the general heap).
void SetVariablePoolHeap(uint32_t pool, Allocator* heap);
Allocator* GetVariablePoolHeap(uint32_t pool);

// The large code heap (characters that strings keep there).
void SetLargeCodeHeap(Allocator* heap);
Allocator* GetLargeCodeHeap();
// The medium code heap (the variable store's table).
void SetMediumCodeHeap(Allocator* heap);
Allocator* GetMediumCodeHeap();
// The program builder's arena of small temporary blocks.
void SetBuildArena(Allocator* arena);
Allocator* GetBuildArena();
// The string allocator (UTString characters).
void SetStringAllocator(Allocator* heap);
Allocator* GetStringAllocator();

}  // namespace control
