// The test library "RecordingEngines.dll": registered under the class ids of the two script engines, it
// makes each engine from the engine's own library beside it ("vbscript.dll", "jscript.dll", asked by the
// engine's class id) and hands the caller a recording front of it: every call goes on to the engine, and
// the calls that change the engine (site, state, named items, texts) are kept as lines that the test
// reads through the export RecordedEngineCalls.
//
// Lines: "<engine> new <language>", "<engine> SetScriptSite", "<engine> InitNew",
// "<engine> SetScriptState <state>", "<engine> AddNamedItem <name> 0x<flags>",
// "<engine> ParseScriptText 0x<flags>", "<engine> Close", "<engine> end"; engines are numbered from 1
// in the order they were made. RefuseStateChanges makes the next state changes fail.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/activescript/activescript.h"
#include "platform/com/classes.h"
#include "platform/com/server.h"
#include "platform/module/module.h"
#include "platform/text/utf.h"
#include "scripts/scripthost/active_script_host.h"

using namespace platform::com;

namespace {

std::mutex g_mutex;
std::string g_lines;
int g_engines = 0;
int g_failingStates = 0;  // state changes still to refuse

void record(int engine, const std::string& what) {
  std::lock_guard lock(g_mutex);
  g_lines += std::to_string(engine) + " " + what + "\n";
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

class RecordingEngine final : public ComObject<RecordingEngine, IActiveScript, IActiveScriptParse> {
 public:
  RecordingEngine(ComPtr<IActiveScript> engine, int language) : engine_(std::move(engine)) {
    parser_ = engine_.as<IActiveScriptParse>();
    std::lock_guard lock(g_mutex);
    number_ = ++g_engines;
    g_lines += std::to_string(number_) + " new " + std::to_string(language) + "\n";
  }
  ~RecordingEngine() override { record(number_, "end"); }

  HRESULT SetScriptSite(IActiveScriptSite* site) override {
    record(number_, "SetScriptSite");
    return engine_->SetScriptSite(site);
  }
  HRESULT GetScriptSite(REFIID iid, void** object) override { return engine_->GetScriptSite(iid, object); }
  HRESULT SetScriptState(SCRIPTSTATE state) override {
    record(number_, "SetScriptState " + std::to_string(state));
    {
      std::lock_guard lock(g_mutex);
      if (g_failingStates > 0) {
        --g_failingStates;
        return E_FAIL;
      }
    }
    return engine_->SetScriptState(state);
  }
  HRESULT GetScriptState(SCRIPTSTATE* state) override { return engine_->GetScriptState(state); }
  HRESULT Close() override {
    record(number_, "Close");
    return engine_->Close();
  }
  HRESULT AddNamedItem(const char16_t* name, DWORD flags) override {
    record(number_, "AddNamedItem " + platform::toUtf8(name != nullptr ? name : u"") + " " + hex(flags));
    return engine_->AddNamedItem(name, flags);
  }
  HRESULT AddTypeLib(REFIID libid, DWORD major, DWORD minor, DWORD flags) override {
    return engine_->AddTypeLib(libid, major, minor, flags);
  }
  HRESULT GetScriptDispatch(const char16_t* itemName, IDispatch** dispatch) override {
    return engine_->GetScriptDispatch(itemName, dispatch);
  }
  HRESULT GetCurrentScriptThreadID(SCRIPTTHREADID* thread) override {
    return engine_->GetCurrentScriptThreadID(thread);
  }
  HRESULT GetScriptThreadID(DWORD win32ThreadId, SCRIPTTHREADID* thread) override {
    return engine_->GetScriptThreadID(win32ThreadId, thread);
  }
  HRESULT GetScriptThreadState(SCRIPTTHREADID thread, SCRIPTTHREADSTATE* state) override {
    return engine_->GetScriptThreadState(thread, state);
  }
  HRESULT InterruptScriptThread(SCRIPTTHREADID thread, const EXCEPINFO* excepInfo, DWORD flags) override {
    return engine_->InterruptScriptThread(thread, excepInfo, flags);
  }
  HRESULT Clone(IActiveScript** copy) override { return engine_->Clone(copy); }

  HRESULT InitNew() override {
    record(number_, "InitNew");
    return parser_ ? parser_->InitNew() : E_NOINTERFACE;
  }
  HRESULT AddScriptlet(const char16_t* defaultName, const char16_t* code, const char16_t* itemName,
                       const char16_t* subItemName, const char16_t* eventName, const char16_t* delimiter,
                       DWORD_PTR sourceContextCookie, ULONG startingLine, DWORD flags, BSTR* name,
                       EXCEPINFO* excepInfo) override {
    return parser_ ? parser_->AddScriptlet(defaultName, code, itemName, subItemName, eventName, delimiter,
                                           sourceContextCookie, startingLine, flags, name, excepInfo)
                   : E_NOINTERFACE;
  }
  HRESULT ParseScriptText(const char16_t* code, const char16_t* itemName, IUnknown* context,
                          const char16_t* delimiter, DWORD_PTR sourceContextCookie, ULONG startingLine,
                          DWORD flags, VARIANT* result, EXCEPINFO* excepInfo) override {
    record(number_, "ParseScriptText " + hex(flags));
    return parser_ ? parser_->ParseScriptText(code, itemName, context, delimiter, sourceContextCookie,
                                              startingLine, flags, result, excepInfo)
                   : E_NOINTERFACE;
  }

 private:
  ComPtr<IActiveScript> engine_;
  ComPtr<IActiveScriptParse> parser_;
  int number_ = 0;
};

// The engine of `clsid` from its own library beside this one.
HRESULT createRecorded(REFCLSID clsid, const char* library, int language, REFIID iid, void** object) {
  const std::filesystem::path folder =
      platform::moduleFileOf(reinterpret_cast<const void*>(&createRecorded)).parent_path();
  static std::mutex loading;
  static platform::Module modules[2];
  platform::Module& module = modules[language - 1];
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  GetClassObject get = nullptr;
  {
    std::lock_guard lock(loading);
    if (!module) module = platform::Module::load(library, folder);
    if (module) get = reinterpret_cast<GetClassObject>(module.symbol("DllGetClassObject"));
  }
  if (get == nullptr) return REGDB_E_CLASSNOTREG;
  ComPtr<IClassFactory> factory;
  HRESULT hr = get(clsid, IID_IClassFactory, factory.putVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IActiveScript> engine;
  hr = factory->CreateInstance(nullptr, IID_IActiveScript, engine.putVoid());
  if (FAILED(hr)) return hr;
  ComPtr<RecordingEngine> front = ComPtr<RecordingEngine>::adopt(new RecordingEngine(engine, language));
  return front->QueryInterface(iid, object);
}

HRESULT createVBScript(REFIID iid, void** object) {
  return createRecorded(scripthost::CLSID_VBScriptEngine, "vbscript.dll", 1, iid, object);
}
HRESULT createJScript(REFIID iid, void** object) {
  return createRecorded(scripthost::CLSID_JScriptEngine, "jscript.dll", 2, iid, object);
}

const ComClass kClasses[] = {
    {scripthost::CLSID_VBScriptEngine, u"VBScript", u"VBScript", u"Recording VB Script Language", u"Both",
     &createVBScript},
    {scripthost::CLSID_JScriptEngine, u"JScript", u"JScript", u"Recording JScript Language", u"Both",
     &createJScript},
};

}  // namespace

QZ_COM_SERVER(kClasses)

// Copies the recorded lines (NUL-terminated, cut to `size`) and answers their whole length; `clear` then
// forgets them.
QZ_EXPORT_C int32_t RecordedEngineCalls(char* buffer, int32_t size, int32_t clear) {
  std::lock_guard lock(g_mutex);
  const int32_t length = static_cast<int32_t>(g_lines.size());
  if (buffer != nullptr && size > 0) {
    const size_t copied = std::min<size_t>(g_lines.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, g_lines.data(), copied);
    buffer[copied] = 0;
  }
  if (clear != 0) g_lines.clear();
  return length;
}

// The next `count` state changes of any engine are refused with E_FAIL (and not passed on).
QZ_EXPORT_C void RefuseStateChanges(int32_t count) {
  std::lock_guard lock(g_mutex);
  g_failingStates = count;
}
