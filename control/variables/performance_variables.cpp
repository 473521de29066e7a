// Binding and writing of the performance and supervision variables.
#include "control/variables/performance_variables.h"

#include <string>

#include "control/base/error_record.h"
#include "control/base/event_log.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"

namespace control {

namespace {

// Slot numbers index both kRows and the database's own slot array, so a new name needs both counts
// raised; otherwise the build stops here.
static_assert(kPerformanceSlotCount == VariableDatabase::kPerformanceSlotCount);

// Row i describes the PerformanceSlot of value i, so the rows must keep the order of the enum.
// Swapped rows would still compile and bind a variable to the slot of another name; a row left out
// would shift those after it and leave an empty name at the end.
constexpr PerformanceVariableRow kRows[kPerformanceSlotCount] = {
    {u"KovMaxLogicTime", VarType::kDInt, true},
    {u"KovScanTime", VarType::kDInt, true},
    {u"KovMaxScanTime", VarType::kDInt, true},
    {u"KovReadTime", VarType::kDInt, true},
    {u"KovMaxReadTime", VarType::kDInt, true},
    {u"KovSolveTime", VarType::kDInt, true},
    {u"KovMaxSolveTime", VarType::kDInt, true},
    {u"KovWriteTime", VarType::kDInt, true},
    {u"KovMaxWriteTime", VarType::kDInt, true},
    {u"KovSfcTime", VarType::kDInt, true},
    {u"KovMaxSfcTime", VarType::kDInt, true},
    {u"KovMaxYieldTime", VarType::kDInt, true},
    {u"KovRMSSwitchLogicTime", VarType::kDInt, true},
    {u"KovRMSTotalTime", VarType::kDInt, true},
    {u"KovHOTFirstTime", VarType::kDInt, true},
    {u"KovHOTSecondTime", VarType::kDInt, true},
    {u"KovLowMemoryRebootThreshold", VarType::kDInt, false},
    {u"KovLowMemoryRebootEnabled", VarType::kBool, false},
    {u"KovLowMemoryRebootCount", VarType::kDInt, false},
    {u"KovLowMemoryRebootLast", VarType::kDateTime, false},
    {u"KovVantorRestartWatchdog", VarType::kDInt, false},
    {u"KovVantorRestartEnabled", VarType::kBool, false},
    {u"KovVantorRestartInterval", VarType::kDInt, false},
    {u"KovVantorRestartProcessId", VarType::kString, false},
    {u"KovVantorRestartCount", VarType::kDInt, false},
    {u"KovVantorRestartLast", VarType::kDateTime, false},
    {u"KovSRAMWriteTime", VarType::kDInt, true},
};

// Supplies the type wording of the binding error. A type that no row uses gives "?", so a
// supervision row of a new type needs a case here.
std::u16string_view TypeName(uint32_t type) {
  switch (type) {
    case VarType::kBool: return u"Bool";
    case VarType::kDInt: return u"DInt";
    case VarType::kDateTime: return u"DateTime";
    case VarType::kString: return u"String";
    default: return u"?";
  }
}

// Shared gate of the four typed getters. The range test comes first because it guards kRows[slot].
// The type asked for is compared with the row, not with the variable: binding leaves a variable in
// a slot only when its type equals the row's, which is what makes the getters' static_casts valid.
Variable* Slot(const VariableDatabase& database, PerformanceSlot slot, uint32_t type) {
  if (slot < 0 || slot >= kPerformanceSlotCount || kRows[slot].type != type) return nullptr;
  return database.GetPerformanceSlot(slot);
}

// An equal value is not written, and a null maximum is skipped, so callers can pass a getter's
// result directly.
void RaiseTo(DIntVariable* maximum, int32_t value) {
  if (maximum != nullptr && value > maximum->GetValue()) maximum->SetValue(value);
}

}  // namespace

// Unlike the typed getters this does not test the range; the caller must.
const PerformanceVariableRow& GetPerformanceVariableRow(int32_t slot) { return kRows[slot]; }

void BindPerformanceVariables(VariableDatabase& database) {
  // Held over the whole loop, so that other holders of the value lock do not meet a half-bound
  // table.
  VariableLockGuard lock;
  for (int32_t i = 0; i < kPerformanceSlotCount; ++i) {
    const PerformanceVariableRow& row = kRows[i];
    Variable* variable = database.FindByName(row.name);
    // Stored before the type is known and also when null, so that a name the program lacks does
    // not keep the variable of an earlier load.
    database.SetPerformanceSlot(i, variable);
    if (variable == nullptr) continue;
    // This exact match carries the casts below and in the getters, so a mismatch must empty the
    // slot again before going on.
    if (variable->GetType() != row.type) {
      database.SetPerformanceSlot(i, nullptr);
      if (!row.timing) {
        std::u16string text = u" Variable ";
        text += row.name;
        text += u" is not correct type.  Must be type ";
        text += TypeName(row.type);
        text += u".";
        database.GetEventLog().ReportError(kModuleVariableLoading, __LINE__, text);
      }
      continue;
    }
    // The cast relies on the table: each row marked as timing is a DInt. A timing row of another
    // type would need its own reset.
    if (row.timing)
      static_cast<DIntVariable*>(variable)->SetValue(0);
    else if (i == kKovVantorRestartProcessId)
      static_cast<StringVariable*>(variable)->Assign(0, u"", 0);
  }
}

DIntVariable* GetPerformanceDInt(const VariableDatabase& database, PerformanceSlot slot) {
  return static_cast<DIntVariable*>(Slot(database, slot, VarType::kDInt));
}

BoolVariable* GetPerformanceBool(const VariableDatabase& database, PerformanceSlot slot) {
  return static_cast<BoolVariable*>(Slot(database, slot, VarType::kBool));
}

DateTimeVariable* GetPerformanceDateTime(const VariableDatabase& database, PerformanceSlot slot) {
  return static_cast<DateTimeVariable*>(Slot(database, slot, VarType::kDateTime));
}

StringVariable* GetPerformanceString(const VariableDatabase& database, PerformanceSlot slot) {
  return static_cast<StringVariable*>(Slot(database, slot, VarType::kString));
}

void ScanTimings::Measure(uint32_t tickMs, PerformanceSlot time, PerformanceSlot maximum) {
  // Unsigned subtraction stays right when the tick wraps: 0x00000004 - 0xFFFFFFF4 gives 16.
  const int32_t elapsed = static_cast<int32_t>(tickMs - mark_);
  // The mark moves before the slot is tested, so a part without a variable is not added to the
  // next part's time.
  mark_ = tickMs;
  DIntVariable* t = GetPerformanceDInt(database_, time);
  if (t == nullptr) return;  // a maximum is kept only beside its time
  t->SetValue(elapsed);
  // kPerformanceSlotCount stands for "no maximum" here.
  if (maximum != kPerformanceSlotCount) RaiseTo(GetPerformanceDInt(database_, maximum), elapsed);
}

void ReportLogicTime(VariableDatabase& database, int32_t ms) {
  VariableLockGuard lock;
  // The comparison uses the database's cell, which is raised even when the program does not
  // declare KovMaxLogicTime. With the cell reset to 0, a time of 2 replaces a KovMaxLogicTime of
  // 5.
  DIntVariable& largest = database.LargestLogicTime();
  if (ms <= largest.GetValue()) return;
  largest.SetValue(ms);
  if (DIntVariable* maximum = GetPerformanceDInt(database, kKovMaxLogicTime)) maximum->SetValue(ms);
}

void ReportPassTime(VariableDatabase& database, int32_t ms) {
  VariableLockGuard lock;
  RaiseTo(GetPerformanceDInt(database, kKovMaxScanTime), ms);
}

void ReportYieldTime(VariableDatabase& database, int32_t ms) {
  VariableLockGuard lock;
  RaiseTo(GetPerformanceDInt(database, kKovMaxYieldTime), ms);
}

void ReportRunModeStoreStarted(VariableDatabase& database) {
  VariableLockGuard lock;
  if (DIntVariable* t = GetPerformanceDInt(database, kKovRMSSwitchLogicTime)) t->SetValue(0);
  if (DIntVariable* t = GetPerformanceDInt(database, kKovRMSTotalTime)) t->SetValue(0);
}

void ReportRunModeStoreSwitched(VariableDatabase& database, int32_t switchMs, int32_t totalMs) {
  VariableLockGuard lock;
  // Each slot is tested by itself, so a program that declares just one of the two names still gets
  // that one.
  if (DIntVariable* t = GetPerformanceDInt(database, kKovRMSSwitchLogicTime)) t->SetValue(switchMs);
  if (DIntVariable* t = GetPerformanceDInt(database, kKovRMSTotalTime)) t->SetValue(totalMs);
}

}  // namespace control
