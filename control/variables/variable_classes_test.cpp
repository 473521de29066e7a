// Behaviour of the variable classes: value cells, forces, bit/byte/word access, change checks with
// deadbands and NaN, arrays, the fixed-member classes with their normalisation, String and Structure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/base/heap_registry.h"
#include "control/base/heaps.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/force_table.h"
#include "control/variables/string_variable.h"
#include "control/variables/structure_variable.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"
#include "ipc/wire/ut_string.h"

namespace control {
namespace {

// Variables of the tests live on the process heap (pool 2) unless a test registers pool heaps.
template <typename T, typename... Args>
std::unique_ptr<T> Make(Args&&... args) {
  // The argument in parentheses after new is the pool number, handed to the class's own operator
  // new. The fixture below registers heaps only for pools 0 and 1, so 2 stays on the process heap.
  // The result isn't checked here, although such a new can give null when a registered heap is
  // full.
  T* p = new (2) T(std::forward<Args>(args)...);
  return std::unique_ptr<T>(p);
}

// An input stream over bytes (with the stream header in front, so that a first byte ':' is a value).
struct In {
  explicit In(const std::vector<uint8_t>& payload) : bytes(payload.size() + 5) {
    const uint8_t header[5] = {':', 1, 1, 0, 0};
    std::memcpy(bytes.data(), header, 5);
    // An empty vector may return a null data(), and memcpy must not be given a null pointer even
    // for zero bytes. The empty-array test builds such a payload.
    if (!payload.empty()) std::memcpy(bytes.data() + 5, payload.data(), payload.size());
    buffer = std::make_unique<MemStreamBuf>(static_cast<const uint8_t*>(bytes.data()), bytes.size());
    stream = std::make_unique<ipstream>(buffer.get());
  }
  // The declaration order matters: members are destroyed in reverse, so the stream goes before the
  // buffer it reads through, and the buffer before the bytes it points into.
  std::vector<uint8_t> bytes;
  std::unique_ptr<MemStreamBuf> buffer;
  std::unique_ptr<ipstream> stream;
};

// Lays 32-bit words out low byte first, as the streams of these tests hold them: Le32({3}) gives
// 03 00 00 00.
std::vector<uint8_t> Le32(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return b;
}

// The 16-bit counterpart, used for force data, where each cell has one short: Le16({1}) gives 01
// 00.
std::vector<uint8_t> Le16(std::initializer_list<uint16_t> shorts) {
  std::vector<uint8_t> b;
  for (uint16_t s : shorts) {
    b.push_back(static_cast<uint8_t>(s));
    b.push_back(static_cast<uint8_t>(s >> 8));
  }
  return b;
}

// Takes the length from the String rather than looking for a terminator, so a 0 character inside
// the text takes part in the comparison.
std::u16string Text(const StringVariable& s) { return std::u16string(s.Data(), s.Length()); }

// A caller's text record over a buffer of its own.
struct Record {
  // The buffer has one place more than the capacity and is filled with '#'. A terminator written
  // by the code under test thus shows as 0, and a write just past the capacity shows as a lost
  // '#'. The text must fit into capacity + 1 characters, since the copy doesn't check.
  explicit Record(std::u16string text, uint16_t capacity = 64) : chars(capacity + 1, u'#') {
    std::copy(text.begin(), text.end(), chars.begin());
    // The record points into this object's own chars. A copied Record would still point into the
    // buffer of the one it was copied from, so tests pass &r.record and keep the Record where it
    // is.
    record = {capacity, static_cast<uint16_t>(text.size()), chars.data()};
  }
  std::u16string Value() const { return std::u16string(record.text, record.length); }
  std::u16string chars;
  TextRecord record;
};

// ---- Scalars -------------------------------------------------------------------------------------------

TEST(ScalarCells, BoolKeepsTheStoredWordAndIgnoresStoresWhileForced) {
  auto b = Make<BoolVariable>();
  EXPECT_EQ(b->GetType(), VarType::kBool);
  EXPECT_FALSE(b->IsNumeric());
  // Any nonzero word is kept as it is and not reduced to 1, so 5 comes back as 5 from both the
  // 32-bit and the 16-bit read.
  uint32_t five = 5;
  EXPECT_EQ(b->SetValueFrom(&five), 0);
  uint32_t out = 0;
  b->GetValueInto(&out);
  EXPECT_EQ(out, 5u);
  uint16_t scalar = 0;
  b->GetScalar(&scalar);
  EXPECT_EQ(scalar, 5);
  EXPECT_EQ(b->SetScalar(0x12345), 0);
  EXPECT_EQ(b->GetValue(), 0x2345u);  // low 16 bits of the argument

  // The force pins the value to 1. The five attempts that follow (plain store, locked store,
  // scalar store, reset and a value from a stream) must each leave it there, which the single
  // check after them proves.
  b->SetForced(1);
  EXPECT_TRUE(b->IsForced());
  uint32_t seven = 7;
  b->SetValueFrom(&seven);
  b->SetValueLocked(&seven);
  b->SetScalar(9);
  b->ResetValue();
  In in(Le32({3}));
  b->ReadValue(*in.stream);
  EXPECT_EQ(b->GetValue(), 1u);

  // A record's value clears the force first, then stores.
  In record(Le32({3}));
  b->ReadInitialValue(*record.stream);
  EXPECT_FALSE(b->IsForced());
  EXPECT_EQ(b->GetValue(), 3u);

  // Forcing to 0 replaces the stored 3, so the 0 seen after ClearForce shows that ending a force
  // doesn't bring the earlier value back. The store of 4 then proves that the cell takes values
  // again.
  b->SetForced(0);
  b->ClearForce();
  EXPECT_EQ(b->GetValue(), 0u);  // the pin ends, the value stays
  b->SetValue(4);
  EXPECT_EQ(b->GetValue(), 4u);
}

// The flag is cleared before each step, so each check sees the effect of that step alone. A plain
// store or an Add raises it only if the value differs, but a bit write raises it even when the bit
// already had that state.
TEST(ScalarCells, DIntChangedFlagMovesOnlyOnDifferentValuesAndOnBitWrites) {
  auto d = Make<DIntVariable>();
  EXPECT_EQ(d->GetChangedFlag(), 1u);  // construction
  d->SetChangedFlag(0);
  d->SetValue(0);
  EXPECT_EQ(d->GetChangedFlag(), 0u);
  d->SetValue(3);
  EXPECT_EQ(d->GetChangedFlag(), 1u);
  d->SetChangedFlag(0);
  // 8 is binary 1000, so bit 3 is set before WriteBit sets it again. The value stays 8 and only
  // the flag can show the write.
  d->SetValue(8);
  d->SetChangedFlag(0);
  EXPECT_TRUE(d->WriteBit(1, 3));  // already set
  EXPECT_EQ(d->GetChangedFlag(), 1u);
  d->SetChangedFlag(0);
  d->Add(0);
  EXPECT_EQ(d->GetChangedFlag(), 0u);
  // Add wraps around at the end of the 32-bit range: the largest value plus 1 becomes the
  // smallest.
  d->SetValue(std::numeric_limits<int32_t>::max());
  d->Add(1);
  EXPECT_EQ(d->GetValue(), std::numeric_limits<int32_t>::min());
}

TEST(ScalarCells, DIntBitByteAndWordAccess) {
  // The meaning of a depends on the operation: for reads it is the index and b is unused, for
  // writes it is the value and b is the index. Reading a bit gives its weight and not 0 or 1, so
  // bit 3 of 8 reads as 8.
  struct Case {
    const char* what;
    int32_t start;
    int op;  // 0 read bit, 1 write bit, 2 read byte, 3 write byte, 4 read word, 5 write word
    uint32_t a, b;
    bool result;
    uint32_t out;    // read forms
    int32_t after;   // value after
  };
  const Case cases[] = {
      {"bit 3 of 8 reads its weight", 8, 0, 3, 0, true, 8, 8},
      {"bit 2 of 8 is clear", 8, 0, 2, 0, true, 0, 8},
      {"bit 31", INT32_MIN, 0, 31, 0, true, 0x80000000u, INT32_MIN},
      {"bit 32 is out of range", 8, 0, 32, 0, false, 0xDEAD, 8},
      {"set bit 4", 0, 1, 1, 4, true, 0, 16},
      {"clear bit 0", 7, 1, 0, 0, true, 0, 6},
      {"write bit 32 refused", 7, 1, 1, 32, false, 0, 7},
      {"byte 1", 0x12345678, 2, 1, 0, true, 0x56, 0x12345678},
      {"byte 3", static_cast<int32_t>(0xAB000000u), 2, 3, 0, true, 0xAB, static_cast<int32_t>(0xAB000000u)},
      {"byte 4 refused", 1, 2, 4, 0, false, 0xDEAD, 1},
      {"write byte keeps low 8 bits", 0, 3, 0x1FF, 1, true, 0, 0xFF00},
      {"write byte 4 refused", 0, 3, 1, 4, false, 0, 0},
      {"word 1", 0x12345678, 4, 1, 0, true, 0x1234, 0x12345678},
      {"word 2 refused", 1, 4, 2, 0, false, 0xDEAD, 1},
      {"write word 1", 43981, 5, 4660, 1, true, 0, 4660 * 65536 + 43981},
      {"write word 2 refused", 43981, 5, 4660, 2, false, 0, 43981},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Make<DIntVariable>();
    d->SetValue(c.start);
    // The marker value shows that a refused read leaves the caller's variable alone. The refused
    // rows of the table expect to find 0xDEAD here.
    uint32_t out = 0xDEAD;
    bool r = false;
    switch (c.op) {
      case 0: r = d->ReadBit(c.a, &out); break;
      case 1: r = d->WriteBit(c.a, c.b); break;
      case 2: r = d->ReadByte(c.a, &out); break;
      case 3: r = d->WriteByte(c.a, c.b); break;
      case 4: r = d->ReadWord(c.a, &out); break;
      case 5: r = d->WriteWord(c.a, c.b); break;
    }
    EXPECT_EQ(r, c.result);
    // The even operations are the reads. Only they fill out, so the table's out column is ignored
    // for writes.
    if (c.op % 2 == 0) {
      EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(d->GetValue(), c.after);
  }
  // Other classes refuse bit access.
  auto b = Make<BoolVariable>();
  uint32_t out = 0;
  EXPECT_FALSE(b->ReadBit(0, &out));
  auto r = Make<DRealVariable>();
  EXPECT_FALSE(r->WriteWord(1, 0));
}

// The store's return value and the changed flag both follow the floating-point != operator. Hence
// 0.0 and -0.0 count as the same value, while storing NaN over NaN counts as a change each time.
TEST(ScalarCells, DRealStoresReportDifferencesByIeeeComparison) {
  auto r = Make<DRealVariable>();
  r->SetChangedFlag(0);
  EXPECT_FALSE(r->SetValue(0.0));
  EXPECT_FALSE(r->SetValue(-0.0));  // equal to 0.0
  EXPECT_EQ(r->GetChangedFlag(), 0u);
  double nan = std::nan("");
  EXPECT_TRUE(r->SetValue(nan));
  r->SetChangedFlag(0);
  EXPECT_TRUE(r->SetValue(nan));  // NaN never equals
  EXPECT_EQ(r->GetChangedFlag(), 1u);

  // The cell still holds NaN here, so storing another NaN reports 1. The first 4.0 differs from
  // NaN and reports 1, and the second finds 4.0 already there and reports 0.
  EXPECT_EQ(SetDRealValue(r.get(), std::nan("")), 1);
  EXPECT_EQ(SetDRealValue(r.get(), 4.0), 1);
  EXPECT_EQ(SetDRealValue(r.get(), 4.0), 0);
  EXPECT_EQ(GetDRealValue(r.get()), 4.0);

  // SetScalar takes 32 bits, so a DReal receives the bit pattern of a float and widens it: the
  // pattern of 1.5f becomes 1.5. Passing an integer number instead would be read as a pattern too.
  float f = 1.5f;
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  r->SetScalar(bits);
  EXPECT_EQ(r->GetValue(), 1.5);
  r->SetValue(2.25);
  float back = 0;
  r->GetScalar(&back);
  EXPECT_EQ(back, 2.25f);
  // GetRaw copies out all eight bytes of the double, unlike GetScalar above, which narrows to a
  // float.
  uint8_t raw[8];
  r->GetRaw(raw);
  double d;
  std::memcpy(&d, raw, 8);
  EXPECT_EQ(d, 2.25);
}

TEST(ScalarCells, CheckChangedWithDeadbands) {
  // DInt: {value, last, deadband} -> reported, last afterwards.
  struct DCase {
    // The last reported value moves only when a change is reported. With a deadband the limit
    // itself counts: 90 against 100 with band 10 differs by exactly 10 and is reported, while 91
    // differs by 9 and leaves last at 100.
    int32_t value, last, band;
    bool reported;
    int32_t lastAfter;
  };
  // The two extreme rows need a difference wider than 32 bits. INT32_MAX minus INT32_MIN would
  // wrap to -1, and the magnitude of INT32_MIN doesn't fit into an int32_t, so either jump could
  // pass for a change within the band.
  const DCase dcases[] = {
      {100, 100, 0, false, 100},
      {101, 100, 0, true, 101},
      {105, 100, 10, false, 100},
      {111, 100, 10, true, 111},
      {90, 100, 10, true, 90},
      {91, 100, 10, false, 100},
      // A jump across the whole range is large, not small.
      {INT32_MAX, INT32_MIN, 10, true, INT32_MAX},
      {INT32_MIN, 0, 10, true, INT32_MIN},
  };
  for (const DCase& c : dcases) {
    SCOPED_TRACE(testing::Message() << c.value << " vs " << c.last << " band " << c.band);
    auto d = Make<DIntVariable>();
    d->SetValue(c.value);
    int32_t last = c.last;
    EXPECT_EQ(d->CheckChanged(&last, &c.band), c.reported);
    EXPECT_EQ(last, c.lastAfter);
  }
  // A drift below the deadband per check is reported once it adds up.
  auto drift = Make<DIntVariable>();
  // last stays at 100 while v runs from 101 to 109. At 110 the difference reaches 10, which gives
  // the one report and moves last to 110. The values 111 and 112 are then only 1 and 2 away.
  int32_t last = 100, band = 10, reports = 0;
  for (int v = 101; v <= 112; ++v) {
    drift->SetValue(v);
    reports += drift->CheckChanged(&last, &band);
  }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(last, 110);

  // DReal: NaN with and without deadband, and a NaN deadband.
  const double nan = std::nan("");
  struct RCase {
    double value, last, band;
    bool reported;
  };
  // With band 0 the values are compared for inequality, so NaN against NaN is reported. With a
  // nonzero band the difference must reach the band, and a comparison involving NaN is false, so a
  // NaN value or a NaN band reports nothing.
  const RCase rcases[] = {
      {1.0, 1.0, 0.0, false}, {1.5, 1.0, 0.0, true},  {1.4, 1.0, 0.5, false}, {1.5, 1.0, 0.5, true},
      {nan, nan, 0.0, true},  {nan, 1.0, 0.5, false}, {nan, nan, 0.5, false}, {5.0, 1.0, nan, false},
  };
  for (const RCase& c : rcases) {
    SCOPED_TRACE(testing::Message() << c.value << " vs " << c.last << " band " << c.band);
    auto r = Make<DRealVariable>();
    r->SetValue(c.value);
    double l = c.last;
    EXPECT_EQ(r->CheckChanged(&l, &c.band), c.reported);
    if (c.reported) {
      // NaN is unequal to itself, so a NaN taken over into l has to be checked with isnan.
      EXPECT_TRUE(std::isnan(c.value) ? std::isnan(l) : l == c.value);
    }
  }

  // Bool: the stored word, no deadband.
  auto b = Make<BoolVariable>();
  // 2 and 1 both mean true but are different words, so the check reports them. It then stores 2 in
  // lastWord, which makes the second check quiet.
  b->SetValue(2);
  uint32_t lastWord = 1, noBand = 0;
  EXPECT_TRUE(b->CheckChanged(&lastWord, &noBand));
  EXPECT_EQ(lastWord, 2u);
  EXPECT_FALSE(b->CheckChanged(&lastWord, &noBand));
}

TEST(ScalarCells, ElementAccessOfScalarsAndRawWords) {
  auto d = Make<DIntVariable>();
  // A scalar acts as its own element 0. Any other index has no element, and storing to it returns
  // 0 without changing anything, so a caller can't detect the bad index from the result.
  EXPECT_EQ(d->GetElement(0), d.get());
  EXPECT_EQ(d->GetElement(1), nullptr);
  int32_t seven = 7;
  EXPECT_EQ(d->SetElementValue(1, &seven), 0);
  EXPECT_EQ(d->GetValue(), 0);
  d->SetElementValue(0, &seven);
  EXPECT_EQ(d->GetValue(), 7);
  EXPECT_EQ(DIntVariable::GetRaw(d.get()), 7);
  EXPECT_EQ(GetDIntValue(d.get()), 7);

  auto b = Make<BoolVariable>(9u, 0u);
  EXPECT_EQ(DIntVariable::GetRaw(b.get()), 9);
  EXPECT_EQ(GetDIntValue(b.get()), 9);
  SetBoolValue(b.get(), 4);
  EXPECT_EQ(b->GetValue(), 4u);

  // The array header keeps its count where a cell keeps its value.
  auto a = Make<DIntArray>(13u, 2);
  EXPECT_EQ(DIntVariable::GetRaw(a.get()), 13);

  // GetDescriptor fills in the type and the dimensions but leaves the id it was given, here 5. A
  // single cell reports 1 for the first dimension and 0 for the second.
  VariableDescriptor desc{12, 5, 0, 0, 0};
  d->GetDescriptor(&desc);
  EXPECT_EQ(desc.type, VarType::kDInt);
  EXPECT_EQ(desc.dim1, 1);
  EXPECT_EQ(desc.dim2, 0);
  EXPECT_EQ(desc.id, 5);

  // The argument 0x101 reads back as 1, so IsDefined doesn't return the number that was passed in.
  // The copy constructor then carries this state over along with the value.
  d->SetDefined(0x101);
  EXPECT_EQ(d->IsDefined(), 1);
  DIntVariable copy(*d);
  EXPECT_EQ(copy.IsDefined(), 1);
  EXPECT_EQ(copy.GetValue(), 7);
}

// Each Bool takes one 16-bit entry from the stream: 0xFFFF for not forced, otherwise the value to
// force. The calls share cells and tables, so the later steps depend on b still being forced to 1
// by the earlier ones.
TEST(ScalarCells, ForceDataOfRecords) {
  ForceTable table;
  table.EnableForces();
  auto b = Make<BoolVariable>();
  // 0xFFFF: not forced.
  In notForced(Le16({0xFFFF}));
  b->ReadForceData(*notForced.stream, &table, 4, 0);
  EXPECT_EQ(table.Count(), 0);
  EXPECT_FALSE(b->IsForced());
  // Forced to 1: listed under (id, 0) and applied.
  In forced(Le16({1}));
  b->ReadForceData(*forced.stream, &table, 4, 0);
  ASSERT_EQ(table.Count(), 1);
  EXPECT_EQ(table.Entry(0)->id, 4);
  EXPECT_EQ(table.Entry(0)->target, b.get());
  EXPECT_TRUE(b->IsForced());
  EXPECT_EQ(b->GetValue(), 1u);
  // A truncated record adds no force.
  auto other = Make<BoolVariable>();
  // One byte is present where the entry needs two. The count stays at the 1 left by the previous
  // step, so the half-read entry isn't taken for a force to 1.
  In truncated(std::vector<uint8_t>{0x01});
  other->ReadForceData(*truncated.stream, &table, 5, 0);
  EXPECT_EQ(table.Count(), 1);
  // Keep: a force in effect is entered again with the current value; an unforced cell adds nothing.
  ForceTable rebuilt;
  In keep(Le16({0xFFFF, 0xFFFF}));
  b->ReadForceDataKeep(*keep.stream, &rebuilt, 4, 0);
  other->ReadForceDataKeep(*keep.stream, &rebuilt, 5, 0);
  ASSERT_EQ(rebuilt.Count(), 1);
  EXPECT_EQ(rebuilt.Entry(0)->value, 1u);
  // Retentive form: an unforced cell has its flag cleared; nothing else is read.
  In retentive(Le16({0, 0}));
  b->ReadForceDataRetentive(*retentive.stream, &rebuilt, 4, 0);
  EXPECT_TRUE(b->IsForced());
  EXPECT_EQ(retentive.stream->Remaining(), 2u);
  // DInts carry no force data: nothing is read.
  auto d = Make<DIntVariable>();
  In none(Le16({1}));
  d->ReadForceData(*none.stream, &table, 6, 0);
  EXPECT_EQ(none.stream->Remaining(), 2u);
}

TEST(ScalarCells, ValueLockIsRecursiveAndExcludesOtherThreads) {
  LockVariables();
  LockVariables();
  std::atomic<bool> stored{false};
  auto d = Make<DIntVariable>();
  // The writer blocks in SetValueLocked, because this thread holds the lock twice and one release
  // isn't enough. The sleeps give it time to get through wrongly. A slow start of the thread can't
  // make the test fail, since stored is false then as well.
  std::thread writer([&] {
    int32_t v = 42;
    d->SetValueLocked(&v);
    stored = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(stored.load());
  UnlockVariables();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(stored.load());
  // The second release ends the hold and lets the writer run. It has to come before join, or both
  // threads would wait for each other.
  UnlockVariables();
  writer.join();
  EXPECT_TRUE(stored.load());
  EXPECT_EQ(d->GetValue(), 42);
}

// The count of a thread's holds is its own: another thread holds nothing, and a release without a hold
// (a caller's mistake) leaves the lock working for this thread and the others.
TEST(ScalarCells, ValueLockHoldsAreCountedPerThread) {
  // The thread starts without a hold, so the release that follows is one too many. The count must
  // not drop below zero: the next LockVariables would otherwise only bring it back to zero and
  // HoldsVariables would answer false.
  EXPECT_FALSE(HoldsVariables());
  UnlockVariables();
  EXPECT_FALSE(HoldsVariables());
  LockVariables();
  EXPECT_TRUE(HoldsVariables());
  // Starts as true so that the later false can only come from the other thread. The join in the
  // same statement makes sure the thread has written it before it is read.
  bool otherHolds = true;
  std::thread([&] { otherHolds = HoldsVariables(); }).join();
  EXPECT_FALSE(otherHolds);
  std::atomic<bool> took{false};
  std::thread other([&] {
    // The guard waits here until the main thread releases its hold, and gives the lock back at the
    // end of the lambda. One release is enough, which shows that the surplus one above left no
    // trace.
    VariableLockGuard guard;
    took = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(took.load());
  UnlockVariables();
  other.join();
  EXPECT_TRUE(took.load());
  EXPECT_FALSE(HoldsVariables());
}

// The cell type names exactly the classes whose values are plain cells, and copies keep it.
TEST(ScalarCells, CellTypeOfEachClass) {
  EXPECT_EQ(Make<BoolVariable>()->CellType(), VarType::kBool);
  EXPECT_EQ(Make<BoolVariable>(1u, 1u)->CellType(), VarType::kBool);
  EXPECT_EQ(Make<DIntVariable>()->CellType(), VarType::kDInt);
  EXPECT_EQ(Make<DRealVariable>()->CellType(), VarType::kDReal);
  auto d = Make<DIntVariable>();
  EXPECT_EQ(Make<DIntVariable>(*d)->CellType(), VarType::kDInt);
  EXPECT_EQ(Make<BoolArray>(3u, -1)->CellType(), VarType::kBoolArray);
  EXPECT_EQ(Make<DIntArray>(3u, -1)->CellType(), VarType::kDIntArray);
  EXPECT_EQ(Make<DRealArray>(3u, -1)->CellType(), VarType::kDRealArray);
  // Two-dimensional arrays report the same cell type as one-dimensional ones, so code that goes by
  // CellType treats both as a plain run of cells.
  EXPECT_EQ(Make<DIntArray2D>(2u, 2u, -1)->CellType(), VarType::kDIntArray);
  EXPECT_EQ(Make<BoolArray2D>(2u, 2u, -1)->CellType(), VarType::kBoolArray);
  EXPECT_EQ(Make<DRealArray2D>(2u, 2u, -1)->CellType(), VarType::kDRealArray);
  // A String and a Timer answer kNone, because their whole value can't be handled as one cell or a
  // run of cells of one type.
  EXPECT_EQ(Make<StringVariable>(-1)->CellType(), VarType::kNone);
  auto timer = Make<TimerVariable>();
  EXPECT_EQ(timer->CellType(), VarType::kNone);
  // A member of a Timer is a cell of its own type.
  EXPECT_EQ(timer->GetElement(0)->CellType(), timer->GetElement(0)->GetType());
}

// ---- Memory --------------------------------------------------------------------------------------------

class PoolHeaps : public testing::Test {
 protected:
  // Both pools share one heap of 1 MiB, so a test can ask this single heap about objects and
  // buffers alike. If Init fails, the fatal assertion keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(heap_.Init(1 << 20));
    SetVariablePoolHeap(0, &heap_);
    SetVariablePoolHeap(1, &heap_);
  }
  // The pools must be unregistered here, because heap_ is destroyed with the fixture right
  // afterwards and the pools would otherwise refer to a heap that no longer exists.
  void TearDown() override {
    SetVariablePoolHeap(0, nullptr);
    SetVariablePoolHeap(1, nullptr);
  }
  DynHeapMgr heap_;
};

TEST_F(PoolHeaps, ObjectsAndBuffersComeFromThePoolHeapsAlignedAndGoBack) {
  uint64_t before = heap_.FreeBytes();
  {
    // Two pool numbers are in play: the one after new places the object itself, and the last
    // constructor argument of the array and the String places their separate buffer. The Contains
    // checks below look at both kinds of block.
    std::unique_ptr<DRealVariable> r(new (0) DRealVariable());
    std::unique_ptr<DRealArray> a(new (1) DRealArray(10, 1));
    std::unique_ptr<StringVariable> s(new (1) StringVariable(1));
    s->Assign(3, u"abc", 0);
    ASSERT_TRUE(r && a && s);
    EXPECT_TRUE(heap_.Contains(r.get()));
    EXPECT_TRUE(heap_.Contains(a->Cells()));
    EXPECT_TRUE(heap_.Contains(s->Data()));
    // The cells hold doubles, so the object and the element block alike must start at a multiple
    // of 8.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.get()) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->Cells()) % 8, 0u);
    EXPECT_GE(VariableMemoryUsableSize(r.get()), static_cast<int32_t>(sizeof(DRealVariable)));
    r->SetValue(1.25);
    a->Element(9)->SetValue(2.5);
    EXPECT_EQ(a->Element(9)->GetValue(), 2.5);
  }
  // Everything went back to the heap: all blocks carved are free again.
  EXPECT_EQ(heap_.FreeBytes(), heap_.HandedOutBytes());
  (void)before;
  // Other pools use the process heap.
  std::unique_ptr<DIntVariable> d(new (7) DIntVariable());
  EXPECT_FALSE(heap_.Contains(d.get()));
  EXPECT_EQ(VariableMemoryUsableSize(d.get()), -1);
}

TEST_F(PoolHeaps, AFullHeapGivesNull) {
  DynHeapMgr small;
  ASSERT_TRUE(small.Init(4096));
  // Replaces the fixture's heap for pool 0 by the small one, while pool 1 keeps the large one. The
  // test then places headers and element blocks in different heaps on purpose.
  SetVariablePoolHeap(0, &small);
  std::vector<Variable*> made;
  // The bound only stops a run that never fills the heap. A cell holds at least an 8-byte double,
  // so 4096 bytes have room for at most 512 of them and null must come long before 1000.
  for (int i = 0; i < 1000; ++i) {
    Variable* v = new (0) DRealVariable();
    if (v == nullptr) break;
    made.push_back(v);
  }
  EXPECT_LT(made.size(), 1000u);
  // 2^30 elements of at least 4 bytes need 4 GiB or more, which can't come from the 4096-byte heap
  // of pool 0. The constructor can't return null, so callers have to ask HasElements. Element
  // access gives null in this state.
  std::unique_ptr<DIntArray> big(new (1) DIntArray(1u << 30, 0));
  ASSERT_NE(big, nullptr);  // the header comes from pool 1; the element block does not fit
  EXPECT_FALSE(big->HasElements());
  EXPECT_EQ(big->GetElement(0), nullptr);
  // The cells have to go back while small still exists and is registered. The fixture's heap is
  // then put back for pool 0, before small is destroyed at the end of the test.
  for (Variable* v : made) delete v;
  SetVariablePoolHeap(0, &heap_);
}

// ---- Same-type copies -----------------------------------------------------------------------------------

TEST(AssignFrom, CopiesOnlyFromTheSameTypeCode) {
  // The source gets a nonzero pv first, so a copy made in spite of the different types would show
  // in the Timer's members.
  auto timer = Make<TimerVariable>();
  auto counter = Make<CounterVariable>();
  counter->pv.SetValue(10);
  timer->AssignFrom(*counter);
  EXPECT_EQ(timer->pt.GetValue(), 0);

  auto other = Make<TimerVariable>();
  other->pt.SetValue(5000);
  other->et.SetValue(20);
  other->q.SetValue(1);
  // The scan stamp is a plain field and not a member cell, so a copy that only ran through the
  // elements would miss it.
  other->scanStamp = 77;
  timer->AssignFrom(*other);
  EXPECT_EQ(timer->pt.GetValue(), 5000);
  EXPECT_EQ(timer->et.GetValue(), 20);
  EXPECT_EQ(timer->q.GetValue(), 1u);
  EXPECT_EQ(timer->scanStamp, 77);

  auto d = Make<DIntVariable>();
  auto r = Make<DRealVariable>();
  // There is no conversion between number types: 3.0 isn't turned into 3, and the DInt keeps its
  // 0.
  r->SetValue(3.0);
  d->AssignFrom(*r);
  EXPECT_EQ(d->GetValue(), 0);

  // A forced Bool keeps its value through a copy.
  auto b = Make<BoolVariable>();
  auto src = Make<BoolVariable>(1u, 0u);
  b->SetForced(0);
  b->AssignFrom(*src);
  EXPECT_EQ(b->GetValue(), 0u);

  auto dt = Make<DateTimeVariable>();
  auto dt2 = Make<DateTimeVariable>();
  const int32_t f[7] = {2024, 5, 10, 10, 0, 5, 1};
  dt2->SetFields(f);
  dt->AssignFrom(*dt2);
  int32_t g[7];
  dt->GetFields(g);
  EXPECT_EQ(std::vector<int32_t>(g, g + 7), std::vector<int32_t>(f, f + 7));
  auto t = Make<TimeVariable>();
  t->AssignFrom(*dt2);  // another type: nothing
  EXPECT_EQ(t->members[0].GetValue(), 0);
}

// Copies run from element 0 up to the smaller count. The longer array holds 10 to 14 and receives
// 20 to 22, so element 3 keeps 13. In the other direction the shorter one receives 30 to 32 and
// the rest of the source is ignored.
TEST(AssignFrom, ArraysOfDifferentLengthsCopyTheSmallerCount) {
  auto longer = Make<DIntArray>(5u, 2);
  auto shorter = Make<DIntArray>(3u, 2);
  for (uint32_t i = 0; i < 5; ++i) longer->Element(i)->SetValue(10 + i);
  for (uint32_t i = 0; i < 3; ++i) shorter->Element(i)->SetValue(20 + i);
  longer->AssignFrom(*shorter);
  EXPECT_EQ(longer->Element(2)->GetValue(), 22);
  EXPECT_EQ(longer->Element(3)->GetValue(), 13);  // beyond the source: untouched
  for (uint32_t i = 0; i < 5; ++i) longer->Element(i)->SetValue(30 + i);
  shorter->AssignFrom(*longer);
  EXPECT_EQ(shorter->Element(2)->GetValue(), 32);
  // One- and two-dimensional arrays of one type copy in storage order.
  auto grid = Make<BoolArray2D>(2u, 2u, 2);
  auto line = Make<BoolArray>(4u, 2);
  line->Element(3)->SetValue(1);
  grid->AssignFrom(*line);
  EXPECT_EQ(grid->GetElement(1u, 1u)->GetValue(), 1u);
  auto reals = Make<DRealArray>(2u, 2);
  grid->AssignFrom(*reals);  // another type: nothing
  EXPECT_EQ(grid->GetElement(1u, 1u)->GetValue(), 1u);
}

// A table of variables by id for the structure tests.
struct Table {
  std::vector<Variable*> byId;
  // Static, because the lookup is registered as a plain function with a context pointer, which
  // comes back as self. The id is simply the index in byId, and an id beyond the end gives null.
  static Variable* Lookup(void* self, uint32_t id) {
    auto* t = static_cast<Table*>(self);
    return id < t->byId.size() ? t->byId[id] : nullptr;
  }
};

TEST(AssignFrom, StructuresCopyMemberByMemberThroughTheTable) {
  auto a1 = Make<DIntVariable>();
  auto a2 = Make<StringVariable>(2);
  auto b1 = Make<DIntVariable>();
  auto b2 = Make<StringVariable>(2);
  auto sa = Make<StructureVariable>();
  auto sb = Make<StructureVariable>();
  // The positions become the ids: a1 is 0, a2 is 1, b1 is 2, b2 is 3, and the two structures are 4
  // and 5. The records below refer to their members by these numbers.
  Table table{{a1.get(), a2.get(), b1.get(), b2.get(), sa.get(), sb.get()}};
  SetVariableLookup(&Table::Lookup, &table);
  In ra(Le32({3, 0, 1, 99}));  // the third member's id is unknown: skipped
  sa->ReadInitialValue(*ra.stream);
  In rb(Le32({3, 2, 3, 98}));
  sb->ReadInitialValue(*rb.stream);
  b1->SetValue(17);
  b2->Assign(4, u"Pump", 0);
  // Members are paired by position and not by id: the first id of sb (2, b1) is copied to the
  // first id of sa (0, a1), and the second (3, b2) to the second (1, a2).
  sa->AssignFrom(*sb);
  EXPECT_EQ(a1->GetValue(), 17);
  EXPECT_EQ(Text(*a2), u"Pump");
  a1->SetValue(3);
  sb->AssignFrom(*sa);
  EXPECT_EQ(b1->GetValue(), 3);
  // The registration holds a pointer to the local table, so it must be taken back before the test
  // ends. Doing it here also sets up the last step, where neither structure can resolve its ids.
  SetVariableLookup(nullptr, nullptr);
  a1->SetValue(4);
  sb->AssignFrom(*sa);  // no table: nothing
  EXPECT_EQ(b1->GetValue(), 3);
}

// ---- Arrays --------------------------------------------------------------------------------------------

TEST(Arrays, TwoDimensionalElementsDescriptorsAndBounds) {
  // Elements are numbered row by row: row 2, column 3 of the 3 by 4 grid is 2 * 4 + 3 = 11. Each
  // index is checked against its own dimension, since (0, 4) would otherwise quietly reach element
  // 4, which is in the next row.
  auto grid = Make<DIntArray2D>(3u, 4u, 2);
  EXPECT_EQ(grid->GetElementCount(), 12u);
  EXPECT_TRUE(grid->Is2D());
  EXPECT_TRUE(grid->IsArray());
  EXPECT_EQ(grid->GetElement(2u, 3u), grid->Element(11));
  EXPECT_EQ(grid->GetElement(3u, 0u), nullptr);
  EXPECT_EQ(grid->GetElement(0u, 4u), nullptr);
  EXPECT_EQ(Array2D::GetElement(grid.get(), 2, 3), grid->Element(11));
  EXPECT_EQ(Array2D::GetElement(grid.get(), 2, 4), nullptr);
  EXPECT_EQ(grid->GetDataSize(), 48u);
  VariableDescriptor desc{12, 1, 0, 0, 0};
  grid->GetDescriptor(&desc);
  EXPECT_EQ(desc.type, 4);
  EXPECT_EQ(desc.dim1, 3);
  EXPECT_EQ(desc.dim2, 4);
  auto line = Make<DIntArray>(12u, 2);
  line->GetDescriptor(&desc);
  EXPECT_EQ(desc.dim1, 12);
  EXPECT_EQ(desc.dim2, 0);
  EXPECT_FALSE(line->Is2D());
  // The static accessors also check what kind of variable they are given: a one-dimensional array
  // has no element by row and column, and a single DInt has no element by index. Both give null.
  EXPECT_EQ(Array2D::GetElement(line.get(), 0, 0), nullptr);
  EXPECT_EQ(Array1D::GetElement(line.get(), 11), line->Element(11));
  EXPECT_EQ(GetArrayElement(line.get(), 12), nullptr);
  EXPECT_EQ(Array1D::GetElement(Make<DIntVariable>().get(), 0), nullptr);

  auto reals = Make<DRealArray2D>(2u, 2u, 2);
  EXPECT_EQ(reals->GetDataSize(), 32u);
  EXPECT_EQ(reals->GetElement(1u, 1u), reals->Element(3));
  EXPECT_EQ(Array2D::GetElement(reals.get(), 1, 1), reals->Element(3));
  auto bools = Make<BoolArray2D>(2u, 4u, 2);
  bools->GetDescriptor(&desc);
  EXPECT_EQ(desc.type, 3);
  EXPECT_EQ(bools->GetElement(1u, 3u), bools->Element(7));

  // A product beyond 32 bits leaves no element reachable.
  auto huge = Make<DIntArray2D>(0x10000u, 0x10001u, 2);
  EXPECT_EQ(huge->GetElement(0u, 0u), nullptr);
  EXPECT_EQ(huge->GetElement(0), nullptr);
  int32_t v = 1;
  EXPECT_EQ(huge->SetElementValue(0, &v), 0);
}

TEST(Arrays, WholeValueOperationsAreRefusedElementValuesWork) {
  auto a = Make<DIntArray>(3u, 2);
  int32_t seven = 7;
  // An array has no single value, so these three return -1. Element stores return 0 even for an
  // index past the end, where nothing is stored.
  EXPECT_EQ(a->SetValueFrom(&seven), -1);
  EXPECT_EQ(a->GetValueInto(&seven), -1);
  EXPECT_EQ(a->SetScalar(1), -1);
  EXPECT_EQ(a->SetElementValue(2, &seven), 0);
  EXPECT_EQ(a->Element(2)->GetValue(), 7);
  EXPECT_EQ(a->SetElementValue(3, &seven), 0);  // nothing
  int32_t out = 0;
  a->GetElementValue(2, &out);
  EXPECT_EQ(out, 7);
  uint32_t last = 0, band = 0;
  EXPECT_TRUE(a->CheckChanged(&last, &band));  // arrays always report

  auto empty = Make<BoolArray>(0u, 2);
  EXPECT_EQ(empty->GetElement(0), nullptr);
  EXPECT_EQ(empty->GetDataSize(), 0u);
  In none(std::vector<uint8_t>{});
  empty->ReadValue(*none.stream);
}

// Indexes count through the whole array, 32 bits, 4 bytes or 2 words to an element. Bit 40 is 32 +
// 8, so bit 8 of element 1. Byte 7 is 4 + 3 and word 5 is 2 * 2 + 1. With three elements, bit 96
// and byte 12 are the first ones out of range.
TEST(Arrays, BitByteAndWordAddressingAcrossDIntElements) {
  auto a = Make<DIntArray>(3u, 2);
  a->Element(1)->SetValue(0x7F000100);
  a->Element(2)->SetValue(0x12345678);
  uint32_t out = 0;
  EXPECT_TRUE(a->ReadBit(40, &out));  // bit 8 of element 1
  EXPECT_EQ(out, 0x100u);
  EXPECT_TRUE(a->ReadWord(5, &out));  // high half of element 2
  EXPECT_EQ(out, 0x1234u);
  EXPECT_TRUE(a->ReadByte(7, &out));  // top byte of element 1
  EXPECT_EQ(out, 0x7Fu);
  out = 99;
  // The largest 32-bit index must be refused without any wrap-around in the range check, and the
  // caller's variable keeps its 99.
  EXPECT_FALSE(a->ReadBit(static_cast<uint32_t>(-1), &out));
  EXPECT_EQ(out, 99u);
  EXPECT_FALSE(a->ReadBit(96, &out));
  EXPECT_FALSE(a->WriteByte(1, 12));
  a->Element(0)->SetChangedFlag(0);
  EXPECT_TRUE(a->WriteBit(1, 31));
  EXPECT_EQ(a->Element(0)->GetValue(), INT32_MIN);
  EXPECT_EQ(a->Element(0)->GetChangedFlag(), 1u);
  // Word 4 is the low half of element 2, so 0xBEEF replaces 0x5678 and the high half 0x1234 stays.
  EXPECT_TRUE(a->WriteWord(0xBEEF, 4));
  EXPECT_EQ(a->Element(2)->GetValue(), 0x1234BEEF);
  // Bool and DReal arrays refuse.
  EXPECT_FALSE(Make<BoolArray>(4u, 2)->ReadBit(0, &out));
  EXPECT_FALSE(Make<DRealArray>(4u, 2)->WriteBit(1, 0));
}

TEST(Arrays, ForceDataOfBoolArraysIsKeyedByElement) {
  ForceTable table;
  table.EnableForces();
  auto a = Make<BoolArray>(8u, 2);
  // One entry for each element, in order. Only entry 5 carries a force, so the index 5 in the
  // table shows that the position in the stream became the key. Le16 can't be used here, as it
  // takes only an initializer list.
  std::vector<uint16_t> shorts(8, 0xFFFF);
  shorts[5] = 1;
  std::vector<uint8_t> bytes;
  for (uint16_t s : shorts) {
    bytes.push_back(static_cast<uint8_t>(s));
    bytes.push_back(static_cast<uint8_t>(s >> 8));
  }
  In in(bytes);
  a->ReadForceData(*in.stream, &table, 12, 0);
  EXPECT_EQ(in.stream->Remaining(), 0u);
  ASSERT_EQ(table.Count(), 1);
  EXPECT_EQ(table.Entry(0)->id, 12);
  EXPECT_EQ(table.Entry(0)->index, 5);
  EXPECT_EQ(table.Entry(0)->target, a->Element(5));
  EXPECT_TRUE(a->Element(5)->IsForced());
  // The initial value clears every element's force before storing.
  In values(Le32({1, 1, 1, 1, 1, 0, 1, 1}));
  a->ReadInitialValue(*values.stream);
  EXPECT_FALSE(a->Element(5)->IsForced());
  EXPECT_EQ(a->Element(5)->GetValue(), 0u);
}

// The first character goes into the lowest byte: A, B, C, D are 0x41 to 0x44 and give 0x44434241.
// The fifth starts element 1. Elements the text doesn't reach are set to 0, which the 9 stored
// beforehand makes visible.
TEST(Arrays, SetFromStringPacksFourCharactersPerElement) {
  auto s = Make<StringVariable>(2);
  s->Assign(5, u"ABCDE", 0);
  auto a = Make<DIntArray>(3u, 2);
  a->Element(2)->SetValue(9);
  a->SetFromString(*s);
  EXPECT_EQ(static_cast<uint32_t>(a->Element(0)->GetValue()), 0x44434241u);
  EXPECT_EQ(a->Element(1)->GetValue(), 0x45);
  EXPECT_EQ(a->Element(2)->GetValue(), 0);
  // Characters go through the code page.
  s->Assign(1, u"\u20AC", 0);
  a->SetFromString(*s);
  EXPECT_EQ(a->Element(0)->GetValue(), 0x80);
}

// ---- Fixed-member classes -------------------------------------------------------------------------------

TEST(FixedMembers, MembersCountsAndResets) {
  auto timer = Make<TimerVariable>();
  EXPECT_TRUE(timer->IsComposite());
  EXPECT_EQ(timer->scanStamp, -1);
  EXPECT_EQ(timer->GetElement(0), &timer->pt);
  EXPECT_EQ(timer->GetElement(3), &timer->ti);
  EXPECT_EQ(timer->GetElement(4), nullptr);
  // A reset clears the running state but keeps the preset: pt stays 5000 while et, q and ti go to
  // 0 and the scan stamp returns to -1, its value after construction. The Counter below keeps pv
  // in the same way.
  timer->pt.SetValue(5000);
  timer->et.SetValue(300);
  timer->q.SetValue(1);
  timer->ti.SetValue(1);
  timer->scanStamp = 12;
  timer->ResetValue();
  EXPECT_EQ(timer->pt.GetValue(), 5000);
  EXPECT_EQ(timer->et.GetValue(), 0);
  EXPECT_EQ(timer->q.GetValue(), 0u);
  EXPECT_EQ(timer->ti.GetValue(), 0u);
  EXPECT_EQ(timer->scanStamp, -1);

  auto counter = Make<CounterVariable>();
  EXPECT_EQ(counter->GetElementCount(), 7u);
  EXPECT_EQ(counter->GetElement(6), &counter->q);
  EXPECT_EQ(counter->GetElement(2), &counter->r);
  EXPECT_EQ(counter->GetElement(7), nullptr);
  counter->pv.SetValue(10);
  counter->cv.SetValue(4);
  counter->qd.SetValue(1);
  counter->ResetValue();
  EXPECT_EQ(counter->pv.GetValue(), 10);
  EXPECT_EQ(counter->cv.GetValue(), 0);
  EXPECT_EQ(counter->qd.GetValue(), 0u);

  auto step = Make<SfcStepVariable>();
  EXPECT_EQ(step->GetElement(1), &step->t);
  // An element may itself have elements: the step's second member is a Time, whose members are
  // reached by a further GetElement.
  EXPECT_EQ(step->GetElement(1)->GetElement(3), &step->t.members[TimeVariable::kSecond]);
  EXPECT_EQ(step->GetElement(2), nullptr);
  // The Time inside takes 5 * 4 = 20 bytes, which leaves 4 for the step's first member.
  EXPECT_EQ(step->GetDataSize(), 24u);
  auto dt = Make<DateTimeVariable>();
  auto t = Make<TimeVariable>();
  EXPECT_EQ(dt->GetElementCount(), 7u);
  EXPECT_EQ(dt->GetDataSize(), 28u);
  EXPECT_EQ(t->GetElementCount(), 5u);
  EXPECT_EQ(t->GetDataSize(), 20u);
  EXPECT_EQ(t->GetElement(5), nullptr);
  VariableDescriptor desc{12, 0, 0, 0, 0};
  timer->GetDescriptor(&desc);
  EXPECT_EQ(desc.type, 6);
  EXPECT_EQ(desc.dim1, 4);
  // Whole-value operations are not supported.
  int32_t v = 0;
  EXPECT_EQ(timer->SetValueFrom(&v), -1);
  EXPECT_EQ(dt->GetValueLocked(&v), -1);
}

TEST(FixedMembers, DateTimeNormalisationEdgeCases) {
  // The fields run from year down to millisecond, in the order of SetFields and GetFields.
  struct Case {
    int32_t in[7];
    int32_t out[7];
  };
  // Units too large carry upward and units too small borrow. Day 0 is the last day of the month
  // before, so 0 March 2024 is 29 February. Month 24 is 12 + 12, December of the next year. 146098
  // days are one 400-year cycle of 146097 plus 1, which gives 1 January 2400.
  const Case cases[] = {
      {{2023, 12, 31, 23, 59, 59, 1000}, {2024, 1, 1, 0, 0, 0, 0}},
      {{2024, 3, 0, 0, 0, 0, 0}, {2024, 2, 29, 0, 0, 0, 0}},
      {{2023, 3, 0, 0, 0, 0, 0}, {2023, 2, 28, 0, 0, 0, 0}},
      {{2024, 13, 1, 0, 0, 0, 0}, {2025, 1, 1, 0, 0, 0, 0}},
      {{2024, 0, 1, 0, 0, 0, 0}, {2023, 12, 1, 0, 0, 0, 0}},
      {{2024, 24, 1, 0, 0, 0, 0}, {2025, 12, 1, 0, 0, 0, 0}},
      {{2024, 5, 10, 10, 0, 5, -1}, {2024, 5, 10, 10, 0, 4, 999}},
      {{2024, 5, 10, 10, 0, 5, -1000}, {2024, 5, 10, 10, 0, 4, 0}},
      {{2023, 2, 29, 0, 0, 0, 0}, {2023, 3, 1, 0, 0, 0, 0}},
      {{2000, 2, 29, 0, 0, 0, 0}, {2000, 2, 29, 0, 0, 0, 0}},
      {{1900, 2, 29, 0, 0, 0, 0}, {1900, 3, 1, 0, 0, 0, 0}},
      // A day count far beyond the month is carried through whole 400-year cycles.
      {{2000, 1, 146098, 0, 0, 0, 0}, {2400, 1, 1, 0, 0, 0, 0}},
      {{2000, 1, -146096, 0, 0, 0, 0}, {1600, 1, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in[0] << "-" << c.in[1] << "-" << c.in[2]);
    auto dt = Make<DateTimeVariable>();
    dt->SetFields(c.in);
    // SetFields has raised flags of its own, so they are cleared first. The loop at the end then
    // proves that Normalize marks just those members whose value it altered.
    for (auto& m : dt->members) m.SetChangedFlag(0);
    dt->Normalize();
    int32_t got[7];
    dt->GetFields(got);
    EXPECT_EQ(std::vector<int32_t>(got, got + 7), std::vector<int32_t>(c.out, c.out + 7));
    for (int i = 0; i < 7; ++i) EXPECT_EQ(dt->members[i].GetChangedFlag(), c.in[i] != c.out[i] ? 1u : 0u);
  }
  // The extremes neither hang nor overflow into nonsense months and days.
  int32_t extreme[7] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  DateTimeVariable::NormalizeFields(extreme);
  EXPECT_GE(extreme[1], 1);
  EXPECT_LE(extreme[1], 12);
  EXPECT_GE(extreme[2], 1);
  EXPECT_LE(extreme[2], 31);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(-4));
  EXPECT_EQ(DaysInMonth(2, 2024), 29);
  // A month outside 1 to 12 has 0 days instead of reading past a table or failing.
  EXPECT_EQ(DaysInMonth(13, 2024), 0);
  EXPECT_EQ(DaysInMonth(0, 2024), 0);
}

TEST(FixedMembers, TimeNormalisationEdgeCases) {
  struct Case {
    int32_t in[5];
    int32_t out[5];
  };
  // Unlike a date, a duration may have negative parts. -1 ms stays, and -1001 ms splits into -1 s
  // and -1 ms, with the remainder keeping its sign. A negative hour does borrow: 1 day and -1 hour
  // become 0 days and 23 hours.
  const Case cases[] = {
      {{0, 23, 59, 59, 1000}, {1, 0, 0, 0, 0}},
      {{0, 0, 0, 0, -1}, {0, 0, 0, 0, -1}},  // already in range: stays
      {{0, 25, 0, 0, 0}, {1, 1, 0, 0, 0}},
      {{-3, 5, 0, 0, 0}, {-3, 5, 0, 0, 0}},  // the day count is free
      {{0, 0, 0, 0, -1001}, {0, 0, 0, -1, -1}},
      {{1, -1, 0, 0, 0}, {0, 23, 0, 0, 0}},
      {{0, 0, 61, 0, 0}, {0, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    auto t = Make<TimeVariable>();
    t->SetFields(c.in);
    t->Normalize();
    int32_t got[5];
    t->GetFields(got);
    EXPECT_EQ(std::vector<int32_t>(got, got + 5), std::vector<int32_t>(c.out, c.out + 5));
  }
}

// ---- String --------------------------------------------------------------------------------------------

TEST(Strings, LengthRulesAndBufferSizes) {
  auto s = Make<StringVariable>(2);
  EXPECT_EQ(s->GetType(), VarType::kString);
  EXPECT_EQ(s->Length(), 0u);
  EXPECT_EQ(s->Capacity(), 0u);
  std::u16string long300(300, u'x');
  // Marks the last character that survives the limit of 256, so the check of Data()[255] shows
  // that the text was cut at the end and not shifted. The terminator follows at index 256.
  long300[255] = u'y';
  s->Assign(300, long300.data(), 0);
  EXPECT_EQ(s->Length(), 256u);
  EXPECT_EQ(s->Data()[255], u'y');
  EXPECT_EQ(s->Data()[256], 0);
  // The three capacities agree with twice the length plus one, rounded up to a multiple of 32: 301
  // * 2 = 602 gives 608, 16 * 2 = 32 stays, and 17 * 2 = 34 gives 64. The first counts the 300
  // characters asked for and not the 256 kept.
  EXPECT_EQ(s->Capacity(), 608u);
  s->Assign(15, long300.data(), 0);
  EXPECT_EQ(s->Capacity(), 32u);
  s->Assign(16, long300.data(), 0);
  EXPECT_EQ(s->Capacity(), 64u);
  // The data size is an 8-byte header plus one byte for each of the 16 characters. It doesn't
  // depend on the buffer's capacity.
  EXPECT_EQ(s->GetDataSize(), 16u + 8u);

  // A maximum length clips and fixes the buffer; the caller's record is clipped in place.
  auto m = Make<StringVariable>(2);
  // A String's stream value starts with the maximum length and the current length, 4 bytes each,
  // followed by the characters. This one sets a maximum of 10 with an empty text.
  In in(std::vector<uint8_t>{10, 0, 0, 0, 0, 0, 0, 0});
  m->ReadValue(*in.stream);
  EXPECT_EQ(m->MaxLength(), 10u);
  Record r(u"abcdefghijklmnop");
  m->SetChangedFlag(0);
  EXPECT_EQ(m->SetValueFrom(&r.record), 0);
  EXPECT_EQ(Text(*m), u"abcdefghij");
  // The store changes the caller's record as well: its length drops from 16 to 10 and a terminator
  // overwrites the 'k' at index 10. A caller that needs its full text must keep a copy.
  EXPECT_EQ(r.record.length, 10);
  EXPECT_EQ(r.chars[10], 0);
  EXPECT_EQ(m->Capacity(), 11u);
  EXPECT_EQ(m->GetChangedFlag(), 1u);
  m->SetChangedFlag(0);
  Record same(u"abcdefghij");
  m->SetValueLocked(&same.record);
  EXPECT_EQ(m->GetChangedFlag(), 1u);  // every store marks it changed
  VariableDescriptor desc{12, 0, 0, 0, 0};
  m->GetDescriptor(&desc);
  EXPECT_EQ(desc.type, 24);
  EXPECT_EQ(desc.dim1, 10);

  // A maximum length that grew after the buffer was made gets a buffer that holds it.
  In grow(std::vector<uint8_t>{40, 0, 0, 0, 0, 0, 0, 0});
  m->ReadValue(*grow.stream);
  std::u16string forty(40, u'z');
  m->Assign(40, forty.data(), 0);
  EXPECT_EQ(Text(*m), forty);
  EXPECT_GE(m->Capacity(), 41u);

  // A maximum length that no record can carry refuses the value.
  auto bad = Make<StringVariable>(2);
  // The record is otherwise complete, with length 1 and its character, so only the maximum can
  // cause the failure. The stream goes bad and the String keeps its earlier state.
  In huge(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 'a'});
  bad->ReadValue(*huge.stream);
  EXPECT_FALSE(huge.stream->good());
  EXPECT_EQ(bad->MaxLength(), 0u);
  EXPECT_EQ(bad->Length(), 0u);
}

TEST(Strings, SubstringStoresAndReads) {
  struct Case {
    uint32_t max;
    std::u16string start;
    uint32_t offset;
    std::u16string store;
    std::u16string result;
  };
  // A store at an offset ends the text after the stored part, so XY at 2 turns abcdef into abXY.
  // An offset equal to the length appends, and one beyond it stores nothing, as there would be a
  // gap. With maximum 5, offset 3 leaves room for two of the four characters.
  const Case cases[] = {
      {0, u"abcdef", 2, u"XY", u"abXY"},
      {0, u"a", 2, u"XY", u"a"},
      {5, u"abcde", 3, u"WXYZ", u"abcWX"},
      {0, u"abc", 3, u"de", u"abcde"},
      {5, u"abcde", 6, u"Q", u"abcde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start.begin(), c.start.end()));
    auto s = Make<StringVariable>(2);
    std::vector<uint8_t> header{static_cast<uint8_t>(c.max), 0, 0, 0, 0, 0, 0, 0};
    In in(header);
    // The maximum is set by a stream value with an empty text, so the starting text has to be
    // assigned afterwards.
    s->ReadValue(*in.stream);
    s->Assign(static_cast<uint32_t>(c.start.size()), c.start.data(), 0);
    Record r(c.store);
    EXPECT_EQ(s->SetElementValue(c.offset, &r.record), 0);
    EXPECT_EQ(Text(*s), c.result);
  }
  // The caller's text is terminated at its length only where its buffer has room for it.
  auto full = Make<StringVariable>(2);
  full->Assign(2, u"ab", 0);
  // Length and capacity are both 2, so a terminator would belong at index 2, outside the caller's
  // buffer. The '#' there must survive.
  Record tight(u"XY", 2);
  full->SetElementValue(1, &tight.record);
  EXPECT_EQ(Text(*full), u"aXY");
  EXPECT_EQ(tight.chars[2], u'#');

  auto s = Make<StringVariable>(2);
  s->Assign(6, u"abcdef", 0);
  // For reads the capacity includes the terminator: of 3 places, two take characters and the third
  // the 0, so cdef is cut to cd. An offset past the end gives an empty, terminated text.
  Record out(u"", 3);
  s->GetElementValue(2, &out.record);
  EXPECT_EQ(out.Value(), u"cd");
  EXPECT_EQ(out.chars[2], 0);
  s->GetElementValue(7, &out.record);
  EXPECT_EQ(out.record.length, 0);
  EXPECT_EQ(out.chars[0], 0);
  Record none(u"", 0);
  none.chars[0] = u'#';
  s->GetValueLocked(&none.record);
  s->GetElementValue(0, &none.record);
  EXPECT_EQ(none.chars[0], u'#');  // capacity 0 receives nothing

  // Reads: the locked read stops at a 0 character, the plain read copies it.
  const char16_t withZero[] = {u'a', 0, u'b'};
  s->Assign(3, withZero, 0);
  Record locked(u"", 10), plain(u"", 10);
  s->GetValueLocked(&locked.record);
  s->GetValueInto(&plain.record);
  // The length is 3 even though the locked read stopped at index 1. chars[2] is 0 and no longer
  // '#', so the rest of the length was filled with zeros instead of being left as it was.
  EXPECT_EQ(locked.record.length, 3);
  EXPECT_EQ(locked.chars[2], 0);
  EXPECT_EQ(plain.chars[2], u'b');

  // A store from the String's own characters.
  s->Assign(6, u"abcdef", 0);
  // Source and target overlap in the same buffer, so the characters must not be overwritten or
  // terminated before they have been read.
  s->Assign(3, s->Data() + 2, 0);
  EXPECT_EQ(Text(*s), u"cde");
  s->AssignFromString(*s);
  EXPECT_EQ(Text(*s), u"cde");
  std::u16string long40(40, u'q');
  s->Assign(40, long40.data(), 0);
  s->Assign(20, s->Data() + 1, 0);  // the buffer is replaced while the source lies in it
  EXPECT_EQ(Text(*s), std::u16string(20, u'q'));
}

TEST(Strings, CheckChangedIgnoresLetterCase) {
  auto s = Make<StringVariable>(2);
  s->Assign(4, u"PUMP", 0);
  // The upper-case and lower-case forms count as equal, so last keeps Pump at first. It takes over
  // the new text only when a change is reported, and so the check after that is quiet. No deadband
  // applies to texts, hence the null pointer.
  Record last(u"Pump", 20);
  EXPECT_FALSE(s->CheckChanged(&last.record, nullptr));
  s->Assign(5, u"Pump1", 0);
  EXPECT_TRUE(s->CheckChanged(&last.record, nullptr));
  EXPECT_EQ(last.Value(), u"Pump1");
  EXPECT_FALSE(s->CheckChanged(&last.record, nullptr));
}

TEST(Strings, SetFromDIntArray) {
  auto a = Make<DIntArray>(2u, 2);
  // Four characters come from each element, lowest byte first, so 0x44434241 gives ABCD and 0x4645
  // gives E, F and two 0 characters.
  a->Element(0)->SetValue(0x44434241);
  a->Element(1)->SetValue(0x4645);
  // The text is filled up to the maximum and doesn't end at a 0 byte. With 7 the length is 7 and
  // the last character is a 0 taken from element 1. Without a maximum the length is 4 for each
  // element, up to the limit of 256.
  for (uint32_t max : {6u, 7u}) {
    auto s = Make<StringVariable>(2);
    std::vector<uint8_t> header{static_cast<uint8_t>(max), 0, 0, 0, 0, 0, 0, 0};
    In in(header);
    s->ReadValue(*in.stream);
    s->SetFromDIntArray(*a);
    EXPECT_EQ(s->Length(), max);
    EXPECT_EQ(std::u16string(s->Data(), 6), u"ABCDEF");
    if (max == 7) {
      EXPECT_EQ(s->Data()[6], 0);
    }
  }
  auto unbounded = Make<StringVariable>(2);
  unbounded->SetFromDIntArray(*a);
  EXPECT_EQ(unbounded->Length(), 8u);
  auto many = Make<DIntArray>(100u, 2);
  unbounded->SetFromDIntArray(*many);
  EXPECT_EQ(unbounded->Length(), 256u);
}

TEST(Strings, SkipAndDiscardKeepTheText) {
  auto s = Make<StringVariable>(2);
  s->Assign(3, u"abc", 0);
  // Maximum 12, length 2 and two characters. Skipping and discarding must use up all ten bytes, so
  // that whatever follows in a stream is read from the right place, while text and maximum stay as
  // they were.
  std::vector<uint8_t> stream{12, 0, 0, 0, 2, 0, 0, 0, 'x', 'y'};
  In skip(stream);
  s->SkipValue(*skip.stream);
  EXPECT_EQ(Text(*s), u"abc");
  EXPECT_EQ(s->MaxLength(), 0u);
  EXPECT_EQ(skip.stream->Remaining(), 0u);
  In discard(stream);
  s->DiscardValue(*discard.stream);
  EXPECT_EQ(Text(*s), u"abc");
  EXPECT_EQ(discard.stream->Remaining(), 0u);
  // A String without a buffer gets one sized for the maximum length read.
  auto fresh = Make<StringVariable>(2);
  In first(stream);
  fresh->SkipValue(*first.stream);
  // 12 characters plus the terminator. The buffer is made although the text itself is thrown away.
  EXPECT_EQ(fresh->Capacity(), 13u);
  EXPECT_EQ(fresh->Length(), 0u);
  fresh->ResetValue();
  EXPECT_EQ(fresh->Length(), 0u);
}

// ---- Structure -----------------------------------------------------------------------------------------

TEST(Structures, MemberListsAndCounts) {
  auto s = Make<StructureVariable>();
  EXPECT_TRUE(s->IsStructure());
  In record(Le32({3, 40, 41, 42}));
  s->ReadInitialValue(*record.stream);
  EXPECT_EQ(s->MemberCount(), 3);
  EXPECT_EQ(s->GetMemberId(0), 40u);
  EXPECT_EQ(s->GetMemberId(2), 42u);
  EXPECT_EQ(s->GetMemberId(3), 0xFFFFFFFFu);
  // A plain value holds only the count, whereas a record also lists the ids. Lowering the count to
  // 2 leaves the third id in storage, so it is back when the count returns to 3.
  In two(Le32({2}));
  s->ReadValue(*two.stream);
  EXPECT_EQ(s->MemberCount(), 2);
  In three(Le32({3}));
  s->ReadValue(*three.stream);
  EXPECT_EQ(s->GetMemberId(2), 42u);
  int32_t out = 0;
  s->SetMemberCount(5);
  s->GetValueInto(&out);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(s->GetMemberId(4), 0u);  // grown storage is zero
  s->ResetValue();
  EXPECT_EQ(s->MemberCount(), 0);
  // The count is 0 after the reset, so even index 0 is out of range. Raising the count to 3
  // afterwards shows the old id 40, which proves that the 9 was never stored.
  s->SetMemberId(0, 9);  // at or above the count: nothing
  s->SetScalar(3);
  EXPECT_EQ(s->GetMemberId(0), 40u);
  // A Structure's own value is its count, so the change check compares counts and knows nothing of
  // changes in the members.
  uint32_t last = 3;
  EXPECT_FALSE(s->CheckChanged(&last, nullptr));
  s->SetScalar(4);
  EXPECT_TRUE(s->CheckChanged(&last, nullptr));
  EXPECT_EQ(last, 4u);
  VariableDescriptor desc{12, 0, 0, 0, 0};
  s->GetDescriptor(&desc);
  EXPECT_EQ(desc.type, 32);
  EXPECT_EQ(desc.dim1, 1);
  EXPECT_EQ(s->GetDataSize(), 4u);
  // Structures carry no force data.
  In force(Le16({1}));
  ForceTable table;
  s->ReadForceData(*force.stream, &table, 1, 0);
  EXPECT_EQ(force.stream->Remaining(), 2u);
}

TEST(Structures, CountsAreBoundedWhereTheyAreReadOrWritten) {
  auto s = Make<StructureVariable>();
  s->SetMemberCount(2);
  EXPECT_FALSE(s->SetMemberCount(-1));
  EXPECT_FALSE(s->SetMemberCount(StructureVariable::kMaxMembers + 1));
  // As a signed count this is -1. The stores refuse it just as SetMemberCount does, and the count
  // stays 2.
  uint32_t negative = 0xFFFFFFFF;
  s->SetValueFrom(&negative);
  s->SetValueLocked(&negative);
  EXPECT_EQ(s->MemberCount(), 2);
  // A record whose count no structure can have fails the stream and reads no ids.
  In record(Le32({0x7FFFFFFF, 1, 2}));
  s->ReadInitialValue(*record.stream);
  EXPECT_FALSE(record.stream->good());
  EXPECT_EQ(s->MemberCount(), 2);
  In value(Le32({0x80000000}));
  s->ReadValue(*value.stream);
  EXPECT_FALSE(value.stream->good());
  // A truncated id list stops at the end of the stream.
  auto t = Make<StructureVariable>();
  // Four ids are announced but only two follow. The count stays 4, and the ids that could not be
  // read are 0, so code that uses them can't rely on the count alone.
  In truncated(Le32({4, 7, 8}));
  t->ReadInitialValue(*truncated.stream);
  EXPECT_EQ(t->MemberCount(), 4);
  EXPECT_EQ(t->GetMemberId(1), 8u);
  EXPECT_EQ(t->GetMemberId(2), 0u);
}

}  // namespace
}  // namespace control
