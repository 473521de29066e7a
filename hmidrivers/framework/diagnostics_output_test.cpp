// The driver log's files: the HTML page with its head and run anchors (checked by xmllint), rotation, the
// low-disk stop on a real small tmpfs, the error displays, the diagnostics window and the dumps.
#include <sys/stat.h>

#include <chrono>
#include <cstring>

#include "hmidrivers/framework/logging_test_support.h"
#include "platform/controls/responder.h"
#include "platform/panel/panel_root.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"

namespace hmidrv_logging_test {
namespace {

using hmidrv::LogForm;
using namespace std::chrono_literals;

// xmllint's verdict on an HTML file: empty when it parsed without a complaint.
std::string xmllintComplaints(const std::filesystem::path& file) {
  // A missing tool gives a non-empty text, so a test that expects no complaints fails instead of
  // passing unchecked.
  const std::filesystem::path xmllint = qztest::findProgram("xmllint");
  if (!std::filesystem::exists(xmllint)) return "xmllint is not installed";
  qztest::ProgramRun run = qztest::runProgram(xmllint.string(), {"--html", "--noout", file.string()}, 30s);
  // Any output counts as a complaint, even when the exit code is 0.
  if (run.code != 0 || !run.err.empty() || !run.out.empty()) {
    return "xmllint exit " + std::to_string(run.code) + ": " + run.err + run.out;
  }
  return {};
}

// Two runs write to one file. The test checks that the head appears once, that each run has its
// own anchor, and that markup in contexts, formats and arguments is escaped.
TEST_F(LogFixture, HtmlLogHasHeadAndRunAnchorsAndEscapesItsText) {
  makeLog();
  // 0x84 lets levels up to 132 through, and its bit 0x80 adds the context to each line.
  hmidrv::SetTraceFilter(0x84);
  hmidrv::SetFileLogging(1);
  // The last argument is already an entity; it must come out as "&amp;amp;", which shows that the
  // text is escaped exactly once.
  hmidrv::Trace(u"TIO::Send()", 1, u"Packet <b>%s</b> & \"%s\" 'x'", u"<script>alert(1)</script>", u"&amp;");
  HMIDRV_TRACE_ERROR(u"TDriver::Build<T>()", u"Device <%s> not found", u"a&b");
  hmidrv::SetFileLogging(0);
  // Logging is off here, yet an error line must still reach the file; the count further down
  // expects it once.
  HMIDRV_TRACE_ERROR(u"TDriver::Build()", u"while logging is off");
  hmidrv::DestroyTraceLog();

  // The next run: the same file, no second head, a new anchor.
  clock_.advance(std::chrono::seconds(65));
  makeLog();
  hmidrv::SetTraceFilter(4);
  hmidrv::SetFileLogging(1);
  hmidrv::Trace(u"TIO::Send()", 1, u"second run");
  hmidrv::SetFileLogging(0);

  const std::string text = html();
  // rfind with position 0 matches only at the start of the text, so this is a prefix test.
  EXPECT_EQ(text.rfind("<head><title>qzControl Diagnostics</title></head>\n<font size= 2>\n"
                       "<a name=\"2026/05/04 03:02:01\"></a>\n",
                       0),
            0u)
      << text;
  EXPECT_EQ(countOf(text, "<head>"), 1u);
  // The first run began at 03:02:01; 65 seconds later gives 03:03:06, the second anchor's name.
  EXPECT_EQ(countOf(text, "<a name=\"2026/05/04 03:03:06\"></a>\n"), 1u) << text;
  EXPECT_EQ(countOf(text, "<script>"), 0u);
  EXPECT_NE(text.find("Packet &lt;b&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;/b&gt; &amp; &quot;&amp;amp;&quot; "
                      "&#39;x&#39;\n<br>"),
            std::string::npos)
      << text;
  // The context in the file starts with '!', the mark that forces a line through.
  EXPECT_NE(text.find("!TDriver::Build&lt;T&gt;()  ---&gt;  Device &lt;a&amp;b&gt; not found\n<br>"), std::string::npos)
      << text;
  EXPECT_EQ(countOf(text, "while logging is off"), 1u);
  EXPECT_EQ(xmllintComplaints(htmlPath()), "");
}

TEST_F(LogFixture, XmllintNoticesUnescapedText) {
  // The check above can fail: a page with raw markup characters draws complaints.
  std::ofstream(panel_.root() / "raw.html") << "<head><title>x</title></head>\n<font size= 2>\na & b <c\n<br>";
  EXPECT_NE(xmllintComplaints(panel_.root() / "raw.html"), "");
}

// Fills each form of log past its limit twice. The lines are numbered, so the test can tell which
// generation holds which line and that none is lost.
TEST_F(LogFixture, RotatesPastItsSizeKeepingOneOlderGeneration) {
  struct Case {
    LogForm form;
    std::string current;
    std::string old;
    std::string firstLine;
  };
  const std::vector<Case> cases = {
      {LogForm::kHtml, "qzControl.html", "qzControl_OLD.html", "<head><title>qzControl Diagnostics</title></head>"},
      {LogForm::kText, "qzControl.log", "qzControl.old", "2026/05/04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    makeLog(c.form);
    hmidrv::SetMaxLogFileSize(10000);  // raised to 50000
    hmidrv::SetTraceFilter(4);
    hmidrv::SetFileLogging(1);
    // In the text log a line has 19 + 6 + 11 + 180 + 1 = 217 bytes, so 230 lines make 49910 and
    // the 231st passes 50000.
    const std::u16string payload(180, u'p');
    int written = 0;
    const std::filesystem::path old = panel_.root() / c.old;
    // The bound of 1000 lines ends the loop if rotation never happens; the assertion after it then
    // reports the failure.
    while (!std::filesystem::exists(old) && written < 1000) {
      hmidrv::Trace(u"A::B()", 1, u"line %05d %s", written++, payload);
    }
    ASSERT_TRUE(std::filesystem::exists(old));
    // Number of the first line that goes to the new file, since written was already advanced past
    // the last one.
    const int rotatedAt = written;
    // The rotated file passed the limit with its last line; the new one starts afresh.
    EXPECT_GT(std::filesystem::file_size(old), 50000u);
    // The excess is at most one line, a little over 200 bytes in either form, so 400 leaves a
    // margin.
    EXPECT_LT(std::filesystem::file_size(old), 50000u + 400u);
    // Read now, because the second rotation will replace this file.
    const std::string rotated = readFile(old);
    EXPECT_EQ(rotated.rfind(c.firstLine, 0), 0u);
    EXPECT_NE(rotated.find(std::to_string(written - 1) + " p"), std::string::npos);
    // Thirty lines stay far below the limit, so they all remain in the current file.
    for (int i = 0; i < 30; ++i) hmidrv::Trace(u"A::B()", 1, u"line %05d %s", written++, payload);
    std::string current = readFile(panel_.root() / c.current);
    EXPECT_EQ(current.rfind(c.firstLine, 0), 0u) << current.substr(0, 200);
    // The two files together must hold every line written, so nothing was dropped while the log
    // was closed, renamed and reopened.
    EXPECT_EQ(countOf(rotated, "line ") + countOf(current, "line "), static_cast<size_t>(written));

    // The second rotation replaces the older generation.
    while (readFile(old).find("line 00000") != std::string::npos && written < 2000) {
      hmidrv::Trace(u"A::B()", 1, u"line %05d %s", written++, payload);
    }
    const std::string second = readFile(old);
    EXPECT_EQ(second.rfind(c.firstLine, 0), 0u);
    // The second generation starts exactly at rotatedAt; the line before it belonged to the
    // generation now replaced.
    EXPECT_EQ(countOf(second, platform::formatText8("line %05d ", rotatedAt)), 1u);
    EXPECT_EQ(countOf(second, platform::formatText8("line %05d ", rotatedAt - 1)), 0u);
    hmidrv::SetFileLogging(0);
    if (c.form == LogForm::kHtml) {
      // Both files are checked because each opening of an empty file must write a complete head.
      EXPECT_EQ(xmllintComplaints(old), "");
      EXPECT_EQ(xmllintComplaints(panel_.root() / c.current), "");
    }
    hmidrv::DestroyTraceLog();
  }
}

// ---------------------------------------------------------------------------------------------------------
// Low disk space, on a real small tmpfs in a private mount namespace.

// Runs in the child: the panel root is the small tmpfs. Prints each stage of the log file.
QZ_CHILD_ROLE(drvlog_lowdisk) {
  const std::filesystem::path root = args.at(0);
  // Log paths are resolved below this root, so "\" means the mounted tmpfs and the free space
  // measured is that of the small volume.
  platform::setPanelRoot(root);
  hmidrv::DriverLogIdentity id;
  id.shortName = "qzControl";
  // Caller kind 1 gets no error display, so the child needs neither a browser nor a library.
  id.callerKind = 1;
  hmidrv::CreateTraceLog(hmidrv::LogForm::kHtml, id);
  hmidrv::SetLogFileName(u"qzControl.log");
  hmidrv::SetLoggingLocation(u"\\");
  hmidrv::SetTraceFilter(4);
  hmidrv::SetFileLogging(1);
  const std::u16string payload(100, u'q');
  // Far more lines than the volume can take before it drops under the low-disk limit.
  for (int i = 0; i < 3000; ++i) hmidrv::Trace(u"A::B()", 1, u"line %04d %s", i, payload);
  // Comes after the notice, so even this forced line must be missing from the file.
  HMIDRV_TRACE_ERROR(u"A::B()", u"error while low");
  std::printf("=== filled\n%s\n", readFile(root / "qzControl.html").c_str());

  if (args.size() > 1 && args[1] == "recover") {
    // Below 51200 free bytes nothing is written at all, not even an error.
    {
      std::ofstream filler(root / "filler", std::ios::binary);
      filler << std::string(40 * 1024, 'f');
    }
    HMIDRV_TRACE_ERROR(u"A::B()", u"error while very low");
    std::printf("=== very low\n%s\n", readFile(root / "qzControl.html").c_str());
    // Room again: logging resumes, the low-disk line comes again at the next episode.
    hmidrv::SetFileLogging(0);
    std::filesystem::remove(root / "filler");
    std::filesystem::remove(root / "qzControl.html");
    hmidrv::SetFileLogging(1);
    // The first of these lines finds enough room, which ends the old episode; filling the volume
    // again starts a new one.
    for (int i = 0; i < 3000; ++i) hmidrv::Trace(u"A::B()", 1, u"again %04d %s", i, payload);
    std::printf("=== recovered\n%s\n", readFile(root / "qzControl.html").c_str());
  }
  hmidrv::DestroyTraceLog();
  return 0;
}

// Keeps a machine that cannot run the test, which skips it, apart from a child that failed, which
// is an error.
struct LowDiskRun {
  bool available = false;
  std::string why;
  std::vector<std::string> stages;  // the log file at each stage
};

// Mounts a tmpfs of the given size in a private namespace, runs the child role on it and splits
// what it prints into stages.
LowDiskRun runOnSmallTmpfs(const std::filesystem::path& mountPoint, const std::string& size, const std::string& mode) {
  LowDiskRun result;
  const std::filesystem::path unshare = qztest::findProgram("unshare");
  // A trial mount comes first. If it fails, the machine does not allow private mounts, and the
  // reason is handed back for the skip message.
  qztest::ProgramRun probe = qztest::runProgram(
      unshare.string(), {"-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=16k tmpfs \"$1\"", "sh", mountPoint.string()},
      30s);
  if (probe.code != 0) {
    result.why = "no private mount namespace on this machine: " + probe.err;
    return result;
  }
  result.available = true;
  // The paths go in as positional parameters, so spaces in them do no harm. exec replaces the
  // shell, so the exit code is the child's own.
  const std::string script = "mount -t tmpfs -o size=" + size +
                             " tmpfs \"$1\" && exec \"$2\" --qz-child-role=drvlog_lowdisk \"$1\" \"$3\"";
  // In "sh -c" the word after the script becomes $0, so the extra "sh" makes the mount point $1,
  // the program $2 and the mode $3.
  qztest::ProgramRun run = qztest::runProgram(
      unshare.string(),
      {"-rm", "/bin/sh", "-c", script, "sh", mountPoint.string(), platform::executablePath().string(), mode}, 60s);
  EXPECT_EQ(run.code, 0) << run.err;
  size_t at = run.out.find("=== ");
  while (at != std::string::npos) {
    // A stage begins after its marker line and ends before the newline in front of the next
    // marker. That newline comes from the child's printf, not from the log.
    const size_t body = run.out.find('\n', at) + 1;
    const size_t next = run.out.find("\n=== ", body);
    std::string stage = run.out.substr(body, next == std::string::npos ? std::string::npos : next - body);
    // The last stage has no marker after it, so the newline added by printf is removed here, which
    // keeps the stages comparable.
    if (next == std::string::npos && !stage.empty() && stage.back() == '\n') stage.pop_back();
    result.stages.push_back(std::move(stage));
    // Steps over the newline so that the position is on the "=== " of the next marker.
    at = next == std::string::npos ? next : next + 1;
  }
  return result;
}

// The notice as the HTML log stores it: the arrow is escaped, and the break follows the newline.
constexpr const char* kLowDiskLine = "---&gt; Disk space is low.  Turning off logging\n<br>";

TEST_F(LogFixture, StopsWithOneLowDiskLineOnASmallTmpfs) {
  struct Case {
    std::string size;
    bool someLinesFirst;
  };
  // 64k: free space is already low after the page head, so the first line becomes the low-disk line.
  // 256k: lines are written until the free space falls below 102400 bytes.
  for (const Case& c : std::vector<Case>{{"64k", false}, {"256k", true}}) {
    SCOPED_TRACE(c.size);
    const std::filesystem::path mountPoint = panel_.root() / ("tmpfs-" + c.size);
    // The mount needs an existing folder; it is created on the host and covered by the tmpfs only
    // inside the child's namespace.
    std::filesystem::create_directories(mountPoint);
    LowDiskRun run = runOnSmallTmpfs(mountPoint, c.size, "fill");
    if (!run.available) GTEST_SKIP() << run.why;
    ASSERT_EQ(run.stages.size(), 1u);
    const std::string& log = run.stages[0];
    EXPECT_EQ(countOf(log, "<head>"), 1u);
    EXPECT_EQ(countOf(log, "Disk space is low"), 1u) << log.substr(0, 300);
    // The low-disk line is the last thing in the file: nothing follows it, not even the error line.
    ASSERT_GE(log.size(), std::string(kLowDiskLine).size());
    // Compares the end of the file, so any line written after the notice would fail the test.
    EXPECT_EQ(log.substr(log.size() - std::string(kLowDiskLine).size()), kLowDiskLine);
    EXPECT_EQ(countOf(log, "error while low"), 0u);
    const size_t lines = countOf(log, "---&gt; line ");
    if (c.someLinesFirst) {
      // A line takes about 143 bytes in the file, so roughly 1100 fit before space runs low. The
      // bounds are wide, since the exact number depends on how the volume hands out its blocks.
      EXPECT_GT(lines, 500u);
      EXPECT_LT(lines, 3000u);
    } else {
      EXPECT_EQ(lines, 0u);
    }
    // Nothing was written to the host's folder: the tmpfs lived only in the child's namespace.
    EXPECT_TRUE(std::filesystem::is_empty(mountPoint));
  }
}

TEST_F(LogFixture, LowDiskEpisodeEndsWhenSpaceReturns) {
  const std::filesystem::path mountPoint = panel_.root() / "tmpfs-recover";
  std::filesystem::create_directories(mountPoint);
  LowDiskRun run = runOnSmallTmpfs(mountPoint, "256k", "recover");
  if (!run.available) GTEST_SKIP() << run.why;
  // The three stages are the filled log, the log with the filler file present and the log after
  // the space was freed.
  ASSERT_EQ(run.stages.size(), 3u);
  EXPECT_EQ(countOf(run.stages[0], "Disk space is low"), 1u);
  // Below 51200 free bytes: silence, even for errors.
  EXPECT_EQ(run.stages[1], run.stages[0]);
  // After the space came back: a new file, lines again, and one low-disk line for the new episode.
  const std::string& again = run.stages[2];
  // The old log was deleted, so the new one must start with a head of its own.
  EXPECT_EQ(again.rfind("<head>", 0), 0u);
  EXPECT_GT(countOf(again, "---&gt; again "), 500u);
  EXPECT_EQ(countOf(again, "Disk space is low"), 1u);
}

// ---------------------------------------------------------------------------------------------------------
// Error displays

TEST_F(LogFixture, HtmlErrorPageOpensInTheBrowserAsOneArgument) {
  // The browser named in the registry: a script that records its arguments.
  const std::filesystem::path browser = panel_.root() / "browser.sh";
  // The script writes the number of its arguments and then each argument on a line, into a file
  // beside itself.
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/browser.out\"\n";
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  platform::RegKey viewer;
  ASSERT_EQ(viewer.create(platform::RegKey(platform::RegRoot::LocalMachine), u"Software\\ErrorViewer"), 0u);
  // The leading backslash stands for the panel root, where the script was created.
  ASSERT_EQ(viewer.setString(u"appl", u"\\browser.sh"), 0u);

  hmidrv::DriverLogIdentity id;
  // Name and description hold markup characters on purpose: the page must show them as text.
  id.shortName = "qz<Control>";
  id.driverId = 303;
  id.description = "Link \"A\" & <B>";
  id.callerKind = 2;
  hmidrv::CreateTraceLog(LogForm::kHtml, id);
  hmidrv::SetLogFileName(u"qzControl.log");
  // The space in the folder name would split the path if it were not passed to the browser as one
  // argument.
  std::filesystem::create_directories(panel_.root() / "My Logs");
  hmidrv::SetLoggingLocation(u"\\My Logs\\");
  // No log file yet: nothing to show.
  EXPECT_EQ(hmidrv::ShowErrorLog(), 0);

  // File logging was not switched on in this test; the error line alone creates the log file.
  HMIDRV_TRACE_ERROR(u"TDriver::Build()", u"Error: DDK Initialization incomplete.");
  ASSERT_EQ(hmidrv::ShowErrorLog(), 1);
  const std::filesystem::path page = panel_.root() / "My Logs" / "qzControl_err.html";
  ASSERT_TRUE(std::filesystem::exists(page));
  // The script runs as a process of its own, so its output may come after ShowErrorLog has
  // returned. The second wait is needed because the file can exist before its content does: "1"
  // and its newline are only two bytes.
  ASSERT_TRUE(qztest::waitUntil([&] { return std::filesystem::exists(panel_.root() / "browser.out"); }, 10s));
  ASSERT_TRUE(qztest::waitUntil([&] { return readFile(panel_.root() / "browser.out").size() > 2; }, 10s));
  // A count of 1 shows that the path arrived whole, and the path is the host's, not the panel's.
  EXPECT_EQ(readFile(panel_.root() / "browser.out"), "1\n" + page.string() + "\n");

  const std::string text = readFile(page);
  EXPECT_EQ(text.rfind("<html><head><title>qz&lt;Control&gt; Initialization Error</title></head>\n<font size= 2>\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("The qz&lt;Control&gt; driver (KDV00303) encountered an error.\n<br>"), std::string::npos);
  EXPECT_NE(text.find("Description: Link &quot;A&quot; &amp; &lt;B&gt;\n<br>"), std::string::npos);
  EXPECT_NE(text.find("This driver uses DDK Varnoth Tree Version: 3.00.0.057, Feb 15, 2000\n\n<br>"), std::string::npos);
  // The link also uses the host path, because the browser does not know the panel's paths.
  EXPECT_NE(text.find("<a href = \"" + (panel_.root() / "My Logs" / "qzControl.html").string() +
                      "\">qzControl.html<img align=middle border=0 src=\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("LogFile.jpg\"></a>\n<br><hr>"), std::string::npos) << text;
  EXPECT_EQ(xmllintComplaints(page), "");
}

TEST_F(LogFixture, BrowserThatCannotStartGivesTheMessageBox) {
  platform::clearDialogLog();
  makeLog(LogForm::kHtml, 0);
  HMIDRV_TRACE_ERROR(u"TDriver::Build()", u"broken");
  // No registry value and no "iexplore.exe" beside the program.
  EXPECT_EQ(hmidrv::ShowErrorLog(), 0);
  const auto entries = platform::dialogLog();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].caption, u"Initialization Error");
  // The message gives the log's panel path, not the host path used in the page.
  EXPECT_EQ(entries[0].text,
            u"The driver qzControl (KDV00303) encountered an error.\nFor complete information consult the driver "
            u"log file: \\qzControl.html");
  // Another kind of caller: the page is written, no program is started.
  platform::clearDialogLog();
  hmidrv::DestroyTraceLog();
  makeLog(LogForm::kHtml, 1);
  HMIDRV_TRACE_ERROR(u"TDriver::Build()", u"broken");
  // The result is 1 although nothing is shown: for this kind of caller a written page is success.
  EXPECT_EQ(hmidrv::ShowErrorLog(), 1);
  EXPECT_TRUE(platform::dialogLog().empty());
}

TEST_F(LogFixture, TextErrorFileReportsTheLastStart) {
  struct Case {
    bool started;
    bool incomplete;
  };
  // With two starts in the log the report must begin at the second one; without a start it takes
  // the whole log and adds the warning.
  for (const Case& c : std::vector<Case>{{true, false}, {false, true}}) {
    SCOPED_TRACE(c.started);
    // The cases share one file name, so the log is removed first, or the second case would still
    // find the first one's start lines.
    std::filesystem::remove(panel_.root() / "qzControl.log");
    platform::clearDialogLog();
    makeLog(LogForm::kText, 2);
    hmidrv::SetTraceFilter(4);
    hmidrv::SetFileLogging(1);
    if (c.started) {
      hmidrv::Trace(u"A::B()", 0, u"%hs %hs", "Starting Driver", "qzControl");
      // Written between the two starts, so it must be cut from the report.
      hmidrv::Trace(u"A::B()", 1, u"first run");
      hmidrv::Trace(u"A::B()", 0, u"%hs %hs", "Starting Driver", "qzControl");
    }
    HMIDRV_TRACE_ERROR(u"TDriver::Build()", u"Error:Initialization already completed.");
    EXPECT_EQ(hmidrv::ShowErrorLog(), 1);
    // The display closes the log to read it; this checks that logging is switched on again
    // afterwards.
    EXPECT_TRUE(hmidrv::TraceLog()->IsLogging());
    const std::string report = readFile(panel_.root() / "qzControl.err");
    EXPECT_EQ(report.rfind("The driver qzControl (KDV00303) encountered an error.\n"
                           "    Description: qzControl Driver\n"
                           "    This driver uses DDK Varnoth Tree Version: 3.00.0.057, Feb 15, 2000\n\n",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find("to the qzVantor Editor and making the necessary modification to\n"), std::string::npos);
    EXPECT_EQ(countOf(report, "WARNING: The following information is incomplete."), c.incomplete ? 1u : 0u);
    EXPECT_EQ(countOf(report, "first run"), 0u);
    EXPECT_NE(report.find("---> Error:Initialization already completed.\n"), std::string::npos) << report;
    // The error display library is not installed: the operator is told, the error stays pending.
    const auto entries = platform::dialogLog();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].caption, u"Driver Error");
    EXPECT_EQ(entries[0].text, u"The driver could not load VIVIREZOVUV.DLL");
    // ShowErrorLog returned 1, yet the error stays pending, because only a display that was really
    // called clears it.
    EXPECT_TRUE(hmidrv::IsErrorLogPending());
    hmidrv::DestroyTraceLog();
  }
}

// Runs the search for the display library twice, first with a file that lacks the entry point and
// then with a working one in the preferred folder.
TEST_F(LogFixture, TextErrorDisplayLibraryFromTheDriversFolders) {
  const std::filesystem::path moduleFolder = panel_.root() / "driver";
  std::filesystem::create_directories(moduleFolder / "Drivers");
  hmidrv::SetDriverModuleFolder(moduleFolder);
  // Returns an empty path if the plugin is not found. The expectation inside the lambda marks the
  // failure without ending the test, so the caller checks the paths and returns.
  auto builtPlugin = [](const char* name) {
    std::string error;
    std::filesystem::path built = platform::resolveModuleFile(name, qztest::binDir(), &error);
    EXPECT_FALSE(built.empty()) << error;
    return built;
  };
  const std::filesystem::path display = builtPlugin("hmidrv_test_error_display.so");
  const std::filesystem::path other = builtPlugin("platform_testplug.so");
  if (display.empty() || other.empty()) return;

  // A library of that name without the entry: "corrupt", and the error stays pending.
  std::filesystem::copy_file(other, moduleFolder / "VIVIREZOVUV.so");
  platform::clearDialogLog();
  makeLog(LogForm::kText, 0);
  HMIDRV_TRACE_ERROR(u"TDriver::Build()", u"broken");
  EXPECT_EQ(hmidrv::ShowErrorLog(), 1);
  auto entries = platform::dialogLog();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].caption, u"Driver Error");
  EXPECT_EQ(entries[0].text, u"The file VIVIREZOVUV.DLL is corrupt");
  EXPECT_TRUE(hmidrv::IsErrorLogPending());

