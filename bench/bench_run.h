// What a benchmark program sets up around its run: a scratch panel root, children that run a role of the
// same program, and the flags of a run whose ratios compare medians.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/panel/panel_root.h"
#include "platform/process/process.h"

namespace bench {

// A fresh panel root under the system's temporary folder ("<prefix>.XXXXXX"), current for this process and
// the processes it starts, removed again at the end. The named objects of the run live in it.
class ScratchPanelRoot {
 public:
  explicit ScratchPanelRoot(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    platform::setPanelRoot(root_);
  }
  ~ScratchPanelRoot() {
    if (root_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchPanelRoot(const ScratchPanelRoot&) = delete;
  ScratchPanelRoot& operator=(const ScratchPanelRoot&) = delete;

  bool ok() const { return !root_.empty(); }

 private:
  std::filesystem::path root_;
};

// Starts this program again with `arguments` (the role a child runs instead of the benchmarks, and what
// the role needs); the child's id, or 0 when it cannot be started.
inline platform::ProcessId SpawnSelf(const std::vector<std::string>& arguments) {
  return platform::startProcessWithArguments(platform::executablePath().string(), arguments);
}

// Initialises the library for a run whose ratios compare medians: each benchmark runs `repetitions` times,
// interleaved at random with the others, so that a busy spell of the machine weighs on a benchmark and its
// baseline alike. Flags given on the command line win over these.
inline void InitializeRepeated(int argc, char** argv, const char* minTime, int repetitions = 9) {
  // The library may keep pointers into its arguments: they live as long as the program.
  static std::vector<std::string> defaults;
  static std::vector<char*> args;
  defaults = {"--benchmark_repetitions=" + std::to_string(repetitions),
              "--benchmark_enable_random_interleaving=true", std::string("--benchmark_min_time=") + minTime};
  args.assign(argv, argv + argc);
  for (std::string& d : defaults) {
    const std::string flag = d.substr(0, d.find('='));
    bool given = false;
    for (int i = 1; i < argc; ++i) given = given || std::string(argv[i]).rfind(flag, 0) == 0;
    if (!given) args.push_back(d.data());
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
}

}  // namespace bench
