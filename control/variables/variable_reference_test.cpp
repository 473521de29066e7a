// Reference texts: parsing against a name table, and resolution against the database.
#include "control/variables/variable_reference.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "control/base/clock.h"
#include "control/base/event_log.h"
#include "control/base/heaps.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/structure_variable.h"
#include "control/variables/variable_database.h"
#include "platform/text/ustring.h"

namespace control {
namespace {

// Runs one list of texts through the parser twice, first with a counting name table and then with
// a database built from the same names and types, so both must give the same records. Further
// tests watch look-ups and access at the name limit, under a block and with nested structure
// names. The resolver tests parse a text, take access, resolve the record and compare the pointers
// with cells fetched directly from the variables. The program map feeds both the name table and
// the fixture, so a new entry needs a type code that the fixture can build.
const std::u16string kLongName(255, u'L');

// The program every case is parsed against: name -> type code.
const std::map<std::u16string, int, platform::LessNoCase> kProgram = {
    {u"Count", 1},   {u"Flag", 0},    {u"Level", 2},   {u"Timer1", 6},       {u"Counter1", 7},
    {u"Date1", 20},  {u"Span1", 21},  {u"Step1", 22},  {u"Text1", 24},       {u"Motor", 32},
    {u"Motor.Speed", 1}, {u"Motor.Gear", 32}, {u"Motor.Gear.Ratio", 4},
    {u"Tab", 4},     {u"Bits", 3},    {u"Reals", 5},   {u"Grid", 4},    {kLongName, 4},
};

// Stands in for the variable table and counts the calls, so that tests can check when the parser
// looks names up as well as what it returns.
class TableLookup : public ReferenceNameLookup {
 public:
  int AcquireAccess() override {
    // Refused attempts are counted too, so acquired and released match only while the table is not
    // blocked.
    ++acquired;
    return blocked ? 0 : 1;
  }
  void ReleaseAccess() override { ++released; }
  int TypeOfName(std::u16string_view name) override {
    ++lookups;
    // The map compares without regard to case, so "count" finds "Count". The view is copied
    // because the map's key is a string.
    auto it = kProgram.find(std::u16string(name));
    return it == kProgram.end() ? -1 : it->second;
  }
  bool blocked = false;
  int acquired = 0;
  int released = 0;
  int lookups = 0;
};

// One text with its expected outcome. The defaults let a refused text be written with just the
// text and 0.
struct ParseCase {
  std::u16string text;
  int result;
  // The rest is checked only for accepted texts.
  uint32_t kind = kReferenceWhole;
  std::u16string name = {};
  std::u16string member = {};
  int16_t selector = 0;
  // Same slots as in the record: "Count.X[5]" expects {0, 5, 0}, because a whole variable's
  // selector number goes to slot 1 and slot 0 stays zero.
  int16_t numbers[3] = {0, 0, 0};
};

// Makes a text printable in failure messages: units outside ASCII become '?', and long texts, such
// as the one of 4000 units, are cut after 60 characters.
std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out.size() > 60 ? out.substr(0, 60) + "..." : out;
}

// A new row is run against both the name table and the database. Its expected name must keep the
// case of the text, since the parser copies the name as written and not as the program spells it.
const ParseCase kCases[] = {
    // Whole variables and structure members, whose names hold points.
    {u"Count", 1, kReferenceWhole, u"Count"},
    {u"count", 1, kReferenceWhole, u"count"},
    {u"Motor.Speed", 1, kReferenceWhole, u"Motor.Speed"},
    {u"Motor.Gear.Ratio[2]", 1, kReferenceElement, u"Motor.Gear.Ratio", u"", 0, {2, 0, 0}},
    {u"Motor.Speed.X[3]", 1, kReferenceSelected, u"Motor.Speed", u"", kSelectBit, {0, 3, 0}},
    // A name the program does not have keeps its separators; the look-up refuses it later.
    {u"Nothing[3]", 1, kReferenceWhole, u"Nothing[3]"},
    {u"Nothing.PT", 1, kReferenceWhole, u"Nothing.PT"},
    // Members.
    {u"Timer1.PT", 1, kReferenceMember, u"Timer1", u".PT"},
    {u"Timer1.pt", 1, kReferenceMember, u"Timer1", u".pt"},
    {u"Counter1.Q", 1, kReferenceMember, u"Counter1", u".Q"},
    {u"Date1.DAY", 1, kReferenceMember, u"Date1", u".DAY"},
    {u"Step1.T.DAY", 1, kReferenceMember, u"Step1", u".T.DAY"},
    {u"Step1.T.MIN", 1, kReferenceMember, u"Step1", u".T.MIN"},
    {u"Step1.X", 1, kReferenceMember, u"Step1", u".X"},
    // Only whole member names: a piece of one ("AY" of DAY) or of the list ("V C") is no member.
    {u"Counter1.AY", 0},
    {u"Counter1.V C", 0},
    {u"Timer1.P", 0},
    {u"Count.", 0},
    {u"Timer1.PT[3]", 0},
    // Bit, byte and word of a whole variable.
    {u"Count.X[5]", 1, kReferenceSelected, u"Count", u"", kSelectBit, {0, 5, 0}},
    {u"Count.b[3]", 1, kReferenceSelected, u"Count", u"", kSelectByte, {0, 3, 0}},
    {u"Count.W[1]", 1, kReferenceSelected, u"Count", u"", kSelectWord, {0, 1, 0}},
    {u"Count.X[40]", 1, kReferenceSelected, u"Count", u"", kSelectBit, {0, 40, 0}},
    {u"Count.Y[5]", 0},
    {u"Count.X[5", 0},
    {u"Count.X5]", 0},
    {u"Count.X[]", 0},
    {u"Count.X[-1]", 0},
    {u"Count.X[5]junk", 0},
    // Array elements.
    {u"Tab[3]", 1, kReferenceElement, u"Tab", u"", 0, {3, 0, 0}},
    {u"Tab[+7]", 1, kReferenceElement, u"Tab", u"", 0, {7, 0, 0}},
    {u"Tab[ 7]", 1, kReferenceElement, u"Tab", u"", 0, {7, 0, 0}},
    {u"Tab[-0]", 1, kReferenceElement, u"Tab", u"", 0, {0, 0, 0}},
    {u"Tab[32767]", 1, kReferenceElement, u"Tab", u"", 0, {32767, 0, 0}},
    {u"Tab[2, 4]", 1, kReferenceElement2D, u"Tab", u"", 0, {2, 4, 0}},
    {u"Tab[2,4]", 1, kReferenceElement2D, u"Tab", u"", 0, {2, 4, 0}},
    {u"Tab[2][4]", 1, kReferenceElement2D, u"Tab", u"", 0, {2, 4, 0}},
    {u"Tab[3].B[2]", 1, kReferenceElementSelected, u"Tab", u"", kSelectByte, {3, 2, 0}},
    {u"Tab[3].X[31]", 1, kReferenceElementSelected, u"Tab", u"", kSelectBit, {3, 31, 0}},
    {u"Tab[3].W[1]", 1, kReferenceElementSelected, u"Tab", u"", kSelectWord, {3, 1, 0}},
    {u"Grid[2,4].X[7]", 1, kReferenceElement2DSelected, u"Grid", u"", kSelectBit, {2, 4, 7}},
    {u"Grid[2][4].B[3]", 1, kReferenceElement2DSelected, u"Grid", u"", kSelectByte, {2, 4, 3}},
    {u"Tab[3].B[4]", 0},
    {u"Tab[3].X[32]", 0},
    {u"Tab[3].W[2]", 0},
    {u"Tab[3].W[1]x", 0},
    {u"Tab[3].Q[1]", 0},
    {u"Tab[3]x", 0},
    {u"Tab[3].X[1", 0},
    {u"Tab[1,2][3]", 0},
    {u"Tab[1][2][3]", 0},
    {u"Tab[1,2,3]", 0},
    {u"Tab[,3]", 0},
    {u"Tab[2 ,3]", 0},
    {u"Tab[-1]", 0},
    {u"Tab[3", 0},
    {u"Tab[", 0},
    {u"Tab[]", 0},
    {u"Tab[a]", 0},
    {u"Tab[3 ]", 0},
    {u"Tab[0x10]", 0},
    {u"Tab[+]", 0},
    {u"Tab[-]", 0},
    {u"Tab[ ]", 0},
    // Numbers are 16-bit and never negative: a larger one is refused, never wrapped.
    {u"Tab[32768]", 0},
    {u"Tab[65539]", 0},
    {u"Tab[99999999999999999999]", 0},
    {u"Tab[1, 70000]", 0},
    // Length limits: names up to 255 units, number texts up to 256.
    {kLongName, 1, kReferenceWhole, kLongName},
    {kLongName + u"[1]", 1, kReferenceElement, kLongName, u"", 0, {1, 0, 0}},
    {kLongName + u"L", 0},
    {u"M" + kLongName.substr(1) + u"[1]", 0},  // no such variable: the '[' makes the name 256 units
    {kLongName + u"[1].X[1]", 0},  // an element's selector must close within the first 255 units
    {std::u16string(300, u'L') + u"[1]", 0},
    {std::u16string(4000, u'A'), 0},
    {u"Tab[" + std::u16string(255, u' ') + u"5]", 1, kReferenceElement, u"Tab", u"", 0, {5, 0, 0}},
    {u"Tab[" + std::u16string(256, u'0') + u"1]", 0},
    {u"Count.X[" + std::u16string(300, u'0') + u"1]", 0},
    // The text ends at a zero unit.
    {std::u16string(u"Count\0.X[1]", 11), 1, kReferenceWhole, u"Count"},
    {u"", 1, kReferenceWhole, u""},
};

void ExpectCase(const ParseCase& c, int result, const VariableReference& record) {
  SCOPED_TRACE(Narrow(c.text));
  // A fatal assertion in a helper leaves only the helper, so the calling loop goes on with the
  // next text.
  ASSERT_EQ(result, c.result);
  // After a refusal the record may be partly filled, so nothing in it is compared.
  if (c.result == 0) return;
  EXPECT_EQ(record.kind, c.kind);
  EXPECT_EQ(std::u16string(record.name), c.name);
  EXPECT_EQ(std::u16string(record.member), c.member);
  EXPECT_EQ(record.selector, c.selector);
  EXPECT_EQ(record.numbers[0], c.numbers[0]);
  EXPECT_EQ(record.numbers[1], c.numbers[1]);
  EXPECT_EQ(record.numbers[2], c.numbers[2]);
}

TEST(VariableReferenceParse, TableOfTexts) {
  for (const ParseCase& c : kCases) {
    // A fresh table for each text keeps the counts of one case out of the next.
    TableLookup names;
    VariableReference record;
    int result = ParseVariableReference(c.text, &record, names);
    ExpectCase(c, result, record);
    // Holds for refused texts too: an access taken for a look-up must be given back whatever the
    // rest of the text turns out to be.
    EXPECT_EQ(names.acquired, names.released) << Narrow(c.text);
  }
}

TEST(VariableReferenceParse, OverlongNameIsNeverCopiedOrLookedUp) {
  // A name of 256 units and more stops the scan before any look-up past the
  // limit, and the record keeps no part of it.
  TableLookup names;
  VariableReference record;
  // The first separator stands at position 256, one past the last position the scan visits, so no
  // name is ever offered for look-up.
  std::u16string text = std::u16string(256, u'N') + u".X[1]";
  EXPECT_EQ(ParseVariableReference(text, &record, names), 0);
  // The record is cleared before the scan and the name is copied only after it succeeds, which
  // leaves the first unit zero.
  EXPECT_EQ(record.name[0], 0);
  EXPECT_EQ(names.lookups, 0);
  // Here the '[' stands at position 255, the last one the scan visits.
  text = kLongName + u"[1]";  // exactly at the limit: looked up once
  EXPECT_EQ(ParseVariableReference(text, &record, names), 1);
  EXPECT_EQ(names.lookups, 1);
  EXPECT_EQ(std::u16string(record.name), kLongName);
}

TEST(VariableReferenceParse, BlockedTableEndsTheNameAtTheFirstSeparator) {
  TableLookup names;
  names.blocked = true;
  VariableReference record;
  // The result is right even without a look-up, because the first separator happens to be the true
  // end of the name.
  EXPECT_EQ(ParseVariableReference(u"Tab[3]", &record, names), 1);
  EXPECT_EQ(record.kind, kReferenceElement);
  EXPECT_EQ(std::u16string(record.name), u"Tab");
  // A structure member cannot be told from its structure then.
  EXPECT_EQ(ParseVariableReference(u"Motor.Speed", &record, names), 0);
  // A refused access must lead to no look-up at all, since the table may not be read then.
  EXPECT_EQ(names.lookups, 0);
  EXPECT_EQ(names.released, 0);  // nothing to give back for a refused access
}

TEST(VariableReferenceParse, AccessIsTakenAroundEachLookUpOnly) {
  TableLookup names;
  VariableReference record;
  // The '.' before X causes no fourth look-up: the name has already ended at the '[' behind Ratio.
  EXPECT_EQ(ParseVariableReference(u"Motor.Gear.Ratio[1].X[2]", &record, names), 1);
  EXPECT_EQ(names.lookups, 3);  // Motor, Motor.Gear, Motor.Gear.Ratio
  EXPECT_EQ(names.acquired, 3);
  EXPECT_EQ(names.released, 3);
}

TEST(VariableReferenceParse, TextHelpers) {
  EXPECT_EQ(IsMemberName(u"pt"), 1);
  EXPECT_EQ(IsMemberName(u"T.Sec"), 1);
  EXPECT_EQ(IsMemberName(u"T."), 0);
  EXPECT_EQ(IsMemberName(u""), 0);
  // Five units long, so it passes the length test and fails only in the comparison. The next text
  // does the same with two names and the space between them.
  EXPECT_EQ(IsMemberName(u"T.MS "), 0);
  EXPECT_EQ(IsMemberName(u"PV CV"), 0);

  EXPECT_EQ(GetSelectorCode(u".x[1]"), kSelectBit);
  // The shortest text that gives a code. Number and closing bracket are not looked at here; the
  // parser checks them afterwards.
  EXPECT_EQ(GetSelectorCode(u".B["), kSelectByte);
  EXPECT_EQ(GetSelectorCode(u".w[9"), kSelectWord);
  EXPECT_EQ(GetSelectorCode(u".X"), 0);
  EXPECT_EQ(GetSelectorCode(u"X[1]"), 0);
  // The third unit must be the '[', so a longer word behind the point gives no selector.
  EXPECT_EQ(GetSelectorCode(u".XX[1]"), 0);

  EXPECT_EQ(IsIntegerText(u" \t-12"), 1);
  EXPECT_EQ(IsIntegerText(u"+0"), 1);
  EXPECT_EQ(IsIntegerText(u"1 "), 0);
  EXPECT_EQ(IsIntegerText(u"1-"), 0);
  EXPECT_EQ(IsIntegerText(u"-"), 0);
  EXPECT_EQ(IsIntegerText(u""), 0);
  // The text is a single unit, a digit three of another script, which must not count as a digit.
  EXPECT_EQ(IsIntegerText(u"\x0663"), 0);  // only ASCII digits
}

// A variable-table heap of its own.
struct TestHeap {
  // The result is kept in a flag because a constructor cannot use a fatal assertion; SetUp tests
  // it before the heap is used.
  TestHeap() { ready = heap.Init(1 << 20); }
  DynHeapMgr heap;
  bool ready = false;
};

// The same program as a real variable table.
class ReferenceDatabase : public ::testing::Test {
 protected:
  static constexpr int32_t kPool = 2;  // the process heap