  // The one in "Drivers" comes first: it shows the error file, and the error is no longer pending.
  std::filesystem::copy_file(display, moduleFolder / "Drivers" / "VIVIREZOVUV.so");
  platform::clearDialogLog();
  EXPECT_EQ(hmidrv::ShowErrorLog(), 1);
  EXPECT_TRUE(platform::dialogLog().empty());
  EXPECT_FALSE(hmidrv::IsErrorLogPending());
  // The test library records its three arguments: owner window 0, the error file's panel path and
  // the title.
  EXPECT_EQ(readFile(panel_.root() / "qzControl.err.shown"), "0\n\\qzControl.err\nqzControl Initialization Error\n");
}

// ---------------------------------------------------------------------------------------------------------
// The diagnostics window

struct Received {
  std::vector<std::u16string> texts;
  std::vector<std::pair<platform::WParam, platform::LParam>> levels;
  uint32_t copySizes = 0;
};
// A window procedure is a plain function with no place for test data, so its results are kept in a
// global that the test clears at its start.
Received g_received;

platform::LResult diagnosticsProc(platform::WindowId window, uint32_t message, platform::WParam wParam,
                                  platform::LParam lParam) {
  if (message == platform::kMsgCopyData) {
    const auto* data = reinterpret_cast<const platform::CopyData*>(lParam);
    EXPECT_EQ(data->tag, 1124u);
    g_received.copySizes = data->size;
    // Copies the text while the message is being handled, since the sender's buffer is only good
    // for that time. The constructor relies on the terminator sent with it.
    g_received.texts.emplace_back(static_cast<const char16_t*>(data->data));
    // An arbitrary value that must come back as the first parameter of the level message.
    return 77;
  }
  if (message == 1125) {
    g_received.levels.emplace_back(wParam, lParam);
    return 0;
  }
  return platform::defWindowProc(window, message, wParam, lParam);
}

