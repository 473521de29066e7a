// Any text through the script host in the JScript engine, as the HMI runs its host scripts: named, as a
// persistent text, again with errors shown under an empty name, then a failing call with errors not shown.
// The engine is made in this program with a budget of instructions and memory, so that every input ends; its
// script errors reach the host's dialog call, which checks what it is given. An error of the script is
// fine; a crash, a hang, a leak of objects or texts, or a dialog with missing values is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/com/classes.h"
#include "platform/com/standard_dispatch.h"
#include "platform/jscript/jscript.h"
#include "platform/text/utf.h"
#include "scripts/scripthost/active_script_host.h"

using namespace platform::com;

namespace {

class EngineFactory final : public ComObject<EngineFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    platform::activescript::Budgets budgets;
    budgets.statements = 300000;  // bytecode instructions (checked every 262,144), a few milliseconds
    budgets.memoryBytes = 8 << 20;
    ComPtr<platform::activescript::ScriptEngine> engine =
        ComPtr<platform::activescript::ScriptEngine>::adopt(platform::jscript::makeEngine(budgets));
    return engine->QueryInterface(iid, object);
  }
  HRESULT LockServer(int) override { return S_OK; }
};

// "Vantor": Beep() fails as a script function that failed; Name is a text.
class Vantor final : public ComObject<Vantor, StandardDispatch<Vantor, IDispatch>> {
 public:
  static const InterfaceDesc kDispatch;
};
const MemberDesc kVantorMembers[] = {
    {1, u"Beep", MemberKind::Method, nullptr, 0, VT_EMPTY,
     [](void*, VARIANT*, VARIANT*) { return scriptcomp::kErrFunctionFailed; }},
    {2, u"Name", MemberKind::PropertyGet, nullptr, 0, VT_BSTR,
     [](void*, VARIANT*, VARIANT* result) {
       result->vt = VT_BSTR;
       result->bstrVal = allocBstr(u"Vantor");
       return S_OK;
     }},
};
const InterfaceDesc Vantor::kDispatch{&IID_IDispatch, u"IVantor", kVantorMembers, std::size(kVantorMembers),
                                      false};

// The host's dialog: five values, each a text, for the error dialog's template.
intptr_t CheckDialog(scriptlib::ScriptHostWindow, const char16_t* file, uint32_t templateId,
                     const scriptlib::ScriptDialogValue* values, int32_t count) {
  if (file == nullptr || templateId != scripthost::kScriptErrorDialog || values == nullptr || count != 5)
    std::abort();
  for (int32_t i = 0; i < count; ++i) {
    if (values[i].text == nullptr) std::abort();
  }
  return scripthost::kOkControl;
}

const bool kReady = [] {
  uint32_t cookie = 0;
  ComPtr<EngineFactory> factory = ComPtr<EngineFactory>::adopt(new EngineFactory);
  CoRegisterClassObject(scripthost::CLSID_JScriptEngine, factory.get(), CLSCTX_INPROC_SERVER,
                        REGCLS_MULTIPLEUSE, &cookie);
  static scriptlib::ScriptHostCalls calls{};
  calls.size = sizeof calls;
  calls.send = [](scriptlib::ScriptHostWindow, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
  calls.post = [](scriptlib::ScriptHostWindow, uint32_t, uintptr_t, intptr_t) -> int32_t { return 0; };
  calls.isEnabled = [](scriptlib::ScriptHostWindow) -> int32_t { return 1; };
  calls.exists = [](scriptlib::ScriptHostWindow) -> int32_t { return 1; };
  calls.modalDialog = &CheckDialog;
  scripthost::SetHostCalls(&calls);
  return true;
}();

HRESULT Run(scripthost::ActiveScriptHost& host, const std::u16string& text, int32_t display,
            const char16_t* name, uint32_t flags) {
  BSTR script = allocBstr(text), scriptName = allocBstr(name);
  const HRESULT hr = host.RunScript(script, display, scriptName, flags);
  SysFreeString(script);
  SysFreeString(scriptName);
  return hr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096 || !kReady) return 0;
  const std::u16string text = platform::fromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const int64_t objects = liveObjectCount(), bstrs = liveBstrCount();
  {
    ComPtr<scripthost::ActiveScriptHost> host =
        ComPtr<scripthost::ActiveScriptHost>::adopt(new scripthost::ActiveScriptHost);
    if (host->Initialize(1, scriptcomp::kLanguageJScript) != S_OK) std::abort();
    BSTR source = allocBstr(u"Corvana Vantor Runtime error"), name = allocBstr(u"Vantor");
    host->SetErrorSource(source);
    ComPtr<Vantor> vantor = ComPtr<Vantor>::adopt(new Vantor);
    host->AddObject(name, static_cast<IDispatch*>(vantor.get()));
    SysFreeString(source);
    SysFreeString(name);
    Run(*host.get(), text, 1, u"Fuzz", SCRIPTTEXT_ISVISIBLE | SCRIPTTEXT_ISPERSISTENT);
    Run(*host.get(), text, 1, u"", 0);
    Run(*host.get(), u"Vantor.Beep();", 0, u"Fuzz", 0);
    if (host->Shutdown() != S_OK) std::abort();
  }
  if (liveObjectCount() != objects || liveBstrCount() != bstrs) std::abort();
  return 0;
}
