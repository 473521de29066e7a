// The containers of tag objects: the parts of dotted names by element name, indexed names by index.
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "platform/text/ustring.h"
#include "scripts/variables/descriptions.h"
#include "scripts/variables/pallact.h"

namespace pallact {
namespace {

// Stored objects, each holding one reference; a key stored again replaces its object.
class Elements {
 public:
  // The map's pointer keeps a reference of its own, and storing over a key releases the object
  // held before.
  void Put(std::u16string key, IDispatch* element) { map_[std::move(key)] = ComPtr<IDispatch>(element); }
  // The object of `key` with one added reference, else `missing`.
  HRESULT Get(const std::u16string& key, IDispatch** element, HRESULT missing) const {
    if (element == nullptr) return E_POINTER;
    *element = nullptr;
    // The result is already null here, so a failed lookup hands back no stale pointer. On success,
    // copying the ComPtr adds the reference and detach gives it to the caller, who has to release
    // it.
    const auto found = map_.find(key);
    if (found == map_.end()) return missing;
    *element = ComPtr<IDispatch>(found->second).detach();
    return S_OK;
  }

 private:
  std::map<std::u16string, ComPtr<IDispatch>> map_;
};

// The custom interface fills the object and the dual one reads it through IDispatch. AddElement
// and Element both upper-case the name, so "Pump" and "PUMP" are one key and the object stored
// later stays.
class Container final : public ComObject<Container, StandardDispatch<Container, IZXF_DualVariableContainer>,
                                         scriptcomp::IZXF_VariableContainer> {
 public:
  static const InterfaceDesc& kDispatch;
  static const TypeLibDesc& kTypeLib;

  HRESULT AddElement(BSTR name, IDispatch* element) override {
    if (element == nullptr) return E_FAIL;
    elements_.Put(platform::toUpper(bstrView(name)), element);
    return S_OK;
  }
  HRESULT Element(BSTR name, IDispatch** element) override {
    return elements_.Get(platform::toUpper(bstrView(name)), element, scriptcomp::kErrNoElement);
  }

 private:
  Elements elements_;
};

const InterfaceDesc& Container::kDispatch = kDualContainerDesc;
const TypeLibDesc& Container::kTypeLib = pallact::kTypeLib;

std::u16string KeyOf(int32_t first) { return platform::toText(first); }
// The comma keeps the pair 1, 2 ("1,2") apart from the single index 12 ("12").
std::u16string KeyOf(int32_t first, int32_t second) { return platform::toText(first) + u',' + platform::toText(second); }

// An index argument as a whole number; nothing for a real that names no element (NaN, infinities,
// negatives, past the 32-bit range). Types that are no number give -1.
std::optional<int32_t> IndexOf(const VARIANT& given) {
  // An argument may arrive as a reference to another VARIANT; one level is followed.
  const VARIANT* v = given.vt == (VT_BYREF | VT_VARIANT) && given.pvarVal != nullptr ? given.pvarVal : &given;
  double real = 0.0;
  switch (v->vt) {
    case VT_I2: return v->iVal;
    case VT_I4: return v->lVal;
    // A COM True is stored as -1, so it is mapped to 1 here instead of being taken as a number.
    case VT_BOOL: return v->boolVal != 0 ? 1 : 0;
    case VT_R4: real = v->fltVal; break;
    case VT_R8: real = v->dblVal; break;
    default: return -1;
  }
  // The sign is tested before the cut: -0.5 would otherwise become 0 and find element 0.
  if (!std::isfinite(real) || real < 0.0) return std::nullopt;
  const double whole = std::trunc(real);
  // The whole part is compared, so 2147483647.9 still fits. The test has to precede the cast,
  // which is undefined for values outside the 32-bit range.
  if (whole > 2147483647.0) return std::nullopt;
  return static_cast<int32_t>(whole);
}

bool Missing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

class Array final
    : public ComObject<Array, StandardDispatch<Array, IZXF_DualVariableArray>, scriptcomp::IZXF_VariableArray> {
 public:
  static const InterfaceDesc& kDispatch;
  static const TypeLibDesc& kTypeLib;

  // "3" or "1, 2": each part read as the C runtime's text-to-integer reads it.
  HRESULT AddIndex(BSTR index, IDispatch* element) override {
    if (element == nullptr) return E_FAIL;
    const std::u16string_view text = bstrView(index);
    if (text.empty() || text[0] < u'0' || text[0] > u'9') return E_FAIL;
    const size_t comma = text.find(u',');
    // Keys are rebuilt from the parsed numbers, so "01, 2" is stored as "1,2", the form that Index
    // asks for.
    elements_.Put(comma == std::u16string_view::npos
                      ? KeyOf(platform::parseInt32(text).value)
                      : KeyOf(platform::parseInt32(text.substr(0, comma)).value,
                              platform::parseInt32(text.substr(comma + 1)).value),
                  element);
    return S_OK;
  }
  HRESULT Index(VARIANT index1, VARIANT index2, IDispatch** element) override {
    if (element == nullptr) return E_POINTER;
    *element = nullptr;
    const std::optional<int32_t> first = IndexOf(index1);
    if (!first) return scriptcomp::kErrNoIndex;
    // An omitted second argument is recognised before IndexOf sees it: IndexOf gives -1 for
    // VT_ERROR, and the key for index 3 would become "3,-1" instead of "3".
    if (Missing(index2)) return elements_.Get(KeyOf(*first), element, scriptcomp::kErrNoIndex);
    const std::optional<int32_t> second = IndexOf(index2);
    if (!second) return scriptcomp::kErrNoIndex;
    return elements_.Get(KeyOf(*first, *second), element, scriptcomp::kErrNoIndex);
  }

 private:
  Elements elements_;
};

const InterfaceDesc& Array::kDispatch = kDualArrayDesc;
const TypeLibDesc& Array::kTypeLib = pallact::kTypeLib;

HRESULT Dispatched(HRESULT hr, VARIANT* result) {
  // The type is set on success only. After a failed lookup pdispVal is null, and the result must
  // not claim to hold an object.
  if (SUCCEEDED(hr)) result->vt = VT_DISPATCH;
  return hr;
}

const ParamDesc kElementParams[] = {{u"bstrElementName", VT_BSTR}};
// The cast from void* is right only when the dispatcher passes the address of the Container
// itself, not that of one of its interface bases.
const MemberDesc kContainerMembers[] = {
    {kDispidElement, u"Element", MemberKind::Method, kElementParams, 1, VT_DISPATCH,
     [](void* o, VARIANT* a, VARIANT* r) {
       return Dispatched(static_cast<Container*>(o)->Element(a[0].bstrVal, &r->pdispVal), r);
     },
     u"method Element"},
};
const ParamDesc kAddElementParams[] = {{u"bstrElementName", VT_BSTR}, {u"pIDisp", VT_DISPATCH}};
// The entry has no invoker: Container dispatches through kDualContainerDesc, and AddElement is
// reached as a virtual call on the custom interface.
const MemberDesc kAddElementMembers[] = {
    {1, u"AddElement", MemberKind::Method, kAddElementParams, 2, VT_EMPTY, nullptr, u"method AddElement"},
};

const ParamDesc kIndexParams[] = {{u"index1", VT_VARIANT}, {u"index2", VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOPT}};
const MemberDesc kArrayMembers[] = {
    {kDispidIndex, u"Index", MemberKind::Method, kIndexParams, 2, VT_DISPATCH,
     [](void* o, VARIANT* a, VARIANT* r) { return Dispatched(static_cast<Array*>(o)->Index(a[0], a[1], &r->pdispVal), r); },
     u"method Index"},
};
const ParamDesc kAddIndexParams[] = {{u"bstrIndex", VT_BSTR}, {u"pIDisp", VT_DISPATCH}};
const MemberDesc kAddIndexMembers[] = {
    {1, u"AddIndex", MemberKind::Method, kAddIndexParams, 2, VT_EMPTY, nullptr, u"method AddIndex"},
};

}  // namespace

const InterfaceDesc kDualContainerDesc{&scriptcomp::IID_IZXF_DualVariableContainer, u"IZXF_DualVariableContainer",
                                       kContainerMembers, std::size(kContainerMembers), true,
                                       u"IZXF_DualVariableContainer Interface"};
const InterfaceDesc kContainerDesc{&scriptcomp::IID_IZXF_VariableContainer, u"IZXF_VariableContainer",
                                   kAddElementMembers, std::size(kAddElementMembers), false,
                                   u"IZXF_VariableContainer Interface", true};
const InterfaceDesc kDualArrayDesc{&scriptcomp::IID_IZXF_DualVariableArray, u"IZXF_DualVariableArray", kArrayMembers,
                                   std::size(kArrayMembers), true, u"IZXF_DualVariableArray Interface"};
const InterfaceDesc kArrayDesc{&scriptcomp::IID_IZXF_VariableArray, u"IZXF_VariableArray", kAddIndexMembers,
                               std::size(kAddIndexMembers), false, u"IZXF_VariableArray Interface", true};

// The query in makeObject adds the caller's reference before the local pointer drops the first
// one. For an iid the object does not serve, that drop ends the object and the caller gets the
// failure.
HRESULT createContainer(REFIID iid, void** object) { return makeObject<Container>(iid, object); }
HRESULT createArray(REFIID iid, void** object) { return makeObject<Array>(iid, object); }

}  // namespace pallact
