#include "platform/module/detach.h"

#include "platform/module/callback_list.h"
#include "platform/module/exports.h"

namespace platform {
namespace {

constinit module_detail::CallbackList<32> g_detaches;
bool g_staticsEnded = false;

void runDetaches() { g_detaches.runAll(); }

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

void atLibraryDetach(void (*detach)(void* context), void* context) noexcept { g_detaches.add(detach, context); }

}  // namespace platform

// The entry that Module::free() calls before it unloads the library.
QZ_EXPORT_C void PlatformLibraryDetach() { platform::runDetaches(); }
