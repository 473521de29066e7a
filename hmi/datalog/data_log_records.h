// The records of the data log's day files and the data-log time.
//
// A day's data file (".DAT", little-endian): u16 version 100, i32 record count (-1 in a new file until the
// first append), then fixed 20-byte records in append order, record k at 6 + 20k. The records of one series
// (one logged tag) form a doubly linked chain in append order.
//
// A day's index file (".DAX"): u16 version 100, u16 number of blocks, then one 200-byte block per series,
// the block of series s at 4 + 200s: the first and the last record of the series' chain and, for each of
// the 48 half-hour slots of the day, the first record of the series appended while that slot was current
// (-1: none).
//
// Data-log time: seconds since 1970-01-01 00:00 UTC, minus 60 x the standard bias in minutes (UTC = local
// standard time + bias), plus 18000. Daylight saving is not applied to it. The half-hour slot of a moment is
// local hour x 2 + local minute / 30, from the local calendar time.
#pragma once

#include <cstdint>
#include <cstring>

namespace hmi {

inline constexpr uint16_t kDataLogVersion = 100;
inline constexpr int32_t kDataHeaderSize = 6;
inline constexpr int32_t kIndexHeaderSize = 4;
inline constexpr int32_t kDataLogRecordSize = 20;
inline constexpr int32_t kDataLogBlockSize = 200;
inline constexpr int32_t kDataLogSlots = 48;
// Series indexes are 16 bits wide in the records and the catalogue: 0 .. 32767.
inline constexpr int32_t kDataLogMaxSeries = 32768;
// The offset added to every stored time.
inline constexpr int32_t kStoredTimeOffset = 18000;

#pragma pack(push, 1)
struct DataLogRecord {
  int16_t series = 0;
  int32_t time = 0;  // data-log time
  float value = 0;
  int16_t status = 0;  // 0 a normal sample; nonzero: the logging of the series stops here
  int32_t previous = -1;
  int32_t next = -1;
};
#pragma pack(pop)
static_assert(sizeof(DataLogRecord) == kDataLogRecordSize, "a data-log record is 20 bytes on file");

struct DataLogIndexBlock {
  int32_t first = -1;
  int32_t last = -1;
  int32_t slots[kDataLogSlots];
  DataLogIndexBlock() { std::memset(slots, 0xFF, sizeof slots); }
};
static_assert(sizeof(DataLogIndexBlock) == kDataLogBlockSize, "an index block is 200 bytes on file");

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are copied to and from the files as they lie in memory");

// Where record n lies in a data file, and the block of a series in an index file.
inline constexpr int64_t RecordOffset(int64_t n) { return kDataHeaderSize + kDataLogRecordSize * n; }
inline constexpr int64_t BlockOffset(int64_t series) { return kIndexHeaderSize + kDataLogBlockSize * series; }
// The whole records a data file of `length` bytes holds (the count field may lag one record behind a
// writer that is appending).
inline constexpr int32_t WholeRecords(uint32_t length) {
  return length < kDataHeaderSize ? 0 : static_cast<int32_t>((length - kDataHeaderSize) / kDataLogRecordSize);
}

// UTC seconds of now (the clock in force), rounded toward the past.
int64_t UtcSecondsNow();
// The standard bias of the time zone of the clock in force, in minutes (UTC = local standard time + bias).
int32_t StandardBiasMinutes();
// The data-log time of UTC seconds with the given standard bias.
int32_t StoredTimeFromUtc(int64_t utcSeconds, int32_t biasMinutes);
// UTC seconds of a data-log time with the given standard bias.
int64_t UtcFromStoredTime(int32_t storedTime, int32_t biasMinutes);
// The data-log time of now (the clock in force).
int32_t StoredTimeNow();
// The half-hour slot (0..47) of a UTC instant in the local calendar of the clock in force.
int32_t SlotOfUtc(int64_t utcSeconds);
// The half-hour slot of a data-log time (through UTC, with the zone of the clock in force).
int32_t SlotOfStoredTime(int32_t storedTime);
// A logged value: clamped to the single-precision range, then rounded to single precision.
float DataLogValue(double value);

}  // namespace hmi
