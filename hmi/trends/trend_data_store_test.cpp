// The trend data stores: the files of every version in both forms as tools/projgen writes them, the
// faults a file may hold, and the sampling of the entries on the simulated clock (periods, catch-up,
// the ring, the labels, the pen scaling, the timers), the look-ups by name and the windows' notices.
#include "hmi/trends/trend_data_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/expressions/expr_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/trend_testing.h"
#include "platform/testing/test_support.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;
// The build supplies this path. Under it lie <form>/V<version>/ with each store file beside its
// .dump, and faults/ with one folder per case.
const fs::path kFixtures = QZ_TREND_DATA_FIXTURES;

std::string Utf8(std::u16string_view text) { return platform::toUtf8(text); }

// The store as its dump lists it.
std::string DumpOf(const CTrendDataStore& store) {
  std::ostringstream out;
  // Seventeen significant digits are enough to tell any two different doubles apart, so a limit
  // that was read slightly wrong cannot dump the same as the right one.
  auto number = [](double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string(text);
  };
  for (const auto& e : store.Entries()) {
    // Only historical entries have the flag; the cast gives null for a real-time entry, whose line
    // then shows 0 in that column.
    const auto* historical = dynamic_cast<const HistoricalTrendDataEntry*>(e.get());
    // The columns are the settings an entry takes from its file, not what sampling changes, so the
    // dump does not depend on the clock. The flag is cast to int because a stream would write a
    // uint8_t as a character.
    out << "entry\t" << Utf8(e->key) << '\t' << e->triggerMode << '\t' << e->bufferSize << '\t' << e->period << '\t'
        << e->labelFormat << '\t' << e->samplesPerLabel << '\t' << e->timeDivisions << '\t' << number(e->low) << '\t'
        << number(e->high) << '\t' << (historical ? int(historical->flag) : 0) << '\t' << e->pens.size() << '\n';
    for (const auto& p : e->pens) {
      // GetText() is tested for null first, since a string_view must not be built from a null
      // pointer; such a pen dumps an empty text.
      out << "pen\t" << Utf8(p->expression.GetText() ? p->expression.GetText() : u"") << '\t' << p->scale << '\t'
          << number(p->penLow) << '\t' << number(p->penHigh) << '\n';
    }
  }
  return out.str();
}

