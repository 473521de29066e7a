/*
 * Holds the built-in table of system variables, makes one object per row and keeps the objects
 * reachable by row number or by name. CreateSystemVariables walks the table, lets CreateObject
 * choose the class from the row's type code and puts the object into the slot with the row's
 * number. The first 25 rows are addressed by number, the later ones by name without regard to
 * case. FormatSystemVariables joins the two sides again, row by row. Table rows, slots and the ids
 * passed to AddVariable share one numbering, so the order of the rows must match the SystemRow
 * constants.
 */
#include "control/variables/system_variables.h"

#include <cstdio>
#include <string_view>

#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace control {

namespace {

using namespace VarType;

// clang-format off
const SystemVariableRow kRows[SystemVariableTable::kRowCount] = {
    {u"#Status",           kDInt,      1,  0, 2220, 2220, 1},
    {u"#ScanCount",        kDInt,      1,  0, 2200, 2200, 1},
    {u"#ScanTime",         kDInt,      1,  0, 2210, 2210, 1},
    {u"#AvgScanTime",      kDInt,      1,  0, 2020, 2020, 1},
    {u"#LogicTime",        kDInt,      1,  0, 2150, 2150, 1},
    {u"#AvgLogicTime",     kDInt,      1,  0, 2010, 2010, 1},
    {u"#WatchdogTime",     kDInt,      1, 500, 2330, 2330, 1},
    {u"#TargetScan",       kDInt,      1, 10, 2310, 2310, 1},
    {u"#PercentMemCheck",  kDInt,      1,  0, 2190, 2190, 1},
    {u"#FaultOnMinor",     kBool,      1,  0, 2080, 2080, 1},
    {u"#Fault",            kBool,      1,  0, 2060, 2060, 1},
    {u"#FaultRung",        kDInt,      1,  0, 2090, 2090, 1},
    {u"#OverFlow",         kBool,      1,  0, 2160, 2160, 1},
    {u"#Version",          kDInt,      1,  0, 2320, 2320, 1},
    {u"#IOFault",          kBool,      1,  0, 2130, 2130, 1},
    {u"#IOStatus",         kDIntArray, 10, 0, 2140, 2140, 1},
    {u"#OCLStatus",        kDInt,      1,  0, 2350, 2350, 1},
    {u"#OCLScan",          kDInt,      1,  0, 2340, 2340, 1},
    {u"#FaultCode",        kDInt,      1,  0, 2070, 2070, 1},
    {u"#ForceCount",       kDInt,      1,  0, 2100, 2100, 1},
    {u"#StopScans",        kDInt,      1,  0, 2240, 2240, 1},
    {u"#StopPending",      kBool,      1,  0, 2230, 2230, 1},
    {u"#EditCount",        kDInt,      1,  0, 2050, 2050, 1},
    {u"#DisableAutoStart", kBool,      1,  0, 2040, 2040, 1},
    {u"#Command",          kDInt,      1,  0, 2030, 2030, 1},
    {u"#PercentAlloc",     kDInt,      1,  0, 2180, 2180, 1},
    {u"#CurrentTime",      kDateTime,  1,  0, 2035, 2035, 1},
    {u"#HrtNTShutdown",    kBool,      1,  0, 2120, 2120, 1},
    {u"#HrtDelayShutdown", kBool,      1,  1, 2110, 2110, 1},
    {u"#Platform",         kDInt,      1,  1, 2170, 2170, 1},
    {u"#IOStatusText[9]",  kString,    1,  1, 2360, 2360, 128},
    {u"#IOStatusText[8]",  kString,    1,  1, 2360, 2360, 128},
    {u"#IOStatusText[7]",  kString,    1,  1, 2360, 2360, 128},
    {u"#IOStatusText[6]",  kString,    1,  1, 2360, 2360, 128},
    {u"#IOStatusText[5]",  kString,    1,  1, 2360, 2360, 128},
    {u"#IOStatusText[4]",  kString,    1,  1, 2360, 2360, 128},
    {u"#IOStatusText[3]",  kString,    1,  1, 2360, 2360, 128},
    {u"#IOStatusText[2]",  kString,    1,  1, 2360, 2360, 128},
    {u"#IOStatusText[1]",  kString,    1,  1, 2360, 2360, 128},
    {u"#IOStatusText[0]",  kString,    1,  1, 2360, 2360, 128},
    {u"#StandbyStatus",    kDInt,      1,  0, 2370, 2370, 1},
    {u"#StandbyStatusLog", kDIntArray, 5,  0, 2378, 2378, 1},
    {u"#StandbySetup",     kDInt,      1,  0, 2376, 2376, 1},
    {u"#StandbyPrimary",   kDInt,      1,  0, 2374, 2374, 1},
    {u"#StandbyActive",    kDInt,      1,  0, 2380, 2380, 1},
    {u"#StandbySync",      kDInt,      1,  0, 2382, 2382, 1},
    {u"#StandbyCommand",   kDInt,      1,  0, 2372, 2372, 1},
    {u"#ALW_ON",           kBool,      1,  1, 2390, 2390, 1},
    {u"#ALW_OFF",          kBool,      1,  0, 2400, 2400, 1},
    {u"#SramStatus",       kDInt,      1,  0, 2410, 2410, 1},
    {u"#STCompileBool",    kBool,      1,  0, 2450, 2450, 1},
    {u"#STCompileInt",     kDInt,      1,  0, 2460, 2460, 1},
    {u"#STCompileReal",    kDReal,     1,  0, 2470, 2470, 1},
    {u"#TRUE",             kBool,      1,  1, 2430, 2430, 1},
    {u"#FALSE",            kBool,      1,  0, 2440, 2440, 1},
    {u"#ControllerState",  kDInt,      1,  0, 2480, 2480, 1},
    {u"#FaultBlockId",     kDInt,      1,  0, 2071, 2071, 1},
    {u"#FaultVarId",       kDInt,      1,  0, 2072, 2072, 1},
    {u"#FaultBlockOffset", kDInt,      1,  0, 2073, 2073, 1},
};
// clang-format on

const char16_t* const kHelpFiles[2] = {u"qzControl.chm", u"OHqzControl.chm"};

// The system variables live in variable pool 0.
constexpr int32_t kSystemPool = 0;

// Only the DInt array uses count; the other classes ignore it. A type without a case gives null,
// which the caller reports in the same way as a failed allocation, so a table row with a new type
// needs a case here too.
Variable* CreateObject(uint32_t type, uint32_t count) {
  switch (type) {
    case kBool:
      return new (kSystemPool) BoolVariable();
    case kDInt:
      return new (kSystemPool) DIntVariable();
    case kDReal:
      return new (kSystemPool) DRealVariable();
    case kDIntArray:
      return new (kSystemPool) DIntArray(count, kSystemPool);
    case kDateTime:
      return new (kSystemPool) DateTimeVariable();
    case kTime:
      return new (kSystemPool) TimeVariable();
    case kSfcStep:
      return new (kSystemPool) SfcStepVariable();
    case kString:
      return new (kSystemPool) StringVariable(kSystemPool);
    default:
      return nullptr;
  }
}

// Failure site of an object that could not be allocated.
constexpr uint32_t kSiteCreate = 410;

// Searches rows 25..58 only and compares whole names without regard to case: "#platform" gives 29,
// while "#Status" gives -1 because row 0 is an indexed row. The names in this range must stay
// distinct, since the first match wins.
int32_t OptionalRowOf(std::u16string_view name) {
  for (int32_t row = SystemVariableTable::kIndexedRowCount; row < SystemVariableTable::kRowCount; ++row) {
    const std::u16string_view rowName(kRows[row].name);
    if (rowName.size() == name.size() && platform::equalsNoCase(rowName, name)) return row;
  }
  return -1;
}

}  // namespace

