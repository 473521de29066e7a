// The shared skeleton of the function-block libraries.
#include "functionblocks/common/fb_common.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace cfb {

const char16_t* TextTable::Find(int32_t id) const {
  for (const TextEntry& entry : entries_) {
    if (entry.id == id) return entry.text != nullptr ? entry.text : u"";
  }
  return u"";
}

void CopyText(char16_t* buffer, int64_t size, std::u16string_view text) {
  if (buffer == nullptr || size <= 0) return;
  const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
}

int32_t LastError::SetArgs(int32_t code, std::u16string_view format, std::span<const platform::FormatArg> args) {
  code_ = code;
  const std::u16string text = platform::formatTextArgs(format, args);
  CopyText(text_, static_cast<int64_t>(kTextSize), text);
  return code;
}

int32_t LastError::CopyTo(int32_t code, char16_t* buffer, int32_t capacity, int32_t foreign) const {
  if (code != code_) return foreign;
  CopyText(buffer, capacity, text_);
  return 0;
}

void LastError::Clear() {
  code_ = 0;
  text_[0] = 0;
}

LastError& TheLastError() {
  static LastError error;
  return error;
}

bool Runtime::Setup(const RuntimeCallbacks* table, uint32_t guard, TableRule rule) {
  if (table == nullptr) return false;
  if (rule == TableRule::kExactly40 && table->size != RUNTIME_CALLBACKS_SIZE) return false;
  if (rule == TableRule::kAtLeast40 && table->size < RUNTIME_CALLBACKS_SIZE) return false;
  guard_ = guard;
  table_ = RuntimeCallbacks{};
  table_.size = table->size;
  table_.FindVariable = table->FindVariable;
  table_.DescribeVariable = table->DescribeVariable;
  table_.GetElement = table->GetElement;
  table_.WriteValue = table->WriteValue;
  table_.ReadValue = table->ReadValue;
  table_.ReadElement = table->ReadElement;
  table_.WriteElement = table->WriteElement;
  return true;
}

int32_t Runtime::Version(uint32_t* guard, int32_t version) const {
  if (guard != nullptr) *guard = guard_;
  return version;
}

RtVariable* Runtime::Find(uint32_t type, const char16_t* name, int32_t index) const {
  if (table_.FindVariable == nullptr || name == nullptr) return nullptr;
  return table_.FindVariable(type, name, index);
}

bool Runtime::Describe(RtVariable* variable, uint32_t* type, uint32_t* count) const {
  if (table_.DescribeVariable == nullptr || variable == nullptr) return false;
  return table_.DescribeVariable(variable, type, count) == 0;
}

RtVariable* Runtime::Element(RtVariable* variable, uint32_t index) const {
  if (table_.GetElement == nullptr || variable == nullptr) return nullptr;
  return table_.GetElement(variable, index);
}

bool Runtime::ReadRaw(RtVariable* variable, void* out) const {
  if (table_.ReadValue == nullptr || variable == nullptr) return false;
  return table_.ReadValue(variable, out) == 0;
}

bool Runtime::ReadDInt(RtVariable* variable, int32_t* out) const {
  unsigned char buffer[8] = {};
  if (!ReadRaw(variable, buffer)) return false;
  std::memcpy(out, buffer, sizeof *out);
  return true;
}

bool Runtime::ReadLReal(RtVariable* variable, double* out) const {
  unsigned char buffer[8] = {};
  if (!ReadRaw(variable, buffer)) return false;
  std::memcpy(out, buffer, sizeof *out);
  return true;
}

bool Runtime::WriteDInt(RtVariable* variable, int32_t value) const {
  if (table_.WriteValue == nullptr || variable == nullptr) return false;
  return table_.WriteValue(variable, value) == 0;
}

bool Runtime::WriteLReal(RtVariable* variable, double value) const {
  if (table_.WriteValue == nullptr || variable == nullptr) return false;
  return table_.WriteValue(variable, value) == 0;
}

bool Runtime::ReadElementDInt(RtVariable* variable, uint32_t index, int32_t* out) const {
  if (table_.ReadElement == nullptr || variable == nullptr) return false;
  unsigned char buffer[8] = {};
  std::memcpy(buffer, out, sizeof *out);
  if (table_.ReadElement(variable, index, buffer) != 0) return false;
  std::memcpy(out, buffer, sizeof *out);
  return true;
}

bool Runtime::WriteElementDInt(RtVariable* variable, uint32_t index, int32_t value) const {
  if (table_.WriteElement == nullptr || variable == nullptr) return false;
  return table_.WriteElement(variable, index, value) == 0;
}

void Runtime::Clear() {
  table_ = RuntimeCallbacks{};
  guard_ = 0;
}

Runtime& TheRuntime() {
  static Runtime runtime;
  return runtime;
}

bool ReadNumber(const Runtime& runtime, const CfbOperands* operands, int32_t p, double* out) {
  unsigned char buffer[8] = {};
  if (!runtime.ReadRaw(Handle(operands, p), buffer)) return false;
  if (TypeOf(operands, p) == CFB_TYPE_DINT) {
    int32_t v = 0;
    std::memcpy(&v, buffer, sizeof v);
    *out = static_cast<double>(v);
  } else {
    std::memcpy(out, buffer, sizeof *out);
  }
  return true;
}

bool WriteDIntOperand(const Runtime& runtime, const CfbOperands* operands, int32_t p, int32_t value) {
  switch (TypeOf(operands, p)) {
    case CFB_TYPE_BOOL:
    case CFB_TYPE_DINT:
      return runtime.WriteDInt(Handle(operands, p), value);
    case CFB_TYPE_LREAL:
      return runtime.WriteLReal(Handle(operands, p), static_cast<double>(value));
    default:
      return false;
  }
}

bool WriteLRealOperand(const Runtime& runtime, const CfbOperands* operands, int32_t p, double value) {
  switch (TypeOf(operands, p)) {
    case CFB_TYPE_BOOL:
    case CFB_TYPE_DINT:
      return runtime.WriteDInt(Handle(operands, p), TruncToDInt(value));
    case CFB_TYPE_LREAL:
      return runtime.WriteLReal(Handle(operands, p), value);
    default:
      return false;
  }
}

int32_t TruncToDInt(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void FillInstrDetail(const InstructionSpec& spec, const TextTable& texts, InstrDetail* detail) {
  CopyText(detail->name, detail->nameSize, texts.Find(spec.nameId));
  CopyText(detail->description, detail->descriptionSize, texts.Find(spec.descriptionId));
  detail->parameterCount = static_cast<int32_t>(spec.params.size());
  detail->configSize = spec.configSize;
  detail->stateSize = spec.stateSize;
}

void FillParamDetails(const InstructionSpec& spec, const TextTable& texts, int32_t count, ParamDetail* details) {
  if (details == nullptr || count <= 0) return;
  const size_t n = std::min<size_t>(static_cast<size_t>(count), spec.params.size());
  for (size_t p = 0; p < n; ++p) {
    details[p].direction = spec.params[p].direction;
    details[p].type = spec.params[p].type;
    CopyText(details[p].name, details[p].nameSize, texts.Find(spec.params[p].nameId));
  }
}

}  // namespace cfb
