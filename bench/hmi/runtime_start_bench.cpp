// The start of the HMI program Runtime on a large project: 100,000 tags and 100 panels (tools/projgen
// large-project). Each run starts the real program, headless and not shown, with screen snapshots every
// 20 ms, and takes the time from the start of the process to the first snapshot that shows the start-up
// panel painted (the snapshot file's time of writing, so the figure includes up to one snapshot period
// and the writing of the PNG). The baseline, measured in the same run, reads the same project's files
// into memory with plain code. The ratio "start / read" is printed after the table, then the start-up
// phases: the median time of each step of Runtime's start-up log, the application's own start-up time
// (its /profiler line: from the application object to the end of the start-up sequence) and what lies
// around the sequence (the launch of the process and the first paint).
//
// The project is made at build time in <build>/projgen/large-project (target
// hmi_runtime_start_bench_project): root/ is its panel root and layout.txt names the pixels that show the
// start-up panel painted. QZ_RUNTIME_START_PROJECT names another folder of that shape. The benchmark
// copies the panel root to a scratch folder of its own, which also holds the runs' snapshots and logs, and
// removes each run's start-up log, profile line and snapshots before the next run starts.
//
// A start that shows a message box (Runtime logs each one to QZ_DIALOG_LOG) is a failure, not a figure: the
// start ends there with the box's line on standard error, and the program exits with 1, as it does when a
// start paints no panel.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "bench/ratio_reporter.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_startup.h"
#include "platform/gdi/image_io.h"
#include "platform/panel/panel_root.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace runtime_start_bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPaintTimeout = 60s;
constexpr auto kCloseTimeout = 30s;
constexpr const char* kSnapshotPeriodMs = "20";

// A pixel of the screen and the colour it has once the start-up panel is painted.
struct Probe {
  std::string name;
  int x = 0, y = 0;
  platform::ColorRef colour = 0;
};

// What one start gave.
struct StartFigures {
  double paintMs = 0;     // process start -> first snapshot showing the panel
  double profileMs = -1;  // the /profiler line: application object -> sequence end
  double cpuMs = -1;      // processor time Runtime used until the panel was seen painted
  std::vector<std::pair<std::string, long>>
      steps;  // the start-up log: step text, ms since the sequence began
  std::string error;
};

struct Setup {
  fs::path source;  // the generated folder: root/ and layout.txt
  std::vector<Probe> probes;
  fs::path root;                // the scratch panel root the runs use
  fs::path project;             // the project's folder in it
  std::vector<fs::path> files;  // the project's files (the baseline reads them)
  uintmax_t bytes = 0;
};
Setup g_setup;
std::vector<StartFigures> g_starts;
bool g_failed = false;  // a start failed: the program's exit code says so

fs::path SourceFolder() {
  if (const char* named = std::getenv("QZ_RUNTIME_START_PROJECT")) return named;
  return platform::executableFolder() / ".." / "projgen" / "large-project";
}

std::vector<Probe> ReadProbes(const fs::path& layout) {
  std::vector<Probe> probes;
  std::ifstream in(layout);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind, hex;
    Probe p;
    if (!(words >> kind >> p.name >> p.x >> p.y >> hex) || kind != "probe" || hex.size() != 6) continue;
    const unsigned long rgb = std::strtoul(hex.c_str(), nullptr, 16);
    p.colour = platform::rgb(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
    probes.push_back(p);
  }
  return probes;
}

double RealtimeMs(const timespec& t) { return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6; }

// The processor time (user and system) a process has used so far, in ms; -1 when it cannot be read. On a
// busy machine it shows how much of the wall time went to waiting for a processor.
double ProcessorMs(pid_t pid) {
  const std::string stat = qztest::readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')');  // the command name may hold blanks
  if (name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(name + 2));
  std::string field;
  double ticks = 0;
  // After the name: state (3), ... utime (14), stime (15).
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::strtod(field.c_str(), nullptr);
  }
  return ticks * 1e3 / double(::sysconf(_SC_CLK_TCK));
}

