// The export of a logged day of a historical trend, over day files that the Python writer of tools/datalog
// made (19 December 2016, zone UTC), on the simulated clock: iconv's reading of the file against the golden
// text, the progress, the errors, the safe file name, an export killed while it writes, and the export
// behind its progress dialog.
#include "hmi/trends/historical_export.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hmi/datalog/data_log_testing.h"
#include "hmi/panels/panel_window_commands.h"
#include "hmi/trends/historian_data_file.h"
#include "hmi/trends/historian_retrieval.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"
#include "platform/panel/panel_root.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1000000000;

std::string Iconv(const fs::path& path) { return testing_support::Utf16LeThroughIconv(path); }

// Noon of the fixture's day: the day files are today's.
void StartClock(platform::SimClock& clock) {
  platform::setClock(&clock);
  clock.setUtcOffsetMinutes(0);
  clock.setWallClockNs(testing_support::UtcSeconds(2016, 12, 19, 12) * kSecond);
}

// A copy of the fixture's folder under the panel root, as "\<fixture>\".
std::u16string History(const std::string& fixture) {
  const fs::path folder = platform::panelRoot() / fixture;
  fs::create_directories(folder);
  fs::copy(fs::path(QZ_DATALOG_FIXTURES) / fixture, folder,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  return u"\\" + platform::fromUtf8(fixture) + u"\\";
}

fs::path OnDisk(const std::u16string& panelPath) {
  std::string path = platform::toUtf8(panelPath);
  for (char& c : path) c = c == '\\' ? '/' : c;
  return platform::panelRoot() / path.substr(1);
}

TrendExportJob Job(const std::u16string& history, std::u16string key = u"Main@HIST1") {
  TrendExportJob job;
  job.historyFolder = history;
  job.retentionDays = 7;
  job.prefix = u"HIST";
  job.windowKey = std::move(key);
  // LEVEL and PRESSURE are logged, COUNTER is logged without records, Flow is not logged.
  job.pens = {{u"LEVEL", 0}, {u"COUNTER", 2}, {u"Flow", -1}, {u"PRESSURE", 1}};
  return job;
}

class TrendExportTest : public ::testing::Test {
 protected:
  void SetUp() override { StartClock(clock_); }
  void TearDown() override { platform::setClock(nullptr); }
  qztest::TempPanel panel_;
  platform::SimClock clock_;
};

TEST_F(TrendExportTest, TheDayReadsAsTheGoldenTextThroughIconv) {
  TrendExportJob job = Job(History("export"));
  std::vector<int32_t> progress;
  job.progress = [&](int32_t part) { progress.push_back(part); };
  std::u16string path;
  ASSERT_EQ(ExportDataLogDay(job, &path), 0);
  EXPECT_EQ(path, u"\\export\\16121900.DATMain@HIST1_Historian.CSV");
  const std::string golden = qztest::readFile(qztest::sourceDir() / "hmi/trends/testdata/trend_export_golden.tsv");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(Iconv(OnDisk(path)), golden);
  // UTF-16LE without a byte-order mark or terminator: the header's first character comes first.
  const std::string raw = qztest::readFile(OnDisk(path));
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(raw.substr(0, 2), std::string("T\0", 2));
  EXPECT_EQ(raw.size(), golden.size() * 2);
  EXPECT_EQ(progress, (std::vector<int32_t>{20, 25, 25, 25, 25, 40}));
  EXPECT_FALSE(fs::exists(OnDisk(path + u".part")));
}

TEST_F(TrendExportTest, OutcomesOfDaysAndFiles) {
  struct Case {
    const char* name;
    std::string fixture;
    int32_t daysBack;
    int32_t error;
    bool fileAfter;  // a file is there afterwards (a new one for 0, the earlier one otherwise)
  };
  const Case cases[] = {
      {"a day without records: the header only", "new-day", 0, 0, true},
      {"no files of that day", "export", 3, kExportErrorOpen, false},
      {"a chain that turns back on itself", "cycle", 0, kExportErrorRead, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrendExportJob job = Job(History(c.fixture));
    job.daysBack = c.daysBack;
    job.pens = {{u"LEVEL", 0}};
    std::u16string path;
    EXPECT_EQ(ExportDataLogDay(job, &path), c.error);
    EXPECT_EQ(fs::exists(OnDisk(path)), c.fileAfter);
    if (c.error == 0) {
      EXPECT_EQ(Iconv(OnDisk(path)), "Tagname\tTimeStamp\tValue\t\n");
    }
    EXPECT_FALSE(fs::exists(OnDisk(path + u".part")));
  }
}

// A failed export leaves the earlier one as it was; a second export of the day replaces the first.
TEST_F(TrendExportTest, AFailedExportKeepsTheEarlierFile) {
  const std::u16string history = History("cycle");
  TrendExportJob job = Job(history);
  job.pens = {{u"PRESSURE", 1}};
  std::u16string path;
  ASSERT_EQ(ExportDataLogDay(job, &path), 0);
  const std::string earlier = qztest::readFile(OnDisk(path));
  ASSERT_FALSE(earlier.empty());
  job.pens = {{u"LEVEL", 0}};  // its chain turns back on itself
  EXPECT_EQ(ExportDataLogDay(job), kExportErrorRead);
  EXPECT_EQ(qztest::readFile(OnDisk(path)), earlier);
  job.pens = {};
  ASSERT_EQ(ExportDataLogDay(job), 0);
  EXPECT_EQ(Iconv(OnDisk(path)), "Tagname\tTimeStamp\tValue\t\n");
}

// The export behind its progress dialog, which the responder lets run: `act` sees the dialog first. The
// dialog's result.
intptr_t ExportThroughDialog(CHistorianQueryDialog& dialog, const std::function<void(platform::WindowId)>& act = {}) {
  platform::setDialogResponder([&](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
    EXPECT_TRUE(query.templateId.isNumber() && query.templateId.number() == kHistorianQueryTemplate);
    if (act) act(dialog.GetSafeHwnd());
    platform::DialogAnswer answer;
    answer.show = true;
    return answer;
  });
  const intptr_t result = dialog.DoModal();
  platform::setDialogResponder({});
  return result;
}

// The worker writes the file and ends the dialog; a failed export leaves its error in the dialog; the
// progress bar follows the worker's posts. No worker is left registered afterwards.
TEST_F(TrendExportTest, TheProgressDialogRunsTheExportAndKeepsItsError) {
  struct Case {
    const char* name;
    int32_t daysBack;
    int32_t error;
  };
  for (const Case& c : {Case{"the day", 0, 0}, Case{"no files of that day", 3, kExportErrorOpen}}) {
    SCOPED_TRACE(c.name);
    TrendExportJob job = Job(History("export"));
    job.daysBack = c.daysBack;
    const std::u16string path = TrendExportFileName(job);
    CHistorianQueryDialog dialog(platform::kNoWindow, job);
    int32_t bar = -1;
    ExportThroughDialog(dialog, [&](platform::WindowId window) {
      bar = platform::getDlgItem(window, kHistorianQueryProgressControl) != platform::kNoWindow ? 0 : -1;
      EXPECT_EQ(platform::getDlgItemText(window, kHistorianQueryTextControl), u"Export Logged Data");
    });
    EXPECT_EQ(bar, 0) << "the dialog has its progress bar";
    EXPECT_EQ(dialog.ExportError(), c.error);
    EXPECT_EQ(dialog.Failed(), c.error != 0);
    EXPECT_EQ(GetHistorianRetrievalWorker(), nullptr);
    if (c.error == 0) {
      const std::string golden =
          qztest::readFile(qztest::sourceDir() / "hmi/trends/testdata/trend_export_golden.tsv");
      EXPECT_EQ(Iconv(OnDisk(path)), golden);
    } else {
      EXPECT_FALSE(fs::exists(OnDisk(path)));
    }
  }
}

// A dialog closed from outside before the worker reported (a closing panel, which has waited already)
// does not wait: the worker is asked to stop and ends by itself, leaving no file or the complete one.
TEST_F(TrendExportTest, ADialogClosedFromOutsideStopsTheExport) {
  TrendExportJob job = Job(History("export-large"), u"Closed");
  job.pens = {{u"LEVEL", 0}, {u"PRESSURE", 1}};
  const fs::path file = OnDisk(TrendExportFileName(job));
  const fs::path part = OnDisk(TrendExportFileName(job) + u".part");
  CHistorianQueryDialog dialog(platform::kNoWindow, job);
  ExportThroughDialog(dialog, [](platform::WindowId window) { platform::postMessage(window, platform::kMsgClose); });
  EXPECT_EQ(GetHistorianRetrievalWorker(), nullptr);
  // The worker ends by itself: its temporary file goes with it.
  EXPECT_TRUE(qztest::waitUntil([&] { return !fs::exists(part); }, std::chrono::seconds(30)));
  if (dialog.Failed()) {
    EXPECT_EQ(dialog.ExportError(), kExportErrorOpen);
    EXPECT_FALSE(fs::exists(file)) << "a stopped export leaves no file";
  } else {
    EXPECT_EQ(dialog.ExportError(), 0);
    EXPECT_GT(fs::file_size(file), 1000000u);
  }
}

// The key goes into the export's name as it goes into the retrieved-data file's: separators, the
// characters a name cannot hold, control characters and runs of dots become '_'.
TEST_F(TrendExportTest, TheKeyBecomesTheFileNameOfTheRetrievedData) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"Main@TREND1", u"Main@TREND1"}, {u"..\\..\\x", u"______x"},   {u"a/b:c*d?e\"f<g>h|i", u"a_b_c_d_e_f_g_h_i"},
      {u"..", u"__"},                   {u".", u"_"},                 {u"", u"_"},
      {u"tab\there", u"tab_here"},      {u"a..b.c", u"a__b.c"},       {u"del\x7F", u"del_"},
  };
  for (const auto& [key, name] : cases) {
    SCOPED_TRACE(platform::toUtf8(key));
    const std::u16string file = TrendExportFileName(Job(u"\\export\\", key));
    EXPECT_EQ(file, u"\\export\\16121900.DAT" + std::u16string(name) + u"_Historian.CSV");
    EXPECT_EQ(HistorianDataFileName(key), name);
  }
}

