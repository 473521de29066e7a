// The program store, its host (the application's accessors) and the logic contexts.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "control/logic/compiler/call_descriptor.h"
#include "control/logic/compiler/code_block.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_binding.h"
#include "control/logic/program_store.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_database_test_support.h"
#include "platform/thread/thread.h"

namespace control {
namespace {

// ---- Contexts -------------------------------------------------------------------------------------------

TEST(WordStack, HoldsAHundredAndTwentyEightEntries) {
  WordStack stack;
  CodeWord value = 0;
  EXPECT_TRUE(stack.IsEmpty());
  EXPECT_FALSE(stack.Pop(&value));
  // Pushes 8, 16, ... 1024, so each entry has a distinct value and a wrong order shows up in the
  // pops below.
  for (CodeWord i = 1; i <= WordStack::kCapacity; ++i) ASSERT_TRUE(stack.Push(i * 8));
  EXPECT_TRUE(stack.IsFull());
  // A refused push must leave the stack as it was: the count stays 128 and the next pop still
  // gives 1024.
  EXPECT_FALSE(stack.Push(1));
  EXPECT_EQ(stack.Count(), 128u);
  // Last in, first out: i runs from 128 down to 1 and the expected values from 1024 down to 8.
  for (CodeWord i = WordStack::kCapacity; i >= 1; --i) {
    ASSERT_TRUE(stack.Pop(&value));
    EXPECT_EQ(value, i * 8);
  }
  // The marker value shows that a pop from an empty stack leaves the output untouched.
  value = 77;
  EXPECT_FALSE(stack.Pop(&value));
  EXPECT_EQ(value, 77u);
}

// The fields common to both contexts are checked through their base class, then those that only
// one of them has.
TEST(LogicContext, StartsEmpty) {
  auto store = std::make_unique<ProgramStore>();
  for (LogicContextBase* c : {static_cast<LogicContextBase*>(&store->GetLightLogicContext()),
                              static_cast<LogicContextBase*>(&store->GetLogicContext())}) {
    EXPECT_EQ(c->firstScanEntry, nullptr);
    EXPECT_EQ(c->everyScanEntry, nullptr);
    EXPECT_EQ(c->resumeWord, nullptr);
    EXPECT_EQ(c->errorHandlerEntry, nullptr);
    EXPECT_EQ(c->endAddress, nullptr);
    EXPECT_EQ(*c->HandlerReturnProgram(), 93u);
    EXPECT_TRUE(c->returnStack.IsEmpty() && c->edgeTableStack.IsEmpty() && c->callTableStack.IsEmpty());
    EXPECT_EQ(c->inHandler, 0u);
    EXPECT_EQ(c->currentRung, 0u);
    EXPECT_EQ(c->BlockCount(), 0u);
  }
  LightLogicContext& light = store->GetLightLogicContext();
  // The edge and call counters start at 1, unlike the rung number and the block count, which start
  // at 0.
  EXPECT_EQ(light.edgeCount, 1u);
  EXPECT_EQ(light.callCount, 1u);
  LogicContext& il = store->GetLogicContext();
  EXPECT_EQ(il.boolAccumulator.GetValue(), 0u);
  EXPECT_FALSE(il.boolThird.IsForced());
  EXPECT_EQ(il.dintSecond.GetValue(), 0);
  EXPECT_EQ(il.drealAccumulator.GetValue(), 0.0);
  EXPECT_EQ(il.boolSaveStack.count + il.dintSaveStack.count + il.drealSaveStack.count, 0u);
  // Reads an entry although the stack's count is 0: the entries themselves must be initialised,
  // not just the count.
  EXPECT_EQ(il.drealSaveStack.entries[99].GetValue(), 0.0);
}

// Rung blocks in a store's light context, numbered 1..n in their rung-start words.
class Rungs : public ::testing::Test {
 protected:
  // Constructing store_ has already installed its code heap, so the blocks made here come from
  // that heap. AddBlock hands them to the light context, and the store deletes those still linked
  // when the fixture goes. A test therefore deletes only the blocks it has unlinked or never
  // added.
  void SetUp() override {
    ASSERT_TRUE(store_.IsReady());
    for (uint32_t n = 1; n <= 4; ++n) {
      CodeBlock* rung = new CodeBlock();
      ASSERT_NE(rung, nullptr);
      ASSERT_NE(rung->Code(), nullptr);
      rung->Word(0) = 1;
      rung->Word(1) = n;
      Light().AddBlock(rung);
      rungs_.push_back(rung);
    }
  }
  LightLogicContext& Light() { return store_.GetLightLogicContext(); }
  // Collects the number words in list order, not in numeric order, until GetRung finds no further
  // block.
  std::vector<CodeWord> Numbers() {
    std::vector<CodeWord> numbers;
    for (uint32_t n = 1; CodeBlock* rung = Light().GetRung(n); ++n) {
      numbers.push_back(rung->Word(1));
      // Bounds the walk to eleven entries, so a GetRung that never returned null would fail the
      // comparison instead of hanging the test.
      if (n > 10) break;
    }
    return numbers;
  }

