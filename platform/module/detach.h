// The detach step of a plug-in: work that must be done when the library is unloaded, while its code and its
// static objects are still there.
//
// A host frees a plug-in without calling any of its exports, and freeing really unmaps the library's code. A
// thread still running that code (a driver's network worker) would fault on its next instruction, so the
// library stops and joins it in its detach step:
//
//   void stopWorkers(void*) { delete g_driver; g_driver = nullptr; }
//   ... once, e.g. where the first object that owns a thread is made:
//   platform::atLibraryDetach(&stopWorkers, nullptr);
//
// Module::free() of the last Module that holds the library runs its detach functions, the last registered
// first, before it asks the loader to unload it: outside the loader's lock, on the freeing thread, so a
// detach function may join threads that still load, look up symbols or end thread-local objects. (Should the
// library be unloaded in another way, the functions still registered run as it is finalised, before its
// static objects end; a thread that needs the loader then cannot be joined.) They never run at process exit
// (the process's threads end with it) and never in a program's own copy. A library loaded by two copies of
// the platform layer (the host and another plug-in) detaches when the first of them frees it.
//
// The library exports its detach entry under QZ_LIBRARY_DETACH_NAME once it registers a function.
//
// The attach step is the other end: a library whose start-up can fail (a resource it cannot do without)
// exports QZ_LIBRARY_ATTACH(function), a function without arguments that answers 1 when the library is
// ready and 0 when its load is to fail:
//
//   int startUp() { ... platform::atLibraryDetach(&shutDown, nullptr); return textsFound ? 1 : 0; }
//   QZ_LIBRARY_ATTACH(startUp)
//
// Module::load() calls it inside the plug-in guard (platform/module/guard.h; in a loader that does not
// use the guard elsewhere, unguarded) right after the loader has mapped the library, when the library was not loaded in the process before, outside the loader's lock.
// An answer other than 1, or a fault, fails the load: the detach functions registered so far run and the
// library is unloaded again, and the load's error names the reason.
#pragma once

#define QZ_LIBRARY_DETACH_NAME "PlatformLibraryDetach"
#define QZ_LIBRARY_ATTACH_NAME "PlatformLibraryAttach"

#define QZ_LIBRARY_ATTACH(function) \
  extern "C" __attribute__((visibility("default"))) int PlatformLibraryAttach() { return (function)(); }

namespace platform {

// Registers `detach(context)` (see above). Never fails; past a fixed number of registrations the rest are
// not run.
void atLibraryDetach(void (*detach)(void* context), void* context) noexcept;

}  // namespace platform
