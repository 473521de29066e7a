// The line-script compiler as the compiler of touch scripts: a touch script's body is compiled as a script
// run on request (it may not wait), and its first compile error is what validation reports.
#pragma once

#include "hmi/expressions/script_names.h"
#include "hmi/panels/animation_validation.h"

namespace hmi {

// A touch script compiler over the given script functions (those of the loaded script-function libraries;
// the list is read on the first compile of the process). Host scripts are kept without a compile.
TouchScriptCompiler LineScriptTouchCompiler(const IScriptFunctionList* functions);

}  // namespace hmi
