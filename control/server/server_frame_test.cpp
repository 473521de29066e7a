// The frame of the IPC command server: the thread base class, the dispatcher,
// the connection loop (over a scripted transport, over the real local
// channel with the IPC library as the client, and over TCP inside a private
// network with the Python peer and the library as clients), the address
// monitor and the listen setting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "control/base/event_log.h"
#include "control/controller/control_app.h"
#include "control/server/command_handlers.h"
#include "control/server/ipc_command_thread.h"
#include "control/server/ipc_server.h"
#include "control/server/ipc_transport_api.h"
#include "control/server/listen_setting.h"
#include "control/variables/performance_variables.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database_test_support.h"
#include "ipc/ipcnet_api.h"
#include "ipc/transport/ipc_channel.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace control {

// Reaches the connection thread's request buffer and loop from the tests.
class IpcCommandThreadTestPeer {
 public:
  static uint32_t RequestSize(IpcCommandThread& t) { return t.RequestBufferSize(); }
};

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using control::testing::TestDatabase;

// ---- Request building ---------------------------------------------------------------

struct RequestBuilder {
  // The first byte is ':', the next four hold 0x101 and bytes 5 and 6 the message count, which
  // stays zero until Done. The messages start at byte 7.
  Bytes bytes;
  uint16_t count = 0;
  RequestBuilder() {
    bytes.push_back(':');
    U32(0x101);
    U16(0);
  }
  // Numbers go out low byte first, whatever the host's byte order: 0x0102 becomes 02 01.
  RequestBuilder& U16(uint16_t v) {
    bytes.push_back(uint8_t(v));
    bytes.push_back(uint8_t(v >> 8));
    return *this;
  }
  RequestBuilder& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  // Writes the code only and counts the message. Arguments follow through U16 or U32 on the
  // returned reference, and the builder does not check that they suit the code.
  RequestBuilder& Message(uint16_t code) {
    ++count;
    return U16(code);
  }
  // Patches the count into the header, for example 5000 (0x1388) as 88 13. It returns a copy, so
  // tests can alter the count or the length of the result without touching the builder.
  Bytes Done() {
    bytes[5] = uint8_t(count);
    bytes[6] = uint8_t(count >> 8);
    return bytes;
  }
};

// at() throws when the reply is too short, which fails the test instead of reading past the end.
// In a reply the count is at 5, the status at 7, the first message's code at 9 and, behind its own
// status, its data at 13.
uint16_t U16At(const Bytes& b, size_t at) { return uint16_t(b.at(at) | (b.at(at + 1) << 8)); }
uint32_t U32At(const Bytes& b, size_t at) { return U16At(b, at) | (uint32_t(U16At(b, at + 2)) << 16); }

// ---- Test handlers ------------------------------------------------------------------------

constexpr uint16_t kEcho = 47;       // u32 argument, replies it back
constexpr uint16_t kThrow = 40;      // takes database access, then throws
constexpr uint16_t kStopper = 41;    // ends the request
constexpr uint16_t kSizeProbe = 42;  // records the reply buffer's size
constexpr uint16_t kOwn = 43;        // makes this connection the exclusive owner
constexpr uint16_t kBlob = 44;       // writes 100 bytes
constexpr uint16_t kFlood = 45;      // writes 1 MiB

// Holds the size seen by the first probe since a test reset it to zero. Atomic, as handlers can
// run on connection threads.
std::atomic<size_t> g_probedReplySize{0};

// The reply is 8 bytes: code, status and the argument. The return value steers the dispatcher: 1
// goes on with the next message and 0 ends the request.
int EchoHandler(IpcCommandThread&, ipstream& in, opstream& out) {
  const uint32_t v = in.ReadU32();
  out.WriteU16(kEcho);
  out.WriteU16(0);
  out.WriteU32(v);
  return 1;
}
// Writes its code before it throws, so the reply buffer holds half an answer at that moment. The
// dispatcher has to discard it and give back the database access taken here.
int ThrowHandler(IpcCommandThread& t, ipstream&, opstream& out) {
  out.WriteU16(kThrow);
  if (!AcquireDatabaseAccess(t)) throw std::runtime_error("no access");
  throw std::runtime_error("handler failure");
}
// The reply written before the return of 0 is kept; the status of 7 still reaches the client.
int StopHandler(IpcCommandThread&, ipstream&, opstream& out) {
  out.WriteU16(kStopper);
  out.WriteU16(7);
  return 0;
}
int SizeProbeHandler(IpcCommandThread& t, ipstream&, opstream& out) {
  // Records only the first call. Later probes in the same request could see a buffer that has
  // grown, while the test wants the size at the start of dispatch.
  if (g_probedReplySize.load() == 0) g_probedReplySize = t.ReplyBufferSize();
  out.WriteU16(kSizeProbe);
  out.WriteU16(0);
  return 1;
}
int OwnHandler(IpcCommandThread& t, ipstream&, opstream& out) {
  // On a thread without a connection this stores null, which means no owner.
  GetExclusiveOwnership().Update([&](ExclusiveOwnership::State& s) { s.owner = t.Connection(); });
  out.WriteU16(kOwn);
  out.WriteU16(0);
  return 1;
}

// One reply takes 2 + 2 + 100 = 104 bytes. The rising byte values let a test find each blob's end,
// where the byte is 99.
int BlobHandler(IpcCommandThread&, ipstream&, opstream& out) {
  out.WriteU16(kBlob);
  out.WriteU16(0);
  uint8_t blob[100];
  for (int i = 0; i < 100; ++i) blob[i] = uint8_t(i);
  out.WriteBytes(blob, sizeof blob);
  return 1;
}

int FloodHandler(IpcCommandThread&, ipstream&, opstream& out) {
  // Static, so that the megabyte is built once and does not burden the connection thread's stack.
  static const std::vector<uint8_t> mib(1u << 20, 0x5A);
  out.WriteU16(kFlood);
  out.WriteU16(0);
  out.WriteBytes(mib.data(), mib.size());
  return 1;
}

const CommandTable& TestTable() {
  // The threads receive a pointer to the table, so it has to outlive them; being static it does.
  // Codes not set here stay null and have no handler.
  static const CommandTable table = [] {
    CommandTable t{};
    t[kEcho] = &EchoHandler;
    t[kThrow] = &ThrowHandler;
    t[kStopper] = &StopHandler;
    t[kSizeProbe] = &SizeProbeHandler;
    t[kOwn] = &OwnHandler;
    t[kBlob] = &BlobHandler;
    t[kFlood] = &FloodHandler;
    return t;
  }();
  return table;
}

