// Requests per second of the Ethernet I/O driver's Modbus/TCP transfer cycle (one read and one write
// cycle per iteration, 4 requests per station: two reads, two writes) for 1, 8 and 32 stations, against a
// libmodbus client (modbus_read_registers, modbus_write_registers) making the same requests to the same
// stations one after another. The stations are libmodbus servers of the test tree (modbus-sim), one per
// address 127.0.0.k:502 in a private network namespace that the benchmark enters first.
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/ratio_reporter.h"
#include "iodrivers/wqpedit/tests/mbtcp_fixture.h"
#include "platform/net/net.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace {

using namespace std::chrono_literals;
constexpr int kMaxStations = 32;

std::string Host(int k) { return "127.0.0." + std::to_string(10 + k); }

std::vector<qztest::Child>& Sims() {
  static std::vector<qztest::Child> sims;
  return sims;
}

// Spawns every simulator before waiting for any, so their start-up times overlap. Each station
// then has up to 10 s to accept a TCP connection on port 502, and the first that does not ends the
// wait with false.
bool StartStations() {
  for (int k = 0; k < kMaxStations; ++k) {
    Sims().push_back(qztest::spawnProgram((qztest::binDir() / "modbus-sim").string(), {Host(k)}));
  }
  for (int k = 0; k < kMaxStations; ++k) {
    uint32_t address = 0;
    platform::ipv4FromText(Host(k), &address);
    const bool up = qztest::waitUntil(
        [&] {
          const int fd = platform::connectTcp(address, 502, 100ms);
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        },
        10s);
    if (!up) return false;
  }
  return true;
}

void BM_DriverCycle(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<mbtcp_fixture::NodeSpec> nodes;
  std::vector<std::string> hosts;
  // All host strings are in place before the next loop takes their c_str(). Growing the vector in
  // that loop could move the strings and leave earlier node pointers dangling. hosts is also
  // declared before bed, so it outlives it.
  for (int k = 0; k < n; ++k) hosts.push_back(Host(k));
  for (int k = 0; k < n; ++k) {
    nodes.push_back({.family = wqp::kModara,
                     .slots = {{.inputWords = 1, .inputBits = 8, .outputWords = 1, .outputBits = 8}},
                     .ip = hosts[k].c_str(),
                     .messageTimeout = 1000});
  }
  wqp::SetInterfaceSource([](std::vector<wqp::InterfaceAddress>* out) {
    out->push_back({__builtin_bswap32(0x7F000001u), __builtin_bswap32(0xFF000000u)});
    return true;
  });
  mbtcp_fixture::Station bed(nodes);
  wqp::PumpedDriver& d = bed.driver();
  if (d.Initialize() != 0 || d.StartScan() != 0) {
    state.SkipWithError("the driver could not start its stations");
    return;
  }
  for (auto _ : state) {
    if (d.ReadIO() != 0 || d.WriteIO() != 0) {
      state.SkipWithError("a cycle failed");
      break;
    }
  }
  // One iteration makes 4 requests to each of n stations. The flag multiplies this by the
  // iteration count and divides by the elapsed time: with 32 stations, 1000 iterations in 2 s give
  // 128,000 requests, or 64,000 per second.
  state.counters["requests/s"] = benchmark::Counter(4.0 * n, benchmark::Counter::kIsIterationInvariantRate);
  d.StopScan();
  wqp::SetInterfaceSource({});
}
// Wall time is needed because time spent waiting for replies uses no CPU time. It also adds the
// "/real_time" suffix that main puts in the pair names.
BENCHMARK(BM_DriverCycle)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();

void BM_LibmodbusClient(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<modbus_t*> clients;
  for (int k = 0; k < n; ++k) {
    modbus_t* ctx = modbus_new_tcp(Host(k).c_str(), 502);
    if (ctx == nullptr || modbus_connect(ctx) != 0) {
      state.SkipWithError("libmodbus could not connect");
      return;
    }
    clients.push_back(ctx);
  }
  uint16_t in[1], out[1] = {7};
  for (auto _ : state) {
    for (modbus_t* ctx : clients) {
      // Each call blocks until its reply arrives and returns the number of registers transferred,
      // so anything but 1 is a failure.
      if (modbus_read_registers(ctx, 0x80, 1, in) != 1 || modbus_read_registers(ctx, 0, 1, in) != 1 ||
          modbus_write_registers(ctx, 0x180, 1, out) != 1 || modbus_write_registers(ctx, 0x100, 1, out) != 1) {
        state.SkipWithError("a request failed");
        break;
      }
    }
  }
  state.counters["requests/s"] = benchmark::Counter(4.0 * n, benchmark::Counter::kIsIterationInvariantRate);
  for (modbus_t* ctx : clients) {
    modbus_close(ctx);
    modbus_free(ctx);
  }
}
BENCHMARK(BM_LibmodbusClient)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  // Must come before the stations are spawned, since child processes inherit the network
  // namespace.
  if (!qztest::enterPrivateNetwork(&why)) {
    std::fprintf(stderr, "modbus_cycle_bench: no private network: %s\n", why.c_str());
    return 1;
  }
  if (!StartStations()) {
    std::fprintf(stderr, "modbus_cycle_bench: the stations did not start\n");
    return 1;
  }
  bench::InitializeRepeated(argc, argv, "0.2");
  bench::RatioFigure figure;
  figure.counter = "requests/s";
  figure.unit = "requests/s";
  std::vector<bench::PairRatioReporter::Pair> pairs;
  // These counts must match the Arg values of both benchmarks, as they form the run names, such as
  // "BM_DriverCycle/8/real_time".
  for (int n : {1, 8, 32}) {
    pairs.push_back({"BM_DriverCycle/" + std::to_string(n) + "/real_time",
                     "BM_LibmodbusClient/" + std::to_string(n) + "/real_time",
                     "(requests per second, driver cycle over libmodbus client, " + std::to_string(n) + " stations)"});
  }
  bench::PairRatioReporter reporter(pairs, bench::PairRatioReporter::Clock::kReal, figure);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Destroys the child handles while main is still running instead of during static destruction.
  Sims().clear();
  return 0;
}
