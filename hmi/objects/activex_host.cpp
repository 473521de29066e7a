/*
 * Turns a script's request, a member name with a code and parameter records, into IDispatch calls
 * on a hosted control. The functions in activex look members up in type information, build the
 * arguments and invoke; the window class owns the control, the kept bindings and the registration
 * with the main window. HandleRequest takes a kept binding or walks a dotted path, then hands
 * object and binding to one of three invoke functions. A member has to be resolved first, because
 * its binding supplies the dispatch id and the types the arguments are changed to.
 */
#include "hmi/objects/activex_host.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/tags/tag_requests.h"
#include "platform/com/bstr.h"
#include "platform/com/classes.h"
#include "platform/com/typeinfo.h"
#include "platform/gdi/device_context.h"
#include "platform/window/window.h"

namespace hmi {

using namespace platform::com;

namespace activex {

namespace {

constexpr LCID kResolveLocale = 1024;
constexpr LCID kInvokeLocale = 0x800;
// The names GetNames gives: the member's and its parameters'.
constexpr UINT kNamesAsked = 21;

// Frees what a failed Invoke left in the exception record.
void ClearException(EXCEPINFO& info) {
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  info = EXCEPINFO{};
}

// Invoke with the request's locale and no interface id; exceptions out of the control count as failure.
bool Invoke(IDispatch& object, DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result) {
  EXCEPINFO exception;
  UINT argError = 0;
  HRESULT hr = E_FAIL;
  try {
    hr = object.Invoke(id, IID_NULL, kInvokeLocale, flags, &params, result, &exception, &argError);
  } catch (...) {
    hr = E_FAIL;
  }
  // Runs after success too, so strings the control left in the record are freed either way.
  ClearException(exception);
  return SUCCEEDED(hr);
}

// The type a parameter is changed to: its declared type, or for a pointer the type it points at.
VARTYPE DeclaredType(const TYPEDESC& type) {
  // Follows one level only: a pointer to VT_I4 gives VT_I4, while a pointer to a pointer gives
  // VT_PTR.
  if (type.vt == VT_PTR && type.lptdesc != nullptr) return type.lptdesc->vt;
  return type.vt;
}

// The object's type information, or that of the interface its type refers to when that has more functions.
ComPtr<ITypeInfo> TypeInfoOf(IDispatch& object) {
  ComPtr<ITypeInfo> info;
  if (FAILED(object.GetTypeInfo(0, kResolveLocale, info.put())) || !info) return nullptr;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr)) || attr == nullptr) return nullptr;
  // The attributes belong to the type information and go back to it, so the count is copied out
  // before the release.
  const WORD functions = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  HREFTYPE ref = 0;
  ComPtr<ITypeInfo> referred;
  // Index -1 asks a dual interface for its other description. A failure here only means that the
  // first type information is used, as it is when both have equally many functions.
  if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref)) &&
      SUCCEEDED(info->GetRefTypeInfo(ref, referred.put())) && referred) {
    TYPEATTR* referredAttr = nullptr;
    if (SUCCEEDED(referred->GetTypeAttr(&referredAttr)) && referredAttr != nullptr) {
      const bool more = referredAttr->cFuncs > functions;
      referred->ReleaseTypeAttr(referredAttr);
      if (more) return referred;
    }
  }
  return info;
}

// The member's own name (the first that GetNames gives).
std::u16string NameOf(ITypeInfo& info, MEMBERID id) {
  BSTR names[kNamesAsked] = {};
  UINT count = 0;
  std::u16string name;
  if (SUCCEEDED(info.GetNames(id, names, kNamesAsked, &count)) && count > 0) name = bstrView(names[0]);
  // The caller owns the strings GetNames returns, so the parameter names are freed along with the
  // member's. The minimum keeps the loop inside the array.
  for (UINT i = 0; i < std::min(count, kNamesAsked); ++i) SysFreeString(names[i]);
  return name;
}

}  // namespace

