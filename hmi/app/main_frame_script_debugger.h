// The main window's script debugger: command 139 and message WMR_SCRIPTDEBUG (0x48B) open it for a user
// with the configure right when none is open; command 150 (sent by the debugger's own close, and by every
// close request of the main window) resumes a script it paused and closes it. The debugger shows the run
// tables of the engine that the main window's scripts run in (IScriptServices::ScriptEngine), or those
// handed in (SetSource); without any it opens empty.
//
// The script error dialog that reports a script whose compile failed: ReportScriptCompileError.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "hmi/app/main_frame_module.h"
#include "hmi/script_debugger/script_debugger_dialog.h"

namespace hmi {

class CMainFrame;
class CScript;
class CScriptEngine;

class ScriptDebuggerModule : public FrameModule {
 public:
  ScriptDebuggerModule();
  ~ScriptDebuggerModule() override;
  std::string_view ModuleName() const override { return "script debugger"; }
  void CleanUp(CMainFrame& frame) override;
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // Command 139 and 0x48B: nothing without the configure right or while a debugger is open.
  void Open(CMainFrame& frame);
  // Command 150: a paused script is resumed first; the main window takes the focus back.
  void Close(CMainFrame& frame);
  CScriptDebuggerDialog* Dialog() const { return dialog_.get(); }

  // The run tables the debugger shows in place of the main window's engine's (null: the engine's); an
  // open debugger is closed first.
  void SetSource(std::unique_ptr<IScriptDebugSource> source);

  int32_t open = 0;  // 1 while the debugger exists

 private:
  void CloseDialog();

  std::unique_ptr<IScriptDebugSource> source_;
  std::unique_ptr<IScriptDebugSource> engineSource_;  // over the main window's engine while open
  std::unique_ptr<CScriptDebuggerDialog> dialog_;
};

// The debugger's view of a script engine: its periodic table (kinds 0, 1, 5) and its trigger table.
std::unique_ptr<IScriptDebugSource> MakeEngineDebugSource(CScriptEngine& engine);

// The script groups of the error dialog.
inline constexpr int32_t kApplicationScriptGroup = 0;
inline constexpr int32_t kPanelScriptGroup = 1;
inline constexpr std::u16string_view kApplicationScriptOwner = u"Application";

// Shows the script error dialog modally over `owner` for a script whose compile failed (nothing for one
// that compiled): the application's scripts with owner name "Application", a panel's with the panel's name.
// The panels' scripts are reported as the main window's panel host loads them.
void ReportScriptCompileError(platform::WindowId owner, int32_t group, std::u16string_view ownerName,
                              const CScript& script);
// The same for each script of a loaded set, in order.
void ReportScriptCompileErrors(platform::WindowId owner, int32_t group, std::u16string_view ownerName,
                               const std::vector<std::unique_ptr<CScript>>& scripts);

}  // namespace hmi
