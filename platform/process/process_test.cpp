/*
 * Checks the process functions against real processes, with the test binary serving as the program
 * that is started. A command line beginning with --qz-child-role=NAME makes the started copy play
 * one of the roles below, and the test learns what happened from its exit code or from a file the
 * role writes. Most tests share a fixture that supplies a temporary panel folder and ends the
 * processes recorded by startRole(). Waits have generous upper limits, so a slow machine does not
 * fail a test, while measured lower limits show that a time-out was really waited out.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/fs/last_error.h"
#include "platform/testing/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Reads the link target, so the result is the binary's own path and can be compared with what
// listProcesses() reports.
fs::path self() { return fs::read_symlink("/proc/self/exe"); }

// A file that cannot be opened reads as an empty text, so a missing report shows up as a failed
// search in the test.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes what the started program saw into the file named by its first argument: one line per further
// argument, then "hidden=<0|1>" and "cwd=<folder>". Written to a side file and renamed, so the test never
// reads half of it.
QZ_CHILD_ROLE(report) {
  // The differing exit code tells a missing file name apart from a report that was written (0).
  if (args.empty()) return 2;
  std::string tmp = args[0] + ".part";
  {
    // The inner block ends the stream's life before the rename; otherwise buffered lines could
    // still be missing when the file appears under its final name.
    std::ofstream out(tmp);
    // The brackets make argument borders visible: "two words" kept whole gives [two words], while
    // a wrong split would give two lines.
    for (size_t i = 1; i < args.size(); ++i) out << "[" << args[i] << "]\n";
    out << "hidden=" << (startedHidden() ? 1 : 0) << "\n";
    out << "cwd=" << fs::current_path().string() << "\n";
  }
  // Both names lie in the same folder, so the rename swaps the finished file in as one step.
  fs::rename(tmp, args[0]);
  return 0;
}

// The argument becomes the exit code, so "exit_with 7" ends with 7; without an argument it ends
// with 1.
QZ_CHILD_ROLE(exit_with) { return args.empty() ? 1 : std::stoi(args[0]); }

// Sleeps longer than the 60 second waits of the tests, yet ends by itself if nobody stops it.
QZ_CHILD_ROLE(sleeper) {
  std::this_thread::sleep_for(std::chrono::seconds(120));
  return 0;
}

QZ_CHILD_ROLE(stubborn) {
  ::signal(SIGTERM, SIG_IGN);
  // Written only after SIGTERM is ignored, so a test that sees the file knows that a polite
  // request can no longer end this process.
  if (!args.empty()) std::ofstream(args[0]) << "ready";
  std::this_thread::sleep_for(std::chrono::seconds(120));
  return 0;
}

TEST(CommandLine, SplitsByThePanelsQuotingRules) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  // Two cases traced: in a\\\"b the three backslashes before the quote form one pair, giving one
  // backslash, and the odd one makes the quote literal, so the argument is a\"b. In "\Storage
  // Card\\" the two backslashes before the last quote give one backslash and the quote still
  // closes the part, so next becomes an argument of its own.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"  lead and trail  ", {"lead", "and", "trail"}},
      {"\"\\Flash Storage\\qz\\x.txt\" -f", {"\\Flash Storage\\qz\\x.txt", "-f"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\" x", {"", "x"}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"\"a \\\"quoted\\\" word\"", {"a \"quoted\" word"}},
      {"\\\\server\\share", {"\\\\server\\share"}},
      {"\"\\Storage Card\\\\\" next", {"\\Storage Card\\", "next"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"unclosed arg", {"unclosed arg"}},
      {"tab\tsep", {"tab", "sep"}},
      {"trailing\\", {"trailing\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitCommandLine(c.text), c.expected);
  }
}

class ProcessTest : public ::testing::Test {
 protected:
  // A panel folder holding the test binary as "\Flash Storage\qzVantorRuntime\Software\Runtime".
  fs::path installRuntime() {
    fs::path folder = panel_.root() / "Flash Storage" / "qzVantorRuntime" / "Software";
    fs::create_directories(folder);
    // The link has no extension, so a request for "Runtime.exe" can succeed only through the
    // lookup without the extension.
    fs::create_symlink(self(), folder / "Runtime");
    // Returns the link's path and not its target; the resolving test expects exactly this path
    // back.
    return folder / "Runtime";
  }
  fs::path out(const char* name) { return panel_.root() / name; }
  // Starts the test binary in a role; whatever still runs when the test ends is ended.
  ProcessId startRole(const std::string& commandLine, std::string* error) {
    // The command line holds the arguments alone, because the program is named separately and
    // becomes argv[0].
    ProcessId pid = startProcess(self().string(), commandLine, {}, error);
    if (pid > 0) started_.push_back(pid);
    return pid;
  }
  void TearDown() override {
    // Runs after a failed ASSERT too, so an aborted test leaves no sleeper behind. The grace of 0
    // goes on to SIGKILL without waiting, which also ends a process that ignores SIGTERM.
    for (ProcessId pid : started_) {
      if (processRunning(pid)) endProcess(pid, milliseconds(0));
    }
  }

  qztest::TempPanel panel_;
  std::vector<ProcessId> started_;
};

TEST_F(ProcessTest, ResolvesProgramsLikeModules) {
  fs::path runtime = installRuntime();
  fs::path software = runtime.parent_path();
  // A plain stream creates the file without execute permission, which is what must disqualify it.
  std::ofstream(software / "notes.txt") << "not a program";
  fs::create_directories(software / "Tool.exe");  // a folder is no program

  struct Case {
    std::string program;
    fs::path expected;
  };
  // The first four spellings vary case, extension and panel or host path but must give the same
  // file. The others must fail: a file that is not executable, a folder, a missing folder and an
  // empty name.
  const Case cases[] = {
      {"\\Flash Storage\\qzVantorRuntime\\Software\\Runtime.exe", runtime},
      {"\\flash storage\\QZVANTORRUNTIME\\software\\RUNTIME.EXE", runtime},
      {"\\Flash Storage\\qzVantorRuntime\\Software\\Runtime", runtime},
      {(software / "runtime.exe").string(), runtime},
      {"\\Flash Storage\\qzVantorRuntime\\Software\\notes.txt", {}},
      {"\\Flash Storage\\qzVantorRuntime\\Software\\Tool.exe", {}},
      {"\\Flash Storage\\Elsewhere\\Runtime.exe", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::string error;
    EXPECT_EQ(resolveProgram(c.program, &error), c.expected) << error;
    // An empty path alone is not enough; the caller must also be told a reason.
    if (c.expected.empty()) {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST_F(ProcessTest, StartsAPanelProgramWithItsArgumentsAndHiddenFlag) {
  installRuntime();
  // Even when this process was itself started hidden, a visible start clears the flag.
  ::setenv(kStartHiddenVariable, "1", 1);
  struct Case {
    bool hidden;
    const char* file;
  };
  // Both starts happen with the variable set to 1 in this process, so the visible case can pass
  // only if the start removes or overrides the inherited value.
  for (Case c : {Case{false, "visible.txt"}, Case{true, "hidden.txt"}}) {
    SCOPED_TRACE(c.file);
    StartOptions options;
    options.hidden = c.hidden;
    std::string error;
    // The report path is quoted so that blanks in it would not split it. The last argument, \"q\",
    // must arrive as "q" with its quotes.
    std::string commandLine =
        "--qz-child-role=report \"" + out(c.file).string() + "\" one \"two words\" \\\"q\\\"";
    ProcessId pid =
        startProcess("\\Flash Storage\\qzVantorRuntime\\Software\\Runtime.exe", commandLine, options, &error);
    ASSERT_GT(pid, 0) << error;
    // The role renames its report into place before it exits, so after this wait the file is
    // complete.
    ASSERT_EQ(waitForProcess(pid, std::chrono::seconds(60)), ProcessStatus::kOk);
    int code = -1;
    ASSERT_EQ(exitCode(pid, &code), ProcessStatus::kOk);
    EXPECT_EQ(code, 0);
    std::string seen = readFile(out(c.file));
    // Searching for the three lines as one text checks their order and that nothing was put
    // between them.
    EXPECT_NE(seen.find("[one]\n[two words]\n[\"q\"]\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find(c.hidden ? "hidden=1" : "hidden=0"), std::string::npos) << seen;
  }
  ::unsetenv(kStartHiddenVariable);
}

TEST_F(ProcessTest, ProgramTakenFromTheCommandLineAndCurrentFolder) {
  fs::create_directories(panel_.root() / "Work Dir");
  StartOptions options;
  // Differs in case from the folder just created, so the start must find it case-insensitively.
  options.currentFolder = "\\work dir";
  std::string error;
  // The program's own path comes first and in quotes, since with an empty program name the first
  // argument is taken as the program.
  std::string commandLine =
      "\"" + self().string() + "\" --qz-child-role=report \"" + out("r.txt").string() + "\" x";
  // Goes through the UTF-16 overload. Widening char by char gives correct UTF-16 only for ASCII,
  // so the paths used here must be ASCII.
  ProcessId pid = startProcess(u"", std::u16string(commandLine.begin(), commandLine.end()), options, &error);
  ASSERT_GT(pid, 0) << error;
  ASSERT_EQ(waitForProcess(pid, std::chrono::seconds(60)), ProcessStatus::kOk);
  std::string seen = readFile(out("r.txt"));
  EXPECT_NE(seen.find("[x]\n"), std::string::npos) << seen;
  // The child reports the folder as the system resolves it, so the comparison holds only when the
  // panel root contains no symbolic links.
  EXPECT_NE(seen.find("cwd=" + (panel_.root() / "Work Dir").string()), std::string::npos) << seen;
}

TEST_F(ProcessTest, StartFailuresNameTheProgram) {
  struct Case {
    std::string program;
    std::string commandLine;
    StartOptions options;
    std::string mustMention;
    uint32_t lastError;  // the panel's code the failure leaves
  };
  StartOptions badFolder;
  badFolder.currentFolder = "\\No Such Folder";
  // The program of the last case must exist, so that its only cause of failure is the current
  // folder.
  installRuntime();
  // The text of three blanks splits into no arguments and so counts as nothing to start, like the
  // empty one. "NoSuchProgram.exe -x" must be reported under its first argument, the part taken as
  // the program.
  const Case cases[] = {
      {"\\Flash Storage\\Missing\\Tool.exe", "", {}, "Tool.exe", kErrorFileNotFound},
      {"", "", {}, "neither a program nor a command line", kErrorInvalidParameter},
      {"", "   ", {}, "neither a program nor a command line", kErrorInvalidParameter},
      {"", "NoSuchProgram.exe -x", {}, "NoSuchProgram.exe", kErrorFileNotFound},
      {"\\Flash Storage\\qzVantorRuntime\\Software\\Runtime.exe", "", badFolder, "No Such Folder", kErrorDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " | " + c.commandLine);
    std::string error;
    // Cleared for each case, so a code left by the previous failure cannot satisfy the check
    // below.
    setLastError(0);
    EXPECT_EQ(startProcess(c.program, c.commandLine, c.options, &error), 0);
    EXPECT_NE(error.find(c.mustMention), std::string::npos) << error;
    EXPECT_EQ(lastError(), c.lastError);
  }
}

TEST_F(ProcessTest, ExitCodesWaitsAndTimeOuts) {
  std::string error;
  ProcessId pid = startProcess(self().string(), "--qz-child-role=exit_with 7", {}, &error);
  ASSERT_GT(pid, 0) << error;
  // This wait already collects the child, so the code asked for next must come from what the
  // process functions kept.
  EXPECT_EQ(waitForProcess(pid, std::chrono::seconds(60)), ProcessStatus::kOk);
  int code = -1;
  EXPECT_EQ(exitCode(pid, &code), ProcessStatus::kOk);
  EXPECT_EQ(code, 7);
  // Asking again gives the same answer; waiting for an ended child returns at once.
  EXPECT_EQ(exitCode(pid, &code), ProcessStatus::kOk);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(waitForProcess(pid, milliseconds(0)), ProcessStatus::kOk);
  EXPECT_FALSE(processRunning(pid));

  ProcessId sleeper = startRole("--qz-child-role=sleeper", &error);
  ASSERT_GT(sleeper, 0) << error;
  EXPECT_TRUE(processRunning(sleeper));
  EXPECT_EQ(exitCode(sleeper, &code), ProcessStatus::kStillRunning);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waitForProcess(sleeper, milliseconds(100)), ProcessStatus::kTimedOut);
  // Guards against a wait that gives up early; no upper limit is checked, as a busy machine may
  // take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(100));
  EXPECT_EQ(endProcess(sleeper), ProcessStatus::kOk);
  EXPECT_EQ(exitCode(sleeper, &code), ProcessStatus::kOk);
  // The sleeper has no handler for SIGTERM, so the signal itself ends it: 128 + 15 = 143.
  EXPECT_EQ(code, 128 + SIGTERM);

  // Ids that are no child of ours, or no process at all.
  EXPECT_EQ(exitCode(::getpid(), &code), ProcessStatus::kNoSuchProcess);
  EXPECT_EQ(waitForProcess(0, milliseconds(10)), ProcessStatus::kNoSuchProcess);
  EXPECT_EQ(waitForProcess(-5, milliseconds(10)), ProcessStatus::kNoSuchProcess);
}

TEST_F(ProcessTest, WaitsForAProcessThatIsNoChildOfOurs) {
  // A grandchild-like case: the process is started by the test support, not by startProcess().
  auto child = qztest::spawnRole("sleeper");
  ASSERT_GT(child.pid(), 0);
  EXPECT_EQ(waitForProcess(child.pid(), milliseconds(50)), ProcessStatus::kTimedOut);
  // The signal comes from a second thread because this one is blocked in the wait, which must
  // notice an end that happens while it is waiting.
  std::thread killer([&] {
    std::this_thread::sleep_for(milliseconds(100));
    ::kill(child.pid(), SIGKILL);
  });
  EXPECT_EQ(waitForProcess(child.pid(), std::chrono::seconds(60)), ProcessStatus::kOk);
  killer.join();
  EXPECT_FALSE(processRunning(child.pid()));  // ended, though its parent has not collected it yet
  // The status must still be there for the process's owner: waitForProcess() may observe the end
  // of such a process but not collect it. SIGKILL gives 128 + 9 = 137.
  EXPECT_EQ(child.wait(std::chrono::seconds(10)), 128 + SIGKILL);
}

TEST_F(ProcessTest, EndsProcessesPolitelyThenByForce) {
  std::string error;
  fs::path ready = out("ready");
  ProcessId stubborn = startRole("--qz-child-role=stubborn \"" + ready.string() + "\"", &error);
  ASSERT_GT(stubborn, 0) << error;
  // Without this wait SIGTERM could arrive before it is ignored; the process would then end at
  // once and the code would be 143 instead of 137.
  ASSERT_TRUE(qztest::waitUntil([&] { return fs::exists(ready); }, std::chrono::seconds(60)));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(endProcess(stubborn, milliseconds(200)), ProcessStatus::kOk);
  // Shows that the full grace was given before the kill.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(200));
  int code = -1;
  EXPECT_EQ(exitCode(stubborn, &code), ProcessStatus::kOk);
  EXPECT_EQ(code, 128 + SIGKILL);
  EXPECT_FALSE(processRunning(stubborn));

  // Ending it again, or ending ids that do not exist, fails without harm.
  EXPECT_EQ(endProcess(0), ProcessStatus::kNoSuchProcess);
  EXPECT_EQ(endProcess(-1), ProcessStatus::kNoSuchProcess);
  // Lies far above the largest id Linux hands out (4194304), so no process can have it.
  EXPECT_EQ(endProcess(0x3FFFFFFF), ProcessStatus::kNoSuchProcess);
  // The exact answer for a child already collected is left open; only kAccessDenied is ruled out.
  EXPECT_NE(endProcess(stubborn), ProcessStatus::kAccessDenied);

  // Root is allowed to signal process 1, so the refusal can be tested only as another user.
  if (::geteuid() != 0) {
    EXPECT_EQ(endProcess(1, milliseconds(10)), ProcessStatus::kAccessDenied);
  }
}

TEST_F(ProcessTest, ListsRunningProcessesOfThisUser) {
  auto list = listProcesses();
  ASSERT_FALSE(list.empty());
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; }));
  auto find = [](const std::vector<ProcessInfo>& l, ProcessId pid) {
    return std::find_if(l.begin(), l.end(), [&](const ProcessInfo& p) { return p.pid == pid; });
  };
  auto me = find(list, currentProcessId());
  ASSERT_NE(me, list.end());
  EXPECT_EQ(me->name, self().filename().string());
  EXPECT_EQ(me->path, self());
  EXPECT_EQ(currentProcessId(), ::getpid());

  std::string error;
  ProcessId sleeper = startRole("--qz-child-role=sleeper", &error);
  ASSERT_GT(sleeper, 0) << error;
  EXPECT_NE(find(listProcesses(), sleeper), listProcesses().end());

  // A process that ended but was not collected yet is not listed.
  ProcessId quick = startProcess(self().string(), "--qz-child-role=exit_with 0", {}, &error);
  ASSERT_GT(quick, 0) << error;
  // Polls processRunning() because waitForProcess() would collect the child, and the uncollected
  // state is what the next check needs.
  ASSERT_TRUE(qztest::waitUntil([&] { return !processRunning(quick); }, std::chrono::seconds(60)));
  auto after = listProcesses();
  EXPECT_EQ(find(after, quick), after.end());
  EXPECT_NE(find(after, sleeper), after.end());

  EXPECT_EQ(endProcess(sleeper), ProcessStatus::kOk);
  after = listProcesses();
  EXPECT_EQ(find(after, sleeper), after.end());
  // Collects the ended child at last, so it does not stay behind uncollected.
  EXPECT_EQ(waitForProcess(quick, std::chrono::seconds(10)), ProcessStatus::kOk);
}

// A process that starts with a low soft limit on open descriptors gets the hard one.
TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  // With a hard limit of 64 or less the lowered soft limit would leave nothing to raise.
  if (original.rlim_max != RLIM_INFINITY && original.rlim_max <= 64) GTEST_SKIP() << "hard limit too low";
  // Copies the hard limit unchanged: a process without privileges that lowers it cannot raise it
  // again.
  rlimit low = original;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const uint64_t now = raiseOpenFileLimit();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, original.rlim_max);
  // An unlimited hard limit is reported as the largest 64-bit number.
  EXPECT_EQ(now, original.rlim_max == RLIM_INFINITY ? UINT64_MAX : uint64_t(original.rlim_max));
  // The limit belongs to the whole process, so later tests would inherit the changed one.
  setrlimit(RLIMIT_NOFILE, &original);
}

// A program that watches for termination requests is told of each; once it stops watching, the watching
// thread has ended (the program can end with no thread of its own running) and a request stays pending
// without ending it or reaching the old callback.
std::atomic<int> g_requests{0};

size_t ThreadsOfThisProcess() {
  size_t n = 0;
  // Linux keeps one entry in this folder for each thread of the process.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

QZ_CHILD_ROLE(termination_watch) {
  // Comes first in the role, before other threads exist, because threads started earlier would
  // still be ended by the signal.
  watchTerminationRequests([] { g_requests.fetch_add(1); });
  ::kill(::getpid(), SIGTERM);
  // Each step that fails returns its own number from 3 to 6, so the exit code seen by the test
  // names the step.
  if (!qztest::waitUntil([] { return g_requests.load() == 1; }, std::chrono::seconds(30))) return 3;
  const size_t watching = ThreadsOfThisProcess();
  stopWatchingTerminationRequests();
  // Exactly one thread fewer: the stop must have joined the watcher before returning, not merely
  // asked it to end.
  if (ThreadsOfThisProcess() != watching - 1) return 4;
  ::kill(::getpid(), SIGTERM);
  sigset_t pending;
  // A pending signal proves that the second request arrived and is held back; only then does an
  // unchanged count show that the old callback was not run.
  if (!qztest::waitUntil([&] { return ::sigpending(&pending) == 0 && sigismember(&pending, SIGTERM) == 1; },
                         std::chrono::seconds(30)))
    return 5;
  if (g_requests.load() != 1) return 6;
  stopWatchingTerminationRequests();  // a second stop does nothing
  return 0;
}

// Plays the role in a process of its own, because signal handling and the thread count concern the
// whole process. The limit of 120 seconds exceeds the two waits of 30 seconds inside the role.
TEST(TerminationRequests, AreToldUntilTheWatchStopsAndTheWatchingThreadEndsThen) {
  qztest::Child child = qztest::spawnRole("termination_watch");
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0);
}

}  // namespace
}  // namespace platform