// ---- The table -------------------------------------------------------------------------------------------

SystemVariableTable& SystemVariableTable::Get() {
  // Built on the first call and shared by all callers; the language makes this initialization
  // happen once even when threads race for it.
  static SystemVariableTable table;
  return table;
}

// The one range check behind RowInfo, HelpTopic and Attribute, which turn its null into their own
// "no such row" results.
const SystemVariableRow* SystemVariableTable::Row(int32_t row) const {
  return row >= 0 && row < kRowCount ? &kRows[row] : nullptr;
}

// For a row outside the table the outputs are not written, so a caller that goes on without
// checking the name must preset them.
const char16_t* SystemVariableTable::RowInfo(int32_t row, uint32_t* type, uint32_t* count,
                                             uint32_t* defaultValue) const {
  const SystemVariableRow* r = Row(row);
  if (r == nullptr) return nullptr;
  if (type != nullptr) *type = r->type;
  if (count != nullptr) *count = r->count;
  if (defaultValue != nullptr) *defaultValue = r->defaultValue;
  return r->name;
}

// Any file number other than 1 selects the first help file. The file name is set to null for a row
// outside the table, so the output is always written when it is given.
uint32_t SystemVariableTable::HelpTopic(int32_t row, int32_t file, const char16_t** helpFile) const {
  const SystemVariableRow* r = Row(row);
  const bool second = file == 1;
  if (helpFile != nullptr) *helpFile = r != nullptr ? kHelpFiles[second ? 1 : 0] : nullptr;
  if (r == nullptr) return 0;
  return second ? r->helpTopic2 : r->helpTopic;
}

