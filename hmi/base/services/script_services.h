// What the HMI needs of the expression language, the line scripts and the
// script-function libraries. The script members of the main window answer
// as "no script exists" until the script module fills them in.
#pragma once

#include <cstdint>
#include <string_view>

#include "scripts/Morvane/contract/script_library.h"

namespace hmi {

class CScriptDefinition;  // hmi/expressions/script_definitions.h
class CScriptHostClients;  // hmi/expressions/script_host_client.h
class CScriptEngine;  // hmi/expressions/script_engine.h
class IScriptOwner;   // hmi/expressions/script_owner.h

// Frees the expression module's process-wide function-name table.
void FreeFunctionNameTable();
// Frees the two global lists of script objects. (The script-function
// libraries themselves: hmi/expressions/script_libraries.h.)
void FreeScriptObjectLists();

// One argument of a script-function call: the library contract's record.
using scriptlib::kScriptArgExpressionText;
using scriptlib::kScriptArgName;
using scriptlib::kScriptArgNumber;
using scriptlib::kScriptArgTag;
using scriptlib::kScriptArgText;
using scriptlib::ScriptArg;
using scriptlib::ScriptArgText;

// The main window's script members.
class IScriptServices {
 public:
  virtual ~IScriptServices() = default;
  // The two clients of the COM script host (start-up, after step 11626, when the platform and App.txt allow
  // them); the object model is queued on them between their ready wait and their start.
  virtual void CreateScriptHostClients() {}
  // The pair that host scripts run on (null: none; host scripts then do not run).
  virtual CScriptHostClients* ScriptHostClients() { return nullptr; }
  // The close: asks every client's worker to end, without waiting; true once all have ended.
  virtual void RequestScriptHostStop() {}
  virtual bool ScriptHostWorkersStopped() const { return true; }
  virtual void CreateScriptEngine() {}
  virtual void LoadScriptObjectModel() {}
  // The application's scripts of Appscr.txt: its definitions read, their instances made, the definitions
  // freed (start-up steps 11636, 11638, 11639).
  virtual void LoadApplicationScriptFile() {}
  virtual void CreateApplicationScripts() {}
  virtual void DeleteApplicationDefinitions() {}
  // Definitions made by other modules (the data log's automatic log scripts, step 11637) whose instances
  // are made with the application's, after them (not owned; null: none).
  virtual void SetExtraApplicationDefinitions(CScriptDefinition* first) {}
  // Starts the application's instances (start-up step 11642).
  virtual void LoadScriptsIntoEngine() {}
  // Smallest period (ms) of the periodic scripts started so far.
  virtual int32_t GetShortestScriptPeriod() const { return 100; }
  virtual void TickScripts(uint32_t msSinceTickBase) {}
  virtual void TriggerScriptSlot(int32_t dependantKind) {}
  // Stops the application's instances (the run-time work stops).
  virtual void StopAllScripts() {}
  // Command 138: disables a running engine, enables a stopped one; true when it runs afterwards (false
  // without an engine).
  virtual bool ToggleScriptLogic() { return false; }
  // Stops and frees the script host (module clean-up of the main window).
  virtual void Shutdown() {}
  // The engine that panels start their scripts in, and the owner its scripts run for (null: none).
  virtual CScriptEngine* ScriptEngine() { return nullptr; }
  virtual IScriptOwner* ScriptOwner() { return nullptr; }
};

}  // namespace hmi
