/*
 * Runs one script instance, either by interpreting compiled statement nodes here or by queueing
 * its text on the script host clients. The constructor copies the definition and compiles a line
 * script; Begin then links the nodes, clears the locals and prepares the trigger expression. Step
 * applies the period, and CheckTrigger puts the trigger test in front of it. They share the saved
 * line, the last result and the last run time, so a run that stops halfway goes on from the same
 * statement later. A stored error code makes later Begin calls refuse.
 */
#include "hmi/expressions/script.h"

#include <cstdio>

#include "hmi/base/gui_thread.h"
#include "hmi/expressions/script_compiler.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/expressions/script_engine.h"
#include "hmi/expressions/script_host_client.h"
#include "hmi/expressions/script_statements.h"
#include "hmi/tags/tag_database.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace hmi {

// The text is passed as an argument and not as the format, so a percent sign in a script name
// prints as it stands.
void IScriptOwner::LogNotice(std::u16string_view text) {
  std::fprintf(stderr, "Runtime: %s\n", platform::toUtf8(text).c_str());
}

struct CScript::Impl {
  // What the definition gave (kept for Clone).
  std::u16string name;
  std::u16string body;
  std::u16string triggerText;
  // Stays as the definition gave it, while SetPeriod changes only `period`; Clone needs both.
  int32_t definitionPeriod = 0;
  int32_t persistentFlag = 0;
  // Used for compiling, here and in a clone. Linking and the trigger use the database handed to
  // Begin instead.
  CTagDatabase* compileTags = nullptr;

  CExpression trigger;
  double lastTriggerValue = 0.0;
  uint32_t lastRunTime = 0;
  uint32_t period = 0;
  CTagDatabase* tagDatabase = nullptr;
  int32_t kind = 0;
  int32_t hostFlag = 0;
  // Place in the run table, or -1 outside one. The trigger's dependant code is derived from it, so
  // Detach needs the value that Begin stored.
  int32_t slot = -1;
  int32_t runAtOnce = 0;
  int32_t paused = 0;
  int32_t reserved = 0;
  // Nonzero after a failed compile, link or trigger compile. Nothing here clears it, so such an
  // instance cannot be begun again.
  int32_t errorCode = 0;
  int32_t errorLine = 0;
  int32_t triggerMode = 0;
  int32_t begun = 0;
  bool linked = false;
  // Set from the moment the trigger fires until the run finishes. While it is set, CheckTrigger
  // does not test for a new firing.
  int32_t active = 0;
  std::vector<double> localValues;
  std::vector<std::u16string> localNames;
  // Points into the strings of localNames, which must therefore stay unchanged once this is
  // filled.
  std::vector<const char16_t*> localNamePointers;
  int32_t currentLine = 0;
  std::vector<std::unique_ptr<ScriptStatementNode>> nodes;
  int32_t requestFlag = 0;
  int32_t runFlag = 0;
  CScriptHostClients* hostClients = nullptr;
  // The text, name and persistent flag that the script host runs (the name only for line scripts); the
  // instance holds the first reference, each queue entry one more.
  ScriptHostRequest* hostRequest = nullptr;
  // Starts at 1 because Step queues a host script only while the last result is nonzero.
  int32_t lastResult = 1;

  // Gives up only the instance's own reference; entries still queued hold theirs, so the request
  // can outlive the script.
  ~Impl() {
    if (hostRequest != nullptr) hostRequest->Release();
  }

  IScriptOwner* owner = nullptr;
  int32_t statementBound = kDefaultScriptStatementBound;
  bool boundLogged = false;
  bool boundStopped = false;  // the last run stopped at the statement bound: the next step goes on at once

  double* Locals() { return localValues.empty() ? nullptr : localValues.data(); }
  int32_t NodeCount() const { return static_cast<int32_t>(nodes.size()); }

  // Appends to `nodes` without clearing them, so it may run only once per instance; the
  // constructor is its one caller.
  void Compile() {
    LineScriptContext context;
    context.tags = compileTags;
    context.kind = kind;
    context.requestFlag = requestFlag;
    CompiledLineScript compiled;
    CompileLineScript(body, context, &compiled);
    errorCode = compiled.errorCode;
    errorLine = compiled.errorLine;
    localNames = std::move(compiled.localNames);
    localNamePointers.clear();
    for (const std::u16string& n : localNames) localNamePointers.push_back(n.c_str());
    for (const ScriptStatement& record : compiled.statements) nodes.push_back(MakeStatementNode(record));
  }