TEST_F(TrendExportTest, TheKeyCannotLeadOutOfTheHistoryFolder) {
  const std::u16string history = History("export");
  TrendExportJob job = Job(history, u"..\\..\\Escaped");
  std::u16string path;
  ASSERT_EQ(ExportDataLogDay(job, &path), 0);
  EXPECT_EQ(path, u"\\export\\16121900.DAT______Escaped_Historian.CSV");
  EXPECT_TRUE(fs::exists(OnDisk(path)));
}

// The child exports the large day again and again until it is killed; a file "ready" under the panel root
// tells that it runs.
QZ_CHILD_ROLE(export_forever) {
  platform::SimClock clock;
  StartClock(clock);
  TrendExportJob job = Job(u"\\export-large\\", u"Killed");
  job.pens = {{u"LEVEL", 0}, {u"PRESSURE", 1}};
  std::FILE* ready = std::fopen((platform::panelRoot() / "ready").c_str(), "w");
  if (ready != nullptr) std::fclose(ready);
  for (;;) ExportDataLogDay(job);
}

// Killed at any moment, an export leaves no file or a complete one, never a part: the kills fall at
// fractions and multiples of the time one export takes.
TEST_F(TrendExportTest, AnExportKilledWhileItWritesLeavesNoPartialFile) {
  const std::u16string history = History("export-large");
  TrendExportJob job = Job(history, u"Reference");
  job.pens = {{u"LEVEL", 0}, {u"PRESSURE", 1}};
  std::u16string reference;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(ExportDataLogDay(job, &reference), 0);
  const auto once = std::chrono::steady_clock::now() - started;
  const std::string complete = qztest::readFile(OnDisk(reference));
  ASSERT_GT(complete.size(), 1000000u);
  const fs::path killed = OnDisk(u"\\export-large\\16121900.DATKilled_Historian.CSV");
  const fs::path ready = platform::panelRoot() / "ready";
  int completeSeen = 0;
  // The last round waits for a finished export first (under load the child may be slower than this
  // process was) and kills the one after it.
  for (double share : {0.3, 0.6, 1.3, 1.8, 2.5, -0.5}) {
    SCOPED_TRACE(share);
    fs::remove(ready);
    qztest::Child child = qztest::spawnRole("export_forever");
    ASSERT_TRUE(qztest::waitUntil([&] { return fs::exists(ready); }, std::chrono::seconds(20)));
    if (share < 0) {
      ASSERT_TRUE(qztest::waitUntil([&] { return fs::exists(killed); }, std::chrono::seconds(60)));
    }
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(once * std::abs(share)));
    child.kill(SIGKILL);
    child.wait(std::chrono::seconds(10));
    if (fs::exists(killed)) {
      ++completeSeen;
      EXPECT_EQ(qztest::readFile(killed), complete);
    }
  }
  EXPECT_GT(completeSeen, 0);
}

}  // namespace
}  // namespace hmi
