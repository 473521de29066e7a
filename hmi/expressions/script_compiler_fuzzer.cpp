// Fuzz target of the line-script compiler: the input is a script body (8-bit text, code page 1252), the
// first byte picks the script's kind and request flag; the tags and functions are a small fixed set.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hmi/base/string_table.h"
#include "hmi/expressions/script_compiler.h"
#include "hmi/expressions/script_fuzz_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace {

class Functions : public hmi::IScriptFunctionList {
 public:
  std::vector<std::u16string> ScriptFunctionLines() const override {
    return {u"PanelOpen,|w|wxx,101,0", u"MsgBox,s,102,0", u"Sum,x|xx,103,0", u"TagOf,t,104,0",
            u"Beep,,105,1", u"Pair,ss,106,1", u"Odd,q|x,107,2"};
  }
};

hmi::CTagDatabase* Tags() { return hmi::ScriptFuzzTags(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const Functions functions;
  std::u16string body;
  body.reserve(size - 1);
  for (size_t i = 1; i < size; ++i) body.push_back(static_cast<char16_t>(data[i]));
  hmi::LineScriptContext context;
  context.tags = Tags();
  context.kind = data[0] % 10;
  context.requestFlag = (data[0] >> 4) & 1;
  context.functions = &functions;
  hmi::CompiledLineScript out;
  hmi::CompileLineScript(body, context, &out);
  size_t sum = 0;
  for (const hmi::ScriptStatement& s : out.statements) sum += s.arguments.size() + s.operand.size();
  return sum == SIZE_MAX ? 1 : 0;
}