  // Stops at the first node that fails and reports that node's line. IF nodes are linked through
  // LinkIf because they also need the whole node list.
  int32_t Link(IScriptOwner* runOwner, const ScriptFunctionBindings* bindings, CTagDatabase* tags) {
    ScriptLinkContext context;
    context.owner = runOwner;
    context.bindings = bindings;
    context.tags = tags;
    context.localNames = &localNamePointers;
    for (const std::unique_ptr<ScriptStatementNode>& node : nodes) {
      const int32_t ok = node->IsIf() ? static_cast<IfNode*>(node.get())->LinkIf(context, nodes) : node->Link(context);
      if (ok == 0) {
        errorCode = kScriptErrorLink;
        errorLine = node->GetLine();
        return 0;
      }
    }
    return 1;
  }

  // The value counts only when the status comes back 0. The locals are passed in because the
  // trigger is compiled with their names and may refer to them.
  double EvaluateTrigger(int32_t* status) {
    double value = 0.0;
    *status = trigger.Evaluate(&value, tagDatabase, Locals());
    return value;
  }

  // Interprets from the saved line until a statement stops the run or the line leaves the node
  // list. Returns 1 when finished and 0 when stopped. A jump past the end counts as finishing, and
  // an empty script finishes at once.
  int32_t Execute(uint32_t time) {
    AssertGuiThread("line-script run");
    boundStopped = false;
    const int32_t count = NodeCount();
    const std::unique_ptr<ScriptStatementNode>* const list = nodes.data();
    double* const locals = Locals();
    int32_t executed = 0;
    int32_t line = currentLine;
    while (line >= 0 && line < count) {
      // A statement sees its own line as the current one (a run started from within it begins there).
      currentLine = line;
      // Tested before the statement runs, and only while a line is left. With a bound of 3, a
      // script of three straight statements still finishes, whereas a loop stops before its fourth
      // statement with that line saved.
      if (executed >= statementBound) {
        // Stopped as if at a stopping statement: the next run resumes here.
        boundStopped = true;
        // One notice per instance, or an endless loop would log again at every tick.
        if (!boundLogged) {
          boundLogged = true;
          if (owner)
            owner->LogNotice(platform::formatText(
                u"Script %s ran %d statements without stopping; it goes on at the next run", name,
                statementBound));
        }
        return 0;
      }
      ++executed;
      ScriptStatementNode& node = *list[line];
      // The first three kinds yield the next line without a general Execute call. The casts rely
      // on GetRun matching the node's real type, and only the last kind is checked for
      // kScriptStop.
      switch (node.GetRun()) {
        case ScriptNodeRun::kNext:
          line = node.GetNext();
          break;
        case ScriptNodeRun::kAssignLocal:
          line = static_cast<CallNode&>(node).AssignLocal(locals);
          break;
        case ScriptNodeRun::kIf:
          line = static_cast<IfNode&>(node).Decide(locals);
          break;
        case ScriptNodeRun::kExecute:
          line = node.Execute(time, locals, &currentLine);
          // currentLine is left as it is, so the next run executes the stopping statement again
          // unless the node itself moved the line on.
          if (line == kScriptStop) return 0;
          break;
      }
    }
    // The next run starts at the top.
    currentLine = 0;
    return 1;
  }

  // Queues the text on the host clients (persistent text on both, a request script on the second, any
  // other on the first); 1 once queued, 0 without both clients.
  int32_t RunOnHost() { return hostClients != nullptr ? hostClients->Enqueue(hostRequest, requestFlag != 0) : 0; }
};

CScript::CScript(const CScriptDefinition& definition, CTagDatabase* tags, int32_t requestFlag,
                 CScriptHostClients* hostClients)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.name.assign(definition.GetName());
  s.body.assign(definition.GetBody());
  s.triggerText.assign(definition.GetTriggerText());
  s.definitionPeriod = definition.GetPeriod();
  s.persistentFlag = definition.GetPersistentFlag();
  s.compileTags = tags;
  s.period = static_cast<uint32_t>(definition.GetPeriod());
  s.kind = definition.GetKind();
  s.hostFlag = definition.GetHostFlag();
  s.reserved = definition.GetReserved();
  s.triggerMode = definition.GetTriggerMode();
  s.requestFlag = requestFlag;
  s.runFlag = definition.GetRunFlag();
  s.hostClients = hostClients;
  s.hostRequest = new ScriptHostRequest(s.hostFlag != 0 ? std::u16string_view(s.body) : std::u16string_view(), s.name,
                                        s.hostFlag != 0 ? s.persistentFlag : 0);
  // Only the text is set here. Compiling the trigger waits for Begin, which supplies the slot and
  // the tag database.
  if (s.kind == kScriptOnExpression) s.trigger.SetText(s.triggerText);
  // Must come after the body, kind, tags and request flag are stored, since Compile reads them
  // from the instance.
  if (s.hostFlag == 0) s.Compile();
}

