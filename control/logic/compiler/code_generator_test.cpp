// Operand resolution and code generation, shown as listings of the compiled code.
//
// Each golden listing was checked by hand against the design's tables; next to it the block length is
// checked against the word counts of the listed instructions taken from the hand-written length table
// (kWords below), so a wrong length in the production table cannot hide behind its own listing.
#include "control/logic/compiler/code_generator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/logic/compiler/compiler_test_support.h"
#include "platform/thread/thread.h"

namespace control {
namespace {

using testing::BitOf;
using testing::ByteOf;
using testing::DIntK;
using testing::DRealK;
using testing::Elem;
using testing::Elem2;
using testing::FakeCall;
using testing::IlLabel;
using testing::Label;
using testing::Member;
using testing::NamedDIntK;
using testing::NamedDRealK;
using testing::Rec;
using testing::Var;
using testing::WordOf;
using namespace testing::sample;

// Words of the instructions used below, from the design's length table.
uint32_t Words(std::initializer_list<uint32_t> opcodes) {
  // Each length counts the opcode word and the operand words behind it. A plain coil (15) is 2
  // words, a comparison (19) 3 and an edge contact (13) 4: opcode, edge id, variable and cell.
  // Opcodes are the numbers written into the block, so a typed form such as 20 or 57 needs its own
  // entry.
  uint32_t total = 2;  // the block header
  for (uint32_t op : opcodes) {
    switch (op) {
      case 10: case 94: case 134:
        total += 1; break;
      case 0: case 1: case 5: case 6: case 7: case 8: case 9: case 11: case 12: case 15: case 16: case 17:
      case 18: case 50: case 95: case 136: case 239:
        total += 2; break;
      case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 28: case 29: case 30:
      case 40: case 41: case 65: case 66: case 67: case 68: case 69: case 90: case 91: case 92: case 111:
      case 113: case 119: case 123: case 125: case 127: case 128: case 129: case 252: case 258: case 268: case 270:
        total += 3; break;
      case 13: case 14: case 31: case 32: case 33: case 42: case 43: case 56: case 57: case 58: case 59:
      case 60: case 61: case 62: case 63: case 64: case 72: case 73: case 74: case 75: case 76: case 77:
      case 78: case 79: case 82: case 85: case 86: case 130: case 131: case 132: case 256: case 259: case 261:
        total += 4; break;
      case 101: case 105: case 106: case 107: case 108: case 109: case 110: case 267:
        total += 5; break;
      case 100: case 269:
        total += 6; break;
      default:
        // An opcode without an entry fails the test and adds nothing to the total. A test that
        // uses a new opcode must therefore add its length here, counted by hand and not read from
        // the production table.
        ADD_FAILURE() << "no hand length for " << op;
    }
  }
  return total;
}

// Holds one sample program and the rung under test. The code words of block_ are addresses of
// variables and labels owned by p_, so p_ is declared first and destroyed last.
class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::AddSampleVariables(p_);
    block_ = p_.NewRung();
  }

  // Compiles and answers the listing after the header line.
  std::string Listing() {
    // The header is 13 characters long and must be present, because substr throws when its start
    // lies past the end of the text. What remains starts with the instruction at word 2.
    std::string text = p_.List(*block_);
    const std::string header = "   0: RUNG 0\n";
    EXPECT_EQ(text.substr(0, header.size()), header);
    return text.substr(header.size());
  }
  // Compiles into the current block_, which grows behind whatever it already holds. A second case
  // in the same test must therefore take a new rung first, or its listing would not start at word
  // 2. The expected length includes the 2 header words.
  void ExpectCompiled(uint32_t opcode, std::initializer_list<Rec> operands, const std::string& listing,
                      uint32_t words) {
    // A failed ASSERT leaves this helper but not the test that called it, so later cases of the
    // same test still run. The streamed code shows why the instruction was refused.
    ASSERT_TRUE(p_.Compile(*block_, opcode, operands)) << CompilerError().code;
    EXPECT_EQ(Listing(), listing);
    EXPECT_EQ(block_->Length(), words);
  }
  // Runs the generator on operand words made here (for the opcodes that the compiler emits itself and
  // that no instruction record may name).
  int32_t GenerateDirect(uint32_t opcode, std::initializer_list<uint16_t> ids) {
    // Does by hand what compilation does around the generator: a fresh rung, an empty error
    // record, and the instruction's words opened at word 2, right behind the header. The generator
    // writes into reserved words, so the insertion has to come first.
    block_ = p_.NewRung();
    CompilerError().Clear();
    EXPECT_TRUE(block_->InsertWords(2, FileInstructionLength(opcode)));
    // The braces zero the whole array, so positions past the given ids hold 0. The list must not
    // be longer than kMaxOperands, because the loop does not check it.
    CodeWord operands[kMaxOperands] = {};
    int32_t count = 0;
    for (uint16_t id : ids) operands[count++] = reinterpret_cast<CodeWord>(p_.GetVariable(id));
    // The constructor does all the work and the object is dropped at once. Success or failure
    // shows only in the error record, which is why that record is cleared above and read below,
    // with 0 standing for no error.
    BaseCodeGenerator(block_.get(), 2, opcode, count, operands, 0, nullptr, nullptr);
    return CompilerError().IsSet() ? CompilerError().code : 0;
  }

  testing::TestProgram p_;
  std::unique_ptr<CodeBlock> block_;
};

// ---- Conversions inserted by the generator ------------------------------------------------------------

TEST_F(GeneratorTest, ComparisonOfDIntWithDRealConvertsTheDIntFirst) {
  // One DReal side makes the whole comparison DReal. The 3-word conversion goes in at word 2 and
  // pushes the comparison to word 5, where opcode 20 replaces 19. The length is 2 + 3 + 3 = 8.
  ExpectCompiled(19, {Var(kI1), Var(kR1)},
                 "   2: CVT.IR I1, tR0\n"
                 "   5: EQ.R tR0, R1\n",
                 Words({90, 20}));
}

TEST_F(GeneratorTest, ComparisonOfTwoDIntsNeedsNoConversion) {
  // With two DInts the file opcode is kept as it is, and the block is 2 + 3 = 5 words long.
  ExpectCompiled(27, {Var(kI1), Var(kI2)}, "   2: GT.I I1, I2\n", Words({27}));
}

TEST_F(GeneratorTest, EveryComparisonTakesItsDRealFormWhenEitherSideIsDReal) {
  // In these pairs the DReal form has the number right after the DInt form (19 and 20, 21 and 22),
  // which is why the expected length can be taken from opcode + 1. Here the right side is the
  // DInt, so the temporary must replace the second operand and leave the first alone.
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {19, "EQ.R"}, {21, "NE.R"}, {23, "LE.R"}, {25, "LT.R"}, {27, "GT.R"}, {29, "GE.R"}};
  for (const auto& [opcode, name] : cases) {
    block_ = p_.NewRung();
    ExpectCompiled(opcode, {Var(kR1), Var(kI2)},
                   "   2: CVT.IR I2, tR0\n"
                   "   5: " + name + " R1, tR0\n",
                   Words({90, opcode + 1}));
  }
}

