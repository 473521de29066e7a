// The detach step of a plug-in: work that must be done when the library is unloaded, while its code and its
// static objects are still there.
//
// A host frees a plug-in without calling any of its exports, and freeing really unmaps the library's code. A
// thread still running that code (a driver's network worker) would fault on the next instruction, so the
// library stops and joins it in its detach step:
//
//   void stopWorkers(void*) { if (g_driver) { delete g_driver; g_driver = nullptr; } }
//   ... once, e.g. where the first object that owns a thread is made:
//   platform::atLibraryDetach(&stopWorkers, nullptr);
//
// Detach functions run when the shared object that holds this copy of the platform layer is unloaded
// (Module::free() of its last handle, dlclose), before that object's static objects end, the last
// registered first; releases of unload.h run after them. They never run at process exit (the process's
// threads end with it, and static objects may already have ended) and never in a program's own copy. A
// detach function may not load or free libraries nor call back into the host.
#pragma once

namespace platform {

// Registers `detach(context)` (see above). Never fails; past a fixed number of registrations the rest are
// not run.
void atLibraryDetach(void (*detach)(void* context), void* context) noexcept;

}  // namespace platform
