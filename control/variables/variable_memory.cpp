// Variable memory, the value lock, the structure-member look-up, raw value bytes in streams and the
// defaults of the Variable interface.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "control/base/allocator.h"
#include "control/base/heap_registry.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"

namespace control {

namespace {

// The value lock's mutex: a thread that holds the lock already only counts (the scan holds it for a
// whole scan, and the services it calls take it again for every value), so the mutex is taken and
// given back only at the outermost level and need not be recursive.
std::mutex& ValueMutex() {
  static std::mutex mutex;
  return mutex;
}

VariableLookupFn g_lookup = nullptr;
void* g_lookupTable = nullptr;

// The pool heaps hand out blocks on 4-byte boundaries (a size word precedes each block), and variable
// objects hold pointers and doubles: a block from a pool heap is moved up to the next 8-byte boundary,
// and the distance (4 or 8) is kept in the word right before the address handed out.
constexpr size_t kAlign = 8;

void* AlignedFromHeap(Allocator* heap, size_t size) {
  auto* raw = static_cast<uint8_t*>(heap->Allocate(size + kAlign));
  if (raw == nullptr) return nullptr;
  uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + kAlign) & ~uintptr_t{kAlign - 1};
  auto* block = reinterpret_cast<uint8_t*>(at);
  uint32_t distance = static_cast<uint32_t>(block - raw);
  std::memcpy(block - 4, &distance, 4);
  return block;
}

uint8_t* HeapBlockStart(void* block) {
  uint32_t distance;
  std::memcpy(&distance, static_cast<uint8_t*>(block) - 4, 4);
  return static_cast<uint8_t*>(block) - distance;
}

Allocator* OwningPoolHeap(const void* block) {
  for (uint32_t pool = 0; pool < 2; ++pool) {
    Allocator* heap = GetVariablePoolHeap(pool);
    if (heap != nullptr && heap->Contains(block)) return heap;
  }
  return nullptr;
}

void* Allocate(size_t size, int32_t pool) {
  if (size > UINT32_MAX - kAlign) return nullptr;
  if (pool == 0 || pool == 1) {
    if (Allocator* heap = GetVariablePoolHeap(static_cast<uint32_t>(pool))) return AlignedFromHeap(heap, size);
  }
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace value_lock {

constinit thread_local uint32_t t_depth = 0;

void TakeOutermost() {
  ValueMutex().lock();
  t_depth = 1;
}

void GiveOutermost() {
  // A give without a take leaves the count at 0 (the next take then takes the mutex).
  if (t_depth == 0) return;
  t_depth = 0;
  ValueMutex().unlock();
}

void ReturnTo(uint32_t depth) {
  if (t_depth <= depth) return;
  if (depth == 0) {
    GiveOutermost();
  } else {
    t_depth = depth;
  }
}

}  // namespace value_lock

void* AllocVariableMemory(size_t size, int32_t pool) { return Allocate(size, pool); }
void* AllocElementMemory(size_t size, int32_t pool) { return Allocate(size, pool); }

void ReleaseVariableMemory(void* block) {
  if (block == nullptr) return;
  if (Allocator* heap = OwningPoolHeap(block)) {
    heap->Free(HeapBlockStart(block));
    return;
  }
  std::free(block);
}

int32_t VariableMemoryUsableSize(const void* block) {
  Allocator* heap = OwningPoolHeap(block);
  if (heap == nullptr) return -1;
  uint8_t* start = HeapBlockStart(const_cast<void*>(block));
  int32_t size = heap->GetBlockSize(start);
  return size < 0 ? size : size - static_cast<int32_t>(static_cast<const uint8_t*>(block) - start);
}

void SetVariableLookup(VariableLookupFn lookup, void* table) {
  VariableLockGuard guard;
  g_lookup = lookup;
  g_lookupTable = table;
}

Variable* LookupVariableById(uint32_t id) { return g_lookup != nullptr ? g_lookup(g_lookupTable, id) : nullptr; }

void ReadRaw32(ipstream& stream, void* value) { stream.ReadBytes(value, 4); }
void ReadRaw64(ipstream& stream, void* value) { stream.ReadBytes(value, 8); }
void WriteRaw32(opstream& stream, const void* value) { stream.WriteBytes(value, 4); }
void WriteRaw64(opstream& stream, const void* value) { stream.WriteBytes(value, 8); }

void Variable::GetDescriptor(VariableDescriptor* descriptor) const {
  descriptor->type = static_cast<uint16_t>(GetType());
  descriptor->dim1 = static_cast<uint16_t>(GetElementCount());
  descriptor->dim2 = 0;
}

int Variable::SetElementValue(uint32_t index, const void* value) {
  if (Variable* element = GetElement(index)) element->SetValueFrom(value);
  return 0;
}

int Variable::GetElementValue(uint32_t index, void* out) {
  if (Variable* element = GetElement(index)) element->GetValueInto(out);
  return 0;
}

}  // namespace control
