// The read side of the data log: one day's files opened for reading and the queries of the trends and the
// export.
//
// Nothing read is trusted: a record must lie wholly within the data file as it is when the query starts
// (the writer may be appending), every walk along a chain is bounded by the number of records in the file
// (a cycle ends it with LastError set), and slot numbers and series are checked before they index a block.
#include <algorithm>
#include <string>

#include "hmi/datalog/data_log_database.h"
#include "platform/text/utf.h"

namespace hmi {

namespace {

// Opens an existing day file for reading; a file of another version holds no day for a reader (the
// writer, which owns the file, empties it when it opens it).
bool OpenDayFileForReading(CBinaryFile& file, const std::u16string& path) {
  if (path.empty() || !file.Open(path, true)) return false;
  if (file.IsEmpty()) return true;
  uint16_t version = 0;
  if (file.ReadAt(&version, 2, 0) && version == kDataLogVersion) return true;
  file.Close();
  return false;
}

}  // namespace

bool CDataLogDatabase::OpenReadDay(int32_t days, bool ahead) {
  readIndex_->Close();
  readData_->Close();
  if (!OpenDayFileForReading(*readIndex_, GetDayFileName(days, u"DAX", ahead))) return false;
  if (OpenDayFileForReading(*readData_, GetDayFileName(days, u"DAT", ahead))) return true;
  readIndex_->Close();
  return false;
}

bool CDataLogDatabase::OpenDayFiles(int32_t daysBack) { return OpenReadDay(daysBack, false); }
bool CDataLogDatabase::OpenDayFilesAhead(int32_t daysAhead) { return OpenReadDay(daysAhead, true); }

bool CDataLogDatabase::ReadLength(uint32_t* length) {
  *length = 0;
  // Every query starts from the file as it is now: what an earlier one read ahead is dropped.
  ahead_.clear();
  return readData_->IsOpen() && readData_->GetLength(length);
}

bool CDataLogDatabase::ReadAhead(int32_t n, DataLogRecord* record, uint32_t length) {
  if (n < 0 || RecordOffset(n) + kDataLogRecordSize > int64_t{length}) return false;
  if (n < aheadFirst_ || n - aheadFirst_ >= static_cast<int32_t>(ahead_.size())) {
    const int32_t records = std::min(kReadAheadRecords, WholeRecords(length) - n);
    ahead_.resize(static_cast<size_t>(records));
    aheadFirst_ = n;
    if (!readData_->ReadAt(ahead_.data(), static_cast<uint32_t>(records) * kDataLogRecordSize, RecordOffset(n))) {
      ahead_.clear();
      return false;
    }
  }
  *record = ahead_[static_cast<size_t>(n - aheadFirst_)];
  return true;
}

bool CDataLogDatabase::ReadAt(int32_t n, DataLogRecord* record, uint32_t length) {
  if (n < 0 || RecordOffset(n) + kDataLogRecordSize > int64_t{length}) return false;
  DataLogRecord read;
  if (!readData_->ReadAt(&read, kDataLogRecordSize, RecordOffset(n))) return false;
  *record = read;
  return true;
}

int32_t CDataLogDatabase::RecordCount() {
  int32_t count = 0;
  if (!readData_->IsOpen() || !readData_->ReadAt(&count, 4, 2)) return 0;
  return std::max(count, 0);
}

bool CDataLogDatabase::ReadRecord(int32_t n, DataLogRecord* record) {
  uint32_t length = 0;
  return ReadLength(&length) && ReadAt(n, record, length);
}

bool CDataLogDatabase::ReadSeriesRecord(int32_t series, int32_t n, DataLogRecord* record) {
  DataLogIndexBlock block;
  ReadIndexBlock(series, &block);  // read first, as the trends expect; not used
  return ReadRecord(n, record);
}

bool CDataLogDatabase::ReadIndexBlock(int32_t series, DataLogIndexBlock* block) {
  if (series < 0 || series >= kDataLogMaxSeries || !readIndex_->IsOpen()) return false;
  uint16_t count = 0;
  if (!readIndex_->ReadAt(&count, 2, 2) || series >= count) return false;
  DataLogIndexBlock read;
  if (!readIndex_->ReadAt(&read, kDataLogBlockSize, BlockOffset(series))) return false;
  *block = read;
  return true;
}

bool CDataLogDatabase::GetTimeRange(int32_t* first, int32_t* last) {
  uint32_t length = 0;
  const int32_t count = RecordCount();
  if (count <= 0 || !ReadLength(&length) || length == 0) return false;
  // The physically last whole record: a record being appended is not read half-written.
  const int32_t whole = WholeRecords(length);
  DataLogRecord a, b;
  if (whole <= 0 || !ReadAt(0, &a, length) || !ReadAt(whole - 1, &b, length)) return false;
  *first = a.time;
  *last = b.time;
  return true;
}

// The start record of a series for a slot: from the slot's head, the chain is walked to the first record at
// or after `time`. That record's own number when it has a previous record; for the series' first record the
// number of the next one (with status 0), or of the one after the next when that is the chain's last (a
// series stopped at its first record); -1 for a series' only record. A walk that meets the chain's end gives
// the last record with the number of the one before it.
int32_t CDataLogDatabase::FindRecords(bool useIndex, int32_t series, int32_t slot, int32_t time, int32_t* number,
                                      DataLogRecord* record) {
  lastError_.clear();
  const int32_t count = RecordCount();
  uint32_t length = 0;
  if (count <= 0 || !ReadLength(&length) || length == 0) {
    *number = 0;
    return 0;
  }
  if (!useIndex) {
    // Record 0 of the file, whatever the series.
    if (ReadAt(0, record, length)) *number = record->next;
    return 1;
  }
  DataLogIndexBlock block;
  if (slot < 0 || slot >= kDataLogSlots || !ReadIndexBlock(series, &block) || block.slots[slot] < 0) return 0;
  int32_t rn = block.slots[slot];
  DataLogRecord r;
  if (!ReadAt(rn, &r, length)) return 0;
  if (r.series != series) return 1;
  // At most one step per record of the file: a longer chain has a cycle.
  for (int32_t steps = 0;; ++steps) {
    if (r.time >= time) {
      if (r.previous >= 0) {
        *number = rn;
        *record = r;
      } else if (r.next >= 0) {
        if (r.status == 0) {
          *number = r.next;
          *record = r;
        } else {
          // The series was stopped at its first record: the start is the one after the next when that
          // is the chain's last.
          DataLogRecord s2, s3;
          if (ReadAt(r.next, &s2, length) && ReadAt(s2.next, &s3, length) && s3.next < 0) {
            *number = s2.next;
            *record = s2;
          } else {
            *record = r;
          }
        }
      } else {
        *number = -1;
        *record = r;
      }
      return 1;
    }
    if (steps >= WholeRecords(length)) {
      lastError_ = "series " + std::to_string(series) + ": the chain from record " +
                   std::to_string(block.slots[slot]) + " is longer than the day file's " + std::to_string(count) +
                   " records (a cycle)";
      return 0;
    }
    DataLogRecord next;
    if (r.next < 0 || !ReadAhead(r.next, &next, length)) break;
    if (next.series != series) {
      lastError_ = "series " + std::to_string(series) + ": record " + std::to_string(rn) + " links to record " +
                   std::to_string(r.next) + " of series " + std::to_string(next.series);
      return 0;
    }
    rn = r.next;
    r = next;
    if (r.next < 0) break;
  }
  // Left the walk without a record at or after the time: the chain's last record.
  if (r.next < 0) {
    *number = r.previous;
    *record = r;
  }
  return 1;
}

void CDataLogDatabase::ReleaseSecondBuffer() {
  seconds_.reset();
  secondsSlot_ = -1;
}

// One sample per second from record `startRecord`: the record before it is held over the lead-in from the
// start time; every record within [start, end] is a sample and the value held after it (the last one stored
// in a second wins); the seconds of a gap repeat the held record only when its status is 0 (a nonzero status
// ends the logging of the series), except that a gap holding the end time is filled up to it. The chain's
// last record is not shown: the rest of the window holds the value before it. The walk takes at most one
// step per record between the slot's head and the series' last record.
void CDataLogDatabase::ReadSeconds(int32_t series, int32_t capacity, int32_t startRecord, const int32_t& startTime,
                                   int32_t endTime, const int32_t& slot, int32_t* count, int32_t* done,
                                   DataLogRecord* carry) {
  lastError_.clear();
  ReleaseSecondBuffer();
  *count = 0;
  *done = 0;
  if (capacity <= 0) return;
  seconds_ = std::make_unique<DataLogRecord[]>(static_cast<size_t>(capacity));
  secondsSlot_ = slot;
  DataLogRecord* out = seconds_.get();
  int32_t k = 0;
  const int32_t T = startTime, E = endTime;

  DataLogIndexBlock block;
  uint32_t length = 0;
  if (slot < 0 || slot >= kDataLogSlots || !ReadIndexBlock(series, &block) || block.slots[slot] < 0 ||
      !ReadLength(&length))
    return;
  DataLogRecord o, h;
  if (!ReadAt(startRecord, &o, length)) return;
  if (o.previous < 0 || !ReadAt(o.previous, &h, length)) h = o;

  // Copies of `hold` for the seconds from..to (inclusive), while the buffer has room; false when full.
  const auto fill = [&](const DataLogRecord& hold, int64_t from, int64_t to) {
    for (int64_t t = from; t <= to; ++t) {
      if (k == capacity) {
        *carry = hold;
        return false;
      }
      out[k] = hold;
      out[k].time = static_cast<int32_t>(t);
      ++k;
    }
    return true;
  };

  if (o.next < 0) {
    // The chain's last record: its hold value from the start time up to the second before the end.
    h.time = T;
    *carry = o;
    if (fill(h, T, int64_t{E} - 1)) *done = 1;
    *count = k;
    return;
  }
  if ((E < o.time && E < h.time) || block.slots[slot] == block.last) return;

  if (T < o.time && h.previous >= 0 && !fill(h, T, std::min<int64_t>(int64_t{o.time} - 1, E))) {
    *count = k;
    return;
  }
  int64_t bound = int64_t{block.last} - block.slots[slot] + 1;
  bound = std::min<int64_t>(bound, WholeRecords(length));
  bool held = false;  // h stands for a second already in the buffer
  for (int64_t step = 0; step < bound; ++step) {
    if (o.time > E) break;
    if (o.time >= T) {
      if (held && o.time == h.time) {
        h = o;  // the last value stored in a second is the one held after it
      } else {
        if (k == capacity) {
          *carry = o;
          break;
        }
        out[k++] = o;
        h = o;
        held = true;
        if (o.time == E) {
          *done = 1;
          *carry = o;
          break;
        }
      }
    }
    DataLogRecord next;
    if (!ReadAhead(o.next, &next, length) || next.series != series) break;
    if (next.next < 0) {
      // The chain's last record is not shown: the rest is held from h.
      if (fill(h, int64_t{h.time} + 1, E)) {
        *done = 1;
        *carry = h;
      }
      break;
    }
    const int32_t f = h.time, g = next.time;
    if (held && f < E && E < g) {
      if (fill(h, int64_t{f} + 1, E)) {
        *done = 1;
        *carry = h;
      }
      break;
    }
    if (held && g <= E && h.status == 0 && !fill(h, int64_t{f} + 1, int64_t{g} - 1)) break;
    o = next;
    if (step + 1 == bound && o.next >= 0)
      lastError_ = "series " + std::to_string(series) + ": the chain is longer than its records (a cycle)";
  }
  *count = k;
}

bool CDataLogDatabase::FindSlotBefore(int32_t series, int32_t slot, bool stepBack, int32_t* outSlot, int32_t* outTime) {
  if (slot < 1 || slot > kDataLogSlots) return false;
  DataLogIndexBlock block;
  if (!ReadIndexBlock(series, &block)) return false;
  int32_t s = std::min(stepBack ? slot - 1 : slot, kDataLogSlots - 1);
  while (s >= 0 && block.slots[s] < 0) --s;
  if (s < 0) return false;
  DataLogRecord head;
  if (!ReadRecord(block.slots[s], &head) || block.slots[s] >= block.last) return false;
  *outSlot = s;
  *outTime = head.time;
  return true;
}

bool CDataLogDatabase::FindSlotAfter(int32_t series, int32_t slot, bool step, int32_t* outSlot, int32_t* outTime) {
  if (slot < 0 || slot >= kDataLogSlots - 1) return false;
  DataLogIndexBlock block;
  if (!ReadIndexBlock(series, &block)) return false;
  int32_t s = step ? slot + 1 : slot;
  while (s < kDataLogSlots && (block.slots[s] < 0 || block.slots[s] == block.last)) ++s;
  if (s >= kDataLogSlots) return false;
  DataLogRecord head;
  if (!ReadRecord(block.slots[s], &head)) return false;
  *outSlot = s;
  *outTime = head.time;
  return true;
}

bool CDataLogDatabase::SlotEndWalk(int32_t slot, const DataLogIndexBlock& reference, int32_t* time) {
  uint32_t length = 0;
  if (!ReadLength(&length)) return false;
  const int32_t records = WholeRecords(length);
  const int32_t nextHead = slot < kDataLogSlots - 1 ? reference.slots[slot + 1] : -1;
  DataLogRecord r;
  if (!ReadAt(reference.slots[slot], &r, length)) return false;
  for (int32_t steps = 0; r.next >= 0 && !(nextHead >= 0 && r.next == nextHead); ++steps) {
    if (steps >= records) {
      lastError_ = "series 0: the chain from slot " + std::to_string(slot) + " is longer than its records (a cycle)";
      return false;
    }
    DataLogRecord next;
    if (!ReadAhead(r.next, &next, length)) break;
    r = next;
  }
  *time = slot == kDataLogSlots - 1 ? r.time - 1 : r.time;
  return true;
}

bool CDataLogDatabase::GetSlotEnd(int32_t slot, int32_t* time) {
  DataLogIndexBlock reference;
  if (slot < 0 || slot >= kDataLogSlots || !ReadIndexBlock(0, &reference) || reference.slots[slot] < 0) return false;
  return SlotEndWalk(slot, reference, time);
}

bool CDataLogDatabase::GetSlotEndIfBefore(int32_t slot, int32_t time, int32_t* outTime) {
  DataLogIndexBlock reference;
  DataLogRecord head;
  if (slot < 0 || slot >= kDataLogSlots || !ReadIndexBlock(0, &reference) || reference.slots[slot] < 0 ||
      !ReadRecord(reference.slots[slot], &head) || head.time >= time)
    return false;
  return SlotEndWalk(slot, reference, outTime);
}

bool CDataLogDatabase::SlotHasData(int32_t slot) {
  DataLogIndexBlock reference;
  return slot >= 0 && slot < kDataLogSlots && ReadIndexBlock(0, &reference) && reference.slots[slot] >= 0;
}

bool CDataLogDatabase::AlignStart(int32_t* time, int32_t* slot, int32_t span) {
  DataLogIndexBlock reference;
  DataLogRecord head;
  if (*slot < 0 || *slot >= kDataLogSlots || !ReadIndexBlock(0, &reference) || reference.slots[*slot] < 0 ||
      !ReadRecord(reference.slots[*slot], &head))
    return false;
  const int64_t b = head.time, t = *time, d = b - t;
  if ((t >= b || d < int64_t{span} - 1) && reference.slots[*slot] < reference.last) {
    if (*slot == 0 && t < b && int64_t{span} - 1 >= d) *time = head.time;
    return true;
  }
  if (t < b && d >= int64_t{span} - 1 && *slot > 0) --*slot;
  return false;
}

bool CDataLogDatabase::WalkSeries(int32_t series,
                                  const std::function<bool(int32_t number, const DataLogRecord& record)>& visit,
                                  std::string* error) {
  const auto fail = [&](const std::string& what) {
    lastError_ = platform::toUtf8(readData_->Name()) + ": series " + std::to_string(series) + ": " + what;
    if (error) *error = lastError_;
    return false;
  };
  DataLogIndexBlock block;
  uint32_t length = 0;
  if (!ReadLength(&length)) return fail("the day's data file is not open");
  if (!ReadIndexBlock(series, &block) || block.first < 0) return true;  // no data in the day
  const int32_t records = WholeRecords(length);
  int32_t n = block.first;
  for (int32_t visited = 0; n >= 0; ++visited) {
    if (visited >= records) return fail("the chain holds more records than the file's " + std::to_string(records) + " (a cycle)");
    DataLogRecord r;
    if (!ReadAhead(n, &r, length)) return fail("record " + std::to_string(n) + " lies beyond the file");
    if (r.series != series)
      return fail("record " + std::to_string(n) + " belongs to series " + std::to_string(r.series));
    if (!visit(n, r)) return true;
    n = r.next;
  }
  return true;
}

}  // namespace hmi
