// The script engine: the bound entry points of the script-function libraries and three run tables of 512
// slots in which started script instances wait for the engine's tick or for a change of their trigger's
// tags. The engine never owns the instances: their creators stop and destroy them.
//
//   periodic table  kinds 0 (once at start), 1 (periodic), 5 (repeated while active): stepped every tick
//   trigger table   kind 3: checked when a trigger tag changes (dependant code 9000 + slot) and while active
//   gesture table   kinds 6-9: begun when added; the panel window runs them on its gestures
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hmi/expressions/script.h"
#include "hmi/expressions/script_owner.h"
#include "scripts/Morvane/contract/script_library.h"

namespace hmi {

class CScriptDefinition;
class CTagDatabase;
class IScriptFunctionList;

inline constexpr int32_t kRunTableSlots = 512;
inline constexpr int32_t kFirstTriggerCode = 9000;
// Ids of the message box that reports a script that cannot begin.
inline constexpr int32_t kScriptErrorCaptionId = 20221;
inline constexpr int32_t kScriptErrorTextId = 20220;

// The bound script functions, found by library slot and ordinal.
class ScriptFunctionBindings {
 public:
  void Add(int32_t slot, int32_t ordinal, scriptlib::ScriptFunction function);
  scriptlib::ScriptFunction Find(int32_t slot, int32_t ordinal) const;
  int32_t Count() const;

 private:
  std::vector<std::pair<int32_t, scriptlib::ScriptFunction>> items_;  // by key slot * 256 + ordinal
};

class RunTable {
 public:
  explicit RunTable(IScriptOwner* owner);
  void Add(CScript* script, const ScriptFunctionBindings* bindings, CTagDatabase* tags, int32_t runNow);
  void Remove(CScript* script);
  void StepAll(uint32_t now);
  void CheckTriggers(uint32_t now);
  void CheckSlot(uint32_t now, int32_t index);
  int32_t Count() const;
  CScript* At(int32_t index) const;

  // Debugger services by slot index.
  struct ListedScript {
    std::u16string name;
    int32_t slot = -1;
  };
  std::vector<ListedScript> ListScripts() const;  // occupied slots holding a line script, in slot order
  int32_t StepScript(int32_t index);               // the new current line; -1 for a free slot
  int32_t PauseScript(int32_t index);              // 1 when the slot holds an instance
  int32_t ResumeScript(int32_t index);

 private:
  IScriptOwner* owner_;
  std::array<CScript*, kRunTableSlots> slots_{};
  int32_t count_ = 0;
};

class CScriptEngine {
 public:
  // Binds the functions of `functions` (the loaded libraries' list) through `resolve`, which returns a
  // library slot's entry point for an ordinal (null when the slot holds no library or the export is missing).
  using Resolver = scriptlib::ScriptFunction (*)(void* context, int32_t slot, int32_t ordinal);
  CScriptEngine(IScriptOwner* owner, const IScriptFunctionList* functions, Resolver resolve, void* context);
  ~CScriptEngine();

  void Start(CScript* script, CTagDatabase* tags, int32_t runNow);
  void Stop(CScript* script, CTagDatabase* tags);
  void Tick(uint32_t now);
  void TriggerSlot(uint32_t now, int32_t code);
  void Enable();
  void Disable();
  bool IsEnabled() const;
  // Smallest period of the periodic instances started in this program run: 100 ms at first, only falls.
  uint32_t GetFastestPeriod() const;
  // The most statements one run of a started instance executes (a setting; kDefaultScriptStatementBound).
  void SetStatementBound(int32_t bound);
  int32_t GetStatementBound() const;

  // The instances the engine runs by itself (the periodic table, then the trigger table, in slot order):
  // the running scripts of the main window, each with its kind, name and period (SetPeriod changes it).
  std::vector<CScript*> RunningScripts() const;

  const ScriptFunctionBindings& Bindings() const;
  RunTable& PeriodicTable();
  RunTable& TriggerTable();
  RunTable& GestureTable();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One instance per definition of the list starting at `first`, in list order (request flag 0). An instance
// whose compile failed stays in the list; it never begins and the run table reports it when started.
std::vector<std::unique_ptr<CScript>> LoadPanelScripts(const CScriptDefinition* first, CTagDatabase* tags,
                                                       CScriptHostClients* hostClients);

}  // namespace hmi
