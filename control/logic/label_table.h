// The label table of a loaded control program.
//
// Every label id of the program owns one slot. A slot holds the code address of the place where the
// label sits, 0 while no rung or block has claimed it:
//   - a ladder rung that carries the label: the address of the rung's first code word (its rung-start
//     instruction); a jump through the slot continues two code words further on, a call at the address
//     itself;
//   - an instruction-list block: the address of the block's first code word after its two-word header.
// IL labels have slots of their own. Compiled code never holds a label's address directly: an operand that
// refers to a label holds the address of its slot, so code may be built before the label is placed, and
// the interpreter reads the slot when the instruction runs.
//
// Slots are code words (uintptr_t), the size of a pointer. The two slot arrays come from two allocators of
// the program store (the label heap and the IL label heap). Each array is the only block of its heap, and
// those heaps grow their newest block in place (HeapMgr): compiled code holds slot addresses, so growing
// the table (a run-mode append) never moves a slot.
//
// The table is filled from the run file's label-table section (Load) and grows by one label at a time
// during run-mode edits (AppendLabel):
//
//   u16 0xFF30 start token
//   u16        (not used)
//   u16 count  number of label slots
//   entries    until the end token stands where an entry's id would be:
//              u16 id, u16 type, string name, u16 (not used), u16 0xFF32 end of entry
//   u16 0xFF31 end token
//
// Failures go to the table's own ErrorRecord (module 3002); Load returns nothing, callers test the record.
// The table takes no lock: it is built on one thread while no scan runs, and during a run-mode edit only
// grows at its end before the edit makes the scan use the new label.
#pragma once

#include <cstdint>
#include <string_view>

#include "control/base/error_record.h"

class ipstream;

namespace control {

class Allocator;

// Label types of the section.
namespace LabelType {
inline constexpr uint16_t kPlain = 9;
inline constexpr uint16_t kProgramStructure = 10;  // "Start", "End", "PEnd"
inline constexpr uint16_t kSubroutine = 11;        // "ErrorHandler" marks the error handler
inline constexpr uint16_t kType23 = 23;
inline constexpr uint16_t kType28 = 28;
inline constexpr uint16_t kIlProgram = 29;  // "MAIN"
inline constexpr uint16_t kSubroutine33 = 33;  // as 11
inline constexpr uint16_t kType34 = 34;
inline constexpr uint16_t kFbdProgram = 35;  // "FBDMAIN"
}  // namespace LabelType

// Tokens of the section.
inline constexpr uint16_t kLabelSectionStart = 0xFF30;
inline constexpr uint16_t kLabelSectionEnd = 0xFF31;
inline constexpr uint16_t kLabelEntryEnd = 0xFF32;

// Error codes of the table (module kModuleLabelTable).
namespace LabelError {
inline constexpr int32_t kNoStartToken = 50;      // "LabelTable: No SOLT"
inline constexpr int32_t kInvalidType = 51;       // "Invalid Label Type" (load)
inline constexpr int32_t kMissingEntryEnd = 52;   // "Missing EOL"
inline constexpr int32_t kInvalidSize = 53;       // "Invalid Label Size" (append: count not 1)
inline constexpr int32_t kInvalidId = 54;         // "Invalid Label Id" (append: not the next free id)
inline constexpr int32_t kTypeNotInsertable = 55; // "Invalid Label Type" (append)
inline constexpr int32_t kMissingEnd = 56;        // "Missing EOLT" (append)
inline constexpr int32_t kStreamError = 85;       // "Stream Error": the section ends early
}  // namespace LabelError

// Source lines recorded with each error (the record's `line`), one per failure site.
namespace LabelErrorSite {
inline constexpr uint32_t kLoadStart = 425;
inline constexpr uint32_t kLoadType = 467;
inline constexpr uint32_t kLoadEntryEnd = 476;
inline constexpr uint32_t kLoadStream = 480;
inline constexpr uint32_t kLoadHeap = 482;
inline constexpr uint32_t kAppendStart = 527;
inline constexpr uint32_t kAppendSize = 536;
inline constexpr uint32_t kAppendId = 547;
inline constexpr uint32_t kAppendType10 = 560;
inline constexpr uint32_t kAppendType = 570;
inline constexpr uint32_t kAppendEntryEnd = 579;
inline constexpr uint32_t kAppendEnd = 586;
inline constexpr uint32_t kAppendStream = 590;
inline constexpr uint32_t kAppendHeap = 592;
}  // namespace LabelErrorSite

// One slot: a code address, 0 while unresolved.
using LabelSlot = uintptr_t;

class LabelTable {
 public:
  // Largest number of slots of either kind: ids are 16-bit, and a run-mode append may add the id 0xFFFF
  // after a table of 0xFFFF labels.
  static constexpr uint32_t kMaxSlots = 0x10000;

