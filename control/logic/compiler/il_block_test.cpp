// Instruction-list blocks: the block reader, operand completion and the IL generator, shown as listings of
// the compiled code; the failures of the reader with their arguments; and small IL programs run through
// the interpreter.
//
// Each golden listing was checked by hand against the design's completion and generator tables; next to
// it the block length is checked against the word counts of the file opcodes, taken from the hand-written
// length table in BlockWords() below, so a wrong length in the production table cannot hide behind its listing.
#include "control/logic/compiler/il_block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "control/logic/compiler/call_descriptor.h"
#include "control/logic/compiler/compiler_test_support.h"
#include "control/logic/compiler/disassembler.h"
#include "control/logic/compiler/program_entries.h"
#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/label_table.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_binding.h"
#include "control/logic/program_store.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable_database_test_support.h"
#include "ipc/wire/pstream.h"

namespace control {
// Named, not anonymous: its variable ids (kI1, ...) would otherwise be found by the other test files of
// its program, which take theirs from testing::sample (cmake/qz.cmake, qz_merge_tests).
namespace il_block_test {

using testing::DIntK;
using testing::DRealK;
using testing::IlLabel;
using testing::Label;
using testing::Rec;
using testing::Var;

// Ids start at 1 and kVariableCount comes out as 12, the table size that gives ids 0 to 11 an
// entry. A new variable goes before kVariableCount, and its Add call into the fixture's
// constructor.
enum Id : uint16_t { kB1 = 1, kB2, kB3, kI1, kI2, kI3, kR1, kR2, kS1, kC1, kT1, kVariableCount };

// Words a file opcode reserves, from the design's length table (written out by hand, not taken from the
// production table).
uint32_t FileWords(uint32_t op) {
  // Keyed by the opcode in the record, not by the typed opcode it compiles to. 194 takes 6 words
  // because it becomes two instructions: a restore of 2 words and an operator of 4.
  switch (op) {
    case 0: case 8: case 247: case 248: case 249:
      return 2;
    case 40: case 65: case 179: case 180: case 250: case 251: case 253: case 254: case 268: case 271:
      return 3;
    case 13: case 14: case 31: case 34: case 37: case 42: case 44: case 46: case 48: case 56: case 58:
    case 60: case 62: case 64: case 137: case 138: case 142: case 143: case 145: case 146: case 148:
    case 150: case 152: case 154: case 156: case 158: case 159: case 162: case 165: case 168: case 171:
    case 174: case 191: case 197: case 199: case 215: case 223: case 225: case 227: case 229: case 231:
    case 233: case 244: case 245: case 246: case 259: case 260: case 264: case 290:
      return 4;
    case 194:
      return 6;
    default:
      // An opcode missing from the table fails the test instead of quietly counting as 0 words.
      // Add its length here by hand when a new case uses it.
      ADD_FAILURE() << "no hand length for " << op;
      return 0;
  }
}

// Header, the instructions' words, and the closing [0, 0].
uint32_t BlockWords(std::initializer_list<uint32_t> fileOpcodes) {
  // For one ADD (56) this gives 2 + 2 + 4 = 8 words. Access code for bit operands is not counted,
  // so the sum fits only blocks whose operands need none.
  uint32_t total = 2 + 2;
  for (uint32_t op : fileOpcodes) total += FileWords(op);
  return total;
}

// An IL block record, written field by field.
class BlockImage {
 public:
  // The number is what failures report as their second argument, while the id selects the label
  // slot that receives the block's address. Begin(4, 9) therefore fails with arguments 9 and 4
  // when there is no slot 9.
  BlockImage& Begin(uint16_t number, uint16_t id) {
    rec_.U16(0xFF16).U16(number).U16(0xABCD).U16(id);
    return *this;
  }
  // The operand count is taken from the list, so it can't disagree with the operands that follow.
  // Records with a wrong count or a missing operand have to go through Raw.
  BlockImage& Op(uint16_t opcode, std::initializer_list<Rec> operands) {
    rec_.U16(opcode).U16(static_cast<uint16_t>(operands.size()));
    for (const Rec& r : operands) rec_.Add(r);
    return *this;
  }
  // A label record is just the token and the id, with no operand count as Op writes it.
  BlockImage& LabelHere(uint16_t id) {
    rec_.U16(236).U16(id);
    return *this;
  }
  BlockImage& Raw(const Rec& r) {
    rec_.Add(r);
    return *this;
  }
  BlockImage& End() {
    rec_.U16(0xFF17);
    return *this;
  }
  // With the stream header (version 0x101).
  std::vector<uint8_t> Bytes() const {
    // The header is put in front of a copy, so the image itself stays unchanged and can still be
    // extended or turned into bytes again.
    std::vector<uint8_t> bytes = {':', 0x01, 0x01, 0x00, 0x00};
    bytes.insert(bytes.end(), rec_.bytes.begin(), rec_.bytes.end());
    return bytes;
  }

 private:
  Rec rec_;
};

// A function-block host whose call entries are a u16 id: each call takes one input operand.
class FakeCallHost : public CallEntryHost {
 public:
  CallTarget* LoadEntry(ipstream& stream) override {
    uint16_t id = stream.ReadU16();
    // 0xDEAD is the id the failure test uses for an entry that can't be loaded.
    if (!stream.good() || id == 0xDEAD) return nullptr;
    calls.push_back(std::make_unique<testing::FakeCall>(id, std::vector<bool>{true}));
    return calls.back().get();
  }
  bool KeepsInstanceData(CallTarget*) override { return false; }
  void SetUdfbFlag(CallTarget* call, uint32_t flag) override { flagged.push_back({call, flag}); }
  uint32_t GetUdfbFlag(CallTarget*) override { return 0; }
  void SetCarried(CallTarget*, uint16_t) override {}
  uint16_t GetCarried(CallTarget*) override { return 0; }
  int32_t NotifyState(CallTarget*, int32_t) override { return 0; }
  int32_t CopyResults(CallTarget*, CallTarget*) override { return 0; }
  bool ConfigurationsMatch(CallTarget*, CallTarget*) override { return true; }
  void ClearLibraries() override {}
  void DeleteCall(CallTarget*) override {}

