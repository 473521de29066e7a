// Code blocks: instruction lengths, word insertion, temporaries, branch cells, owned objects, edge
// look-up, the cell arena and call descriptors with the run-mode edit slot.
#include "control/logic/compiler/code_block.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "control/base/heaps.h"
#include "control/logic/compiler/call_descriptor.h"
#include "control/variables/variable.h"

namespace control {
namespace {

// The length table as the design lists it, one line per length, parsed here without the production
// tables: "a-b" is a range, "a..b odd" every odd opcode of the range.
std::map<uint32_t, uint32_t> HandLengths() {
  // Each entry pairs a word count with its opcode list. The four-word list is split over adjacent
  // literals that the language joins into one string, so each fragment but the last has to end
  // with a comma to keep its last number apart from the next.
  const std::vector<std::pair<uint32_t, std::string>> lines = {
      {1, "10, 94, 134"},
      {2, "0, 1, 3-9, 11, 12, 15-18, 50-55, 95-97, 102-104, 136, 239, 247-249"},
      {3, "19-30, 40, 41, 65-69, 90-92, 98, 99, 111-129, 179, 180, 250-254, 258, 268, 270-279, 289, 296-298"},
      {4, "13, 14, 31-39, 42-49, 56-64, 72-89, 130-133, 137, 138, 142, 143, 145, 146, 148, 150, 152, 154, 156, "
          "158, 159, 162, 165, 168, 171, 174, 191, 197..233 odd, 244-246, 256, 257, 259-261, 264-266, 280, 287, "
          "290-294"},
      {5, "101, 105-110, 262, 263, 267, 288"},
      {6, "100, 194, 269"},
  };
  std::map<uint32_t, uint32_t> table;
  // Items are separated by commas and stored by opcode. An opcode listed under two lengths keeps
  // the later one without any sign here.
  for (const auto& [words, text] : lines) {
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
      // After a comma the item still starts with a space. An item made only of spaces becomes
      // empty, and std::stoul would then throw.
      item.erase(0, item.find_first_not_of(' '));
      size_t dots = item.find("..");
      size_t dash = item.find('-');
      if (dots != std::string::npos) {
        // std::stoul stops at the first character that is not a digit, so "233 odd" reads as 233.
        // The word "odd" is not interpreted: parity comes from the first number and the step of 2,
        // giving 197, 199 and so on up to 233.
        uint32_t first = std::stoul(item.substr(0, dots));
        uint32_t last = std::stoul(item.substr(dots + 2));
        for (uint32_t op = first; op <= last; op += 2) table[op] = words;
      } else if (dash != std::string::npos) {
        // Dash ranges include both ends: "3-9" enters seven opcodes, 3 through 9.
        for (uint32_t op = std::stoul(item.substr(0, dash)); op <= std::stoul(item.substr(dash + 1)); ++op) {
          table[op] = words;
        }
      } else {
        table[std::stoul(item)] = words;
      }
    }
  }
  return table;
}

// Checks the production lengths against the hand-written table, and the table against a second
// list of the opcodes that have no length, so a slip in either list shows up as well.
TEST(InstructionLengthTest, MatchesTheDesignTableForEveryOpcode) {
  const std::map<uint32_t, uint32_t> hand = HandLengths();
  // The opcodes without a length, as listed (every even opcode from 198 to 232 among them).
  std::set<uint32_t> without = {2, 70, 71, 93, 135, 139, 140, 141, 144, 147, 149, 151, 153, 155, 157, 160, 161,
                                163, 164, 166, 167, 169, 170, 172, 173, 175, 176, 177, 178, 181, 182, 183, 184,
                                185, 186, 187, 188, 189, 190, 192, 193, 195, 196, 234, 235, 236, 237, 238, 240,
                                241, 242, 243, 255, 281, 282, 283, 284, 285, 286, 295};
  // Complements the "197..233 odd" item of the four-word line: the even neighbours have no file
  // length.
  for (uint32_t op = 198; op <= 232; op += 2) without.insert(op);
  for (uint32_t op = 0; op <= 400; ++op) {
    auto found = hand.find(op);
    uint32_t expected = found != hand.end() ? found->second : 0;
    EXPECT_EQ(FileInstructionLength(op), expected) << "opcode " << op;
    // Up to 298 an opcode has to stand in exactly one list; the check fails for one in both and
    // for one in neither. Higher numbers are in neither list, so they are only compared with
    // length 0.
    if (op <= 298) {
      EXPECT_EQ(expected == 0, without.count(op) == 1) << "opcode " << op << " is in both lists";
    }
  }
}

TEST(InstructionLengthTest, AnOpcodeWithoutLengthRecordsBadOpcode) {
  CompilerError().Clear();
  EXPECT_EQ(InstructionLength(56), 4u);
  EXPECT_FALSE(CompilerError().IsSet());
  // 2, 71 and 139 lie inside the opcode range but have no file length; 299 and 0xFFFF lie beyond
  // the highest opcode, 298, and have to give the same answer.
  for (uint32_t op : {2u, 71u, 139u, 299u, 0xFFFFu}) {
    // The record is emptied on each pass, so the code and module read below come from this opcode
    // and not from the one before.
    CompilerError().Clear();
    EXPECT_EQ(InstructionLength(op), 0u);
    ASSERT_TRUE(CompilerError().IsSet());
    EXPECT_EQ(CompilerError().code, 68);
    EXPECT_EQ(CompilerError().module, kModuleRungCodeGen);
  }
  // The error record is process-wide and this test has no fixture to empty it, so the last failure
  // is removed here.
  CompilerError().Clear();
}

TEST(InstructionLengthTest, CodeLengthsOfTypedFormsFollowTheirFileForms) {
  // Typed forms that the generators choose occupy the words of the file instruction they came from.
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {
      {57, 4},  {20, 3},  {41, 3},  {139, 4}, {140, 4}, {144, 4}, {147, 4}, {157, 4}, {161, 4}, {176, 4},
      {192, 4}, {193, 4}, {198, 4}, {232, 4}, {234, 4}, {238, 4}, {194, 2}, {195, 2}, {196, 2}, {93, 1},
      {2, 2},   {70, 2},  {102, 0}, {71, 0},  {295, 0}, {299, 0}};
  // Compiled lengths can differ from file lengths: 194 reserves 6 words as a file opcode but
  // counts 2 in code, 139 has no file length but takes 4 words, and 102 has a file length of 2 but
  // gives 0 because it is compiled as another opcode.
  for (auto [op, words] : cases) EXPECT_EQ(CodeLength(op), words) << "opcode " << op;
  // Everything else with a file length keeps it.
  for (uint32_t op = 0; op <= 298; ++op) {
    // These four are the exceptions to the rule checked below: 194 shrinks from 6 words to 2, and
    // 102 to 104 do not stand in compiled code.
    if (op == 194 || (op >= 102 && op <= 104)) continue;
    if (FileInstructionLength(op) != 0) {
      EXPECT_EQ(CodeLength(op), FileInstructionLength(op)) << "opcode " << op;
    }
  }
}

TEST(OpcodeNameTest, NamesEveryOpcodeTheCompilerEmits) {
  EXPECT_EQ(OpcodeName(0), "END");
  EXPECT_EQ(OpcodeName(56), "ADD.I");
  EXPECT_EQ(OpcodeName(57), "ADD.R");
  EXPECT_EQ(OpcodeName(135), "OP135");
  // Beyond the table the number is not part of the name, unlike "OP135" for an unnamed opcode
  // within it.
  EXPECT_EQ(OpcodeName(5000), "OP?");
  std::set<std::string> seen;
  for (uint32_t op = 0; op <= 298; ++op) {
    // The comparison works both ways: the listed opcodes must have a generic name and the other
    // compiled ones must not. Since only the first two letters are tested, a real name of a
    // compiled opcode cannot begin with "OP".
    if (CodeLength(op) != 0) {
      // 278, 279 and 296-298 are passed through but have no instruction.
      EXPECT_EQ(OpcodeName(op).substr(0, 2) == "OP", op >= 296 || op == 278 || op == 279) << op;
    }
    // Unnamed opcodes take part too, and stay distinct because their number is in the name.
    EXPECT_TRUE(seen.insert(std::string(OpcodeName(op))).second) << "duplicate name " << OpcodeName(op);
  }
}

// Empties the process-wide error record before and after each test, so a failure provoked on
// purpose in one test is not seen by the next.
class CodeBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { CompilerError().Clear(); }
  void TearDown() override { CompilerError().Clear(); }
};