  ProgramStore store_;
  // Borrowed pointers in the order of creation: rungs_[0] carries number 1. An entry dangles once
  // its block is deleted.
  std::vector<CodeBlock*> rungs_;
};

// Positions 0 and 1 both name the first block, and a position past the last gives null. In a
// context without blocks, position 0 gives null as well.
TEST_F(Rungs, GetRungCountsFromOne) {
  EXPECT_EQ(Light().GetRung(0), rungs_[0]);
  EXPECT_EQ(Light().GetRung(1), rungs_[0]);
  EXPECT_EQ(Light().GetRung(3), rungs_[2]);
  EXPECT_EQ(Light().GetRung(4), rungs_[3]);
  EXPECT_EQ(Light().GetRung(5), nullptr);
  EXPECT_EQ(store_.GetLogicContext().BlockCount(), 0u);
  LightLogicContext empty;
  EXPECT_EQ(empty.GetRung(0), nullptr);
  EXPECT_EQ(empty.GetRung(1), nullptr);
}

TEST_F(Rungs, RenumberFromAddsToTheRungAndEveryLaterOne) {
  // Starts at the third rung: 3 and 4 become 5 and 6, while 1 and 2 stay.
  Light().RenumberFrom(2, rungs_[2]);
  EXPECT_EQ(Numbers(), (std::vector<CodeWord>{1, 2, 5, 6}));
  // A negative amount moves numbers down: 2, 5, 6 become 1, 4, 5. The result holds 1 twice, so
  // renumbering does not keep the numbers unique.
  Light().RenumberFrom(-1, rungs_[1]);
  EXPECT_EQ(Numbers(), (std::vector<CodeWord>{1, 1, 4, 5}));
  // A block that was never added: renumbering from it must change neither the list nor the block's
  // own number.
  CodeBlock* stranger = new CodeBlock();
  stranger->Word(1) = 9;
  Light().RenumberFrom(5, stranger);
  EXPECT_EQ(Numbers(), (std::vector<CodeWord>{1, 1, 4, 5}));
  EXPECT_EQ(stranger->Word(1), 9u);
  // Removing a block that is not in the list leaves the count at 4. The block still belongs to the
  // test, which deletes it below.
  Light().RemoveBlock(stranger);
  EXPECT_EQ(Light().BlockCount(), 4u);
  delete stranger;
}

TEST_F(Rungs, BlocksLiveInTheStoresCodeHeapAndGoWithTheStore) {
  for (CodeBlock* rung : rungs_) {
    EXPECT_TRUE(store_.GetCodeHeap().Owns(rung));
    EXPECT_TRUE(store_.GetCodeHeap().Owns(rung->Code()));
  }
  // RemoveBlock only unlinks. The third rung moves up to position 2, and the removed block is now
  // the test's to delete.
  Light().RemoveBlock(rungs_[1]);
  EXPECT_EQ(Light().BlockCount(), 3u);
  EXPECT_EQ(Light().GetRung(2), rungs_[2]);
  // Deleted while store_ and its code heap still exist; DeleteBlocks below no longer reaches this
  // block.
  delete rungs_[1];
  Light().DeleteBlocks();
  EXPECT_EQ(Light().BlockCount(), 0u);
  EXPECT_EQ(Light().GetRung(1), nullptr);
}

// ---- Store and host -------------------------------------------------------------------------------------

TEST(ProgramStore, ChartTableHoldsAThousandCharts) {
  // Static because the disposer is a plain function pointer, so its lambda cannot capture a local.
  // It is set to 0 again below in case the test runs more than once in a process.
  static int disposed = 0;
  disposed = 0;
  // Only the addresses of these bytes are used: the store keeps the pointers, and the disposer
  // counts without reading through them. The one extra byte serves the chart that must be refused.
  std::vector<char> fakeCharts(ProgramStore::kChartCapacity + 1);
  {
    ProgramStore store;
    store.SetChartDisposer([](SfcChart*) { ++disposed; });
    int32_t highest = 0;
    EXPECT_EQ(store.GetCurrentChart(), nullptr);
    EXPECT_EQ(store.GetHighestChartIndex(), -1);
    for (uint32_t i = 0; i < ProgramStore::kChartCapacity; ++i) {
      ASSERT_EQ(store.AddChart(reinterpret_cast<SfcChart*>(&fakeCharts[i])), static_cast<int32_t>(i));
    }
    // The table is full, so the chart is refused and stays the caller's; the current chart is
    // still the one at index 999.
    EXPECT_EQ(store.AddChart(reinterpret_cast<SfcChart*>(&fakeCharts.back())), -1);
    EXPECT_EQ(store.GetCurrentChart(), reinterpret_cast<SfcChart*>(&fakeCharts[999]));
    highest = store.GetHighestChartIndex();
    EXPECT_EQ(highest, 999);
    EXPECT_EQ(store.GetChartTable()[0], reinterpret_cast<SfcChart*>(&fakeCharts[0]));
  }
  // 1000 and not 1001: the store's destructor disposed of the charts it had accepted, not of the
  // refused one.
  EXPECT_EQ(disposed, 1000);
}

// The unit list is the store's: its descriptors go with the store.
TEST(ProgramStore, OwnsItsUnitList) {
  ProgramStore store;
  ASSERT_TRUE(store.IsReady());
  ProgramUnitList* units = store.GetUnitList();
  ASSERT_NE(units, nullptr);
  // Not deleted by the test, because Register passes it to the store's list. The store resets that
  // list in its destructor, before its code heap goes.
  auto* descriptor = new CallDescriptor();
  descriptor->SetAllocator(&store.GetCodeHeap());
  ASSERT_TRUE(descriptor->ResizeCells(3));
  bool isNew = false;
  ASSERT_TRUE(units->Register(7, descriptor, &isNew));
  EXPECT_TRUE(isNew);
  EXPECT_EQ(units->Find(7), descriptor);
}

TEST(ProgramStore, InstallsItsCodeHeapAndLeavesNoDanglingOne) {
  // Starts from a known state, since the compiler's heap is shared by the whole process and
  // outlasts a single test.
  SetCodeHeap(nullptr);
  auto first = std::make_unique<ProgramStore>();
  EXPECT_EQ(GetCodeHeap(), &first->GetCodeHeap());
  CodeBlock* inFirst = new CodeBlock();
  first->GetLightLogicContext().AddBlock(inFirst);
  auto second = std::make_unique<ProgramStore>();
  EXPECT_EQ(GetCodeHeap(), &second->GetCodeHeap());
  // The first store's blocks go back to its own heap even while the second one is installed.
  first.reset();
  // The first store's destructor switched to its own heap to free inFirst, then put the second
  // store's heap back.
  EXPECT_EQ(GetCodeHeap(), &second->GetCodeHeap());
  // Now the installed heap belongs to the dying store, so null is left behind instead of a
  // dangling pointer.
  second.reset();
  EXPECT_EQ(GetCodeHeap(), nullptr);
}

TEST(ProgramStoreHost, AccessorsAnswerForTheStoreTheCallerWorksOn) {
  ProgramStoreHost host;
  EXPECT_EQ(host.GetLabelTable(), nullptr);
  EXPECT_EQ(host.GetLightLogicContext(), nullptr);
  // Any value other than -1 would do: it proves that the output is written even without a store.
  int32_t highest = 5;
  EXPECT_EQ(host.GetSfcChartTable(&highest), nullptr);
  EXPECT_EQ(highest, -1);
  EXPECT_EQ(host.MakeIncomingActive(), nullptr);

  // The setter returns the replaced store, hence null for the first one.
  EXPECT_EQ(host.SetActiveStore(std::make_unique<ProgramStore>()), nullptr);
  ProgramStore* active = host.GetActiveStore();
  EXPECT_EQ(host.GetLabelTable(), &active->GetLabelTable());
  EXPECT_EQ(host.GetLogicContext(), &active->GetLogicContext());
  EXPECT_EQ(host.GetProgramUnitList(), active->GetUnitList());

  EXPECT_EQ(host.SetIncomingStore(std::make_unique<ProgramStore>()), nullptr);
  ProgramStore* incoming = host.GetIncomingStore();
  // Setting the incoming store redirects the compiler at once, while the accessors still answer
  // for the running program.
  EXPECT_EQ(GetCodeHeap(), &incoming->GetCodeHeap());
  EXPECT_EQ(host.GetLabelTable(), &active->GetLabelTable()) << "other threads keep the running program";
  host.SetReloadFlag(true);
  EXPECT_EQ(host.GetLabelTable(), &incoming->GetLabelTable());
  EXPECT_EQ(host.GetLightLogicContext(), &incoming->GetLightLogicContext());
  host.SetReloadFlag(false);

  // The registered reload thread sees the incoming store, the controller thread the active one.
  LabelTable* seen = nullptr;
  // The registered id stays set after the thread has ended. This thread has a different id, so it
  // goes on getting the active store.
  platform::Thread reload;
  ASSERT_TRUE(reload.start([&] {
    host.SetReloadThread(platform::currentThreadId());
    seen = host.GetLabelTable();
    return 0u;
  }));
  // `seen` and `host` are captured by reference, so the thread must have ended before they are
  // read here.
  ASSERT_TRUE(reload.join(10000));
  EXPECT_EQ(seen, &incoming->GetLabelTable());
  EXPECT_EQ(host.GetLabelTable(), &active->GetLabelTable());

  // A reload that failed: the incoming store goes, the active store's heap is the compiler's again.
  std::unique_ptr<ProgramStore> failed = host.TakeIncomingStore();
  EXPECT_EQ(failed.get(), incoming);
  EXPECT_EQ(GetCodeHeap(), &active->GetCodeHeap());
  // Destroying the failed store must not disturb the active store's heap, which is the one
  // installed now.
  failed.reset();

  // A reload that succeeded: the incoming store becomes the active one.
  host.SetIncomingStore(std::make_unique<ProgramStore>());
  incoming = host.GetIncomingStore();
  // `old` keeps the former active store alive, as its real owner would while detaching what the
  // new program keeps.
  std::unique_ptr<ProgramStore> old = host.MakeIncomingActive();
  EXPECT_EQ(old.get(), active);
  EXPECT_EQ(host.GetActiveStore(), incoming);
  EXPECT_EQ(host.GetIncomingStore(), nullptr);
  // The flag alone does not select a store: CurrentStore falls back to the active one when nothing
  // is incoming.
  host.SetReloadFlag(true);
  EXPECT_EQ(host.GetLabelTable(), &incoming->GetLabelTable()) << "without an incoming store: the active one";
  host.SetReloadFlag(false);
  old.reset();
  EXPECT_EQ(GetCodeHeap(), &incoming->GetCodeHeap());
}

TEST(ProgramStoreHost, RegisteredHostGivesTheLabelTableErrorRecord) {
  EXPECT_EQ(GetProgramStoreHost(), nullptr);
  // The record returned while no host is registered. Its address is kept to check that the same
  // record comes back after the host is gone.
  ErrorRecord& none = GetLabelTableError();
  {
    ProgramStoreHost host;
    host.SetActiveStore(std::make_unique<ProgramStore>());
    SetProgramStoreHost(&host);
    EXPECT_EQ(GetProgramStoreHost(), &host);
    // Compares addresses: the record must be the one inside the active store's table, not a copy.
    EXPECT_EQ(&GetLabelTableError(), &host.GetActiveStore()->GetLabelTable().GetErrorRecord());
  }
  EXPECT_EQ(GetProgramStoreHost(), nullptr) << "a host unregisters itself";
  EXPECT_EQ(&GetLabelTableError(), &none);
}

TEST(StoreCompileBinding, AnswersForTheStoreBeingBuilt) {
  ProgramStore active;
  ProgramStore building;
  // Two slots have the ids 0 and 1, and three IL slots the ids 0 to 2. The checks below take the
  // last valid id and the first one past it; different sizes reveal a mix-up of the two kinds.
  ASSERT_TRUE(building.GetLabelTable().ResizeLabels(2));
  ASSERT_TRUE(building.GetLabelTable().ResizeIlLabels(3));
  testing::TestDatabase database;
  ASSERT_TRUE(database->Resize(8));
  DIntVariable* motor = new (1) DIntVariable();
  ASSERT_EQ(database->AddVariable(5, u"Motor", motor, 0, 0), 1);
  StoreCompileBinding binding(building, &active, database.db.get());
  EXPECT_EQ(binding.GetVariable(5), motor);
  EXPECT_EQ(binding.GetVariable(6), nullptr);
  EXPECT_EQ(binding.GetLabelSlot(1), building.GetLabelTable().GetLabelSlot(1));
  EXPECT_EQ(binding.GetLabelSlot(2), nullptr);
  EXPECT_EQ(binding.GetIlLabelSlot(2), building.GetLabelTable().GetIlLabelSlot(2));
  EXPECT_EQ(binding.GetIlLabelSlot(3), nullptr);
  EXPECT_EQ(binding.GetUnitList(), building.GetUnitList());
  EXPECT_EQ(binding.GetActiveUnitList(), active.GetUnitList());
  // With the building store passed as active there is no running program to take state cells from,
  // so the answer is null.
  EXPECT_EQ(StoreCompileBinding(building, &building, database.db.get()).GetActiveUnitList(), nullptr);
  EXPECT_EQ(StoreCompileBinding(building, nullptr, nullptr).GetVariable(0), nullptr);
  // The counters are written through to the building store's light context; the active store's
  // counter keeps its initial 1.
  binding.SetEdgeCount(7);
  binding.SetCallCount(9);
  EXPECT_EQ(building.GetLightLogicContext().edgeCount, 7u);
  EXPECT_EQ(binding.GetCallCount(), 9u);
  EXPECT_EQ(active.GetLightLogicContext().edgeCount, 1u);
  // Ids are 16-bit: a wider id names no variable instead of the one of its low half.
  EXPECT_EQ(binding.GetVariable(0x10005), nullptr);
  EXPECT_EQ(binding.GetVariable(0xFFFFFFFFu), nullptr);
}

}  // namespace
}  // namespace control
