// The statement nodes of a compiled line script: one node per statement, made from the compiler's
// statement records, linked once when the script first begins and executed by the instance's runs.
//
//   ScriptStatementNode  ENDIF (and the base of every node): goes on with the next statement
//   ConditionNode        base of WAITUNTIL, SLEEP and IF: a condition compiled with the locals
//   WaitUntilNode        holds the run until its condition is above 0
//   SleepNode            holds the run for whole seconds across runs
//   IfNode               jumps to its ELSE or ENDIF; sets its ELSE's jump target on every execution
//   GotoNode, ReturnNode, EndNode, ElseNode
//   AutoLogNode          sends the log-group message with its flag and the group name
//   CallNode             a script-function call or an expression assignment, storing into a local or a tag
//
// Execute returns the line the run goes on at, or kScriptStop to stop the run (the node has set the current
// line where the next run resumes, or left it as it was: at itself, unless a run started from within the
// statement moved it). Everything here runs on the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/expressions/expression.h"
#include "hmi/expressions/script_compiler.h"
#include "hmi/expressions/script_owner.h"
#include "scripts/Morvane/contract/script_library.h"

namespace hmi {

class CTagDatabase;
class ScriptFunctionBindings;

// The message that logs a log group now (wParam the flag, lParam the group name).
inline constexpr uint32_t kScriptLogGroupMessage = WMR_LOGGROUPNOW;

// What Execute returns to stop the run.
inline constexpr int32_t kScriptStop = INT32_MIN;

struct ScriptLinkContext {
  IScriptOwner* owner = nullptr;
  const ScriptFunctionBindings* bindings = nullptr;
  CTagDatabase* tags = nullptr;
  const std::vector<const char16_t*>* localNames = nullptr;  // in declaration order
};

// How a run executes a node: the common statements in its own loop, the others through Execute.
enum class ScriptNodeRun : uint8_t {
  kExecute,      // Execute
  kNext,         // goes on with its next statement (ENDIF, GOTO, END)
  kAssignLocal,  // an expression into a local (CallNode::AssignLocal)
  kIf,           // IfNode::Decide
};

class ScriptStatementNode {
 public:
  ScriptStatementNode(std::u16string text, int32_t line, int32_t next, ScriptNodeRun run = ScriptNodeRun::kNext)
      : next_(next), line_(line), run_(run), text_(std::move(text)) {}
  virtual ~ScriptStatementNode() = default;
  ScriptStatementNode(const ScriptStatementNode&) = delete;
  ScriptStatementNode& operator=(const ScriptStatementNode&) = delete;

  virtual int32_t Execute(uint32_t time, double* locals, int32_t* currentLine);
  // 0 when the node cannot run. The base keeps the owner and the tag database.
  virtual int32_t Link(const ScriptLinkContext& context);
  virtual bool IsIf() const { return false; }
  // Clears what a run left behind (a sleep in progress) when the script begins again.
  virtual void Reset() {}
  const std::u16string& GetText() const { return text_; }
  int32_t GetNext() const { return next_; }
  int32_t GetLine() const { return line_; }
  ScriptNodeRun GetRun() const { return run_; }

 protected:
  int32_t next_;
  int32_t line_;
  ScriptNodeRun run_;
  CTagDatabase* tags_ = nullptr;
  IScriptOwner* owner_ = nullptr;
  std::u16string text_;
};

class ConditionNode : public ScriptStatementNode {
 public:
  ConditionNode(std::u16string text, int32_t line, int32_t next, std::u16string condition,
                ScriptNodeRun run = ScriptNodeRun::kExecute)
      : ScriptStatementNode(std::move(text), line, next, run), conditionText_(std::move(condition)) {}
  int32_t Link(const ScriptLinkContext& context) override;

 protected:
  // The condition's value; its status is not looked at.
  double Value(const double* locals) const { return condition_.Value(tags_, locals).value; }
  std::u16string conditionText_;
  CExpression condition_;
};

class WaitUntilNode : public ConditionNode {
 public:
  using ConditionNode::ConditionNode;
  int32_t Execute(uint32_t time, double* locals, int32_t* currentLine) override;
};

class SleepNode : public ConditionNode {
 public:
  using ConditionNode::ConditionNode;
  int32_t Execute(uint32_t time, double* locals, int32_t* currentLine) override;
  void Reset() override { sleeping_ = false; }
  bool IsSleeping() const { return sleeping_; }
  uint32_t WakeTime() const { return wakeTime_; }

