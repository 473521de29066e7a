// Notify lists through the dispatcher: requests built and replies read by the IPC client's own message
// classes (RegisterNotifyListMessage ... CheckNotificationsMessage), over a store with one variable of
// every type.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/server/handlers_vars_test_support.h"
#include "control/server/server_notify_list.h"
#include "control/variables/monitor_item.h"
#include "ipc/wire/notify_list.h"

namespace control::testing {
namespace {

// One item of a client's list with its value buffer.
struct Watched {
  IpcNotifyItem item{};
  // The item's valueBuffer points into this array, so a Watched must stay where it was created.
  // The alignment of eight suits the widest number read from it, a double, and 160 bytes hold up
  // to 80 UTF-16 units.
  alignas(8) uint8_t value[160] = {};

  // Copies the bytes out instead of casting the pointer, which keeps the read within the aliasing
  // rules. Callers cast signed values back themselves: -42 arrives here as 0xFFFFFFD6.
  uint32_t Word() const {
    uint32_t w;
    std::memcpy(&w, value, 4);
    return w;
  }
  double Real() const {
    double d;
    std::memcpy(&d, value, 8);
    return d;
  }
  // Reads up to the first zero unit, so every text has to arrive with its terminator: a "Halt"
  // written over "Pumpe" without one would read as "Halte".
  std::u16string Text() const { return std::u16string(reinterpret_cast<const char16_t*>(value)); }
};

// Pairs the library's list with the Watched objects that its items live in. The destructor body
// deletes the list before watched_ is destroyed, so the items outlive the list that refers to
// them. A copy would delete the same list twice, hence the deleted copy operations.
class ClientList {
 public:
  ClientList() : list_(IpcNotifyListCreate()) {}
  ~ClientList() { IpcNotifyListDelete(list_); }
  ClientList(const ClientList&) = delete;
  ClientList& operator=(const ClientList&) = delete;

  // Each Watched is a heap object of its own, because the list refers to the item by address and
  // the item to its buffer. When watched_ grows, only the owning pointers move. The returned
  // reference stays valid until Remove drops that entry.
  Watched& Add(uint16_t id, uint16_t type, uint16_t element = 0, double deadband = 0.0) {
    auto w = std::make_unique<Watched>();
    w->item.variableId = id;
    w->item.typeCode = type;
    w->item.elementIndex = element;
    w->item.deadband = deadband;
    w->item.valueBuffer = w->value;
    w->item.valueBufferSize = type == kIpcTypeString ? 64 : sizeof w->value;
    // The item starts without a place. Adding it to the list gives it the next one, so the indexes
    // run 0, 1, 2 in the order of the Add calls.
    w->item.listIndex = kIpcNoListIndex;
    EXPECT_EQ(IpcNotifyListAdd(list_, &w->item), 0);
    watched_.push_back(std::move(w));
    return *watched_.back();
  }
  // The item leaves the library's list first, because erase frees it together with its buffer.
  // Later entries move down one place, so positions taken before the call no longer fit.
  void Remove(uint32_t position) {
    EXPECT_EQ(IpcNotifyListRemove(list_, &watched_[position]->item), 0);
    watched_.erase(watched_.begin() + position);
  }
  IpcNotifyList* get() { return list_; }
  Watched& operator[](size_t i) { return *watched_[i]; }

 private:
  IpcNotifyList* list_;
  std::vector<std::unique_ptr<Watched>> watched_;
};

struct Check {
  // Stays -1 when the reply held no result at all, which no expected status equals.
  int32_t status = -1;
  std::vector<uint16_t> reported;  // list indexes in report order
};

class NotifyTest : public VarHandlerTest {
 protected:
  int32_t Register(ClientList& list) {
    Exchange x = Send1(new RegisterNotifyListMessage(list.get()));
    return x.results.empty() ? -1 : x.results[0];
  }