CScript::~CScript() = default;

// Rebuilds a definition from the stored fields and compiles it afresh. The copy has its own nodes
// and host request but no run state: it is unlinked, not paused, and needs its own Begin.
std::unique_ptr<CScript> CScript::Clone() const {
  const Impl& s = *impl_;
  CScriptDefinition definition;
  definition.SetName(std::u16string_view(s.name));
  definition.SetBody(std::u16string_view(s.body));
  definition.SetTriggerText(s.triggerText);
  definition.SetPeriod(s.definitionPeriod);
  definition.SetPersistentFlag(s.persistentFlag);
  definition.SetKind(s.kind);
  definition.SetHostFlag(s.hostFlag);
  definition.SetReserved(s.reserved);
  definition.SetTriggerMode(s.triggerMode);
  definition.SetRunFlag(s.runFlag);
  auto copy = std::make_unique<CScript>(definition, s.compileTags, s.requestFlag, s.hostClients);
  // The constructor took the definition's period, so a period changed by SetPeriod has to be
  // carried over separately.
  copy->impl_->period = s.period;
  copy->impl_->statementBound = s.statementBound;
  return copy;
}

int32_t CScript::GetErrorCode() const { return impl_->errorCode; }
int32_t CScript::GetErrorLine() const { return impl_->errorLine; }
const std::u16string& CScript::GetName() const { return impl_->name; }
const std::u16string& CScript::GetText() const { return impl_->body; }
int32_t CScript::GetKind() const { return impl_->kind; }
void CScript::SetKind(int32_t kind) { impl_->kind = kind; }
uint32_t CScript::GetPeriod() const { return impl_->period; }
void CScript::SetPeriod(uint32_t periodMs) { impl_->period = periodMs; }
bool CScript::RunsInScriptHost() const { return impl_->hostFlag != 0; }
int32_t CScript::GetRequestFlag() const { return impl_->requestFlag; }
int32_t CScript::GetRunFlag() const { return impl_->runFlag; }
int32_t CScript::GetTriggerMode() const { return impl_->triggerMode; }
int32_t CScript::GetSlot() const { return impl_->slot; }
bool CScript::IsActive() const { return impl_->active != 0; }
bool CScript::IsIdle() const { return impl_->active == 0; }
bool CScript::IsPaused() const { return impl_->paused != 0; }
int32_t CScript::GetCurrentLine() const { return impl_->currentLine; }
int32_t CScript::GetNodeCount() const { return impl_->NodeCount(); }
int32_t CScript::GetLocalCount() const { return static_cast<int32_t>(impl_->localNames.size()); }
const std::vector<std::u16string>& CScript::GetLocalNames() const { return impl_->localNames; }
// Also gives 0 before the first Begin, when the names are known but no values exist yet.
double CScript::GetLocalValue(int32_t index) const {
  return index >= 0 && static_cast<size_t>(index) < impl_->localValues.size()
             ? impl_->localValues[static_cast<size_t>(index)]
             : 0.0;
}
std::u16string CScript::GetNodeText(int32_t index) const {
  return index >= 0 && index < impl_->NodeCount() ? impl_->nodes[static_cast<size_t>(index)]->GetText()
                                                  : std::u16string();
}
int32_t CScript::GetLastResult() const { return impl_->lastResult; }
uint32_t CScript::GetLastRunTime() const { return impl_->lastRunTime; }
double CScript::GetLastTriggerValue() const { return impl_->lastTriggerValue; }
// At least 1, because with 0 Execute would stop before its first statement each time and never
// advance.
void CScript::SetStatementBound(int32_t bound) { impl_->statementBound = bound > 0 ? bound : 1; }
int32_t CScript::GetStatementBound() const { return impl_->statementBound; }

