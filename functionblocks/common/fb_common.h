// What every function-block library shares: its texts by id, its last error, the runtime's variable
// services as the library keeps them, and the filling of the instruction and parameter descriptions.
//
// Each library links this skeleton into its own shared object, so every library has its own copy of the
// globals below (the runtime's table and guard, the last error): nothing is shared between libraries.
//
//   constexpr cfb::TextEntry kTexts[] = {{2048, u"PID"}, {2049, u"PID"}, {600, u"Control block ..."}};
//   constexpr cfb::TextTable kTable(kTexts);
//
//   QZ_EXPORT_C void SetupCallbacks(const RuntimeCallbacks* table, uint32_t guard) {
//     cfb::TheRuntime().Setup(table, guard, cfb::TableRule::kExactly40);
//   }
//   QZ_EXPORT_C int32_t GetCFBVersion(uint32_t* guard) { return cfb::TheRuntime().Version(guard, 2); }
//   QZ_EXPORT_C int32_t GetErrorString(int32_t, int32_t code, char16_t* buffer, int32_t size) {
//     return cfb::TheLastError().CopyTo(code, buffer, size, -1);
//   }
//   ... return cfb::TheLastError().Set(601, kTable.Find(601), parameterName);
//
// Calls come from the controller's thread, one at a time; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>

#include "control/fbhost/fb_library_interface.h"
#include "platform/text/format.h"

namespace cfb {

// ---- Texts by id ----------------------------------------------------------------------------------------

struct TextEntry {
  int32_t id;
  const char16_t* text;
};

// A library's compiled table of texts, looked up by id.
class TextTable {
 public:
  constexpr explicit TextTable(std::span<const TextEntry> entries) : entries_(entries) {}
  // The text of `id`; an empty text when the table has none.
  const char16_t* Find(int32_t id) const;
  std::span<const TextEntry> entries() const { return entries_; }

 private:
  std::span<const TextEntry> entries_;
};

// Copies `text` into a caller's buffer of `size` characters: at most size - 1 characters, always
// terminated. A null buffer or a size of 0 or less receives nothing.
void CopyText(char16_t* buffer, int64_t size, std::u16string_view text);

// ---- Last error -----------------------------------------------------------------------------------------

// The code and formatted text of the last failure of an export.
class LastError {
 public:
  // Characters kept of a formatted text, terminator included.
  static constexpr size_t kTextSize = 512;

  // Formats `format` (printf style over UTF-16, platform::formatText) with the arguments, keeps code and
  // text, and returns the code.
  template <class... A>
  int32_t Set(int32_t code, std::u16string_view format, const A&... args) {
    const platform::FormatArg list[] = {platform::FormatArg(args)..., platform::FormatArg()};
    return SetArgs(code, format, std::span<const platform::FormatArg>(list, sizeof...(A)));
  }
  int32_t SetArgs(int32_t code, std::u16string_view format, std::span<const platform::FormatArg> args);

  int32_t code() const { return code_; }
  const char16_t* text() const { return text_; }

  // The body of GetErrorString: when `code` is the last code, copies the text (cut to capacity - 1
  // characters, terminated) and returns 0; otherwise returns `foreign` and leaves the buffer as it was.
  int32_t CopyTo(int32_t code, char16_t* buffer, int32_t capacity, int32_t foreign) const;

  // Back to the state before any failure (tests).
  void Clear();

 private:
  int32_t code_ = 0;
  char16_t text_[kTextSize] = {};
};

// The library's last error.
LastError& TheLastError();

// ---- The runtime's services ------------------------------------------------------------------------------

// Which callback tables SetupCallbacks takes, by their size field.
enum class TableRule {
  kExactly40,  // only a table whose size field is RUNTIME_CALLBACKS_SIZE
  kAtLeast40,  // a size field of RUNTIME_CALLBACKS_SIZE or more
  kAny,        // any non-null table
};

// The guard value and the seven variable services that SetupCallbacks hands over. Every service
// wrapper answers false (or null) when the library has no table yet or the service reports a failure.
// The wrappers are inline: an execute export calls the runtime's entries directly.
class Runtime {
 public:
  // SetupCallbacks: keeps the guard and entries 1 to 7 when `table` passes `rule`; false (nothing kept)
  // otherwise.
  bool Setup(const RuntimeCallbacks* table, uint32_t guard, TableRule rule);
  // GetCFBVersion: writes the kept guard (0 before Setup) to `guard` unless it is null; returns `version`.
  int32_t Version(uint32_t* guard, int32_t version) const;

  uint32_t guard() const { return guard_; }
  bool ready() const { return table_.ReadValue != nullptr; }
  const RuntimeCallbacks& table() const { return table_; }

