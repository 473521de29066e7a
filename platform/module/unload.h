// State that lives as long as the process, or as long as the plug-in whose copy of this layer made it.
//
// Programs and plug-ins each link their own copy of the platform layer. Some of its state is made on first
// use and never freed (the window table, the dialog responder, ...): threads may still use it while the
// static objects of a program end at exit, so it must outlive them. A plug-in that the host unloads takes
// its copy's code and static data away with it; what that copy allocated would stay behind, unreachable.
//
// Such state registers a release function here. The functions run when the shared object holding this copy
// is unloaded (dlclose), after that object's own static objects have ended, the last registered first. They
// never run at process exit and never in a program's own copy, so the state stays valid for every thread
// and static destructor there. A release function stops and joins any thread that uses what it frees before
// freeing it; it may not call into other plug-ins or back into the host.
#pragma once

namespace platform {

// Registers `release(context)` to run when this copy's shared object is unloaded (see above). Never fails;
// past a fixed number of registrations the rest are not released (a leak at unload, nothing worse).
void releaseAtUnload(void (*release)(void* context), void* context) noexcept;

// Registers the deletion of `object` at unload and hands it back:
//   static State* s = keepUntilUnload(new State);
template <class T>
T* keepUntilUnload(T* object) noexcept {
  releaseAtUnload([](void* p) { delete static_cast<T*>(p); }, object);
  return object;
}

// Runs `fn` when this copy of the layer ends: at process exit for a program's copy, when the shared object is
// unloaded for a plug-in's, as std::atexit does for code of a shared object. It is a static object's end, so it
// stays bound to this shared object also where a run-time (the thread sanitizer's) takes over std::atexit and
// would run a plug-in's function at exit, after the plug-in's code is gone.
//   static const AtExit atExit(stopSomething);
class AtExit {
 public:
  explicit AtExit(void (*fn)()) noexcept : fn_(fn) {}
  ~AtExit() { fn_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  void (*fn_)();
};

}  // namespace platform
