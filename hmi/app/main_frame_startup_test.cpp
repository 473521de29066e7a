// The start-up sequence of the main window on a generated project with fakes of the modules that are
// not built: the order of the steps and their announcements, the conditional steps, the stops, the
// start-up log and the project id check.
#include "hmi/app/main_frame_startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "hmi/app/main_frame_startup_testing.h"
#include "hmi/base/hmi_messages.h"

namespace main_frame_startup_test {

using namespace hmi;
using namespace hmi::startup_testing;
namespace fs = std::filesystem;

// Binary mode keeps the "\r\n" pairs as they are on disk, so the log comparisons are exact to the
// byte. A file that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The announcements of a start with every optional module off (platform level 2).
const std::vector<uint32_t> kPlainSteps = {
    11600, 11602, 11604, 11605, 11606, 11607, 11649, 11611, 11612, 11613, 11614, 11615, 11616, 11618, 11644,
    11645, 11620, 11621, 11622, 11623, 11624, 11625, 11626, 11628, 11629, 11630, 11619, 11631, 11632, 11633,
    11634, 11635, 11636, 11637, 11638, 11639, 11640, 11642, 11648, 11648, 11641, 11643};

// The fakes are fixture members and outlive a single frame, so a test that loops over cases has to
// reset them itself before each new start.
class StartupTest : public FrameFixture {};

TEST_F(StartupTest, RunsEveryStepInOrderAndStartsTheRunTimeWork) {
  WriteProject({});
  MakeFrame();
  ASSERT_TRUE(frame_->RunStartup());
  // The comparison covers order as well as content. 11648 stands twice in the list because level 2
  // announces one text for both trend stores, the live and the historical one.
  EXPECT_EQ(Shown(), kPlainSteps);
  EXPECT_TRUE(frame_->IsStarted());
  EXPECT_EQ(frame_->running, 1);
  EXPECT_TRUE(IsTicking());
  EXPECT_EQ(devices_.starts, 1);
  EXPECT_TRUE(close_.logicRunning);
  ASSERT_NE(frame_->changeQueue, nullptr);
  // The change queue is sized from the loaded tag database, with room for at least one entry more
  // than there are tags, so it can only be made after the tags are loaded.
  EXPECT_GE(frame_->changeQueue->Capacity(), frame_->TagDatabase()->GetCount() + 1);
  // The steps of modules not built, in their order (settings first, collector last).
  ASSERT_FALSE(startup_.steps.empty());
  EXPECT_EQ(startup_.steps.front(), StartupStep::kReadNetworkSettings);
  EXPECT_EQ(startup_.steps.back(), StartupStep::kStartCollector);
  EXPECT_EQ(Count(StartupStep::kOpenRetentiveStore), 0u);  // App.txt: retentive store off
  EXPECT_EQ(Count(StartupStep::kLoadAliasFiles), 0u);
  EXPECT_EQ(Count(StartupStep::kCreateHistoricalTrendStore), 1u);
  // Gives the position of the first run of a step. A step that did not run yields the size of the
  // list, which is greater than every real position.
  const auto at = [&](StartupStep step) {
    return std::find(startup_.steps.begin(), startup_.steps.end(), step) - startup_.steps.begin();
  };
  EXPECT_LT(at(StartupStep::kLoadUserList), at(StartupStep::kLoadAlarmGroups));
  EXPECT_LT(at(StartupStep::kOpenDataLogDatabase), at(StartupStep::kAddTagsToLogGroups));
  EXPECT_LT(at(StartupStep::kCreateScriptApplicationObject), at(StartupStep::kReleaseAutoLogScripts));
  EXPECT_LT(at(StartupStep::kEnableCloseCommand), at(StartupStep::kCreateAddressMonitor));
  // Platform level 2: the script components registered, quoted, from the system folder.
  EXPECT_EQ(startup_.registered, (std::vector<std::u16string>{u"\"\\Windows\\Orrisel.dll\"",
                                                              u"\"\\Windows\\Pallact.dll\"",
                                                              u"\"\\Windows\\OTXScriptHost.dll\""}));

  // The log: one line per announcement, in the fixed form, written to the file.
  const std::string log = ReadAll(LogFile());
  // The file holds code page 1252 text, so it is converted back to UTF-16 before it is compared
  // with the log text kept in memory.
  EXPECT_EQ(platform::fromCodePage(log), StartupLogText());
  std::string expected = platform::toUtf8(FormatStartupLogLine(CStringTable::Get(11600), 0, 4096, 8192));
  // Only the fixed start of the first line can be compared, since the time differs from run to
  // run: 46 columns of step text plus the 23 characters of " Time Since Start(ms)= ". The digits
  // begin after that, so the 0, 4096 and 8192 passed above do not matter here.
  EXPECT_EQ(log.substr(0, expected.size()).substr(0, 46 + 23), expected.substr(0, 46 + 23));
  size_t lines = 0;
  for (size_t at2 = log.find("\r\n"); at2 != std::string::npos; at2 = log.find("\r\n", at2 + 2)) ++lines;
  EXPECT_EQ(lines, kPlainSteps.size());
}

// The sample text has 24 characters, so 22 blanks fill it up to 46 columns. The three numbers are
// right-aligned in 10 columns each.
TEST_F(StartupTest, LogLineHasTheFixedColumns) {
  EXPECT_EQ(platform::toUtf8(FormatStartupLogLine(u"Loading the tag database", 1234, 5000000, 42)),
            "                      Loading the tag database Time Since Start(ms)=       1234 Program Memory Used: "
            "   5000000 bytes. Storage Memory Used:         42 bytes.\r\n");
  // A text longer than the column is not cut.
  const std::u16string longText(60, u'x');
  // The 46 columns are a minimum width: 60 characters of text are followed directly by the one
  // blank that opens the time label, which makes 61.
  EXPECT_EQ(FormatStartupLogLine(longText, 0, 0, 0).substr(0, 61), longText + u" ");
}

TEST_F(StartupTest, OptionalStepsFollowAppTxtNetworkAndPlatformLevel) {
  // The two id lists are checked for membership only, not for order. The counts tell how often
  // 11648 is announced and how many script components are registered.
  struct Case {
    const char* name;
    std::vector<std::string> app;
    uint32_t level;
    bool panelNetworking;
    std::vector<uint32_t> present;  // announced
    std::vector<uint32_t> absent;
    size_t trendSteps;
    size_t components;
  };
  const std::vector<Case> cases = {
      {"network, panel networking on", {"--app", "network=1"}, 2, true, {11603, 11608, 11609, 11610, 11627}, {}, 2, 3},
      // 11609's text is shown even when the qualification itself is skipped.
      {"network, panel networking off", {"--app", "network=1"}, 2, false, {11603, 11608, 11609, 11610}, {}, 2, 3},
      {"level 0", {}, 0, false, {}, {11603, 11627}, 1, 0},
      {"level 1", {}, 1, false, {}, {11603}, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteProject(c.app);
    // Assigning a new fake drops the steps and registrations of the preceding case, so the
    // networking switch has to be set after it. The tick thread is stopped before its frame is
    // destroyed, and only then is the next frame made.
    startup_ = FakeStartup();
    startup_.panelNetworking = c.panelNetworking;
    scripts_ = FakeScripts();
    trace_.clear();
    StopTickThread();
    frame_.reset();
    MakeFrame(c.level);
    ASSERT_TRUE(frame_->RunStartup());
    const std::vector<uint32_t> shown = Shown();
    for (uint32_t id : c.present) EXPECT_NE(std::find(shown.begin(), shown.end(), id), shown.end()) << id;
    for (uint32_t id : c.absent) EXPECT_EQ(std::find(shown.begin(), shown.end(), id), shown.end()) << id;
    EXPECT_EQ(static_cast<size_t>(std::count(shown.begin(), shown.end(), kStepTrendStores)), c.trendSteps);
    // Levels 0 and 1 have no historical trend store: its messages find none.
    EXPECT_NE(frame_->m_trends.store, nullptr);
    EXPECT_EQ(frame_->m_historicalTrends.store != nullptr, c.trendSteps == 2);
    // Both messages must return 0 whether the historical store exists (level 2) or not (levels 0
    // and 1).
    EXPECT_EQ(frame_->SendMessage(WMR_HISTTRENDCMD, 104, reinterpret_cast<platform::LParam>(u"TREND1")), 0);
    EXPECT_EQ(frame_->SendMessage(WMR_HISTTRENDSTORE, 1000), 0);
    EXPECT_EQ(startup_.registered.size(), c.components);
    // Announcing and running are separate: with networking off, 11609 is shown in the second case
    // while the step count stays 0.
    EXPECT_EQ(Count(StartupStep::kQualifyAlarmGroupNames), c.panelNetworking ? 1u : 0u);
    // The panel's own I/O is switched off only in the case with panel networking on; in the other
    // cases it stays enabled.
    EXPECT_EQ(frame_->m_devices.ioEnabled, c.panelNetworking ? 0 : 1);
  }
}

TEST_F(StartupTest, ScriptHostNeedsAppTxtAndAPlatformLevelAboveZero) {
  // The App.txt switch is on in both rounds, so the level alone decides: no host client at level
  // 0, one at level 2.
  for (uint32_t level : {0u, 2u}) {
    WriteProject({"--app", "script_host=1"});
    scripts_ = FakeScripts();
    StopTickThread();
    frame_.reset();
    MakeFrame(level);
    ASSERT_TRUE(frame_->RunStartup());
    EXPECT_EQ(scripts_.hostClients, level == 0 ? 0 : 1) << level;
  }
}

TEST_F(StartupTest, PanelNetworkThatDoesNotStartIsReportedAndTheStartGoesOn) {
  WriteProject({"--app", "network=1"});
  startup_.panelNetworkStarts = false;
  MakeFrame();
  ASSERT_TRUE(frame_->RunStartup());
  bool reported = false;
  // The whole dialog log is searched, so the message box need not be the last dialog shown.
  for (const platform::DialogLogEntry& entry : platform::dialogLog()) {
    if (entry.text == CStringTable::Get(kTextPanelNetworkNotStarted)) reported = true;
  }
  EXPECT_TRUE(reported);
  EXPECT_TRUE(frame_->IsStarted());
}

// Every stop: false at once, later steps not run, no log file, not started.
TEST_F(StartupTest, StepThatTheHmiCannotRunWithoutStopsTheStartWithoutTheLog) {
  // The scan lists belong to the devices and are no StartupStep. That row fails through
  // scanListsFail, and its kStartCollector entry is just a step that is not reached.
  struct Case {
    const char* name;
    StartupStep failing;
    bool retentive;
    bool scanListsFail;
    uint32_t lastShown;
  };
  const std::vector<Case> cases = {
      {"retentive store", StartupStep::kOpenRetentiveStore, true, false, kStepRetentiveStore},
      {"alarm history writer", StartupStep::kCreateAlarmHistoryWriter, false, false, kStepAlarmHistoryWriter},
      {"data log database", StartupStep::kOpenDataLogDatabase, false, false, kStepDataLogDatabase},
      {"device scan lists", StartupStep::kStartCollector, false, true, kStepDeviceScanLists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The retentive store is opened only when App.txt turns it on, so without this switch the
    // first row would never reach its failing step.
    WriteProject(c.retentive ? std::vector<std::string>{"--app", "retentive=1"} : std::vector<std::string>{});
    fs::remove(LogFile());
    startup_ = FakeStartup();
    startup_.failing = {c.failing};
    devices_.scanLists = !c.scanListsFail;
    trace_.clear();
    StopTickThread();
    frame_.reset();
    // Without this the retentive store's box from the first row would still be the last entry in
    // the later rows, which expect none.
    platform::clearDialogLog();
    MakeFrame();
    EXPECT_FALSE(frame_->RunStartup());
    // A step is announced before it runs, so the last text shown names the step that stopped the
    // sequence.
    EXPECT_EQ(Shown().back(), c.lastShown);
    EXPECT_FALSE(frame_->IsStarted());
    EXPECT_EQ(frame_->running, 0);
    EXPECT_FALSE(IsTicking());
    EXPECT_EQ(Count(StartupStep::kStartCollector), 0u);
    EXPECT_FALSE(fs::exists(LogFile()));
    const bool retentiveBox = !platform::dialogLog().empty() &&
                              platform::dialogLog().back().text == CStringTable::Get(kTextRetentiveStoreFailed);
    EXPECT_EQ(retentiveBox, c.retentive);
    EXPECT_EQ(frame_->m_retentive.failed, c.retentive ? 1 : 0);
  }
}

TEST_F(StartupTest, FailingTagFileStopsAtTheTagStepAndTheCommandDestroysTheWindow) {
  WriteProject({});
  const std::string tags = ReadAll(project_ / "Tags.bin");
  // The content was read in full before this truncates the file. The temporary stream closes at
  // the end of the statement, so the halved file is complete on disk before the start reads it.
  std::ofstream(project_ / "Tags.bin", std::ios::binary | std::ios::trunc) << tags.substr(0, tags.size() / 2);
  MakeFrame();
  // The command handler is called instead of RunStartup because it is the handler that destroys
  // the window after a failed sequence. It returns nothing, so the outcome is read from the frame.
  frame_->OnStartupCommand();
  EXPECT_EQ(Shown().back(), kStepTagDatabase);
  EXPECT_FALSE(frame_->IsWindow());
  EXPECT_FALSE(frame_->IsStarted());
  EXPECT_TRUE(startup_.splash);  // the GUI was shown without a '^' parameter
  EXPECT_FALSE(fs::exists(LogFile()));
}

TEST_F(StartupTest, ProfilerAppendsOneLinePerSuccessfulStart) {
  WriteProject({});
  const fs::path profile = project_ / "_profile.log";
  MakeFrame(2, false);
  frame_->OnStartupCommand();
  EXPECT_FALSE(fs::exists(profile));
  // The project is not written again between the starts, so the lines add up: one after the first
  // start, two after the second. The start made with the profiler off above adds none.
  for (int start = 1; start <= 2; ++start) {
    StopTickThread();
    frame_.reset();
    MakeFrame(2, true);
    frame_->OnStartupCommand();
    ASSERT_TRUE(frame_->IsStarted());
    const std::string text = ReadAll(profile);
    EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), start) << text;
    EXPECT_NE(text.find(" - \"Skeleton Project\" " + platform::toUtf8(CStringTable::Get(kTextStartupProfile)) + " "),
              std::string::npos)
        << text;
  }
}

TEST_F(StartupTest, StartupLogReplacesALongerOldFile) {
  WriteProject({});
  // The old file is far longer than the 7 bytes written next. If it were overwritten without being
  // cut, 9993 of the X characters would remain behind the new text.
  std::ofstream(LogFile(), std::ios::binary) << std::string(10000, 'X');
  ASSERT_TRUE(WriteStartupLog(u"short\r\n"));
  EXPECT_EQ(ReadAll(LogFile()), "short\r\n");
}

TEST_F(StartupTest, ProjectIdCheck) {
  // The check is not symmetric. A last id that is missing, empty or too long counts as nothing
  // remembered and reports no change, while a missing or empty current id against a remembered one
  // does report a change.
  struct Case {
    const char* name;
    std::optional<std::string> last;     // ProjectIDLast.txt, none: missing
    std::optional<std::string> current;  // ProjectID.txt
    bool changed;
  };
  // 1024 characters is the shortest length that is rejected, so this id reads as empty.
  const std::string longId = "300 \"" + std::string(1024, 'a') + "\"";
  const std::vector<Case> cases = {
      {"no last file", std::nullopt, "300 \"Plant\"", false},
      {"same", "300 \"Plant\"", "300 \"Plant\"", false},
      {"differs", "300 \"Plant\"", "300 \"Plant 2\"", true},
      {"differs in case only", "300 \"Plant\"", "300 \"PLANT\"", true},
      {"current unreadable", "300 \"Plant\"", std::nullopt, true},
      {"current empty", "300 \"Plant\"", "300 \"\"", true},
      {"last too long counts as unread", longId, "300 \"Plant\"", false},
      {"last empty", "300 \"\"", "300 \"Plant\"", false},
  };
  WriteProject({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are removed first, because a case without a value relies on the file being
    // absent.
    fs::remove(project_ / "ProjectIDLast.txt");
    fs::remove(project_ / "ProjectID.txt");
    if (c.last) std::ofstream(project_ / "ProjectIDLast.txt", std::ios::binary) << *c.last;
    if (c.current) std::ofstream(project_ / "ProjectID.txt", std::ios::binary) << *c.current;
    EXPECT_EQ(HasProjectIdChanged(), c.changed);
  }
}

TEST_F(StartupTest, ChangedProjectIdClearsSubFoldersOnlyAndCopiesTheId) {
  WriteProject({});
  std::ofstream(project_ / "ProjectIDLast.txt", std::ios::binary) << "300 \"Old\"";
  const fs::path hour = project_ / "WebRoot" / "DataDocuments" / "Hour";
  // The nested folder with a file in it shows that removal goes all the way down, while keep.xml
  // lies directly in Hour and must survive.
  fs::create_directories(hour / "a" / "b");
  std::ofstream(hour / "a" / "b" / "x.xml") << "x";
  std::ofstream(hour / "keep.xml") << "k";
  const fs::path other = project_ / "WebRoot" / "Other" / "sub";
  fs::create_directories(other);
  MakeFrame();
  ASSERT_TRUE(frame_->RunStartup());
  EXPECT_FALSE(fs::exists(hour / "a"));
  EXPECT_TRUE(fs::exists(hour / "keep.xml"));
  EXPECT_TRUE(fs::exists(other));
  // The start copies the current id over the remembered one, so the next check finds them equal
  // and the following start clears nothing.
  EXPECT_EQ(ReadAll(project_ / "ProjectIDLast.txt"), ReadAll(project_ / "ProjectID.txt"));
  EXPECT_FALSE(HasProjectIdChanged());
}

}  // namespace main_frame_startup_test
