/*
 * Gives tests scratch panel roots, child processes with a time limit, and small wait, path and
 * text helpers. Roles are functions stored by name in a table; spawnRole() starts the same
 * executable again with the name in its first argument, and runRoleIfAsked() finds the function in
 * the new process. A Child owns its pid until the process is reaped, and kills what is still
 * running when it is destroyed. runProgram() builds on this to collect the exit code and both
 * outputs of a program.
 */
#include "platform/testing/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <thread>

#include "platform/panel/panel_root.h"

extern char** environ;

namespace qztest {

// Built on the first call, so a registration from another source's static initialiser never meets
// an unbuilt table.
std::map<std::string, RoleFunction>& roles() {
  static std::map<std::string, RoleFunction> table;
  return table;
}

bool registerRole(const char* name, RoleFunction fn) {
  // Test programs built together (cmake/qz.cmake's qz_merge_tests) must not share a role's name.
  if (!roles().emplace(name, fn).second) {
    std::fprintf(stderr, "child role '%s' is defined twice in this test program\n", name);
    std::abort();
  }
  return true;
}

TempPanel::TempPanel() {
  // mkdtemp() replaces the X characters in place, so it needs a writable string, which then holds
  // the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "qzpanel.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  root_ = pattern;
  platform::setPanelRoot(root_);
}

TempPanel::~TempPanel() {
  if (std::getenv("QZ_KEEP_TEST_DIRS")) return;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

Child::Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The old child is killed and reaped before its pid is overwritten; otherwise nothing would
    // own it any more.
    if (pid_ > 0) {
      kill(SIGKILL);
      wait(std::chrono::seconds(5));
    }
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0) {
    kill(SIGKILL);
    wait(std::chrono::seconds(5));
  }
}

// Polls every 2 ms. No value means a timeout, with the child still owned, or that there is no
// child; -1 means that waitpid failed. A timeout of 0 still polls once.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Once reaped, the pid may be given to another process, so it must not be signalled or
      // waited for again.
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // As shells report it: SIGKILL (9) gives 137.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0) {
      pid_ = -1;
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Child::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

namespace {

// The argument and environment vectors of a program started with posix_spawn.
struct SpawnVectors {
  // The pointers in argv and envp lead into these strings, so each store is filled completely
  // before its pointers are taken; a growing vector would move the strings.
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;
  SpawnVectors(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv) {
    argStore.push_back(path);
    argStore.insert(argStore.end(), args.begin(), args.end());
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The extra variables replace those of the same name (the first of two equal names would win).
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      bool replaced = false;
      // Whole names are compared: an extra "A=1" drops an inherited "A=2" but leaves "AB=2".
      for (const std::string& extra : extraEnv) replaced = replaced || nameOf(extra) == nameOf(entry);
      if (!replaced) envStore.emplace_back(entry);
    }
    envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

}  // namespace

Child spawnProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnv) {
  SpawnVectors v(path, args, extraEnv);
  pid_t pid = -1;
  // posix_spawn does not search PATH; the path is used as given. On failure the caller gets an
  // empty Child, whose wait() returns no value.
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, v.argv.data(), v.envp.data()) != 0) {
    return Child();
  }
  return Child(pid);
}

// The output goes to temporary files rather than pipes, so a program that prints a lot cannot
// block on a full pipe while this function waits for its end.
ProgramRun runProgram(const std::string& path, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout, const std::vector<std::string>& extraEnv) {
  ProgramRun run;
  char outName[] = "/tmp/qz-run-out-XXXXXX", errName[] = "/tmp/qz-run-err-XXXXXX";
  int outFd = ::mkstemp(outName), errFd = ::mkstemp(errName);
  if (outFd >= 0 && errFd >= 0) {
    SpawnVectors v(path, args, extraEnv);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    ::posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), &actions, nullptr, v.argv.data(), v.envp.data()) == 0) {
      // After a timeout the code is -1, and leaving this block kills the program before its output
      // is read.
      Child child(pid);
      run.code = child.wait(timeout).value_or(-1);
    }
    ::posix_spawn_file_actions_destroy(&actions);
  }
  // The program wrote through duplicates of these descriptors, which share one file position, so
  // reading must first go back to the start.
  auto slurp = [](int fd) {
    std::string text;
    if (fd < 0) return text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
  };
  run.out = slurp(outFd);
  run.err = slurp(errFd);
  if (outFd >= 0) ::unlink(outName);
  if (errFd >= 0) ::unlink(errName);
  return run;
}

Child spawnRole(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> all{"--qz-child-role=" + name};
  all.insert(all.end(), args.begin(), args.end());
  // The path of the running binary, which depends neither on argv[0] nor on the current folder.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return spawnProgram(self, all);
}

// The condition is tested before the clock, so it runs at least once, and once more after the
// last, shortened sleep. The pauses go 1, 2, 4, 8 and then 10 ms.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds pause(1);
  while (!condition()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
  return true;
}

// Empty PATH entries are skipped. When nothing is found, the result is still a path under
// /usr/bin, which need not exist.
std::filesystem::path findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::filesystem::path("/usr/bin") / name;
}

// A variable that is set but empty counts as unset.
std::filesystem::path binDir() {
  if (const char* env = std::getenv("QZ_BIN_DIR"); env && *env) return env;
  return QZ_DEFAULT_BIN_DIR;
}

std::filesystem::path sourceDir() {
  if (const char* env = std::getenv("QZ_SOURCE_DIR"); env && *env) return env;
  return QZ_DEFAULT_SOURCE_DIR;
}

// Runs a child role when the command line names one; returns -1 otherwise.
int runRoleIfAsked(int argc, char** argv) {
  static const std::string kFlag = "--qz-child-role=";
  if (argc < 2 || std::string(argv[1]).rfind(kFlag, 0) != 0) return -1;
  std::string name = std::string(argv[1]).substr(kFlag.size());
  auto it = roles().find(name);
  // Not negative, so main() exits with it instead of running the tests for an unknown role.
  if (it == roles().end()) return 127;
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second(args);
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up `args`, so the writing pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The size includes the terminator: "42" has length 2 and is written with a limit of 3, the last
  // byte falling on the string's own null.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace qztest
