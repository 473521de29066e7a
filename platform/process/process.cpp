/*
 * Starts, watches, ends and lists processes, and turns termination signals into a callback. A
 * started child is entered in g_children under g_childLock; the wait, end and exit code calls
 * collect it with waitpid and keep its code there, while other processes are judged by their state
 * in /proc. Waiting uses a process descriptor where the kernel offers one and polls otherwise.
 * Command lines are split and joined by matching quoting rules, so joined arguments come back
 * unchanged from the split. The termination watcher has its own lock and thread.
 */
#include "platform/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/fs/panel_path.h"
#include "platform/module/module.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// --- children started here ------------------------------------------------------------------------

struct ChildRecord {
  bool ended = false;
  // Meaningful only once ended is true; -1 then means that the code could not be learned.
  int code = 0;
};

// Guards g_children and g_endedOrder together. It is also held during waitpid, so two threads
// cannot collect the same child.
std::mutex g_childLock;
std::map<ProcessId, ChildRecord> g_children;
std::deque<ProcessId> g_endedOrder;  // oldest first; bounds what is remembered
// When a 257th child ends, the record of the one that ended first is dropped and its exit code can
// no longer be asked for. Running children do not count.
constexpr size_t kMaxEndedKept = 256;

// Follows the shell convention: exit(3) gives 3, and a child killed by SIGKILL (9) gives 137.
int codeFromStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The caller holds g_childLock. The first code recorded stays, so a later call cannot replace a
// known code with -1.
void recordEnded(ProcessId pid, int code) {
  auto it = g_children.find(pid);
  if (it == g_children.end() || it->second.ended) return;
  it->second.ended = true;
  it->second.code = code;
  g_endedOrder.push_back(pid);
  while (g_endedOrder.size() > kMaxEndedKept) {
    g_children.erase(g_endedOrder.front());
    g_endedOrder.pop_front();
  }
}

// Collects a child of ours that has ended, without blocking. Holds g_childLock. Returns true when the
// child is known to have ended.
bool collectLocked(ProcessId pid) {
  auto it = g_children.find(pid);
  if (it == g_children.end()) return false;
  // The record answers here because a child can be collected only once; after that its id may
  // belong to another process.
  if (it->second.ended) return true;
  int status = 0;
  // With WNOHANG the result is 0 while the child still runs, which falls through to false.
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r == pid) {
    recordEnded(pid, codeFromStatus(status));
    return true;
  }
  if (r < 0 && errno == ECHILD) {
    // Collected elsewhere (or SIGCHLD is ignored): ended, code unknown.
    recordEnded(pid, -1);
    return true;
  }
  return false;
}

bool isOurChild(ProcessId pid) {
  std::lock_guard<std::mutex> hold(g_childLock);
  return g_children.count(pid) != 0;
}

bool collect(ProcessId pid) {
  std::lock_guard<std::mutex> hold(g_childLock);
  return collectLocked(pid);
}

// --- /proc ----------------------------------------------------------------------------------------

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...), or 0 when there is no such process.
char processState(ProcessId pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // The state stands near the start of the line, so it does not matter if the rest is cut off.
  char buffer[512];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  // "pid (comm) S ...": comm may hold ')' itself, so look for the last one.
  const char* close = std::strrchr(buffer, ')');
  // For "12 (a) b) S 1" the last ')' is the one before " S", so the result is 'S'. A first-match
  // search would stop inside the name.
  if (!close || close[1] != ' ' || close[2] == '\0') return 0;
  return close[2];
}

// A zombie has finished running and only waits for its parent to collect it, so it counts as
// ended.
bool hasEnded(char state) { return state == 0 || state == 'Z' || state == 'X' || state == 'x'; }

// --- waiting ----------------------------------------------------------------------------------------

