// Test support: scratch panel roots and child processes for tests that cross
// a process boundary.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qztest {

// A fresh panel root under the system's temporary folder, made current for
// this process (and inherited by children). Removed again on destruction
// unless QZ_KEEP_TEST_DIRS is set.
class TempPanel {
 public:
  TempPanel();
  ~TempPanel();
  TempPanel(const TempPanel&) = delete;
  TempPanel& operator=(const TempPanel&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// A role is a function that a child process runs instead of the tests:
//   QZ_CHILD_ROLE(writer) { ...; return 0; }
// and the test starts it with spawnRole("writer", {...}).
using RoleFunction = int (*)(const std::vector<std::string>& args);
bool registerRole(const char* name, RoleFunction fn);

#define QZ_CHILD_ROLE(name)                                                     \
  static int qzRole_##name(const std::vector<std::string>& args);               \
  static const bool qzRoleRegistered_##name =                                   \
      ::qztest::registerRole(#name, &qzRole_##name);                            \
  static int qzRole_##name([[maybe_unused]] const std::vector<std::string>& args)

// A child process. Destroying a running child kills it.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  // Waits for the child to end; returns its exit code (128 + signal when it
  // was killed), or nothing when the time ran out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void kill(int signal);

 private:
  pid_t pid_ = -1;
};

// What a program printed and how it ended (see runProgram).
struct ProgramRun {
  int code = -1;  // exit code, 128 + signal, or -1 when it could not start or ran out of time
  std::string out, err;
};

// Runs a program to its end (at most `timeout`, then it is killed) and
// captures its standard output and error. Extra environment entries as for
// spawnProgram.
ProgramRun runProgram(const std::string& path, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60),
                      const std::vector<std::string>& extraEnv = {});

// Starts this test binary again, running the role `name` with `args`.
Child spawnRole(const std::string& name, const std::vector<std::string>& args = {});

// Starts a program with arguments; extra environment entries "K=V" are added,
// replacing variables of the same name.
Child spawnProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnv = {});

// Polls `condition` until it holds or the time runs out: at once, then after pauses that grow from 1 ms to
// 10 ms (a condition that reads files, asks a program or takes a screenshot costs more than its wait).
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A program found on PATH by name ("/usr/bin/<name>" when PATH does not hold it).
std::filesystem::path findProgram(const std::string& name);

// Folder of the built deliverables (bin/ of the build tree).
std::filesystem::path binDir();
// Root of the source tree.
std::filesystem::path sourceDir();

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// printf into a string.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qztest
