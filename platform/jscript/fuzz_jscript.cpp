// Any text through the JScript engine, with a site, an instruction budget and a small memory budget,
// so that every input ends: an error is fine, a crash, a hang or a leak of texts, arrays or objects
// is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/jscript/jscript.h"
#include "platform/text/utf.h"
#include "platform/vbscript/testing/test_site.h"

using namespace platform::com;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::u16string text = platform::fromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const int64_t bstrs = liveBstrCount(), arrays = liveSafeArrayCount();
  {
    platform::activescript::Budgets budgets;
    budgets.statements = 2000000;  // bytecode instructions, about 20 ms
    budgets.memoryBytes = 8 << 20;
    ComPtr<vbtest::Site> site = ComPtr<vbtest::Site>::adopt(new vbtest::Site);
    ComPtr<platform::activescript::ScriptEngine> engine =
        ComPtr<platform::activescript::ScriptEngine>::adopt(platform::jscript::makeEngine(budgets));
    engine->SetScriptSite(site.get());
    site->addItemsTo(engine.get());
    engine->SetScriptState(SCRIPTSTATE_CONNECTED);
    const HRESULT hr = engine->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, SCRIPTTEXT_ISPERSISTENT,
                                               nullptr, nullptr);
    if (hr != S_OK && hr != SCRIPT_E_REPORTED) std::abort();
    // A second text sees what the first one left, and a state change drops what was not persistent.
    engine->ParseScriptText(u"Out.Print(1)", nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
    engine->SetScriptState(SCRIPTSTATE_INITIALIZED);
    engine->SetScriptState(SCRIPTSTATE_CONNECTED);
    engine->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
    engine->Close();
  }
  if (liveBstrCount() != bstrs || liveSafeArrayCount() != arrays) std::abort();
  return 0;
}
