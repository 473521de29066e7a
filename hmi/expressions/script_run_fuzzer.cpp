// Fuzz target of running line scripts: the input is a script body (8-bit text, code page 1252) whose
// first byte picks the kind (0-9), the trigger mode and the request flag. The script is compiled over a
// small fixed set of tags and functions, started in a script engine whose owner records nothing, ticked
// for a simulated minute with its trigger tag changing, and stopped. Runs are bounded in statements.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hmi/base/string_table.h"
#include "hmi/expressions/script.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/expressions/script_engine.h"
#include "hmi/expressions/script_names.h"
#include "hmi/expressions/script_fuzz_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"

namespace {

int g_calls = 0;

// Answers 0 ("did not run") on every third call, so that statements are held and resumed.
int32_t Fake(scriptlib::ScriptHostWindow, int32_t argc, scriptlib::ScriptArg* args, double* result) {
  double sum = 0;
  for (int32_t i = 0; i < argc; ++i) {
    if (args[i].type == scriptlib::kScriptArgNumber) sum += args[i].value.number;
    if (const char16_t* text = scriptlib::ScriptArgText(args[i]))
      while (*text) sum += *text++;
  }
  *result = sum;
  return ++g_calls % 3 == 0 ? 0 : 1;
}

class Functions : public hmi::IScriptFunctionList {
 public:
  std::vector<std::u16string> ScriptFunctionLines() const override {
    return {u"PanelOpen,|w|wxx,101,0", u"MsgBox,s,102,0", u"Sum,x|xx,103,0", u"TagOf,t,104,0",
            u"Beep,,105,1",            u"Pair,ss,106,1",  u"Missing,x,107,2"};
  }
};

scriptlib::ScriptFunction Resolve(void*, int32_t slot, int32_t ordinal) {
  return slot < 2 && ordinal != 107 ? &Fake : nullptr;
}

class Owner : public hmi::IScriptOwner {
 public:
  explicit Owner(hmi::CTagDatabase* tags) : tags_(tags) {}
  scriptlib::ScriptHostWindow HostWindow() const override { return 1; }
  uint32_t Now() const override { return now; }
  void WriteTag(const hmi::TagWriteRequest& r) override {
    if (hmi::CTag* tag = tags_->GetTag(r.id))
      tag->SetValue(r.type == hmi::kWriteTypeDigital ? r.value.digital : r.value.analog, r.fieldCode);
  }
  platform::LResult Send(uint32_t, platform::WParam, platform::LParam l) override {
    const char16_t* text = reinterpret_cast<const char16_t*>(l);
    size_t n = 0;
    while (text && text[n]) ++n;
    return static_cast<platform::LResult>(n);
  }
  void ShowScriptError(int32_t, int32_t, int32_t, std::u16string_view, int32_t) override {}
  void LogNotice(std::u16string_view) override {}
  uint32_t now = 0xFFFF0000u;  // crosses the wrap of the count

 private:
  hmi::CTagDatabase* tags_;
};

hmi::CTagDatabase* Tags() { return hmi::ScriptFuzzTags(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const Functions functions;
  hmi::CTagDatabase* tags = Tags();
  hmi::CTag* level = tags->FindTag(u"Level");
  level->SetValue(0);
  level->SetStatus(0);
  std::u16string body;
  body.reserve(size - 1);
  for (size_t i = 1; i < size; ++i) body.push_back(static_cast<char16_t>(data[i]));
  hmi::CScriptDefinition definition;
  definition.SetName(std::u16string_view(u"Fuzz"));
  definition.SetBody(std::u16string_view(body));
  definition.SetKind(data[0] % 10);
  definition.SetPeriod(100 * ((data[0] >> 6) & 3));
  definition.SetTriggerMode(((data[0] >> 4) & 3) - 1);
  definition.SetTriggerText(u"Level > 2");
  Owner owner(tags);
  g_calls = 0;
  {
    hmi::CScriptEngine engine(&owner, &functions, &Resolve, nullptr);
    engine.SetStatementBound(500);
    hmi::CScript script(definition, tags, (data[0] >> 4) & 1, nullptr);
    engine.Start(&script, tags, 1);
    for (int tick = 0; tick < 600; ++tick) {
      owner.now += 100;
      if (tick % 40 == 0) {
        level->SetValue((tick / 40) % 5);
        level->SetStatus(tick % 200 == 0 ? 1 : 0);
        engine.TriggerSlot(owner.now, hmi::kFirstTriggerCode + (script.GetSlot() < 0 ? 0 : script.GetSlot()));
      }
      engine.Tick(owner.now);
      if (script.GetKind() >= hmi::kScriptFirstGesture && script.GetSlot() >= 0) script.Run(owner.now);
    }
    script.ListLines();
    script.ListLocals();
    engine.Stop(&script, tags);
  }
  tags->RemoveDependantsOfKind(hmi::kFirstTriggerCode);
  return 0;
}
