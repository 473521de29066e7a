// Fuzz target: the configuration bytes of a ZQDGR or ZQDG instance, which come from the run file, read by
// the library ZqWenk_VEZEV (loaded as qzControl loads it) in every place that reads them: validation and
// its texts, the instance's creation, and a run of scans in which a scripted driver answers.
//
// Input: 221 configuration bytes (a shorter input is padded with zeros), one byte that picks the
// instruction (bit 0) and the sizes of the arrays, then one byte per scan: bit 0 the rung's power, bits
// 1-3 what the driver does before the scan (0 nothing, 1 progress 3, 2 progress 4, 3 status from bits
// 4-7, 4 reply length from bits 4-7 times 16, 5 frees the terminal, 6 maps or unmaps it, 7 marks the
// request abandoned).
//
// The variables are the target's own: the runtime's services are a small table over plain arrays.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "control/fbhost/fb_library_interface.h"
#include "functionblocks/ZqWenk_VEZEV/zqwenk_interface.h"
#include "platform/module/module.h"

namespace {

struct FakeVariable {
  uint32_t type;
  std::vector<int32_t> values;
};
FakeVariable* Of(RtVariable* v) { return reinterpret_cast<FakeVariable*>(v); }

int32_t Describe(RtVariable* v, uint32_t* type, uint32_t* count) {
  if (v == nullptr) return 1;
  *type = Of(v)->type;
  *count = static_cast<uint32_t>(Of(v)->values.size());
  return 0;
}
int32_t WriteValue(RtVariable* v, ...) {
  va_list args;
  va_start(args, v);
  const int32_t value = va_arg(args, int32_t);
  va_end(args);
  if (v != nullptr && !Of(v)->values.empty()) Of(v)->values[0] = value;
  return 0;
}
int32_t ReadValue(RtVariable* v, void* out) {
  if (v != nullptr && out != nullptr && !Of(v)->values.empty()) std::memcpy(out, &Of(v)->values[0], 4);
  return 0;
}
int32_t ReadElement(RtVariable* v, uint32_t index, void* out) {
  if (v != nullptr && out != nullptr && index < Of(v)->values.size()) std::memcpy(out, &Of(v)->values[index], 4);
  return 0;
}
int32_t WriteElement(RtVariable* v, uint32_t index, ...) {
  va_list args;
  va_start(args, index);
  const int32_t value = va_arg(args, int32_t);
  va_end(args);
  if (v != nullptr && index < Of(v)->values.size()) Of(v)->values[index] = value;
  return 0;
}

struct Library {
  Library() : module(platform::Module::load("ZqWenk_VEZEV.so", QZ_CFB_DIR)) {
    RuntimeCallbacks table{RUNTIME_CALLBACKS_SIZE, nullptr, &Describe, nullptr, &WriteValue, &ReadValue,
                           &ReadElement, &WriteElement, nullptr, nullptr};
    module.findOrdinal<CfbSetupCallbacksFn>(CFB_ORDINAL_SETUP_CALLBACKS)(&table, CFB_DM_SIGNATURE);
    isValid = module.findOrdinal<CfbIsValidFn>(CFB_ORDINAL_IS_VALID);
    validity = module.findOrdinal<CfbValidityStateFn>(CFB_ORDINAL_VALIDITY_STATE);
    errorString = module.findOrdinal<CfbGetErrorStringFn>(CFB_ORDINAL_GET_ERROR_STRING);
    state = module.findOrdinal<CfbInstructionStateFn>(CFB_ORDINAL_INSTRUCTION_STATE);
    replace = module.findOrdinal<CfbReplaceFn>(CFB_ORDINAL_REPLACE);
    execute = module.findOrdinal<CfbExecuteFn>(CFB_ORDINAL_EXECUTE_BASE);
  }
  platform::Module module;
  CfbIsValidFn isValid;
  CfbValidityStateFn validity;
  CfbGetErrorStringFn errorString;
  CfbInstructionStateFn state;
  CfbReplaceFn replace;
  CfbExecuteFn execute;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Library library;
  if (!library.module.loaded() || library.execute == nullptr) __builtin_trap();