TEST_F(LogFixture, DiagnosticsWindowGetsTheMessagesAlone) {
  g_received = {};
  platform::WindowClass cls;
  cls.name = u"DrvLogTestDiagnostics";
  cls.proc = &diagnosticsProc;
  // The class may already be registered in this process, for instance when the test is repeated.
  ASSERT_TRUE(platform::registerClass(cls) || platform::isClassRegistered(cls.name));
  platform::CreateParams params;
  params.className = cls.name;
  // The driver finds its display by this title, so any window that carries it can play the part.
  params.title = u"Driver Diagnostics";
  const platform::WindowId window = platform::createWindow(params);
  ASSERT_NE(window, platform::kNoWindow) << platform::lastWindowError();

  hmidrv::DriverLogFile* log = makeLog(LogForm::kHtml, 1);
  hmidrv::SetTraceFilter(4);
  hmidrv::MonitorDriver(4, 1, 0);
  EXPECT_EQ(log->DiagnosticsWindow(), window);
  // Logging off: an ordinary line goes to the window only.
  hmidrv::Trace(u"A::B()", 3, u"to the window %d", 5);
  // Level 129 is above the filter 4, so this line must not reach the window.
  hmidrv::Trace(u"A::B()", 129, u"detail");
  EXPECT_FALSE(std::filesystem::exists(htmlPath()));
  ASSERT_EQ(g_received.texts.size(), 1u);
  EXPECT_EQ(g_received.texts[0], u"to the window 5");
  EXPECT_EQ(g_received.copySizes, (g_received.texts[0].size() + 1) * 2);
  ASSERT_EQ(g_received.levels.size(), 1u);
  EXPECT_EQ(g_received.levels[0].first, 77u);
  // Level 3 arrives in the high word of the second parameter.
  EXPECT_EQ(g_received.levels[0].second, 3 << 16);
  // An error line goes to both.
  HMIDRV_TRACE_ERROR(u"A::B()", u"to both");
  EXPECT_EQ(g_received.texts.back(), u"to both");
  EXPECT_EQ(countOf(html(), "to both"), 1u);

  // Filter 0 closes the window (WM_CLOSE posted) and forgets it.
  hmidrv::MonitorDriver(0, 1, 0);
  EXPECT_EQ(log->DiagnosticsWindow(), platform::kNoWindow);
  platform::Message posted;
  // The close request was posted, so it waits in the queue. The loop removes the messages without
  // dispatching them, so the window survives and can be attached again below.
  bool closeSeen = false;
  while (platform::peekMessage(&posted, window, 0, 0, platform::kPeekRemove)) closeSeen = closeSeen || posted.message == 16;
  EXPECT_TRUE(closeSeen);

  // A window that went away is forgotten at the next message.
  hmidrv::MonitorDriver(4, 1, 0);
  EXPECT_EQ(log->DiagnosticsWindow(), window);
  platform::destroyWindow(window);
  const size_t before = g_received.texts.size();
  hmidrv::Trace(u"A::B()", 1, u"nobody listens");
  // The lookup before the send finds no window with the title, so the driver drops the attachment
  // instead of sending to a dead one.
  EXPECT_EQ(log->DiagnosticsWindow(), platform::kNoWindow);
  EXPECT_EQ(g_received.texts.size(), before);
  // No window and no display program to start: nothing is attached, and the call returns.
  hmidrv::MonitorDriver(4, 1, 0);
  EXPECT_EQ(log->DiagnosticsWindow(), platform::kNoWindow);

  // The HMI as caller: monitoring does nothing, and a window given is never sent to.
  hmidrv::DestroyTraceLog();
  makeLog(LogForm::kHtml, 2);
  hmidrv::SetTraceFilter(4);
  hmidrv::MonitorDriver(4, 1, 0);
  EXPECT_EQ(hmidrv::TraceLog()->DiagnosticsWindow(), platform::kNoWindow);
}

