// The _Ipc client API against the in-process fake server, through a test double of the transport.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "ipc/ipc_api.h"
#include "ipc/wire/ipc_client_connection.h"
#include "ipc/wire/ipc_transaction.h"
#include "ipc/wire/tests/fake_server.h"
#include "ipc/wire/ut_list.h"
#include "platform/kernel/kernel.h"
#include "platform/net/net.h"
#include "platform/testing/test_support.h"

namespace {

// Gives each test an open connection to a fake server with five variables. An API call packs a
// request, the FakeTransport hands it to the server's handler, and the reply comes back the same
// way, so tests can check the returned status, the recorded request bytes and the server's own
// data. Make is static and receives only the kind, so it reaches the running fixture through
// current_.
class Api : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before the connect call below, because that call runs Make, which dereferences
    // current_.
    current_ = this;
    IpcSetTransportFactory(&Api::Make);
    // The tests rely on these ids, types and values, and on variable 0 being the first entry.
    server.Add({.id = 0, .name = "Start", .type = 0, .word = 1});
    server.Add({.id = 1, .name = "Speed", .type = 1, .word = 1500});
    server.Add({.id = 2, .name = "Level", .type = 2, .real = 12.5});
    server.Add({.id = 3, .name = "Label", .type = 24, .text = "Pump running", .capacity = 80});
    server.Add({.id = 4, .name = "Counts", .type = 4, .count = 10, .word = 7});
    IpcConnectionSettings settings{};
    ASSERT_EQ(_IpcConnectEx(u"plc", &handle, IPCNET_KIND_TCP, settings), 0);
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    // A test that disconnects by itself has to set handle to null, or the connection would be
    // closed a second time here.
    if (handle != nullptr) {
      EXPECT_EQ(_IpcDisconnect(handle), 0);
    }
    // The factory is taken out before current_ is cleared, so Make cannot run without a fixture.
    IpcSetTransportFactory(nullptr);
    current_ = nullptr;
  }

  static IpcNetConnection* Make(uint32_t kind) {
    // A handler set by connectWith takes precedence; otherwise the connection talks to the
    // fixture's server.
    FakeTransport::Handler handler =
        current_->nextHandler ? current_->nextHandler : current_->server.Handler();
    auto* t = new FakeTransport(handler, static_cast<int32_t>(kind));
    // Set before the transport is returned, so that the connect call made on it can already fail.
    t->failCall = current_->failNextCall;
    current_->transport = t;
    current_->kinds.push_back(kind);
    return t;
  }

  // A further connection whose transport answers with `handler`.
  IpcClientConnection* connectWith(FakeTransport::Handler handler) {
    // Make consumes nextHandler during the connect call and also overwrites transport. Both are
    // put back afterwards, so later connections reach the server again and lastMessage keeps
    // looking at the main connection.
    nextHandler = std::move(handler);
    FakeTransport* keep = transport;
    IpcConnectionSettings settings{};
    IpcClientConnection* h = nullptr;
    EXPECT_EQ(_IpcConnectEx(u"other", &h, IPCNET_KIND_TCP, settings), 0);
    nextHandler = nullptr;
    transport = keep;
    return h;
  }

  // The last request envelope's first message, after the envelope header.
  Bytes lastMessage() const {
    const Bytes& r = transport->requests.back();
    // The envelope header takes 7 bytes, so index 0 of the result is the low byte of the command
    // code.
    return Bytes(r.begin() + 7, r.end());
  }

  // Answers the next request with these raw bytes as the reply of its single message.
  void answerRaw(uint16_t code, Bytes reply) {
    // The reply is captured by value because the handler runs after this function has returned. It
    // must hold the whole message, code echo and status included. Moving in.pos to the end
    // consumes the request, whose content plays no part in the answer.
    server.overrides[code] = [reply](ByteReader& in, ByteWriter& out) {
      in.pos = in.b.size();
      out.raw(reply);
      return true;
    };
  }

  FakeServer server;
  // The transport made last, except that connectWith restores the earlier one. The connection
  // destroys it on disconnect.
  FakeTransport* transport = nullptr;
  IpcClientConnection* handle = nullptr;
  // Stays in force for each new transport until the test clears it.
  bool failNextCall = false;
  // The kinds the API asked for, in order of creation; back() belongs to the newest connection.
  std::vector<uint32_t> kinds;
  FakeTransport::Handler nextHandler;

 private:
  static inline Api* current_ = nullptr;
};

// ---- Connections ----

TEST_F(Api, ConnectExRefusesUnknownKindsAndFailedCalls) {
  // A recognisable non-null value, so that an output left alone can be told from one set to null.
  // Kind 3 is refused with the output untouched, while the two failures further down clear it.
  IpcClientConnection* h = reinterpret_cast<IpcClientConnection*>(0x1);
  IpcConnectionSettings settings{};
  EXPECT_EQ(_IpcConnectEx(u"plc", &h, 3, settings), 1);
  EXPECT_EQ(h, reinterpret_cast<IpcClientConnection*>(0x1));  // untouched

  IpcSetTransportFactory([](uint32_t) -> IpcNetConnection* { return nullptr; });
  EXPECT_EQ(_IpcConnectEx(u"plc", &h, IPCNET_KIND_TCP, settings), 1);
  EXPECT_EQ(h, nullptr);
  // Make has to be installed again here, since failNextCall only takes effect through it.
  IpcSetTransportFactory(&Api::Make);
  failNextCall = true;
  h = reinterpret_cast<IpcClientConnection*>(0x1);
  EXPECT_EQ(_IpcConnectEx(u"plc", &h, IPCNET_KIND_TCP, settings), 1);
  EXPECT_EQ(h, nullptr);
  failNextCall = false;

  EXPECT_EQ(_IpcDisconnect(nullptr), 3);
  EXPECT_EQ(_IpcGetNetErrorCode(handle, 0, 0), 14);
}

TEST_F(Api, DisconnectClosesAndDestroysTheTransport) {
  bool destroyed = false;
  FakeTransport* t = transport;
  // The flag lives in the test, so it can still be read once the transport is gone.
  t->destroyed = &destroyed;
  EXPECT_EQ(_IpcSetTransactionTimeout(handle, 1234), 0);
  uint32_t ms = 0;
  EXPECT_EQ(_IpcGetTransactionTimeout(handle, &ms), 0);
  EXPECT_EQ(ms, 1234u);
  EXPECT_EQ(_IpcDisconnect(handle), 0);
  // Keeps TearDown from disconnecting the same connection again.
  handle = nullptr;
  EXPECT_TRUE(destroyed);
}

TEST_F(Api, ConnectChoosesLocalForThisPanelAndTcpOtherwise) {
  struct Case {
    std::u16string host;
    uint32_t kind;
    uint32_t word0;
    uint32_t word2;
    std::u16string passedHost;
  };
  char own[300] = {};
  // The array is zeroed and one byte is held back, so the name is terminated even if gethostname
  // fills all the room it is given.
  ASSERT_EQ(gethostname(own, sizeof own - 1), 0);
  std::u16string ownName(own, own + std::strlen(own));
  uint32_t loopback = 0;
  ASSERT_TRUE(platform::ipv4FromText("127.0.0.1", &loopback));
  std::vector<Case> cases = {
      {u".", IPCNET_KIND_LOCAL, 2, 0, u"(null)"},
      {ownName, IPCNET_KIND_LOCAL, 2, 0, u"(null)"},
      {u"127.0.0.1", IPCNET_KIND_TCP, 28, loopback, u"(null)"},
      {u"plc7.example", IPCNET_KIND_TCP, 28, 0, u"plc7.example"},
  };
  std::vector<uint32_t> own4 = platform::ownIpv4Addresses(false);
  // A machine may report no address of its own; the case is then left out rather than failed.
  if (!own4.empty()) {
    std::string text = platform::ipv4ToText(own4.front());
    cases.push_back({std::u16string(text.begin(), text.end()), IPCNET_KIND_LOCAL, 2, 0, u"(null)"});
  }
  for (const Case& c : cases) {
    IpcClientConnection* h = nullptr;
    // Make has pointed transport at the connection just opened, so the checks below look at its
    // settings and not at the fixture's.
    ASSERT_EQ(_IpcConnect(c.host.c_str(), &h), 0);
    EXPECT_EQ(kinds.back(), c.kind);
    EXPECT_EQ(transport->settings.words[0], c.word0);
    EXPECT_EQ(transport->settings.words[2], c.word2);
    EXPECT_EQ(transport->settings.words[6], 0u);
    EXPECT_EQ(transport->host, c.passedHost);
    EXPECT_EQ(_IpcDisconnect(h), 0);
  }
  IpcClientConnection* h = nullptr;
  // A null host is refused with 7, unlike the host ".", which selects the local kind.
  EXPECT_EQ(_IpcConnect(nullptr, &h), 7);
}