// A database with the system variables and three user DInts.
struct ServerDatabase {
  TestDatabase db;
  ServerDatabase() {
    db->CreateSystemVariables();
    // The user variables take the ids behind the system variables, whose number the test does not
    // assume.
    const int32_t base = db->GetCount();
    EXPECT_TRUE(db->Resize(base + 3));
    const char16_t* names[] = {u"Speed", u"Count", u"Level"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(db->AddVariable(base + i, names[i], new (1) DIntVariable(), 0, 0), 1);
  }
  int32_t Ocl(int32_t row) { return DIntVariable::GetRaw(db->GetSystemVariableSlot(row)); }
};

// received may be smaller than the request, as when a buffer still holds older bytes. The reply is
// copied because the returned pointer leads to memory of the thread that the next dispatch uses
// again.
Bytes Dispatch(IpcCommandThread& t, const Bytes& request, uint32_t received) {
  const uint8_t* reply = nullptr;
  uint32_t length = 0;
  IpcCommandDispatcher(t, request.data(), received, &reply, &length);
  return Bytes(reply, reply + length);
}
Bytes Dispatch(IpcCommandThread& t, const Bytes& request) { return Dispatch(t, request, uint32_t(request.size())); }

// The bytes that each reply starts with: ':' and 0x101 with the low byte first. Count and status
// follow with two bytes each, so the shortest reply has 9 bytes.
const Bytes kHeader = {':', 0x01, 0x01, 0x00, 0x00};

// ---- UTThread ---------------------------------------------------------------------------

class CountingThread : public UTThread {
 public:
  // The stop has to happen in this class's destructor. Once it has finished, loops is gone and Run
  // is no longer this override, so a thread still running would use a half-destroyed object.
  ~CountingThread() override { Stop(5000); }
  uint32_t Run() override {
    while (!IsStopRequested()) {
      loops.fetch_add(1);
      std::this_thread::sleep_for(1ms);
    }
    return 5;
  }
  std::atomic<uint32_t> loops{0};
};

// A Run that ignores stop requests for a while and then writes into its object.
class StubbornThread : public UTThread {
 public:
  explicit StubbornThread(std::atomic<bool>* finished) : finished_(finished) {}
  // Waits without a limit, because Run writes to payload, which belongs to this class and would
  // otherwise be destroyed under it.
  ~StubbornThread() override { WaitUntilRunEnded(); }
  uint32_t Run() override {
    std::this_thread::sleep_for(300ms);
    payload.assign(1000, 'x');  // still uses the object after the caller stopped waiting
    // Set after the write to payload, so a test that sees true knows that Run has finished with
    // the object.
    finished_->store(true);
    return 0;
  }
  std::string payload;
  std::atomic<bool>* finished_;
};

TEST(UTThreadTest, LifecycleStartStopAndResults) {
  CountingThread t;
  EXPECT_EQ(t.GetState(), UTThread::kCreated);
  EXPECT_EQ(t.Terminate(10), UTThread::kNoThread) << "no thread yet";
  EXPECT_EQ(t.Resume(), UTThread::kNoThread);
  ASSERT_TRUE(t.Start());
  EXPECT_FALSE(t.Start()) << "one thread per object";
  EXPECT_NE(t.ThreadId(), 0u);
  ASSERT_TRUE(qztest::waitUntil([&] { return t.loops.load() > 2; }, 5s));
  EXPECT_EQ(t.GetState(), UTThread::kRunning);
  EXPECT_TRUE(t.SetPriority(2));
  EXPECT_EQ(t.Suspend(), 0u);
  EXPECT_EQ(t.GetState(), UTThread::kSuspended) << "recorded";
  EXPECT_EQ(t.Resume(), 0u);
  // Terminate by itself only waits: without RequestStop the loop goes on, the wait runs out and
  // the handle is given up anyway. From then on the end of Run can be seen through
  // WaitUntilRunEnded, and Stop finds no thread to wait for.
  EXPECT_EQ(t.Terminate(20), UTThread::kWaitTimeout) << "Run goes on without a stop request";
  EXPECT_FALSE(t.HasHandle()) << "the handle goes whatever the wait's result";
  EXPECT_TRUE(t.IsRunActive());
  t.RequestStop();
  ASSERT_TRUE(t.WaitUntilRunEnded(5000));
  EXPECT_EQ(t.GetState(), UTThread::kFinished);
  EXPECT_EQ(t.Stop(100), UTThread::kNoThread);
  // Started again once the first Run has returned.
  CountingThread u;
  ASSERT_TRUE(u.Start());
  EXPECT_EQ(u.Stop(5000), UTThread::kWaitObject0);
  EXPECT_EQ(u.GetState(), UTThread::kFinished);
}

// The stop request may arrive before Run has even begun. The twenty rounds give that race a chance
// to show; in each one Terminate must wait until Run is over and not take a late start for an end.
TEST(UTThreadTest, TerminateRightAfterStartWaitsForRun) {
  for (int i = 0; i < 20; ++i) {
    CountingThread t;
    ASSERT_TRUE(t.Start());
    t.RequestStop();
    EXPECT_EQ(t.Terminate(5000), UTThread::kWaitObject0);
    EXPECT_FALSE(t.IsRunActive()) << i;
  }
}

TEST(UTThreadTest, ObjectOutlivesARunThatOutlastsTheWait) {
  std::atomic<bool> finished{false};
  {
    StubbornThread t(&finished);
    ASSERT_TRUE(t.Start());
    // The wait of 10 ms ends long before Run's sleep of 300 ms, so Stop reports a timeout while
    // the object is still in use.
    EXPECT_EQ(t.Stop(10), UTThread::kWaitTimeout);
    EXPECT_FALSE(finished.load());
  }  // the destructor waits for Run instead of freeing the object under it
  EXPECT_TRUE(finished.load());
}

// ---- Dispatcher -------------------------------------------------------------------------

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ownership is shared by the whole process, so an owner left by an earlier test would leak
    // into this one.
    GetExclusiveOwnership().Reset();
    ServerContext context;
    context.database = db.db.db.get();
    context.transport = &noTransport;
    // The thread is never started and has no connection; the tests call the dispatcher on it
    // directly, so no transport function is needed.
    thread = std::make_unique<IpcCommandThread>(nullptr, nullptr, context);
    thread->SetCommands(&TestTable());
  }
  ServerDatabase db;
  IpcTransportApi noTransport;
  // Declared last and so destroyed first, while the database and the transport in its context
  // still exist.
  std::unique_ptr<IpcCommandThread> thread;
};

TEST_F(DispatcherTest, CountZeroAnswersHeaderCountAndStatus) {
  Bytes reply = Dispatch(*thread, RequestBuilder().Done());
  Bytes expected = kHeader;
  expected.insert(expected.end(), {0, 0, 0, 0});
  EXPECT_EQ(reply, expected);
}