TEST_F(CodeBlockTest, NewBlockHasTheTwoHeaderWords) {
  CodeBlock block;
  ASSERT_NE(block.Code(), nullptr);
  EXPECT_EQ(block.Length(), 2u);
  EXPECT_EQ(block.GetBlockId(), 0xFFFF);
  EXPECT_EQ(block.GetUdfbId(), 0u);
  EXPECT_EQ(block.OwnedCount(), 0);
  EXPECT_EQ(block.GetCallInstances(), nullptr);
}

TEST_F(CodeBlockTest, InsertWordsMovesTheTailUp) {
  CodeBlock block;
  ASSERT_TRUE(block.InsertWords(2, 4));
  // Marks all six words, the header included, with 100 to 105. Inserting three words at 2 then
  // moves words 2-5 to 5-8 and leaves 0 and 1 in place. The opened words 2-4 are not checked,
  // because they have no promised content.
  for (uint32_t i = 0; i < 6; ++i) block.Word(i) = 100 + i;
  ASSERT_TRUE(block.InsertWords(2, 3));
  ASSERT_EQ(block.Length(), 9u);
  EXPECT_EQ(block.Word(0), 100u);
  EXPECT_EQ(block.Word(1), 101u);
  for (uint32_t i = 2; i < 6; ++i) EXPECT_EQ(block.Word(i + 3), 100 + i);
}

