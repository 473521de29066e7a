#include "platform/module/unload.h"

#include <atomic>

#include "platform/module/callback_list.h"

namespace platform {
namespace {

constinit module_detail::CallbackList<64> g_releases;

// How an unload is told from the process's exit. Static objects end through the C++ runtime's list of
// destructors; the loader runs an object's finalisation functions (this one among them). At exit, the
// runtime ends the static objects of the program and of every loaded library first, and the loader
// finalises the objects afterwards. When a library is unloaded, the loader runs its finalisation
// functions, and the last of them (the compiler's own, from its start-up file) ends that library's static
// objects. So g_finalised is set before g_releaser ends only when this copy's object is being unloaded.
// Should a tool chain order it otherwise, the releases are skipped: a leak at unload, never state freed under
// running code.
std::atomic<bool> g_finalised{false};

__attribute__((destructor)) void noteFinalisation() { g_finalised.store(true, std::memory_order_relaxed); }

struct Releaser {
  ~Releaser() {
    if (!g_finalised.load(std::memory_order_relaxed)) return;  // the process is exiting
    g_releases.runAll();
  }
};

// Made before every other static object of the object that holds this copy, so it ends after all of them:
// their destructors may still use the state released here.
__attribute__((init_priority(101))) Releaser g_releaser;

}  // namespace

void releaseAtUnload(void (*release)(void* context), void* context) noexcept { g_releases.add(release, context); }

}  // namespace platform
