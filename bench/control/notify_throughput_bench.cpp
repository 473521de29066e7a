// Values per second that the control runtime's IPC command server delivers through notify lists.
//
// An in-process server (the real server threads, the real IPC library as transport) over a variable
// store of kVariables variables, DInt and DReal in turn. A writer thread stands in for the scan: every
// pass takes the variable lock, changes every variable, lets the lock go and pauses kScanPause. Each
// client (the real IPC client library, one thread and one connection per client) covers every variable
// with notify lists of kItemsPerList items and checks its lists in turn as fast as it can. One
// iteration is one check of each of the client's lists.
//
// Measured with 1 and 8 clients, over TCP on 127.0.0.1 and over the local shared-memory channel:
//   values/s     changed values received (the items that the checks reported), all clients together
//   requests/s   checks answered, all clients together
//   values/req   values per check (kItemsPerList when every item changed between two checks)
// The baseline, in the same run: plain loopback TCP sockets that carry the same bytes per request and
// reply as a check that reports every item of a list (a canned reply from a plain server thread per
// connection), with the same number of clients. Its values/s counts the items such a reply carries.
// After the table the ratios are printed: library values/s over baseline values/s, with the same number
// of clients.
//
// The process moves into a private network namespace first where the machine allows it, so that the
// server's fixed port on 127.0.0.1 clashes with nobody.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "bench/bench_socket.h"
#include "bench/control/notify_server.h"
#include "bench/ratio_reporter.h"
#include "ipc/ipc_api.h"

