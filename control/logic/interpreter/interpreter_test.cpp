// The interpreter's frame: results, calls and the stack limit, invalid instructions, the watchdog on taken
// jumps, faults and their variables, minor faults with and without an ErrorHandler, and the instance
// tables of nested function-block bodies.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/interpreter_fixture.h"
#include "control/logic/interpreter/safe_math.h"

namespace control::testing {
namespace {

// Stand-ins for instructions of families that are built elsewhere, with the layouts and faults of the
// real ones: DInt addition [56, a, b, c] (overflow: minor fault 1 naming c), increment [96, v] (always
// overflows: minor fault 1), integer to BCD [98, s, d] (always invalid: minor fault 12) and the jump on a
// variable [179, condition, label slot].
FamilyStep FakeAdd(FamilyFrame& f) {
  // Without power the addition neither reads nor writes its operands and only steps over itself,
  // so #OverFlow also keeps its last value.
  if (f.power != 0) {
    auto* a = reinterpret_cast<DIntVariable*>(f.ip[1]);
    auto* b = reinterpret_cast<DIntVariable*>(f.ip[2]);
    auto* c = reinterpret_cast<DIntVariable*>(f.ip[3]);
    int32_t r = 0;
    // On overflow the step returns before c is written and leaves ip on the opcode word. The frame
    // needs that position to place the fault and to skip the instruction by its own length;
    // advancing ip here as well would skip twice.
    if (!DIntAdd(a->GetValue(), b->GetValue(), &r)) {
      f.faultCode = LogicFault::kArithmetic;
      f.faultDetail = c;
      return FamilyStep::kFault;
    }
    c->SetValue(r);
    // Reached only after a sum that fits, so a successful powered addition clears an overflow left
    // by an earlier one.
    ClearOverflow(*f.services);
  }
  // One opcode word and three operand words.
  f.ip += 4;
  return FamilyStep::kNext;
}

// Faults whatever the power and names no variable, as faultDetail is left untouched. Like the
// other faulting steps it does not move ip.
FamilyStep FakeIncrementOverflow(FamilyFrame& f) {
  f.faultCode = LogicFault::kArithmetic;
  return FamilyStep::kFault;
}

FamilyStep FakeBcdInvalid(FamilyFrame& f) {
  f.faultCode = LogicFault::kBcd;
  return FamilyStep::kFault;
}

FamilyStep FakeJumpIf(FamilyFrame& f) {
  if (DIntVariable::GetRaw(reinterpret_cast<const Variable*>(f.ip[1])) != 0) {
    // The operand is the address of the label slot and the slot holds the address of the code,
    // hence the two reads. Adding kBlockHeaderWords lands behind the rung start or link at the
    // label, so that header is not executed by a jump.
    f.ip = reinterpret_cast<const CodeWord*>(*reinterpret_cast<const CodeWord*>(f.ip[2])) + kBlockHeaderWords;
    // kJump rather than kNext tells the loop that a jump was taken, which is where the watchdog
    // flag is looked at. The untaken path below answers kNext and runs on even with the flag set.
    return FamilyStep::kJump;
  }
  f.ip += 3;
  return FamilyStep::kNext;
}

class InterpreterTest : public InterpreterFixture {
 protected:
  void SetUp() override {
    // ReplaceFamilyInstruction answers the instruction it displaced. The table outlives a test, so
    // the four old entries are kept, in the order add, increment, to BCD, 179, and TearDown must
    // put them back by the same indices.
    saved_ = {ReplaceFamilyInstruction(op::kAdd, FakeAdd),
              ReplaceFamilyInstruction(op::kIncrement, FakeIncrementOverflow),
              ReplaceFamilyInstruction(op::kToBcd, FakeBcdInvalid), ReplaceFamilyInstruction(179, FakeJumpIf)};
    db->Resize(40);
    // Entry 30 makes `total` a variable the table knows, so a fault that names it can write 30 to
    // #FaultVarId.
    db->AddVariable(30, u"Total", &total, 0, 0);
    // INT_MAX + 1 is 2147483648, one more than an int32_t holds, so big + one overflows on each
    // powered addition.
    big.SetValue(INT_MAX);
    one.SetValue(1);
    // Slot ids up to 199 are valid; the tests below use up to 150 here, and those that release the
    // labels must size the table again before they call Slot.
    labels.ResizeLabels(200);
  }
  void TearDown() override {
    ReplaceFamilyInstruction(op::kAdd, saved_[0]);
    ReplaceFamilyInstruction(op::kIncrement, saved_[1]);
    ReplaceFamilyInstruction(op::kToBcd, saved_[2]);
    ReplaceFamilyInstruction(179, saved_[3]);
    db->Resize(0);  // `total` is the test's, not the database's
  }

