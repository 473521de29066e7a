// One request to the HMI's request server over loopback: a client sends a frame and reads the reply frame
// through the server's listener, its session (the receive, the buffer growth of a frame beyond 13900
// bytes) and the dispatcher (a message of an unknown code: the 9-byte reply header). Baseline in the same
// run: a raw TCP ping-pong of the same sizes with a plain-socket server of a thread per connection that
// answers the same reply. Request payloads of 9 bytes (the header and one code), 1000 and 20000 bytes.
// The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "bench/bench_socket.h"
#include "bench/hmi/loopback_request_server.h"
#include "bench/ratio_reporter.h"
#include "hmi/requests/request_dispatcher.h"
#include "hmi/requests/request_server.h"

namespace {

// The request: ':', version 0x101, one message of the unknown code 26, padded to `size` bytes.
std::vector<uint8_t> Request(size_t size) {
  std::vector<uint8_t> r = {':', 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 26, 0};
  r.resize(std::max(size, r.size()), 0x5A);
  return r;
}

// The server's reply to it, framed: the header with count 0 and status 14.
const std::vector<uint8_t>& Reply() {
  static const std::vector<uint8_t> reply = [] {
    std::vector<uint8_t> header;
    hmi::WriteReplyHeader(header, 0, hmi::kRequestStatusUnknownCommand);
    return bench::framed(header);
  }();
  return reply;
}

class QuietHost : public hmi::IRequestServerHost {};

// The request server on a free loopback port, started once.
struct Server {
  QuietHost host;
  bench::LoopbackRequestServer server{host};
};
Server& TheServer() {
  static Server server;
  return server;
}

// Each iteration sends the framed request and reads the whole reply frame.
void RoundTrips(benchmark::State& state, uint16_t port) {
  const int fd = port ? bench::connectLoopback(port) : -1;
  if (fd < 0) {
    state.SkipWithError("no connection to the server");
    return;
  }
  const std::vector<uint8_t> frame = bench::framed(Request(static_cast<size_t>(state.range(0))));
  std::vector<uint8_t> reply(Reply().size());
  bool ok = true;
  for (auto _ : state) {
    ok = ok && bench::writeAll(fd, frame.data(), frame.size()) && bench::readAll(fd, reply.data(), reply.size());
  }
  ::close(fd);
  if (!ok || reply != Reply()) state.SkipWithError("a round trip failed or its reply differed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size() + reply.size()));
}

void BM_RequestServerRoundTrip(benchmark::State& state) { RoundTrips(state, TheServer().server.port); }
BENCHMARK(BM_RequestServerRoundTrip)->Arg(9)->Arg(1000)->Arg(20000)->UseRealTime();

void BM_RawTcpPingPong(benchmark::State& state) {
  static bench::FrameServer server([](const std::vector<uint8_t>&) { return &Reply(); }, 16u << 20, 5);
  RoundTrips(state, server.port);
}
BENCHMARK(BM_RawTcpPingPong)->Arg(9)->Arg(1000)->Arg(20000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchPanelRoot root("qzbench");
  if (!root.ok()) return 1;
  bench::InitializeRepeated(argc, argv, "0.3");
  bench::RatioFigure figure;  // both figures of a pair in ns after its ratio
  figure.unit = "ns";
  std::vector<bench::PairRatioReporter::Pair> pairs;
  for (const char* size : {"9", "1000", "20000"}) {
    pairs.push_back({std::string("BM_RequestServerRoundTrip/") + size + "/real_time",
                     std::string("BM_RawTcpPingPong/") + size + "/real_time",
                     std::string("(listener, session and dispatcher / a raw TCP ping-pong; ") + size +
                         "-byte request, 9-byte reply)"});
  }
  bench::PairRatioReporter reporter(pairs, bench::PairRatioReporter::Clock::kReal, figure);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  TheServer().server.monitor.reset();
  return 0;
}
