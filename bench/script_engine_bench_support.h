// For the script engines' benchmarks: a counted object whose property Value gives 0, 1, 2, ... (through
// IDispatch::Invoke, or its direct virtual call), and an engine of a language started with it as the named
// item "Counter" on a test site.
#pragma once

#include <cstdint>
#include <iterator>

#include "platform/activescript/engine.h"
#include "platform/com/standard_dispatch.h"
#include "platform/vbscript/testing/test_site.h"

namespace scriptbench {

using namespace platform::com;

class IValue : public IDispatch {
 public:
  virtual int32_t Value() = 0;

 protected:
  ~IValue() = default;
};

class Counter final : public ComObject<Counter, StandardDispatch<Counter, IValue>> {
 public:
  static const InterfaceDesc kDispatch;
  int32_t Value() override { return value_++; }
  int32_t value_ = 0;
};
inline const MemberDesc kCounterMembers[] = {
    {1, u"Value", MemberKind::PropertyGet, nullptr, 0, VT_I4,
     [](void* o, VARIANT*, VARIANT* r) {
       r->vt = VT_I4;
       r->lVal = static_cast<Counter*>(o)->Value();
       return S_OK;
     }},
};
inline const InterfaceDesc Counter::kDispatch{&IID_IDispatch, u"ICounter", kCounterMembers, std::size(kCounterMembers),
                                              false};

// An engine (adopted, started) with a Counter as its named item "Counter".
struct EngineWithCounter {
  explicit EngineWithCounter(platform::activescript::ScriptEngine* made)
      : site(ComPtr<vbtest::Site>::adopt(new vbtest::Site)),
        engine(ComPtr<platform::activescript::ScriptEngine>::adopt(made)) {
    site->items[u"Counter"] = ComPtr<IUnknown>::adopt(static_cast<IDispatch*>(new Counter));
    engine->SetScriptSite(site.get());
    site->addItemsTo(engine.get());
    engine->SetScriptState(SCRIPTSTATE_CONNECTED);
  }
  bool run(const char16_t* text) {
    return engine->ParseScriptText(text, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr) == S_OK;
  }
  ComPtr<vbtest::Site> site;
  ComPtr<platform::activescript::ScriptEngine> engine;
};

}  // namespace scriptbench