  std::vector<std::unique_ptr<testing::FakeCall>> calls;
  std::vector<std::pair<CallTarget*, uint32_t>> flagged;
};

// Sets up what compiling a block needs: variables, a store with label slots, the registered
// binding and the cell arena. Tests build a BlockImage, pass it to Read or Listing, and look at
// the block, the label slots or the compiler error record. Binding, arena and error record are
// reached through global functions, so the constructor registers them and the destructor undoes
// it.
class IlBlockTest : public ::testing::Test {
 protected:
  IlBlockTest() {
    // The checks in this constructor are EXPECT, since the ASSERT macros return from the function
    // and can't be used in a constructor.
    EXPECT_TRUE(db->Resize(kVariableCount));
    Add(kB1, u"B1", new (0) BoolVariable());
    Add(kB2, u"B2", new (0) BoolVariable());
    Add(kB3, u"B3", new (0) BoolVariable());
    Add(kI1, u"I1", new (0) DIntVariable());
    Add(kI2, u"I2", new (0) DIntVariable());
    Add(kI3, u"I3", new (0) DIntVariable());
    Add(kR1, u"R1", new (0) DRealVariable());
    Add(kR2, u"R2", new (0) DRealVariable());
    Add(kS1, u"S1", new (0) StringVariable(0));
    Add(kC1, u"C1", new (0) CounterVariable());
    Add(kT1, u"T1", new (0) TimerVariable());
    EXPECT_TRUE(store->IsReady());
    // The failure cases depend on these sizes: block ids 0 to 3 and IL label ids 0 to 2 have a
    // slot, so block id 9 and label id 3 don't.
    EXPECT_TRUE(Labels().ResizeLabels(4));
    EXPECT_TRUE(Labels().ResizeIlLabels(3));
    // `active` is still null here. A test that fills it later has to build and register a new
    // binding, as the reload test does.
    binding = std::make_unique<StoreCompileBinding>(*store, active.get(), &*db);
    SetCompileBinding(binding.get());
    // The error record outlives a test, so one left by an earlier test must not count against this
    // one.
    CompilerError().Clear();
    EXPECT_TRUE(CreateCellArena(4));

    LogicContext& c = Context();
    // Listings print a name wherever an operand word equals a registered address, so variables,
    // accumulators and label slots are entered by address.
    names.AddDatabase(*db);
    names.Add(&c.boolAccumulator, "A");
    names.Add(&c.dintAccumulator, "I");
    names.Add(&c.drealAccumulator, "R");
    // "I2" is also the name of a variable, as "R2" is. In a listing the operand's place tells
    // which is meant: in "POP.I I2" it is this second accumulator, in "ST.I I2, I, 0" the
    // variable.
    names.Add(&c.dintSecond, "I2");
    names.Add(&c.drealSecond, "R2");
    names.Add(&c.boolSecond, "A2");
    names.AddLabelSlots(Labels().GetLabelSlot(0), Labels().GetLabelCount(), "L");
    names.AddLabelSlots(Labels().GetIlLabelSlot(0), Labels().GetIlLabelCount(), "IL");
  }
  ~IlBlockTest() override {
    // Blocks go while the arena and binding they were compiled with still exist. The binding is
    // unregistered here because the member itself is destroyed only after this body.
    blocks.clear();
    DeleteCellArena();
    SetCompileBinding(nullptr);
    CompilerError().Clear();
  }

  void Add(uint16_t id, const char16_t* name, Variable* v) { EXPECT_EQ(db->AddVariable(id, name, v, 0, 0), 1); }
  // The cast is unchecked: V must be the class that the constructor registered under this id.
  template <typename V>
  V& Get(uint16_t id) {
    return *static_cast<V*>(db->GetVariableById(id));
  }
  LabelTable& Labels() { return store->GetLabelTable(); }
  LogicContext& Context() { return store->GetLogicContext(); }

  // Reads one block record; the block stays alive with the fixture.
  IlBlock* Read(const BlockImage& image, ErrorRecord* result = nullptr) {
    // The bytes are kept in the fixture, so they last as long as the block. Growing either vector
    // moves only its handles, so the buffers and the blocks returned earlier stay where they are.
    bytes.push_back(image.Bytes());
    MemStreamBuf buffer(bytes.back().data(), bytes.back().size());
    ipstream stream(&buffer);
    blocks.emplace_back(new IlBlock());
    IlBlock* block = blocks.back().get();
    // Failure is not checked here. A test has to look at both the returned record and
    // CompilerError(), because many failures set only the second.
    ErrorRecord r = ReadIlBlockInto(block, stream, Context(), Labels());
    if (result != nullptr) *result = r;
    return block;
  }
  // Reads a block that must compile, and lists it.
  std::string Listing(const BlockImage& image, uint32_t* length = nullptr) {
    IlBlock* block = Read(image);
    // An EXPECT, so that a failing case still returns its listing and the mismatch shows next to
    // the error code.
    EXPECT_FALSE(CompilerError().IsSet()) << "code " << CompilerError().code << " argument "
                                          << CompilerError().argument1;
    if (length != nullptr) *length = block->Length();
    return Disassemble(*block, names);
  }