TEST_F(Api, CallsOnAConnectionWhosePeerWentAwayFail) {
  // The request is recorded but no reply arrives, which the call reports as 8.
  transport->dropReply = true;
  EXPECT_EQ(_IpcNoOperation(handle), 8);
  transport->dropReply = false;
  // The link may be out of step: the connection stays refused until the caller connects again.
  EXPECT_EQ(_IpcNoOperation(handle), 8);
  // One recorded request shows that the second call was refused without being sent, although the
  // transport would have answered by then.
  EXPECT_EQ(transport->requests.size(), 1u);
  EXPECT_EQ(_IpcDisconnect(handle), 0);
  handle = nullptr;
}

// ---- Variable detail, name, info and browse ----

TEST_F(Api, VariableDetailInfoAndName) {
  // Start values that no variable here has, so a field that was not written shows up in the
  // checks.
  uint16_t id = 99, type = 99, count = 99;
  EXPECT_EQ(_IpcGetVarDetail(handle, u"Speed", &id, &type, &count), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(count, 1);
  // This name asks for no variable: the id output carries the number of variables, here the five
  // from SetUp, and the other two outputs become 0.
  EXPECT_EQ(_IpcGetVarDetail(handle, u"#ControllerVarCount", &id, &type, &count), 0);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(count, 0);
  // Fresh marker values, to show that an unknown name leaves the outputs as they were.
  id = type = count = 77;
  EXPECT_EQ(_IpcGetVarDetail(handle, u"Nothing", &id, &type, &count), 9);
  EXPECT_EQ(id, 77);  // outputs keep their values
  EXPECT_EQ(_IpcGetVarDetail(handle, u"Speed", nullptr, &type, &count), 7);

  IpcVarDetail detail{.size = 12};
  EXPECT_EQ(_IpcGetVarDetailEx(handle, u"Counts", &detail), 0);
  EXPECT_EQ(detail.size, 12u);
  EXPECT_EQ(detail.variableId, 4);
  EXPECT_EQ(detail.typeCode, 4);
  EXPECT_EQ(detail.elementCount, 10);
  Bytes m = lastMessage();
  // Code 31 as two bytes, then the name's length as a u32: "Counts" has 6 characters.
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 6), (Bytes{31, 0, 6, 0, 0, 0}));
  // The message ends with the caller's record size, 12, as a u16.
  EXPECT_EQ(Bytes(m.end() - 2, m.end()), (Bytes{12, 0}));
  detail.size = 4000;  // larger than the record
  EXPECT_EQ(_IpcGetVarDetailEx(handle, u"Counts", &detail), 7);

  IpcVarInfo info{.size = 24};
  EXPECT_EQ(_IpcGetVarInfo(handle, u"Level", &info), 0);
  EXPECT_EQ(info.variableId, 2);
  EXPECT_EQ(info.elementType, 2);

  char name[16];
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(_IpcGetVarName(handle, 1, name, 5), 0);  // exactly the name's length: no terminator
  // The five letters fill the stated size, and the sixth byte still holds the 'x' from memset, so
  // nothing was written past it.
  EXPECT_EQ(std::string(name, 6), "Speedx");
  EXPECT_EQ(_IpcGetVarName(handle, 1, name, 6), 0);
  EXPECT_STREQ(name, "Speed");
  // One byte less than the name needs gives 19, while an id the server does not know gives 9.
  EXPECT_EQ(_IpcGetVarName(handle, 1, name, 4), 19);
  EXPECT_EQ(_IpcGetVarName(handle, 42, name, 16), 9);

  char text[8];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(_IpcGetInfoText(handle, text, sizeof text), 0);  // cut to the buffer
  // All 8 bytes are text with no terminator, so the result is compared by length and not as a C
  // string.
  EXPECT_EQ(std::string(text, 8), "\\Flash S");
  char whole[80];
  EXPECT_EQ(_IpcGetInfoText(handle, whole, sizeof whole), 0);
  EXPECT_EQ(std::string(whole), server.runFilePath);
}

TEST_F(Api, BrowsePagesThroughTheVariables) {
  // The fixture's variables are removed so that each id equals its place in the result.
  server.variables.clear();
  for (uint16_t i = 0; i < 120; ++i) server.Add({.id = i, .name = "V" + std::to_string(i), .type = 1});
  std::vector<IpcBrowseRecord> records(120);
  // An input as well as an output: it has to be non-zero on entry for any page to be requested, as
  // the second half of the test shows.
  uint16_t remaining = 1, returned = 0;
  EXPECT_EQ(_IpcBrowseVariables(handle, &remaining, &returned, records.data(), 120, 0), 0);
  EXPECT_EQ(returned, 120);
  EXPECT_EQ(remaining, 120);  // the first page's answer
  ASSERT_EQ(transport->requests.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Reading starts at byte 9, behind the 7-byte envelope header and the 2-byte code. The three
    // requests ask for 50, 50 and 20 records from starts 0, 50 and 100, each with the record size
    // 280.
    ByteReader r(transport->requests[i], 9);
    EXPECT_EQ(r.u16(), i < 2 ? 50 : 20);
    EXPECT_EQ(r.u16(), 50 * i);
    EXPECT_EQ(r.u16(), 280);
  }
  EXPECT_EQ(records[119].info.size, 280u);
  EXPECT_EQ(records[119].info.variableId, 119);
  EXPECT_STREQ(records[119].name, "V119");

  // With nothing remaining the call succeeds at once, sets returned to 0 and sends no request.
  remaining = 0;
  returned = 9;
  size_t sent = transport->requests.size();
  EXPECT_EQ(_IpcBrowseVariables(handle, &remaining, &returned, records.data(), 120, 0), 0);
  EXPECT_EQ(returned, 0);
  EXPECT_EQ(transport->requests.size(), sent);
}

TEST_F(Api, BrowseRefusesPagesLargerThanAsked) {
  // A page of three records for a request of two: nothing beyond the caller's array is written.
  ByteWriter reply;
  // Code 33 and status 0, then two counts of 3, although the caller has room for two records.
  reply.u16(33).u16(0).u16(3).u16(3);
  for (int i = 0; i < 3; ++i) {
    IpcBrowseRecord r{};
    r.info.size = 280;
    reply.raw(&r, sizeof r);
  }
  answerRaw(33, reply.b);
  std::vector<IpcBrowseRecord> records(2);
  uint16_t remaining = 1, returned = 0;
  EXPECT_EQ(_IpcBrowseVariables(handle, &remaining, &returned, records.data(), 2, 0), 4);
}

