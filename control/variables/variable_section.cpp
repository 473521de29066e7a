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

// The symbol records of a section of `count` variables, zeroed; null (and the failure recorded at `line`)
// when there is no memory for them.
std::unique_ptr<SymbolRecord[]> AllocateSymbolRecords(VariableDatabase& database, int32_t count, uint32_t line) {
  std::unique_ptr<SymbolRecord[]> records(new (std::nothrow) SymbolRecord[count > 0 ? count : 1]());
  if (!records) Fail(database, line, E::kHeapAllocation);
  return records;
}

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

// Registers every retentive id of the table with the store's save program (program 0) or the pending
// layout of a run-mode store (1) and compiles it; false with the reason in the error record.
bool RegisterRetentive(VariableDatabase& database, RetentiveRegistrar& store, const SymbolRecord* records,
                       int32_t count, int program) {
  for (int32_t id = 0; id < count; ++id) {
    if ((database.GetFlags(id) & kRetentiveFlag) == 0) continue;
    const int added = store.AddVariable(records[id], database.GetVariableById(id), program, 0);
    if (added == 2) {
      FailRetentiveNoRoom(database, __LINE__, store, static_cast<uint32_t>(id));
      return false;
    }
    if (added != 0) {
      Fail(database, __LINE__, E::kInvalidType);
      return false;
    }
  }
  if (((program == 0 ? store.CompileSave() : store.CompilePending()) & 0xFFFF) == 0) {
    Fail(database, __LINE__, E::kRetentiveInternal);
    return false;
  }
  return true;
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

namespace {

// The object that a record at an id from 25 up is read with: the optional system variable of a '#' name,
// else a new object (`created`). Null with the reason in the error record.
Variable* ObjectForRecord(VariableDatabase& database, const SymbolRecord& record, const UTString& name, uint16_t id,
                          bool* created) {
  *created = false;
  Variable* variable = nullptr;
  if (NameIsSystemName(name)) {
    variable = database.FindOptionalSystemVariable(name.View());
    // The record's value is read by the object's own class: a type or an element count that differs
    // from the record's would read the record with the wrong layout.
    if (variable != nullptr &&
        (variable->GetType() != record.type ||
         (IsArrayVariableType(record.type) &&
          variable->GetElementCount() !=
              uint32_t{record.dimension1} * (record.dimensionCount == 2 ? record.dimension2 : 1u)))) {
      Fail(database, __LINE__, E::kAddFailed, id);
      return nullptr;
    }
  }
  if (variable == nullptr) {
    variable = CreateVariable(database, record);
    if (variable == nullptr) return nullptr;
    *created = true;
  }
  return variable;
}

}  // namespace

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
    variable = ObjectForRecord(database, record, name, id, &created);
    if (variable == nullptr) return VariableRecordResult::kFailed;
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

  std::unique_ptr<SymbolRecord[]> records = AllocateSymbolRecords(database, count, __LINE__);
  if (!records) return;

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
  if (store != nullptr && store->IsAvailable() && !RegisterRetentive(database, *store, records.get(), count, 0)) {
    return;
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

// ---- Run-mode store ------------------------------------------------------------------------------------

namespace {

// What a reload leaves for the switch: the temporary structures read for kept ids and the presets of kept
// timers and counters, each with the kind the new file gave.
struct ReloadedStructure {
  uint32_t id;
  StructureVariable* members;
};
struct ReloadedPreset {
  uint32_t id;
  int32_t value;
  uint32_t kind;  // VarType::kTimer or VarType::kCounter
};
struct ReloadWork {
  std::vector<ReloadedStructure> structures;
  std::vector<ReloadedPreset> presets;
  size_t retyped = 0;
};

std::mutex g_reloadMutex;
std::unordered_map<const VariableDatabase*, ReloadWork>& ReloadWorkLists() {
  static auto* lists = new std::unordered_map<const VariableDatabase*, ReloadWork>();
  return *lists;
}

void FreeReloadStructures(ReloadWork& work) {
  for (ReloadedStructure& s : work.structures) delete s.members;
  work.structures.clear();
}

ReloadWork TakeReloadWork(const VariableDatabase& database) {
  std::lock_guard lock(g_reloadMutex);
  auto it = ReloadWorkLists().find(&database);
  if (it == ReloadWorkLists().end()) return {};
  ReloadWork work = std::move(it->second);
  ReloadWorkLists().erase(it);
  return work;
}

// The symbol record that describes a kept object (its own type and size, whatever the new file says), so
// that the pending retentive layout holds the object that stays.
SymbolRecord DescribeKept(const Variable& variable, uint16_t flags) {
  VariableDescriptor d{};
  variable.GetDescriptor(&d);
  SymbolRecord record;
  record.type = variable.GetType();
  record.flags = flags;
  if (IsArrayVariableType(record.type)) {
    record.dimensionCount = variable.Is2D() ? 2 : 1;
    record.dimension1 = d.dim1;
    record.dimension2 = variable.Is2D() ? d.dim2 : 0;
  } else if (record.type == VarType::kString) {
    record.dimension1 = static_cast<uint16_t>(static_cast<const StringVariable&>(variable).MaxLength());
  }
  return record;
}

void ReportRetyped(VariableDatabase& database, uint32_t id, std::u16string_view name, uint32_t kept,
                   uint32_t given) {
  const std::string head = "Run mode store: variable " + std::to_string(id) + " (";
  const std::string tail = ") keeps its type " + std::to_string(kept) + "; the new file gives type " +
                           std::to_string(given) + ".";
  std::u16string text(head.begin(), head.end());
  text += name;
  text.append(tail.begin(), tail.end());
  database.GetEventLog().ReportInfo(kModuleVariableLoading, __LINE__, text);
}

// One record of the new section. `previousCount` is the entry count before the reload: ids from it up
// are new.
VariableRecordResult ReadVariableRecordForReload(VariableDatabase& database, ipstream& stream,
                                                 int32_t previousCount, SymbolRecord* records,
                                                 ReloadWork& work) {
  const uint16_t id = stream.ReadU16();
  if (id == kVariableSectionEnd) return VariableRecordResult::kEndToken;
  if (!database.IsValidId(id)) {
    Fail(database, __LINE__, E::kInvalidId, id);
    return VariableRecordResult::kFailed;
  }
  SymbolRecord record;
  if (ReadVariableHeader(database, stream, &record) == 0) return VariableRecordResult::kFailed;
  if (database.GetErrorRecord().IsSet()) return VariableRecordResult::kFailed;
  const uint32_t notRetentive = (record.flags & kRetentiveFlag) != 0 ? 0 : 1;

  UTString name;
  Variable* inHand = nullptr;  // the object the record's value is read with
  bool created = false;
  if (id < kIndexedSystemVariableCount) {
    inHand = CheckSystemVariable(database, record, id);
    if (inHand == nullptr) return VariableRecordResult::kFailed;
    stream.ReadUTString(name);
  } else {
    stream.ReadUTString(name);
    inHand = ObjectForRecord(database, record, name, id, &created);
    if (inHand == nullptr) return VariableRecordResult::kFailed;
  }
  Variable* kept = database.GetVariableById(id);
  const bool isNew = id >= previousCount || kept == nullptr;

  stream.ReadU16();
  UTString unused;
  stream.ReadUTString(unused);
  if (isNew) {
    // The object is complete (value and force) before the table lets anyone reach it.
    inHand->ReadInitialValue(stream);
    inHand->ReadForceData(stream, &database.GetForceTable(), id, 0);
  } else {
    if (created && (inHand->IsStructure() || record.type == VarType::kTimer || record.type == VarType::kCounter)) {
      inHand->ReadInitialValue(stream);
    } else if (record.type == VarType::kString) {
      inHand->DiscardValue(stream);
    } else {
      inHand->SkipValue(stream);
    }
    inHand->SkipForceData(stream);
  }
  const uint16_t attribute = stream.ReadU16();

  Variable* variable = isNew ? inHand : kept;
  if (isNew) {
    if (id < kIndexedSystemVariableCount) {
      database.AddVariable(id, name, inHand, notRetentive, 1);
    } else if (database.AddVariable(id, name, inHand, notRetentive, 1) == 0) {
      Fail(database, __LINE__, E::kAddFailed, id);
      if (created) delete inHand;
      return VariableRecordResult::kFailed;
    }
    database.SetAttribute(id, attribute);
  } else {
    database.SetVariableName(id, name.View());
  }
  database.SetFlags(id, record.flags);

  SymbolRecord symbol = record;
  if (record.type == VarType::kString && variable->GetType() == VarType::kString) {
    symbol.dimension1 = static_cast<uint16_t>(static_cast<StringVariable*>(variable)->MaxLength());
  }
  if (!isNew && variable->GetType() != record.type) {
    ++work.retyped;
    ReportRetyped(database, id, name.View(), variable->GetType(), record.type);
    symbol = DescribeKept(*variable, record.flags);
  }
  records[id] = symbol;

  if (!isNew && created) {
    if (inHand->IsStructure()) {
      work.structures.push_back({id, static_cast<StructureVariable*>(inHand)});
      inHand = nullptr;
    } else if (record.type == VarType::kTimer) {
      work.presets.push_back({id, static_cast<TimerVariable*>(inHand)->pt.GetValue(), VarType::kTimer});
    } else if (record.type == VarType::kCounter) {
      work.presets.push_back({id, static_cast<CounterVariable*>(inHand)->pv.GetValue(), VarType::kCounter});
    }
    delete inHand;
  }

  if (stream.ReadU16() != kVariableRecordEnd) Fail(database, __LINE__, E::kMissingRecordEnd, id);
  variable->SetDefined(1);
  return VariableRecordResult::kEntered;
}

}  // namespace

void ReloadSymbolTable(VariableDatabase& database, ipstream& stream) {
  ErrorRecord& error = database.GetErrorRecord();
  // The lists of a reload that never switched.
  {
    ReloadWork stale = TakeReloadWork(database);
    FreeReloadStructures(stale);
  }
  error.Clear();
  const int32_t count = ReadSectionHead(database, stream);
  if (count < 0) return;
  // Every name goes (its characters back to the name heap, whose other users, String values among them,
  // stay), and every variable is undefined until a record names it again.
  database.ReleaseNames();
  {
    VariableLockGuard lock;
    for (int32_t id = 0; id < database.GetCount(); ++id) {
      if (Variable* v = database.GetVariableById(id)) v->SetDefined(0);
    }
  }

  ReloadWork work;
  work.structures.reserve(static_cast<size_t>(count));
  work.presets.reserve(static_cast<size_t>(count));
  struct Keep {
    VariableDatabase& database;
    ReloadWork& work;
    ~Keep() {
      std::lock_guard lock(g_reloadMutex);
      ReloadWorkLists()[&database] = std::move(work);
    }
  } keep{database, work};

  const int32_t previous = database.GetCount();
  database.SetPreviousEntryCount(previous);
  {
    VariableLockGuard lock;
    // Ids beyond the new count leave the table; their objects may still be reached by the running code
    // and the force table until the switch.
    for (int32_t id = count; id < previous; ++id) Retire(database, database.GetVariableById(id));
    if (!database.Resize(count) || error.IsSet()) return;
  }

  std::unique_ptr<SymbolRecord[]> records = AllocateSymbolRecords(database, count, __LINE__);
  if (!records) return;
  bool allEntered = true;
  for (int32_t i = 0; i < count; ++i) {
    VariableLockGuard lock;
    if (StreamFailed(stream)) {
      Fail(database, __LINE__, E::kStream, i);
      return;
    }
    const VariableRecordResult result = ReadVariableRecordForReload(database, stream, previous, records.get(), work);
    if (StreamFailed(stream)) Fail(database, __LINE__, E::kStream, i);
    if (error.IsSet()) return;
    if (result != VariableRecordResult::kEntered) {
      allEntered = false;
      break;
    }
  }
  {
    VariableLockGuard lock;
    database.ClearNameHash();
  }

  RetentiveRegistrar* store = RetentiveOf(database);
  if (store != nullptr && store->IsReloadAvailable() && !RegisterRetentive(database, *store, records.get(), count, 1)) {
    return;
  }
  if (allEntered && stream.ReadU16() != kVariableSectionEnd) Fail(database, __LINE__, E::kMissingEnd);
  {
    VariableLockGuard lock;
    database.BuildNameHash();
  }
  // The reflective-memory component never becomes available on this system: nothing to bind.
}

int ApplyReloadedStructures(VariableDatabase& database) {
  std::vector<ReloadedStructure> structures;
  {
    std::lock_guard lock(g_reloadMutex);
    auto it = ReloadWorkLists().find(&database);
    if (it != ReloadWorkLists().end()) structures.swap(it->second.structures);
  }
  int result = 1;
  for (ReloadedStructure& s : structures) {
    Variable* variable = database.GetVariableById(s.id);
    if (variable == nullptr) {
      result = 0;
    } else if (variable->IsStructure()) {
      auto* target = static_cast<StructureVariable*>(variable);
      const int32_t n = s.members->MemberCount();
      if (target->MemberCount() == n || target->SetMemberCount(n)) {
        for (int32_t k = 0; k < n; ++k) target->SetMemberId(static_cast<uint32_t>(k), s.members->GetMemberId(k));
      } else {
        result = 0;
      }
    }
    // A kept object of another class keeps what it has (the reload reported it).
    delete s.members;
  }
  return result;
}

int ApplyReloadedPresets(VariableDatabase& database) {
  std::vector<ReloadedPreset> presets;
  {
    std::lock_guard lock(g_reloadMutex);
    auto it = ReloadWorkLists().find(&database);
    if (it != ReloadWorkLists().end()) presets.swap(it->second.presets);
  }
  for (const ReloadedPreset& p : presets) {
    Variable* variable = database.GetVariableById(p.id);
    if (variable == nullptr) return 0;
    if (variable->GetType() != p.kind) continue;
    if (p.kind == VarType::kTimer) {
      static_cast<TimerVariable*>(variable)->pt.SetValue(p.value);
    } else {
      static_cast<CounterVariable*>(variable)->pv.SetValue(p.value);
    }
  }
  return 1;
}

void MarkRetentiveChanged(VariableDatabase& database) {
  VariableLockGuard lock;
  const int32_t count = database.GetCount();
  for (int32_t id = 0; id < count; ++id) {
    if ((database.GetFlags(id) & kRetentiveFlag) == 0) continue;
    Variable* variable = database.GetVariableById(id);
    if (variable == nullptr) continue;
    const uint32_t type = variable->GetType();
    if (type == VarType::kDInt) {
      static_cast<DIntVariable*>(variable)->SetChangedFlag(1);
    } else if (type == VarType::kDReal) {
      static_cast<DRealVariable*>(variable)->SetChangedFlag(1);
    } else if (type == VarType::kDIntArray || type == VarType::kDRealArray) {
      const uint32_t n = variable->GetElementCount();
      for (uint32_t i = 0; i < n; ++i) {
        Variable* element = variable->GetElement(i);
        if (element == nullptr) continue;
        if (type == VarType::kDIntArray) {
          static_cast<DIntVariable*>(element)->SetChangedFlag(1);
        } else {
          static_cast<DRealVariable*>(element)->SetChangedFlag(1);
        }
      }
    }
  }
}

size_t RetypedVariableCount(const VariableDatabase& database) {
  std::lock_guard lock(g_reloadMutex);
  auto it = ReloadWorkLists().find(&database);
  return it == ReloadWorkLists().end() ? 0 : it->second.retyped;
}

void ReleaseDroppedVariables(VariableDatabase& database) {
  {
    VariableLockGuard lock;
    ForceTable& forces = database.GetForceTable();
    for (int32_t i = forces.Count() - 1; i >= 0; --i) {
      const ForceEntry* entry = forces.Entry(i);
      if (entry == nullptr) continue;
      Variable* variable = database.GetVariableById(entry->id);
      const bool current = variable != nullptr && (variable == entry->target ||
                                                   (variable->GetType() == VarType::kBoolArray &&
                                                    variable->GetElement(entry->index) == entry->target));
      if (!current) forces.Remove(entry->id, entry->index);
    }
  }
  ReleaseRetiredVariables(database);
}

// ---- Retired variables ---------------------------------------------------------------------------------

void ReleaseRetiredVariables(VariableDatabase& database) {
  // The lists of a reload that never switched hold objects of the same heaps.
  {
    ReloadWork stale = TakeReloadWork(database);
    FreeReloadStructures(stale);
  }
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
