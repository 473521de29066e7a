// The data log's write side on the simulated clock below a scratch panel root: new day files byte for
// byte, appends checked by the Python reader of tools/datalog (written apart from this code), the repair of
// day files that tools/datalog damaged, the purge of expired days, the stored time, the catalogue and the
// flush.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cfloat>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hmi/base/string_table.h"
#include "hmi/datalog/data_log_database.h"
#include "hmi/datalog/data_log_testing.h"
#include "hmi/tags/tag.h"
#include "platform/fs/panel_path.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"
#include "platform/time/sim_clock.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1000000000;

int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return testing_support::UtcSeconds(year, month, day, hour, minute, second);
}

std::vector<std::string> g_messages;
void Hear(std::u16string_view text) { g_messages.push_back(platform::toUtf8(text)); }

std::string Bytes(const fs::path& path) { return qztest::readFile(path); }

int32_t I32At(const std::string& bytes, size_t at) {
  int32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

DataLogRecord RecordAt(const std::string& bytes, int32_t n) {
  DataLogRecord r;
  std::memcpy(&r, bytes.data() + RecordOffset(n), sizeof r);
  return r;
}

DataLogIndexBlock BlockAt(const std::string& bytes, int32_t series) {
  DataLogIndexBlock b;
  std::memcpy(&b, bytes.data() + BlockOffset(series), sizeof b);
  return b;
}

class DataLogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock_);
    SetClock(2016, 12, 19, 12);
    fs::create_directories(History());
    ASSERT_TRUE(CStringTable::Load());
    previousSuppression_ = SetMessageBoxSuppression([]() -> int32_t { return 1; });
    previousSink_ = SetSuppressedMessageSink(&Hear);
    g_messages.clear();
  }
  void TearDown() override {
    SetSuppressedMessageSink(previousSink_);
    SetMessageBoxSuppression(previousSuppression_);
    CStringTable::Free();
    platform::setClock(nullptr);
  }

  void SetClock(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    clock_.setWallClockNs(Utc(year, month, day, hour, minute, second) * kSecond);
  }
  fs::path History() const { return panel_.root() / "History"; }
  fs::path Day(const std::string& stem, const char* extension) const { return History() / (stem + "." + extension); }

  // The Python reader's dump of the history folder; its exit code in `code`.
  std::string Dump(int* code, int bias = 0) {
    const qztest::ProgramRun run = qztest::runProgram(
        "/usr/bin/python3", {"-B", (qztest::sourceDir() / "tools/datalog/datalog.py").string(), "dump",
                             History().string(), "--bias", std::to_string(bias)});
    *code = run.code;
    return run.out + run.err;
  }
  // A folder of tools/datalog's fixtures copied into the history folder.
  void UseFixture(const std::string& name) {
    fs::copy(fs::path(QZ_DATALOG_FIXTURES) / name, History(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  std::unique_ptr<CDataLogDatabase> Open(int32_t retention = 7) {
    auto db = std::make_unique<CDataLogDatabase>(platform::WindowId{}, u"\\History\\", retention);
    EXPECT_TRUE(db->OpenCatalogue());
    return db;
  }

  platform::SimClock clock_;
  qztest::TempPanel panel_;
  MessageBoxSuppression previousSuppression_ = nullptr;
  SuppressedMessageSink previousSink_ = nullptr;
};

TEST_F(DataLogFilesTest, NewDayIsTenBytesAndThreeSeriesExtendTheIndexTo604) {
  auto db = Open();
  ASSERT_TRUE(db->OpenToday());
  EXPECT_EQ(Bytes(Day("16121900", "DAT")), std::string("\x64\x00\xff\xff\xff\xff", 6));
  EXPECT_EQ(Bytes(Day("16121900", "DAX")), std::string("\x64\x00\x00\x00", 4));
  CTag a(u"Level"), b(u"Pressure"), c(u"counter");
  EXPECT_EQ(db->BindTag(&a), 0);
  EXPECT_EQ(db->BindTag(&b), 1);
  EXPECT_EQ(db->BindTag(&c), 2);
  EXPECT_EQ(db->BindTag(&a), 0);
  EXPECT_EQ(db->BindTag(nullptr), -1);
  const std::string index = Bytes(Day("16121900", "DAX"));
  ASSERT_EQ(index.size(), 604u);
  EXPECT_EQ(index.substr(0, 4), std::string("\x64\x00\x03\x00", 4));
  EXPECT_EQ(index.substr(4), std::string(600, '\xff'));
  int code = 0;
  const std::string dump = Dump(&code);
  EXPECT_EQ(code, 0) << dump;
  EXPECT_NE(dump.find("entry COUNTER series=2 type=0 group=-"), std::string::npos) << dump;
  EXPECT_NE(dump.find("day 16121900 count=-1 records=0 stray=0 blocks=3"), std::string::npos) << dump;
}

TEST_F(DataLogFilesTest, ThreeSeriesAcrossSlotsReadBackByThePythonReader) {
  SetClock(2016, 12, 19, 8, 40);  // slot 17
  auto db = Open();
  CTag tags[3] = {CTag(u"A"), CTag(u"B"), CTag(u"C")};
  for (CTag& t : tags) db->BindTag(&t);
  db->BindTag(nullptr);
  ASSERT_TRUE(db->OpenToday());
  ASSERT_TRUE(db->WriteLogValue(1, 1.5, 0));
  {
    // The first append of a series: first, last and the slot's head, no previous record.
    const DataLogIndexBlock b = BlockAt(Bytes(Day("16121900", "DAX")), 1);
    EXPECT_EQ(b.first, 0);
    EXPECT_EQ(b.last, 0);
    EXPECT_EQ(b.slots[17], 0);
    EXPECT_EQ(+RecordAt(Bytes(Day("16121900", "DAT")), 0).previous, -1);
  }
  ASSERT_TRUE(db->WriteLogValue(1, 2.5, 0));
  {
    const std::string data = Bytes(Day("16121900", "DAT"));
    EXPECT_EQ(+RecordAt(data, 0).next, 1);  // the second links both ways
    EXPECT_EQ(+RecordAt(data, 1).previous, 0);
    EXPECT_EQ(I32At(data, 2), 2);
  }
  // The three series over slots 17, 18, 20 and 47.
  const int minutes[] = {41, 65, 125, 5, 600 + 25, 900 + 15};
  int n = 2;
  for (int m : minutes) {
    clock_.setWallClockNs((Utc(2016, 12, 19, 8, 40) + 60 * m) * kSecond);
    for (int s = 0; s < 3; ++s, ++n) ASSERT_TRUE(db->WriteLogValue(s, n, s == 2 && m == 5 ? 1 : 0));
  }
  ASSERT_TRUE(db->Flush());
  int code = 0;
  const std::string dump = Dump(&code);
  EXPECT_EQ(code, 0) << dump;
  EXPECT_NE(dump.find("day 16121900 count=20 records=20 stray=0 blocks=3"), std::string::npos) << dump;
  // Series 1 at 8:40 twice, then all three at 9:21, 9:45, 10:45, 8:45 (the clock set back: a later record
  // heads slot 17), 19:05 and 23:55.
  EXPECT_NE(dump.find("series 0 records=6 first=2 last=17 slots=17:11,18:2,19:5,21:8,38:14,47:17"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("series 1 records=8 first=0 last=18 slots=17:0,18:3,19:6,21:9,38:15,47:18"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("records 20"), std::string::npos) << dump;
}

TEST_F(DataLogFilesTest, StoredTimeIsStandardTimePlus18000AndValuesAreClamped) {
  platform::TimeZoneInfo zone = platform::fixedOffsetZone(60);  // UTC+1: bias -60
  clock_.setTimeZone(zone);
  ASSERT_EQ(StandardBiasMinutes(), -60);
  auto db = Open();
  ASSERT_TRUE(db->OpenToday());
  ASSERT_TRUE(db->WriteLogValue(0, 1e300, 0));
  ASSERT_TRUE(db->WriteLogValue(0, -1e300, 0));
  ASSERT_TRUE(db->WriteLogValue(0, 0.1, 3));
  EXPECT_FALSE(db->WriteLogValue(-1, 5, 0));  // no series: nothing
  const std::string data = Bytes(Day("16121900", "DAT"));
  ASSERT_EQ(data.size(), 66u);
  const DataLogRecord r = RecordAt(data, 0);
  EXPECT_EQ(+r.time, Utc(2016, 12, 19, 12) + 3600 + 18000);
  EXPECT_EQ(+r.value, FLT_MAX);
  EXPECT_EQ(+RecordAt(data, 1).value, -FLT_MAX);
  EXPECT_EQ(+RecordAt(data, 2).value, 0.1f);
  EXPECT_EQ(+RecordAt(data, 2).status, 3);
  EXPECT_EQ(SlotOfStoredTime(r.time), 26);  // 13:00 local
  EXPECT_EQ(UtcFromStoredTime(r.time, -60), Utc(2016, 12, 19, 12));
}

// Day files damaged by tools/datalog and what opening them for writing leaves.
TEST_F(DataLogFilesTest, RepairOfDamagedDayFiles) {
  struct Case {
    const char* fixture;
    size_t dataBytes;  // after the repair
    int32_t count;
    bool lost;  // message 9052
  } cases[] = {
      {"stray13", 6 + 6 * 20, 6, false},    // a record cut short: its 13 bytes go
      {"unlinked20", 6 + 7 * 20, 7, false},  // one whole record behind the count, not linked: linked again
      {"linked20", 6 + 7 * 20, 7, false},    // linked, only the count missing: counted
      {"stray45", 6, -1, true},              // more than one record behind the count: the day starts again
      {"short", 6, -1, true},                // fewer records than the count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    fs::remove_all(History());
    fs::create_directories(History());
    UseFixture(c.fixture);
    g_messages.clear();
    {
      auto db = Open();
      ASSERT_TRUE(db->OpenToday());
    }
    const std::string data = Bytes(Day("16121900", "DAT"));
    EXPECT_EQ(data.size(), c.dataBytes);
    EXPECT_EQ(I32At(data, 2), c.count);
    ASSERT_EQ(g_messages.size(), c.lost ? 1u : 0u);
    if (c.lost) {
      EXPECT_NE(g_messages[0].find("damaged"), std::string::npos) << g_messages[0];
      EXPECT_EQ(Bytes(Day("16121900", "DAX")), std::string("\x64\x00\x00\x00", 4));
    }
    int code = 0;
    const std::string dump = Dump(&code);
    EXPECT_EQ(code, 0) << dump;
    if (std::string(c.fixture) == "unlinked20") {
      // Appended again behind series 1's last record, as the head of slot 18.
      EXPECT_NE(dump.find("series 1 records=3 first=1 last=6 slots=17:1,18:6"), std::string::npos) << dump;
      EXPECT_EQ(+RecordAt(data, 4).next, 6);
    }
  }
}

TEST_F(DataLogFilesTest, AnIndexThatNamesRecordsBeyondTheDataIsMadeAgainFromTheRecords) {
  // The data file lost its last records (a power cut) while the index kept them.
  UseFixture("linked20");
  {
    const std::string data = Bytes(Day("16121900", "DAT"));
    std::ofstream(Day("16121900", "DAT"), std::ios::binary | std::ios::trunc) << data.substr(0, 6 + 4 * 20);
    std::fstream out(Day("16121900", "DAT"), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(2);
    const int32_t four = 4;
    out.write(reinterpret_cast<const char*>(&four), 4);
  }
  auto db = Open();
  ASSERT_TRUE(db->OpenToday());
  ASSERT_TRUE(db->WriteLogValue(1, 9, 0));  // linked behind series 1's record 1, not behind the lost 4
  ASSERT_TRUE(db->Flush());
  int code = 0;
  const std::string dump = Dump(&code);
  EXPECT_EQ(code, 0) << dump;
  EXPECT_NE(dump.find("series 1 records=2 first=1 last=4 slots=17:1,24:4"), std::string::npos) << dump;
}

TEST_F(DataLogFilesTest, RetentionDeletesTheDaysBeyondItAcrossTheCentury) {
  const auto make = [this](const std::string& stem) {
    for (const char* ext : {"DAT", "DAX"}) std::ofstream(Day(stem, ext)) << "x";
  };
  for (const char* stem : {"16121100", "16121200", "16121300", "16121800"}) make(stem);
  {
    auto db = Open(7);
    ASSERT_TRUE(db->OpenToday());
  }
  for (const char* ext : {"DAT", "DAX"}) {
    EXPECT_FALSE(fs::exists(Day("16121100", ext)));
    EXPECT_FALSE(fs::exists(Day("16121200", ext)));
    EXPECT_TRUE(fs::exists(Day("16121300", ext)));
    EXPECT_TRUE(fs::exists(Day("16121800", ext)));
    EXPECT_TRUE(fs::exists(Day("16121900", ext)));
  }
  EXPECT_TRUE(fs::exists(History() / "DATABASE.LOG"));

  // A cut-off in 1999 (3 January 2000 minus 7 days): a day of 2000 stays, the cut-off day goes.
  fs::remove_all(History());
  fs::create_directories(History());
  SetClock(2000, 1, 3, 12);
  for (const char* stem : {"99122600", "99122700", "99122800", "00010200"}) make(stem);
  {
    auto db = Open(7);
    ASSERT_TRUE(db->OpenToday());
  }
  EXPECT_FALSE(fs::exists(Day("99122600", "DAT")));
  EXPECT_FALSE(fs::exists(Day("99122700", "DAT")));
  EXPECT_TRUE(fs::exists(Day("99122800", "DAT")));
  EXPECT_TRUE(fs::exists(Day("00010200", "DAT")));
  EXPECT_TRUE(fs::exists(Day("00010300", "DAT")));

  // No retention keeps every day, today's open files above all.
  {
    auto db = Open(0);
    ASSERT_TRUE(db->OpenToday());
    ASSERT_TRUE(db->WriteLogValue(0, 1, 0));
  }
  EXPECT_TRUE(fs::exists(Day("99122800", "DAT")));
  EXPECT_EQ(Bytes(Day("00010300", "DAT")).size(), 26u);
}

TEST_F(DataLogFilesTest, CatalogueKeepsSeriesAcrossGroupsAndRefusesTheSeriesLinksCannotHold) {
  {
    auto db = Open();
    CTag level(u"Level");
    level.SetLogGroupName(u"Fast");
    level.SetDataType(1);
    CTag other(u"Other");
    EXPECT_EQ(db->BindTag(&other), 0);
    EXPECT_EQ(db->BindTag(&level), 1);
    db->BindTag(nullptr);
    ASSERT_TRUE(db->OpenCatalogue());
    level.SetLogGroupName(u"Slow");
    EXPECT_EQ(db->BindTag(&level), 1);  // another group, the same series
    EXPECT_TRUE(db->Catalogue().WasReplaced());
    db->BindTag(nullptr);
  }
  int code = 0;
  std::string dump = Dump(&code);
  EXPECT_EQ(code, 0) << dump;
  EXPECT_NE(dump.find("entry LEVEL series=1 type=1 group=Slow"), std::string::npos) << dump;

  // Series 0 .. 32767 exist; the next tag gets none instead of a series that wraps the 16-bit links.
  CDataLogCatalogue catalogue;
  ASSERT_TRUE(catalogue.Open(u"\\History\\BIG.LOG"));
  catalogue.Load();
  for (int i = 0; i < kDataLogMaxSeries; ++i) {
    CTag t(platform::fromUtf8("T" + std::string(6 - std::to_string(i).size(), '0') + std::to_string(i)));
    ASSERT_EQ(catalogue.AddTag(t), i);
  }
  CTag last(u"Z");
  EXPECT_EQ(catalogue.AddTag(last), -1);
  EXPECT_EQ(catalogue.GetCount(), kDataLogMaxSeries);
}

TEST_F(DataLogFilesTest, DamagedCatalogueIsReportedAndWrittenSoundAgain) {
  UseFixture("catalogue-damaged");  // its second entry's name count runs far beyond the file
  {
    auto db = Open();
    CTag level(u"Level"), pressure(u"Pressure");
    pressure.SetLogGroupName(u"Fast");
    EXPECT_EQ(db->BindTag(&pressure), 1);  // kept from before the damage
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_NE(g_messages[0].find("DATABASE.LOG: entry 1: name count 2147483632 beyond the end"), std::string::npos)
        << g_messages[0];
    EXPECT_EQ(db->BindTag(&level), 2);  // a new series: the lost entries' numbers are not guessed
    db->BindTag(nullptr);
  }
  int code = 0;
  const std::string dump = Dump(&code);
  EXPECT_EQ(code, 0) << dump;
  EXPECT_NE(dump.find("catalogue version=301 entries=2"), std::string::npos) << dump;

  // A catalogue of version 300 holds no data types and groups, and is read.
  fs::remove_all(History());
  fs::create_directories(History());
  UseFixture("catalogue-300");
  g_messages.clear();
  auto db = Open();
  CTag counter(u"counter");
  EXPECT_EQ(db->BindTag(&counter), 2);
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(DataLogFilesTest, FlushWritesBothFilesThroughAndAFailedOneStaysPending) {
  auto db = Open();
  ASSERT_TRUE(db->OpenToday());
  EXPECT_TRUE(db->Flush());  // nothing appended
  ASSERT_TRUE(db->WriteLogValue(0, 1, 0));
  // A descriptor that cannot be written through: the flush fails and the records stay pending.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const int fd = db->WriteDataFile().Descriptor();
  const int saved = ::dup(fd);
  ASSERT_GE(::dup2(pipeFds[1], fd), 0);
  EXPECT_FALSE(db->Flush());
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::close(saved);
  // The file reopened itself by name; the next second's flush writes it through.
  EXPECT_TRUE(db->WriteDataFile().IsOpen());
  EXPECT_TRUE(db->Flush());
  EXPECT_TRUE(db->Flush());
}

TEST_F(DataLogFilesTest, DiskIsLowBelow300000FreeBytes) {
  auto db = Open();
  for (uint64_t free : {299999ull, 300000ull}) {
    const auto previous = CBinaryFile::SetFreeSpaceSource([free](std::u16string_view, uint64_t* total) {
      *total = free;
      return true;
    });
    EXPECT_EQ(db->IsDiskLow(), free < 300000) << free;
    CBinaryFile::SetFreeSpaceSource(previous);
  }
}

// A writer that appends to three series on the simulated clock and flushes every ten records, telling the
// test through "flushed.txt" (replaced in one step) how many records its last flush wrote through.
QZ_CHILD_ROLE(datalog_writer) {
  platform::SimClock clock;
  platform::setClock(&clock);
  clock.setWallClockNs(Utc(2016, 12, 19, 12) * kSecond);
  CDataLogDatabase db(platform::WindowId{}, u"\\History\\", 7);
  if (!db.OpenCatalogue()) return 1;
  CTag tags[3] = {CTag(u"A"), CTag(u"B"), CTag(u"C")};
  for (CTag& t : tags) db.BindTag(&t);
  db.BindTag(nullptr);
  if (!db.OpenToday()) return 2;
  const fs::path report = platform::resolvePanelPath(u"\\flushed.txt");
  for (int32_t n = 1;; ++n) {
    if (!db.WriteLogValue(n % 3, n, 0)) return 3;
    if (n % 10 == 0) {
      if (!db.Flush()) return 4;
      std::ofstream(report.string() + ".tmp", std::ios::trunc) << n;
      fs::rename(report.string() + ".tmp", report);
      clock.advance(kSecond);
    }
  }
}

TEST_F(DataLogFilesTest, AWriterKilledWhileAppendingLosesNothingItFlushed) {
  qztest::Child child = qztest::spawnRole("datalog_writer");
  const fs::path report = panel_.root() / "flushed.txt";
  const auto flushed = [&report] {
    const std::string text = qztest::readFile(report);
    return text.empty() ? 0 : std::stoi(text);
  };
  ASSERT_TRUE(qztest::waitUntil([&] { return flushed() >= 1000; }, std::chrono::seconds(60)));
  child.kill(SIGKILL);
  ASSERT_TRUE(child.wait(std::chrono::seconds(10)).has_value());
  const int written = flushed();
  const qztest::ProgramRun count = qztest::runProgram(
      "/usr/bin/python3", {"-B", (qztest::sourceDir() / "tools/datalog/datalog.py").string(), "count",
                           History().string()});
  ASSERT_EQ(count.code, 0) << count.err;
  EXPECT_GE(std::stoi(count.out), written);
  // Opened again, the day repairs itself (a record the kill cut off is cut away or linked) and checks.
  {
    auto db = Open();
    ASSERT_TRUE(db->OpenToday());
    EXPECT_TRUE(g_messages.empty()) << g_messages[0];
  }
  int code = 0;
  const std::string dump = Dump(&code);
  EXPECT_EQ(code, 0) << dump;
  const size_t at = dump.find("records ");
  ASSERT_NE(at, std::string::npos) << dump;
  EXPECT_GE(std::stoi(dump.substr(at + 8)), written);
}

}  // namespace
}  // namespace hmi
