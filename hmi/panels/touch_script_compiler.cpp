#include "hmi/panels/touch_script_compiler.h"

#include "hmi/expressions/script_compiler.h"

namespace hmi {

TouchScriptCompiler LineScriptTouchCompiler(const IScriptFunctionList* functions) {
  return [functions](const TouchScriptDefinition& definition, CTagDatabase* database, int32_t, void*) {
    TouchScriptBuild build;
    build.script = std::make_unique<CScript>(definition.body, definition.period, definition.hostFlag != 0);
    build.script->SetKind(definition.kind);
    if (definition.hostFlag != 0) return build;
    LineScriptContext context;
    context.tags = database;
    context.kind = definition.kind;
    context.requestFlag = 1;
    context.functions = functions;
    CompiledLineScript compiled;
    CompileLineScript(definition.body, context, &compiled);
    build.errorCode = compiled.errorCode;
    build.errorLine = compiled.errorLine;
    return build;
  };
}

}  // namespace hmi
