#include "control/base/vm_range.h"

#include "platform/kernel/kernel.h"

namespace control::vm {

// The range is readable and writable without swap reserved for it: the system gives a page memory only
// when it is first touched, so a commit is bookkeeping of the heap and costs no system call; a decommit
// hands the pages back at once.
void* Reserve(size_t size) { return platform::reserveMemory(size); }

bool Commit(void* address, size_t size, uint32_t* error) {
  (void)address;
  (void)size;
  (void)error;
  return true;
}

void Decommit(void* address, size_t size) { platform::discardMemory(address, size); }

void Release(void* address, size_t size) { platform::releaseMemory(address, size); }

}  // namespace control::vm