// Prepares the script to run from its first line; returns 0 on any stored or new error. It may be
// called again to restart the script.
int32_t CScript::Begin(IScriptOwner* owner, const ScriptFunctionBindings* bindings, CTagDatabase* tags, uint32_t now,
                       int32_t slot) {
  AssertGuiThread("line-script begin");
  Impl& s = *impl_;
  if (s.errorCode != 0) return 0;
  s.slot = slot;
  // Counting starts here, so an unforced first Step runs one full period later.
  s.lastRunTime = now;
  s.owner = owner;
  // Linking happens once. A later Begin only zeroes the locals and resets the nodes, which keep
  // the owner, bindings and tags of the first successful link.
  if (!s.linked) {
    s.localValues.assign(s.localNames.size(), 0.0);
    if (s.hostFlag == 0 && s.Link(owner, bindings, tags) == 0) {
      s.slot = -1;
      return 0;
    }
    s.linked = true;
  } else {
    for (double& v : s.localValues) v = 0.0;
  }
  for (const std::unique_ptr<ScriptStatementNode>& node : s.nodes) node->Reset();
  if (s.kind == kScriptOnExpression) {
    s.tagDatabase = tags;
    const int32_t count = static_cast<int32_t>(s.localNamePointers.size());
    // Outside a run table (no slot) the trigger registers no dependant code.
    const int32_t code = slot >= 0 ? slot + kFirstTriggerCode : kExprNoDependant;
    if (s.trigger.Compile(code, slot, tags, false, kExprAnyDataType, count,
                          count > 0 ? s.localNamePointers.data() : nullptr) != 1) {
      s.errorCode = kScriptErrorTrigger;
      s.errorLine = 0;
      s.slot = -1;
      return 0;
    }
    // Takes the starting value as the baseline, so a trigger that is already true does not count
    // as becoming true. After a bad status the baseline is 0, and a first good value of 5 then
    // counts as a change.
    int32_t status = 0;
    const double value = s.EvaluateTrigger(&status);
    s.lastTriggerValue = status == 0 ? value : 0.0;
  }
  s.currentLine = 0;
  s.begun = 1;
  s.active = 0;
  return 1;
}

// Runs now, whatever the period or pause state, and leaves lastRunTime alone.
int32_t CScript::Run(uint32_t now) {
  Impl& s = *impl_;
  // A line script whose nodes were never linked (its compile or begin failed, or nobody began it) does
  // not run.
  if (s.hostFlag == 0 && s.begun == 0) return 0;
  s.lastResult = s.hostFlag != 0 ? s.RunOnHost() : s.Execute(now);
  return s.lastResult;
}

// Runs the script if its period has elapsed, or at once when forced; otherwise it returns the
// previous result, so 0 still means an unfinished run.
int32_t CScript::Step(uint32_t now, int32_t force) {
  Impl& s = *impl_;
  if (s.paused) return 0;
  if (s.runAtOnce) return Run(now);
  // Wrap-safe: the time since the last step, negative when `now` lies before it.
  const int64_t elapsed = static_cast<int32_t>(now - s.lastRunTime);
  // A run that the statement bound stopped goes on at the next tick, keeping the period's rhythm.
  const bool continuing = s.boundStopped && !force;
  if (!force && !continuing && elapsed < static_cast<int64_t>(s.period)) return s.lastResult;
  if (s.hostFlag == 0) {
    s.lastResult = s.Execute(now);
  } else if (s.lastResult != 0) {
    s.lastResult = s.RunOnHost();
  }
  // With period 1000, a run stopped by the bound at 1000 may go on at 1050, yet the next period
  // still falls due at 2000.
  if (!continuing) s.lastRunTime = now;
  return s.lastResult;
}

// Evaluates the trigger on each call, starts a run when it fires, and keeps stepping an active run
// until it finishes.
void CScript::CheckTrigger(uint32_t now) {
  Impl& s = *impl_;
  if (s.paused) return;
  int32_t status = 0;
  const double value = s.EvaluateTrigger(&status);
  bool fired = false;
  if (s.active == 0 && status == 0) {
    switch (s.triggerMode) {
      case kTriggerWhileTrue:
        fired = value > 0.0;
        break;
      case kTriggerOnBecomingTrue:
        fired = s.lastTriggerValue <= 0.0 && value > 0.0;
        break;
      case kTriggerOnChange:
        fired = value != s.lastTriggerValue;
        break;
      default:
        break;
    }
    if (fired) {
      s.active = 1;
      s.currentLine = 0;
    }
  }
  // A bad status keeps the old value, so the readings 0, bad, 1 still count as becoming true. Good
  // values are also taken during an active run, so a change seen then does not fire afterwards.
  if (status == 0) s.lastTriggerValue = value;
  if (s.active == 0) return;
  // A fresh firing skips the period wait; a run that stopped earlier is resumed only as the period
  // allows.
  if (Step(now, fired ? 1 : 0) == 0) return;
  s.active = 0;
  // Rearms while the condition holds, without forcing, so the script repeats once per period. If
  // the period has not elapsed, Step returns the old 1, and this test drops the activation once
  // the value is no longer above 0.
  if (s.triggerMode == kTriggerWhileTrue) {
    const double again = s.EvaluateTrigger(&status);
    if (status == 0 && again > 0.0) {
      s.active = 1;
      s.currentLine = 0;
    }
  }
}