  // Builds the table anew for each test. A fatal failure in here keeps the test body from running
  // on a half-filled table.
  void SetUp() override {
    ASSERT_TRUE(tableHeap_.ready);
    ASSERT_TRUE(nameHeap_.ready);
    // Room for all entries is made before the first one is added.
    ASSERT_TRUE(database_.Resize(static_cast<int32_t>(kProgram.size())));
    uint32_t id = 0;
    // The ids follow the map's case-blind name order, not the order in which the program is
    // written down. Tests should therefore find ids by name.
    for (const auto& [name, type] : kProgram) {
      Variable* variable = Make(name, type);
      ASSERT_NE(variable, nullptr);
      ASSERT_EQ(database_.AddVariable(id++, name, variable, 1, 0), 1);
    }
    // Called once, after the last variable has been added, so that the hash covers the complete
    // set of names.
    database_.BuildNameHash();
  }

  // Translates a type code of the program map into a new variable. An unknown code gives null,
  // which SetUp reports as a failure.
  static Variable* Make(const std::u16string& name, int type) {
    switch (type) {
      case 0: return new (kPool) BoolVariable();
      case 1: return new (kPool) DIntVariable();
      case 2: return new (kPool) DRealVariable();
      case 3: return new (kPool) BoolArray(8, kPool);
      case 4:
        // Type code 4 does not tell one dimension from two, so the name decides: Grid becomes 3 by
        // 5, the others get 10 elements. The resolver cases depend on these sizes, for example
        // "Tab[9]" as the last valid index.
        if (name == u"Grid") return new (kPool) DIntArray2D(3, 5, kPool);
        return new (kPool) DIntArray(10, kPool);
      case 5: return new (kPool) DRealArray(4, kPool);
      case 6: return new (kPool) TimerVariable();
      case 7: return new (kPool) CounterVariable();
      case 20: return new (kPool) DateTimeVariable();
      case 21: return new (kPool) TimeVariable();
      case 22: return new (kPool) SfcStepVariable();
      case 24: return new (kPool) StringVariable(kPool);
      case 32: return new (kPool) StructureVariable();
      default: return nullptr;
    }
  }

