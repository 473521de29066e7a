// The main script library's serial port functions moving 1 MB over a pair of pseudo-terminals that socat
// joins (COM1 one end, COM2 the other): ComPortPut of 4,096-character texts on a writer thread and
// ComPortGet of at most 254 bytes into a text tag (a window of this program that answers every message
// with 0) on the benchmark's thread until all has come, against blocking write() of the same 4,096-byte
// blocks and read() of at most 254 bytes on the same pair. Every iteration is 1 MB; the ratio of the medians
// of the real time per iteration (nine repetitions, interleaved) is printed after the table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "bench/hmi/quiet_host_window.h"
#include "bench/ratio_reporter.h"
#include "platform/panel/panel_root.h"
#include "platform/process/process.h"
#include "platform/serial/serial.h"
#include "platform/text/utf.h"
#include "scripts/Morvane/contract/script_host_calls.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"

namespace {

constexpr size_t kBytes = 1 << 20;
constexpr size_t kBlock = 4096;
constexpr size_t kRead = 254;

// The pair, the ports mapped to its ends, and the window the tag writes go to.
struct World {
  World() : root("qz-serial-bench") {
    if (!root.ok()) {
      error = "no scratch panel root";
      return;
    }
    const std::filesystem::path folder = platform::panelRoot();
    a = (folder / "com1").string();
    b = (folder / "com2").string();
    socat = platform::startProcessWithArguments(
        "/usr/bin/socat", {"pty,link=" + a + ",raw,echo=0", "pty,link=" + b + ",raw,echo=0"}, {}, &error);
    if (socat == 0) return;
    for (int i = 0; i < 1000 && !(std::filesystem::exists(a) && std::filesystem::exists(b)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!std::filesystem::exists(a) || !std::filesystem::exists(b)) {
      error = "socat made no pair";
      return;
    }
    platform::writeSerialPortSetting(u"COM1:", platform::fromUtf8(a));
    platform::writeSerialPortSetting(u"COM2:", platform::fromUtf8(b));
    host = bench::MakeQuietHostWindow(u"SerialBenchHost");
    morvane::SetHostCalls(&scriptlib::HostWindowCalls());
  }
  ~World() {
    if (socat != 0) platform::endProcess(socat);
  }
  bench::ScratchPanelRoot root;
  std::string error, a, b;
  platform::ProcessId socat = 0;
  scriptlib::ScriptHostWindow host = 0;
};

World& TheWorld() {
  static World world;
  return world;
}

scriptlib::ScriptArg Number(double value) {
  scriptlib::ScriptArg arg{};
  arg.type = scriptlib::kScriptArgNumber;
  arg.value.number = value;
  return arg;
}
scriptlib::ScriptArg Text(const char16_t* text) {
  scriptlib::ScriptArg arg{};
  arg.type = scriptlib::kScriptArgText;
  arg.value.text = text;
  return arg;
}
double Call(decltype(&morvane::ComPortPut) function, std::vector<scriptlib::ScriptArg> args) {
  double result = 0;
  function(TheWorld().host, static_cast<int32_t>(args.size()), args.data(), &result);
  return result;
}

void BM_ComPortPutGet(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  if (Call(&morvane::ComPortOpen, {Number(1), Text(u"115200,N,8,1")}) != 0.0 ||
      Call(&morvane::ComPortOpen, {Number(2), Text(u"115200,N,8,1")}) != 0.0) {
    return state.SkipWithError("the ports do not open");
  }
  const std::u16string block(kBlock, u'M');
  scriptlib::ScriptArg tag{};
  tag.type = scriptlib::kScriptArgTag;
  tag.value.tagId = 1;
  bool whole = true;
  for (auto _ : state) {
    std::atomic<size_t> sent{0};
    std::thread writer([&] {
      for (size_t i = 0; i < kBytes / kBlock; ++i) {
        sent += static_cast<size_t>(Call(&morvane::ComPortPut, {Number(1), Text(block.c_str())}));
      }
    });
    size_t got = 0;
    while (got < kBytes) {
      const size_t want = std::min(kRead, kBytes - got);
      const double n =
          Call(&morvane::ComPortGet, {Number(2), tag, Number(static_cast<double>(want)), Number(2000)});
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    writer.join();
    whole = whole && got == kBytes && sent == kBytes;
  }
  Call(&morvane::ComPortClose, {Number(1)});
  Call(&morvane::ComPortClose, {Number(2)});
  if (!whole) return state.SkipWithError("not every byte crossed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

int OpenRaw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    t.c_cc[VMIN] = 0;  // a read waits up to 2 s for its first byte
    t.c_cc[VTIME] = 20;
    ::tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

void BM_RawWriteRead(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const int a = OpenRaw(w.a);
  const int b = OpenRaw(w.b);
  if (a < 0 || b < 0) return state.SkipWithError("the pair does not open");
  const std::string block(kBlock, 'M');
  char buffer[kRead];
  bool whole = true;
  for (auto _ : state) {
    std::atomic<size_t> sent{0};
    std::thread writer([&] {
      for (size_t i = 0; i < kBytes / kBlock; ++i) {
        for (size_t done = 0; done < kBlock;) {
          const ssize_t n = ::write(a, block.data() + done, kBlock - done);
          if (n <= 0) return;
          done += static_cast<size_t>(n);
          sent += static_cast<size_t>(n);
        }
      }
    });
    size_t got = 0;
    while (got < kBytes) {
      const ssize_t n = ::read(b, buffer, std::min(kRead, kBytes - got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    writer.join();
    whole = whole && got == kBytes && sent == kBytes;
  }
  ::close(a);
  ::close(b);
  if (!whole) return state.SkipWithError("not every byte crossed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_RawWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComPortPutGet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::PairRatioReporter::Figure figure;
  figure.unit = "ns";
  bench::PairRatioReporter reporter(
      {{"BM_ComPortPutGet/real_time", "BM_RawWriteRead/real_time",
        "(1 MB over a pseudo-terminal pair: the script functions against write() and read())"}},
      bench::PairRatioReporter::Clock::kReal, figure);
  bench::InitializeRepeated(argc, argv, "0.5s");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