// The reply repeats the request's count even when fewer messages were answered, so a client has to
// notice the missing replies by the length. The overall status stays 0 in all four cases.
TEST_F(DispatcherTest, RequestEndsAtACodeWithoutHandlerOrAStoppingHandler) {
  struct Case {
    const char* what;
    Bytes request;
    uint16_t count;
    Bytes replies;
  };
  const Case cases[] = {
      {"code 2 second", RequestBuilder().Message(kEcho).U32(0x11223344).Message(2).Message(kEcho).U32(5).Done(), 3,
       {47, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}},
      {"code above 58", RequestBuilder().Message(kEcho).U32(1).Message(300).Done(), 2, {47, 0, 0, 0, 1, 0, 0, 0}},
      {"stopping handler", RequestBuilder().Message(kStopper).Message(kEcho).U32(9).Done(), 2, {41, 0, 7, 0}},
      {"count beyond the messages", RequestBuilder().Message(kEcho).U32(3).Done(), 1, {47, 0, 0, 0, 3, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes request = c.request;
    // Claims four messages where one is present. The dispatcher answers that one, finds the input
    // used up and still repeats the 4.
    if (std::string(c.what) == "count beyond the messages") request[5] = 4;
    Bytes reply = Dispatch(*thread, request);
    ASSERT_GE(reply.size(), 9u) << c.what;
    EXPECT_EQ(U16At(reply, 5), std::string(c.what) == "count beyond the messages" ? 4 : c.count) << c.what;
    EXPECT_EQ(U16At(reply, 7), 0) << c.what;
    EXPECT_EQ(Bytes(reply.begin() + 9, reply.end()), c.replies) << c.what;
  }
}

TEST_F(DispatcherTest, InputEndsWithTheBytesReceived) {
  // The buffer still holds a longer earlier request behind the new one: its
  // bytes must not be read as a second message.
  Bytes buffer = RequestBuilder().Message(kEcho).U32(1).Message(kEcho).U32(2).Done();
  Bytes shorter = RequestBuilder().Message(kEcho).U32(7).Done();
  shorter[5] = 2;  // claims two messages, sends one
  std::copy(shorter.begin(), shorter.end(), buffer.begin());
  // Only 13 bytes count as received. The six behind them still form an echo of 2, so a dispatcher
  // that trusted the buffer's length would answer it as the second message.
  Bytes reply = Dispatch(*thread, buffer, uint32_t(shorter.size()));
  EXPECT_EQ(Bytes(reply.begin() + 9, reply.end()), (Bytes{47, 0, 0, 0, 7, 0, 0, 0}));
}

TEST_F(DispatcherTest, ReplyBufferIsSizedForTheCountBeforeDispatch) {
  EXPECT_EQ(thread->ReplyBufferSize(), IpcCommandThread::kMinReplySize);
  RequestBuilder many;
  for (int i = 0; i < 5000; ++i) many.Message(kSizeProbe);
  g_probedReplySize = 0;
  Bytes reply = Dispatch(*thread, many.Done());
  // 5000 messages at 14 bytes each and the 9 bytes of the frame give 70009. The first handler
  // already sees that size, so the buffer was enlarged before any message ran.
  EXPECT_EQ(g_probedReplySize.load(), 70009u);
  EXPECT_EQ(U16At(reply, 5), 5000);
  EXPECT_EQ(reply.size(), 9u + 5000 * 4);
  // A small request keeps the larger buffer.
  Dispatch(*thread, RequestBuilder().Message(kEcho).U32(1).Done());
  EXPECT_EQ(thread->ReplyBufferSize(), 70009u);
}

TEST_F(DispatcherTest, ReplyBufferGrowsWhileHandlersWrite) {
  // 1000 messages of 104 reply bytes each overrun the 64000 bytes sized for them.
  RequestBuilder many;
  for (int i = 0; i < 1000; ++i) many.Message(kBlob);
  Bytes reply = Dispatch(*thread, many.Done());
  // The replies need 9 + 1000 * 104 = 104009 bytes. Checking the last byte of every blob shows
  // that growing the buffer kept what was already written.
  ASSERT_EQ(reply.size(), 9u + 1000 * 104);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(reply[9 + i * 104 + 4 + 99], 99) << i;
  EXPECT_GT(thread->ReplyBufferSize(), reply.size());
}

// Seventeen replies of a little over 1 MiB pass the cap. None of them is sent: the client gets a
// count of zero with the out-of-memory status, never a reply cut off in the middle, and the same
// status goes to the system variable.
TEST_F(DispatcherTest, RepliesBeyondTheCapAnswerOutOfMemoryWhole) {
  RequestBuilder flood;
  for (int i = 0; i < 17; ++i) flood.Message(kFlood);
  Bytes reply = Dispatch(*thread, flood.Done());
  Bytes expected = kHeader;
  expected.insert(expected.end(), {0, 0, uint8_t(IpcStatus::kOutOfMemory), 0});
  EXPECT_EQ(reply, expected);
  EXPECT_EQ(db.Ocl(SystemRow::kOCLStatus), IpcStatus::kOutOfMemory);
  // 15 MiB of replies still fit.
  RequestBuilder large;
  for (int i = 0; i < 15; ++i) large.Message(kFlood);
  reply = Dispatch(*thread, large.Done());
  EXPECT_EQ(reply.size(), 9u + 15 * (4 + (1u << 20)));
}

// The echo before the failing message was answered already, but its reply is dropped as well. The
// exception must not leave the database access counted, because nobody else would release it.
TEST_F(DispatcherTest, HandlerExceptionAnswersCountZeroStatusTenAndReturnsAccess) {
  Bytes reply = Dispatch(*thread, RequestBuilder().Message(kEcho).U32(1).Message(kThrow).Message(kEcho).U32(2).Done());
  Bytes expected = kHeader;
  expected.insert(expected.end(), {0, 0, 10, 0});
  EXPECT_EQ(reply, expected);
  EXPECT_FALSE(thread->HoldsDatabaseAccess());
  EXPECT_EQ(db.db->GetAccessCount(), 0);
  EXPECT_EQ(db.Ocl(SystemRow::kOCLStatus), 10);
  // The next request is served normally.
  reply = Dispatch(*thread, RequestBuilder().Message(kEcho).U32(3).Done());
  EXPECT_EQ(U16At(reply, 5), 1);
  EXPECT_EQ(U32At(reply, 13), 3u);
}

// The thread remembers that it holds access, so a second acquire adds nothing to the database's
// count and a second release does not push it below zero.
TEST_F(DispatcherTest, DatabaseAccessIsCountedOncePerThread) {
  ASSERT_TRUE(AcquireDatabaseAccess(*thread));
  ASSERT_TRUE(AcquireDatabaseAccess(*thread));
  EXPECT_EQ(db.db->GetAccessCount(), 1);
  ReleaseDatabaseAccess(*thread);
  ReleaseDatabaseAccess(*thread);
  EXPECT_EQ(db.db->GetAccessCount(), 0);
}

TEST_F(DispatcherTest, PermissionRuleAndOwnership) {
  // An invented handle that only serves for comparison with the owner. The transport has no
  // functions set, so nothing uses it as a connection.
  IpcNetHandle fake = reinterpret_cast<IpcNetHandle>(uintptr_t(0x1000));
  ServerContext context = thread->Context();
  IpcCommandThread other(fake, nullptr, context);
  // Without an attach mode the connection may not change the controller. Mode 4 allows it without
  // ownership, and mode 3 is tested together with ownership of the same connection.
  EXPECT_FALSE(MayChangeController(other));
  other.SetAttachMode(4);
  EXPECT_TRUE(MayChangeController(other));
  EXPECT_FALSE(IsExclusiveOwner(other)) << "mode 4 is not ownership";
  other.SetAttachMode(3);
  GetExclusiveOwnership().Update([&](ExclusiveOwnership::State& s) { s.owner = fake; });
  EXPECT_TRUE(MayChangeController(other));
  EXPECT_TRUE(IsExclusiveOwner(other));
  EXPECT_FALSE(IsExclusiveOwner(*thread)) << "a thread without a connection owns nothing";
  other.Shutdown();  // never started: closes the connection and gives the ownership up
  EXPECT_EQ(GetExclusiveOwnership().Snapshot().owner, nullptr);
}

TEST(ServerSupportTest, WideToAnsiAndWriteMarkTable) {
  // Filled with 'z' so that a missing terminator shows up in the string comparisons.
  char out[8] = {'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z'};
  EXPECT_TRUE(WideToAnsi(out, u"", 1));
  EXPECT_STREQ(out, "");
  // The size of 5 covers four characters and the terminator. The u-umlaut and the euro sign have
  // codes in the Windows ANSI code page (FC and 80), while the Chinese character has none and
  // becomes a question mark.
  EXPECT_TRUE(WideToAnsi(out, u"M\u00fc\u20ac\u4e00", 5));
  EXPECT_STREQ(out, "M\xfc\x80?");
  // A null source is refused, yet the output becomes an empty string, so the caller is not left
  // with the old text.
  EXPECT_FALSE(WideToAnsi(out, nullptr, 4));
  EXPECT_STREQ(out, "");

  auto table = WriteMarkTable::Create();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->CountKeys(0), 0u);
  EXPECT_FALSE(table->Contains(0, WriteMarkTable::kNoKey));
  // Adding 5 a second time succeeds without a second entry, so four adds give three keys. Taking 5
  // out afterwards must leave 9 and 12 findable.
  for (uint32_t key : {5u, 9u, 5u, 12u}) EXPECT_TRUE(table->Add(300, key));
  EXPECT_EQ(table->CountKeys(300), 3u);
  EXPECT_TRUE(table->Remove(300, 5));
  EXPECT_TRUE(table->Contains(300, 9));
  EXPECT_TRUE(table->Contains(300, 12));
  EXPECT_FALSE(table->Contains(300, 5));
  // Valid ids end at kEntryCount - 1; an id beyond them is refused.
  EXPECT_FALSE(table->Add(WriteMarkTable::kEntryCount, 1));
  table->ClearId(300);
  EXPECT_EQ(table->CountKeys(300), 0u);
  const uint32_t first = NextNotifyListId();
  EXPECT_EQ(NextNotifyListId(), first + 1);
}

TEST(ServerSupportTest, ListenSettingParses) {
  uint32_t a = 0, b = 0;
  platform::ipv4FromText("10.0.0.1", &a);
  platform::ipv4FromText("192.168.5.20", &b);
  struct Case {
    std::u16string text;
    bool all;
    std::vector<uint32_t> addresses;
    bool error;
  };
  // Blanks, commas and semicolons all separate addresses, repeated ones are dropped and the order
  // of first mention stays. Bad words set the error text but do not discard the good address
  // beside them, nor do they widen the setting to all addresses.
  const Case cases[] = {
      {u"", true, {}, false},
      {u"  * ", true, {}, false},
      {u"none", false, {}, false},
      {u"NONE", false, {}, false},
      {u"10.0.0.1", false, {a}, false},
      {u"10.0.0.1, 192.168.5.20;10.0.0.1", false, {a, b}, false},
      {u"10.0.0.1 bogus 300.1.1.1", false, {a}, true},
  };
  for (const Case& c : cases) {
    std::string error;
    ListenSetting s = ParseListenSetting(c.text, &error);
    EXPECT_EQ(s.all, c.all) << platform::toUtf8(c.text);
    EXPECT_EQ(s.addresses, c.addresses) << platform::toUtf8(c.text);
    EXPECT_EQ(!error.empty(), c.error) << platform::toUtf8(c.text) << ": " << error;
  }
}

// ---- Connection loop over a scripted transport ------------------------------------------

// One scripted connection: requests that the "client" sends, in pieces as the
// transport hands them out, and the replies the server sent.
struct ScriptedLink {
  // Guards incoming, offset and sent, because one test runs the loop on a second thread while it
  // watches for the reply.
  std::mutex mutex;
  std::deque<Bytes> incoming;
  size_t offset = 0;  // into incoming.front()
  std::vector<Bytes> sent;
  bool failSend = false;
  int destroyed = 0;
  int disconnected = 0;
};
// The transport functions are plain pointers without room for a context, so the scripted ones find
// their link here. The fixture sets it before a test and clears it afterwards.
ScriptedLink* g_link = nullptr;

// Returns 1 with the last piece of a request and 0 with an earlier one; 0 together with zero bytes
// means that the client closed. A request of 10000 bytes read 4096 at a time comes as 4096, 4096
// and 1808, and only the third call returns 1.
int32_t ScriptedReceive(IpcNetHandle, void* buffer, uint32_t size, uint32_t* received) {
  std::lock_guard<std::mutex> guard(g_link->mutex);
  *received = 0;
  if (g_link->incoming.empty()) return 0;  // the client closed
  Bytes& front = g_link->incoming.front();
  const size_t left = front.size() - g_link->offset;
  const size_t n = std::min<size_t>(left, size);
  std::memcpy(buffer, front.data() + g_link->offset, n);
  *received = uint32_t(n);
  g_link->offset += n;
  if (g_link->offset == front.size()) {
    g_link->incoming.pop_front();
    g_link->offset = 0;
    return 1;
  }
  return 0;
}
int32_t ScriptedSend(IpcNetHandle, const void* bytes, uint32_t length) {
  std::lock_guard<std::mutex> guard(g_link->mutex);
  // A failed send records nothing, so sent holds just the replies that a client would have
  // received.
  if (g_link->failSend) return 0;
  g_link->sent.emplace_back(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
  return 1;
}
IpcNetHandle ScriptedDisconnect(IpcNetHandle h) {
  ++g_link->disconnected;
  return h;
}
void ScriptedDestroy(IpcNetHandle) { ++g_link->destroyed; }

class ConnectionLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_link = &link;
    GetExclusiveOwnership().Reset();
    api.receive = &ScriptedReceive;
    api.send = &ScriptedSend;
    api.disconnect = &ScriptedDisconnect;
    api.destroyHandle = &ScriptedDestroy;
    context.database = db.db.db.get();
    context.eventLog = &log;
    context.transport = &api;
  }
  // The threads are locals of the tests and are gone by now, so their closing calls still found
  // the link.
  void TearDown() override { g_link = nullptr; }
  std::unique_ptr<IpcCommandThread> MakeThread() {
    auto t = std::make_unique<IpcCommandThread>(kHandle, nullptr, context);
    t->SetCommands(&TestTable());
    return t;
  }

  // Not null, so that the thread counts as connected. The scripted functions ignore the value.
  const IpcNetHandle kHandle = reinterpret_cast<IpcNetHandle>(uintptr_t(0x2000));
  ServerDatabase db;
  EventLog log;
  ScriptedLink link;
  IpcTransportApi api;
  ServerContext context;
};