  RtVariable* Find(uint32_t type, const char16_t* name, int32_t index = -1) const {
    if (table_.FindVariable == nullptr || name == nullptr) return nullptr;
    return table_.FindVariable(type, name, index);
  }
  bool Describe(RtVariable* variable, uint32_t* type, uint32_t* count) const {
    if (table_.DescribeVariable == nullptr || variable == nullptr) return false;
    return table_.DescribeVariable(variable, type, count) == 0;
  }
  RtVariable* Element(RtVariable* variable, uint32_t index) const {
    if (table_.GetElement == nullptr || variable == nullptr) return nullptr;
    return table_.GetElement(variable, index);
  }
  // ReadValue into a buffer of at least 8 bytes.
  bool ReadRaw(RtVariable* variable, void* out) const {
    if (table_.ReadValue == nullptr || variable == nullptr) return false;
    return table_.ReadValue(variable, out) == 0;
  }
  bool ReadDInt(RtVariable* variable, int32_t* out) const {
    unsigned char buffer[8] = {};
    if (!ReadRaw(variable, buffer)) return false;
    std::memcpy(out, buffer, sizeof *out);
    return true;
  }
  bool ReadLReal(RtVariable* variable, double* out) const {
    unsigned char buffer[8] = {};
    if (!ReadRaw(variable, buffer)) return false;
    std::memcpy(out, buffer, sizeof *out);
    return true;
  }
  bool WriteDInt(RtVariable* variable, int32_t value) const {
    if (table_.WriteValue == nullptr || variable == nullptr) return false;
    return table_.WriteValue(variable, value) == 0;
  }
  bool WriteLReal(RtVariable* variable, double value) const {
    if (table_.WriteValue == nullptr || variable == nullptr) return false;
    return table_.WriteValue(variable, value) == 0;
  }
  // ReadElement / WriteElement of a DINT (or BOOL) array element. The service ignores an index outside
  // the array (a read leaves *out as it was): callers clamp against the descriptor's count.
  bool ReadElementDInt(RtVariable* variable, uint32_t index, int32_t* out) const {
    if (table_.ReadElement == nullptr || variable == nullptr) return false;
    unsigned char buffer[8] = {};
    std::memcpy(buffer, out, sizeof *out);
    if (table_.ReadElement(variable, index, buffer) != 0) return false;
    std::memcpy(out, buffer, sizeof *out);
    return true;
  }
  bool WriteElementDInt(RtVariable* variable, uint32_t index, int32_t value) const {
    if (table_.WriteElement == nullptr || variable == nullptr) return false;
    return table_.WriteElement(variable, index, value) == 0;
  }

  // Forgets the table and the guard (tests).
  void Clear();

 private:
  RuntimeCallbacks table_{};
  uint32_t guard_ = 0;
};

// The library's runtime services (one per shared object: the skeleton's symbols are hidden).
extern Runtime g_runtime;
inline Runtime& TheRuntime() { return g_runtime; }

// ---- Operands -------------------------------------------------------------------------------------------

inline RtVariable* Handle(const CfbOperands* operands, int32_t p) { return operands->handles[p]; }
inline uint32_t TypeOf(const CfbOperands* operands, int32_t p) { return operands->parameters[p].type; }
inline uint32_t CountOf(const CfbOperands* operands, int32_t p) { return operands->parameters[p].count; }
inline uint32_t TypeOf(const CfbValidationBlock* block, int32_t p) { return block->parameters[p].type; }
inline uint32_t CountOf(const CfbValidationBlock* block, int32_t p) { return block->parameters[p].count; }

// A double truncated toward zero to a DINT, saturating at the DINT range; NaN gives 0.
inline int32_t TruncToDInt(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Reads parameter p as a number for a computation in doubles: a DINT converts to double, anything else is
// read as the double itself. False when the read fails.
inline bool ReadNumber(const Runtime& runtime, const CfbOperands* operands, int32_t p, double* out) {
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
// Writes a value to parameter p in the representation of the variable bound to it (the runtime's
// WriteValue takes its argument by the variable's type): DINT and BOOL as a 32-bit word, LREAL as a
// double (a double written to a DINT truncates toward zero, saturating; NaN gives 0). False, and nothing
// written, for a blank parameter or any other type.
inline bool WriteDIntOperand(const Runtime& runtime, const CfbOperands* operands, int32_t p, int32_t value) {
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
inline bool WriteLRealOperand(const Runtime& runtime, const CfbOperands* operands, int32_t p, double value) {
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

// ---- Instruction descriptions ----------------------------------------------------------------------------

struct ParamSpec {
  int32_t direction;  // CFB_DIRECTION_*
  uint32_t type;      // declared type code
  int32_t nameId;     // text id of its name
};

struct InstructionSpec {
  int32_t nameId;
  int32_t descriptionId;
  int32_t configSize;  // bytes of configuration data per instance
  int32_t stateSize;   // bytes of work data per instance
  std::span<const ParamSpec> params;
};

// GetInstrDetail without checks of its input: name and description into the caller's buffers (cut and
// terminated) and the three counts.
void FillInstrDetail(const InstructionSpec& spec, const TextTable& texts, InstrDetail* detail);
// GetParamDetail: direction, declared type and name of the first `count` records (at most the
// instruction's parameters).
void FillParamDetails(const InstructionSpec& spec, const TextTable& texts, int32_t count, ParamDetail* details);

inline bool InList(int32_t value, std::initializer_list<int32_t> list) {
  for (int32_t v : list) {
    if (v == value) return true;
  }
  return false;
}

}  // namespace cfb