  testing::TestDatabase db;
  std::unique_ptr<ProgramStore> active;  // the running program's store, when a test needs one
  std::unique_ptr<ProgramStore> store = std::make_unique<ProgramStore>();
  // Refers to the store, the active store and the database, and is declared after them so that it
  // is destroyed first.
  std::unique_ptr<StoreCompileBinding> binding;
  // As a member it is taken before the constructor body and released after the destructor body, so
  // registering and unregistering the compile state both happen under the lock.
  CompileLock lock;
  DisassemblyNames names;
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<std::unique_ptr<IlBlock>> blocks;
};

// ---- Golden listings ---------------------------------------------------------------------------------------

struct GoldenCase {
  const char* what;
  uint16_t opcode;
  std::vector<Rec> operands;
  // The test supplies the "   2: " in front. A case that compiles to two instructions has to carry
  // the offset of its second line itself, as "   4: " in the restore cases.
  const char* listing;  // of the instruction (between the header and the closing END)
};

// Compiles each case as a block of its own and compares the whole listing, so a wrong operand,
// type or word count shows up as text. Accumulators absent from the record but present in the
// listing are what operand completion added.
TEST_F(IlBlockTest, CompletesAndTypesEachInstructionAsTheTablesSay) {
  // The operand's type picks the instruction: opcode 56 becomes ADD.I with I1 and ADD.R with R1.
  // For opcode 194 the first operand is the operator's opcode and the second serves for its type:
  // {56, R1} restores into R2 and adds with ADD.R, and the variable R1 does not appear in the
  // code.
  const GoldenCase cases[] = {
      {"edge on A", 13, {}, "EDGE.R 0, A, cell0"},
      {"AND on I", 31, {Var(kI1)}, "AND I, I1, I"},
      {"NOT of I", 40, {}, "NOT I, I"},
      {"shift replaces the first operand", 42, {Var(kI2), DIntK(3)}, "SHL I, #3, I"},
      {"ADD DInt", 56, {Var(kI1)}, "ADD.I I, I1, I"},
      {"ADD DReal", 56, {Var(kR1)}, "ADD.R R, R1, R"},
      {"SUB of a constant", 58, {DIntK(2)}, "SUB.I I, #2, I"},
      {"LD Bool", 137, {Var(kB1)}, "LD.B B1, A, 0"},
      {"LD DInt", 137, {Var(kI1)}, "LD.I I1, I, 0"},
      {"LD DReal", 137, {Var(kR1)}, "LD.R R1, R, 0"},
      {"LD counter goes to I", 137, {Var(kC1)}, "LD.B C1, I, 0"},
      {"ST DInt", 142, {Var(kI2)}, "ST.I I2, I, 0"},
      {"STN DInt", 145, {Var(kI2)}, "STN.I I2, I, 0"},
      {"STN Bool", 145, {Var(kB2)}, "STN.B B2, A, 0"},
      {"LDN DReal", 233, {Var(kR2)}, "LDN.R R2, R, 0"},
      {"AND Bool", 146, {Var(kB1)}, "AND.B A, B1, A"},
      {"OR DInt", 150, {Var(kI1)}, "OR.I A, I1, A"},
      {"NOT A", 158, {}, "NOT.B A, 0, 0"},
      {"EQ DInt", 159, {Var(kI1)}, "CEQ.I I, I1, A"},
      {"GT DReal", 165, {Var(kR1)}, "CGT.R R, R1, A"},
      {"push and load DInt", 191, {Var(kI2)}, "PUSHLD.I I, I2, I"},
      {"restore and ADD DInt", 194, {DIntK(56), Var(kI1)}, "POP.I I2\n   4: ADD.I I2, I, I"},
      {"restore and ADD DReal", 194, {DIntK(56), Var(kR1)}, "POP.R R2\n   4: ADD.R R2, R, R"},
      {"restore and AND DInt", 194, {DIntK(146), Var(kI1)}, "POP.I I2\n   4: AND.I I2, A, A"},
      {"restore and EQ DInt", 194, {DIntK(159), Var(kI1)}, "POP.I I2\n   4: CEQ.I I2, I, A"},
      {"restore and EQ DReal", 194, {DIntK(159), Var(kR1)}, "POP.R R2\n   4: CEQ.R R2, R, A"},
      {"restore and SIN DReal", 194, {DIntK(197), Var(kR1)}, "POP.R R2\n   4: SIN.R R, R, R"},
      {"restore Bool", 194, {DIntK(145), Var(kB1)}, "POP.B A2\n   4: AND.B A2, A, A"},
      {"SIN DInt", 197, {Var(kI1)}, "SIN.I I1, R, 0"},
      {"SQRT DReal", 215, {Var(kR1)}, "SQRT.R R1, R, 0"},
      {"ABS DInt", 227, {Var(kI1)}, "ABS.I I1, I, 0"},
      {"ABS DReal", 227, {Var(kR1)}, "ABS.R R1, R, 0"},
      {"ATAN2 DInt", 223, {Var(kI1)}, "ATAN2.I I1, I, R"},
      {"ATAN2 DReal", 223, {Var(kR1)}, "ATAN2.R R1, R, R"},
      {"EXPT DInt", 225, {Var(kI1)}, "EXPT.I I1, I, I"},
      {"EXPT DReal", 225, {Var(kR2)}, "EXPT.R R2, R, R"},
      {"PUSH DInt", 245, {}, "PUSH.I I, 0, 0"},
      {"POP DReal", 249, {}, "POP.R2 R"},
      {"convert I to R", 250, {}, "CVTU.IR I, R"},
      {"to Bool", 254, {}, "TOBOOL.I A, I"},
      {"string equal", 260, {Var(kS1), Var(kS1)}, "SEQ S1, S1, A"},
      {"string length", 268, {Var(kS1)}, "LEN S1, I"},
      {"string to DReal", 271, {Var(kS1)}, "STOR S1, R"},
      {"jump on A", 179, {IlLabel(1)}, "JMPC A, IL1"},
      {"base instruction", 65, {Var(kI1), Var(kI2)}, "MOV.I I1, I2"},
  };
  uint16_t number = 10;
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.what);
    BlockImage image;
    // The remainder keeps the id within the four block slots, for example 10 % 4 = 2. Ids repeat
    // after four cases, which works because the slots are released after each one.
    image.Begin(number, number % 4);
    // Written by hand because Op takes an initializer list and the operands of a case are in a
    // vector.
    image.Raw(Rec().U16(c.opcode).U16(static_cast<uint16_t>(c.operands.size())));
    for (const Rec& r : c.operands) image.Raw(r);
    image.End();
    uint32_t length = 0;
    char end[16];
    // The closing END comes right after the instruction: for opcode 56 at word 2 + 4 = 6, printed
    // as "   6: END". The "   0: END" at the top is the block header, whose first word is 0 and so
    // lists like an END.
    std::snprintf(end, sizeof(end), "%4u: END\n", 2 + FileWords(c.opcode));
    const std::string expected = std::string("   0: END\n   2: ") + c.listing + "\n" + end;
    EXPECT_EQ(Listing(image, &length), expected);
    EXPECT_EQ(length, BlockWords({c.opcode}));
    // A fresh store for the next block id.
    Labels().Release();
    ASSERT_TRUE(Labels().ResizeLabels(4));
    ASSERT_TRUE(Labels().ResizeIlLabels(3));
    // The label slots have just been allocated again, so their names must be registered for the
    // present addresses, or a jump could list without its label name.
    names.AddLabelSlots(Labels().GetLabelSlot(0), Labels().GetLabelCount(), "L");
    names.AddLabelSlots(Labels().GetIlLabelSlot(0), Labels().GetIlLabelCount(), "IL");
    ++number;
  }
}

