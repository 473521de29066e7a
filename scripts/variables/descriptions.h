// The interface descriptions of the library's objects, which their dispatchers serve and the type library
// lists (type_library.cpp), and the making of an object.
#pragma once

#include "platform/com/standard_dispatch.h"

namespace pallact {

extern const platform::com::InterfaceDesc kDualPallactDesc;
extern const platform::com::InterfaceDesc kPallactDesc;  // custom: Initialize
extern const platform::com::InterfaceDesc kDualContainerDesc;
extern const platform::com::InterfaceDesc kContainerDesc;  // custom: AddElement
extern const platform::com::InterfaceDesc kDualArrayDesc;
extern const platform::com::InterfaceDesc kArrayDesc;  // custom: AddIndex

// A new T (count 1) for `iid`.
template <class T>
platform::com::HRESULT makeObject(platform::com::REFIID iid, void** object) {
  platform::com::ComPtr<T> made = platform::com::ComPtr<T>::adopt(new T);
  return made->QueryInterface(iid, object);
}

}  // namespace pallact
