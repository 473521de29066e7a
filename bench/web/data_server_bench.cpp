// The HMI data server in a private network of the benchmark's own: point reads/s of monitor streams of 100
// points (one update each, "Method=NewMonitor&UpdateCount=1") from 1 and from 8 clients at once, through
// the web server (in this program) and the extension QXGVantorDataServer against the real Runtime on a
// generated project with 100 analog points, next to a plain Unix-socket round trip per point (a forked
// echo process), and next to the same reads made directly through the point exchange in this process (what
// the web server and the stream add), all in the same run. Each stream's request includes its connection, the extension's load
// and unload and the multipart head and end: the per-point figure carries that share of it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "bench/bench_socket.h"
#include "bench/ratio_reporter.h"
#include "platform/panel/panel_root.h"
#include "platform/registry/registry.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"
#include "remote/server/vexil_server.h"
#include "web/common/hmi_points.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint16_t kWebPort = 8080;
constexpr int kPoints = 100;
std::string monitorRequest;

// One stream of one update: the answer up to the server's close; false when it is not a whole stream of
// kPoints values.
bool Stream() {
  const int fd = bench::connectLoopback(kWebPort);
  if (fd < 0) return false;
  bool ok = bench::writeAll(fd, monitorRequest.data(), monitorRequest.size());
  std::string answer;
  char buffer[16384];
  for (ssize_t n; ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(n));
  ::close(fd);
  size_t values = 0;
  for (size_t at = 0; (at = answer.find("\t\t", at)) != std::string::npos; at += 2) ++values;
  return ok && values == kPoints && answer.find("--PartBoundary--") != std::string::npos &&
         answer.find("Point099\t\t99\r\n") != std::string::npos;
}

void BM_DataServerStreams(benchmark::State& state) {
  for (auto _ : state) {
    if (!Stream()) {
      state.SkipWithError("the stream was not whole");
      break;
    }
  }
  state.counters["reads/s"] = benchmark::Counter(double(state.iterations()) * kPoints, benchmark::Counter::kIsRate);
}

// The same reads through the point exchange directly, in this process (no web server, no extension).
void BM_ReadHmiPointDirect(benchmark::State& state) {
  for (auto _ : state) {
    if (web::ReadHmiPoint(u"Point099") != u"99") {
      state.SkipWithError("the read failed");
      break;
    }
  }
  state.counters["reads/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A request of a point name's size and a reply of a value record's size.
void BM_PlainUnixRoundTrip(benchmark::State& state) {
  bench::SocketPingPong(state, 40, 40);
  state.counters["reads/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DataServerStreams)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_ReadHmiPointDirect)->UseRealTime();
BENCHMARK(BM_PlainUnixRoundTrip)->UseRealTime();

int Fail(const std::string& why) {
  std::fprintf(stderr, "data_server_bench: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!qztest::enterPrivateNetwork(&why)) return Fail("no private network: " + why);
  bench::ScratchPanelRoot scratch("data_server_bench");
  if (!scratch.ok()) return Fail("no panel root");
  const fs::path root = platform::panelRoot();
  const fs::path bin = QZ_BENCH_LIBRARY_DIR;
  const qztest::ProgramRun made = qztest::runProgram(
      "/usr/bin/env",
      {"python3", "-B", (qztest::sourceDir() / "web/QXGVantorDataServer/testdata/make_points_project.py").string(),
       root.string(),
       "--points", std::to_string(kPoints)},
      60s);
  if (made.code != 0) return Fail("the project: " + made.err);
  const fs::path software = root / "Flash Storage" / "qzVantorRuntime" / "Software";
  fs::create_directories(root / "Windows" / "QXG");
  fs::create_directories(software);
  std::error_code copied;
  fs::copy_file(bin / "QXGVantorDataServer.so", root / "Windows" / "QXG" / "QXGVantorDataServer.so", copied);
  fs::copy_file(bin / "Textpack_VEZEV.res.txt", software / "Textpack_VEZEV.res.txt", copied);
  if (copied) return Fail("copying the extension and texts: " + copied.message());

  qztest::Child runtime = qztest::spawnProgram((bin / "Runtime").string(), {"--panel-root", root.string(), "/hidegui"},
                                               {"QZ_START_HIDDEN=1", "QZ_DIALOG_LOG=" + (root / "dialogs.log").string()});
  platform::WindowId window = platform::kNoWindow;
  if (!qztest::waitUntil([&] { return (window = platform::findWindow(u"", u"Vantor Runtime")) != platform::kNoWindow; },
                         30s))
    return Fail("Runtime shows no window");

  platform::RegKey key;
  key.create(platform::RegKey(platform::RegRoot::LocalMachine), remote::kVexilSettingsKey);
  key.setString(u"WebServerEnabled", u"true");
  key.setString(u"WebServerPort", u"8080");
  auto* server = new remote::VexilServer;
  server->Refresh();
  if (!bench::waitListening(kWebPort)) return Fail("the web server does not listen");
  std::string tags;
  for (int i = 0; i < kPoints; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%sPoint%03d", i ? "," : "", i);
    tags += name;
  }
  monitorRequest = "GET /qxg/QXGVantorDataServer.dll?Method=NewMonitor&UpdateCount=1&Tags=" + tags +
                   " HTTP/1.0\r\nHost: panel\r\n\r\n";
  if (!Stream()) return Fail("the first stream was not whole");

  bench::InitializeRepeated(argc, argv, "0.5", 3);
  bench::RatioFigure figure;
  figure.counter = figure.unit = "reads/s";
  bench::PairRatioReporter reporter(
      {{"BM_DataServerStreams/real_time/threads:1", "BM_PlainUnixRoundTrip/real_time",
        "(point reads/s of one stream over plain Unix-socket round trips/s)"},
       {"BM_DataServerStreams/real_time/threads:8", "BM_PlainUnixRoundTrip/real_time",
        "(point reads/s of 8 streams at once over plain Unix-socket round trips/s)"},
       {"BM_ReadHmiPointDirect/real_time", "BM_PlainUnixRoundTrip/real_time",
        "(point reads/s through the exchange directly, without the web server, over plain round trips/s)"},
       {"BM_DataServerStreams/real_time/threads:1", "BM_ReadHmiPointDirect/real_time",
        "(point reads/s of one stream over the same reads made directly)"}},
      bench::PairRatioReporter::Clock::kReal, figure);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  server->CloseAll();
  platform::postMessage(window, platform::kMsgClose);
  runtime.wait(30s);
  return 0;
}
