// Classes: creating objects by class id or ProgID from the component libraries registered for them.
//
// The class registry is HKEY_CLASSES_ROOT of the panel's registry (platform/registry):
//   CLSID\{clsid}                  (default) the description
//   CLSID\{clsid}\InprocServer32   (default) the library file; ThreadingModel
//   CLSID\{clsid}\ProgID           (default) the ProgID
//   CLSID\{clsid}\TypeLib          (default) the type library's id, when it has one
//   <ProgID>\CLSID                 (default) {clsid}
//   TypeLib\{libid}\...            the type library (typeinfo.h), which LoadRegTypeLib finds
// A component library writes and removes these through its DllRegisterServer and
// DllUnregisterServer (platform/com/server.h), run by the registration program.
//
// What this layer supports, and what not:
// - Every object lives in the calling process. CLSCTX_INPROC_SERVER and CLSCTX_LOCAL_SERVER both
//   load the library registered under InprocServer32 into the caller (a class registered only as a
//   separate server program is REGDB_E_CLASSNOTREG); nothing is marshalled, and calls are direct.
//   CLSCTX_REMOTE_SERVER alone, and a server name, are refused (E_INVALIDARG).
// - One apartment: every thread is in the process's multithreaded apartment, whatever
//   CoInitializeEx asks; objects are called on any thread and guard themselves. Objects call back
//   on threads of their own.
// - No aggregation (CLASS_E_NOAGGREGATION).
// - A library stays loaded until CoFreeUnusedLibraries finds that it can be unloaded
//   (DllCanUnloadNow gives S_OK). The library's entries run inside the plug-in guard: a fault in
//   one is CO_E_ERRORINDLL.
// - Each program and component library links its own copy of this layer. What a copy keeps for
//   itself: the per-thread initialisation counts, the class objects of CoRegisterClassObject and
//   the table of loaded libraries (the library itself is loaded once).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/unknown.h"

namespace platform::com {

inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr uint32_t CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr uint32_t CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

inline constexpr uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;

inline constexpr uint32_t REGCLS_SINGLEUSE = 0;
inline constexpr uint32_t REGCLS_MULTIPLEUSE = 1;

// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IClassFactory : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IClassFactory;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(int lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// S_OK on the thread's first call, S_FALSE on later ones (each is matched by CoUninitialize); the
// apartment flags are accepted and the thread joins the one multithreaded apartment. Creating objects
// does not require it (see above), but callers keep the pairing.
HRESULT CoInitializeEx(void* reserved, uint32_t flags);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// ProgID <-> class id through the registry. CO_E_CLASSSTRING for a ProgID that is not registered
// (a text in GUID form is taken as the class id itself), REGDB_E_CLASSNOTREG for a class without
// a ProgID. The ProgID text is allocated with CoTaskMemAlloc.
HRESULT CLSIDFromProgID(const char16_t* progId, CLSID* clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, char16_t** progId);

// The class object of a class: one registered in this copy by CoRegisterClassObject, else the
// library registered for the class, loaded and asked through its DllGetClassObject.
// REGDB_E_CLASSNOTREG when neither exists, CO_E_DLLNOTFOUND when the library file is missing,
// CO_E_ERRORINDLL when it cannot be loaded, lacks the entry or faults in it.
HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, void* serverInfo, REFIID iid, void** object);
// A new object through the class object's IClassFactory::CreateInstance.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** object);

// Class objects of the calling program (for in-process tests and hosts that serve their own
// classes). Found before the registry by CoGetClassObject in this copy.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, uint32_t context, uint32_t flags,
                              uint32_t* cookie);
HRESULT CoRevokeClassObject(uint32_t cookie);  // CO_E_OBJNOTREG for an unknown cookie

// Unloads the loaded component libraries whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// The library file registered for a class (InprocServer32), or empty.
std::u16string registeredLibraryOf(REFCLSID clsid);

// The component libraries loaded in this copy, each with whether its DllCanUnloadNow answers S_OK now
// (none of its objects lives and no LockServer holds it): for a program's report at its end.
struct LoadedLibrary {
  std::u16string file;  // as registered
  bool canUnloadNow = false;
};
std::vector<LoadedLibrary> loadedLibraries();

}  // namespace platform::com
