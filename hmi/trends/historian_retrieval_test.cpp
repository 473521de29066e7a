// The historian retrieval against the stand-in client library of tests/ (a real shared object loaded from
// its file, bound by ordinal), scripted per case: the file of retrieved values (read back by the Python
// reader tests/historian_records.py), the first page, the errors, the interface prefix, the daylight flag and
// the progress dialog driven by the responder. A panel closed during a retrieval is hmi/app's
// panel_commands_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/dialogs/runtime_dialog_testing.h"
#include "hmi/panels/panel_window_commands.h"
#include "hmi/trends/historian_retrieval.h"
#include "hmi/trends/tests/historian_window_testing.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace hmi {
namespace historian_retrieval_test {

namespace fs = std::filesystem;
using historian_testing::FakeHistoricalWindow;

// Each folder's library is loaded once and kept, as the program keeps its own.
CHistorianClientLibrary& LibraryIn(const fs::path& folder) {
  static auto* libraries = new std::map<fs::path, CHistorianClientLibrary*>();
  CHistorianClientLibrary*& library = (*libraries)[folder];
  if (library == nullptr) library = new CHistorianClientLibrary(folder);
  return *library;
}
CHistorianClientLibrary& FakeLibrary() { return LibraryIn(QZ_FAKE_HISTORIAN_DIR); }

class HistorianRetrievalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(panel_.root() / "History");
    script_ = panel_.root() / "script.txt";
    log_ = panel_.root() / "calls.log";
    ::setenv("QZ_FAKE_HISTORIAN_SCRIPT", script_.c_str(), 1);
    ::setenv("QZ_FAKE_HISTORIAN_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QZ_FAKE_HISTORIAN_SCRIPT");
    ::unsetenv("QZ_FAKE_HISTORIAN_LOG");
    platform::setDialogResponder({});
  }

  void Script(const std::string& text) { std::ofstream(script_) << text; }
  std::string Calls() const { return qztest::readFile(log_); }
  fs::path DataFile() const { return panel_.root() / "History" / "PANEL@TREND"; }

  static void SetInterfaceName(const std::u16string& name) {
    platform::RegKey key;
    ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), kHistorianCollectorKey), 0u);
    ASSERT_EQ(key.setString(kInterfaceNameValue, name), 0u);
  }

  // Runs the retrieval through its progress dialog, which the responder lets run; `act` sees the dialog
  // first.
  static intptr_t RetrieveThroughDialog(CHistorianTrendData& data,
                                        const std::function<void(platform::WindowId)>& act = {}) {
    platform::setDialogResponder([&](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
      EXPECT_TRUE(query.templateId.isNumber() && query.templateId.number() == kHistorianQueryTemplate);
      if (act) {
        for (platform::WindowId window : platform::topLevelWindows()) {
          if (platform::getDlgItem(window, kHistorianQueryProgressControl) != platform::kNoWindow) act(window);
        }
      }
      platform::DialogAnswer answer;
      answer.show = true;
      return answer;
    });
    const intptr_t result = data.Retrieve(platform::kNoWindow);
    platform::setDialogResponder({});
    return result;
  }

  // What the Python reader prints of the data file.
  std::string ReadBack(int tags) const {
    const qztest::ProgramRun run = qztest::runProgram(
        qztest::findProgram("python3").string(), {QZ_HISTORIAN_RECORDS_PY, DataFile().string(),
                                                                std::to_string(tags)});
    EXPECT_EQ(run.code, 0) << run.err;
    return run.out;
  }

  qztest::TempPanel panel_;
  fs::path script_;
  fs::path log_;
};

