// One call site of a function-block instruction: its operand block, configuration and work data, and
// the calls into the library that work on it.
#include <algorithm>
#include <cstring>
#include <new>

#include "control/base/event_log.h"
#include "control/fbhost/cfb_library_list.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"
#include "platform/module/guard.h"

namespace control {

// Sizes two parallel arrays from the instruction's parameter count and points the operand block at
// them, so the object owns the memory while the library sees plain pointers. The instruction must
// be non-null. If an allocation fails, error_ is set and the block's array pointers are not
// assigned.
CfbCall::CfbCall(CfbInstruction* instruction, uint16_t replaceFlag, uint16_t unitId)
    : instruction_(instruction), replaceFlag_(replaceFlag), unitId_(unitId) {
  operands_.size = CFB_OPERANDS_SIZE;
  const size_t count = static_cast<size_t>(instruction_->parameterCount);
  parameters_.reset(new (std::nothrow) CfbParamDescriptor[count]);
  // The trailing parentheses zero the handles, so each operand reads as empty until BindParameters
  // fills it. A count of zero still gives a non-null pointer, so null here means only that
  // allocation failed.
  handles_.reset(new (std::nothrow) RtVariable*[count]());
  if (!parameters_ || !handles_) {
    error_.Set(kModuleCfbCallConfig, __LINE__, kErrorHeapAllocation);
    return;
  }
  for (size_t p = 0; p < count; ++p) {
    parameters_[p] = CfbParamDescriptor{CFB_PARAM_DESCRIPTOR_SIZE, CFB_TYPE_NONE, 0, 0};
  }
  operands_.parameters = parameters_.get();
  operands_.handles = handles_.get();
}

CfbCall::~CfbCall() = default;

// Consumes a 16-bit length and then that many configuration bytes, and afterwards allocates the
// work data, which is needed even when the configuration is empty.
bool CfbCall::ReadConfig(ipstream& stream) {
  const uint16_t size = stream.ReadU16();
  if (!stream.good()) {
    error_.SetText(u"CFB entry ends before its configuration size", kModuleCfbCallConfig, __LINE__);
    return false;
  }
  // The stored length must equal the declared one exactly. With 8 declared and 6 stored, this
  // returns before any configuration byte is read.
  if (size != instruction_->configSize) {
    ProcessEventLog().ReportCfbInstruction(kModuleCfbCallConfig, __LINE__, GetLibrary()->GetName(),
                                           instruction_->name, nullptr, 126, instruction_->configSize,
                                           static_cast<int32_t>(size));
    error_.SetText(u"CFB Config Size Mis-match", kModuleCfbCallConfig, __LINE__);
    return false;
  }
  if (size != 0) {
    config_.reset(new (std::nothrow) uint8_t[size]);
    if (!config_) {
      error_.Set(kModuleCfbCallConfig, __LINE__, kErrorHeapAllocation);
      return false;
    }
    stream.ReadBytes(config_.get(), size);
    if (!stream.good()) {
      error_.SetText(u"CFB entry ends inside its configuration data", kModuleCfbCallConfig, __LINE__);
      return false;
    }
    // Assigned only after the full read succeeded, so the operand block never points at a partly
    // filled buffer.
    operands_.config = config_.get();
  }
  if (instruction_->stateSize != 0) {
    // Zeroed, so that a library that reads its work data before writing it sees the same every time.
    state_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(instruction_->stateSize)]());
    if (!state_) {
      error_.Set(kModuleCfbCallConfig, __LINE__, kErrorHeapAllocation);
      return false;
    }
    operands_.state = state_.get();
  }
  return true;
}

// Any direction other than output counts as input, and an index past the last parameter gives
// false.
bool CfbCall::ParamIsInput(uint32_t index) const {
  if (index >= static_cast<uint32_t>(instruction_->parameterCount)) return false;
  return instruction_->parameterDetails[index].direction != CFB_DIRECTION_OUTPUT;
}

bool CfbCall::BindParameters(int32_t count, const CodeWord* operands) {
  error_.Clear();
  const int32_t expected = instruction_->parameterCount;
  // A null operand array is accepted only when the instruction takes no parameters.
  if (count != expected || (count > 0 && operands == nullptr)) {
    ProcessEventLog().ReportCfbInstruction(kModuleCfbCallConfig, __LINE__, GetLibrary()->GetName(),
                                           instruction_->name, nullptr, 127, expected, count);
    error_.SetText(u"CFB Parameter Number Mis-match", kModuleCfbCallConfig, __LINE__);
    return false;
  }
  for (int32_t p = 0; p < count; ++p) {
    // Each code word carries the address of a Variable, and zero marks an operand left empty.
    auto* variable = reinterpret_cast<Variable*>(operands[p]);
    if (variable == nullptr) {
      parameters_[p] = CfbParamDescriptor{CFB_PARAM_DESCRIPTOR_SIZE, CFB_TYPE_NONE, 0, 0};
      handles_[p] = nullptr;
      continue;
    }
    const uint32_t type = variable->GetType();
    // For a string the descriptor carries its maximum length instead of the element count.
    const uint32_t elements = type == VarType::kString ? static_cast<StringVariable*>(variable)->MaxLength()
                                                       : variable->GetElementCount();
    parameters_[p] = CfbParamDescriptor{CFB_PARAM_DESCRIPTOR_SIZE, type, 0, elements};
    handles_[p] = variable;
  }
  return true;
}

// Runs the library's function under a guard. A trapped fault is reported against the library and
// the result becomes 0, the same value returned when the library was already faulted and is not
// entered.
int32_t CfbCall::Execute(int32_t power) {
  CfbLibrary* library = instruction_->library;
  if (library->IsFaulted()) return 0;
  int32_t out = 0;
  const CfbExecuteFn execute = instruction_->execute;
  CfbOperands* operands = &operands_;
  const platform::GuardResult guard = platform::guarded([&] { out = execute(power, operands); });
  if (!guard.ok) {
    library->ReportFault(instruction_->index, __LINE__, 128, guard.code, guard.text);
    return 0;
  }
  return out;
}

// Returns 0 without a call when the library offers no instruction state function.
int32_t CfbCall::SetPhase(int32_t phase) {
  CfbLibrary* library = instruction_->library;
  if (!library->HasInstructionState()) return 0;
  return library->CallInstructionState(instruction_->index, phase, &operands_);
}

// Carries work data over from the previous call site, then lets the library adjust it. The copy
// comes first so that the replace function sees the carried bytes in the new block.
int32_t CfbCall::CopyResults(CfbCall& previous) {
  if (operands_.state != nullptr && previous.operands_.state != nullptr) {
    // Never more than either block holds.
    const int32_t size = std::min(instruction_->stateSize, previous.instruction_->stateSize);
    std::memcpy(operands_.state, previous.operands_.state, static_cast<size_t>(size));
  }
  CfbLibrary* library = instruction_->library;
  // Returning 0 here does not undo the copy above.
  if (replaceFlag_ == 0 || !library->HasReplace()) return 0;
  return library->CallReplace(instruction_->index, &operands_, &previous.operands_);
}

bool CfbCall::SameConfig(const CfbCall& other) const {
  // The same instruction means the same configuration size, so one length serves both blocks in
  // the comparison below.
  if (instruction_ != other.instruction_) return false;
  const size_t size = static_cast<size_t>(instruction_->configSize);
  if (size == 0) return true;
  // A configuration that was not loaded matches nothing, not even another one that is missing.
  if (operands_.config == nullptr || other.operands_.config == nullptr) return false;
  return std::memcmp(operands_.config, other.operands_.config, size) == 0;
}

}  // namespace control