// The snapshot files "screen-NNNNNN.png" of the folder in number order.
std::vector<std::string> SnapshotNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code failed;
  for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("screen-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".png")
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool ShowsStartupPanel(const fs::path& file) {
  const platform::BitmapPtr image = platform::loadPng(file);
  if (!image) return false;
  for (const Probe& p : g_setup.probes) {
    if (image->pixel(p.x, p.y) != p.colour) return false;
  }
  return true;
}

// The lines of the start-up log: "<step text right-aligned> Time Since Start(ms)= <ms> Program Memory ...".
std::vector<std::pair<std::string, long>> ReadStartupLog(const fs::path& log) {
  std::vector<std::pair<std::string, long>> steps;
  std::istringstream in(qztest::readFile(log));
  constexpr std::string_view kTime = " Time Since Start(ms)= ";
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(kTime);
    if (at == std::string::npos) continue;
    const size_t first = line.find_first_not_of(' ');
    steps.emplace_back(line.substr(first, at - first),
                       std::strtol(line.c_str() + at + kTime.size(), nullptr, 10));
  }
  return steps;
}

// The seconds at the end of the last profile line ("... Start-up time 1.176s"), in ms; -1 without one.
double ReadProfileMs(const fs::path& log) {
  const std::string text = qztest::readFile(log);
  const size_t end = text.rfind('s');
  if (text.empty() || end == std::string::npos) return -1;
  const size_t begin = text.rfind(' ', end);
  if (begin == std::string::npos) return -1;
  return std::strtod(text.c_str() + begin + 1, nullptr) * 1e3;
}

