// The services of the runtime callback table.
//
// They reach the variable store through the database that registered itself for FindUserVariable
// (control/variables/status_word.h): the application's one database, whose host answers whether a
// run-mode store switch is in progress.
#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "control/driverhost/io_driver.h"
#include "control/driverhost/runtime_callbacks.h"
#include "control/variables/array_variables.h"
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

// ---- Value cells ----------------------------------------------------------------------------------------
// Bool, DInt and DReal scalars and the arrays of them, the variables that plug-ins reach most, are value
// cells or blocks of them, and say so in their cell type (Variable::CellType): the services reach the
// cell from it without a virtual call and load or store it as the classes' own GetValueInto /
// SetValueFrom do, instead of walking the type query, the element look-up and the value operations as
// virtual calls. Every other class takes the general path through the interface.

bool IsCellType(uint32_t type) {
  return type == VarType::kBool || type == VarType::kDInt || type == VarType::kDReal;
}

// True when the variable is a cell or an array of cells; then `*cell` is element `index` (a scalar is
// its own element 0; null outside the variable) and `*cellType` its type code.
bool FindCell(Variable* variable, uint32_t index, Variable** cell, uint32_t* cellType) {
  const uint32_t type = variable->CellType();
  switch (type) {
    case VarType::kBool:
    case VarType::kDInt:
    case VarType::kDReal:
      *cell = index == 0 ? variable : nullptr;
      *cellType = type;
      return true;
    case VarType::kBoolArray:
      *cell = static_cast<BoolArray*>(variable)->Element(index);
      *cellType = VarType::kBool;
      return true;
    case VarType::kDIntArray:
      *cell = static_cast<DIntArray*>(variable)->Element(index);
      *cellType = VarType::kDInt;
      return true;
    case VarType::kDRealArray:
      *cell = static_cast<DRealArray*>(variable)->Element(index);
      *cellType = VarType::kDReal;
      return true;
    default:
      return false;
  }
}

RtVariable* GetElement(RtVariable* variable, uint32_t index) {
  if (variable == nullptr) return nullptr;
  Variable* cell = nullptr;
  uint32_t cellType = 0;
  if (FindCell(variable, index, &cell, &cellType)) return cell;
  // Scalars and structures answer only for element 0; arrays and the types with members check their
  // own bounds.
  if (!VarType::HasMembers(variable->GetType()) && !variable->IsArray()) return index == 0 ? variable : nullptr;
  return variable->GetElement(index);
}

// The cell's value into `out`: a 32-bit word for Bool and DInt, the double for DReal.
void ReadCell(Variable* cell, uint32_t type, void* out) {
  if (type == VarType::kDReal) {
    const double v = static_cast<DRealVariable*>(cell)->GetValue();
    std::memcpy(out, &v, sizeof v);
    return;
  }
  const uint32_t word = type == VarType::kBool ? static_cast<BoolVariable*>(cell)->GetValue()
                                                : static_cast<uint32_t>(static_cast<DIntVariable*>(cell)->GetValue());
  std::memcpy(out, &word, sizeof word);
}

// Stores the value that comes next in the argument list in the form TakeValue takes for the cell's type
// (a forced Bool keeps its value).
void WriteCell(Variable* cell, uint32_t type, va_list args) {
  switch (type) {
    case VarType::kBool:
      static_cast<BoolVariable*>(cell)->SetValue(va_arg(args, uint32_t));
      break;
    case VarType::kDInt:
      static_cast<DIntVariable*>(cell)->SetValue(static_cast<int32_t>(va_arg(args, uint32_t)));
      break;
    default:
      static_cast<DRealVariable*>(cell)->SetValue(va_arg(args, double));
      break;
  }
}

// ---- The value services ---------------------------------------------------------------------------------
// ReadValue and WriteValue hold the value lock around the access; ReadElement and WriteElement access the
// element as they find it.

// Runs `access` under the value lock. A thread that holds it already (the scan does, around every
// plug-in call) goes straight on: not even the count of its holds is touched, which would chain every
// value access to the one before through that memory word.
template <class Access>
void UnderValueLock(Access&& access) {
  if (HoldsVariables()) {
    access();
    return;
  }
  VariableLockGuard guard;
  access();
}

int32_t WriteValue(RtVariable* variable, ...) {
  if (variable == nullptr) return 0;
  const uint32_t cellType = variable->CellType();
  va_list args;
  va_start(args, variable);
  if (IsCellType(cellType)) {
    UnderValueLock([&] { WriteCell(variable, cellType, args); });
  } else {
    ValueBuffer value{};
    if (TakeValue(variable->GetType(), args, &value)) variable->SetValueLocked(&value);
  }
  va_end(args);
  return 0;
}

int32_t ReadValue(RtVariable* variable, void* out) {
  if (variable == nullptr || out == nullptr) return 0;
  const uint32_t type = variable->CellType();
  if (IsCellType(type)) {
    UnderValueLock([&] { ReadCell(variable, type, out); });
  } else {
    variable->GetValueLocked(out);
  }
  return 0;
}

int32_t ReadElement(RtVariable* variable, uint32_t index, void* out) {
  if (variable == nullptr || out == nullptr) return 0;
  Variable* cell = nullptr;
  uint32_t cellType = 0;
  if (!FindCell(variable, index, &cell, &cellType)) return variable->GetElementValue(index, out);
  if (cell != nullptr) ReadCell(cell, cellType, out);
  return 0;
}

int32_t WriteElement(RtVariable* variable, uint32_t index, ...) {
  if (variable == nullptr) return 0;
  Variable* cell = nullptr;
  uint32_t cellType = 0;
  if (FindCell(variable, index, &cell, &cellType)) {
    if (cell == nullptr) return 0;
    va_list args;
    va_start(args, index);
    WriteCell(cell, cellType, args);
    va_end(args);
    return 0;
  }
  // A String takes a text record at a character offset; everything else a value of its element's type.
  const bool isString = variable->GetType() == VarType::kString;
  Variable* element = isString ? nullptr : variable->GetElement(index);
  if (!isString && element == nullptr) return 0;
  ValueBuffer value{};
  va_list args;
  va_start(args, index);
  const bool taken = TakeValue(isString ? VarType::kString : element->GetType(), args, &value);
  va_end(args);
  if (!taken) return 0;
  if (isString) return variable->SetElementValue(index, &value);
  // What Variable::SetElementValue does with the element, without looking it up again.
  element->SetValueFrom(&value);
  return 0;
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
