// What a component library includes to serve its classes.
//
// A library lists its classes in a table and names it once with QZ_COM_SERVER, which defines the
// four entries the class registry and the registration program call:
//   DllGetClassObject   the class object (an IClassFactory) of a listed class, else
//                       CLASS_E_CLASSNOTAVAILABLE
//   DllCanUnloadNow     S_OK when none of the library's objects lives and no LockServer holds it
//   DllRegisterServer   writes the keys of every class (classes.h) with this library's file
//   DllUnregisterServer removes them again: the class keys, and the ProgID keys that still name
//                       the class (a ProgID taken over by another class stays)
// and, for the type libraries of the classes (ComClass::typeLib), the library's keys (typeinfo.h)
// with this library's file, and the entry LoadRegTypeLib asks for the library:
//   QzComGetTypeLib     the type library of that id, else TYPE_E_ELEMENTNOTFOUND
//
//   const ComClass kClasses[] = {{kClsidThing, u"Vendor.Thing.1", u"Vendor.Thing", u"A thing",
//                                 u"Both", &createThing}};
//   QZ_COM_SERVER(kClasses)
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

#include "platform/com/classes.h"
#include "platform/com/typeinfo.h"
#include "platform/module/exports.h"
#include "platform/module/module.h"

namespace platform::com {

struct ComClass {
  CLSID clsid;
  const char16_t* progId;                    // "Vendor.Thing.1", or null
  const char16_t* versionIndependentProgId;  // "Vendor.Thing", or null
  const char16_t* description;
  const char16_t* threadingModel;  // "Both", "Free", "Apartment"
  // A new object with a count of 1 for `iid` in *object.
  HRESULT (*create)(REFIID iid, void** object);
  const TypeLibDesc* typeLib = nullptr;  // the type library that describes the class, or null
};

// The entries' work, for a table of `count` classes.
HRESULT serverGetClassObject(const ComClass* classes, size_t count, REFCLSID clsid, REFIID iid, void** object);
HRESULT serverCanUnloadNow();
HRESULT serverGetTypeLib(const ComClass* classes, size_t count, REFIID libid, ITypeLib** lib);
// `libraryFile` is written as InprocServer32; REGDB_E_WRITEREGDB when a key cannot be written.
HRESULT serverRegister(const ComClass* classes, size_t count, const std::filesystem::path& libraryFile);
HRESULT serverUnregister(const ComClass* classes, size_t count);

}  // namespace platform::com

#define QZ_COM_SERVER(classes)                                                                            \
  QZ_EXPORT_C ::platform::com::HRESULT DllGetClassObject(::platform::com::REFCLSID clsid,                 \
                                                         ::platform::com::REFIID iid, void** object) {    \
    return ::platform::com::serverGetClassObject(classes, std::size(classes), clsid, iid, object);        \
  }                                                                                                       \
  QZ_EXPORT_C ::platform::com::HRESULT DllCanUnloadNow() { return ::platform::com::serverCanUnloadNow(); } \
  QZ_EXPORT_C ::platform::com::HRESULT QzComGetTypeLib(::platform::com::REFIID libid,                     \
                                                       ::platform::com::ITypeLib** lib) {                 \
    return ::platform::com::serverGetTypeLib(classes, std::size(classes), libid, lib);                    \
  }                                                                                                       \
  QZ_EXPORT_C ::platform::com::HRESULT DllRegisterServer() {                                              \
    return ::platform::com::serverRegister(classes, std::size(classes),                                   \
                                           ::platform::moduleFileOf(reinterpret_cast<const void*>(        \
                                               &DllRegisterServer)));                                     \
  }                                                                                                       \
  QZ_EXPORT_C ::platform::com::HRESULT DllUnregisterServer() {                                            \
    return ::platform::com::serverUnregister(classes, std::size(classes));                                \
  }
