// The Ethernet I/O driver's scan with 100 EGD nodes (100 consumed and 100 produced exchanges of 8 data
// bytes, all at 10 ms), next to a plain recvfrom loop taking the same datagrams in the same run.
//
// A peer thread sends one datagram per consumed exchange every 10 ms from the node's own loopback address
// (127.0.1.n), the send time in the first eight data bytes. Each iteration waits for the peer's next burst
// and 1 ms more (not timed) and then runs what a scan runs: the driver's ReadIO and WriteIO, each inside the plug-in
// guard as the driver host calls them; the baseline drains its socket with non-blocking recvfrom calls.
// The figure is the scan thread's CPU time per iteration; "latency_us" is the mean time from the peer's
// send to the value in the node's input image (the baseline: to its recvfrom). The guard costs about
// 0.6-0.8 us per call of its own.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "bench/ratio_reporter.h"
#include "iodrivers/wqpedit/config_tree.h"
#include "iodrivers/wqpedit/egd_handler.h"
#include "iodrivers/wqpedit/egd_node.h"
#include "iodrivers/wqpedit/pumped_driver.h"
#include "platform/module/guard.h"
#include "platform/net/socket.h"

namespace {

constexpr int kNodes = 100;
constexpr uint32_t kDataBytes = 8;
constexpr auto kPeriod = std::chrono::milliseconds(10);

uint64_t NowNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

uint32_t NodeAddress(int n) { return htonl(0x7F000100u + uint32_t(n) + 1); }  // 127.0.1.(n + 1)

// Sends the consumed exchanges of all nodes every period, to `port` on 127.0.0.1, until stopped.
class Peer {
 public:
  explicit Peer(uint16_t port) {
    for (int n = 0; n < kNodes; ++n) {
      const platform::SocketHandle s = platform::openDatagramSocket();
      ok_ = ok_ && s >= 0 && platform::bindIpv4(s, {NodeAddress(n), 0}) == 0;
      sockets_.push_back(s);
    }
    thread_ = std::thread([this, port] { Run(port); });
  }
  ~Peer() {
    stop_ = true;
    thread_.join();
    for (platform::SocketHandle s : sockets_) platform::closeSocket(s);
  }
  bool ok() const { return ok_; }
  uint64_t bursts() const { return bursts_.load(); }

