/*
 * Carries a panel's script starts, stops and runs to the script engine it was given, after
 * checking that the caller is on the GUI thread.
 */
#include "hmi/panels/panel_window_scripts.h"

#include "hmi/base/gui_thread.h"
#include "hmi/expressions/script.h"
#include "hmi/expressions/script_engine.h"

namespace hmi {

CPanelScriptEngine::CPanelScriptEngine(CScriptEngine& engine, IScriptOwner& owner, CTagDatabase* tags)
    : engine_(engine), owner_(owner), tags_(tags) {}

void CPanelScriptEngine::Start(CScript& script, CTagDatabase* tags) { Start(script, tags, 0); }

void CPanelScriptEngine::Start(CScript& script, CTagDatabase* tags, int32_t startFlag) {
  AssertGuiThread("panel script start");
  // A null `tags` falls back to the database given at construction, the one Stop uses.
  engine_.Start(&script, tags != nullptr ? tags : tags_, startFlag);
}

void CPanelScriptEngine::Stop(CScript& script) {
  AssertGuiThread("panel script stop");
  engine_.Stop(&script, tags_);
}

void CPanelScriptEngine::Run(CScript& script) {
  AssertGuiThread("panel script run");
  // Only a begun script runs: one that is in no table (its start failed) has nothing linked.
  if (script.GetSlot() < 0) return;
  // The time of the run comes from the owner's clock.
  script.Run(owner_.Now());
}

bool CPanelScriptEngine::HasRunningScripts() const { return engine_.PeriodicTable().Count() != 0; }

}  // namespace hmi