// Searches the functions in order and binds the first whose name matches, whatever its invoke
// kind. A property listed once for get and once for put is therefore bound through the earlier
// entry.
bool ResolveMember(IDispatch& object, std::u16string_view name, ActiveXBinding& binding) {
  ComPtr<ITypeInfo> info;
  try {
    info = TypeInfoOf(object);
  } catch (...) {
    return false;
  }
  if (!info) return false;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr)) || attr == nullptr) return false;
  const WORD functions = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  // The layer's type information describes no variables: members are functions only.
  for (UINT i = 0; i < functions; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(i, &desc)) || desc == nullptr) continue;
    if (NameOf(*info.get(), desc->memid) != name) {
      info->ReleaseFuncDesc(desc);
      continue;
    }
    binding.name = std::u16string(name);
    binding.dispatchId = desc->memid;
    binding.kind = desc->invkind;
    bool bound = true;
    if (desc->invkind == INVOKE_FUNC) {
      // On this refusal name, id and kind are already written, so a caller may use the binding
      // only when the result is true.
      if (desc->cParams > kActiveXMaxParameters) {
        bound = false;
      } else {
        binding.parameterCount = std::max<int32_t>(desc->cParams, 0);
        std::fill(std::begin(binding.parameterTypes), std::end(binding.parameterTypes), VARTYPE{VT_EMPTY});
        for (int32_t p = 0; p < binding.parameterCount; ++p) {
          binding.parameterTypes[p] = DeclaredType(desc->lprgelemdescParam[p].tdesc);
        }
      }
    }
    // Released only now because the parameter descriptions read above lie inside the descriptor.
    info->ReleaseFuncDesc(desc);
    return bound;
  }
  return false;
}

// On success the caller owns the value and must clear it or take over what it holds; on failure
// the value is left empty.
HRESULT ReadPropertyValue(IDispatch& object, DISPID id, VARIANT& value) {
  VariantClear(&value);
  DISPPARAMS none{};
  EXCEPINFO exception;
  UINT argError = 0;
  HRESULT hr = E_FAIL;
  try {
    hr = object.Invoke(id, IID_NULL, kResolveLocale, DISPATCH_PROPERTYGET, &none, &value, &exception, &argError);
  } catch (...) {
    hr = E_FAIL;
  }
  ClearException(exception);
  if (FAILED(hr)) VariantClear(&value);
  return hr;
}

VARIANT ParameterVariant(const TagRequestRecord& record) {
  VARIANT v;
  switch (record.type) {
    case kRequestDigital:
      v.vt = VT_BOOL;
      // VARIANT_TRUE is -1, so a digital 5 is passed as -1, just like a digital 1.
      v.boolVal = record.value.digital != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case kRequestAnalog:
    case kRequestInteger:
      // Both numeric record types keep their number in the analog field, so whole numbers also
      // start out as VT_R8.
      v = variantOfR8(record.value.analog);
      break;
    case kRequestText:
      v.vt = VT_BSTR;
      // SysAllocString makes a copy, so the argument does not depend on the record's text and has
      // to be cleared by whoever receives it.
      v.bstrVal = SysAllocString(record.value.text != nullptr ? record.value.text : u"");
      break;
    default:
      break;
  }
  return v;
}

namespace {

// Changes the argument to `type` unless that is 0; a failed change leaves it as it was.
void ChangeTo(VARIANT& argument, VARTYPE type) {
  if (type == VT_EMPTY || argument.vt == type) return;
  VARIANT changed;
  // The conversion goes to a second VARIANT so that a failure cannot damage the argument. On
  // success the old content is freed first, and the argument then takes over the new one, which is
  // why `changed` is not cleared.
  if (SUCCEEDED(VariantChangeType(&changed, &argument, 0, type))) {
    VariantClear(&argument);
    argument = changed;
  }
}

}  // namespace

bool GetProperty(IDispatch& object, ActiveXRequest& request, const ActiveXBinding& binding) {
  // Frees what an earlier answer left in the request before the control writes the new value
  // there; the request's owner clears that one.
  VariantClear(&request.value);
  DISPPARAMS none{};
  return Invoke(object, binding.dispatchId, DISPATCH_PROPERTYGET, none, &request.value);
}

bool PutProperty(IDispatch& object, ActiveXRequest& request, const ActiveXBinding& binding) {
  if (request.parameters == nullptr) return false;
  // Only the first record is put. With a binding of type VT_I4, a record of 7.9 reaches the
  // control as the integer 8.
  VARIANT argument = ParameterVariant(request.parameters[0]);
  ChangeTo(argument, binding.valueType);
  // IDispatch expects the new value of a property put as a named argument with this reserved id.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{};
  params.rgvarg = &argument;
  params.rgdispidNamedArgs = &named;
  params.cArgs = 1;
  params.cNamedArgs = 1;
  const bool done = Invoke(object, binding.dispatchId, DISPATCH_PROPERTYPUT, params, nullptr);
  VariantClear(&argument);
  return done;
}

