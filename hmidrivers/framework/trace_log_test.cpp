// The trace routine, its level filter and file-logging switch, the host's settings calls and the binding
// of the logging settings library.
#include <thread>

#include "hmidrivers/framework/logging_test_support.h"
#include "iodrivers/drvdiag/drvdiag.h"
#include "platform/module/module.h"
#include "platform/panel/panel_root.h"

namespace hmidrv_logging_test {
namespace {

using hmidrv::LogForm;

// Without a log object the calls still have to work: both lines are dropped and the getters give
// fixed answers. A filter of -1 has all bits set, which matches level 127 in the low seven bits
// and detail 128 in the next one.
TEST_F(LogFixture, NothingWithoutALogObject) {
  hmidrv::DestroyTraceLog();
  HMIDRV_TRACE_ERROR(u"TDriver::Build()", u"lost %d", 1);
  hmidrv::Trace(u"TDriver::Build()", 0, u"lost");
  EXPECT_EQ(hmidrv::GetTraceFilter(), -1);
  EXPECT_EQ(hmidrv::GetFileLogging(), 0);
  // The starting values differ from the expected 127, 128 and 0, so a call that writes nothing
  // back fails the checks.
  int level = 0, detail = 0, logging = 1;
  hmidrv::GetLogSettings(&level, &detail, &logging);
  EXPECT_EQ(level, 127);
  EXPECT_EQ(detail, 128);
  EXPECT_EQ(logging, 0);
  // The trace switch follows file logging even without a log.
  hmidrv::SetFileLogging(1);
  EXPECT_TRUE(hmidrv::TraceSwitch());
  hmidrv::SetFileLogging(0);
  EXPECT_FALSE(hmidrv::TraceSwitch());
  EXPECT_FALSE(std::filesystem::exists(htmlPath()));
}

// Which lines reach the file for a filter and a file-logging state.
TEST_F(LogFixture, FilterAndFileLoggingDecideWhatIsWritten) {
  struct Line {
    bool error;
    int level;
    const char16_t* text;
  };
  struct Case {
    const char* what;
    int filter;
    int fileLogging;
    std::vector<Line> lines;
    // Each entry must end exactly one line of the output, while a notWritten entry must not occur
    // anywhere in it.
    std::vector<std::string> written;
    std::vector<std::string> notWritten;
  };
  // The rows agree with one numeric comparison, level <= filter. Under 131 (128 + 3) the line at
  // 132 is dropped, yet a plain level 4 passes because 4 is below 131. Under 3 the detail level
  // 129 is too high. With logging off only errors and level 0 get through, and -1 stops those as
  // well.
  const std::vector<Case> cases = {
      {"filter off: not even errors", -1, 1, {{true, 0, u"e1"}, {false, 0, u"z1"}, {false, 1, u"o1"}}, {}, {"e1", "z1", "o1"}},
      {"filter 0, logging off: errors and level 0", 0, 0, {{true, 0, u"e2"}, {false, 0, u"z2"}, {false, 1, u"o2"}},
       {"e2", "z2"}, {"o2"}},
      {"filter 2, logging off", 2, 0, {{false, 2, u"two"}, {false, 3, u"three"}}, {}, {"two", "three"}},
      {"filter 2, logging on", 2, 1, {{false, 2, u"two"}, {false, 3, u"three"}}, {"two"}, {"three"}},
      {"filter 131", 131, 1, {{false, 132, u"d132"}, {false, 131, u"d131"}, {false, 4, u"four"}},
       {"d131", "four"}, {"d132"}},
      {"filter 3 drops details", 3, 1, {{false, 129, u"d129"}, {false, 3, u"three"}}, {"three"}, {"d129"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counts below cover the whole output, so the lines of the previous case have to be gone
    // first.
    std::filesystem::remove(htmlPath());
    makeLog();
    hmidrv::SetFileLogging(c.fileLogging);
    hmidrv::SetTraceFilter(c.filter);
    for (const Line& l : c.lines) {
      if (l.error) {
        HMIDRV_TRACE_ERROR(u"TDriver::Build()", u"%s", l.text);
      } else {
        hmidrv::Trace(u"TDriver::Build()", l.level, u"%s", l.text);
      }
    }
    hmidrv::SetFileLogging(0);
    const std::string text = html();
    for (const std::string& w : c.written) EXPECT_EQ(countOf(text, " " + w + "\n"), 1u) << w << "\n" << text;
    // The bare word is searched here, without the space and newline used above, so that even a
    // fragment of a dropped line is found.
    for (const std::string& w : c.notWritten) EXPECT_EQ(countOf(text, w), 0u) << w << "\n" << text;
    hmidrv::DestroyTraceLog();
  }
}

TEST_F(LogFixture, ErrorLinesAreForcedMarkedAndCarryTheirContext) {
  hmidrv::DriverLogFile* log = makeLog();
  // 0x84 is 132, the detail bit 128 plus level 4, so the level 3 line further down passes the
  // filter.
  hmidrv::SetTraceFilter(0x84);
  // Checked before the error is traced, so that the later true can only come from the error line.
  EXPECT_FALSE(hmidrv::IsErrorLogPending());
  HMIDRV_TRACE_ERROR(u"TDriver::Build", u"Device %s not found", u"PLC1");
  // Written with logging off: the file was opened for the line and closed again.
  EXPECT_FALSE(log->IsLogging());
  EXPECT_TRUE(hmidrv::IsErrorLogPending());
  // An error line is written without file logging but a level 3 line is not, so logging goes on
  // for this one line.
  hmidrv::SetFileLogging(1);
  hmidrv::Trace(u"TScheduler::Run()", 3, u"Sleeping for %u ms", 20u);
  hmidrv::SetFileLogging(0);
  const std::string text = html();
  // The '!' in front of the context marks the error; the ordinary line checked next has none. The
  // '>' of the arrow is escaped for HTML.
  EXPECT_NE(text.find("2026/05/04 03:02:01   !TDriver::Build  ---&gt;  Device PLC1 not found\n<br>"), std::string::npos)
      << text;
  EXPECT_NE(text.find("2026/05/04 03:02:01   TScheduler::Run()  ---&gt;  Sleeping for 20 ms\n<br>"), std::string::npos)
      << text;
}

TEST_F(LogFixture, ArgumentsAreNeverReadAsFormats) {
  makeLog();
  hmidrv::SetFileLogging(1);
  hmidrv::SetTraceFilter(4);
  // A '%' inside an argument stays text; a missing argument prints nothing; a wrong one prints sensibly.
  hmidrv::Trace(u"TIO::Send()", 1, u"Address: (%s)", u"%s%n%d%p");
  // Two conversions but one argument: 7 fills the first and the second leaves empty parentheses.
  hmidrv::Trace(u"TIO::Send()", 1, u"Count (%d) then (%s)", 7);
  // %hs takes char text and %s takes UTF-16 text in the same call. Both percent signs of "W%%"
  // must survive, as a single one would show that the argument had been parsed as a format.
  hmidrv::Trace(u"TIO::Send()", 1, u"Narrow (%hs) wide (%s)", "N%x", std::u16string(u"W%%"));
  hmidrv::TraceOutOfMemory(u"TPointCache::Create()");
  hmidrv::SetFileLogging(0);
  const std::string text = html();
  EXPECT_NE(text.find("---&gt; Address: (%s%n%d%p)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("---&gt; Count (7) then ()\n"), std::string::npos) << text;
  EXPECT_NE(text.find("---&gt; Narrow (N%x) wide (W%%)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("---&gt; Out of memory error!\n"), std::string::npos) << text;
}

TEST_F(LogFixture, OverlongLinesAreReplaced) {
  makeLog();
  hmidrv::SetFileLogging(1);
  hmidrv::SetTraceFilter(4);
  // stamp 19 + context 11 + message + 13 reaches 1024 at a message of 981 characters.
  const std::u16string fits(980, u'a');
  const std::u16string tooLong(981, u'b');
  const std::u16string huge(5000, u'c');  // cut to 1023 characters by the routine, then replaced
  hmidrv::Trace(u"TIO::Send()", 1, u"%s", fits);
  // The line that fits must leave the pending mark alone; the mark is expected only after the two
  // overlong lines have been replaced.
  EXPECT_FALSE(hmidrv::IsErrorLogPending());
  hmidrv::Trace(u"TIO::Send()", 1, u"%s", tooLong);
  hmidrv::Trace(u"TIO::Send()", 1, u"%s", huge);
  hmidrv::SetFileLogging(0);
  const std::string text = html();
  EXPECT_EQ(countOf(text, std::string(980, 'a')), 1u);
  EXPECT_EQ(countOf(text, "bbb"), 0u);
  EXPECT_EQ(countOf(text, "ccc"), 0u);
  // One replacement for the 981 characters and one for the 5000: both lengths end in the same
  // message.
  EXPECT_EQ(countOf(text, "---&gt; String to be displayed is too long - Data not displayed\n"), 2u) << text;
  EXPECT_TRUE(hmidrv::IsErrorLogPending());
}

TEST_F(LogFixture, HostSettingsCalls) {
  hmidrv::DriverLogFile* log = makeLog();
  // Detail goes in as a flag and comes out as a bit: 1 is read back as 128.
  hmidrv::SetLogSettings(4, 1, 1);
  int level = 0, detail = 0, logging = 0;
  hmidrv::GetLogSettings(&level, &detail, &logging);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(detail, 128);
  EXPECT_EQ(logging, 1);
  EXPECT_TRUE(hmidrv::TraceSwitch());
  EXPECT_TRUE(log->IsLogging());
  hmidrv::SetLogSettings(2, 0, 0);
  hmidrv::GetLogSettings(&level, &detail, &logging);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(detail, 0);
  EXPECT_EQ(logging, 0);
  EXPECT_FALSE(hmidrv::TraceSwitch());
  // Disabling reads back as 127 and 128, the same pair that is reported when there is no log
  // object.
  hmidrv::DisableTraceFilter();
  hmidrv::GetLogSettings(&level, &detail, &logging);
  EXPECT_EQ(level, 127);
  EXPECT_EQ(detail, 128);

  // Monitoring: keeps the detail bit of the current filter; nothing at all for the HMI (caller kind 2).
  hmidrv::SetTraceFilter(131);
  // 131 is 128 + 3. Level 2 replaces the 3 and bit 128 stays, which gives 130. The last argument
  // switches file logging.
  hmidrv::MonitorDriver(2, 0, 1);
  EXPECT_EQ(hmidrv::GetTraceFilter(), 130);
  EXPECT_EQ(hmidrv::GetFileLogging(), 1);
  hmidrv::SetTraceFilter(3);
  // The current filter 3 has no detail bit to keep, so the result is plain level 1.
  hmidrv::MonitorDriver(1, 0, 0);
  EXPECT_EQ(hmidrv::GetTraceFilter(), 1);
  EXPECT_EQ(hmidrv::GetFileLogging(), 0);
  hmidrv::DestroyTraceLog();
  makeLog(LogForm::kHtml, 2);
  hmidrv::SetTraceFilter(3);
  // The call asks for level 1 with logging on, but for a log made with caller kind 2 the filter
  // stays 3 and logging stays 0.
  hmidrv::MonitorDriver(1, 0, 1);
  EXPECT_EQ(hmidrv::GetTraceFilter(), 3);
  EXPECT_EQ(hmidrv::GetFileLogging(), 0);

  // 10000 is below the smallest size and becomes 50000; 2000000 is taken as given.
  hmidrv::SetMaxLogFileSize(10000);
  EXPECT_EQ(hmidrv::TraceLog()->MaxSize(), 50000);
  hmidrv::SetMaxLogFileSize(2000000);
  EXPECT_EQ(hmidrv::TraceLog()->MaxSize(), 2000000);
}

TEST_F(LogFixture, FileNameAndFolder) {
  struct Case {
    LogForm form;
    std::u16string folder;
    std::u16string name;
    std::u16string expectedPath;
  };
  const std::u16string longName(300, u'n');
  // The HTML form replaces what follows the last dot, so "a.b.c" becomes "a.b.html", and it
  // appends the extension to a name without one; the text form keeps the name. A folder without
  // any backslash gets one at its end. A name of 300 characters falls back to Default.html, and a
  // folder of 259 falls back to the root.
  const std::vector<Case> cases = {
      {LogForm::kHtml, u"\\", u"qzControl.log", u"\\qzControl.html"},
      {LogForm::kText, u"\\", u"qzControl.log", u"\\qzControl.log"},
      {LogForm::kHtml, u"Logs", u"qzControl.log", u"Logs\\qzControl.html"},
      {LogForm::kHtml, u"\\Logs\\", u"a.b.c", u"\\Logs\\a.b.html"},
      {LogForm::kHtml, u"\\Logs", u"noext", u"\\Logsnoext.html"},  // a folder holding a '\' is taken as written
      {LogForm::kHtml, u"\\", longName, u"\\Default.html"},
      {LogForm::kText, std::u16string(259, u'd'), u"x.log", u"\\x.log"},
  };
  for (const Case& c : cases) {
    makeLog(c.form);
    hmidrv::SetLoggingLocation(c.folder);
    hmidrv::SetLogFileName(c.name);
    EXPECT_EQ(hmidrv::TraceLog()->FullPath(), c.expectedPath);
    hmidrv::DestroyTraceLog();
  }
  // Folder and name together reaching 260 characters: both go back to their defaults.
  makeLog();
  // The folder has 202 characters and the name 74. Either would fit alone, but together they make
  // 276.
  hmidrv::SetLoggingLocation(u"\\" + std::u16string(200, u'f') + u"\\");
  hmidrv::SetLogFileName(std::u16string(70, u'g') + u".log");
  EXPECT_EQ(hmidrv::TraceLog()->FullPath(), u"\\Default.html");

  // A new folder while logging: the file is reopened there.
  hmidrv::DestroyTraceLog();
  makeLog();
  // The target folder exists before the switch, so the test covers reopening the log and not the
  // creation of folders.
  std::filesystem::create_directories(panel_.root() / "Logs");
  hmidrv::SetFileLogging(1);
  hmidrv::SetTraceFilter(4);
  hmidrv::Trace(u"A::B()", 1, u"first");
  hmidrv::SetLoggingLocation(u"\\Logs\\");
  hmidrv::Trace(u"A::B()", 1, u"second");
  hmidrv::SetFileLogging(0);
  EXPECT_EQ(countOf(html(), "first"), 1u);
  const std::string moved = readFile(panel_.root() / "Logs" / "qzControl.html");
  EXPECT_EQ(countOf(moved, "second"), 1u);
  // The reopened log has a page head of its own, written once.
  EXPECT_EQ(countOf(moved, "<head>"), 1u);
}

TEST_F(LogFixture, LinesFromSeveralThreadsNeverInterleave) {
  makeLog();
  hmidrv::SetFileLogging(1);
  hmidrv::SetTraceFilter(4);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        HMIDRV_TRACE(u"TDriver::MTUpdate()", 3, u"thread %d line %d %s", t, i, u"xxxxxxxxxxxxxxxxxxxxxxxx");
        // Sets the filter to the value it already has, at i = 0, 50 and so on up to 250. This
        // exercises the setter alongside the writers without dropping a line.
        if (i % 50 == 0) hmidrv::SetTraceFilter(4);
      }
    });
  }
  for (auto& th : threads) th.join();
  hmidrv::SetFileLogging(0);
  const std::string text = html();
  // The pattern includes the line end, so a line broken up by another thread would lower the count
  // below 4 * 300 = 1200.
  EXPECT_EQ(countOf(text, "xxxxxxxxxxxxxxxxxxxxxxxx\n<br>"), static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t) {
    // The last line of each thread is number 299. The space after the number makes the match end
    // there.
    EXPECT_EQ(countOf(text, "---&gt; thread " + std::to_string(t) + " line " + std::to_string(kLines - 1) + " "), 1u);
  }
}

// ---------------------------------------------------------------------------------------------------------
// The settings library

class SettingsFixture : public LogFixture {
 protected:
  // Points the library search at a private folder below the panel root. The Drivers subfolder is
  // created but left empty, so each test decides where a library is found.
  void SetUp() override {
    LogFixture::SetUp();
    moduleFolder_ = panel_.root() / "driver";
    std::filesystem::create_directories(moduleFolder_ / "Drivers");
    hmidrv::SetDriverModuleFolder(moduleFolder_);
  }
  // Copies the built settings library into `folder` under its built name.
  void installLibrary(const std::filesystem::path& folder) {
    std::string error;
    const std::filesystem::path built = platform::resolveModuleFile(kDrvdiagFileName, qztest::binDir(), &error);
    // ASSERT leaves only this helper and not the calling test, and it needs a function that
    // returns void.
    ASSERT_FALSE(built.empty()) << error;
    std::filesystem::copy_file(built, folder / built.filename(), std::filesystem::copy_options::overwrite_existing);
  }
  std::u16string writeSettings(const std::string& text) {
    // Binary mode keeps the line ends as the test wrote them. The stream is a temporary, so the
    // settings are flushed and closed before the path is returned.
    std::ofstream(panel_.root() / "Drvdiag.ini", std::ios::binary) << text;
    return u"\\Drvdiag.ini";
  }
  std::filesystem::path moduleFolder_;
};

TEST(DrvLogModuleFolder, DefaultsToTheFolderOfTheObjectHoldingTheFramework) {
  // Linked into this test program: its folder.
  hmidrv::SetDriverModuleFolder({});
  // Both paths are normalised first, since two spellings of the same folder would otherwise
  // compare unequal.
  EXPECT_EQ(std::filesystem::weakly_canonical(hmidrv::DriverModuleFolder()),
            std::filesystem::weakly_canonical(platform::executableFolder()));
  hmidrv::SetDriverModuleFolder("/some/where");
  EXPECT_EQ(hmidrv::DriverModuleFolder(), std::filesystem::path("/some/where"));
  // An empty path brings the default back, so the override does not reach later tests.
  hmidrv::SetDriverModuleFolder({});
}

TEST_F(SettingsFixture, PhasesFollowTheSettings) {
  installLibrary(moduleFolder_ / "Drivers");
  makeLog();
  // The number 303 passed to the set-up selects the section DDM00303. The two phases get opposite
  // values, so each read has to show a visible change.
  const std::u16string settings = writeSettings(
      "[DDM00303]\r\nInit Log Enabled=True\r\nInit Log Filter=131\r\nRuntime Log Enabled=False\r\n"
      "Runtime Log Filter=-1\r\nMaximum Logfile Size=300000\r\n");
  ASSERT_TRUE(hmidrv::SetupLogSettings(settings, 303));
  EXPECT_TRUE(hmidrv::HasLogSettingsBinding());
  // Set-up: the filter is off until the initialisation, the size comes from the settings.
  EXPECT_EQ(hmidrv::GetTraceFilter(), -1);
  EXPECT_EQ(hmidrv::TraceLog()->MaxSize(), 300000);
  HMIDRV_TRACE_ERROR(u"TDriver::Build()", u"before init");
  EXPECT_FALSE(std::filesystem::exists(htmlPath()));
  // A second set-up changes nothing.
  EXPECT_TRUE(hmidrv::SetupLogSettings(u"\\other.ini", 303));

  EXPECT_EQ(hmidrv::ReadInitializationLogSettings(), 1);
  EXPECT_EQ(hmidrv::GetTraceFilter(), 131);
  EXPECT_EQ(hmidrv::GetFileLogging(), 1);
  EXPECT_TRUE(hmidrv::TraceSwitch());
  // Level 131 equals the filter, the highest level that still passes.
  HMIDRV_TRACE(u"TDriver::Build()", 131, u"during init");

  EXPECT_EQ(hmidrv::ReadRuntimeLogSettings(), 1);
  EXPECT_EQ(hmidrv::GetTraceFilter(), -1);
  EXPECT_EQ(hmidrv::GetFileLogging(), 0);
  EXPECT_FALSE(hmidrv::TraceSwitch());
  HMIDRV_TRACE_ERROR(u"TDriver::Build()", u"after runtime");
  const std::string text = html();
  EXPECT_EQ(countOf(text, "during init"), 1u);
  EXPECT_EQ(countOf(text, "before init"), 0u);
  EXPECT_EQ(countOf(text, "after runtime"), 0u);
}

TEST_F(SettingsFixture, AbsentSizeGivesTheLibraryDefault) {
  installLibrary(moduleFolder_ / "Drivers");
  makeLog();
  // Only the filter is given, with plain newlines instead of the CR LF pairs used above. The size
  // becomes 51200 and file logging stays off.
  ASSERT_TRUE(hmidrv::SetupLogSettings(writeSettings("[DDM00303]\nInit Log Filter=2\n"), 303));
  EXPECT_EQ(hmidrv::TraceLog()->MaxSize(), 51200);
  EXPECT_EQ(hmidrv::ReadInitializationLogSettings(), 1);
  EXPECT_EQ(hmidrv::GetTraceFilter(), 2);
  EXPECT_EQ(hmidrv::GetFileLogging(), 0);
  // The phases can be read again and again (the library is loaded and closed each time).
  EXPECT_EQ(hmidrv::ReadInitializationLogSettings(), 1);
  EXPECT_EQ(hmidrv::GetTraceFilter(), 2);
}

TEST_F(SettingsFixture, LibraryComesOnlyFromTheProgramsOwnFolders) {
  makeLog();
  const std::u16string settings = writeSettings("[DDM00303]\nInit Log Filter=5\n");
  // Nowhere in the driver's folders: set-up fails and the phases change nothing.
  // (The settings file's own folder, the panel root, also holds a copy: never looked at.)
  installLibrary(panel_.root());
  EXPECT_FALSE(hmidrv::SetupLogSettings(settings, 303));
  EXPECT_FALSE(hmidrv::HasLogSettingsBinding());
  // 7 differs from the 5 in the settings, so finding it unchanged shows that the phase applied
  // nothing. The read still returns 1.
  hmidrv::SetTraceFilter(7);
  EXPECT_EQ(hmidrv::ReadInitializationLogSettings(), 1);
  EXPECT_EQ(hmidrv::GetTraceFilter(), 7);
  // The failed set-up is cleared away before the next attempt, which has to search the folders
  // again.
  hmidrv::DeleteLogSettingsBinding();

  // Missing from "Drivers" but beside the driver: that one is used.
  installLibrary(moduleFolder_);
  EXPECT_TRUE(hmidrv::SetupLogSettings(settings, 303));
  EXPECT_EQ(hmidrv::ReadInitializationLogSettings(), 1);
  EXPECT_EQ(hmidrv::GetTraceFilter(), 5);
}

TEST_F(SettingsFixture, UnreadableSettingsFileFailsTheSetUp) {
  installLibrary(moduleFolder_ / "Drivers");
  makeLog();
  // A size and a filter that a successful set-up would have changed: it leaves the filter at -1,
  // whereas here 0 must remain.
  hmidrv::SetMaxLogFileSize(80000);
  EXPECT_FALSE(hmidrv::SetupLogSettings(u"\\NoSuch.ini", 303));
  EXPECT_FALSE(hmidrv::HasLogSettingsBinding());
  EXPECT_EQ(hmidrv::TraceLog()->MaxSize(), 80000);
  EXPECT_EQ(hmidrv::GetTraceFilter(), 0);
}

TEST_F(SettingsFixture, LibraryWithoutAllEntriesIsRefused) {
  // A library of that name that lacks the entries: another plug-in of the build renamed.
  std::string error;
  const std::filesystem::path other = platform::resolveModuleFile("platform_testplug.so", qztest::binDir(), &error);
  if (other.empty()) GTEST_SKIP() << "no other plug-in in the build: " << error;
  // The copy takes the name DrvdiagCE.so in the first folder searched, so it is found and the
  // refusal has to come from its entries.
  std::filesystem::copy_file(other, moduleFolder_ / "Drivers" / "DrvdiagCE.so");
  makeLog();
  EXPECT_FALSE(hmidrv::SetupLogSettings(writeSettings("[DDM00303]\n"), 303));
  EXPECT_FALSE(hmidrv::HasLogSettingsBinding());
}

}  // namespace
}  // namespace hmidrv_logging_test