TEST_F(Api, CvdDumpInChunks) {
  server.cvd.resize(3000);
  // The pattern repeats every 256 bytes, and a chunk of 1344 is 5 * 256 + 64, so a chunk copied to
  // the wrong place would not match.
  for (size_t i = 0; i < server.cvd.size(); ++i) server.cvd[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> buffer(4000);
  uint32_t length = 0;
  EXPECT_EQ(_IpcGetCVD(handle, nullptr, buffer.data(), 4000, &length), 0);
  EXPECT_EQ(length, 3000u);
  EXPECT_TRUE(std::equal(server.cvd.begin(), server.cvd.end(), buffer.begin()));
  EXPECT_EQ(transport->requests.size(), 4u);  // 1344 + 1344 + 312 + the empty end
  // The first word of the request is 1 when the dump starts and 0 when it goes on; the second word
  // is the chunk size asked for.
  ByteReader first(transport->requests[0], 9);
  EXPECT_EQ(first.u16(), 1);
  EXPECT_EQ(first.u16(), 1344);
  ByteReader second(transport->requests[1], 9);
  EXPECT_EQ(second.u16(), 0);

  // One chunk of 1344 fits into 2000 bytes, but a second would need 2688, so the call ends with 19
  // and reports what it has.
  EXPECT_EQ(_IpcGetCVD(handle, nullptr, buffer.data(), 2000, &length), 19);
  EXPECT_EQ(length, 1344u);  // the data already copied

  // The stop event ends the dump with 18, but the length shows that one chunk was still copied
  // first.
  platform::Event stop = platform::Event::create(true, true);
  EXPECT_EQ(_IpcGetCVD(handle, &stop, buffer.data(), 4000, &length), 18);
  EXPECT_EQ(length, 1344u);

  // One byte more than the 1344 asked for is refused, although the caller's buffer would have had
  // room.
  answerRaw(26, ByteWriter().u16(26).u16(0).u16(1345).raw(Bytes(1345, 1)).b);
  EXPECT_EQ(_IpcGetCVD(handle, nullptr, buffer.data(), 4000, &length), 2);
}

// ---- Variable data and lists ----

TEST_F(Api, SetVarDataWritesTheValueByType) {
  int32_t word = -5;
  double real = 2.25;
  EXPECT_EQ(_IpcSetVarData(handle, 1, 1, 0, 0xFF02, 5, &word), 0);
  EXPECT_EQ(server.log.back(), "12 id=1 type=1 member=0 kind=65282 index=5 value=4294967291");
  EXPECT_EQ(_IpcSetVarData(handle, 2, 2, 0, 0, 0, &real), 0);
  EXPECT_EQ(server.Find(2)->real, 2.25);
  EXPECT_EQ(_IpcSetVarData(handle, 24, 3, 0, 0, 0, u"Stopped"), 0);
  EXPECT_EQ(server.Find(3)->text, "Stopped");
  // A Structure sends the five words and no value.
  EXPECT_EQ(_IpcSetVarData(handle, 32, 1, 0, 0, 0, nullptr), 8);  // the server stops without a status
  // Code 12, variable 1 and type 32, then member, kind and index as zeros; the message stops there
  // without a value.
  EXPECT_EQ(lastMessage(), (Bytes{12, 0, 1, 0, 32, 0, 0, 0, 0, 0, 0, 0}));
  // A null value is refused with 7 for a type that carries one.
  EXPECT_EQ(_IpcSetVarData(handle, 1, 1, 0, 0, 0, nullptr), 7);
}

TEST_F(Api, ReadVariableDecodesByTheCallersType) {
  uint32_t word = 0;
  EXPECT_EQ(_IpcReadVariable(handle, 1, 1, 0xFFFF, &word), 0);
  EXPECT_EQ(word, 1500u);
  double real = 0;
  EXPECT_EQ(_IpcReadVariable(handle, 2, 2, 0xFFFF, &real), 0);
  EXPECT_EQ(real, 12.5);
  char16_t text[255];
  // The filler makes the end visible: the 12 characters of the text are followed by an untouched
  // '#'.
  std::fill(std::begin(text), std::end(text), u'#');
  EXPECT_EQ(_IpcReadVariable(handle, 24, 3, 0xFFFF, text), 0);
  EXPECT_EQ(std::u16string(text, 13), u"Pump running#");  // no terminator
  // A DReal asked for a variable whose value is 4 bytes: 4.
  EXPECT_EQ(_IpcReadVariable(handle, 2, 1, 0xFFFF, &real), 4);
  // One character more than the 255 units of the caller's array gives 19.
  server.Find(3)->text = std::string(256, 'a');
  EXPECT_EQ(_IpcReadVariable(handle, 24, 3, 0xFFFF, text), 19);
  EXPECT_EQ(_IpcReadVariable(handle, 1, 1, 0, nullptr), 7);

  // A whole timer (16 bytes) keeps its first word.
  answerRaw(10, ByteWriter().u16(10).u16(0).u16(16).u32(11).u32(22).u32(33).u32(44).b);
  // Four words arrive for a type that keeps one, so 11 is stored and 22, 33 and 44 are dropped.
  EXPECT_EQ(_IpcReadVariable(handle, 6, 1, 0xFFFF, &word), 0);
  EXPECT_EQ(word, 11u);
}

TEST_F(Api, ReadListReadsEveryItemInOneExchange) {
  IpcTransaction* list = _IpcCreateList();
  ASSERT_NE(list, nullptr);
  uint32_t start = 0, speed = 0, counts = 0;
  double level = 0;
  char label[10];
  int32_t empty = -1;
  EXPECT_EQ(_IpcIsReadListEmpty(list, &empty), 0);
  // The output is 1 for a new list and turns to 0 once items are added.
  EXPECT_EQ(empty, 1);
  EXPECT_EQ(_IpcAddReadItem(list, 0, 0, 0, &start), 0);
  EXPECT_EQ(_IpcAddReadItem(list, 1, 1, 0, &speed), 0);
  EXPECT_EQ(_IpcAddReadItem(list, 2, 2, 0, &level), 0);
  EXPECT_EQ(_IpcAddReadItem(list, 4, 4, 3, &counts), 0);
  EXPECT_EQ(_IpcAddReadItemEx(list, 3, 24, 0, label, sizeof label), 0);
  // The plain call has no buffer size and refuses a text item; the Ex call is the one for text and
  // refuses the DReal item in the next line.
  EXPECT_EQ(_IpcAddReadItem(list, 3, 24, 0, label), 7);
  EXPECT_EQ(_IpcAddReadItemEx(list, 2, 2, 0, label, sizeof label), 7);
  // Asked of the same list, which now holds five read items, so the answer is not empty.
  EXPECT_EQ(_IpcIsWriteListEmpty(list, &empty), 0);
  EXPECT_EQ(empty, 0);

  // Longer than the 10-byte label, so the read has to cut it.
  server.Find(3)->text = std::string(30, 'T');
  ASSERT_EQ(_IpcReadList(handle, list), 0);
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(speed, 1500u);
  EXPECT_EQ(level, 12.5);
  EXPECT_EQ(counts, 7u);
  EXPECT_STREQ(label, "TTTTTTTTT");  // a 10-byte buffer: 9 characters and a zero
  ASSERT_EQ(transport->requests.size(), 1u);

  // The list keeps the addresses of the caller's variables, so a second read refreshes them in
  // place.
  server.Find(1)->word = 1600;
  ASSERT_EQ(_IpcReadList(handle, list), 0);
  EXPECT_EQ(speed, 1600u);
  EXPECT_EQ(transport->requests[0], transport->requests[1]);  // sent again without repacking

  // The first item refused by the server stops the parsing there.
  server.Find(1)->word = 1700;
  // Both server values are changed before the refused read, so a value taken from behind the
  // failing item would be noticed.
  server.Find(2)->real = 99;
  server.variables.erase(server.variables.begin());  // variable 0 is gone
  // Variable 0 is the first item and is refused with 7; speed and level keep the values of the
  // read before.
  EXPECT_EQ(_IpcReadList(handle, list), 7);
  EXPECT_EQ(speed, 1600u);
  EXPECT_EQ(level, 12.5);

  // Once the refused item is out of the list, the remaining ones are read again and deliver the
  // changed values.
  EXPECT_EQ(_IpcDeleteReadItem(list, 0, 0), 0);  // a word item has element index 0 and no other
  EXPECT_EQ(_IpcDeleteReadItem(list, 1, 1), 9);
  EXPECT_EQ(_IpcDeleteReadItem(nullptr, 1, 0), 7);
  ASSERT_EQ(_IpcReadList(handle, list), 0);
  EXPECT_EQ(speed, 1700u);
  EXPECT_EQ(level, 99.0);
  EXPECT_EQ(_IpcReadList(handle, nullptr), 7);
  _IpcDeleteList(list);
}

TEST_F(Api, ValueItemsKeepToTheirBuffers) {
  IpcTransaction* list = _IpcCreateList();
  // The guard sits directly behind the 4-byte value, so a write that runs over the item changes
  // it.
  struct {
    uint32_t value;
    uint32_t guard;
  } word{0, 0xCAFEF00D};
  ASSERT_EQ(_IpcAddReadItem(list, 1, 6, 0, &word.value), 0);
  // A 12-byte value for a 4-byte item: the item keeps 4 bytes and the list reads on in step.
  answerRaw(10, ByteWriter().u16(10).u16(0).u16(12).u32(5).u32(6).u32(7).b);
  // The reply carries 5, 6 and 7; only the first word may reach the item.
  EXPECT_EQ(_IpcReadList(handle, list), 0);
  EXPECT_EQ(word.value, 5u);
  EXPECT_EQ(word.guard, 0xCAFEF00Du);
  // A size beyond the reply: 8, and nothing copied.
  answerRaw(10, ByteWriter().u16(10).u16(0).u16(60000).u32(9).b);
  // The size word claims 60000 bytes where 4 follow. The value stays 5 from the read before, so
  // the 9 in the reply was not stored.
  EXPECT_EQ(_IpcReadList(handle, list), 8);
  EXPECT_EQ(word.value, 5u);
  _IpcDeleteList(list);
}

TEST_F(Api, WriteListSendsTheValuesOfTheMoment) {
  IpcTransaction* list = _IpcCreateList();
  uint32_t speed = 10;
  double level = 1.5;
  char16_t label[32] = u"Short";
  EXPECT_EQ(_IpcAddWriteItem(list, 1, 1, 0, 0, 0, &speed), 0);
  EXPECT_EQ(_IpcAddWriteItem(list, 2, 2, 0, 0, 0, &level), 0);
  EXPECT_EQ(_IpcAddWriteItem(list, 3, 24, 0, 0, 0, label), 0);
  EXPECT_EQ(_IpcAddWriteItem(list, 3, 32, 0, 0, 0, label), 7);
  ASSERT_EQ(_IpcWriteList(handle, list), 0);
  EXPECT_EQ(server.Find(1)->word, 10u);
  // The items hold addresses and not copies, so these changes go out with the next write without
  // touching the list.
  speed = 20;
  level = 3.0;
  std::u16string longer(31, u'L');
  // 31 units fill the array up to its last element, which is still the zero from the initialiser
  // and ends the text.
  std::copy(longer.begin(), longer.end(), label);
  ASSERT_EQ(_IpcWriteList(handle, list), 0);
  EXPECT_EQ(server.Find(1)->word, 20u);
  EXPECT_EQ(server.Find(2)->real, 3.0);
  EXPECT_EQ(server.Find(3)->text, std::string(31, 'L'));
  // The kind has to match as well: the item was added with kind 0, so 0xFF02 finds nothing and
  // answers 9.
  EXPECT_EQ(_IpcDeleteWriteItem(list, 1, 0, 0xFF02, 0), 9);
  EXPECT_EQ(_IpcDeleteWriteItem(list, 1, 0, 0, 0), 0);
  _IpcDeleteList(list);
}

TEST_F(Api, AddVariableAndProgramEdits) {
  // The server gets the block as it stands, directly behind the command code and, for labels and
  // subroutines, a leading word.
  const uint8_t block[] = {0x20, 0xFF, 2, 0, 0, 0, 0x21, 0xFF};
  EXPECT_EQ(_IpcAddVariable(handle, block, sizeof block), 0);
  EXPECT_EQ(lastMessage(), (Bytes{14, 0, 0x20, 0xFF, 2, 0, 0, 0, 0x21, 0xFF}));
  EXPECT_EQ(_IpcDeleteRung(handle, 12, 0xDEAD), 0);
  // Only the rung number 12 is sent, as a u32; the last argument, 0xDEAD, does not appear in the
  // message.
  EXPECT_EQ(lastMessage(), (Bytes{15, 0, 12, 0, 0, 0}));
  EXPECT_EQ(_IpcInsertRung(handle, block, 2), 0);
  EXPECT_EQ(lastMessage(), (Bytes{16, 0, 0x20, 0xFF}));
  EXPECT_EQ(_IpcReplaceRung(handle, block, 2), 0);
  EXPECT_EQ(_IpcInsertLabel(handle, 7, block, 2), 0);
  // Label number 7 goes out as a u16 in front of the block.
  EXPECT_EQ(lastMessage(), (Bytes{17, 0, 7, 0, 0x20, 0xFF}));
  EXPECT_EQ(_IpcInsertSubroutine(handle, 8, block, 2), 0);
  EXPECT_EQ(server.log.back(), "18 word=8 bytes=2");
  // A block that can never fit a request fails before anything is sent.
  std::vector<uint8_t> huge(64000);
  // The unchanged request count at the end shows that neither the oversized block nor the null
  // block was sent.
  size_t sent = transport->requests.size();
  EXPECT_EQ(_IpcAddVariable(handle, huge.data(), static_cast<uint32_t>(huge.size())), 7);
  EXPECT_EQ(_IpcInsertRung(handle, nullptr, 4), 7);
  EXPECT_EQ(transport->requests.size(), sent);
}

// ---- Notify lists ----

TEST_F(Api, NotifyListHoldsAtMost3554Items) {
  IpcNotifyList* list = _IpcCreateNotifyList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->growth, 100u);
  // One item more than the list accepts. With 18 bytes an item, adding the 3554th tests 3553 * 18
  // + 30 = 63984, which passes, and the next tests 64002, which does not.
  std::vector<IpcNotifyItem> items(3555);
  for (size_t i = 0; i < 3554; ++i) ASSERT_EQ(_IpcAddNotifyItem(list, &items[i]), 0);
  EXPECT_EQ(items[3553].listIndex, 3553);
  EXPECT_EQ(_IpcAddNotifyItem(list, &items[3554]), 27);
  EXPECT_EQ(list->count, kIpcNotifyListMaxItems);
  // The whole list registers in one request.
  for (auto& it : items) it.variableId = 1;
  EXPECT_EQ(_IpcRegisterNotifyList(handle, list), 0);
  // Envelope header, then code and item count with 6 bytes, then 18 bytes an item: 63985 bytes in
  // one request.
  EXPECT_EQ(transport->requests.back().size(), 7u + 6u + 3554u * 18u);
  _IpcDeleteNotifyList(list);
  // Deleting the list resets the index of the items still in it, so the items have to outlive the
  // list.
  EXPECT_EQ(items[0].listIndex, 0xFFFF);
}