// Pins the word layout of a block: words 0 and 1 are 0 and the block number, words 2 to 5 the ADD,
// words 6 and 7 the closing pair of zeros. The slot of the block id receives the address of word
// 2, the first instruction, and the end address is that of the last word.
TEST_F(IlBlockTest, OneInstructionBlockEndsWithEndAndRegistersWordTwo) {
  IlBlock* block = Read(BlockImage().Begin(7, 2).Op(56, {Var(kI1)}).End());
  ASSERT_FALSE(CompilerError().IsSet());
  EXPECT_EQ(block->GetBlockNumber(), 7u);
  EXPECT_EQ(block->GetBlockId(), 2u);
  ASSERT_EQ(block->Length(), BlockWords({56}));
  EXPECT_EQ(block->Word(0), 0u);
  EXPECT_EQ(block->Word(1), 7u);
  EXPECT_EQ(block->Word(6), 0u);
  EXPECT_EQ(block->Word(7), 0u);
  EXPECT_EQ(*Labels().GetLabelSlot(2), reinterpret_cast<CodeWord>(block->Code() + 2));
  EXPECT_EQ(block->GetEndAddress(), block->Code() + 7);
}

// Labels take no words of their own, so the instructions follow each other at 2, 6 and 10. Label 2
// stands at word 2 and its slot holds the address of word 0; label 0 stands at word 6 and gets
// word 4. Label 1 is never placed and its slot stays 0. A block id's slot, in contrast, holds the
// address of word 2 itself.
TEST_F(IlBlockTest, LabelsPointTwoWordsBeforeTheirPosition) {
  // A label at the start (position 2), and one behind an element read whose access code comes first.
  IlBlock* block = Read(BlockImage()
                            .Begin(3, 0)
                            .LabelHere(2)
                            .Op(137, {Var(kI1)})
                            .LabelHere(0)
                            .Op(56, {Var(kI2)})
                            .Op(179, {IlLabel(2)})
                            .End());
  ASSERT_FALSE(CompilerError().IsSet()) << CompilerError().code;
  EXPECT_EQ(Disassemble(*block, names),
            "   0: END\n"
            "   2: LD.I I1, I, 0\n"
            "   6: ADD.I I, I2, I\n"
            "  10: JMPC A, IL2\n"
            "  13: END\n");
  EXPECT_EQ(block->Length(), BlockWords({137, 56, 179}));
  EXPECT_EQ(*Labels().GetIlLabelSlot(2), reinterpret_cast<CodeWord>(block->Code() + 0));
  EXPECT_EQ(*Labels().GetIlLabelSlot(0), reinterpret_cast<CodeWord>(block->Code() + 4));
  EXPECT_EQ(*Labels().GetIlLabelSlot(1), 0u);
}

// The bit travels through the temporary tB0, and its type decides the instruction: I1 is a DInt,
// yet the load becomes LD.B. Each access adds 4 words, so the closing END is at 18, where the two
// instructions alone would put it at 10. That is why the length is not compared with BlockWords
// here.
TEST_F(IlBlockTest, ElementOperandsGetTheirAccessCodeAroundTheInstruction) {
  // I3 is not an array; use the counter's members and a bit of I1 instead: the bit is read before the
  // instruction (input), written after it (output).
  IlBlock* block = Read(BlockImage()
                            .Begin(1, 1)
                            .Op(137, {testing::BitOf(Var(kI1), DIntK(4))})
                            .Op(142, {testing::BitOf(Var(kI2), Var(kI3))})
                            .End());
  ASSERT_FALSE(CompilerError().IsSet()) << CompilerError().code;
  EXPECT_EQ(Disassemble(*block, names),
            "   0: END\n"
            "   2: GETBIT I1, #4, tB0\n"
            "   6: LD.B tB0, A, 0\n"
            "  10: ST.B tB0, A, 0\n"
            "  14: SETBIT I2, I3, tB0\n"
            "  18: END\n");
}

// ---- Failures ----------------------------------------------------------------------------------------------

struct FailureCase {
  // One record that must fail, with the error expected from it. The second argument is the block
  // number; the first is mostly the opcode or the id at fault. -1 means that the value is not
  // reported, as with a wrong start token, where even the number following it is left out.
  const char* what;
  BlockImage image;
  uint32_t module;
  int32_t code;
  int32_t argument1;
  int32_t argument2;
  bool inResult;  // the reader's own failure (also returned), else only in the compiler error record
};

