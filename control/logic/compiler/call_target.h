// What the compiler needs of a function-block call object: its id, the direction of its parameters and
// the binding of the operands that a call site passes.
//
// The function-block host's call objects implement this interface; the compiler never creates them.
#pragma once

#include <cstdint>

#include "control/base/error_record.h"
#include "control/logic/compiler/code_block.h"

namespace control {

class CfbCall;

class CallTarget {
 public:
  virtual ~CallTarget() = default;
  // The 16-bit id of the callable unit.
  virtual uint16_t GetId() const = 0;
  // True when parameter `index` exists and the call reads it.
  virtual bool ParamIsInput(uint32_t index) const = 0;
  // Binds the operand words to the call's parameters. False when they do not fit (the call's error record
  // then says why: module 6004, "CFB Parameter Number Mis-match").
  virtual bool BindParameters(int32_t count, const CodeWord* operands) = 0;
  virtual const ErrorRecord& GetErrorRecord() const = 0;
  // The function-block host's call object behind this target, or null (a stand-in of a test): what the
  // call instructions run, found without a cast at every call.
  virtual CfbCall* AsCfbCall() { return nullptr; }
};

}  // namespace control
