// The line-script compiler: turns a script body into statement records, or finds its first compile error
// with the line (counted from 0) where it stands.
//
// One statement per line. Lines are prepared (trimmed, comment cut, upper-cased outside quoted text) and
// are labels ("%NAME"), declarations ("DECLARE NAME"), keyword lines (IF, ELSE, ENDIF, GOTO, RETURN,
// WAITUNTIL, SLEEP, END, _AUTOLOG_), assignments ("target := expression" or "target := function args")
// or calls of script functions ("function args"). Pass 1 collects labels, locals and statements; pass 2
// makes one record per statement. Expression texts are checked here and compiled when the script begins.
//
// The script functions come from the process-wide function table (script_names.h), built from the
// loaded libraries' list on the first compile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/expressions/script_lines.h"
#include "hmi/expressions/script_names.h"

namespace hmi {

class CTagDatabase;

enum class ScriptStatementKind { Call, If, Else, EndIf, Goto, Return, WaitUntil, Sleep, End, AutoLog };

// Where an assignment stores its result.
inline constexpr int32_t kScriptTargetNone = 0;
inline constexpr int32_t kScriptTargetLocal = 1;
inline constexpr int32_t kScriptTargetTag = 2;

// What a call statement does.
inline constexpr int32_t kScriptCallFunction = 0;
inline constexpr int32_t kScriptCallExpression = 1;

// One argument of a call: its ScriptArg type (0 an expression, 1 a tag, 2 a name, 3 a literal text, 4 a
// text tag) and its text (the expression, the reference, the name or the literal).
struct ScriptArgSpec {
  int32_t kind = 0;
  std::u16string text;
};

struct ScriptStatement {
  ScriptStatementKind kind = ScriptStatementKind::Call;
  int32_t line = 0;  // of the body, from 0
  std::u16string text;  // the statement as prepared (upper-cased outside quoted text)
  int32_t next = 0;  // the statement that follows: own index + 1
  // IF: the ELSE (or, without one, the ENDIF) and the ENDIF; GOTO, RETURN with a label, END: where to go
  // (RETURN without one: -1).
  int32_t elseIndex = -1;
  int32_t endIfIndex = -1;
  bool hasElse = false;
  int32_t jump = -1;
  // IF, WAITUNTIL, SLEEP: the condition or duration; _AUTOLOG_: the group and optional condition.
  std::u16string operand;
  // Calls.
  int32_t targetKind = kScriptTargetNone;
  int32_t targetIndex = -1;  // the local's index or the tag's id
  int32_t targetField = 0;   // the tag reference's field code
  int32_t callKind = kScriptCallFunction;
  int32_t slot = -1;
  int32_t ordinal = -1;
  std::u16string function;
  std::vector<ScriptArgSpec> arguments;
};

struct CompiledLineScript {
  int32_t errorCode = 0;  // 0, or the id of the first compile error
  int32_t errorLine = 0;  // its line, from 0
  std::vector<std::u16string> localNames;
  std::vector<ScriptStatement> statements;
};

struct LineScriptContext {
  CTagDatabase* tags = nullptr;
  int32_t kind = 1;         // the script's kind: kinds 0 and 2 may not wait
  int32_t requestFlag = 0;  // scripts run on request may not wait either
  // The libraries' function list for the function table's first build (none: no script function).
  const IScriptFunctionList* functions = nullptr;
};

// Compiles `body`. The first error ends the compile; what was made until then stays in `out`.
void CompileLineScript(std::u16string_view body, const LineScriptContext& context, CompiledLineScript* out);

// The arguments of a call after its function name against the function's signature. Returns 0 and the
// descriptors, or the error id (the descriptors then empty).
int32_t ParseCallArguments(std::u16string_view signature, std::u16string_view arguments, CTagDatabase* tags,
                           const std::vector<std::u16string>& localNames, std::vector<ScriptArgSpec>* out);

}  // namespace hmi