TEST_F(CodeBlockTest, InsertWordsThatCannotGrowFailsWithHeapError) {
  Allocator* saved = GetCodeHeap();
  uint8_t buffer[256];
  ArenaAllocator tiny(buffer, sizeof(buffer));
  // The small arena has to be installed before the block is created, since both the block object
  // and its code array come from the code heap. A request for 1000 words of 8 bytes cannot fit in
  // 256 bytes.
  SetCodeHeap(&tiny);
  {
    auto* block = new CodeBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(block->InsertWords(2, 1000));
    EXPECT_EQ(CompilerError().code, kErrorHeapAllocation);
    // A refused insertion leaves the length as it was, so the block still describes only its
    // header.
    EXPECT_EQ(block->Length(), 2u);
    // The block must be deleted while the small arena is still the code heap, because its memory
    // goes back through whichever heap is installed.
    delete block;
  }
  SetCodeHeap(saved);
}

TEST_F(CodeBlockTest, PowerRestoreOnlyWhenCodeFollows) {
  CodeBlock block;
  ASSERT_TRUE(block.InsertWords(2, 2));
  block.Word(2) = op::kCoil;
  block.InsertPowerRestore(4);  // the end: nothing
  EXPECT_EQ(block.Length(), 4u);
  ASSERT_TRUE(block.InsertWords(4, 4));
  block.Word(4) = op::kWriteBoolElement;
  block.InsertPowerRestore(4);
  // Two header words, two for the coil, four for the element write and one for the power restore
  // make 9; the write's opcode moves from word 4 to word 5.
  ASSERT_EQ(block.Length(), 9u);
  EXPECT_EQ(block.Word(4), op::kPowerRestore);
  EXPECT_EQ(block.Word(5), op::kWriteBoolElement);
}

TEST_F(CodeBlockTest, TemporariesRunOutAt25OfEachKindAndStartAgainAfterReset) {
  // Pairs an allocator with the error code it records when its kind runs out.
  struct Kind {
    int32_t (*alloc)();
    int32_t code;
  };
  for (Kind kind : {Kind{AllocBoolTemp, 63}, Kind{AllocDIntTemp, 64}, Kind{AllocDRealTemp, 65}}) {
    CompilerError().Clear();
    ResetTemporaries();
    for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(kind.alloc(), i);
    EXPECT_FALSE(CompilerError().IsSet());
    // The 26th request fails; the indexes handed out before it were 0 to 24.
    EXPECT_EQ(kind.alloc(), -1);
    EXPECT_EQ(CompilerError().code, kind.code);
    ResetTemporaries();
    EXPECT_EQ(kind.alloc(), 0);
  }
  ResetTemporaries();
  // One kind running out leaves the others alone.
  for (int i = 0; i < 25; ++i) AllocBoolTemp();
  EXPECT_EQ(AllocDIntTemp(), 0);
  EXPECT_EQ(AllocDRealTemp(), 0);
}

