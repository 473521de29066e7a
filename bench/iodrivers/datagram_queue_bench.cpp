// EGD datagrams through the queued datagram socket, next to a plain recvfrom loop on the same traffic.
//
// Each iteration sends a burst of three datagrams, one per exchange (132 bytes: the 32-byte header and 100
// data bytes, the send time in the first eight), from one socket of 127.0.0.1 to another, and takes all
// three: the plain loop with blocking recvfrom calls, the queue the way the scan takes them (TakeReceived,
// polled) while its worker receives them. "datagrams/s" counts the datagrams taken per second; "latency_us"
// is the mean time from a datagram's send to its take, so the difference of the two is what the worker and
// the queue add.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "bench/ratio_reporter.h"
#include "iodrivers/wqpedit/queued_datagram_socket.h"
#include "platform/net/socket.h"

namespace {

using platform::Ipv4Endpoint;
using platform::SocketHandle;

constexpr int kExchanges = 3;
constexpr size_t kDatagramBytes = 132;

uint64_t NowNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

struct Sockets {
  SocketHandle sender = platform::kInvalidSocket;
  SocketHandle receiver = platform::kInvalidSocket;
  Ipv4Endpoint to;
  bool ok = false;
  Sockets() {
    sender = platform::openDatagramSocket();
    receiver = platform::openDatagramSocket();
    ok = sender >= 0 && receiver >= 0 && platform::bindIpv4(receiver, {htonl(INADDR_LOOPBACK), 0}) == 0 &&
         platform::localEndpoint(receiver, &to) && platform::setReceiveBufferSize(receiver, 1 << 20) == 0;
  }
  ~Sockets() {
    platform::closeSocket(sender);
    platform::closeSocket(receiver);
  }
};

// The three datagrams of one burst, each with its request id and the send time.
class Traffic {
 public:
  Traffic() {
    for (int e = 0; e < kExchanges; ++e) {
      std::vector<uint8_t>& d = datagrams_[e];
      d.assign(kDatagramBytes, 0);
      d[0] = 13;
      d[1] = 1;
      d[4] = 1;
      d[8] = uint8_t(100 + e);
    }
  }
  bool SendBurst(const Sockets& s) {
    ++requestId_;
    for (std::vector<uint8_t>& d : datagrams_) {
      d[2] = uint8_t(requestId_);
      d[3] = uint8_t(requestId_ >> 8);
      const uint64_t now = NowNs();
      std::memcpy(d.data() + 32, &now, sizeof now);
      int error = 0;
      if (platform::sendDatagram(s.sender, d.data(), d.size(), s.to, &error) != int64_t(d.size())) return false;
    }
    return true;
  }
  static uint64_t SentAt(const uint8_t* d) {
    uint64_t at;
    std::memcpy(&at, d + 32, sizeof at);
    return at;
  }

 private:
  std::vector<uint8_t> datagrams_[kExchanges];
  uint16_t requestId_ = 0;
};

void Report(benchmark::State& state, uint64_t latencyNs, uint64_t taken) {
  state.counters["datagrams/s"] = benchmark::Counter(double(taken), benchmark::Counter::kIsRate);
  state.counters["latency_us"] = taken ? double(latencyNs) / double(taken) / 1000.0 : 0.0;
}

void BM_PlainRecvfrom(benchmark::State& state) {
  Sockets s;
  if (!s.ok) return state.SkipWithError("sockets");
  Traffic traffic;
  uint8_t buffer[wqp::kMaxEgdDatagram];
  uint64_t latency = 0, taken = 0;
  for (auto _ : state) {
    if (!traffic.SendBurst(s)) return state.SkipWithError("send");
    for (int i = 0; i < kExchanges; ++i) {
      const platform::ReceivedDatagram r = platform::receiveDatagram(s.receiver, buffer, sizeof buffer);
      if (r.bytes != int64_t(kDatagramBytes)) return state.SkipWithError("receive");
      latency += NowNs() - Traffic::SentAt(buffer);
      ++taken;
    }
  }
  Report(state, latency, taken);
}
BENCHMARK(BM_PlainRecvfrom)->UseRealTime();

void BM_QueuedDatagramSocket(benchmark::State& state) {
  Sockets s;
  if (!s.ok) return state.SkipWithError("sockets");
  wqp::QueuedDatagramSocket queue(0, 0);
  if (queue.SetReceiveSocket(s.receiver) != wqp::kSOk) return state.SkipWithError("no worker");
  Traffic traffic;
  uint8_t buffer[1464];
  uint64_t latency = 0, taken = 0;
  for (auto _ : state) {
    if (!traffic.SendBurst(s)) return state.SkipWithError("send");
    for (int got = 0; got < kExchanges;) {
      uint32_t length = 0, error = 0;
      Ipv4Endpoint source;
      const wqp::HRESULT r = queue.TakeReceived(buffer, sizeof buffer, &length, &source, &error);
      if (r == wqp::kSFalse) {
        // A scan would do other work here; the worker needs the lock now and then.
        std::this_thread::yield();
        continue;
      }
      if (r != wqp::kSOk || length != kDatagramBytes) return state.SkipWithError("take");
      latency += NowNs() - Traffic::SentAt(buffer);
      ++taken;
      ++got;
    }
  }
  queue.SetReceiveSocket(platform::kInvalidSocket);
  Report(state, latency, taken);
}
BENCHMARK(BM_QueuedDatagramSocket)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::InitializeRepeated(argc, argv, "0.2");
  bench::RatioFigure figure;
  figure.counter = "datagrams/s";
  figure.unit = "datagrams/s";
  bench::PairRatioReporter reporter({{"BM_QueuedDatagramSocket/real_time", "BM_PlainRecvfrom/real_time",
                                      "(datagrams taken per second, queue over plain loop)"}},
                                    bench::PairRatioReporter::Clock::kReal, figure);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
