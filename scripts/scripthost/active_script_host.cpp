/*
 * Runs VBScript or JScript texts for a caller and turns the engine's callbacks into named objects
 * and error dialogs. Initialize creates the engine and attaches the host as its site; until it has
 * succeeded, AddObject and RunScript have no engine to work with. Names given to AddObject wait in
 * items_ until the engine asks for them through GetItemInfo. RunScript stores what the error path
 * needs and then parses, so OnScriptError, called from inside that parse, finds the script's name
 * and display choice in place. The dialog call in g_calls is shared by all hosts of the process.
 */
#include "scripts/scripthost/active_script_host.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>

#include "platform/com/classes.h"
#include "platform/module/module.h"
#include "platform/resource/resource.h"
#include "platform/text/utf.h"

namespace scripthost {
namespace {

scriptlib::HeldHostCalls g_calls;

// The component's resource file: beside its library, under the library's name.
struct Resources {
  std::filesystem::path file;
  platform::ResourceModulePtr module;
};

// Found and loaded once, on first use; a failed search or load is kept as well, so later calls do
// not try again.
const Resources& OwnResources() {
  static const Resources resources = [] {
    Resources r;
    // The address of a function in this library identifies the module, wherever the process was
    // started from.
    const std::filesystem::path library =
        platform::moduleFileOf(reinterpret_cast<const void*>(&ComponentErrorText));
    if (library.empty()) return r;
    const std::string stem = platform::fileStem(library.filename().string());
    // For OTXScriptHost.dll the name looked for is OTXScriptHost.res.txt, in any letter case.
    r.file = platform::findFileNoCase(library.parent_path(), {stem + ".res.txt"});
    if (r.file.empty()) return r;
    platform::ResourceError error;
    r.module = platform::ResourceModule::loadFile(r.file, &error);
    if (r.module == nullptr) std::fprintf(stderr, "OTXScriptHost: %s\n", error.text().c_str());
    return r;
  }();
  return resources;
}

// A text of the component's file ("Resource <id> not found" when it has none).
std::u16string Text(uint32_t id) {
  const Resources& resources = OwnResources();
  std::u16string missing = platform::missingTextMessage(id);
  if (resources.module == nullptr) return missing;
  return platform::loadText(*resources.module, id, &missing).value_or(missing);
}

std::u16string Hexadecimal(uint32_t code) {
  // The longest result, such as "0x80047001", takes 11 characters with its terminator. Small codes
  // are not padded: 10 gives "0xA".
  char digits[16];
  std::snprintf(digits, sizeof digits, "0x%X", static_cast<unsigned>(code));
  return platform::fromUtf8(digits);
}

// The text of the components' error dialog, run by the caller's window layer; nothing is shown without
// its calls.
void ShowErrorDialog(uintptr_t owner, const scriptlib::ScriptDialogValue* values, int32_t count) {
  const scriptlib::ScriptHostCalls calls = g_calls.Get();
  const Resources& resources = OwnResources();
  // The dialog call gets the file's path, not the loaded module, so a file that was found but
  // failed to load still reaches it.
  if (calls.modalDialog == nullptr || resources.file.empty()) return;
  const std::u16string file = platform::fromUtf8(resources.file.string());
  calls.modalDialog(owner, file.c_str(), kScriptErrorDialog, values, count);
}

}  // namespace

uint32_t ComponentErrorText(uint32_t code) {
  struct Entry {
    uint32_t code;
    uint32_t text;
  };
  // The ids do not follow the codes in step (0x80047000 gives 303, 0x80047001 gives 301), so they
  // must be looked up, not computed.
  static constexpr Entry kTexts[] = {{0x80047000u, 303}, {0x80047001u, 301}, {0x80047002u, 302},
                                     {0x80047003u, 307}, {0x80047004u, 308}, {0x80047005u, 309},
                                     {0x80047006u, 310}, {0x80047007u, 312}};
  for (const Entry& e : kTexts) {
    if (e.code == code) return e.text;
  }
  // OnScriptError takes 0 as "not a component code" and falls back to the engine's own
  // description; no entry may use 0 as its text id.
  return 0;
}

void SetHostCalls(const scriptlib::ScriptHostCalls* calls) { g_calls.Take(calls); }

ActiveScriptHost::~ActiveScriptHost() {
  // A caller that never shut the host down: the engine goes with it.
  if (engine_) engine_->Close();
}

HRESULT ActiveScriptHost::Initialize(uintptr_t parent, uint32_t language) {
  parent_ = parent;
  const CLSID* engineClass = language == scriptcomp::kLanguageVBScript  ? &CLSID_VBScriptEngine
                             : language == scriptcomp::kLanguageJScript ? &CLSID_JScriptEngine
                                                                        : nullptr;
  if (engineClass == nullptr) return E_FAIL;
  ComPtr<IActiveScript> engine;
  HRESULT hr = CoCreateInstance(*engineClass, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, engine.putVoid());
  if (FAILED(hr)) return hr;
  {
    std::lock_guard<std::mutex> lock(engineMutex_);
    engine_ = engine;
  }
  // The site comes first: an engine needs it before it can be initialised or started.
  hr = engine_->SetScriptSite(static_cast<IActiveScriptSite*>(this));
  if (FAILED(hr)) return hr;
  hr = engine_->QueryInterface(IID_IActiveScriptParse, parser_.putVoid());
  if (FAILED(hr)) return hr;
  hr = parser_->InitNew();
  // Other success codes are folded into S_OK, so callers may compare with S_OK directly.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT ActiveScriptHost::AddObject(BSTR name, IUnknown* object) {
  if (!engine_) return E_UNEXPECTED;
  const std::u16string key(bstrView(name));
  // A repeated name keeps its first object and still succeeds; the engine is not told again.
  if (items_.count(key) != 0) return S_OK;
  // Stored before the engine hears of the name, so a lookup made during AddNamedItem already finds
  // it.
  items_.emplace(key, ComPtr<IUnknown>(object));
  // The item is visible under its name but its members are not global: a script writes
  // Vantor.Beep(), not Beep().
  return engine_->AddNamedItem(key.c_str(), SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISPERSISTENT);
}

HRESULT ActiveScriptHost::SetErrorSource(BSTR errorSource) {
  errorSource_ = std::u16string(bstrView(errorSource));
  return S_OK;
}

HRESULT ActiveScriptHost::RunScript(BSTR script, int32_t displayError, BSTR scriptName, uint32_t flags) {
  scriptName_ = std::u16string(bstrView(scriptName));
  displayErrors_ = displayError;
  if (!engine_ || !parser_) return E_UNEXPECTED;
  // started_ is set only after both state changes succeed, so a failed start is tried again by the
  // next run.
  if (!started_) {
    HRESULT hr = engine_->SetScriptState(SCRIPTSTATE_STARTED);
    if (FAILED(hr)) return hr;
    hr = engine_->SetScriptState(SCRIPTSTATE_CONNECTED);
    if (FAILED(hr)) return hr;
    started_ = true;
  }
  const std::u16string text(bstrView(script));
  // No EXCEPINFO is passed; script errors arrive through OnScriptError. The starting line is 0,
  // which is why that method adds 1 for display.
  return parser_->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, flags, nullptr, nullptr);
}