TEST_F(CodeBlockTest, BranchStackNests25DeepAndRefusesUnmatchedClose) {
  CodeBlock block;  // resets the depth
  for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(PushBranch(), i);
  EXPECT_EQ(CurrentBranch(), 24);
  // The refused 26th push must not change the depth: the first pop below still returns 24, the new
  // depth after leaving 25.
  EXPECT_EQ(PushBranch(), -1);
  EXPECT_EQ(CompilerError().code, 66);
  CompilerError().Clear();
  for (int32_t depth = 24; depth >= 0; --depth) EXPECT_EQ(PopBranch(), depth);
  EXPECT_EQ(PopBranch(), -1);
  EXPECT_EQ(CompilerError().code, 67);
  // The branch stack is empty by now, yet the cell still resolves: cells are addressed by index,
  // independent of the current depth. Index 25 is one past the last cell.
  EXPECT_EQ(IdentifyBranchCell(BranchCell(3)), 3);
  EXPECT_EQ(BranchCell(25), nullptr);
}

TEST_F(CodeBlockTest, OwnedObjectsGrowBy25AndKeepTheirOrder) {
  auto* block = new CodeBlock();
  std::vector<Variable*> made;
  for (int i = 0; i < 26; ++i) {
    auto* v = new (1) DIntVariable();
    v->SetValue(i);
    made.push_back(v);
    ASSERT_TRUE(block->AddOwnedObject(v));
    // Capacity grows in steps of 25: the first object brings it to 25 and the 26th, at i = 25, to
    // 50.
    EXPECT_EQ(block->OwnedCapacity(), i < 25 ? 25 : 50);
  }
  // Checked after the growth to 50, so it also shows that the earlier pointers were carried over.
  for (int i = 0; i < 26; ++i) EXPECT_EQ(block->OwnedObject(i), made[i]);
  delete block;  // deletes the 26 constants
}

TEST_F(CodeBlockTest, FindEdgeInstructionWalksByLength) {
  CodeBlock block;
  // Gives the header a valid opcode of length 2, so that a walk by lengths steps from word 0 to
  // word 2.
  block.Word(0) = op::kRungStart;
  // [11, x] [13, 7, x, c] [14, 9, x, c] [0, 0]
  const CodeWord code[] = {11, 0, 13, 7, 0, 0, 14, 9, 0, 0, 0, 0};
  ASSERT_TRUE(block.InsertWords(2, 12));
  for (uint32_t i = 0; i < 12; ++i) block.Word(2 + i) = code[i];
  // The result points at the opcode word, not at the id behind it. Entry 2 of the array is word 4
  // of the block, after the two header words.
  EXPECT_EQ(block.FindEdgeInstruction(7), &block.Word(4));
  EXPECT_EQ(block.FindEdgeInstruction(9), &block.Word(8));
  EXPECT_EQ(block.FindEdgeInstruction(8), nullptr);
  // An opcode without a length ends the walk (no error is recorded).
  block.Word(4) = 71;
  // With 71 in place of the first edge opcode, the walk has no length to step by and cannot reach
  // the edge contact at word 8, though that one is unchanged.
  EXPECT_EQ(block.FindEdgeInstruction(9), nullptr);
  EXPECT_FALSE(CompilerError().IsSet());
}

