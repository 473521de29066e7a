// The variable table: ids, names, the name hash, resizing, access counting on
// simulated time, and clearing.
#include "control/variables/variable_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/variables/variable_database_test_support.h"

namespace control {
namespace {

using testing::SimulatedTime;
using testing::TestDatabase;

// A DInt that counts its destructions.
struct CountedDInt : DIntVariable {
  // The counter is kept by address and written in the destructor, so the int must outlive every
  // object made with it.
  explicit CountedDInt(int* destroyed) : destroyed_(destroyed) {}
  ~CountedDInt() override { ++*destroyed_; }
  int* destroyed_;
};

DIntVariable* NewDInt() { return new (1) DIntVariable(); }

// GoogleTest builds a new fixture for each test, so no test sees entries, a hash or an access
// count left by another. `vars` holds plain pointers and deletes nothing.
class VariableDatabaseTest : public ::testing::Test {
 protected:
  // Entries 0..n-1 named by `names`.
  void Fill(const std::vector<std::u16string>& names) {
    // Resize has to come first, because AddVariable refuses an id outside the table. Afterwards
    // vars[i] is the variable with id i, which the tests rely on when they compare results.
    ASSERT_TRUE(db->Resize(static_cast<int32_t>(names.size())));
    for (size_t i = 0; i < names.size(); ++i) {
      vars.push_back(NewDInt());
      ASSERT_EQ(db->AddVariable(static_cast<uint32_t>(i), names[i], vars.back(), 1, 0), 1);
    }
  }