TEST_F(ConnectionLoopTest, LongRequestGrowsTheBufferWhichIsKept) {
  Bytes big = RequestBuilder().Message(kEcho).U32(0xABCD).Done();
  // The padding belongs to the request but not to a message: the count is 1, so the dispatcher
  // never looks at it.
  big.resize(10000, 0xEE);
  link.incoming.push_back(big);
  link.incoming.push_back(RequestBuilder().Message(kEcho).U32(2).Done());
  auto t = MakeThread();
  EXPECT_EQ(IpcCommandThreadTestPeer::RequestSize(*t), 4096u);
  EXPECT_EQ(t->Run(), 0u);  // on this thread: ends when the client has closed
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(U32At(link.sent[0], 13), 0xABCDu);
  EXPECT_EQ(U32At(link.sent[1], 13), 2u);
  // 10000 bytes need three blocks of 4096, that is 12288. The short second request does not shrink
  // the buffer.
  EXPECT_EQ(IpcCommandThreadTestPeer::RequestSize(*t), 12288u);
  EXPECT_EQ(db.Ocl(SystemRow::kOCLScan), 2);
  EXPECT_EQ(t->Connection(), nullptr);
  EXPECT_EQ(link.destroyed, 1);
}

TEST_F(ConnectionLoopTest, RequestBeyondTheCapIsDrainedAndRefused) {
  Bytes huge(IpcCommandThread::kMaxRequestSize + 100, 0);
  Bytes head = RequestBuilder().Message(kEcho).U32(1).Done();
  // The oversized request begins with a valid echo, so a server that dispatched the part that fits
  // would answer 1. The test expects the refusal instead, and the rest of the request read off so
  // that it is not taken for the next one.
  std::copy(head.begin(), head.end(), huge.begin());
  link.incoming.push_back(huge);
  link.incoming.push_back(RequestBuilder().Message(kEcho).U32(77).Done());
  auto t = MakeThread();
  t->Run();
  ASSERT_EQ(link.sent.size(), 2u);
  Bytes refused = kHeader;
  refused.insert(refused.end(), {0, 0, uint8_t(IpcStatus::kRequestTooLarge), 0});
  EXPECT_EQ(link.sent[0], refused);
  EXPECT_EQ(U32At(link.sent[1], 13), 77u) << "the next request is read from its start";
  EXPECT_EQ(IpcCommandThreadTestPeer::RequestSize(*t), IpcCommandThread::kMaxRequestSize);
}

