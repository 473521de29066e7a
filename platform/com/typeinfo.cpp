/*
 * Builds COM type information at run time from static descriptor tables. A TypeLib numbers its
 * interfaces first and its coclasses after them, and makes a new TypeInfo for each request; the
 * TypeInfo finds its descriptor by that index and keeps its library alive. Attributes and function
 * descriptions are allocated per call and must go back through the matching Release method. A dual
 * interface can be seen in a dispatch form and a vtable form, told apart in references by the top
 * bit. Separate functions write and remove the library's registry keys.
 */
#include "platform/com/typeinfo.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/com/classes.h"
#include "platform/registry/registry.h"
#include "platform/text/ustring.h"

namespace platform::com {
namespace {

// A reference to the vtable form of a dual interface: the type index with this bit.
constexpr HREFTYPE kVtableForm = 0x80000000u;
constexpr WORD kPointer = sizeof(void*);
constexpr WORD kIUnknownSlots = 3;
// The three slots of IUnknown plus the four that IDispatch adds, so a dual interface's own members
// start at slot 7.
constexpr WORD kIDispatchSlots = 7;

BSTR textOrNull(const char16_t* text) { return text != nullptr ? SysAllocString(text) : nullptr; }

// The type description of a declared type: VT_BYREF | T as a pointer to T, VT_ARRAY | T as a
// safe array of T (what is pointed at taken from `pointees`).
TYPEDESC typeOf(VARTYPE vt, std::vector<TYPEDESC>& pointees) {
  TYPEDESC t{};
  // VT_BYREF is stripped first, which makes the pointer the outermost level: VT_BYREF | VT_ARRAY |
  // VT_BSTR becomes a pointer to a safe array of strings, with two entries in `pointees`.
  if (vt & (VT_BYREF | VT_ARRAY)) {
    const bool pointer = (vt & VT_BYREF) != 0;
    // The recursive call pushes its inner levels first, so back() is this level's target. The
    // vector must have spare capacity, since growing would move the entries and leave earlier
    // lptdesc pointers dangling.
    pointees.push_back(typeOf(pointer ? vt & ~VT_BYREF : vt & ~VT_ARRAY, pointees));
    t.lptdesc = &pointees.back();
    t.vt = pointer ? VT_PTR : VT_SAFEARRAY;
    return t;
  }
  t.vt = vt;
  return t;
}

// What GetFuncDesc hands out, freed by ReleaseFuncDesc (which gets the first member back).
struct FuncBlock {
  FUNCDESC desc;
  std::vector<ELEMDESC> params;
  std::vector<TYPEDESC> pointees;  // reserved up front: the descriptions point into it
};
// The cast in ReleaseFuncDesc needs this: in a standard-layout type the first member has the
// address of the whole object. `desc` must therefore stay first.
static_assert(std::is_standard_layout_v<FuncBlock>);

class TypeLib;

// One type of a library in one form. Exactly one of interface_ and coclass_ is set, because
// TypeLib::info checks the index before making the object; methods rely on this when they use one
// after finding the other null.
class TypeInfo final : public ComObject<TypeInfo, ITypeInfo> {
 public:
  TypeInfo(TypeLib* lib, UINT index, bool vtableForm);

