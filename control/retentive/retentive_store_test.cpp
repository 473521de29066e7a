// The retentive store: its layout, the round trip through the SRAM file for every type, the header
// checks, the sequence check, registration while running and by a run-mode store, the bounds of the
// image, and a process killed in the middle of a save.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "control/base/error_record.h"
#include "control/retentive/retentive_store.h"
#include "control/retentive/retentive_test_support.h"
#include "platform/sram/sram.h"
#include "platform/testing/test_support.h"

namespace control {
namespace {

using namespace retentive_testing;

// The fuzz target maps an SRAM of the same 4096 bytes, so a seed written by a test of this size
// fills its SRAM exactly.
constexpr uint32_t kSmallSram = 4096;
constexpr uint32_t kLargeSram = 64 * 1024;

// ---- Values ----------------------------------------------------------------------------------------------

// The large array of AllTypes(true); null in a table without it.
DIntArray* BigOf(Table& t) {
  // The type is checked as well as the pointer, because the cast below is valid only for a DInt
  // array and a table may give this id to a variable of another type.
  Variable* v = t.db->GetVariableById(Id::kBig);
  return v != nullptr && v->GetType() == VarType::kDIntArray ? static_cast<DIntArray*>(v) : nullptr;
}

// One pattern of values per generation g over the AllTypes table.
void SetValues(Table& t, int32_t g) {
  // B2 is not part of the pattern: neither this function nor Mismatches touches it, so a test may
  // force it without disturbing the comparison. Mismatches repeats each formula below, so a change
  // to one of them has to be made in both functions.
  t.Get<BoolVariable>(Id::kB1)->SetValue(g & 1);
  // Plain is not retentive, so Mismatches leaves it out. A restore that wrote it by mistake would
  // show 1005 for generation 5, where the round-trip test expects the initial value 5.
  t.Get<DIntVariable>(Id::kPlain)->SetValue(1000 + g);
  t.Get<DIntVariable>(Id::kK)->SetValue(g * 7919 - 3);
  // A quarter, and the halves used for RA below, are exact in binary floating point, which is why
  // Mismatches may compare with == and needs no tolerance.
  t.Get<DRealVariable>(Id::kR)->SetValue(g + 0.25);
  auto* ba = t.Get<BoolArray>(Id::kBA);
  // The pattern shifts by one element per generation, so neighbouring generations differ within
  // the array. In generation 5 element 7 is on (12 is divisible by 3) and element 6 is off (11 is
  // not).
  for (uint32_t i = 0; i < ba->GetElementCount(); ++i) ba->Cells()[i].SetValue((i + g) % 3 == 0 ? 1 : 0);
  auto* da = t.Get<DIntArray>(Id::kDA);
  for (uint32_t i = 0; i < da->GetElementCount(); ++i) da->Cells()[i].SetValue(g * 100 + static_cast<int32_t>(i));
  auto* ra = t.Get<DRealArray>(Id::kRA);
  for (uint32_t i = 0; i < ra->GetElementCount(); ++i) ra->Cells()[i].SetValue(g * 0.5 + i);
  auto* tm = t.Get<TimerVariable>(Id::kT);
  tm->pt.SetValue(g * 10);
  tm->et.SetValue(g);
  tm->q.SetValue(g & 1);
  tm->ti.SetValue((g + 1) & 1);
  auto* c = t.Get<CounterVariable>(Id::kC);
  c->pv.SetValue(g + 10);
  c->cv.SetValue(g);
  c->r.SetValue(g & 1);
  c->up.SetValue((g >> 1) & 1);
  c->qu.SetValue(1);
  c->qd.SetValue(0);
  // The opposite of r, so that two bits swapped within the Counter's slot would be noticed.
  // Generation 5 gives r 1, up 0, qu 1, qd 0 and q 0.
  c->q.SetValue((g & 1) ^ 1);
  auto* dt = t.Get<DateTimeVariable>(Id::kDT);
  // These are plain numbers, not a calendar date: generation 8 gives 80 to 86. The distinct values
  // show a member that lands in another member's place.
  for (int32_t i = 0; i < 7; ++i) dt->members[i].SetValue(g * 10 + i);
  auto* time = t.Get<TimeVariable>(Id::kTM);
  for (int32_t i = 0; i < 5; ++i) time->members[i].SetValue(g + i);
  auto* s = t.Get<SfcStepVariable>(Id::kS);
  s->x.SetValue(g & 1);
  for (int32_t i = 0; i < 5; ++i) s->t.members[i].SetValue(g * 3 + i);
  const std::string text = "gen" + std::to_string(g);
  // The text is plain ASCII, so copying it char by char into 16-bit characters keeps it intact.
  SetText(t.Get<StringVariable>(Id::kSTR), std::u16string(text.begin(), text.end()));
  t.Get<BoolVariable>(Id::kB3)->SetValue((g + 1) & 1);
  t.Get<DIntVariable>(Id::kK2)->SetValue(-g);
  if (auto* big = BigOf(t)) {
    for (uint32_t i = 0; i < big->GetElementCount(); ++i) big->Cells()[i].SetValue(g * 1000 + static_cast<int32_t>(i));
  }
}

// What differs from generation g's values (the retentive variables only); empty when nothing does.
std::string Mismatches(Table& t, int32_t g) {
  // Differences are collected instead of stopping at the first one. Compared with an empty string,
  // the result makes a failing test print the name of each variable that is wrong, which tells a
  // torn image from one that is entirely of another generation.
  std::string out;
  auto check = [&out](bool same, const std::string& what) {
    if (!same) out += what + " ";
  };
  check(t.Get<BoolVariable>(Id::kB1)->GetValue() == static_cast<uint32_t>(g & 1), "B1");
  check(t.Get<DIntVariable>(Id::kK)->GetValue() == g * 7919 - 3, "K");
  check(t.Get<DRealVariable>(Id::kR)->GetValue() == g + 0.25, "R");
  auto* ba = t.Get<BoolArray>(Id::kBA);
  for (uint32_t i = 0; i < ba->GetElementCount(); ++i)
    check(ba->Cells()[i].GetValue() == ((i + g) % 3 == 0 ? 1u : 0u), "BA[" + std::to_string(i) + "]");
  auto* da = t.Get<DIntArray>(Id::kDA);
  for (uint32_t i = 0; i < da->GetElementCount(); ++i)
    check(da->Cells()[i].GetValue() == g * 100 + static_cast<int32_t>(i), "DA[" + std::to_string(i) + "]");
  auto* ra = t.Get<DRealArray>(Id::kRA);
  for (uint32_t i = 0; i < ra->GetElementCount(); ++i)
    check(ra->Cells()[i].GetValue() == g * 0.5 + i, "RA[" + std::to_string(i) + "]");
  auto* tm = t.Get<TimerVariable>(Id::kT);
  check(tm->pt.GetValue() == g * 10 && tm->et.GetValue() == g, "T.pt/et");
  // The bits are read as unsigned values, hence the casts of the signed generation arithmetic here
  // and below.
  check(tm->q.GetValue() == static_cast<uint32_t>(g & 1) && tm->ti.GetValue() == static_cast<uint32_t>((g + 1) & 1),
        "T.q/ti");
  auto* c = t.Get<CounterVariable>(Id::kC);
  check(c->pv.GetValue() == g + 10 && c->cv.GetValue() == g, "C.pv/cv");
  check(c->r.GetValue() == static_cast<uint32_t>(g & 1) && c->up.GetValue() == static_cast<uint32_t>((g >> 1) & 1) &&
            c->qu.GetValue() == 1 && c->qd.GetValue() == 0 && c->q.GetValue() == static_cast<uint32_t>((g & 1) ^ 1),
        "C.bits");
  auto* dt = t.Get<DateTimeVariable>(Id::kDT);
  for (int32_t i = 0; i < 7; ++i) check(dt->members[i].GetValue() == g * 10 + i, "DT." + std::to_string(i));
  auto* time = t.Get<TimeVariable>(Id::kTM);
  for (int32_t i = 0; i < 5; ++i) check(time->members[i].GetValue() == g + i, "TM." + std::to_string(i));
  auto* s = t.Get<SfcStepVariable>(Id::kS);
  check(s->x.GetValue() == static_cast<uint32_t>(g & 1), "S.x");
  for (int32_t i = 0; i < 5; ++i) check(s->t.members[i].GetValue() == g * 3 + i, "S.t." + std::to_string(i));
  const std::string text = "gen" + std::to_string(g);
  check(TextOf(t.Get<StringVariable>(Id::kSTR)) == std::u16string(text.begin(), text.end()), "STR");
  check(t.Get<BoolVariable>(Id::kB3)->GetValue() == static_cast<uint32_t>((g + 1) & 1), "B3");
  check(t.Get<DIntVariable>(Id::kK2)->GetValue() == -g, "K2");
  if (auto* big = BigOf(t)) {
    // The large array reports a number of wrong elements, not one name per element, so that a
    // failure stays readable.
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < big->GetElementCount(); ++i)
      wrong += big->Cells()[i].GetValue() != g * 1000 + static_cast<int32_t>(i) ? 1 : 0;
    check(wrong == 0, "Big(" + std::to_string(wrong) + " elements)");
  }
  return out;
}

// ---- The SRAM seen from outside the store -------------------------------------------------------------

uint32_t SramWord(uint32_t word) {
  // Words are counted from the start of the SRAM: word 7 is byte 28, the header's sequence number,
  // and word 8 is byte 32, the first slot. The tests also call this while a store is open, so the
  // mapping taken here is released again before returning. Without SRAM the result is 0.
  platform::SramView view = platform::mapSram();
  uint32_t value = 0;
  if (view.data != nullptr) std::memcpy(&value, view.data + 4 * word, 4);
  platform::unmapSram();
  return value;
}

// Writes straight into the image, past the store's working copy and its journal, as another party
// would. It returns void because a fatal gtest assertion needs that; a failure ends this helper
// but not the test that called it.
void SetSramWord(uint32_t word, uint32_t value) {
  platform::SramView view = platform::mapSram();
  ASSERT_NE(view.data, nullptr);
  std::memcpy(view.data + 4 * word, &value, 4);
  platform::unmapSram();
}

// The bytes cover the image and, behind it, the journal. They are copied out before the mapping is
// released, since the view's pointer must not be used afterwards.
std::vector<uint8_t> SramBytes() {
  platform::SramView view = platform::mapSram();
  std::vector<uint8_t> bytes(view.data, view.data + view.size);
  platform::unmapSram();
  return bytes;
}

// With QZ_RETENTIVE_SEED_DIR set, the test's SRAM becomes a seed of the fuzz target.
void WriteSeed(const std::string& name) {
  // Without the variable the tests leave no files behind. The seed is the raw SRAM content, in the
  // form in which the fuzz target copies its input into the SRAM.
  const char* dir = std::getenv("QZ_RETENTIVE_SEED_DIR");
  if (dir == nullptr) return;
  const std::vector<uint8_t> bytes = SramBytes();
  std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class RetentiveStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::setSramSize(kSmallSram)); }

  // A run of the AllTypes program that saves generation g (valid flag 1) and ends.
  void SaveGeneration(int32_t g, bool big = false) {
    RetentiveStore store;
    ASSERT_EQ(store.Open(), 0);
    // Declared after the store and therefore destroyed before it: the store outlives the table
    // whose variables were registered with it. The store's destructor then unmaps the SRAM, so
    // that the caller can edit or reopen it.
    Table t;
    ASSERT_TRUE(t.Load(AllTypes(big), &store)) << t.Error();
    store.SetRunIdentity(kRunId);
    // SaveScan writes just the header words 3, 6 and 7. Magic, run identity, version and valid
    // flag come from this call, which has to follow SetRunIdentity because it writes the identity
    // held at that moment.
    store.WriteHeader(1, 0, 0);
    SetValues(t, g);
    store.SaveScan(0);
  }

  // As a member it is constructed before SetUp sets the SRAM size and destroyed after the test
  // body, so the stores local to a test are closed while the panel still exists.
  qztest::TempPanel panel_;
};

