// The force handlers through the dispatcher, with requests and replies of the IPC client's message
// classes.
#include <algorithm>
#include <cstring>
#include <string>

#include "control/server/handlers_vars_test_support.h"
#include "control/variables/status_word.h"

namespace control::testing {
namespace {

// Sends force commands as client message objects through the dispatcher, and checks each answer
// against the store behind it. The helpers build the two id-based requests and decode the force
// list, while the tests look at one status per message, the bytes left unread, the OCL status and
// the force table in `db_`. Messages of one `Send` share a request, so a later answer also shows
// that the handler before it read its own arguments to the end. Forces stay in the table between
// sends of one test, so the order of the steps matters.
class ForceHandlers : public VarHandlerTest {
 public:
  // The client sends 7 and 8 with its shared word messages.
  static IpcMessage* SetForce(uint16_t id, uint16_t element, uint16_t value) {
    return new SolverCommandMessage(kCmdSetForce, id, element, value);
  }
  static IpcMessage* RemoveForce(uint16_t id, uint16_t element) {
    return new SetAttachModeMessage(kCmdRemoveForce, id, element);
  }

  // The force list as the client receives it.
  std::vector<ForceEntry> List(int32_t* status = nullptr) {
    // Room for 600 entries, more than the 512 the table takes, so a list read here is never cut.
    uint8_t buffer[8 * 600];
    uint32_t length = 0;
    Exchange x = Send1(new GetForceListMessage(buffer, sizeof buffer, &length));
    if (status != nullptr) *status = x.results.at(0);
    std::vector<ForceEntry> entries;
    // `length` is the size the server reports, which can exceed what was copied; the loop relies
    // on the buffer holding the full list.
    for (uint32_t at = 0; at + 8 <= length; at += 8) {
      ForceEntry e{};
      // Copied field by field from the 2, 2 and 4 byte wire layout, so the alignment and padding
      // of `ForceEntry` play no part.
      std::memcpy(&e.id, buffer + at, 2);
      std::memcpy(&e.index, buffer + at + 2, 2);
      std::memcpy(&e.value, buffer + at + 4, 4);
      entries.push_back(e);
    }
    return entries;
  }
};

TEST_F(ForceHandlers, SetAndRemoveByIdAndByName) {
  struct Case {
    const char* what;
    IpcMessage* (*make)();
    int32_t status;
    size_t forcesAfter;
  };
  // The cases build on each other: `forcesAfter` is the running total. Forcing `kFlag` twice keeps
  // it at 1, two elements of `kBits` bring it to 3, and the removals take it down to 1.
  const Case cases[] = {
      {"a bool", [] { return SetForce(kFlag, 0, 1); }, 0, 1},
      {"the same again, new value", [] { return SetForce(kFlag, 0, 0); }, 0, 1},
      {"an element of a bool array", [] { return SetForce(kBits, 3, 1); }, 0, 2},
      {"element 7 of 4", [] { return SetForce(kBits, 7, 1); }, 7, 2},
      {"a dint", [] { return SetForce(kCount, 0, 1); }, 7, 2},
      {"no variable", [] { return SetForce(25, 0, 1); }, 7, 2},
      {"by name", [] { return static_cast<IpcMessage*>(new ForceByNameMessage(true, u"Bits", 1, 1)); }, 0, 3},
      {"by an unknown name", [] { return static_cast<IpcMessage*>(new ForceByNameMessage(true, u"Nope", 0, 1)); }, 7, 3},
      {"remove by id", [] { return RemoveForce(kFlag, 0); }, 0, 2},
      {"remove what is not forced", [] { return RemoveForce(kFlag, 0); }, 0, 2},
      {"remove by name", [] { return static_cast<IpcMessage*>(new ForceByNameMessage(false, u"bits", 3, 0)); }, 0, 1},
      {"remove by an unknown name", [] { return static_cast<IpcMessage*>(new ForceByNameMessage(false, u"Nope", 0, 0)); }, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, since a 7 left by an earlier refusal would hide that a removal writes
    // no OCL status.
    SetOclStatus(0);
    Exchange x = Send1(c.make());
    EXPECT_EQ(x.results, (std::vector<int32_t>{c.status}));
    EXPECT_EQ(x.unread, 0u);
    EXPECT_EQ(OclStatus(), c.status == 7 ? 7 : 0);
    EXPECT_EQ(db_->GetForceTable().Count(), static_cast<int32_t>(c.forcesAfter));
  }
  const std::vector<ForceEntry> list = List();
  // What remains is element 1, forced by name; removing "bits" took away element 3, so name lookup
  // ignores case.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, kBits);
  EXPECT_EQ(list[0].index, 1);
  EXPECT_EQ(list[0].value, 1u);
}

TEST_F(ForceHandlers, RefusalsReadTheWholeMessageAndTheRequestGoesOn) {
  // Too long a name is refused before the lookup. The removal shows it: an unknown name of allowed
  // length would answer 0, not 7.
  const std::u16string longName(256, u'F');
  uint8_t buffer[64];
  uint32_t length = 99;
  Exchange x = Send(Messages(SetForce(kCount, 0, 1), new ForceByNameMessage(true, longName.c_str(), 0, 1),
                             new ForceByNameMessage(false, longName.c_str(), 0, 0), SetForce(kFlag, 0, 1),
                             new GetForceListMessage(buffer, sizeof buffer, &length)));
  EXPECT_EQ(x.results, (std::vector<int32_t>{7, 7, 7, 0, 0}));
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(x.unread, 0u);

  // Without database access each handler answers 8, but only after reading its arguments, so all
  // five messages still get a reply.
  BlockStore();
  x = Send(Messages(SetForce(kFlag, 0, 1), RemoveForce(kFlag, 0), new ForceByNameMessage(true, u"Flag", 0, 1),
                    new ForceByNameMessage(false, u"Flag", 0, 0), new GetForceListMessage(buffer, sizeof buffer, &length)));
  EXPECT_EQ(x.results, (std::vector<int32_t>{8, 8, 8, 8, 8}));
}

TEST_F(ForceHandlers, The513thForceIsRefused) {
  // A Bool array with room for more forces than the table holds.
  ASSERT_TRUE(db_->Resize(kEnd + 1));
  // 600 elements keep index 512 in range, so the last refusal can only come from the full table.
  Add(kEnd, u"Many", new (1) BoolArray(600, 1));
  std::vector<std::unique_ptr<IpcMessage>> messages;
  for (uint16_t i = 0; i < 513; ++i) messages.emplace_back(SetForce(kEnd, i, 1));
  Exchange x = Send(std::move(messages));
  ASSERT_EQ(x.results.size(), 513u);
  EXPECT_EQ(std::count(x.results.begin(), x.results.end() - 1, 0), 512);
  EXPECT_EQ(x.results.back(), 7);
  EXPECT_EQ(OclStatus(), 7);
  int32_t status = -1;
  EXPECT_EQ(List(&status).size(), 512u);
  EXPECT_EQ(status, 0);
  // Changing a force that is listed still works with the table full.
  EXPECT_EQ(Send1(SetForce(kEnd, 0, 0)).results.at(0), 0);
}

TEST_F(ForceHandlers, ListEmptyAndCutToTheClientsBuffer) {
  int32_t status = -1;
  EXPECT_TRUE(List(&status).empty());
  EXPECT_EQ(status, 0);
  ASSERT_EQ(Send(Messages(SetForce(kFlag, 0, 1), SetForce(kBits, 0, 1))).results, (std::vector<int32_t>{0, 0}));
  uint8_t small[8];
  uint32_t length = 0;
  EXPECT_EQ(Send1(new GetForceListMessage(small, sizeof small, &length)).results.at(0), 0);
  // Two forces make 2 * 8 = 16 bytes: the full size is reported though only one entry fits.
  EXPECT_EQ(length, 16u);
  uint16_t id;
  std::memcpy(&id, small, 2);
  EXPECT_EQ(id, kFlag);
}

TEST_F(ForceHandlers, SwitchingNeedsTheExclusiveOwner) {
  ASSERT_EQ(Send1(SetForce(kFlag, 0, 1)).results.at(0), 0);
  struct Case {
    const char* what;
    void (*arrange)(ForceHandlers&);
  };
  const Case refused[] = {
      {"no owner", [](ForceHandlers&) {}},
      {"attach mode 4", [](ForceHandlers& t) { t.thread_->SetAttachMode(4); }},
      {"another owner", [](ForceHandlers& t) { t.SetOtherOwner(); }},
  };
  // The arrangements add up, as nothing is undone between cases.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    c.arrange(*this);
    for (bool on : {true, false}) {
      SetOclStatus(0);
      // The force behind the refused switch must still answer 0: setting a force needs no
      // ownership.
      Exchange x = Send(Messages(new IpcMessage(on ? kCmdEnableForces : kCmdDisableForces), SetForce(kFlag, 0, 1)));
      EXPECT_EQ(x.results, (std::vector<int32_t>{5, 0}));
      EXPECT_EQ(OclStatus(), 5);
    }
    EXPECT_EQ(db_->AreForcesEnabled(), 0u);
  }
  thread_->SetAttachMode(0);
  BecomeOwner();
  EXPECT_EQ(Send1(new IpcMessage(kCmdEnableForces)).results.at(0), 0);
  EXPECT_EQ(db_->AreForcesEnabled(), 1u);
  EXPECT_NE(db_->GetStatusWord() & StatusBits::kForcesEnabled, 0u);
  EXPECT_TRUE(Var<BoolVariable>(kFlag)->IsForced());
  // The value 1 was stored while forcing was off and reaches the variable only now.
  EXPECT_EQ(Var<BoolVariable>(kFlag)->GetValue(), 1u);
  EXPECT_EQ(Send1(new IpcMessage(kCmdDisableForces)).results.at(0), 0);
  EXPECT_EQ(db_->AreForcesEnabled(), 0u);
  EXPECT_EQ(db_->GetStatusWord() & StatusBits::kForcesEnabled, 0u);
  EXPECT_FALSE(Var<BoolVariable>(kFlag)->IsForced());
}

}  // namespace
}  // namespace control::testing
