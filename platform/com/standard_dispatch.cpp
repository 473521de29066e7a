/*
 * Turns a late-bound call into a direct one, using static member tables. Names are resolved to
 * ids; an invocation then picks the member by id and flags, sorts the caller's reversed arguments
 * into declared order and coerces each into a slot. The slots own temporary values, while the
 * member's function gets plain copies. On success out values and the result move to the caller; on
 * failure the thread's error information fills the exception record. A separate function builds an
 * enumerator over copied VARIANTs.
 */
#include "platform/com/standard_dispatch.h"

#include <cstddef>
#include <memory_resource>
#include <vector>

#include "platform/com/enumerator.h"
#include "platform/com/errorinfo.h"
#include "platform/text/ustring.h"

namespace platform::com {
namespace {

bool isMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// Once a put flag is set, only a put or putref member whose own bit was asked for can match.
// Otherwise a property get is only remembered, and the search goes on in case a method follows.
const MemberDesc* findMember(const InterfaceDesc& desc, DISPID id, WORD flags) {
  const MemberDesc* found = nullptr;
  for (size_t i = 0; i < desc.count; ++i) {
    const MemberDesc& m = desc.members[i];
    if (m.id != id) continue;
    const auto kind = static_cast<WORD>(m.kind);
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (kind & flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return &m;
    } else if (kind & flags) {
      // A method wins over a property get of the same id when both are asked for.
      if (m.kind == MemberKind::Method) return &m;
      found = &m;
    }
  }
  return found;
}

// One argument ready for the call, and where an out value goes back to.
struct ArgumentSlot {
  VARIANT value;          // what the call receives
  VARIANT storage;        // an out value's storage when the caller passed a by-ref VARIANT
  VARIANT* backTo = nullptr;
  ~ArgumentSlot() {
    // A by-ref value points at the caller's variable or at storage below, so it owns nothing
    // itself; clearing storage is enough.
    if (!(value.vt & VT_BYREF)) VariantClear(&value);
    VariantClear(&storage);
  }
};

// Whether a value of the kind is complete in itself (a number, a date, a truth value).
bool ownsNothing(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BOOL: case VT_DECIMAL:
      return true;
    default:
      return false;
  }
}

// The zero value of a declared type.
VARIANT zeroOf(VARTYPE vt) {
  VARIANT v;
  VARIANT empty;
  // Converting an empty VARIANT gives the typed zero, such as 0 for VT_I4. Types it cannot convert
  // to come back as VT_EMPTY.
  if (vt != VT_EMPTY && FAILED(VariantChangeType(&v, &empty, 0, vt))) VariantInit(&v);
  return v;
}

HRESULT prepare(const ParamDesc& param, const VARIANT* arg, ArgumentSlot& slot) {
  if (param.flags & PARAMFLAG_FOUT || (param.type & VT_BYREF)) {
    const VARTYPE base = param.type & ~VT_BYREF;
    if (arg == nullptr || isMissing(*arg)) {
      if (!(param.flags & PARAMFLAG_FOPT)) return DISP_E_PARAMNOTOPTIONAL;
      slot.storage = zeroOf(base);
      slot.value.vt = param.type;
      slot.value.byref = &slot.storage.llVal;
      return S_OK;
    }
    if (arg->vt == param.type) {
      slot.value = *arg;  // the caller's storage itself
      return S_OK;
    }
    if (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal != nullptr) {
      // The current value goes in as well, but failing to convert it is no error: for a VT_BYREF |
      // VT_I4 parameter and a VARIANT holding the text "abc", the call sees 0, and the VARIANT
      // becomes a VT_I4 afterwards.
      const HRESULT hr = VariantChangeType(&slot.storage, arg->pvarVal, 0, base);
      if (FAILED(hr)) slot.storage = zeroOf(base);
      slot.value.vt = param.type;
      slot.value.byref = base == VT_VARIANT ? static_cast<void*>(&slot.storage) : &slot.storage.llVal;
      slot.backTo = arg->pvarVal;
      return S_OK;
    }
    // Anything else is refused: a plain VT_I4, for example, gives the call nowhere to write.
    return DISP_E_TYPEMISMATCH;
  }
  if (arg == nullptr || isMissing(*arg)) {
    if (!(param.flags & PARAMFLAG_FOPT)) return DISP_E_PARAMNOTOPTIONAL;
    if (param.type == VT_VARIANT) {
      slot.value.vt = VT_ERROR;
      slot.value.scode = DISP_E_PARAMNOTFOUND;
    } else {
      slot.value = zeroOf(param.type);
    }
    return S_OK;
  }
  if (param.type == VT_VARIANT) return VariantCopyInd(&slot.value, arg);
  // A bitwise copy will do only for these types: strings and interface pointers would be freed by
  // the slot's destructor while the caller still holds them.
  if (arg->vt == param.type && ownsNothing(param.type)) {
    slot.value = *arg;  // already what the call takes
    return S_OK;
  }
  return VariantChangeType(&slot.value, arg, 0, param.type);
}

void fillException(EXCEPINFO* excepInfo, HRESULT hr) {
  ComPtr<IErrorInfo> info;
  // GetErrorInfo takes the error object off the thread, so it runs even without an EXCEPINFO;
  // otherwise a later caller could pick up this error.
  GetErrorInfo(0, info.put());
  if (excepInfo == nullptr) return;
  *excepInfo = EXCEPINFO{};
  excepInfo->scode = hr;
  if (info) {
    info->GetSource(&excepInfo->bstrSource);
    info->GetDescription(&excepInfo->bstrDescription);
  }
}

}  // namespace

