/*
 * Opens and closes the one script debugger dialog of the main window in answer to two commands and
 * a message. Open picks the run tables, builds the dialog over a raw pointer to them and keeps it
 * only if its window exists. Each way of closing ends in CloseDialog, which frees the dialog
 * before the tables it reads.
 */
#include "hmi/app/main_frame_script_debugger.h"

#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "platform/window/window.h"

namespace hmi {

ScriptDebuggerModule::ScriptDebuggerModule() = default;
ScriptDebuggerModule::~ScriptDebuggerModule() = default;

void ScriptDebuggerModule::CleanUp(CMainFrame& frame) { Close(frame); }

void ScriptDebuggerModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  CMainFrame* f = &frame;
  map.AddCommand(kCmdScriptDebugger, [this, f](platform::WParam, platform::LParam) -> platform::LResult {
    Open(*f);
    return 0;
  });
  map.Add(WMR_SCRIPTDEBUG, [this, f](platform::WParam, platform::LParam) -> platform::LResult {
    Open(*f);
    return 1;
  });
  map.AddCommand(kCmdCloseScriptDebugger, [this, f](platform::WParam, platform::LParam) -> platform::LResult {
    Close(*f);
    return 0;
  });
}

void ScriptDebuggerModule::Open(CMainFrame& frame) {
  // The flag is set before the dialog is built, so a second request arriving meanwhile returns
  // here although dialog_ is still null.
  if (open != 0 || !frame.Session().CanCurrentUserConfigure()) return;
  open = 1;
  // The tables handed in, else those of the engine the main window's scripts run in.
  IScriptDebugSource* source = source_.get();
  if (source == nullptr) {
    if (CScriptEngine* engine = frame.m_scripts.scripts->ScriptEngine()) {
      engineSource_ = MakeEngineDebugSource(*engine);
      source = engineSource_.get();
    }
  }
  auto dialog = std::make_unique<CScriptDebuggerDialog>(frame.GetSafeHwnd(), source, frame.TagDatabase());
  if (dialog->GetSafeHwnd() == platform::kNoWindow) {
    engineSource_.reset();
    open = 0;
    return;
  }
  platform::showWindow(dialog->GetSafeHwnd(), platform::kShowNormal);
  dialog_ = std::move(dialog);
}

void ScriptDebuggerModule::Close(CMainFrame& frame) {
  // Without a dialog the focus stays where it is.
  if (!dialog_) return;
  CloseDialog();
  if (frame.IsWindow()) platform::setFocus(frame.GetSafeHwnd());
}

void ScriptDebuggerModule::CloseDialog() {
  // Resuming needs the dialog and its source, so it comes first.
  if (dialog_->IsPaused()) dialog_->TogglePause();
  dialog_->Close();
  // The dialog may have sent the command that closes it: nothing of it is touched after this.
  dialog_.reset();
  engineSource_.reset();
  open = 0;
}

void ScriptDebuggerModule::SetSource(std::unique_ptr<IScriptDebugSource> source) {
  // The open dialog may still point into the old source_, which the assignment destroys. The new
  // tables show from the next Open.
  if (dialog_) CloseDialog();
  source_ = std::move(source);
}

}  // namespace hmi