TEST_F(GeneratorTest, AddOfDIntsIntoADRealConvertsTheResult) {
  // The inputs alone choose the form: two DInts give ADD.I even though the target is DReal. The
  // sum goes to tI0, and the conversion stands right behind the 4-word add, at 2 + 4 = 6.
  ExpectCompiled(56, {Var(kI1), Var(kI2), Var(kR1)},
                 "   2: ADD.I I1, I2, tI0\n"
                 "   6: CVT.IR tI0, R1\n",
                 Words({56, 90}));
}

TEST_F(GeneratorTest, AddOfMixedInputsIntoADIntConvertsInputAndResult) {
  // Input and result each need a temporary within one instruction, so the result must not reuse
  // tR0: I1 goes to tR0 and the sum to tR1. The words run 2 + 3 = 5, 5 + 4 = 9, and the block ends
  // at 12.
  ExpectCompiled(56, {Var(kR1), Var(kI1), Var(kI2)},
                 "   2: CVT.IR I1, tR0\n"
                 "   5: ADD.R R1, tR0, tR1\n"
                 "   9: CVT.RI tR1, I2\n",
                 Words({90, 57, 91}));
}

TEST_F(GeneratorTest, MultiplyAndDivideChooseTheirFormByTheInputs) {
  // Only I1 has the wrong type here. The target is already DReal, so MUL.R names it directly and
  // nothing is inserted behind the instruction.
  ExpectCompiled(60, {Var(kI1), Var(kR1), Var(kR2)},
                 "   2: CVT.IR I1, tR0\n"
                 "   5: MUL.R tR0, R1, R2\n",
                 Words({90, 61}));
  block_ = p_.NewRung();
  // Two DReal inputs keep the division DReal although the target is DInt. The quotient is
  // converted afterwards, rather than the inputs beforehand.
  ExpectCompiled(62, {Var(kR1), Var(kR2), Var(kI1)},
                 "   2: DIV.R R1, R2, tR0\n"
                 "   6: CVT.RI tR0, I1\n",
                 Words({63, 91}));
}

TEST_F(GeneratorTest, ModuloWorksOnDIntsOnly) {
  // Modulo has no DReal form to switch to, so the conversion runs the other way: a DReal input is
  // brought down to DInt and the DInt remainder is converted back for R2. Temporaries are numbered
  // per type, hence tI0 and then tI1.
  ExpectCompiled(64, {Var(kR1), Var(kI1), Var(kR2)},
                 "   2: CVT.RI R1, tI0\n"
                 "   5: MOD.I tI0, I1, tI1\n"
                 "   9: CVT.IR tI1, R2\n",
                 Words({91, 64, 90}));
}

TEST_F(GeneratorTest, DateAndTimeArithmeticTakesTheDateTimeFirst) {
  // The file opcode 56 becomes 130, and the operands are swapped where needed so that DT comes
  // first. This case and the next give the same code from opposite orders. Two TM operands select
  // 132 instead, and a subtraction (58) selects 131.
  ExpectCompiled(56, {Var(kTM), Var(kDT), Var(kDT2)}, "   2: ADD.DT DT, TM, DU\n", Words({130}));
  block_ = p_.NewRung();
  ExpectCompiled(56, {Var(kDT), Var(kTM), Var(kDT2)}, "   2: ADD.DT DT, TM, DU\n", Words({130}));
  block_ = p_.NewRung();
  ExpectCompiled(58, {Var(kDT), Var(kDT2), Var(kTM)}, "   2: SUB.DT DT, DU, TM\n", Words({131}));
  block_ = p_.NewRung();
  ExpectCompiled(56, {Var(kTM), Var(kTM2), Var(kTM)}, "   2: ADD.T TM, TN, TM\n", Words({132}));
}

TEST_F(GeneratorTest, MovesChooseTheirFormByTheTypePair) {
  struct Case {
    uint16_t source;
    uint16_t destination;
    std::string name;  // empty: refused with 62
  };
  // The pair is ordered: DInt to DReal is CVT.IR, while DReal to DInt is MOV.RI. Arrays must also
  // agree in size, so IA to IB compiles but kIA to kIA12 is refused. Pairs whose type has no move
  // of its own, such as two Bools or two timers, become ASSIGN.
  const std::vector<Case> cases = {
      {kI1, kI2, "MOV.I"},     {kR1, kR2, "MOV.R"},      {kBA, kBB, "MOV.BA"},     {kIA, kIA10, "MOV.IA"},
      {kRA, kRA3, "MOV.RA"},   {kS1, kS2, "MOV.S"},      {kI1, kR1, "CVT.IR"},     {kR1, kI1, "MOV.RI"},
      {kIA, kS1, "MOV.IA.S"},  {kS1, kIA, "MOV.S.IA"},   {kB1, kB2, "ASSIGN"},     {kT1, kT2, "ASSIGN"},
      {kDT, kDT2, "ASSIGN"},   {kI1, kB1, ""},           {kB1, kI1, ""},           {kIA, kIA12, ""},
      {kDT, kTM, ""},          {kBA, kIA, ""},
  };
  for (const Case& c : cases) {
    block_ = p_.NewRung();
    // Refused cases leave their error in the shared record, so it is cleared before the next
    // compilation is judged.
    CompilerError().Clear();
    bool ok = p_.Compile(*block_, 65, {Var(c.source), Var(c.destination)});
    if (c.name.empty()) {
      EXPECT_FALSE(ok) << c.source << " -> " << c.destination;
      EXPECT_EQ(CompilerError().code, 62);
      EXPECT_EQ(CompilerError().argument1, 65);
      continue;
    }
    ASSERT_TRUE(ok) << c.source << " -> " << c.destination;
    // The accepted forms all take 3 words, whichever opcode was chosen, so the length of file
    // opcode 65 serves for each of them.
    EXPECT_EQ(block_->Length(), Words({65}));
    const std::string listing = Listing();
    // The prefix "   2: " is 6 characters, so the search for a space starts at the mnemonic and
    // stops right behind it. For "   2: MOV.I I1, I2" it finds 11 and compares "   2: MOV.I".
    // Comparing the full mnemonic keeps MOV.I from matching MOV.IA.
    EXPECT_EQ(listing.substr(0, listing.find(' ', 6)), "   2: " + c.name) << listing;
  }
}

