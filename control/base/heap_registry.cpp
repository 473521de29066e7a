/*
 * Keeps one pointer per heap role in atomics that the setters write and the getters read. Stores
 * use release and loads use acquire, so a thread that gets a pointer also sees the heap as it was
 * set up before registration. The pointers start as null and nothing here deletes a heap, so each
 * must outlive its users.
 */
#include "control/base/heap_registry.h"

#include <atomic>

namespace control {
namespace {

// Set once at start, read by the allocating code of any thread.
std::atomic<Allocator*> g_variablePools[2] = {nullptr, nullptr};
std::atomic<Allocator*> g_largeCodeHeap{nullptr};
std::atomic<Allocator*> g_mediumCodeHeap{nullptr};
std::atomic<Allocator*> g_buildArena{nullptr};
std::atomic<Allocator*> g_stringAllocator{nullptr};

}  // namespace

void SetVariablePoolHeap(uint32_t pool, Allocator* heap) {
  // The test keeps the index inside the two-element array.
  if (pool < 2) g_variablePools[pool].store(heap, std::memory_order_release);
}

Allocator* GetVariablePoolHeap(uint32_t pool) {
  return pool < 2 ? g_variablePools[pool].load(std::memory_order_acquire) : nullptr;
}

void SetLargeCodeHeap(Allocator* heap) { g_largeCodeHeap.store(heap, std::memory_order_release); }
Allocator* GetLargeCodeHeap() { return g_largeCodeHeap.load(std::memory_order_acquire); }
void SetMediumCodeHeap(Allocator* heap) { g_mediumCodeHeap.store(heap, std::memory_order_release); }
Allocator* GetMediumCodeHeap() { return g_mediumCodeHeap.load(std::memory_order_acquire); }
void SetBuildArena(Allocator* arena) { g_buildArena.store(arena, std::memory_order_release); }
Allocator* GetBuildArena() { return g_buildArena.load(std::memory_order_acquire); }
void SetStringAllocator(Allocator* heap) { g_stringAllocator.store(heap, std::memory_order_release); }
Allocator* GetStringAllocator() { return g_stringAllocator.load(std::memory_order_acquire); }

}  // namespace control