  // There is one slot per item and one more, so that data() points at real storage even for an
  // empty list. Reading the reply also fills the value buffers of the reported items, which the
  // tests then look at through the ClientList.
  Check CheckList(ClientList& list) {
    Check c;
    uint32_t n = 0;
    std::vector<IpcNotifyItem*> changed(list.get()->count + 1);
    Exchange x = Send1(new CheckNotificationsMessage(list.get(), &n, changed.data()));
    c.status = x.results.empty() ? -1 : x.results[0];
    EXPECT_EQ(x.unread, 0u);
    // The count and the pointers are used only after status 0. After any other status reported
    // stays empty, just as it does when nothing changed, so status is what tells the two apart.
    if (c.status == 0)
      for (uint32_t i = 0; i < n; ++i) c.reported.push_back(changed[i]->listIndex);
    return c;
  }

  // The server's list behind a client list of this connection.
  ServerNotifyList* ServerList(IpcCommandThread& thread, uint16_t id) {
    for (ServerNotifyList* l : thread.NotifyLists())
      if (l->WireId() == id) return l;
    return nullptr;
  }

  // Goes through the write command instead of SetValue, so the server knows which connection
  // wrote. That matters here: a client's own write is reported even within the deadband, while a
  // plain SetValue has to reach it.
  int32_t WriteDInt(uint16_t id, uint16_t element, int32_t value) {
    Exchange x = Send1(new WriteVariableMessage(kIpcTypeDInt, id, element, 0, 0, &value));
    return x.results.empty() ? -1 : x.results[0];
  }

