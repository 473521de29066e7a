#include "platform/module/detach.h"

#include <mutex>

#include "platform/module/exports.h"

namespace platform {
namespace {

// Constant-initialised and without destructors, so usable in whatever order static objects end.
struct Detach {
  void (*detach)(void*);
  void* context;
};
constexpr int kMaxDetaches = 32;
std::mutex g_lock;
Detach g_detaches[kMaxDetaches];
int g_count = 0;
bool g_staticsEnded = false;

void runDetaches() {
  Detach taken[kMaxDetaches];
  int count;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    count = g_count;
    for (int i = 0; i < count; ++i) taken[i] = g_detaches[i];
    g_count = 0;
  }
  while (count > 0) {
    const Detach& d = taken[--count];
    d.detach(d.context);
  }
}

// How an unload is told from the process's exit when the library goes without Module::free(). When a
// library is unloaded the loader runs its finalisation functions (finaliseDetaches below among them) and
// the last of them, the compiler's own, ends the library's static objects: the sentinel is still there.
// At exit the C++ runtime ends the static objects of the program and of every library first, this sentinel
// with them, and the loader finalises the objects afterwards.
struct Sentinel {
  ~Sentinel() { g_staticsEnded = true; }
};
// Made before every other static object of the object that holds this copy, so it ends after all of them.
__attribute__((init_priority(101))) Sentinel g_sentinel;

__attribute__((destructor)) void finaliseDetaches() {
  if (!g_staticsEnded) runDetaches();
}

}  // namespace

void atLibraryDetach(void (*detach)(void* context), void* context) noexcept {
  if (!detach) return;
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_count < kMaxDetaches) g_detaches[g_count++] = Detach{detach, context};
}

}  // namespace platform

// The entry that Module::free() calls before it unloads the library.
QZ_EXPORT_C void PlatformLibraryDetach() { platform::runDetaches(); }
