// The compiler over a real program store and variable database: operands resolve through the store's
// binding, code lands in the store's code heap, and the listing names the database's variables.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "control/logic/compiler/code_block.h"
#include "control/logic/compiler/disassembler.h"
#include "control/logic/compiler/operands.h"
#include "control/logic/program_binding.h"
#include "control/logic/program_store.h"
#include "control/variables/array_variables.h"
#include "control/variables/variable_database_test_support.h"
#include "ipc/wire/pstream.h"

namespace control {
namespace {

// Drives one rung through three instructions against a real store and database, then checks the
// listing and the word count. The operand records of all three lie in a single stream, so the
// compile calls must come in record order: each one reads on from where the previous one stopped.
TEST(CompilerWithStoreTest, CompilesIntoTheStoreAndListsDatabaseNames) {
  testing::TestDatabase db;
  ASSERT_TRUE(db->Resize(4));
  ASSERT_EQ(db->AddVariable(1, u"Start", new (0) BoolVariable(), 0, 0), 1);
  ASSERT_EQ(db->AddVariable(2, u"Speeds", new (0) DIntArray(8, 0), 0, 0), 1);
  ASSERT_EQ(db->AddVariable(3, u"Limit", new (0) DRealVariable(), 0, 0), 1);

  ProgramStore store;
  ASSERT_TRUE(store.IsReady());
  ASSERT_TRUE(store.GetLabelTable().ResizeLabels(2));
  StoreCompileBinding binding(store, nullptr, &*db);
  CompileLock lock;
  SetCompileBinding(&binding);
  CompilerError().Clear();
  ASSERT_TRUE(CreateCellArena(4));
  {
    std::unique_ptr<CodeBlock> rung(new CodeBlock());
    ASSERT_NE(rung, nullptr);
    EXPECT_TRUE(store.GetCodeHeap().Contains(rung->Code()));
    rung->Word(0) = op::kRungStart;
    rung->Word(1) = 3;
    // [11 Start] [25 Speeds[Speeds[0]] < Limit] [8 label 1]
    const uint8_t records[] = {
        ':',  0x01, 0x01, 0x00, 0x00,                                              // stream header
        0x01, 0x00,                                                                // variable 1
        0x01, 0xFF, 0x02, 0x00, 0x01, 0xFF, 0x02, 0x00, 0x06, 0xFF, 0, 0, 0, 0,    // Speeds[Speeds[0]]
        0x03, 0x00,                                                                // variable 3
        0x08, 0xFF, 0x01, 0x00,                                                    // label 1
    };
    // Operand words are little-endian. A bare value is a variable id, and one with 0xFF as its
    // high byte is a marker: 0xFF01 opens an array element, followed by the array and then its
    // index, which may be an element itself.
    MemStreamBuf buffer(records, sizeof(records));
    ipstream stream(&buffer);
    auto compile = [&](uint32_t opcode, uint16_t count) {
      ResetTemporaries();
      CodeWord operands[kMaxOperands] = {};
      uint32_t position = 0;
      ASSERT_TRUE(ReadOperands(rung.get(), stream, opcode, nullptr, operands, &count, &position));
      // ReadOperands may first emit words that compute an operand, so position is known only after
      // it returns. Room must be made there before Generate fills it.
      ASSERT_TRUE(rung->InsertWords(position, InstructionLength(opcode)));
      rung->Generate(position, opcode, count, operands, 0, nullptr, nullptr);
      ASSERT_FALSE(CompilerError().IsSet()) << CompilerError().code;
    };
    compile(11, 1);
    compile(25, 2);
    compile(8, 1);

    DisassemblyNames names;
    names.AddDatabase(*db);
    names.AddLabelSlots(store.GetLabelTable().GetLabelSlot(0), store.GetLabelTable().GetLabelCount(), "L");
    // The inner index is the constant 0, so Speeds[0] resolves to a fixed element, while the outer
    // index is known only at run time and needs GETEL.I into tI0. Limit is a DReal, hence the
    // conversion into tR0 before the compare.
    EXPECT_EQ(Disassemble(*rung, names),
              "   0: RUNG 3\n"
              "   2: CONTACT Start\n"
              "   4: GETEL.I Speeds, Speeds[0], tI0\n"
              "   8: CVT.IR tI0, tR0\n"
              "  11: LT.R tR0, Limit\n"
              "  14: JMPL L1\n");
    EXPECT_EQ(rung->Length(), 2u + 2 + 4 + 3 + 3 + 2);
  }
  // The block is already destroyed by the inner scope. The binding is a local, so the global
  // pointer to it has to be cleared before the test returns.
  DeleteCellArena();
  SetCompileBinding(nullptr);
}

}  // namespace
}  // namespace control