  HRESULT GetTypeAttr(TYPEATTR** attr) override;
  HRESULT GetTypeComp(IUnknown** comp) override {
    if (comp != nullptr) *comp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) override;
  // The tables describe functions only, so no index is valid, and GetTypeAttr leaves the variable
  // count at zero to match.
  HRESULT GetVarDesc(UINT, VARDESC** desc) override {
    if (desc != nullptr) *desc = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetNames(MEMBERID memid, BSTR* names, UINT max, UINT* count) override;
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override;
  HRESULT GetImplTypeFlags(UINT index, int32_t* flags) override;
  HRESULT GetIDsOfNames(const char16_t* const* names, UINT count, MEMBERID* memids) override;
  HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, uint32_t* helpContext, BSTR* helpFile) override;
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR* dll, BSTR* name, WORD* ordinal) override {
    if (dll != nullptr) *dll = nullptr;
    if (name != nullptr) *name = nullptr;
    if (ordinal != nullptr) *ordinal = 0;
    return E_NOTIMPL;
  }
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** address) override {
    if (address != nullptr) *address = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT GetMops(MEMBERID, BSTR* mops) override {
    if (mops != nullptr) *mops = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
  void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
  // Frees the parameter and pointee arrays along with the description, so nothing read through
  // `desc` may be used afterwards. The pointer must come from GetFuncDesc.
  void ReleaseFuncDesc(FUNCDESC* desc) override { delete reinterpret_cast<FuncBlock*>(desc); }
  void ReleaseVarDesc(VARDESC*) override {}

 private:
  const MemberDesc* memberOf(MEMBERID memid) const;

  // Keeps the library, and with it the copied descriptor, alive while a caller holds only the
  // type. The library keeps no pointer back, so there is no cycle.
  ComPtr<TypeLib> lib_;
  UINT index_;
  const InterfaceDesc* interface_ = nullptr;  // or
  const CoClassDesc* coclass_ = nullptr;
  // Always true for a custom interface and false for a coclass; for a dual interface it tells the
  // two views apart.
  bool vtableForm_;
};

// Copies the top descriptor but not the arrays and texts it points to, so those tables must
// outlive the library and every TypeInfo made from it.
class TypeLib final : public ComObject<TypeLib, ITypeLib> {
 public:
  explicit TypeLib(const TypeLibDesc& desc) : desc_(desc) {}
  // A library of one interface alone.
  explicit TypeLib(const InterfaceDesc& alone)
      : alone_(&alone), desc_{&IID_NULL, alone.name, nullptr, 0, 0, &alone_, 1} {}

  const TypeLibDesc& desc() const { return desc_; }
  size_t count() const { return desc_.interfaceCount + desc_.coclassCount; }
  const InterfaceDesc* interfaceAt(size_t index) const {
    return index < desc_.interfaceCount ? desc_.interfaces[index] : nullptr;
  }
  // Coclasses continue the numbering of the interfaces: with two interfaces and one coclass, index
  // 2 is coclasses[0] and index 3 gives null.
  const CoClassDesc* coclassAt(size_t index) const {
    return index >= desc_.interfaceCount && index < count() ? &desc_.coclasses[index - desc_.interfaceCount] : nullptr;
  }
  // The type index of a listed interface, or -1.
  int64_t indexOf(const InterfaceDesc* desc) const {
    for (size_t i = 0; i < desc_.interfaceCount; ++i) {
      // Equal interface ids also count, so a different descriptor of the same interface is still
      // found.
      if (desc_.interfaces[i] == desc || *desc_.interfaces[i]->iid == *desc->iid) return static_cast<int64_t>(i);
    }
    return -1;
  }
  // The information of a type: an interface in its first form (the vtable form for a custom one),
  // or in its vtable form when asked and it has one.
  HRESULT info(size_t index, bool vtableForm, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index >= count()) return TYPE_E_ELEMENTNOTFOUND;
    const InterfaceDesc* desc = interfaceAt(index);
    // A coclass or a plain dispatch interface has no vtable form to give. A custom interface has
    // only that form, so it gets it even when not asked.
    if (vtableForm && (desc == nullptr || !(desc->dual || desc->custom))) return TYPE_E_ELEMENTNOTFOUND;
    *info = new TypeInfo(this, static_cast<UINT>(index), vtableForm || (desc != nullptr && desc->custom));
    return S_OK;
  }
  // One of the two must be non-null, which holds for interfaceAt and coclassAt at the same index
  // below count().
  static const char16_t* nameOf(const InterfaceDesc* i, const CoClassDesc* c) { return i != nullptr ? i->name : c->name; }
  static const char16_t* helpOf(const InterfaceDesc* i, const CoClassDesc* c) { return i != nullptr ? i->help : c->help; }

  UINT GetTypeInfoCount() override { return static_cast<UINT>(count()); }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** out) override { return info(index, false, out); }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    if (index >= count()) return TYPE_E_ELEMENTNOTFOUND;
    // A dual interface counts as a dispatch type here, in line with the form GetTypeInfo returns
    // for it.
    const InterfaceDesc* desc = interfaceAt(index);
    *kind = desc == nullptr ? TKIND_COCLASS : desc->custom ? TKIND_INTERFACE : TKIND_DISPATCH;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFIID guid, ITypeInfo** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (size_t i = 0; i < count(); ++i) {
      const InterfaceDesc* desc = interfaceAt(i);
      if ((desc != nullptr ? *desc->iid : *coclassAt(i)->clsid) == guid) return info(i, false, out);
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** attr) override {
    if (attr == nullptr) return E_POINTER;
    *attr = new TLIBATTR{*desc_.libid, 0, SYS_WIN32, desc_.major, desc_.minor, 0};
    return S_OK;
  }
  HRESULT GetTypeComp(IUnknown** comp) override {
    if (comp != nullptr) *comp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDocumentation(int32_t index, BSTR* name, BSTR* doc, uint32_t* helpContext, BSTR* helpFile) override {
    const char16_t* n = desc_.name;
    const char16_t* h = desc_.help;
    // Index -1 asks about the library itself, the others about a type.
    if (index != -1) {
      if (index < 0 || static_cast<size_t>(index) >= count()) return TYPE_E_ELEMENTNOTFOUND;
      n = nameOf(interfaceAt(index), coclassAt(index));
      h = helpOf(interfaceAt(index), coclassAt(index));
    }
    if (name != nullptr) *name = textOrNull(n);
    if (doc != nullptr) *doc = textOrNull(h);
    if (helpContext != nullptr) *helpContext = 0;
    if (helpFile != nullptr) *helpFile = nullptr;
    return S_OK;
  }
  HRESULT IsName(char16_t* name, ULONG, int32_t* found) override {
    if (name == nullptr || found == nullptr) return E_INVALIDARG;
    *found = 0;
    const std::u16string_view wanted(name);
    auto matches = [&](const char16_t* spelled) {
      if (spelled == nullptr || !equalsNoCase(spelled, wanted)) return false;
      // Corrects the caller's text in place to the declared spelling, so "SPLIT" becomes "Split".
      // Only as many characters as the caller passed are written, which keeps the terminator.
      // `wanted` views this same buffer, so the search has to stop after a match.
      std::char_traits<char16_t>::copy(name, spelled, wanted.size());
      *found = 1;
      return true;
    };
    // The first match decides the spelling: each type's name, then each member followed by its
    // parameters.
    for (size_t i = 0; i < count(); ++i) {
      const InterfaceDesc* desc = interfaceAt(i);
      if (matches(nameOf(desc, coclassAt(i)))) return S_OK;
      for (size_t m = 0; desc != nullptr && m < desc->count; ++m) {
        const MemberDesc& member = desc->members[m];
        if (matches(member.name)) return S_OK;
        for (uint16_t p = 0; p < member.paramCount; ++p) {
          if (matches(member.params[p].name)) return S_OK;
        }
      }
    }
    // An unknown name is no error; `found` stays 0.
    return S_OK;
  }
  // On entry `count` is the room in both arrays, on return the number of hits. A type gives at
  // most one hit, and its own name goes before its members: in the Tally library "Tally" finds the
  // coclass with MEMBERID_NIL, "Value" finds ITally with DISPID_VALUE. Parameter names are not
  // searched.
  HRESULT FindName(char16_t* name, ULONG, ITypeInfo** infos, MEMBERID* memids, uint16_t* count) override {
    if (name == nullptr || infos == nullptr || memids == nullptr || count == nullptr) return E_INVALIDARG;
    uint16_t found = 0;
    for (size_t i = 0; i < this->count() && found < *count; ++i) {
      const InterfaceDesc* desc = interfaceAt(i);
      MEMBERID memid = MEMBERID_NIL;
      bool match = equalsNoCase(nameOf(desc, coclassAt(i)), name);
      for (size_t m = 0; !match && desc != nullptr && m < desc->count; ++m) {
        match = equalsNoCase(desc->members[m].name, name);
        if (match) memid = desc->members[m].id;
      }
      if (!match) continue;
      // Cannot fail here: the index is below count() and no vtable form is asked for. Each entry
      // carries a reference that the caller must release.
      info(i, false, &infos[found]);
      memids[found++] = memid;
    }
    *count = found;
    return S_OK;
  }
  void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

 private:
  // For a library of one interface, desc_.interfaces points at this member, so the object must not
  // be copied or moved.
  const InterfaceDesc* alone_ = nullptr;
  TypeLibDesc desc_;
};

// Placed after TypeLib because it needs the complete class. lib_ takes a reference of its own, so
// the creator may drop its own at once.
TypeInfo::TypeInfo(TypeLib* lib, UINT index, bool vtableForm)
    : lib_(lib), index_(index), interface_(lib->interfaceAt(index)), coclass_(lib->coclassAt(index)),
      vtableForm_(vtableForm) {}

// The first row with the id wins, so a property with get and put rows is answered by whichever is
// listed first. For a coclass the loop never starts and the result is null.
const MemberDesc* TypeInfo::memberOf(MEMBERID memid) const {
  for (size_t m = 0; interface_ != nullptr && m < interface_->count; ++m) {
    if (interface_->members[m].id == memid) return &interface_->members[m];
  }
  return nullptr;
}

HRESULT TypeInfo::GetTypeAttr(TYPEATTR** attr) {
  if (attr == nullptr) return E_POINTER;
  // Zeroes the structure, so fields that are not set below read as 0. ReleaseTypeAttr deletes it.
  auto* a = new TYPEATTR{};
  const TypeLibDesc& lib = lib_->desc();
  a->lcid = 0;
  a->memidConstructor = MEMBERID_NIL;
  a->memidDestructor = MEMBERID_NIL;
  a->cbSizeInstance = kPointer;
  a->cbAlignment = alignof(void*);
  a->wMajorVerNum = lib.major;
  a->wMinorVerNum = lib.minor;
  a->tdescAlias.vt = VT_EMPTY;
  if (coclass_ != nullptr) {
    a->guid = *coclass_->clsid;
    a->typekind = TKIND_COCLASS;
    a->cImplTypes = static_cast<WORD>(coclass_->count);
    a->wTypeFlags = TYPEFLAG_FCANCREATE;
  } else {
    a->guid = *interface_->iid;
    a->cFuncs = static_cast<WORD>(interface_->count);
    if (vtableForm_) {
      a->typekind = TKIND_INTERFACE;
      // Inherited slots plus one per table row: ITallyEvents has 3 + 1 slots, 32 bytes with 8-byte
      // pointers.
      a->cbSizeVft = static_cast<WORD>(((interface_->custom ? kIUnknownSlots : kIDispatchSlots) + interface_->count) * kPointer);
    } else {
      a->typekind = TKIND_DISPATCH;
      // Members of the dispatch form are reached through Invoke, so only IDispatch's own slots
      // count.
      a->cbSizeVft = kIDispatchSlots * kPointer;
    }
    if (!interface_->custom) a->wTypeFlags = TYPEFLAG_FDISPATCHABLE;
    if (interface_->dual) a->wTypeFlags |= TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION;
  }
  *attr = a;
  return S_OK;
}

// Describes the row at `index`, which is a table position and not a member id. Scale, with two
// parameters and an R8 result, has three parameters and returns HRESULT in the vtable form; in the
// dispatch form it has two and returns R8. One of them counts as optional in both.
HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC** desc) {
  if (desc == nullptr) return E_POINTER;
  *desc = nullptr;
  if (interface_ == nullptr || index >= interface_->count) return TYPE_E_ELEMENTNOTFOUND;
  const MemberDesc& m = interface_->members[index];
  const bool retval = vtableForm_ && m.result != VT_EMPTY;
  const size_t count = m.paramCount + (retval ? 1 : 0);
  auto* block = new FuncBlock{};
  // Sized once before anything is filled in, so the data() pointer handed out below stays valid.
  block->params.resize(count);
  // The extra 2 leave room for the result type of the dispatch form, which is described even when
  // there are no parameters.
  block->pointees.reserve(2 * count + 2);  // at most two levels each (a pointer to an array)
  int16_t optional = 0;
  for (uint16_t p = 0; p < m.paramCount; ++p) {
    block->params[p].tdesc = typeOf(m.params[p].type, block->pointees);
    block->params[p].paramdesc.wParamFlags = m.params[p].flags;
    if (m.params[p].flags & PARAMFLAG_FOPT) ++optional;
  }
  FUNCDESC& f = block->desc;
  if (retval) {
    // The result becomes a trailing out pointer, since the function's own return value is taken by
    // the HRESULT.
    block->params.back().tdesc = typeOf(VT_BYREF | m.result, block->pointees);
    block->params.back().paramdesc.wParamFlags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
  }
  f.memid = m.id;
  f.lprgelemdescParam = count != 0 ? block->params.data() : nullptr;
  f.invkind = static_cast<INVOKEKIND>(m.kind);
  f.callconv = CC_STDCALL;
  f.cParams = static_cast<int16_t>(count);
  f.cParamsOpt = optional;
  if (vtableForm_) {
    f.funckind = FUNC_PUREVIRTUAL;
    // The row's position gives the slot, so rows must stand in vtable order. Changed, row 0 of a
    // custom interface, gets (3 + 0) * 8 = 24 with 8-byte pointers.
    f.oVft = static_cast<int16_t>(((interface_->custom ? kIUnknownSlots : kIDispatchSlots) + index) * kPointer);
    f.elemdescFunc.tdesc.vt = VT_HRESULT;
  } else {
    f.funckind = FUNC_DISPATCH;
    f.elemdescFunc.tdesc = typeOf(m.result == VT_EMPTY ? static_cast<VARTYPE>(VT_VOID) : m.result, block->pointees);
  }
  *desc = &block->desc;
  return S_OK;
}

