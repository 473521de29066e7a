// The variable section of the run file (section 2): the program's symbol table.
//
// For every variable the section gives its id, type, array dimensions, name, initial value, force and
// two attributes. The database reads it in three situations, all through the same record format:
//
//   LoadSymbolTable      the loading state builds the table from it (after CreateSystemVariables);
//   ReloadInitialValues  the starting state re-reads it before every start and resets the values of the
//                        variables that are not retentive;
//   AddVariables         the IPC command server appends the records of a section that a client sends.
//
// Section layout (every field a little-endian u16 of the run-file stream unless stated):
//
//   0xFF20  version 2  count (<= 0xFF00)  records...  0xFF21
//
// The end token 0xFF21 may stand where a record's id is expected: the section then ends early. Record:
//
//   id  flags (bit 0: retentive)  type  [dimension count, first, [second]: types 3, 4, 5 only]
//   name (string)  u16 and string (not used)  value (per class)  force (per class)  attribute  0xFF22
//
// Ids below 25 belong to the indexed system variables that the database created before the section is
// read: their records must describe exactly those variables and do not create one.
//
// Every failure is set in the database's error record with module 5001; nothing is thrown. The caller
// tests the record after each call.
#pragma once

#include <cstdint>
#include <functional>

class ipstream;

namespace control {

class Variable;
class VariableDatabase;

inline constexpr uint16_t kVariableSectionStart = 0xFF20;
inline constexpr uint16_t kVariableSectionEnd = 0xFF21;
inline constexpr uint16_t kVariableRecordEnd = 0xFF22;
inline constexpr uint16_t kVariableSectionVersion = 2;
// The largest record count a section may declare.
inline constexpr uint32_t kVariableSectionMaxCount = 0xFF00;
// Ids below this are the indexed system variables.
inline constexpr uint32_t kIndexedSystemVariableCount = 25;

// Error codes of the section readers (module 5001); their texts are in the runtime's error-text table.
namespace VariableSectionError {
inline constexpr int32_t kMissingStart = 1;          // "Missing SOT"
inline constexpr int32_t kVersion = 2;               // "Unsupported File Version (DMSymTbl)", the version
inline constexpr int32_t kTooLarge = 3;              // "Table size too large", the count
inline constexpr int32_t kStream = 4;                // "Stream Error", the record index
inline constexpr int32_t kMissingEnd = 5;            // "EOT not found"
inline constexpr int32_t kInvalidId = 6;             // "Invalid Var ID", the id
inline constexpr int32_t kAddFailed = 7;             // "Add Failed", the id
inline constexpr int32_t kMissingRecordEnd = 8;      // "EOV not found", the id
inline constexpr int32_t kInvalidType = 9;           // "Invalid Variable Type"
inline constexpr int32_t kInvalidSystemVariable = 10;  // "Invalid System Variable"
inline constexpr int32_t kIncorrectSize = 11;        // "Incorrect Variable Size"
inline constexpr int32_t kInvalidDimension = 23;     // "Invalid array dimension"
inline constexpr int32_t kHeapAllocation = 65533;    // "Heap Allocation Error. "
inline constexpr int32_t kRetentiveInternal = 800;   // the retentive store's internal error
}  // namespace VariableSectionError

// What LoadSymbolTable keeps per id while it runs; the retentive store and the reflective-memory
// component size their copies from it.
struct SymbolRecord {
  uint32_t type = 0;
  uint16_t dimensionCount = 0;  // 0 for types without dimensions
  uint16_t dimension1 = 0;      // for a String: its maximum length, taken after its value was read
  uint16_t dimension2 = 0;
  uint16_t flags = 0;
};

// What the loaders ask of the retentive store. The store attached to the database
// (VariableDatabase::AttachRetentiveStore) takes part when it implements this interface.
class RetentiveRegistrar {
 public:
  virtual bool IsAvailable() const = 0;
  // Places the variable in the image and registers it with the save program (program 0) or the pending
  // program (1), or, deferred, in the list of variables saved one by one. 0 on success (also for a record
  // without the retentive flag, which is ignored); 1 for a type the store refuses; 2 when the slot would
  // pass the end of the image.
  virtual int AddVariable(const SymbolRecord& record, Variable* variable, int program, int deferred) = 0;
  // Compiles the save program; the low 16 bits of the result are non-zero on success.
  virtual uint32_t CompileSave() = 0;
  // After AddVariable answered 2 (the slot does not fit the image): the bytes the slot needed and the
  // bytes that were left. False when there is nothing to describe.
  virtual bool DescribeRefusal(uint32_t* needed, uint32_t* room) const { return false; }
  // The layout that a run-mode store builds beside the running one: whether it is ready to take
  // variables (program 1 of AddVariable), and its compilation (low 16 bits non-zero on success).
  virtual bool IsReloadAvailable() const { return false; }
  virtual uint32_t CompilePending() { return 0; }