TEST_F(GeneratorTest, BoolToBoolMoveLeavesAForcedDestinationAlone) {
  // The move is compiled as a whole-variable assignment, whose Bool store honours the force.
  ASSERT_TRUE(p_.Compile(*block_, 65, {Var(kB1), Var(kB2)}));
  EXPECT_EQ(block_->Word(2), op::kAssign);
  // Operand words hold the addresses of variables, the source at word 3 and the destination at
  // word 4. The casts are valid because B1 and B2 are Bool variables; another class at these words
  // would be read through the wrong type.
  auto* source = reinterpret_cast<BoolVariable*>(block_->Word(3));
  auto* destination = reinterpret_cast<BoolVariable*>(block_->Word(4));
  source->SetValue(1);
  destination->SetForced(0);
  // The source is 1 and the destination is forced to 0, so this assignment must leave value 0 and
  // flag 1. The same assignment after ClearForce stores the 1, which shows that the force alone
  // held it back.
  destination->AssignFrom(*source);
  EXPECT_EQ(destination->GetValue(), 0u);
  EXPECT_EQ(destination->GetForcedFlag(), 1u);
  destination->ClearForce();
  destination->AssignFrom(*source);
  EXPECT_EQ(destination->GetValue(), 1u);
  EXPECT_EQ(destination->GetForcedFlag(), 0u);
}

// ---- Element access before and after the instruction ---------------------------------------------------

TEST_F(GeneratorTest, ElementInputIsReadBeforeTheInstruction) {
  // The index is a variable, so the element is known only at run time and is fetched into tI0
  // first. The 4-word read stands at word 2 and the comparison follows at word 6.
  ExpectCompiled(19, {Elem(Var(kIA), Var(kIX)), Var(kI1)},
                 "   2: GETEL.I IA, IX, tI0\n"
                 "   6: EQ.I tI0, I1\n",
                 Words({74, 19}));
}

TEST_F(GeneratorTest, ElementOutputIsWrittenAfterTheInstruction) {
  // The move writes a temporary of the element's type, and the store follows it at 2 + 3 = 5. In
  // the other order the element would receive whatever the temporary held before.
  ExpectCompiled(65, {Var(kI1), Elem(Var(kIA), Var(kIX))},
                 "   2: MOV.I I1, tI0\n"
                 "   5: SETEL.I IA, IX, tI0\n",
                 Words({65, 75}));
}

// The text instructions' numbers: a position read from an element is fetched before the instruction, a
// length or a number written into an element is stored after it.
TEST_F(GeneratorTest, TextInstructionsReadTheirPositionsAndWriteTheirNumbersThroughElements) {
  // The element is the last operand, yet it is an input: opcode 267 writes only its first operand.
  // Its read therefore goes in front of MID, while the last operand of LEN below is an output and
  // is stored behind it.
  ExpectCompiled(267, {Var(kS2), Var(kS1), Var(kI1), Elem(Var(kIA), Var(kIX))},
                 "   2: GETEL.I IA, IX, tI0\n"
                 "   6: MID S2, S1, I1, tI0\n",
                 Words({74, 267}));
  block_ = p_.NewRung();
  ExpectCompiled(268, {Var(kS1), Elem(Var(kIA), Var(kIX))},
                 "   2: LEN S1, tI0\n"
                 "   5: SETEL.I IA, IX, tI0\n",
                 Words({268, 75}));
  block_ = p_.NewRung();
  ExpectCompiled(270, {Var(kS1), Elem(Var(kIA), Var(kIX))},
                 "   2: STOI S1, tI0\n"
                 "   5: SETEL.I IA, IX, tI0\n",
                 Words({270, 75}));
}

TEST_F(GeneratorTest, ConstantIndexesNameTheElementWithoutCode) {
  // Constant indexes are settled while compiling, so the move names IA[5] and M2[1,2] directly and
  // stays 3 words long.
  ExpectCompiled(65, {Elem(Var(kIA), DIntK(5)), Elem2(Var(kM2), DIntK(1), DIntK(2))}, "   2: MOV.I IA[5], M2[1,2]\n",
                 Words({65}));
  // The indexes were used up while resolving the operands, so no constant objects were made for
  // the block to own.
  EXPECT_EQ(block_->OwnedCount(), 0);
}

TEST_F(GeneratorTest, ElementsOnBothSidesWithConversionsKeepTheirOrder) {
  // The order is element reads, input conversion, the add, result conversion, element write. The
  // reads take tI0 and tR0, so the converted input gets tR1 and the sum tR2, and the value for the
  // store travels in tI1. The words run 2, 6, 10, 13, 17, 20, and the block ends at 24.
  ExpectCompiled(56, {Elem(Var(kIA), Var(kIX)), Elem(Var(kRA), Var(kIX)), Elem(Var(kIA), Var(kI1))},
                 "   2: GETEL.I IA, IX, tI0\n"
                 "   6: GETEL.R RA, IX, tR0\n"
                 "  10: CVT.IR tI0, tR1\n"
                 "  13: ADD.R tR1, tR0, tR2\n"
                 "  17: CVT.RI tR2, tI1\n"
                 "  20: SETEL.I IA, I1, tI1\n",
                 Words({74, 76, 90, 57, 91, 75}));
}

TEST_F(GeneratorTest, TwoDimensionalElementWithOneConstantIndex) {
  // A single variable index is enough to need access code. The constant index then has to be an
  // operand of GETEL2 and becomes an object owned by the block, hence the count of 1 below.
  ExpectCompiled(65, {Elem2(Var(kM2), Var(kIX), DIntK(1)), Var(kI1)},
                 "   2: GETEL2.I M2, IX, #1, tI0\n"
                 "   7: MOV.I tI0, I1\n",
                 Words({107, 65}));
  EXPECT_EQ(block_->OwnedCount(), 1);
  block_ = p_.NewRung();
  // The move takes the DReal form (66) from its source, with tR0 standing in for the element. The
  // indexes keep their order in the store, the constant first here.
  ExpectCompiled(65, {Var(kR1), Elem2(Var(kRA2), DIntK(0), Var(kIX))},
                 "   2: MOV.R R1, tR0\n"
                 "   5: SETEL2.R RM, #0, IX, tR0\n",
                 Words({66, 110}));
}

TEST_F(GeneratorTest, BitByteAndWordReferences) {
  // A contact needs a Bool, so the bit is first read into tB0. Unlike a constant element index, a
  // constant bit number still costs a 4-word access instruction, since a bit inside a DInt has no
  // variable of its own to name.
  ExpectCompiled(11, {BitOf(Var(kI1), DIntK(4))},
                 "   2: GETBIT I1, #4, tB0\n"
                 "   6: CONTACT tB0\n",
                 Words({78, 11}));
  block_ = p_.NewRung();
  // The byte value travels in a DInt temporary. The base is a whole array, so the array form of
  // the store (85) is chosen.
  ExpectCompiled(65, {Var(kI1), ByteOf(Var(kIA), Var(kIX))},
                 "   2: MOV.I I1, tI0\n"
                 "   5: SETBYTE.A IA, IX, tI0\n",
                 Words({65, 85}));
  block_ = p_.NewRung();
  ExpectCompiled(65, {WordOf(Var(kI1), DIntK(1)), Var(kI2)},
                 "   2: GETWORD I1, #1, tI0\n"
                 "   6: MOV.I tI0, I2\n",
                 Words({86, 65}));
}