bool CallMethod(IDispatch& object, ActiveXRequest& request, const ActiveXBinding& binding) {
  const int32_t count = request.parameterCount;
  if (count < 0 || (count > 0 && request.parameters == nullptr)) return false;
  std::vector<VARIANT> arguments(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    // Fills the array from its end: of three records, record 0 goes to slot 2 and record 2 to slot
    // 0.
    VARIANT& argument = arguments[static_cast<size_t>(count - 1 - i)];
    argument = ParameterVariant(request.parameters[i]);
    // Arguments beyond the declared parameters are passed on unchanged, and a wrong number of them
    // is left for the control to reject. With 25 records for a method of three parameters, only
    // records 0 to 2 are changed.
    if (i < kActiveXMaxParameters && i < binding.parameterCount) ChangeTo(argument, binding.parameterTypes[i]);
  }
  DISPPARAMS params{};
  params.rgvarg = arguments.empty() ? nullptr : arguments.data();
  params.cArgs = static_cast<UINT>(count);
  VariantClear(&request.value);
  const bool done = Invoke(object, binding.dispatchId, DISPATCH_METHOD, params, &request.value);
  for (VARIANT& argument : arguments) VariantClear(&argument);
  return done;
}

}  // namespace activex

// ---- The window ---------------------------------------------------------------------------------

CActiveXHost::CActiveXHost(platform::WindowId mainWindow, platform::WindowId panelWindow, int32_t left, int32_t top,
                           int32_t width, int32_t height, std::u16string_view controlName,
                           std::u16string_view hostText, std::u16string_view dataPath, bool bordered,
                           platform::BrushPtr background)
    : mainWindow_(mainWindow),
      hostText_(hostText),
      controlName_(controlName),
      dataPath_(dataPath),
      background_(background ? std::move(background) : platform::Brush::createSolid(platform::rgb(255, 255, 255))) {
  // The rectangle holds edges, not sizes: left 10 and width 100 give a right edge of 110.
  const platform::Rect rect{left, top, left + width, top + height};
  uint32_t style = platform::kStyleChild | platform::kStyleVisible;
  if (bordered) style |= platform::kStyleBorder;
  // Without a window, registered_ stays false and control_ null, so the destructor has nothing to
  // undo.
  if (!Create(u"", controlName_, style, &rect, panelWindow)) return;
  CLSID clsid{};
  if (!hostText_.empty() && SUCCEEDED(CLSIDFromProgID(hostText_.c_str(), &clsid))) {
    // The result is not examined: a failed creation leaves control_ null, and HandleRequest then
    // answers 0.
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control_.putVoid());
  }
  // Set before the message goes out, so that a window destroyed while the main window handles it
  // still unregisters. A host without a control registers as well.
  registered_ = true;
  // The cast to the interface comes first because its address may differ from that of the whole
  // object, and the receiver casts the number straight back to the interface.
  platform::sendMessage(mainWindow_, WMR_REGCONTROL, 1,
                        reinterpret_cast<platform::LParam>(static_cast<IActiveXControlWindow*>(this)));
}

CActiveXHost::~CActiveXHost() {
  // Done here, while messages still reach this class's WindowProc, which unregisters and releases.
  // The two calls below then find nothing left to do; repeating them is harmless.
  if (IsWindow()) DestroyWindow();
  Unregister();
  ReleaseControl();
}

platform::LResult CActiveXHost::WindowProc(uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  if (message == platform::kMsgEraseBackground) {
    auto* dc = reinterpret_cast<platform::DeviceContext*>(wParam);
    if (dc != nullptr && background_) dc->fillRect(platform::clientRect(GetSafeHwnd()), *background_);
    // Reports the background as erased even when nothing was painted, so no default erasing
    // follows.
    return 1;
  }
  if (message == platform::kMsgDestroy) {
    // Unregistering comes first, so the main window is told to drop the host while its control
    // still exists.
    Unregister();
    ReleaseControl();
  }
  return FrameWindow::WindowProc(message, wParam, lParam);
}

void CActiveXHost::Unregister() {
  if (!registered_) return;
  // Cleared before sending, so a second call, from the destructor or from within the message,
  // sends nothing.
  registered_ = false;
  platform::sendMessage(mainWindow_, WMR_REGCONTROL, 0,
                        reinterpret_cast<platform::LParam>(static_cast<IActiveXControlWindow*>(this)));
}

void CActiveXHost::ReleaseControl() {
  bindings_.clear();
  control_.reset();
}