 private:
  uint32_t wakeTime_ = 0;
  bool sleeping_ = false;
};

class ElseNode : public ScriptStatementNode {
 public:
  ElseNode(std::u16string text, int32_t line, int32_t next)
      : ScriptStatementNode(std::move(text), line, next, ScriptNodeRun::kExecute), jumpTarget_(next) {}
  int32_t Execute(uint32_t time, double* locals, int32_t* currentLine) override;
  void SetJumpTarget(int32_t target) { jumpTarget_ = target; }
  int32_t GetJumpTarget() const { return jumpTarget_; }

 private:
  int32_t jumpTarget_;
};

class IfNode : public ConditionNode {
 public:
  IfNode(std::u16string text, int32_t line, int32_t next, std::u16string condition, int32_t elseIndex,
         int32_t endIfIndex, bool hasElse)
      : ConditionNode(std::move(text), line, next, std::move(condition), ScriptNodeRun::kIf),
        elseIndex_(elseIndex),
        endIfIndex_(endIfIndex),
        hasElse_(hasElse) {}
  int32_t Execute(uint32_t time, double* locals, int32_t* currentLine) override { return Decide(locals); }
  // The line after the IF or its ELSE (the ELSE's jump target set for either way).
  int32_t Decide(const double* locals) {
    if (Value(locals) > 0.0) {
      if (else_) else_->SetJumpTarget(endIfIndex_);
      return next_;
    }
    if (else_) else_->SetJumpTarget(else_->GetNext());
    return elseIndex_;
  }
  // Also finds its ELSE among `nodes`.
  int32_t LinkIf(const ScriptLinkContext& context, const std::vector<std::unique_ptr<ScriptStatementNode>>& nodes);
  bool IsIf() const override { return true; }

 private:
  int32_t elseIndex_;
  int32_t endIfIndex_;
  bool hasElse_;
  ElseNode* else_ = nullptr;
};

class GotoNode : public ScriptStatementNode {
 public:
  using ScriptStatementNode::ScriptStatementNode;
};

class ReturnNode : public ScriptStatementNode {
 public:
  ReturnNode(std::u16string text, int32_t line, int32_t next)
      : ScriptStatementNode(std::move(text), line, next, ScriptNodeRun::kExecute) {}
  int32_t Execute(uint32_t time, double* locals, int32_t* currentLine) override;
};

class EndNode : public ScriptStatementNode {
 public:
  using ScriptStatementNode::ScriptStatementNode;
};

class AutoLogNode : public ScriptStatementNode {
 public:
  AutoLogNode(std::u16string text, int32_t line, int32_t next, std::u16string operand)
      : ScriptStatementNode(std::move(text), line, next, ScriptNodeRun::kExecute), operand_(std::move(operand)) {}
  int32_t Link(const ScriptLinkContext& context) override;
  int32_t Execute(uint32_t time, double* locals, int32_t* currentLine) override;
  const std::u16string& GroupName() const { return group_; }

 private:
  std::u16string operand_;
  std::u16string group_;
  std::unique_ptr<CExpression> condition_;
};

class CallNode : public ScriptStatementNode {
 public:
  explicit CallNode(const ScriptStatement& record);
  ~CallNode() override;
  int32_t Link(const ScriptLinkContext& context) override;
  int32_t Execute(uint32_t time, double* locals, int32_t* currentLine) override;
  // An assignment to a local (ScriptNodeRun::kAssignLocal): nothing in an evaluation calls out of the
  // engine, so there is nothing to guard against running twice, and nothing to write.
  int32_t AssignLocal(double* locals) const {
    locals[localIndex_] = expression_->Value(tags_, locals).value;
    return next_;
  }
  int32_t GetTargetKind() const { return targetKind_; }
  const std::vector<scriptlib::ScriptArg>& Args() const { return args_; }

 private:
  bool LinkArguments(const ScriptLinkContext& context);
  void Store(double value, int32_t status, double* locals);

  int32_t targetKind_;
  int32_t localIndex_ = -1;
  int32_t tagId_ = -1;
  int32_t subField_ = -1;
  int32_t targetIndex_;  // as compiled: the local's index or the tag's id
  int32_t targetField_;
  int32_t callKind_;
  int32_t ordinal_;
  int32_t librarySlot_;
  std::vector<ScriptArgSpec> specs_;
  std::vector<scriptlib::ScriptArg> args_;
  std::vector<std::unique_ptr<CExpression>> expressions_;  // per argument; null for non-expression kinds
  std::vector<std::u16string> texts_;                      // the owned texts of kinds 2 and 3
  std::vector<int32_t> textTags_;                          // kind 4: the tag whose text is passed
  scriptlib::ScriptFunction function_ = nullptr;
  const CExpression* expression_ = nullptr;  // an assignment's expression
  bool busy_ = false;
};

// The node for one compiler record.
std::unique_ptr<ScriptStatementNode> MakeStatementNode(const ScriptStatement& record);

}  // namespace hmi
