// A notify-list check (code 39) of 1,000 subscribed analog items over loopback through the request server's
// listener, session and commands, every item changed since the last check (so the reply of about 24 KB holds
// all of them and grows past the session's first 13900 bytes), on a main window whose reads cost nothing.
// Baseline in the same run: a raw TCP echo of the same request and reply sizes with a plain-socket server.
// Figure: items per second; the ratio is printed after the table.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "bench/bench_socket.h"
#include "bench/hmi/loopback_request_server.h"
#include "bench/ratio_reporter.h"
#include "hmi/requests/request_commands.h"
#include "hmi/requests/request_dispatcher.h"
#include "hmi/requests/request_server.h"

namespace {

constexpr uint16_t kItems = 1000;

// Analog tags whose values move by 1 at every read: every item changes between two checks.
class MovingTags : public hmi::IRequestCommandHost {
 public:
  std::optional<hmi::CommandTag> ReadById(uint16_t id, int32_t, bool) override {
    hmi::CommandTag tag;
    tag.id = id;
    tag.type = hmi::CommandTagType::kAnalog;
    tag.quality = 1;
    tag.number = static_cast<double>(++reads_);
    return tag;
  }
  std::optional<hmi::CommandTag> ReadByName(std::u16string_view) override { return std::nullopt; }
  std::optional<std::array<uint16_t, 4>> ArrayFacts(std::u16string_view) override { return std::nullopt; }
  std::optional<double> ReadNumber(uint16_t, int32_t) override { return std::nullopt; }
  bool WriteNumber(uint16_t, int32_t, bool, double) override { return false; }
  bool WriteText(uint16_t, int32_t, std::u16string_view) override { return false; }
  std::vector<hmi::BrowseTag> PublishedTags() override { return {}; }
  bool RunScript(std::u16string_view, int32_t) override { return false; }
  bool StartScript(std::u16string_view, int32_t, int32_t, uint32_t*) override { return false; }
  bool StopScript(uint32_t) override { return false; }
  bool XmlRequest(std::u16string_view, uint32_t, size_t, std::u16string*) override { return false; }
  std::vector<hmi::AlarmDefinitionRecord> AlarmDefinitions() override { return {}; }
  std::vector<hmi::AlarmTransferRecord> AlarmList(hmi::AlarmQueryRequest&) override { return {}; }
  bool AcknowledgeAlarm(const hmi::AlarmTransferRecord&) override { return false; }
  bool AllowRemoteScripts() override { return false; }
  void Log(std::u16string_view) override {}

 private:
  uint64_t reads_ = 0;  // one session reads at a time
};

class Host : public hmi::IRequestServerHost {
 public:
  hmi::IRequestCommandHost* Commands() override { return &tags_; }

 private:
  MovingTags tags_;
};

// The request server on a free loopback port, started once.
struct Server {
  Host host;
  bench::LoopbackRequestServer server{host};
};
Server& TheServer() {
  static Server server;
  return server;
}

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

std::vector<uint8_t> Envelope(const std::vector<uint8_t>& message) {
  std::vector<uint8_t> r = {':', 0x01, 0x01, 0x00, 0x00, 0x01, 0x00};
  r.insert(r.end(), message.begin(), message.end());
  return r;
}

std::vector<uint8_t> RegisterRequest() {
  std::vector<uint8_t> m;
  Put16(m, hmi::kCmdRegisterList);
  Put16(m, kItems);
  Put16(m, 0);
  for (uint16_t i = 0; i < kItems; ++i) {
    for (uint16_t v : {i, uint16_t(0), uint16_t(0), i, uint16_t(0)}) Put16(m, v);
    m.insert(m.end(), 8, 0);  // deadband 0
  }
  return Envelope(m);
}

std::vector<uint8_t> CheckRequest(uint16_t handle) {
  std::vector<uint8_t> m;
  Put16(m, hmi::kCmdCheckList);
  Put16(m, handle);
  return Envelope(m);
}

// The payload size of one check's reply: header, code, status, count, 1,000 items of 24 bytes.
constexpr size_t kCheckReplySize = hmi::kReplyHeaderSize + 2 + 2 + 4 + size_t(kItems) * 24;

bool ReadFrame(int fd, std::vector<uint8_t>& payload) {
  uint32_t length = 0;
  if (!bench::readAll(fd, &length, 4)) return false;
  payload.resize(length);
  return bench::readAll(fd, payload.data(), length);
}

void BM_NotifyCheck1000(benchmark::State& state) {
  const int fd = TheServer().server.port ? bench::connectLoopback(TheServer().server.port) : -1;
  if (fd < 0) {
    state.SkipWithError("no connection to the server");
    return;
  }
  std::vector<uint8_t> reply;
  const std::vector<uint8_t> reg = bench::framed(RegisterRequest());
  if (!bench::writeAll(fd, reg.data(), reg.size()) || !ReadFrame(fd, reply) || reply.size() < 15) {
    state.SkipWithError("registration failed");
    ::close(fd);
    return;
  }
  const uint16_t handle = uint16_t(reply[13] | reply[14] << 8);  // after the header, the code and the status
  const std::vector<uint8_t> check = bench::framed(CheckRequest(handle));
  bool ok = true;
  for (auto _ : state) {
    ok = ok && bench::writeAll(fd, check.data(), check.size()) && ReadFrame(fd, reply) &&
         reply.size() == kCheckReplySize;
  }
  ::close(fd);
  if (!ok) state.SkipWithError("a check failed or did not report every item");
  state.counters["items/s"] = benchmark::Counter(double(state.iterations()) * kItems, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NotifyCheck1000)->UseRealTime();

void BM_RawTcpEchoOfTheReply(benchmark::State& state) {
  static const std::vector<uint8_t> answer = bench::framed(std::vector<uint8_t>(kCheckReplySize, 0x5A));
  static bench::FrameServer server([](const std::vector<uint8_t>&) { return &answer; }, 16u << 20, 5);
  const int fd = bench::connectLoopback(server.port);
  if (fd < 0) {
    state.SkipWithError("no connection to the echo server");
    return;
  }
  const std::vector<uint8_t> request = bench::framed(CheckRequest(1));
  std::vector<uint8_t> reply;
  bool ok = true;
  for (auto _ : state) {
    ok = ok && bench::writeAll(fd, request.data(), request.size()) && ReadFrame(fd, reply) &&
         reply.size() == kCheckReplySize;
  }
  ::close(fd);
  if (!ok) state.SkipWithError("an echo failed");
  state.counters["items/s"] = benchmark::Counter(double(state.iterations()) * kItems, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawTcpEchoOfTheReply)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchPanelRoot root("qzbench");
  if (!root.ok()) return 1;
  bench::InitializeRepeated(argc, argv, "0.3");
  bench::RatioFigure figure;
  figure.counter = "items/s";
  figure.unit = "items/s";
  bench::PairRatioReporter reporter({{"BM_NotifyCheck1000/real_time", "BM_RawTcpEchoOfTheReply/real_time",
                                      "(a check of 1,000 changed items through the request server / a raw TCP "
                                      "echo of the same reply size; items per second)"}},
                                    bench::PairRatioReporter::Clock::kReal, figure);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  TheServer().server.monitor.reset();
  return 0;
}
