// The queued datagram socket on real sockets of 127.0.0.1: exchanges with a plain Python UDP peer, the
// newest datagram of an exchange kept across the wrap of the request id, sends on a blocked socket, the
// end of the queue, and its answers to bad calls.
#include "iodrivers/wqpedit/queued_datagram_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/net.h"
#include "platform/net/socket.h"
#include "platform/testing/counting_new.h"
#include "platform/testing/test_support.h"

namespace wqp {
namespace qds_test {
namespace {

using namespace std::chrono_literals;
using platform::Ipv4Endpoint;
using platform::SocketHandle;

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// An EGD datagram: type 13, version 1, the request id, producer and exchange ids (little-endian), then
// `dataBytes` bytes of a pattern that starts at `seed`, after the rest of the 32-byte header.
std::vector<uint8_t> Datagram(uint16_t requestId, uint32_t producer, uint32_t exchange, size_t dataBytes,
                              uint8_t seed = 0) {
  std::vector<uint8_t> d(32 + dataBytes);
  d[0] = 13;
  d[1] = 1;
  d[2] = uint8_t(requestId);
  d[3] = uint8_t(requestId >> 8);
  for (int i = 0; i < 4; ++i) {
    d[4 + i] = uint8_t(producer >> (8 * i));
    d[8 + i] = uint8_t(exchange >> (8 * i));
  }
  for (size_t i = 32; i < d.size(); ++i) d[i] = uint8_t(seed + i);
  return d;
}

uint16_t RequestIdOf(const uint8_t* d) { return uint16_t(d[2] | d[3] << 8); }
uint32_t ExchangeOf(const uint8_t* d) { return uint32_t(d[8] | d[9] << 8 | d[10] << 16 | uint32_t(d[11]) << 24); }

// A datagram socket bound to a free port of 127.0.0.1, closed at the end unless taken.
struct Socket {
  SocketHandle handle = platform::kInvalidSocket;
  Ipv4Endpoint local;
  explicit Socket(uint32_t address = kLoopback) {
    handle = platform::openDatagramSocket();
    EXPECT_EQ(platform::bindIpv4(handle, Ipv4Endpoint{address, 0}), 0);
    EXPECT_TRUE(platform::localEndpoint(handle, &local));
  }
  ~Socket() {
    if (handle != platform::kInvalidSocket) platform::closeSocket(handle);
  }
  void Send(const std::vector<uint8_t>& d, Ipv4Endpoint to) const {
    int error = 0;
    ASSERT_EQ(platform::sendDatagram(handle, d.data(), d.size(), to, &error), int64_t(d.size())) << error;
  }
};

struct Taken {
  HRESULT result;
  std::vector<uint8_t> datagram;
  Ipv4Endpoint source;
  uint32_t error;
};

Taken Take(QueuedDatagramSocket& q, uint32_t capacity = 1464) {
  Taken t;
  std::vector<uint8_t> buffer(capacity + 1);
  uint32_t length = 0xFFFF;
  t.error = 0xFFFF;
  t.result = q.TakeReceived(buffer.data(), capacity, &length, &t.source, &t.error);
  t.datagram.assign(buffer.begin(), buffer.begin() + std::min(length, capacity));
  if (length > capacity) t.datagram.resize(length);
  return t;
}

// Waits until the worker has received `count` datagrams in all.
bool WaitReceived(const QueuedDatagramSocket& q, uint64_t count) {
  return qztest::waitUntil([&] { return q.DatagramsReceived() >= count; }, 20s);
}

TEST(QueuedDatagramSocket, WaitsHalfTheShortestPeriodAtMost100MsAndAtLeast1Ms) {
  struct Case {
    uint32_t consumed, produced, waitUs;
  };
  const Case cases[] = {{0, 0, 100000}, {40, 30, 15000}, {500, 500, 100000}, {0, 30, 15000},
                        {30, 0, 15000}, {250, 150, 75000}, {3, 0, 1000},
                        // never 0: the worker would never sleep
                        {1, 0, 1000}, {0, 1, 1000}, {1, 1, 1000}};
  for (const Case& c : cases) {
    QueuedDatagramSocket q(c.consumed, c.produced);
    EXPECT_TRUE(q.HasWorker());
    EXPECT_EQ(q.WaitTimeUs(), c.waitUs) << c.consumed << " " << c.produced;
  }
}

// With the shortest period, 1 ms, the idle worker still sleeps between its looks instead of spinning at
// the scan's priority: the process takes a small share of one core.
TEST(QueuedDatagramSocket, AnIdleWorkerWithA1MsPeriodSleeps) {
  auto cpuNs = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000000ll + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1000ll;
  };
  Socket receive;
  QueuedDatagramSocket q(1, 1);
  ASSERT_EQ(q.SetReceiveSocket(receive.handle), kSOk);
  const long long cpuBefore = cpuNs();
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(300ms);
  const long long wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                                wallBefore)
                               .count();
  EXPECT_LT(cpuNs() - cpuBefore, wallNs / 4);
}

// A thousand datagrams of three exchanges go to a Python peer through non-blocking send sockets, one
// outstanding per exchange as the exchange handler sends them, and every answer comes back in order.
TEST(QueuedDatagramSocket, ExchangesAThousandDatagramsWithAPythonPeer) {
  Socket receive;
  QueuedDatagramSocket q(40, 30);
  ASSERT_TRUE(q.HasWorker());
  ASSERT_EQ(q.SetReceiveSocket(receive.handle), kSOk);
  const auto script = qztest::sourceDir() / "iodrivers/wqpedit/tests/egd_answer_peer.py";
  qztest::Child peer = qztest::spawnProgram(qztest::findProgram("python3").string(),
                                            {"-B", script.string(), "127.0.0.1", std::to_string(receive.local.port)});
  ASSERT_GT(peer.pid(), 0);

  // The peer's "ready" tells its address.
  Taken ready;
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        ready = Take(q);
        return ready.result == kSOk;
      },
      20s));
  ASSERT_EQ(std::string(ready.datagram.begin(), ready.datagram.end()), "ready");
  const Ipv4Endpoint peerAddress = ready.source;
  EXPECT_EQ(peerAddress.address, kLoopback);

  constexpr int kExchanges = 3;
  constexpr int kTotal = 1000;
  std::array<Socket, kExchanges> send;
  std::array<std::atomic<int32_t>, kExchanges> status{};
  std::array<uint16_t, kExchanges> outstanding{};  // request id awaiting its answer, 0 for none
  std::array<uint16_t, kExchanges> nextId{};
  for (int e = 0; e < kExchanges; ++e) {
    ASSERT_EQ(platform::setNonBlocking(send[e].handle, true), 0);
    nextId[e] = 1;
  }
  int sent = 0, answered = 0, wrong = 0;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (answered < kTotal && std::chrono::steady_clock::now() < until) {
    for (int e = 0; e < kExchanges && sent < kTotal; ++e) {
      if (outstanding[e] != 0) continue;
      const std::vector<uint8_t> d = Datagram(nextId[e], 0x0A000001, 100 + e, 40 + 8 * e, uint8_t(sent));
      ASSERT_EQ(q.Enqueue(send[e].handle, &peerAddress, d.data(), uint32_t(d.size()), &status[e]), kSOk);
      outstanding[e] = nextId[e]++;
      ++sent;
    }
    Taken t = Take(q);
    if (t.result == kSFalse) {
      std::this_thread::sleep_for(50us);
      continue;
    }
    ASSERT_EQ(t.result, kSOk);
    ASSERT_EQ(t.error, 0u);
    ASSERT_GE(t.datagram.size(), 32u);
    const int e = int(ExchangeOf(t.datagram.data())) - 100;
    ASSERT_TRUE(e >= 0 && e < kExchanges);
    const uint16_t id = RequestIdOf(t.datagram.data());
    // The answer inverts the data of the datagram it answers.
    const std::vector<uint8_t> asked = Datagram(id, 0x0A000001, 100 + e, 40 + 8 * e, 0);
    if (id != outstanding[e] || t.datagram.size() != asked.size() || t.source != peerAddress) ++wrong;
    outstanding[e] = 0;
    ++answered;
  }
  EXPECT_EQ(sent, kTotal);
  EXPECT_EQ(answered, kTotal);
  EXPECT_EQ(wrong, 0);
  for (int e = 0; e < kExchanges; ++e) EXPECT_EQ(status[e].load(), kSendDone) << "exchange " << e;
  EXPECT_EQ(q.DatagramsReceived(), uint64_t(kTotal + 1));
  EXPECT_EQ(nextId[0] - 1 + nextId[1] - 1 + nextId[2] - 1, kTotal);

  const std::vector<uint8_t> bye = {'b', 'y', 'e'};
  send[0].Send(bye, peerAddress);
  auto code = peer.wait(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

// The data of the answers are the inverted bytes of what was sent.
TEST(QueuedDatagramSocket, APeersAnswerCarriesTheInvertedData) {
  Socket receive, sender;
  QueuedDatagramSocket q(0, 0);
  ASSERT_EQ(q.SetReceiveSocket(receive.handle), kSOk);
  const auto script = qztest::sourceDir() / "iodrivers/wqpedit/tests/egd_answer_peer.py";
  qztest::Child peer = qztest::spawnProgram(qztest::findProgram("python3").string(),
                                            {"-B", script.string(), "127.0.0.1", std::to_string(receive.local.port)});
  Taken ready;
  ASSERT_TRUE(qztest::waitUntil([&] { return (ready = Take(q)).result == kSOk; }, 20s));
  const std::vector<uint8_t> d = Datagram(77, 5, 6, 1400, 9);
  std::atomic<int32_t> status{0};
  ASSERT_EQ(q.Enqueue(sender.handle, &ready.source, d.data(), uint32_t(d.size()), &status), kSOk);
  Taken answer;
  ASSERT_TRUE(qztest::waitUntil([&] { return (answer = Take(q)).result == kSOk; }, 20s));
  ASSERT_EQ(answer.datagram.size(), 1432u);
  EXPECT_TRUE(std::equal(d.begin(), d.begin() + 12, answer.datagram.begin()));
  bool inverted = true;
  for (size_t i = 12; i < d.size(); ++i) inverted = inverted && answer.datagram[i] == uint8_t(~d[i]);
  EXPECT_TRUE(inverted);
  EXPECT_EQ(status.load(), kSendDone);
  sender.Send({'b', 'y', 'e'}, ready.source);
  EXPECT_EQ(peer.wait(20s), std::optional<int>(0));
}

// Two datagrams of one exchange arrive before the scan takes any: only the newer one stays, counted across
// the wrap of the request id. A datagram of another exchange after them shows both were handled.
TEST(QueuedDatagramSocket, KeepsTheNewerDatagramOfAnExchangeAcrossTheWrapOfTheRequestId) {
  struct Case {
    uint16_t first, second, kept;
  };
  const Case cases[] = {
      {7, 8, 8}, {8, 7, 8}, {65535, 1, 1}, {1, 65535, 1}, {65500, 20, 20}, {5, 5, 5}, {100, 100 + 32767, 32867},
      {100, 100 + 32768, 100},  // half the id space ahead counts as behind
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    Socket receive, sender;
    QueuedDatagramSocket q(0, 0);
    ASSERT_EQ(q.SetReceiveSocket(receive.handle), kSOk);
    sender.Send(Datagram(c.first, 1, 2, 8, 1), receive.local);
    sender.Send(Datagram(c.second, 1, 2, 8, 2), receive.local);
    sender.Send(Datagram(c.first, 1, 3, 8, 3), receive.local);  // another exchange
    ASSERT_TRUE(WaitReceived(q, 3));
    Taken t = Take(q);
    ASSERT_EQ(t.result, kSOk);
    EXPECT_EQ(ExchangeOf(t.datagram.data()), 2u);
    EXPECT_EQ(RequestIdOf(t.datagram.data()), c.kept);
    const uint8_t seed = c.kept == c.first ? 1 : 2;
    EXPECT_EQ(t.datagram, Datagram(c.kept, 1, 2, 8, seed));
    EXPECT_EQ(t.source, sender.local);
    t = Take(q);
    ASSERT_EQ(t.result, kSOk);
    EXPECT_EQ(ExchangeOf(t.datagram.data()), 3u);
    EXPECT_EQ(Take(q).result, kSFalse);
  }
}

// Datagrams of other producers, and datagrams too short to name an exchange, are kept apart.
TEST(QueuedDatagramSocket, OnlyDatagramsOfOneProducerAndExchangeReplaceEachOther) {
  Socket receive, sender;
  QueuedDatagramSocket q(0, 0);
  ASSERT_EQ(q.SetReceiveSocket(receive.handle), kSOk);
  sender.Send(Datagram(1, 1, 2, 0), receive.local);
  sender.Send(Datagram(2, 9, 2, 0), receive.local);  // another producer, same exchange id
  std::vector<uint8_t> shortOne = Datagram(3, 1, 2, 0);
  shortOne.resize(11);
  sender.Send(shortOne, receive.local);
  sender.Send(shortOne, receive.local);
  sender.Send(Datagram(4, 1, 2, 0), receive.local);  // replaces the first
  ASSERT_TRUE(WaitReceived(q, 5));
  std::vector<std::pair<size_t, uint16_t>> order;
  for (Taken t = Take(q); t.result == kSOk; t = Take(q)) order.emplace_back(t.datagram.size(), RequestIdOf(t.datagram.data()));
  EXPECT_EQ(order, (std::vector<std::pair<size_t, uint16_t>>{{32, 2}, {11, 3}, {11, 3}, {32, 4}}));
}

// Another host that sends the exchange under the producer's id: its datagrams (newer ids and all) take
// the place of none of the producer's, and the producer's newer datagram still replaces its older one.
TEST(QueuedDatagramSocket, ADatagramOfTheExchangeFromAnotherAddressNeverDisplacesTheProducers) {
  Socket receive, producer, other(htonl(0x7F000002u));
  QueuedDatagramSocket q(0, 0);
  ASSERT_EQ(q.SetReceiveSocket(receive.handle), kSOk);
  producer.Send(Datagram(5, 1, 2, 8, 1), receive.local);
  other.Send(Datagram(6, 1, 2, 8, 2), receive.local);      // newer than the producer's
  other.Send(Datagram(30000, 1, 2, 8, 3), receive.local);  // far ahead
  producer.Send(Datagram(6, 1, 2, 8, 4), receive.local);   // replaces the producer's 5
  other.Send(Datagram(4, 1, 2, 8, 5), receive.local);      // behind its own 30000: dropped
  ASSERT_TRUE(WaitReceived(q, 5));
  std::vector<std::pair<Ipv4Endpoint, uint16_t>> order;
  for (Taken t = Take(q); t.result == kSOk; t = Take(q)) order.emplace_back(t.source, RequestIdOf(t.datagram.data()));
  // A replacement goes to the end of the queue.
  EXPECT_EQ(order, (std::vector<std::pair<Ipv4Endpoint, uint16_t>>{{other.local, 30000}, {producer.local, 6}}));
}

TEST(QueuedDatagramSocket, ALongDatagramIsTakenCutTo1432Bytes) {
  Socket receive, sender;
  QueuedDatagramSocket q(0, 0);
  ASSERT_EQ(q.SetReceiveSocket(receive.handle), kSOk);
  const std::vector<uint8_t> big = Datagram(1, 1, 1, 2000);
  sender.Send(big, receive.local);
  ASSERT_TRUE(WaitReceived(q, 1));
  Taken t = Take(q);
  ASSERT_EQ(t.result, kSOk);
  EXPECT_EQ(t.error, 0u);
  ASSERT_EQ(t.datagram.size(), 1432u);
  EXPECT_TRUE(std::equal(t.datagram.begin(), t.datagram.end(), big.begin()));

  // A buffer too small for it: the length and source are told, the datagram is gone.
  sender.Send(Datagram(2, 1, 1, 100), receive.local);
  ASSERT_TRUE(WaitReceived(q, 2));
  std::vector<uint8_t> small(64);
  uint32_t length = 0, error = 7;
  Ipv4Endpoint source;
  EXPECT_EQ(q.TakeReceived(small.data(), 64, &length, &source, &error), kDispEBufferTooSmall);
  EXPECT_EQ(length, 132u);
  EXPECT_EQ(source, sender.local);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(Take(q).result, kSFalse);
}

// A socket without room to send: the first datagram of an exchange stays in flight, a second one of the
// same exchange is dropped, and the first goes out once there is room. Destroying the queue while one is
// still in flight gives it status 5. A datagram socket on this host never runs out of room (its datagrams
// leave its buffer at once), so a stream connection whose reader does not read stands in for it: it ends
// up full, and sends on it may also go out in parts.
TEST(QueuedDatagramSocket, ASecondDatagramBehindOneInFlightIsDroppedAndTheEndDropsTheRest) {
  const int listener = platform::listenTcp(kLoopback, 0, 1);
  ASSERT_GE(listener, 0);
  const int sender = platform::connectTcp(kLoopback, platform::localPort(listener), 10s);
  ASSERT_GE(sender, 0);
  const int reader = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(reader, 0);
  int small = 4096;
  ASSERT_EQ(::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_EQ(platform::setNonBlocking(sender, true), 0);
  ASSERT_EQ(platform::setNonBlocking(reader, true), 0);
  const Ipv4Endpoint ignored{kLoopback, 9};
  const std::vector<uint8_t> filler(1000, 0x55);
  auto fill = [&] {
    int error = 0;
    while (platform::sendDatagram(sender, filler.data(), filler.size(), ignored, &error) > 0) {
    }
    return error;
  };
  std::vector<uint8_t> drain(65536);
  auto drainAll = [&] {
    while (::recv(reader, drain.data(), drain.size(), 0) > 0) {
    }
  };
  ASSERT_EQ(fill(), platform::wsa::kWouldBlock);

  auto q = std::make_unique<QueuedDatagramSocket>(0, 0);
  std::atomic<int32_t> first{0}, second{0};
  const std::vector<uint8_t> a = Datagram(10, 1, 2, 1400);
  const std::vector<uint8_t> b = Datagram(11, 1, 2, 1400);
  ASSERT_EQ(q->Enqueue(sender, &ignored, a.data(), uint32_t(a.size()), &first), kSOk);
  ASSERT_TRUE(qztest::waitUntil([&] { return first.load() == kSendInFlight; }, 20s)) << first.load();
  ASSERT_EQ(q->Enqueue(sender, &ignored, b.data(), uint32_t(b.size()), &second), kSOk);
  ASSERT_TRUE(qztest::waitUntil([&] { return second.load() == kSendDropped; }, 20s)) << second.load();
  EXPECT_EQ(first.load(), kSendInFlight);

  // Room again: the one in flight goes out, whole.
  ASSERT_TRUE(qztest::waitUntil(
      [&] {
        drainAll();
        return first.load() == kSendDone;
      },
      20s))
      << first.load();

  // Full again, one in flight, then the end.
  drainAll();
  ASSERT_EQ(fill(), platform::wsa::kWouldBlock);
  ASSERT_EQ(q->Enqueue(sender, &ignored, a.data(), uint32_t(a.size()), &first), kSOk);
  ASSERT_TRUE(qztest::waitUntil([&] { return first.load() == kSendInFlight; }, 20s)) << first.load();
  q.reset();
  EXPECT_EQ(first.load(), kSendShutdown);
  ::close(reader);
  ::close(sender);
  ::close(listener);
}

// Once its items have been made, a steady flow of datagrams both ways allocates nothing, on the scan's
// side or the worker's.
TEST(QueuedDatagramSocket, ASteadyFlowAllocatesNothing) {
  Socket receive, sender;
  QueuedDatagramSocket q(10, 10);
  ASSERT_EQ(q.SetReceiveSocket(receive.handle), kSOk);
  std::atomic<int32_t> status{0};
  std::vector<std::vector<uint8_t>> datagrams;
  for (uint16_t id = 1; id <= 205; ++id) datagrams.push_back(Datagram(id, 1, 2, 200));
  std::vector<uint8_t> buffer(1464);
  auto roundTrip = [&](const std::vector<uint8_t>& d) {
    if (q.Enqueue(sender.handle, &receive.local, d.data(), uint32_t(d.size()), &status) != kSOk) return false;
    uint32_t length = 0, error = 0;
    Ipv4Endpoint source;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (q.TakeReceived(buffer.data(), uint32_t(buffer.size()), &length, &source, &error) != kSOk) {
      if (std::chrono::steady_clock::now() > until) return false;
    }
    return length == d.size() && RequestIdOf(buffer.data()) == RequestIdOf(d.data());
  };
  for (size_t i = 0; i < 5; ++i) ASSERT_TRUE(roundTrip(datagrams[i]));
  const uint64_t before = qztest::OperatorNewCount();
  int ok = 0;
  for (size_t i = 5; i < datagrams.size(); ++i) ok += roundTrip(datagrams[i]);
  const uint64_t allocations = qztest::OperatorNewCount() - before;
  EXPECT_EQ(ok, 200);
  EXPECT_EQ(allocations, 0u);
}

TEST(QueuedDatagramSocket, BadCallsAndAnEmptyQueue) {
  QueuedDatagramSocket q(0, 0);
  std::atomic<int32_t> status{0};
  const uint8_t d[12] = {};
  const Ipv4Endpoint to{kLoopback, 9};
  EXPECT_EQ(q.Enqueue(3, nullptr, d, 12, &status), kEInvalidArg);
  EXPECT_EQ(q.Enqueue(3, &to, nullptr, 12, &status), kEInvalidArg);
  EXPECT_EQ(q.Enqueue(3, &to, d, 12, nullptr), kEInvalidArg);
  EXPECT_EQ(status.load(), 0);

  uint8_t buffer[16];
  uint32_t length = 99, error = 99;
  Ipv4Endpoint source;
  EXPECT_EQ(q.TakeReceived(nullptr, 16, &length, &source, &error), kEInvalidArg);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(length, 99u);
  error = 99;
  EXPECT_EQ(q.TakeReceived(buffer, 16, nullptr, &source, &error), kEInvalidArg);
  EXPECT_EQ(q.TakeReceived(buffer, 16, &length, nullptr, &error), kEInvalidArg);
  EXPECT_EQ(q.TakeReceived(buffer, 16, &length, &source, nullptr), kEInvalidArg);
  EXPECT_EQ(q.TakeReceived(buffer, 16, &length, &source, &error), kSFalse);
  EXPECT_EQ(length, 0u);
}

// A receive socket that is no socket: the failed wait reaches the scan as an error item (10038), with no
// datagram. A receive socket left to close is closed by the worker, and its successor received from.
TEST(QueuedDatagramSocket, AFailedWaitIsQueuedAsAnErrorAndTheReceiveSocketCanBeSwapped) {
  QueuedDatagramSocket q(20, 0);
  const SocketHandle closed = platform::openDatagramSocket();
  platform::closeSocket(closed);
  ASSERT_EQ(q.SetReceiveSocket(closed), kSOk);
  Taken t;
  ASSERT_TRUE(qztest::waitUntil([&] { return (t = Take(q)).result == kSOk; }, 20s));
  EXPECT_EQ(t.error, uint32_t(platform::wsa::kNotSocket));
  EXPECT_TRUE(t.datagram.empty());
  ASSERT_EQ(q.SetReceiveSocket(platform::kInvalidSocket), kSOk);
  // A socket left to close is closed at the end of the worker's cycle: after two of them, a whole cycle ran
  // without the bad socket, and the errors it left can be taken.
  for (int round = 0; round < 2; ++round) {
    const SocketHandle spare = platform::openDatagramSocket();
    ASSERT_GE(spare, 0);
    q.SetSocketToClose(spare);
    ASSERT_TRUE(qztest::waitUntil([&] { return q.SocketToClose() == platform::kInvalidSocket; }, 20s));
    EXPECT_EQ(::fcntl(spare, F_GETFD), -1);
  }
  while ((t = Take(q)).result == kSOk) EXPECT_EQ(t.error, uint32_t(platform::wsa::kNotSocket));

  // The exchange handler's swap of the receive socket: the old one detached and left to the worker to
  // close, a new one attached and received from.
  Socket sender;
  const SocketHandle old = platform::openDatagramSocket();
  ASSERT_GE(old, 0);
  ASSERT_EQ(platform::bindIpv4(old, Ipv4Endpoint{kLoopback, 0}), 0);
  ASSERT_EQ(q.SetReceiveSocket(old), kSOk);
  Ipv4Endpoint oldLocal;
  ASSERT_TRUE(platform::localEndpoint(old, &oldLocal));
  sender.Send(Datagram(1, 1, 1, 4), oldLocal);
  ASSERT_TRUE(WaitReceived(q, 1));
  ASSERT_EQ(q.SetReceiveSocket(platform::kInvalidSocket), kSOk);
  q.SetSocketToClose(old);
  ASSERT_TRUE(qztest::waitUntil([&] { return q.SocketToClose() == platform::kInvalidSocket; }, 20s));
  EXPECT_EQ(::fcntl(old, F_GETFD), -1);
  EXPECT_EQ(q.DatagramsReceived(), 1u);
  Socket renewed;
  ASSERT_EQ(q.SetReceiveSocket(renewed.handle), kSOk);
  sender.Send(Datagram(2, 1, 1, 4), renewed.local);
  ASSERT_TRUE(WaitReceived(q, 2));
  t = Take(q);
  ASSERT_EQ(t.result, kSOk);
  ASSERT_EQ(t.datagram.size(), 36u);
  EXPECT_EQ(RequestIdOf(t.datagram.data()), 2);  // replaced the one from the old socket
  EXPECT_EQ(Take(q).result, kSFalse);
  ASSERT_EQ(q.SetReceiveSocket(platform::kInvalidSocket), kSOk);
}

}  // namespace
}  // namespace qds_test
}  // namespace wqp
