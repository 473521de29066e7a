// Copy programs: compiled lists of moves between control variables and raw memory (the I/O images of
// the driver plug-ins, the retentive image in battery-backed memory, the reflective-memory image).
//
// A caller describes once what goes where, one add operation per value; `Compile` turns the list into a
// flat array of operations, and `Execute` runs that array, normally once per scan. Nothing is looked up
// while a program runs: every operation holds the variable object and the byte address themselves.
//
// I/O driver plug-ins see only the `CopyBuilder` interface, which they get from the runtime callback
// table (`CreateCopyBuilder` / `DeleteCopyBuilder`). The virtual operations below are declared in their
// slot order; the order is part of the interface that plug-ins are compiled against. Every add operation
// answers 1 when it added the item and 0 when it refused it (a variable of a type that it does not
// handle, a count or word index outside the variable, a byte layout that does not exist, a null
// variable or address, or a program that is already compiled). Everything is checked when the item is
// added, so that `Execute` runs without any test and never leaves the variables' element blocks.
//
// The memory that an item names is the caller's: it must stay valid, and hold the bytes of the item's
// form, for as long as the program is run. A program has no lock; one thread at a time builds, compiles,
// runs and deletes it. `Execute` allocates nothing and makes no system call; the one exception is a
// String input into a String without a maximum length, which takes a new buffer (the String's own rule)
// in a run where its text grows or shrinks across a 16-character block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ipc/wire/ut_list.h"

namespace control {

class Variable;

// How a value of more than one byte lies in memory (the program's `byteLayout` word).
namespace ByteLayout {
// Least significant byte first, bytes consecutive.
inline constexpr uint32_t LittleEndian = 0;
// Most significant byte first, bytes consecutive.
inline constexpr uint32_t BigEndian = 1;
// Least significant byte first; the data bytes lie at even offsets and the byte after each is skipped,
// so a 16-bit value covers 4 bytes, a 32-bit value 8 and a 64-bit value 16.
inline constexpr uint32_t LittleEndianSpread = 2;
// Most significant byte first, spread like LittleEndianSpread.
inline constexpr uint32_t BigEndianSpread = 3;
}  // namespace ByteLayout

// Word widths of bit items.
namespace CopyWidth {
inline constexpr uint32_t Byte = 13;
inline constexpr uint32_t Word16 = 14;
inline constexpr uint32_t Word32 = 18;
}  // namespace CopyWidth

// One item of a program being built: what one successful add operation asked for.
struct CopyItem : public UTListObject {
  uint32_t kind = 0;
  // The variable read or written; for kind 48 the DInt array; null for the constants (44, 45).
  Variable* variable = nullptr;
  // The value's address in the caller's memory; for kind 48 the DInt variable object.
  void* address = nullptr;
  // Word width of a bit item (CopyWidth).
  uint32_t width = 0;
  // Bit mask of a bit item (several bits may be set); the value mask of kinds 60 and 86.
  uint32_t mask = 0;
  // The force-bit mask of kinds 60 and 86.
  uint32_t forceMask = 0;
  // The 16-bit word of a DInt array (kinds 48 and 49).
  uint32_t index = 0;
  // The constant of kinds 44 and 45.
  uint16_t constant = 0;
  // Structured kinds: String field length in characters; array element counts (countA x countB).
  uint16_t countA = 0;
  uint16_t countB = 0;
  // Two bytes that two add operations keep and nothing reads.
  uint8_t extra[2] = {0, 0};
  // The byte layout in force when the item was added, for the kinds that depend on it.
  uint32_t byteLayout = 0;
};

// One compiled operation: the opcode and three operand words (variable objects and addresses at
// native pointer size).
struct CopyOperation {
  uint32_t opcode;
  uint32_t reserved;
  uintptr_t operand1;
  uintptr_t operand2;
  uintptr_t operand3;
};

// The opcode that ends a run.
inline constexpr uint32_t kCopyEnd = 132;

// The interface handed to driver plug-ins. Its own operations are the defaults: adds answer 0 and add
// nothing, Execute does nothing, Compile answers 0.
class CopyBuilder {
 public:
  CopyBuilder() = default;
  CopyBuilder(const CopyBuilder&) = delete;
  CopyBuilder& operator=(const CopyBuilder&) = delete;

