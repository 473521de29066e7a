// Round trips of the IPC library, each next to a baseline of the same bytes in the same run:
//  - TCP on loopback: a no-op and a 100-item read list through the client library, against a plain
//    socket ping-pong of the same request and reply frames, with the same canned server thread;
//  - the local shared-memory channel between two processes, against a ping-pong of two named events
//    and against the floor of such a ping-pong: two futex words in shared memory whose waiter spins
//    briefly (as long as the platform's event wait does) before it sleeps.
// The ratios are printed after the table ("library / baseline").
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "bench/bench_socket.h"
#include "bench/ratio_reporter.h"
#include "ipc/ipc_api.h"
#include "ipc/ipcnet_api.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/kernel/kernel.h"
#include "platform/process/process.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kReadItems = 100;

// The reply envelope to a request of no-ops (47) and word read items (11): each no-op answered with
// status 0, each item with status 0 and a 4-byte value.
Bytes cannedReply(const Bytes& req) {
  uint16_t count = uint16_t(req[5] | req[6] << 8);
  Bytes out = {0x3A, 0x01, 0x01, 0x00, 0x00, uint8_t(count), uint8_t(count >> 8), 0, 0};
  size_t pos = 7;
  for (uint16_t i = 0; i < count && pos + 1 < req.size(); ++i) {
    uint16_t code = uint16_t(req[pos] | req[pos + 1] << 8);
    out.insert(out.end(), {uint8_t(code), uint8_t(code >> 8), 0, 0});
    if (code == 11) {
      uint16_t id = uint16_t(req[pos + 2] | req[pos + 3] << 8);
      out.insert(out.end(), {uint8_t(id), uint8_t(id >> 8), 0, 0});
      pos += 4;
    } else {
      pos += 2;
    }
  }
  return out;
}

// The reply frames of the plain-socket server: the canned reply of each distinct request, computed once so
// that the measured work is the exchange.
class CannedReplies {
 public:
  // The reply frame (length word included) that the server gives to a request payload.
  const Bytes* replyFrame(const Bytes& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(request);
    if (it != cache_.end()) return &it->second;
    return &(cache_[request] = bench::framed(cannedReply(request)));
  }

 private:
  std::mutex mutex_;
  std::map<Bytes, Bytes> cache_;  // entries stay where they are: the server keeps pointers to them
};

// A plain-socket server on 127.0.0.1 that answers each frame with its canned reply (the replies exist before
// the server takes connections).
struct CannedServer {
  CannedReplies replies;
  bench::FrameServer frames{[this](const Bytes& r) { return replies.replyFrame(r); }, 1u << 20, 16};
  uint16_t port = frames.port;
};

CannedServer& server() {
  static CannedServer s;
  return s;
}

IpcClientConnection* connectLibrary() {
  IpcNetSetPort(0, server().port);
  IpcConnectionSettings s{};
  s.words[0] = 28;
  s.words[2] = htonl(INADDR_LOOPBACK);
  IpcClientConnection* h = nullptr;
  _IpcConnectEx(nullptr, &h, IPCNET_KIND_TCP, s);
  return h;
}

// The request envelopes that the library sends for the two calls, for the plain-socket baseline.
Bytes noOpRequest() { return {0x3A, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x2F, 0x00}; }
Bytes readListRequest() {
  Bytes r = {0x3A, 0x01, 0x01, 0x00, 0x00, uint8_t(kReadItems), 0x00};
  for (int i = 0; i < kReadItems; ++i) r.insert(r.end(), {0x0B, 0x00, uint8_t(i + 1), 0x00});
  return r;
}