// Gives the member's name first and then its parameters, as far as `max` allows: id 2 of ITally
// with a `max` of 2 yields "Split" and "text". The caller frees the strings. A `max` of 0 succeeds
// with a count of 0.
HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* names, UINT max, UINT* count) {
  if (names == nullptr || count == nullptr) return E_INVALIDARG;
  *count = 0;
  const MemberDesc* m = memberOf(memid);
  if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
  if (max > 0) names[(*count)++] = SysAllocString(m->name);
  for (uint16_t p = 0; p < m->paramCount && *count < max; ++p) names[(*count)++] = SysAllocString(m->params[p].name);
  return S_OK;
}

HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* ref) {
  if (ref == nullptr) return E_POINTER;
  *ref = 0;
  if (coclass_ != nullptr) {
    if (index >= coclass_->count) return TYPE_E_ELEMENTNOTFOUND;
    // A coclass's reference is the type index of the listed interface, so Tally's entry 1 gives 1
    // for ITallyEvents.
    const int64_t at = lib_->indexOf(coclass_->interfaces[index].interface);
    if (at < 0) return TYPE_E_ELEMENTNOTFOUND;
    *ref = static_cast<HREFTYPE>(at);
    return S_OK;
  }
  // Index -1 is how a caller goes from the dispatch form of a dual interface to its vtable form.
  // ITally at index 0 gives 0x80000000, which GetRefTypeInfo takes apart again.
  if (index != static_cast<UINT>(-1) || !interface_->dual || vtableForm_) return TYPE_E_ELEMENTNOTFOUND;
  *ref = kVtableForm | index_;
  return S_OK;
}