TEST_F(IlBlockTest, FailuresCarryTheirCodeAndArguments) {
  // All 26 operands are really present, so the record is well formed and only their number makes
  // it fail.
  Rec tooMany = Rec().U16(56).U16(26);
  for (int i = 0; i < 26; ++i) tooMany.Add(Var(kI1));
  // 25 operands are accepted as a record, but a string compare also needs the accumulator as its
  // result, and completion finds no place for it. The failure is the same code 72 as for 26
  // operands, reached one step later.
  Rec stringsFull = Rec().U16(260).U16(25);
  for (int i = 0; i < 25; ++i) stringsFull.Add(Var(kS1));
  // Ids 0 to 4 against three IL label slots. The fifth record is reported, by its id 4, and only
  // in the compiler error record, while a single label with id 3 is also returned by the reader.
  BlockImage tooManyLabels;
  tooManyLabels.Begin(9, 1);
  for (uint16_t i = 0; i < 5; ++i) tooManyLabels.LabelHere(i);
  tooManyLabels.End();

  // With code 62 the first argument can be the typed opcode instead of the one in the record: 138
  // with a DInt is reported as 139, 143 as 144, and a restored 56 on a Bool as 57. Keep this in
  // mind when adding a case, as the other codes here show the opcode from the record or the
  // restored operator.
  const FailureCase cases[] = {
      {"wrong start token", BlockImage().Raw(Rec().U16(0xFF12).U16(1).U16(0).U16(0)).End(), kModuleProgramBuilder,
       157, -1, -1, true},
      {"block id without a slot", BlockImage().Begin(4, 9).Op(58, {Var(kI1)}).End(), kModuleProgramBuilder, 70, 9,
       4, true},
      {"label id without a slot", BlockImage().Begin(5, 1).LabelHere(3).Op(58, {Var(kI1)}).End(),
       kModuleProgramBuilder, 70, 3, 5, true},
      {"same label twice", BlockImage().Begin(6, 1).LabelHere(1).LabelHere(1).End(), kModuleProgramBuilder, 70, 1,
       6, true},
      {"more label records than slots", tooManyLabels, kModuleProgramBuilder, 70, 4, 9, false},
      {"LD with two operands", BlockImage().Begin(8, 1).Op(137, {Var(kI1), Var(kI2)}).End(),
       kModuleProgramBuilder, 61, 137, 8, false},
      {"NOT with an operand", BlockImage().Begin(8, 1).Op(40, {Var(kI1)}).End(), kModuleProgramBuilder, 61, 40, 8,
       false},
      {"AND of a DReal", BlockImage().Begin(8, 1).Op(31, {Var(kR1)}).End(), kModuleProgramBuilder, 60, 31, 8,
       false},
      {"store into a String", BlockImage().Begin(8, 1).Op(142, {Var(kS1)}).End(), kModuleProgramBuilder, 60, 142,
       8, false},
      {"inverted store into a counter", BlockImage().Begin(8, 1).Op(145, {Var(kC1)}).End(),
       kModuleProgramBuilder, 60, 145, 8, false},
      {"LD of a timer", BlockImage().Begin(8, 1).Op(137, {Var(kT1)}).End(), kModuleProgramBuilder, 61, 137, 8,
       false},
      {"push of a String", BlockImage().Begin(8, 1).Op(191, {Var(kS1)}).End(), kModuleProgramBuilder, 61, 191, 8,
       false},
      {"ATAN2 without its operand", BlockImage().Begin(8, 1).Op(223, {}).End(), kModuleProgramBuilder, 61, 223, 8,
       false},
      {"string compare of a label", BlockImage().Begin(8, 1).Op(260, {IlLabel(0)}).End(), kModuleProgramBuilder,
       60, 260, 8, false},
      {"EXPT of a label", BlockImage().Begin(8, 1).Op(225, {IlLabel(1)}).End(), kModuleProgramBuilder, 60, 225, 8,
       false},
      {"LD.I form of a DInt into the DReal load", BlockImage().Begin(8, 1).Op(138, {Var(kI1)}).End(),
       kModuleProgramBuilder, 62, 139, 8, false},
      {"ST.I form of a DInt through the DReal store", BlockImage().Begin(8, 1).Op(143, {Var(kI1)}).End(),
       kModuleProgramBuilder, 62, 144, 8, false},
      {"shift of a label", BlockImage().Begin(8, 1).Op(42, {IlLabel(0)}).End(), kModuleProgramBuilder, 60, 42, 8,
       false},
      {"restore with a String marker", BlockImage().Begin(8, 1).Op(194, {DIntK(56), Var(kS1)}).End(),
       kModuleProgramBuilder, 60, 194, 8, false},
      {"restore with an edge operator", BlockImage().Begin(8, 1).Op(194, {DIntK(13), Var(kI1)}).End(),
       kModuleProgramBuilder, 68, 13, 8, false},
      {"restore of a DReal operator on Bools", BlockImage().Begin(8, 1).Op(194, {DIntK(56), Var(kB1)}).End(),
       kModuleProgramBuilder, 62, 57, 8, false},
      {"restore of a function that writes a DReal into I",
       BlockImage().Begin(8, 1).Op(194, {DIntK(197), Var(kI1)}).End(), kModuleProgramBuilder, 62, 197, 8, false},
      {"restore with an opcode out of range", BlockImage().Begin(8, 1).Op(194, {DIntK(70000), Var(kI1)}).End(),
       kModuleProgramBuilder, 68, 70000, 8, false},
      {"opcode without a length", BlockImage().Begin(8, 1).Op(140, {}).End(), kModuleRungCodeGen, 68, 140, 8,
       false},
      {"26 operands", BlockImage().Begin(8, 1).Raw(tooMany).End(), kModuleProgramBuilder, 72, 56, 8, false},
      {"no room for the accumulator", BlockImage().Begin(8, 1).Raw(stringsFull).End(), kModuleProgramBuilder, 72,
       260, 8, false},
      {"record cut short", BlockImage().Begin(8, 1).Raw(Rec().U16(56).U16(1)), kModuleRungCodeGen, 85, 56, 8,
       false},
      {"no end token", BlockImage().Begin(8, 1).Op(58, {Var(kI1)}), kModuleProgramBuilder, 85, -1, 8, false},
      {"call record without a function-block host",
       BlockImage().Begin(8, 1).Raw(Rec().U16(255).U32(1).U16(0).U16(1).U16(0).U16(7)).End(),
       kModuleProgramBuilder, 161, 0, 8, false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Nearly every case uses block id 1, which would fail with code 70 as placed twice if the
    // slots kept their contents.
    Labels().Release();
    ASSERT_TRUE(Labels().ResizeLabels(4));
    ASSERT_TRUE(Labels().ResizeIlLabels(3));
    ErrorRecord result;
    Read(c.image, &result);
    const ErrorRecord& e = CompilerError();
    ASSERT_TRUE(e.IsSet());
    EXPECT_EQ(e.module, c.module);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.argument1, c.argument1);
    EXPECT_EQ(e.argument2, c.argument2);
    // A clean return value does not mean that the block compiled. For cases with inResult false
    // the reader returns no error, and the failure is found only in CompilerError().
    EXPECT_EQ(result.IsSet() != 0, c.inResult);
    if (c.inResult) {
      EXPECT_EQ(result.code, c.code);
    }
  }
}