TEST_F(CodeBlockTest, StateCellsComeZeroedFromTheCellArenaUntilItIsFull) {
  // Relies on no arena existing at this point, which is why the arena made below is deleted at the
  // end.
  EXPECT_EQ(AllocateStateCell(), nullptr);  // no arena
  EXPECT_EQ(CompilerError().code, kErrorHeapAllocation);
  CompilerError().Clear();
  ASSERT_TRUE(CreateCellArena(0));
  uint32_t* first = AllocateStateCell();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, 0u);
  *first = 5;
  // The arena holds (0 x 4 + 44192) bytes' worth of 4-byte cells.
  int cells = 1;
  while (AllocateStateCell() != nullptr) ++cells;
  // 44192 / 4 is 11048, and the count, which starts at 1 for the first cell, has to end at 11047:
  // one cell's worth of the buffer is not handed out.
  EXPECT_EQ(cells, 44192 / 4 - 1);
  EXPECT_EQ(CompilerError().code, kErrorHeapAllocation);
  ResetArenas();
  CompilerError().Clear();
  // After a reset the arena hands out the same address again, and the cell reads 0 although 5 was
  // stored in it.
  EXPECT_EQ(AllocateStateCell(), first);
  EXPECT_EQ(*first, 0u);
  DeleteCellArena();
  EXPECT_EQ(GetCellArena(), nullptr);
}

// ---- Call descriptors, unit list, edit slot -------------------------------------------------------------

TEST(CallDescriptorTest, TablesResizeKeepEntriesAndRefuseDoubleOrOutsideSets) {
  CallDescriptor d;
  uint32_t cells[6] = {};
  ASSERT_TRUE(d.ResizeCells(3));
  EXPECT_TRUE(d.SetCell(1, 100, &cells[1]));
  EXPECT_TRUE(d.SetCell(2, 200, &cells[2]));
  EXPECT_FALSE(d.SetCell(2, 300, &cells[3]));  // already set
  EXPECT_FALSE(d.SetCell(3, 300, &cells[3]));  // outside
  ASSERT_TRUE(d.ResizeCells(5));
  EXPECT_EQ(d.GetCellCount(), 5u);
  EXPECT_EQ(d.GetCell(0), nullptr);
  EXPECT_EQ(d.GetCell(1), &cells[1]);
  EXPECT_EQ(d.GetCell(2), &cells[2]);
  EXPECT_EQ(d.GetCell(3), nullptr);
  EXPECT_EQ(d.GetCell(4), nullptr);
  EXPECT_EQ(d.GetCell(5), nullptr);
  EXPECT_EQ(d.FindCellIndex(200), 2u);
  // An unknown id answers 0, the same value as slot 0, so a caller cannot tell the two apart. The
  // ids here are placed from slot 1 on.
  EXPECT_EQ(d.FindCellIndex(999), 0u);
  EXPECT_EQ(d.GetCellTable()[1], &cells[1]);

  ASSERT_TRUE(d.ResizeUnits(2));
  // Only the address is stored and compared here; nothing in this test reads through the pointer.
  auto* fake = reinterpret_cast<CallTarget*>(&cells[5]);
  EXPECT_TRUE(d.SetUnit(1, 42, fake));
  // The slot is taken, so another id is refused even with the same target.
  EXPECT_FALSE(d.SetUnit(1, 43, fake));
  EXPECT_EQ(*d.GetUnitSlot(1), fake);
  EXPECT_EQ(d.GetUnitSlot(2), nullptr);
  EXPECT_EQ(d.FindUnitIndex(42), 1u);
  d.Clear();
  EXPECT_EQ(d.GetCellCount(), 0u);
  EXPECT_EQ(d.GetCellTable(), nullptr);
  EXPECT_EQ(d.FindCellIndex(100), 0u);
}

TEST(CallDescriptorTest, DescriptorTablesComeFromItsAllocator) {
  DynHeapMgr heap;
  ASSERT_TRUE(heap.Init(1 << 16));
  CallDescriptor d;
  // Set before the first resize, so that the table is allocated from this heap.
  d.SetAllocator(&heap);
  ASSERT_TRUE(d.ResizeCells(4));
  EXPECT_TRUE(heap.Contains(d.GetCellTable()));
  d.Clear();
  EXPECT_EQ(heap.FreeBytes(), heap.HandedOutBytes());
}