HRESULT ActiveScriptHost::Shutdown() {
  started_ = false;
  ComPtr<IActiveScript> engine;
  {
    std::lock_guard<std::mutex> lock(engineMutex_);
    // Once the pointer is taken out, InterruptScript finds no engine and does nothing. Closing
    // happens after the lock is released, so an interrupting thread never waits for it.
    engine = std::move(engine_);
  }
  if (engine) engine->SetScriptState(SCRIPTSTATE_CLOSED);
  parser_.reset();
  engine.reset();
  // Emptied after the engine is closed and released, so a lookup made while closing still finds
  // its object.
  items_.clear();
  return S_OK;
}

HRESULT ActiveScriptHost::InterruptScript() {
  ComPtr<IActiveScript> engine;
  {
    std::lock_guard<std::mutex> lock(engineMutex_);
    // The local reference keeps the engine alive through the call below even if Shutdown drops the
    // host's own meanwhile.
    engine = engine_;
  }
  // Quietly: the script ends and RunScript returns; no error is shown for it.
  if (engine) engine->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
  return S_OK;
}

HRESULT ActiveScriptHost::InterfaceSupportsErrorInfo(REFIID iid) {
  return iid == scriptcomp::IID_IZXF_ActiveScriptHost ? S_OK : S_FALSE;
}

// E_NOTIMPL leaves the engine to use the system's default locale.
HRESULT ActiveScriptHost::GetLCID(LCID*) { return E_NOTIMPL; }

