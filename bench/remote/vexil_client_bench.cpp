// The client library's file transfers against the server in a private network of the benchmark's own, over
// 127.0.0.1: MB/s of TReadFile and TWriteFile of 100 MB in chunks of one packet each, next to a raw TCP
// stream of the same bytes (one writer thread, one reader) and a curl GET of the same file from the server's
// web port, all in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "bench/bench_socket.h"
#include "bench/ratio_reporter.h"
#include "platform/net/stream_socket.h"
#include "platform/registry/registry.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "remote/client/vexil_client.h"
#include "remote/server/vexil_server.h"

namespace {

// That is 104857600 bytes. The benchmarks check each transfer against this count, so a short one
// is reported as an error instead of a rate.
constexpr size_t kBytes = 100u << 20;
// Must agree with the text "8080" that main() stores as WebServerPort.
constexpr uint16_t kWebPort = 8080;
constexpr uint16_t kRawPort = 47102;
constexpr uint32_t kGenericRead = 0x80000000, kGenericWrite = 0x40000000;
constexpr uint32_t kCreateAlways = 2, kOpenExisting = 3;

// main() fills big.bin from this buffer, so reading the file back into it puts the same 0x5A bytes
// in place and the order of the benchmarks does not matter.
std::vector<uint8_t>& Buffer() {
  static std::vector<uint8_t> buffer(kBytes, 0x5A);
  return buffer;
}

// Call it after the loop, when iterations() is final. An MB is 10^6 bytes here, so an iteration
// counts as 104.8576 MB: 10 iterations in 2 s give 524.288 MB/s.
void SetRate(benchmark::State& state) {
  state.counters["MB/s"] =
      benchmark::Counter(double(state.iterations()) * double(kBytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_ClientReadFile(benchmark::State& state) {
  VexilClient c;
  // Connecting stays outside the timed loop; an iteration covers open, read and close.
  if (c.OpenConnection(u"127.0.0.1") != 1) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    const uint32_t h = c.TCreateFile(u"\\big.bin", kGenericRead, 1, nullptr, kOpenExisting, 0, 0);
    uint32_t got = 0;
    if (c.TReadFile(h, Buffer().data(), kBytes, &got, nullptr) != 1 || got != kBytes) {
      state.SkipWithError("TReadFile failed");
      break;
    }
    c.TCloseHandle(h);
  }
  SetRate(state);
}

void BM_ClientWriteFile(benchmark::State& state) {
  VexilClient c;
  if (c.OpenConnection(u"127.0.0.1") != 1) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    // From the second iteration on the file already exists, and kCreateAlways starts it afresh.
    const uint32_t h = c.TCreateFile(u"\\written.bin", kGenericWrite, 0, nullptr, kCreateAlways, 0, 0);
    uint32_t done = 0;
    if (c.TWriteFile(h, Buffer().data(), kBytes, &done, nullptr) != 1 || done != kBytes) {
      state.SkipWithError("TWriteFile failed");
      break;
    }
    c.TCloseHandle(h);
  }
  SetRate(state);
}

// The same bytes through one TCP connection of the loopback: a sender thread writes them, this one reads.
void BM_RawTcpStream(benchmark::State& state) {
  // The kernel completes a connect into the backlog, so the sender may connect before accept()
  // runs. Each iteration here pays for a new connection and a thread, which the client library's
  // benchmarks do not.
  const int listener = platform::listenTcp(htonl(INADDR_LOOPBACK), kRawPort, 1);
  for (auto _ : state) {
    std::thread sender([] {
      const int fd = bench::connectLoopback(kRawPort);
      bench::writeAll(fd, Buffer().data(), kBytes);
      ::close(fd);
    });
    const int fd = ::accept(listener, nullptr, nullptr);
    static std::vector<uint8_t> in(kBytes);
    const bool ok = bench::readAll(fd, in.data(), kBytes);
    ::close(fd);
    // Joined before ok is tested, since leaving the loop with a joinable thread would call
    // std::terminate. With fd already closed, a sender blocked in a write after a failed read is
    // not waited for forever.
    sender.join();
    if (!ok) {
      state.SkipWithError("the raw stream failed");
      break;
    }
  }
  ::close(listener);
  SetRate(state);
}

void BM_CurlGet(benchmark::State& state) {
  const std::string url = "http://127.0.0.1:" + std::to_string(kWebPort) + "/big.bin";
  for (auto _ : state) {
    // The time includes starting the curl process. -f turns an HTTP error into a nonzero exit
    // code, and -w prints the byte count, so standard output must be exactly "104857600".
    const auto run = qztest::runProgram(qztest::findProgram("curl").string(),
                                        {"-s", "-f", "-o", "/dev/null", "-w", "%{size_download}", url},
                                        std::chrono::seconds(60));
    if (run.code != 0 || run.out != std::to_string(kBytes)) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  SetRate(state);
}

// Real time, because much of the work happens in other threads or processes. It also adds
// "/real_time" to the names, which the pairs in main() must repeat.
BENCHMARK(BM_ClientReadFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientWriteFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawTcpStream)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlGet)->UseRealTime()->Unit(benchmark::kMillisecond);

bool WaitListening(uint16_t port) {
  // Gives up after 1500 pauses of 10 ms, at least 15 s.
  for (int i = 0; i < 1500; ++i) {
    const int fd = bench::connectLoopback(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!qztest::enterPrivateNetwork(&why)) {
    std::fprintf(stderr, "vexil_client_bench: no private network: %s\n", why.c_str());
    return 1;
  }
  bench::ScratchPanelRoot root("vexil_client_bench");
  if (!root.ok()) return 1;
  {
    // The block closes the stream, so the whole file is written out before the server can open it.
    std::ofstream out(platform::panelRoot() / "big.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(Buffer().data()), std::streamsize(kBytes));
  }
  std::filesystem::create_directories(platform::panelRoot() / "Web");
  // A hard link lets the web server serve the same file without a second 100 MB copy.
  std::filesystem::create_hard_link(platform::panelRoot() / "big.bin", platform::panelRoot() / "Web" / "big.bin");
  platform::RegKey key;
  key.create(platform::RegKey(platform::RegRoot::LocalMachine), remote::kVexilSettingsKey);
  key.setString(u"WebServerEnabled", u"true");
  key.setString(u"WebServerPort", u"8080");
  key.setString(u"FullPathToWebServerRoot", u"\\Web");
  auto* server = new remote::VexilServer;
  server->Refresh();
  if (!WaitListening(remote::kVexilPort) || !WaitListening(kWebPort)) {
    std::fprintf(stderr, "vexil_client_bench: the server does not listen\n");
    return 1;
  }
  bench::InitializeRepeated(argc, argv, "2", 3);
  bench::RatioFigure figure;
  // With a counter set the reporter ignores the clock. Rates of 900 and 1500 print as "= 0.60
  // (900.00 / 1500 MB/s)", and a higher ratio is better.
  figure.counter = figure.unit = "MB/s";
  bench::PairRatioReporter reporter(
      {{"BM_ClientReadFile/real_time", "BM_RawTcpStream/real_time", "(TReadFile of 100 MB over a raw TCP stream)"},
       {"BM_ClientWriteFile/real_time", "BM_RawTcpStream/real_time", "(TWriteFile of 100 MB over a raw TCP stream)"},
       {"BM_ClientReadFile/real_time", "BM_CurlGet/real_time", "(TReadFile over curl GET of the same file)"},
       {"BM_CurlGet/real_time", "BM_RawTcpStream/real_time", "(curl GET over a raw TCP stream)"}},
      bench::PairRatioReporter::Clock::kReal, figure);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  server->CloseAll();
  return 0;
}