int openPidFd(ProcessId pid) {
#ifdef SYS_pidfd_open
  // The caller owns the descriptor and must close it. On failure errno tells a missing process
  // (ESRCH) from a kernel without this call.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Waits until the process has ended (true) or the deadline passed (false).
bool waitEnded(ProcessId pid, Clock::time_point deadline) {
  // The descriptor becomes readable when the process terminates, even before it is collected. This
  // path does not collect a child, so callers do that afterwards.
  int fd = openPidFd(pid);
  if (fd >= 0) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // A negative timeout would make poll wait without limit, so a deadline already passed
      // becomes a single immediate check.
      if (left < 0) left = 0;
      pollfd p{fd, POLLIN, 0};
      // Each wait is cut to 1,000,000 ms so that it fits poll's int. A longer wait continues in
      // the next round, because a poll that returns 0 ends the loop only once the deadline has
      // passed.
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000 * 1000)));
      if (r > 0) {
        ::close(fd);
        return true;
      }
      if (r < 0 && errno != EINTR) break;  // fall back to polling below
      if (r == 0 && Clock::now() >= deadline) {
        ::close(fd);
        return false;
      }
    }
    ::close(fd);
  } else if (errno == ESRCH) {
    // The process was already gone when the descriptor was requested, which counts as ended.
    return true;
  }
  // No process descriptors: look at the process now and then.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    // A child of ours is collected at once, which also stores its code; any other process can only
    // be observed through /proc.
    if (isOurChild(pid) ? collect(pid) : hasEnded(processState(pid))) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16 and then 20 ms, so short waits end quickly and long ones cost
    // little.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// --- command lines ----------------------------------------------------------------------------------

bool isExecutableFile(const fs::path& p) {
  // The error code overload makes a missing or unreadable path answer false instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

fs::path resolveFolder(const std::string& folder) {
  if (folder.empty()) return {};
  // A leading backslash marks a panel path. Other relative folders start from the executable's
  // folder, not from the current directory.
  if (folder.front() == '\\') return resolvePanelPath(std::string_view(folder));
  fs::path p(folder);
  return p.is_absolute() ? p : executableFolder() / p;
}

}  // namespace

const char* describe(ProcessStatus status) noexcept {
  switch (status) {
    case ProcessStatus::kOk:
      return "done";
    case ProcessStatus::kNoSuchProcess:
      return "no such process";
    case ProcessStatus::kAccessDenied:
      return "access denied";
    case ProcessStatus::kStillRunning:
      return "still running";
    case ProcessStatus::kTimedOut:
      return "timed out";
    case ProcessStatus::kFailed:
      return "failed";
  }
  return "unknown";
}

// Splits at spaces and tabs outside quotes; a quote switches quoting on or off and may stand
// inside an argument. For example, one "a b" c\"d gives three arguments: one, then a b, then c"d.
std::vector<std::string> splitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inArgument) {
        args.push_back(std::move(current));
        // A moved-from string has unspecified content, so it is cleared before the next argument
        // is gathered.
        current.clear();
        inArgument = false;
      }
      ++i;
      continue;
    }
    // Set before the quote is handled, so that "" yields an empty argument instead of nothing.
    inArgument = true;
    if (c == '\\') {
      size_t run = 0;
      while (i + run < text.size() && text[i + run] == '\\') ++run;
      // Backslashes are special only in front of a quote, so C:\dir stays as it is. Before a quote
      // each pair gives one backslash, and an odd one left over makes the quote literal: three
      // backslashes and a quote give one backslash and a quote.
      if (i + run < text.size() && text[i + run] == '"') {
        current.append(run / 2, '\\');
        if (run % 2 == 1) {
          current.push_back('"');
          i += run + 1;
        } else {
          i += run;  // the quote is handled as a quote below
        }
      } else {
        current.append(run, '\\');
        i += run;
      }
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    current.push_back(c);
    ++i;
  }
  // A quote left open runs to the end of the text, and what was gathered still becomes the last
  // argument.
  if (inArgument) args.push_back(std::move(current));
  return args;
}