// The ids clash although the block numbers differ. The error names the shared id 3 and then number
// 2, the block that came second.
TEST_F(IlBlockTest, BlockIdPlacedTwiceFailsTheSecondBlock) {
  Read(BlockImage().Begin(1, 3).Op(58, {Var(kI1)}).End());
  ASSERT_FALSE(CompilerError().IsSet());
  ErrorRecord result;
  Read(BlockImage().Begin(2, 3).Op(58, {Var(kI1)}).End(), &result);
  ASSERT_TRUE(result.IsSet());
  EXPECT_EQ(result.code, 70);
  EXPECT_EQ(result.argument1, 3);
  EXPECT_EQ(result.argument2, 2);
}

// Goes through the three ways a block gets its store and context: no host, the incoming store, the
// active store, and last a context set on the block beforehand. Each read needs a binding for the
// same store it reads into, so the binding is changed along with the reader function.
TEST_F(IlBlockTest, ReadsIntoTheHostsActiveOrIncomingStore) {
  // Without a registered host there is no store to read into.
  SetProgramStoreHost(nullptr);
  std::vector<uint8_t> image = BlockImage().Begin(1, 0).Op(58, {Var(kI1)}).End().Bytes();
  {
    MemStreamBuf buffer(image.data(), image.size());
    ipstream stream(&buffer);
    std::unique_ptr<IlBlock> block(new IlBlock());
    ErrorRecord r = ReadIlBlock(block.get(), stream);
    EXPECT_TRUE(r.IsSet());
    EXPECT_EQ(r.code, kErrorOwnText);
  }
  ProgramStoreHost host;
  SetProgramStoreHost(&host);
  auto activeStore = std::make_unique<ProgramStore>();
  ASSERT_TRUE(activeStore->GetLabelTable().ResizeLabels(2));
  // Ownership moves into the host on the next line, so the raw pointer is kept for the checks.
  ProgramStore* activeRaw = activeStore.get();
  host.SetActiveStore(std::move(activeStore));
  auto incomingStore = std::make_unique<ProgramStore>();
  ASSERT_TRUE(incomingStore->GetLabelTable().ResizeLabels(2));
  ProgramStore* incomingRaw = incomingStore.get();
  host.SetIncomingStore(std::move(incomingStore));
  // The incoming store is the one compiled into, and the active store is passed as the running
  // program, in the place where the fixture passes its own `active`.
  StoreCompileBinding incomingBinding(*incomingRaw, activeRaw, &*db);
  SetCompileBinding(&incomingBinding);
  {
    MemStreamBuf buffer(image.data(), image.size());
    ipstream stream(&buffer);
    std::unique_ptr<IlBlock> block(new IlBlock());
    ErrorRecord r = ReadIlBlockIncoming(block.get(), stream);
    ASSERT_FALSE(r.IsSet());
    ASSERT_FALSE(CompilerError().IsSet());
    EXPECT_EQ(*incomingRaw->GetLabelTable().GetLabelSlot(0), reinterpret_cast<CodeWord>(block->Code() + 2));
    // Reading the incoming program must leave the labels of the running one untouched.
    EXPECT_EQ(*activeRaw->GetLabelTable().GetLabelSlot(0), 0u);
    // The accumulators are the incoming store's.
    EXPECT_EQ(block->Word(3), reinterpret_cast<CodeWord>(&incomingRaw->GetLogicContext().dintAccumulator));
  }
  StoreCompileBinding activeBinding(*activeRaw, nullptr, &*db);
  SetCompileBinding(&activeBinding);
  activeRaw->InstallCodeHeap();
  {
    MemStreamBuf buffer(image.data(), image.size());
    ipstream stream(&buffer);
    std::unique_ptr<IlBlock> block(new IlBlock());
    ErrorRecord r = ReadIlBlock(block.get(), stream);
    ASSERT_FALSE(r.IsSet());
    EXPECT_EQ(*activeRaw->GetLabelTable().GetLabelSlot(0), reinterpret_cast<CodeWord>(block->Code() + 2));
    EXPECT_EQ(block->Word(3), reinterpret_cast<CodeWord>(&activeRaw->GetLogicContext().dintAccumulator));
  }
  // The next block has id 2, which needs a third slot; the store was given two.
  ASSERT_TRUE(activeRaw->GetLabelTable().ResizeLabels(3));
  {
    // A context given to the block by the loader is kept.
    std::vector<uint8_t> second = BlockImage().Begin(2, 2).Op(58, {Var(kI1)}).End().Bytes();
    MemStreamBuf buffer(second.data(), second.size());
    ipstream stream(&buffer);
    std::unique_ptr<IlBlock> block(new IlBlock());
    // The context belongs to the fixture's store, not to the active store the block is read into.
    // Word 3, the first operand of the instruction at word 2, shows which of the two accumulators
    // was compiled in.
    block->SetLogicContext(&Context());
    ASSERT_FALSE(ReadIlBlock(block.get(), stream).IsSet());
    EXPECT_EQ(block->Word(3), reinterpret_cast<CodeWord>(&Context().dintAccumulator));
  }
  // The host and both bindings are locals of this test, so the fixture's binding is registered
  // again and the host removed before they go. The fixture's code heap is installed again for the
  // same return to the starting state.
  SetCompileBinding(binding.get());
  host.TakeIncomingStore();
  SetProgramStoreHost(nullptr);
  store->InstallCodeHeap();
}

// ---- User function-block call records ----------------------------------------------------------------------

class IlUdfbTest : public IlBlockTest {
 protected:
  // The host is a member of this class and is destroyed before the base fixture's blocks and
  // store. Unregistering it in the destructor makes sure that nothing torn down later finds a dead
  // host.
  IlUdfbTest() { SetCallEntryHost(&host); }
  ~IlUdfbTest() override { SetCallEntryHost(nullptr); }

  // A call record for descriptor `id` with the cell keys and units (call entry ids, each with one operand),
  // followed by the call instruction 259 through label 1.
  static Rec CallRecord(uint32_t id, std::initializer_list<uint32_t> keys, std::initializer_list<uint16_t> units,
                        uint16_t opcode = 259) {
    // Layout: token 255, u32 descriptor id, the key count and u32 keys, the unit count and the
    // units. Each unit is a 0, its call entry id, an operand count of 1 and the operand I1.
    Rec r;
    r.U16(255).U32(id).U16(static_cast<uint16_t>(keys.size()));
    for (uint32_t k : keys) r.U32(k);
    r.U16(static_cast<uint16_t>(units.size()));
    for (uint16_t u : units) r.U16(0).U16(u).U16(1).Add(Var(kI1));
    r.U16(opcode);
    // The call names its descriptor by the same id as the record before it. For another opcode
    // only the bare token is written, without operand count, which is enough for the case that
    // fails on opcode 0.
    if (opcode == 259) r.U16(2).Add(Label(1)).Add(DIntK(static_cast<int32_t>(id)));
    return r;
  }