// ---------------------------------------------------------------------------------------------------------
// Dumps

TEST_F(LogFixture, PacketAndDetailDumps) {
  makeLog();
  // The dumps are traced at levels 131 and 132, so a lower filter would hide some of them.
  hmidrv::SetTraceFilter(132);
  hmidrv::SetFileLogging(1);
  hmidrv::SetPacketMode(1);
  struct Case {
    int32_t length;
    bool truncated;
  };
  // Either side of the cut: 67 bytes need 67 * 6 = 402 characters, over the limit of 400, and 66
  // need 396.
  for (const Case& c : std::vector<Case>{{67, true}, {66, false}}) {
    hmidrv::TPacket packet;
    // The packet owns the buffer and frees it with delete[] in mode 1, so it must come from new[].
    auto* bytes = new uint8_t[c.length];
    for (int32_t i = 0; i < c.length; ++i) bytes[i] = static_cast<uint8_t>(i + 0xA0);
    packet.data = bytes;
    packet.length = c.length;
    packet.expectedReplyLength = 12;
    packet.Dump();
  }
  hmidrv::TPacket empty;
  empty.Dump();
  hmidrv::SetPacketMode(0);
  hmidrv::TPacket narrow;
  // Holds a format sign and markup: the first must not be expanded by the trace, the second must
  // be escaped in the file.
  const char text[] = "R%s<1>";
  narrow.data = new uint8_t[sizeof text];
  std::memcpy(narrow.data, text, sizeof text);
  // Counts the terminator, 7 in all; the dump stops at it and shows 6 characters.
  narrow.length = sizeof text;
  narrow.Dump();
  // The packet named narrow is still alive, but modes 0 and 1 free their data in the same way, so
  // the change does not affect its destruction.
  hmidrv::SetPacketMode(1);

  struct Detail : hmidrv::TAddressDetail {
    bool IsBefore(const hmidrv::TAddressDetail&) const override { return false; }
  } detail;
  detail.userOwned = 1;
  detail.Dump();
  hmidrv::TDeviceDetail device;
  device.Dump();
  hmidrv::SetFileLogging(0);

  const std::string log = html();
  EXPECT_EQ(countOf(log, "&gt;  Packet displayed is truncated\n"), 1u);
  std::string first66;
  for (int i = 0; i < 66; ++i) first66 += (i ? ", (" : "(") + platform::formatText8("%02X", i + 0xA0) + ")";
  // Both packets start with the same 66 bytes, so the cut one and the full one print the same
  // list, hence 2.
  EXPECT_EQ(countOf(log, "&gt;               Packet: (" + first66 + ")\n"), 2u) << log;
  // Byte 67 has index 66, and 0xA0 + 66 is 0xE2.
  EXPECT_EQ(countOf(log, "(E2)"), 0u);  // the 67th byte is never shown
  EXPECT_EQ(countOf(log, "       PacketLength: (67)"), 1u);
  // Two packets carry 12. The empty one returns before its lengths are printed, and the narrow one
  // has 0.
  EXPECT_EQ(countOf(log, "ExpectedReplyLength: (12)"), 2u);
  EXPECT_EQ(countOf(log, "No data exists for this packet (pointer is NULL)"), 1u);
  EXPECT_EQ(countOf(log, "Packet: (R%s&lt;1&gt;)"), 1u);
  EXPECT_EQ(countOf(log, "Dumping TAddressDetail"), 1u);
  EXPECT_EQ(countOf(log, "Is user owned (TRUE)"), 1u);
  EXPECT_EQ(countOf(log, "Dumping TDeviceDetail"), 1u);
}

// Joining and splitting must return the same arguments. The cases cover a space, a quote, a
// trailing backslash, an empty argument, backslashes before a quote and a leading double
// backslash.
TEST(DrvLogCommandLine, ArgumentsSurviveTheCommandLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"\\My Logs\\qzControl_err.html"}, {"a\"b", "c d"}, {"trail\\", ""}, {"x\\\\\"y", "\\\\server\\share"}};
  for (const auto& args : cases) EXPECT_EQ(platform::splitCommandLine(platform::joinCommandLine(args)), args);
}

}  // namespace
}  // namespace hmidrv_logging_test
