#include "hmi/panels/touch_script_compiler.h"

#include "hmi/expressions/script.h"

namespace hmi {

TouchScriptCompiler LineScriptTouchCompiler(const IScriptFunctionList* functions) {
  return [functions](const TouchScriptDefinition& definition, CTagDatabase* database, int32_t, void*) {
    // The compiler's function table is built from the libraries' list on its first use.
    ScriptFunctionTable(functions);
    TouchScriptBuild build;
    // A request instance: it may not wait.
    build.script = MakeLineScript(definition.name, definition.body, definition.kind, definition.period,
                                  definition.hostFlag, database, 1);
    build.errorCode = build.script->GetErrorCode();
    build.errorLine = build.script->GetErrorLine();
    return build;
  };
}

}  // namespace hmi