TEST(ProgramUnitListTest, RegisterKeepsTheFirstDescriptorOfAnId) {
  ProgramUnitList list;
  auto* first = new CallDescriptor();
  auto* second = new CallDescriptor();
  bool isNew = false;
  ASSERT_TRUE(list.Register(7, first, &isNew));
  EXPECT_TRUE(isNew);
  // Registering a known id still returns true; isNew is what tells the caller that its descriptor
  // was not taken and remains its own to delete.
  ASSERT_TRUE(list.Register(7, second, &isNew));
  EXPECT_FALSE(isNew);
  EXPECT_EQ(list.Find(7), first);
  EXPECT_EQ(list.Find(8), nullptr);
  EXPECT_EQ(list.Count(), 1u);
  delete second;  // not taken: the caller's

  auto* third = new CallDescriptor();
  ASSERT_TRUE(list.Register(9, third, &isNew));
  uint32_t cell = 0;
  ASSERT_TRUE(third->ResizeCells(3));
  ASSERT_TRUE(third->SetCell(2, 55, &cell));
  // The first descriptor has no cells, so the search has to go on to the one registered under 9.
  // An unknown id gives 0 here as well.
  EXPECT_EQ(list.FindCellIndex(55), 2u);
  EXPECT_EQ(list.FindCellIndex(56), 0u);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.GetFirstWord(), 0u);
}

// A run-mode edit that counts its calls and returns a fixed status. lastRunning starts at 99, a
// value the tests do not pass, so an edit that has not run can be told from one run with 0 or 1.
class CountingEdit : public RunModeEdit {
 public:
  explicit CountingEdit(uint32_t status) : status_(status) {}
  uint32_t Run(uint32_t running) override {
    ++runs;
    lastRunning = running;
    return status_;
  }
  bool Ready() const override { return ready; }
  void Discard() override { ++discards; }
  int runs = 0;
  int discards = 0;
  bool ready = true;
  uint32_t lastRunning = 99;

 private:
  uint32_t status_;
};

TEST(RunModeEditSlotTest, OneEditAtATime) {
  CountingEdit a(0);
  CountingEdit b(5);
  EXPECT_EQ(RunPendingEdit(1), 13u);  // none pending
  EXPECT_EQ(ReserveRunModeEdit(&a), 0u);
  EXPECT_EQ(ReserveRunModeEdit(&b), 13u);  // refused, a stays
  EXPECT_EQ(PendingRunModeEdit(), &a);
  // Running passes the edit's own status back and empties the slot, so another edit can then be
  // reserved.
  EXPECT_EQ(RunPendingEdit(1), 0u);
  EXPECT_EQ(a.runs, 1);
  EXPECT_EQ(a.lastRunning, 1u);
  EXPECT_EQ(b.runs, 0);
  EXPECT_EQ(PendingRunModeEdit(), nullptr);
  EXPECT_EQ(ReserveRunModeEdit(&b), 0u);
  // Only the edit that holds the slot can be withdrawn; a is refused while b is in it.
  EXPECT_FALSE(WithdrawRunModeEdit(&a));
  EXPECT_TRUE(WithdrawRunModeEdit(&b));
  EXPECT_EQ(RunPendingEdit(0), 13u);
  EXPECT_EQ(ReserveRunModeEdit(&b), 0u);
  // 5 is the status b was built with, distinct from the 13 that the slot itself answers when
  // nothing can be run.
  EXPECT_EQ(RunPendingEdit(0), 5u);
  EXPECT_EQ(b.lastRunning, 0u);
}

// An edit that holds the slot while it is still being prepared is not run (a stray command 10 answers
// 13 and leaves it there); a discard empties the slot and tells the edit.
TEST(RunModeEditSlotTest, UnpreparedEditStaysAndDiscardTellsIt) {
  CountingEdit a(0);
  a.ready = false;
  ASSERT_EQ(ReserveRunModeEdit(&a), 0u);
  EXPECT_EQ(RunPendingEdit(1), 13u);
  EXPECT_EQ(a.runs, 0);
  EXPECT_EQ(PendingRunModeEdit(), &a);
  DiscardPendingRunModeEdit();
  EXPECT_EQ(a.discards, 1);
  EXPECT_EQ(PendingRunModeEdit(), nullptr);
  // With the slot already empty, a second discard does nothing, and the count stays at 1.
  DiscardPendingRunModeEdit();
  EXPECT_EQ(a.discards, 1);
}

}  // namespace
}  // namespace control