void rawPingPong(benchmark::State& state, const Bytes& request) {
  int fd = bench::connectLoopback(server().port);
  if (fd < 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  const Bytes frame = bench::framed(request);
  Bytes reply(1 << 16);
  for (auto _ : state) {
    bench::writeAll(fd, frame.data(), frame.size());
    uint32_t len = 0;
    bench::readAll(fd, &len, 4);
    bench::readAll(fd, reply.data(), len);
    benchmark::DoNotOptimize(reply.data());
  }
  ::close(fd);
}

void BM_NoOp_Library(benchmark::State& state) {
  IpcClientConnection* h = connectLibrary();
  if (!h) return state.SkipWithError("cannot connect");
  for (auto _ : state) {
    if (_IpcNoOperation(h) != 0) {
      state.SkipWithError("no-op failed");
      break;
    }
  }
  _IpcDisconnect(h);
}
void BM_NoOp_RawTcp(benchmark::State& state) { rawPingPong(state, noOpRequest()); }

void BM_ReadList100_Library(benchmark::State& state) {
  IpcClientConnection* h = connectLibrary();
  if (!h) return state.SkipWithError("cannot connect");
  IpcTransaction* list = _IpcCreateList();
  std::vector<int32_t> values(kReadItems);
  for (int i = 0; i < kReadItems; ++i) _IpcAddReadItem(list, uint16_t(i + 1), 1, 0, &values[i]);
  for (auto _ : state) {
    if (_IpcReadList(h, list) != 0 || values[41] != 42) {
      state.SkipWithError("read list failed");
      break;
    }
  }
  _IpcDeleteList(list);
  _IpcDisconnect(h);
}
void BM_ReadList100_RawTcp(benchmark::State& state) { rawPingPong(state, readListRequest()); }

// ---- local channel and event ping-pong, against a second process ----

platform::ProcessId g_child = 0;

// The two processes of a local benchmark run on two fixed CPUs (the first two this process may
// use), so that every pair of processes is measured on the same two cores: never both on one, where
// a spinning waiter only delays its peer.
struct CpuPair {
  int parent = -1, child = -1;
};
CpuPair findCpuPair() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CpuPair pair;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return pair;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    if (pair.parent < 0) {
      pair.parent = c;
    } else {
      pair.child = c;
      break;
    }
  }
  if (pair.child < 0) pair.parent = -1;
  return pair;
}

// Found once, before anything is pinned (a child inherits its parent's CPUs).
const CpuPair& cpuPair() {
  static const CpuPair pair = findCpuPair();
  return pair;
}

void pinTo(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

// Pins the calling thread for a local benchmark and restores its CPUs afterwards.
class PinnedParent {
 public:
  PinnedParent() {
    CPU_ZERO(&saved_);
    ::sched_getaffinity(0, sizeof saved_, &saved_);
    pinTo(cpuPair().parent);
  }
  ~PinnedParent() { ::sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

void startChild(const char* role) { g_child = bench::SpawnSelf({role, std::to_string(cpuPair().child)}); }

void stopChild() {
  if (g_child > 0) {
    platform::endProcess(g_child, std::chrono::milliseconds(0));
    g_child = 0;
  }
}

int serveLocal() {
  IpcNetHandle listening = _IPCNetCreateConnectionEx(IPCNET_KIND_LOCAL, nullptr);
  if (!listening) return 3;
  for (;;) {
    IpcNetHandle h = _IPCNetCreateConnectionEx(IPCNET_KIND_LOCAL, nullptr);
    if (!_IPCNetListen(h)) return 4;
    Bytes buf(70000);
    uint32_t received = 0;
    // The reply is made once per distinct request, as the TCP server does, so that the measured
    // work is the exchange.
    Bytes last, reply;
    while (_IPCNetReceive(h, buf.data(), uint32_t(buf.size()), &received)) {
      if (received != last.size() || !std::equal(last.begin(), last.end(), buf.begin())) {
        last.assign(buf.begin(), buf.begin() + received);
        reply = cannedReply(last);
      }
      if (!_IPCNetSend(h, reply.data(), uint32_t(reply.size()))) break;
    }
    _IPCNetDisconnect(h);
    _IPCNetDestroyHandle(h);
  }
}

int serveEvents() {
  platform::Event ping = platform::Event::create(std::string_view("Global\\IpcBenchPing"), false, false);
  platform::Event pong = platform::Event::create(std::string_view("Global\\IpcBenchPong"), false, false);
  platform::Event ready = platform::Event::create(std::string_view("Global\\IpcBenchReady"), true, false);
  ready.set();
  for (;;) {
    if (!ping.wait(platform::kInfinite).acquired()) return 1;
    pong.set();
  }
}

// Two futex words in a named mapping, one per direction. A waiter spins for kSpinNs before it
// counts itself as a sleeper and sleeps; a poster wakes only when someone sleeps.
struct FutexSlot {
  std::atomic<uint32_t> value;
  std::atomic<uint32_t> sleepers;
};
constexpr uint64_t kSpinNs = 20000;

void futexPost(FutexSlot& slot, uint32_t v) {
  slot.value.store(v);
  if (slot.sleepers.load() != 0)
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&slot.value), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void futexWait(FutexSlot& slot, uint32_t v) {
  auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kSpinNs);
  for (int round = 0; slot.value.load(std::memory_order_relaxed) != v; ++round) {
    if (round % 16 == 15 && std::chrono::steady_clock::now() >= until) {
      slot.sleepers.fetch_add(1);
      for (uint32_t seen; (seen = slot.value.load()) != v;)
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&slot.value), FUTEX_WAIT, seen, nullptr, nullptr, 0);
      slot.sleepers.fetch_sub(1);
      return;
    }
    __builtin_ia32_pause();
  }
}