TEST_F(ConnectionLoopTest, ClosingEndsTheLoopAndClearsOwnership) {
  link.incoming.push_back(RequestBuilder().Message(kOwn).Done());
  auto t = MakeThread();
  t->Run();
  ASSERT_EQ(link.sent.size(), 1u);
  // The connection became the owner through its request. Closing has to give that up, or no other
  // client could take the ownership after it.
  EXPECT_EQ(GetExclusiveOwnership().Snapshot().owner, nullptr);
  EXPECT_EQ(link.destroyed, 1);
  t.reset();
  EXPECT_EQ(link.destroyed, 1) << "closed once";
}

TEST_F(ConnectionLoopTest, SendFailureWritesStatusEightAndEndsTheLoop) {
  link.failSend = true;
  link.incoming.push_back(RequestBuilder().Message(kEcho).U32(1).Done());
  link.incoming.push_back(RequestBuilder().Message(kEcho).U32(2).Done());
  auto t = MakeThread();
  t->Run();
  // The reply is lost, so the failure can be seen only in the system variable. The loop then
  // closes the connection instead of taking further requests.
  EXPECT_EQ(db.Ocl(SystemRow::kOCLStatus), 8);
  EXPECT_EQ(link.incoming.size(), 1u) << "the second request was never read";
  EXPECT_EQ(link.destroyed, 1);
}

TEST_F(ConnectionLoopTest, ThrottlePausesOnlyWithTheSupervisionVariableAndNeverNegative) {
  for (int i = 0; i < 3; ++i) link.incoming.push_back(RequestBuilder().Message(kEcho).U32(i).Done());
  auto t = MakeThread();
  t->Run();
  EXPECT_EQ(t->Pauses(), 0u) << "no KovVantorRestartEnabled";

  // With the variable, a logic time above the scan time asks for no sleep.
  BoolVariable* enabled = new (1) BoolVariable();
  db.db->SetPerformanceSlot(kKovVantorRestartEnabled, enabled);
  // 20 - 100 is negative. Taken as an unsigned number of milliseconds it would become a sleep of
  // weeks, which the limit of five seconds below would catch.
  static_cast<DIntVariable*>(db.db->GetSystemVariableSlot(SystemRow::kScanTime))->SetValue(20);
  static_cast<DIntVariable*>(db.db->GetSystemVariableSlot(SystemRow::kLogicTime))->SetValue(100);
  for (int i = 0; i < 3; ++i) link.incoming.push_back(RequestBuilder().Message(kEcho).U32(i).Done());
  auto u = MakeThread();
  const auto start = std::chrono::steady_clock::now();
  u->Run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_GE(u->Pauses(), 1u);
  // The link collects the replies of both threads, three each.
  EXPECT_EQ(link.sent.size(), 6u);
  // The slot is emptied before the delete, so the database is not left with a pointer to a freed
  // variable.
  db.db->SetPerformanceSlot(kKovVantorRestartEnabled, nullptr);
  delete enabled;
}

