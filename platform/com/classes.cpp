/*
 * Turns class ids, ProgIDs and type library ids into live objects: a registry lookup gives a
 * library file, which is loaded and asked through its exported entries. CoCreateInstance goes
 * through CoGetClassObject, which tries the class objects registered in this copy before
 * libraryFor; LoadRegTypeLib reaches its library through libraryFor too. Class objects, cookies
 * and the library table share one State behind one mutex, while the initialisation count is per
 * thread. The exported entries run inside guarded, so that a fault in one becomes a result code.
 */
#include "platform/com/classes.h"

#include "platform/com/typeinfo.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/module/guard.h"
#include "platform/module/module.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace platform::com {
namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();
using GetTypeLibFn = HRESULT (*)(REFIID, ITypeLib**);

thread_local int initCount = 0;

struct Registered {
  uint32_t cookie;
  CLSID clsid;
  // Holds one reference, taken by CoRegisterClassObject and given back by CoRevokeClassObject.
  IUnknown* object;
};

struct Library {
  Module module;
  // Not null once the library is in the table, as libraryFor refuses a file without it; the two
  // entries below may be null and are checked before use.
  GetClassObjectFn getClassObject = nullptr;
  CanUnloadNowFn canUnloadNow = nullptr;
  GetTypeLibFn getTypeLib = nullptr;
};

struct State {
  std::mutex mutex;
  std::vector<Registered> registered;
  uint32_t nextCookie = 1;
  std::map<std::u16string, std::unique_ptr<Library>> libraries;  // by registered file
};

State& state() {
  static State* s = new State;  // lives to the end: class objects may be released from exit handlers
  return *s;
}

bool readDefault(std::u16string_view path, std::u16string& value) {
  RegKey key;
  if (key.open(RegKey(RegRoot::ClassesRoot), path, RegAccess::Read) != 0) return false;
  return key.getString(u"", &value) == 0;
}

// The loaded library for a registered file, loading it the first time.
HRESULT libraryFor(const std::u16string& file, Library*& out) {
  State& s = state();
  // Held through the load, so that two threads asking for the same file cannot both load and add
  // it.
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.libraries.find(file);
  if (it != s.libraries.end()) {
    out = it->second.get();
    return S_OK;
  }
  std::string error;
  const std::string name = toUtf8(file);
  // Asked before loading, so that a missing file gets a code of its own, apart from one that is
  // there but does not load.
  if (resolveModuleFile(name, {}, &error).empty()) return CO_E_DLLNOTFOUND;
  auto library = std::make_unique<Library>();
  library->module = Module::load(file, {}, &error);
  if (!library->module) return CO_E_ERRORINDLL;
  library->getClassObject = library->module.find<GetClassObjectFn>("DllGetClassObject");
  library->canUnloadNow = library->module.find<CanUnloadNowFn>("DllCanUnloadNow");
  library->getTypeLib = library->module.find<GetTypeLibFn>("QzComGetTypeLib");
  if (library->getClassObject == nullptr) return CO_E_ERRORINDLL;
  // Taken before the move below empties the unique_ptr. The Library stays at this address until
  // CoFreeUnusedLibraries erases its entry.
  out = library.get();
  s.libraries.emplace(file, std::move(library));
  return S_OK;
}

}  // namespace

HRESULT CoInitializeEx(void*, uint32_t) { return initCount++ == 0 ? S_OK : S_FALSE; }

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (initCount > 0) --initCount;
}

HRESULT CLSIDFromProgID(const char16_t* progId, CLSID* clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  const std::u16string_view name(progId);
  if (SUCCEEDED(guidFromText(name, clsid))) return S_OK;
  // A backslash would make the name a path to a deeper key, as in CLSID\x, and not a ProgID.
  if (name.empty() || name.find(u'\\') != std::u16string_view::npos) return CO_E_CLASSSTRING;
  std::u16string text;
  if (!readDefault(std::u16string(name) + u"\\CLSID", text)) return CO_E_CLASSSTRING;
  return FAILED(guidFromText(text, clsid)) ? CO_E_CLASSSTRING : S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, char16_t** progId) {
  if (progId == nullptr) return E_INVALIDARG;
  *progId = nullptr;
  std::u16string text;
  if (!readDefault(u"CLSID\\" + guidText(clsid) + u"\\ProgID", text)) return REGDB_E_CLASSNOTREG;
  // The extra unit is for the closing NUL, which c_str() supplies to the copy: the 15 units of
  // ComTest.Thing.1 take 16 * 2 = 32 bytes.
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  *progId = copy;
  return S_OK;
}

std::u16string registeredLibraryOf(REFCLSID clsid) {
  std::u16string file;
  readDefault(u"CLSID\\" + guidText(clsid) + u"\\InprocServer32", file);
  return file;
}

HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, void* serverInfo, REFIID iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  // One of the two server bits (mask 0x5) must be set: CLSCTX_ALL is 0x17 and passes,
  // CLSCTX_REMOTE_SERVER is 0x10 and leaves 0.
  if (serverInfo != nullptr || (context & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER)) == 0) return E_INVALIDARG;
  {
    // This block ends before libraryFor is called, because that locks the same non-recursive
    // mutex.
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const Registered& r : s.registered) {
      // The first match in registration order settles it: when it lacks the interface, its error
      // is returned and the registry is not tried.
      if (r.clsid == clsid) return r.object->QueryInterface(iid, object);
    }
  }
  const std::u16string file = registeredLibraryOf(clsid);
  if (file.empty()) return REGDB_E_CLASSNOTREG;
  Library* library = nullptr;
  const HRESULT loaded = libraryFor(file, library);
  if (FAILED(loaded)) return loaded;
  HRESULT hr = E_UNEXPECTED;
  const GuardResult guard = guarded([&] { hr = library->getClassObject(clsid, iid, object); });
  if (!guard.ok) {
    *object = nullptr;
    return CO_E_ERRORINDLL;
  }
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  ComPtr<IClassFactory> factory;
  const HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.putVoid());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, iid, object);
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, uint32_t, uint32_t, uint32_t* cookie) {
  if (classObject == nullptr || cookie == nullptr) return E_INVALIDARG;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  classObject->AddRef();
  *cookie = s.nextCookie++;
  s.registered.push_back({*cookie, clsid, classObject});
  return S_OK;
}

HRESULT CoRevokeClassObject(uint32_t cookie) {
  IUnknown* object = nullptr;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.registered.begin(); it != s.registered.end(); ++it) {
      if (it->cookie == cookie) {
        object = it->object;
        s.registered.erase(it);
        break;
      }
    }
  }
  if (object == nullptr) return CO_E_OBJNOTREG;
  // Done after the lock is released, since the last Release destroys the object, and a destructor
  // that calls back into this layer would lock the mutex again.
  object->Release();
  return S_OK;
}

HRESULT LoadRegTypeLib(REFIID libid, WORD major, WORD minor, LCID, ITypeLib** lib) {
  if (lib == nullptr) return E_POINTER;
  *lib = nullptr;
  RegKey versions;
  if (versions.open(RegKey(RegRoot::ClassesRoot), u"TypeLib\\" + guidText(libid), RegAccess::Read) != 0)
    return TYPE_E_LIBNOTREGISTERED;
  // The highest minor version of the major one, at least the one asked for.
  std::u16string best, name;
  unsigned bestMinor = 0;
  for (uint32_t i = 0; versions.enumKey(i, &name) == 0; ++i) {
    unsigned ma = 0, mi = 0;
    char tail = 0;
    // Key names are hexadecimal major.minor, and the %c catches trailing text: 1.a converts two
    // fields and has minor 10, while 1.0z converts three and is skipped.
    if (std::sscanf(toUtf8(name).c_str(), "%x.%x%c", &ma, &mi, &tail) != 2 || ma != major || mi < minor) continue;
    // Asked for 1.1 with 1.2 and 1.a registered, bestMinor ends at 10 in either order of
    // enumeration. The test for an empty best lets a first match with minor 0 in.
    if (best.empty() || mi > bestMinor) {
      best = name;
      bestMinor = mi;
    }
  }
  std::u16string file;
  if (best.empty() || !readDefault(u"TypeLib\\" + guidText(libid) + u"\\" + best + u"\\0\\win32", file))
    return TYPE_E_LIBNOTREGISTERED;
  Library* library = nullptr;
  if (FAILED(libraryFor(file, library)) || library->getTypeLib == nullptr) return TYPE_E_CANTLOADLIBRARY;
  HRESULT hr = E_UNEXPECTED;
  const GuardResult guard = guarded([&] { hr = library->getTypeLib(libid, lib); });
  if (!guard.ok || FAILED(hr)) {
    // An entry that fails yet hands out a type library has that reference released. After a fault
    // *lib may hold anything, so it is cleared without a call through it.
    if (guard.ok && *lib != nullptr) (*lib)->Release();
    *lib = nullptr;
    return TYPE_E_CANTLOADLIBRARY;
  }
  return S_OK;
}

namespace {

// Whether the library's DllCanUnloadNow answers S_OK (a library without it, or faulting in it, does not).
bool canUnload(const Library& library) {
  HRESULT hr = S_FALSE;
  if (library.canUnloadNow != nullptr) {
    const GuardResult guard = guarded([&] { hr = library.canUnloadNow(); });
    if (!guard.ok) hr = S_FALSE;
  }
  return hr == S_OK;
}

}  // namespace

void CoFreeUnusedLibraries() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto it = s.libraries.begin(); it != s.libraries.end();) {
    if (canUnload(*it->second)) {
      // Destroys the Library with its Module and gives the next entry, so only the other branch
      // advances the iterator.
      it = s.libraries.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<LoadedLibrary> loadedLibraries() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<LoadedLibrary> result;
  // The answers are a snapshot: another thread may create or release an object as soon as the lock
  // is gone.
  for (const auto& [file, library] : s.libraries) result.push_back({file, canUnload(*library)});
  return result;
}

}  // namespace platform::com