// 0 can only mean a row outside the table, because the rows carry 1 or 128.
uint32_t SystemVariableTable::Attribute(int32_t row) const {
  const SystemVariableRow* r = Row(row);
  return r != nullptr ? r->attribute : 0;
}

// Unknown codes give "?" and never null, so the result can go straight into a %s.
const char* VariableTypeName(uint32_t type) {
  switch (type) {
    case kBool: return "Bool";
    case kDInt: return "DInt";
    case kDReal: return "DReal";
    case kBoolArray: return "Bool array";
    case kDIntArray: return "DInt array";
    case kDRealArray: return "DReal array";
    case kTimer: return "Timer";
    case kCounter: return "Counter";
    case kDateTime: return "DateTime";
    case kTime: return "Time";
    case kSfcStep: return "SFC step";
    case kString: return "String";
    case kStructure: return "Structure";
    default: return "?";
  }
}

// ---- The database's slots --------------------------------------------------------------------------------

Variable* VariableDatabase::GetSystemVariableSlot(int32_t row) const {
  return row >= 0 && row < kIndexedSystemSlotCount ? systemSlots_[row] : nullptr;
}

// Returns 1 when stored and 0 when the row is out of range. The former pointer is simply
// overwritten; its object is not freed here.
int VariableDatabase::SetSystemVariableSlot(int32_t row, Variable* variable) {
  if (row < 0 || row >= kIndexedSystemSlotCount) return 0;
  systemSlots_[row] = variable;
  return 1;
}

// Null means either that no optional row has this name or that its slot is empty. Names of indexed
// rows are not found here.
Variable* VariableDatabase::FindOptionalSystemVariable(std::u16string_view name) const {
  const int32_t row = OptionalRowOf(name);
  return row >= 0 ? systemSlots_[row] : nullptr;
}

// The name picks the slot and the object's type is not compared with the row's. The result is 0
// when no optional row matches, and then nothing is stored.
int VariableDatabase::SetOptionalSystemVariable(std::u16string_view name, Variable* variable) {
  const int32_t row = OptionalRowOf(name);
  if (row < 0) return 0;
  systemSlots_[row] = variable;
  return 1;
}