TEST_F(HistorianRetrievalTest, ARetrievalWritesEveryTagAtEveryStepAndLoadsTheFirstPage) {
  SetInterfaceName(u"IF1");
  // T1: a float tag whose second sample is bad; T2: a 32-bit integer tag that lacks the third step;
  // T3 is not on the server.
  Script(
      "server S1\n"
      "tag IF1.T1 0 2 1000:1.5:3 1001:2.5:0 1002:3.5:3\n"
      "tag IF1.T2 0 5 1000:10:3 1001:11:3\n");
  FakeHistoricalWindow window(4, {u"T1", u"T2", u"T3", u""});
  CHistorianTrendData data(window, &FakeLibrary());
  int64_t progressShown = -1;
  EXPECT_EQ(RetrieveThroughDialog(data,
                                  [&](platform::WindowId dialog) {
                                    // The worker's progress reaches the bar as part x 100 / whole.
                                    platform::sendMessage(dialog, kMsgHistorianProgress, 50, 200);
                                    progressShown = platform::sendMessage(
                                        platform::getDlgItem(dialog, kHistorianQueryProgressControl),
                                        platform::kProgressMsgGetPos);
                                  }),
            1);
  EXPECT_EQ(progressShown, 25);
  EXPECT_EQ(window.error, 0);
  // The names drop the interface prefix.
  EXPECT_EQ(window.names, (std::vector<std::u16string>{u"T1", u"T2"}));
  EXPECT_EQ(GetHistorianRetrievalWorker(), nullptr);

  // The query as the library received it: the prefixed names, one value a second, interpolated.
  const std::string calls = Calls();
  EXPECT_NE(calls.find("connect S1\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("open 3 IF1.T1 IF1.T2 IF1.T3 interval 1000 6 mode 2 calc 0 fields 1 0 0 0 0\n"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("time 2026 12 28 10 0 0 daylight"), std::string::npos) << calls;
  EXPECT_NE(calls.find("time 2026 12 28 11 0 0 daylight"), std::string::npos) << calls;
  EXPECT_NE(calls.find("close\ndisconnect 7\n"), std::string::npos) << calls;

  // Record s x 2 + k is tag k at step s; gaps keep their places.
  EXPECT_EQ(ReadBack(2),
            "0 0 1000 1.5\n"
            "0 1 1000 10\n"
            "1 0 1001 nan\n"
            "1 1 1001 11\n"
            "2 0 1002 3.5\n"
            "2 1 1002 nan\n");

  // The first page: three steps of T1 and T2; T3 and the unused pen keep what they had.
  EXPECT_EQ(window.entry.count, 3);
  EXPECT_EQ(window.entry.oldestIndex, 0);
  EXPECT_EQ(window.Pen(0).samples[0], 1.5);
  EXPECT_TRUE(std::isnan(window.Pen(0).samples[1]));
  EXPECT_EQ(window.Pen(0).samples[2], 3.5);
  EXPECT_EQ(window.Pen(0).sampleTimes[2], 1002);
  EXPECT_EQ(window.Pen(1).samples[1], 11.0);
  EXPECT_TRUE(std::isnan(window.Pen(1).samples[2]));
  EXPECT_EQ(window.Pen(1).sampleTimes[2], 1002);
  EXPECT_EQ(window.Pen(2).samples[0], -1.0);
  EXPECT_EQ(window.samplesShown, 6);
}

TEST_F(HistorianRetrievalTest, FailuresLeaveTheirErrorInTheWindow) {
  struct Case {
    const char* what;
    fs::path library;
    std::string script;
    std::u16string historyFolder;
    int32_t error;
  };
  const fs::path empty = panel_.root() / "no_library";
  fs::create_directories(empty);
  const std::string good = "server S1\ntag T1 0 2 1000:1:3 1001:2:3\n";
  const Case cases[] = {
      {"the library is missing", empty, good, u"\\History\\", kHistorianErrorLibrary},
      {"ordinal 153 is missing", QZ_FAKE_HISTORIAN_WITHOUT_CONNECT_DIR, good, u"\\History\\", kHistorianErrorConnect},
      {"the connect fails", QZ_FAKE_HISTORIAN_DIR, "server S2\ntag T1 0 2 1000:1:3\n", u"\\History\\",
       kHistorianErrorConnect},
      {"the query fails", QZ_FAKE_HISTORIAN_DIR, "server S1\nopen -5\n" + good.substr(10), u"\\History\\",
       kHistorianErrorQuery},
      {"the query answers no tags", QZ_FAKE_HISTORIAN_DIR, "server S1\n", u"\\History\\", kHistorianErrorQuery},
      {"the first tag ends with -14", QZ_FAKE_HISTORIAN_DIR, "server S1\ntag T1 -14 2 1000:1:3\n", u"\\History\\",
       kHistorianErrorQuery},
      {"the file cannot be written", QZ_FAKE_HISTORIAN_DIR, good, u"\\NoSuchFolder\\", kHistorianErrorFile},
      {"the first page is empty", QZ_FAKE_HISTORIAN_DIR, "server S1\ntag T1 0 2\n", u"\\History\\",
       kHistorianErrorFirstPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script(c.script);
    FakeHistoricalWindow window(4, {u"T1"});
    window.request.historyFolder = c.historyFolder;
    CHistorianTrendData data(window, &LibraryIn(c.library));
    EXPECT_EQ(RetrieveThroughDialog(data), 0);
    EXPECT_EQ(window.error, c.error);
    EXPECT_EQ(GetHistorianRetrievalWorker(), nullptr);
  }
}

TEST_F(HistorianRetrievalTest, ADialogWithoutDataOrInAnotherModeFailsAtOnce) {
  FakeHistoricalWindow window(4, {u"T1"});
  CHistorianTrendData data(window, &FakeLibrary());
  struct Case {
    const char* what;
    CHistorianTrendData* data;
    int32_t mode;
  };
  for (const Case& c : {Case{"no data", nullptr, kHistorianQueryModeRetrieval},
                        Case{"the export", &data, kHistorianQueryModeExport}}) {
    SCOPED_TRACE(c.what);
    CHistorianQueryDialog dialog(platform::kNoWindow, c.data, c.mode);
    dialog_testing::RunDialog(dialog, [](platform::WindowId) { return 0; });
    EXPECT_TRUE(dialog.Failed());
    EXPECT_EQ(GetHistorianRetrievalWorker(), nullptr);
  }
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(HistorianRetrievalTest, TheDaylightFlagFollowsTheTimeZoneKey) {
  struct Case {
    const char* what;
    bool key;
    bool disableValue;
    int32_t flag;
  };
  for (const Case& c : {Case{"no time-zone key", false, false, 0}, Case{"the key without the value", true, false, 1},
                        Case{"the key with DisableAutoDaylightTimeSet", true, true, 0}}) {
    SCOPED_TRACE(c.what);
    platform::RegKey machine(platform::RegRoot::LocalMachine);
    machine.deleteKey(kTimeZoneKey, platform::RegDeleteMode::WithSubkeys);
    if (c.key) {
      platform::RegKey key;
      ASSERT_EQ(key.create(machine, kTimeZoneKey), 0u);
      if (c.disableValue) {
        ASSERT_EQ(key.setNumber(kDisableAutoDaylightValue, 1), 0u);
      }
    }
    std::filesystem::remove(log_);
    Script("server S1\ntag T1 0 2 1000:1:3\n");
    HistorianRetrievalRequest request;
    request.serverName = u"S1";
    request.windowKey = u"K";
    request.historyFolder = u"\\History\\";
    request.start = {2026, 7, 1, 8, 0, 0};
    request.end = {2026, 7, 1, 9, 0, 0};
    request.penTags = {u"T1"};
    EXPECT_EQ(RetrieveHistorianData(request, FakeLibrary(), {}, {}).error, 0);
    const std::string expected = "daylight " + std::to_string(c.flag) + "\n";
    const std::string calls = Calls();
    EXPECT_NE(calls.find("time 2026 7 1 8 0 0 " + expected), std::string::npos) << calls;
    EXPECT_NE(calls.find("time 2026 7 1 9 0 0 " + expected), std::string::npos) << calls;
  }
}

TEST_F(HistorianRetrievalTest, NamesOfAnyLengthAndUnsafeKeysAreTakenWhole) {
  // A name far over 127 characters reaches the library whole; a key with separators and dots stays in the
  // history folder.
  SetInterfaceName(u"IF1");
  const std::string longName(300, 'L');
  Script("server S1\ntag IF1." + longName + " 0 2 1000:4:3\n");
  FakeHistoricalWindow window(2, {std::u16string(longName.begin(), longName.end())});
  window.request.windowKey = u"..\\..\\PANEL/../TREND";
  CHistorianTrendData data(window, &FakeLibrary());
  EXPECT_EQ(RetrieveThroughDialog(data), 1);
  EXPECT_NE(Calls().find("open 1 IF1." + longName + " interval"), std::string::npos);
  EXPECT_EQ(window.names, std::vector<std::u16string>{std::u16string(longName.begin(), longName.end())});
  EXPECT_TRUE(fs::exists(panel_.root() / "History" / "______PANEL____TREND"));
  EXPECT_EQ(window.Pen(0).samples[0], 4.0);
}

// ---------------------------------------------------------------------------------------------------
// The pages of a file

class HistorianPagesTest : public HistorianRetrievalTest {
 protected:
  // A file of `steps` steps of two tags: tag k at step s has time 100 + s and value s x 10 + k, NaN for
  // the steps in `gaps`.
  void WriteFile(int steps, const std::vector<int>& gaps = {}, size_t extraBytes = 0) {
    std::vector<uint8_t> bytes;
    for (int s = 0; s < steps; ++s) {
      for (int k = 0; k < 2; ++k) {
        const bool gap = std::find(gaps.begin(), gaps.end(), s) != gaps.end();
        HistorianRecord record{100 + s, gap ? NAN : float(s * 10 + k)};
        uint8_t out[kHistorianRecordSize];
        EncodeHistorianRecord(record, out);
        bytes.insert(bytes.end(), out, out + kHistorianRecordSize);
      }
    }
    bytes.insert(bytes.end(), extraBytes, 0xEE);
    std::ofstream(DataFile(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      std::streamsize(bytes.size()));
  }
};

TEST_F(HistorianPagesTest, PagesStepAndTheReplayReadsOnWithoutPassingTheEnd) {
  // Capacity 3, two tags: pages of 6 records; 8 steps give pages 0, 1 and a partial page 2 (and a torn
  // record at the end, which is never read).
  WriteFile(8, {3, 4, 5}, 5);
  FakeHistoricalWindow window(3, {u"B", u"A"});
  window.names = {u"A", u"B"};
  CHistorianTrendData data(window, &FakeLibrary());
  EXPECT_EQ(data.GetPagesPerHour(), 1200);
  EXPECT_EQ(data.GetHistorianPageCount(), 3);

  struct Case {
    int64_t first;
    int32_t count;      // the entry's count afterwards
    double penBFirst;   // pen 0 shows tag B (k = 1)
  };
  for (const Case& c : {Case{0, 3, 1.0}, Case{12, 2, 61.0}, Case{16, 0, -2}, Case{1000, 0, -2}}) {
    SCOPED_TRACE(c.first);
    window.entry.count = -1;
    EXPECT_EQ(data.LoadHistorianPage(c.first, 3, 2, false), 1);
    EXPECT_EQ(data.LoadHistorianPage(c.first, 3, 2, true), c.count > 0 ? 1 : 0);
    EXPECT_EQ(window.entry.count, c.count);
    if (c.count > 0) {
      EXPECT_EQ(window.Pen(0).samples[0], c.penBFirst);
      EXPECT_EQ(window.Pen(1).samples[0], c.penBFirst - 1);
    }
  }

  // Stepping: page 1 holds only gaps, so stepping back from 1 finds 0 and forward finds 2; past the ends
  // nothing has values.
  EXPECT_EQ(data.StepHistorianPage(1, true), 0);
  EXPECT_EQ(data.StepHistorianPage(1, false), 2);
  EXPECT_EQ(data.StepHistorianPage(3, false), -1);
  EXPECT_EQ(data.StepHistorianPage(-1, true), -1);

  // The replay: one step of both tags at a time, to the last whole step.
  data.RewindHistorianFile();
  EXPECT_EQ(data.GetLastHistorianTime(), 0);
  std::vector<HistorianRecord> step;
  int steps = 0;
  while (data.ReadNextHistorianStep(&step)) {
    ASSERT_EQ(step.size(), 2u);
    EXPECT_EQ(step[0].time, 100 + steps);
    ++steps;
  }
  EXPECT_EQ(steps, 8);
  EXPECT_EQ(data.GetLastHistorianTime(), 107);
  EXPECT_EQ(data.FilePosition(), 16u);

  // While the window replays, a page load loads no values.
  window.replaying = true;
  EXPECT_EQ(data.LoadHistorianPage(0, 3, 2, true), 0);
}

TEST(HistorianRecordSetTest, TheTagsWithDataAndTheirStepsAreChosenAsTheResultsSay) {
  // Statuses and sample counts of the results -> the results that get records and the number of steps: a
  // result that ended with -14 before the last one starts the step count again.
  struct Case {
    std::vector<std::pair<int32_t, uint32_t>> results;
    std::vector<size_t> chosen;
    uint32_t steps;
  };
  const Case cases[] = {
      {{{0, 3}, {0, 2}}, {0, 1}, 3},
      {{{0, 2}, {kTqEndOfData, 0}, {0, 4}}, {0, 2}, 4},
      {{{0, 2}, {0, 5}, {kTqEndOfData, 0}}, {0, 1}, 2},
      {{{0, 0}, {-5, 3}, {0, 3}}, {2}, 3},
  };
  for (const Case& c : cases) {
    std::vector<TQ_DATA_SAMPLE> samples(8);
    std::vector<TQ_DATA_TAG> tags(c.results.size());
    for (size_t k = 0; k < tags.size(); ++k) {
      tags[k].ErrorStatus = c.results[k].first;
      tags[k].NumberOfSamples = c.results[k].second;
      tags[k].Samples = samples.data();
    }
    TQ_DATA_RECORDSET set{};
    set.NumberOfTags = uint32_t(tags.size());
    set.Tags = tags.data();
    const HistorianRetrievedTags chosen = SelectRetrievedTags(set);
    EXPECT_EQ(chosen.results, c.chosen);
    EXPECT_EQ(chosen.steps, c.steps);
  }
}

TEST(HistorianRecordSetTest, SampleValuesBecomeFloatsByTheirType) {
  struct Case {
    uint32_t type;
    std::vector<uint8_t> bytes;
    uint8_t quality;
    float value;  // NaN: a gap
  };
  const Case cases[] = {
      {kTqTypeScaled, {0x34, 0x12, 0xFF, 0xFF}, 3, 4660.0f},
      {kTqTypeFloat, {0x00, 0x00, 0x20, 0x41}, 3, 10.0f},
      {kTqTypeDoubleFloat, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, 3, 2.5f},
      {kTqTypeInteger, {0xFE, 0xFF}, 3, -2.0f},
      {kTqTypeDoubleInteger, {0x00, 0x00, 0x01, 0x00}, 3, 65536.0f},
      {kTqTypeUInt32, {0xFF, 0xFF, 0xFF, 0xFF}, 3, 4294967295.0f},
      {kTqTypeByte, {0xFF}, 3, -1.0f},
      {kTqTypeBool, {0x01}, 3, 1.0f},
      {6, {0x01}, 3, NAN},
      {kTqTypeFloat, {0x00, 0x00, 0x20, 0x41}, kTqQualityBad, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TQ_DATA_SAMPLE sample{};
    sample.DataType = c.type;
    std::copy(c.bytes.begin(), c.bytes.end(), sample.Value);
    sample.Quality[2] = c.quality;
    const float value = HistorianSampleValue(sample);
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(value)) << value;
    } else {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(HistorianDataFileNameTest, KeysBecomeFileNamesOfTheHistoryFolder) {
  struct Case {
    std::u16string key;
    std::u16string name;
  };
  for (const Case& c : {Case{u"PANEL@TREND", u"PANEL@TREND"}, Case{u"A.B@C", u"A.B@C"}, Case{u"..", u"__"},
                        Case{u".", u"_"}, Case{u"", u"_"}, Case{u"..\\x/y", u"___x_y"},
                        Case{u"C:a*b?\"<>|", u"C_a_b_____"}, Case{u"a...b\tc", u"a___b_c"}}) {
    EXPECT_EQ(HistorianDataFileName(c.key), c.name);
  }
}

}  // namespace historian_retrieval_test
}  // namespace hmi
