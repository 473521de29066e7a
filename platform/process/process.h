// Processes: starting programs, ending them, listing them, waiting for them.
//
// The panel's programs start a program by its path, often a panel path
// ("\Flash Storage\qzVantorRuntime\Software\Runtime.exe"), and one command-line text. The program resolves
// like a module (platform/module/module.h): the folder part case-insensitively (panel paths under the panel
// root, a bare name in the executable's folder), then the file name as given or without its extension
// ("Runtime.exe" finds the executable "Runtime"), again case-insensitively; only executable files count.
//
// The command-line text becomes the argument list by the panel's quoting rules (splitCommandLine). Whether
// the program was started hidden is handed to it in the environment: QZ_START_HIDDEN=1 (see
// startedHidden()).
//
// Waits here are on real time: they wait for real processes, whatever clock the caller runs on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using ProcessId = pid_t;

enum class ProcessStatus {
  kOk,
  kNoSuchProcess,  // no process with that id (or not one of ours, where only children count)
  kAccessDenied,   // the process belongs to another user
  kStillRunning,   // exit code asked of a process that has not ended
  kTimedOut,       // the wait ran out
  kFailed,         // any other system failure
};
const char* describe(ProcessStatus status) noexcept;

// The environment variable that tells a started program to keep its window hidden.
inline constexpr const char* kStartHiddenVariable = "QZ_START_HIDDEN";

struct StartOptions {
  bool hidden = false;  // QZ_START_HIDDEN=1 for the new program; unset otherwise
  // Current folder of the new program (resolved as a program folder: panel path, host path, or relative
  // to the executable's folder). Empty: the caller's current folder.
  std::string currentFolder;
};

// Splits a command-line text into arguments:
//   - blanks and tabs separate arguments; runs of them count as one;
//   - a double quote starts or ends a quoted part, in which blanks are kept; the quote itself is dropped,
//     so "" is an empty argument and a"b c"d is the one argument ab cd;
//   - backslashes directly before a double quote: each pair gives one backslash, and an odd one left over
//     makes the quote a literal quote (\" gives "; \\" gives \ and starts or ends a quoted part);
//   - other backslashes are taken literally (\Flash Storage\x stays as it is).
// An unclosed quote runs to the end of the text.
std::vector<std::string> splitCommandLine(std::string_view text);

// The executable file that `program` names, or an empty path with the reason in `error`.
std::filesystem::path resolveProgram(std::string_view program, std::string* error = nullptr);

// Starts `program` with the arguments of `commandLine` (argv[0] is the resolved program file). With an
// empty `program` the first argument of the command line names the program. Returns the new process id,
// or 0 with the reason (naming the program) in `error` and the panel's error code as the thread's last
// error (platform/fs/last_error.h): 2 no such program, 267 no such current folder, 87 nothing to start.
ProcessId startProcess(std::string_view program, std::string_view commandLine,
                       const StartOptions& options = {}, std::string* error = nullptr);
ProcessId startProcess(std::u16string_view program, std::u16string_view commandLine,
                       const StartOptions& options = {}, std::string* error = nullptr);

// Starts `program` with exactly the arguments `arguments` (no splitting: an argument may hold blanks,
// quotes and backslashes). Otherwise as startProcess().
ProcessId startProcessWithArguments(std::string_view program, const std::vector<std::string>& arguments,
                                    const StartOptions& options = {}, std::string* error = nullptr);
// The command-line text that splitCommandLine() splits back into exactly `arguments`.
std::string joinCommandLine(const std::vector<std::string>& arguments);

// True when this program was started hidden (QZ_START_HIDDEN=1 in its environment).
bool startedHidden();

// This process's id.
ProcessId currentProcessId() noexcept;

// True while the process exists and has not ended (a process that ended but was not yet collected by its
// parent counts as ended).
bool processRunning(ProcessId pid);

// Asks the process to end (SIGTERM), waits up to `grace` for it, then kills it (SIGKILL) and waits for it to
// be gone. kOk once it has ended; kNoSuchProcess for an unknown id (or id <= 0); kAccessDenied for another
// user's process. A child of ours is collected, and its exit code kept for exitCode().
ProcessStatus endProcess(ProcessId pid, std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

// Waits until the process has ended or the time runs out: kOk, kTimedOut, or kNoSuchProcess for an unknown
// id. A child of ours is collected.
ProcessStatus waitForProcess(ProcessId pid, std::chrono::milliseconds timeout);

// The exit code of a program started by startProcess(): kOk with `code` set once it ended (128 + signal
// number when a signal ended it), kStillRunning while it runs, kNoSuchProcess when `pid` is no child that
// this process started (or its code was collected by someone else).
ProcessStatus exitCode(ProcessId pid, int* code);

struct ProcessInfo {
  ProcessId pid = 0;
  std::string name;            // file name of the executable ("Runtime")
  std::filesystem::path path;  // the executable's full path, when readable
};

// The running processes of this user (ended processes not yet collected are left out), by rising id.
std::vector<ProcessInfo> listProcesses();

// Termination requests (SIGTERM, SIGINT, SIGHUP) handed to a program that ends itself in order: from
// this call on such a request no longer ends the process; `onRequest` runs, on a thread of its own, once
// per request. Call it first thing in main(), before any other thread is started (threads started
// earlier would still be ended by a request). A second call replaces the callback.
void watchTerminationRequests(std::function<void()> onRequest);
// Ends the watching thread and joins it, so that a program can end with no thread of its own left running
// (a leak check at the exit stops every thread); requests that come later stay pending, unanswered.
void stopWatchingTerminationRequests();

// Lets the process keep as many files, sockets and named objects open as the system allows it (the soft
// limit on open descriptors raised to the hard one; a server with hundreds of clients needs several per
// client). Returns the limit now in force.
uint64_t raiseOpenFileLimit() noexcept;

}  // namespace platform
