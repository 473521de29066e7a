// The control runtime's failure record.
//
// A failing routine fills its module's ErrorRecord (module number, the line of
// the failure site, an error code, two numeric arguments) and returns its
// failure value; the caller copies the record into its own and fails in turn,
// until a level that reports to the user turns the record into text
// (GetText) and writes it to the event log.
//
//   static control::ErrorRecord s_error;   // one per source module
//   if (!heap.Allocate(n)) { s_error = heap.GetErrorRecord(); return nullptr; }
//   s_error.Set(control::kModuleVariableLoading, 120, 1);   // "Missing SOT"
//
// Records carry no lock: a module's record is written by the thread that runs
// that module's code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace control {

// Module numbers, grouped by area: 1xxx controller, 2xxx I/O drivers, 3xxx
// program structure and code generation, 4xxx IPC server, 5xxx variables, 6xxx
// function blocks, 7xxx memory managers, 8xxx SFC, 9xxx linker, 10xxx program
// builder.
inline constexpr uint32_t kModuleControllerStates = 1002;
inline constexpr uint32_t kModuleControllerCommands = 1004;
inline constexpr uint32_t kModuleRunFileLoading = 1008;
inline constexpr uint32_t kModuleHmiSupervision = 1012;
inline constexpr uint32_t kModuleDriverHost = 2000;
inline constexpr uint32_t kModuleDriverConfig = 2006;
inline constexpr uint32_t kModuleDriverConfig2 = 2007;
inline constexpr uint32_t kModuleRunModeEdits = 3001;
inline constexpr uint32_t kModuleLabelTable = 3002;
inline constexpr uint32_t kModuleInterpreter = 3003;
inline constexpr uint32_t kModuleRungCodeGen = 3004;
inline constexpr uint32_t kModuleIpcServer = 4002;
inline constexpr uint32_t kModuleVariableLoading = 5001;
inline constexpr uint32_t kModuleForces = 5002;
inline constexpr uint32_t kModuleReflectiveMemory = 5004;
inline constexpr uint32_t kModuleCfbCalls = 6001;
inline constexpr uint32_t kModuleCfbBinding = 6002;
inline constexpr uint32_t kModuleCfbCallConfig = 6004;
inline constexpr uint32_t kModuleCfbLoading = 6011;
inline constexpr uint32_t kModuleArenaAllocator = 7001;
inline constexpr uint32_t kModuleHeapMgr = 7003;
inline constexpr uint32_t kModuleDynHeapMgr = 7004;
inline constexpr uint32_t kModuleUTDynHeap = 7006;
inline constexpr uint32_t kModuleLinker = 9001;
inline constexpr uint32_t kModuleLinker2 = 9002;
inline constexpr uint32_t kModuleProgramBuilder = 10002;

// The common out-of-memory code of every allocator ("Heap Allocation Error. ").
inline constexpr int32_t kErrorHeapAllocation = 65533;
// The code of a record that carries its own text in `detail`.
inline constexpr int32_t kErrorOwnText = -1;

struct ErrorRecord {
  static constexpr uint32_t kTextSize = 512;    // characters, terminator included
  static constexpr uint32_t kDetailSize = 256;  // characters, terminator included

  uint32_t module = 0;
  uint32_t line = 0;
  int32_t code = 0;        // an ErrorTextTable code, or kErrorOwnText
  int32_t argument1 = -1;  // data for the code that handles the failure; -1: none
  int32_t argument2 = -1;
  char16_t text[kTextSize] = {};      // the formatted message, filled by GetText
  char16_t detail[kDetailSize] = {};  // the own message when code is kErrorOwnText
  int32_t isSet = 0;                  // 1 while the record holds a failure

  // Clear record: module 0, line 0, code 0, arguments -1, empty texts.
  ErrorRecord() = default;
  // A copy-constructed record is the whole source record.
  ErrorRecord(const ErrorRecord&) = default;
  // Copies isSet; when it is set, also every other field. Copying a clear
  // record only clears the target (its other fields stay).
  ErrorRecord& operator=(const ErrorRecord& other);

  // The five numeric fields; isSet is not touched.
  void Assign(uint32_t module, uint32_t line, int32_t code, int32_t argument1 = -1,
              int32_t argument2 = -1);
  // The five numeric fields and isSet = 1, the detail emptied: the usual way to raise a failure.
  void Set(uint32_t module, uint32_t line, int32_t code, int32_t argument1 = -1,
           int32_t argument2 = -1);
  // code = kErrorOwnText; the first 255 characters of the message go into
  // detail; isSet = 1.
  void SetText(std::u16string_view message, uint32_t module, uint32_t line, int32_t argument1 = -1,
               int32_t argument2 = -1);
  // Where a coded failure happened (a file, a record, a step ...): the first 255 characters go into
  // detail, which the message then names.
  void SetDetail(std::u16string_view where);
  // isSet = 0; the other fields keep their values.
  void Clear() { isSet = 0; }
  int32_t IsSet() const { return isSet; }

  // The record's message: "Exception-<code text> [module:line]" (followed by
  // ": <detail>" when a coded record has one), or for an own text
  // "<detail> Exception [module:line]".
  std::u16string Message() const;
  // Writes the message into a caller's buffer of `size` characters, cut to
  // size - 1 characters and always terminated (nothing for size 0).
  void FormatText(char16_t* buffer, uint32_t size) const;
  // Formats the message into the record's own `text` and returns it.
  const char16_t* GetText();
};

}  // namespace control
