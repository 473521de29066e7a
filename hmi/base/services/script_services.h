// What the HMI needs of the expression language, the line scripts and the
// script-function libraries. The library loader and the script members of
// the main window answer as "no script exists" until the script module
// fills them in.
#pragma once

#include <cstdint>
#include <string_view>

#include "scripts/Morvane/contract/script_library.h"

namespace hmi {

// Loads the script-function libraries and the expression libraries once per
// process (load flag 1); a library that does not load shows text 7121, a
// missing main library text 7301. Loads nothing yet.
void LoadScriptLibraries(uintptr_t module, int32_t loadFlag, int32_t reserved);
// Frees what LoadScriptLibraries loaded.
void UnloadScriptLibraries();
// Number of LoadScriptLibraries calls not yet undone (tests).
int32_t LoadedScriptLibraryHolders();

// Frees the expression module's process-wide function-name table.
void FreeFunctionNameTable();
// Frees the script-function libraries' global tables and the two global
// lists of script objects.
void FreeScriptLibraryTables();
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
  virtual void CreateScriptHostClients() {}
  virtual void CreateScriptEngine() {}
  virtual void LoadScriptObjectModel() {}
  virtual void LoadScriptsIntoEngine() {}
  // Smallest period (ms) of the periodic scripts started so far.
  virtual int32_t GetShortestScriptPeriod() const { return 100; }
  virtual void TickScripts(uint32_t msSinceTickBase) {}
  virtual void TriggerScriptSlot(int32_t dependantKind) {}
  virtual void StopAllScripts() {}
  virtual void CloseScriptDebugger() {}
  // Stops and frees the script host (module clean-up of the main window).
  virtual void Shutdown() {}
};

}  // namespace hmi