TEST_F(Api, RemovingAnItemRenumbersTheOthers) {
  IpcNotifyList* list = _IpcCreateNotifyList();
  IpcNotifyItem a{}, b{}, c{}, stranger{};
  _IpcAddNotifyItem(list, &a);
  _IpcAddNotifyItem(list, &b);
  _IpcAddNotifyItem(list, &c);
  // Taking out the first item moves both others, so their indexes and the array have to change
  // together.
  EXPECT_EQ(_IpcRemoveNotifyItem(list, &a), 0);
  EXPECT_EQ(a.listIndex, 0xFFFF);
  EXPECT_EQ(b.listIndex, 0);
  EXPECT_EQ(c.listIndex, 1);
  EXPECT_EQ(list->items[0], &b);
  // An item that was never added is refused with 7.
  EXPECT_EQ(_IpcRemoveNotifyItem(list, &stranger), 7);
  _IpcDeleteNotifyList(list);
}

TEST_F(Api, NotificationsReportChangedValues) {
  uint32_t speed = 0;
  double level = 0;
  char16_t label[16];
  IpcNotifyItem items[3] = {
      {.variableId = 1, .typeCode = 1, .valueBuffer = &speed, .valueBufferSize = 4, .userWord1 = 5},
      {.variableId = 2, .typeCode = 2, .valueBuffer = &level, .valueBufferSize = 8},
      {.variableId = 3, .typeCode = 24, .valueBuffer = label, .valueBufferSize = 16},
  };
  // The deadband belongs to the DReal item alone; the other two keep the default.
  items[1].deadband = 0.5;
  IpcNotifyList* list = _IpcCreateNotifyList();
  for (auto& it : items) ASSERT_EQ(_IpcAddNotifyItem(list, &it), 0);
  // Longer than the 16 units of the label buffer, so the report has to be cut.
  server.Find(3)->text = std::string(40, 'S');
  ASSERT_EQ(_IpcRegisterNotifyList(handle, list), 0);
  EXPECT_EQ(list->listId, 1);
  Bytes m = lastMessage();
  ASSERT_EQ(m.size(), 6u + 3 * 18);
  // Code 35, then the item count 3 as a u32. The first item starts at byte 6 with its list index
  // 0, followed by the 5 from userWord1.
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 16), (Bytes{35, 0, 3, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0}));

  uint32_t count = 0;
  IpcNotifyItem** changed = nullptr;
  // The first check after registration reports all three items, since the caller has seen no value
  // yet.
  ASSERT_EQ(_IpcCheckNotifications(handle, list, &count, &changed), 0);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(changed[0], &items[0]);
  EXPECT_EQ(speed, 1500u);
  EXPECT_EQ(level, 12.5);
  EXPECT_EQ(std::u16string(label), std::u16string(15, u'S'));  // 16 units: 15 characters and a zero
  EXPECT_EQ(items[0].userWord1, 0);                            // replaced by the report word's low half

  // Set to null so that the check below proves the call supplies an array even when no item has
  // changed.
  changed = nullptr;
  ASSERT_EQ(_IpcCheckNotifications(handle, list, &count, &changed), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_NE(changed, nullptr);

  server.Find(1)->word = 1;
  ASSERT_EQ(_IpcCheckNotifications(handle, list, &count, &changed), 0);
  // Only the item whose server value was altered comes back, and its buffer is refreshed before
  // the call returns.
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(changed[0], &items[0]);
  EXPECT_EQ(speed, 1u);

  ASSERT_EQ(_IpcDeregisterNotifyList(handle, list), 0);
  // A list id of 0 means not registered, and a check on such a list answers 9.
  EXPECT_EQ(list->listId, 0);
  EXPECT_EQ(_IpcCheckNotifications(handle, list, &count, &changed), 9);
  _IpcDeleteNotifyList(list);
}