namespace {

constexpr uint32_t kVariables = 10000;
constexpr uint32_t kItemsPerList = 2500;  // a list must fit kIpcNotifyListMaxItems
constexpr uint32_t kLists = (kVariables + kItemsPerList - 1) / kItemsPerList;
// Far shorter than a real scan, so that the checks and not the scan bound the values delivered: a
// values/req close to kItemsPerList shows that nearly every item had changed at every check.
constexpr auto kScanPause = std::chrono::microseconds(250);
static_assert(kItemsPerList <= kIpcNotifyListMaxItems);

using Bytes = std::vector<uint8_t>;

// ---- The server under test ------------------------------------------------------------------------

using Store = bench::NotifyStore;
struct Fixture : bench::NotifyServer {
  Fixture() : NotifyServer(kVariables, kScanPause, QZ_BENCH_LIBRARY_DIR) {}
};

Fixture* g_fixture = nullptr;

// ---- A client of the library --------------------------------------------------------------------

class Client {
 public:
  // Connects and registers lists that cover every variable; Error() says what failed.
  Client(Store& store, uint32_t kind) {
    IpcConnectionSettings settings{};
    if (kind == IPCNET_KIND_TCP) {
      settings.words[0] = 28;
      settings.words[2] = htonl(INADDR_LOOPBACK);
    } else {
      settings.words[0] = 2;
    }
    int32_t status = 1;
    for (int attempt = 0; attempt < 200; ++attempt) {
      status = _IpcConnectEx(nullptr, &handle_, kind, settings);
      if (status == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (status != 0) {
      error_ = "connect failed: " + std::to_string(status);
      return;
    }
    items_.resize(kVariables);
    values_.assign(kVariables, 0);
    for (uint32_t l = 0; l < kLists; ++l) {
      IpcNotifyList* list = _IpcCreateNotifyList();
      lists_.push_back(list);
      for (uint32_t i = l * kItemsPerList; i < std::min(kVariables, (l + 1) * kItemsPerList); ++i) {
        IpcNotifyItem& item = items_[i];
        item.variableId = store.Id(i);
        item.typeCode = Store::IsReal(i) ? kIpcTypeDReal : kIpcTypeDInt;
        item.valueBuffer = &values_[i];
        item.valueBufferSize = sizeof(uint64_t);
        item.listIndex = 0xFFFF;
        if (_IpcAddNotifyItem(list, &item) != 0) {
          error_ = "cannot add an item";
          return;
        }
      }
      if ((status = _IpcRegisterNotifyList(handle_, list)) != 0) {
        error_ = "register failed: " + std::to_string(status);
        return;
      }
    }
  }
  ~Client() {
    for (IpcNotifyList* list : lists_) {
      if (handle_ != nullptr && list->listId != 0) _IpcDeregisterNotifyList(handle_, list);
      _IpcDeleteNotifyList(list);
    }
    if (handle_ != nullptr) _IpcDisconnect(handle_);
  }
  const std::string& Error() const { return error_; }

  // One check of every list; the values reported, -1 on failure.
  int64_t CheckAll() {
    int64_t values = 0;
    for (IpcNotifyList* list : lists_) {
      uint32_t count = 0;
      IpcNotifyItem** changed = nullptr;
      if (_IpcCheckNotifications(handle_, list, &count, &changed) != 0) return -1;
      values += count;
    }
    return values;
  }

  // The DInt value that the client holds for variable i (even i).
  int32_t DIntValue(uint32_t i) const {
    int32_t v;
    std::memcpy(&v, &values_[i], 4);
    return v;
  }

 private:
  IpcClientConnection* handle_ = nullptr;
  std::vector<IpcNotifyList*> lists_;
  std::vector<IpcNotifyItem> items_;
  std::vector<uint64_t> values_;
  std::string error_;
};

void SetCounters(benchmark::State& state, int64_t values, int64_t requests) {
  state.counters["values/s"] = benchmark::Counter(double(values), benchmark::Counter::kIsRate);
  state.counters["requests/s"] = benchmark::Counter(double(requests), benchmark::Counter::kIsRate);
  state.counters["values/req"] =
      benchmark::Counter(requests > 0 ? double(values) / double(requests) : 0.0, benchmark::Counter::kAvgThreads);
}

void RunNotify(benchmark::State& state, uint32_t kind) {
  if (!g_fixture->error.empty()) return state.SkipWithError(g_fixture->error.c_str());
  Client client(g_fixture->store, kind);
  if (!client.Error().empty()) return state.SkipWithError(client.Error().c_str());
  // The first check reports every item whatever changed: not counted.
  if (client.CheckAll() < 0) return state.SkipWithError("first check failed");
  // The scan only counts up: a value that the client holds never goes back.
  int32_t last = client.DIntValue(0);
  int64_t values = 0, requests = 0;
  for (auto _ : state) {
    const int64_t n = client.CheckAll();
    if (n < 0 || client.DIntValue(0) < last) {
      state.SkipWithError(n < 0 ? "check failed" : "a value went back");
      break;
    }
    last = client.DIntValue(0);
    values += n;
    requests += kLists;
  }
  SetCounters(state, values, requests);
}

void BM_Notify_Tcp(benchmark::State& state) { RunNotify(state, IPCNET_KIND_TCP); }
void BM_Notify_Local(benchmark::State& state) { RunNotify(state, IPCNET_KIND_LOCAL); }

// ---- The baseline: the same bytes through plain sockets -------------------------------------------

void PutU16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void PutU32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

// The request of a check of list `list` (a list id of 1 + list), as the client library frames it.
Bytes CheckRequest(uint32_t list) {
  Bytes r = {0x3A, 0x01, 0x01, 0x00, 0x00};
  PutU16(r, 1);
  PutU16(r, 39);
  PutU16(r, uint16_t(list + 1));
  return bench::framed(r);
}

// The reply to a check of list `list` that reports every item: index, two zero words and the value.
Bytes FullCheckReply(uint32_t list) {
  Bytes r = {0x3A, 0x01, 0x01, 0x00, 0x00};
  PutU16(r, 1);
  PutU16(r, 0);
  PutU16(r, 39);
  PutU16(r, 0);
  const uint32_t begin = list * kItemsPerList, end = std::min(kVariables, begin + kItemsPerList);
  PutU32(r, end - begin);
  for (uint32_t i = begin; i < end; ++i) {
    PutU32(r, i - begin);
    PutU32(r, 0);
    PutU32(r, 0);
    if (Store::IsReal(i)) {
      PutU32(r, 8);
      PutU32(r, i);
      PutU32(r, 0x40000000);
    } else {
      PutU32(r, i);
    }
  }
  return bench::framed(r);
}

uint32_t ItemsOf(uint32_t list) { return std::min(kVariables, (list + 1) * kItemsPerList) - list * kItemsPerList; }

// A plain server on 127.0.0.1: a thread per connection answers each check request with the canned
// full reply of its list.
struct CannedServer {
  CannedServer() {
    for (uint32_t l = 0; l < kLists; ++l) replies.push_back(FullCheckReply(l));
  }
  // The reply of a check request (its list number at bytes 9-10, counted from 1); none for another frame.
  const Bytes* Answer(const Bytes& request) const {
    if (request.size() < 11) return nullptr;
    const uint32_t list = uint32_t(request[9] | request[10] << 8) - 1;
    return list < replies.size() ? &replies[list] : nullptr;
  }

  std::vector<Bytes> replies;
  bench::FrameServer frames{[this](const Bytes& r) { return Answer(r); }, 64, 64};
  uint16_t port = frames.port;
};

CannedServer* g_canned = nullptr;

void BM_Baseline_RawTcp(benchmark::State& state) {
  int fd = bench::connectLoopback(g_canned->port);
  if (fd < 0) return state.SkipWithError("cannot connect");
  std::vector<Bytes> requests;
  for (uint32_t l = 0; l < kLists; ++l) requests.push_back(CheckRequest(l));
  Bytes reply(1 << 20);
  int64_t values = 0, sent = 0;
  for (auto _ : state) {
    for (uint32_t l = 0; l < kLists; ++l) {
      uint32_t length = 0;
      if (!bench::writeAll(fd, requests[l].data(), requests[l].size()) || !bench::readAll(fd, &length, 4) ||
          length > reply.size() || !bench::readAll(fd, reply.data(), length)) {
        state.SkipWithError("exchange failed");
        break;
      }
      benchmark::DoNotOptimize(reply.data());
      values += ItemsOf(l);
      ++sent;
    }
  }
  ::close(fd);
  SetCounters(state, values, sent);
}

BENCHMARK(BM_Notify_Tcp)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_Notify_Local)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_Baseline_RawTcp)->UseRealTime()->Threads(1)->Threads(8);

}  // namespace