// How long a new client waits for the answer to its first request, on the simulated clock, in the
// states a controller stands in. After one 20 s scan (a stalled driver call) that tripped the watchdog,
// the controller stands in MajorFault with #ScanTime 20000 and #LogicTime 0 for good: it does not scan,
// and nobody waits. While it scans, the pause is at most one target scan, however long the last scan
// took; a normal scan keeps its pause of half the time that logic leaves unused.
TEST_F(ConnectionLoopTest, ThrottlePauseIsAtMostOneTargetScanAndNoneWhileNotScanning) {
  platform::SimClock sim;
  sim.setTickCount(100000);
  // Installed before a thread runs, so that the loop's pauses are measured on the simulated clock
  // from the start.
  platform::setClock(&sim);
  BoolVariable* enabled = new (1) BoolVariable();
  db.db->SetPerformanceSlot(kKovVantorRestartEnabled, enabled);
  const auto set = [&](int32_t row, int32_t value) {
    static_cast<DIntVariable*>(db.db->GetSystemVariableSlot(row))->SetValue(value);
  };
  constexpr uint32_t kLimitMs = 200;
  struct Case {
    const char* what;
    uint32_t status;
    int32_t scanMs, logicMs, targetMs;
    uint32_t waitMs;
  };
  // In the third row half of 20000 ms would be 10000, and the target scan cuts it to 10. In the
  // last row (10 - 4) / 2 gives 3. The first two have the same long scan but a status that is not
  // running, so the answer comes at once.
  const Case cases[] = {
      {"MajorFault after a 20 s scan", 0x60101, 20000, 0, 10, 0},
      {"Stopped after a 20 s scan", 0x40000, 20000, 0, 10, 0},
      {"running, the last scan took 20 s", 0x70000, 20000, 0, 10, 10},
      {"running normally", 0x70000, 10, 4, 10, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set(SystemRow::kStatus, static_cast<int32_t>(c.status));
    set(SystemRow::kScanTime, c.scanMs);
    set(SystemRow::kLogicTime, c.logicMs);
    set(SystemRow::kTargetScan, c.targetMs);
    link.sent.clear();
    link.incoming.push_back(RequestBuilder().Message(kEcho).U32(5).Done());
    auto t = MakeThread();
    std::atomic<bool> ended{false};
    std::thread loop([&] {
      t->Run();
      ended = true;
    });
    const auto answered = [&] {
      std::lock_guard<std::mutex> guard(link.mutex);
      return !link.sent.empty();
    };
    // Time moves a millisecond at a time, and only while the loop sleeps on it.
    uint32_t waitedMs = 0;
    while (waitedMs <= kLimitMs) {
      // Waits in real time until the loop has answered, has ended or sleeps on the simulated
      // clock. Only the last case moves the clock, so waitedMs counts the pause exactly and does
      // not depend on the speed of the machine.
      ASSERT_TRUE(qztest::waitUntil([&] { return answered() || ended.load() || sim.sleepers() > 0; }, 10s));
      // Tested before the clock moves. An answer that came after the third millisecond must not
      // count a fourth.
      if (answered() || ended.load()) break;
      sim.advance(1ms);
      ++waitedMs;
    }
    EXPECT_TRUE(answered()) << "no answer within " << kLimitMs << " ms";
    EXPECT_EQ(waitedMs, c.waitMs);
    while (!ended.load()) sim.advance(1s);  // a loop still asleep is let go
    loop.join();
  }
  db.db->SetPerformanceSlot(kKovVantorRestartEnabled, nullptr);
  delete enabled;
  // Put back only after the loop's thread has been joined, because that thread may still use the
  // clock, which is a local of this test.
  platform::setClock(nullptr);
}

TEST_F(ConnectionLoopTest, ConnectionIsReportedWithItsPeer) {
  // No request is queued, so the loop ends at its first receive; the report has to come before
  // that.
  auto t = MakeThread();
  t->SetPeerText(u"tcp 10.0.0.9:40000");
  t->Run();
  EXPECT_NE(log.Text().find(u"IPC client connected from tcp 10.0.0.9:40000"), std::u16string::npos);
}

// ---- The real transport ---------------------------------------------------------------

// A server whose connection threads use the test handlers.
class TestServer : public IpcNetServer {
 public:
  using IpcNetServer::IpcNetServer;
  // The base class builds the thread as usual, and the test table is set before the server gets it
  // back, so no request meets the server's own handlers.
  std::unique_ptr<IpcCommandThread> CreateConnectionThread(IpcNetHandle connection) override {
    auto t = IpcNetServer::CreateConnectionThread(connection);
    t->SetCommands(&TestTable());
    return t;
  }
};

IpcConnectionSettings SettingsFor(uint32_t address) {
  // The words not set here stay zero. The address goes in the order that ipv4FromText gives; the
  // local channel passes 0.
  IpcConnectionSettings s{};
  s.words[0] = 28;
  s.words[2] = address;
  return s;
}

// An empty result means that the call failed. It cannot be mistaken for a reply, since even a
// request without messages is answered with 9 bytes.
Bytes Transact(IpcNetHandle h, const Bytes& request) {
  Bytes reply(70000);
  uint32_t received = 0;
  if (_IPCNetTransact(h, request.data(), uint32_t(request.size()), reply.data(), uint32_t(reply.size()),
                      &received) == 0)
    return {};
  reply.resize(received);
  return reply;
}

// A scratch panel, a database and a log for a server of the local channel through the IPC library.
struct LocalChannelSetup {
  qztest::TempPanel panel;
  ServerDatabase db;
  EventLog log;
  ServerContext context;
  // The library folder applies to the whole process, so the tests that change it set it back to
  // empty when their servers are gone.
  LocalChannelSetup() {
    GetExclusiveOwnership().Reset();
    GetIpcTransportApi().SetLibraryFolder(qztest::binDir());
    context.database = db.db.db.get();
    context.eventLog = &log;
  }
};

// A client of the local channel, once a server answers (20 s at most); null when none did.
IpcNetHandle CallLocal() {
  int32_t error = 1;
  IpcNetHandle client = nullptr;
  // The condition does the work: each try stores its result in client, so the successful handle is
  // still there after the wait. The server opens the channel on its own thread, and the first
  // tries may come too early.
  qztest::waitUntil(
      [&] { return (client = _IPCNetCall(u".", IPCNET_KIND_LOCAL, SettingsFor(0), &error)) != nullptr; }, 20s);
  return client;
}

TEST(ServerTransportTest, LocalChannelWithTheLibraryAsClient) {
  LocalChannelSetup setup;
  EventLog& log = setup.log;
  {
    TestServer server(IpcNetServer::kKindLocal, nullptr, setup.context);
    ASSERT_TRUE(GetIpcTransportApi().IsLoaded()) << GetIpcTransportApi().LastLoadError();
    ASSERT_TRUE(server.Start());

    IpcNetHandle client = CallLocal();
    ASSERT_NE(client, nullptr);
    // A request longer than the channel's chunks and the first receive buffer.
    RequestBuilder b;
    // The request has 7 + 3000 * 6 = 18007 bytes and its reply 9 + 3000 * 8 = 24009. The value in
    // the last echo proves that no piece was lost or swapped on the way.
    for (int i = 0; i < 3000; ++i) b.Message(kEcho).U32(uint32_t(i));
    Bytes reply = Transact(client, b.Done());
    ASSERT_EQ(reply.size(), 9u + 3000 * 8);
    EXPECT_EQ(U32At(reply, 9 + 2999 * 8 + 4), 2999u);
    reply = Transact(client, RequestBuilder().Message(kOwn).Done());
    ASSERT_EQ(reply.size(), 13u);
    EXPECT_NE(GetExclusiveOwnership().Snapshot().owner, nullptr);

    _IPCNetCloseConnection(client);
    _IPCNetDestroyHandle(client);
    // The server notices the closed client on its connection thread, so the ownership goes a
    // little later than the close call returns.
    EXPECT_TRUE(qztest::waitUntil([&] { return GetExclusiveOwnership().Snapshot().owner == nullptr; }, 20s))
        << "closing the client ends its loop and its ownership";
    EXPECT_NE(log.Text().find(u"IPC client connected from local channel"), std::u16string::npos);
  }  // the server stops (its listen is woken) and ends its connection threads
  EXPECT_FALSE(GetIpcTransportApi().IsLoaded()) << "the last server lets go of the library";
  GetIpcTransportApi().SetLibraryFolder({});
}

TEST(ServerTransportTest, MissingLibraryServesNothing) {
  qztest::TempPanel panel;
  GetIpcTransportApi().SetLibraryFolder(panel.root());  // no library there
  ServerContext context;
  {
    IpcNetServer server(IpcNetServer::kKindLocal, nullptr, context);
    EXPECT_FALSE(GetIpcTransportApi().IsLoaded());
    // Starting succeeds although there is no library; what is missing is anything to serve, so Run
    // finishes by itself and the state becomes finished without a stop request.
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(server.WaitUntilRunEnded(5000)) << "Run returns at once";
    EXPECT_EQ(server.GetState(), UTThread::kFinished);
  }
  GetIpcTransportApi().SetLibraryFolder({});
}

// Holds the local channel's connection point, as a controller does until it is killed (or a client
// that was connecting to it does), tells the test (args[0]) and waits to be killed.
QZ_CHILD_ROLE(server_local_point_holder) {
  IpcConnectionPoint point;
  if (!point.Create(kIpcConnectionPointName)) return 3;
  // The file is written only after the point has been created, so its existence tells the test
  // that the names are taken. The sleep has an end, so the process does not stay for good if
  // nobody kills it.
  std::ofstream(args.at(0)) << "1";
  std::this_thread::sleep_for(120s);
  return 0;
}

// A controller started while the names of the local channel are still held (a killed controller's
// leftovers, still open in a client or in the dying process) serves its local clients once they go.
TEST(ServerTransportTest, LocalChannelServesOnceTheLeftoversOfAKilledServerAreGone) {
  LocalChannelSetup setup;
  EventLog& log = setup.log;
  const std::string held = (setup.panel.root() / "point.held").string();
  qztest::Child holder = qztest::spawnRole("server_local_point_holder", {held});
  ASSERT_TRUE(qztest::waitUntil([&] { return std::filesystem::exists(held); }, 30s))
      << "holder exit code " << holder.wait(1s).value_or(-1);
  {
    TestServer server(IpcNetServer::kKindLocal, nullptr, setup.context);
    ASSERT_TRUE(server.Start());
    // The message must be in the log before the holder is killed. Otherwise the names could be
    // free before the server's first attempt, and its retry would go untested.
    ASSERT_TRUE(qztest::waitUntil(
        [&] { return log.Text().find(u"The local channel cannot be opened yet") != std::u16string::npos; }, 20s))
        << "the server found the names taken";
    holder.kill(SIGKILL);
    // The exit code of a killed child is 128 plus the signal number. Waiting for it makes sure the
    // process is gone before the client calls.
    ASSERT_EQ(holder.wait(10s), 128 + SIGKILL);

    IpcNetHandle client = CallLocal();
    ASSERT_NE(client, nullptr) << "the server took the connection point over";
    const Bytes reply = Transact(client, RequestBuilder().Message(kEcho).U32(7).Done());
    EXPECT_EQ(reply.size(), 9u + 8);
    _IPCNetCloseConnection(client);
    _IPCNetDestroyHandle(client);
    EXPECT_NE(log.Text().find(u"IPC client connected from local channel"), std::u16string::npos);
  }
  GetIpcTransportApi().SetLibraryFolder({});
}

// ---- TCP inside a private network -----------------------------------------------------

#define CHECK_OR_RETURN(cond, code)                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "failed: %s (line %d)\n", #cond, __LINE__);        \
      return code;                                                       \
    }                                                                    \
  } while (0)