  CodeWord* Slot(uint32_t id) { return labels.GetLabelSlot(id); }
  // [56, big, one, total]: overflows.
  CodeAssembler& Overflow(CodeAssembler& a) {
    // Takes four words. The operands are raw addresses of fixture members, so the code must not
    // outlive the test object.
    return a.Emit(op::kAdd, {CodeAssembler::Addr(&big), CodeAssembler::Addr(&one), CodeAssembler::Addr(&total)});
  }

  std::vector<FamilyInstruction> saved_;
  DIntVariable big, one, total;
  // `five` holds the raw value 5 so that a test can tell power carried over unchanged (5) from
  // power loaded afresh by a rung start (1).
  BoolVariable on{1, 0}, off{0, 0}, five{5, 0}, marker, after;
};

TEST_F(InterpreterTest, RungStartAndEndReturnZeroAndKeepTheRung) {
  CodeAssembler a;
  a.RungStart(7).End();
  EXPECT_EQ(Run(a), LogicResult::kEnd);
  EXPECT_EQ(context.currentRung, 7u);
}

// The rung start takes words 0 and 1 and the suspend words 2 and 3, so the resume word must point
// at word 4, the coil. The coil itself must not have run, and the suspend's operand 9 replaces 3
// as the current rung.
TEST_F(InterpreterTest, SuspendStoresTheNextInstruction) {
  CodeAssembler a;
  a.RungStart(3).Suspend(9).Coil(marker);
  EXPECT_EQ(Run(a), LogicResult::kSuspended);
  EXPECT_EQ(context.resumeWord, a.Address(4));
  EXPECT_EQ(context.currentRung, 9u);
  EXPECT_EQ(marker.GetRaw(), 0u);
  EXPECT_EQ(context.returnStack.Count(), 0u);  // RunLogic empties the stacks
}

// With no main entry set, both calls answer kEnd before they touch the context: the rung number 42
// survives, whereas a real run resets it to 0.
TEST_F(InterpreterTest, RunMainWithoutMainRunsNothing) {
  context.currentRung = 42;
  EXPECT_EQ(context.RunMain(), LogicResult::kEnd);
  EXPECT_EQ(context.RunFbdMain(), LogicResult::kEnd);
  EXPECT_EQ(context.currentRung, 42u);
}

TEST_F(InterpreterTest, RunMainStartsAtTheMainEntryWithRungZero) {
  // RunMain takes no services argument and so runs with the installed ones; the fixture's own must
  // be installed first.
  SetInterpreterServices(services);
  CodeAssembler a;
  a.Contact(on).Coil(marker).End();
  a.Finish();
  // Addresses are taken after Finish, once the code is complete. The code has no rung start, so
  // the rung number 0 checked below can only come from RunMain itself.
  context.mainEntry = a.Address(0);
  context.endAddress = a.ClosingAddress();
  context.currentRung = 42;
  EXPECT_EQ(context.RunMain(), LogicResult::kEnd);
  EXPECT_EQ(marker.GetRaw(), 1u);
  EXPECT_EQ(context.currentRung, 0u);
  // The installed copy still points at this fixture's database, log, labels and flag, which die
  // with the test. Resetting it keeps later tests from following those pointers.
  SetInterpreterServices({});
}

TEST_F(InterpreterTest, ConditionalReturnAdvancesOneWordWithoutPower) {
  // [10] with power 0 falls through to the coil; [134] returns whatever the power (to the end address).
  CodeAssembler a;
  // Both inverted coils would write 1 at power 0. marker becomes 1 because the conditional return
  // falls through; after stays 0 because the plain return leaves at power 0. At the outermost
  // level that return pops the end address pushed by RunLogic, which gives kEnd.
  a.RungStart(1).Contact(off).ReturnIf().CoilNot(marker).Contact(off).Return().CoilNot(after).End();
  EXPECT_EQ(Run(a), LogicResult::kEnd);
  EXPECT_EQ(marker.GetRaw(), 1u);
  EXPECT_EQ(after.GetRaw(), 0u);
}

TEST_F(InterpreterTest, JumpContinuesAfterTheLabelsRungStartAndKeepsPower) {
  CodeAssembler a;
  // The contact loads the raw 5 into the power flag. The jump lands behind the two header words of
  // rung 2, so its rung start does not reload power from rungPower and the coil writes 5, not 1.
  a.RungStart(1).Contact(five).JumpLabel(Slot(3)).Coil(marker).End();
  a.Bind(Slot(3)).RungStart(2).Coil(after).End();
  EXPECT_EQ(Run(a), LogicResult::kEnd);
  EXPECT_EQ(marker.GetRaw(), 0u);
  EXPECT_EQ(after.GetRaw(), 5u);  // the rung start at the label did not reset power
}

TEST_F(InterpreterTest, AbsoluteJumpGoesToItsAddress) {
  CodeAssembler a;
  const auto jump = a.Here();
  a.RungStart(1).Word(op::kJump).Word(0).Coil(marker).End();
  const auto target = a.Here();
  a.Coil(after).End();
  a.Finish();
  // The rung start fills words 0 and 1 and the opcode word 2, so the placeholder operand is word
  // 3. It is filled in late because the target lies further on and has no address when the jump is
  // emitted. Unlike a label jump, this one lands exactly on its address, with no header skipped.
  a.Address(jump)[3] = CodeAssembler::Addr(a.Address(target));
  EXPECT_EQ(Run(a), LogicResult::kEnd);
  EXPECT_EQ(marker.GetRaw(), 0u);
  EXPECT_EQ(after.GetRaw(), 1u);
}

// Nested calls from the outermost level: subroutine i is [4, 0][9, slot i+1]; the last one returns.
TEST_F(InterpreterTest, StackHolds127NestedCallsAndThe128thFaults) {
  struct Case {
    uint32_t calls;
    bool sfcAction;  // the SFC engine pushes the end address once more before RunLogic
    uint32_t result;
  };
  // The cases that succeed come first: they check that nothing has been logged yet.
  for (const Case c : {Case{1, false, LogicResult::kEnd}, Case{127, false, LogicResult::kEnd},
                       Case{126, true, LogicResult::kEnd}, Case{128, false, LogicResult::kFault},
                       Case{127, true, LogicResult::kFault}}) {
    SCOPED_TRACE(::testing::Message() << c.calls << (c.sfcAction ? " in an SFC action" : ""));
    // Drops the bindings of the previous case, whose code is gone by now, so that each slot used
    // here is bound afresh.
    labels.Release();
    labels.ResizeLabels(200);
    CodeAssembler a;
    a.RungStart(1).Call(Slot(0)).Coil(marker).End();
    for (uint32_t i = 0; i < c.calls; ++i) {
      a.Bind(Slot(i)).Link();
      if (i + 1 < c.calls) {
        a.Call(Slot(i + 1)).Return();
      } else {
        a.Return();
      }
    }
    marker.SetValue(0);
    a.Finish();
    // Needs the finished code for its closing address. Run sees that the code is finished and does
    // not finish it again; RunLogic pushes its own entry on top of this one.
    if (c.sfcAction) context.returnStack.Push(CodeAssembler::Addr(a.ClosingAddress()));
    EXPECT_EQ(Run(a), c.result);
    // The stacks are emptied after a fault too, so a failed run leaves nothing behind for the next
    // entry.
    EXPECT_EQ(context.returnStack.Count() + context.edgeTableStack.Count() + context.callTableStack.Count(), 0u);
    if (c.result == LogicResult::kEnd) {
      EXPECT_EQ(marker.GetRaw(), 1u);
      EXPECT_TRUE(LogEmpty());
    } else {
      EXPECT_EQ(FaultCode(), LogicFault::kStack);
      EXPECT_TRUE(LogHas(u"A stack overflow has occurred"));
      // The failing call is the second instruction of the last subroutine that ran; code without rungs is
      // placed by label.
      EXPECT_EQ(SysDInt(SystemRow::kFaultBlockId).GetValue(), static_cast<int32_t>(c.calls) - 2);
      // Call n + 2 is made by subroutine n, so with 128 calls the failing one sits in subroutine
      // 126. The link before it takes two words, hence the offset 2.
      EXPECT_EQ(SysDInt(SystemRow::kFaultBlockOffset).GetValue(), 2);
      EXPECT_EQ(SysDInt(SystemRow::kFaultRung).GetValue(), 0);
    }
  }
}

// The fault variables are written and the run ends, but nothing is reported to the event log,
// although code 5 has a text. The next test shows the calls that do report it.
TEST_F(InterpreterTest, OpcodesWithoutInstructionFaultWithoutLogEntry) {
  // Unassigned numbers and numbers above 294.
  for (const CodeWord opcode : {71u, 102u, 103u, 135u, 141u, 165u, 177u, 181u, 190u, 236u, 239u, 243u, 255u, 278u,
                                279u, 281u, 286u, 295u, 298u, 1000u}) {
    SCOPED_TRACE(opcode);
    CodeAssembler a;
    a.RungStart(12).Contact(on).Word(opcode).Word(0).Word(0).Word(0).Coil(marker).End();
    // Reset for each opcode, so that the code checked below must come from this run.
    SysDInt(SystemRow::kFaultCode).SetValue(0);
    EXPECT_EQ(Run(a), LogicResult::kFault);
    EXPECT_EQ(FaultCode(), LogicFault::kInvalidInstruction);
    EXPECT_EQ(SysDInt(SystemRow::kFaultRung).GetValue(), 12);
    EXPECT_EQ(marker.GetRaw(), 0u);
    EXPECT_TRUE(LogEmpty());
  }
}

TEST_F(InterpreterTest, UnresolvedJumpIsInvalidSilentlyButUnresolvedCallIsLogged) {
  {
    CodeAssembler a;
    // Slot 7 is never bound. The jump has to be tested before the calls, because the log is shared
    // by the whole test and the calls write to it.
    a.RungStart(4).JumpLabel(Slot(7)).End();
    EXPECT_EQ(Run(a), LogicResult::kFault);
    EXPECT_EQ(FaultCode(), LogicFault::kInvalidInstruction);
    EXPECT_TRUE(LogEmpty());
  }
  for (const uint32_t opcode : {op::kCall, op::kCallBlock}) {
    CodeAssembler a;
    a.RungStart(4).Emit(opcode, {CodeAssembler::Addr(Slot(7))}).End();
    EXPECT_EQ(Run(a), LogicResult::kFault);
    EXPECT_EQ(FaultCode(), LogicFault::kInvalidInstruction);
    EXPECT_TRUE(LogHas(u"An invalid instruction has been encountered"));
  }
  {
    CodeAssembler a;
    a.RungStart(4).CallBody(Slot(7), nullptr, nullptr).End();
    EXPECT_EQ(Run(a), LogicResult::kFault);
    EXPECT_EQ(FaultCode(), LogicFault::kInvalidInstruction);
  }
}

// The flag counts only when a jump is taken: with the contact off, the jump is passed over and the
// run ends normally though the flag is set. Both the built-in label jump and a family step that
// answers kJump are covered.
TEST_F(InterpreterTest, TakenJumpWithTheWatchdogFlagSetFaults) {
  struct Case {
    bool flag;
    BoolVariable* condition;
    bool family;  // the jump on a variable (179) instead of 8
    uint32_t result;
  };
  DIntVariable yes;
  yes.SetValue(1);
  DIntVariable no;
  no.SetValue(0);
  const Case cases[] = {
      {true, &on, false, LogicResult::kFault},  {true, &off, false, LogicResult::kEnd},
      {false, &on, false, LogicResult::kEnd},   {true, nullptr, true, LogicResult::kFault},
      {false, nullptr, true, LogicResult::kEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.flag << " " << (c.condition == &on) << " " << c.family);
    labels.Release();
    labels.ResizeLabels(4);
    CodeAssembler a;
    a.RungStart(5);
    if (c.family) {
      a.Emit(179, {CodeAssembler::Addr(&yes), CodeAssembler::Addr(Slot(1))});
    } else {
      a.Contact(*c.condition).JumpLabel(Slot(1));
    }
    a.End();
    a.Bind(Slot(1)).RungStart(6).Coil(marker).End();
    marker.SetValue(0);
    SysDInt(SystemRow::kFaultCode).SetValue(0);
    watchdog = c.flag ? 1 : 0;
    EXPECT_EQ(Run(a), c.result);
    if (c.result == LogicResult::kFault) {
      EXPECT_EQ(FaultCode(), LogicFault::kWatchdog);
      // The fault belongs to the jumping rung 5, and the code at the target has not started, so
      // marker stays 0.
      EXPECT_EQ(SysDInt(SystemRow::kFaultRung).GetValue(), 5);
      EXPECT_TRUE(LogHas(u"Scan time has exceeded watchdog time"));
      EXPECT_EQ(marker.GetRaw(), 0u);
    } else {
      EXPECT_EQ(FaultCode(), 0);
      // With the contact off the run reaches the end instruction of rung 5 and never the coil at
      // the label, so 0 is the correct result there.
      EXPECT_EQ(marker.GetRaw(), c.condition == &off ? 0u : 1u);
    }
  }
}

TEST_F(InterpreterTest, StraightCodeAndTheRungLinkJumpIgnoreTheWatchdog) {
  watchdog = 1;
  CodeAssembler a;
  // The four instructions take two words each, so the link jump at words 6 and 7 leads to word 8.
  // The assertion below guards that count; a change to the rung must change the operand too.
  a.RungStart(1).Contact(on).Coil(marker).JumpTo(8);
  ASSERT_EQ(a.Here(), 8u);
  a.RungStart(2).Coil(after).End();
  EXPECT_EQ(Run(a), LogicResult::kEnd);
  EXPECT_EQ(after.GetRaw(), 1u);
}

TEST_F(InterpreterTest, MinorFaultWithoutHandlerSkipsTheInstructionAndGoesOn) {
  CodeAssembler a;
  a.RungStart(8);
  Overflow(a).Coil(marker).End();
  // A value that the sum could not produce, so a result written in spite of the fault would show.
  total.SetValue(77);
  EXPECT_EQ(Run(a), LogicResult::kEnd);
  EXPECT_EQ(marker.GetRaw(), 1u);
  EXPECT_EQ(total.GetValue(), 77);
  EXPECT_EQ(FaultCode(), LogicFault::kArithmetic);
  EXPECT_EQ(SysBool(SystemRow::kOverFlow).GetRaw(), 1u);
  EXPECT_EQ(SysDInt(SystemRow::kFaultRung).GetValue(), 8);
  // The rung number 8 already gives the place, so the block id and offset stay 0 instead of naming
  // a label.
  EXPECT_EQ(SysDInt(SystemRow::kFaultBlockId).GetValue(), 0);
  EXPECT_EQ(SysDInt(SystemRow::kFaultBlockOffset).GetValue(), 0);
  EXPECT_EQ(SysDInt(SystemRow::kFaultVarId).GetValue(), 30);
  EXPECT_EQ(db->GetStatusWord() & 0x202u, 0x202u);
  EXPECT_EQ(SysBool(SystemRow::kFault).GetRaw(), 0u);  // #Fault := #FaultOnMinor (false)
  EXPECT_TRUE(LogEmpty());
}

TEST_F(InterpreterTest, MinorFaultSkipsTheLengthOfItsInstruction) {
  struct Case {
    uint32_t opcode;
    uint32_t words;
    int32_t code;
  };
  // The lengths 2, 3 and 4 count the opcode word. Skipping too few words would run an operand
  // address as an opcode; skipping too many would miss the coil.
  for (const Case c : {Case{op::kIncrement, 2, LogicFault::kArithmetic}, Case{op::kToBcd, 3, LogicFault::kBcd},
                       Case{op::kAdd, 4, LogicFault::kArithmetic}}) {
    SCOPED_TRACE(c.opcode);
    // After the real length: a coil, then the remaining operand words (never executed).
    CodeAssembler b;
    b.RungStart(1).Word(c.opcode);
    const CodeWord ops[] = {CodeAssembler::Addr(&big), CodeAssembler::Addr(&one), CodeAssembler::Addr(&total)};
    for (uint32_t i = 1; i < c.words; ++i) b.Word(ops[i - 1]);
    b.Coil(marker).End();
    marker.SetValue(0);
    EXPECT_EQ(Run(b), LogicResult::kEnd);
    EXPECT_EQ(marker.GetRaw(), 1u);
    EXPECT_EQ(FaultCode(), c.code);
    // #OverFlow receives the fault code itself as its raw value: 1 for an arithmetic fault, 12 for
    // a BCD fault.
    EXPECT_EQ(SysBool(SystemRow::kOverFlow).GetRaw(), static_cast<uint32_t>(c.code));
  }
}

TEST_F(InterpreterTest, MinorFaultStopsWhenFaultOnMinorAndNoHandler) {
  SysBool(SystemRow::kFaultOnMinor).SetValue(1);
  CodeAssembler a;
  a.RungStart(8);
  Overflow(a).Coil(marker).End();
  EXPECT_EQ(Run(a), LogicResult::kStopRequest);
  EXPECT_EQ(marker.GetRaw(), 0u);
  EXPECT_EQ(FaultCode(), LogicFault::kArithmetic);
  // These two status bits are set when the run goes on after a minor fault, as the tests without
  // #FaultOnMinor show, and are left alone when it stops.
  EXPECT_EQ(db->GetStatusWord() & 0x202u, 0u);
}

TEST_F(InterpreterTest, ForcedOverflowKeepsItsValue) {
  // The fault would write 1; a forced variable keeps its forced 0, while #FaultCode is still
  // recorded.
  SysBool(SystemRow::kOverFlow).SetForced(0);
  CodeAssembler a;
  a.RungStart(8);
  Overflow(a).End();
  EXPECT_EQ(Run(a), LogicResult::kEnd);
  EXPECT_EQ(SysBool(SystemRow::kOverFlow).GetRaw(), 0u);
  EXPECT_EQ(FaultCode(), LogicFault::kArithmetic);
}

// The ErrorHandler: [1, 900][18 #Fault when `clears`][17 marker][134].
class ErrorHandlerTest : public InterpreterTest {
 protected:
  void AddHandler(CodeAssembler& a, bool clears) {
    // Only the position is kept. Enter turns it into an address, so the order is AddHandler,
    // Finish, Enter, Run.
    handler_ = a.Here();
    a.RungStart(900);
    if (clears) a.CoilReset(SysBool(SystemRow::kFault));
    a.CoilSet(marker).Return();
  }
  void Enter(CodeAssembler& a) { context.errorHandlerEntry = a.Address(handler_); }
  CodeAssembler::Position handler_ = 0;
};

TEST_F(ErrorHandlerTest, HandlerThatClearsFaultContinuesAfterTheFaultingInstruction) {
  CodeAssembler a;
  a.RungStart(8);
  Overflow(a).Coil(after).End();
  AddHandler(a, true);
  // With this on, #Fault is 1 when the handler starts, so it is the handler's reset that lets the
  // run go on.
  SysBool(SystemRow::kFaultOnMinor).SetValue(1);  // with a handler, #FaultOnMinor does not stop at once
  a.Finish();
  Enter(a);
  EXPECT_EQ(Run(a), LogicResult::kEnd);
  EXPECT_EQ(marker.GetRaw(), 1u);
  EXPECT_EQ(after.GetRaw(), 1u);
  EXPECT_EQ(context.currentRung, 8u);  // restored from #FaultRung after the handler's rung 900
  EXPECT_EQ(context.inHandler, 0u);
  EXPECT_EQ(SysBool(SystemRow::kFault).GetRaw(), 0u);
  EXPECT_EQ(SysDInt(SystemRow::kFaultBlockId).GetValue(), 0);
  EXPECT_EQ(SysDInt(SystemRow::kFaultBlockOffset).GetValue(), 0);
  EXPECT_EQ(db->GetStatusWord() & 0x202u, 0x202u);
}

TEST_F(ErrorHandlerTest, HandlerThatLeavesFaultStops) {
  SysBool(SystemRow::kFaultOnMinor).SetValue(1);
  CodeAssembler a;
  a.RungStart(8);
  Overflow(a).Coil(after).End();
  AddHandler(a, false);
  a.Finish();
  Enter(a);
  EXPECT_EQ(Run(a), LogicResult::kStopRequest);
  // marker shows that the handler ran through, after that the faulting code was not resumed:
  // #Fault is still set when the handler returns, and that decides for the stop.
  EXPECT_EQ(marker.GetRaw(), 1u);
  EXPECT_EQ(after.GetRaw(), 0u);
  EXPECT_EQ(SysBool(SystemRow::kFault).GetRaw(), 1u);
}

TEST_F(ErrorHandlerTest, AnyFaultInsideTheHandlerIsCodeSix) {
  enum Kind { kMinor, kStackOrLogged, kInvalid };
  // Even a minor fault ends the run here: the handler is not entered a second time, code 6
  // replaces the original code, and the text of the original fault is not logged.
  for (const Kind kind : {kMinor, kStackOrLogged, kInvalid}) {
    SCOPED_TRACE(kind);
    CodeAssembler a;
    a.RungStart(8);
    Overflow(a).End();
    handler_ = a.Here();
    a.RungStart(900);
    if (kind == kMinor) Overflow(a);
    if (kind == kStackOrLogged) a.Call(Slot(150));  // unresolved call: fault 5 with its text
    if (kind == kInvalid) a.Word(71).Word(0);
    a.Return();
    a.Finish();
    Enter(a);
    EXPECT_EQ(Run(a), LogicResult::kFault);
    EXPECT_EQ(FaultCode(), LogicFault::kInErrorHandler);
    EXPECT_FALSE(LogHas(u"An invalid instruction"));
  }
}

// Faults in code without rung numbers (a subroutine entered by a call) are placed by label and offset.
TEST_F(ErrorHandlerTest, FaultPositionOutsideRungsIsLabelAndOffset) {
  for (const bool withHandler : {false, true}) {
    SCOPED_TRACE(withHandler);
    labels.Release();
    labels.ResizeLabels(20);
    CodeAssembler a;
    a.RungStart(3).Call(Slot(11)).Coil(after).End();
    a.Bind(Slot(10)).Link().Return();  // an earlier label: not the nearest
    // Two links of two words each put the addition at offset 4 from label 11. Label 10 also lies
    // before it but further away.
    a.Bind(Slot(11)).Link().Link();
    Overflow(a).Return();
    if (withHandler) AddHandler(a, true);
    a.Finish();
    // Cleared explicitly when unused, since the context is shared by both passes. #FaultOnMinor is
    // off here, and the handler is entered all the same.
    context.errorHandlerEntry = withHandler ? a.Address(handler_) : nullptr;
    marker.SetValue(0);
    after.SetValue(0);
    EXPECT_EQ(Run(a), LogicResult::kEnd);
    EXPECT_EQ(SysDInt(SystemRow::kFaultBlockId).GetValue(), 11);
    EXPECT_EQ(SysDInt(SystemRow::kFaultBlockOffset).GetValue(), 4);
    EXPECT_EQ(SysDInt(SystemRow::kFaultRung).GetValue(), 0);
    EXPECT_EQ(marker.GetRaw(), withHandler ? 1u : 0u);
    // Both passes resume behind the addition and return through the subroutine to the caller's
    // coil.
    EXPECT_EQ(after.GetRaw(), 1u);
  }
}

TEST_F(ErrorHandlerTest, HandlerEntryNeedsTwoReturnStackEntries) {
  // 126 nested calls leave room for one more entry only: entering the handler overflows.
  labels.Release();
  labels.ResizeLabels(200);
  CodeAssembler a;
  a.RungStart(1).Call(Slot(0)).End();
  for (uint32_t i = 0; i < 126; ++i) {
    // A call enters at the bound address itself, not behind a header as a jump does, so these
    // subroutines work without a link.
    a.Bind(Slot(i));
    if (i + 1 < 126) {
      a.Call(Slot(i + 1));
    } else {
      Overflow(a);
    }
    a.Return();
  }
  AddHandler(a, true);
  a.Finish();
  Enter(a);
  EXPECT_EQ(Run(a), LogicResult::kFault);
  // The end address and 126 calls take 127 of 128 entries, one short of the two the handler needs.
  // The stack fault takes the place of the arithmetic fault that caused the entry.
  EXPECT_EQ(FaultCode(), LogicFault::kStack);
  EXPECT_TRUE(LogHas(u"A stack overflow has occurred"));
}

// Function-block bodies: [259, entry slot, edge table, call table]. Body B runs a numbered rising edge on
// entry 0 of its edge table; body A calls B and then runs the same on its own entry 0.
TEST_F(InterpreterTest, CallerRunsWithItsOwnTablesAfterANestedBodyReturns) {
  // Spelled out: the caller's rising edge sees 0 in its own cell; had it kept B's table it would write 1
  // into B's cell instead.
  uint32_t cellA = 0, cellB = 7;
  const CodeWord tableA[] = {CodeAssembler::Addr(&cellA)};
  const CodeWord tableB[] = {CodeAssembler::Addr(&cellB)};
  BoolVariable x{0, 0}, y{1, 0};
  CodeAssembler a;
  a.RungStart(1).CallBody(Slot(1), tableA, nullptr).End();
  // B's rising edge on x = 0 writes 0 over the 7 in cellB and leaves power 0, so A needs the power
  // restore before its own edge. That edge finds y = 1 and 0 in cellA, stores 1 there and passes
  // power to the coil.
  a.Bind(Slot(1)).Link().CallBody(Slot(2), tableB, nullptr).PowerRestore().BodyEdgeRise(y, 0).Coil(after).Return();
  a.Bind(Slot(2)).Link().BodyEdgeRise(x, 0).Return();
  EXPECT_EQ(Run(a), LogicResult::kEnd);
  EXPECT_EQ(cellB, 0u);
  EXPECT_EQ(cellA, 1u);
  EXPECT_EQ(after.GetRaw(), 1u);
}

TEST_F(ErrorHandlerTest, BodyRunsWithItsOwnTablesAfterTheHandler) {
  uint32_t cellA = 0;
  const CodeWord tableA[] = {CodeAssembler::Addr(&cellA)};
  BoolVariable y{1, 0};
  CodeAssembler a;
  a.RungStart(1).CallBody(Slot(1), tableA, nullptr).End();
  a.Bind(Slot(1)).Link();
  // The edge runs after the handler has returned, so it reaches cellA only if the body's edge
  // table is back in the register.
  Overflow(a).Contact(on).BodyEdgeRise(y, 0).Coil(after).Return();
  AddHandler(a, true);
  a.Finish();
  Enter(a);
  EXPECT_EQ(Run(a), LogicResult::kEnd);
  EXPECT_EQ(marker.GetRaw(), 1u);
  EXPECT_EQ(cellA, 1u);
  EXPECT_EQ(after.GetRaw(), 1u);
}

TEST_F(InterpreterTest, BodyCallWithoutPowerLeavesTablesAndStacksAlone) {
  uint32_t cell = 7;
  const CodeWord table[] = {CodeAssembler::Addr(&cell)};
  CodeAssembler a;
  a.RungStart(1).Contact(off).CallBody(Slot(1), table, nullptr).Coil(marker).End();
  a.Bind(Slot(1)).Link().Return();
  // Starts at 1 so that the coil's 0 proves two things: the code behind the call ran, and it ran
  // without power.
  marker.SetValue(1);
  EXPECT_EQ(Run(a), LogicResult::kEnd);
  EXPECT_EQ(marker.GetRaw(), 0u);
  EXPECT_EQ(cell, 7u);
}

// RunLogic puts 0 on both table stacks, so outside a body there is no edge table to take entry 0
// from, and the instruction faults instead of reading through a null table.
TEST_F(InterpreterTest, NumberedEdgeOutsideABodyIsAnInvalidInstruction) {
  CodeAssembler a;
  a.RungStart(2).BodyEdgeRise(on, 0).End();
  EXPECT_EQ(Run(a), LogicResult::kFault);
  EXPECT_EQ(FaultCode(), LogicFault::kInvalidInstruction);
}

TEST_F(InterpreterTest, UnexpectedFaultCodeIsReportedWithItsNumber) {
  // TearDown restores only the four entries saved by SetUp, so this fifth one must be put back by
  // the test itself. The step never reads its operands, which is why zeros will do below.
  const FamilyInstruction saved = ReplaceFamilyInstruction(op::kAdd + 1, [](FamilyFrame& f) {
    f.faultCode = 42;
    return FamilyStep::kFault;
  });
  CodeAssembler a;
  a.RungStart(2).Emit(op::kAdd + 1, {0, 0, 0}).End();
  EXPECT_EQ(Run(a), LogicResult::kFault);
  EXPECT_EQ(FaultCode(), 42);
  EXPECT_TRUE(LogHas(u"Unexpected Exception: 42"));
  ReplaceFamilyInstruction(op::kAdd + 1, saved);
}

}  // namespace
}  // namespace control::testing