const ActiveXBinding* CActiveXHost::MakeBinding(const std::u16string& key, std::u16string_view name) {
  ActiveXBinding binding;
  if (!activex::ResolveMember(*control_.get(), name, binding)) return nullptr;
  // A property is read once just to learn its type, so a first get invokes the control twice. If
  // that read fails nothing is kept, and the next request tries again; a property that cannot be
  // read therefore cannot be put by its plain name either.
  if (binding.kind != INVOKE_FUNC) {
    VARIANT value;
    if (FAILED(activex::ReadPropertyValue(*control_.get(), binding.dispatchId, value))) return nullptr;
    binding.valueType = value.vt;
    VariantClear(&value);
  }
  // Adding other entries to the map does not move this one, so the pointer holds until bindings_
  // is cleared.
  return &(bindings_[key] = binding);
}

// Walks the names from left to right, replacing `current` with each sub-object. For "Axis.Maximum"
// it reads Axis from the control, then resolves Maximum on the object it got. The outputs are
// written only on success.
bool CActiveXHost::ResolvePath(std::u16string_view path, ComPtr<IDispatch>& object, ActiveXBinding& binding) {
  ComPtr<IDispatch> current = control_;
  size_t start = 0;
  for (;;) {
    const size_t point = path.find(u'.', start);
    const bool last = point == std::u16string_view::npos;
    const std::u16string_view name = path.substr(start, last ? std::u16string_view::npos : point - start);
    ActiveXBinding member;
    if (!activex::ResolveMember(*current.get(), name, member)) return false;
    if (member.kind == INVOKE_FUNC) {
      // A method can only end a path, since the walk never calls one to obtain an object.
      if (!last) return false;
      object = current;
      binding = member;
      return true;
    }
    VARIANT value;
    if (SUCCEEDED(activex::ReadPropertyValue(*current.get(), member.dispatchId, value))) {
      if (last) {
        const bool isObject = value.vt == VT_DISPATCH;
        member.valueType = value.vt;
        VariantClear(&value);
        // A path may not end at an object, whereas a plain name may: "Axis" alone answers with the
        // object.
        if (isObject) return false;
        object = current;
        binding = member;
        return true;
      }
      if (value.vt != VT_DISPATCH || value.pdispVal == nullptr) {
        VariantClear(&value);
        return false;
      }
      // The smart pointer takes over the reference already held by the value, without adding one.
      // Marking the value empty keeps that reference from being released twice.
      ComPtr<IDispatch> next = ComPtr<IDispatch>::adopt(value.pdispVal);
      value.vt = VT_EMPTY;
      current = next;
    } else if (last) {
      // A read that fails leaves the walk where it is; past the last name nothing completes the path.
      return false;
    }
    // Reached only when another name follows, since each branch for the last name returns; `point`
    // is therefore a real position here.
    start = point + 1;
  }
}

// Writes result only to set it to 0, so the caller must store its success value beforehand.
void CActiveXHost::HandleRequest(int32_t code, ActiveXRequest& request) {
  const std::u16string_view text = bstrView(request.member);
  if (text.empty()) return;
  // Rejecting other codes here also keeps the suffix index further down within its three entries.
  if (!control_ || (code != kActiveXCallMethod && code != kActiveXGetProperty && code != kActiveXPutProperty)) {
    request.result = 0;
    return;
  }
  // Holds its own reference to the target, which stays alive through the invoke even if the host
  // releases the control meanwhile.
  ComPtr<IDispatch> object;
  ActiveXBinding pathBinding;
  const ActiveXBinding* binding = nullptr;
  if (text.find(u'.') != std::u16string_view::npos) {
    if (!ResolvePath(text, object, pathBinding)) {
      request.result = 0;
      return;
    }
    binding = &pathBinding;
  } else {
    object = control_;
    // Kept under the name and the request: a member bound for one request is bound again for another.
    static constexpr std::u16string_view kSuffixes[] = {u"_METHOD", u"_GET", u"_PUT"};
    // Codes 701, 702 and 703 give index 0, 1 and 2, so "Value" with 702 is kept as "Value_GET".
    const std::u16string key = std::u16string(text) + std::u16string(kSuffixes[code - kActiveXCallMethod]);
    const auto found = bindings_.find(key);
    binding = found != bindings_.end() ? &found->second : MakeBinding(key, text);
  }
  if (binding == nullptr) {
    request.result = 0;
    return;
  }
  bool done = false;
  // The request code alone selects the kind of invoke. It is not compared with binding.kind, so a
  // mismatch, such as a get on a method, is left for the control to judge.
  switch (code) {
    case kActiveXCallMethod: done = activex::CallMethod(*object.get(), request, *binding); break;
    case kActiveXGetProperty: done = activex::GetProperty(*object.get(), request, *binding); break;
    default: done = activex::PutProperty(*object.get(), request, *binding); break;
  }
  if (!done) request.result = 0;
}

}  // namespace hmi
