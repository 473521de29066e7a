#include "control/core/vm_range.h"

#include <sys/mman.h>

namespace control::vm {

// The range is mapped readable and writable without reserving swap for it:
// the system gives a page memory only when it is first touched, so a commit
// is bookkeeping of the heap and costs no system call; a decommit hands the
// pages back at once.
void* Reserve(size_t size) {
  if (size == 0) return nullptr;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool Commit(void* address, size_t size, uint32_t* error) {
  (void)address;
  (void)size;
  (void)error;
  return true;
}

void Decommit(void* address, size_t size) {
  if (address && size) madvise(address, size, MADV_DONTNEED);
}

void Release(void* address, size_t size) {
  if (address && size) munmap(address, size);
}

}  // namespace control::vm
