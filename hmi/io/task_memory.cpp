/*
 * Wraps malloc and free around one shared atomic count, raised only after a successful allocation
 * and lowered only for a non-null block, so the count falls back to zero once each block has been
 * freed.
 */
#include "hmi/io/task_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace hmi::io {

namespace task_memory_detail {
std::atomic<long>& Outstanding() {
  static std::atomic<long> count{0};
  return count;
}
}  // namespace task_memory_detail

void* TaskMemAlloc(size_t bytes) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block) task_memory_detail::Outstanding().fetch_add(1, std::memory_order_relaxed);
  return block;
}

void TaskMemFree(void* block) {
  if (!block) return;
  task_memory_detail::Outstanding().fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

char16_t* TaskMemDupText(std::u16string_view text) {
  // The extra unit holds the terminator: a text of 3 units takes 8 bytes.
  auto* copy = static_cast<char16_t*>(TaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (!copy) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
  copy[text.size()] = u'\0';
  return copy;
}

long TaskMemOutstanding() { return task_memory_detail::Outstanding().load(std::memory_order_relaxed); }

}  // namespace hmi::io