HRESULT TypeInfo::GetImplTypeFlags(UINT index, int32_t* flags) {
  if (flags == nullptr) return E_POINTER;
  *flags = 0;
  if (coclass_ == nullptr || index >= coclass_->count) return TYPE_E_ELEMENTNOTFOUND;
  *flags = coclass_->interfaces[index].flags;
  return S_OK;
}

HRESULT TypeInfo::GetIDsOfNames(const char16_t* const* names, UINT count, MEMBERID* memids) {
  if (interface_ != nullptr) return dispatchGetIDsOfNames(*interface_, names, count, memids);
  if (names == nullptr || memids == nullptr || count == 0) return E_INVALIDARG;
  // A coclass has no members, so every id is cleared before the failure is returned.
  for (UINT n = 0; n < count; ++n) memids[n] = MEMBERID_NIL;
  return DISP_E_UNKNOWNNAME;
}

// Leaves the call to the instance's own IDispatch instead of running the table's handlers.
// `instance` is cast without a check, so it must really be an IUnknown pointer.
HRESULT TypeInfo::Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepInfo, UINT* argErr) {
  // Neither a coclass nor a custom interface has members that can be invoked by id.
  if (interface_ == nullptr || interface_->custom) return DISP_E_MEMBERNOTFOUND;
  if (instance == nullptr) return E_INVALIDARG;
  ComPtr<IDispatch> dispatch;
  if (FAILED(static_cast<IUnknown*>(instance)->QueryInterface(IID_IDispatch, dispatch.putVoid())))
    return DISP_E_MEMBERNOTFOUND;
  return dispatch->Invoke(memid, IID_NULL, 0, flags, params, result, excepInfo, argErr);
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, uint32_t* helpContext, BSTR* helpFile) {
  const char16_t* n = TypeLib::nameOf(interface_, coclass_);
  const char16_t* h = TypeLib::helpOf(interface_, coclass_);
  // MEMBERID_NIL asks for the type's own name and help.
  if (memid != MEMBERID_NIL) {
    const MemberDesc* m = memberOf(memid);
    if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    n = m->name;
    h = m->help;
  }
  if (name != nullptr) *name = textOrNull(n);
  if (doc != nullptr) *doc = textOrNull(h);
  if (helpContext != nullptr) *helpContext = 0;
  if (helpFile != nullptr) *helpFile = nullptr;
  return S_OK;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
  // The top bit picks the form and the rest is the type index; info() rejects an index out of
  // range or a form the type lacks.
  return lib_->info(ref & ~kVtableForm, (ref & kVtableForm) != 0, info);
}