// Gives 0 for a text that is not an address, so callers pass literals that are known to parse.
uint32_t Ipv4(const char* text) {
  uint32_t a = 0;
  platform::ipv4FromText(text, &a);
  return a;
}

// The Python peer takes requests and expected replies as hex text on its command line: the header
// byte ':' (0x3A) becomes "3a".
std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Changes the network of the whole process, so it is called in child processes and not in the test
// program. The two loopback addresses stand for two addresses of the machine.
bool EnterNamespace() {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.0.0.1/24", &error) ||
      !qztest::addLoopbackAddress("10.0.0.2/24", &error)) {
    fprintf(stderr, "private network: %s\n", error.c_str());
    return false;
  }
  return true;
}

// Each check returns a code of its own, so the exit code that the parent test shows names the step
// that failed.
QZ_CHILD_ROLE(server_tcp_peers) {
  if (!EnterNamespace()) return 2;
  ServerDatabase db;
  EventLog log;
  GetIpcTransportApi().SetLibraryFolder(qztest::binDir());
  ServerContext context;
  context.database = db.db.db.get();
  context.eventLog = &log;
  const uint32_t address = Ipv4("10.0.0.1");
  {
    TestServer server(IpcNetServer::kKindTcp, &address, context);
    CHECK_OR_RETURN(server.Start(), 3);

    // The Python peer, written from the protocol's description.
    const std::string client = (qztest::sourceDir() / "tools" / "ipcpeer" / "client.py").string();
    // Code 2 has no handler and ends the request, so the expected reply has a count of 3, status 0
    // and only the first echo, with 0x01020304 low byte first.
    const Bytes request = RequestBuilder().Message(kEcho).U32(0x01020304).Message(2).Message(kEcho).U32(5).Done();
    Bytes expected = kHeader;
    expected.insert(expected.end(), {3, 0, 0, 0, 47, 0, 0, 0, 4, 3, 2, 1});
    qztest::ProgramRun run = qztest::runProgram(
        "/usr/bin/python3",
        {client, "--host", "10.0.0.1", "--port", "12396", "--connect-retry", "10", "raw", Hex(request), "--expect",
         Hex(expected)},
        60s);
    if (run.code != 0) fprintf(stderr, "python peer: %d\n%s\n%s\n", run.code, run.out.c_str(), run.err.c_str());
    CHECK_OR_RETURN(run.code == 0, 4);
    // Count 0 from the peer.
    Bytes zero = kHeader;
    zero.insert(zero.end(), {0, 0, 0, 0});
    run = qztest::runProgram("/usr/bin/python3",
                             {client, "--host", "10.0.0.1", "--port", "12396", "raw",
                              Hex(RequestBuilder().Done()), "--expect", Hex(zero)},
                             60s);
    CHECK_OR_RETURN(run.code == 0, 5);

    // Two library clients: the first one's disconnect leaves the second served.
    int32_t error = 1;
    IpcNetHandle a = _IPCNetCall(nullptr, IPCNET_KIND_TCP, SettingsFor(address), &error);
    IpcNetHandle b = _IPCNetCall(nullptr, IPCNET_KIND_TCP, SettingsFor(address), &error);
    CHECK_OR_RETURN(a && b, 6);
    CHECK_OR_RETURN(Transact(a, RequestBuilder().Message(kOwn).Done()).size() == 13, 7);
    CHECK_OR_RETURN(Transact(b, RequestBuilder().Message(kEcho).U32(1).Done()).size() == 17, 8);
    CHECK_OR_RETURN(GetExclusiveOwnership().Snapshot().owner != nullptr, 9);
    _IPCNetCloseConnection(a);
    _IPCNetDestroyHandle(a);
    CHECK_OR_RETURN(qztest::waitUntil([&] { return GetExclusiveOwnership().Snapshot().owner == nullptr; }, 20s),
                    10);
    // The second client has its own thread on the server, so the end of the first one must neither
    // close it nor mix up its replies.
    Bytes reply = Transact(b, RequestBuilder().Message(kEcho).U32(99).Done());
    CHECK_OR_RETURN(reply.size() == 17 && U32At(reply, 13) == 99, 11);
    CHECK_OR_RETURN(log.Text().find(u"IPC client connected from tcp 10.0.0.1:") != std::u16string::npos, 12);
    // Stopping the server while a client is connected ends that client's thread too.
    server.Shutdown();
    // The second client is still open here. Shutdown has to end that client's thread too before it
    // returns, because both checks look without waiting.
    CHECK_OR_RETURN(server.GetState() == UTThread::kFinished, 13);
    CHECK_OR_RETURN(server.ConnectionCount() == 0, 14);
    _IPCNetCloseConnection(b);
    _IPCNetDestroyHandle(b);
  }
  return 0;
}