// Removes the dependants registered under the code that Begin computed from the slot. Clearing the
// slot makes a second call do nothing.
void CScript::Detach() {
  Impl& s = *impl_;
  if (s.kind == kScriptOnExpression && s.tagDatabase && s.slot >= 0)
    s.tagDatabase->RemoveDependantsOfKind(s.slot + kFirstTriggerCode);
  s.slot = -1;
}

// While on, Step hands over to Run on each call and ignores the period.
void CScript::SetRunAtOnce(int32_t on) { impl_->runAtOnce = on; }
void CScript::SetLastTriggerValue(double value) { impl_->lastTriggerValue = value; }

// Executes a single statement, regardless of period, pause and statement bound, and returns the
// line that comes next. A stopping statement keeps its line, and running off either end goes back
// to 0.
int32_t CScript::StepOneStatement(uint32_t now) {
  Impl& s = *impl_;
  if (s.currentLine >= 0 && s.currentLine < s.NodeCount()) {
    const int32_t next = s.nodes[static_cast<size_t>(s.currentLine)]->Execute(now, s.Locals(), &s.currentLine);
    if (next != kScriptStop) s.currentLine = next;
  }
  if (s.currentLine >= s.NodeCount() || s.currentLine < 0) s.currentLine = 0;
  return s.currentLine;
}

// Rewinds the script, so a run interrupted halfway starts again from the top after Resume; the
// locals keep their values. CheckTrigger takes no readings meanwhile, so a change during the pause
// can fire afterwards.
void CScript::Pause() {
  impl_->paused = 1;
  impl_->currentLine = 0;
}

void CScript::Resume() {
  impl_->paused = 0;
  impl_->currentLine = 0;
}

// Indents three spaces per open IF. IF, A, ELSE, B, ENDIF get 0, 3, 0, 3 and 0 spaces: ELSE steps
// back for its own line only, ENDIF for what follows too. An unmatched ELSE or ENDIF stays at 0.
std::vector<std::u16string> CScript::ListLines() const {
  std::vector<std::u16string> lines;
  int32_t indent = 0;
  for (const std::unique_ptr<ScriptStatementNode>& node : impl_->nodes) {
    const std::u16string& text = node->GetText();
    int32_t own = indent;
    int32_t after = indent;
    if (text.starts_with(u"IF ")) {
      after = indent + 1;
    } else if (text.starts_with(u"ENDIF")) {
      own = indent > 0 ? indent - 1 : 0;
      after = own;
    } else if (text.starts_with(u"ELSE")) {
      own = indent > 0 ? indent - 1 : 0;
      after = indent;
    }
    lines.push_back(std::u16string(static_cast<size_t>(own) * 3, u' ') + text);
    indent = after;
  }
  return lines;
}

std::vector<std::u16string> CScript::ListLocals() const {
  std::vector<std::u16string> out;
  for (size_t i = 0; i < impl_->localNames.size(); ++i) {
    const double value = i < impl_->localValues.size() ? impl_->localValues[i] : 0.0;
    out.push_back(platform::formatText(u"%s=%.15g", impl_->localNames[i], value));
  }
  return out;
}

// The script is returned even when its body does not compile; the caller learns of that from
// GetErrorCode or from Begin returning 0.
std::unique_ptr<CScript> MakeLineScript(std::u16string_view name, std::u16string_view body, int32_t kind,
                                        int32_t periodMs, int32_t hostFlag, CTagDatabase* tags,
                                        int32_t requestFlag, CScriptHostClients* hostClients) {
  CScriptDefinition definition;
  definition.SetName(name);
  definition.SetBody(body);
  definition.SetKind(kind);
  definition.SetPeriod(periodMs);
  definition.SetHostFlag(hostFlag);
  return std::make_unique<CScript>(definition, tags, requestFlag, hostClients);
}

}  // namespace hmi
