// The system variables: the variables that the control runtime itself
// provides and updates (controller status, scan counts and times, faults,
// forces, the clock, hot standby, the retentive store's status and constant
// Bools). Their names begin with '#'.
//
// A fixed table of 59 rows describes them. Rows 0..24 are the indexed system
// variables: the row number is also the variable id, and they are always
// entries of the variable table. Rows 25..58 are optional: they become entries
// only when the run file declares a variable of the same name, except
// #Platform, which is entered at once under id 29.
//
// VariableDatabase::CreateSystemVariables (declared with the database) makes
// one object per row from variable pool 0 and keeps it in the database's
// system-variable slots, so the runtime updates every system variable through
// its slot whether or not the program uses it. The default column is carried
// by the table but not applied: a new object starts at its class's initial
// value, and the run file's record gives it its initial value.
#pragma once

#include <cstdint>
#include <string>

namespace control {

class VariableDatabase;

// Row numbers (the ids of the indexed rows).
namespace SystemRow {
inline constexpr int32_t kStatus = 0;
inline constexpr int32_t kScanCount = 1;
inline constexpr int32_t kScanTime = 2;
inline constexpr int32_t kAvgScanTime = 3;
inline constexpr int32_t kLogicTime = 4;
inline constexpr int32_t kAvgLogicTime = 5;
inline constexpr int32_t kWatchdogTime = 6;
inline constexpr int32_t kTargetScan = 7;
inline constexpr int32_t kPercentMemCheck = 8;
inline constexpr int32_t kFaultOnMinor = 9;
inline constexpr int32_t kFault = 10;
inline constexpr int32_t kFaultRung = 11;
inline constexpr int32_t kOverFlow = 12;
inline constexpr int32_t kVersion = 13;
inline constexpr int32_t kIOFault = 14;
inline constexpr int32_t kIOStatus = 15;
inline constexpr int32_t kOCLStatus = 16;
inline constexpr int32_t kOCLScan = 17;
inline constexpr int32_t kFaultCode = 18;
inline constexpr int32_t kForceCount = 19;
inline constexpr int32_t kStopScans = 20;
inline constexpr int32_t kStopPending = 21;
inline constexpr int32_t kEditCount = 22;
inline constexpr int32_t kDisableAutoStart = 23;
inline constexpr int32_t kCommand = 24;
inline constexpr int32_t kPercentAlloc = 25;
inline constexpr int32_t kCurrentTime = 26;
inline constexpr int32_t kHrtNTShutdown = 27;
inline constexpr int32_t kHrtDelayShutdown = 28;
inline constexpr int32_t kPlatform = 29;
inline constexpr int32_t kIOStatusText9 = 30;  // #IOStatusText[9] .. [0] in rows 30 .. 39
inline constexpr int32_t kIOStatusText0 = 39;
inline constexpr int32_t kStandbyStatus = 40;
inline constexpr int32_t kStandbyStatusLog = 41;
inline constexpr int32_t kStandbySetup = 42;
inline constexpr int32_t kStandbyPrimary = 43;
inline constexpr int32_t kStandbyActive = 44;
inline constexpr int32_t kStandbySync = 45;
inline constexpr int32_t kStandbyCommand = 46;
inline constexpr int32_t kAlwaysOn = 47;
inline constexpr int32_t kAlwaysOff = 48;
inline constexpr int32_t kSramStatus = 49;
inline constexpr int32_t kSTCompileBool = 50;
inline constexpr int32_t kSTCompileInt = 51;
inline constexpr int32_t kSTCompileReal = 52;
inline constexpr int32_t kTrue = 53;
inline constexpr int32_t kFalse = 54;
inline constexpr int32_t kControllerState = 55;
inline constexpr int32_t kFaultBlockId = 56;
inline constexpr int32_t kFaultVarId = 57;
inline constexpr int32_t kFaultBlockOffset = 58;
}  // namespace SystemRow

struct SystemVariableRow {
  const char16_t* name;
  uint32_t type;         // type code (VarType)
  uint32_t count;        // element count of an array, 1 otherwise
  uint32_t defaultValue;
  uint32_t helpTopic;    // in the first help file
  uint32_t helpTopic2;   // in the second help file
  uint32_t attribute;
};

// The table accessor that the application hands out; operations in their
// slot order.
class SystemVariableTable {
 public:
  static constexpr int32_t kRowCount = 59;
  static constexpr int32_t kIndexedRowCount = 25;

  // The built-in table.
  static SystemVariableTable& Get();

  virtual ~SystemVariableTable() = default;
  // The row's name, and its type, count and default through the outputs that
  // are not null; null for a row outside 0..58.
  virtual const char16_t* RowInfo(int32_t row, uint32_t* type, uint32_t* count, uint32_t* defaultValue) const;
  virtual int32_t RowCount() const { return kRowCount; }
  virtual int32_t IndexedRowCount() const { return kIndexedRowCount; }
  // The row's help topic in the first (file 0) or second (file 1) help file,
  // with that file's name; 0 and null outside the table.
  virtual uint32_t HelpTopic(int32_t row, int32_t file, const char16_t** helpFile) const;
  virtual uint32_t Attribute(int32_t row) const;

  // The row record; null outside.
  const SystemVariableRow* Row(int32_t row) const;
};

// The text name of a type code ("DInt", "DInt array", ...).
const char* VariableTypeName(uint32_t type);

// The system variables as the database holds them, one line per row of the
// table, as "| id | name | type | count | default | help topic | attribute |"
// under a header line. Type and count are those of the object in the row's
// slot (the element count of an array, 1 otherwise; "-" for an empty slot);
// the other columns come from the table.
std::string FormatSystemVariables(const VariableDatabase& database);

}  // namespace control
