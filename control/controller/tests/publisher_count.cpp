// The publisher semaphore's count as another user sees it (apart from the fixture: the kernel objects'
// header and the file header do not meet in one unit).
#include "control/controller/publisher.h"
#include "platform/kernel/kernel.h"

namespace control::testing {

int PublisherSemaphoreCount() {
  platform::Semaphore s = platform::Semaphore::open(GetPublisherSemaphoreName());
  if (!s.valid()) return -1;
  int count = 0;
  while (count < 300 && s.wait(0).acquired()) ++count;
  if (count != 0) s.release(count);
  return count;
}

}  // namespace control::testing