// Returns an empty path on failure and fills error if one was given. The folder is searched
// without regard to case, and only regular files with execute permission qualify.
fs::path resolveProgram(std::string_view program, std::string* error) {
  fs::path folder;
  std::string file;
  std::string why;
  if (!splitModulePath(program, executableFolder(), folder, file, &why)) {
    if (error) *error = "cannot start \"" + std::string(program) + "\": " + why;
    return {};
  }
  std::vector<std::string> candidates{file};
  std::string stem = fileStem(file);
  // The stem is a second candidate only when it differs from the name, so the same file is not
  // looked for twice.
  if (stem != file) candidates.push_back(stem);
  fs::path found = findFileNoCase(folder, candidates, &isExecutableFile);
  if (found.empty() && error) {
    std::string looked = candidates.size() > 1 ? candidates[0] + " or " + candidates[1] : candidates[0];
    *error =
        "cannot start \"" + std::string(program) + "\": no executable " + looked + " in " + folder.string();
  }
  return found;
}

// Returns the new process id, or 0 with the last error set. With an empty program the first word
// of the command line names it; otherwise the command line holds arguments only. Everything is
// prepared before the spawn, so a bad program or folder fails without creating a process.
ProcessId startProcess(std::string_view program, std::string_view commandLine, const StartOptions& options,
                       std::string* error) {
  std::vector<std::string> args = splitCommandLine(commandLine);
  std::string programText(program);
  if (programText.empty()) {
    if (args.empty()) {
      setLastError(kErrorInvalidParameter);
      if (error) *error = "cannot start a program: neither a program nor a command line given";
      return 0;
    }
    programText = args.front();
    args.erase(args.begin());
  }
  fs::path file = resolveProgram(programText, error);
  if (file.empty()) {
    setLastError(kErrorFileNotFound);
    return 0;
  }

  // The resolved path becomes argv[0]. The strings must all be in place before their pointers are
  // taken, because growing the vector later would leave argv pointing at freed memory.
  std::vector<std::string> argStore{file.string()};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string hiddenPrefix = std::string(kStartHiddenVariable) + "=";
  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    // The inherited mark is dropped, so a program that was itself started hidden does not pass
    // this on unless the options ask for it.
    if (std::strncmp(*e, hiddenPrefix.c_str(), hiddenPrefix.size()) != 0) envStore.emplace_back(*e);
  }
  if (options.hidden) envStore.push_back(hiddenPrefix + "1");
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string folder;
  if (!options.currentFolder.empty()) {
    folder = resolveFolder(options.currentFolder).string();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) {
      posix_spawn_file_actions_destroy(&actions);
      setLastError(kErrorDirectory);
      if (error) {
        *error = "cannot start \"" + programText + "\": current folder \"" + options.currentFolder + "\" (" +
                 folder + ") does not exist";
      }
      return 0;
    }
    // The folder changes in the child only; this process keeps its own current directory.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  }
  // The new program starts with default signal handling and nothing blocked, whatever this one has.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc;
  {
    // Registered under the lock, so that a wait in another thread cannot miss the new child.
    std::lock_guard<std::mutex> hold(g_childLock);
    // posix_spawn returns the error number instead of setting errno, which is why rc is used for
    // the messages below.
    rc = ::posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (rc == 0) {
      // The system may reuse the id of a child collected earlier. emplace would keep that old
      // record, and the new child would seem to have ended already.
      g_children.erase(pid);
      g_children.emplace(pid, ChildRecord{});
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    setLastError(errorFromErrno(rc));
    if (error) *error = "cannot start \"" + programText + "\" (" + file.string() + "): " + std::strerror(rc);
    return 0;
  }
  return pid;
}

ProcessId startProcess(std::u16string_view program, std::u16string_view commandLine,
                       const StartOptions& options, std::string* error) {
  // The converted texts are temporaries that last until the inner call returns, so the views stay
  // valid throughout it.
  return startProcess(std::string_view(toUtf8(program)), std::string_view(toUtf8(commandLine)), options,
                      error);
}

bool startedHidden() {
  const char* value = std::getenv(kStartHiddenVariable);
  return value && std::strcmp(value, "1") == 0;
}

ProcessId currentProcessId() noexcept { return ::getpid(); }

bool processRunning(ProcessId pid) {
  if (pid <= 0) return false;
  return !hasEnded(processState(pid));
}