 private:
  void Run(uint16_t port) {
    uint8_t d[32 + kDataBytes] = {13, 1};
    uint16_t request = 0;
    auto due = std::chrono::steady_clock::now();
    while (!stop_) {
      request = request == 65535 ? 1 : uint16_t(request + 1);
      d[2] = uint8_t(request);
      d[3] = uint8_t(request >> 8);
      d[8] = 1;  // exchange 1
      for (int n = 0; n < kNodes; ++n) {
        const uint32_t producer = NodeAddress(n);
        std::memcpy(d + 4, &producer, 4);
        const uint64_t now = NowNs();
        std::memcpy(d + 32, &now, sizeof now);
        int error = 0;
        platform::sendDatagram(sockets_[size_t(n)], d, sizeof d, {htonl(INADDR_LOOPBACK), port}, &error);
      }
      ++bursts_;
      due += kPeriod;
      std::this_thread::sleep_until(due);
    }
  }
  std::vector<platform::SocketHandle> sockets_;
  bool ok_ = true;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bursts_{0};
  std::thread thread_;
};

// Not timed: waits for the peer's next burst and then 1 ms, as a scan that comes some time after the
// datagrams would.
void WaitForBurst(benchmark::State& state, const Peer& peer, uint64_t* last) {
  state.PauseTiming();
  while (peer.bursts() == *last) std::this_thread::sleep_for(std::chrono::microseconds(100));
  *last = peer.bursts();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  state.ResumeTiming();
}

void Report(benchmark::State& state, uint64_t latencyNs, uint64_t taken) {
  state.counters["latency_us"] = taken ? double(latencyNs) / double(taken) / 1000.0 : 0.0;
  state.counters["values/scan"] = state.iterations() ? double(taken) / double(state.iterations()) : 0.0;
}

// The configuration of 100 generic EGD devices, each with an input and an output slot of four 16-bit words.
wqp::RuntimeDriver* Configuration() {
  auto* root = new wqp::RuntimeDriver(7);
  for (int n = 0; n < kNodes; ++n) {
    wqp::NodeConfig c;
    c.nodeNumber = uint32_t(n + 1);
    c.family = wqp::kGeneric;
    c.protocol = wqp::kEgd;
    std::snprintf(c.ipAddress, sizeof c.ipAddress, "127.0.1.%d", n + 1);
    c.consumedExchangeId = 1;
    c.producedExchangeId = uint32_t(1000 + n);  // one own producer id for all: the exchange ids differ
    c.consumedPeriod = c.producedPeriod = 10;
    c.updateTimeout = 1000;
    auto* node = new wqp::RuntimeNode(c);
    for (int direction = 0; direction < 2; ++direction) {
      wqp::SlotConfig s;
      s.slotNumber = uint32_t(direction + 1);
      s.slotBytesAreInputs = direction == 0 ? 1 : 0;
      (direction == 0 ? s.inputWords : s.outputWords) = 4;
      s.parameterCount = 1;
      const uint16_t key = 1, width = 16;
      std::memcpy(s.outputLayout + 6, &key, 2);
      std::memcpy(s.outputLayout + 8, &width, 2);
      node->AddChild(new wqp::RuntimeSlot(s));
    }
    root->AddChild(node);
  }
  return root;
}

void BM_DriverScan(benchmark::State& state) {
  std::unique_ptr<wqp::RuntimeDriver> root(Configuration());
  wqp::PumpedDriver driver(*root);
  if (driver.Initialize() != 0) return state.SkipWithError("initialize");
  if (driver.StartScan() != 0) return state.SkipWithError("start (is UDP port 18246 taken?)");
  Peer peer(wqp::kEgdPort);
  if (!peer.ok()) return state.SkipWithError("peer sockets");
  std::vector<uint64_t> seen(kNodes, 0);
  uint64_t latency = 0, taken = 0;
  uint64_t last = 0;
  for (auto _ : state) {
    WaitForBurst(state, peer, &last);
    platform::guarded([&] { driver.ReadIO(); });
    const uint64_t read = NowNs();
    platform::guarded([&] { driver.WriteIO(); });
    state.PauseTiming();
    for (int n = 0; n < kNodes; ++n) {
      uint64_t sent = 0;
      std::memcpy(&sent, driver.egdNodes()[size_t(n)]->inputImage, sizeof sent);
      if (sent != 0 && sent != seen[size_t(n)]) {
        seen[size_t(n)] = sent;
        latency += read - sent;
        ++taken;
      }
    }
    state.ResumeTiming();
  }
  driver.StopScan();
  Report(state, latency, taken);
}
BENCHMARK(BM_DriverScan)->Unit(benchmark::kMicrosecond)->Iterations(150);

void BM_PlainRecvfrom(benchmark::State& state) {
  const platform::SocketHandle s = platform::openDatagramSocket();
  platform::Ipv4Endpoint local;
  if (s < 0 || platform::bindIpv4(s, {htonl(INADDR_LOOPBACK), 0}) != 0 || !platform::localEndpoint(s, &local) ||
      platform::setNonBlocking(s, true) != 0 || platform::setReceiveBufferSize(s, 1 << 20) != 0) {
    return state.SkipWithError("socket");
  }
  Peer peer(local.port);
  uint8_t buffer[wqp::kEgdReceiveBuffer];
  uint64_t latency = 0, taken = 0;
  uint64_t last = 0;
  for (auto _ : state) {
    WaitForBurst(state, peer, &last);
    for (;;) {
      const platform::ReceivedDatagram r = platform::receiveDatagram(s, buffer, sizeof buffer);
      if (r.bytes < 0) break;
      const uint64_t now = NowNs();
      uint64_t sent = 0;
      std::memcpy(&sent, buffer + 32, sizeof sent);
      latency += now - sent;
      ++taken;
    }
  }
  platform::closeSocket(s);
  Report(state, latency, taken);
}
BENCHMARK(BM_PlainRecvfrom)->Unit(benchmark::kMicrosecond)->Iterations(150);

}  // namespace

int main(int argc, char** argv) {
  bench::InitializeRepeated(argc, argv, "0.3", 5);
  bench::RatioFigure figure;
  figure.unit = "ns";
  bench::PairRatioReporter reporter({{"BM_DriverScan/iterations:150", "BM_PlainRecvfrom/iterations:150",
                                      "(scan-thread CPU per 10 ms scan: ReadIO + WriteIO with 100 + 100 exchanges, "
                                      "over recvfrom of the same 100 datagrams)"}},
                                    bench::PairRatioReporter::Clock::kCpu, figure);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