TEST_F(Api, HostileNotificationReportsAreRefused) {
  uint32_t value = 0;
  IpcNotifyItem items[2] = {{.variableId = 1, .typeCode = 1, .valueBuffer = &value, .valueBufferSize = 4},
                            {.variableId = 2, .typeCode = 32}};
  IpcNotifyList* list = _IpcCreateNotifyList();
  // Only the first item is added for now, so index 1 lies outside the list in the cases below.
  _IpcAddNotifyItem(list, &items[0]);
  ASSERT_EQ(_IpcRegisterNotifyList(handle, list), 0);
  struct Case {
    Bytes reply;
    int32_t status;
  };
  // Each reply starts with code 39, status 0 and a report count. Counts and indexes that do not
  // suit the list give 4, and a reply that ends too soon gives 8.
  const Case cases[] = {
      {ByteWriter().u16(39).u16(0).u32(2).b, 4},                              // more reports than items
      {ByteWriter().u16(39).u16(0).u32(1).u32(1).u32(0).u32(0).u32(9).b, 4},  // an item outside the list
      {ByteWriter().u16(39).u16(0).u32(1).u32(0).u32(0).b, 8},                // cut short
      {ByteWriter().u16(39).u16(0).u32(0xFFFFFFFF).b, 4},                     // an absurd count
  };
  for (const Case& c : cases) {
    answerRaw(39, c.reply);
    uint32_t count = 0;
    IpcNotifyItem** changed = nullptr;
    EXPECT_EQ(_IpcCheckNotifications(handle, list, &count, &changed), c.status);
    // A refused reply hands out no array, so the caller's pointer stays null.
    EXPECT_EQ(changed, nullptr);
  }
  // An item of an unsupported type cannot be decoded.
  _IpcAddNotifyItem(list, &items[1]);
  // Index 1 is inside the list by now, so the refusal comes from the item's type 32 and not from
  // its place.
  answerRaw(39, ByteWriter().u16(39).u16(0).u32(1).u32(1).u32(0).u32(0).b);
  uint32_t count = 0;
  IpcNotifyItem** changed = nullptr;
  EXPECT_EQ(_IpcCheckNotifications(handle, list, &count, &changed), 4);
  // Another command's reply answers another request: the connection is out of step, and the calls
  // after it fail without an exchange until it is made again.
  answerRaw(39, ByteWriter().u16(38).u16(0).u32(0).b);
  // The wrong code echo is answered with 4 once; from then on the connection itself refuses calls
  // with 8.
  EXPECT_EQ(_IpcCheckNotifications(handle, list, &count, &changed), 4);
  size_t exchanges = transport->requests.size();
  EXPECT_EQ(_IpcCheckNotifications(handle, list, &count, &changed), 8);
  EXPECT_EQ(_IpcNoOperation(handle), 8);
  // The count has not moved, so neither of the two calls was sent.
  EXPECT_EQ(transport->requests.size(), exchanges);
  _IpcDeleteNotifyList(list);
}

