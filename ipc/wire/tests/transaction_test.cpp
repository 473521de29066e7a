// The transaction: packing into envelopes, exchanging them and handing out the replies.
#include <gtest/gtest.h>

#include <cstring>

#include "ipc/wire/ipc_client_connection.h"
#include "ipc/wire/ipc_transaction.h"
#include "ipc/wire/tests/fake_server.h"

namespace {

// A message that writes `writes` bytes (its code and a pattern) and reserves `budget`.
class SizedMessage : public IpcMessage {
 public:
  SizedMessage(uint16_t code, uint32_t budget, uint32_t writes) : IpcMessage(code, budget), writes_(writes) {}
  void WriteRequest(opstream& out) override {
    out.WriteU16(code_);
    for (uint32_t i = 2; i < writes_; ++i) out.WriteByte(static_cast<uint8_t>(i));
  }

 private:
  uint32_t writes_;
};

class TestConnection : public IpcClientConnection {
 public:
  explicit TestConnection(uint32_t kind, FakeTransport* transport) : IpcClientConnection(kind) {
    SetTransport(transport);
  }
  int32_t Reserved() override { return 0; }
};

// Answers every message of a request with its code and status 0.
Bytes echoAll(const Bytes& request) {
  ByteReader in(request, 5);
  uint16_t count = in.u16();
  std::vector<Bytes> replies;
  for (uint16_t i = 0; i < count; ++i) replies.push_back(ByteWriter().u16(47).u16(0).b);
  return replies.empty() ? replyEnvelope(0, 0, {}) : replyEnvelope(count, 0, replies);
}

TEST(Transaction, OneTenByteMessageMakesASeventeenByteEnvelope) {
  FakeTransport fake(echoAll);
  TestConnection connection(IPCNET_KIND_TCP, &fake);
  IpcTransaction t(IPCNET_KIND_TCP, 2048, false);
  t.AddMessage(new SizedMessage(47, 10, 10));
  ASSERT_EQ(t.Transact(&connection, 0), 1);
  ASSERT_EQ(fake.requests.size(), 1u);
  Bytes expected = {0x3A, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x2F, 0x00, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(fake.requests[0], expected);
  EXPECT_EQ(t.ParseReplies(), 1);
  // The first envelope is the connection's own buffer: nothing was allocated for it.
  EXPECT_EQ(t.RequestEnvelope(0), connection.RequestBuffer());
}

TEST(Transaction, BudgetsDecideTheEnvelopes) {
  FakeTransport fake(echoAll);
  TestConnection connection(IPCNET_KIND_TCP, &fake);
  IpcTransaction t(IPCNET_KIND_TCP, 2048, false);
  t.AddMessage(new SizedMessage(47, 40000, 10));
  t.AddMessage(new SizedMessage(47, 30000, 10));
  EXPECT_EQ(t.TotalRequestSize(), 4u);
  ASSERT_EQ(t.Transact(&connection, 0), 1);
  ASSERT_EQ(fake.requests.size(), 2u);
  for (const Bytes& r : fake.requests) {
    EXPECT_EQ(r.size(), 17u);
    EXPECT_EQ(r[5], 1);  // one message each
  }
  EXPECT_EQ(t.ParseReplies(), 1);
  // Unchanged, the transaction is sent again without packing; a new message packs again.
  EXPECT_TRUE(t.IsPacked());
  t.AddMessage(new SizedMessage(47, 4, 2));
  EXPECT_FALSE(t.IsPacked());
}

TEST(Transaction, AMessageThatCanNeverFitFailsAtOnce) {
  FakeTransport fake(echoAll);
  TestConnection connection(IPCNET_KIND_TCP, &fake);
  IpcTransaction t(IPCNET_KIND_TCP, 2048, false);
  t.AddMessage(new SizedMessage(4, 64000 - 1, 2));  // an empty envelope has room for 63998
  EXPECT_EQ(t.Transact(&connection, 0), 0);
  EXPECT_EQ(t.Status(), 7);
  EXPECT_EQ(t.EnvelopeCount(), 0);
  EXPECT_TRUE(fake.requests.empty());

  // A request longer than its budget goes into an envelope of its own, or fails when no envelope holds it.
  IpcTransaction u(0, 2048, true);
  u.AddMessage(new SizedMessage(47, 30000, 30000));
  u.AddMessage(new SizedMessage(12, 20, 40000));
  ASSERT_EQ(u.Pack(nullptr), 1);
  EXPECT_EQ(u.EnvelopeCount(), 2);
  EXPECT_EQ(u.RequestLength(1), 7u + 40000u);
  u.AddMessage(new SizedMessage(12, 20, 64000));
  EXPECT_EQ(u.Pack(nullptr), 0);
  EXPECT_EQ(u.Status(), 7);
}

TEST(Transaction, ReplyEnvelopeStatusAndCountAreChecked) {
  struct Case {
    Bytes reply;
    int32_t status;
  };
  const Case cases[] = {
      {replyEnvelope(0, 7, {}), 7},  // the envelope's status, before any message reads
      {replyEnvelope(2, 0, {ByteWriter().u16(47).u16(0).b, ByteWriter().u16(47).u16(0).b}), 4},
      {Bytes{0x3A, 1, 1, 0, 0, 3, 0}, 4},                         // too short to carry a status
      {replyEnvelope(3, 0, {ByteWriter().u16(47).u16(0).b}), 8},  // the count promises more than came
      {replyEnvelope(3, 0, {ByteWriter().u16(47).u16(0).b, ByteWriter().u16(46).u16(0).b}), 4},  // wrong echo
  };
  for (const Case& c : cases) {
    FakeTransport fake([&](const Bytes&) { return c.reply; });
    TestConnection connection(IPCNET_KIND_TCP, &fake);
    IpcTransaction t(IPCNET_KIND_TCP, 2048, false);
    for (int i = 0; i < 3; ++i) t.AddMessage(new IpcMessage(47));
    ASSERT_EQ(t.Transact(&connection, 0), 1);
    EXPECT_EQ(t.ParseReplies(), 0);
    EXPECT_EQ(t.Status(), c.status);
  }
}

TEST(Transaction, ShortReplyNeverReadsAnEarlierReply) {
  // The first call leaves a good reply in the connection's buffer; the second reply is cut short.
  int call = 0;
  FakeTransport fake([&](const Bytes&) {
    ++call;
    Bytes good = replyEnvelope(1, 0, {ByteWriter().u16(54).u16(0).u32(1234).b});
    if (call == 2) good.resize(9);
    return good;
  });
  TestConnection connection(IPCNET_KIND_TCP, &fake);
  uint32_t timeout = 0;
  EXPECT_EQ(connection.GetServerTimeout(&timeout), 0);
  EXPECT_EQ(timeout, 1234u);
  timeout = 0;
  EXPECT_EQ(connection.GetServerTimeout(&timeout), 8);
  EXPECT_EQ(timeout, 0u);
}

TEST(Transaction, LongReplyGrowsInDoublingSteps) {
  Bytes big = replyEnvelope(1, 0, {ByteWriter().u16(4).u16(0).u32(100000 - 17).b});
  big.resize(100000, 0xAB);
  FakeTransport fake([&](const Bytes&) { return big; });
  TestConnection connection(IPCNET_KIND_TCP, &fake);
  uint32_t length = 0;
  std::vector<uint8_t> buffer(60000);
  EXPECT_EQ(connection.GetForceList(buffer.data(), static_cast<uint32_t>(buffer.size()), &length), 0);
  EXPECT_EQ(length, 100000u - 17u);
  EXPECT_EQ(buffer[0], 0xAB);
  // 64005 in the first exchange, then 2048, 4096, 8192, 16384 (66053 ... 94725), then the rest.
  EXPECT_EQ(fake.receives, 5);
  EXPECT_GE(connection.ReplyBufferSize(), 100000u);
  EXPECT_EQ(connection.ReplyBufferSize(), 64005u + 2048 + 4096 + 8192 + 16384 + 32768);
}

TEST(Transaction, ReplyGrowthHasACap) {
  // A peer that announces an endless reply: the exchange gives up at the cap with status 2, and the
  // connection refuses further calls instead of reading the rest as the next reply.
  FakeTransport fake([&](const Bytes&) {
    Bytes b = replyEnvelope(1, 0, {ByteWriter().u16(47).u16(0).b});
    b.resize(IpcTransaction::kMaxReplySize + 1000);
    return b;
  });
  TestConnection connection(IPCNET_KIND_TCP, &fake);
  EXPECT_EQ(connection.NoOperation(), 2);
  EXPECT_LE(connection.ReplyBufferSize(), IpcTransaction::kMaxReplySize);
  EXPECT_TRUE(connection.Broken());
  EXPECT_EQ(connection.NoOperation(), 8);
  EXPECT_EQ(fake.requests.size(), 1u);
}

TEST(Transaction, FailedExchangeFailsTheCallEvenWhenALaterEnvelopeSucceeds) {
  FakeTransport fake(echoAll);
  fake.dropReplyOf = {0};  // the first envelope's reply never comes
  TestConnection connection(IPCNET_KIND_TCP, &fake);
  IpcTransaction t(IPCNET_KIND_TCP, 2048, false);
  t.AddMessage(new SizedMessage(47, 40000, 10));
  t.AddMessage(new SizedMessage(47, 40000, 10));
  EXPECT_EQ(t.Transact(&connection, 0), 0);
  EXPECT_EQ(fake.requests.size(), 2u);  // the second envelope was still exchanged
  EXPECT_EQ(t.Status(), 8);
  EXPECT_TRUE(connection.Broken());
}

TEST(Transaction, SmallCarrierKindsSendWithoutTheStreamHeader) {
  Bytes seen;
  FakeTransport fake([&](const Bytes& r) {
    seen = r;
    Bytes reply = replyEnvelope(1, 0, {ByteWriter().u16(47).u16(0).b});
    return Bytes(reply.begin() + 5, reply.end());
  });
  TestConnection connection(3, &fake);
  EXPECT_EQ(connection.RequestBufferSize(), 3077u);
  EXPECT_EQ(connection.NoOperation(), 0);
  EXPECT_EQ(seen, (Bytes{0x01, 0x00, 0x2F, 0x00}));
  IpcTransaction t(3, 2048, false);
  t.AddMessage(new SizedMessage(47, 3072, 2));  // room for 3070 only
  EXPECT_EQ(t.Transact(&connection, 0), 0);
  EXPECT_EQ(t.Status(), 7);
}

TEST(Transaction, ListsFindTheirItemsByKey) {
  IpcTransaction list(0, 2048, true);
  int32_t value = 5;
  auto* w1 = new WriteVariableMessage(1, 10, 0, 0, 0, &value);
  auto* w2 = new WriteVariableMessage(1, 10, 0, 0xFF02, 3, &value);
  list.AddMessage(w1);
  list.AddMessage(w2);
  EXPECT_EQ(list.FindMessage(10, 0), w1);
  EXPECT_EQ(list.FindMessage(10, 0, 0xFF02, 3), w2);
  EXPECT_EQ(list.FindMessage(10, 0, 0xFF03, 3), nullptr);
  EXPECT_EQ(list.FindMessage(11, 0), nullptr);
  EXPECT_EQ(list.TotalRequestSize(), 40u);
  list.RemoveMessage(w1);
  EXPECT_EQ(list.TotalRequestSize(), 20u);
  EXPECT_EQ(list.MessageCount(), 1u);
}

}  // namespace