  TestDatabase db;
  std::vector<Variable*> vars;
};

TEST_F(VariableDatabaseTest, IdsOutsideTheTableAndEmptyEntriesHaveNoVariable) {
  ASSERT_TRUE(db->Resize(4));
  DIntVariable* v = NewDInt();
  ASSERT_EQ(db->AddVariable(2, u"Motor", v, 0, 0), 1);
  EXPECT_EQ(db->GetVariable(2), v);
  EXPECT_EQ(db->GetVariable(0x10002), v) << "ids are 16-bit";
  EXPECT_EQ(db->GetVariable(1), nullptr);
  // Ids of a four-entry table run from 0 to 3, so 4 is the first one outside. Id 1 above is inside
  // but empty, and both cases give nullptr.
  EXPECT_EQ(db->GetVariable(4), nullptr);
  EXPECT_EQ(db->GetVariable(0xFFFF), nullptr);
  EXPECT_EQ(db->IdOfVariable(v), 2);
  EXPECT_EQ(db->IdOfVariable(NewDInt()), VariableDatabase::kNoId);
  EXPECT_EQ(db->GetVariableName(2), u"Motor");
  EXPECT_EQ(db->GetVariableName(9), u"");
}

TEST_F(VariableDatabaseTest, AttributesAndFlagsKeepTheirWidths) {
  ASSERT_TRUE(db->Resize(2));
  // Both setters cut their value silently: an attribute keeps its low 8 bits (0x1234 becomes 0x34)
  // and flags keep their low 16 bits (0x12345 becomes 0x2345).
  db->SetAttribute(1, 0x1234);
  db->SetFlags(1, 0x12345);
  EXPECT_EQ(db->GetAttribute(1), 0x34u);
  EXPECT_EQ(db->GetFlags(1), 0x2345u);
  // Id 7 is outside the two entries, so the write is dropped and the getters answer 0 instead of
  // failing.
  db->SetAttribute(7, 5);
  EXPECT_EQ(db->GetAttribute(7), 0u);
  EXPECT_EQ(db->GetFlags(7), 0u);
}

TEST_F(VariableDatabaseTest, AddVariableRefusals) {
  ASSERT_TRUE(db->Resize(3));
  DIntVariable* first = NewDInt();
  DIntVariable* second = NewDInt();
  EXPECT_EQ(db->AddVariable(0, u"", first, 0, 0), 0) << "empty name";
  EXPECT_EQ(db->AddVariable(0, u"A", nullptr, 0, 0), 0) << "no variable";
  EXPECT_EQ(db->AddVariable(3, u"A", first, 0, 0), 0) << "id outside";
  // The refused calls must leave no trace: entry 0 is still empty, and `first` can be added there
  // next.
  EXPECT_EQ(db->GetVariable(0), nullptr);

  ASSERT_EQ(db->AddVariable(0, u"A", first, 1, 0), 1);
  EXPECT_EQ(db->GetNotRetentiveMark(0), 1u);
  EXPECT_EQ(db->AddVariable(0, u"B", second, 0, 0), 0) << "occupied, no replace";
  EXPECT_EQ(db->GetVariable(0), first);
  EXPECT_EQ(db->GetVariableName(0), u"A");
  // With the last argument 1 an occupied entry takes everything from the new call: variable, name
  // and mark, which goes from 1 back to 0.
  EXPECT_EQ(db->AddVariable(0, u"B", second, 0, 1), 1) << "occupied, replace";
  EXPECT_EQ(db->GetVariable(0), second);
  EXPECT_EQ(db->GetVariableName(0), u"B");
  EXPECT_EQ(db->GetNotRetentiveMark(0), 0u);
  delete first;  // a replaced variable stays the caller's
}

TEST_F(VariableDatabaseTest, NamesAreFoundWhateverTheirCaseWithAndWithoutTheHash) {
  // The third name ends in a capital A with diaeresis and is looked up with the small one, so case
  // folding has to reach beyond ASCII.
  Fill({u"Pump1", u"VALVE_open", u"Temperatur\u00C4", u"x"});
  // The same look-ups run first by scanning the table and then through the hash, as both ways must
  // give the same answers.
  for (bool hashed : {false, true}) {
    if (hashed) db->BuildNameHash();
    EXPECT_EQ(db->IsNameHashBuilt(), hashed);
    EXPECT_EQ(db->FindIdByName(u"pump1"), 0);
    EXPECT_EQ(db->FindIdByName(u"valve_OPEN"), 1);
    EXPECT_EQ(db->FindIdByName(u"TEMPERATUR\u00E4"), 2);
    EXPECT_EQ(db->FindIdByName(u"X"), 3);
    EXPECT_EQ(db->FindByName(u"PUMP1"), vars[0]);
    EXPECT_EQ(db->FindByNameIncoming(u"Valve_Open"), vars[1]);
    // A name cut short and a name with one unit too many must both miss, so neither a prefix match
    // nor a comparison up to the shorter length is enough.
    EXPECT_EQ(db->FindIdByName(u"Pump"), VariableDatabase::kNoId);
    EXPECT_EQ(db->FindIdByName(u"Pump12"), VariableDatabase::kNoId);
    EXPECT_EQ(db->FindIdByName(u""), VariableDatabase::kNoId);
    const UTString name(u"pump1");
    EXPECT_EQ(db->FindIdByName(name), 0);
    EXPECT_EQ(db->FindByName(name), vars[0]);
  }
}

TEST_F(VariableDatabaseTest, NamesInOneBucketAreAllFoundThroughTheHash) {
  // Four entries make five buckets; "a" (97) and "f" (102) fall into the same one, "k" (107) too.
  Fill({u"a", u"f", u"b", u"k"});
  db->BuildNameHash();
  // The incoming look-up uses only the hash: every name of the chain must be in it.
  EXPECT_EQ(db->FindByNameIncoming(u"a"), vars[0]);
  // Capital F is 70 and would leave 0 when divided by five, while "f" leaves 2. The name therefore
  // has to be folded before its bucket is chosen, not just when it is compared.
  EXPECT_EQ(db->FindByNameIncoming(u"F"), vars[1]);
  EXPECT_EQ(db->FindByNameIncoming(u"b"), vars[2]);
  EXPECT_EQ(db->FindByNameIncoming(u"K"), vars[3]);
  // 112 divided by five leaves 2, like 97, 102 and 107, so this miss has to compare against the
  // whole chain and stop at its end.
  EXPECT_EQ(db->FindByNameIncoming(u"p"), nullptr) << "same bucket, not in the table";
}

TEST_F(VariableDatabaseTest, DuplicateNamesGiveTheLowerId) {
  // Ids 0 and 2 hold the same name once case is ignored. Building the hash must not change which
  // of them a caller gets.
  Fill({u"Twin", u"Other", u"TWIN"});
  EXPECT_EQ(db->FindIdByName(u"twin"), 0);
  db->BuildNameHash();
  EXPECT_EQ(db->FindIdByName(u"twin"), 0);
}

TEST_F(VariableDatabaseTest, NamesAddedAfterTheHashAreFoundOnlyByTheLinearFallback) {
  Fill({u"A", u"B", u"C"});
  db->BuildNameHash();
  // Growing the table keeps the existing hash, and AddVariable does not enter the new name in it.
  // FindByName then still succeeds by scanning after the hash misses, but the incoming look-up
  // does not scan while a hash exists.
  ASSERT_TRUE(db->Resize(4));
  DIntVariable* late = NewDInt();
  ASSERT_EQ(db->AddVariable(3, u"Late", late, 0, 0), 1);
  EXPECT_EQ(db->FindByName(u"late"), late);
  EXPECT_EQ(db->FindByNameIncoming(u"late"), nullptr);
  db->ClearNameHash();
  EXPECT_EQ(db->FindByNameIncoming(u"late"), late) << "without a hash the incoming look-up scans";
}

TEST_F(VariableDatabaseTest, RunModeStoreSwitchHidesNamesFromTheCurrentLookUps) {
  Fill({u"Speed"});
  db->BuildNameHash();
  db.host.rmsSwitch = true;
  EXPECT_EQ(db->FindByName(u"Speed"), nullptr);
  EXPECT_EQ(db->FindIdByName(u"Speed"), VariableDatabase::kNoId);
  EXPECT_EQ(db->FindByNameIncoming(u"Speed"), vars[0]);
  // Dropping the switch is enough to make the name visible again; the table and its hash were not
  // touched meanwhile.
  db.host.rmsSwitch = false;
  EXPECT_EQ(db->FindByName(u"Speed"), vars[0]);
}

TEST_F(VariableDatabaseTest, NamesOf256UnitsOrMoreAreNotFound) {
  const std::u16string longest(255, u'n');
  const std::u16string tooLong(256, u'n');
  const std::u16string huge(100000, u'n');
  // The 256-unit name is accepted by AddVariable, as Fill asserts, and sits at id 1. Only look-ups
  // by name refuse it, so such a variable can still be reached by its id.
  Fill({longest, tooLong});
  for (bool hashed : {false, true}) {
    if (hashed) db->BuildNameHash();
    EXPECT_EQ(db->FindIdByName(longest), 0);
    EXPECT_EQ(db->FindIdByName(tooLong), VariableDatabase::kNoId);
    EXPECT_EQ(db->FindByNameIncoming(tooLong), nullptr);
    EXPECT_EQ(db->FindIdByName(huge), VariableDatabase::kNoId);
  }
}

TEST_F(VariableDatabaseTest, ResizeDropsAndAddsEmptyEntries) {
  Fill({u"A", u"B", u"C", u"D", u"E"});
  ASSERT_TRUE(db->Resize(3));
  EXPECT_EQ(db->GetCount(), 3);
  EXPECT_EQ(db->GetVariable(3), nullptr);
  EXPECT_EQ(db->FindIdByName(u"D"), VariableDatabase::kNoId);
  EXPECT_EQ(db->GetVariable(2), vars[2]);
  // Growing again must give blank entries at 3 to 5. If shrinking left the old contents behind, D
  // and E would come back here.
  ASSERT_TRUE(db->Resize(6));
  for (uint32_t id = 3; id < 6; ++id) {
    EXPECT_EQ(db->GetVariable(id), nullptr);
    EXPECT_EQ(db->GetVariableName(id), u"");
    EXPECT_EQ(db->GetAttribute(id), 0u);
    EXPECT_EQ(db->GetFlags(id), 0u);
  }
  EXPECT_EQ(db->GetVariableName(1), u"B");
  delete vars[3];  // dropped entries' variables are not destroyed by Resize
  delete vars[4];
}

TEST_F(VariableDatabaseTest, TheLargestTableFitsTheTableHeap) {
  // 0xFF00 entries give ids up to 0xFEFF, so the variable added below sits in the very last entry
  // and a look-up by name has to scan all the way to it.
  ASSERT_TRUE(db->Resize(0xFF00)) << db->GetErrorRecord().Message().size();
  DIntVariable* last = NewDInt();
  EXPECT_EQ(db->AddVariable(0xFEFF, u"Last", last, 0, 0), 1);
  EXPECT_EQ(db->FindByName(u"last"), last);
}

TEST_F(VariableDatabaseTest, ResizeRefusesCountsThatWouldMakeTheNoIdValid) {
  ASSERT_TRUE(db->Resize(2));
  // 0x10000 entries would make 0xFFFF a valid id, leaving no 16-bit value free to mean "not
  // found". The refusal comes before any change, so the count stays 2.
  EXPECT_FALSE(db->Resize(0x10000));
  EXPECT_TRUE(db->GetErrorRecord().IsSet());
  EXPECT_EQ(db->GetErrorRecord().module, kModuleVariableLoading);
  EXPECT_EQ(db->GetCount(), 2);
  EXPECT_FALSE(db->Resize(-1));
  EXPECT_EQ(db->GetCount(), 2);
}

TEST(VariableDatabaseHeapTest, AFailedResizeLeavesTheTableAndReportsTheHeap) {
  TestDatabase db(true, 4096);
  ASSERT_TRUE(db->Resize(10));
  DIntVariable* v = new (1) DIntVariable();
  ASSERT_EQ(db->AddVariable(9, u"Kept", v, 0, 0), 1);
  // 100000 / 8 is 12500 entries, below the 0xFF00 that Resize accepts, so the count itself is
  // allowed. It is the 4096-byte table heap that cannot hold them, and so the error names the heap
  // module.
  EXPECT_FALSE(db->Resize(100000 / 8));
  EXPECT_EQ(db->GetCount(), 10);
  EXPECT_EQ(db->GetVariable(9), v);
  EXPECT_EQ(db->GetVariableName(9), u"Kept");
  ASSERT_TRUE(db->GetErrorRecord().IsSet());
  EXPECT_EQ(db->GetErrorRecord().module, kModuleHeapMgr) << "the table heap's own record";
}

// Readers that take no lock may be at an entry while a client's added variables grow the table: the
// entries stay where they are, whatever the table heap would do with a block that grows (this heap
// moves one that has another block behind it).
TEST(VariableDatabaseHeapTest, EntriesStayWhereTheyAreWhileTheTableGrows) {
  // The resources are put together by hand because this test needs a DynHeapMgr as table heap.
  // Both heaps are declared before the database, so they are destroyed after it.
  DynHeapMgr tableHeap;
  ASSERT_TRUE(tableHeap.Init(1u << 20));
  HeapMgr nameHeap;
  ASSERT_TRUE(nameHeap.Init(kLargeCodeHeapSize));
  DatabaseResources resources;
  resources.tableHeap = &tableHeap;
  resources.nameHeap = &nameHeap;
  VariableDatabase db(resources);
  ASSERT_TRUE(db.Resize(10));
  DIntVariable* kept = NewDInt();
  ASSERT_EQ(db.AddVariable(5, u"Kept", kept, 0, 0), 1);
  const SymbolEntry* entry = db.GetEntry(5);
  // This block lies behind the table's memory, so a plain reallocation on growth would have to
  // move the entries and change the address saved above.
  void* behind = tableHeap.Allocate(16);
  for (int32_t count : {11, 64, 65, 1000}) {
    ASSERT_TRUE(db.Resize(count)) << count;
    EXPECT_EQ(db.GetEntry(5), entry) << count;
    EXPECT_EQ(db.GetVariable(5), kept);
    EXPECT_EQ(db.GetVariableName(5), u"Kept");
  }
  tableHeap.Free(behind);
}

TEST_F(VariableDatabaseTest, ClearDestroysEveryObjectOnceAndMarksTheTableChanged) {
  int destroyed = 0;
  ASSERT_TRUE(db->Resize(3));
  // One object is entered at ids 0 and 2 with another between them, so comparing neighbours would
  // not reveal the duplicate. Three entries must lead to two destructions, as a third would delete
  // the shared object twice.
  auto* shared = new (1) CountedDInt(&destroyed);
  ASSERT_EQ(db->AddVariable(0, u"First", shared, 0, 0), 1);
  ASSERT_EQ(db->AddVariable(2, u"Again", shared, 0, 0), 1);
  auto* single = new (1) CountedDInt(&destroyed);
  ASSERT_EQ(db->AddVariable(1, u"Single", single, 0, 0), 1);
  db->BuildNameHash();
  db->GetErrorRecord().Set(kModuleVariableLoading, 1, 1);
  db->LargestScanTime().SetValue(40);
  // Adding variables did not set the changed mark, so the 1 read after Clear comes from Clear.
  // Reading it also resets it, which is why the second read gives 0.
  EXPECT_EQ(db->TestAndClearChanged(), 0);

  db->Clear();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(db->GetCount(), 0);
  EXPECT_EQ(db->GetVariable(0), nullptr);
  EXPECT_FALSE(db->IsNameHashBuilt());
  EXPECT_FALSE(db->GetErrorRecord().IsSet());
  EXPECT_EQ(db->LargestScanTime().GetValue(), 0);
  EXPECT_EQ(db->TestAndClearChanged(), 1);
  EXPECT_EQ(db->TestAndClearChanged(), 0);
  // The table can be filled again.
  ASSERT_TRUE(db->Resize(1));
  EXPECT_EQ(db->AddVariable(0, u"New", NewDInt(), 0, 0), 1);
}

TEST_F(VariableDatabaseTest, ClearResetsTheAttachedComponents) {
  struct Component : DatabaseComponent {
    void Reset() override { ++resets; }
    int resets = 0;
  } retentive, reflective;
  db->AttachRetentiveStore(&retentive);
  db->AttachReflectiveMemory(&reflective);
  db->Clear();
  EXPECT_EQ(retentive.resets, 1);
  EXPECT_EQ(reflective.resets, 1);
  // The components are locals of the test body and die before the fixture's database, so they are
  // detached to keep it from holding dangling pointers.
  db->AttachRetentiveStore(nullptr);
  db->AttachReflectiveMemory(nullptr);
}

TEST_F(VariableDatabaseTest, ReleasedNamesLetTheNameHeapBeResetAndFilledAgain) {
  Fill({u"Alpha", u"Beta"});
  db->BuildNameHash();
  // The names live in the name heap, so the entries must let go of them before the heap is reset;
  // otherwise they would point into memory that is handed out again.
  db->ReleaseNames();
  db.nameHeap.Reset();
  EXPECT_EQ(db->GetVariableName(0), u"");
  EXPECT_EQ(db->FindIdByName(u"Alpha"), 0) << "the hash keeps its own copies until it is rebuilt";
  ASSERT_EQ(db->SetVariableName(0, u"Gamma"), 1);
  ASSERT_EQ(db->SetVariableName(1, u"Delta"), 1);
  // The rebuild replaces the old copies. From here Gamma and Delta are found, and Alpha misses in
  // the hash as well as in the scan.
  db->BuildNameHash();
  EXPECT_EQ(db->FindByName(u"gamma"), vars[0]);
  EXPECT_EQ(db->FindByName(u"delta"), vars[1]);
  EXPECT_EQ(db->FindIdByName(u"Alpha"), VariableDatabase::kNoId);
}

TEST_F(VariableDatabaseTest, ManyNamesAreAllFoundThroughTheHash) {
  std::vector<std::u16string> names;
  for (int i = 0; i < 3000; ++i) {
    // Multiples of 7919 make names of differing length and digits, all distinct. The largest, 2999
    // * 7919 = 23749081, fits an int.
    const std::string text = "Var_" + std::to_string(i * 7919);
    names.emplace_back(text.begin(), text.end());
  }
  Fill(names);
  db->BuildNameHash();
  // While a hash exists the incoming look-up does not fall back to scanning, so a name lost from
  // its chain fails here instead of being found anyway.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(db->FindByNameIncoming(names[i]), vars[i]) << i;
}

// ---- Access counting on simulated time ------------------------------------------------------------------

TEST_F(VariableDatabaseTest, AccessIsGrantedAtOnceWhileNotBlocked) {
  // Access is a count, not an exclusive lock: the same thread may take it twice, and each
  // successful take needs its own release.
  EXPECT_EQ(db->AcquireAccess(), 1);
  EXPECT_EQ(db->AcquireAccess(), 1);
  EXPECT_EQ(db->GetAccessCount(), 2);
  db->ReleaseAccess();
  db->ReleaseAccess();
  EXPECT_EQ(db->GetAccessCount(), 0);
  EXPECT_EQ(db->BlockAccess(), 1);
  EXPECT_TRUE(db->IsAccessBlocked());
  db->UnblockAccess();
  EXPECT_FALSE(db->IsAccessBlocked());
}

TEST_F(VariableDatabaseTest, AcquireAccessGivesUpAfterTenSecondsOfBlock) {
  SimulatedTime time;
  ASSERT_EQ(db->BlockAccess(), 1);
  int result = -1;
  const uint64_t took = time.Drive([&] { result = db->AcquireAccess(); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(took, 10000u);
  // A take that timed out adds nothing to the count, so its caller must not call ReleaseAccess.
  EXPECT_EQ(db->GetAccessCount(), 0);

  db->UnblockAccess();
  const uint64_t again = time.Drive([&] { result = db->AcquireAccess(); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(again, 0u);
  db->ReleaseAccess();
}

TEST_F(VariableDatabaseTest, AcquireAccessProceedsWhenTheBlockEndsOnTheWay) {
  SimulatedTime time;
  ASSERT_EQ(db->BlockAccess(), 1);
  int result = -1;
  const uint64_t took = time.Drive([&] { result = db->AcquireAccess(); },
                                   [&](uint64_t ms) {
                                     // The callback runs before the clock moves on, so a block
                                     // lifted at 2500 ms is noticed when the sleeper wakes after
                                     // the next 10 ms step, at 2510 ms.
                                     if (ms == 2500) db->UnblockAccess();
                                   });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(took, 2510u);
  EXPECT_EQ(db->GetAccessCount(), 1);
  db->ReleaseAccess();
}

TEST_F(VariableDatabaseTest, BlockAccessWaitsTenSecondsForHoldersAndKeepsTheBlock) {
  SimulatedTime time;
  ASSERT_EQ(db->AcquireAccess(), 1);
  ASSERT_EQ(db->AcquireAccess(), 1);
  int result = -1;
  const uint64_t took = time.Drive([&] { result = db->BlockAccess(); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(took, 10000u);
  // Although BlockAccess reported failure, the block stays in force and new takers are held off.
  // The caller has to lift it in either case.
  EXPECT_TRUE(db->IsAccessBlocked());
  db->UnblockAccess();
  // Neither take was released, yet the count is 0 by now: the holders that never left are no
  // longer counted.
  EXPECT_EQ(db->GetAccessCount(), 0);
}

TEST_F(VariableDatabaseTest, BlockAccessSucceedsWhenTheLastHolderLeaves) {
  SimulatedTime time;
  ASSERT_EQ(db->AcquireAccess(), 1);
  ASSERT_EQ(db->AcquireAccess(), 1);
  int result = -1;
  const uint64_t took = time.Drive([&] { result = db->BlockAccess(); },
                                   [&](uint64_t ms) {
                                     // The release at 1000 ms still leaves one holder, so the wait
                                     // goes on. The one at 3000 ms brings the count to 0, and the
                                     // call returns one step later, at 3010 ms.
                                     if (ms == 1000 || ms == 3000) db->ReleaseAccess();
                                   });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(took, 3010u);
  EXPECT_TRUE(db->IsAccessBlocked());
  db->ClearAccessBlock();
  EXPECT_FALSE(db->IsAccessBlocked());
}

}  // namespace
}  // namespace control