std::string ReadText(const fs::path& path) {
  // Binary mode keeps the line ends as they are, so the comparison with a dump is byte for byte. A
  // file that does not open yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Tags of the sample set: Level with raw scaling (its raw value 12, its value 7), Speed without.
class TrendStoreTest : public ::testing::Test {
 protected:
  TrendStoreTest() {
    SetGuiThread();
    database_ = expr_testing::MakeTagTable({{u"Level", 7.0}, {u"Speed", 3.0}});
    CTag* level = database_->FindTag(u"Level");
    // The scaling object is what makes Level a raw-scaled tag. Its raw value 12 and its value 7
    // differ on purpose: a sample then shows which of the two was taken.
    level->SetScaling(std::make_unique<CTagScaling>());
    level->SetRawValue(12.0);
    fs::create_directories(panel_.root() / "Project");
    ReadProjectFolder(u"\\Project");
    // The shared timers of both kinds must exist before a test loads a store, because loading
    // subscribes the periodic entries to them.
    CreateTrendTimers(TrendKind::kRealTime);
    CreateTrendTimers(TrendKind::kHistorical);
  }
  ~TrendStoreTest() override {
    // This runs after the test body has destroyed its local stores and before the fixture's own
    // members go, so the timers are deleted while the environment still exists.
    DeleteTrendTimers(TrendKind::kRealTime);
    DeleteTrendTimers(TrendKind::kHistorical);
  }

  // Copies a fixture file into the project folder under the name its store reads.
  void Install(const fs::path& file) {
    fs::path target = panel_.root() / "Project" / file.filename();
    // Without overwrite_existing, copy_file reports an error when the target is already there.
    fs::copy_file(file, target, fs::copy_options::overwrite_existing);
  }
  // Writes a real-time store file of the text form.
  void WriteStore(const std::string& text, std::string_view name = "GlobalTrendData.txt") {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and can be loaded at once. Opening truncates, so a second call replaces the earlier store. A
    // 302 entry reads: key, trigger mode, buffer size, period, label format, samples per label,
    // time divisions, low, high, pen count; then per pen its expression and scale flag, followed
    // by the pen range only when the flag is set.
    std::ofstream(panel_.root() / "Project" / std::string(name), std::ios::binary) << text;
  }
  TrendClock Clock() {
    // The lambdas read the members at each call, so changing ticks_ or seconds_ moves the time of
    // stores already made. They hold the fixture's address and must not outlive it.
    return {[this] { return ticks_; }, [this] { return seconds_; }};
  }

  qztest::TempPanel panel_;
  trend_testing::TrendTestEnvironment env_;
  std::unique_ptr<CTagDatabase> database_;
  // A start other than 0 lets a test see that loading copied the tick into lastSampleTick.
  uint32_t ticks_ = 5000;
  int64_t seconds_ = 10 * 3600 + 20 * 60 + 30;  // 10:20:30
};

// ---------------------------------------------------------------------------------------------------
// The files

TEST_F(TrendStoreTest, EveryVersionInBothFormsReadsAsItsDump) {
  for (const char* form : {"txt", "bin"}) {
    for (int version : {300, 301, 302}) {
      for (bool historical : {false, true}) {
        const std::string base = historical ? "GlobalHistoricalTrendData" : "GlobalTrendData";
        SCOPED_TRACE(std::string(form) + " " + std::to_string(version) + " " + base);
        // The folder is emptied on every round because the text form is preferred: a .txt left
        // from an earlier round would be read in place of the .bin under test.
        fs::remove_all(panel_.root() / "Project");
        fs::create_directories(panel_.root() / "Project");
        const fs::path folder = kFixtures / form / ("V" + std::to_string(version));
        Install(folder / (base + "." + form));
        std::unique_ptr<CTrendDataStore> store =
            historical ? std::make_unique<CHistoricalTrendDataStore>(database_.get(), Clock())
                       : std::make_unique<CTrendDataStore>(database_.get(), Clock());
        store->LoadStore(env_.window);
        EXPECT_EQ(store->Problems(), u"");
        EXPECT_EQ(DumpOf(*store), ReadText(folder / (base + ".dump")));
        // The version is kept per kind, not per store, so it is that of the load just done.
        EXPECT_EQ(CTrendDataStore::FileVersion(store->Kind()), version);
        ASSERT_EQ(store->Entries().size(), 3u);
        // Pens that compile have their rings; a scaled pen of a raw-scaled tag samples the raw value.
        const TrendDataEntry& first = *store->Entries()[0];
        ASSERT_EQ(first.pens.size(), 1u);
        EXPECT_EQ(first.pens[0]->samples.size(), 8u);
        EXPECT_EQ(first.pens[0]->rawTag, nullptr) << "the text names no single tag";
        const TrendDataEntry& second = *store->Entries()[1];
        EXPECT_EQ(second.pens[0]->rawTag, nullptr) << "Speed has no raw scaling";
        EXPECT_EQ(second.timerNumber, 0u) << "trigger mode";
        // The first and third entries must sit on different timers, in the first two slots; the
        // check accepts either order.
        EXPECT_EQ(store->Entries()[2]->timerNumber, store->Entries()[0]->timerNumber == 1000u ? 1001u : 1000u);
        // The counter starts full, so the very first sample writes a time label instead of waiting
        // for samplesPerLabel samples.
        EXPECT_EQ(first.labelCounter, first.samplesPerLabel);
      }
    }
  }
}

TEST_F(TrendStoreTest, APenThatDoesNotCompileStaysWithoutSamplesAndARawScaledPenKeepsItsTag) {
  WriteStore("302 1 \"P@T\" 0 4 1000 0 10 4 0 100 3 \"Missing_Tag + 1\" 0 \"Level\" 1 4 20 \"Level\" 0 ");
  CTrendDataStore store(database_.get(), Clock());
  store.LoadStore(env_.window);
  const TrendDataEntry& entry = *store.Entries()[0];
  ASSERT_EQ(entry.pens.size(), 3u);
  // The tag does not exist, so the expression fails to compile. The pen still stays in the list,
  // which keeps the positions of the pens after it.
  EXPECT_FALSE(entry.pens[0]->HasSamples());
  EXPECT_EQ(entry.pens[1]->rawTag, database_->FindTag(u"Level"));
  EXPECT_EQ(entry.pens[2]->rawTag, nullptr) << "not scaled";
  EXPECT_EQ(entry.pens[2]->samples.size(), 4u);
}

TEST_F(TrendStoreTest, FaultsAreListedWithTheirFieldAndTheEntriesBeforeThemStay) {
  // Directory order is unspecified, so the trace names the case by its folder.
  for (const auto& item : fs::directory_iterator(kFixtures / "faults")) {
    SCOPED_TRACE(item.path().filename().string());
    fs::remove_all(panel_.root() / "Project");
    fs::create_directories(panel_.root() / "Project");
    Install(item.path() / "GlobalTrendData.txt");
    CTrendDataStore store(database_.get(), Clock());
    store.LoadStore(env_.window);
    const std::string expect = ReadText(item.path() / "expect");
    // Takes the text between the first tab and the first line end of the expect file. For "a",
    // tab, "b", line end, the tab is at 1 and the line end at 3, so it takes 3 - 1 - 1 = 1
    // character from position 2: "b".
    const std::string field = expect.substr(expect.find('\t') + 1, expect.find('\n') - expect.find('\t') - 1);
    const std::string problems = Utf8(store.Problems());
    EXPECT_NE(problems.find("GlobalTrendData.txt: "), std::string::npos) << problems;
    EXPECT_NE(problems.find("field " + field), std::string::npos) << problems;
    // The dump holds what must remain in the store despite the fault.
    EXPECT_EQ(DumpOf(store), ReadText(item.path() / "GlobalTrendData.dump"));
  }
}

TEST_F(TrendStoreTest, AMissingFileLeavesTheStoreEmptyAndSaysNothing) {
  CTrendDataStore store(database_.get(), Clock());
  store.LoadStore(env_.window);
  EXPECT_TRUE(store.Entries().empty());
  EXPECT_EQ(store.Problems(), u"");
}

// ---------------------------------------------------------------------------------------------------
// Sampling

TEST_F(TrendStoreTest, ATimerMessage2500msAfterTheLastTickTakesTwoSamplesAndCarries500) {
  WriteStore("302 1 \"P@T\" 0 10 1000 0 10 4 0 100 1 \"Speed\" 0 ");
  CTrendDataStore store(database_.get(), Clock());
  store.LoadStore(env_.window);
  TrendDataEntry& entry = *store.Entries()[0];
  EXPECT_EQ(entry.lastSampleTick, 5000u);
  // At 5999 only 999 ms have passed: 999 / 1000 gives no sample. The accounted tick must stay at
  // 5000, or this time would be lost to the next pass.
  ticks_ += 999;
  store.SampleEntry(entry);
  EXPECT_EQ(entry.count, 0) << "no whole period yet";
  ticks_ = 5000 + 2500;
  // 2500 / 1000 gives two samples, and the accounted tick moves by 2 * 1000 to 7000, not to the
  // current 7500.
  store.SampleEntry(entry);
  EXPECT_EQ(entry.count, 2);
  EXPECT_EQ(entry.lastSampleTick, 7000u) << "500 ms carried over";
  // Now 8000: the carried 500 ms and these 500 ms make up one whole period.
  ticks_ += 500;
  store.SampleEntry(entry);
  EXPECT_EQ(entry.count, 3);
  EXPECT_EQ(entry.Sample(0, 2), 3.0);
}

TEST_F(TrendStoreTest, AFiveSampleRingWrapsWithItsIndexes) {
  WriteStore("302 1 \"P@T\" 1 5 1000 0 10 4 0 100 1 \"Speed\" 0 ");
  CTrendDataStore store(database_.get(), Clock());
  store.LoadStore(env_.window);
  TrendDataEntry& entry = *store.Entries()[0];
  CTag* speed = database_->FindTag(u"Speed");
  struct Step {
    int32_t count, write, oldest;
  };
  // The fifth sample fills the ring and wraps the write index to 0 while the oldest is still at 0.
  // From the sixth on, each sample overwrites the oldest, so both indexes move together.
  const Step steps[] = {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {5, 0, 0}, {5, 1, 1}, {5, 2, 2}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    // Each pass samples its own number, so the values in the ring tell which pass wrote them.
    speed->SetValue(double(i + 1));
    store.SampleEntry(entry);  // trigger mode: one sample each
    EXPECT_EQ(entry.count, steps[i].count) << i;
    EXPECT_EQ(entry.writeIndex, steps[i].write) << i;
    EXPECT_EQ(entry.oldestIndex, steps[i].oldest) << i;
  }
  // Passes 6 and 7 have overwritten 1 and 2, leaving the oldest at index 2. Sample(0, 4) thus
  // reads (2 + 4) % 5 = 1, the value 7.
  EXPECT_EQ(entry.pens[0]->samples, (std::vector<double>{6, 7, 3, 4, 5}));
  EXPECT_EQ(entry.Sample(0, 0), 3.0);
  EXPECT_EQ(entry.Sample(0, 4), 7.0);
}

TEST_F(TrendStoreTest, LabelsShiftEveryTenthSampleAndCatchUpSamplesGetTheirOwnTimes) {
  // An entry without pens still counts samples and labels. With four time divisions the newest
  // label is labels[4].
  WriteStore("302 1 \"P@T\" 0 50 1000 0 10 4 0 100 0 ");
  CTrendDataStore store(database_.get(), Clock());
  store.LoadStore(env_.window);
  TrendDataEntry& entry = *store.Entries()[0];
  ticks_ += 1000;
  store.SampleEntry(entry);
  EXPECT_EQ(Utf8(entry.labels[4]), "10:20:30") << "the first sample writes one";
  EXPECT_TRUE(entry.labels[3].empty());
  // Nine more samples add none; the tenth after the first shifts 1 .. 4 down.
  for (int i = 0; i < 9; ++i) {
    ticks_ += 1000;
    ++seconds_;
    store.SampleEntry(entry);
  }
  EXPECT_TRUE(entry.labels[3].empty());
  EXPECT_EQ(entry.labelCounter, 9);
  // Three samples at once at 10:20:42: the label sample is the first, two periods before now.
  ticks_ += 3000;
  seconds_ += 3;
  // The wall clock now stands at 10:20:42, so the three samples belong to :40, :41 and :42. Nine
  // were counted since the last label, so the first of them is the tenth and names :40.
  store.SampleEntry(entry);
  EXPECT_EQ(Utf8(entry.labels[3]), "10:20:30");
  EXPECT_EQ(Utf8(entry.labels[4]), "10:20:40");
  EXPECT_TRUE(entry.labels[5].empty()) << "only labels 0 .. time divisions";
}

// A stall of many periods leaves the ring and the labels as the same samples taken one pass each would.
TEST_F(TrendStoreTest, AStallLeavesTheRingAndTheLabelsAsSinglePassesWould) {
  // Each spec gives samples per label and time divisions: an uneven step, a label on every sample
  // using all 20 label places, no labelling step at all, and a step longer than the ring of 6.
  for (const char* spec : {"7 3", "1 19", "0 0", "25 2"}) {
    SCOPED_TRACE(spec);
    WriteStore(std::string("302 1 \"P@T\" 0 6 1000 0 ") + spec + " 0 100 1 \"Speed\" 0 ");
    CTrendDataStore stalled(database_.get(), Clock());
    stalled.LoadStore(env_.window);
    CTrendDataStore stepped(database_.get(), Clock());
    stepped.LoadStore(env_.window);
    const uint32_t start = ticks_;
    const int64_t second = seconds_;
    // One store makes 500 passes of one period each, the other a single pass at the final time.
    // Speed stays constant, as a catch-up takes current values and could not reproduce a changing
    // one.
    for (int i = 1; i <= 500; ++i) {
      ticks_ = start + 1000 * i;
      seconds_ = second + i;
      stepped.SampleEntry(*stepped.Entries()[0]);
    }
    stalled.SampleEntry(*stalled.Entries()[0]);
    const TrendDataEntry& a = *stalled.Entries()[0];
    const TrendDataEntry& b = *stepped.Entries()[0];
    EXPECT_EQ(a.labels, b.labels);
    EXPECT_EQ(a.labelCounter, b.labelCounter);
    EXPECT_EQ(a.writeIndex, b.writeIndex);
    EXPECT_EQ(a.oldestIndex, b.oldestIndex);
    EXPECT_EQ(a.pens[0]->samples, b.pens[0]->samples);
    EXPECT_EQ(a.lastSampleTick, b.lastSampleTick);
    // Both clocks go back so that each spec starts from the same tick and time of day.
    ticks_ = start;
    seconds_ = second;
  }
}

TEST_F(TrendStoreTest, LabelFormatsAndTheDayWrap) {
  EXPECT_EQ(Utf8(FormatTrendLabel(0, 7, 5, 3)), "07:05:03");
  EXPECT_EQ(Utf8(FormatTrendLabel(1, 7, 5, 3)), "05:03");
  EXPECT_EQ(Utf8(FormatTrendLabel(2, 7, 5, 3)), "03");
  EXPECT_EQ(Utf8(FormatTrendLabel(3, 7, 5, 3)), "7:05:03");
  EXPECT_EQ(Utf8(FormatTrendLabel(4, 7, 5, 3)), "");
  // With no time divisions the only label is labels[0], and one sample per label makes the single
  // trigger write it.
  WriteStore("302 1 \"P@T\" 1 5 1000 0 1 0 0 100 0 ");
  // Three whole days and 86399 seconds: the label must show only the time of day, so the days have
  // to drop out.
  seconds_ = 3 * 86400 + 23 * 3600 + 59 * 60 + 59;
  CTrendDataStore store(database_.get(), Clock());
  store.LoadStore(env_.window);
  store.SampleEntry(*store.Entries()[0]);
  EXPECT_EQ(Utf8(store.Entries()[0]->labels[0]), "23:59:59");
}

TEST_F(TrendStoreTest, ScaledPensMapTheirRangeOntoTheEntrysRange) {
  // Level has raw scaling (raw 12, value 7); Speed has none (value 3).
  WriteStore("302 1 \"P@T\" 1 5 1000 0 10 4 0 100 4 \"Level\" 1 4 20 \"Speed\" 1 1 5 \"Level\" 0 \"Speed\" 1 2 2 ");
  CTrendDataStore store(database_.get(), Clock());
  store.LoadStore(env_.window);
  TrendDataEntry& entry = *store.Entries()[0];
  store.SampleEntry(entry);
  // (12 - 4) / (20 - 4) is 0.5, which is 50 on 0 .. 100. Level's value 7 would have given 18.75,
  // so this proves the raw value was used.
  EXPECT_EQ(entry.Sample(0, 0), 50.0) << "the raw value 12 of 4 .. 20";
  EXPECT_EQ(entry.Sample(1, 0), 50.0) << "the value 3 of 1 .. 5";
  EXPECT_EQ(entry.Sample(2, 0), 7.0) << "not scaled";
  // The range 2 .. 2 has no width to divide by, so the value is stored as it is.
  EXPECT_EQ(entry.Sample(3, 0), 3.0) << "an empty pen range maps nothing";
}

TEST_F(TrendStoreTest, AStallTakesTheMissedSamplesAtOnceAndTellsTheWindowOfAFullRing) {
  struct Window : ITrendWindowLink {
    std::u16string TrendKey() const override { return u"P@T"; }
    std::u16string TrendName() const override { return u"T"; }
    void ExecuteTrendCommand(int32_t, const char16_t*) override {}
    void OnSamplesAdded(bool full) override {
      // The notice is recorded before the throw, so a failing call still counts in the list.
      notices.push_back(full);
      if (fail) throw std::runtime_error("window gone");
    }
    void ClearTrend() override { ++clears; }
    std::vector<bool> notices;
    int clears = 0;
    bool fail = false;
  } window;
  WriteStore("302 1 \"P@T\" 0 5 100 0 10 4 0 100 1 \"Speed\" 0 ");
  CTrendDataStore store(database_.get(), Clock());
  store.LoadStore(env_.window);
  TrendDataEntry& entry = *store.Entries()[0];
  // The key is matched in upper case, so "p@t" finds "P@T". The result is 1 when an entry was
  // found and 0 when not.
  EXPECT_EQ(store.AttachWindow(u"p@t", &window), 1);
  EXPECT_EQ(store.AttachWindow(u"p@x", &window), 0);
  ticks_ += 300;
  store.SampleEntry(entry);
  ticks_ += 3600000;  // an hour: 36000 samples
  store.SampleEntry(entry);
  EXPECT_EQ(entry.count, 5);
  EXPECT_EQ(entry.lastSampleTick, 5000u + 3600300u);
  // 3 + 36000 samples leave the write index at 36003 % 5 = 3, and in a full ring the oldest sample
  // sits where the next one goes.
  EXPECT_EQ(entry.oldestIndex, (3 + 36000) % 5);
  // One notice per pass, not per sample: the first pass left 3 of 5 places filled, the second
  // filled the ring.
  EXPECT_EQ(window.notices, (std::vector<bool>{false, true}));
  window.fail = true;
  ticks_ += 100;
  EXPECT_EQ(store.SampleEntry(entry), 1) << "a failing window does not stop the sampling";
  // A restarting clear clears the window and the clock; a plain one only the ring.
  store.ClearEntry(entry, false);
  EXPECT_EQ(window.clears, 0);
  // Half a period has passed; the restarting clear must drop it and count from the current tick.
  ticks_ += 50;
  store.ClearEntry(entry, true);
  EXPECT_EQ(window.clears, 1);
  EXPECT_EQ(entry.lastSampleTick, ticks_);
  EXPECT_EQ(entry.count + entry.writeIndex + entry.oldestIndex, 0);
  EXPECT_EQ(store.DetachWindow(u"P@T"), 1);
  ticks_ += 100;
  store.SampleEntry(entry);
  // The three are the two checked above and the one that threw. A whole period was due in this
  // last pass, so an attached window would have heard a fourth.
  EXPECT_EQ(window.notices.size(), 3u) << "a detached window hears nothing";
}

// ---------------------------------------------------------------------------------------------------
// Timers, periods and names

TEST_F(TrendStoreTest, PeriodicEntriesSampleOnTheirTimersAndMoveWithTheirPeriod) {
  WriteStore("302 3 \"P@A\" 0 10 500 0 10 4 0 100 1 \"Speed\" 0 \"P@B\" 0 10 500 0 10 4 0 100 1 \"Speed\" 0 "
             "\"P@C\" 1 10 500 0 10 4 0 100 1 \"Speed\" 0 ");
  // Null clock members read the platform clock, the one env_.Run moves, so the timers and the due
  // samples follow the same time.
  CTrendDataStore store(database_.get(), TrendClock{});
  store.LoadStore(env_.window);
  auto& entries = store.Entries();
  EXPECT_EQ(entries[0]->timerNumber, 1000u);
  EXPECT_EQ(entries[1]->timerNumber, 1000u);
  EXPECT_EQ(entries[2]->timerNumber, 0u) << "trigger mode";
  // The receiver plays the main window here: the number in a timer message goes to the store,
  // which samples every entry on that timer.
  trend_testing::Receiver().onTimerMessage = [&](uint32_t, platform::WParam number) {
    store.OnTrendTimer(uint32_t(number));
  };
  env_.Run(500);
  EXPECT_EQ(entries[0]->count, 1);
  EXPECT_EQ(entries[1]->count, 1);
  EXPECT_EQ(entries[2]->count, 0);
  // The second entry leaves the shared 500 ms timer for one of its own; the first keeps the old
  // slot in use as its one remaining subscriber.
  store.SetEntryPeriod(*entries[1], env_.window, 1000);
  EXPECT_EQ(entries[1]->timerNumber, 1001u);
  EXPECT_EQ(TrendTimers(TrendKind::kRealTime)->Slot(0).subscribers, 1);
  env_.Run(500);
  env_.Run(500);
  // The first entry samples at 500, 1000 and 1500 ms, the second at 500 and then one new period
  // later, at 1500.
  EXPECT_EQ(entries[0]->count, 3);
  EXPECT_EQ(entries[1]->count, 2);
  store.SetEntryPeriod(*entries[0], env_.window, 1000);
  // When its last subscriber moves away, the slot is freed.
  EXPECT_TRUE(TrendTimers(TrendKind::kRealTime)->Slot(0).IsFree());
}

TEST_F(TrendStoreTest, ShortNamesFollowTheFileVersion) {
  WriteStore("301 2 \"Panel1@Other\" 1 5 1000 0 10 4 0 \"Panel2@Trend1\" 1 5 1000 0 10 4 0 ");
  CTrendDataStore store(database_.get(), Clock());
  store.LoadStore(env_.window);
  ASSERT_NE(store.FindEntryByShortName(u"TREND1"), nullptr);
  EXPECT_EQ(store.FindEntryByShortName(u"TREND1")->key, u"PANEL2@TREND1");
  // "PANEL1@OTHER" does end in this text, but from version 301 on only the part after the "@" is
  // compared, here "OTHER".
  EXPECT_EQ(store.FindEntryByShortName(u"1@OTHER"), nullptr);
  // This replaces the 301 file. The version is shared by both real-time stores, so the look-ups in
  // the first one are done before the second is loaded.
  WriteStore("300 2 \"Panel2_XTrend1\" 1 5 1000 0 10 4 0 \"Panel2_Trend1\" 1 5 1000 0 10 4 0 ");
  CTrendDataStore old(database_.get(), Clock());
  old.LoadStore(env_.window);
  ASSERT_NE(old.FindEntryByShortName(u"TREND1"), nullptr);
  EXPECT_EQ(old.FindEntryByShortName(u"TREND1")->key, u"PANEL2_XTREND1") << "its last six characters match";
  // A name longer than every key cannot be the end of one; the comparison must not start before
  // the key does.
  EXPECT_EQ(old.FindEntryByShortName(u"LONGER_THAN_ANY_KEY"), nullptr);
  std::u16string name = u"panel2_trend1";
  EXPECT_NE(old.FindEntry(name), nullptr);
  EXPECT_EQ(name, u"PANEL2_TREND1");
}

// ---------------------------------------------------------------------------------------------------
// The historical store

TEST_F(TrendStoreTest, HistoricalEntriesAdvanceOnlyWhileTheirWindowReplays) {
  struct Window : IHistoricalTrendWindowLink {
    std::u16string TrendKey() const override { return u"P@H"; }
    std::u16string TrendName() const override { return u"H"; }
    void OnSamplesAdded(bool) override { ++notices; }
    void ClearTrend() override {}
    int32_t DataSource() const override { return source; }
    int32_t PlaybackState() const override { return state; }
    bool IsPlaybackPaused() const override { return paused; }
    bool PlaybackFlag(int32_t which) const override { return which == 1 && playing; }
    // Only flag 0 reports the end, and it turns true with the read that reaches endAfter, not
    // before it.
    bool EndFlag(int32_t which) const override { return which == 0 && reads >= endAfter; }
    // The replayed seconds: 09:30:00 of a day and on, one a read.
    int64_t ReadNextSample() override { return int64_t(19000) * 86400 + 9 * 3600 + 1800 + ++reads; }
    int32_t source = 0, state = 2, reads = 0, endAfter = 100, notices = 0;
    bool paused = false, playing = true;
  } window;
  // One sample per label and two divisions fill labels[0 .. 2] after three samples. The closing 1
  // is the flag that ends a historical record.
  WriteStore("300 1 \"P@H\" 0 5 1000 0 1 2 0 100 0 1 ", "GlobalHistoricalTrendData.txt");
  CHistoricalTrendDataStore store(database_.get(), Clock());
  store.LoadStore(env_.window);
  TrendDataEntry& entry = *store.Entries()[0];
  ticks_ += 1000;
  store.SampleEntry(entry);
  EXPECT_EQ(entry.count, 0) << "no window";
  EXPECT_EQ(entry.lastSampleTick, 5000u) << "without a window nothing is accounted";
  ASSERT_EQ(store.AttachWindow(u"P@H", &window), 1);
  ticks_ += 2000;  // 3000 since the last accounted tick
  store.SampleEntry(entry);
  // The second spent without a window was not accounted, so 3000 / 1000 gives three reads.
  EXPECT_EQ(window.reads, 3);
  EXPECT_EQ(entry.count, 3);
  EXPECT_EQ(window.notices, 1);
  // A label a sample, at the replayed time (not the wall clock's).
  EXPECT_EQ(entry.labels[1], u"09:30:02");
  EXPECT_EQ(entry.labels[2], u"09:30:03");
  window.paused = true;
  ticks_ += 1000;
  store.SampleEntry(entry);
  EXPECT_EQ(entry.count, 3);
  // A paused pass adds no sample but still tells the window.
  EXPECT_EQ(window.notices, 2);
  window.paused = false;
  window.endAfter = 4;  // the data ends with the next read
  ticks_ += 2000;
  store.SampleEntry(entry);
  EXPECT_EQ(window.reads, 4);
  // The fourth read meets the end of the data: its sample is not added, and the rest of the due
  // samples are not read.
  EXPECT_EQ(entry.count, 3);
  window.source = 1;
  ticks_ += 1000;
  store.SampleEntry(entry);
  EXPECT_EQ(window.notices, 3) << "the current data log is not stepped";
  // The historical clear also drops the labels.
  EXPECT_FALSE(entry.labels[2].empty());
  store.ClearEntry(entry, false);
  EXPECT_TRUE(entry.labels[2].empty());
  // The counter is back at samplesPerLabel, which is 1 here, so the next sample writes a label
  // again.
  EXPECT_EQ(entry.labelCounter, 1);
}

}  // namespace
}  // namespace hmi
