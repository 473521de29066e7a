// An X server of a test's own (Xvfb) on a display number it chooses, ended with the object, and dumps of its
// whole screen (xwd). Header-only; for tests.
#pragma once

#include <csignal>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/testing/test_support.h"

namespace qztest {

class Xvfb {
 public:
  // Whether Xvfb and xwd are installed; else why a test must be skipped.
  static bool Available(std::string* missing) {
    for (const char* program : {"Xvfb", "xwd"}) {
      if (!std::filesystem::exists(findProgram(program))) {
        *missing = std::string(program) + " is not installed";
        return false;
      }
    }
    return true;
  }
  // Starts the server with its files (the display number, its log) in `folder`; false (with the reason in
  // *error) when it does not come up. A server that reports a display number and then does not answer there
  // (another server took that display at the same moment) is replaced by a new one.
  bool Start(const std::filesystem::path& folder, std::string* error) {
    folder_ = folder;
    std::filesystem::create_directories(folder);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (StartOnce(error) && Answers(error)) return true;
      Stop();
    }
    return false;
  }
  ~Xvfb() { Stop(); }
  // Ends the server (SIGTERM, or SIGKILL: as if it crashed).
  void Stop(int signal = SIGTERM) {
    server_.kill(signal);
    server_.wait(std::chrono::seconds(10));
  }
  const std::string& Display() const { return display_; }
  // The environment that shows a program's screen on this server.
  std::vector<std::string> ShownEnvironment() const {
    std::vector<std::string> env = {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "QZ_START_HIDDEN=0"};
#ifdef QZ_SANITIZED
    // The X, bus and SDL libraries that the display code loads keep allocations until the process ends, in
    // frames the leak checker cannot name: a shown run is checked for memory errors, hidden runs for leaks.
    env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=0");
#endif
    return env;
  }
  // The whole screen dumped into `file` (X window dump); false with xwd's reason. A dump and its decoding
  // cost tens of milliseconds, and the tests take them in loops until one shows what they wait for: dumps
  // are a tenth of a second apart at the least (a paint between two of them still shows as a change).
  bool Dump(const std::filesystem::path& file, std::string* error) const {
    std::this_thread::sleep_until(dumped_ + std::chrono::milliseconds(100));
    dumped_ = std::chrono::steady_clock::now();
    const ProgramRun run = runProgram(findProgram("xwd").string(),
                                      {"-root", "-silent", "-display", display_, "-out", file.string()},
                                      std::chrono::seconds(20));
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    if (run.code != 0 || ec || size < 100) {
      *error = "xwd: " + run.err;
      return false;
    }
    return true;
  }

 private:
  bool StartOnce(std::string* error) {
    const std::filesystem::path displayFile = folder_ / "display";
    std::filesystem::remove(displayFile);
    server_ = spawnProgram(findProgram("sh").string(),
                           {"-c", "exec '" + findProgram("Xvfb").string() +
                                      "' -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>'" + displayFile.string() +
                                      "' 2>'" + (folder_ / "xvfb.log").string() + "'"});
    std::string number;
    const bool up = waitUntil(
        [&] {
          number = readFile(displayFile);
          while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
          return !number.empty();
        },
        std::chrono::seconds(15));
    if (!up) *error = "Xvfb did not start: " + readFile(folder_ / "xvfb.log");
    display_ = ":" + number;
    return up;
  }
  bool Answers(std::string* error) const {
    const ProgramRun run = runProgram(findProgram("xwd").string(),
                                      {"-root", "-silent", "-display", display_, "-out", "/dev/null"},
                                      std::chrono::seconds(20));
    if (run.code != 0) *error = "Xvfb does not answer on " + display_ + ": " + run.err;
    return run.code == 0;
  }

  std::filesystem::path folder_;
  std::string display_;
  Child server_;
  mutable std::chrono::steady_clock::time_point dumped_{};
};

}  // namespace qztest