TEST_F(GeneratorTest, MembersNameTheMemberCell) {
  // A member is named directly by its operand word, so neither side needs access code or a
  // temporary and the length is that of a plain move.
  ExpectCompiled(65, {Member(Var(kT1), 0, "PT"), Member(Var(kC1), 1, "CV")}, "   2: MOV.I T1.PT, C1.CV\n",
                 Words({65}));
}

TEST_F(GeneratorTest, NestedIndexesAreAlwaysRead) {
  // IA[IB[IX]] := I1: the inner index is read (after the instruction, before the outer write).
  ExpectCompiled(65, {Var(kI1), Elem(Var(kIA), Elem(Var(kIA10), Var(kIX)))},
                 "   2: MOV.I I1, tI1\n"
                 "   5: GETEL.I IB, IX, tI0\n"
                 "   9: SETEL.I IA, tI0, tI1\n",
                 Words({65, 74, 75}));
}

// ---- Power restore -----------------------------------------------------------------------------------

TEST_F(GeneratorTest, CoilAtTheEndGetsNoPowerRestore) {
  // The coil writes B1 itself, so no write-back follows that would need power, and the block is 2
  // + 2 = 4 words long.
  ExpectCompiled(15, {Var(kB1)}, "   2: COIL B1\n", Words({15}));
}

TEST_F(GeneratorTest, CoilWithElementOutputRestoresPowerForTheWriteBack) {
  // A plain coil also writes its operand when the rung has no power. The store behind it must then
  // run as well, or the element would keep its old value, so the 1-word POWER stands between the
  // two.
  ExpectCompiled(15, {Elem(Var(kBA), Var(kIX))},
                 "   2: COIL tB0\n"
                 "   4: POWER\n"
                 "   5: SETEL.B BA, IX, tB0\n",
                 Words({15, 94, 73}));
}

TEST_F(GeneratorTest, PowerRestoreFollowsOnlyTheCoilsThatWriteWithoutPower) {
  struct Case {
    uint32_t fileOpcode;
    std::string expected;
  };
  // 16 and 102 write their operand with or without power, so POWER precedes the bit store. 17 and
  // 104 change their operand only when powered. Without power their temporary holds nothing worth
  // storing, so the store has to stay dependent on power.
  const std::vector<Case> cases = {
      {16, "   2: COIL.N tB0\n   4: POWER\n   5: SETBIT I1, #3, tB0\n"},
      {102, "   2: COIL tB0\n   4: POWER\n   5: SETBIT I1, #3, tB0\n"},
      {17, "   2: COIL.S tB0\n   4: SETBIT I1, #3, tB0\n"},
      {104, "   2: COIL.R tB0\n   4: SETBIT I1, #3, tB0\n"},
  };
  for (const Case& c : cases) {
    block_ = p_.NewRung();
    ASSERT_TRUE(p_.Compile(*block_, c.fileOpcode, {BitOf(Var(kI1), DIntK(3))})) << c.fileOpcode;
    EXPECT_EQ(Listing(), c.expected) << c.fileOpcode;
  }
}

TEST_F(GeneratorTest, FusedBranchCoilsRestorePowerToo) {
  ASSERT_TRUE(p_.Compile(*block_, 5, {}));
  // The constant index names BA[1] directly, so this coil has no write-back and gets no POWER. The
  // next coil has a variable index and gets both, although it is fused with a branch step.
  ASSERT_TRUE(p_.Compile(*block_, 113, {Elem(Var(kBA), DIntK(1))}));
  ASSERT_TRUE(p_.Compile(*block_, 125, {Elem(Var(kBA), Var(kIX))}));
  EXPECT_EQ(Listing(),
            "   2: BR.OPEN br0\n"
            "   4: BO.COIL br1, BA[1]\n"
            "   7: BNC.COIL br1, tB0\n"
            "  10: POWER\n"
            "  11: SETEL.B BA, IX, tB0\n");
  EXPECT_EQ(block_->Length(), Words({5, 113, 125, 94, 73}));
}

// ---- Ladder structure ----------------------------------------------------------------------------------

TEST_F(GeneratorTest, BranchesUseNestedCells) {
  // The nesting depth is kept between calls, so the order of these lines matters. 5 opens br0 and
  // 111 opens br1; 6 moves on within br1 and 119 closes it; 123 then closes br0.
  ASSERT_TRUE(p_.Compile(*block_, 5, {}));
  ASSERT_TRUE(p_.Compile(*block_, 111, {Var(kB1)}));
  ASSERT_TRUE(p_.Compile(*block_, 6, {}));
  ASSERT_TRUE(p_.Compile(*block_, 119, {Var(kB2)}));
  ASSERT_TRUE(p_.Compile(*block_, 123, {Var(kB1)}));
  ASSERT_TRUE(p_.Compile(*block_, 15, {Var(kB2)}));
  EXPECT_EQ(Listing(),
            "   2: BR.OPEN br0\n"
            "   4: BO.CONTACT br1, B1\n"
            "   7: BR.NEXT br1\n"
            "   9: BC.CONTACT br1, B2\n"
            "  12: BNC.CONTACT br0, B1\n"
            "  15: COIL B2\n");
  // Two opens met two closes, so the depth is back at 0. A rung that ended with a branch open
  // would leave a higher count here.
  EXPECT_EQ(BranchDepth(), 0);
}

TEST_F(GeneratorTest, ReturnIsUnconditionalOnlyAsTheFirstInstruction) {
  // The position decides the form, not the record's opcode: 10 at word 2 is listed as RET, and 134
  // behind it as RET.IF. Both take 1 word, so the length of 4 cannot tell them apart and the
  // listing has to.
  ASSERT_TRUE(p_.Compile(*block_, 10, {}));
  ASSERT_TRUE(p_.Compile(*block_, 134, {}));
  EXPECT_EQ(Listing(),
            "   2: RET\n"
            "   3: RET.IF\n");
  EXPECT_EQ(block_->Length(), Words({134, 10}));
}

TEST_F(GeneratorTest, JumpsAndCallsNameLabelSlots) {
  ASSERT_TRUE(p_.Compile(*block_, 8, {Label(2)}));
  ASSERT_TRUE(p_.Compile(*block_, 9, {Label(0)}));
  ASSERT_TRUE(p_.Compile(*block_, 136, {Label(3)}));
  ASSERT_TRUE(p_.Compile(*block_, 239, {IlLabel(1)}));
  EXPECT_EQ(Listing(),
            "   2: JMPL L2\n"
            "   4: CALL L0\n"
            "   6: CALLB L3\n"
            "   8: EDGE.IL IL1\n");
  // The operand word is the address of the label's slot in the program's table, not the label id.
  // The table must therefore stay in place as long as the block is used.
  EXPECT_EQ(block_->Word(3), reinterpret_cast<CodeWord>(&p_.labels[2]));
}

