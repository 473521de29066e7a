// The debugger over the script engine's run tables, and the script error dialog for compiled scripts.
#include <memory>

#include "hmi/app/main_frame_script_debugger.h"
#include "hmi/dialogs/script_error_dialog.h"
#include "hmi/expressions/script.h"
#include "hmi/expressions/script_engine.h"

namespace hmi {

namespace {

// Holds only a reference, so the engine must outlive this object. Tables and scripts are looked up
// afresh on each call, and no script pointer is kept between calls.
class EngineDebugSource : public IScriptDebugSource {
 public:
  explicit EngineDebugSource(CScriptEngine& engine) : engine_(engine) {}

  int32_t ScriptCount(int32_t table) const override { return Table(table).Count(); }
  std::vector<Script> ListScripts(int32_t table) const override {
    std::vector<Script> scripts;
    // The slot travels with the name because later calls address a script by slot, not by its
    // place in this list.
    for (const RunTable::ListedScript& listed : Table(table).ListScripts()) scripts.push_back({listed.name, listed.slot});
    return scripts;
  }
  std::vector<std::u16string> ListLines(int32_t table, int32_t slot) const override {
    const CScript* script = At(table, slot);
    // An empty slot gives an empty list, as does one out of range.
    return script != nullptr ? script->ListLines() : std::vector<std::u16string>{};
  }
  std::vector<std::u16string> ListLocals(int32_t table, int32_t slot) const override {
    const CScript* script = At(table, slot);
    return script != nullptr ? script->ListLocals() : std::vector<std::u16string>{};
  }
  int32_t StepScript(int32_t table, int32_t slot) override {
    // The range check comes before the table is touched: slot -1 gives -1, while a slot in range
    // gives the table's own result.
    return slot >= 0 && slot < kRunTableSlots ? Table(table).StepScript(slot) : -1;
  }
  bool PauseScript(int32_t table, int32_t slot) override {
    // For a slot out of range the && stops early and the answer is false.
    return slot >= 0 && slot < kRunTableSlots && Table(table).PauseScript(slot) != 0;
  }
  bool ResumeScript(int32_t table, int32_t slot) override {
    return slot >= 0 && slot < kRunTableSlots && Table(table).ResumeScript(slot) != 0;
  }

 private:
  RunTable& Table(int32_t table) const {
    // Any number other than kDebugTriggerTable selects the periodic table. The method can be const
    // yet return a table to change, since engine_ is a reference.
    return table == kDebugTriggerTable ? engine_.TriggerTable() : engine_.PeriodicTable();
  }
  const CScript* At(int32_t table, int32_t slot) const {
    return slot >= 0 && slot < kRunTableSlots ? Table(table).At(slot) : nullptr;
  }

  CScriptEngine& engine_;
};

}  // namespace

// The caller owns the result and must drop it before the engine goes.
std::unique_ptr<IScriptDebugSource> MakeEngineDebugSource(CScriptEngine& engine) {
  return std::make_unique<EngineDebugSource>(engine);
}

void ReportScriptCompileError(platform::WindowId owner, int32_t group, std::u16string_view ownerName,
                              const CScript& script) {
  if (script.GetErrorCode() == 0) return;
  ShowScriptErrorDialog(owner, group, ownerName, script.GetName(), script.GetErrorLine(), script.GetText(),
                        script.GetErrorCode());
}

void ReportScriptCompileErrors(platform::WindowId owner, int32_t group, std::u16string_view ownerName,
                               const std::vector<std::unique_ptr<CScript>>& scripts) {
  for (const std::unique_ptr<CScript>& script : scripts) {
    // Null entries are skipped. The dialog is modal, so two failed scripts give two dialogs, one
    // after the other.
    if (script) ReportScriptCompileError(owner, group, ownerName, *script);
  }
}

}  // namespace hmi