  FakeCallHost host;
};

// Follows one record into three places: the descriptor in the store's unit list, the targets
// loaded by the host, and the call instruction, in which the descriptor id has been replaced by
// the addresses of the cell and unit tables.
TEST_F(IlUdfbTest, RegistersTheDescriptorAndCompilesTheCall) {
  IlBlock* block = Read(BlockImage().Begin(2, 0).Raw(CallRecord(0x1234, {5, 6}, {9, 11})).End());
  ASSERT_FALSE(CompilerError().IsSet()) << CompilerError().code;
  EXPECT_EQ(block->GetUdfbId(), 0x1234u);
  CallDescriptor* d = store->GetUnitList()->Find(0x1234);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetId(), 0x1234u);
  // Two keys and two units give counts of 3, because entries start at index 1. Key 6, the second
  // key, is therefore found at index 2, and so is call entry 11.
  ASSERT_EQ(d->GetCellCount(), 3u);
  ASSERT_EQ(d->GetUnitCount(), 3u);
  EXPECT_EQ(d->FindCellIndex(6), 2u);
  ASSERT_NE(d->GetCell(1), nullptr);
  // No program is running here, so the cell is new and starts at 0.
  EXPECT_EQ(*d->GetCell(1), 0u);
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(*d->GetUnitSlot(1), host.calls[0].get());
  EXPECT_EQ(*d->GetUnitSlot(2), host.calls[1].get());
  EXPECT_EQ(d->FindUnitIndex(11), 2u);
  ASSERT_EQ(host.flagged.size(), 2u);
  EXPECT_EQ(host.flagged[0].second, 1u);
  // The operand was bound as the address of the variable I1, not as its value.
  EXPECT_EQ(host.calls[0]->bound, std::vector<CodeWord>{reinterpret_cast<CodeWord>(&Get<DIntVariable>(kI1))});
  // The tables exist only after the record has been read, so their names can't be registered in
  // the fixture.
  names.Add(d->GetCellTable(), "cells");
  names.Add(d->GetUnitTable(), "units");
  EXPECT_EQ(Disassemble(*block, names),
            "   0: END\n"
            "   2: UDFB L1, cells, units\n"
            "   6: END\n");
  EXPECT_EQ(block->Length(), BlockWords({259}));
}

// On a reload a cell keeps its storage if the running descriptor of the same id has its key, so
// its value carries over. The match goes by key and not by position: key 6 is at index 1 in the
// running descriptor and at index 2 in the new one.
TEST_F(IlUdfbTest, ReloadTakesOverTheCellsOfTheRunningDescriptor) {
  // The running program's descriptor 7 holds cell keys 5 and 6.
  active = std::make_unique<ProgramStore>();
  uint32_t running5 = 55;
  auto* old = new CallDescriptor();
  ASSERT_TRUE(old->ResizeCells(3));
  // Only key 6 receives this cell, so key 5 of the new descriptor must end up with a different
  // one.
  ASSERT_TRUE(old->SetCell(1, 6, &running5));
  bool isNew = false;
  ASSERT_TRUE(active->GetUnitList()->Register(7, old, &isNew));
  store->InstallCodeHeap();
  // The fixture's binding was made while `active` was null and knows no running program, so it has
  // to be replaced before the block is read.
  binding = std::make_unique<StoreCompileBinding>(*store, active.get(), &*db);
  SetCompileBinding(binding.get());

  Read(BlockImage().Begin(2, 0).Raw(CallRecord(7, {5, 6}, {})).End());
  ASSERT_FALSE(CompilerError().IsSet()) << CompilerError().code;
  CallDescriptor* d = store->GetUnitList()->Find(7);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->GetCell(1), &running5);
  EXPECT_EQ(d->GetCell(2), &running5);
}

// The second record brings one more key, yet the descriptor keeps 2 cells, index 0 and key 5,
// where a replacement would have 3. It has no units; a repeated record with units is a failure,
// tested below.
TEST_F(IlUdfbTest, SecondRecordOfAnIdKeepsTheFirstDescriptor) {
  Read(BlockImage().Begin(2, 0).Raw(CallRecord(7, {5}, {9})).Raw(CallRecord(7, {5, 6}, {})).End());
  ASSERT_FALSE(CompilerError().IsSet()) << CompilerError().code;
  EXPECT_EQ(store->GetUnitList()->Count(), 1u);
  EXPECT_EQ(store->GetUnitList()->Find(7)->GetCellCount(), 2u);
  EXPECT_EQ(host.calls.size(), 1u);
}