// An ended child of ours still answers kOk while its record is kept, whereas another process that
// is gone gives kNoSuchProcess. A timeout of zero only checks the present state.
ProcessStatus waitForProcess(ProcessId pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return ProcessStatus::kNoSuchProcess;
  bool child = isOurChild(pid);
  if (child && collect(pid)) return ProcessStatus::kOk;
  if (!child && processState(pid) == 0) return ProcessStatus::kNoSuchProcess;
  if (!waitEnded(pid, Clock::now() + timeout)) return ProcessStatus::kTimedOut;
  // Waiting on a descriptor leaves the child a zombie; collecting it here frees its id and stores
  // the code for exitCode.
  if (child) collect(pid);
  return ProcessStatus::kOk;
}

// Asks with SIGTERM first and waits for the grace time, then sends SIGKILL and waits up to ten
// seconds more. A process that has already ended counts as success.
ProcessStatus endProcess(ProcessId pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return ProcessStatus::kNoSuchProcess;
  bool child = isOurChild(pid);
  if (child && collect(pid)) return ProcessStatus::kOk;
  char state = processState(pid);
  if (state == 0) return ProcessStatus::kNoSuchProcess;
  if (hasEnded(state)) return ProcessStatus::kOk;

  // Signals go through a process descriptor where there is one, so that a recycled id is never hit.
  int fd = openPidFd(pid);
  auto send = [&](int sig) -> int {
#ifdef SYS_pidfd_send_signal
    if (fd >= 0) return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
#endif
    return ::kill(pid, sig);
  };
  ProcessStatus result = ProcessStatus::kOk;
  if (send(SIGTERM) != 0) {
    result = errno == EPERM ? ProcessStatus::kAccessDenied
                            : (errno == ESRCH ? ProcessStatus::kNoSuchProcess : ProcessStatus::kFailed);
  } else if (!waitEnded(pid, Clock::now() + grace)) {
    // ESRCH means that the process went away between the wait and this signal, which is the result
    // wanted.
    if (send(SIGKILL) != 0 && errno != ESRCH) {
      result = ProcessStatus::kFailed;
    } else if (!waitEnded(pid, Clock::now() + std::chrono::seconds(10))) {
      result = ProcessStatus::kTimedOut;
    }
  }
  if (fd >= 0) ::close(fd);
  if (child) collect(pid);
  return result;
}

// Never blocks. An ended child whose code is unknown gives kNoSuchProcess, the same answer as for
// a process not started here; in both cases code is left untouched.
ProcessStatus exitCode(ProcessId pid, int* code) {
  std::lock_guard<std::mutex> hold(g_childLock);
  auto it = g_children.find(pid);
  if (it == g_children.end()) return ProcessStatus::kNoSuchProcess;
  if (!collectLocked(pid)) return ProcessStatus::kStillRunning;
  // Collecting may erase records to keep the limit, so the iterator from before cannot be relied
  // on.
  it = g_children.find(pid);
  if (it == g_children.end() || it->second.code < 0) return ProcessStatus::kNoSuchProcess;
  if (code) *code = it->second.code;
  return ProcessStatus::kOk;
}