HRESULT TypeInfo::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (coclass_ == nullptr) return TYPE_E_WRONGTYPEKIND;
  // Creation goes by class id through the class registry, so the class must be registered even if
  // its code is in this process.
  return CoCreateInstance(*coclass_->clsid, outer, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, iid, object);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  if (lib == nullptr) return E_POINTER;
  *lib = ComPtr<ITypeLib>(lib_.get()).detach();
  if (index != nullptr) *index = index_;
  return S_OK;
}

// ---- Registration -------------------------------------------------------------------------------

std::u16string libKey(const TypeLibDesc& desc) { return u"TypeLib\\" + guidText(*desc.libid); }

// Both numbers are written in hexadecimal, as type library keys require: version 10.16 becomes
// "a.10". The longest text, "ffff.ffff", fits the buffer with its terminator.
std::u16string versionText(WORD major, WORD minor) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x.%x", major, minor);
  return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

// Both calls report success as 0, and the write is skipped if the key could not be created.
bool setDefault(const std::u16string& path, std::u16string_view value) {
  RegKey key;
  return key.create(RegKey(RegRoot::ClassesRoot), path) == 0 && key.setString(u"", value) == 0;
}

}  // namespace

HRESULT createTypeLib(const TypeLibDesc& desc, ITypeLib** lib) {
  if (lib == nullptr) return E_POINTER;
  *lib = new TypeLib(desc);
  return S_OK;
}

