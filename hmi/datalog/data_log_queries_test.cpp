// The readers' queries over day files that the Python writer of tools/datalog made (19 December 2016,
// zone UTC), on the simulated clock: the start record of a slot, one value per second across gaps, the
// slot steps, the day's time range, and walks over a chain that turns back on itself.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hmi/datalog/data_log_database.h"
#include "hmi/datalog/data_log_testing.h"
#include "platform/testing/test_support.h"
#include "platform/time/calendar.h"
#include "platform/time/sim_clock.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1000000000;

int32_t At(int hour, int minute = 0, int second = 0) {
  return StoredTimeFromUtc(testing_support::UtcSeconds(2016, 12, 19, hour, minute, second), 0);
}

class DataLogQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock_);
    clock_.setWallClockNs(UtcFromStoredTime(At(12), 0) * kSecond);
  }
  void TearDown() override { platform::setClock(nullptr); }

  // A reader of the fixture's day, opened as today.
  std::unique_ptr<CDataLogDatabase> Reader(const std::string& fixture) {
    const fs::path history = panel_.root() / fixture;
    fs::create_directories(history);
    fs::copy(fs::path(QZ_DATALOG_FIXTURES) / fixture, history, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto db = std::make_unique<CDataLogDatabase>(platform::WindowId{}, u"\\" + std::u16string(fixture.begin(), fixture.end()) + u"\\", 7);
    EXPECT_TRUE(db->OpenDayFiles(0));
    return db;
  }

  // The samples of one ReadSeconds from the start FindRecords gives for slot 20 at `start`.
  struct Seconds {
    std::vector<DataLogRecord> samples;
    int32_t done = 0;
  };
  Seconds Read(CDataLogDatabase& db, int32_t series, int32_t start, int32_t end, int32_t capacity = 100) {
    int32_t number = 0;
    DataLogRecord record;
    EXPECT_EQ(db.FindRecords(true, series, 20, start, &number, &record), 1);
    Seconds out;
    int32_t count = 0;
    DataLogRecord carry;
    const int32_t slot = 20;
    db.ReadSeconds(series, capacity, number, start, end, slot, &count, &out.done, &carry);
    EXPECT_EQ(db.SecondBufferSlot(), 20);
    out.samples.assign(db.SecondBuffer(), db.SecondBuffer() + count);
    return out;
  }
  static int HeldBetween(const Seconds& s, int32_t after, int32_t before) {
    int n = 0;
    for (const DataLogRecord& r : s.samples) n += r.time > after && r.time < before;
    return n;
  }

  platform::SimClock clock_;
  qztest::TempPanel panel_;
};

TEST_F(DataLogQueriesTest, ReadSecondsHoldsAValueOverAGapOnlyAfterAStatusZeroRecord) {
  auto db = Reader("gap");
  const int32_t t0 = At(10);
  // Series 0 and 1: records at t0, t0 + 1, t0 + 11, t0 + 12, t0 + 13; the record at t0 + 1 has status 0
  // in series 0 and status 1 in series 1.
  const Seconds held = Read(*db, 0, t0, t0 + 12);
  EXPECT_EQ(HeldBetween(held, t0 + 1, t0 + 11), 9);
  ASSERT_EQ(held.samples.size(), 12u);
  for (int32_t k = 0; k < 12; ++k) EXPECT_EQ(+held.samples[k].time, t0 + 1 + k);
  EXPECT_EQ(+held.samples[5].value, 1.0f);  // the value of t0 + 1, held
  EXPECT_EQ(+held.samples[10].value, 11.0f);
  EXPECT_EQ(held.done, 1);

  const Seconds stopped = Read(*db, 1, t0, t0 + 12);
  EXPECT_EQ(HeldBetween(stopped, t0 + 1, t0 + 11), 0);
  ASSERT_EQ(stopped.samples.size(), 3u);
  EXPECT_EQ(+stopped.samples[0].status, 1);

  // A gap that holds the end time is filled up to it in either case.
  for (int32_t series : {0, 1}) {
    SCOPED_TRACE(series);
    const Seconds end = Read(*db, series, t0, t0 + 5);
    ASSERT_EQ(end.samples.size(), 5u);
    EXPECT_EQ(+end.samples.back().time, t0 + 5);
    EXPECT_EQ(end.done, 1);
  }
  // A full buffer stops the fill.
  EXPECT_EQ(Read(*db, 0, t0, t0 + 12, 4).samples.size(), 4u);
  db->ReleaseSecondBuffer();
  EXPECT_EQ(db->SecondBuffer(), nullptr);
}

