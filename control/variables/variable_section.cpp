#include "control/variables/variable_section.h"

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "control/base/error_record.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/force_table.h"
#include "control/variables/string_variable.h"
#include "control/variables/structure_variable.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "ipc/wire/pstream.h"
#include "ipc/wire/ut_string.h"
#include "platform/text/ustring.h"

namespace control {
namespace {

namespace E = VariableSectionError;

constexpr uint32_t kRetentiveFlag = 0x0001;
// The failed-or-bad bits of a stream's state.
constexpr uint32_t kStreamFailedOrBad = pstream::kFail | pstream::kBad;

// Copy kinds of the reflective-memory bindings.
constexpr int kReflectiveKindOut = 0;
constexpr int kReflectiveKindIn = 2;

void Fail(VariableDatabase& database, uint32_t line, int32_t code, int32_t argument = -1) {
  database.GetErrorRecord().Set(kModuleVariableLoading, line, code, argument);
}


bool StreamFailed(const ipstream& stream) { return (stream.State() & kStreamFailedOrBad) != 0; }

// Start token, version and count, shared by the three readers: the count, or -1 after an error.
int32_t ReadSectionHead(VariableDatabase& database, ipstream& stream) {
  if (stream.ReadU16() != kVariableSectionStart) {
    Fail(database, __LINE__, E::kMissingStart);
    return -1;
  }
  const uint16_t version = stream.ReadU16();
  if (version != kVariableSectionVersion) {
    Fail(database, __LINE__, E::kVersion, version);
    return -1;
  }
  const uint16_t count = stream.ReadU16();
  if (count > kVariableSectionMaxCount) {
    Fail(database, __LINE__, E::kTooLarge, count);
    return -1;
  }
  return count;
}

RetentiveRegistrar* RetentiveOf(VariableDatabase& database) {
  return dynamic_cast<RetentiveRegistrar*>(database.GetRetentiveStore());
}

ReflectiveBinder* ReflectiveOf(VariableDatabase& database) {
  return dynamic_cast<ReflectiveBinder*>(database.GetReflectiveMemory());
}

// ---- Retired variables ---------------------------------------------------------------------------------
// A variable that leaves the table may still be pointed at (a force entry, the retentive store's deferred
// list, compiled code of the running program), so it lives on until the table is cleared.

std::mutex g_retiredMutex;
std::unordered_map<const VariableDatabase*, std::vector<Variable*>>& Retired() {
  static auto* retired = new std::unordered_map<const VariableDatabase*, std::vector<Variable*>>();
  return *retired;
}

bool IsSystemObject(const VariableDatabase& database, const Variable* variable) {
  for (int32_t row = 0; row < VariableDatabase::kSystemSlotCount; ++row) {
    Variable* const* slot = database.SystemSlotAddress(row);
    if (slot != nullptr && *slot == variable) return true;
  }
  return false;
}

// Keeps a variable that no entry holds any more. System variables are not kept: the database destroys
// them with its slots.
void Retire(VariableDatabase& database, Variable* variable) {
  if (variable == nullptr || IsSystemObject(database, variable)) return;
  std::lock_guard lock(g_retiredMutex);
  Retired()[&database].push_back(variable);
}

bool NameIsSystemName(const UTString& name) { return name.Length() > 0 && name.Data()[0] == u'#'; }

// The retentive store answered that the variable's slot does not fit its image: the load stops with a
// text that names the variable and the sizes.
void FailRetentiveNoRoom(VariableDatabase& database, uint32_t line, const RetentiveRegistrar& store, uint32_t id) {
  uint32_t needed = 0;
  uint32_t room = 0;
  store.DescribeRefusal(&needed, &room);
  std::string text = "Retentive memory too small: variable " + std::to_string(id) + " (";
  std::u16string message(text.begin(), text.end());
  message += database.GetVariableName(id);
  text = ") needs " + std::to_string(needed) + " bytes, " + std::to_string(room) + " bytes left";
  message.append(text.begin(), text.end());
  database.GetErrorRecord().SetText(message, kModuleVariableLoading, line, static_cast<int32_t>(id));
}

}  // namespace

bool IsValidVariableType(uint32_t type) {
  switch (type) {
    case VarType::kBool:
    case VarType::kDInt:
    case VarType::kDReal:
    case VarType::kBoolArray:
    case VarType::kDIntArray:
    case VarType::kDRealArray:
    case VarType::kTimer:
    case VarType::kCounter:
    case VarType::kDateTime:
    case VarType::kTime:
    case VarType::kSfcStep:
    case VarType::kString:
    case VarType::kStructure:
      return true;
    default:
      return false;
  }
}

bool IsArrayVariableType(uint32_t type) {
  return type == VarType::kBoolArray || type == VarType::kDIntArray || type == VarType::kDRealArray;
}

// ---- Records -------------------------------------------------------------------------------------------

int ReadVariableHeader(VariableDatabase& database, ipstream& stream, SymbolRecord* record) {
  const uint16_t flags = stream.ReadU16();
  const uint16_t type = stream.ReadU16();
  // An invalid type is reported here and refused by the creator that follows.
  if (!IsValidVariableType(type)) Fail(database, __LINE__, E::kInvalidType);
  uint16_t dimensionCount = 0;
  uint16_t dimension1 = 0;
  uint16_t dimension2 = 0;
  if (IsArrayVariableType(type)) {
    dimensionCount = stream.ReadU16();
    if (dimensionCount == 1) {
      dimension1 = stream.ReadU16();
    } else if (dimensionCount == 2) {
      dimension1 = stream.ReadU16();
      dimension2 = stream.ReadU16();
    } else {
      Fail(database, __LINE__, E::kInvalidDimension);
      return 0;
    }
  }
  record->type = type;
  record->dimensionCount = dimensionCount;
  record->dimension1 = dimension1;
  record->dimension2 = dimension2;
  record->flags = flags;
  return 1;
}

Variable* CreateVariable(VariableDatabase& database, const SymbolRecord& record) {
  const int32_t pool = (record.flags & kRetentiveFlag) != 0 ? 0 : 1;
  const uint32_t rows = record.dimension1;
  const uint32_t columns = record.dimension2;
  const bool twoD = record.dimensionCount == 2;
  if (IsArrayVariableType(record.type) && record.dimensionCount != 1 && !twoD) {
    Fail(database, __LINE__, E::kInvalidDimension);
    return nullptr;
  }
  Variable* variable = nullptr;
  switch (record.type) {
    case VarType::kBool: variable = new (pool) BoolVariable(); break;
    case VarType::kDInt: variable = new (pool) DIntVariable(); break;
    case VarType::kDReal: variable = new (pool) DRealVariable(); break;
    case VarType::kBoolArray:
      variable = twoD ? static_cast<Variable*>(new (pool) BoolArray2D(rows, columns, pool))
                      : new (pool) BoolArray(rows, pool);
      break;
    case VarType::kDIntArray:
      variable = twoD ? static_cast<Variable*>(new (pool) DIntArray2D(rows, columns, pool))
                      : new (pool) DIntArray(rows, pool);
      break;
    case VarType::kDRealArray:
      variable = twoD ? static_cast<Variable*>(new (pool) DRealArray2D(rows, columns, pool))
                      : new (pool) DRealArray(rows, pool);
      break;
    case VarType::kTimer: variable = new (pool) TimerVariable(); break;
    case VarType::kCounter: variable = new (pool) CounterVariable(); break;
    case VarType::kDateTime: variable = new (pool) DateTimeVariable(); break;
    case VarType::kTime: variable = new (pool) TimeVariable(); break;
    case VarType::kSfcStep: variable = new (pool) SfcStepVariable(); break;
    case VarType::kString: variable = new (pool) StringVariable(pool); break;
    case VarType::kStructure: variable = new (pool) StructureVariable(); break;
    default:
      Fail(database, __LINE__, E::kInvalidType);
      return nullptr;
  }
  if (variable == nullptr) {
    Fail(database, __LINE__, E::kHeapAllocation);
    return nullptr;
  }
  // An array whose element block could not be had reaches no element: refused like the object itself.
  if (variable->IsArray() && !static_cast<ArrayVariable*>(variable)->HasElements()) {
    delete variable;
    Fail(database, __LINE__, E::kHeapAllocation);
    return nullptr;
  }
  return variable;
}

Variable* CheckSystemVariable(VariableDatabase& database, const SymbolRecord& record, uint32_t id) {
  uint32_t expected = 1;
  if (IsArrayVariableType(record.type)) {
    if (record.dimensionCount > 2) {
      Fail(database, __LINE__, E::kInvalidDimension);
      return nullptr;
    }
    const uint32_t first = record.dimensionCount == 0 ? 1 : record.dimension1;
    const uint32_t second = record.dimensionCount == 2 ? record.dimension2 : 1;
    expected = (first * second) & 0xFFFF;
  }
  Variable* variable = database.GetSystemVariableSlot(static_cast<int32_t>(id));
  if (variable == nullptr || variable->GetType() != record.type) {
    Fail(database, __LINE__, E::kInvalidSystemVariable);
    return nullptr;
  }
  if (variable->GetElementCount() != expected) {
    Fail(database, __LINE__, E::kIncorrectSize);
    return nullptr;
  }
  return variable;
}

VariableRecordResult ReadVariableRecord(VariableDatabase& database, ipstream& stream, int loadSwitch,
                                        SymbolRecord* records) {
  const uint16_t id = stream.ReadU16();
  if (id == kVariableSectionEnd) return VariableRecordResult::kEndToken;
  if (!database.IsValidId(id)) {
    Fail(database, __LINE__, E::kInvalidId, id);
    return VariableRecordResult::kFailed;
  }
  SymbolRecord record;
  if (ReadVariableHeader(database, stream, &record) == 0) return VariableRecordResult::kFailed;
  const uint32_t notRetentive = (record.flags & kRetentiveFlag) != 0 ? 0 : 1;

  UTString name;
  Variable* variable = nullptr;
  if (id < kIndexedSystemVariableCount) {
    // The record describes a system variable that exists already; it creates nothing.
    variable = CheckSystemVariable(database, record, id);
    if (variable == nullptr) return VariableRecordResult::kFailed;
    stream.ReadUTString(name);
    database.AddVariable(id, name, variable, notRetentive, 0);
    if (database.GetVariableById(id) == variable) database.SetVariableName(id, name.View());
    const char16_t* tableName =
        SystemVariableTable::Get().RowInfo(static_cast<int32_t>(id), nullptr, nullptr, nullptr);
    if (tableName == nullptr || !platform::equalsNoCase(name.View(), tableName)) {
      Fail(database, __LINE__, E::kAddFailed, id);
      return VariableRecordResult::kFailed;
    }
  } else {
    stream.ReadUTString(name);
    bool created = false;
    if (NameIsSystemName(name)) {
      variable = database.FindOptionalSystemVariable(name.View());
      // The record's value is read by the object's own class: a type or an element count that differs
      // from the record's would read the record with the wrong layout.
      if (variable != nullptr &&
          (variable->GetType() != record.type ||
           (IsArrayVariableType(record.type) &&
            variable->GetElementCount() != uint32_t{record.dimension1} *
                                               (record.dimensionCount == 2 ? record.dimension2 : 1u)))) {
        Fail(database, __LINE__, E::kAddFailed, id);
        return VariableRecordResult::kFailed;
      }
    }
    if (variable == nullptr) {
      variable = CreateVariable(database, record);
      if (variable == nullptr) return VariableRecordResult::kFailed;
      created = true;
    }
    Variable* previous = database.GetVariableById(id);
    if (database.AddVariable(id, name, variable, notRetentive, 1) == 0) {
      Fail(database, __LINE__, E::kAddFailed, id);
      // Nothing else knows the new object yet.
      if (created) delete variable;
      return VariableRecordResult::kFailed;
    }
    if (previous != nullptr && previous != variable) Retire(database, previous);
  }

  stream.ReadU16();
  UTString unused;
  stream.ReadUTString(unused);
  variable->ReadInitialValue(stream);
  variable->ReadForceData(stream, &database.GetForceTable(), id, 0);
  database.SetFlags(id, record.flags);
  database.SetAttribute(id, stream.ReadU16());

  // The retentive store sizes a String's slot from its maximum length, known once the value was read;
  // a variable added while running gets the same record as one loaded with the table.
  SymbolRecord symbol = record;
  if (record.type == VarType::kString) {
    symbol.dimension1 = static_cast<uint16_t>(static_cast<StringVariable*>(variable)->MaxLength());
  }
  if (records != nullptr) {
    records[id] = symbol;
  } else if ((record.flags & kRetentiveFlag) != 0 && loadSwitch == 0) {
    RetentiveRegistrar* store = RetentiveOf(database);
    if (store != nullptr && store->IsAvailable() && store->AddVariable(symbol, variable, 0, 1) == 2) {
      FailRetentiveNoRoom(database, __LINE__, *store, id);
      return VariableRecordResult::kFailed;
    }
  }

  if (stream.ReadU16() != kVariableRecordEnd) Fail(database, __LINE__, E::kMissingRecordEnd, id);
  variable->SetDefined(1);
  return VariableRecordResult::kEntered;
}

// ---- The three readers ---------------------------------------------------------------------------------

void LoadSymbolTable(VariableDatabase& database, ipstream& stream, int loadSwitch) {
  ErrorRecord& error = database.GetErrorRecord();
  error.Clear();
  VariableLockGuard lock;
  const int32_t count = ReadSectionHead(database, stream);
  if (count < 0) return;
  if (!database.Resize(count) || error.IsSet()) return;

  std::unique_ptr<SymbolRecord[]> records(new (std::nothrow) SymbolRecord[count > 0 ? count : 1]());
  if (!records) {
    Fail(database, __LINE__, E::kHeapAllocation);
    return;
  }

  bool allEntered = true;
  for (int32_t i = 0; i < count; ++i) {
    if (StreamFailed(stream)) {
      Fail(database, __LINE__, E::kStream, i);
      return;
    }
    const VariableRecordResult result = ReadVariableRecord(database, stream, loadSwitch, records.get());
    // A stream that failed inside the record delivered zeros for the rest of it: that is the reason,
    // whatever the zeros looked like.
    if (StreamFailed(stream)) Fail(database, __LINE__, E::kStream, i);
    if (error.IsSet()) return;
    if (result != VariableRecordResult::kEntered) {
      allEntered = false;
      break;
    }
  }
  if (allEntered && stream.ReadU16() != kVariableSectionEnd) Fail(database, __LINE__, E::kMissingEnd);

  RetentiveRegistrar* store = RetentiveOf(database);
  if (store != nullptr && store->IsAvailable()) {
    for (int32_t id = 0; id < count; ++id) {
      if ((database.GetFlags(id) & kRetentiveFlag) == 0) continue;
      const int added = store->AddVariable(records[id], database.GetVariableById(id), 0, 0);
      if (added == 2) {
        FailRetentiveNoRoom(database, __LINE__, *store, static_cast<uint32_t>(id));
        return;
      }
      if (added != 0) {
        Fail(database, __LINE__, E::kInvalidType);
        return;
      }
    }
    if ((store->CompileSave() & 0xFFFF) == 0) {
      Fail(database, __LINE__, E::kRetentiveInternal);
      return;
    }
  }

  ReflectiveBinder* reflective = ReflectiveOf(database);
  if (reflective != nullptr && reflective->IsAvailable()) {
    reflective->PrepareBindings();
    for (int32_t id = 0; id < count; ++id) {
      Variable* variable = database.GetVariableById(id);
      const uint32_t attribute = database.GetAttribute(id);
      reflective->Bind(id, records[id], variable, attribute, kReflectiveKindOut);
      reflective->Bind(id, records[id], variable, attribute, kReflectiveKindIn);
    }
    reflective->Compile(kReflectiveKindOut);
    reflective->Compile(kReflectiveKindIn);
  }

  records.reset();
  database.BuildNameHash();
}

void ReloadInitialValues(VariableDatabase& database, ipstream& stream) {
  ErrorRecord& error = database.GetErrorRecord();
  error.Clear();
  VariableLockGuard lock;
  const int32_t count = ReadSectionHead(database, stream);
  if (count < 0) return;

  bool metEnd = false;
  for (int32_t i = 0; i < count; ++i) {
    if (StreamFailed(stream)) {
      Fail(database, __LINE__, E::kStream, i);
      return;
    }
    // A stream that failed inside the record delivered zeros for the rest of it: that is the reason,
    // whatever the zeros looked like.
    auto fail = [&](uint32_t line, int32_t code, int32_t argument) {
      if (StreamFailed(stream)) {
        Fail(database, line, E::kStream, i);
      } else {
        Fail(database, line, code, argument);
      }
    };
    const uint16_t id = stream.ReadU16();
    if (id == kVariableSectionEnd) {
      metEnd = true;
      break;
    }
    if (!database.IsValidId(id)) {
      fail(__LINE__, E::kInvalidId, id);
      return;
    }
    SymbolRecord record;
    if (ReadVariableHeader(database, stream, &record) == 0) {
      fail(__LINE__, E::kInvalidDimension, -1);
      return;
    }
    UTString text;
    stream.ReadUTString(text);
    stream.ReadU16();
    stream.ReadUTString(text);
    Variable* variable = database.GetVariableById(id);
    if (variable == nullptr) {
      fail(__LINE__, E::kInvalidId, id);
      return;
    }
    if (variable->IsStructure()) {
      variable->ReadInitialValue(stream);
    } else if ((record.flags & kRetentiveFlag) != 0) {
      variable->SkipValue(stream);
    } else {
      variable->ReadValue(stream);
    }
    variable->SkipForceDataInitial(stream);
    stream.ReadU16();
    if (stream.ReadU16() != kVariableRecordEnd || StreamFailed(stream)) {
      fail(__LINE__, E::kMissingRecordEnd, id);
      return;
    }
  }
  if (!metEnd && stream.ReadU16() != kVariableSectionEnd) Fail(database, __LINE__, E::kMissingEnd);
}

void AddVariables(VariableDatabase& database, ipstream& stream, const RetentiveHeaderWriter& writeRetentiveHeader) {
  ErrorRecord& error = database.GetErrorRecord();
  error.Clear();
  const int32_t count = ReadSectionHead(database, stream);
  if (count < 0) return;

  for (int32_t i = 0; i < count; ++i) {
    // The scan runs meanwhile: each record is entered and given its value under the value lock.
    VariableLockGuard lock;
    if (StreamFailed(stream)) {
      Fail(database, __LINE__, E::kStream, i);
      return;
    }
    const int32_t entries = database.GetCount();
    if (!database.Resize(entries + 1) || error.IsSet()) return;
    ReadVariableRecord(database, stream, 0, nullptr);
    if (StreamFailed(stream)) Fail(database, __LINE__, E::kStream, i);
    if (error.IsSet()) {
      // The variable of the dropped entry may already be forced or registered for saving.
      Variable* dropped = database.GetVariableById(entries);
      ErrorRecord reason = error;
      if (database.Resize(entries)) Retire(database, dropped);
      error = reason;
      return;
    }
  }
  if (stream.ReadU16() != kVariableSectionEnd) Fail(database, __LINE__, E::kMissingEnd);
  if (writeRetentiveHeader) writeRetentiveHeader(1);
}

// ---- Retired variables ---------------------------------------------------------------------------------

void ReleaseRetiredVariables(VariableDatabase& database) {
  std::vector<Variable*> retired;
  {
    std::lock_guard lock(g_retiredMutex);
    auto it = Retired().find(&database);
    if (it == Retired().end()) return;
    retired.swap(it->second);
    Retired().erase(it);
  }
  for (Variable* variable : retired) delete variable;
}

size_t RetiredVariableCount(const VariableDatabase& database) {
  std::lock_guard lock(g_retiredMutex);
  auto it = Retired().find(&database);
  return it == Retired().end() ? 0 : it->second.size();
}

}  // namespace control