platform::FileMapping futexMapping() {
  return platform::FileMapping::create(std::string_view("Global\\IpcBenchFutex"), 4096);
}

int serveFutex() {
  platform::FileMapping map = futexMapping();
  auto* slots = static_cast<FutexSlot*>(map.data());
  platform::Event ready = platform::Event::create(std::string_view("Global\\IpcBenchFutexReady"), true, false);
  ready.set();
  for (uint32_t n = 1;; ++n) {
    futexWait(slots[0], n);
    futexPost(slots[1], n);
  }
}

void BM_LocalNoOp_SpinFutexPingPong(benchmark::State& state) {
  PinnedParent pinned;
  platform::FileMapping map = futexMapping();
  auto* slots = static_cast<FutexSlot*>(map.data());
  startChild("--serve-futex");
  platform::Event ready = platform::Event::create(std::string_view("Global\\IpcBenchFutexReady"), true, false);
  if (!ready.wait(10000).acquired()) {
    stopChild();
    return state.SkipWithError("no futex server");
  }
  uint32_t n = 0;
  for (auto _ : state) {
    ++n;
    futexPost(slots[0], n);
    futexWait(slots[1], n);
  }
  stopChild();
}

void BM_LocalNoOp_Library(benchmark::State& state) {
  PinnedParent pinned;
  startChild("--serve-local");
  IpcNetHandle h = nullptr;
  for (int i = 0; i < 500 && !h; ++i) {
    int32_t error = 1;
    h = _IPCNetCall(nullptr, IPCNET_KIND_LOCAL, IpcConnectionSettings{{2}}, &error);
    if (!h) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!h) {
    stopChild();
    return state.SkipWithError("no local server");
  }
  Bytes request = noOpRequest();
  uint8_t reply[64];
  for (auto _ : state) {
    uint32_t received = 0;
    if (!_IPCNetTransact(h, request.data(), uint32_t(request.size()), reply, sizeof reply, &received)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  _IPCNetCloseConnection(h);
  _IPCNetDestroyHandle(h);
  stopChild();
}

void BM_LocalNoOp_EventPingPong(benchmark::State& state) {
  PinnedParent pinned;
  startChild("--serve-events");
  platform::Event ready = platform::Event::create(std::string_view("Global\\IpcBenchReady"), true, false);
  if (!ready.wait(10000).acquired()) {
    stopChild();
    return state.SkipWithError("no event server");
  }
  platform::Event ping = platform::Event::open(std::string_view("Global\\IpcBenchPing"));
  platform::Event pong = platform::Event::open(std::string_view("Global\\IpcBenchPong"));
  for (auto _ : state) {
    ping.set();
    pong.wait(platform::kInfinite);
  }
  stopChild();
}

BENCHMARK(BM_NoOp_Library)->UseRealTime();
BENCHMARK(BM_NoOp_RawTcp)->UseRealTime();
BENCHMARK(BM_ReadList100_Library)->UseRealTime();
BENCHMARK(BM_ReadList100_RawTcp)->UseRealTime();
BENCHMARK(BM_LocalNoOp_Library)->UseRealTime();
BENCHMARK(BM_LocalNoOp_EventPingPong)->UseRealTime();
BENCHMARK(BM_LocalNoOp_SpinFutexPingPong)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strncmp(argv[1], "--serve-", 8) == 0) pinTo(std::atoi(argv[2]));
  if (argc > 1 && std::strcmp(argv[1], "--serve-local") == 0) return serveLocal();
  if (argc > 1 && std::strcmp(argv[1], "--serve-events") == 0) return serveEvents();
  if (argc > 1 && std::strcmp(argv[1], "--serve-futex") == 0) return serveFutex();
  // Named objects of this run live in a panel root of their own.
  bench::ScratchPanelRoot root("qzbench");
  if (!root.ok()) return 1;
  // The ratios compare medians of repetitions interleaved at random.
  bench::InitializeRepeated(argc, argv, "0.2");
  (void)cpuPair();
  // Each library benchmark's time per round trip over its baseline's.
  bench::PairRatioReporter reporter(
      {{"BM_NoOp_Library/real_time", "BM_NoOp_RawTcp/real_time", ""},
       {"BM_ReadList100_Library/real_time", "BM_ReadList100_RawTcp/real_time", ""},
       {"BM_LocalNoOp_Library/real_time", "BM_LocalNoOp_EventPingPong/real_time", ""},
       {"BM_LocalNoOp_Library/real_time", "BM_LocalNoOp_SpinFutexPingPong/real_time", ""}},
      bench::PairRatioReporter::Clock::kReal);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