  // 0
  virtual ~CopyBuilder() = default;
  // 1: a Timer, Counter, DateTime, Time, SFC step, String or array from its structured memory form.
  // For a String countA is the field length in characters (countB is not kept); for an array the first
  // countA x countB elements are moved.
  virtual int AddCompositeIn(void* address, uint16_t countA, uint16_t countB, Variable* variable) { return 0; }
  // 2: the same types into their structured form; changedOnly != 0 writes only changed values where
  // the type has such a form (DInt and DReal arrays, String, Time, SFC step, DateTime).
  virtual int AddCompositeOut(Variable* variable, void* address, uint16_t countA, uint16_t countB,
                              int changedOnly) {
    return 0;
  }
  // 3: the low 16 bits of a DInt variable into 16-bit word `wordIndex` of a DInt array.
  virtual int AddDIntToArrayWord(Variable* dint, Variable* array, uint32_t wordIndex, uint8_t unused1,
                                 uint8_t unused2) {
    return 0;
  }
  // 4: always 0.
  virtual int Reserved4(uintptr_t unused, Variable* variable) { return 0; }
  // 5: a constant byte.
  virtual int AddByteConstantOut(uint32_t value, void* address) { return 0; }
  // 6: a constant 16-bit little-endian word.
  virtual int AddWordConstantOut(uint32_t value, void* address) { return 0; }
  // 7: a DReal as a 64-bit double, written only when the DReal has changed.
  virtual int AddDRealChangedOut(Variable* variable, void* address) { return 0; }
  // 8: a DReal as a 64-bit double.
  virtual int AddDRealDoubleOut(Variable* variable, void* address) { return 0; }
  // 9: a DReal as a 32-bit float.
  virtual int AddDRealFloatOut(Variable* variable, void* address) { return 0; }
  // 10: a 64-bit double into a DReal.
  virtual int AddDoubleIn(void* address, Variable* variable) { return 0; }
  // 11: a 32-bit float into a DReal.
  virtual int AddFloatIn(void* address, Variable* variable) { return 0; }
  // 12: a DInt as 32 bits.
  virtual int AddDIntDWordOut(Variable* variable, void* address) { return 0; }
  // 13: a DInt as a 32-bit little-endian word, written only when the DInt has changed.
  virtual int AddDIntChangedOut(Variable* variable, void* address) { return 0; }
  // 14: the same as slot 12.
  virtual int AddDIntDWordOutAlt(Variable* variable, void* address) { return 0; }
  // 15: the low 16 bits of a DInt.
  virtual int AddDIntWordOut(Variable* variable, void* address) { return 0; }
  // 16: the low 16 bits of a DInt (a second kind, the same bytes).
  virtual int AddDIntIntOut(Variable* variable, void* address) { return 0; }
  // 17: always 0.
  virtual int Reserved17(uintptr_t unused1, uintptr_t unused2) { return 0; }
  // 18: the low 8 bits of a DInt.
  virtual int AddDIntByteOut(Variable* variable, void* address) { return 0; }
  // 19: a 32-bit integer into a DInt (the byte is kept and not used).
  virtual int AddDWordInEx(void* address, Variable* variable, uint8_t unused) { return 0; }
  // 20: a 32-bit integer into a DInt.
  virtual int AddDWordIn(void* address, Variable* variable) { return 0; }
  // 21: the same as slot 20.
  virtual int AddDWordInAlt(void* address, Variable* variable) { return 0; }
  // 22: an unsigned 16-bit integer into a DInt (the bytes are kept and not used).
  virtual int AddWordInEx(void* address, Variable* variable, uint8_t unused1, uint8_t unused2) { return 0; }
  // 23: an unsigned 16-bit integer into a DInt.
  virtual int AddWordIn(void* address, Variable* variable) { return 0; }
  // 24: a signed 16-bit integer into a DInt.
  virtual int AddIntIn(void* address, Variable* variable) { return 0; }
  // 25: always 0.
  virtual int Reserved25(uintptr_t unused1, uintptr_t unused2) { return 0; }
  // 26: an unsigned byte into a DInt.
  virtual int AddByteIn(void* address, Variable* variable) { return 0; }
  // 27: a Bool into the bits `mask` of a 32-bit word.
  virtual int AddBitOutDWord(Variable* variable, void* address, uint32_t mask) { return 0; }
  // 28: a Bool into the bits `mask` of a 16-bit word; for a DInt array, its 16-bit word number
  // `maskOrIndex` as a 16-bit little-endian word.
  virtual int AddBitOutWord(Variable* variable, void* address, uint32_t maskOrIndex) { return 0; }
  // 29: a Bool from a 32-bit little-endian word: value bits `valueMask`, force bits `forceMask`.
  virtual int AddBitForceIn(void* address, Variable* variable, uint32_t valueMask, uint32_t forceMask) {
    return 0;
  }
  // 30: a Bool's value into the bits `valueMask` and its forced flag into the bits `forceMask` of a
  // 32-bit little-endian word.
  virtual int AddBitForceOut(Variable* variable, void* address, uint32_t valueMask, uint32_t forceMask) {
    return 0;
  }
  // 31: a Bool into the bits `mask` of a byte.
  virtual int AddBitOutByte(Variable* variable, void* address, uint32_t mask) { return 0; }
  // 32: the bits `mask` of a 32-bit word into a Bool.
  virtual int AddBitInDWord(void* address, Variable* variable, uint32_t mask) { return 0; }
  // 33: the bits `mask` of a 16-bit word into a Bool.
  virtual int AddBitInWord(void* address, Variable* variable, uint32_t mask) { return 0; }
  // 34: the bits `mask` of a byte into a Bool.
  virtual int AddBitInByte(void* address, Variable* variable, uint32_t mask) { return 0; }
  // 35: runs the compiled program once.
  virtual void Execute() {}
  // 36: compiles the items; 1 on success, 0 when there is nothing to compile (already compiled).
  virtual int Compile() { return 0; }
  // 37: nothing.
  virtual void Reserved37() {}

