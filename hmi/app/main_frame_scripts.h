// The main window's line scripts: the script engine made at start-up over the loaded script-function
// libraries, its periodic tick and trigger checks, the application's scripts of Appscr.txt (made at
// start-up, started with the run-time work, stopped when it stops), the switch of command 138 that stops
// and restarts script logic, and the scripts that the main window starts on request (WMR_RUNSCRIPT,
// WMR_RUNSCRIPT2, WMR_STOPSCRIPT). It is the IScriptServices the main window uses unless its
// services hand in another (tests), and the IScriptOwner of every script the engine runs: the main window's
// handle, the tick clock, its tag-write handler, its messages and its logged message boxes.
//
// Everything here runs on the GUI thread of the main window; nothing is locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/services/script_services.h"
#include "hmi/expressions/script_host_client.h"
#include "hmi/expressions/script_owner.h"
#include "platform/window/window.h"

namespace hmi {

class CMainFrame;
class CScript;
class CScriptDefinition;
class CScriptEngine;
class IScriptFunctionList;

// lParam of WMR_RUNSCRIPT, WMR_RUNSCRIPT2 and WMR_STOPSCRIPT, filled by the sender (the request server)
// within this process. `instance` is a number of the main window's request table, never an address: set by
// WMR_RUNSCRIPT2 (0 when the script could not be started), read by WMR_STOPSCRIPT.
struct ScriptRunRequest {
  int32_t done = 0;  // set to 1 by the handler
  const char16_t* text = nullptr;
  uintptr_t instance = 0;
  int32_t period = 0;  // ms, WMR_RUNSCRIPT2
  int32_t hostFlag = 0;
};

// The most instances WMR_RUNSCRIPT2 keeps at once (as many as the periodic run table has slots).
inline constexpr size_t kMaxRequestScripts = 512;

class CFrameScripts : public IScriptServices, public IScriptOwner {
 public:
  explicit CFrameScripts(CMainFrame& frame);
  ~CFrameScripts() override;
  CFrameScripts(const CFrameScripts&) = delete;
  CFrameScripts& operator=(const CFrameScripts&) = delete;

  // ---- IScriptServices.
  // The two clients of the script host, language 1, each kept only when it became ready (the first is kept
  // when only the second failed, and never started); between their ready wait and their start the object
  // model is queued on both (LoadScriptObjectModel). Before the first client the host's component library
  // gets the program's window calls.
  void CreateScriptHostClients() override;
  // "Vantor" and the tags' objects, queued on both clients (main_frame_script_objects.h).
  void LoadScriptObjectModel() override;
  CScriptHostClients* ScriptHostClients() override { return &hostClients_; }
  void RequestScriptHostStop() override { hostClients_.RequestStop(); }
  bool ScriptHostWorkersStopped() const override { return hostClients_.WorkersStopped(); }
  // The clients' waits (tests make them short).
  void SetScriptHostOptions(const ScriptHostClientOptions& options) { hostOptions_ = options; }
  // The engine over the script functions of the loaded libraries (start-up step 11619); once.
  void CreateScriptEngine() override;
  int32_t GetShortestScriptPeriod() const override;
  void TickScripts(uint32_t msSinceTickBase) override;
  // Only dependant codes of the trigger table's slots (9000 .. 9511) reach the engine.
  void TriggerScriptSlot(int32_t dependantKind) override;
  // The application's scripts: Appscr.txt is read unless panel networking is on; each definition becomes an
  // instance, and one that does not compile is shown in the script error dialog (once: it is never started,
  // so its start does not report it again); the definitions go once the instances exist.
  void LoadApplicationScriptFile() override;
  void CreateApplicationScripts() override;
  void DeleteApplicationDefinitions() override;
  void SetExtraApplicationDefinitions(CScriptDefinition* first) override { extraDefinitions_ = first; }
  // Starts every application instance that compiled.
  void LoadScriptsIntoEngine() override;
  // Stops the application instances (the run-time work stops). Request scripts are their sender's to stop,
  // a panel's go with the panel.
  void StopAllScripts() override;
  // Command 138; "#LogicRunning" follows.
  bool ToggleScriptLogic() override;
  // Stops and destroys the application and request scripts, then the engine, then the script host's clients.
  void Shutdown() override;
  CScriptEngine* ScriptEngine() override { return engine_.get(); }
  IScriptOwner* ScriptOwner() override { return this; }

  // ---- IScriptOwner.
  scriptlib::ScriptHostWindow HostWindow() const override;
  uint32_t Now() const override;
  void WriteTag(const TagWriteRequest& request) override;
  platform::LResult Send(uint32_t message, platform::WParam wParam, platform::LParam lParam) override;
  void ShowScriptError(int32_t captionId, int32_t textId, int32_t errorId, std::u16string_view name,
                       int32_t line) override;
  bool IsNetworkEnabled() const override;
  std::u16string_view LocalNodeName() const override { return localNode_; }
  // Into the main window's system-error log.
  void LogNotice(std::u16string_view text) override;

  // ---- The run-script messages (lParam a ScriptRunRequest of this process; result 1, 0 without one).
  // Runs the text at once as an on-request script, kept until the next one or the shutdown (refused, result
  // 0, while the previous one runs).
  platform::LResult OnRunScript(platform::LParam request);
  // Starts the text as a repeating request script with the record's period; its number goes back.
  platform::LResult OnRunScriptRepeated(platform::LParam request);
  // Stops and destroys the request script of that number; done stays 0 for a number it does not hold (never
  // handed out, or stopped already).
  platform::LResult OnStopScript(platform::LParam request);

  // The application's instances (tests, and the debugger through the engine's tables).
  const std::vector<std::unique_ptr<CScript>>& ApplicationScripts() const { return application_; }
  // The repeating request scripts kept (tests).
  size_t RequestScriptCount() const { return repeated_.size(); }
  const CScript* LastRunScript() const { return lastRun_.get(); }

 private:
  // While one exists the engine runs scripts: request scripts stopped then are kept until the last one ends.
  class RunningScope {
   public:
    explicit RunningScope(CFrameScripts& scripts);
    ~RunningScope();

   private:
    CFrameScripts& scripts_;
  };
  std::unique_ptr<CScript> MakeRequestScript(const ScriptRunRequest& request, int32_t kind, int32_t period);
  uintptr_t NextRequestNumber();

  CMainFrame& frame_;
  std::unique_ptr<IScriptFunctionList> functions_;
  std::unique_ptr<CScriptEngine> engine_;
  std::u16string localNode_;
  CScriptDefinition* applicationDefinitions_ = nullptr;     // between steps 11636 and 11639
  CScriptDefinition* extraDefinitions_ = nullptr;           // the data log's, between steps 11637 and 11639
  std::vector<std::unique_ptr<CScript>> application_;      // Appscr.txt's instances
  bool applicationStarted_ = false;                        // from step 11642 to the run-time work's stop
  std::unique_ptr<CScript> lastRun_;                       // WMR_RUNSCRIPT's last instance
  std::map<uintptr_t, std::unique_ptr<CScript>> repeated_;  // WMR_RUNSCRIPT2's, by number
  std::vector<std::unique_ptr<CScript>> stopped_;        // stopped while the engine ran scripts
  int32_t runningDepth_ = 0;
  uintptr_t nextNumber_ = 1;
  bool runBusy_ = false;  // WMR_RUNSCRIPT's script is running
  CScriptHostClients hostClients_;
  ScriptHostClientOptions hostOptions_;
};

}  // namespace hmi