 protected:
  ~RetentiveRegistrar() = default;
};

// What the loaders ask of the reflective-memory component of hot standby (attached with
// VariableDatabase::AttachReflectiveMemory). The component never becomes available on this system; the
// loaders bind variables to it only when it says it is.
class ReflectiveBinder {
 public:
  virtual bool IsAvailable() const = 0;
  // The two preparation steps before the variables are bound.
  virtual void PrepareBindings() = 0;
  virtual void Bind(uint32_t id, const SymbolRecord& record, Variable* variable, uint32_t attribute,
                    int copyKind) = 0;
  virtual uint32_t Compile(int copyKind) = 0;

 protected:
  ~ReflectiveBinder() = default;
};

// The type codes a variable record may carry (the Structure included), and those that carry dimensions
// (the three array types).
bool IsValidVariableType(uint32_t type);
bool IsArrayVariableType(uint32_t type);

// Result of ReadVariableRecord.
enum class VariableRecordResult {
  kEndToken,  // the end token stood where an id was expected
  kEntered,   // the record was entered (the error record may still hold a missing record end)
  kFailed,    // the record was not entered; the error record holds the reason
};

// Builds the table from the section: the table becomes `count` entries long. `loadSwitch` is the load
// switch that every record is read with (the loading state passes 1).
void LoadSymbolTable(VariableDatabase& database, ipstream& stream, int loadSwitch = 1);

// Re-reads the section over the existing table: every variable that is not retentive gets its initial
// value again (a forced Bool keeps its forced value); a Structure re-reads its members.
void ReloadInitialValues(VariableDatabase& database, ipstream& stream);

// The controller's operation that rewrites the retentive image's header (its argument is the valid flag).
using RetentiveHeaderWriter = std::function<int(int)>;

// Appends the records of a section to the running table, one entry per record (IPC command 14). The name
// hash is not rebuilt: added names are found by the linear fallback of the look-ups. At the end the
// retentive header is rewritten through `writeRetentiveHeader` (when given) with the flag 1.
void AddVariables(VariableDatabase& database, ipstream& stream,
                  const RetentiveHeaderWriter& writeRetentiveHeader = {});

// Reads one record. With `records` (the load) the symbol record of the id is filled; without them a
// retentive variable is registered with the retentive store as a deferred variable when the store is
// available and `loadSwitch` is 0.
VariableRecordResult ReadVariableRecord(VariableDatabase& database, ipstream& stream, int loadSwitch,
                                        SymbolRecord* records);

// Reads flags, type and dimensions into `record`. 1, or 0 after an invalid dimension count. An invalid
// type is set in the error record but the header is still returned as read (1).
int ReadVariableHeader(VariableDatabase& database, ipstream& stream, SymbolRecord* record);

// A new variable of the record's type and dimensions, from variable pool 0 for a retentive record and
// pool 1 otherwise; null with the reason in the error record.
Variable* CreateVariable(VariableDatabase& database, const SymbolRecord& record);

// The pre-created indexed system variable of the id when type and size agree with the record; null with
// the reason in the error record.
Variable* CheckSystemVariable(VariableDatabase& database, const SymbolRecord& record, uint32_t id);

// ---- Run-mode store ----------------------------------------------------------------------------------
// A run-mode store reads the new file's section into the same table while the running program goes on:
// an id that the table had keeps its object (value, forces and the pointers that the running code, the
// drivers and the IPC clients hold), takes the new name and flags; a new id gets a new object with its
// initial value and force; an id beyond the new count leaves the table (its object is retired, see
// below). The table changes under the value lock one record at a time, so the scan waits at most for
// one record. Timers, counters and structures of kept ids take their preset or member list from the new
// file only at the switch (ApplyReloaded*), and only when the kept object is of the class the new file
// gives; a kept id whose new record names another type keeps its object and type, and is reported.
// Retentive records are registered with the retentive store's pending layout (when it has one).
void ReloadSymbolTable(VariableDatabase& database, ipstream& stream);
// The switch (under the value lock): the member lists and presets of kept ids from the new file. 1 when
// every listed id still had a variable, else 0. The work lists are freed in either case.
int ApplyReloadedStructures(VariableDatabase& database);
int ApplyReloadedPresets(VariableDatabase& database);
// The switch: every retentive DInt and DReal (and every element of such arrays) is marked changed, so
// that the first save of the new layout writes them all.
void MarkRetentiveChanged(VariableDatabase& database);
// The kept ids whose new record named another type in the last reload.
size_t RetypedVariableCount(const VariableDatabase& database);
// After a switch: forces whose target is no longer a variable of the table (a dropped id) are removed,
// then the retired variables are destroyed. Call it only when nothing else can reach them (the running
// code is the new program's, the IPC clients are kept out).
void ReleaseDroppedVariables(VariableDatabase& database);

// Variables that a record replaced, or that a failed addition dropped, while something may still point at
// them (the force table, the retentive store, compiled code) are kept alive, not destroyed. Call this
// after VariableDatabase::Clear (which leaves nothing pointing at them) to destroy those of the database
// (and what a run-mode store's reload left for a switch that did not come).
void ReleaseRetiredVariables(VariableDatabase& database);
// How many the database has kept (diagnostics and tests).
size_t RetiredVariableCount(const VariableDatabase& database);

}  // namespace control
