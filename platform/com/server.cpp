/*
 * Does the work behind a component library's entry points, driven by a table of ComClass rows. A
 * class request finds its row and wraps the row's create function in a factory, which makes the
 * objects. Unloading is decided from the live object count and a lock counter shared by the
 * factories. Registration and unregistration walk the same table: first the registry keys of each
 * class, then each distinct type library once.
 */
#include "platform/com/server.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <vector>

#include "platform/module/module.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace platform::com {
namespace {

std::atomic<int64_t> serverLocks{0};

class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
 public:
  explicit ClassFactory(HRESULT (*create)(REFIID, void**)) : create_(create) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(iid, object);
  }
  HRESULT LockServer(int lock) override {
    // Nonzero adds one, zero takes one away, with no floor: two LockServer(1) calls need two
    // LockServer(0) calls to reach 0 again.
    serverLocks.fetch_add(lock ? 1 : -1, std::memory_order_relaxed);
    return S_OK;
  }

 private:
  HRESULT (*create_)(REFIID, void**);
};

bool setDefault(const std::u16string& path, std::u16string_view value) {
  RegKey key;
  return key.create(RegKey(RegRoot::ClassesRoot), path) == 0 && key.setString(u"", value) == 0;
}

bool readDefault(const std::u16string& path, std::u16string& value) {
  RegKey key;
  return key.open(RegKey(RegRoot::ClassesRoot), path, RegAccess::Read) == 0 && key.getString(u"", &value) == 0;
}

// Removes a ProgID key when it still names `clsidText`.
void removeProgId(const char16_t* progId, const std::u16string& clsidText) {
  if (progId == nullptr) return;
  std::u16string named;
  // A missing or unreadable CLSID subkey also leaves the ProgID key alone. The exact comparison
  // works because serverRegister writes the same guidText form.
  if (!readDefault(std::u16string(progId) + u"\\CLSID", named) || named != clsidText) return;
  RegKey(RegRoot::ClassesRoot).deleteKey(progId, RegDeleteMode::WithSubkeys);
}

}  // namespace

HRESULT serverGetClassObject(const ComClass* classes, size_t count, REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (classes[i].clsid == clsid) {
      // The new factory's first reference goes to the ComPtr, and QueryInterface gives the caller
      // a reference of its own. When iid is not supported, the factory is released on return.
      ComPtr<ClassFactory> factory = ComPtr<ClassFactory>::adopt(new ClassFactory(classes[i].create));
      return factory->QueryInterface(iid, object);
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT serverCanUnloadNow() {
  // Both counts must be zero: a factory lock alone, with no object alive, still gives S_FALSE.
  return liveObjectCount() == 0 && serverLocks.load(std::memory_order_relaxed) == 0 ? S_OK : S_FALSE;
}

HRESULT serverGetTypeLib(const ComClass* classes, size_t count, REFIID libid, ITypeLib** lib) {
  if (lib == nullptr) return E_POINTER;
  *lib = nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (classes[i].typeLib != nullptr && *classes[i].typeLib->libid == libid) return createTypeLib(*classes[i].typeLib, lib);
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

// The distinct type libraries of the classes.
std::vector<const TypeLibDesc*> typeLibsOf(const ComClass* classes, size_t count) {
  std::vector<const TypeLibDesc*> libs;
  for (size_t i = 0; i < count; ++i) {
    const TypeLibDesc* lib = classes[i].typeLib;
    // Libraries are told apart by the address of their description, not by libid. Two classes
    // pointing at one TypeLibDesc and a third with null yield a single entry.
    if (lib != nullptr && std::find(libs.begin(), libs.end(), lib) == libs.end()) libs.push_back(lib);
  }
  return libs;
}

HRESULT serverRegister(const ComClass* classes, size_t count, const std::filesystem::path& libraryFile) {
  if (libraryFile.empty()) return SELFREG_E_CLASS;
  const std::u16string file = fromUtf8(libraryFile.string());
  for (size_t i = 0; i < count; ++i) {
    const ComClass& c = classes[i];
    const std::u16string clsidText = guidText(c.clsid);
    const std::u16string clsidKey = u"CLSID\\" + clsidText;
    const std::u16string description = c.description != nullptr ? c.description : u"";
    // From here ok carries the outcome: after the first failed write the && chains skip the rest
    // for this class. InprocServer32 has to be written first, since the next step opens that key
    // rather than creating it.
    bool ok = setDefault(clsidKey, description) && setDefault(clsidKey + u"\\InprocServer32", file);
    RegKey server;
    ok = ok && server.open(RegKey(RegRoot::ClassesRoot), clsidKey + u"\\InprocServer32") == 0 &&
         server.setString(u"ThreadingModel", c.threadingModel != nullptr ? c.threadingModel : u"Both") == 0;
    if (c.typeLib != nullptr) ok = ok && setDefault(clsidKey + u"\\TypeLib", guidText(*c.typeLib->libid));
    if (c.progId != nullptr) {
      // removeProgId later depends on the CLSID subkey written here to tell whether the ProgID
      // still belongs to this class.
      ok = ok && setDefault(clsidKey + u"\\ProgID", c.progId) && setDefault(c.progId, description) &&
           setDefault(std::u16string(c.progId) + u"\\CLSID", clsidText);
    }
    if (c.versionIndependentProgId != nullptr) {
      const std::u16string vi = c.versionIndependentProgId;
      ok = ok && setDefault(clsidKey + u"\\VersionIndependentProgID", vi) && setDefault(vi, description) &&
           setDefault(vi + u"\\CLSID", clsidText);
      if (c.progId != nullptr) ok = ok && setDefault(vi + u"\\CurVer", c.progId);
    }
    if (!ok) return REGDB_E_WRITEREGDB;
  }
  for (const TypeLibDesc* lib : typeLibsOf(classes, count)) {
    if (FAILED(registerTypeLib(*lib, file))) return SELFREG_E_TYPELIB;
  }
  return S_OK;
}

HRESULT serverUnregister(const ComClass* classes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const ComClass& c = classes[i];
    const std::u16string clsidText = guidText(c.clsid);
    removeProgId(c.progId, clsidText);
    removeProgId(c.versionIndependentProgId, clsidText);
    const RegStatus status = RegKey(RegRoot::ClassesRoot).deleteKey(u"CLSID\\" + clsidText, RegDeleteMode::WithSubkeys);
    // Statuses 0 and 2 both count as done; any other stops before the remaining classes and the
    // type libraries.
    if (status != 0 && status != 2) return REGDB_E_WRITEREGDB;
  }
  for (const TypeLibDesc* lib : typeLibsOf(classes, count)) {
    if (FAILED(unregisterTypeLib(*lib))) return SELFREG_E_TYPELIB;
  }
  return S_OK;
}

}  // namespace platform::com