HRESULT dispatchGetIDsOfNames(const InterfaceDesc& desc, const char16_t* const* names, UINT count, DISPID* dispids) {
  if (names == nullptr || dispids == nullptr || count == 0) return E_INVALIDARG;
  HRESULT hr = S_OK;
  const MemberDesc* member = nullptr;
  for (size_t i = 0; i < desc.count; ++i) {
    if (names[0] != nullptr && equalsNoCase(desc.members[i].name, names[0])) {
      member = &desc.members[i];
      break;
    }
  }
  dispids[0] = member != nullptr ? member->id : DISPID_UNKNOWN;
  if (member == nullptr) hr = DISP_E_UNKNOWNNAME;
  for (UINT n = 1; n < count; ++n) {
    dispids[n] = DISPID_UNKNOWN;
    for (uint16_t p = 0; member != nullptr && p < member->paramCount; ++p) {
      // A parameter's id is its position: for a member Add of id 1 with parameters a and b, the
      // names Add and b give 1 and 1.
      if (names[n] != nullptr && equalsNoCase(member->params[p].name, names[n])) dispids[n] = p;
    }
    if (dispids[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT dispatchInvoke(const InterfaceDesc& desc, void* object, DISPID id, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  DISPPARAMS none;
  if (params == nullptr) params = &none;
  if ((params->cArgs != 0 && params->rgvarg == nullptr) || params->cNamedArgs > params->cArgs ||
      (params->cNamedArgs != 0 && params->rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }
  const MemberDesc* member = desc.custom ? nullptr : findMember(desc, id, flags);
  if (member == nullptr || member->call == nullptr) return DISP_E_MEMBERNOTFOUND;
  const bool put = member->kind == MemberKind::PropertyPut || member->kind == MemberKind::PropertyPutRef;

  // Each parameter's argument, or null when not given.
  const uint16_t count = member->paramCount;
  // The call's working storage: on the stack for the usual few parameters.
  std::byte stack[2048];
  std::pmr::monotonic_buffer_resource arena(stack, sizeof stack);
  std::pmr::vector<const VARIANT*> given(count, nullptr, &arena);
  std::pmr::vector<UINT> indexOf(count, 0, &arena);  // the argument's index in rgvarg
  const UINT positional = params->cArgs - params->cNamedArgs;
  if (put) {
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT || count == 0)
      return params->cNamedArgs == 0 ? DISP_E_PARAMNOTOPTIONAL : DISP_E_BADPARAMCOUNT;
    // The value put is the last declared parameter but comes first in rgvarg. For Item(i) = v,
    // rgvarg is {v, i}: v goes to given[1] here and i to given[0] in the positional loop below.
    given[count - 1] = &params->rgvarg[0];
    indexOf[count - 1] = 0;
    if (positional > static_cast<UINT>(count - 1)) return DISP_E_BADPARAMCOUNT;
  } else {
    for (UINT n = 0; n < params->cNamedArgs; ++n) {
      const DISPID p = params->rgdispidNamedArgs[n];
      if (p < 0 || p >= count || given[p] != nullptr) {
        if (argErr != nullptr) *argErr = n;
        return DISP_E_PARAMNOTFOUND;
      }
      given[p] = &params->rgvarg[n];
      indexOf[p] = n;
    }
    UINT inputs = 0;
    for (uint16_t p = 0; p < count; ++p) inputs += (member->params[p].flags & PARAMFLAG_FRETVAL) ? 0 : 1;
    if (positional > inputs) return DISP_E_BADPARAMCOUNT;
  }
  // Positional arguments are read from the back: with cArgs 3 and one named, k = 0 takes rgvarg[2]
  // and k = 1 takes rgvarg[1], leaving rgvarg[0] to the named one.
  for (UINT k = 0; k < positional; ++k) {
    if (given[k] != nullptr) {
      if (argErr != nullptr) *argErr = params->cArgs - 1 - k;
      return DISP_E_PARAMNOTFOUND;  // named and positional at once
    }
    given[k] = &params->rgvarg[params->cArgs - 1 - k];
    indexOf[k] = params->cArgs - 1 - k;
  }

  // Sized once and never grown, because a by-ref value may point into its own slot's storage. args
  // holds shallow copies, which the slots free.
  std::pmr::vector<ArgumentSlot> slots(count, &arena);
  std::pmr::vector<VARIANT> args(count, &arena);
  for (uint16_t p = 0; p < count; ++p) {
    const HRESULT hr = prepare(member->params[p], given[p], slots[p]);
    if (FAILED(hr)) {
      if (argErr != nullptr && given[p] != nullptr) *argErr = indexOf[p];
      return hr;
    }
    args[p] = slots[p].value;
  }

  VARIANT value;
  // Clears any older error, so that fillException reports only what this call sets.
  SetErrorInfo(0, nullptr);
  const HRESULT hr = member->call(object, args.data(), &value);
  if (FAILED(hr)) {
    VariantClear(&value);
    fillException(excepInfo, hr);
    return DISP_E_EXCEPTION;
  }
  for (uint16_t p = 0; p < count; ++p) {
    // The storage's content moves to the caller's VARIANT, and VariantInit then keeps the slot's
    // destructor from freeing it a second time.
    if (slots[p].backTo != nullptr) {
      VariantClear(slots[p].backTo);
      *slots[p].backTo = slots[p].storage;
      VariantInit(&slots[p].storage);
    }
  }
  if (result != nullptr) {
    VariantClear(result);
    *result = value;
  } else {
    VariantClear(&value);
  }
  return S_OK;
}

// ---- The enumerator ------------------------------------------------------------------------------

namespace {

struct VariantItem {
  static HRESULT copy(VARIANT& to, const VARIANT& from) {
    // VariantCopy clears its target first, so a target with undefined content has to be
    // initialised before.
    VariantInit(&to);
    return VariantCopy(&to, &from);
  }
  static void clear(VARIANT& item) { VariantClear(&item); }
};

}  // namespace

HRESULT makeVariantEnumerator(const VARIANT* values, size_t count, IEnumVARIANT** enumerator) {
  if (enumerator == nullptr || (values == nullptr && count != 0)) return E_INVALIDARG;
  *enumerator = nullptr;
  std::vector<VARIANT> items(count);
  for (size_t i = 0; i < count; ++i) {
    const HRESULT hr = VariantCopy(&items[i], &values[i]);
    if (FAILED(hr)) {
      // The vector does not clear VARIANTs itself, so the copies made before the failure are freed
      // here.
      for (size_t k = 0; k < i; ++k) VariantClear(&items[k]);
      return hr;
    }
  }
  return SnapshotEnumerator<IEnumVARIANT, VARIANT, VariantItem>::make(std::move(items), enumerator);
}

}  // namespace platform::com