// Reports of every shape in one reply: values of odd sizes are kept as far as the buffer goes and the
// rest skipped, so that the report behind them is read in step; a report cut anywhere is short.
TEST_F(Api, NotificationReportsOfEveryShapeAreReadInStep) {
  uint32_t word = 0;
  double real = 0;
  uint8_t realHead[4] = {};
  char16_t text[8] = {};
  IpcNotifyItem items[5] = {
      {.variableId = 1, .typeCode = kIpcTypeDInt, .valueBuffer = &word, .valueBufferSize = 4},
      {.variableId = 2, .typeCode = kIpcTypeDReal, .valueBuffer = &real, .valueBufferSize = 8},
      {.variableId = 3, .typeCode = kIpcTypeDRealArray, .valueBuffer = realHead, .valueBufferSize = 4},
      {.variableId = 4, .typeCode = kIpcTypeBool},  // no value buffer
      {.variableId = 5, .typeCode = kIpcTypeString, .valueBuffer = text, .valueBufferSize = 8},
  };
  IpcNotifyList* list = _IpcCreateNotifyList();
  for (auto& it : items) ASSERT_EQ(_IpcAddNotifyItem(list, &it), 0);
  ASSERT_EQ(_IpcRegisterNotifyList(handle, list), 0);
  // The fixed start of a report: list index, report word and a third word left at 0. The value
  // follows in the form its type asks for.
  auto head = [](ByteWriter& w, uint32_t index, uint32_t reportWord) -> ByteWriter& {
    return w.u32(index).u32(reportWord).u32(0);
  };

  ByteWriter good;
  good.u16(39).u16(0).u32(5);
  head(good, 1, 0x10001).u32(12).f64(4.5).u32(0xEEEE);  // 8 kept, 4 skipped
  head(good, 4, 0).u32(40).text("ab");
  head(good, 2, 0).u32(8).f64(-1.0);  // 4 of the 8 bytes kept
  // An item without a value buffer still has its word in the reply; it must be consumed, or the
  // next report would be read 4 bytes too early.
  head(good, 3, 0).u32(1);
  head(good, 0, 0x70003).u32(99);
  answerRaw(39, good.b);
  uint32_t count = 0;
  IpcNotifyItem** changed = nullptr;
  ASSERT_EQ(_IpcCheckNotifications(handle, list, &count, &changed), 0);
  ASSERT_EQ(count, 5u);
  // The changed array follows the order of the reports and not that of the list.
  const int order[] = {1, 4, 2, 3, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(changed[i], &items[order[i]]) << i;
  EXPECT_EQ(real, 4.5);
  EXPECT_EQ(std::u16string(text), u"ab");
  const double minusOne = -1.0;
  EXPECT_EQ(std::memcmp(realHead, &minusOne, 4), 0);
  EXPECT_EQ(word, 99u);
  // Low halves of the report words: 0x70003 leaves 3 and 0x10001 leaves 1.
  EXPECT_EQ(items[0].userWord1, 3);
  EXPECT_EQ(items[1].userWord1, 1);

  struct Case {
    const char* what;
    Bytes reply;
    int32_t status;
  };
  ByteWriter dintCut, realCut, realSizePast, strangerAfterGood;
  // Two of the four value bytes are there.
  head(dintCut.u16(39).u16(0).u32(1), 0, 0).u16(5);
  // The reply ends inside the size word, which takes four bytes.
  head(realCut.u16(39).u16(0).u32(1), 1, 0).u16(8);
  // The size word says 8, but four bytes follow.
  head(realSizePast.u16(39).u16(0).u32(1), 1, 0).u32(8).u32(1);
  head(strangerAfterGood.u16(39).u16(0).u32(2), 0, 0).u32(7);
  // The list has five items with indexes 0 to 4, so 5 is the first index outside it. The report
  // before it is valid, and the call fails all the same.
  head(strangerAfterGood, 5, 0).u32(7);
  const Case cases[] = {
      {"a DInt report cut in its value", dintCut.b, 8},
      {"a DReal report cut in its size word", realCut.b, 8},
      {"a DReal size beyond the reply", realSizePast.b, 8},
      {"an item outside the list behind a good report", strangerAfterGood.b, 4},
  };
  for (const Case& c : cases) {
    answerRaw(39, c.reply);
    EXPECT_EQ(_IpcCheckNotifications(handle, list, &count, &changed), c.status) << c.what;
  }
  _IpcDeleteNotifyList(list);
}

TEST_F(Api, RegisteredItemsFollowTheServer) {
  uint32_t v1 = 0, v2 = 0;
  IpcNotifyItem a{.variableId = 1, .typeCode = 1, .valueBuffer = &v1, .valueBufferSize = 4};
  IpcNotifyItem b{.variableId = 0, .typeCode = 0, .valueBuffer = &v2, .valueBufferSize = 4};
  IpcNotifyList* list = _IpcCreateNotifyList();
  _IpcAddNotifyItem(list, &a);
  ASSERT_EQ(_IpcRegisterNotifyList(handle, list), 0);
  // The item is added on both sides: the server's list grows to two, and the message carries the
  // index the client list assigned.
  ASSERT_EQ(_IpcAddRegisteredNotifyItem(handle, list, &b), 0);
  EXPECT_EQ(server.lists[list->listId].size(), 2u);
  EXPECT_EQ(lastMessage()[4], 1);  // the new item's list index

  // Refused by the server: the client list is as it was.
  server.overrides[37] = [](ByteReader& in, ByteWriter& out) {
    in.pos = in.b.size();
    out.u16(37).u16(11);
    return true;
  };
  IpcNotifyItem c{.variableId = 1, .typeCode = 1};
  // The server's status 11 is passed on, and the item is taken out of the client list again, so
  // both sides still agree on two items.
  EXPECT_EQ(_IpcAddRegisteredNotifyItem(handle, list, &c), 11);
  EXPECT_EQ(list->count, 2u);
  EXPECT_EQ(c.listIndex, 0xFFFF);

  ASSERT_EQ(_IpcRemoveRegisteredNotifyItem(handle, list, &a), 0);
  // The remaining item moves to index 0, as with a plain removal.
  EXPECT_EQ(b.listIndex, 0);
  EXPECT_EQ(server.lists[list->listId].size(), 1u);
  // By now the item is in neither list, so a second removal is refused with 7.
  EXPECT_EQ(_IpcRemoveRegisteredNotifyItem(handle, list, &a), 7);
  _IpcDeleteNotifyList(list);
}

// ---- Forces ----

TEST_F(Api, Forces) {
  // Any choice is sent as one of two bare commands: here 2 gives code 5 and 0 gives code 6, with
  // no argument in the message.
  EXPECT_EQ(_IpcEnableForces(handle, 2), 0);
  EXPECT_EQ(lastMessage(), (Bytes{5, 0}));
  EXPECT_EQ(_IpcEnableForces(handle, 0), 0);
  EXPECT_EQ(lastMessage(), (Bytes{6, 0}));
  EXPECT_EQ(_IpcSetForce(handle, 0, 2, 1, 1), 0);
  // Variable 0, element 2 and the value 1. With the next-to-last argument 0 the call sends code 8
  // instead and leaves the value out.
  EXPECT_EQ(lastMessage(), (Bytes{7, 0, 0, 0, 2, 0, 1, 0}));
  EXPECT_EQ(_IpcSetForce(handle, 0, 2, 0, 1), 0);
  EXPECT_EQ(lastMessage(), (Bytes{8, 0, 0, 0, 2, 0}));
  EXPECT_EQ(_IpcSetForce(handle, 1, 0, 1, 1), 7);  // not a Bool
  EXPECT_EQ(_IpcSetForcebyName(handle, u"Start", 0, 1, 1), 0);
  // The name replaces the id: its length 5 as a u32, one byte a character, then the element and
  // the value.
  EXPECT_EQ(lastMessage(), (Bytes{57, 0, 5, 0, 0, 0, 'S', 't', 'a', 'r', 't', 0, 0, 1, 0}));
  EXPECT_EQ(_IpcSetForcebyName(handle, u"Start", 0, 0, 1), 0);
  EXPECT_EQ(lastMessage(), (Bytes{58, 0, 5, 0, 0, 0, 'S', 't', 'a', 'r', 't', 0, 0}));

  server.forceList.resize(40);
  for (size_t i = 0; i < 40; ++i) server.forceList[i] = static_cast<uint8_t>(i);
  uint8_t buffer[20] = {};
  uint32_t length = 0;
  EXPECT_EQ(_IpcGetForceList(handle, buffer, 16, &length), 0);
  // The length is that of the whole list, 40, although only 16 bytes were copied; buffer[16] shows
  // that the copy stopped there.
  EXPECT_EQ(length, 40u);
  EXPECT_EQ(buffer[15], 15);
  EXPECT_EQ(buffer[16], 0);
  // A null buffer of size 0 is a way to ask for the length alone.
  EXPECT_EQ(_IpcGetForceList(handle, nullptr, 0, &length), 0);
  EXPECT_EQ(length, 40u);
}

// ---- Run-file sections, file blocks and driver signatures ----

TEST_F(Api, RunFileSectionsAndBlocks) {
  Bytes section(600);
  for (size_t i = 0; i < section.size(); ++i) section[i] = static_cast<uint8_t>(i);
  server.sections[11] = section;
  uint8_t buffer[1000] = {};
  uint16_t length16 = 0;
  // Without a buffer the call only reports the section's size, so a caller can allocate and ask
  // again.
  EXPECT_EQ(_IpcGetRUNFileSection(handle, 11, nullptr, 0, &length16), 0);
  EXPECT_EQ(length16, 600);
  EXPECT_EQ(_IpcGetRUNFileSection(handle, 11, buffer, 100, &length16), 19);
  EXPECT_EQ(length16, 600);  // the caller learns the size
  EXPECT_EQ(_IpcGetRUNFileSection(handle, 11, buffer, 1000, &length16), 0);
  // The pattern wraps at 256, so the last byte is 599 - 512 = 87.
  EXPECT_EQ(buffer[599], static_cast<uint8_t>(599));
  EXPECT_EQ(_IpcGetRUNFileSection(handle, 12, buffer, 1000, &length16), 7);

  uint32_t length = 0;
  // From offset 100 the 600-byte section has 500 bytes left, and the first one copied has the
  // value 100.
  EXPECT_EQ(_IpcReadFileBlock(handle, 11, buffer, 100, 1000, &length), 0);
  EXPECT_EQ(length, 500u);  // the block's length
  EXPECT_EQ(buffer[0], 100);
  EXPECT_EQ(_IpcReadFileBlock(handle, 11, buffer, 0xFFFFFFFF, 1000, &length), 0);
  EXPECT_EQ(length, 600u);  // the whole section: its length
  EXPECT_EQ(_IpcReadFileBlock(handle, 11, nullptr, 0, 0, &length), 0);
  EXPECT_EQ(length, 600u);

  // A block longer than the caller's buffer is refused, nothing copied.
  answerRaw(53, ByteWriter().u16(53).u16(0).u32(600).u32(500).raw(Bytes(500, 0xEE)).b);
  // Cleared so that a single byte of the 0xEE reply would be noticed in the buffer.
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(_IpcReadFileBlock(handle, 11, buffer, 0, 100, &length), 19);
  EXPECT_EQ(buffer[0], 0);
}

TEST(DriverSignature, ReadsTagNameAndSuffix) {
  qztest::TempPanel panel;
  auto write = [&](const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the signature is read.
    std::ofstream(panel.root() / name, std::ios::binary) << bytes;
  };
  std::string tail(20, 'z');
  // 18 visible characters and 30 fillers make 48 bytes; the second file has the same length, and
  // the third is one byte shorter and refused.
  write("ok.sig", "DR:KDV00303,ABCDEF" + std::string(30, 'q'));
  write("nocomma.sig", "DR:" + std::string(25, 'N') + "SUFFIX" + std::string(14, 'q'));
  write("short.sig", std::string(47, 'x'));

  IpcDriverSignature sig{.size = 36};
  ASSERT_EQ(_IpcGetDriverSigFromFile(u"\\ok.sig", &sig), 0);
  EXPECT_EQ(std::string(sig.tag, 2), "DR");
  EXPECT_STREQ(sig.name, "KDV00303");
  EXPECT_EQ(std::string(sig.suffix, 6), "ABCDEF");

  ASSERT_EQ(_IpcGetDriverSigFromFile(u"\\nocomma.sig", &sig), 0);
  // The 25 letters in the file are cut to the 24 the field holds, and the suffix is still found
  // behind the 25th.
  EXPECT_EQ(std::string(sig.name, 24), std::string(24, 'N'));  // no terminator inside the field
  EXPECT_EQ(std::string(sig.suffix, 6), "SUFFIX");

  EXPECT_EQ(_IpcGetDriverSigFromFile(u"\\short.sig", &sig), 7);
  EXPECT_EQ(_IpcGetDriverSigFromFile(u"\\missing.sig", &sig), 7);
  // The record size has to be right too: with 32 in place of 36 the same valid file is refused.
  sig.size = 32;
  EXPECT_EQ(_IpcGetDriverSigFromFile(u"\\ok.sig", &sig), 7);
  EXPECT_EQ(_IpcGetDriverSigFromFile(u"\\ok.sig", nullptr), 7);
}

// ---- Controller commands and the HMI's commands ----

TEST_F(Api, ControllerCommands) {
  EXPECT_EQ(_IpcSetAttachMode(handle, 99, 2, 0), 0);
  // The mode 2 and the last argument 0 are sent; the second argument, 99, stays on the client
  // side.
  EXPECT_EQ(lastMessage(), (Bytes{1, 0, 2, 0, 0, 0}));
  server.exclusiveHeld = true;
  // While the fake server reports exclusive access as held, mode 3 is refused with 5, but mode 2
  // in the next call still succeeds.
  EXPECT_EQ(_IpcSetAttachMode(handle, 0, 3, 0), 5);
  EXPECT_EQ(_IpcSetAttachModeEx(handle, 0, 2, 1, 0x11223344), 0);
  // The u32 argument goes out with its low byte first: 0x11223344 becomes 44 33 22 11.
  EXPECT_EQ(lastMessage(), (Bytes{52, 0, 2, 0, 1, 0, 0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(_IpcSolverCmd(handle, 2, 1, 0), 0);
  EXPECT_EQ(lastMessage(), (Bytes{3, 0, 2, 0, 1, 0, 0, 0}));
  // A command of 11 is refused with 7.
  EXPECT_EQ(_IpcSolverCmd(handle, 11, 0, 0), 7);
  EXPECT_EQ(_IpcCheckControllerReady(handle), 0);
  EXPECT_EQ(_IpcNoOperation(handle), 0);
  EXPECT_EQ(lastMessage(), (Bytes{47, 0}));
  // Stored by the server and read back, so both directions are covered by one value.
  EXPECT_EQ(_IpcSetServerTimeout(handle, 45000), 0);
  uint32_t timeout = 0;
  EXPECT_EQ(_IpcGetServerTimeout(handle, &timeout), 0);
  EXPECT_EQ(timeout, 45000u);
  EXPECT_EQ(_IpcGetServerTimeout(handle, nullptr), 7);
}

TEST_F(Api, HmiCommands) {
  EXPECT_EQ(_IpcHmiTextCommand(handle, u"Screen", 3), 0);
  EXPECT_EQ(server.log.back(), "40 Screen 3");
  server.queryResult = 77;
  uint32_t result = 0;
  // The result comes back through the pointer, while the return value stays a plain status.
  EXPECT_EQ(_IpcHmiTextQuery(handle, u"Q", 1, &result, 2), 0);
  EXPECT_EQ(result, 77u);
  EXPECT_EQ(_IpcHmiWordCommand(handle, 9), 0);
  EXPECT_EQ(lastMessage(), (Bytes{42, 0, 9, 0, 0, 0}));

  // The script calls are the same commands: text and language, text, period, handle back and language,
  // the handle alone.
  EXPECT_EQ(IpcRunScript(handle, u"A := 1", 2), 0);
  EXPECT_EQ(server.log.back(), "40 A := 1 2");
  server.queryResult = 0x12345;
  uint32_t script = 0;
  // The script handle is the query result of the fake server, so no separate handle table is
  // involved.
  EXPECT_EQ(IpcAddScript(handle, u"B", 500, &script, 1), 0);
  EXPECT_EQ(script, 0x12345u);
  EXPECT_EQ(IpcAddScript(handle, u"B", 500, nullptr, 1), 7);
  EXPECT_EQ(IpcRemoveScript(handle, 0x12345), 0);
  // The handle 0x12345 travels as the bytes 45 23 01 00 under code 42, the same code as the word
  // command above.
  EXPECT_EQ(lastMessage(), (Bytes{42, 0, 0x45, 0x23, 0x01, 0}));
  // A null connection gives 3, as it does for _IpcDisconnect.
  EXPECT_EQ(IpcRunScript(nullptr, u"A", 0), 3);

  server.xmlReply = "<ok/>";
  // Exactly the 5 characters of the reply and a zero unit.
  char16_t reply[6];
  EXPECT_EQ(_IpcXmlRequest(handle, u"<get/>", reply, 6), 0);
  EXPECT_EQ(std::u16string(reply), u"<ok/>");
  EXPECT_EQ(_IpcXmlRequest(handle, u"<get/>", reply, 5), 19);  // no room for the zero unit
  EXPECT_EQ(_IpcXmlRequest(handle, u"<get/>", nullptr, 0), 7);

  IpcHmiBlock block{};
  block.bytes[0] = 1;
  EXPECT_EQ(_IpcHmiPutBlock(handle, &block), 0);
  // Two bytes of code, two more bytes, then the whole block of 1848 bytes.
  EXPECT_EQ(lastMessage().size(), 2u + 2u + 1848u);
}

TEST_F(Api, HmiPagedLists) {
  for (int i = 0; i < 100; ++i) server.hmiRecords.push_back(Bytes(864, static_cast<uint8_t>(i)));
  std::vector<IpcHmiRecord> records(100);
  uint16_t remaining = 1, returned = 0, third = 0;
  EXPECT_EQ(_IpcHmiRecordList(handle, &remaining, &returned, records.data(), 100, 0, &third), 0);
  // 100 records come in pages of 40, 40 and 20, and each start is the number already received.
  EXPECT_EQ(returned, 100);
  EXPECT_EQ(third, 7);
  EXPECT_EQ(records[99].bytes[0], 99);
  std::vector<std::string> pages(server.log.end() - 3, server.log.end());
  EXPECT_EQ(pages,
            (std::vector<std::string>{"49 page=40 start=0", "49 page=40 start=40", "49 page=20 start=80"}));

  for (int i = 0; i < 5; ++i) server.hmiBlocks.push_back(Bytes(1848, static_cast<uint8_t>(i)));
  std::vector<IpcHmiBlock> blocks(10);
  uint16_t total = 0;
  uint16_t next = 0;
  // The next output tells the call where to go on, so it stops once the five blocks are in,
  // although the array has room for ten.
  EXPECT_EQ(_IpcHmiBlockList(handle, &total, &returned, blocks.data(), 10, 0, &next), 0);
  EXPECT_EQ(total, 5);
  EXPECT_EQ(returned, 5);
  EXPECT_EQ(blocks[4].bytes[0], 4);
  // Without a next output the same start is asked again until the array is full.
  server.log.clear();
  EXPECT_EQ(_IpcHmiBlockList(handle, nullptr, &returned, blocks.data(), 10, 0, nullptr), 0);
  EXPECT_EQ(returned, 10);
  // The first answer fills 5 of the 10 places, and the second request asks for the other 5 from
  // start 0 again, so the same blocks arrive twice.
  EXPECT_EQ(server.log, (std::vector<std::string>{"51 page=10 start=0", "51 page=5 start=0"}));

  for (int i = 0; i < 60; ++i) server.hmiBrowse.push_back(Bytes(792, static_cast<uint8_t>(i)));
  std::vector<IpcHmiBrowseRecord> browse(60);
  IpcHmiName names[2] = {};
  uint16_t start = 0;
  remaining = 1;
  EXPECT_EQ(_IpcBrowseExtended(handle, &remaining, &returned, browse.data(), 60, 0, &start, 2, names), 0);
  EXPECT_EQ(returned, 60);
  // The start is both input and output: it begins at 0 and ends behind the last record read.
  EXPECT_EQ(start, 60);
  EXPECT_EQ(remaining, 60);
  EXPECT_EQ(browse[59].bytes[0], 59);
  // Ten bytes of code and words, then the two names of 260 bytes each.
  EXPECT_EQ(lastMessage().size(), 10u + 2 * 260);
}

TEST_F(Api, NamedRecordsFillTheCallersTable) {
  uint32_t needed = 0;
  UTNameTable table(4);
  // With a null fill argument the call only computes the storage, 5 * 280 = 1400 bytes, and leaves
  // the table empty.
  EXPECT_EQ(_IpcGetNamedRecords(handle, nullptr, &table, 1, &needed), 0);
  EXPECT_EQ(needed, 5u * 280u);
  int entries = 0;
  table.ForEach([&](char16_t*, void*) { ++entries; });
  EXPECT_EQ(entries, 0);

  // Five names need 6 buckets: a table of 4 is refused before anything is inserted.
  int fill = 1;
  EXPECT_EQ(_IpcGetNamedRecords(handle, &fill, &table, 1, &needed), 19);

  UTNameTable big(6);
  ASSERT_EQ(_IpcGetNamedRecords(handle, &fill, &big, 1, &needed), 0);
  EXPECT_EQ(big.BucketCount(), 6u);
  // The variable is called "Level", so this lookup also shows that the table ignores case.
  char16_t query[] = u"LEVEL";
  auto* info = static_cast<IpcVarInfo*>(big.Find(query));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->variableId, 2);
  // Releases the records and empties the table, so the lookup after it finds nothing.
  IpcFreeNamedRecords(&big);
  EXPECT_EQ(big.Find(query), nullptr);
}

// ---- A hostile or broken peer ----

TEST_F(Api, TruncatedAndForeignRepliesNeverOverrun) {
  // Each call's reply is cut at every length short of its whole size, and its code echo is changed: the
  // call answers a status and writes nothing outside the caller's storage (the sanitizer build checks).
  server.sections[3] = Bytes(40, 3);
  server.cvd = Bytes(100, 1);
  server.forceList = Bytes(24, 2);
  struct Call {
    const char* name;
    std::function<int32_t(IpcClientConnection*)> run;
  };
  uint16_t id, type, count, remaining, returned, length16;
  uint32_t length, word;
  double real;
  char name[32];
  char16_t text[256];
  IpcVarDetail detail{.size = 12};
  IpcVarInfo info{.size = 24};
  std::vector<IpcBrowseRecord> records(3);
  uint8_t buffer[64];
  std::vector<uint8_t> cvd(200);
  const Call calls[] = {
      {"detail", [&](auto* h) { return _IpcGetVarDetail(h, u"Speed", &id, &type, &count); }},
      {"detailEx", [&](auto* h) { return _IpcGetVarDetailEx(h, u"Speed", &detail); }},
      {"info", [&](auto* h) { return _IpcGetVarInfo(h, u"Speed", &info); }},
      {"name", [&](auto* h) { return _IpcGetVarName(h, 1, name, sizeof name); }},
      {"browse",
       [&](auto* h) {
         // The call overwrites this count, and 0 on entry would end it before anything is sent, so
         // it is set again for each run.
         remaining = 1;
         return _IpcBrowseVariables(h, &remaining, &returned, records.data(), 3, 0);
       }},
      {"readWord", [&](auto* h) { return _IpcReadVariable(h, 1, 1, 0xFFFF, &word); }},
      {"readReal", [&](auto* h) { return _IpcReadVariable(h, 2, 2, 0xFFFF, &real); }},
      {"readText", [&](auto* h) { return _IpcReadVariable(h, 24, 3, 0xFFFF, text); }},
      {"section", [&](auto* h) { return _IpcGetRUNFileSection(h, 3, buffer, sizeof buffer, &length16); }},
      {"block", [&](auto* h) { return _IpcReadFileBlock(h, 3, buffer, 0, sizeof buffer, &length); }},
      {"forces", [&](auto* h) { return _IpcGetForceList(h, buffer, 8, &length); }},
      {"cvd", [&](auto* h) { return _IpcGetCVD(h, nullptr, cvd.data(), cvd.size(), &length); }},
      {"timeout", [&](auto* h) { return _IpcGetServerTimeout(h, &length); }},
  };
  for (const Call& call : calls) {
    // Cleared so that front() is the first request of this call. Giving that request to the server
    // again yields the complete reply to cut.
    transport->requests.clear();
    ASSERT_EQ(call.run(handle), 0) << call.name;
    Bytes whole = server.Answer(transport->requests.front());
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      Bytes part(whole.begin(), whole.begin() + cut);
      // Each cut gets a connection of its own, because a failed exchange can leave a connection
      // refusing all later calls.
      IpcClientConnection* h = connectWith([part](const Bytes&) { return part; });
      int32_t status = call.run(h);
      // A cut reply may be seen as malformed, 4, or as too short, 8, depending on where it ends;
      // any other status is an error.
      EXPECT_TRUE(status == 4 || status == 8) << call.name << " cut at " << cut << ": " << status;
      EXPECT_EQ(_IpcDisconnect(h), 0);
    }
    Bytes foreign = whole;
    // Flipping one bit always gives a different code: 10, for example, becomes 74.
    foreign[9] ^= 0x40;  // the low byte of the first message's code echo
    IpcClientConnection* h = connectWith([foreign](const Bytes&) { return foreign; });
    EXPECT_EQ(call.run(h), 4) << call.name;
    EXPECT_EQ(_IpcDisconnect(h), 0);
  }
}

TEST_F(Api, AServerThatStopsEarlyLeavesTheRestUnread) {
  // The control runtime ends a request at a code it has no handler for; the reply keeps the count.
  IpcTransaction* list = _IpcCreateList();
  uint32_t a = 0, b = 0;
  _IpcAddReadItem(list, 1, 1, 0, &a);
  _IpcAddReadItem(list, 4, 4, 0, &b);
  // Stops the server within the request, so the reply ends before the second item's value.
  server.unhandled = {10};
  EXPECT_EQ(_IpcReadList(handle, list), 8);
  // The value received before the stop is kept even though the call as a whole fails with 8; the
  // second variable is not written.
  EXPECT_EQ(a, 1500u);
  EXPECT_EQ(b, 0u);
  _IpcDeleteList(list);

  // A status in the envelope is returned as the result of the call itself.
  server.envelopeStatus = 10;
  EXPECT_EQ(_IpcNoOperation(handle), 10);
}

}  // namespace
