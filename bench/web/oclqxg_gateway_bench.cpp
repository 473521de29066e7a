// Round trips of the XML gateway's readList on a list of 100 control variables, against the same check of
// a 100-item notify list through the IPC library directly, in the same run.
//
// The control runtime's command server runs in process (bench/control/notify_server.h) over 100
// variables, DInt and DReal in turn. Each iteration first changes every variable (as a scan would, under
// the variable lock; the same small work on both sides), so that every check reports all 100 items. BM_Gateway: the gateway's answer to the readList request document (the
// request's bytes widened, the answer built with every changed item, narrowed to the bytes that go to the
// browser) on a connection and list that the gateway opened and created. BM_Direct: _IpcCheckNotifications
// on a list of the same 100 items on a connection of its own. Both over TCP on 127.0.0.1. After the table
// the ratio gateway / direct of the time per round trip is printed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/control/notify_server.h"
#include "bench/ratio_reporter.h"
#include "ipc/ipc_api.h"
#include "web/OCLQXG/gateway.h"
#include "web/OCLQXG/gateway_request.h"

namespace {

constexpr uint32_t kVariables = 100;

bench::NotifyServer* g_server = nullptr;

int32_t ConnectLoopback(IpcClientConnection** handle) {
  IpcConnectionSettings settings{};
  settings.words[0] = 28;
  settings.words[2] = htonl(INADDR_LOOPBACK);
  int32_t status = 1;
  for (int attempt = 0; attempt < 200 && status != 0; ++attempt) {
    status = _IpcConnectEx(nullptr, handle, IPCNET_KIND_TCP, settings);
    if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

// The gateway's calls, its connections made to the server on 127.0.0.1.
class LoopbackCalls : public oclqxg::GatewayCalls {
 public:
  int32_t Connect(uint32_t, IpcClientConnection** handle) override { return ConnectLoopback(handle); }
};

void SetCounters(benchmark::State& state, int64_t values) {
  state.counters["values/check"] =
      benchmark::Counter(double(values) / double(std::max<int64_t>(1, state.iterations())));
}

void BM_Gateway(benchmark::State& state) {
  if (!g_server->error.empty()) return state.SkipWithError(g_server->error.c_str());
  LoopbackCalls calls;
  oclqxg::Gateway gateway(calls, false);
  const auto opened = gateway.Answer(u"<PCxmlRequest command=\"openConnection\"/>");
  const size_t at = opened ? opened->find(u"connectionHandle=\"") : std::u16string::npos;
  if (at == std::u16string::npos || opened->find(u"\"true\"") == std::u16string::npos)
    return state.SkipWithError("the gateway cannot connect");
  const std::u16string handle = opened->substr(at + 18, opened->find(u'"', at + 18) - at - 18);
  std::u16string create = u"<PCxmlRequest connectionHandle=\"";
  create.append(handle).append(u"\" command=\"createReadList\" n=\"").append(bench::NotifyStore::Name(kVariables).substr(1));
  create += u"\">";
  for (uint32_t i = 0; i < kVariables; ++i) create.append(u"<var name=\"").append(bench::NotifyStore::Name(i)).append(u"\"/>");
  create += u"</PCxmlRequest>";
  const auto created = gateway.Answer(create);
  if (!created || created->find(u"listHandle=\"1\"") == std::u16string::npos)
    return state.SkipWithError("the gateway cannot create the list");
  std::string request = "<PCxmlRequest connectionHandle=\"";
  for (char16_t c : handle) request += static_cast<char>(c);
  request += "\" command=\"readList\" listHandle=\"1\"/>";
  gateway.Answer(oclqxg::WidenRequest(request));  // the first check reports every item
  int64_t values = 0;
  std::string bytes;
  for (auto _ : state) {
    g_server->store.ChangeAll();
    const auto answer = gateway.Answer(oclqxg::WidenRequest(request));
    if (!answer || answer->find(u"wasSuccessful=\"true\"") == std::u16string::npos) {
      state.SkipWithError("readList failed");
      break;
    }
    bytes.resize(answer->size());
    for (size_t k = 0; k < answer->size(); ++k) bytes[k] = static_cast<char>((*answer)[k] & 0xFF);
    benchmark::DoNotOptimize(bytes.data());
    const size_t count = answer->find(u"numberOfChanges=\"");
    if (count != std::u16string::npos) values += oclqxg::ToInteger(std::u16string_view(*answer).substr(count + 17, 8));
  }
  SetCounters(state, values);
}

void BM_Direct(benchmark::State& state) {
  if (!g_server->error.empty()) return state.SkipWithError(g_server->error.c_str());
  IpcClientConnection* handle = nullptr;
  if (ConnectLoopback(&handle) != 0) return state.SkipWithError("cannot connect");
  std::vector<IpcNotifyItem> items(kVariables);
  std::vector<uint64_t> data(kVariables, 0);
  IpcNotifyList* list = _IpcCreateNotifyList();
  for (uint32_t i = 0; i < kVariables; ++i) {
    IpcNotifyItem& item = items[i];
    item.variableId = g_server->store.Id(i);
    item.typeCode = bench::NotifyStore::IsReal(i) ? kIpcTypeDReal : kIpcTypeDInt;
    item.valueBuffer = &data[i];
    item.valueBufferSize = bench::NotifyStore::IsReal(i) ? 8 : 4;
    item.listIndex = 0xFFFF;
    _IpcAddNotifyItem(list, &item);
  }
  if (_IpcRegisterNotifyList(handle, list) != 0) {
    _IpcDeleteNotifyList(list);
    _IpcDisconnect(handle);
    return state.SkipWithError("cannot register the list");
  }
  uint32_t count = 0;
  IpcNotifyItem** changed = nullptr;
  _IpcCheckNotifications(handle, list, &count, &changed);
  int64_t values = 0;
  for (auto _ : state) {
    g_server->store.ChangeAll();
    if (_IpcCheckNotifications(handle, list, &count, &changed) != 0) {
      state.SkipWithError("check failed");
      break;
    }
    values += count;
  }
  SetCounters(state, values);
  _IpcDeregisterNotifyList(handle, list);
  _IpcDeleteNotifyList(list);
  _IpcDisconnect(handle);
}

BENCHMARK(BM_Gateway)->UseRealTime();
BENCHMARK(BM_Direct)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::EnterPrivateNetworkIfAllowed();
  bench::ScratchPanelRoot root("qzgatewaybench");
  if (!root.ok()) return 1;
  bench::InitializeRepeated(argc, argv, "0.3");
  int result = 0;
  {
    // The scan thread stays out of the way: the iterations change the values themselves.
    bench::NotifyServer server(kVariables, std::chrono::seconds(1), QZ_BENCH_LIBRARY_DIR);
    g_server = &server;
    if (!server.error.empty()) std::fprintf(stderr, "%s\n", server.error.c_str());
    bench::PairRatioReporter reporter({{"BM_Gateway/real_time", "BM_Direct/real_time", ""}},
                                      bench::PairRatioReporter::Clock::kReal);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    result = server.error.empty() ? 0 : 1;
    g_server = nullptr;
  }
  benchmark::Shutdown();
  return result;
}