  // No arrays, both counts 0, all six ids -1. The allocators stay the caller's (the program store's).
  LabelTable(Allocator* labelHeap, Allocator* ilLabelHeap);
  // Release.
  ~LabelTable();
  LabelTable(const LabelTable&) = delete;
  LabelTable& operator=(const LabelTable&) = delete;

  // Returns both slot arrays to their heaps, zeroes the counts and sets the six ids to -1. The error
  // record is left as it is.
  void Release();

  // Reads the label-table section at the stream's position. Errors go to the error record; the entries
  // read before an error stay in the table. With the section's size in bytes (the run file's directory
  // gives it) the reader stops with 85 "Stream Error" where the section ends before its end token,
  // instead of reading the next section as labels.
  void Load(ipstream& stream, int64_t sectionSize = -1);
  // Reads a section of exactly one label sent with a run-mode edit and appends the label at the end.
  // Returns the new label id, or -1 after setting the error record (the table is then unchanged).
  int32_t AppendLabel(ipstream& stream);

  // Reallocate the slots to n entries (the IL slots to max(n, 1)); entries from the old count up are 0.
  // False when n is above kMaxSlots or the heap has no room: the error record then holds the heap's
  // failure and the table keeps its old slots.
  bool ResizeLabels(uint32_t n);
  bool ResizeIlLabels(uint32_t n);

  // Stores the address when the id has a slot and the slot is still 0; false otherwise (a label placed
  // twice keeps its first address).
  bool SetLabelAddress(uint32_t id, LabelSlot address);
  bool SetIlLabelAddress(uint32_t id, LabelSlot address);
  // The slot of an id, null when the id has none.
  LabelSlot* GetLabelSlot(uint32_t id) const { return id < labelCount_ ? &labels_[id] : nullptr; }
  LabelSlot* GetIlLabelSlot(uint32_t id) const { return id < ilLabelCount_ ? &ilLabels_[id] : nullptr; }

  uint32_t GetLabelCount() const { return labelCount_; }
  uint32_t GetIlLabelCount() const { return ilLabelCount_; }

  // The label ids that the section marked; -1 when none.
  int32_t GetStartLabel() const { return startLabel_; }
  int32_t GetEndLabel() const { return endLabel_; }
  int32_t GetPEndLabel() const { return pendLabel_; }
  int32_t GetErrorHandlerLabel() const { return errorHandlerLabel_; }
  int32_t GetMainLabel() const { return mainLabel_; }
  int32_t GetFbdMainLabel() const { return fbdMainLabel_; }

  // True when every label slot holds an address; an empty table is resolved.
  bool AllResolved() const;
  // The id of the first slot that holds no address, -1 when all do.
  int32_t FirstUnresolved() const;

  // Among the label slots whose address is at or below `address`, the id with the closest address (the
  // lower id on a tie), and the distance in code words; -1 and 0xFFFFFFFF when none qualifies. Reports a
  // fault position as label and offset.
  int32_t FindNearestLabel(LabelSlot address, uint32_t* distance) const;

  ErrorRecord& GetErrorRecord() { return error_; }
  const ErrorRecord& GetErrorRecord() const { return error_; }

 private:
  bool Resize(LabelSlot** slots, uint32_t* count, Allocator* heap, uint32_t n, uint32_t site);
  // Stream failure or end of data: records 85 at the site (argument: the label id being read, -1 in the
  // section's head) and answers true.
  bool StreamFailed(ipstream& stream, uint32_t site, int32_t id = -1);
  // The same, and also when the stream stands past `end` (when end >= 0).
  bool SectionFailed(ipstream& stream, int64_t end, uint32_t site, int32_t id = -1);
  void ResetIds();

  Allocator* labelHeap_;
  Allocator* ilLabelHeap_;
  LabelSlot* labels_ = nullptr;
  LabelSlot* ilLabels_ = nullptr;
  uint32_t labelCount_ = 0;
  uint32_t ilLabelCount_ = 0;
  int32_t startLabel_ = -1;
  int32_t endLabel_ = -1;
  int32_t pendLabel_ = -1;
  int32_t errorHandlerLabel_ = -1;
  int32_t mainLabel_ = -1;
  int32_t fbdMainLabel_ = -1;
  ErrorRecord error_;
};

// The label-table error record of the program store that the caller works on (see ProgramStoreHost).
ErrorRecord& GetLabelTableError();

}  // namespace control