TEST_F(DataLogQueriesTest, FindRecordsStartsAtTheSlotOrTheChainsLastRecord) {
  auto db = Reader("queries");
  // Records: 0 s0 8:40, 1 s1 8:45, 2 s0 8:50, 3 s0 9:10, 4 s2 23:10, 5 s0 23:05, 6 s0 23:20, 7 s0 23:35,
  // 8 s2 23:40, 9 s0 23:50.
  struct Case {
    bool useIndex;
    int32_t series, slot, time;
    int32_t result, number;
    float value;  // of the record handed out
  } cases[] = {
      {true, 1, 17, At(8), 1, -1, 1},         // the only record of its series
      {true, 1, 17, At(9), 1, -1, 1},         // ... also when the time lies after it
      {false, 2, 46, At(23), 1, 2, 0},        // no index: record 0 of the file, its next
      {true, 0, 18, At(9), 1, 3, 3},          // a head with a previous record
      {true, 0, 17, At(8, 45), 1, 2, 2},      // walked from the head to 8:50
      {true, 0, 17, At(8, 30), 1, 2, 0},      // the series' first record: its next
      {true, 0, 47, At(23, 55), 1, 7, 9},     // beyond the chain: its last record, the number of the one before
      {true, 0, 20, At(10), 0, 99, 99},       // no head in the slot
      {true, 0, 48, At(10), 0, 99, 99},       // no such slot
      {true, 7, 17, At(10), 0, 99, 99},       // no such series
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.series << " slot " << c.slot << " use index " << c.useIndex);
    int32_t number = 99;
    DataLogRecord record;
    record.value = 99;
    EXPECT_EQ(db->FindRecords(c.useIndex, c.series, c.slot, c.time, &number, &record), c.result);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(+record.value, c.value);
  }
}

TEST_F(DataLogQueriesTest, SlotStepsAndTheDaysTimeRange) {
  auto db = Reader("queries");
  int32_t first = 0, last = 0;
  ASSERT_TRUE(db->GetTimeRange(&first, &last));
  EXPECT_EQ(first, At(8, 40));
  EXPECT_EQ(last, At(23, 50));

  struct Step {
    bool after;
    int32_t series, slot;
    bool step;
    bool found;
    int32_t outSlot, outTime;
  } steps[] = {
      {true, 0, 46, true, true, 47, At(23, 35)},  // from 46 with the step: slot 47 only
      {true, 2, 46, true, false, 0, 0},           // ... whose head is series 2's last record
      {true, 2, 46, false, true, 46, At(23, 10)},
      {true, 0, 18, true, true, 46, At(23, 5)},   // over the empty slots
      {true, 0, 47, false, false, 0, 0},          // slot 47 has no slot after it
      {false, 0, 47, true, true, 46, At(23, 5)},
      {false, 0, 17, true, false, 0, 0},          // down to slot 0: none
      {false, 0, 48, false, true, 47, At(23, 35)},
      {false, 1, 18, false, false, 0, 0},         // series 1's only head is its last record
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << (s.after ? "after " : "before ") << s.series << " slot " << s.slot);
    int32_t slot = 0, time = 0;
    const bool found = s.after ? db->FindSlotAfter(s.series, s.slot, s.step, &slot, &time)
                               : db->FindSlotBefore(s.series, s.slot, s.step, &slot, &time);
    EXPECT_EQ(found, s.found);
    if (found) {
      EXPECT_EQ(slot, s.outSlot);
      EXPECT_EQ(time, s.outTime);
    }
  }

  int32_t end = 0;
  ASSERT_TRUE(db->GetSlotEnd(17, &end));  // up to the record before slot 18's head
  EXPECT_EQ(end, At(8, 50));
  ASSERT_TRUE(db->GetSlotEnd(47, &end));
  EXPECT_EQ(end, At(23, 50) - 1);
  EXPECT_FALSE(db->GetSlotEnd(20, &end));
  EXPECT_TRUE(db->GetSlotEndIfBefore(17, At(9), &end));
  EXPECT_FALSE(db->GetSlotEndIfBefore(17, At(8, 40), &end));
  EXPECT_TRUE(db->SlotHasData(46));
  EXPECT_FALSE(db->SlotHasData(45));

  int32_t start = At(8, 30), slot = 17;
  EXPECT_TRUE(db->AlignStart(&start, &slot, 3600));  // ten minutes before the head of a one-hour window
  EXPECT_EQ(start, At(8, 30));
  start = At(7, 0);
  EXPECT_FALSE(db->AlignStart(&start, &slot, 600));  // the head lies beyond the window: a slot lower
  EXPECT_EQ(slot, 16);

  // A new day: its count is -1 until the first record.
  auto fresh = Reader("new-day");
  EXPECT_FALSE(fresh->GetTimeRange(&first, &last));
  int32_t number = 5;
  DataLogRecord record;
  EXPECT_EQ(fresh->FindRecords(true, 0, 17, At(9), &number, &record), 0);
  EXPECT_EQ(number, 0);
  // A day without files.
  EXPECT_FALSE(db->OpenDayFiles(1));
  EXPECT_FALSE(db->ReadRecord(0, &record));
}

