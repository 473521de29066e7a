// The panel window's script seam: the view starts, stops and runs its panel's line scripts, its touch
// actions and its gesture scripts in the main window's script engine through this IPanelScriptEngine.
//
// Everything runs on the GUI thread.
#pragma once

#include <cstdint>

#include "hmi/panels/panel_view.h"

namespace hmi {

class CScriptEngine;
class IScriptOwner;

class CPanelScriptEngine : public IPanelScriptEngine {
 public:
  // `engine` and `owner` belong to the main window and outlive the panel window; `tags` is the panel's
  // tag database (the stops use it).
  CPanelScriptEngine(CScriptEngine& engine, IScriptOwner& owner, CTagDatabase* tags);

  // A panel's script as it opens (run now 0).
  void Start(CScript& script, CTagDatabase* tags) override;
  // A touch script: run at once with the start flag 1 (a kind-4 script runs in any case).
  void Start(CScript& script, CTagDatabase* tags, int32_t startFlag) override;
  void Stop(CScript& script) override;
  // A gesture script, begun when its panel opened: one complete run from its current line.
  void Run(CScript& script) override;
  // True while the table of the scripts that run at start, periodically or while active holds any.
  bool HasRunningScripts() const override;

 private:
  CScriptEngine& engine_;
  IScriptOwner& owner_;
  CTagDatabase* tags_;
};

}  // namespace hmi