int main(int argc, char** argv) {
  bench::EnterPrivateNetworkIfAllowed();
  // Named objects of this run (the local channel) live in a panel root of their own.
  bench::ScratchPanelRoot root("qznotifybench");
  if (!root.ok()) return 1;
  // The ratios compare medians of repetitions interleaved at random.
  bench::InitializeRepeated(argc, argv, "0.3");

  int result = 0;
  {
    Fixture fixture;
    CannedServer canned;
    g_fixture = &fixture;
    g_canned = &canned;
    if (!fixture.error.empty()) std::fprintf(stderr, "%s\n", fixture.error.c_str());
    // Each library run's values/s over its baseline's with as many clients.
    std::vector<bench::PairRatioReporter::Pair> pairs;
    for (const char* threads : {"threads:1", "threads:8"}) {
      for (const char* name : {"BM_Notify_Tcp", "BM_Notify_Local"}) {
        pairs.push_back({std::string(name) + "/real_time/" + threads,
                         std::string("BM_Baseline_RawTcp/real_time/") + threads, ""});
      }
    }
    bench::PairRatioReporter::Figure figure;
    figure.counter = "values/s";
    figure.unit = "values/s";
    figure.ratioDigits = 3;
    bench::PairRatioReporter reporter(pairs, bench::PairRatioReporter::Clock::kReal, figure);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (fixture.scan) std::printf("scan passes: %llu\n", static_cast<unsigned long long>(fixture.scan->Passes()));
    result = fixture.error.empty() ? 0 : 1;
    g_fixture = nullptr;
    g_canned = nullptr;
  }
  benchmark::Shutdown();
  return result;
}
