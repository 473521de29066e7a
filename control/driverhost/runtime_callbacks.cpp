// The services of the runtime callback table.
//
// They reach the variable store through the database that registered itself for FindUserVariable
// (control/variables/status_word.h): the application's one database, whose host answers whether a
// run-mode store switch is in progress.
#include <cstdarg>
#include <cstddef>

#include "control/driverhost/io_driver.h"
#include "control/driverhost/runtime_callbacks.h"
#include "control/variables/status_word.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"

#include "control/copy/copy_program.h"

static_assert(sizeof(RtTextRecord) == sizeof(control::TextRecord));
static_assert(offsetof(RtTextRecord, capacity) == offsetof(control::TextRecord, capacity));
static_assert(offsetof(RtTextRecord, length) == offsetof(control::TextRecord, length));
static_assert(offsetof(RtTextRecord, text) == offsetof(control::TextRecord, text));
// The entries in their order, each in a native pointer-sized slot after the size word.
static_assert(offsetof(RuntimeCallbacks, FindVariable) == sizeof(void*));
static_assert(offsetof(RuntimeCallbacks, DeleteCopyBuilder) == 9 * sizeof(void*));
static_assert(offsetof(RuntimeCallbacks, ReadElement) < offsetof(RuntimeCallbacks, WriteElement));

namespace control {
namespace {

// The length of a zero-terminated name, or -1 when it is longer than any name a look-up accepts.
int64_t NameLength(const char16_t* name) {
  int64_t length = 0;
  while (length <= VariableDatabase::kMaxNameLength && name[length] != 0) ++length;
  return length > VariableDatabase::kMaxNameLength ? -1 : length;
}


RtVariable* FindVariable(uint32_t type, const char16_t* name, int32_t index) {
  VariableDatabase* database = GetUserVariableDatabase();
  if (database == nullptr || name == nullptr) return nullptr;
  const int64_t length = NameLength(name);
  if (length < 0) return nullptr;
  const std::u16string_view text(name, static_cast<size_t>(length));
  Variable* variable = nullptr;
  if (database->Host().IsRmsSwitchActive()) {
    // During a run-mode store switch only whole variables of the incoming store are found.
    if (index != -1) return nullptr;
    variable = database->FindByNameIncoming(text);
  } else {
    variable = database->FindByName(text);
  }
  if (variable == nullptr) return nullptr;
  if (index >= 0) {
    variable = variable->GetElement(static_cast<uint32_t>(index));
    if (variable == nullptr) return nullptr;
  }
  return variable->GetType() == type ? variable : nullptr;
}

int32_t DescribeVariable(RtVariable* variable, uint32_t* type, uint32_t* count) {
  if (variable == nullptr) return 1;
  const uint32_t code = variable->GetType();
  uint32_t n = variable->GetElementCount();
  if (code == VarType::kString) n = static_cast<StringVariable*>(variable)->MaxLength();
  if (type != nullptr) *type = code;
  if (count != nullptr) *count = n;
  return 0;
}

RtVariable* GetElement(RtVariable* variable, uint32_t index) {
  if (variable == nullptr) return nullptr;
  const uint32_t code = variable->GetType();
  // Scalars and structures answer only for element 0; arrays and the types with members check their
  // own bounds.
  if (!variable->IsArray() && !VarType::HasMembers(code)) return index == 0 ? variable : nullptr;
  return variable->GetElement(index);
}

// Takes the value of a variable of type `type` from the argument list into `value`; false for a type
// that has no whole value (no argument is read then).
bool TakeValue(uint32_t type, va_list args, void* value) {
  switch (type) {
    case VarType::kBool:
    case VarType::kDInt: {
      const uint32_t word = va_arg(args, uint32_t);
      *static_cast<uint32_t*>(value) = word;
      return true;
    }
    case VarType::kDReal: {
      const double d = va_arg(args, double);
      *static_cast<double*>(value) = d;
      return true;
    }
    case VarType::kString: {
      const RtTextRecord record = va_arg(args, RtTextRecord);
      *static_cast<TextRecord*>(value) = TextRecord{record.capacity, record.length, record.text};
      return true;
    }
    default:
      return false;
  }
}

// Big enough for every value form.
union ValueBuffer {
  uint32_t word;
  double real;
  TextRecord text;
};

int32_t WriteValue(RtVariable* variable, ...) {
  if (variable == nullptr) return 0;
  ValueBuffer value{};
  va_list args;
  va_start(args, variable);
  const bool taken = TakeValue(variable->GetType(), args, &value);
  va_end(args);
  if (taken) variable->SetValueLocked(&value);
  return 0;
}

int32_t ReadValue(RtVariable* variable, void* out) {
  if (variable != nullptr && out != nullptr) variable->GetValueLocked(out);
  return 0;
}

int32_t ReadElement(RtVariable* variable, uint32_t index, void* out) {
  if (variable == nullptr || out == nullptr) return 0;
  return variable->GetElementValue(index, out);
}

int32_t WriteElement(RtVariable* variable, uint32_t index, ...) {
  if (variable == nullptr) return 0;
  // A String takes a text record at a character offset; everything else a value of its element's type.
  uint32_t type = VarType::kString;
  if (variable->GetType() != VarType::kString) {
    Variable* element = variable->GetElement(index);
    if (element == nullptr) return 0;
    type = element->GetType();
  }
  ValueBuffer value{};
  va_list args;
  va_start(args, index);
  const bool taken = TakeValue(type, args, &value);
  va_end(args);
  return taken ? variable->SetElementValue(index, &value) : 0;
}

RtCopyBuilder* CreateCopyBuilder() { return CopyProgram::Create(); }

void DeleteCopyBuilder(RtCopyBuilder* builder) { delete builder; }

void FillVariableServices(RuntimeCallbacks* table) {
  table->size = RUNTIME_CALLBACKS_SIZE;
  table->FindVariable = &FindVariable;
  table->DescribeVariable = &DescribeVariable;
  table->GetElement = &GetElement;
  table->WriteValue = &WriteValue;
  table->ReadValue = &ReadValue;
  table->ReadElement = &ReadElement;
  table->WriteElement = &WriteElement;
}

}  // namespace

void FillDriverCallbacks(RuntimeCallbacks* table) {
  FillVariableServices(table);
  table->CreateCopyBuilder = &CreateCopyBuilder;
  table->DeleteCopyBuilder = &DeleteCopyBuilder;
}

void FillFunctionBlockCallbacks(RuntimeCallbacks* table) {
  FillVariableServices(table);
  table->CreateCopyBuilder = nullptr;
  table->DeleteCopyBuilder = nullptr;
}

RtVariable* DriverFindUserVariable(uint32_t type, const char16_t* name, int32_t index) {
  return FindUserVariable(type, name, index);
}

}  // namespace control