std::vector<ProcessInfo> listProcesses() {
  std::vector<ProcessInfo> list;
  DIR* proc = ::opendir("/proc");
  if (!proc) return list;
  uid_t me = ::geteuid();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long value = std::strtol(entry->d_name, &end, 10);
    // Only names that are whole positive numbers are processes; entries such as "self" are
    // skipped.
    if (value <= 0 || *end != '\0') continue;
    ProcessId pid = static_cast<ProcessId>(value);
    struct stat st {};
    std::string dir = std::string("/proc/") + entry->d_name;
    // Keeps processes of the same effective user. One that ends between the directory reading and
    // this call fails stat and is skipped too.
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
    if (hasEnded(processState(pid))) continue;
    std::error_code ec;
    fs::path exe = fs::read_symlink(dir + "/exe", ec);
    if (ec) continue;  // kernel threads have no executable
    std::string name = exe.filename().string();
    // Linux adds this suffix to the link target when the program's file was removed or replaced
    // while running. Without it "hmi (deleted)" is listed as "hmi", so a search by name still
    // finds the process.
    static const std::string kDeleted = " (deleted)";
    if (name.size() > kDeleted.size() &&
        name.compare(name.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      name.resize(name.size() - kDeleted.size());
      exe = exe.parent_path() / name;
    }
    list.push_back(ProcessInfo{pid, std::move(name), std::move(exe)});
  }
  ::closedir(proc);
  std::sort(list.begin(), list.end(),
            [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return list;
}

// --- termination requests ---------------------------------------------------------------------------

namespace {

// Guards the callback and the watcher pointer, but is not held while the callback runs.
std::mutex g_terminationMutex;
std::function<void()> g_terminationCallback;
// The watching thread (never freed: a program that does not stop it leaves it waiting to the end), and
// whether it is asked to end.
std::thread* g_terminationWatcher = nullptr;
// Atomic because the watcher reads it without taking the mutex.
std::atomic<bool> g_terminationWatchEnds{false};

}  // namespace

// A later call only replaces the callback, since one watcher thread serves them all. The signal
// mask belongs to the calling thread and is inherited by threads it starts, so this must run
// before other threads start; one with the signals unblocked could receive them with their default
// effect.
void watchTerminationRequests(std::function<void()> onRequest) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::lock_guard<std::mutex> hold(g_terminationMutex);
  g_terminationCallback = std::move(onRequest);
  if (g_terminationWatcher != nullptr) return;
  // Reset so that a watcher started after an earlier stop does not end at its first signal.
  g_terminationWatchEnds = false;
  g_terminationWatcher = new std::thread([set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (g_terminationWatchEnds.load()) return;
      std::function<void()> callback;
      {
        // Copying under the lock lets the callback run without it, so it may itself call
        // watchTerminationRequests.
        std::lock_guard<std::mutex> hold(g_terminationMutex);
        callback = g_terminationCallback;
      }
      if (callback) callback();
    }
  });
}

// Returns once the watcher has ended, and does nothing if none is running. It must not be called
// from the callback, which runs on the watcher thread, because that thread would then join itself.
void stopWatchingTerminationRequests() {
  std::thread* watcher = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_terminationMutex);
    watcher = g_terminationWatcher;
    g_terminationWatcher = nullptr;
    g_terminationCallback = nullptr;
  }
  if (watcher == nullptr) return;
  // Set before the signal is sent, so that the woken thread sees it and returns instead of running
  // a callback.
  g_terminationWatchEnds = true;
  // A request of its own wakes it (the requests stay blocked, so a later one waits unanswered).
  pthread_kill(watcher->native_handle(), SIGHUP);
  // Joined after the mutex is released: the watcher may need it to copy the callback, and holding
  // it here would leave both waiting.
  watcher->join();
  delete watcher;
}

// Added for callers that hand a program outside text (a file path) as one argument.
std::string joinCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line.push_back(' ');
    // Every argument is quoted, so an empty one survives as "" and spaces need no check.
    line.push_back('"');
    // Backslashes are held back until the next character shows whether they must be doubled.
    size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // Doubles the backslashes and adds one for the quote itself: a single backslash before a
        // quote is written as three and the quote, which splitCommandLine turns back into one and
        // a quote.
        line.append(backslashes * 2 + 1, '\\');
        line.push_back('"');
      } else {
        line.append(backslashes, '\\');
        line.push_back(c);
      }
      backslashes = 0;
    }
    line.append(backslashes * 2, '\\');
    line.push_back('"');
  }
  return line;
}

ProcessId startProcessWithArguments(std::string_view program, const std::vector<std::string>& arguments,
                                    const StartOptions& options, std::string* error) {
  // Refused here because startProcess would otherwise take the first argument as the program to
  // run.
  if (program.empty()) {
    setLastError(kErrorInvalidParameter);
    if (error) *error = "cannot start a program: no program given";
    return 0;
  }
  return startProcess(program, joinCommandLine(arguments), options, error);
}

uint64_t raiseOpenFileLimit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // A process may raise its soft limit up to the hard one without extra rights. If that fails, the
  // old limit stays in force and is the one returned; 0 means that the limit could not be read.
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace platform
