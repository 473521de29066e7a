#include "control/base/runtime_support.h"

#include <cstdlib>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/text/ustring.h"

namespace control {
namespace {

constexpr char16_t kInstanceMutexName[] = u"qzControlIsActive";
// How long a starting instance waits for the instance mutex: a process that only looks whether a
// controller runs takes the mutex for a moment, and must not make a starting controller give up.
constexpr uint32_t kInstanceWaitMs = 250;

struct Instance {
  std::mutex mutex;
  platform::Mutex handle;
};

Instance& TheInstance() {
  static Instance instance;
  return instance;
}

}  // namespace

int32_t IsFirstInstance() {
  Instance& inst = TheInstance();
  std::lock_guard<std::mutex> hold(inst.mutex);
  platform::Mutex m = platform::Mutex::create(std::u16string_view(kInstanceMutexName), false);
  if (!m.valid()) return 1;  // no mutex: counts as the first instance
  const platform::WaitResult r = m.wait(kInstanceWaitMs);
  if (r.acquired()) {
    inst.handle = std::move(m);  // kept, with the ownership
    return 1;
  }
  return 0;  // the handle closes here
}

void ClaimInstance() {
  Instance& inst = TheInstance();
  std::lock_guard<std::mutex> hold(inst.mutex);
  if (inst.handle.valid()) return;
  inst.handle = platform::Mutex::create(std::u16string_view(kInstanceMutexName), true);
}

void ReleaseInstance() {
  Instance& inst = TheInstance();
  std::lock_guard<std::mutex> hold(inst.mutex);
  if (!inst.handle.valid()) return;
  inst.handle.release();
  inst.handle.close();
}

}  // namespace control

int tstrnicmp(const char16_t* a, const char16_t* b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const char16_t x = platform::toUpper(a[i]);
    const char16_t y = platform::toUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}
