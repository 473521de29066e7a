// The shared skeleton of the function-block libraries.
#include "functionblocks/common/fb_common.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace cfb {

// Resolves text ids, keeps the last failure and holds a library's copy of the runtime's callback
// table. Lookup is a linear search in which the first entry with the id wins; a missing id or a
// null text gives an empty string, so callers need no null check. Descriptions and error texts
// alike reach the caller's buffers through CopyText, which cuts and terminates them.
const char16_t* TextTable::Find(int32_t id) const {
  for (const TextEntry& entry : entries_) {
    if (entry.id == id) return entry.text != nullptr ? entry.text : u"";
  }
  return u"";
}

void CopyText(char16_t* buffer, int64_t size, std::u16string_view text) {
  if (buffer == nullptr || size <= 0) return;
  // One place is kept for the terminator: size 4 and "Speed" give n = 3, so "Spe" plus the zero.
  // The check above keeps size - 1 from going negative before the cast.
  const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
}

int32_t LastError::SetArgs(int32_t code, std::u16string_view format, std::span<const platform::FormatArg> args) {
  code_ = code;
  // Formatted into a separate string first, so an argument that points into text_ is read before
  // CopyText overwrites it.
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
  // Reached only after the checks, so a refused table leaves the earlier one in force. Starting
  // from an empty table keeps entries not copied below at zero.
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

void Runtime::Clear() {
  table_ = RuntimeCallbacks{};
  guard_ = 0;
}

constinit Runtime g_runtime;

void FillInstrDetail(const InstructionSpec& spec, const TextTable& texts, InstrDetail* detail) {
  CopyText(detail->name, detail->nameSize, texts.Find(spec.nameId));
  CopyText(detail->description, detail->descriptionSize, texts.Find(spec.descriptionId));
  detail->parameterCount = static_cast<int32_t>(spec.params.size());
  detail->configSize = spec.configSize;
  detail->stateSize = spec.stateSize;
}

void FillParamDetails(const InstructionSpec& spec, const TextTable& texts, int32_t count, ParamDetail* details) {
  if (details == nullptr || count <= 0) return;
  // With count 5 and three parameters, only three records are filled; the rest stay untouched.
  const size_t n = std::min<size_t>(static_cast<size_t>(count), spec.params.size());
  for (size_t p = 0; p < n; ++p) {
    details[p].direction = spec.params[p].direction;
    details[p].type = spec.params[p].type;
    CopyText(details[p].name, details[p].nameSize, texts.Find(spec.params[p].nameId));
  }
}

}  // namespace cfb