TEST_F(GeneratorTest, EdgeContactsGetTheirOwnCellsOrTheirPartnersCell) {
  // The partner stands in another rung (a running contact that an edit recompiles).
  std::unique_ptr<CodeBlock> running = p_.NewRung();
  ASSERT_TRUE(p_.Compile(*running, 13, {Var(kB2)}, 7));
  // The pointer found is to the opcode word of the edge instruction, so partner[3] is its cell
  // word: opcode, edge id, variable, cell.
  CodeWord* partner = running->FindEdgeInstruction(7);
  ASSERT_NE(partner, nullptr);
  ASSERT_TRUE(p_.Compile(*block_, 13, {Var(kB1)}, 5));
  ASSERT_TRUE(p_.Compile(*block_, 14, {Var(kB2)}, 6));
  // Passing the partner makes the new contact share the running contact's cell, so the edge state
  // carries over to the recompiled rung. The two contacts above have no partner and get cells of
  // their own.
  ASSERT_TRUE(p_.Compile(*block_, 13, {Var(kB2)}, 7, nullptr, partner));
  EXPECT_EQ(Listing(),
            "   2: EDGE.R 5, B1, cell0\n"
            "   6: EDGE.F 6, B2, cell1\n"
            "  10: EDGE.R 7, B2, cell2\n");
  // The contacts start at words 2, 6 and 10, so their cells are words 5, 9 and 13. The listing
  // calls the partner's cell cell2 although it was made first: cells are numbered there as they
  // appear.
  EXPECT_EQ(block_->Word(13), partner[3]);
  EXPECT_NE(block_->Word(5), block_->Word(9));
  EXPECT_NE(block_->Word(5), partner[3]);
  // A new cell must start at 0, since leftover contents would be taken for an earlier state of the
  // contact.
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(block_->Word(5)), 0u);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(block_->Word(9)), 0u);
}

TEST_F(GeneratorTest, BodyEdgesAndCallsAreNumberedByTheLightContextCounters) {
  FakeCall call(3, {true});
  p_.names.Add(&call, "call");
  // These forms carry a number in place of a cell address. Rising and falling edges share one
  // counter and get 1 and 2, while calls count separately from 1.
  ASSERT_TRUE(p_.Compile(*block_, 256, {Var(kB1)}, 5));
  ASSERT_TRUE(p_.Compile(*block_, 257, {Var(kB2)}, 6));
  ASSERT_TRUE(p_.Compile(*block_, 258, {Var(kI1)}, 0, &call));
  EXPECT_EQ(Listing(),
            "   2: EDGE.R# 5, B1, 1\n"
            "   6: EDGE.F# 6, B2, 2\n"
            "  10: CFB# call, 1\n");
  // The counters hold the next number to hand out: 3 after two edges and 2 after one call.
  EXPECT_EQ(p_.edgeCount, 3u);
  EXPECT_EQ(p_.callCount, 2u);
}

TEST_F(GeneratorTest, FunctionBlockCallsBindTheirOperandsAndKeepAccessCodeAroundTheCall) {
  // Parameter 0 is an output, parameter 1 an input: the input's read comes first whatever the order.
  FakeCall call(3, {false, true});
  p_.names.Add(&call, "call");
  // The call's own parameter list gives the directions here, not the opcode. Operand 1 is an input
  // and is read at word 2; operand 0 is an output and is stored behind the call. CFB itself is 2
  // words, since the operands are handed to the call object and not written into the block.
  ASSERT_TRUE(p_.Compile(*block_, 95, {Elem(Var(kIA), Var(kIX)), Elem(Var(kRA), Var(kIX))}, 0, &call));
  EXPECT_EQ(Listing(),
            "   2: GETEL.R RA, IX, tR0\n"
            "   6: CFB call\n"
            "   8: SETEL.I IA, IX, tI0\n");
  EXPECT_EQ(block_->Length(), Words({76, 95, 75}));
  ASSERT_EQ(call.bound.size(), 2u);
  // The call is bound to the temporaries, not to the array elements. The access code around the
  // call moves the values between the two.
  EXPECT_EQ(call.bound[0], reinterpret_cast<CodeWord>(DIntTemp(0)));
  EXPECT_EQ(call.bound[1], reinterpret_cast<CodeWord>(DRealTemp(0)));
}

TEST_F(GeneratorTest, UserFunctionBlockCallNamesTheDescriptorTables) {
  auto* descriptor = new CallDescriptor();
  bool isNew = false;
  ASSERT_TRUE(p_.units.Register(77, descriptor, &isNew));
  ASSERT_TRUE(descriptor->ResizeCells(2));
  ASSERT_TRUE(descriptor->ResizeUnits(1));
  p_.names.Add(descriptor->GetCellTable(), "cells77");
  p_.names.Add(descriptor->GetUnitTable(), "units77");
  ASSERT_TRUE(p_.Compile(*block_, 259, {Label(3), DIntK(77)}));
  // No descriptor is registered under 78. That is not an error: the call compiles and both table
  // words stay 0.
  ASSERT_TRUE(p_.Compile(*block_, 259, {Label(1), DIntK(78)}));
  EXPECT_EQ(Listing(),
            "   2: UDFB L3, cells77, units77\n"
            "   6: UDFB L1, 0, 0\n");
  EXPECT_EQ(block_->Length(), Words({259, 259}));
}

TEST_F(GeneratorTest, ConstantsBecomeOwnedObjectsAndNamedConstantsSkipTheirNames) {
  // The name in a named constant's record has to be read past, or the next operand would be
  // decoded from the middle of the text. The block owns one object for each of the two constants.
  ExpectCompiled(56, {NamedDIntK(7, "Seven"), DIntK(-3), Var(kI1)}, "   2: ADD.I #7, #-3, I1\n", Words({56}));
  EXPECT_EQ(block_->OwnedCount(), 2);
  block_ = p_.NewRung();
  // 2.5 and -0.125 are exact in binary floating point, so the listed text does not depend on
  // rounding.
  ExpectCompiled(60, {NamedDRealK(2.5, "Rate"), DRealK(-0.125), Var(kR1)}, "   2: MUL.R #2.5, #-0.125, R1\n",
                 Words({60}));
}