// ---- Layout --------------------------------------------------------------------------------------------

struct Slot {
  // MakeVariable and RecordOf read the type and the dimensions, while offset and mask serve the
  // layout cases alone. The defaults let the other tests write {VarType::kDInt} or
  // {VarType::kDIntArray, 4}.
  uint32_t type;
  uint16_t dimension1 = 0;  // elements, or a String's maximum length
  uint16_t dimension2 = 0;  // 0: one dimension
  uint32_t offset = 0;      // where the slot (a Bool: its Bool word) lies
  uint32_t mask = 0;        // a Bool's value mask
};

// One layout to check: the slots in registration order, and in next the offset that the store must
// have reached after the last of them. The name becomes part of the gtest name, so it may hold
// only letters, digits and underscores.
struct LayoutCase {
  const char* name;
  std::vector<Slot> slots;
  uint32_t next;
};

// gtest finds this by argument-dependent lookup and prints the case's name in its messages;
// without it the struct would appear as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// A variable of the slot's type, of the process heap.
std::unique_ptr<Variable> MakeVariable(const Slot& s) {
  // A second dimension of 0 counts as 1, so {3, 4} gives 12 elements and {17, 0} gives 17. For
  // scalars the result is 0 and is not used.
  const uint32_t n = s.dimension1 * (s.dimension2 == 0 ? 1u : s.dimension2);
  switch (s.type) {
    case VarType::kBool: return std::unique_ptr<Variable>(new (2) BoolVariable());
    case VarType::kDInt: return std::unique_ptr<Variable>(new (2) DIntVariable());
    case VarType::kDReal: return std::unique_ptr<Variable>(new (2) DRealVariable());
    case VarType::kBoolArray: return std::unique_ptr<Variable>(new (2) BoolArray(n, 2));
    case VarType::kDIntArray: return std::unique_ptr<Variable>(new (2) DIntArray(n, 2));
    case VarType::kDRealArray: return std::unique_ptr<Variable>(new (2) DRealArray(n, 2));
    case VarType::kTimer: return std::unique_ptr<Variable>(new (2) TimerVariable());
    case VarType::kCounter: return std::unique_ptr<Variable>(new (2) CounterVariable());
    case VarType::kDateTime: return std::unique_ptr<Variable>(new (2) DateTimeVariable());
    case VarType::kTime: return std::unique_ptr<Variable>(new (2) TimeVariable());
    case VarType::kSfcStep: return std::unique_ptr<Variable>(new (2) SfcStepVariable());
    // The constructor does not take a maximum length. The String gets it by reading a value from a
    // stream that holds the maximum as a 32-bit word and then an empty text. The maximum must
    // match the record's dimension1, from which the slot's size follows.
    case VarType::kString: {
      auto* string = new (2) StringVariable(2);
      SectionWriter w;
      w.U32(s.dimension1).Text("");
      SectionStream stream(w);
      string->ReadValue(stream.in);
      return std::unique_ptr<Variable>(string);
    }
    default: return nullptr;
  }
}

SymbolRecord RecordOf(const Slot& s) {
  SymbolRecord r;
  r.type = s.type;
  // A String keeps its maximum length in dimension1 but is no array, so its dimension count stays
  // 0. {kDIntArray, 3, 4} gives 2, {kDIntArray, 4} gives 1 and {kString, 10} gives 0.
  r.dimensionCount = s.dimension2 != 0 ? 2 : (s.dimension1 != 0 && s.type != VarType::kString ? 1 : 0);
  r.dimension1 = s.dimension1;
  r.dimension2 = s.dimension2;
  // Without this flag AddVariable would answer kAdded and place nothing.
  r.flags = kRetentive;
  return r;
}

class LayoutTest : public RetentiveStoreTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, PlacesEachSlotWhereTheImageLayoutSays) {
  const LayoutCase& c = GetParam();
  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  // Holds the variables until after CompileSave, because the store is given raw pointers and does
  // not own them.
  std::vector<std::unique_ptr<Variable>> variables;
  for (size_t i = 0; i < c.slots.size(); ++i) {
    const Slot& s = c.slots[i];
    variables.push_back(MakeVariable(s));
    // A slot that is not a Bool begins at the offset reached so far. A Bool may go into a word
    // placed earlier without moving that offset, so for Bools the current word and mask are
    // compared instead.
    const uint32_t before = store.GetNextOffset();
    ASSERT_EQ(store.AddVariable(RecordOf(s), variables.back().get(), 0, 0), RetentiveAdd::kAdded) << "slot " << i;
    if (s.type == VarType::kBool) {
      EXPECT_EQ(store.GetBoolWordOffset(), s.offset) << "slot " << i;
      EXPECT_EQ(store.GetBoolMask(), s.mask) << "slot " << i;
    } else {
      EXPECT_EQ(before, s.offset) << "slot " << i;
    }
  }
  EXPECT_EQ(store.GetNextOffset(), c.next);
  EXPECT_EQ(store.GetSaveCount(), c.slots.size());
  EXPECT_NE(store.CompileSave(), 0u);
}

std::vector<Slot> SeventeenBools() {
  std::vector<Slot> slots;
  // Each Bool takes two bits, so the value mask moves by two positions: 1, 4, 16 and so on up to 1
  // << 30 for the sixteenth. The seventeenth finds the word full and opens the next one at 36 with
  // mask 1, which leaves the next offset at 40.
  for (uint32_t i = 0; i < 16; ++i) slots.push_back({VarType::kBool, 0, 0, 32, 1u << (2 * i)});
  slots.push_back({VarType::kBool, 0, 0, 36, 1});
  return slots;
}

