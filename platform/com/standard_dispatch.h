// Late binding without an IDL compiler: a component describes an interface's members in static
// tables, and the standard dispatcher gives the object IDispatch from them.
//
// A member names its DISPID, name, kind (method, property get, put or putref), parameters (name,
// declared type, flags) and result type, and a call function that receives the arguments already
// coerced to the declared types, in declared order (borrowed: the dispatcher frees them after the
// call; an out parameter points at storage the call writes):
//
//   const ParamDesc kAddParams[] = {{u"a", VT_I4}, {u"b", VT_I4, PARAMFLAG_FOPT}};
//   const MemberDesc kMembers[] = {
//       {1, u"Add", MemberKind::Method, kAddParams, 2, VT_I4,
//        [](void* self, VARIANT* args, VARIANT* result) {
//          return static_cast<Thing*>(self)->Add(args[0].lVal, args[1], result); }},
//   };
//   const InterfaceDesc kThingDesc{&IID_IThing, u"IThing", kMembers, std::size(kMembers), true};
//
// Invoke, as the published dispatcher does it:
// - arguments come in reverse order (rgvarg[cArgs - 1] is the first); named ones (their DISPIDs
//   are parameter positions from 0, as GetIDsOfNames gives them) come first in rgvarg;
// - a property put takes its value as the one named argument DISPID_PROPERTYPUT;
// - DISPATCH_METHOD | DISPATCH_PROPERTYGET finds either kind;
// - each argument is coerced to its declared type (VariantChangeType, by-ref values read through;
//   VT_VARIANT takes the value as it is); a failure answers with the coercion's code
//   (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW) and *argErr = the argument's index in rgvarg;
// - a missing optional argument (or one passed as VT_ERROR DISP_E_PARAMNOTFOUND) reaches the call as
//   VT_ERROR DISP_E_PARAMNOTFOUND when declared VT_VARIANT, else as the declared type's zero;
//   a missing required one is DISP_E_PARAMNOTOPTIONAL, too many DISP_E_BADPARAMCOUNT;
// - an out parameter (declared VT_BYREF | T) takes a by-ref argument of type T, or a by-ref
//   VARIANT, which then receives the value as a T;
// - a call that fails answers DISP_E_EXCEPTION with EXCEPINFO: scode the call's code, source and
//   description from the thread's error information (errorinfo.h) when the object set it;
// - the result, when the caller asks for one, is the call's result (VT_EMPTY when it has none).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/variant.h"

namespace platform::com {

inline constexpr uint16_t PARAMFLAG_FIN = 0x01;
inline constexpr uint16_t PARAMFLAG_FOUT = 0x02;
inline constexpr uint16_t PARAMFLAG_FRETVAL = 0x08;
inline constexpr uint16_t PARAMFLAG_FOPT = 0x10;

enum class MemberKind : uint16_t { Method = 1, PropertyGet = 2, PropertyPut = 4, PropertyPutRef = 8 };

struct ParamDesc {
  const char16_t* name;
  VARTYPE type;  // VT_BYREF | T for an out parameter
  uint16_t flags = PARAMFLAG_FIN;
};

using MemberCall = HRESULT (*)(void* object, VARIANT* args, VARIANT* result);

struct MemberDesc {
  DISPID id;
  const char16_t* name;
  MemberKind kind;
  const ParamDesc* params;  // a property put's last parameter is the value put
  uint16_t paramCount;
  VARTYPE result;  // VT_EMPTY: none
  MemberCall call;  // null for a member of a custom interface (described, not dispatched)
  const char16_t* help = nullptr;  // the type information's help text
};

struct InterfaceDesc {
  const IID* iid;
  const char16_t* name;
  const MemberDesc* members;
  size_t count;
  bool dual;  // also callable through the vtable (described for the type information)
  const char16_t* help = nullptr;  // the type information's help text
  // A vtable interface on IUnknown that the dispatcher does not serve (an event interface a sink
  // implements, say): described for the type information only.
  bool custom = false;
};

// The dispatcher's work for one interface description, for objects that implement IDispatch
// themselves. GetIDsOfNames: names[0] a member, names[1..] its parameters, without regard to case;
// DISP_E_UNKNOWNNAME with DISPID_UNKNOWN for each name not found.
HRESULT dispatchGetIDsOfNames(const InterfaceDesc& desc, const char16_t* const* names, UINT count, DISPID* dispids);
HRESULT dispatchInvoke(const InterfaceDesc& desc, void* object, DISPID member, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

struct TypeLibDesc;
// The type information of an interface (typeinfo.h): from `lib` when given (it lists the
// interface), else from a library of that interface alone (no id, the interface's name).
HRESULT typeInfoOfInterface(const InterfaceDesc& desc, const TypeLibDesc* lib, ITypeInfo** info);

// The IDispatch members over `Derived::kDispatch` (an InterfaceDesc), for a class deriving from
// Interface (IDispatch or a dual interface on it):
//   class Thing final : public ComObject<Thing, StandardDispatch<Thing, IThing>> { ... };
// GetTypeInfoCount gives 1, and GetTypeInfo (index 0) the interface's type information, from
// `Derived::kTypeLib` (a TypeLibDesc) when the class names one.
template <class Derived, class Interface>
class StandardDispatch : public Interface {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    if constexpr (requires { Derived::kTypeLib; }) {
      return typeInfoOfInterface(Derived::kDispatch, &Derived::kTypeLib, info);
    } else {
      return typeInfoOfInterface(Derived::kDispatch, nullptr, info);
    }
  }
  HRESULT GetIDsOfNames(REFIID, const char16_t* const* names, UINT count, LCID, DISPID* dispids) override {
    return dispatchGetIDsOfNames(Derived::kDispatch, names, count, dispids);
  }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override {
    return dispatchInvoke(Derived::kDispatch, static_cast<Derived*>(this), member, flags, params, result,
                          excepInfo, argErr);
  }
};

// ---- Collections ---------------------------------------------------------------------------------

// {00020404-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumVARIANT{0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IEnumVARIANT : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IEnumVARIANT;
  // Copies up to `count` items into `items` (S_FALSE when fewer were left); *fetched may be null.
  virtual HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;  // S_FALSE when it ran past the end
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** copy) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

// An enumerator over copies of `count` values (what DISPID_NEWENUM gives, as VT_UNKNOWN).
HRESULT makeVariantEnumerator(const VARIANT* values, size_t count, IEnumVARIANT** enumerator);

}  // namespace platform::com