TEST_F(GeneratorTest, PassedThroughInstructionsKeepTheirOperands) {
  // The operands stay in record order and need no typed form. The words run 2, 6 and 9, and the
  // block ends at 15.
  ASSERT_TRUE(p_.Compile(*block_, 261, {Var(kS1), Var(kS1), Var(kS2)}));
  ASSERT_TRUE(p_.Compile(*block_, 268, {Var(kS1), Var(kI1)}));
  ASSERT_TRUE(p_.Compile(*block_, 269, {Var(kS1), Var(kS1), Var(kS2), Var(kI1), Var(kI2)}));
  EXPECT_EQ(Listing(),
            "   2: CONCAT S1, S1, S2\n"
            "   6: LEN S1, I1\n"
            "   9: REPLACE S1, S1, S2, I1, I2\n");
  EXPECT_EQ(block_->Length(), Words({261, 268, 269}));
}

TEST_F(GeneratorTest, BitwiseAndBlockInstructions) {
  // File opcode 31 becomes 33 for an array with a scalar and 32 for two arrays, and 40 becomes 41
  // for arrays. The shift keeps 42 because its source is a scalar. The expected length uses these
  // chosen forms: 2 + 4 + 4 + 3 + 4 + 6 + 5 + 2 = 30.
  ASSERT_TRUE(p_.Compile(*block_, 31, {Var(kIA), Var(kI1), Var(kIA10)}));
  ASSERT_TRUE(p_.Compile(*block_, 31, {Var(kIA), Var(kIA10), Var(kIA)}));
  ASSERT_TRUE(p_.Compile(*block_, 40, {Var(kIA), Var(kIA10)}));
  ASSERT_TRUE(p_.Compile(*block_, 42, {Var(kI1), DIntK(3), Var(kI2)}));
  ASSERT_TRUE(p_.Compile(*block_, 100, {Var(kIA), Var(kI1), Var(kI2), Var(kI3), Var(kIA10)}));
  ASSERT_TRUE(p_.Compile(*block_, 101, {DIntK(0), Var(kI1), Var(kI2), Var(kIA)}));
  ASSERT_TRUE(p_.Compile(*block_, 50, {Var(kT1)}));
  EXPECT_EQ(Listing(),
            "   2: AND.AS IA, I1, IB\n"
            "   6: AND.AA IA, IB, IA\n"
            "  10: NOT.A IA, IB\n"
            "  13: SHL I1, #3, I2\n"
            "  17: BLKCPY IA, I1, I2, I3, IB\n"
            "  23: FILL #0, I1, I2, IA\n"
            "  28: TON T1\n");
  EXPECT_EQ(block_->Length(), Words({33, 32, 41, 42, 100, 101, 50}));
}

// ---- Error codes ---------------------------------------------------------------------------------------

TEST_F(GeneratorTest, ErrorCodesOfOperandsAndGeneration) {
  struct Case {
    const char* what;
    uint32_t opcode;
    std::vector<Rec> operands;
    int32_t code;
    uint32_t reported = 0;  // the opcode the record names when a typed form was already chosen
  };
  std::vector<Rec> many(26, Var(kI1));
  // 25 records are still within the limit on records. The label takes more than one entry in the
  // operand list, so it is the label that carries the list past 25, which tests the second limit
  // on its own.
  std::vector<Rec> labelOverflow(24, Var(kS1));
  labelOverflow.push_back(Label(0));
  // Where several checks could fail, the expected code also fixes which one comes first. Codes 60
  // to 62 concern the operands of the instruction itself. Codes from 70 up come from resolving a
  // reference, such as a label id, an index or a member, before the instruction is built.
  const std::vector<Case> cases = {
      {"contact on a DInt", 11, {Var(kI1)}, 60},
      {"coil without operand", 15, {}, 60},
      {"comparison with three operands", 19, {Var(kI1), Var(kI2), Var(kI3)}, 61},
      {"comparison of a Bool", 19, {Var(kB1), Var(kI1)}, 60},
      {"jump to a variable", 8, {Var(kI1)}, 60},
      {"jump with an extra operand", 8, {Label(0), Var(kI1)}, 61},
      {"return with an operand", 10, {Var(kI1)}, 61},
      {"fused contact on a DInt", 111, {Var(kI1)}, 61},
      {"timer instruction on a counter", 50, {Var(kC1)}, 60},
      {"counter instruction on a timer", 53, {Var(kT1)}, 60},
      {"and with unequal types", 31, {Var(kI1), Var(kI2), Var(kIA)}, 62},
      {"and with an array second", 31, {Var(kI1), Var(kIA), Var(kI2)}, 60},
      {"and of DReals", 31, {Var(kR1), Var(kR2), Var(kR1)}, 60},
      {"and of arrays of other sizes", 31, {Var(kIA), Var(kIA10), Var(kIA12)}, 62, 32},
      {"not of a DReal", 40, {Var(kR1), Var(kR1)}, 60},
      {"shift of arrays of other sizes", 42, {Var(kIA), Var(kI1), Var(kIA12)}, 62, 43},
      {"add into a Bool", 56, {Var(kI1), Var(kI2), Var(kB1)}, 60},
      {"multiply a Bool", 60, {Var(kB1), Var(kI2), Var(kI1)}, 60},
      {"move between arrays of other sizes", 65, {Var(kIA), Var(kIA12)}, 62},
      {"block copy from a DReal array", 100, {Var(kRA), Var(kI1), Var(kI2), Var(kI3), Var(kIA)}, 60},
      {"fill of a DReal array", 101, {Var(kI1), Var(kI1), Var(kI2), Var(kRA)}, 60},
      {"udfb call with a DReal id", 259, {Label(0), DRealK(1.0)}, 60},
      {"opcode without a length", 71, {}, 68},
      {"opcode without a direction", 135, {Var(kI1)}, 68},
      {"opcode only the IL generator knows", 260, {Var(kS1), Var(kS2), Var(kB1)}, 68},
      {"label id equal to the label count", 8, {Label(4)}, 70},
      {"IL label out of range", 239, {IlLabel(2)}, 70},
      {"constant index past the end", 65, {Elem(Var(kIA), DIntK(10)), Var(kI1)}, 73},
      {"negative constant index", 65, {Elem(Var(kIA), DIntK(-1)), Var(kI1)}, 73},
      {"constant 2-D index past the end", 65, {Elem2(Var(kM2), DIntK(2), DIntK(0)), Var(kI1)}, 73},
      {"member id past the members", 65, {Member(Var(kT1), 9, "X"), Var(kI1)}, 74},
      {"2-D reference with 3 dimensions", 65, {Elem2(Var(kM2), DIntK(0), DIntK(0), 3), Var(kI1)}, 90},
      {"bit of a DReal", 11, {BitOf(Var(kR1), DIntK(0))}, 60},
      {"element of a scalar", 65, {Elem(Var(kI1), Var(kIX)), Var(kI2)}, 65281},
      {"element with a DReal index", 65, {Elem(Var(kIA), DRealK(1.0)), Var(kI2)}, 65281},
      {"2-D element of a 1-D array", 65, {Elem2(Var(kIA), DIntK(0), DIntK(0)), Var(kI2)}, 65292},
      {"bit of a constant", 11, {BitOf(DIntK(3), DIntK(0))}, 65282},
      {"byte of a constant", 65, {ByteOf(DIntK(3), DIntK(0)), Var(kI1)}, 65283},
      {"word of a label", 65, {WordOf(Label(0), DIntK(0)), Var(kI1)}, 65284},
      {"output bit of a computed element", 15, {BitOf(Elem(Var(kIA), Var(kIX)), DIntK(0))}, 65282},
      {"member of a scalar", 65, {Member(Var(kI1), 0, "PT"), Var(kI2)}, 65289},
      {"function-block call without its call object", 95, {Var(kI1)}, 68},
  };
  for (const Case& c : cases) {
    // A new rung and a cleared record keep one refused case from affecting the next.
    block_ = p_.NewRung();
    CompilerError().Clear();
    // The operands are in a vector, which cannot be passed as an initializer list, so the records
    // are joined into one byte stream and given together with their count.
    Rec all;
    for (const Rec& r : c.operands) all.Add(r);
    EXPECT_FALSE(p_.CompileBytes(*block_, c.opcode, static_cast<uint16_t>(c.operands.size()), all.bytes)) << c.what;
    EXPECT_EQ(CompilerError().code, c.code) << c.what;
    // When the operands have already selected a typed form, the record names that form: 31 on two
    // arrays reports 32, and 42 on an array reports 43. Otherwise it names the file opcode.
    EXPECT_EQ(CompilerError().argument1, static_cast<int32_t>(c.reported != 0 ? c.reported : c.opcode)) << c.what;
    EXPECT_EQ(CompilerError().module, c.code == 6004 ? 6004u : kModuleRungCodeGen) << c.what;
  }
  // More than 25 operand records, and a label that would make the list pass 25 entries.
  Rec all;
  for (const Rec& r : many) all.Add(r);
  block_ = p_.NewRung();
  CompilerError().Clear();
  EXPECT_FALSE(p_.CompileBytes(*block_, 269, 26, all.bytes));
  EXPECT_EQ(CompilerError().code, 72);
  Rec withLabel;
  for (const Rec& r : labelOverflow) withLabel.Add(r);
  block_ = p_.NewRung();
  CompilerError().Clear();
  EXPECT_FALSE(p_.CompileBytes(*block_, 269, 25, withLabel.bytes));
  EXPECT_EQ(CompilerError().code, 72);
  EXPECT_EQ(CompilerError().argument1, 269);
}

