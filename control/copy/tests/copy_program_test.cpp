// Behaviour of copy programs beyond the goldens: the program's life cycle, what the builder keeps in
// its items, refusals that leave the program usable, the compiler's buffer and its refusals, and how a
// run ends.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "control/copy/copy_opcodes.h"
#include "control/copy/copy_program.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/structure_variable.h"
#include "control/variables/variable.h"

namespace control {
namespace {

// Serves both as the argument of the pool-aware operator new and, for arrays and strings, as a
// constructor argument, so a test variable and its contents name the same pool.
constexpr int32_t kPool = 2;

template <typename T, typename... Args>
std::unique_ptr<T> Make(Args&&... args) {
  return std::unique_ptr<T>(new (kPool) T(std::forward<Args>(args)...));
}

// Works only before a successful Compile, which leaves items null; a refused Compile keeps the
// list. The returned pointers are borrowed, so they must not be used once the program has compiled
// or been deleted.
std::vector<const CopyItem*> Items(const CopyProgram& program) {
  std::vector<const CopyItem*> items;
  for (UTListNode* node = program.items->Head(); node != nullptr; node = node->next) {
    items.push_back(static_cast<const CopyItem*>(node->object));
  }
  return items;
}

// Reads the compiled form, so it is meant for use after Compile. CodeCount includes the closing
// End, which is why expected lists finish with kEnd.
std::vector<uint32_t> Opcodes(const CopyProgram& program) {
  std::vector<uint32_t> opcodes;
  for (uint32_t i = 0; i < program.CodeCount(); ++i) opcodes.push_back(program.code[i].opcode);
  return opcodes;
}

TEST(CopyProgram, StartsEmptyAndIsDeletedThroughTheInterface) {
  CopyProgram* program = CopyProgram::Create();
  ASSERT_NE(program, nullptr);
  ASSERT_NE(program->items, nullptr);
  EXPECT_EQ(program->items->Count(), 0u);
  EXPECT_EQ(program->byteLayout, 0u);
  EXPECT_EQ(program->code, nullptr);
  auto d = Make<DIntVariable>();
  uint8_t image[4] = {};
  // Deleting through the base pointer needs a virtual destructor in CopyBuilder. An item is added
  // first so that the delete has a filled list to release, not just an empty one.
  CopyBuilder* builder = program;
  EXPECT_EQ(builder->AddDIntDWordOut(d.get(), image), 1);
  delete builder;  // items and their program go with it
}

TEST(CopyProgram, EmptyProgramCompilesToEnd) {
  CopyProgram program;
  EXPECT_EQ(program.Compile(), 1);
  EXPECT_EQ(Opcodes(program), std::vector<uint32_t>{copyops::kEnd});
  // A successful Compile gives up the item list, even when it held nothing. Execute must therefore
  // manage with the code alone, which here is a single End.
  EXPECT_EQ(program.items, nullptr);
  program.Execute();
}

TEST(CopyProgram, RefusedAddLeavesTheListAndTheProgramUsable) {
  CopyProgram program;
  auto d = Make<DIntVariable>();
  auto b = Make<BoolVariable>();
  auto s = Make<StructureVariable>();
  auto a = Make<DIntArray>(2u, kPool);
  uint8_t image[8] = {};
  ASSERT_EQ(program.AddBitInByte(image, b.get(), 1), 1);
  EXPECT_EQ(program.AddBitInByte(image, d.get(), 1), 0);
  EXPECT_EQ(program.AddCompositeOut(s.get(), image, 0, 0, 0), 0);
  EXPECT_EQ(program.AddCompositeIn(image, 0, 0, s.get()), 0);
  // An array is refused as the target of a bit input, although AddBitOutWord accepts one as a
  // source and then takes its last argument as a word index instead of a mask.
  EXPECT_EQ(program.AddBitInWord(image, a.get(), 1), 0);
  EXPECT_EQ(program.AddDIntDWordOut(nullptr, image), 0);
  EXPECT_EQ(program.AddDIntDWordOut(d.get(), nullptr), 0);
  // Only the first add was accepted. A refused add must leave no half-made item behind, or the
  // Compile below would meet it.
  EXPECT_EQ(program.items->Count(), 1u);
  EXPECT_EQ(program.Compile(), 1);
}

TEST(CopyProgram, TwinSlotsMakeIdenticalItems) {
  CopyProgram program;
  auto d = Make<DIntVariable>();
  uint8_t image[8] = {};
  // The layout is program state that each add copies into its item, so it has to be set before the
  // adds it should affect.
  program.byteLayout = ByteLayout::BigEndian;
  ASSERT_EQ(program.AddDIntDWordOut(d.get(), image), 1);
  ASSERT_EQ(program.AddDIntDWordOutAlt(d.get(), image), 1);
  ASSERT_EQ(program.AddDWordIn(image, d.get()), 1);
  ASSERT_EQ(program.AddDWordInAlt(image, d.get()), 1);
  const auto items = Items(program);
  // Twins were added next to each other: pair 0 compares items 0 and 1, pair 1 compares items 2
  // and 3.
  for (size_t pair = 0; pair < 2; ++pair) {
    const CopyItem& x = *items[2 * pair];
    const CopyItem& y = *items[2 * pair + 1];
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.variable, y.variable);
    EXPECT_EQ(x.address, y.address);
    EXPECT_EQ(x.byteLayout, ByteLayout::BigEndian);
    EXPECT_EQ(y.byteLayout, ByteLayout::BigEndian);
  }
  EXPECT_EQ(items[0]->kind, copyops::kDWordOut);
  EXPECT_EQ(items[2]->kind, copyops::kDWordIn);
}

// A String uses only the first count. The second is dropped and stored as 0, so 5 and 7 become 5
// and 0, and 9 and 3 become 9 and 0.
TEST(CopyProgram, ItemsKeepWhatTheStructuredKindsNeed) {
  CopyProgram program;
  auto s = Make<StringVariable>(kPool);
  auto t = Make<TimerVariable>();
  uint8_t image[64] = {};
  ASSERT_EQ(program.AddCompositeOut(s.get(), image, 5, 7, 0), 1);
  ASSERT_EQ(program.AddCompositeIn(image, 9, 3, s.get()), 1);
  ASSERT_EQ(program.AddCompositeOut(t.get(), image + 16, 0, 0, 1), 1);
  const auto items = Items(program);
  EXPECT_EQ(items[0]->countA, 5);
  EXPECT_EQ(items[0]->countB, 0);
  EXPECT_EQ(items[1]->countA, 9);
  EXPECT_EQ(items[1]->countB, 0);
  EXPECT_EQ(items[2]->kind, copyops::kTimerOut);  // a Timer has no changed-only form
}

// The first Compile consumes the item list, so a second has nothing to work from and must answer 0
// without touching the existing code. The pointer comparison shows that the buffer was not
// replaced, and the run that it still works: 0x11223344 in the default little-endian layout puts
// 0x44 first and 0x11 last.
TEST(CopyProgram, SecondCompileAnswersZeroAndKeepsTheFirstCode) {
  CopyProgram program;
  auto d = Make<DIntVariable>();
  d->SetValue(0x11223344);
  uint8_t image[4] = {};
  ASSERT_EQ(program.AddDIntDWordOut(d.get(), image), 1);
  ASSERT_EQ(program.Compile(), 1);
  const CopyOperation* code = program.code;
  EXPECT_EQ(program.Compile(), 0);
  EXPECT_EQ(program.code, code);
  // Adds after compiling have no list to go to.
  EXPECT_EQ(program.AddDIntDWordOut(d.get(), image), 0);
  program.Execute();
  EXPECT_EQ(image[0], 0x44);
  EXPECT_EQ(image[3], 0x11);
}

TEST(CopyProgram, CodeBufferBoundHoldsTheWorstCase) {
  EXPECT_EQ(CopyProgram::CodeCapacityFor(0), 1u);
  EXPECT_EQ(CopyProgram::CodeCapacityFor(1), 301u);
  // 751 is 3 * 250 + 1: at most three operations for each item, plus End. The program below
  // reaches exactly that number, so a smaller bound would be overrun.
  EXPECT_EQ(CopyProgram::CodeCapacityFor(250), 751u);
  // 250 bit outputs each to an address of its own, alternated with bit inputs from words of their
  // own: every item writes three operations, and the result is shrunk to exactly what was written.
  CopyProgram program;
  std::vector<std::unique_ptr<BoolVariable>> bools;
  std::vector<uint8_t> image(4096);
  // Each pair takes 16 bytes, with the output at offset 0 and the input at offset 8. No item
  // starts where the previous one ended, so none can do without its own SetAddress.
  for (int i = 0; i < 125; ++i) {
    bools.push_back(Make<BoolVariable>(1u, 0u));
    ASSERT_EQ(program.AddBitOutByte(bools.back().get(), &image[16 * i], 1), 1);
    ASSERT_EQ(program.AddBitInDWord(&image[16 * i + 8], bools.back().get(), 1), 1);
  }
  ASSERT_EQ(program.Compile(), 1);
  // Per pair: SetAddress, 30, store; SetAddress, load, 16. Then End.
  EXPECT_EQ(program.CodeCount(), 125u * 6 + 1);
  program.Execute();
  // Within a pair the output runs before the input that loads 0 from the image into the same Bool,
  // so the byte still receives the initial 1.
  EXPECT_EQ(image[16 * 124], 1);
}

// The stray item stands behind a valid one, so the compiler has already accepted an item when it
// meets the unknown kind. It must then publish no code and, unlike after a success, keep both
// items in the list.
TEST(CopyProgram, UnknownItemKindRefusesTheCompile) {
  CopyProgram program;
  uint8_t image[4] = {};
  auto d = Make<DIntVariable>();
  ASSERT_EQ(program.AddDIntDWordOut(d.get(), image), 1);
  auto* stray = new CopyItem();
  stray->kind = 7;
  stray->address = image;
  program.items->AddTailObject(stray);
  EXPECT_EQ(program.Compile(), 0);
  EXPECT_EQ(program.code, nullptr);
  ASSERT_NE(program.items, nullptr);
  EXPECT_EQ(program.items->Count(), 2u);
  program.Execute();  // no code: nothing happens
  EXPECT_EQ(image[0], 0);
}

TEST(CopyProgram, OpcodeOutsideTheTablesEndsTheRun) {
  CopyProgram program;
  auto d = Make<DIntVariable>();
  auto e = Make<DIntVariable>();
  d->SetValue(5);
  e->SetValue(6);
  uint8_t image[8] = {};
  ASSERT_EQ(program.AddDIntByteOut(d.get(), image), 1);
  ASSERT_EQ(program.AddDIntByteOut(e.get(), image + 1), 1);
  ASSERT_EQ(program.Compile(), 1);
  // One address operation serves both stores because image + 1 directly follows the first byte.
  // Index 2 is therefore the store of e.
  ASSERT_EQ(Opcodes(program), (std::vector<uint32_t>{0, 33, 33, copyops::kEnd}));
  // Replacing the second store ends the run there: image[0] has already received 5, while image[1]
  // keeps its 0 instead of getting 6.
  program.code[2].opcode = 7;
  program.Execute();
  EXPECT_EQ(image[0], 5);
  EXPECT_EQ(image[1], 0);
}

TEST(CopyProgram, ArrayCountsAndWordIndexesAreCheckedWhenAdded) {
  CopyProgram program;
  auto d = Make<DIntVariable>();
  auto ints = Make<DIntArray>(3u, kPool);
  auto reals = Make<DRealArray2D>(2u, 3u, kPool);
  auto bools = Make<BoolArray>(17u, kPool);
  uint8_t image[256] = {};
  struct Case {
    const char* what;
    int result;
    int expected;
  };
  // The adds run while this table is initialised, from top to bottom. Counts are judged by their
  // product: 2 x 2 is 4, too many for 3 elements. 65535 x 65535 would wrap to 1 in 16 bits and
  // seem to fit. Three DInts hold six 16-bit words, so indexes 0 to 5 are valid, and 0x10000 must
  // not be cut down to word 0.
  const Case cases[] = {
      {"3 DInt elements", program.AddCompositeOut(ints.get(), image, 3, 1, 0), 1},
      {"4 DInt elements", program.AddCompositeOut(ints.get(), image, 2, 2, 0), 0},
      {"65535 x 65535 DInt elements", program.AddCompositeIn(image, 0xFFFF, 0xFFFF, ints.get()), 0},
      {"2 x 3 DReal elements", program.AddCompositeIn(image, 2, 3, reals.get()), 1},
      {"7 DReal elements", program.AddCompositeOut(reals.get(), image, 7, 1, 1), 0},
      {"17 Bool elements", program.AddCompositeIn(image, 17, 1, bools.get()), 1},
      {"18 Bool elements", program.AddCompositeOut(bools.get(), image, 18, 1, 0), 0},
      {"word 5 of 3 DInts", program.AddDIntToArrayWord(d.get(), ints.get(), 5, 0, 0), 1},
      {"word 6 of 3 DInts", program.AddDIntToArrayWord(d.get(), ints.get(), 6, 0, 0), 0},
      {"word 0x10000 of 3 DInts", program.AddBitOutWord(ints.get(), image, 0x10000), 0},
      {"word 5 out", program.AddBitOutWord(ints.get(), image, 5), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  // Five rows expect 1, and only those may have left an item.
  EXPECT_EQ(program.items->Count(), 5u);
}

TEST(CopyProgram, ByteLayoutsOutsideTheFourAreRefusedWhereTheyMatter) {
  CopyProgram program;
  auto d = Make<DIntVariable>();
  auto b = Make<BoolVariable>();
  uint8_t image[8] = {};
  // Layouts 0 to 3 exist, so 4 is the first value outside. The refusal shows up in the adds that
  // depend on byte order, not here.
  program.SetByteLayout(4);
  EXPECT_EQ(program.AddDWordIn(image, d.get()), 0);
  EXPECT_EQ(program.AddDIntWordOut(d.get(), image), 0);
  EXPECT_EQ(program.AddBitOutDWord(b.get(), image, 1), 0);
  EXPECT_EQ(program.AddBitInWord(image, b.get(), 1), 0);
  // Forms that are the same in every layout do not care.
  EXPECT_EQ(program.AddByteIn(image, d.get()), 1);
  EXPECT_EQ(program.AddBitOutByte(b.get(), image, 1), 1);
  EXPECT_EQ(program.AddBitForceOut(b.get(), image, 1, 2), 1);
  EXPECT_EQ(program.items->Count(), 3u);
}

TEST(CopyProgram, StringInputTakesNoMemoryWhileItRuns) {
  // A String with a maximum length owns its buffer from the moment it is added; an empty new String
  // gets one too.
  auto s = Make<StringVariable>(kPool);
  CopyProgram program;
  uint8_t image[8] = {'a', 'b', 'c', 0};
  ASSERT_EQ(program.AddCompositeIn(image, 8, 0, s.get()), 1);
  EXPECT_GT(s->Capacity(), 0u);
  ASSERT_EQ(program.Compile(), 1);
  // Taken after Compile and before the run, so the comparison at the end covers Execute alone:
  // growing the buffer during the run would change it.
  const uint32_t capacity = s->Capacity();
  program.Execute();
  // The field is 8 characters long, but the text stops at the zero byte in image[3], giving length
  // 3. Each byte becomes one 16-bit character.
  EXPECT_EQ(std::u16string(s->Data(), s->Length()), u"abc");
  EXPECT_EQ(s->Capacity(), capacity);
}

}  // namespace
}  // namespace control
