// The remote-target server in a private network of the benchmark's own: command-27 round trips (840 bytes
// each way) against a plain TCP ping-pong of 840 bytes, and a 100 MB file read through commands 5 and 10
// (15544 bytes a packet) against a plain TCP stream of the same bytes, both on 127.0.0.1 in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "bench/bench_socket.h"
#include "bench/ratio_reporter.h"
#include "platform/panel/panel_root.h"
#include "platform/testing/netns.h"
#include "remote/server/vexil_server.h"
#include "remote/shared/vexil_packet.h"

namespace {

constexpr size_t kFileBytes = 100u << 20;
// The echo server listens here and the stream server on the next port, 47002.
constexpr uint16_t kRawPort = 47001;

remote::VexilServer* server = nullptr;

// Sends the packet and reads the reply into the same object, so callers must Reset() it before the
// next request. The first four bytes of a reply are its total length. The range check comes before
// the rest is read: it keeps the read inside the packet and length - 4 from wrapping below zero.
// Bytes past the reply's length still hold the request's.
bool Exchange(int fd, remote::VexilPacket& p) {
  if (!bench::writeAll(fd, p.Bytes(), p.TotalLength())) return false;
  uint32_t length = 0;
  if (!bench::readAll(fd, &length, 4)) return false;
  p.SetWord(0, length);
  return length >= remote::kVexilFixedSize && length <= remote::kVexilPacketSize &&
         bench::readAll(fd, p.Bytes() + 4, length - 4);
}

void BM_VexilVersion(benchmark::State& state) {
  const int fd = bench::connectLoopback(remote::kVexilPort);
  remote::VexilPacket p;
  for (auto _ : state) {
    p.Reset();
    p.SetCommand(27);
    // The command must answer 310; another result counts as a failure, like a broken connection.
    if (!Exchange(fd, p) || p.Result() != 310) state.SkipWithError("command 27 failed");
  }
  state.counters["round trips/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  ::close(fd);
}

// A plain echo of 840-byte records on its own port.
void EchoServer(int listener) {
  // Each run of a benchmark function opens a connection of its own, so each gets a thread. The
  // thread ends when the client closes and readAll() fails.
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::thread([fd] {
      // Sends the small records at once instead of letting the kernel hold them back to merge
      // them.
      bench::noDelay(fd);
      std::vector<uint8_t> record(remote::kVexilFixedSize);
      while (bench::readAll(fd, record.data(), record.size()) && bench::writeAll(fd, record.data(), record.size())) {
      }
      ::close(fd);
    }).detach();
  }
}

// Streams the file's bytes to each connection, then closes it.
void StreamServer(int listener, std::filesystem::path file) {
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    // The path is captured by value, as the detached thread may outlive this function's parameter.
    std::thread([fd, file] {
      std::ifstream in(file, std::ios::binary);
      std::vector<char> chunk(remote::kVexilMaxData);
      // The last read() usually hits the end of the file and fails, yet gcount() still tells how
      // many bytes it got. Testing both sends that partial piece too. The chunk is as large as the
      // data a command 10 asks for, so both sides work in equal pieces.
      while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        if (!bench::writeAll(fd, chunk.data(), size_t(in.gcount()))) break;
      }
      ::close(fd);
    }).detach();
  }
}

void BM_RawPingPong840(benchmark::State& state) {
  const int fd = bench::connectLoopback(kRawPort);
  std::vector<uint8_t> record(remote::kVexilFixedSize, 1);
  for (auto _ : state) {
    if (!bench::writeAll(fd, record.data(), record.size()) || !bench::readAll(fd, record.data(), record.size()))
      state.SkipWithError("echo failed");
  }
  state.counters["round trips/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  ::close(fd);
}

void BM_VexilRead100MB(benchmark::State& state) {
  const int fd = bench::connectLoopback(remote::kVexilPort);
  remote::VexilPacket p;
  for (auto _ : state) {
    p.Reset();
    p.SetCommand(5);
    // The values the client library's benchmark passes to TCreateFile for reading: kGenericRead, 1
    // and kOpenExisting.
    p.SetWord(32, 0x80000000u);
    p.SetWord(36, 1);
    p.SetWord(56, 3);
    p.SetText(68, u"\\big.bin");
    // The name has 8 UTF-16 characters and a terminating null: 9 units of 2 bytes, 18 in all.
    p.SetDataLength(2 * 9);
    if (!Exchange(fd, p) || p.Result() == 0xFFFFFFFFu) {
      state.SkipWithError("command 5 failed");
      break;
    }
    const uint32_t handle = p.Result();
    size_t total = 0;
    for (;;) {
      p.Reset();
      p.SetCommand(10);
      p.SetWord(32, handle);
      p.SetWord(36, remote::kVexilMaxData);
      // The break leaves only the inner loop, so the handle is still closed below.
      if (!Exchange(fd, p) || p.Result() != 1) {
        state.SkipWithError("command 10 failed");
        break;
      }
      const uint32_t n = p.Word(44);
      total += n;
      benchmark::DoNotOptimize(p.Bytes()[72]);
      // Less data than asked for marks the end of the file. If the size were an exact multiple of
      // kVexilMaxData, one more reply with 0 bytes would end the loop.
      if (n < remote::kVexilMaxData) break;
    }
    p.Reset();
    p.SetCommand(3);
    p.SetWord(32, handle);
    Exchange(fd, p);
    if (total != kFileBytes) state.SkipWithError("short read");
  }
  state.counters["MB/s"] = benchmark::Counter(double(state.iterations()) * kFileBytes / 1e6, benchmark::Counter::kIsRate);
  ::close(fd);
}

void BM_RawStream100MB(benchmark::State& state) {
  std::vector<uint8_t> buffer(64 * 1024);
  for (auto _ : state) {
    // A connection per iteration, because the server marks the end of the file by closing it.
    // recv() then returns 0; an error ends the loop as well, and the total tells the two apart.
    const int fd = bench::connectLoopback(kRawPort + 1);
    size_t total = 0;
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      total += size_t(n);
    }
    ::close(fd);
    if (total != kFileBytes) state.SkipWithError("short stream");
  }
  state.counters["MB/s"] = benchmark::Counter(double(state.iterations()) * kFileBytes / 1e6, benchmark::Counter::kIsRate);
}