QZ_CHILD_ROLE(server_address_monitor) {
  if (!EnterNamespace()) return 2;
  GetIpcTransportApi().SetLibraryFolder(qztest::binDir());
  ServerContext context;
  const uint32_t a1 = Ipv4("10.0.0.1"), a2 = Ipv4("10.0.0.2");

  // The default source: every own address unless the setting narrows it.
  std::vector<uint32_t> found;
  CHECK_OR_RETURN(IpcAddressMonitor::ReadOwnAddresses(found), 3);
  CHECK_OR_RETURN(found == (std::vector<uint32_t>{a1, a2}), 4);
  platform::RegKey key;
  CHECK_OR_RETURN(key.create(platform::RegKey(platform::RegRoot::LocalMachine), kListenSettingKey) == 0, 5);
  CHECK_OR_RETURN(key.setString(kListenSettingValue, u"10.0.0.2, 127.0.0.1, 10.9.9.9") == 0, 6);
  CHECK_OR_RETURN(IpcAddressMonitor::ReadOwnAddresses(found), 7);
  CHECK_OR_RETURN(found == (std::vector<uint32_t>{a2, Ipv4("127.0.0.1")}), 8);
  CHECK_OR_RETURN(key.setString(kListenSettingValue, u"none") == 0, 9);
  // No address is a valid answer here and not a failure: the call returns true with an empty list.
  CHECK_OR_RETURN(IpcAddressMonitor::ReadOwnAddresses(found) && found.empty(), 10);
  key.deleteValue(kListenSettingValue);

  // Addresses that come and go, on a short cycle.
  std::mutex mutex;
  std::vector<uint32_t> addresses{a1, a2};
  // The monitor asks from its own thread while the test replaces the list, so both take the mutex.
  // The source hands out a copy.
  auto source = [&](std::vector<uint32_t>& out) {
    std::lock_guard<std::mutex> guard(mutex);
    out = addresses;
    return true;
  };
  {
    IpcAddressMonitor monitor(context, source, 50);
    CHECK_OR_RETURN(monitor.Start(), 11);
    CHECK_OR_RETURN(qztest::waitUntil([&] { return monitor.ServedAddresses().size() == 2; }, 10s), 12);
    int32_t error = 1;
    IpcNetHandle c = nullptr;
    CHECK_OR_RETURN(qztest::waitUntil([&] { return (c = _IPCNetCall(nullptr, IPCNET_KIND_TCP, SettingsFor(a2), &error)) != nullptr; }, 10s), 13);
    {
      std::lock_guard<std::mutex> guard(mutex);
      addresses = {a1};
    }
    CHECK_OR_RETURN(
        qztest::waitUntil([&] { return monitor.ServedAddresses() == std::vector<uint32_t>{a1}; }, 10s), 14);
    // The server of the vanished address ended its connection: the client's call fails.
    CHECK_OR_RETURN(Transact(c, RequestBuilder().Done()).empty(), 15);
    _IPCNetCloseConnection(c);
    _IPCNetDestroyHandle(c);
    // The remaining address is still served.
    IpcNetHandle d = _IPCNetCall(nullptr, IPCNET_KIND_TCP, SettingsFor(a1), &error);
    CHECK_OR_RETURN(d != nullptr, 16);
    CHECK_OR_RETURN(Transact(d, RequestBuilder().Done()).size() == 9, 17);
    _IPCNetCloseConnection(d);
    _IPCNetDestroyHandle(d);
    monitor.Shutdown();
    CHECK_OR_RETURN(monitor.GetState() == UTThread::kFinished, 18);
    CHECK_OR_RETURN(monitor.ServedAddresses().empty(), 19);
  }
  // Checked outside the block, after the monitor and the servers it made are gone, because the
  // library is unloaded with the last of them.
  CHECK_OR_RETURN(!GetIpcTransportApi().IsLoaded(), 20);
  return 0;
}

QZ_CHILD_ROLE(server_runtime_start_stop) {
  if (!EnterNamespace()) return 2;
  GetIpcTransportApi().SetLibraryFolder(qztest::binDir());
  {
    ControlApp app;
    CHECK_OR_RETURN(StartIpcServer(app), 3);
    // A second start is refused while the first server runs, and the running one stays as it was.
    CHECK_OR_RETURN(!StartIpcServer(app), 4);
    CHECK_OR_RETURN(IpcServerRunning(), 5);
    // The runtime's own no-operation over TCP from the Python peer ...
    const std::string client = (qztest::sourceDir() / "tools" / "ipcpeer" / "client.py").string();
    qztest::ProgramRun run = qztest::runProgram(
        "/usr/bin/python3", {client, "--host", "10.0.0.2", "--port", "12396", "--connect-retry", "20", "noop"}, 60s);
    if (run.code != 0) fprintf(stderr, "python peer: %d\n%s\n%s\n", run.code, run.out.c_str(), run.err.c_str());
    CHECK_OR_RETURN(run.code == 0 && run.out.find("status 0") != std::string::npos, 6);
    // ... and over the local channel from the library.
    int32_t error = 1;
    IpcNetHandle local = nullptr;
    CHECK_OR_RETURN(qztest::waitUntil([&] {
      return (local = _IPCNetCall(u".", IPCNET_KIND_LOCAL, SettingsFor(0), &error)) != nullptr;
    }, 20s), 7);
    Bytes reply = Transact(local, RequestBuilder().Message(47).Done());
    // The runtime's own table serves this code without an argument and answers with code and
    // status only, so the reply has 9 + 4 = 13 bytes where the test's echo handler would give 17.
    CHECK_OR_RETURN(reply.size() == 13 && U16At(reply, 9) == 47 && U16At(reply, 11) == 0, 8);
    _IPCNetCloseConnection(local);
    _IPCNetDestroyHandle(local);
    StopIpcServer();
    CHECK_OR_RETURN(!IpcServerRunning(), 9);
    CHECK_OR_RETURN(!GetIpcTransportApi().IsLoaded(), 10);
  }
  return 0;
}

TEST(ServerTcpTest, RuntimeStartsAndStopsItsServer) {
  std::string why;
  // A private network needs rights that not every machine grants, so the test is skipped there
  // with the reason and does not fail.
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  // Created before the child starts, so that the child can work in the scratch panel, and kept
  // until its exit code has been read.
  qztest::TempPanel panel;
  qztest::Child child = qztest::spawnRole("server_runtime_start_stop");
  EXPECT_EQ(child.wait(120s), 0);
}

TEST(ServerTcpTest, PythonPeerAndLibraryClientsOverTcp) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel panel;
  qztest::Child child = qztest::spawnRole("server_tcp_peers");
  EXPECT_EQ(child.wait(120s), 0);
}

TEST(ServerTcpTest, AddressMonitorFollowsTheAddressesAndTheSetting) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel panel;
  qztest::Child child = qztest::spawnRole("server_address_monitor");
  EXPECT_EQ(child.wait(120s), 0);
}

}  // namespace
}  // namespace control