  // The byte layout that the following add operations capture (ByteLayout). A plain store into the
  // program's layout word, not a slot of the table; the builders of CreateCopyBuilder are CopyPrograms.
  inline void SetByteLayout(uint32_t layout);
};

class CopyProgram final : public CopyBuilder {
 public:
  // An empty program: no items, byte layout 0, no code.
  CopyProgram();
  // Deletes the remaining items and the code.
  ~CopyProgram() override;

  // A new empty program, or null when there is no memory.
  static CopyProgram* Create() noexcept;

  int AddCompositeIn(void* address, uint16_t countA, uint16_t countB, Variable* variable) override;
  int AddCompositeOut(Variable* variable, void* address, uint16_t countA, uint16_t countB,
                      int changedOnly) override;
  int AddDIntToArrayWord(Variable* dint, Variable* array, uint32_t wordIndex, uint8_t unused1,
                         uint8_t unused2) override;
  int Reserved4(uintptr_t unused, Variable* variable) override;
  int AddByteConstantOut(uint32_t value, void* address) override;
  int AddWordConstantOut(uint32_t value, void* address) override;
  int AddDRealChangedOut(Variable* variable, void* address) override;
  int AddDRealDoubleOut(Variable* variable, void* address) override;
  int AddDRealFloatOut(Variable* variable, void* address) override;
  int AddDoubleIn(void* address, Variable* variable) override;
  int AddFloatIn(void* address, Variable* variable) override;
  int AddDIntDWordOut(Variable* variable, void* address) override;
  int AddDIntChangedOut(Variable* variable, void* address) override;
  int AddDIntDWordOutAlt(Variable* variable, void* address) override;
  int AddDIntWordOut(Variable* variable, void* address) override;
  int AddDIntIntOut(Variable* variable, void* address) override;
  int Reserved17(uintptr_t unused1, uintptr_t unused2) override;
  int AddDIntByteOut(Variable* variable, void* address) override;
  int AddDWordInEx(void* address, Variable* variable, uint8_t unused) override;
  int AddDWordIn(void* address, Variable* variable) override;
  int AddDWordInAlt(void* address, Variable* variable) override;
  int AddWordInEx(void* address, Variable* variable, uint8_t unused1, uint8_t unused2) override;
  int AddWordIn(void* address, Variable* variable) override;
  int AddIntIn(void* address, Variable* variable) override;
  int Reserved25(uintptr_t unused1, uintptr_t unused2) override;
  int AddByteIn(void* address, Variable* variable) override;
  int AddBitOutDWord(Variable* variable, void* address, uint32_t mask) override;
  int AddBitOutWord(Variable* variable, void* address, uint32_t maskOrIndex) override;
  int AddBitForceIn(void* address, Variable* variable, uint32_t valueMask, uint32_t forceMask) override;
  int AddBitForceOut(Variable* variable, void* address, uint32_t valueMask, uint32_t forceMask) override;
  int AddBitOutByte(Variable* variable, void* address, uint32_t mask) override;
  int AddBitInDWord(void* address, Variable* variable, uint32_t mask) override;
  int AddBitInWord(void* address, Variable* variable, uint32_t mask) override;
  int AddBitInByte(void* address, Variable* variable, uint32_t mask) override;
  void Execute() override;
  int Compile() override;
  void Reserved37() override;

  // The same run as Execute, each operation dispatched on its own: the reference that the tests
  // compare Execute's loops over runs of one opcode with.
  void ExecuteStepwise();

  // Operations in `code`, End included; 0 before a successful Compile.
  uint32_t CodeCount() const { return codeCount_; }
  // Operations that Compile reserves for `itemCount` items before it shrinks the block.
  static uint32_t CodeCapacityFor(uint32_t itemCount);

  // The items still to compile, in order; null once compiled.
  UTList* items;
  // The layout that add operations capture (ByteLayout); callers store it directly.
  uint32_t byteLayout;
  // The compiled operations, ended by kCopyEnd; null until compiled.
  CopyOperation* code;

 private:
  template <bool kRuns>
  void Run();

  uint32_t codeCount_ = 0;
  // Room for the widened characters of the largest String input, taken by Compile so that a run
  // needs no memory of its own.
  char16_t* scratch_ = nullptr;
  uint32_t scratchSize_ = 0;
};

inline void CopyBuilder::SetByteLayout(uint32_t layout) { static_cast<CopyProgram*>(this)->byteLayout = layout; }

}  // namespace control
