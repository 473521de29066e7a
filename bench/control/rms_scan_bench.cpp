// Scan-time deviation during run-mode stores, next to scans of the same controller without one.
//
// A ControlApp with its real actions loads a generated program of 10,001 instructions (250 rungs of 40
// moves and additions over 100 DInts, and the rung that counts the scans) and scans it at #TargetScan 10; an I/O stub stamps the microsecond clock at every scan's input
// read. First the scans run alone; then run-mode stores of the same run file follow each other while the
// scans go on. A period (the time between two scan starts) counts as one during a run-mode store when a
// store was between its request and its switch at either end.
//
// Reported: |period - target| at p50 and p99 for both sets, the run-mode stores done and how long one
// took (request to switch), and the ratio of the deviations during stores over those without.
//
//   control_rms_scan_bench [--scans N] [--rungs N]   (default 1500 scans a set, 250 rungs)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/control/scan_periods.h"

using namespace scan_periods;
#include "control/controller/basic_actions.h"
#include "control/controller/control_app.h"
#include "control/controller/controller.h"
#include "platform/panel/panel_root.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"
#include "platform/time/microtick.h"

namespace {

// Four instructions a group, ten groups a rung.
constexpr int kGroupsPerRung = 10;

uint64_t NowUs() { return platform::clock().monotonicNs() / 1000u; }

// Stamps every input read, with whether a run-mode store was under way.
class StampingIo final : public control::ControllerIo {
 public:
  explicit StampingIo(size_t capacity) { stamps_.reserve(capacity); }
  int32_t ReadInputs() override {
    std::lock_guard lock(mutex_);
    if (stamps_.size() < stamps_.capacity()) {
      stamps_.push_back({NowUs(), app_ != nullptr && app_->IsRmsSwitchActive()});
    }
    return 0;
  }
  void SetApp(control::ControlAppBase* app) { app_ = app; }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return stamps_.size();
  }
  struct Stamp {
    uint64_t us;
    bool duringStore;
  };
  std::vector<Stamp> Take() {
    std::lock_guard lock(mutex_);
    return stamps_;
  }

 private:
  std::mutex mutex_;
  std::vector<Stamp> stamps_;
  control::ControlAppBase* app_ = nullptr;
};

// The program: Count (retentive, counted by the first rung), V0..V99, and `rungs` rungs of 40
// instructions each (moves and an addition over the V variables), built by the run-file generator.
bool Generate(const std::filesystem::path& folder, int rungs) {
  std::string json = "{\"solver\": {\"name\": \"Solver\"}, \"variables\": [{\"name\": \"#TargetScan\", \"init\": 10}, "
                     "{\"name\": \"Count\", \"type\": \"DInt\", \"retentive\": true}";
  for (int v = 0; v < 100; ++v) json += ", {\"name\": \"V" + std::to_string(v) + "\", \"type\": \"DInt\"}";
  json += "], \"labels\": [{\"id\": 0, \"type\": 10, \"name\": \"Start\"}, {\"id\": 1, \"type\": 10, \"name\": \"End\"}], "
          "\"program\": {\"name\": \"Bench\", \"rungs\": [{\"label\": \"Start\", \"ops\": [[\"op\", 96, \"Count\"]]}";
  for (int r = 0; r < rungs; ++r) {
    json += ", {\"ops\": [";
    for (int g = 0; g < kGroupsPerRung; ++g) {
      const int base = r * kGroupsPerRung + g;
      const auto v = [&](int k) { return "\"V" + std::to_string((base + k) % 100) + "\""; };
      json += std::string(g == 0 ? "" : ", ") + "[\"op\", 65, \"Count\", " + v(0) + "], [\"op\", 65, " + v(0) +
              ", " + v(1) + "], [\"op\", 56, \"Count\", {\"k\": 1}, " + v(2) + "], [\"op\", 65, \"Count\", " +
              v(3) + "]";
    }
    json += "]}";
  }
  json += ", {\"label\": \"End\"}]}}";
  const std::filesystem::path description = folder.parent_path() / "bench.json";
  if (FILE* out = std::fopen(description.string().c_str(), "w")) {
    std::fputs(json.c_str(), out);
    std::fclose(out);
  } else {
    return false;
  }
  const std::vector<std::string> args = {QZ_RUNFILE_GENERATOR, "build", description.string(), folder.string()};
  const platform::ProcessId pid = platform::startProcessWithArguments(QZ_PYTHON, args);
  if (pid == 0) return false;
  platform::waitForProcess(pid, std::chrono::minutes(2));
  int code = -1;
  platform::exitCode(pid, &code);
  return code == 0;
}