fs::path PanelPath(std::u16string_view panelPath) {
  fs::path path = g_setup.root;
  std::string rest = platform::toUtf8(panelPath);
  for (size_t at = 0; at < rest.size();) {
    const size_t next = rest.find('\\', at);
    const std::string part = rest.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (!part.empty()) path /= part;
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return path;
}

// Posts the close to Runtime's window and waits for it to end; killed when it does not.
void CloseRuntime(qztest::Child& runtime) {
  const platform::WindowId window = platform::findWindow(u"", hmi::kMainFrameTitle);
  if (window != platform::kNoWindow)
    platform::postMessage(window, platform::kMsgClose, hmi::kCloseWithoutConfirmation);
  if (!runtime.wait(kCloseTimeout)) {
    runtime.kill(SIGKILL);
    runtime.wait(kCloseTimeout);
  }
}

StartFigures StartOnce() {
  StartFigures figures;
  const fs::path snapshots = g_setup.root / "snapshots";
  const fs::path dialogs = g_setup.root / "dialogs.log";
  const fs::path startupLog = PanelPath(hmi::kStartupLogPath);
  const fs::path profileLog = g_setup.project / platform::toUtf8(hmi::kProfileLogName);
  std::error_code ignored;
  fs::remove_all(snapshots, ignored);
  fs::remove(dialogs, ignored);
  fs::remove(startupLog, ignored);
  fs::remove(profileLog, ignored);

  timespec started{};
  clock_gettime(CLOCK_REALTIME, &started);
  qztest::Child runtime = qztest::spawnProgram(
      (qztest::binDir() / "Runtime").string(), {"--panel-root", g_setup.root.string(), "/profiler"},
      {"QZ_START_HIDDEN=1", "QZ_SCREEN_SNAPSHOTS=" + snapshots.string(),
       std::string("QZ_SCREEN_SNAPSHOT_MS=") + kSnapshotPeriodMs, "QZ_SCREEN_SNAPSHOT_KEEP=0",
       "QZ_DIALOG_LOG=" + dialogs.string()});

  // The snapshots in order, each looked at once, until one shows the panel; a message box ends the wait.
  std::string checkedUpTo;
  std::optional<int> ended;
  std::error_code noLog;
  bool boxShown = false;
  const bool painted = qztest::waitUntil(
      [&] {
        if (fs::file_size(dialogs, noLog) > 0 && !noLog) {
          boxShown = true;
          return true;
        }
        for (const std::string& name : SnapshotNames(snapshots)) {
          if (name <= checkedUpTo) continue;
          checkedUpTo = name;
          if (!ShowsStartupPanel(snapshots / name)) continue;
          struct stat info {};
          if (::stat((snapshots / name).c_str(), &info) != 0) continue;
          figures.paintMs = RealtimeMs(info.st_mtim) - RealtimeMs(started);
          figures.cpuMs = ProcessorMs(runtime.pid());
          return true;
        }
        ended = runtime.wait(0ms);
        return ended.has_value();
      },
      kPaintTimeout);
  if (boxShown) {
    figures.error = "Runtime showed a message box before its panel was painted";
  } else if (!painted || ended) {
    figures.error = ended ? "Runtime ended with " + std::to_string(*ended) + " before its panel was painted"
                          : std::string("no snapshot showed the start-up panel");
  } else if (!qztest::waitUntil([&] { return fs::file_size(startupLog, ignored) > 0; }, kPaintTimeout)) {
    figures.error = "Runtime wrote no start-up log";
  }
  if (figures.error.empty()) {
    figures.steps = ReadStartupLog(startupLog);
    qztest::waitUntil([&] { return fs::file_size(profileLog, ignored) > 0; }, 5s);
    figures.profileMs = ReadProfileMs(profileLog);
  }
  if (boxShown) {
    // The start is not measured on: ended at once, not asked to close.
    runtime.kill(SIGKILL);
    runtime.wait(kCloseTimeout);
  } else {
    CloseRuntime(runtime);
  }
  // The message boxes it showed (one line each) fail the run, and tell why it ended.
  const std::string boxes = qztest::readFile(dialogs);
  if (!boxes.empty()) {
    figures.error += (figures.error.empty() ? "" : "; ") + std::string("Runtime showed a message box: ") +
                     boxes.substr(0, boxes.find('\n'));
  }
  if (!figures.error.empty()) {
    g_failed = true;
    std::fprintf(stderr, "hmi_runtime_start_bench: %s\n", figures.error.c_str());
  }
  return figures;
}

void BM_RuntimeStart(benchmark::State& state) {
  for (auto _ : state) {
    StartFigures figures = StartOnce();
    if (!figures.error.empty()) {
      state.SkipWithError(figures.error.c_str());
      return;
    }
    state.SetIterationTime(figures.paintMs / 1e3);
    if (figures.profileMs >= 0) state.counters["app_ms"] = figures.profileMs;
    if (figures.cpuMs >= 0) state.counters["cpu_ms"] = figures.cpuMs;
    g_starts.push_back(std::move(figures));
  }
}

void BM_ReadProjectFiles(benchmark::State& state) {
  std::vector<char> buffer;
  for (auto _ : state) {
    uintmax_t total = 0;
    for (const fs::path& file : g_setup.files) {
      std::FILE* f = std::fopen(file.c_str(), "rb");
      if (f == nullptr) {
        state.SkipWithError(("cannot open " + file.string()).c_str());
        return;
      }
      size_t got = 0;
      do {
        if (buffer.size() < total + 65536) buffer.resize(total + 65536);
        got = std::fread(buffer.data() + total, 1, 65536, f);
        total += got;
      } while (got > 0);
      std::fclose(f);
    }
    benchmark::DoNotOptimize(buffer.data());
    if (total != g_setup.bytes) {
      state.SkipWithError("short read");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_setup.bytes));
}

BENCHMARK(BM_RuntimeStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ReadProjectFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of each step over the starts (a step lasts until the next one begins), in log order.
void PrintPhases() {
  if (g_starts.empty()) return;
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> spans;
  std::vector<double> sequence, paint, profile, around, cpu;
  for (const StartFigures& s : g_starts) {
    std::map<std::string, double> mine;
    for (size_t i = 0; i + 1 < s.steps.size(); ++i) {
      const std::string& text = s.steps[i].first;
      if (std::find(order.begin(), order.end(), text) == order.end()) order.push_back(text);
      mine[text] += double(s.steps[i + 1].second - s.steps[i].second);
    }
    for (const auto& [text, ms] : mine) spans[text].push_back(ms);
    if (!s.steps.empty()) sequence.push_back(double(s.steps.back().second));
    paint.push_back(s.paintMs);
    if (s.cpuMs >= 0) cpu.push_back(s.cpuMs);
    if (s.profileMs >= 0) {
      profile.push_back(s.profileMs);
      around.push_back(s.paintMs - s.profileMs);
    }
  }
  std::printf("\nstart-up phases, median of %zu starts (ms):\n", g_starts.size());
  for (const std::string& text : order) {
    const double ms = Median(spans[text]);
    if (ms >= 1) std::printf("  %8.0f  %s\n", ms, text.c_str());
  }
  std::printf("  %8.0f  (sequence up to opening the start-up panels)\n", Median(sequence));
  if (!profile.empty()) {
    std::printf("  %8.0f  application object -> end of the start-up sequence (/profiler)\n", Median(profile));
    std::printf("  %8.0f  process launch before it, and the first paint after it\n", Median(around));
  }
  std::printf("  %8.0f  process start -> start-up panel painted (goal: under 400)\n", Median(paint));
  if (!cpu.empty()) std::printf("  %8.0f  processor time Runtime used until then\n", Median(cpu));
}

// Copies the generated panel root into the scratch one and lists the project's files.
bool PrepareRoot(const fs::path& from, std::string* error) {
  std::error_code failed;
  fs::copy(from, g_setup.root, fs::copy_options::recursive | fs::copy_options::overwrite_existing, failed);
  if (failed) {
    *error = "cannot copy " + from.string() + ": " + failed.message();
    return false;
  }
  const fs::path record = PanelPath(u"\\Flash Storage\\qzVantorRuntime\\Software\\Project.txt");
  const std::string projectRecord = qztest::readFile(record);
  const size_t open = projectRecord.find('"'), close = projectRecord.rfind('"');
  if (open == std::string::npos || close <= open) {
    *error = record.string() + " names no project";
    return false;
  }
  g_setup.project = PanelPath(platform::fromUtf8(projectRecord.substr(open + 1, close - open - 1)));
  g_setup.files = {record};
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(g_setup.project, failed)) {
    if (entry.is_regular_file()) g_setup.files.push_back(entry.path());
  }
  std::sort(g_setup.files.begin(), g_setup.files.end());
  for (const fs::path& file : g_setup.files) g_setup.bytes += fs::file_size(file);
  return !failed;
}

int Run(int argc, char** argv) {
  g_setup.source = SourceFolder();
  g_setup.probes = ReadProbes(g_setup.source / "layout.txt");
  if (!fs::is_directory(g_setup.source / "root") || g_setup.probes.empty()) {
    std::fprintf(stderr,
                 "%s holds no generated project (root/ and layout.txt): build the target "
                 "hmi_runtime_start_bench_project, or set QZ_RUNTIME_START_PROJECT\n",
                 g_setup.source.string().c_str());
    return 1;
  }
  // The runs' panel root: Runtime's files, named objects and windows are listed in it.
  bench::ScratchPanelRoot scratch("qz_runtime_start_bench");
  if (!scratch.ok()) return 1;
  g_setup.root = platform::panelRoot();
  std::string error;
  if (!PrepareRoot(g_setup.source / "root", &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %zu files, %.1f MB\n", g_setup.project.string().c_str(), g_setup.files.size(),
              double(g_setup.bytes) / 1e6);
  bench::InitializeRepeated(argc, argv, "0.5", 5);
  bench::RatioFigure inMs;  // both times in ms
  inMs.per = 1e6;
  inMs.unit = "ms";
  inMs.ratioDigits = 0;
  bench::PairRatioReporter reporter(
      {{"BM_RuntimeStart/iterations:1/manual_time", "BM_ReadProjectFiles/real_time",
        "(Runtime to its first painted panel / reading the project's files; goal: the panel within 400 ms)"}},
      bench::PairRatioReporter::Clock::kReal, inMs);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintPhases();
  if (g_failed) {
    std::fprintf(stderr, "hmi_runtime_start_bench: FAILED: a start did not paint its panel without a message box\n");
    return 1;
  }
  return 0;
}

}  // namespace runtime_start_bench

int main(int argc, char** argv) { return runtime_start_bench::Run(argc, argv); }
