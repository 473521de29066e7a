// Test support for the compiler: a small program (variables, label slots, unit lists, counters) behind a
// CompileBinding, operand records written byte by byte, and one-instruction compilation into a block.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/logic/compiler/call_descriptor.h"
#include "control/logic/compiler/call_target.h"
#include "control/logic/compiler/code_block.h"
#include "control/logic/compiler/disassembler.h"
#include "control/logic/compiler/operands.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"

namespace control::testing {

// The bytes of one operand record (or of several).
struct Rec {
  // Grows only at the end. The builder methods return the record itself, so that calls chain in
  // the order in which the reader will meet the fields.
  std::vector<uint8_t> bytes;

  // Low byte first: 0xFF06 is stored as 06 FF.
  Rec& U16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  // Shifts by 0, 8, 16 and 24 bits, so 0x01020304 is stored as 04 03 02 01.
  Rec& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Rec& F64(double d) {
    uint8_t raw[8];
    std::memcpy(raw, &d, 8);
    bytes.insert(bytes.end(), raw, raw + 8);
    return *this;
  }
  // The stream's string form for version 0x101: u32 length, 8-bit characters.
  Rec& Str(const std::string& s) {
    // The length counts bytes and no terminator follows, so an empty string is four zero bytes.
    U32(static_cast<uint32_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Rec& Add(const Rec& other) {
    bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
    return *this;
  }
};

// A variable has no marker of its own: the id itself is the record. The other builders start with
// a 0xFFxx marker, so ids have to stay below that range.
inline Rec Var(uint16_t id) { return Rec().U16(id); }
// The cast keeps the two's complement bits, so -1 is written as FF FF FF FF.
inline Rec DIntK(int32_t v) { return Rec().U16(0xFF06).U32(static_cast<uint32_t>(v)); }
inline Rec DRealK(double v) { return Rec().U16(0xFF07).F64(v); }
inline Rec NamedDIntK(int32_t v, const std::string& name) {
  return Rec().U16(0xFF0A).U32(static_cast<uint32_t>(v)).Str(name);
}
inline Rec NamedDRealK(double v, const std::string& name) { return Rec().U16(0xFF0B).F64(v).Str(name); }
inline Rec Label(uint16_t id) { return Rec().U16(0xFF08).U16(id); }
inline Rec IlLabel(uint16_t id) { return Rec().U16(0xFF0D).U16(id); }
// Array and index are complete records, so elements nest: Elem(Var(2), Elem(Var(2), DIntK(0)))
// gives 01 FF 02 00 01 FF 02 00 06 FF and four zero bytes.
inline Rec Elem(const Rec& array, const Rec& index) { return Rec().U16(0xFF01).Add(array).Add(index); }
// The dimension count sits between the array and its indices. It is a parameter of its own, so a
// test can write a count that disagrees with the two indices that follow.
inline Rec Elem2(const Rec& array, const Rec& row, const Rec& column, uint16_t dims = 2) {
  return Rec().U16(0xFF0C).Add(array).U16(dims).Add(row).Add(column);
}
inline Rec BitOf(const Rec& v, const Rec& n) { return Rec().U16(0xFF02).Add(v).Add(n); }
inline Rec ByteOf(const Rec& v, const Rec& n) { return Rec().U16(0xFF03).Add(v).Add(n); }
inline Rec WordOf(const Rec& v, const Rec& n) { return Rec().U16(0xFF04).Add(v).Add(n); }
inline Rec Member(const Rec& v, uint16_t member, const std::string& name) {
  return Rec().U16(0xFF09).Add(v).U16(member).Str(name);
}

// A call object that accepts a fixed number of operands.
class FakeCall : public CallTarget {
 public:
  // The length of inputs is also the number of operands that BindParameters accepts.
  FakeCall(uint16_t id, std::vector<bool> inputs) : id_(id), inputs_(std::move(inputs)) {}
  uint16_t GetId() const override { return id_; }
  bool ParamIsInput(uint32_t index) const override { return index < inputs_.size() && inputs_[index]; }
  // A wrong count sets the error record and leaves bound as it was. A later success does not clear
  // that record.
  bool BindParameters(int32_t count, const CodeWord* operands) override {
    if (count != static_cast<int32_t>(inputs_.size())) {
      error_.Set(kModuleCfbCallConfig, 1, -1);
      return false;
    }
    // Copied, because the caller's operand array may be a local that is gone when a test looks at
    // bound.
    bound.assign(operands, operands + count);
    return true;
  }
  const ErrorRecord& GetErrorRecord() const override { return error_; }
  std::vector<CodeWord> bound;

 private:
  uint16_t id_;
  std::vector<bool> inputs_;
  ErrorRecord error_;
};

// Variables by id, label slots and unit lists of a program being built.
class TestProgram : public CompileBinding {
 public:
  // Registers itself as the current binding and resets the shared error record, the temporaries
  // and the cell arena. These are global to the compiler, and the destructor clears the binding
  // whichever object set it, so only one TestProgram should be alive at a time.
  TestProgram() {
    SetCompileBinding(this);
    CompilerError().Clear();
    ResetTemporaries();
    CreateCellArena(16);
  }
  ~TestProgram() override {
    SetCompileBinding(nullptr);
    CompilerError().Clear();
    DeleteCellArena();
    // The map owns the variables given to Add. Code compiled against them holds their addresses
    // and must not be used after this.
    for (auto& [id, v] : variables_) delete v;
  }
  TestProgram(const TestProgram&) = delete;
  TestProgram& operator=(const TestProgram&) = delete;

  template <typename V>
  V* Add(uint16_t id, const std::string& name, V* variable) {
    // Use each id once: a second Add replaces the pointer, and the destructor deletes only what
    // the map still holds.
    variables_[id] = variable;
    names.AddVariable(variable, name);
    return variable;
  }
  BoolVariable* AddBool(uint16_t id, const std::string& name) { return Add(id, name, new (1) BoolVariable()); }
  DIntVariable* AddDInt(uint16_t id, const std::string& name) { return Add(id, name, new (1) DIntVariable()); }
  DRealVariable* AddDReal(uint16_t id, const std::string& name) { return Add(id, name, new (1) DRealVariable()); }

  Variable* GetVariable(uint32_t id) override {
    auto found = variables_.find(id);
    return found != variables_.end() ? found->second : nullptr;
  }
  // Hands out the address of the slot, not its content. Compiled jumps and the listing names both
  // refer to that address. Ids 0 to 3 exist here; 4 and above give null.
  CodeWord* GetLabelSlot(uint32_t id) override { return id < kLabels ? &labels[id] : nullptr; }
  CodeWord* GetIlLabelSlot(uint32_t id) override { return id < kIlLabels ? &ilLabels[id] : nullptr; }
  ProgramUnitList* GetUnitList() override { return &units; }
  // With no active list, a user function-block call record finds no earlier state cells to take
  // over and allocates new ones.
  ProgramUnitList* GetActiveUnitList() override { return nullptr; }
  uint32_t GetEdgeCount() override { return edgeCount; }
  void SetEdgeCount(uint32_t n) override { edgeCount = n; }
  uint32_t GetCallCount() override { return callCount; }
  void SetCallCount(uint32_t n) override { callCount = n; }

  static constexpr uint32_t kLabels = 4;
  static constexpr uint32_t kIlLabels = 2;
  CodeWord labels[kLabels] = {};
  CodeWord ilLabels[kIlLabels] = {};
  ProgramUnitList units;
  uint32_t edgeCount = 1;
  uint32_t callCount = 1;
  DisassemblyNames names;

  // A rung block with the rung-start header [1, 0].
  std::unique_ptr<CodeBlock> NewRung() {
    // The header is written by hand because instructions are compiled behind it. Label names are
    // entered again for each rung, which only rewrites the same addresses with the same names.
    std::unique_ptr<CodeBlock> block(new CodeBlock());
    block->Word(0) = op::kRungStart;
    block->Word(1) = 0;
    names.AddLabelSlots(labels, kLabels, "L");
    names.AddLabelSlots(ilLabels, kIlLabels, "IL");
    return block;
  }

  // Compiles one instruction record into the block as the rung builder does: temporaries reset, operands
  // read, the instruction's words reserved at the insert position, then generated. False when the
  // compiler error record is set.
  bool Compile(CodeBlock& block, uint32_t opcode, std::initializer_list<Rec> operands, uint16_t id = 0,
               CallTarget* call = nullptr, CodeWord* previous = nullptr) {
    // The records are joined without separators, and the operand count is taken from the list. An
    // Elem record counts as one operand however many records it nests.
    Rec all;
    for (const Rec& r : operands) all.Add(r);
    return CompileBytes(block, opcode, static_cast<uint16_t>(operands.size()), all.bytes, id, call, previous);
  }

  bool CompileBytes(CodeBlock& block, uint32_t opcode, uint16_t count, const std::vector<uint8_t>& records,
                    uint16_t id = 0, CallTarget* call = nullptr, CodeWord* previous = nullptr) {
    // The five header bytes that the stream expects before the first operand, carrying version
    // 0x101, which also decides the string form that Str writes.
    std::vector<uint8_t> bytes = {':', 0x01, 0x01, 0x00, 0x00};
    bytes.insert(bytes.end(), records.begin(), records.end());
    MemStreamBuf buffer(bytes.data(), bytes.size());
    ipstream stream(&buffer);
    ResetTemporaries();
    CodeWord words[kMaxOperands] = {};
    uint32_t position = 0;
    // Rewrites count and sets position behind any words emitted for the operands, so both must be
    // used as they stand after this call.
    if (!ReadOperands(&block, stream, opcode, call, words, &count, &position)) return false;
    uint32_t length = InstructionLength(opcode);
    // Length 0 means the opcode has no instruction form. Stopping here keeps Generate from writing
    // into words that were never reserved.
    if (length == 0 || !block.InsertWords(position, length)) return false;
    block.Generate(position, opcode, count, words, id, call, previous);
    // The error record is not cleared here, so an error left by an earlier instruction can also
    // make this false.
    return !CompilerError().IsSet();
  }

  std::string List(const CodeBlock& block) const { return Disassemble(block, names); }

 private:
  std::map<uint32_t, Variable*> variables_;
};

// The variables of the compiler tests and of the fuzz target, by id.
namespace sample {
// Values run on from kB1 = 1, so kIA is 7 and kIX is 11. Append new ids at the end: inserting one
// shifts the rest and changes the meaning of records that hold ids as raw bytes.
enum Id : uint16_t {
  kB1 = 1, kB2, kI1, kI2, kR1, kR2, kIA, kIA12, kBA, kRA, kIX, kDT, kTM, kT1, kC1, kM2, kS1, kT2, kBA2,
  kIA10, kRA2, kI3, kDT2, kTM2, kS2, kBB, kRR, kRA3,
};
}  // namespace sample

// Listings show the string given here, not the enumerator, and the two can differ: kIA10 prints as
// IB, kIA12 as IC, kRA3 as RB and kBA2 as BM.
inline void AddSampleVariables(TestProgram& p) {
  using namespace sample;
  p.AddBool(kB1, "B1");
  p.AddBool(kB2, "B2");
  p.AddDInt(kI1, "I1");
  p.AddDInt(kI2, "I2");
  p.AddDInt(kI3, "I3");
  p.AddDInt(kIX, "IX");
  p.AddDReal(kR1, "R1");
  p.AddDReal(kR2, "R2");
  p.Add(kIA, "IA", new (1) DIntArray(10, 1));
  p.Add(kIA10, "IB", new (1) DIntArray(10, 1));
  p.Add(kIA12, "IC", new (1) DIntArray(12, 1));
  p.Add(kBA, "BA", new (1) BoolArray(4, 1));
  p.Add(kBB, "BB", new (1) BoolArray(4, 1));
  p.Add(kRA, "RA", new (1) DRealArray(3, 1));
  p.Add(kRA3, "RB", new (1) DRealArray(3, 1));
  p.Add(kDT, "DT", new (1) DateTimeVariable());
  p.Add(kDT2, "DU", new (1) DateTimeVariable());
  p.Add(kTM, "TM", new (1) TimeVariable());
  p.Add(kTM2, "TN", new (1) TimeVariable());
  p.Add(kT1, "T1", new (1) TimerVariable());
  p.Add(kT2, "T2", new (1) TimerVariable());
  p.Add(kC1, "C1", new (1) CounterVariable());
  p.Add(kM2, "M2", new (1) DIntArray2D(2, 3, 1));
  p.Add(kBA2, "BM", new (1) BoolArray2D(2, 2, 1));
  p.Add(kRA2, "RM", new (1) DRealArray2D(2, 2, 1));
  p.Add(kS1, "S1", new (1) StringVariable(1));
  p.Add(kS2, "S2", new (1) StringVariable(1));
}

}  // namespace control::testing
