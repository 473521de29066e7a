// Password log-ins to the remote-target server in a private network of the benchmark's own: both steps
// (commands 44 and 45) with the client's arithmetic, over one loopback connection, against the six modular
// exponentiations of a log-in (three a side, with exponents of the same sizes) done directly with OpenSSL in
// the same run. The ratio is what the protocol adds to its arithmetic: hashes, texts, packets, round trips.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bench/bench_run.h"
#include "bench/bench_socket.h"
#include "bench/ratio_reporter.h"
#include "platform/testing/netns.h"
#include "remote/server/vexil_server.h"
#include "remote/shared/vexil_packet.h"
#include "remote/shared/vexil_srp.h"

namespace {

constexpr char kUser[] = "username";
constexpr char kPassword[] = "bench password";

bool Exchange(int fd, remote::VexilPacket& p) {
  if (!bench::writeAll(fd, p.Bytes(), p.TotalLength())) return false;
  uint32_t length = 0;
  if (!bench::readAll(fd, &length, 4)) return false;
  p.SetWord(0, length);
  if (length < remote::kVexilFixedSize || length > remote::kVexilPacketSize) return false;
  std::memset(p.Bytes() + length, 0, remote::kVexilPacketSize - length);
  return bench::readAll(fd, p.Bytes() + 4, length - 4);
}

void BM_VexilLogIn(benchmark::State& state) {
  const int fd = bench::connectLoopback(remote::kVexilPort);
  remote::VexilPacket p;
  for (auto _ : state) {
    remote::VexilSrpClient client(kUser, kPassword);
    p.Reset();
    p.SetCommand(44);
    remote::WriteTextSlot(p, 32, kUser);
    remote::WriteTextSlot(p, 234, *client.Start());
    if (!Exchange(fd, p) || p.Result() != 1) {
      state.SkipWithError("command 44 failed");
      break;
    }
    const auto proof = client.Respond(remote::ReadTextSlot(p, 436), remote::ReadTextSlot(p, 638));
    p.Reset();
    p.SetCommand(45);
    remote::WriteTextSlot(p, 32, proof.value_or(""));
    if (!Exchange(fd, p) || p.Result() != 1 || !client.Verify(remote::ReadTextSlot(p, 234))) {
      state.SkipWithError("command 45 failed");
      break;
    }
  }
  state.counters["log-ins/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  ::close(fd);
}

BIGNUM* Random(int bits) {
  BIGNUM* n = BN_new();
  BN_rand(n, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
  return n;
}

// g^a, g^x and (B - kv)^(a + ux) of the client; g^b, v^u and (A v^u)^b of the server.
void BM_OpensslModPowers(benchmark::State& state) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* n = nullptr;
  const auto prime = remote::VexilSrpGroup::Standard().n.Bytes();
  n = BN_bin2bn(prime.data(), static_cast<int>(prime.size()), nullptr);
  BIGNUM* g = BN_new();
  BN_set_word(g, 2);
  BIGNUM* base = Random(1023);
  BIGNUM* e256 = Random(256);
  BIGNUM* e160 = Random(160);
  BIGNUM* e416 = Random(416);
  BIGNUM* r = BN_new();
  for (auto _ : state) {
    BN_mod_exp_mont_consttime(r, g, e256, n, ctx, nullptr);     // A = g^a
    BN_mod_exp_mont_consttime(r, g, e160, n, ctx, nullptr);     // v = g^x
    BN_mod_exp_mont_consttime(r, base, e416, n, ctx, nullptr);  // S of the client
    BN_mod_exp_mont_consttime(r, g, e256, n, ctx, nullptr);     // g^b
    BN_mod_exp_mont_consttime(r, base, e160, n, ctx, nullptr);  // v^u
    BN_mod_exp_mont_consttime(r, base, e256, n, ctx, nullptr);  // S of the server
    benchmark::DoNotOptimize(r);
  }
  state.counters["log-ins/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  for (BIGNUM* x : {n, g, base, e256, e160, e416, r}) BN_free(x);
  BN_CTX_free(ctx);
}

BENCHMARK(BM_VexilLogIn)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpensslModPowers)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!qztest::enterPrivateNetwork(&why)) {
    std::fprintf(stderr, "vexil_login_bench: no private network: %s\n", why.c_str());
    return 1;
  }
  bench::ScratchPanelRoot root("vexil_login_bench");
  if (!root.ok()) return 1;
  remote::VexilServer server;
  server.Refresh();
  int fd = -1;
  for (int i = 0; i < 500 && fd < 0; ++i) {
    fd = bench::connectLoopback(remote::kVexilPort);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The password, set from the panel itself.
  const auto texts = remote::MakeVerifierTexts(kUser, kPassword);
  remote::VexilPacket p;
  p.SetCommand(43);
  remote::WriteTextSlot(p, 32, texts->user);
  remote::WriteTextSlot(p, 234, texts->verifier);
  remote::WriteTextSlot(p, 436, texts->salt);
  if (fd < 0 || !Exchange(fd, p) || p.Result() != 1) {
    std::fprintf(stderr, "vexil_login_bench: the password was not set\n");
    return 1;
  }
  ::close(fd);
  bench::InitializeRepeated(argc, argv, "0.5", 3);
  bench::RatioFigure figure;
  figure.unit = "ns";
  bench::PairRatioReporter reporter({{"BM_VexilLogIn/real_time", "BM_OpensslModPowers/real_time",
                                      "(a log-in over its six modular exponentiations done directly)"}},
                                    bench::PairRatioReporter::Clock::kReal, figure);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  server.CloseAll();
  return 0;
}