TEST_F(GeneratorTest, ErrorCodesOfTheAccessAndConversionInstructions) {
  // Element, bit and conversion instructions come from the compiler itself; their checks keep a wrong
  // class from being read through another class's cells.
  EXPECT_EQ(GenerateDirect(74, {kIA, kIX, kI1}), 0);
  // Both the array and the target have the wrong type here. The answer is 60 and not 62, so the
  // array and index are checked before the target's type.
  EXPECT_EQ(GenerateDirect(74, {kRA, kIX, kR1}), 60);
  EXPECT_EQ(GenerateDirect(74, {kIA, kR1, kI1}), 60);
  EXPECT_EQ(GenerateDirect(74, {kIA, kIX, kR1}), 62);
  EXPECT_EQ(GenerateDirect(74, {kIA, kIX}), 61);
  // The two-dimensional read refuses a one-dimensional array even though the operand count and the
  // other types fit.
  EXPECT_EQ(GenerateDirect(107, {kIA, kIX, kIX, kI1}), 60);
  EXPECT_EQ(GenerateDirect(107, {kM2, kIX, kIX, kI1}), 0);
  EXPECT_EQ(GenerateDirect(78, {kI1, kIX, kB1}), 0);
  // The bit read has separate forms for a scalar (78) and an array (82), and each refuses the
  // other's operand.
  EXPECT_EQ(GenerateDirect(78, {kIA, kIX, kB1}), 60);
  EXPECT_EQ(GenerateDirect(82, {kI1, kIX, kB1}), 60);
  EXPECT_EQ(GenerateDirect(81, {kIA, kR1, kB1}), 60);
  EXPECT_EQ(GenerateDirect(90, {kI1, kR1}), 0);
  // Only the direction of the conversion is wrong. Accepting it would read a DReal cell as if it
  // held a DInt.
  EXPECT_EQ(GenerateDirect(90, {kR1, kI1}), 60);
  EXPECT_EQ(GenerateDirect(91, {kR1, kI1}), 0);
  EXPECT_EQ(GenerateDirect(91, {kI1, kI1}), 60);
  EXPECT_EQ(GenerateDirect(96, {kI1}), 0);
  EXPECT_EQ(GenerateDirect(97, {kR1}), 60);
  EXPECT_EQ(GenerateDirect(98, {kI1, kB1}), 60);
  EXPECT_EQ(GenerateDirect(252, {kI1}), 61);
}

TEST_F(GeneratorTest, BranchErrors) {
  // 25 open branches use cells br0 to br24. The next open has no cell left and fails with 66.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(p_.Compile(*block_, 5, {}));
  EXPECT_FALSE(p_.Compile(*block_, 5, {}));
  EXPECT_EQ(CompilerError().code, 66);
  block_ = p_.NewRung();  // depth back to 0
  CompilerError().Clear();
  EXPECT_FALSE(p_.Compile(*block_, 7, {}));
  EXPECT_EQ(CompilerError().code, 67);
  CompilerError().Clear();
  // A branch-next step with no branch open has no cell to name.
  EXPECT_FALSE(p_.Compile(*block_, 6, {}));
  EXPECT_EQ(CompilerError().code, 67);
  CompilerError().Clear();
  // A fused branch contact needs an open branch just as the plain step does, so it fails with the
  // same code.
  EXPECT_FALSE(p_.Compile(*block_, 117, {Var(kB1)}));
  EXPECT_EQ(CompilerError().code, 67);
}

TEST_F(GeneratorTest, TemporariesRunOutWithinOneInstruction) {
  // 13 operands of a call, each an element whose index is itself an element: 26 DInt temporaries.
  std::vector<bool> inputs(13, true);
  FakeCall call(1, inputs);
  Rec all;
  for (int i = 0; i < 13; ++i) all.Add(Elem(Var(kIA), Elem(Var(kIA10), Var(kIX))));
  // 13 operands are well below the operand limit, so the DInt temporaries are what runs out: each
  // operand needs one for the inner index and one for the outer element.
  EXPECT_FALSE(p_.CompileBytes(*block_, 95, 13, all.bytes, 0, &call));
  EXPECT_EQ(CompilerError().code, 64);
  // The next instruction starts again at index 0.
  block_ = p_.NewRung();
  CompilerError().Clear();
  ExpectCompiled(19, {Elem(Var(kIA), Var(kIX)), Var(kI1)},
                 "   2: GETEL.I IA, IX, tI0\n"
                 "   6: EQ.I tI0, I1\n",
                 Words({74, 19}));
}

