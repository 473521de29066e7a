/*
 * Turns automation calls into requests to the HMI's window or into calls of functions exported by
 * the script libraries. DispatchOperation is the entry: ids 1 and 2 write and read a tag through
 * request records, and higher ids go to CallOperation, which converts the arguments and calls the
 * slot that Initialize bound. The table of window calls is shared by the process and copied out
 * under its own lock, while each manager guards its libraries and slots with bindings_ and its
 * cache of tag names with cacheLock_. SetHostCalls may come before or after Initialize, as either
 * one hands the table to the libraries.
 */
#include "scripts/functionmgr/function_mgr.h"

#include <cmath>
#include <cstring>
#include <set>
#include <string_view>

#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/tags/tag_requests.h"
#include "platform/fs/panel_path.h"
#include "platform/module/guard.h"
#include "platform/panel/panel_root.h"
#include "platform/time/clock.h"

namespace orrisel {

namespace {

std::mutex g_callsLock;
scriptlib::ScriptHostCalls g_calls{};  // size 0: none held

// Held while SetHostCalls visits the managers, so a manager being destroyed waits in its
// destructor until the visit is over.
std::mutex g_managersLock;
std::set<FunctionMgr*> g_managers;  // the live managers

constexpr bool SameName(const char16_t* a, std::u16string_view b) { return std::u16string_view(a) == b; }

// The operations that build their records in a way of their own.
constexpr DISPID kPanelOpen = 83;
constexpr DISPID kLogon = 90;
constexpr DISPID kAviOpen = 167;
constexpr DISPID kSendEmail = 176;
constexpr DISPID kSetDisplayBrightness = 185;
// Ids count from 1 and rows from 0, so Logon, id 90, is row 89. Inserting or moving a row stops
// the build here instead of applying a special case to another operation.
static_assert(SameName(kOperations[kPanelOpen - 1].name, u"PanelOpen") &&
              SameName(kOperations[kLogon - 1].name, u"Logon") && SameName(kOperations[kAviOpen - 1].name, u"AVIOpen") &&
              SameName(kOperations[kSendEmail - 1].name, u"SendEmail") &&
              SameName(kOperations[kSetDisplayBrightness - 1].name, u"SetDisplayBrightness"));
// DispatchOperation sends ids 1 and 2 to the tag methods, so these two names must stay in the
// first two rows.
static_assert(SameName(kOperations[0].name, u"SetValue") && SameName(kOperations[1].name, u"GetValue"));

// How long AVIOpen keeps the next one waiting after it returned.
constexpr uint64_t kAviOpenHoldNs = 100'000'000;

// The value a by-reference VARIANT names, else the value itself.
const VARIANT& Deref(const VARIANT& value) {
  // Only a reference to a whole VARIANT is followed. A reference to a plain number or text keeps
  // its VT_BYREF type, which the converters below refuse.
  if (value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal != nullptr) return *value.pvarVal;
  return value;
}

// An optional argument that was not given. One declared as BSTR reaches the call as an empty text when it
// was left out, so an empty text counts as not given.
bool Missing(Kind kind, const VARIANT& value) {
  // A null BSTR has length 0 and so counts as left out too. For the other optional kinds an empty
  // text is a given argument.
  if (kind == Kind::OptTextBstr) return value.vt == VT_BSTR ? SysStringLen(value.bstrVal) == 0 : value.vt == VT_ERROR;
  return value.vt == VT_ERROR;
}

// The number of a number argument: the 16- and 32-bit integers, the reals and bytes.
std::optional<double> NumberOf(const VARIANT& arg) {
  // VT_BOOL is no number here, which is why SetTagValue tests for it separately.
  const VARIANT& v = Deref(arg);
  switch (v.vt) {
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_UI1: return v.bVal;
    default: return std::nullopt;
  }
}

// The characters of a text argument (a BSTR, or a by-reference VARIANT holding one); null when it is
// none. A null BSTR is the empty text.
const char16_t* TextOf(const VARIANT& arg, uint32_t* length) {
  // The pointer leads into the caller's VARIANT, so it is good only as long as the arguments are.
  // The length is set only when a text is returned.
  const VARIANT& v = Deref(arg);
  if (v.vt != VT_BSTR) return nullptr;
  *length = SysStringLen(v.bstrVal);
  return v.bstrVal != nullptr ? v.bstrVal : u"";
}

// The whole number SetDisplayBrightness passes; none for a value of another type or beyond 32 bits.
std::optional<int32_t> BrightnessOf(const VARIANT& arg) {
  const VARIANT& v = Deref(arg);
  switch (v.vt) {
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_BOOL: return v.boolVal != VARIANT_FALSE ? 1 : 0;
    case VT_R4:
    case VT_R8: {
      // Truncation comes before the range test: 2.9 gives 2, -2.9 gives -2, and 2147483647.5 still
      // fits. The test must precede the cast, since converting a double beyond the range of
      // int32_t is undefined.
      const double d = std::trunc(v.vt == VT_R4 ? double(v.fltVal) : v.dblVal);
      if (!(d >= -2147483648.0 && d <= 2147483647.0)) return std::nullopt;  // NaN fails too
      return static_cast<int32_t>(d);
    }
    default: return std::nullopt;
  }
}

// The program's folder as the HMI finds its own: the running program's file as a panel path, or, for a
// program outside the panel's file system, the HMI's installed folder there.
std::u16string ProgramFolder() {
  const std::filesystem::path program = platform::executablePath();
  const std::u16string name = program.empty() ? std::u16string() : platform::toPanelPath(program);
  const size_t end = name.rfind(u'\\');
  if (name.empty() || name == u"\\" || end == std::u16string::npos) return std::u16string(hmi::kInstalledProgramFolder);
  // The closing backslash stays, because Initialize appends the library folder directly:
  // "\Apps\Run.exe" gives "\Apps\".
  return name.substr(0, end + 1);
}

scriptlib::ScriptArg NumberArg(double value) {
  scriptlib::ScriptArg arg{};
  arg.type = scriptlib::kScriptArgNumber;
  arg.value.number = value;
  return arg;
}
// Keeps the pointer, not a copy, so the text must outlive the library call.
scriptlib::ScriptArg TextArg(const char16_t* text) {
  scriptlib::ScriptArg arg{};
  arg.type = scriptlib::kScriptArgText;
  arg.value.text = text;
  return arg;
}
scriptlib::ScriptArg TagArg(int32_t id) {
  scriptlib::ScriptArg arg{};
  arg.type = scriptlib::kScriptArgTag;
  arg.value.tagId = id;
  return arg;
}

}  // namespace

// A null, too short or incomplete table leaves the held one at size 0. That withdraws an earlier
// table, and the libraries are then handed null.
void SetHostCalls(const scriptlib::ScriptHostCalls* calls) {
  scriptlib::ScriptHostCalls held{};
  // The size is tested first, so the four function pointers are read only from a table large
  // enough to hold them.
  if (calls != nullptr && calls->size >= scriptlib::kScriptHostCallsFirstSize && calls->send && calls->post &&
      calls->isEnabled && calls->exists) {
    // A caller with a shorter table fills only the front and the rest stays zero; from a longer
    // one only the part known here is taken.
    const size_t size = std::min<size_t>(calls->size, sizeof(scriptlib::ScriptHostCalls));
    std::memcpy(&held, calls, size);
    held.size = static_cast<uint32_t>(size);
  }
  {
    // Stored before the managers are visited: an Initialize that read the old table still holds
    // bindings_, so the visit waits for it and then hands over the new one. This lock must be
    // released first, because Initialize takes it while holding bindings_ and the two would
    // otherwise block each other.
    std::lock_guard lock(g_callsLock);
    g_calls = held;
  }
  std::lock_guard lock(g_managersLock);
  for (FunctionMgr* manager : g_managers) manager->HandCallsToLibraries(held.size != 0 ? &held : nullptr);
}

scriptlib::ScriptHostCalls HostCalls() {
  std::lock_guard lock(g_callsLock);
  return g_calls;
}

// ---- Initialisation ---------------------------------------------------------------------------------

FunctionMgr::FunctionMgr() {
  std::lock_guard lock(g_managersLock);
  g_managers.insert(this);
}

FunctionMgr::~FunctionMgr() {
  // Runs before the members are destroyed, so a visit by SetHostCalls still finds the lock and the
  // libraries intact.
  std::lock_guard lock(g_managersLock);
  g_managers.erase(this);
}

namespace {
// Hands `calls` to a library that takes them; false when it faulted.
bool HandCalls(const platform::Module& library, const scriptlib::ScriptHostCalls* calls) {
  // The export is optional: a library without it counts as successful and is bound like the
  // others.
  auto set = library.find<scriptlib::XJSetHostCallsFn>(scriptlib::kSetHostCallsName);
  return set == nullptr || platform::guarded([&] { set(calls); }).ok;
}
}  // namespace

void FunctionMgr::HandCallsToLibraries(const scriptlib::ScriptHostCalls* calls) {
  std::shared_lock hold(bindings_);
  for (const platform::Module& library : libraries_) {
    if (library) HandCalls(library, calls);
  }
}

// Can be called again to rebind. The exclusive lock waits for running operations, which hold it
// shared, and the slots are emptied before the libraries are freed, so no slot points into an
// unloaded one.
HRESULT FunctionMgr::Initialize(uint32_t window) {
  std::unique_lock hold(bindings_);
  window_ = window;
  slots_.fill(nullptr);
  const scriptlib::ScriptHostCalls calls = HostCalls();
  const std::u16string folder = ProgramFolder() + kLibraryFolder + u"\\";
  for (size_t lib = 0; lib < kLibraryCount; ++lib) {
    libraries_[lib].free();
    const std::u16string file = folder + kLibraryFiles[lib];
    platform::Module module = platform::Module::load(std::u16string_view(file));
    // A library that does not load leaves its slots null. Initialize still returns S_OK, and the
    // missing functions show up later as kErrFunctionFailed from CallOperation.
    if (!module) continue;
    if (calls.size != 0 && !HandCalls(module, &calls)) continue;  // a library that faults binds nothing
    for (size_t i = 0; i < kOperationCount; ++i) {
      if (kOperations[i].library == static_cast<Library>(lib)) {
        slots_[i] = module.find<scriptlib::ScriptFunction>(kOperations[i].exportName);
      }
    }
    libraries_[lib] = std::move(module);
  }
  return S_OK;
}

// ---- Tags -----------------------------------------------------------------------------------------

bool FunctionMgr::Send(uint32_t message, void* record) const {
  // Works on a copy, so no lock is held while the HMI handles the message. True says only that the
  // message was sent; callers clear or check the record's found field for the outcome.
  const scriptlib::ScriptHostCalls calls = HostCalls();
  if (calls.size == 0) return false;
  calls.send(window_.load(), message, 0, reinterpret_cast<intptr_t>(record));
  return true;
}

void FunctionMgr::Remember(const std::u16string& name, TagRef ref) {
  std::lock_guard lock(cacheLock_);
  cache_.emplace(name, ref);  // a name already there keeps what it has: the tags do not change
}

// The cache is unlocked while the HMI is asked, so two threads may ask for one name at once; the
// second entry changes nothing. Names that are not found are not stored and are asked for again
// next time.
std::optional<FunctionMgr::TagRef> FunctionMgr::Resolve(const char16_t* name, uint32_t length) {
  const std::u16string key(name, length);
  {
    std::lock_guard lock(cacheLock_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  hmi::TagReadRequest record;
  record.name = key.c_str();
  if (!Send(hmi::WMR_READTAGSBYNAME, &record) || record.found == 0) return std::nullopt;
  const TagRef ref{record.id, record.fieldCode};
  Remember(key, ref);
  return ref;
}

// One record makes both trips: the read by name fills in the tag's identity and type, then the
// same record goes back with the new value.
HRESULT FunctionMgr::SetTagValue(BSTR name, const VARIANT& newValue) {
  const std::u16string key(name != nullptr ? name : u"", SysStringLen(name));
  // Always asked: the reply gives the type and the current value that the write starts from.
  hmi::TagWriteRequest record;
  record.name = key.c_str();
  if (!Send(hmi::WMR_READTAGSBYNAME, &record) || record.found == 0) return scriptcomp::kErrUpdateVariable;
  Remember(key, TagRef{record.id, record.fieldCode});

  const VARIANT& v = Deref(newValue);
  const std::optional<double> number = NumberOf(v);
  // Declared outside the switch because the record points into it until the write has been sent.
  std::u16string text;
  switch (record.type) {
    case hmi::kRequestDigital:
      record.value.analog = 0.0;
      if (number) {
        // Any number but zero sets the tag, so 0.5 writes 1.
        record.value.digital = *number != 0.0 ? 1 : 0;
      } else if (v.vt == VT_BOOL) {
        record.value.digital = v.boolVal;  // widened with its sign: true is -1
      } else {
        return scriptcomp::kErrUpdateVariable;
      }
      break;
    case hmi::kRequestAnalog:
    case hmi::kRequestInteger:
      if (number) {
        record.value.analog = *number;
      } else if (v.vt == VT_BOOL) {
        record.value.analog = v.boolVal != VARIANT_FALSE ? 1.0 : 0.0;
      } else {
        return scriptcomp::kErrUpdateVariable;
      }
      break;
    case hmi::kRequestText:
      // Only texts and dates go into a text tag; a number is refused, not formatted.
      if (v.vt == VT_BSTR) {
        text.assign(v.bstrVal != nullptr ? v.bstrVal : u"", SysStringLen(v.bstrVal));
      } else if (v.vt == VT_DATE) {
        VARIANT converted;
        if (FAILED(VariantChangeTypeEx(&converted, &v, 0, 0, VT_BSTR))) return scriptcomp::kErrUpdateVariable;
        text.assign(converted.bstrVal != nullptr ? converted.bstrVal : u"", SysStringLen(converted.bstrVal));
        VariantClear(&converted);
      } else {
        return scriptcomp::kErrUpdateVariable;
      }
      record.value.text = text.c_str();
      break;
    default:
      return scriptcomp::kErrUpdateVariable;
  }
  // The read left this nonzero. Without the reset, a write that the HMI did not carry out would
  // look like a success.
  record.found = 0;
  if (!Send(hmi::WMR_WRITETAGS, &record)) return scriptcomp::kErrUpdateVariable;
  return record.found != 0 ? S_OK : scriptcomp::kErrUpdateVariable;
}

HRESULT FunctionMgr::GetTagValue(BSTR name, VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  // Emptied first, so a failure leaves the caller a valid empty VARIANT.
  VariantInit(value);
  const std::optional<TagRef> ref = Resolve(name != nullptr ? name : u"", SysStringLen(name));
  if (!ref) return scriptcomp::kErrVariableNotFound;
  std::array<char16_t, kTextChars> buffer{};
  hmi::TagReadRequestEx record;
  record.id = ref->id;
  record.fieldCode = ref->fieldCode;
  record.value.buffer = buffer.data();
  record.textLength = kTextChars - 1;  // the room: the HMI copies no more
  if (!Send(hmi::WMR_READTAGSEX, &record) || record.found == 0) return scriptcomp::kErrVariableNotFound;
  switch (record.type) {
    case hmi::kRequestDigital:
      value->vt = VT_BOOL;
      value->boolVal = record.value.digital != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case hmi::kRequestAnalog:
    // Integer tags also come back as reals: 7 reads as 7.0.
    case hmi::kRequestInteger:
      value->vt = VT_R8;
      value->dblVal = record.value.analog;
      return S_OK;
    case hmi::kRequestText: {
      // Guarantees a terminator inside the buffer, since SysAllocString copies up to the first
      // zero.
      buffer.back() = 0;
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(buffer.data());
      return value->bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    default:
      return scriptcomp::kErrVariableNotFound;
  }
}

// ---- Script functions ---------------------------------------------------------------------------------

HRESULT FunctionMgr::CallOperation(DISPID id, VARIANT* args, double* result) {
  if (id < 3 || id > static_cast<DISPID>(kOperationCount)) return DISP_E_MEMBERNOTFOUND;
  if (result == nullptr) return E_POINTER;
  const Operation& op = kOperations[id - 1];
  std::array<scriptlib::ScriptArg, kMaxArguments> records{};
  int32_t count = 0;  // the required arguments and the optional ones up to the last one given

  if (id == kSetDisplayBrightness) {
    const std::optional<int32_t> whole = BrightnessOf(args[0]);
    // Unlike the type errors of other operations, an unusable brightness is a successful call
    // whose result is -2.
    if (!whole) {
      *result = -2.0;
      return S_OK;
    }
    records[0] = NumberArg(*whole);
    count = 1;
  } else {
    bool given[kMaxArguments] = {};
    for (int32_t k = 0; k < op.argc; ++k) {
      const Kind kind = op.kinds[k];
      const VARIANT& arg = args[k];
      if (IsOptional(kind) && Missing(kind, arg)) {
        // A placeholder that keeps later arguments in position. With two required arguments and
        // only the last of three optional ones given, count becomes 5 and records 2 and 3 hold
        // 0.0.
        records[k] = NumberArg(0.0);
        continue;
      }
      given[k] = true;
      if (!IsOptional(kind) || k + 1 > count) count = k + 1;
      if (kind == Kind::Number || kind == Kind::OptNumber) {
        const std::optional<double> number = NumberOf(arg);
        if (!number) return scriptcomp::kErrParameterType;
        records[k] = NumberArg(*number);
        continue;
      }
      uint32_t length = 0;
      const char16_t* text = TextOf(arg, &length);
      if (text == nullptr) return scriptcomp::kErrParameterType;
      if (kind == Kind::Tag || kind == Kind::OptTag) {
        const std::optional<TagRef> ref = Resolve(text, length);
        if (!ref) return scriptcomp::kErrVariableNotFound;
        records[k] = TagArg(ref->id);
      } else {
        records[k] = TextArg(text);
      }
    }
    switch (id) {
      case kPanelOpen:
        // The second and third arguments count only as a pair: with the first and second alone,
        // just one is passed.
        count = !given[0] ? 0 : given[1] && given[2] ? 3 : 1;
        break;
      case kLogon:
        count = given[0] && given[1] ? 2 : 0;
        break;
      case kSendEmail: {
        // The given test must come first, because a left-out argument's record holds a number and
        // not a text.
        const auto filled = [&](int k) {
          return given[k] && records[k].value.text != nullptr && records[k].value.text[0] != 0;
        };
        count = 6;
        if (given[6]) count = 7;
        // The last two are passed only when both are filled: with the eighth alone, count stays 6
        // or 7. The empty text replaces the numeric placeholder in the seventh place.
        if (filled(7) && filled(8)) {
          if (!given[6]) records[6] = TextArg(u"");  // no attachment before the login
          count = 9;
        }
        break;
      }
      default:
        break;
    }
  }

  // Held until the function returns, so Initialize cannot unload the library under it.
  std::shared_lock hold(bindings_);
  const scriptlib::ScriptFunction function = slots_[id - 1];
  if (function == nullptr) return scriptcomp::kErrFunctionFailed;
  const scriptlib::ScriptHostWindow window = window_.load();
  *result = 0.0;
  // The function's own return value is dropped, so S_OK means only that it ran without a fault.
  // One that writes no result yields the 0.0 set above.
  const auto call = [&] { function(window, count, records.data(), result); };
  bool ok = true;
  if (id == kAviOpen) {
    // Only AVIOpen takes this lock. It stays held through the 0.1 s pause, which the caller waits
    // out as well, while other operations carry on.
    std::lock_guard serial(callLock_);
    ok = platform::guarded(call).ok;
    platform::clock().sleepNs(kAviOpenHoldNs);
  } else {
    ok = platform::guarded(call).ok;
  }
  return ok ? S_OK : scriptcomp::kErrFunctionFailed;
}

HRESULT DispatchOperation(void* object, DISPID id, VARIANT* args, VARIANT* result) {
  auto* self = static_cast<FunctionMgr*>(object);
  // The name is read directly as a BSTR, so the arguments must arrive already converted to their
  // declared types.
  if (id == 1) return self->SetTagValue(args[0].bstrVal, args[1]);
  VARIANT ignored;
  VARIANT* out = result != nullptr ? result : &ignored;
  if (id == 2) {
    const HRESULT hr = self->GetTagValue(args[0].bstrVal, out);
    // The value may be a text whose BSTR nobody else would free.
    if (out == &ignored) VariantClear(&ignored);
    return hr;
  }
  double value = 0.0;
  const HRESULT hr = self->CallOperation(id, args, &value);
  // On failure the caller's result is left untouched.
  if (SUCCEEDED(hr)) {
    VariantInit(out);
    out->vt = VT_R8;
    out->dblVal = value;
  }
  return hr;
}

// ---- The class and its type library --------------------------------------------------------------------

const InterfaceDesc FunctionMgr::kDispatch{&scriptcomp::IID_IZXF_VantorFunctions, u"IZXF_VantorFunctions",
                                           kVantorMembers, kOperationCount, true,
                                           u"IZXF_VantorFunctions Interface"};

namespace {
const ParamDesc kInitializeParams[] = {{u"hWnd", VT_UI4}};
const MemberDesc kInitializeMembers[] = {
    {1, u"Initialize", MemberKind::Method, kInitializeParams, 1, VT_EMPTY, nullptr, u"method Initialize"}};
const InterfaceDesc kFunctionMgrDesc{&scriptcomp::IID_IZXF_VantorFunctionMgr, u"IZXF_VantorFunctionMgr",
                                     kInitializeMembers, std::size(kInitializeMembers), false,
                                     u"IZXF_VantorFunctionMgr Interface", true};
// The interface with Initialize is the default one; the operations are on the second.
const ImplTypeDesc kFunctionMgrImpl[] = {{&kFunctionMgrDesc, IMPLTYPEFLAG_FDEFAULT}, {&FunctionMgr::kDispatch, 0}};
const CoClassDesc kCoClasses[] = {
    {&scriptcomp::CLSID_FunctionMgr, u"FunctionMgr", u"FunctionMgr Class", kFunctionMgrImpl, 2}};
const InterfaceDesc* const kTypes[] = {&kFunctionMgrDesc, &FunctionMgr::kDispatch};
}  // namespace

// The counts 2 and 1 are written by hand and must follow kTypes and kCoClasses.
const TypeLibDesc FunctionMgr::kTypeLib{&scriptcomp::LIBID_ORRISELLib, u"ORRISELLib", u"Orrisel 1.0 Type Library", 1,
                                        0, kTypes, 2, kCoClasses, 1};

HRESULT CreateFunctionMgr(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The ComPtr holds the first reference and drops it on return. If the interface is not
  // supported, that releases the new manager and the caller keeps the null set above.
  ComPtr<scriptcomp::IZXF_VantorFunctionMgr> manager =
      ComPtr<scriptcomp::IZXF_VantorFunctionMgr>::adopt(new FunctionMgr);
  return manager->QueryInterface(iid, object);
}

}  // namespace orrisel