  Variable* Named(std::u16string_view name) { return database_.FindByName(name); }

  // Sleeps cost nothing; they are only counted.
  struct CountingClock : Clock {
    // Sleeping moves the time that GetMilliseconds reports, so a wait with a time limit comes to
    // its end without real delay.
    void Sleep(uint32_t ms) override { slept += ms; }
    uint32_t GetMilliseconds() override { return slept; }
    uint32_t slept = 0;
  };

  // The heaps, clock and log are declared before the database because it receives their addresses.
  // Members are destroyed in reverse order, so the database goes first.
  TestHeap tableHeap_;
  TestHeap nameHeap_;
  CountingClock clock_;
  EventLog log_;
  VariableDatabase database_{DatabaseResources{&tableHeap_.heap, &nameHeap_.heap, &clock_, &log_, nullptr}};
};

TEST_F(ReferenceDatabase, TableOfTextsAgainstTheDatabase) {
  for (const ParseCase& c : kCases) {
    VariableReference record;
    int result = ParseVariableReference(c.text, &record, database_);
    ExpectCase(c, result, record);
  }
  // One check after the loop is enough: an access left behind by one of the texts would still show
  // in the count.
  EXPECT_EQ(database_.GetAccessCount(), 0);
}

TEST_F(ReferenceDatabase, BlockedDatabaseEndsTheNameAtTheFirstSeparator) {
  // Loading holds the block: each look-up waits its 10 s (on the test's
  // clock) and the name then ends without it.
  database_.BlockAccess();
  VariableReference record;
  // One separator means one wait, so exactly 10000 ms have passed on the test's clock afterwards.
  EXPECT_EQ(ParseVariableReference(u"Tab[3]", &record, database_), 1);
  EXPECT_EQ(std::u16string(record.name), u"Tab");
  EXPECT_EQ(clock_.slept, 10000u);
  // The name ends at the first '.' after a single further wait, which brings the total to 20000
  // ms.
  EXPECT_EQ(ParseVariableReference(u"Motor.Speed", &record, database_), 0);
  EXPECT_EQ(clock_.slept, 20000u);
  database_.UnblockAccess();
  // With the block lifted the same text parses as a whole name and the clock stands still.
  EXPECT_EQ(ParseVariableReference(u"Motor.Speed", &record, database_), 1);
  EXPECT_EQ(std::u16string(record.name), u"Motor.Speed");
  EXPECT_EQ(clock_.slept, 20000u);
  EXPECT_EQ(database_.GetAccessCount(), 0);
}

struct ResolveCase {
  std::u16string text;
  int result;
  // The rest is checked only for resolved texts.
  std::u16string variable = {};
  // Computes the expected cell from the named variable, since the pointers exist only once the
  // fixture is built. The default expects the variable itself.
  std::function<Variable*(Variable*)> element = [](Variable* v) { return v; };
  uint16_t index1 = 0;
  uint16_t index2 = 0;
  int16_t selector = 0;
  uint16_t selectorIndex = 0;
};

Variable* Element(Variable* v, uint32_t i) { return v->GetElement(i); }

TEST_F(ReferenceDatabase, ResolvedReferencesReachTheirCells) {
  using E = std::function<Variable*(Variable*)>;
  // Gives the default a name, for rows that must fill this position in order to set the later
  // fields.
  const E self = [](Variable* v) { return v; };
  const ResolveCase cases[] = {
      {u"Count", 1, u"Count"},
      {u"Motor", 1, u"Motor"},
      {u"Motor.Speed", 1, u"Motor.Speed"},
      {u"Text1", 1, u"Text1"},
      {u"Timer1.PT", 1, u"Timer1", [](Variable* v) { return Element(v, 0); }, 0},
      {u"Timer1.ti", 1, u"Timer1", [](Variable* v) { return Element(v, 3); }, 3},
      {u"Counter1.Q", 1, u"Counter1", [](Variable* v) { return Element(v, 6); }, 6},
      {u"Counter1.QD", 1, u"Counter1", [](Variable* v) { return Element(v, 5); }, 5},
      {u"Date1.DAY", 1, u"Date1", [](Variable* v) { return Element(v, 2); }, 2},
      {u"Span1.MS", 1, u"Span1", [](Variable* v) { return Element(v, 4); }, 4},
      {u"Step1.X", 1, u"Step1", [](Variable* v) { return Element(v, 0); }, 0},
      {u"Step1.T.SEC", 1, u"Step1", [](Variable* v) { return Element(Element(v, 1), 3); }, 4},
      {u"Step1.T.DAY", 1, u"Step1", [](Variable* v) { return Element(Element(v, 1), 0); }, 1},
      {u"Count.X[5]", 1, u"Count", self, 0, 0, kSelectBit, 5},
      {u"Count.W[1]", 1, u"Count", self, 0, 0, kSelectWord, 1},
      {u"Tab[9]", 1, u"Tab", [](Variable* v) { return Element(v, 9); }, 9},
      {u"Tab[3].B[2]", 1, u"Tab", [](Variable* v) { return Element(v, 3); }, 3, 0, kSelectByte, 2},
      {u"Bits[7]", 1, u"Bits", [](Variable* v) { return Element(v, 7); }, 7},
      {u"Reals[3]", 1, u"Reals", [](Variable* v) { return Element(v, 3); }, 3},
      {u"Grid[2,4]", 1, u"Grid", [](Variable* v) { return Element(v, 14); }, 2, 4},
      {u"Grid[0][1]", 1, u"Grid", [](Variable* v) { return Element(v, 1); }, 0, 1},
      {u"Grid[2][4].X[31]", 1, u"Grid", [](Variable* v) { return Element(v, 14); }, 2, 4, kSelectBit, 31},
      {u"Motor.Gear.Ratio[3]", 1, u"Motor.Gear.Ratio", [](Variable* v) { return Element(v, 3); }, 3},
      // Names, members, indexes and selections that reach nothing.
      {u"Nothing", 0},
      {u"Nothing[3]", 0},
      {u"Motor.Gear.Nothing", 0},
      {u"Timer1.PV", 0},       // a counter's member
      {u"Step1.T", 0},         // the step's time is reached through its members
      {u"Count.PT", 0},        // a DInt has no members
      {u"Count.X[40]", 0},     // bit above 31
      {u"Count.B[4]", 0},
      {u"Count.W[2]", 0},
      {u"Level.X[1]", 0},      // bits only in a DInt
      {u"Flag.X[0]", 0},
      {u"Count[1]", 0},        // not an array
      {u"Tab[10]", 0},         // past the end
      {u"Tab[1,1]", 0},        // one dimension only
      {u"Bits[3].X[1]", 0},    // bits only in DInt elements
      {u"Grid[2]", 0},         // two dimensions
      {u"Grid[3,0]", 0},
      {u"Grid[0,5]", 0},
      {u"Grid[3][0].X[1]", 0},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    VariableReference record;
    // The refused texts of this list must parse as well, so that a result of 0 comes from the
    // resolver and not from the parser.
    ASSERT_EQ(ParseVariableReference(c.text, &record, database_), 1);
    // The parser has given its own accesses back by now, and the resolver takes none itself.
    ASSERT_EQ(database_.AcquireAccess(), 1);
    ResolvedReference out;
    int result = ResolveVariableReference(database_, record, &out);
    // Given back before the result is asserted, so a failed case does not leave the test with the
    // access still held.
    database_.ReleaseAccess();
    ASSERT_EQ(result, c.result);
    if (c.result == 0) continue;
    Variable* variable = Named(c.variable);
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(out.variable, variable);
    EXPECT_EQ(out.id, database_.FindIdByName(c.variable));
    // Compares addresses, not values: a neighbouring cell with equal contents would fail. For
    // "Grid[2,4]" the expected address is that of element 14.
    EXPECT_EQ(out.element, c.element(variable));
    EXPECT_NE(out.element, nullptr);
    EXPECT_EQ(out.index1, c.index1);
    EXPECT_EQ(out.index2, c.index2);
    EXPECT_EQ(out.selector, c.selector);
    EXPECT_EQ(out.selectorIndex, c.selectorIndex);
  }
}

TEST_F(ReferenceDatabase, ResolvingAnOverlongRecordNameFindsNothing) {
  // A record not made by the parser, without a terminator in its name.
  VariableReference record{};
  // Fills all 256 units, leaving no zero. The first 255 match the program's long name, so cutting
  // the name at the limit would wrongly find that variable.
  for (char16_t& c : record.name) c = u'L';
  record.kind = kReferenceWhole;
  ResolvedReference out;
  EXPECT_EQ(ResolveVariableReference(database_, record, &out), 0);
  // The resolver resets its output before it looks at the name, so the pointer is null even though
  // this object was not initialised.
  EXPECT_EQ(out.variable, nullptr);
}

}  // namespace
}  // namespace control