// Real time counts the waiting for the server's threads, which the CPU time of the benchmark's
// thread would miss. The "/real_time" it adds to the name is part of the names in the pairs below.
BENCHMARK(BM_VexilVersion)->UseRealTime();
BENCHMARK(BM_RawPingPong840)->UseRealTime();
BENCHMARK(BM_VexilRead100MB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawStream100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

int ListenOn(uint16_t port) {
  return platform::listenTcp(htonl(INADDR_LOOPBACK), port, 16);
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!qztest::enterPrivateNetwork(&why)) {
    std::fprintf(stderr, "vexil_server_bench: no private network: %s\n", why.c_str());
    return 1;
  }
  // The process id keeps simultaneous runs out of each other's folders.
  const auto root = std::filesystem::temp_directory_path() / ("vexil_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  platform::setPanelRoot(root);
  {
    std::ofstream out(root / "big.bin", std::ios::binary);
    std::vector<char> chunk(1 << 20);
    // 31 is odd, so the pattern goes through all 256 byte values before it repeats.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 31);
    for (size_t i = 0; i < kFileBytes / chunk.size(); ++i) out.write(chunk.data(), chunk.size());
  }
  // Both sockets listen before their threads start, so an early connection waits in the backlog
  // and needs no polling, unlike the server below.
  const int echo = ListenOn(kRawPort), stream = ListenOn(kRawPort + 1);
  if (echo < 0 || stream < 0) {
    std::fprintf(stderr, "vexil_server_bench: the plain servers did not start\n");
    return 1;
  }
  std::thread(EchoServer, echo).detach();
  std::thread(StreamServer, stream, root / "big.bin").detach();
  server = new remote::VexilServer;
  server->Refresh();
  // The listener's thread binds at once; wait until it answers.
  for (int i = 0; i < 500; ++i) {
    const int fd = bench::connectLoopback(remote::kVexilPort);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bench::InitializeRepeated(argc, argv, "0.5", 3);
  // A reporter has one figure for all its pairs. Round trips and megabytes are different counters,
  // hence two reporters and two runs.
  bench::RatioFigure rate;
  rate.counter = "round trips/s";
  rate.unit = "round trips/s";
  bench::PairRatioReporter versions({{"BM_VexilVersion/real_time", "BM_RawPingPong840/real_time",
                                      "(command-27 round trips over a plain 840-byte ping-pong)"}},
                                    bench::PairRatioReporter::Clock::kReal, rate);
  // The pattern given here selects the pair, in place of a filter from the command line. A name
  // missing from the run would make its ratio line vanish silently, as sayUnmeasured is false.
  benchmark::RunSpecifiedBenchmarks(&versions, "BM_(VexilVersion|RawPingPong840)");
  bench::RatioFigure throughput;
  throughput.counter = "MB/s";
  throughput.unit = "MB/s";
  bench::PairRatioReporter reads({{"BM_VexilRead100MB/real_time", "BM_RawStream100MB/real_time",
                                   "(a 100 MB file through commands 5 and 10 over a plain TCP stream)"}},
                                 bench::PairRatioReporter::Clock::kReal, throughput);
  benchmark::RunSpecifiedBenchmarks(&reads, "BM_(VexilRead100MB|RawStream100MB)");
  benchmark::Shutdown();
  server->CloseAll();
  std::filesystem::remove_all(root);
  return 0;
}