  std::vector<uint8_t> config(data, data + (size < ZQ_CONFIG_SIZE ? size : ZQ_CONFIG_SIZE));
  config.resize(ZQ_CONFIG_SIZE, 0);
  const uint8_t pick = size > ZQ_CONFIG_SIZE ? data[ZQ_CONFIG_SIZE] : 0;
  const int32_t index = pick & 1;
  const int32_t params = index == 0 ? 8 : 6;

  // CTRL 12 to 75 elements, DG and REP 0 to 7 elements (0: blank).
  std::vector<FakeVariable> vars = {
      {CFB_TYPE_DINT_ARRAY, std::vector<int32_t>(12 + ((pick >> 1) & 63), 0)},
      {CFB_TYPE_DINT, {static_cast<int32_t>(pick >> 3)}},
      {CFB_TYPE_BOOL, {pick >> 7}},
      {CFB_TYPE_DINT, {(pick >> 2) & 3}},
      {CFB_TYPE_DINT_ARRAY, std::vector<int32_t>((pick >> 4) & 7, 0x1FF)},
      {CFB_TYPE_DINT, {0}},
      {CFB_TYPE_DINT, {0}},
      {CFB_TYPE_DINT_ARRAY, std::vector<int32_t>((pick >> 5) & 7, 0)},
  };
  vars[0].values[ZQ_CTRL_MAPPED] = static_cast<int32_t>(ZQWENK_MAPPED_MARKER);
  std::vector<CfbParamDescriptor> descriptors;
  std::vector<RtVariable*> handles;
  for (int32_t p = 0; p < params; ++p) {
    FakeVariable& v = vars[static_cast<size_t>(p)];
    const bool blank = v.values.empty();
    descriptors.push_back(CfbParamDescriptor{CFB_PARAM_DESCRIPTOR_SIZE, blank ? CFB_TYPE_NONE : v.type, 0,
                                             static_cast<uint32_t>(v.values.size())});
    handles.push_back(blank ? nullptr : reinterpret_cast<RtVariable*>(&v));
  }

  CfbValidationBlock validation{CFB_VALIDATION_BLOCK_SIZE, descriptors.data(), handles.data(), config.data()};
  const int32_t code = library.isValid(index, &validation);
  char16_t text[CFB_ERROR_TEXT_SIZE];
  if (code != 0 && library.errorString(index, code, text, CFB_ERROR_TEXT_SIZE) != 0) __builtin_trap();
  library.validity(0);

  uint8_t work[12];
  std::memset(work, 0xA5, sizeof work);
  CfbOperands operands{CFB_OPERANDS_SIZE, descriptors.data(), handles.data(), config.data(), work};
  library.state(index, CFB_STATE_CREATED, &operands);
  std::vector<int32_t>& ctrl = vars[0].values;
  for (size_t i = ZQ_CONFIG_SIZE + 1; i < size && i < ZQ_CONFIG_SIZE + 1 + 64; ++i) {
    const uint8_t step = data[i];
    const int32_t high = step >> 4;
    switch ((step >> 1) & 7) {
      case 1: ctrl[ZQ_CTRL_PROGRESS] = ZQ_PROGRESS_REPLY_PENDING; break;
      case 2: ctrl[ZQ_CTRL_PROGRESS] = ZQ_PROGRESS_COMPLETE; break;
      case 3: ctrl[ZQ_CTRL_STATUS] = high; break;
      case 4: ctrl[ZQ_CTRL_LENGTH] = high * 16; break;
      case 5: ctrl[ZQ_CTRL_REQUEST] = 0; break;
      case 6: ctrl[ZQ_CTRL_MAPPED] ^= static_cast<int32_t>(ZQWENK_MAPPED_MARKER); break;
      case 7: ctrl[ZQ_CTRL_ABANDONED] = 1; break;
      default: break;
    }
    const int32_t out = library.execute(step & 1, &operands);
    if (out != 0 && out != 1) __builtin_trap();
  }
  // A run-mode edit that keeps the instance, then its end.
  uint8_t newWork[12];
  std::memcpy(newWork, work, sizeof work);
  CfbOperands receiving{CFB_OPERANDS_SIZE, descriptors.data(), handles.data(), config.data(), newWork};
  library.replace(index, &receiving, &operands);
  library.state(index, CFB_STATE_DESTROYED, &receiving);
  return 0;
}
