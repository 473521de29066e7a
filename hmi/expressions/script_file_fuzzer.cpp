// Fuzz target of the script file reader: the input is a script file, read as a panel's text script file
// and as a binary script file, and every definition's fields are read back.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "hmi/expressions/script_definitions.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

size_t ReadBack(hmi::CScriptDefinition* first) {
  size_t sum = 0;
  for (const hmi::CScriptDefinition* d = first; d; d = d->GetNext())
    sum += d->GetName().size() + d->GetBody().size() + d->GetTriggerText().size() + size_t(d->GetKind());
  hmi::DeleteScriptDefinitions(first);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path& root = qzfuzz::ScratchPanelRoot("script_file");
  const struct {
    const char* file;      // the host file the input is written to
    std::u16string_view panelFile;  // a panel file whose script file it is, or empty
    std::u16string_view scriptFile;  // else the script file read directly
  } forms[] = {{"SCRIPTSCR.TXT", u"\\Script.pnl", u""}, {"SCRIPTSCR.BIN", u"", u"\\ScriptSCR.bin"}};
  size_t sum = 0;
  for (const auto& form : forms) {
    {
      std::ofstream out(root / form.file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    sum += ReadBack(form.panelFile.empty() ? hmi::LoadScriptFile(form.scriptFile)
                                           : hmi::GetPanelScriptFile(form.panelFile));
    std::filesystem::remove(root / form.file);
  }
  return sum == SIZE_MAX ? 1 : 0;
}