TEST_F(DataLogQueriesTest, AChainThatTurnsBackEndsEveryWalkWithAnError) {
  auto db = Reader("cycle");  // series 0: records 0 .. 3, and record 3 links back to 0
  int32_t number = 0;
  DataLogRecord record;
  EXPECT_EQ(db->FindRecords(true, 0, 17, At(23), &number, &record), 0);
  EXPECT_NE(db->LastError().find("a cycle"), std::string::npos) << db->LastError();

  std::string error;
  int visited = 0;
  EXPECT_FALSE(db->WalkSeries(0, [&](int32_t, const DataLogRecord&) { return ++visited < 1000; }, &error));
  EXPECT_EQ(visited, 5);
  EXPECT_NE(error.find("16121900.DAT: series 0: the chain holds more records than the file's 5 (a cycle)"),
            std::string::npos)
      << error;
  int32_t count = 0, done = 0;
  db->ReadSeconds(0, 100000, 1, At(8), At(23), 17, &count, &done, &record);
  EXPECT_LE(count, 100000);
  int32_t end = 0;
  EXPECT_FALSE(db->GetSlotEnd(17, &end));

  // A sound series of the same day is walked whole.
  std::vector<int32_t> numbers;
  EXPECT_TRUE(db->WalkSeries(1, [&](int32_t n, const DataLogRecord&) { return numbers.push_back(n), true; }, &error));
  EXPECT_EQ(numbers, std::vector<int32_t>{4});
}

TEST_F(DataLogQueriesTest, ReadersReadOnlyWholeRecordsAndLeaveADamagedDayAlone) {
  auto db = Reader("queries");
  const fs::path data = panel_.root() / "queries" / "16121900.DAT";
  const fs::path index = panel_.root() / "queries" / "16121900.DAX";
  // A record half appended behind the last one: the range ends at the last whole record.
  std::ofstream(data, std::ios::binary | std::ios::app) << std::string(7, '\x7f');
  int32_t first = 0, last = 0;
  ASSERT_TRUE(db->GetTimeRange(&first, &last));
  EXPECT_EQ(last, At(23, 50));
  DataLogRecord record;
  record.value = 42;
  EXPECT_FALSE(db->ReadRecord(10, &record));
  EXPECT_EQ(+record.value, 42.0f);  // left as it was

  // Another version word: no day for a reader, and the file keeps its bytes for the writer to judge.
  const uintmax_t size = fs::file_size(index);
  {
    std::fstream out(index, std::ios::binary | std::ios::in | std::ios::out);
    out.write("\x63\x00", 2);
  }
  EXPECT_FALSE(db->OpenDayFiles(0));
  EXPECT_EQ(fs::file_size(index), size);
  EXPECT_FALSE(db->ReadRecord(0, &record));
}

}  // namespace
}  // namespace hmi