// Hands out the address of the slot, not its content, so a caller that keeps it sees an object
// stored later. It covers indexed and optional slots alike; null means only that the row is out of
// range.
Variable* const* VariableDatabase::SystemSlotAddress(int32_t row) const {
  return row >= 0 && row < kSystemSlotCount ? &systemSlots_[row] : nullptr;
}

// Holds the variable lock from the sizing of the table to the last row. host_ must be set before
// the call, because the #Platform row asks it for the platform id.
void VariableDatabase::CreateSystemVariables() {
  VariableLockGuard lock;
  const SystemVariableTable& table = SystemVariableTable::Get();
  const int32_t indexed = table.IndexedRowCount();
  const int32_t rows = table.RowCount();
  // Without room for the rows nothing is created and the slots stay as they were.
  if (!Resize(rows)) return;
  for (int32_t row = 0; row < rows; ++row) {
    uint32_t type = 0;
    uint32_t count = 0;
    const char16_t* name = table.RowInfo(row, &type, &count, nullptr);
    Variable* object = CreateObject(type, count);
    // The failure is recorded with its row number and the loop goes on, so one missing object does
    // not keep the later rows from getting theirs. The slot of the failed row is set to null.
    if (object == nullptr) error_.Set(kModuleVariableLoading, kSiteCreate, kErrorHeapAllocation, row);
    if (row < indexed) {
      SetSystemVariableSlot(row, object);
      AddVariable(static_cast<uint32_t>(row), name, object, 0, 0);
      continue;
    }
    // Stored by name, which leads back to this same row since the optional names are distinct.
    // Apart from #Platform, such an object gets a slot but no entry in the variable table here.
    SetOptionalSystemVariable(name, object);
    if (platform::equalsNoCase(name, u"#Platform") && object != nullptr) {
      AddVariable(static_cast<uint32_t>(row), name, object, 0, 0);
      // The type is checked before the cast, so changing the row's type in the table would skip
      // the store instead of writing through the wrong class. The value comes from the host, not
      // from the row's default of 1.
      if (object->GetType() == kDInt) static_cast<DIntVariable*>(object)->SetValue(
          static_cast<int32_t>(host_->GetPlatformId()));
    }
  }
}

// ---- Listing ---------------------------------------------------------------------------------------------

std::string FormatSystemVariables(const VariableDatabase& database) {
  const SystemVariableTable& table = SystemVariableTable::Get();
  std::string text = "| Id | Name | Type | Count | Default | Help topic | Attribute |\n";
  for (int32_t row = 0; row < table.RowCount(); ++row) {
    const SystemVariableRow* r = table.Row(row);
    // Two levels can be null: the address when the database has no such slot, and the slot's
    // content when no object was stored. Both are listed as an empty slot.
    Variable* const* slot = database.SystemSlotAddress(row);
    const Variable* object = slot != nullptr ? *slot : nullptr;
    char line[200];
    if (object != nullptr) {
      // The UTF-8 text is a temporary that lives until the end of this statement, long enough for
      // snprintf to read it. The table's names are at most 17 characters, so a line stays well
      // under 200 bytes and keeps its line break.
      std::snprintf(line, sizeof line, "| %d | %s | %s | %u | %u | %u | %u |\n", row,
                    platform::toUtf8(r->name).c_str(), VariableTypeName(object->GetType()),
                    object->IsArray() ? object->GetElementCount() : 1u, r->defaultValue, r->helpTopic, r->attribute);
    } else {
      // With no object, type and count are dashes although the table knows them: an empty slot 15
      // gives "| 15 | #IOStatus | - | - | 0 | 2140 | 1 |".
      std::snprintf(line, sizeof line, "| %d | %s | - | - | %u | %u | %u |\n", row,
                    platform::toUtf8(r->name).c_str(), r->defaultValue, r->helpTopic, r->attribute);
    }
    text += line;
  }
  return text;
}

}  // namespace control