HRESULT typeInfoOfInterface(const InterfaceDesc& desc, const TypeLibDesc* lib, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  // Without a library the interface gets one of its own, where its index is 0. `made` lets go on
  // return, and the TypeInfo's reference then keeps the library alive.
  ComPtr<TypeLib> made = ComPtr<TypeLib>::adopt(lib != nullptr ? new TypeLib(*lib) : new TypeLib(desc));
  const int64_t index = made->indexOf(&desc);
  // Reached when the given library does not list the interface.
  if (index < 0) return TYPE_E_ELEMENTNOTFOUND;
  return made->info(static_cast<size_t>(index), false, info);
}

// Writes the help text under TypeLib\{id}\{version}, and below it the file for language 0, the
// flags and the folder. The chain stops at the first failure, and keys already written stay.
HRESULT registerTypeLib(const TypeLibDesc& desc, std::u16string_view libraryFile) {
  const std::u16string version = libKey(desc) + u"\\" + versionText(desc.major, desc.minor);
  const std::u16string file(libraryFile);
  const std::u16string folder = std::filesystem::path(file).parent_path().u16string();
  const bool ok = setDefault(version, desc.help != nullptr ? desc.help : u"") &&
                  setDefault(version + u"\\0\\win32", file) && setDefault(version + u"\\FLAGS", u"0") &&
                  setDefault(version + u"\\HELPDIR", folder);
  return ok ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT unregisterTypeLib(const TypeLibDesc& desc) {
  RegKey lib;
  // A library key that cannot be opened counts as not registered, so unregistering twice succeeds.
  if (lib.open(RegKey(RegRoot::ClassesRoot), libKey(desc)) != 0) return S_OK;
  // Removes this version only, since other versions may share the library's key.
  const RegStatus status = lib.deleteKey(versionText(desc.major, desc.minor), RegDeleteMode::WithSubkeys);
  // Status 2 is accepted like 0, so the check for remaining versions still runs.
  if (status != 0 && status != 2) return REGDB_E_WRITEREGDB;
  std::u16string other;
  if (lib.enumKey(0, &other) != 0) {  // no other version left
    // The result is not checked: a parent key left behind does not make the call fail.
    RegKey(RegRoot::ClassesRoot).deleteKey(libKey(desc), RegDeleteMode::WithSubkeys);
  }
  return S_OK;
}

}  // namespace platform::com
