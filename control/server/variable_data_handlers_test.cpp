// The variable data handlers through the dispatcher, with requests and replies of the IPC client's
// message classes.
#include <cstring>
#include <functional>
#include <string>

#include "control/controller/controller.h"
#include "control/server/handlers_vars_test_support.h"
#include "control/variables/reflective_memory.h"
#include "platform/text/utf.h"

namespace control {

// Takes the connection's write-mark memory away, as when it could not be had.
class IpcCommandThreadTestPeer {
 public:
  static void DropWriteMarkTable(IpcCommandThread& thread) { thread.writeMarkTable_.reset(); }
  static void DropWriteMarks(IpcCommandThread& thread) {
    thread.writeMarks_.clear();
    thread.writeMarksMade_ = false;
  }
};

namespace testing {
namespace {

using DataHandlers = VarHandlerTest;

// ---- 10: reading a variable or a member ---------------------------------------------------------------------

TEST_F(DataHandlers, ReadEveryTypeWholeAndByMember) {
  // The numeric values differ from type to type, so that a reply taken from the wrong variable or
  // member shows up in the table below as a wrong number.
  Var<BoolVariable>(kFlag)->SetValue(1);
  Var<DIntVariable>(kCount)->SetValue(-5);
  Var<DRealVariable>(kReal)->SetValue(2.5);
  Var<BoolArray>(kBits)->Element(2)->SetValue(1);
  Var<DIntArray>(kTab)->Element(3)->SetValue(33);
  Var<DRealArray>(kReals)->Element(1)->SetValue(-0.25);
  // Clients count the elements of a grid in one run. Element (1, 1) is therefore read below as
  // member 4, which is 1 * 3 + 1.
  Var<DIntArray2D>(kGrid)->GetElement(1, 1)->SetValue(11);
  static_cast<DIntVariable*>(Var<Variable>(kTimer)->GetElement(0))->SetValue(1500);
  static_cast<DIntVariable*>(Var<Variable>(kCounter)->GetElement(1))->SetValue(7);
  static_cast<DIntVariable*>(Var<Variable>(kStamp)->GetElement(0))->SetValue(2026);
  static_cast<DIntVariable*>(Var<Variable>(kSpan)->GetElement(4))->SetValue(999);
  static_cast<BoolVariable*>(Var<Variable>(kStep)->GetElement(0))->SetValue(1);
  // The step keeps its minutes at element 2 of its time, yet a client asks for member 3: number 0
  // is X and the parts of the time follow from 1, so 2 + 1 = 3.
  static_cast<DIntVariable*>(Var<Variable>(kStep)->GetElement(1)->GetElement(2))->SetValue(42);
  Var<StringVariable>(kText)->AssignUTString(UTString(u"Gr\u00fc\u00dfe"));

  struct Case {
    const char* what;
    // As member, 0xFFFF asks for the whole variable. The ids 0xFFFC and 0xFFFD belong to no
    // variable: they ask for the variable count and for a chart state.
    uint16_t type, id, member;
    int64_t word;   // expected 32-bit value, for word types
    double real;    // expected double, for DReal types
  };
  const Case cases[] = {
      {"bool", 0, kFlag, 0, 1, 0},
      {"bool whole", 0, kFlag, 0xFFFF, 1, 0},
      {"dint", 1, kCount, 0xFFFF, -5, 0},
      {"dreal", 2, kReal, 0xFFFF, 0, 2.5},
      {"bool array element", 3, kBits, 2, 1, 0},
      {"dint array element", 4, kTab, 3, 33, 0},
      {"dreal array element", 5, kReals, 1, 0, -0.25},
      {"2d element", 4, kGrid, 4, 11, 0},
      {"timer preset", 6, kTimer, 0, 1500, 0},
      {"timer whole: first word", 6, kTimer, 0xFFFF, 1500, 0},
      {"counter value", 7, kCounter, 1, 7, 0},
      {"date year", 20, kStamp, 0, 2026, 0},
      {"time ms", 21, kSpan, 4, 999, 0},
      {"step x", 22, kStep, 0, 1, 0},
      {"step minutes", 22, kStep, 3, 42, 0},
      {"member of a structure", 1, kMotorSpeed, 0xFFFF, 0, 0},
      {"variable count", 1, 0xFFFC, 0, kEnd, 0},
      {"chart state", 1, 0xFFFD, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t buffer[8] = {};
    Exchange x = Send1(new ReadVariableMessage(c.type, c.id, c.member, buffer));
    ASSERT_EQ(x.results.size(), 1u);
    EXPECT_EQ(x.results[0], 0);
    // The handler has to take the whole message out of the request; bytes left behind would be
    // read as the start of the next command.
    EXPECT_EQ(x.unread, 0u);
    // Types 2 and 5 answer 8-byte doubles. For the other types the first 4 bytes are compared, so
    // a timer read whole is checked by its preset alone.
    if (c.type == 2 || c.type == 5) {
      double v;
      std::memcpy(&v, buffer, 8);
      EXPECT_EQ(v, c.real);
    } else {
      int32_t v;
      std::memcpy(&v, buffer, 4);
      EXPECT_EQ(v, c.word);
    }
  }
  char16_t text[300] = {};
  EXPECT_EQ(Send1(new ReadVariableMessage(24, kText, 0xFFFF, text)).results.at(0), 0);
  EXPECT_EQ(std::u16string(text, 5), u"Gr\u00fc\u00dfe");

  // The read-list items of the client decode the same replies.
  double reals[3] = {};
  char shortText[4] = {};
  // The last item stores its word in reals[2] merely to have somewhere to put it; that value is
  // not checked. The text item has room for 4 bytes, so three characters and the closing zero
  // remain of the five.
  Exchange list = Send(Messages(new ReadValueItem(kReals, 5, 1, &reals[1]), new ReadTextItem(kText, 0, shortText, 4),
                                new ReadWordItem(kCount, &reals[2])));
  EXPECT_EQ(list.results, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(reals[1], -0.25);
  EXPECT_STREQ(shortText, "Gr\xfc");
}

TEST_F(DataHandlers, ReadRefusals) {
  struct Case {
    const char* what;
    uint16_t id, member;
    int32_t status;
  };
  // Status 9 says that the id leads to no variable, 10 that the variable lacks the member. The
  // member numbers are the first ones past the end: kTab has elements 0..4, a timer has members
  // 0..3, and a step has 0..5, its X and the five parts of its time.
  const Case cases[] = {
      {"no variable under the id", 25, 0, 9},
      {"id beyond the table", kEnd, 0xFFFF, 9},
      {"element beyond the array", kTab, 5, 10},
      {"member beyond the timer", kTimer, 4, 10},
      {"member beyond the step's time", kStep, 6, 10},
      {"scalar has only member 0", kCount, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the status word, so that the check below sees what this case wrote and not the value
    // that the case before it left there.
    SetOclStatus(0);
    uint8_t buffer[8];
    uint16_t id = 0, type = 0, count = 0;
    // The request goes on behind a refused read.
    Exchange x = Send(Messages(new ReadVariableMessage(1, c.id, c.member, buffer),
                               new GetVarDetailMessage(u"Count", &id, &type, &count)));
    EXPECT_EQ(x.results, (std::vector<int32_t>{c.status, 0}));
    EXPECT_EQ(OclStatus(), c.status);
    EXPECT_EQ(id, kCount);
  }
  // A value longer than its 16-bit size word can say is refused, not cut.
  ASSERT_TRUE(db_->Resize(kEnd + 1));
  // 8192 doubles of 8 bytes make 65536 bytes, one more than the largest 16-bit size, 65535.
  Add(kEnd, u"Huge", new (1) DRealArray(8192, 1));
  double first = -1;
  EXPECT_EQ(Send1(new ReadVariableMessage(5, kEnd, 0xFFFF, &first)).results.at(0), 7);
  // The limit concerns the size of the reply and not that of the variable: element 8191, the last
  // one, takes 8 bytes and is answered.
  EXPECT_EQ(Send1(new ReadVariableMessage(5, kEnd, 8191, &first)).results.at(0), 0);
  EXPECT_EQ(first, 0.0);

  BlockStore();
  uint8_t buffer[8];
  Exchange x = Send(Messages(new ReadVariableMessage(1, kCount, 0, buffer), new ReadVariableMessage(1, 0xFFFC, 0, buffer)));
  EXPECT_EQ(x.results, (std::vector<int32_t>{8}));  // refused access ends the request
  // The variable count needs no access.
  EXPECT_EQ(Send1(new ReadVariableMessage(1, 0xFFFC, 0, buffer)).results.at(0), 0);
}

// ---- 11: read-list words ----------------------------------------------------------------------------------

TEST_F(DataHandlers, ReadItemWords) {
  Var<DIntVariable>(kCount)->SetValue(123456);
  Var<BoolVariable>(kFlag)->SetValue(1);
  int32_t count = 0, flag = 0, missing = -1;
  Exchange x = Send(Messages(new ReadWordItem(kCount, &count), new ReadWordItem(kFlag, &flag),
                             new ReadWordItem(25, &missing)));
  // The same id 25 answers 9 when it is read with code 10, and 7 here. The refused item leaves its
  // target at -1.
  EXPECT_EQ(x.results, (std::vector<int32_t>{0, 0, 7}));
  EXPECT_EQ(count, 123456);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(OclStatus(), 7);
  BlockStore();
  x = Send(Messages(new ReadWordItem(kCount, &count), new ReadWordItem(kFlag, &flag)));
  EXPECT_EQ(x.results, (std::vector<int32_t>{8}));
}

// ---- 12: writing ------------------------------------------------------------------------------------------

struct WriteCase {
  const char* what;
  // `type` is the type that the client states, which may differ from the variable's own. With the
  // kinds 0xFF02, 0xFF03 and 0xFF04 the write goes to a bit, byte or word of a DInt, and `index`
  // says which one.
  uint16_t type, id, member, kind, index;
  uint32_t word;
  double real;
  int32_t status;
  std::function<int64_t(VarHandlerTest&)> read;  // the value that the write stores into
  int64_t expected;                              // its value after a write that succeeded
};

class WriteHandler : public VarHandlerTest {
 public:
  int64_t DInt(Variable* v) { return GetDIntValue(v); }
  // Elements are taken by their plain number here, without the renumbering that clients see for an
  // SFC step, so the parts of the step's time need stepTime below. Element 0 of a scalar gives the
  // value itself.
  Variable* Member(uint16_t id, uint32_t m) { return db_->GetVariableById(id)->GetElement(m); }
};

TEST_F(WriteHandler, EveryTypeAndHowTheMemberAndTypeAreMatched) {
  auto dint = [](uint16_t id, uint32_t m) {
    // The inner lambda keeps copies of id and m, as it runs after the outer call has returned. A
    // missing member gives -999, a number that no row expects, instead of an access through null.
    return [id, m](VarHandlerTest& t) -> int64_t {
      Variable* v = static_cast<WriteHandler&>(t).Member(id, m);
      return v != nullptr ? GetDIntValue(v) : -999;
    };
  };
  auto real = [](uint16_t id, uint32_t m) {
    return [id, m](VarHandlerTest& t) -> int64_t {
      // Scaled by 1000 to compare as an integer: 3.25 becomes 3250 and 1.5 becomes 1500. A test
      // value with more than three decimals would lose the rest here.
      return static_cast<int64_t>(
          static_cast<DRealVariable*>(static_cast<WriteHandler&>(t).Member(id, m))->GetValue() * 1000);
    };
  };
  auto stepTime = [](uint32_t m) {
    return [m](VarHandlerTest& t) -> int64_t {
      // m counts within the time member from 0, one less than the client's number: minutes are
      // written as member 3 and read back with stepTime(2).
      return GetDIntValue(static_cast<WriteHandler&>(t).Member(kStep, 1)->GetElement(m));
    };
  };
  // Parts of a DInt go into a value of 0: bit 5 gives 0x20, byte 2 with 0xAB gives 0xAB << 16 =
  // 0xAB0000, word 1 with 0x1234 gives 0x12340000. A member is accepted under the variable's type
  // or its own, as the timer preset is with 6 or 1. A type that does not match answers 7, a member
  // number past the end 10, an id without a variable 9.
  const WriteCase cases[] = {
      {"bool", 0, kFlag, 0, 0, 0, 1, 0, 0, dint(kFlag, 0), 1},
      {"dint", 1, kCount, 0, 0, 0, static_cast<uint32_t>(-7), 0, 0, dint(kCount, 0), -7},
      {"dint bit 5", 1, kCount, 0, 0xFF02, 5, 1, 0, 0, dint(kCount, 0), 0x20},
      {"dint byte 2", 1, kCount, 0, 0xFF03, 2, 0xAB, 0, 0, dint(kCount, 0), 0xAB0000},
      {"dint word 1", 1, kCount, 0, 0xFF04, 1, 0x1234, 0, 0, dint(kCount, 0), 0x12340000},
      {"dint unknown sub-format", 1, kCount, 0, 0xFF05, 0, 9, 0, 7, dint(kCount, 0), 0},
      {"dint bit beyond 31", 1, kCount, 0, 0xFF02, 32, 1, 0, 7, dint(kCount, 0), 0},
      {"dreal", 2, kReal, 0, 0, 0, 0, 3.25, 0, real(kReal, 0), 3250},
      {"bool array element", 3, kBits, 2, 0, 0, 1, 0, 0, dint(kBits, 2), 1},
      {"dint array element", 4, kTab, 4, 0, 0, 99, 0, 0, dint(kTab, 4), 99},
      {"dint array element by its own type", 1, kTab, 4, 0, 0, 98, 0, 0, dint(kTab, 4), 98},
      {"dreal array element", 5, kReals, 1, 0, 0, 0, 1.5, 0, real(kReals, 1), 1500},
      {"2d element", 4, kGrid, 5, 0, 0, 77, 0, 0, dint(kGrid, 5), 77},
      {"timer preset as timer", 6, kTimer, 0, 0, 0, 2000, 0, 0, dint(kTimer, 0), 2000},
      {"timer preset as dint", 1, kTimer, 0, 0, 0, 2001, 0, 0, dint(kTimer, 0), 2001},
      {"timer preset as bool", 0, kTimer, 0, 0, 0, 5, 0, 7, dint(kTimer, 0), 0},
      {"timer output as timer", 6, kTimer, 2, 0, 0, 1, 0, 0, dint(kTimer, 2), 1},
      {"counter preset", 7, kCounter, 0, 0, 0, 10, 0, 0, dint(kCounter, 0), 10},
      {"date stores its year", 20, kStamp, 0, 0, 0, 1999, 0, 0, dint(kStamp, 0), 1999},
      {"time seconds", 21, kSpan, 3, 0, 0, 59, 0, 0, dint(kSpan, 3), 59},
      {"step x", 22, kStep, 0, 0, 0, 1, 0, 0, dint(kStep, 0), 1},
      {"step minutes", 22, kStep, 3, 0, 0, 30, 0, 0, stepTime(2), 30},
      {"step days as dint", 1, kStep, 1, 0, 0, 4, 0, 0, stepTime(0), 4},
      {"element beyond the array", 4, kTab, 5, 0, 0, 1, 0, 10, dint(kTab, 4), 0},
      {"step time member beyond", 22, kStep, 6, 0, 0, 1, 0, 10, stepTime(4), 0},
      {"dint written as dreal", 2, kCount, 0, 0, 0, 0, 4.0, 7, dint(kCount, 0), 0},
      {"step minutes written as dreal", 2, kStep, 3, 0, 0, 0, 4.0, 7, stepTime(2), 0},
      {"no variable", 1, 25, 0, 0, 0, 1, 0, 9, dint(kCount, 0), 0},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Several rows write to kCount and expect a result built on 0, so they need a fresh variable;
    // the marks of an earlier row would also upset the check at the end.
    Fresh();
    const void* value = (c.type == 2 || c.type == 5) ? static_cast<const void*>(&c.real) : &c.word;
    const int64_t before = c.read(*this);
    Exchange x = Send1(new WriteVariableMessage(c.type, c.id, c.member, c.kind, c.index, value));
    ASSERT_EQ(x.results.size(), 1u);
    EXPECT_EQ(x.results[0], c.status);
    EXPECT_EQ(x.unread, 0u);
    // A refused write leaves the value as it was.
    EXPECT_EQ(c.read(*this), c.status == 0 ? c.expected : before);
    // A write refused with 10 leaves the status word at 0, unlike a read refused with 10, whose
    // status ReadRefusals finds there.
    EXPECT_EQ(OclStatus(), c.status == 10 ? 0 : c.status);
    // A stored value marks the variable for the writer's own notify lists.
    if (c.id < kEnd) {
      EXPECT_EQ(thread_->WriteMarked(c.id), c.status == 0);
    }
  }
}

TEST_F(WriteHandler, StringsForcedBoolsAndArrayMarks) {
  EXPECT_EQ(Send1(new WriteVariableMessage(24, kText, 0, 0, 0, u"abc\u00e9")).results.at(0), 0);
  EXPECT_EQ(std::u16string(Var<StringVariable>(kText)->Data()), u"abc\u00e9");

  ASSERT_EQ(db_->SetForce(kFlag, 0, 1), 1);
  db_->EnableForces();
  const uint32_t off = 0;
  // The client gets 0 for a write to a forced variable although the value stays as it is: the
  // reply says nothing of the force.
  EXPECT_EQ(Send1(new WriteVariableMessage(0, kFlag, 0, 0, 0, &off)).results.at(0), 0);
  EXPECT_EQ(Var<BoolVariable>(kFlag)->GetValue(), 1u);  // a forced Bool keeps its forced value

  const uint32_t v = 5;
  // Element 1 is written twice and element 3 once. The table keeps one key for an element, so
  // three writes leave two keys.
  EXPECT_EQ(Send(Messages(new WriteVariableMessage(4, kTab, 1, 0, 0, &v), new WriteVariableMessage(4, kTab, 3, 0, 0, &v),
                          new WriteVariableMessage(4, kTab, 1, 0, 0, &v)))
                .results,
            (std::vector<int32_t>{0, 0, 0}));
  WriteMarkTable* marks = thread_->GetWriteMarkTable();
  ASSERT_NE(marks, nullptr);
  EXPECT_EQ(marks->CountKeys(kTab), 2u);
  EXPECT_TRUE(marks->Contains(kTab, 1));
  EXPECT_TRUE(marks->Contains(kTab, 3));
  EXPECT_EQ(marks->CountKeys(kCount), 0u);
}

TEST_F(WriteHandler, RefusalsKeepTheRequestInStep) {
  // An unsupported type carries no value: the request ends with its status.
  const uint32_t v = 1;
  int32_t count = -1;
  Exchange x = Send(Messages(new WriteVariableMessage(32, kMotor, 0, 0, 0, &v), new ReadWordItem(kCount, &count)));
  EXPECT_EQ(x.count, 2);
  EXPECT_EQ(x.results, (std::vector<int32_t>{7}));
  EXPECT_EQ(count, -1);
  // A refused sub-format has read its whole message: the next one is answered.
  x = Send(Messages(new WriteVariableMessage(1, kCount, 0, 0xFF09, 0, &v), new ReadWordItem(kCount, &count)));
  EXPECT_EQ(x.results, (std::vector<int32_t>{7, 0}));
  EXPECT_EQ(count, 0);
  // Without access: 8, and the request goes on.
  BlockStore();
  uint16_t id = 0, type = 0, n = 0;
  // #ControllerVarCount is asked for because CmdGetVarDetail answers it before it takes access; an
  // ordinary name would be refused here too. The count comes back in the id field.
  x = Send(Messages(new WriteVariableMessage(1, kCount, 0, 0, 0, &v),
                    new GetVarDetailMessage(u"#ControllerVarCount", &id, &type, &n)));
  EXPECT_EQ(x.results, (std::vector<int32_t>{8, 0}));
  EXPECT_EQ(id, kEnd);
}

// ---- 14: adding variables -----------------------------------------------------------------------------

// A variable table block of DInt records.
std::vector<uint8_t> DIntBlock(std::initializer_list<std::pair<uint16_t, std::string>> records, uint16_t version = 2) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint16_t v) { b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
  auto u32 = [&](uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  };
  auto text = [&](const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  };
  // The block opens with 0xFF20, the version and the number of records; 0xFF22 follows each record
  // and 0xFF21 ends the block.
  u16(0xFF20);
  u16(version);
  u16(static_cast<uint16_t>(records.size()));
  for (const auto& [id, name] : records) {
    u16(id);
    u16(0);  // flags
    u16(VarType::kDInt);
    text(name);
    u16(0);
    text("");
    u32(static_cast<uint32_t>(id) * 10);  // the value
    u16(0);                                // attribute
    u16(0xFF22);
  }
  u16(0xFF21);
  return b;
}

class AddVariable : public VarHandlerTest {};

class AddVariableAllowed : public AddVariable, public ::testing::WithParamInterface<bool> {};

TEST_P(AddVariableAllowed, AddsAndTheRequestGoesOn) {
  if (GetParam()) {
    BecomeOwner();
  } else {
    thread_->SetAttachMode(4);
  }
  const std::vector<uint8_t> block = DIntBlock({{kEnd, "Added"}});
  // The reflective memory (never available) records that a variable was added.
  ReflectiveMemory reflective(db_.get());
  db_->AttachReflectiveMemory(&reflective);
  uint16_t id = 0, type = 0, count = 0;
  Exchange x = Send(Messages(new BlockMessage(14, block.data(), static_cast<uint32_t>(block.size())),
                             new GetVarDetailMessage(u"Added", &id, &type, &count)));
  // Detached straight after the exchange, before a failed check could leave the test: `reflective`
  // is a local, and the database must not keep a pointer to it.
  db_->AttachReflectiveMemory(nullptr);
  EXPECT_EQ(reflective.GetEventWord(), ReflectiveMemory::kEventProgramExchanged);
  EXPECT_FALSE(reflective.IsAvailable());
  EXPECT_EQ(x.results, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(id, kEnd);
  EXPECT_EQ(db_->GetCount(), kEnd + 1);
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(kEnd)), kEnd * 10);

  // Its write mark lies beyond the marks made for the connection: they grow.
  const uint32_t v = 3;
  EXPECT_EQ(Send1(new WriteVariableMessage(1, kEnd, 0, 0, 0, &v)).results.at(0), 0);
  ASSERT_GT(thread_->WriteMarks().size(), size_t{kEnd});
  EXPECT_TRUE(thread_->WriteMarked(kEnd));
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(kEnd)), 3);
}

// Bool() supplies false and true, so the test runs once for attach mode 4 and once for the owner.
INSTANTIATE_TEST_SUITE_P(OwnerOrModeFour, AddVariableAllowed, ::testing::Bool());

TEST_F(AddVariable, RefusalsEndTheRequest) {
  const std::vector<uint8_t> block = DIntBlock({{kEnd, "Added"}});
  struct Case {
    const char* what;
    std::function<void(AddVariable&)> arrange;
    int32_t status;
  };
  const Case cases[] = {
      {"another client owns the controller", [](AddVariable& t) { t.SetOtherOwner(); }, 5},
      {"attach mode 1", [](AddVariable& t) { t.thread_->SetAttachMode(1); }, 5},
      {"store blocked", [](AddVariable& t) {
         // Ownership comes first, so that the 8 can stem from the blocked store; a client without
         // the right to add would be answered 5.
         t.BecomeOwner();
         t.BlockStore();
       }, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    c.arrange(*this);
    uint16_t id = 0, type = 0, count = 0;
    Exchange x = Send(Messages(new BlockMessage(14, block.data(), static_cast<uint32_t>(block.size())),
                               new GetVarDetailMessage(u"#ControllerVarCount", &id, &type, &count)));
    EXPECT_EQ(x.count, 2);
    // The second command needs no access, so its missing result shows that the request ended and
    // not that the command was refused in turn.
    EXPECT_EQ(x.results, (std::vector<int32_t>{c.status}));
    EXPECT_EQ(db_->GetCount(), kEnd);
    if (c.status == 5) {
      EXPECT_EQ(OclStatus(), 5);
    }
  }
}

// What an added variable counts: one edit in the low half of #EditCount, beside the force changes in
// its high half.
TEST_F(AddVariable, TheControllerCountsAnAddedVariableAsAnEdit) {
  ControllerResources resources;
  resources.database = db_.get();
  resources.eventLog = &log_;
  Controller controller(resources);
  auto* edits = static_cast<DIntVariable*>(db_->GetSystemVariableSlot(SystemRow::kEditCount));
  // Five force changes stand in the high half. Two counted edits must raise the low half to 2 and
  // leave the 5 alone: 0x00050000 + 2 = 0x00050002.
  edits->SetValue(0x00050000);
  controller.CountEdit();
  controller.CountEdit();
  EXPECT_EQ(edits->GetValue(), 0x00050002);
}

TEST_F(AddVariable, ABadBlockAnswers11AndIsReported) {
  BecomeOwner();
  const std::vector<uint8_t> block = DIntBlock({{kEnd, "Added"}}, 3);  // an unknown version
  uint16_t id = 0, type = 0, count = 0;
  Exchange x = Send(Messages(new BlockMessage(14, block.data(), static_cast<uint32_t>(block.size())),
                             new GetVarDetailMessage(u"#ControllerVarCount", &id, &type, &count)));
  EXPECT_EQ(x.results, (std::vector<int32_t>{11}));
  EXPECT_EQ(db_->GetCount(), kEnd);
  EXPECT_NE(log_.Text().find(u"OCL Command Error: "), std::u16string::npos);
}

TEST_F(WriteHandler, WithoutWriteMarkMemory) {
  const uint32_t v = 9;
  int32_t word = -1;
  // Without write marks a write is stored and marks nothing.
  IpcCommandThreadTestPeer::DropWriteMarks(*thread_);
  EXPECT_EQ(Send1(new WriteVariableMessage(1, kCount, 0, 0, 0, &v)).results.at(0), 0);
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(kCount)), 9);
  EXPECT_TRUE(thread_->WriteMarks().empty());
  // Without the WriteMarkTable: writes answer 2 and the request goes on, read items answer 2 and end it.
  IpcCommandThreadTestPeer::DropWriteMarkTable(*thread_);
  // Differs from the 9 stored above, so that the last check can tell that the refused write did
  // not get through.
  const uint32_t w = 10;
  Exchange x = Send(Messages(new WriteVariableMessage(1, kCount, 0, 0, 0, &w), new ReadWordItem(kCount, &word),
                             new ReadWordItem(kCount, &word)));
  // Three commands give two answers: the write and the first read item answer 2, and the second
  // read item is not reached.
  EXPECT_EQ(x.results, (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(word, -1);
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(kCount)), 9);
}

}  // namespace
}  // namespace testing
}  // namespace control