void Row(const char* name, const std::vector<double>& deviations) {
  std::printf("%-22s %8zu %10.3f %10.3f\n", name, deviations.size(), Percentile(deviations, 50) / 1000.0,
              Percentile(deviations, 99) / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
  size_t scans = 1500;
  int rungs = 250;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scans") == 0 && i + 1 < argc) {
      scans = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--rungs") == 0 && i + 1 < argc) {
      rungs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--scans N] [--rungs N]\n", argv[0]);
      return 2;
    }
  }
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("qz-rms-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "project");
  platform::setPanelRoot(root);
  if (!Generate(root / "project", rungs)) {
    std::fprintf(stderr, "the run-file generator failed\n");
    return 1;
  }
  platform::microtick::initialize();
  {
    StampingIo io(2 * scans + 100);
    control::ControlAppOptions options;
    options.io = &io;
    control::ControlApp app(options);
    io.SetApp(&app);
    auto& actions = static_cast<control::BasicControllerActions&>(app.GetController().Actions());
    actions.SetProgramRunFile(platform::fromUtf8((root / "project" / "qzControl.run").string()));
    control::Controller& controller = app.GetController();
    std::thread main([&] { controller.Run(); });
    // The load ends in Ready (no start-up marker, no retained state that says the program ran).
    for (int waited = 0; controller.CurrentStateId() != control::StateId::kReady && waited < 60000; waited += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    controller.PostCommandAndWait(control::ControllerCommand::kStart, 1);
    const size_t settle = 50;
    for (int waited = 0; io.Count() < settle; waited += 5) {
      if (waited > 20000) {
        std::fprintf(stderr, "the program does not scan (state %d):\n%s\n", static_cast<int>(controller.CurrentStateId()),
                     platform::toUtf8(app.GetEventLog().Text()).c_str());
        std::_Exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    while (io.Count() < settle + scans) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    int stores = 0;
    std::vector<double> storeMs;
    while (io.Count() < 2 * scans + 100) {
      const uint64_t t0 = NowUs();
      controller.PostCommandAndWait(control::ControllerCommand::kRmsRequest, 0);
      while (app.IsRmsSwitchActive()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      storeMs.push_back(static_cast<double>(NowUs() - t0) / 1000.0);
      ++stores;
    }
    controller.PostCommandAndWait(control::ControllerCommand::kShutdown, 0);
    main.join();

    const std::vector<StampingIo::Stamp> stamps = io.Take();
    const double targetUs = 10000.0;
    std::vector<double> without, during;
    for (size_t i = settle + 1; i < stamps.size(); ++i) {
      const double deviation = std::fabs(static_cast<double>(stamps[i].us - stamps[i - 1].us) - targetUs);
      (stamps[i].duringStore || stamps[i - 1].duringStore ? during : without).push_back(deviation);
    }
    std::printf("scan-time deviation |period - 10 ms| of a program of %d instructions, in ms\n",
                4 * kGroupsPerRung * rungs + 1);
    std::printf("%-22s %8s %10s %10s\n", "scans", "periods", "dev p50", "dev p99");
    Row("without a store", without);
    Row("during a store", during);
    std::printf("run-mode stores: %d, request to switch p50 %.1f ms\n", stores, Percentile(storeMs, 50));
    const double p50 = Percentile(without, 50), p99 = Percentile(without, 99);
    std::printf("ratio during / without: dev p50 %.2f, dev p99 %.2f\n", p50 > 0 ? Percentile(during, 50) / p50 : 0.0,
                p99 > 0 ? Percentile(during, 99) / p99 : 0.0);
  }
  platform::microtick::shutdown();
  std::filesystem::remove_all(root);
  return 0;
}