// The offsets follow from the slot sizes. A Bool array of 17 takes (16 / 16 + 1) x 4 = 8 bytes,
// one of 2 x 16 also 8 and one of 3 takes 4. A String of maximum 10 takes 12, one of 5 takes 8 and
// one of 0 takes none, so its successor has the same offset 232. The DInt array of 3 x 4 spans 80
// to 128. A Bool behind another slot opens a new word even when the earlier one has free bits.
INSTANTIATE_TEST_SUITE_P(
    Slots, LayoutTest,
    ::testing::Values(
        LayoutCase{"ThreeBoolsThenADIntThenABool",
                   {{VarType::kBool, 0, 0, 32, 1},
                    {VarType::kBool, 0, 0, 32, 4},
                    {VarType::kBool, 0, 0, 32, 16},
                    {VarType::kDInt, 0, 0, 36},
                    {VarType::kBool, 0, 0, 40, 1}},
                   44},
        LayoutCase{"SeventeenBoolsTakeTwoWords", SeventeenBools(), 40},
        LayoutCase{"BoolArrayOf17TakesEightBytes", {{VarType::kBoolArray, 17, 0, 32}}, 40},
        LayoutCase{"StringOfMaximum10TakesTwelveBytes", {{VarType::kString, 10, 0, 32}}, 44},
        LayoutCase{"BoolAfterABoolArrayStartsAWord",
                   {{VarType::kBool, 0, 0, 32, 1}, {VarType::kBoolArray, 3, 0, 36}, {VarType::kBool, 0, 0, 40, 1}},
                   44},
        LayoutCase{"EveryOtherType",
                   {{VarType::kDReal, 0, 0, 32},
                    {VarType::kDRealArray, 5, 0, 40},
                    {VarType::kDIntArray, 3, 4, 80},
                    {VarType::kBoolArray, 2, 16, 128},
                    {VarType::kTimer, 0, 0, 136},
                    {VarType::kCounter, 0, 0, 148},
                    {VarType::kDateTime, 0, 0, 160},
                    {VarType::kTime, 0, 0, 188},
                    {VarType::kSfcStep, 0, 0, 208},
                    {VarType::kString, 0, 0, 232},
                    {VarType::kString, 5, 0, 232},
                    {VarType::kBool, 0, 0, 240, 1}},
                   244}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(RetentiveStoreTest, RegistrationIgnoresPlainRecordsAndRefusesTypesWithoutASlot) {
  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  auto dint = MakeVariable({VarType::kDInt});
  SymbolRecord plain = RecordOf({VarType::kDInt});
  plain.flags = 0;
  // kAdded is also the answer for a record that is ignored, so the count and the next offset are
  // what show that nothing was placed.
  EXPECT_EQ(store.AddVariable(plain, dint.get(), 0, 0), RetentiveAdd::kAdded);
  EXPECT_EQ(store.GetSaveCount(), 0u);
  EXPECT_EQ(store.GetNextOffset(), 32u);

  SymbolRecord structure = RecordOf({VarType::kStructure});
  // The record's type decides here, not the variable's: the DInt passed along would have a slot of
  // its own.
  EXPECT_EQ(store.AddVariable(structure, dint.get(), 0, 0), RetentiveAdd::kRefusedType);
  // A record whose dimensions do not describe the variable is refused as well.
  auto array = MakeVariable({VarType::kDIntArray, 4});
  // The slot's size comes from the record, so saving 5 elements (20 bytes) from an array of 4 (16
  // bytes) would read past the array. The refusal leaves the next offset unchanged.
  EXPECT_EQ(store.AddVariable(RecordOf({VarType::kDIntArray, 5}), array.get(), 0, 0), RetentiveAdd::kRefusedType);
  EXPECT_EQ(store.GetNextOffset(), 32u);
  EXPECT_EQ(store.GetSaveCount(), 2u);  // a refused variable still counts
}

// ---- Round trip ------------------------------------------------------------------------------------------

TEST_F(RetentiveStoreTest, EveryTypeComesBackAfterARestartWithItsForces) {
  {
    RetentiveStore store;
    ASSERT_EQ(store.Open(), 0);
    Table t;
    ASSERT_TRUE(t.Load(AllTypes(), &store)) << t.Error();
    store.SetRunIdentity(kRunId);
    t.db->EnableForces();
    SetValues(t, 5);
    ASSERT_EQ(t.db->SetForce(Id::kB2, 0, 1), 1);
    ASSERT_EQ(t.db->SetForce(Id::kBA, 7, 1), 1);  // generation 5 has element 7 on
    // The forces flag is passed to both calls, because SaveScan writes header word 6 again: a 0 in
    // the next line would replace the 1 written here.
    store.WriteHeader(1, 0, 1);
    store.SaveScan(1);
    EXPECT_EQ(store.GetStatus(), 0);
    // The fifteen are B1, B2, B3, K, K2, R, BA, DA, RA, T, C, DT, TM, S and STR. Plain is in the
    // table but is not counted.
    EXPECT_EQ(store.GetSaveCount(), 15u);
  }
  WriteSeed("valid-image");

  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  Table t;
  ASSERT_TRUE(t.Load(AllTypes(), &store)) << t.Error();
  store.SetRunIdentity(kRunId);
  // The start value 9 is none of the expected results, so the checks below prove that CheckHeader
  // wrote each output.
  uint32_t valid = 9, second = 9, forces = 9;
  ASSERT_EQ(store.CheckHeader(0, &valid, &second, &forces), 0);
  EXPECT_EQ(valid, 1u);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(forces, 1u);
  t.db->EnableForces();
  ASSERT_EQ(store.Restore(*t.db), 0);
  // B2 is outside the pattern, and BA[7] was forced to the value that generation 5 gives it, so
  // the forces do not show up as mismatches.
  EXPECT_EQ(Mismatches(t, 5), "");
  EXPECT_EQ(t.Get<DIntVariable>(Id::kPlain)->GetValue(), 5) << "a variable that is not retentive was restored";

  // The forced Bools are forced again, and the force table lists them.
  EXPECT_TRUE(t.Get<BoolVariable>(Id::kB2)->IsForced());
  EXPECT_EQ(t.Get<BoolVariable>(Id::kB2)->GetValue(), 1u);
  EXPECT_TRUE(t.Get<BoolArray>(Id::kBA)->Cells()[7].IsForced());
  EXPECT_FALSE(t.Get<BoolArray>(Id::kBA)->Cells()[6].IsForced());
  EXPECT_FALSE(t.Get<BoolVariable>(Id::kB1)->IsForced());
  const ForceTable& table = t.db->GetForceTable();
  bool b2 = false, ba7 = false;
  // The entries are searched rather than compared by position, so the test does not depend on the
  // order in which the restore enters them.
  for (int32_t i = 0; i < table.Count(); ++i) {
    const ForceEntry* e = table.Entry(i);
    b2 |= e->id == Id::kB2 && e->index == 0 && e->value == 1;
    ba7 |= e->id == Id::kBA && e->index == 7 && e->value == 1;
  }
  EXPECT_TRUE(b2);
  EXPECT_TRUE(ba7);
}

// The copy program and the variables' own save write the same bytes for every type, and a deferred
// variable writes nothing outside its slot.
TEST_F(RetentiveStoreTest, CopyProgramAndDeferredSaveWriteTheSameSlot) {
  // Each kind is laid out three slots deep: the variable saved by the copy program at 32, a DInt
  // as a guard, and an equal variable saved through the deferred list. Equal contents must give
  // equal bytes, the guard must keep its value, and the rest of the image must stay zero. The Bool
  // array of 19 needs a second word, and the String of 7 has a slot shorter than the text that
  // fill sets.
  const Slot kinds[] = {{VarType::kBool},          {VarType::kDInt},           {VarType::kDReal},
                        {VarType::kBoolArray, 19}, {VarType::kDIntArray, 3, 2}, {VarType::kDRealArray, 4},
                        {VarType::kTimer},         {VarType::kCounter},        {VarType::kDateTime},
                        {VarType::kTime},          {VarType::kSfcStep},        {VarType::kString, 10},
                        {VarType::kString, 7}};
  // Gives two variables of one kind the same content. Forced bits are mixed in because a slot
  // holds them beside the values, and negative numbers because they set the high bits.
  auto fill = [](Variable* v, uint32_t seed) {
    switch (v->GetType()) {
      case VarType::kBool: static_cast<BoolVariable*>(v)->SetForced(1); break;
      case VarType::kDInt: static_cast<DIntVariable*>(v)->SetValue(static_cast<int32_t>(0x81234567u + seed)); break;
      case VarType::kDReal: static_cast<DRealVariable*>(v)->SetValue(-1.5e300); break;
      case VarType::kTimer: {
        auto* t = static_cast<TimerVariable*>(v);
        t->pt.SetValue(-1);
        t->et.SetValue(77);
        t->q.SetForced(1);
        t->ti.SetValue(1);
        break;
      }
      case VarType::kCounter: {
        auto* c = static_cast<CounterVariable*>(v);
        c->pv.SetValue(3);
        c->cv.SetValue(-4);
        c->up.SetValue(1);
        c->qd.SetForced(1);
        c->q.SetValue(1);
        break;
      }
      case VarType::kSfcStep: {
        auto* s = static_cast<SfcStepVariable*>(v);
        s->x.SetForced(1);
        for (int32_t i = 0; i < 5; ++i) s->t.members[i].SetValue(100 + i);
        break;
      }
      case VarType::kString: SetText(static_cast<StringVariable*>(v), u"abcdefghij"); break;
      default:
        if (v->IsArray() || v->IsComposite()) {
          for (uint32_t i = 0; i < v->GetElementCount(); ++i) {
            Variable* e = v->GetElement(i);
            if (e->GetType() == VarType::kBool) {
              // In the array of 19 the elements 0, 3, 6 and so on are on. Element 18 is one of
              // them and lies in the second word, so a save that stopped after the first 16
              // elements would be noticed.
              if (i % 3 == 0) static_cast<BoolVariable*>(e)->SetValue(1);
              if (i == 4) static_cast<BoolVariable*>(e)->SetForced(1);
            } else if (e->GetType() == VarType::kDInt) {
              static_cast<DIntVariable*>(e)->SetValue(static_cast<int32_t>(i * 1111 + seed));
            } else if (e->GetType() == VarType::kDReal) {
              static_cast<DRealVariable*>(e)->SetValue(i / 3.0);
            }
          }
        }
        break;
    }
  };
  for (const Slot& kind : kinds) {
    SCOPED_TRACE("type " + std::to_string(kind.type) + " dimension " + std::to_string(kind.dimension1));
    RetentiveStore store;
    ASSERT_EQ(store.Open(), 0);
    // The stores of this loop use the same SRAM one after another. Bytes left by a longer kind
    // before would fail the check for zeros behind the last slot.
    store.ClearImage();
    auto compiled = MakeVariable(kind);
    auto deferred = MakeVariable(kind);
    auto sentinel = MakeVariable({VarType::kDInt});
    fill(compiled.get(), 9);
    fill(deferred.get(), 9);
    static_cast<DIntVariable*>(sentinel.get())->SetValue(0x5EED5EED);
    ASSERT_EQ(store.AddVariable(RecordOf(kind), compiled.get(), 0, 0), 0);
    // The slot's size as the store itself counted it, from the first offset 32. For a Bool this is
    // the whole 4-byte word.
    const uint32_t size = store.GetNextOffset() - 32;
    // Besides guarding the first slot's end, this DInt separates the two Bools of the Bool case.
    // Without it the deferred Bool would share the word at 32, the next offset would not move, and
    // the size check below would find 0 instead of 4.
    ASSERT_EQ(store.AddVariable(RecordOf({VarType::kDInt}), sentinel.get(), 0, 0), 0);
    ASSERT_NE(store.CompileSave(), 0u);
    const uint32_t at = store.GetNextOffset();
    // Registered after CompileSave, so its bytes come from the variable's own save and not from
    // the copy program.
    ASSERT_EQ(store.AddVariable(RecordOf(kind), deferred.get(), 0, 1), 0);
    ASSERT_EQ(store.GetNextOffset() - at, size);
    EXPECT_EQ(store.GetDeferredCount(), 1u);
    store.SaveScan(0);

    const uint8_t* image = store.GetImage();
    EXPECT_EQ(std::memcmp(image + 32, image + at, size), 0) << "the two saves differ";
    uint32_t word = 0;
    std::memcpy(&word, image + 32 + size, 4);
    EXPECT_EQ(word, 0x5EED5EEDu);
    for (uint32_t i = at + size; i < store.GetImageSize(); ++i) ASSERT_EQ(image[i], 0) << "byte " << i;

    // Each slot reads back into a fresh variable as what was saved.
    auto back = MakeVariable(kind);
    // A word offset and mask of 0 mean that no Bool word is open yet, so a Bool starts a new word
    // at the slot's offset. The calls move the offset past the slot they handled, which is checked
    // against the size.
    uint32_t offset = at, wordOffset = 0, mask = 0;
    back->RestoreRetentive(image, &offset, &wordOffset, &mask, 0, 0, nullptr);
    EXPECT_EQ(offset, at + size);
    std::vector<uint8_t> again(store.GetImageSize(), 0);
    offset = at;
    wordOffset = 0;
    mask = 0;
    // Saving the restored variable into an empty buffer and comparing bytes checks values and
    // forced bits for each kind, without a comparison written per type.
    back->SaveRetentive(again.data(), &offset, &wordOffset, &mask);
    EXPECT_EQ(std::memcmp(again.data() + at, image + at, size), 0) << "restored value differs";
  }
}

// ---- Header checks ---------------------------------------------------------------------------------------

struct HeaderCase {
  const char* name;
  uint32_t word;
  uint32_t value;  // 0xFFFFFFFF: the word plus one
  uint32_t secondIdentity;
  // The results expected from CheckHeader and Restore. They differ where only one of the two
  // looks: Restore does not accept the second identity, and CheckHeader does not compare the
  // number of variables.
  int32_t check;
  int32_t restore;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderTest : public RetentiveStoreTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderTest, RefusesAnImageThatIsNotThisProgramsAndKeepsTheInitialValues) {
  const HeaderCase& c = GetParam();
  SaveGeneration(3);
  // The marker exists for the variable count, whose right value depends on the AllTypes table: 15
  // becomes 16. The word is read and written through separate mappings, with no store open.
  SetSramWord(c.word, c.value == 0xFFFFFFFFu ? SramWord(c.word) + 1 : c.value);
  WriteSeed(std::string("header-") + c.name);

  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  Table t;
  ASSERT_TRUE(t.Load(AllTypes(), &store)) << t.Error();
  store.SetRunIdentity(kRunId);
  uint32_t valid = 7;
  EXPECT_EQ(store.CheckHeader(c.secondIdentity, &valid, nullptr, nullptr), c.check);
  // A refused header leaves the output as it was, so the 7 survives; an accepted one delivers the
  // valid flag 1 that SaveGeneration wrote.
  EXPECT_EQ(valid, c.check == 0 ? 1u : 7u);
  EXPECT_EQ(store.Restore(*t.db), c.restore);
  if (c.restore != 0) {
    EXPECT_EQ(t.Get<DIntVariable>(Id::kK)->GetValue(), 0);
    EXPECT_EQ(TextOf(t.Get<StringVariable>(Id::kSTR)), u"init");
  }
}

constexpr uint32_t kOtherRun = 0x0BADF00D;
// A second identity of 0 means that there is none, which gives 854 for another run file. A second
// identity that matches is accepted with 0, and one that does not gives 853. Restore answers 854
// in all three cases. The Intact case writes the 0 that word 5 already held and shows that the
// procedure itself causes no refusal.
INSTANTIATE_TEST_SUITE_P(
    Refusals, HeaderTest,
    ::testing::Values(HeaderCase{"WrongMagic", 0, 0x1234, 0, 851, 851},
                      HeaderCase{"Version4", 2, 4, 0, 852, 852},
                      HeaderCase{"OtherRunFile", 1, kOtherRun, 0, 854, 854},
                      HeaderCase{"OtherRunFileIsTheSecondIdentity", 1, kOtherRun, kOtherRun, 0, 854},
                      HeaderCase{"OtherRunFileAndOtherSecondIdentity", 1, kOtherRun, kOtherRun + 1, 853, 854},
                      HeaderCase{"OneVariableMore", 3, 0xFFFFFFFFu, 0, 0, 855},
                      HeaderCase{"Intact", 5, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST_F(RetentiveStoreTest, AClosedStoreOrAPanelWithoutSramAnswersItsCodes) {
  RetentiveStore closed;
  Table t;
  EXPECT_FALSE(closed.IsAvailable());
  EXPECT_EQ(closed.CheckHeader(0, nullptr, nullptr, nullptr), 850);
  EXPECT_EQ(closed.Restore(*t.db), 850);
  EXPECT_EQ(closed.ReopenForReload(), 850);

  // From here on the panel has no SRAM. Open then leaves the state closed, so later calls answer
  // 850 as for a store that was not opened at all.
  ASSERT_TRUE(platform::setSramSize(0));
  EXPECT_FALSE(RetentiveStore::PanelHasSram());
  RetentiveStore store;
  EXPECT_EQ(store.Open(), 800);
  EXPECT_EQ(store.GetState(), RetentiveStore::kStateClosed);
  EXPECT_FALSE(store.IsAvailable());
  EXPECT_EQ(store.CheckHeader(0, nullptr, nullptr, nullptr), 850);
  store.SaveScan(0);  // nothing to save into: nothing happens
  ASSERT_TRUE(platform::setSramSize(kSmallSram));
  EXPECT_TRUE(RetentiveStore::PanelHasSram());
}

TEST_F(RetentiveStoreTest, MemoryThatFailsItsTestLeavesTheStoreOpenWithoutAnImage) {
  SaveGeneration(3);
  for (uint32_t faulty : {100u, kSmallSram - 1}) {  // in the image, in the journal
    SCOPED_TRACE(faulty);
    RetentiveStore store;
    // Has to be set before Open, because the memory test runs there. The setting belongs to this
    // store object, and the store opened after the loop does not have it.
    store.SetFaultyByteForTest(faulty);
    EXPECT_EQ(store.Open(), 817);
    EXPECT_EQ(store.GetState(), RetentiveStore::kStateOpen);
    EXPECT_FALSE(store.IsAvailable());
    EXPECT_EQ(store.GetImage(), nullptr);
    Table t;
    EXPECT_TRUE(t.Load(AllTypes(), &store)) << t.Error();  // nothing is registered
    store.SetRunIdentity(kRunId);
    // The state is open but there is no image, so the check passes with 0 instead of 850. A caller
    // cannot conclude from 0 that values exist; IsAvailable tells the two situations apart.
    EXPECT_EQ(store.CheckHeader(0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(store.Restore(*t.db), 0);
    EXPECT_EQ(t.Get<DIntVariable>(Id::kK)->GetValue(), 0);
    store.SaveScan(0);
    store.WriteHeader(1, 0, 0);
  }
  // The interrupted test left the image as it was.
  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  Table t;
  ASSERT_TRUE(t.Load(AllTypes(), &store)) << t.Error();
  store.SetRunIdentity(kRunId);
  ASSERT_EQ(store.Restore(*t.db), 0);
  EXPECT_EQ(Mismatches(t, 3), "");
}

TEST_F(RetentiveStoreTest, StatusCodesHaveTheirTexts) {
  EXPECT_EQ(std::u16string(RetentiveStatusText(800)),
            u"Retentive memory Internal Error. Please contact Kesmark Platforms for support");
  EXPECT_EQ(std::u16string(RetentiveStatusText(855)),
            u"Number of variables stored on the retentive memory card does not match runfile and cannot be restored.");
  for (int32_t code : {817, 850, 851, 852, 853, 854, 860}) EXPECT_NE(RetentiveStatusText(code), nullptr) << code;
  // Code 801 is not one of the store's codes, and a caller must expect null for such a number.
  EXPECT_EQ(RetentiveStatusText(801), nullptr);
}

// ---- Running ---------------------------------------------------------------------------------------------

TEST_F(RetentiveStoreTest, ASequenceWordChangedFromOutsideSets860AndSavingGoesOn) {
  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  Table t;
  ASSERT_TRUE(t.Load(AllTypes(), &store)) << t.Error();
  store.SetRunIdentity(kRunId);
  store.WriteHeader(1, 0, 0);
  store.SaveScan(0);
  store.SaveScan(0);
  EXPECT_EQ(store.GetStatus(), 0);
  // Only the two scans count: WriteHeader does not advance the sequence.
  EXPECT_EQ(store.GetSequence(), 2u);
  EXPECT_EQ(SramWord(7), 2u);

  // The next save compares this word with the 2 it remembers. On a difference it sets 860 and
  // keeps its sequence at 2, but still copies the values and writes 2 back. The save after that
  // finds 2 again, clears the status and goes on to 3.
  SetSramWord(7, 12345);  // another party writes the SRAM
  t.Get<DIntVariable>(Id::kK)->SetValue(4242);
  store.SaveScan(0);
  EXPECT_EQ(store.GetStatus(), 860);
  EXPECT_EQ(store.GetSequence(), 2u);
  EXPECT_EQ(SramWord(7), 2u) << "the save went on";

  store.SaveScan(0);  // the word matches again
  EXPECT_EQ(store.GetStatus(), 0);
  EXPECT_EQ(store.GetSequence(), 3u);

  // The value saved while the status was set is in the image.
  RetentiveStore second;
  // The first store gives up its mapping before the second one opens, as in a restart. Its table
  // stays alive but is not saved any more.
  store.Reset();
  ASSERT_EQ(second.Open(), 0);
  Table t2;
  ASSERT_TRUE(t2.Load(AllTypes(), &second)) << t2.Error();
  second.SetRunIdentity(kRunId);
  ASSERT_EQ(second.Restore(*t2.db), 0);
  EXPECT_EQ(t2.Get<DIntVariable>(Id::kK)->GetValue(), 4242);
}

TEST_F(RetentiveStoreTest, ValidFlagAndClearedImage) {
  SaveGeneration(2);
  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  store.SetValidFlag(0);
  EXPECT_EQ(SramWord(4), 0u);
  EXPECT_EQ(SramWord(0), kRetentiveMagic);
  // Any value other than 0 is stored as 1.
  store.SetValidFlag(7);
  EXPECT_EQ(SramWord(4), 1u);
  // The header is part of the image and goes with it. Without its magic the next CheckHeader
  // answers 851, so a cleared image cannot be restored by mistake.
  store.ClearImage();
  const std::vector<uint8_t> bytes = SramBytes();
  for (uint32_t i = 0; i < store.GetImageSize(); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
  Table t;
  ASSERT_TRUE(t.Load(AllTypes(), &store)) << t.Error();
  store.SetRunIdentity(kRunId);
  EXPECT_EQ(store.CheckHeader(0, nullptr, nullptr, nullptr), 851);
}

// Variables that the IPC server adds while the program runs are saved one by one into the slots that a
// fresh load of the extended table gives them.
TEST_F(RetentiveStoreTest, VariablesAddedWhileRunningAreSavedWhereTheNextLoadFindsThem) {
  // The same four records go into the section added while running and into the full table of the
  // next start. Order and sizes must agree in both, since the offsets follow from the registration
  // order.
  auto extra = [](SectionWriter& w) -> SectionWriter& {
    return w.Bool(41, "NB", kRetentive)
        .DInt(42, "ND", kRetentive)
        .String(43, "NS", 12, "x", kRetentive)
        .Members(44, VarType::kTimer, "NT", 4, kRetentive);
  };
  {
    RetentiveStore store;
    ASSERT_EQ(store.Open(), 0);
    Table t;
    ASSERT_TRUE(t.Load(AllTypes(), &store)) << t.Error();
    store.SetRunIdentity(kRunId);
    SectionWriter added;
    added.Start(4);
    extra(added).End();
    ASSERT_TRUE(t.Add(added)) << t.Error();
    EXPECT_EQ(store.GetDeferredCount(), 4u);
    // 15 variables of the loaded table and the 4 added ones. The deferred variables count as well,
    // because the next start compares the header's count with the whole extended table.
    EXPECT_EQ(store.GetSaveCount(), 19u);
    SetValues(t, 6);
    t.Get<BoolVariable>(41)->SetValue(1);
    t.Get<DIntVariable>(42)->SetValue(-99);
    SetText(t.Get<StringVariable>(43), u"added text");
    t.Get<TimerVariable>(44)->pt.SetValue(5000);
    t.Get<TimerVariable>(44)->q.SetValue(1);
    store.WriteHeader(1, 0, 0);
    store.SaveScan(0);
  }
  SectionWriter full = AllTypes();
  full.bytes.resize(full.bytes.size() - 2);  // without the end token
  // AllTypes declares 41 records and the four additions make 45. The count is a 16-bit field at
  // byte 4 of the section and is overwritten in place, since the section was already finished when
  // the records were appended.
  uint16_t count = 45;
  std::memcpy(full.bytes.data() + 4, &count, 2);
  extra(full).End();

  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  Table t;
  ASSERT_TRUE(t.Load(full, &store)) << t.Error();
  store.SetRunIdentity(kRunId);
  ASSERT_EQ(store.Restore(*t.db), 0);
  EXPECT_EQ(Mismatches(t, 6), "");
  EXPECT_EQ(t.Get<BoolVariable>(41)->GetValue(), 1u);
  EXPECT_EQ(t.Get<DIntVariable>(42)->GetValue(), -99);
  EXPECT_EQ(TextOf(t.Get<StringVariable>(43)), u"added text");
  EXPECT_EQ(t.Get<TimerVariable>(44)->pt.GetValue(), 5000);
  EXPECT_EQ(t.Get<TimerVariable>(44)->q.GetValue(), 1u);
}

// A Bool added while running may share the Bool word of the last Bool of the save program: both keep
// their bits.
TEST_F(RetentiveStoreTest, ABoolAddedWhileRunningSharesTheWordOfTheLastBool) {
  SectionWriter loaded;
  // The system records take the ids 0 to 24, so one more record makes 26 and the first free id is
  // 25.
  loaded.Start(26).SystemRecords().Bool(25, "A", kRetentive).End();
  SectionWriter added;
  added.Start(1).Bool(26, "B", kRetentive).End();
  {
    RetentiveStore store;
    ASSERT_EQ(store.Open(), 0);
    Table t;
    ASSERT_TRUE(t.Load(loaded, &store)) << t.Error();
    store.SetRunIdentity(kRunId);
    ASSERT_TRUE(t.Add(added)) << t.Error();
    EXPECT_EQ(store.GetBoolWordOffset(), 32u);
    EXPECT_EQ(store.GetBoolMask(), 4u);
    t.Get<BoolVariable>(25)->SetValue(1);
    t.Get<BoolVariable>(26)->SetForced(1);
    store.WriteHeader(1, 0, 0);
    store.SaveScan(0);
    // Word 8 is the Bool word at offset 32. A has value mask 1; B has value mask 4 and forced bit
    // 8, so the sum is 13. The deferred save of B must merge its bits into the word: writing the
    // whole word would lose the 1 that the copy program put there.
    EXPECT_EQ(SramWord(8), 1u | 4u | 8u);
  }
  SectionWriter both;
  both.Start(27).SystemRecords().Bool(25, "A", kRetentive).Bool(26, "B", kRetentive).End();
  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  Table t;
  ASSERT_TRUE(t.Load(both, &store)) << t.Error();
  store.SetRunIdentity(kRunId);
  ASSERT_EQ(store.Restore(*t.db), 0);
  EXPECT_EQ(t.Get<BoolVariable>(25)->GetValue(), 1u);
  EXPECT_FALSE(t.Get<BoolVariable>(25)->IsForced());
  EXPECT_EQ(t.Get<BoolVariable>(26)->GetValue(), 1u);
  // The forced state is part of the saved bits and comes back although this test does not call
  // EnableForces.
  EXPECT_TRUE(t.Get<BoolVariable>(26)->IsForced());
}

// ---- Run-mode store --------------------------------------------------------------------------------------

TEST_F(RetentiveStoreTest, AReloadIsRefusedByAStatusOtherThanTheSequenceWarning) {
  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  // Set by hand to stand for a load that was refused. ReopenForReload hands such a status back and
  // creates no pending program, while 860 is a mere warning and lets the reload go on.
  store.SetStatus(855);
  EXPECT_EQ(store.ReopenForReload(), 855);
  EXPECT_FALSE(store.IsReloadAvailable());
  store.SetStatus(860);
  EXPECT_EQ(store.ReopenForReload(), 0);
  EXPECT_TRUE(store.IsReloadAvailable());
  store.ResetPendingLayout();
  EXPECT_FALSE(store.IsReloadAvailable());
  // Reset clears the image and the status but keeps state 2, so the answer is 800 for the missing
  // image and not 850 for a closed store.
  store.Reset();  // state 2 without an image
  EXPECT_EQ(store.ReopenForReload(), 800);
}


// The slots are K at 32, B at 36 and S at 40 to 48. Id 25 is K here but B in the new program, so
// values taken over by id or by offset would be wrong.
SectionWriter OldProgram() {
  SectionWriter w;
  w.Start(28).SystemRecords().DInt(25, "K", kRetentive).Bool(26, "B", kRetentive);
  return w.String(27, "S", 8, "", kRetentive).End();
}

// The slots are B at 32, R at 36, K at 44, BA at 48 and S at 52 to 60. Plain has id 27 and takes
// no slot, so code that registers this program by hand has to leave it out.
SectionWriter NewProgram() {
  SectionWriter w;
  w.Start(31).SystemRecords().Bool(25, "B", kRetentive).DReal(26, "R", kRetentive).DInt(27, "Plain", 0);
  w.DInt(28, "K", kRetentive).Array(29, VarType::kBoolArray, "BA", {5}, kRetentive);
  return w.String(30, "S", 8, "", kRetentive).End();
}

TEST_F(RetentiveStoreTest, ARunModeStoreSavesTheNewProgramInTheLayoutOfAFreshLoad) {
  constexpr uint32_t kNewRun = 0x2222;
  uint32_t reloadedNext = 0;
  {
    RetentiveStore store;
    ASSERT_EQ(store.Open(), 0);
    // On the heap so that it can be destroyed right after the switch, while the store goes on
    // saving.
    auto old = std::make_unique<Table>();
    ASSERT_TRUE(old->Load(OldProgram(), &store)) << old->Error();
    store.SetRunIdentity(kRunId);
    store.WriteHeader(1, 0, 0);
    old->Get<DIntVariable>(25)->SetValue(11);
    store.SaveScan(0);

    // The reload builds the new table beside the running one and registers it with the pending program.
    Table incoming;
    // Loaded without the store: otherwise the new variables would be appended to the running
    // program's layout instead of starting a layout of their own.
    ASSERT_TRUE(incoming.Load(NewProgram(), nullptr)) << incoming.Error();
    const uint32_t oldNext = store.GetNextOffset();
    // The order matters. ResetPendingLayout deletes the pending program and zeroes the pending
    // identity, so it comes before ReopenForReload creates the program and before
    // SetPendingRunIdentity.
    store.ResetPendingLayout();
    EXPECT_EQ(store.GetPendingNextOffset(), 32u);
    EXPECT_EQ(store.GetNextOffset(), oldNext);
    ASSERT_EQ(store.ReopenForReload(), 0);
    store.SetPendingRunIdentity(kNewRun);
    EXPECT_TRUE(store.IsReloadAvailable());
    // In the order of the table, because a fresh load assigns the offsets in that order and must
    // arrive at the same places.
    const std::vector<std::pair<uint16_t, SymbolRecord>> records = {
        {25, RecordOf({VarType::kBool})},
        {26, RecordOf({VarType::kDReal})},
        {28, RecordOf({VarType::kDInt})},
        {29, RecordOf({VarType::kBoolArray, 5})},
        {30, RecordOf({VarType::kString, 8})}};
    for (const auto& [id, record] : records)
      ASSERT_EQ(store.AddVariable(record, incoming.db->GetVariableById(id), 1, 0), 0) << id;
    ASSERT_NE(store.CompileRestore(), 0u);
    // The pending program has its own count. The save count stays at the 3 variables of the
    // running program until the switch, since each scan writes it into the header.
    EXPECT_EQ(store.GetPendingCount(), 5u);
    EXPECT_EQ(store.GetSaveCount(), 3u);

    // Until the switch the old layout is saved.
    old->Get<DIntVariable>(25)->SetValue(12);
    store.SaveScan(0);
    int32_t k = 0;
    // K is the old program's first slot, so it lies right behind the 32-byte header. The new
    // layout has its Bool word there; finding 12 shows that preparing the reload changed nothing
    // in the image.
    std::memcpy(&k, store.GetImage() + 32, 4);
    EXPECT_EQ(k, 12);

    store.CommitPending();
    // From here on a save that still used the old program would read freed variables. This is why
    // the old table may go only after CommitPending.
    old.reset();
    EXPECT_TRUE(store.IsAvailable());
    EXPECT_FALSE(store.IsReloadAvailable());
    EXPECT_EQ(store.GetRunIdentity(), kNewRun);
    EXPECT_EQ(store.GetSaveCount(), 5u);
    reloadedNext = store.GetNextOffset();

    incoming.Get<BoolVariable>(25)->SetValue(1);
    incoming.Get<DRealVariable>(26)->SetValue(2.5);
    incoming.Get<DIntVariable>(28)->SetValue(-8);
    incoming.Get<BoolArray>(29)->Cells()[4].SetValue(1);
    SetText(incoming.Get<StringVariable>(30), u"new");
    // Writes the new run identity, which CommitPending has just made current. Header and values
    // are two commits here; SwitchToPendingLayout puts them into one.
    store.WriteHeader(1, 0, 0);
    store.SaveScan(0);
    incoming.db->AttachRetentiveStore(nullptr);
  }

  // The next power cycle loads the new program afresh and finds every value in place.
  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  Table t;
  ASSERT_TRUE(t.Load(NewProgram(), &store)) << t.Error();
  // Both layouts end at 60. Equal ends, together with the values below, show that pending
  // registration and a fresh load place the slots alike.
  EXPECT_EQ(store.GetNextOffset(), reloadedNext);
  store.SetRunIdentity(kNewRun);
  ASSERT_EQ(store.CheckHeader(0, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(store.Restore(*t.db), 0);
  EXPECT_EQ(t.Get<BoolVariable>(25)->GetValue(), 1u);
  EXPECT_EQ(t.Get<DRealVariable>(26)->GetValue(), 2.5);
  EXPECT_EQ(t.Get<DIntVariable>(28)->GetValue(), -8);
  EXPECT_EQ(t.Get<BoolArray>(29)->Cells()[4].GetValue(), 1u);
  EXPECT_EQ(t.Get<BoolArray>(29)->Cells()[3].GetValue(), 0u);
  EXPECT_EQ(TextOf(t.Get<StringVariable>(30)), u"new");
}

// A reload that is given up (its run-mode store failed) leaves the running layout as it was: a variable
// added afterwards goes after the running program's slots, not over them.
TEST_F(RetentiveStoreTest, VariablesAddedAfterAFailedReloadGoOnFromTheRunningLayout) {
  SectionWriter more;
  more.Start(1).DInt(28, "Added", kRetentive).End();
  {
    RetentiveStore store;
    ASSERT_EQ(store.Open(), 0);
    Table t;
    ASSERT_TRUE(t.Load(OldProgram(), &store)) << t.Error();
    store.SetRunIdentity(kRunId);
    // The old program's layout ends at 48.
    const uint32_t running = store.GetNextOffset();

    Table incoming;
    ASSERT_TRUE(incoming.Load(NewProgram(), nullptr)) << incoming.Error();
    store.ResetPendingLayout();
    ASSERT_EQ(store.ReopenForReload(), 0);
    // The reload is left half-way: two of the new variables are registered with the pending
    // program, which moves the pending layout's own cursor and not the running one.
    ASSERT_EQ(store.AddVariable(RecordOf({VarType::kBool}), incoming.db->GetVariableById(25), 1, 0), 0);
    ASSERT_EQ(store.AddVariable(RecordOf({VarType::kDReal}), incoming.db->GetVariableById(26), 1, 0), 0);
    store.ResetPendingLayout();  // the reload failed; nothing is switched

    ASSERT_TRUE(t.Add(more)) << t.Error();
    // The added DInt lies at 48 to 52. With one cursor for both layouts it would land inside the
    // slots of the running program or leave a gap that the next fresh load does not have.
    EXPECT_EQ(store.GetNextOffset(), running + 4);
    t.Get<DIntVariable>(25)->SetValue(31);
    t.Get<BoolVariable>(26)->SetValue(1);
    SetText(t.Get<StringVariable>(27), u"kept");
    t.Get<DIntVariable>(28)->SetValue(-5);
    store.WriteHeader(1, 0, 0);
    store.SaveScan(0);
  }
  SectionWriter both;
  both.Start(29).SystemRecords().DInt(25, "K", kRetentive).Bool(26, "B", kRetentive);
  both.String(27, "S", 8, "", kRetentive).DInt(28, "Added", kRetentive).End();
  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  Table t;
  ASSERT_TRUE(t.Load(both, &store)) << t.Error();
  store.SetRunIdentity(kRunId);
  ASSERT_EQ(store.Restore(*t.db), 0);
  EXPECT_EQ(t.Get<DIntVariable>(25)->GetValue(), 31);
  EXPECT_EQ(t.Get<BoolVariable>(26)->GetValue(), 1u);
  EXPECT_EQ(TextOf(t.Get<StringVariable>(27)), u"kept");
  EXPECT_EQ(t.Get<DIntVariable>(28)->GetValue(), -5);
}

// ---- Bounds ----------------------------------------------------------------------------------------------

class SmallSramTest : public RetentiveStoreTest {
 protected:
  // 256 bytes: an image of 112 bytes, 80 of them for slots.
  void SetUp() override { ASSERT_TRUE(platform::setSramSize(256)); }
};

TEST_F(SmallSramTest, ALayoutThatDoesNotFitIsRefusedWithTheVariableAndTheSizes) {
  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  EXPECT_EQ(store.GetImageSize(), 112u);
  Table t;
  SectionWriter w;
  // Small takes 32 to 36, which leaves 112 - 36 = 76 bytes. The array needs 40 x 4 = 160 and is
  // refused, so the whole load fails.
  w.Start(27).SystemRecords().DInt(25, "Small", kRetentive);
  w.Array(26, VarType::kDIntArray, "Big", {40}, kRetentive).End();
  EXPECT_FALSE(t.Load(w, &store));
  const ErrorRecord& e = t.db->GetErrorRecord();
  EXPECT_EQ(e.module, kModuleVariableLoading);
  EXPECT_EQ(e.code, kErrorOwnText);
  EXPECT_EQ(e.argument1, 26);
  EXPECT_NE(t.Error().find("variable 26 (Big) needs 160 bytes, 76 bytes left"), std::string::npos) << t.Error();

  // The same while running: the added variable is dropped with the same kind of message.
  RetentiveStore running;
  ASSERT_EQ(running.Open(), 0);
  Table r;
  SectionWriter small;
  small.Start(26).SystemRecords().DInt(25, "Small", kRetentive).End();
  ASSERT_TRUE(r.Load(small, &running)) << r.Error();
  SectionWriter added;
  added.Start(1).Array(26, VarType::kDIntArray, "More", {30}, kRetentive).End();
  EXPECT_FALSE(r.Add(added));
  EXPECT_NE(r.Error().find("variable 26 (More) needs 120 bytes, 76 bytes left"), std::string::npos) << r.Error();
  // The count is still that of the loaded table: the refused variable was taken out again, and it
  // is not in the deferred list either.
  EXPECT_EQ(r.db->GetCount(), 26);
  EXPECT_EQ(running.GetDeferredCount(), 0u);

  // A slot that ends exactly at the end of the image fits.
  RetentiveStore exact;
  ASSERT_EQ(exact.Open(), 0);
  // 20 x 4 = 80 bytes fill the image from 32 to exactly 112. The Bool after it needs a new 4-byte
  // word, for which 0 bytes are left.
  auto fits = MakeVariable({VarType::kDIntArray, 20});
  EXPECT_EQ(exact.AddVariable(RecordOf({VarType::kDIntArray, 20}), fits.get(), 0, 0), RetentiveAdd::kAdded);
  EXPECT_EQ(exact.GetNextOffset(), 112u);
  auto bit = MakeVariable({VarType::kBool});
  EXPECT_EQ(exact.AddVariable(RecordOf({VarType::kBool}), bit.get(), 0, 1), RetentiveAdd::kNoRoom);
  // The 9 makes sure that the 0 found below was really written by DescribeRefusal.
  uint32_t needed = 0, room = 9;
  EXPECT_TRUE(exact.DescribeRefusal(&needed, &room));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(room, 0u);
}

TEST_F(SmallSramTest, ARestoreNeverReadsPastTheImage) {
  // A table that the store did not lay out (the load ran without it) and a header that claims it.
  for (uint32_t count : {1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    {
      RetentiveStore store;
      ASSERT_EQ(store.Open(), 0);
      store.SetRunIdentity(kRunId);
      store.WriteHeader(1, 0, 0);
    }
    // WriteHeader stored a count of 0, as this store registered nothing. The 1 agrees with the
    // table below, whose single array would lie at 32 to 192 in an image of 112 bytes; the other
    // value is far from any real count.
    SetSramWord(3, count);
    RetentiveStore store;
    ASSERT_EQ(store.Open(), 0);
    store.SetRunIdentity(kRunId);
    Table t;
    SectionWriter w;
    w.Start(26).SystemRecords().Array(25, VarType::kDIntArray, "Big", {40}, kRetentive).End();
    ASSERT_TRUE(t.Load(w, nullptr)) << t.Error();
    // A marker in the last element, the one furthest past the image. It must survive, so the
    // refusal has to come before anything is copied.
    t.Get<DIntArray>(25)->Cells()[39].SetValue(17);
    ASSERT_EQ(store.CheckHeader(0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(store.Restore(*t.db), 855);
    EXPECT_EQ(t.Get<DIntArray>(25)->Cells()[39].GetValue(), 17);
  }
}

// An SRAM file found shorter than the SRAM is padded with zeros: the slots past its end hold no saved
// values. The store refuses them, also at an open that follows one whose load never got as far as the
// variables, until a save has written every slot.
TEST_F(RetentiveStoreTest, AnImageThatACutSramFileHeldOnlyInPartIsNotRestoredUntilASaveWroteItWhole) {
  struct Case {
    const char* name;
    uint32_t length;  // of the SRAM file
    int32_t code;
  };
  // The AllTypes layout ends at 260; STR's slot lies at 240 .. 252.
  const Case cases[] = {
      {"inside the header", 20, 855},        {"inside the String's slot", 244, 855},
      {"one byte short of the layout", 259, 855}, {"at the end of the layout", 260, 0},
      {"inside the journal", 3000, 0},
  };
  // The layout ends at 260, so the cuts at 20, 244 and 259 each take away part of it and give 855,
  // while 260 keeps it whole. The cut at 3000 lies beyond the first half of the 4096 bytes and
  // touches the journal but no image byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveGeneration(6);
    // SaveGeneration has closed its store by now, so the file is cut between two runs, as a
    // damaged or incomplete copy would be.
    std::filesystem::resize_file(platform::sramFile(), c.length);
    // The first open pads the file to its full length, so at the second open the length no longer
    // tells of the cut. That one can answer 855 only from the mark kept in the journal's header.
    for (int open = 1; open <= 2; ++open) {
      SCOPED_TRACE(open);
      RetentiveStore store;
      ASSERT_EQ(store.Open(), 0);
      Table t;
      ASSERT_TRUE(t.Load(AllTypes(), &store)) << t.Error();
      ASSERT_EQ(store.GetUsedBytes(), 260u);
      store.SetRunIdentity(kRunId);
      EXPECT_EQ(store.GetHeldBytes(), std::min(c.length, store.GetImageSize()));
      // Even the 20 bytes of the shortest file hold header words 0 to 4, with magic, run identity
      // and version, so the header check cannot notice the cut.
      ASSERT_EQ(store.CheckHeader(0, nullptr, nullptr, nullptr), 0) << "the header's first words are intact";
      uint32_t held = 0;
      EXPECT_EQ(store.CheckImageLength(&held), c.code);
      EXPECT_EQ(held, store.GetHeldBytes());
      EXPECT_EQ(store.Restore(*t.db), c.code);
      if (c.code == 0) {
        EXPECT_EQ(Mismatches(t, 6), "");
      } else {
        EXPECT_EQ(t.Get<DIntVariable>(Id::kK2)->GetValue(), 0) << "nothing restored";
        EXPECT_EQ(TextOf(t.Get<StringVariable>(Id::kSTR)), u"init");
      }
    }
    // A save writes every slot: the next open finds the image whole.
    SaveGeneration(7);
    RetentiveStore store;
    ASSERT_EQ(store.Open(), 0);
    // The save of generation 7 covered the whole layout and removed the mark, so the full image
    // size counts as held again.
    EXPECT_EQ(store.GetHeldBytes(), store.GetImageSize());
    Table t;
    ASSERT_TRUE(t.Load(AllTypes(), &store)) << t.Error();
    store.SetRunIdentity(kRunId);
    EXPECT_EQ(store.CheckImageLength(nullptr), 0);
    ASSERT_EQ(store.Restore(*t.db), 0);
    EXPECT_EQ(Mismatches(t, 7), "");
  }
}

// ---- Crash consistency -----------------------------------------------------------------------------------

// Saves generations 1 to 3 completely, then generation 4 with the process killed at commit step
// args[0] (0: not killed).
QZ_CHILD_ROLE(retentive_killed_saver) {
  // The exit codes 2, 3 and 4 tell at which stage the preparation failed. Step 0 matches no
  // CommitStep, so that child runs to its end.
  const int step = std::stoi(args.at(0));
  if (!platform::setSramSize(kLargeSram)) return 2;
  RetentiveStore store;
  if (store.Open() != 0) return 3;
  Table t;
  if (!t.Load(AllTypes(true), &store)) return 4;
  store.SetRunIdentity(kRunId);
  store.WriteHeader(1, 0, 0);
  for (int32_t g = 1; g <= 3; ++g) {
    SetValues(t, g);
    store.SaveScan(0);
  }
  // Static, because a lambda that becomes a plain function pointer cannot capture a local
  // variable.
  static int killAt = 0;
  killAt = step;
  // Set after the third save, so the header and generations 1 to 3 are committed in full and the
  // kill falls into the commit of generation 4. SIGKILL cannot be caught: no destructor runs, and
  // the SRAM stays as that step left it.
  store.SetCommitHook(
      [](RetentiveStore::CommitStep at, void*) {
        if (static_cast<int>(at) == killAt) std::raise(SIGKILL);
      },
      nullptr);
  SetValues(t, 4);
  store.SaveScan(0);
  return 0;
}

struct CrashCase {
  const char* name;
  int step;
  int32_t generation;  // what the next start must find
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class CrashTest : public RetentiveStoreTest, public ::testing::WithParamInterface<CrashCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::setSramSize(kLargeSram)); }
};

TEST_P(CrashTest, TheNextStartRestoresOneCompleteSave) {
  const CrashCase& c = GetParam();
  qztest::Child child = qztest::spawnRole("retentive_killed_saver", {std::to_string(c.step)});
  const std::optional<int> code = child.wait(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value());
  // A child ended by the signal is reported as 128 plus the signal's number; any other code means
  // that it failed before the intended step.
  ASSERT_EQ(*code, c.step == 0 ? 0 : 128 + SIGKILL);

  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  Table t;
  ASSERT_TRUE(t.Load(AllTypes(true), &store)) << t.Error();
  store.SetRunIdentity(kRunId);
  ASSERT_EQ(store.CheckHeader(0, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(store.Restore(*t.db), 0);
  // On a failure the message also lists the differences from the other generation. An empty list
  // there means that the wrong save was restored whole; differences from both mean a mixture.
  EXPECT_EQ(Mismatches(t, c.generation), "") << "not generation " << c.generation << "; generation "
                                             << (c.generation == 4 ? 3 : 4) << " differs in: "
                                             << Mismatches(t, c.generation == 4 ? 3 : 4);
  // The child saves once per generation, starting with 1, so the sequence number equals the
  // generation found.
  EXPECT_EQ(SramWord(7), static_cast<uint32_t>(c.generation));

  // Opening again changes nothing: the journal was applied once.
  store.Reset();
  ASSERT_EQ(store.Open(), 0);
  Table again;
  ASSERT_TRUE(again.Load(AllTypes(true), &store)) << again.Error();
  store.SetRunIdentity(kRunId);
  ASSERT_EQ(store.Restore(*again.db), 0);
  EXPECT_EQ(Mismatches(again, c.generation), "");
}

// A kill with half of the journal written leaves the image untouched, so generation 3 stands. Once
// the journal is complete, Open can finish the copy: the image is still old at step 2, mixed at
// step 3 and already new at step 4, where the replay just writes the same bytes again.
INSTANTIATE_TEST_SUITE_P(
    KilledSaves, CrashTest,
    ::testing::Values(CrashCase{"NotKilled", 0, 4},
                      CrashCase{"JournalHalfWritten", static_cast<int>(RetentiveStore::CommitStep::kJournalHalfWritten), 3},
                      CrashCase{"JournalWritten", static_cast<int>(RetentiveStore::CommitStep::kJournalWritten), 4},
                      CrashCase{"ImageHalfCopied", static_cast<int>(RetentiveStore::CommitStep::kImageHalfCopied), 4},
                      CrashCase{"ImageCopied", static_cast<int>(RetentiveStore::CommitStep::kImageCopied), 4}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// An image edited between two runs by someone else is taken as it is, not put back from the journal.
TEST_F(RetentiveStoreTest, AnImageEditedBetweenRunsIsTakenAsItIs) {
  // K holds 8 x 7919 - 3 = 63349 after this save. The journal still contains it, but its
  // generation is marked applied, so Open must not copy it over the 777.
  SaveGeneration(8);
  // K lies right after the Bool word that B1 and B2 share.
  SetSramWord(36 / 4, 777);

  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  Table t;
  ASSERT_TRUE(t.Load(AllTypes(), &store)) << t.Error();
  store.SetRunIdentity(kRunId);
  ASSERT_EQ(store.Restore(*t.db), 0);
  EXPECT_EQ(t.Get<DIntVariable>(Id::kK)->GetValue(), 777);
}

}  // namespace
}  // namespace control

namespace control::retentive_testing {
namespace {

// ---- A run-mode store's switch killed half-way -------------------------------------------------------------

constexpr uint32_t kSwitchedRun = 0x2222;

// The old program saved (K 11, B on, S "old"), then the switch to the new program's layout (B on, R 2.5,
// K -8, BA[4] on, S "new") with the process killed at commit step args[0] of the switch.
QZ_CHILD_ROLE(retentive_killed_switch) {
  static int killAt = 0;
  killAt = std::stoi(args.at(0));
  if (!platform::setSramSize(kLargeSram)) return 2;
  RetentiveStore store;
  if (store.Open() != 0) return 3;
  Table old;
  if (!old.Load(OldProgram(), &store)) return 4;
  store.SetRunIdentity(kRunId);
  store.WriteHeader(1, 0, 0);
  old.Get<DIntVariable>(25)->SetValue(11);
  old.Get<BoolVariable>(26)->SetValue(1);
  SetText(old.Get<StringVariable>(27), u"old");
  store.SaveScan(0);

  Table incoming;
  if (!incoming.Load(NewProgram(), nullptr)) return 5;
  store.ResetPendingLayout();
  if (store.ReopenForReload() != 0) return 6;
  store.SetPendingRunIdentity(kSwitchedRun);
  // The retentive ids of the new program in table order; 27 is Plain and has no slot.
  for (uint32_t id : {25u, 26u, 28u, 29u, 30u}) {
    Variable* v = incoming.db->GetVariableById(id);
    SymbolRecord record{v->GetType()};
    // A variable's type alone does not give the size of an array or a String. The record needs one
    // dimension of 5 elements for BA, and dimension count 0 with maximum length 8 for S.
    if (id == 29) record = SymbolRecord{VarType::kBoolArray, 1, 5};
    if (id == 30) record = SymbolRecord{VarType::kString, 0, 8};
    record.flags = kRetentive;
    if (store.AddVariable(record, v, 1, 0) != 0) return 7;
  }
  if (store.CompileRestore() == 0) return 8;
  // The values must be in place before the switch, because SwitchToPendingLayout saves them in the
  // same commit as the header.
  incoming.Get<BoolVariable>(25)->SetValue(1);
  incoming.Get<DRealVariable>(26)->SetValue(2.5);
  incoming.Get<DIntVariable>(28)->SetValue(-8);
  incoming.Get<BoolArray>(29)->Cells()[4].SetValue(1);
  SetText(incoming.Get<StringVariable>(30), u"new");
  // Set just before the switch, so the old program's header and save are complete and the kill
  // falls into the single commit of the switch.
  store.SetCommitHook(
      [](RetentiveStore::CommitStep at, void*) {
        if (static_cast<int>(at) == killAt) std::raise(SIGKILL);
      },
      nullptr);
  store.SwitchToPendingLayout(1, 0, 0);
  store.SetCommitHook(nullptr, nullptr);
  incoming.db->AttachRetentiveStore(nullptr);
  return 0;
}

class SwitchCrashTest : public RetentiveStoreTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::setSramSize(kLargeSram)); }
};

// Whenever the process dies, the next start finds the old layout under the old identity or the new one
// under the new identity, whole.
TEST_P(SwitchCrashTest, TheNextStartRestoresTheOldOrTheNewProgramWhole) {
  const int step = GetParam();
  qztest::Child child = qztest::spawnRole("retentive_killed_switch", {std::to_string(step)});
  const std::optional<int> code = child.wait(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value());
  ASSERT_EQ(*code, step == 0 ? 0 : 128 + SIGKILL);

  RetentiveStore store;
  ASSERT_EQ(store.Open(), 0);
  // Read after Open, because a replay there can replace the old header by the new one.
  const uint32_t identity = SramWord(1);
  ASSERT_TRUE(identity == kRunId || identity == kSwitchedRun) << identity;
  const bool switched = identity == kSwitchedRun;
  // Only step 1, with the journal half written, leaves the old program. From step 2 on the journal
  // is complete, and Open brings in the new header together with the new slots.
  EXPECT_EQ(switched, step == 0 || step >= static_cast<int>(RetentiveStore::CommitStep::kJournalWritten));
  Table t;
  // The table is chosen by the identity found. Old slots under the new header, or the reverse,
  // would fail in Restore or in the values below, because the programs have 3 and 5 retentive
  // variables at different offsets.
  ASSERT_TRUE(t.Load(switched ? NewProgram() : OldProgram(), &store)) << t.Error();
  store.SetRunIdentity(identity);
  ASSERT_EQ(store.CheckHeader(0, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(store.Restore(*t.db), 0);
  if (switched) {
    EXPECT_EQ(t.Get<BoolVariable>(25)->GetValue(), 1u);
    EXPECT_EQ(t.Get<DRealVariable>(26)->GetValue(), 2.5);
    EXPECT_EQ(t.Get<DIntVariable>(28)->GetValue(), -8);
    EXPECT_EQ(t.Get<BoolArray>(29)->Cells()[4].GetValue(), 1u);
    EXPECT_EQ(TextOf(t.Get<StringVariable>(30)), u"new");
  } else {
    EXPECT_EQ(t.Get<DIntVariable>(25)->GetValue(), 11);
    EXPECT_EQ(t.Get<BoolVariable>(26)->GetValue(), 1u);
    EXPECT_EQ(TextOf(t.Get<StringVariable>(27)), u"old");
  }
}

// 0 lets the switch finish; 1 to 4 are the values of CommitStep in the order in which a commit
// reaches them.
INSTANTIATE_TEST_SUITE_P(KilledSwitches, SwitchCrashTest, ::testing::Values(0, 1, 2, 3, 4));

}  // namespace
}  // namespace control::retentive_testing