HRESULT ActiveScriptHost::GetItemInfo(const char16_t* name, DWORD returnMask, IUnknown** item,
                                      ITypeInfo** typeInfo) {
  if ((returnMask & SCRIPTINFO_IUNKNOWN) != 0 && item == nullptr) return E_POINTER;
  if ((returnMask & SCRIPTINFO_ITYPEINFO) != 0 && typeInfo == nullptr) return E_POINTER;
  // Both results are cleared before the lookup, so an unknown name leaves null in them.
  if (item != nullptr) *item = nullptr;
  if (typeInfo != nullptr) *typeInfo = nullptr;
  const auto found = items_.find(name != nullptr ? std::u16string(name) : std::u16string());
  if (found == items_.end() || !found->second) return TYPE_E_ELEMENTNOTFOUND;
  ComPtr<IUnknown> object = found->second;
  if ((returnMask & SCRIPTINFO_ITYPEINFO) != 0) {
    ComPtr<IDispatch> dispatch = object.as<IDispatch>();
    UINT count = 0;
    if (!dispatch || FAILED(dispatch->GetTypeInfoCount(&count)) ||
        FAILED(dispatch->GetTypeInfo(0, 0, typeInfo))) {
      *typeInfo = nullptr;
      return TYPE_E_ELEMENTNOTFOUND;
    }
  }
  // The object is handed out only once the whole answer succeeded: a failed call gives nothing.
  if ((returnMask & SCRIPTINFO_IUNKNOWN) != 0) *item = object.detach();
  return S_OK;
}

HRESULT ActiveScriptHost::GetDocVersionString(BSTR*) { return E_NOTIMPL; }
HRESULT ActiveScriptHost::OnScriptTerminate(const VARIANT*, const EXCEPINFO*) { return S_OK; }
HRESULT ActiveScriptHost::OnStateChange(SCRIPTSTATE) { return S_OK; }
HRESULT ActiveScriptHost::OnEnterScript() { return S_OK; }
HRESULT ActiveScriptHost::OnLeaveScript() { return S_OK; }
HRESULT ActiveScriptHost::GetWindow(void** window) {
  if (window != nullptr) *window = nullptr;
  return E_NOTIMPL;
}
HRESULT ActiveScriptHost::EnableModeless(int) { return S_OK; }

HRESULT ActiveScriptHost::OnScriptError(IActiveScriptError* error) {
  // Tested first: with display off, the error is acknowledged without being read.
  if (displayErrors_ == 0) return S_OK;
  if (error == nullptr) return E_POINTER;
  EXCEPINFO info;
  error->GetExceptionInfo(&info);
  // An engine may postpone filling in the texts; this must run before the description and source
  // are read below.
  if (info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
  DWORD context = 0;
  ULONG line = 0;
  int32_t column = 0;
  error->GetSourcePosition(&context, &line, &column);
  BSTR statement = nullptr;
  error->GetSourceLineText(&statement);

  const uint32_t code = static_cast<uint32_t>(info.scode);
  std::u16string source;
  // A component code takes its text from the resource file and its source from SetErrorSource; any
  // other code keeps the engine's own pair.
  if (const uint32_t text = ComponentErrorText(code); text != 0) {
    errorDescription_ = Text(text);
    source = errorSource_;
  } else {
    errorDescription_ = std::u16string(bstrView(info.bstrDescription));
    source = std::u16string(bstrView(info.bstrSource));
  }
  // Source "Runtime" and script "Fuzz" give "Runtime [Fuzz]"; an empty script name adds nothing.
  if (!scriptName_.empty()) source += u" [" + scriptName_ + u"]";
  if (SysStringLen(statement) != 0) {
    // The statement's text goes in where the text has "%s" (never as a format).
    std::u16string appended = Text(kStatementText);
    const size_t at = appended.find(u"%s");
    if (at != std::u16string::npos) appended.replace(at, 2, bstrView(statement));
    errorDescription_ += appended;
  }
  const std::u16string lineText = platform::fromUtf8(std::to_string(static_cast<uint64_t>(line) + 1));
  const std::u16string columnText = platform::fromUtf8(std::to_string(column));
  const std::u16string codeText = Hexadecimal(code);
  // The entries only point into the strings above, which must stay alive and unchanged until the
  // dialog call returns.
  const scriptlib::ScriptDialogValue values[] = {{kDescriptionControl, errorDescription_.c_str()},
                                                 {kSourceControl, source.c_str()},
                                                 {kCodeControl, codeText.c_str()},
                                                 {kLineControl, lineText.c_str()},
                                                 {kColumnControl, columnText.c_str()}};
  ShowErrorDialog(parent_, values, static_cast<int32_t>(std::size(values)));

  // The engine's strings belong to this method once received; they are freed after their last use,
  // and a null one is accepted.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  SysFreeString(statement);
  return S_OK;
}

}  // namespace scripthost