  // Reaches into the store directly, past the dispatcher. The cast is unchecked, so the id must
  // name a variable whose elements are DInts, as kTab does.
  DIntVariable* DIntElement(uint16_t id, uint32_t element) {
    return static_cast<DIntVariable*>(db_->GetVariableById(id)->GetElement(element));
  }
};

using Reported = std::vector<uint16_t>;

// The first check has nothing earlier to compare with and reports all six items. From then on an
// item appears only if its value differs from the one last reported, and the indexes come in list
// order.
TEST_F(NotifyTest, FirstCheckReportsEveryItemWholeThenOnlyChanges) {
  Var<BoolVariable>(kFlag)->SetValue(1);
  Var<DIntVariable>(kCount)->SetValue(-42);
  Var<DRealVariable>(kReal)->SetValue(2.25);
  Var<StringVariable>(kText)->Assign(5, u"Pumpe", 0);
  DIntElement(kTab, 3)->SetValue(77);
  static_cast<DIntVariable*>(Var<TimerVariable>(kTimer)->GetElement(0))->SetValue(5000);

  ClientList list;
  list.Add(kFlag, kIpcTypeBool);
  list.Add(kCount, kIpcTypeDInt);
  list.Add(kReal, kIpcTypeDReal);
  list.Add(kText, kIpcTypeString);
  list.Add(kTab, kIpcTypeDIntArray, 3);
  list.Add(kTimer, kIpcTypeTimer, 0);
  ASSERT_EQ(Register(list), 0);
  EXPECT_NE(list.get()->listId, 0);

  Check first = CheckList(list);
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.reported, (Reported{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(list[0].Word(), 1u);
  EXPECT_EQ(static_cast<int32_t>(list[1].Word()), -42);
  EXPECT_EQ(list[2].Real(), 2.25);
  EXPECT_EQ(list[3].Text(), u"Pumpe");
  EXPECT_EQ(list[4].Word(), 77u);
  EXPECT_EQ(list[5].Word(), 5000u);

  EXPECT_EQ(CheckList(list).reported, Reported{});

  Var<DIntVariable>(kCount)->SetValue(7);
  // The new text is one unit shorter than the old one, so the client's buffer still holds the
  // fifth letter unless the terminator overwrites it.
  Var<StringVariable>(kText)->Assign(4, u"Halt", 0);
  DIntElement(kTab, 2)->SetValue(1);  // not watched
  Check later = CheckList(list);
  ASSERT_EQ(later.status, 0);
  EXPECT_EQ(later.reported, (Reported{1, 3}));
  EXPECT_EQ(list[1].Word(), 7u);
  EXPECT_EQ(list[3].Text(), u"Halt");
  EXPECT_EQ(CheckList(list).reported, Reported{});
}

// A check whose reports are far longer than one piece of the reply, with Strings between the fixed-size
// values: every report arrives whole, in list order, with its own value.
TEST_F(NotifyTest, LongReportWithTextsBetweenValuesArrivesInStep) {
  Var<DIntVariable>(kCount)->SetValue(-5);
  Var<DRealVariable>(kReal)->SetValue(0.75);
  Var<StringVariable>(kText)->Assign(3, u"Ein", 0);
  // The pattern puts two DReals side by side, a DInt before and after them and a String at the
  // end. Values of different lengths follow each other, so one report read with the wrong length
  // would shift all those behind it.
  const uint16_t ids[] = {kCount, kReal, kReal, kCount, kText};
  const uint16_t types[] = {kIpcTypeDInt, kIpcTypeDReal, kIpcTypeDReal, kIpcTypeDInt, kIpcTypeString};
  constexpr uint16_t kItems = 2000;  // about 45 KB of reports
  ClientList list;
  for (uint16_t i = 0; i < kItems; ++i) list.Add(ids[i % 5], types[i % 5]);
  ASSERT_EQ(Register(list), 0);

  Check first = CheckList(list);
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(first.reported.size(), kItems);
  // The assertions stop at the first wrong item. After a shift the rest would fail too and hide
  // where it began.
  for (uint16_t i = 0; i < kItems; ++i) {
    ASSERT_EQ(first.reported[i], i);
    switch (i % 5) {
      case 0:
      case 3:
        ASSERT_EQ(static_cast<int32_t>(list[i].Word()), -5) << i;
        break;
      case 4:
        ASSERT_EQ(list[i].Text(), u"Ein") << i;
        break;
      default:
        ASSERT_EQ(list[i].Real(), 0.75) << i;
    }
  }
  Var<DRealVariable>(kReal)->SetValue(-2.0);
  Check later = CheckList(list);
  ASSERT_EQ(later.status, 0);
  // Two of every five items watch kReal, so one change gives 2 * 2000 / 5 = 800 reports. Item 1997
  // (remainder 2) is one of them, while item 1999 (remainder 4) is a text and keeps its earlier
  // value.
  ASSERT_EQ(later.reported.size(), 2u * kItems / 5);
  EXPECT_EQ(list[kItems - 3].Real(), -2.0);
  EXPECT_EQ(list[kItems - 1].Text(), u"Ein");
}

struct DeadbandCase {
  const char* name;
  uint16_t type;
  double deadband;
  double from;
  // Each step is judged against the value last reported, not against the step before it.
  std::vector<std::pair<double, bool>> steps;  // new value, reported
};

// With a deadband of 0.5 and a start at 10.0, 10.4 stays silent, 10.5 is reported and becomes the
// new base, 10.9 is only 0.4 away from it and 11.0 reaches 0.5 again. Reaching the deadband is
// enough. A deadband of zero or less reports any change, but not a repeated value.
TEST_F(NotifyTest, DeadbandsOfDIntAndDRealItems) {
  const DeadbandCase cases[] = {
      {"DReal 0.5", kIpcTypeDReal, 0.5, 10.0, {{10.4, false}, {10.5, true}, {10.9, false}, {11.0, true}}},
      {"DReal 0", kIpcTypeDReal, 0.0, 1.0, {{1.0, false}, {1.0000001, true}}},
      {"DInt 0", kIpcTypeDInt, 0.0, 5, {{6, true}, {6, false}, {4, true}}},
      // The deadband is the client's value: a change of 3 reaches 2.5, a change of 2 does not.
      {"DInt 2.5", kIpcTypeDInt, 2.5, 10, {{12, false}, {13, true}, {11, false}, {10, true}}},
      {"DInt 100", kIpcTypeDInt, 100.0, 0, {{99, false}, {-1, false}, {100, true}}},
      {"DInt huge", kIpcTypeDInt, 1e12, 0, {{2000000000, false}}},
      {"DInt negative", kIpcTypeDInt, -3.0, 0, {{1, true}}},
  };
  for (const DeadbandCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t id = c.type == kIpcTypeDReal ? kReal : kCount;
    // Sets the store directly. A write command from this client would be reported whatever the
    // deadband is.
    auto set = [&](double v) {
      if (id == kReal) {
        Var<DRealVariable>(kReal)->SetValue(v);
      } else {
        Var<DIntVariable>(kCount)->SetValue(static_cast<int32_t>(v));
      }
    };
    set(c.from);
    // Every case registers a new list, so its first check reports the starting value and makes it
    // the base for the steps.
    ClientList list;
    list.Add(id, c.type, 0, c.deadband);
    ASSERT_EQ(Register(list), 0);
    ASSERT_EQ(CheckList(list).reported, Reported{0});
    // Follows what the client's buffer should hold: a check that reports nothing must leave the
    // last reported value there.
    double last = c.from;
    for (const auto& [value, reported] : c.steps) {
      SCOPED_TRACE(value);
      set(value);
      EXPECT_EQ(CheckList(list).reported, reported ? Reported{0} : Reported{});
      if (reported) last = value;
      if (id == kReal) {
        EXPECT_EQ(list[0].Real(), last);
      } else {
        EXPECT_EQ(static_cast<int32_t>(list[0].Word()), static_cast<int32_t>(last));
      }
    }
  }
}

TEST_F(NotifyTest, OwnWriteComesBackOnceOnlyOnTheWritersLists) {
  // A second connection on the same server context. target_ picks the connection that the next
  // exchanges run on, and null goes back to the fixture's own.
  IpcCommandThread other(kOtherClient, nullptr, context_);
  Var<DIntVariable>(kCount)->SetValue(10);
  ClientList mine, theirs;
  // The deadband of 1000 keeps a change from 10 to 11 below the threshold, so a report of it can
  // only come from the rule for own writes.
  mine.Add(kCount, kIpcTypeDInt, 0, 1000.0);
  mine.Add(kTab, kIpcTypeDIntArray, 3);
  mine.Add(kTab, kIpcTypeDIntArray, 4);
  theirs.Add(kCount, kIpcTypeDInt, 0, 1000.0);
  theirs.Add(kTab, kIpcTypeDIntArray, 3);
  ASSERT_EQ(Register(mine), 0);
  target_ = &other;
  ASSERT_EQ(Register(theirs), 0);
  // Both lists need their first check before the writes, otherwise the initial reports would mix
  // with the ones under test.
  EXPECT_EQ(CheckList(theirs).reported, (Reported{0, 1}));
  target_ = nullptr;
  EXPECT_EQ(CheckList(mine).reported, (Reported{0, 1, 2}));

  // Within the deadband, and even the same value: the writer hears it once.
  ASSERT_EQ(WriteDInt(kCount, 0, 11), 0);
  EXPECT_EQ(CheckList(mine).reported, Reported{0});
  EXPECT_EQ(mine[0].Word(), 11u);
  EXPECT_EQ(CheckList(mine).reported, Reported{});
  ASSERT_EQ(WriteDInt(kCount, 0, 11), 0);
  EXPECT_EQ(CheckList(mine).reported, Reported{0});
  target_ = &other;
  EXPECT_EQ(CheckList(theirs).reported, Reported{});
  target_ = nullptr;

  // An array element written to its own value: only the item of that element.
  ASSERT_EQ(WriteDInt(kTab, 3, DIntElement(kTab, 3)->GetValue()), 0);
  EXPECT_EQ(CheckList(mine).reported, Reported{1});
  EXPECT_EQ(CheckList(mine).reported, Reported{});
  target_ = &other;
  EXPECT_EQ(CheckList(theirs).reported, Reported{});
  target_ = nullptr;
}

TEST_F(NotifyTest, ItemsAddedAndRemovedOneByOne) {
  ClientList list;
  list.Add(kFlag, kIpcTypeBool);
  list.Add(kCount, kIpcTypeDInt);
  list.Add(kReal, kIpcTypeDReal);
  ASSERT_EQ(Register(list), 0);
  const uint16_t id = list.get()->listId;
  EXPECT_EQ(CheckList(list).reported, (Reported{0, 1, 2}));

  // A new item must take the next place.
  IpcNotifyItem misplaced{};
  misplaced.variableId = kText;
  misplaced.listIndex = 7;
  EXPECT_EQ(Send1(new AddNotifyItemMessage(id, &misplaced)).results, std::vector<int32_t>{11});

  // The client's list takes the item first, which gives it index 3. The message then sends that
  // index, and the server accepts it because it matches its own count.
  Watched& added = list.Add(kText, kIpcTypeString);
  EXPECT_EQ(Send1(new AddNotifyItemMessage(id, &added.item)).results, std::vector<int32_t>{0});
  Var<StringVariable>(kText)->Assign(2, u"ab", 0);
  EXPECT_EQ(CheckList(list).reported, Reported{3});  // only the new item's first report
  EXPECT_EQ(added.Text(), u"ab");

  // Four items occupy the indexes 0 to 3, so 4 is just past the end and gets 7. The client's list
  // drops its item only after the server has accepted the removal of index 0, because both sides
  // must number the items alike.
  EXPECT_EQ(Send1(new RemoveNotifyItemMessage(id, 4)).results, std::vector<int32_t>{7});
  EXPECT_EQ(Send1(new RemoveNotifyItemMessage(id, 0)).results, std::vector<int32_t>{0});
  list.Remove(0);
  ServerNotifyList* server = ServerList(*thread_, id);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(server->Count(), 3u);
  EXPECT_EQ(server->Item(0).VariableId(), kCount);
  EXPECT_EQ(server->Item(2).VariableId(), kText);
  // The removal moved this item from index 2 to 1. It is reported under the new index, and the
  // items that moved without a change stay silent.
  Var<DRealVariable>(kReal)->SetValue(-1.5);
  EXPECT_EQ(CheckList(list).reported, Reported{1});
  EXPECT_EQ(list[1].Real(), -1.5);

  EXPECT_EQ(Send1(new DeregisterNotifyListMessage(list.get())).results, std::vector<int32_t>{0});
  EXPECT_EQ(list.get()->listId, 0);
  EXPECT_TRUE(thread_->NotifyLists().empty());
}

// A no-operation follows each message. Its result of 0 shows that the handler before it consumed
// its whole message even when it refused, because leftover bytes would be taken for the next
// command code.
TEST_F(NotifyTest, RefusalsKeepTheRequestInStep) {
  ClientList list;
  list.Add(kCount, kIpcTypeDInt);
  ASSERT_EQ(Register(list), 0);
  const uint16_t unknown = static_cast<uint16_t>(list.get()->listId + 1000);
  IpcNotifyItem item{};
  item.variableId = kCount;

  struct Case {
    const char* name;
    std::vector<std::unique_ptr<IpcMessage>> messages;
    std::vector<int32_t> results;
  };
  std::vector<Case> cases;
  cases.push_back({"add to an unknown list", Messages(new AddNotifyItemMessage(unknown, &item), new IpcMessage(kCmdNoOperation)), {9, 0}});
  cases.push_back({"remove from an unknown list", Messages(new RemoveNotifyItemMessage(unknown, 0), new IpcMessage(kCmdNoOperation)), {9, 0}});
  cases.push_back({"remove beyond the count", Messages(new RemoveNotifyItemMessage(list.get()->listId, 1), new IpcMessage(kCmdNoOperation)), {7, 0}});
  // This case has to run last: the removal before it needs the list to exist, or it would get 9
  // for an unknown list instead of 7.
  cases.push_back({"deregister", Messages(new DeregisterNotifyListMessage(list.get()), new IpcMessage(kCmdNoOperation)), {0, 0}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange x = Send(std::move(c.messages));
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(x.results, c.results);
    EXPECT_EQ(x.unread, 0u);
  }
  // The list is gone now: deregistering it again is refused, checking it stops the request.
  Exchange again = Send(Messages(new DeregisterNotifyListMessage(list.get()), new IpcMessage(kCmdNoOperation)));
  EXPECT_EQ(again.results, (std::vector<int32_t>{9, 0}));
  uint32_t n = 0;
  IpcNotifyItem* changed[2];
  Exchange x = Send(Messages(new CheckNotificationsMessage(list.get(), &n, changed), new IpcMessage(kCmdNoOperation)));
  // The reply repeats the request's count of 2 although it holds a single result, because the
  // refused check ended the request before the no-operation.
  EXPECT_EQ(x.count, 2);
  EXPECT_EQ(x.results, std::vector<int32_t>{9});
  EXPECT_EQ(x.unread, 0u);
}

TEST_F(NotifyTest, RegistrationRefusals) {
  // The count covers all connections, so the test compares with the value at its start instead of
  // with zero.
  const size_t before = ServerNotifyList::LiveLists();
  ClientList empty;
  EXPECT_EQ(Register(empty), 7);

  // An item out of place: 11, nothing kept, and the whole message is read.
  ClientList list;
  list.Add(kCount, kIpcTypeDInt);
  list.Add(kReal, kIpcTypeDReal);
  list[1].item.listIndex = 5;
  Exchange x = Send(Messages(new RegisterNotifyListMessage(list.get())));
  EXPECT_EQ(x.results, std::vector<int32_t>{11});
  EXPECT_EQ(ServerNotifyList::LiveLists(), before);
  EXPECT_TRUE(thread_->NotifyLists().empty());

  // While a program load blocks the store nothing is looked up.
  list[1].item.listIndex = 1;
  BlockStore();
  EXPECT_EQ(Register(list), 8);
  EXPECT_EQ(ServerNotifyList::LiveLists(), before);
  db_->UnblockAccess();
  EXPECT_EQ(Register(list), 0);
  EXPECT_EQ(ServerNotifyList::LiveLists(), before + 1);

  // A registration announcing more items than the request holds: 11, and the request ends.
  std::vector<uint8_t> body = {35, 0, 3, 0, 0, 0};
  body.resize(body.size() + 18, 0);
  body.insert(body.end(), {47, 0});
  ClientList reader;
  Exchange cut = SendRaw(body, 2, Messages(new RegisterNotifyListMessage(reader.get())));
  EXPECT_EQ(cut.results, std::vector<int32_t>{11});
  EXPECT_EQ(ServerNotifyList::LiveLists(), before + 1);
}

TEST_F(NotifyTest, MissingVariableOrMemberFailsTheCheck) {
  struct Case {
    const char* name;
    uint16_t id, type, element;
    int32_t ocl;
  };
  const Case cases[] = {
      {"no such variable", kEnd + 5, kIpcTypeDInt, 0, 7},
      {"no such element", kTab, kIpcTypeDIntArray, 9, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the status left by the case before cannot pass for this
    // one's.
    SetOclStatus(0);
    ClientList list;
    list.Add(kCount, kIpcTypeDInt);
    list.Add(c.id, c.type, c.element);
    // Registration accepts an item whose variable or element does not exist. The failure appears
    // at the check, with 7 for the client in both cases, and only the OCL status tells a missing
    // variable (7) from a missing element (10).
    ASSERT_EQ(Register(list), 0);
    Check check = CheckList(list);
    EXPECT_EQ(check.status, 7);
    EXPECT_EQ(OclStatus(), c.ocl);
  }
}

TEST_F(NotifyTest, ListIdsAreNeverZeroNorSharedOnAConnection) {
  std::vector<std::unique_ptr<ClientList>> lists;
  for (int i = 0; i < 3; ++i) {
    lists.push_back(std::make_unique<ClientList>());
    lists.back()->Add(kCount, kIpcTypeDInt);
    ASSERT_EQ(Register(*lists.back()), 0);
    EXPECT_NE(lists.back()->get()->listId, 0);
  }
  EXPECT_NE(lists[0]->get()->listId, lists[1]->get()->listId);
  EXPECT_NE(lists[1]->get()->listId, lists[2]->get()->listId);
}

// After a program load every list of every connection is re-bound: no item keeps the variable it had.
TEST_F(NotifyTest, LoadRebindsEveryConnectionsLists) {
  IpcCommandThread other(kOtherClient, nullptr, context_);
  ClientList mine, theirs;
  mine.Add(kCount, kIpcTypeDInt, 0, 2.5);
  mine.Add(kMotorSpeed, kIpcTypeDInt);
  mine.Add(kText, kIpcTypeString);
  theirs.Add(kCount, kIpcTypeDInt);
  ASSERT_EQ(Register(mine), 0);
  target_ = &other;
  ASSERT_EQ(Register(theirs), 0);
  target_ = nullptr;
  EXPECT_EQ(CheckList(mine).reported, (Reported{0, 1, 2}));

  // The new program: Count becomes a DReal, Text a new String, Motor.Speed is gone.
  Variable* oldCount = db_->GetVariableById(kCount);
  Variable* oldText = db_->GetVariableById(kText);
  Variable* oldSpeed = db_->GetVariableById(kMotorSpeed);
  auto* count = new (1) DRealVariable();
  count->SetValue(100.0);
  auto* text = new (1) StringVariable(1);
  text->Assign(3, u"neu", 0);
  ASSERT_EQ(db_->AddVariable(kCount, u"Count", count, 1, 1), 1);
  ASSERT_EQ(db_->AddVariable(kText, u"Text", text, 1, 1), 1);
  // Cuts the store off just below this id, which removes the variable and keeps those with smaller
  // ids.
  ASSERT_TRUE(db_->Resize(kMotorSpeed));
  delete oldCount;
  delete oldText;
  delete oldSpeed;
  RebindAllNotifyLists();

  ServerNotifyList* server = ServerList(*thread_, mine.get()->listId);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->Item(0).Member(), count);
  EXPECT_EQ(server->Item(1).Member(), nullptr);
  EXPECT_EQ(server->Item(2).Member(), text);
  ServerNotifyList* theirServer = ServerList(other, theirs.get()->listId);
  ASSERT_NE(theirServer, nullptr);
  EXPECT_EQ(theirServer->Item(0).Member(), count);

  // A missing variable fails the check; without it the rest reports against the new program, and the
  // DReal item now compares with the client's deadband as a double.
  EXPECT_EQ(CheckList(mine).status, 7);
  ASSERT_EQ(Send1(new RemoveNotifyItemMessage(mine.get()->listId, 1)).results, std::vector<int32_t>{0});
  mine.Remove(1);
  // The client has to change its type code as well, because it decides how the value in the reply
  // is read.
  mine[0].item.typeCode = kIpcTypeDReal;
  Check after = CheckList(mine);
  ASSERT_EQ(after.status, 0);
  EXPECT_EQ(after.reported, (Reported{0, 1}));
  EXPECT_EQ(mine[0].Real(), 100.0);
  EXPECT_EQ(mine[1].Text(), u"neu");
  // The last report was 100.0. 102.0 is 2 away and stays silent, 102.5 reaches the deadband of
  // 2.5.
  count->SetValue(102.0);
  EXPECT_EQ(CheckList(mine).reported, Reported{});
  count->SetValue(102.5);
  EXPECT_EQ(CheckList(mine).reported, Reported{0});
}

}  // namespace
}  // namespace control::testing

namespace control::testing {
namespace {

// A reset by this client marks its lists: the next check looks every item up again first.
TEST_F(NotifyTest, ResetMakesTheNextCheckResolveAgain) {
  Var<DIntVariable>(kCount)->SetValue(1);
  ClientList list;
  list.Add(kCount, kIpcTypeDInt);
  ASSERT_EQ(Register(list), 0);
  ASSERT_EQ(CheckList(list).reported, Reported{0});

  // Keeps the replaced variable alive until the test ends, because the server's item still refers
  // to it until the next check resolves it again.
  std::unique_ptr<Variable> old(db_->GetVariableById(kCount));
  auto* fresh = new (1) DIntVariable();
  fresh->SetValue(5);
  ASSERT_EQ(db_->AddVariable(kCount, u"Count", fresh, 1, 1), 1);
  thread_->SetReResolve(true);
  EXPECT_EQ(CheckList(list).reported, Reported{0});
  EXPECT_EQ(list[0].Word(), 5u);
  // The check itself clears the mark, so the lookup is done once for each reset.
  EXPECT_FALSE(thread_->ReResolvePending());
  EXPECT_EQ(ServerList(*thread_, list.get()->listId)->Item(0).Member(), fresh);
}

}  // namespace
}  // namespace control::testing
