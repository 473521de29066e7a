// A compiled line script: one instance made from a script definition, its statement nodes, its locals and
// where its last run stopped. The instance compiles its text when it is made; a run table (or a request)
// begins it (links the nodes, clears the locals), then runs it many times: a complete run, a periodic step
// or a trigger check. A run stops at RETURN, WAITUNTIL, SLEEP or a script function that answered 0 and
// resumes there on the next run.
//
// Everything here runs on the GUI thread of the owner's window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/expressions/expression.h"
#include "hmi/expressions/script_lines.h"
#include "hmi/expressions/script_owner.h"

namespace hmi {

class CScriptDefinition;
class CTagDatabase;
class ScriptFunctionBindings;
class ScriptStatementNode;
class CScriptHostClients;  // the main window's two clients of the COM script host (script_host_client.h)

// Error ids of a begin (the compile errors are listed with the compiler).
// kScriptErrorLink (9020) is listed with the compile errors.
inline constexpr int32_t kScriptErrorTrigger = 9021;
// The most statements one run executes before it stops as if at a stopping statement (a setting).
inline constexpr int32_t kDefaultScriptStatementBound = 10000;

class CScript {
 public:
  CScript(const CScriptDefinition& definition, CTagDatabase* tags, int32_t requestFlag,
          CScriptHostClients* hostClients);
  virtual ~CScript();
  CScript(const CScript&) = delete;
  CScript& operator=(const CScript&) = delete;

  // A new instance made from the same definition (compiled again, not begun).
  std::unique_ptr<CScript> Clone() const;

  int32_t GetErrorCode() const;
  int32_t GetErrorLine() const;
  const std::u16string& GetName() const;
  // The definition's body as it was given.
  const std::u16string& GetText() const;
  int32_t GetKind() const;
  void SetKind(int32_t kind);
  uint32_t GetPeriod() const;
  void SetPeriod(uint32_t periodMs);
  bool RunsInScriptHost() const;  // the host flag
  int32_t GetRequestFlag() const;
  int32_t GetRunFlag() const;
  int32_t GetTriggerMode() const;
  int32_t GetSlot() const;
  bool IsActive() const;
  bool IsIdle() const;
  bool IsPaused() const;
  int32_t GetCurrentLine() const;
  int32_t GetNodeCount() const;
  int32_t GetLocalCount() const;
  const std::vector<std::u16string>& GetLocalNames() const;
  double GetLocalValue(int32_t index) const;
  // The statement text of node `index` as compiled.
  std::u16string GetNodeText(int32_t index) const;
  // 1 when the last run reached the end, 0 when it stopped early.
  int32_t GetLastResult() const;
  uint32_t GetLastRunTime() const;
  double GetLastTriggerValue() const;
  // The most statements one run executes (kDefaultScriptStatementBound unless set; at least 1). A run that
  // reaches it stops where it is, as at a stopping statement, resumes there on the next run and is logged
  // once through the owner.
  void SetStatementBound(int32_t bound);
  int32_t GetStatementBound() const;

  // Prepares the instance to run (links the nodes the first time, clears the locals, compiles a kind-3
  // trigger for dependant code slot + 9000). 0 on failure with the error set (9020, 9021).
  int32_t Begin(IScriptOwner* owner, const ScriptFunctionBindings* bindings, CTagDatabase* tags, uint32_t now,
                int32_t slot);
  // A complete run from the current line at time `now` (host scripts go to the script host).
  int32_t Run(uint32_t now);
  // The periodic step: runs when the period has passed (or at once for a kind-0 start, or forced).
  int32_t Step(uint32_t now, int32_t force);
  // Kind 3: evaluates the trigger, fires by the trigger mode and steps an active run.
  void CheckTrigger(uint32_t now);
  // Removed from its run table: a kind-3 instance drops its trigger's dependant entries; slot -1.
  void Detach();
  // Kind 0 started: every step runs it without waiting for the period.
  void SetRunAtOnce(int32_t on);
  void SetLastTriggerValue(double value);

  // Debugger services.
  int32_t StepOneStatement(uint32_t now);
  void Pause();
  void Resume();
  // Each node's text indented three blanks per open IF; each local as "%s=%.15g".
  std::vector<std::u16string> ListLines() const;
  std::vector<std::u16string> ListLocals() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An instance made from a definition of the given fields (the rest as a new definition has them); a host
// script runs on `hostClients`.
std::unique_ptr<CScript> MakeLineScript(std::u16string_view name, std::u16string_view body, int32_t kind,
                                        int32_t periodMs, int32_t hostFlag, CTagDatabase* tags,
                                        int32_t requestFlag, CScriptHostClients* hostClients = nullptr);

}  // namespace hmi
