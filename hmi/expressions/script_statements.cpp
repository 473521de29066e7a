/*
 * Turns parsed script statements into nodes and runs them. MakeStatementNode picks a node type for
 * a record, Link then binds the node to its owner, tags, locals and library function, and Execute
 * does the work and returns either the next statement or kScriptStop. Linking comes first because
 * Execute uses the expressions, argument arrays and function pointer it prepares. Nodes keep state
 * between runs, such as a pending wake time, a one-shot jump or a busy flag, so one node serves
 * one running script.
 */
#include "hmi/expressions/script_statements.h"

#include "hmi/base/gui_thread.h"
#include "hmi/base/numeric.h"
#include "hmi/expressions/script_engine.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"
#include "platform/module/guard.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "platform/text/ustring.h"

namespace hmi {

namespace {

// Compiles `text` into `expression` with the script's locals as variables, registering no dependant.
bool CompileWithLocals(CExpression& expression, std::u16string_view text, const ScriptLinkContext& context) {
  expression.SetText(text);
  const std::vector<const char16_t*>* names = context.localNames;
  const int32_t count = names ? static_cast<int32_t>(names->size()) : 0;
  // Only a return of exactly 1 counts as compiled. With no locals the name array is passed as null
  // along with a count of 0.
  return expression.Recompile(kExprNoDependant, kExprNoDependant, context.tags, false, kExprAnyDataType, count,
                              count > 0 ? names->data() : nullptr) == 1;
}

// The longest sleep, so that wake times still compare across the tick's wrap.
constexpr uint32_t kLongestSleepMs = 0x7FFFFFFFu;

}  // namespace

// ---- The base: ENDIF, GOTO, END

int32_t ScriptStatementNode::Execute(uint32_t, double*, int32_t*) { return next_; }

// Derived nodes call this first, so that owner_ and tags_ are set before their own linking. Link
// returns 1 for success and 0 for failure; the base has nothing that can fail.
int32_t ScriptStatementNode::Link(const ScriptLinkContext& context) {
  owner_ = context.owner;
  tags_ = context.tags;
  return 1;
}

// ---- Conditions

int32_t ConditionNode::Link(const ScriptLinkContext& context) {
  ScriptStatementNode::Link(context);
  return CompileWithLocals(condition_, conditionText_, context) ? 1 : 0;
}

// A value of zero or below stops the run and leaves currentLine untouched; only a positive value
// moves on.
int32_t WaitUntilNode::Execute(uint32_t, double* locals, int32_t*) {
  return Value(locals) > 0.0 ? next_ : kScriptStop;
}

// Works in two phases. The first call evaluates the duration in seconds, stores a wake time and
// stops; later calls skip the expression and only compare the clock, until the wake time is
// reached and the node is ready for a fresh sleep.
int32_t SleepNode::Execute(uint32_t time, double* locals, int32_t*) {
  if (sleeping_) {
    // The signed difference keeps the comparison right across the tick's wrap. With a wake time of
    // 0x2E8 set just before the wrap, time 0xFFFFFFF0 gives a negative difference and keeps
    // sleeping, while time 0x2E8 gives 0 and goes on.
    if (static_cast<int32_t>(time - wakeTime_) < 0) return kScriptStop;
    sleeping_ = false;
    return next_;
  }
  const double seconds = Value(locals);
  if (seconds > 0.0) {
    // The product is widened to 64 bits because 5,000,000 seconds is 5,000,000,000 ms, which would
    // overflow 32 bits before the cap below could apply.
    const uint64_t ms = static_cast<uint64_t>(SaturateToUInt32(seconds)) * 1000u;
    const uint32_t now = owner_ ? owner_->Now() : time;
    wakeTime_ = now + static_cast<uint32_t>(ms < kLongestSleepMs ? ms : kLongestSleepMs);
    sleeping_ = true;
    return kScriptStop;
  }
  return next_;
}

// The jump target is good for one pass: it is returned once and then reset to next_, so a later
// arrival here falls through unless the target is set again.
int32_t ElseNode::Execute(uint32_t, double*, int32_t*) {
  const int32_t target = jumpTarget_;
  jumpTarget_ = next_;
  return target;
}

// Needs the complete node list, since the ELSE is found by its index there. The pointer kept in
// else_ is not owning, so the list must outlive its use. It stays null when there is no ELSE, the
// index is out of range or the node there is of another type.
int32_t IfNode::LinkIf(const ScriptLinkContext& context,
                       const std::vector<std::unique_ptr<ScriptStatementNode>>& nodes) {
  if (ConditionNode::Link(context) == 0) return 0;
  else_ = nullptr;
  if (hasElse_ && elseIndex_ >= 0 && static_cast<size_t>(elseIndex_) < nodes.size())
    else_ = dynamic_cast<ElseNode*>(nodes[static_cast<size_t>(elseIndex_)].get());
  return 1;
}

// Stopping alone carries no position, so the place to continue is written to currentLine first.
int32_t ReturnNode::Execute(uint32_t, double*, int32_t* currentLine) {
  *currentLine = next_;
  return kScriptStop;
}

// ---- _AUTOLOG_ group[,condition]

int32_t AutoLogNode::Link(const ScriptLinkContext& context) {
  ScriptStatementNode::Link(context);
  // The operand splits at the first comma: "Pumps,Level>5" gives group "Pumps" and condition
  // "Level>5". Without a comma the whole operand is the group and no condition is kept.
  const size_t comma = operand_.find(u',');
  group_ = operand_.substr(0, comma);
  condition_.reset();
  if (comma == std::u16string::npos) return 1;
  condition_ = std::make_unique<CExpression>();
  return CompileWithLocals(*condition_, std::u16string_view(operand_).substr(comma + 1), context) ? 1 : 0;
}

int32_t AutoLogNode::Execute(uint32_t, double* locals, int32_t*) {
  int32_t flag = 0;
  if (condition_) {
    double value = 0.0;
    condition_->Evaluate(&value, tags_, locals);
    // The flag is inverted: 1 means the condition is zero or negative, 0 means it is positive or
    // absent. The message goes out in both cases.
    flag = value <= 0.0 ? 1 : 0;
  }
  if (owner_)
    owner_->Send(kScriptLogGroupMessage, static_cast<platform::WParam>(flag),
                 reinterpret_cast<platform::LParam>(group_.c_str()));
  return next_;
}

// ---- Calls and assignments

CallNode::CallNode(const ScriptStatement& record)
    : ScriptStatementNode(record.text, record.line, record.next, ScriptNodeRun::kExecute),
      targetKind_(record.targetKind),
      targetIndex_(record.targetIndex),
      targetField_(record.targetField),
      callKind_(record.callKind),
      ordinal_(record.ordinal),
      librarySlot_(record.slot),
      specs_(record.arguments) {}

CallNode::~CallNode() = default;

// Resolves the target first, then the source of the value. An unknown local or tag does not fail
// the link: the target becomes none and the statement still runs, with its result dropped. A bad
// expression, a missing library function or a bad argument does fail it.
int32_t CallNode::Link(const ScriptLinkContext& context) {
  ScriptStatementNode::Link(context);
  if (targetKind_ == kScriptTargetLocal) {
    const size_t count = context.localNames ? context.localNames->size() : 0;
    if (targetIndex_ >= 0 && static_cast<size_t>(targetIndex_) < count)
      localIndex_ = targetIndex_;
    else
      targetKind_ = kScriptTargetNone;
  } else if (targetKind_ == kScriptTargetTag) {
    if (context.tags && context.tags->GetTag(targetIndex_)) {
      tagId_ = targetIndex_;
      subField_ = targetField_;
    } else {
      targetKind_ = kScriptTargetNone;
    }
  }
  if (callKind_ == kScriptCallExpression) {
    expressions_.clear();
    expressions_.push_back(std::make_unique<CExpression>());
    expression_ = expressions_[0].get();
    // An expression assigned to a local gets its own run kind, which Execute sends straight to
    // AssignLocal, past the busy flag and Store.
    run_ = targetKind_ == kScriptTargetLocal ? ScriptNodeRun::kAssignLocal : ScriptNodeRun::kExecute;
    return !specs_.empty() && CompileWithLocals(*expressions_[0], specs_[0].text, context) ? 1 : 0;
  }
  function_ = context.bindings ? context.bindings->Find(librarySlot_, ordinal_) : nullptr;
  if (!function_) return 0;
  return LinkArguments(context) ? 1 : 0;
}

// Prepares one slot per argument in four parallel arrays. Tag ids and fixed texts are final here,
// while numbers and tag texts are refreshed by Execute before each call. Any failure empties all
// four arrays, so no half-built argument list remains.
bool CallNode::LinkArguments(const ScriptLinkContext& context) {
  const size_t n = specs_.size();
  args_.assign(n, scriptlib::ScriptArg{});
  expressions_.clear();
  expressions_.resize(n);
  // Sized in full before any c_str() is taken, because growing the vector later could move the
  // strings and leave the argument pointers dangling.
  texts_.assign(n, std::u16string());
  textTags_.assign(n, -1);
  auto fail = [this] {
    args_.clear();
    expressions_.clear();
    texts_.clear();
    textTags_.clear();
    return false;
  };
  for (size_t i = 0; i < n; ++i) {
    const ScriptArgSpec& spec = specs_[i];
    scriptlib::ScriptArg& arg = args_[i];
    arg.type = spec.kind;
    switch (spec.kind) {
      case scriptlib::kScriptArgNumber:
        expressions_[i] = std::make_unique<CExpression>();
        if (!CompileWithLocals(*expressions_[i], spec.text, context)) return fail();
        arg.value.number = 0.0;
        break;
      case scriptlib::kScriptArgTag: {
        int32_t id = -1;
        int32_t field = -1;
        if (!context.tags || !context.tags->ParseReference(spec.text, &id, &field)) return fail();
        arg.value.tagId = id;
        break;
      }
      // A name must not be empty; otherwise it is handled just like text.
      case scriptlib::kScriptArgName:
        if (spec.text.empty()) return fail();
        [[fallthrough]];
      case scriptlib::kScriptArgText:
        texts_[i] = spec.text;
        arg.value.text = texts_[i].c_str();
        break;
      case scriptlib::kScriptArgExpressionText: {
        std::u16string_view name = spec.text;
        std::u16string node;
        if (context.owner) node = platform::toUpper(context.owner->LocalNodeName());
        if (node.empty() && context.tags) node = platform::toUpper(context.tags->GetLocalNodeName());
        // Strips a leading local node name, ignoring case. With node "PLC1", "plc1.Level" becomes
        // "Level", but "PLC10.Level" stays whole because the character after the prefix is not a
        // dot.
        if (!node.empty() && name.size() > node.size() && platform::toUpper(name.substr(0, node.size())) == node &&
            name[node.size()] == u'.')
          name = name.substr(node.size() + 1);
        CTag* tag = context.tags ? context.tags->FindTag(name) : nullptr;
        if (!tag) return fail();
        // The id is kept rather than the tag pointer, so Execute can look the tag up afresh and
        // cope with one that is gone.
        textTags_[i] = tag->GetId();
        const char16_t* text = tag->GetText();
        arg.value.text = text ? text : u"";
        break;
      }
      default:
        return fail();
    }
  }
  return true;
}

int32_t CallNode::Execute(uint32_t, double* locals, int32_t*) {
  AssertGuiThread("line-script call");
  if (run_ == ScriptNodeRun::kAssignLocal) return AssignLocal(locals);
  // Reached when the node is entered again while its own call is still running. Every exit below
  // must therefore clear busy_, or the statement would stop here for good.
  if (busy_) return kScriptStop;
  busy_ = true;
  double result = 0.0;
  int32_t status = 0;
  if (callKind_ == kScriptCallExpression) {
    // For expressions the return of Evaluate becomes the status passed to Store; library calls
    // leave it at 0.
    status = expressions_.empty() ? 1 : expressions_[0]->Evaluate(&result, tags_, locals);
  } else {
    for (size_t i = 0; i < args_.size(); ++i) {
      scriptlib::ScriptArg& arg = args_[i];
      if (arg.type == scriptlib::kScriptArgNumber) {
        double value = 0.0;
        expressions_[i]->Evaluate(&value, tags_, locals);
        arg.value.number = value;
      } else if (arg.type == scriptlib::kScriptArgExpressionText) {
        const CTag* tag = tags_ ? tags_->GetTag(textTags_[i]) : nullptr;
        const char16_t* text = tag ? tag->GetText() : nullptr;
        arg.value.text = text ? text : u"";
      }
    }
    if (!function_) {
      // Its library faulted in an earlier call: the statement no longer calls it.
      busy_ = false;
      return next_;
    }
    const scriptlib::ScriptHostWindow window = owner_ ? owner_->HostWindow() : 0;
    int32_t answer = 0;
    const scriptlib::ScriptFunction function = function_;
    scriptlib::ScriptArg* args = args_.empty() ? nullptr : args_.data();
    const int32_t argc = static_cast<int32_t>(args_.size());
    const platform::GuardResult guard = platform::guarded([&] { answer = function(window, argc, args, &result); });
    if (!guard.ok) {
      // Clearing the pointer makes later runs take the early exit above. The script itself
      // continues at the next statement, and nothing is stored.
      function_ = nullptr;
      if (owner_)
        owner_->LogNotice(platform::formatText(u"The script function of \"%s\" failed (0x%08X, %s) and is not called again",
                                               text_, guard.code, platform::fromUtf8(guard.text)));
      busy_ = false;
      return next_;
    }
    // An answer of 0 from the function stops the run at this statement and discards the result.
    if (answer == 0) {
      busy_ = false;
      return kScriptStop;
    }
  }
  if (targetKind_ != kScriptTargetNone) Store(result, status, locals);
  busy_ = false;
  return next_;
}

// Writes a local directly, as Link has checked its index, but sends a tag value through the owner
// as a write request. A tag that no longer exists is skipped silently.
void CallNode::Store(double value, int32_t status, double* locals) {
  if (targetKind_ == kScriptTargetLocal) {
    locals[localIndex_] = value;
    return;
  }
  if (targetKind_ != kScriptTargetTag) return;
  CTag* tag = tags_ ? tags_->GetTag(tagId_) : nullptr;
  if (!tag) return;
  TagWriteRequest request;
  request.id = tagId_;
  request.fieldCode = subField_;
  // Only field code 0 of a digital tag is written as an integer; other fields of such a tag go out
  // as analog, and their writes leave the tag's status alone.
  if (subField_ == 0 && tag->GetDataType() == kTagTypeDigital) {
    request.type = kWriteTypeDigital;
    request.value.digital = SaturateToInt32(value);
  } else {
    request.type = kWriteTypeAnalog;
    request.value.analog = value;
  }
  if (subField_ == 0) tag->SetStatus(status);
  if (owner_) owner_->WriteTag(request);
}

// ---- Making nodes

std::unique_ptr<ScriptStatementNode> MakeStatementNode(const ScriptStatement& r) {
  switch (r.kind) {
    case ScriptStatementKind::If:
      return std::make_unique<IfNode>(r.text, r.line, r.next, r.operand, r.elseIndex, r.endIfIndex, r.hasElse);
    case ScriptStatementKind::Else:
      return std::make_unique<ElseNode>(r.text, r.line, r.next);
    case ScriptStatementKind::EndIf:
      return std::make_unique<ScriptStatementNode>(r.text, r.line, r.next);
    case ScriptStatementKind::Goto:
      return std::make_unique<GotoNode>(r.text, r.line, r.jump);
    case ScriptStatementKind::Return:
      // RETURN continues at its jump when one is given; a negative jump means none, so the
      // following statement is used.
      return std::make_unique<ReturnNode>(r.text, r.line, r.jump >= 0 ? r.jump : r.next);
    case ScriptStatementKind::WaitUntil:
      return std::make_unique<WaitUntilNode>(r.text, r.line, r.next, r.operand);
    case ScriptStatementKind::Sleep:
      return std::make_unique<SleepNode>(r.text, r.line, r.next, r.operand);
    case ScriptStatementKind::End:
      return std::make_unique<EndNode>(r.text, r.line, r.jump);
    case ScriptStatementKind::AutoLog:
      return std::make_unique<AutoLogNode>(r.text, r.line, r.next, r.operand);
    case ScriptStatementKind::Call:
      // Leaves the switch for the CallNode below, which takes the whole record because it needs
      // the target, slot, ordinal and arguments too.
      break;
  }
  return std::make_unique<CallNode>(r);
}

}  // namespace hmi