TEST_F(GeneratorTest, CallErrors) {
  // Without its call object a call fails with 65534; the operands are read first by the caller's
  // target, so the generator is reached directly here.
  CodeWord operands[kMaxOperands] = {reinterpret_cast<CodeWord>(p_.GetVariable(kI1))};
  // A call takes 2 words, the opcode and the call object. Both have to be reserved before the
  // generator runs, even though it fails here.
  ASSERT_TRUE(block_->InsertWords(2, 2));
  BaseCodeGenerator(block_.get(), 2, 95, 1, operands, 0, nullptr, nullptr);
  EXPECT_EQ(CompilerError().code, kErrorNoCallObject);
  EXPECT_EQ(CompilerError().argument1, 95);
  // A call whose operands do not fit its parameters: the call's record.
  CompilerError().Clear();
  // The call has two parameters but gets one operand. The call object refuses the binding, so the
  // error carries the module of call configuration and not that of the generator.
  FakeCall call(2, {true, true});
  block_ = p_.NewRung();
  EXPECT_FALSE(p_.Compile(*block_, 95, {Var(kI1)}, 0, &call));
  EXPECT_EQ(CompilerError().module, kModuleCfbCallConfig);
}

TEST_F(GeneratorTest, AnIdThatNamesNoVariableIsALoadErrorNamingTheId) {
  // 0xFF05 lies among the form words, such as 0xFF06 for a DInt constant, but names none of them.
  // It is therefore treated as a variable id and reported in decimal as 65285.
  for (uint16_t id : {uint16_t{999}, uint16_t{0xFF05}, uint16_t{0xFFFF}}) {
    block_ = p_.NewRung();
    CompilerError().Clear();
    EXPECT_FALSE(p_.Compile(*block_, 11, {Var(id)}));
    ASSERT_TRUE(CompilerError().IsSet());
    EXPECT_EQ(CompilerError().code, kErrorOwnText);
    EXPECT_EQ(CompilerError().argument1, 11);
    // The rung name and number are added after the failure, so the full text can be checked only
    // from here on. The opcode in argument1 stays as it was.
    PlaceCompilerError(u"rung", 12);
    EXPECT_EQ(CompilerError().argument2, 12);
    EXPECT_EQ(std::u16string(CompilerError().detail),
              u"Unknown variable id " + std::u16string(id == 999 ? u"999" : id == 0xFF05 ? u"65285" : u"65535") +
                  u" in rung 12");
  }
}

TEST_F(GeneratorTest, EdgeContactWithoutACellIsALoadError) {
  // Without the arena no edge cell can be made, so the contact is refused with the allocation
  // error instead of being compiled without a cell.
  DeleteCellArena();
  EXPECT_FALSE(p_.Compile(*block_, 13, {Var(kB1)}, 4));
  EXPECT_EQ(CompilerError().code, kErrorHeapAllocation);
  EXPECT_EQ(CompilerError().argument1, 13);
}

TEST_F(GeneratorTest, TruncatedRecordsAreStreamErrors) {
  // Form words are stored low byte first, so 0x06, 0xFF is 0xFF06. kT1 fills a single byte of the
  // list and must stay below 256, or the braces would not compile.
  const std::vector<std::vector<uint8_t>> records = {
      {0x01},                          // half a form word
      {0x06, 0xFF, 0x01, 0x02},        // DInt constant cut short
      {0x09, 0xFF, kT1, 0x00, 0x00},   // member id cut short
      {0x08, 0xFF},                    // label without its id
  };
  for (const auto& bytes : records) {
    block_ = p_.NewRung();
    CompilerError().Clear();
    // The contact needs a Bool, but the stream error 85 is expected and not 60: the record has to
    // be read in full before its type can be judged.
    EXPECT_FALSE(p_.CompileBytes(*block_, 11, 1, bytes));
    EXPECT_EQ(CompilerError().code, 85);
  }
}

TEST(CompileLockTest, OneCompilationAtATime) {
  CompileLock held;
  CompileLock again;  // recursive on the holding thread
  platform::Thread other;
  // It starts as true so that a thread body that never ran would fail the check at the end.
  bool tookIt = true;
  ASSERT_TRUE(other.start([&]() -> uint32_t {
    tookIt = CompileMutex().TryAcquire();
    // A lock that was taken by mistake is given back, so the failure is reported without leaving
    // the mutex held by a finished thread.
    if (tookIt) CompileMutex().Release();
    return 0;
  }));
  // The thread writes to tookIt by reference, so it must have ended before the value is read and
  // before the local goes out of scope.
  ASSERT_TRUE(other.join());
  EXPECT_FALSE(tookIt);
}

TEST(OperandDirectionTest, FollowsTheDirectionTable) {
  struct Case {
    uint32_t opcode;
    std::vector<bool> inputs;  // positions 0..n-1
  };
  // The directions decide whether access code goes before the instruction (input) or behind it
  // (output). A wrong entry would not fail to compile; it would store to an operand that should be
  // read, or the reverse.
  const std::vector<Case> cases = {
      {15, {false, false}},        {11, {true, true, true}},    {56, {true, true, false}},
      {65, {true, false}},         {100, {true, true, true, true, false}},
      {101, {true, true, true, false}},                          {259, {false, false, false}},
      {290, {true, true, false}},  {233, {true, false}},        {252, {true, false}},
      // Texts: a comparison and a search write their last operand, a built text its first, the length
      // and the text-to-number conversions their second; positions and lengths are read.
      {260, {true, true, false}},  {264, {true, true, false}},  {261, {false, true, true}},
      {267, {false, true, true, true}},                          {269, {false, true, true, true, true}},
      {287, {false, true, true}},  {288, {false, true, true, true}},
      {268, {true, false}},        {270, {true, false}},        {272, {true, false}},
      {274, {false, true}},        {289, {false, true}},
  };
  for (const Case& c : cases) {
    for (uint32_t i = 0; i < c.inputs.size(); ++i) {
      // It starts as false so that the check below proves the function set it. The loop for
      // unknown opcodes starts it as true for the same reason.
      bool known = false;
      EXPECT_EQ(OperandIsInput(c.opcode, i, &known), c.inputs[i]) << c.opcode << " position " << i;
      EXPECT_TRUE(known);
    }
  }
  // For these the table gives no direction. Opcode 95 takes its directions from the call object,
  // and 135 is refused with 68 when compiled with an operand.
  for (uint32_t opcode : {2u, 72u, 95u, 135u, 258u, 295u, 299u}) {
    bool known = true;
    OperandIsInput(opcode, 0, &known);
    EXPECT_FALSE(known) << opcode;
  }
}

}  // namespace
}  // namespace control
