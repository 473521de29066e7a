// A message to a window of another process: sent (answered with a result), posted (acknowledged once
// queued), and sent from two threads at once. The window is served by a child process that runs a plain
// message loop. Baseline in the same run: a ping-pong over a local socket between two processes with the
// request and reply sizes of the window protocol (the least that any request to another process costs).
// The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "bench/bench_run.h"
#include "bench/bench_socket.h"
#include "bench/ratio_reporter.h"
#include "platform/process/process.h"
#include "platform/window/window.h"
#include "platform/window/window_remote.h"

namespace {

constexpr uint32_t kEcho = platform::kMsgUser + 1;  // sent: wParam + lParam
constexpr uint32_t kNote = platform::kMsgUser + 2;  // posted: nothing to do
constexpr size_t kRequestBytes = 56;                 // frame header and message body
constexpr size_t kReplyBytes = 32;
constexpr char16_t kClass[] = u"QzRemoteBench";
platform::ProcessId g_server = 0;

platform::LResult ServerProc(platform::WindowId w, uint32_t m, platform::WParam wp, platform::LParam lp) {
  switch (m) {
    case platform::kMsgCreate:
      platform::acceptFromOtherProcesses(w, {{kEcho, kNote}, {platform::kMsgClose, platform::kMsgClose}});
      return 0;
    case kEcho:
      return static_cast<platform::LResult>(wp) + lp;
    case kNote:
      return 0;
    case platform::kMsgDestroy:
      platform::postQuitMessage(0);
      return 0;
  }
  return platform::defWindowProc(w, m, wp, lp);
}

int Serve() {
  platform::WindowClass c;
  c.name = kClass;
  c.proc = ServerProc;
  if (!platform::registerClass(c)) return 1;
  platform::CreateParams p;
  p.className = kClass;
  p.title = u"bench";
  if (platform::createWindow(p) == platform::kNoWindow) return 1;
  return platform::runMessageLoop();
}

platform::WindowId Server() {
  static platform::WindowId window = [] {
    g_server = bench::SpawnSelf({"--serve-window"});
    if (g_server <= 0) return platform::kNoWindow;
    platform::WindowId w = platform::kNoWindow;
    for (int i = 0; i < 1000 && w == platform::kNoWindow; ++i) {
      w = platform::findWindow(kClass, u"bench");
      if (w == platform::kNoWindow) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return w;
  }();
  return window;
}

// Closes the served window and waits for the child to end; kills it after 2 s.
void StopServer() {
  if (g_server <= 0) return;
  platform::postMessage(Server(), platform::kMsgClose);
  if (platform::waitForProcess(g_server, std::chrono::seconds(2)) != platform::ProcessStatus::kOk) {
    platform::endProcess(g_server, std::chrono::milliseconds(0));
  }
  g_server = 0;
}

void BM_RemoteSend(benchmark::State& state) {
  const platform::WindowId w = Server();
  if (w == platform::kNoWindow) {
    state.SkipWithError("the window server did not come up");
    return;
  }
  int64_t wrong = 0;
  platform::WParam i = 0;
  for (auto _ : state) {
    platform::SendResult r = platform::trySendMessage(w, kEcho, ++i, 1);
    wrong += !r.ok() || r.result != static_cast<platform::LResult>(i) + 1;
  }
  if (wrong) state.SkipWithError("a send failed or came back wrong");
}
BENCHMARK(BM_RemoteSend)->UseRealTime();

void BM_RemotePost(benchmark::State& state) {
  const platform::WindowId w = Server();
  if (w == platform::kNoWindow) {
    state.SkipWithError("the window server did not come up");
    return;
  }
  int64_t failed = 0;
  for (auto _ : state) failed += !platform::postMessage(w, kNote, 1, 2);
  if (failed) state.SkipWithError("a post failed");
}
BENCHMARK(BM_RemotePost)->UseRealTime();

// Two threads send at once: the time per send of each.
void BM_RemoteSendTwoThreads(benchmark::State& state) {
  const platform::WindowId w = Server();
  if (w == platform::kNoWindow) {
    state.SkipWithError("the window server did not come up");
    return;
  }
  int64_t wrong = 0;
  for (auto _ : state) wrong += platform::trySendMessage(w, kEcho, 2, 3).result != 5;
  if (wrong) state.SkipWithError("a send failed or came back wrong");
}
BENCHMARK(BM_RemoteSendTwoThreads)->Threads(2)->UseRealTime();

void BM_SocketPingPong(benchmark::State& state) { bench::SocketPingPong(state, kRequestBytes, kReplyBytes); }
BENCHMARK(BM_SocketPingPong)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--serve-window") == 0) return Serve();
  // The windows of this run are listed in a panel root of their own.
  bench::ScratchPanelRoot root("qzbench");
  if (!root.ok()) return 1;
  benchmark::Initialize(&argc, argv);
  bench::PairRatioReporter reporter(
      {{"BM_RemoteSend/real_time", "BM_SocketPingPong/real_time",
        "(a message sent to another process's window / a bare local-socket round trip)"},
       {"BM_RemotePost/real_time", "BM_SocketPingPong/real_time", "(a posted message / the socket)"}},
      bench::PairRatioReporter::Clock::kReal);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  StopServer();
  return 0;
}
