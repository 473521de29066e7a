// Type information without an IDL compiler: ITypeLib and ITypeInfo built from the static tables a
// component already has for the standard dispatcher (standard_dispatch.h), plus a description of
// its classes and its library.
//
//   const ImplTypeDesc kTallyImpl[] = {{&kTallyDesc, IMPLTYPEFLAG_FDEFAULT},
//                                      {&kTallyEventsDesc, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
//   const CoClassDesc kCoClasses[] = {{&CLSID_Tally, u"Tally", u"Tally Class", kTallyImpl, 2}};
//   const InterfaceDesc* const kTypes[] = {&kTallyDesc, &kTallyEventsDesc};
//   const TypeLibDesc kTallyLib{&LIBID_Tally, u"TALLYLib", u"Tally 1.0 Type Library", 1, 0,
//                               kTypes, 2, kCoClasses, 1};
//
// What a library describes, as ITypeLib gives it: its interfaces in table order, then its classes
// (the type index). An interface's type information is
// - TKIND_DISPATCH for one the dispatcher serves (dual or not): its members as FUNC_DISPATCH
//   functions, parameters as declared (an out parameter VT_BYREF | T as VT_PTR to T), the member's
//   result type as the function's (VT_VOID when it has none). A dual one (TYPEFLAG_FDUAL) refers
//   with GetRefTypeOfImplType(-1) to its vtable form: TKIND_INTERFACE, the same members as
//   FUNC_PUREVIRTUAL functions that return HRESULT, a result as a last [out, retval] parameter.
// - TKIND_INTERFACE for a custom interface (InterfaceDesc::custom: derives from IUnknown and is not
//   dispatched; event interfaces that sinks implement are described so), in that vtable form.
// Interfaces list no base (cImplTypes 0: IUnknown and IDispatch are not described), and no type
// has variables. A class (TKIND_COCLASS, TYPEFLAG_FCANCREATE) lists its interfaces with their
// IMPLTYPEFLAG_* flags; GetRefTypeInfo of such a reference gives the interface's information.
//
// Member names match without regard to case (GetIDsOfNames, FindName, IsName). Invoke on the type
// information calls the object's IDispatch::Invoke. The memory of GetTypeAttr, GetFuncDesc and
// GetLibAttr is the caller's until the matching Release call. Not offered (E_NOTIMPL): GetTypeComp,
// GetDllEntry, AddressOfMember, GetMops.
//
// Libraries are registered with their component library (server.h, ComClass::typeLib) under
//   TypeLib\{libid}\<major>.<minor>              (default) the help text
//   TypeLib\{libid}\<major>.<minor>\0\win32      (default) the library file
//   TypeLib\{libid}\<major>.<minor>\FLAGS        (default) "0"
//   TypeLib\{libid}\<major>.<minor>\HELPDIR      (default) the library file's folder
// (versions in hexadecimal), and LoadRegTypeLib loads that file and asks it for the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/standard_dispatch.h"

namespace platform::com {

// {00020401-0000-0000-C000-000000000046}
inline constexpr IID IID_ITypeInfo{0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00020402-0000-0000-C000-000000000046}
inline constexpr IID IID_ITypeLib{0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

using MEMBERID = DISPID;
using HREFTYPE = uint32_t;
inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

inline constexpr VARTYPE VT_PTR = 26;
inline constexpr VARTYPE VT_SAFEARRAY = 27;
inline constexpr VARTYPE VT_USERDEFINED = 29;

enum TYPEKIND : int32_t {
  TKIND_ENUM,
  TKIND_RECORD,
  TKIND_MODULE,
  TKIND_INTERFACE,
  TKIND_DISPATCH,
  TKIND_COCLASS,
  TKIND_ALIAS,
  TKIND_UNION,
};
enum FUNCKIND : int32_t { FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum INVOKEKIND : int32_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};
enum CALLCONV : int32_t { CC_FASTCALL, CC_CDECL, CC_PASCAL, CC_MACPASCAL, CC_STDCALL };
enum SYSKIND : int32_t { SYS_WIN16, SYS_WIN32, SYS_MAC, SYS_WIN64 };

inline constexpr uint16_t TYPEFLAG_FCANCREATE = 0x2;
inline constexpr uint16_t TYPEFLAG_FHIDDEN = 0x10;
inline constexpr uint16_t TYPEFLAG_FDUAL = 0x40;
inline constexpr uint16_t TYPEFLAG_FNONEXTENSIBLE = 0x80;
inline constexpr uint16_t TYPEFLAG_FOLEAUTOMATION = 0x100;
inline constexpr uint16_t TYPEFLAG_FDISPATCHABLE = 0x1000;

inline constexpr int32_t IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr int32_t IMPLTYPEFLAG_FSOURCE = 0x2;
inline constexpr int32_t IMPLTYPEFLAG_FRESTRICTED = 0x4;

struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;  // VT_PTR, VT_SAFEARRAY: what is pointed at
    HREFTYPE hreftype;  // VT_USERDEFINED
  };
  VARTYPE vt;
};
struct IDLDESC {
  uintptr_t dwReserved;
  uint16_t wIDLFlags;
};
struct PARAMDESC {
  void* pparamdescex;  // default values are not described: null
  uint16_t wParamFlags;
};
struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  uint32_t dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  char16_t* lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};

struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  int16_t cParams;
  int16_t cParamsOpt;
  int16_t oVft;
  int16_t cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};

struct VARDESC;

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

class ITypeLib;

class ITypeInfo : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_ITypeInfo;
  virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
  virtual HRESULT GetTypeComp(IUnknown** comp) = 0;
  // TYPE_E_ELEMENTNOTFOUND for an index at or past cFuncs (cVars).
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** desc) = 0;
  // The member's name, then its parameters' names, up to `max` of them.
  virtual HRESULT GetNames(MEMBERID memid, BSTR* names, UINT max, UINT* count) = 0;
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, int32_t* flags) = 0;
  virtual HRESULT GetIDsOfNames(const char16_t* const* names, UINT count, MEMBERID* memids) = 0;
  virtual HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepInfo, UINT* argErr) = 0;
  // MEMBERID_NIL: the type's own name and help text. Each out pointer may be null.
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, uint32_t* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND kind, BSTR* dll, BSTR* name, WORD* ordinal) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
  virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND kind, void** address) = 0;
  // A class's: CoCreateInstance of the class (TYPE_E_WRONGTYPEKIND for an interface).
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT GetMops(MEMBERID memid, BSTR* mops) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
  virtual void ReleaseVarDesc(VARDESC* desc) = 0;

 protected:
  ~ITypeInfo() = default;
};

class ITypeLib : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_ITypeLib;
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFIID guid, ITypeInfo** info) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
  virtual HRESULT GetTypeComp(IUnknown** comp) = 0;
  // Index -1: the library's own name and help text.
  virtual HRESULT GetDocumentation(int32_t index, BSTR* name, BSTR* doc, uint32_t* helpContext, BSTR* helpFile) = 0;
  // Whether a type, member or parameter has the name (*found 1 or 0); when found, `name` takes the
  // spelling of the library.
  virtual HRESULT IsName(char16_t* name, ULONG hash, int32_t* found) = 0;
  // Up to *count types that have the name, or a member of that name (memids: MEMBERID_NIL for a
  // type, else the member's id); *count becomes the number found.
  virtual HRESULT FindName(char16_t* name, ULONG hash, ITypeInfo** infos, MEMBERID* memids, uint16_t* count) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;

 protected:
  ~ITypeLib() = default;
};

// ---- The description ----------------------------------------------------------------------------

struct ImplTypeDesc {
  const InterfaceDesc* interface;  // listed among the library's interfaces
  int32_t flags;                   // IMPLTYPEFLAG_*
};

struct CoClassDesc {
  const CLSID* clsid;
  const char16_t* name;
  const char16_t* help;
  const ImplTypeDesc* interfaces;
  size_t count;
};

struct TypeLibDesc {
  const GUID* libid;
  const char16_t* name;
  const char16_t* help;
  WORD major;
  WORD minor;
  const InterfaceDesc* const* interfaces;
  size_t interfaceCount;
  const CoClassDesc* coclasses = nullptr;
  size_t coclassCount = 0;
};

// A library over `desc` (which outlives it). (typeInfoOfInterface, in standard_dispatch.h, gives
// one interface's information.)
HRESULT createTypeLib(const TypeLibDesc& desc, ITypeLib** lib);

// The registered library of `libid` with the version `major` and at least `minor` (the highest
// such): TYPE_E_LIBNOTREGISTERED when none is registered, TYPE_E_CANTLOADLIBRARY when its file
// cannot be loaded or does not give it. The locale is not looked at.
HRESULT LoadRegTypeLib(REFIID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);
// Writes and removes the keys of a library (above); REGDB_E_WRITEREGDB when they cannot be.
HRESULT registerTypeLib(const TypeLibDesc& desc, std::u16string_view libraryFile);
HRESULT unregisterTypeLib(const TypeLibDesc& desc);

}  // namespace platform::com
