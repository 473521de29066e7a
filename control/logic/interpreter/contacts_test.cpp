// Contacts, coils, edge and comparison contacts, branches and the fused branch steps: each case runs
// [rung start with the given power][instruction][coil probe] and checks the power that reaches the probe,
// the Bool and the branch or edge cell.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "control/logic/interpreter/interpreter_fixture.h"

namespace control::testing {
namespace {

// A small program is assembled for every table row, run through the fixture, and the words it
// leaves behind are compared with the row. RunOne carries most cases: it puts the emitted
// instruction in front of a coil on the shared probe, so the power word left by the instruction
// becomes the probe's value. The body edge contacts take another path, because they need a called
// body and its edge table, and there the probe serves as an input instead. Variables and cells
// handed to an assembler are embedded by address, so they must outlive the run.
class ContactsTest : public InterpreterFixture {
 protected:
  // Runs one instruction with `power` and returns the power after it.
  uint32_t RunOne(uint32_t power, const std::function<void(CodeAssembler&)>& emit) {
    CodeAssembler a;
    a.RungStart(1);
    emit(a);
    a.Coil(probe).End();
    // The end result shows that the run passed the coil and did not stop earlier. EXPECT_EQ does
    // not abort, so the probe is read even after a mismatch.
    EXPECT_EQ(Run(a, 0, power), LogicResult::kEnd);
    return probe.GetRaw();
  }
  BoolVariable probe;
};

// Power and value are words, not just 0 and 1. A contact with value 5 turns power 1 into 5, and a
// coil stores power 5 as 5, while the set coil stores 1. In the forced rows the variable keeps its
// value, yet the power passes on as it would unforced.
TEST_F(ContactsTest, ContactsAndCoils) {
  struct Case {
    uint32_t opcode, power, v;
    bool forced;
    uint32_t powerAfter, vAfter;
  };
  const Case cases[] = {
      {op::kContact, 1, 5, false, 5, 5},  // the value word itself
      {op::kContact, 3, 0, false, 0, 0},
      {op::kContact, 0, 1, false, 0, 1},
      {op::kContactNot, 1, 0, false, 1, 0},
      {op::kContactNot, 1, 7, false, 0, 7},
      {op::kContactNot, 0, 0, false, 0, 0},
      {op::kCoil, 5, 0, false, 5, 5},  // the power word itself
      {op::kCoil, 0, 1, false, 0, 0},
      {op::kCoil, 1, 0, true, 1, 0},
      {op::kCoilNot, 0, 0, false, 0, 1},
      {op::kCoilNot, 5, 1, false, 5, 0},
      {op::kCoilNot, 0, 0, true, 0, 0},
      {op::kCoilSet, 1, 0, false, 1, 1},
      {op::kCoilSet, 0, 0, false, 0, 0},
      {op::kCoilSet, 1, 0, true, 1, 0},
      {op::kCoilReset, 1, 1, false, 1, 0},
      {op::kCoilReset, 0, 1, false, 0, 1},
      {op::kCoilReset, 1, 1, true, 1, 1},
      {op::kLink, 4, 1, false, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "opcode " << c.opcode << " power " << c.power << " v " << c.v
                                      << " forced " << c.forced);
    BoolVariable v;
    // SetForced gives the variable its starting value and pins it, so a coil's later store must
    // leave that value alone.
    if (c.forced) {
      v.SetForced(c.v);
    } else {
      v.SetValue(c.v);
    }
    EXPECT_EQ(RunOne(c.power, [&](CodeAssembler& a) { a.Emit(c.opcode, {CodeAssembler::Addr(&v)}); }), c.powerAfter);
    EXPECT_EQ(v.GetRaw(), c.vAfter);
  }
}

// Starting from 6 as well as 0 separates setting the power to 1 from merely keeping a nonzero
// power.
TEST_F(ContactsTest, PowerRestoreSetsPowerWhateverItWas) {
  EXPECT_EQ(RunOne(0, [](CodeAssembler& a) { a.PowerRestore(); }), 1u);
  EXPECT_EQ(RunOne(6, [](CodeAssembler& a) { a.PowerRestore(); }), 1u);
}

// A rising contact passes when the value is nonzero and the cell is 0, a falling one when the
// value is 0 and the cell is nonzero.
TEST_F(ContactsTest, EdgeContacts) {
  struct Case {
    bool rising;
    bool body;
    uint32_t power;
    int32_t value;
    uint32_t previous;
    uint32_t powerAfter;
  };
  const Case cases[] = {
      {true, false, 1, 1, 0, 1},  {true, false, 1, 1, 1, 0},   {true, false, 1, 0, 0, 0},
      {true, false, 0, 1, 0, 0},  // an edge without power is used up
      {false, false, 1, 0, 1, 1}, {false, false, 1, 0, 0, 0},  {false, false, 1, 5, 1, 0},
      {false, false, 0, 0, 1, 0}, {true, true, 1, 7, 0, 1},    {false, true, 1, 0, 7, 1},
      {true, true, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rising << c.body << " power " << c.power << " value " << c.value
                                      << " previous " << c.previous);
    DIntVariable v;
    v.SetValue(c.value);
    uint32_t cell = c.previous;
    uint32_t power = 0;
    if (c.body) {
      // Entry 1 of the running body's edge table.
      uint32_t unused = 99;
      const CodeWord table[] = {CodeAssembler::Addr(&unused), CodeAssembler::Addr(&cell)};
      // Each body case binds slot 1 to code held by this iteration's assembler, so the labels are
      // rebuilt before they are used again.
      labels.Release();
      labels.ResizeLabels(2);
      CodeAssembler a;
      // The body follows the End of the calling rung, so it is reached through label slot 1 and
      // not by running on.
      a.RungStart(1).CallBody(labels.GetLabelSlot(1), table, nullptr).End();
      a.Bind(labels.GetLabelSlot(1)).Emit(op::kPowerRestore);
      if (c.power == 0) a.Contact(probe);  // probe is 0 here: power 0
      if (c.rising) {
        a.BodyEdgeRise(v, 1);
      } else {
        a.BodyEdgeFall(v, 1);
      }
      // The result needs its own variable, since the probe may be the contact that takes the power
      // away.
      BoolVariable out;
      a.Coil(out).Return();
      // Earlier cases can leave 1 in the probe, which would let power through the contact meant to
      // block it.
      probe.SetValue(0);
      EXPECT_EQ(Run(a), LogicResult::kEnd);
      power = out.GetRaw();
      // Entry 0 still holding 99 shows that the contact used its index 1 into the table.
      EXPECT_EQ(unused, 99u);
    } else {
      power = RunOne(c.power, [&](CodeAssembler& a) {
        if (c.rising) {
          a.EdgeRise(v, &cell);
        } else {
          a.EdgeFall(v, &cell);
        }
      });
    }
    EXPECT_EQ(power, c.powerAfter);
    // The cell receives the raw value, with or without power: a falling contact that sees 5 leaves
    // 5 there, not 1.
    EXPECT_EQ(cell, static_cast<uint32_t>(c.value));
  }
}

// A contact that holds hands on the power word unchanged, here 7, and one that fails gives 0. With
// NaN the DReal contacts 22 to 30 keep the power, even the ordering ones whose C++ operators would
// be false; only the equality contact 20 drops it.
TEST_F(ContactsTest, ComparisonContacts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    uint32_t opcode;
    double a, b;
    bool keeps;
  };
  const Case cases[] = {
      {19, 3, 3, true},      {19, 3, 4, false},     {21, 3, 4, true},     {21, 3, 3, false},
      {23, -5, -5, true},    {23, 2, -5, false},    {25, -6, -5, true},   {25, -5, -5, false},
      {27, 1, -1, true},     {27, -1, 1, false},    {29, -1, -1, true},   {29, -2, -1, false},
      {20, 1.5, 1.5, true},  {20, 1.0, nan, false}, {22, 1.0, 2.0, true}, {22, 1.0, 1.0, false},
      {22, 1.0, nan, true},  {24, 1.0, nan, true},  {24, 2.0, 1.0, false}, {26, nan, 1.0, true},
      {26, 2.0, 1.0, false}, {26, 0.5, 1.0, true},  {28, nan, nan, true}, {28, 1.0, 1.0, false},
      {30, nan, 1.0, true},  {30, 0.5, 1.0, false}, {30, 1.0, 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "opcode " << c.opcode << " " << c.a << " " << c.b);
    const bool dreal = c.opcode % 2 == 0;
    DIntVariable ia, ib;
    DRealVariable da, db;
    if (dreal) {
      da.SetValue(c.a);
      db.SetValue(c.b);
    } else {
      ia.SetValue(static_cast<int32_t>(c.a));
      ib.SetValue(static_cast<int32_t>(c.b));
    }
    // The cast gives both arms of the conditional a common type; DRealVariable and DIntVariable
    // have none by themselves.
    const Variable& a = dreal ? static_cast<const Variable&>(da) : ia;
    const Variable& b = dreal ? static_cast<const Variable&>(db) : ib;
    EXPECT_EQ(RunOne(7, [&](CodeAssembler& x) { x.Compare(c.opcode, a, b); }), c.keeps ? 7u : 0u);
    // Without incoming power the result is 0 even where the comparison holds.
    EXPECT_EQ(RunOne(0, [&](CodeAssembler& x) { x.Compare(c.opcode, a, b); }), 0u);
  }
}

TEST_F(ContactsTest, ParallelBranchesOrTheirResults) {
  // Open; a branch giving 0; next; a branch giving 1; close: power 1, and the cell holds the first
  // branch's 0.
  BoolVariable off{0, 0}, on{1, 0};
  // The 9 makes the first run's check meaningful, since the cell can only read 0 there if the
  // branch steps wrote it.
  uint32_t cell = 9;
  EXPECT_EQ(RunOne(1,
                   [&](CodeAssembler& a) {
                     a.BranchOpen(&cell).Contact(off).BranchNext(&cell).Contact(on).BranchClose(&cell);
                   }),
            1u);
  EXPECT_EQ(cell, 0u);
  // Both branches 0: close restores nothing.
  EXPECT_EQ(RunOne(1,
                   [&](CodeAssembler& a) {
                     a.BranchOpen(&cell).Contact(off).BranchNext(&cell).Contact(off).BranchClose(&cell);
                   }),
            0u);
  // First branch 1, second 0: close takes the first branch's result from the cell.
  EXPECT_EQ(RunOne(1,
                   [&](CodeAssembler& a) {
                     a.BranchOpen(&cell).Contact(on).BranchNext(&cell).Contact(off).BranchClose(&cell);
                   }),
            1u);
}

// Opcodes 111 to 114 save the power in the cell, then act on the variable; 115 to 118 first swap
// power and cell. 119 to 122 act and then OR the cell into the power, while 123 to 126 OR first
// and then act. With power 2 and cell 1, opcode 121 stores 2 and leaves 2 | 1 = 3; opcode 125 also
// leaves 3 but stores 1.
TEST_F(ContactsTest, FusedBranchSteps) {
  struct Case {
    uint32_t opcode, power, c, v;
    bool forced;
    uint32_t powerAfter, cAfter, vAfter;
  };
  const Case cases[] = {
      {111, 5, 9, 5, false, 1, 5, 5},   {111, 0, 9, 1, false, 0, 0, 1},   {112, 1, 9, 0, false, 1, 1, 0},
      {112, 1, 9, 3, false, 0, 1, 3},   {113, 5, 9, 0, false, 5, 5, 5},   {113, 1, 9, 0, true, 1, 1, 0},
      {114, 0, 9, 0, false, 0, 0, 1},   {114, 0, 9, 0, true, 0, 0, 0},    {115, 1, 0, 1, false, 0, 1, 1},
      {115, 0, 1, 1, false, 1, 0, 1},   {116, 0, 1, 0, false, 1, 0, 0},   {117, 1, 0, 1, false, 0, 1, 0},
      {117, 1, 0, 1, true, 0, 1, 1},    {118, 1, 0, 0, false, 0, 1, 1},   {118, 1, 0, 0, true, 0, 1, 0},
      {119, 1, 1, 0, false, 1, 1, 0},   {119, 0, 0, 1, false, 0, 0, 1},   {119, 1, 0, 1, false, 1, 0, 1},
      {120, 1, 6, 1, false, 6, 6, 1},   {121, 2, 1, 0, false, 3, 1, 2},   {121, 2, 1, 0, true, 3, 1, 0},
      {122, 0, 4, 0, false, 4, 4, 1},   {122, 0, 4, 0, true, 4, 4, 0},    {123, 0, 1, 1, false, 1, 1, 1},
      {123, 2, 0, 1, false, 2, 0, 1},   {123, 0, 1, 0, false, 0, 1, 0},   {124, 0, 1, 0, false, 1, 1, 0},
      {124, 0, 1, 2, false, 0, 1, 2},   {125, 2, 1, 0, false, 3, 1, 1},   {125, 2, 1, 0, true, 3, 1, 0},
      {126, 0, 1, 1, false, 1, 1, 0},   {126, 0, 0, 1, true, 0, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "opcode " << k.opcode << " power " << k.power << " c " << k.c << " v "
                                      << k.v << " forced " << k.forced);
    BoolVariable v;
    if (k.forced) {
      v.SetForced(k.v);
    } else {
      v.SetValue(k.v);
    }
    // The instruction writes through this address, so it works on a copy of the constant row's
    // value.
    uint32_t cell = k.c;
    EXPECT_EQ(RunOne(k.power, [&](CodeAssembler& a) { a.Fused(k.opcode, &cell, v); }), k.powerAfter);
    EXPECT_EQ(cell, k.cAfter);
    EXPECT_EQ(v.GetRaw(), k.vAfter);
  }
}

}  // namespace
}  // namespace control::testing