TEST_F(IlUdfbTest, FailuresOfTheRecordBecome161) {
  struct Case {
    const char* what;
    Rec record;
  };
  // The record gives two operands to a call that takes one in FakeCallHost.
  Rec badOperands = Rec().U16(255).U32(3).U16(0).U16(1).U16(0).U16(9).U16(2).Add(Var(kI1)).Add(Var(kI2));
  badOperands.U16(259).U16(2).Add(Label(1)).Add(DIntK(3));
  // Descriptors registered by one case stay in the store for the next, so each case uses an id of
  // its own. Only the last one repeats its id, on purpose.
  const Case cases[] = {
      {"unknown call entry", CallRecord(1, {}, {0xDEAD})},
      {"parameters do not fit", badOperands},
      {"opcode 0 after the record", CallRecord(2, {}, {}, 0)},
      {"units under an id already registered", Rec(CallRecord(4, {}, {})).Add(CallRecord(4, {}, {9}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Labels().Release();
    ASSERT_TRUE(Labels().ResizeLabels(4));
    // Whatever went wrong inside the record, the outcome is the same code 161 with 0 and the block
    // number, so the cases differ only in their trace name.
    Read(BlockImage().Begin(12, 0).Raw(c.record).End());
    ASSERT_TRUE(CompilerError().IsSet());
    EXPECT_EQ(CompilerError().code, 161);
    EXPECT_EQ(CompilerError().argument1, 0);
    EXPECT_EQ(CompilerError().argument2, 12);
  }
}

// ---- Running IL code ---------------------------------------------------------------------------------------

class IlRunTest : public IlBlockTest {
 protected:
  IlRunTest() { services.watchdogFlag = &watchdog; }

  // Skips the test when an instruction it needs is not built yet.
  bool Have(std::initializer_list<uint32_t> opcodes) {
    // Expects typed opcodes, not those of the record: a DInt load is written as 137 in the image
    // but looked up as 138, and a DInt store as 143 instead of 142.
    for (uint32_t op : opcodes) {
      if (GetFamilyInstruction(op) == nullptr) return false;
    }
    return true;
  }
  uint32_t Run(IlBlock* block) {
    // The end address belongs to the block, so it is set before every run. Execution starts at
    // word 2 because words 0 and 1 are the header, and its leading 0 reads as an END.
    Context().endAddress = block->GetEndAddress();
    return RunLogic(services, Context(), block->Code() + 2, 1);
  }

  std::atomic<uint32_t> watchdog{0};
  InterpreterServices services;
};

TEST_F(IlRunTest, ArithmeticThroughTheAccumulator) {
  if (!Have({138, 143, 56, 60})) GTEST_SKIP() << "load, store or arithmetic instructions not built";
  // I3 := (I1 + 5) * I2
  IlBlock* block = Read(BlockImage()
                            .Begin(1, 0)
                            .Op(137, {Var(kI1)})
                            .Op(56, {DIntK(5)})
                            .Op(60, {Var(kI2)})
                            .Op(142, {Var(kI3)})
                            .End());
  ASSERT_FALSE(CompilerError().IsSet()) << CompilerError().code;
  // Worked out: (1 + 5) * 2 = 12, (-5 + 5) * 7 = 0 and (10 + 5) * -3 = -45. The block is compiled
  // once and run three times, which works because its operands are addresses of the variables.
  const int32_t cases[][3] = {{1, 2, 12}, {-5, 7, 0}, {10, -3, -45}};
  for (const auto& c : cases) {
    Get<DIntVariable>(kI1).SetValue(c[0]);
    Get<DIntVariable>(kI2).SetValue(c[1]);
    EXPECT_EQ(Run(block), LogicResult::kEnd);
    EXPECT_EQ(Get<DIntVariable>(kI3).GetValue(), c[2]) << c[0] << " " << c[1];
  }
}

TEST_F(IlRunTest, ComparisonAndConditionalJump) {
  if (!Have({138, 143, 166, 179})) GTEST_SKIP() << "load, store, comparison or jump instructions not built";
  // IF I1 > 10 THEN I3 := 2 ELSE I3 := 1
  IlBlock* block = Read(BlockImage()
                            .Begin(1, 0)
                            .Op(137, {Var(kI1)})
                            .Op(165, {DIntK(10)})
                            .Op(179, {IlLabel(0)})
                            .Op(137, {DIntK(1)})
                            .Op(142, {Var(kI3)})
                            .Op(8, {IlLabel(1)})
                            .LabelHere(0)
                            .Op(137, {DIntK(2)})
                            .Op(142, {Var(kI3)})
                            .LabelHere(1)
                            .End());
  ASSERT_FALSE(CompilerError().IsSet()) << CompilerError().code;
  // 10 and 11 are the two sides of the limit: the comparison is strict, so 10 still takes the ELSE
  // part.
  for (auto [i1, expected] : {std::pair{11, 2}, {10, 1}, {-4, 1}, {100, 2}}) {
    Get<DIntVariable>(kI1).SetValue(i1);
    EXPECT_EQ(Run(block), LogicResult::kEnd);
    EXPECT_EQ(Get<DIntVariable>(kI3).GetValue(), expected) << i1;
  }
}

TEST_F(IlRunTest, BooleanLogicIntoACoilVariable) {
  if (!Have({137, 142, 146, 152})) GTEST_SKIP() << "Bool load, store or Boolean instructions not built";
  // B3 := B1 AND NOT B2 ... written as LD B1, ANDN B2, ST B3
  IlBlock* block = Read(
      BlockImage().Begin(1, 0).Op(137, {Var(kB1)}).Op(148, {Var(kB2)}).Op(142, {Var(kB3)}).End());
  ASSERT_FALSE(CompilerError().IsSet()) << CompilerError().code;
  // Covers the full truth table; only B1 = 1 with B2 = 0 may set B3.
  for (int b1 = 0; b1 < 2; ++b1) {
    for (int b2 = 0; b2 < 2; ++b2) {
      Get<BoolVariable>(kB1).SetValue(b1);
      Get<BoolVariable>(kB2).SetValue(b2);
      EXPECT_EQ(Run(block), LogicResult::kEnd);
      EXPECT_EQ(Get<BoolVariable>(kB3).GetValue(), static_cast<uint32_t>(b1 && !b2)) << b1 << b2;
    }
  }
}

TEST_F(IlRunTest, NestedExpressionRestoresTheSavedValue) {
  if (!Have({138, 143, 56, 192, 195})) GTEST_SKIP() << "save-stack instructions not built";
  // I3 := I1 + (I2 + 1): LD I1; ADD( I2; ADD 1; ); ST I3
  IlBlock* block = Read(BlockImage()
                            .Begin(1, 0)
                            .Op(137, {Var(kI1)})
                            .Op(191, {Var(kI2)})
                            .Op(56, {DIntK(1)})
                            .Op(194, {DIntK(56), Var(kI1)})
                            .Op(142, {Var(kI3)})
                            .End());
  ASSERT_FALSE(CompilerError().IsSet()) << CompilerError().code;
  Get<DIntVariable>(kI1).SetValue(40);
  Get<DIntVariable>(kI2).SetValue(1);
  EXPECT_EQ(Run(block), LogicResult::kEnd);
  EXPECT_EQ(Get<DIntVariable>(kI3).GetValue(), 42);
}

}  // namespace il_block_test
}  // namespace control
