// The touch scripts of Runtime's panels compiled by the line-script compiler over the functions of the
// script-function libraries that the application object loads: while an instance lives, validation of a
// panel's touch actions compiles their scripts, and a script that does not compile switches its touch
// action off (the panel's configuration notice follows). The compiler reads the function list on its
// first compile, after the libraries are loaded.
#pragma once

#include <utility>

#include "hmi/expressions/script_libraries.h"
#include "hmi/panels/animation_validation.h"
#include "hmi/panels/touch_script_compiler.h"

namespace hmi {

class RuntimeTouchScripts {
 public:
  RuntimeTouchScripts() : previous_(SetTouchScriptCompiler(LineScriptTouchCompiler(&functions_))) {}
  ~RuntimeTouchScripts() { SetTouchScriptCompiler(std::move(previous_)); }
  RuntimeTouchScripts(const RuntimeTouchScripts&) = delete;
  RuntimeTouchScripts& operator=(const RuntimeTouchScripts&) = delete;

 private:
  LoadedScriptFunctionList functions_;
  TouchScriptCompiler previous_;
};

}  // namespace hmi
