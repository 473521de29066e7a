/*
 * Shows past values in a trend window, either as pages that can be stepped through or as a replay
 * of one second per step. Data source 4 gets its values from the host's retrieved file and counts
 * in local seconds; data source 3 reads the data log's day files through reader_ and counts in
 * stored times. A range is chosen first, which sets position_, the slots and the page number; then
 * LoadDataLogPage fills the page, or StartReplay prepares the pens for ReplayStep. Samples go into
 * the shared entry_, which also keeps the position and range from which RestorePlaybackState
 * resumes.
 */
#include "hmi/trends/historical_playback.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "hmi/datalog/data_log_database.h"
#include "hmi/expressions/expr_language.h"
#include "hmi/tags/tag.h"
#include "hmi/trends/trend_data_store.h"
#include "platform/fs/file.h"
#include "platform/time/calendar.h"
#include "platform/time/clock.h"

namespace hmi {

namespace {

constexpr int64_t kPlaybackSecondsPerDay = 86400;
constexpr int64_t kPlaybackNsPerSecond = 1000000000;
// How far back a step looks for an older day when the data log keeps every day.
constexpr int32_t kDaysSearchedWithoutRetention = 366;
// NaN stands for a second without a value, so a gap cannot be mistaken for a logged 0.
constexpr double kPlaybackGap = std::numeric_limits<double>::quiet_NaN();

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t PlaybackDaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year. For 2016-12-19: era 5, year of era 16, day of year 293, day of era 6137, and
  // 5 * 146097 + 6137 - 719468 gives 17154.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

platform::SystemTime LocalCalendarOfUtc(int64_t utcSeconds) {
  const platform::SystemTime utc = platform::unixNsToSystemTime(utcSeconds * kPlaybackNsPerSecond);
  const std::optional<platform::SystemTime> local = platform::utcToLocal(utc);
  // Where the conversion fails the UTC calendar is used, so callers get a moment in either case.
  return local ? *local : utc;
}

// The local calendar moment that a data-log time stands for.
platform::SystemTime LocalCalendarOfStored(int32_t storedTime) {
  return LocalCalendarOfUtc(UtcFromStoredTime(storedTime, StandardBiasMinutes()));
}

// The data-log time of a local date and time of day; false when the date is not a date.
bool StoredTimeOfLocal(const HistoricalQuery& date, int32_t secondsOfDay, int32_t* stored) {
  // The local time is counted as if it were UTC just to obtain its calendar fields; the real zone
  // conversion follows in localToUtc. Noon of 2016-12-19 is 17154 * 86400 + 43200 = 1482148800
  // here.
  const int64_t local = PlaybackDaysFromCivil(date.year, date.month, date.day) * kPlaybackSecondsPerDay + secondsOfDay;
  const platform::SystemTime asCalendar = platform::unixNsToSystemTime(local * kPlaybackNsPerSecond);
  const std::optional<platform::SystemTime> utc = platform::localToUtc(asCalendar);
  if (!utc) return false;
  const std::optional<uint64_t> fileTime = platform::systemTimeToFileTime(*utc);
  if (!fileTime) return false;
  *stored = StoredTimeFromUtc(platform::fileTimeToTimeT(*fileTime), StandardBiasMinutes());
  return true;
}

int64_t DaysOf(const platform::SystemTime& t) { return PlaybackDaysFromCivil(t.year, t.month, t.day); }

// The number of distinct tags an expression reads.
size_t TagsRead(const CExpression& expression) {
  // A set, so that an expression naming the same tag twice counts it once; an expression without
  // tokens gives 0.
  std::set<int32_t> tags;
  const ExprToken* tokens = expression.GetTokens();
  for (int32_t i = 0; tokens != nullptr && i < expression.GetTokenCount(); ++i) {
    if (tokens[i].tokenClass == kExprTokenTag) tags.insert(tokens[i].value.First());
  }
  return tags.size();
}

}  // namespace

// The result is a local clock reading counted in seconds, not a UTC moment: with an offset of 60
// minutes it lies 3600 above the input. It must be turned into a calendar by
// CalendarOfLocalSeconds, which applies no zone again.
int64_t LocalSecondsOfUtc(int64_t utcSeconds) {
  return utcSeconds + int64_t(platform::clock().utcOffsetMinutes(utcSeconds * kPlaybackNsPerSecond)) * 60;
}

int64_t LocalSecondsOfStored(int32_t storedTime) {
  return LocalSecondsOfUtc(UtcFromStoredTime(storedTime, StandardBiasMinutes()));
}

platform::SystemTime CalendarOfLocalSeconds(int64_t localSeconds) {
  return platform::unixNsToSystemTime(localSeconds * kPlaybackNsPerSecond);
}

// ---------------------------------------------------------------------------------------------------
// The host's historian defaults: a window without the historian

int32_t IHistoricalPlaybackHost::RetrieveHistorian(int64_t, int64_t) { return kPlaybackErrorHistorianFile; }
bool IHistoricalPlaybackHost::LoadHistorianPage(int32_t, int32_t, int32_t, int32_t) { return false; }
int32_t IHistoricalPlaybackHost::HistorianNameCount() const { return 0; }
bool IHistoricalPlaybackHost::IsRetrievedTag(std::u16string_view) const { return false; }
// False reads as the end of the file, so a replay over this default ends at its first step if a
// pen takes part.
bool IHistoricalPlaybackHost::ReadHistorianRecord(int32_t*, float*) { return false; }
void IHistoricalPlaybackHost::TakeHistorianFile(intptr_t) {}

// ---------------------------------------------------------------------------------------------------

CHistoricalPlayback::CHistoricalPlayback(IHistoricalPlaybackHost& host, CHistoricalTrendDataStore& store,
                                         HistoricalTrendDataEntry& entry, CTagDatabase* tags)
    : host_(host), store_(store), entry_(entry), tags_(tags) {}

CHistoricalPlayback::~CHistoricalPlayback() = default;

int32_t CHistoricalPlayback::GetHalfHourSlot(int32_t storedTime) { return SlotOfStoredTime(storedTime); }

int64_t CHistoricalPlayback::ReplayDisplayTime() const {
  // With data source 4 the step time is already in local seconds; converting it would apply the
  // zone offset twice.
  if (dataSource_ == 4) return stepTime_;
  return LocalSecondsOfStored(static_cast<int32_t>(stepTime_));
}

// Records the error and returns 0, so that int32_t callers can return it directly and bool callers
// turn it into false with "!= 0". A cancelled dialog is recorded but not shown.
int32_t CHistoricalPlayback::Fail(int32_t error) {
  error_ = error;
  if (error != kPlaybackErrorCancelled) host_.ShowError(error);
  return 0;
}

// The number of samples on a page, which is also the distance of one step; a negative buffer size
// counts as 0.
int32_t CHistoricalPlayback::Capacity() const { return std::max(entry_.bufferSize, 0); }

// The one tag a pen shows, or null when the pen has no samples or pixel buffer, or when its
// expression shows something other than a tag's value. Callers that go through TakingPart may use
// the result unchecked, because TakesPart has already turned the null pens away.
CTag* CHistoricalPlayback::PenTag(size_t pen) const {
  if (pen >= entry_.pens.size()) return nullptr;
  const TrendDataPen& p = *entry_.pens[pen];
  if (!p.HasSamples() || !host_.HasPixelBuffer(pen)) return nullptr;
  if (p.expression.GetCachedSubField() != kFieldValue) return nullptr;
  return p.expression.GetCachedTag();
}

bool CHistoricalPlayback::TakesPart(size_t pen) const {
  CTag* tag = PenTag(pen);
  if (tag == nullptr) return false;
  if (dataSource_ == 4) return host_.IsRetrievedTag(tag->GetName());
  return tag->GetLogIndex() >= 0;
}

// The indices come in ascending pen order. ReplayHistorianStep relies on a steady order, as it
// matches the records it reads to the pens by sequence alone.
std::vector<size_t> CHistoricalPlayback::TakingPart() const {
  std::vector<size_t> pens;
  for (size_t p = 0; p < entry_.pens.size(); ++p) {
    if (TakesPart(p)) pens.push_back(p);
  }
  return pens;
}

// Counts calendar days, not spans of 24 hours: at noon a record of 23:59 the evening before gives
// 1. A time after today gives a negative number, which OpenDay takes as days ahead.
int32_t CHistoricalPlayback::DaysBackOf(int64_t storedTime) const {
  const int64_t today = DaysOf(platform::localNow());
  return static_cast<int32_t>(today - DaysOf(LocalCalendarOfStored(static_cast<int32_t>(storedTime))));
}

bool CHistoricalPlayback::OpenDay(int32_t daysBack) {
  if (reader_ == nullptr) return false;
  const bool opened = daysBack >= 0 ? reader_->OpenDayFiles(daysBack) : reader_->OpenDayFilesAhead(-daysBack);
  // The offset changes on success alone, so after a failure dayOffset_ still names the last day
  // that was opened.
  if (opened) {
    dayOffset_ = daysBack;
    isToday_ = daysBack == 0;
  }
  return opened;
}

bool CHistoricalPlayback::LoadDayRange() {
  int32_t first = 0, last = 0;
  // dayFirst_ and dayLast_ change together or not at all; a failed read leaves the earlier range
  // in place.
  if (reader_ == nullptr || !reader_->GetTimeRange(&first, &last)) return false;
  dayFirst_ = first;
  dayLast_ = last;
  return true;
}

void CHistoricalPlayback::DropLabels() {
  for (std::u16string& label : entry_.labels) label.clear();
}

// Copies the range and position into the entry, where RestorePlaybackState finds them. With loaded
// false the mode mark stays as it was: 1 for pages, or the 2 that StartReplay sets.
void CHistoricalPlayback::SaveRecord(bool loaded) {
  entry_.dataSource = dataSource_;
  if (loaded) entry_.playback.loaded = 1;
  entry_.startTime = rangeStart_;
  entry_.endTime = rangeEnd_;
  entry_.playback.currentPosition = position_;
  entry_.playback.endPosition = rangeEnd_;
  entry_.playback.pageIndex = pageIndex_;
}

// ---------------------------------------------------------------------------------------------------
// Choosing the range

void CHistoricalPlayback::TakeRange(int64_t start, int64_t end) {
  // A new range begins at its first page, with no steps taken yet.
  rangeStart_ = position_ = previousPosition_ = start;
  rangeEnd_ = end;
  pageIndex_ = 0;
  steppedBack_ = steppedForward_ = false;
  // Half-hour slots belong to the data log's index, so data source 4 needs none of what follows.
  if (dataSource_ == 4) return;
  startSlot_ = readerSlot_ = GetHalfHourSlot(static_cast<int32_t>(start));
  endSlot_ = GetHalfHourSlot(static_cast<int32_t>(end));
  DropLabels();
}

void CHistoricalPlayback::LoadNewestData() {
  const platform::SystemTime today = platform::localNow();
  query_ = HistoricalQuery{};
  query_.year = today.year;
  query_.month = today.month;
  query_.day = today.day;
  query_.dayOfWeek = today.dayOfWeek;
  query_.hour = today.hour;
  error_ = 0;
  int64_t end = 0;
  if (dataSource_ == 4) {
    end = store_.Clock().LocalSeconds();
  } else {
    // Anything but the historian falls back to the data log, so a window that has no source yet
    // gets 3 here.
    dataSource_ = 3;
    if (reader_ == nullptr) {
      Fail(kPlaybackErrorNoReader);
      return;
    }
    if (!OpenDay(0)) {
      Fail(kPlaybackErrorDayNotOpened);
      return;
    }
    if (!LoadDayRange()) {
      Fail(kPlaybackErrorReadFailed);
      return;
    }
    // The newest record of today, not the present time, ends the range, so a log that stopped
    // hours ago still shows its last values.
    end = dayLast_;
  }
  // The range reaches back from the end by the capacity and one second more: with a capacity of
  // 600 and an end at 10000 it starts at 9399.
  const int64_t start = end - Capacity() - 1;
  if (start >= end) {
    Fail(kPlaybackErrorEmptyRange);
    return;
  }
  TakeRange(start, end);
  // Set before the retrieval, so the mode is already pages when RetrieveHistorian runs.
  state_ = kPlaybackPages;
  if (dataSource_ == 4) {
    if (const int32_t error = host_.RetrieveHistorian(start, end); error != 0) {
      Fail(error);
      return;
    }
    if (host_.IsShown()) {
      host_.LayoutBar();
      host_.UpdateButtonsForState();
      SaveRecord(true);
    }
    return;
  }
  host_.UpdateButtonsForState();
  // Saved before the page is loaded, so the entry keeps the range even if the page turns out to
  // have no samples.
  SaveRecord(true);
  LoadDataLogPage();
}

int32_t CHistoricalPlayback::QueryTimeRange(int32_t dataSource) {
  const int32_t previous = dataSource_;
  // The dialog works on a copy; a cancelled dialog leaves the earlier query and data source in
  // force.
  HistoricalQuery query = query_;
  if (!host_.RunRangeDialog(dataSource, &query)) {
    dataSource_ = previous;
    return Fail(kPlaybackErrorCancelled);
  }
  dataSource_ = dataSource;
  query_ = query;
  // Stays set until LoadDataLogPage has shown samples; while it is set, RestorePlaybackState
  // prepares the range again.
  queryPending_ = true;
  return PrepareRange();
}

// Returns 1 when the data log can serve the pens, else 0 with the error set. It comes before the
// day is opened, so that a missing log is reported as such and not as a day that failed to open.
int32_t CHistoricalPlayback::CheckDataLogSource() {
  if (reader_ == nullptr) return Fail(kPlaybackErrorNoReader);
  // The catalogue is only looked at: a reader never makes one.
  CDataLogCatalogue& catalogue = reader_->Catalogue();
  const std::u16string path = reader_->HistoryFolder() + u"DATABASE.LOG";
  if (!catalogue.IsOpen() &&
      (platform::fileAttributes(path) == platform::kInvalidFileAttributes || !reader_->OpenCatalogue()))
    return Fail(kPlaybackErrorNothingLogged);
  // A catalogue that is open but not loaded can only tell the count stored in it.
  const int32_t logged = catalogue.IsLoaded() ? catalogue.GetCount() : catalogue.GetStoredCount();
  if (logged <= 0) return Fail(kPlaybackErrorNothingLogged);
  for (size_t p = 0; p < entry_.pens.size(); ++p) {
    const TrendDataPen& pen = *entry_.pens[p];
    // A data-log series holds the values of one tag, so an expression over several tags has no
    // series to read.
    if (pen.HasSamples() && host_.HasPixelBuffer(p) && TagsRead(pen.expression) > 1)
      return Fail(kPlaybackErrorSeveralTags);
  }
  return 1;
}

int32_t CHistoricalPlayback::PrepareRange() {
  error_ = 0;
  if (dataSource_ == 4) {
    const int64_t day = PlaybackDaysFromCivil(query_.year, query_.month, query_.day) * kPlaybackSecondsPerDay;
    // Both ends are local seconds built straight from the chosen date, without a zone conversion,
    // to match the times of data source 4.
    const int64_t start = day + query_.startOfDay, end = day + query_.endOfDay;
    if (start >= end) return Fail(kPlaybackErrorEmptyRange);
    TakeRange(start, end);
    return 1;
  }
  if (CheckDataLogSource() == 0) return 0;
  const int64_t chosen = PlaybackDaysFromCivil(query_.year, query_.month, query_.day);
  // A chosen day after today gives a negative number, and OpenDay then looks ahead.
  const int32_t daysBack = static_cast<int32_t>(DaysOf(platform::localNow()) - chosen);
  if (!OpenDay(daysBack)) return Fail(kPlaybackErrorDayNotOpened);
  if (!LoadDayRange()) return Fail(kPlaybackErrorReadFailed);
  int64_t start = dayFirst_, end = dayLast_;
  if (query_.rangeEnabled) {
    int32_t chosenStart = 0, chosenEnd = 0;
    if (!StoredTimeOfLocal(query_, query_.startOfDay, &chosenStart) ||
        !StoredTimeOfLocal(query_, query_.endOfDay, &chosenEnd))
      return Fail(kPlaybackErrorOutsideLog);
    // What of the chosen range was logged; nothing (also for a range that ends before it starts): refused.
    start = std::max<int64_t>(chosenStart, dayFirst_);
    end = std::min<int64_t>(chosenEnd, dayLast_);
    // With records from 08:00 to 17:00, a choice of 06:00 to 10:00 becomes 08:00 to 10:00, while
    // 18:00 to 20:00 becomes 18:00 to 17:00 and is refused. A range of a single second passes.
    if (start > end) return Fail(kPlaybackErrorOutsideLog);
  }
  TakeRange(start, end);
  return 1;
}

// ---------------------------------------------------------------------------------------------------
// The page

// The slot to look a series' records up from: the nearest slot at or before `slot` in which the series has
// a record, else the first one after it; -1 when the series has none in the day.
int32_t CHistoricalPlayback::SlotWithHead(int32_t series, int32_t slot) {
  DataLogIndexBlock block;
  if (!reader_->ReadIndexBlock(series, &block)) return -1;
  slot = std::clamp(slot, 0, kDataLogSlots - 1);
  // Earlier slots are tried first so that the look-up begins no later than the wanted time. With
  // records in slots 10 and 20 only, slot 15 gives 10, and slot 5 finds nothing before it and also
  // gives 10.
  for (int32_t s = slot; s >= 0; --s) {
    if (block.slots[s] >= 0) return s;
  }
  for (int32_t s = slot + 1; s < kDataLogSlots; ++s) {
    if (block.slots[s] >= 0) return s;
  }
  return -1;
}

void CHistoricalPlayback::MakeLabels(size_t pen, int32_t count) {
  const auto& times = static_cast<const HistoricalTrendDataPen&>(*entry_.pens[pen]).sampleTimes;
  // The clamp bounds the label index; the loop runs up to and including the last division, so
  // there is one label more than divisions.
  const int32_t last = std::clamp<int32_t>(entry_.timeDivisions, 0, kTrendMaxTimeDivisions);
  const int32_t every = std::max(entry_.samplesPerLabel, 1);
  for (int32_t i = 0; i <= last; ++i) {
    const int64_t k = int64_t{i} * every;
    std::u16string& label = entry_.labels[size_t(i)];
    // A label past the loaded samples is emptied, or it would keep a time of the page before. With
    // 60 samples per label and 150 samples, labels 0 to 2 take samples 0, 60 and 120, and label 3
    // would need sample 180.
    if (k >= count) {
      label.clear();
      continue;
    }
    const platform::SystemTime t = LocalCalendarOfStored(times[size_t(k)]);
    label = FormatTrendLabel(entry_.labelFormat, t.hour, t.minute, t.second);
  }
}

// Fills the pens' samples from position_ on and returns whether any pen got one. Each pen is
// looked up on its own through the slot index, then read second by second into its samples, times
// and pixels. Stepping only moves position_ and readerSlot_, so the page changes when this runs
// afterwards.
bool CHistoricalPlayback::LoadDataLogPage() {
  shown_ = 0;
  lastFilled_ = -1;
  entry_.playback.pageIndex = pageIndex_;
  const int32_t capacity = Capacity();
  if (reader_ == nullptr) return Fail(kPlaybackErrorNoReader) != 0;
  const std::vector<size_t> pens = TakingPart();
  int32_t loaded = 0;
  bool anyPen = false;
  const int32_t from = static_cast<int32_t>(position_);
  for (const size_t p : pens) {
    auto& pen = static_cast<HistoricalTrendDataPen&>(*entry_.pens[p]);
    const int32_t series = PenTag(p)->GetLogIndex();
    int32_t n = 0;
    const int32_t slot = SlotWithHead(series, readerSlot_);
    int32_t number = 0;
    DataLogRecord record;
    // Marks the record as not filled in, so the series test below fails unless the look-up really
    // handed out a record of this series.
    record.series = -1;
    if (slot >= 0 && reader_->FindRecords(true, series, slot, from, &number, &record) != 0) {
      // One sample per second; a second met twice keeps the value stored last in it.
      const auto put = [&](const DataLogRecord& second) {
        // A record of the same second takes the place of the last sample: values 5 and then 7 at
        // time 1000 leave one sample, 7.
        if (n > 0 && pen.sampleTimes[size_t(n - 1)] == second.time) --n;
        // Needed for a capacity of 0, because the put of the first record below tests no bound
        // itself.
        if (n >= capacity) return;
        pen.samples[size_t(n)] = second.value;
        pen.sampleTimes[size_t(n)] = second.time;
        host_.SetPixel(p, n, host_.ValueToPixel(pen.samples[size_t(n)]));
        ++n;
      };
      // The reader goes on after the series' first record of the day: that record is the page's first
      // sample when it lies on the page.
      if (record.series == series && record.previous < 0 && record.time >= from && record.time <= rangeEnd_)
        put(record);
      int32_t count = 0, done = 0;
      DataLogRecord carry;
      reader_->ReadSeconds(series, capacity, number, from, static_cast<int32_t>(rangeEnd_), slot, &count, &done, &carry);
      // The buffer belongs to the reader, so its values are copied into the pen before
      // ReleaseSecondBuffer gives it up.
      const DataLogRecord* seconds = reader_->SecondBuffer();
      for (int32_t k = 0; k < count && n < capacity; ++k) {
        // Seconds held from before the page (the reader's fill behind a chain's end) are not on it.
        if (seconds[k].time >= from) put(seconds[k]);
      }
      reader_->ReleaseSecondBuffer();
    }
    // The time labels come from the first pen with samples.
    if (!anyPen && n > 0) MakeLabels(p, n);
    anyPen = anyPen || n > 0;
    // The entry's count follows the fullest pen, which is why the shorter ones are filled up with
    // gaps.
    loaded = std::max(loaded, n);
    // A pen that has fewer samples than the others shows gaps in the rest of the page.
    for (int32_t k = n; k < capacity; ++k) pen.samples[size_t(k)] = kPlaybackGap;
  }
  entry_.count = loaded;
  entry_.oldestIndex = 0;
  // The slot after the last sample, wrapped round the ring: with a capacity of 600, 150 samples
  // give 150 and a full page gives 0.
  entry_.writeIndex = capacity > 0 ? loaded % capacity : 0;
  shown_ = loaded;
  lastFilled_ = loaded - 1;
  host_.ApplyValueRange();
  if (!anyPen) {
    DropLabels();
    return Fail(kPlaybackErrorReadFailed) != 0;
  }
  queryPending_ = false;
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Stepping

// Data source 4: the page `delta` pages on in the retrieved file; its first pen's first sample gives the
// position. Nothing changes when that page cannot be loaded.
int64_t CHistoricalPlayback::StepHistorian(int32_t delta) {
  const int32_t page = pageIndex_ + delta, names = host_.HistorianNameCount();
  // The file is addressed by record, with one record per name and second: page 2 with 3 names and
  // a capacity of 600 starts at record 3600. A page before the first is refused without asking the
  // host.
  if (page < 0 || !host_.LoadHistorianPage(page * names * Capacity(), Capacity(), names, 1)) return position_;
  const std::vector<size_t> pens = TakingPart();
  const int64_t before = position_;
  if (!pens.empty() && entry_.count > 0)
    position_ = static_cast<const HistoricalTrendDataPen&>(*entry_.pens[pens.front()]).sampleTimes[0];
  FinishStep(before, delta);
  return position_;
}

// Completes a step once position_ and the range hold their new values; `before` is the position
// left behind. The slots must follow position_, because the next page look-up starts from
// readerSlot_, and the record is saved last so that it has the new page number.
void CHistoricalPlayback::FinishStep(int64_t before, int32_t delta) {
  if (dataSource_ != 4) {
    readerSlot_ = GetHalfHourSlot(static_cast<int32_t>(position_));
    startSlot_ = GetHalfHourSlot(static_cast<int32_t>(rangeStart_));
    endSlot_ = GetHalfHourSlot(static_cast<int32_t>(rangeEnd_));
  }
  previousPosition_ = before;
  (delta > 0 ? steppedForward_ : steppedBack_) = true;
  pageIndex_ += delta;
  SaveRecord(false);
}

// Opens the nearest day with logged data from `from` days back toward `to`; when there is none the day
// open before is opened again.
bool CHistoricalPlayback::OpenNearestDay(int32_t from, int32_t to) {
  // The open day is remembered first, since OpenDay overwrites dayOffset_ even for a day whose
  // time range then cannot be read. From 3 to 0 the days 3, 2, 1 and 0 are tried in turn.
  const int32_t day = dayOffset_, step = to >= from ? 1 : -1;
  for (int32_t d = from; step > 0 ? d <= to : d >= to; d += step) {
    if (OpenDay(d) && LoadDayRange()) return true;
  }
  if (OpenDay(day)) LoadDayRange();
  return false;
}

// Returns the new position, or the old one when there is nothing further on. Within the day it
// moves on by one capacity; past the day's last record it goes to a later day and starts a new
// range there.
int64_t CHistoricalPlayback::StepForward() {
  if (dataSource_ == 4) return StepHistorian(1);
  const int64_t before = position_;
  const int32_t capacity = Capacity();
  // Today's file may have grown since the page was loaded.
  if (reader_ == nullptr || !LoadDayRange()) return position_;
  const int64_t next = position_ + capacity;
  if (next <= dayLast_) {
    position_ = next;
    // The range may grow but not shrink, and not past the day's last record: from position 1000
    // with a capacity of 600 and a last record at 2000, the step goes to 1600 and the range
    // reaches at least 2000.
    rangeEnd_ = std::max<int64_t>(rangeEnd_, std::min<int64_t>(position_ + capacity - 1, dayLast_));
  } else {
    // The first page of the next day that has data, up to today.
    if (dayOffset_ <= 0 || !OpenNearestDay(dayOffset_ - 1, 0)) return position_;
    // Only now is the new day's range in dayFirst_ and dayLast_, as OpenNearestDay has loaded it.
    position_ = rangeStart_ = dayFirst_;
    rangeEnd_ = std::min<int64_t>(position_ + capacity - 1, dayLast_);
  }
  FinishStep(before, 1);
  return position_;
}

int64_t CHistoricalPlayback::StepBack() {
  if (dataSource_ == 4) return StepHistorian(-1);
  const int64_t before = position_;
  const int32_t capacity = Capacity();
  if (reader_ == nullptr || !LoadDayRange()) return position_;
  if (position_ > dayFirst_) {
    // A step that would pass the day's first record stops on it: from 1300 with a capacity of 600
    // and a first record at 1000, the page starts at 1000, and the next step back changes the day.
    position_ = std::max<int64_t>(dayFirst_, position_ - capacity);
    rangeStart_ = std::min(rangeStart_, position_);
  } else {
    // The last page of the previous day that has data, as far back as the data log keeps days; where
    // nothing precedes, the page stays as it was.
    const int32_t retention = reader_->RetentionDays();
    // Today counts as one of the kept days, so a retention of 7 searches no further than 6 days
    // back.
    if (!OpenNearestDay(dayOffset_ + 1, retention > 0 ? retention - 1 : kDaysSearchedWithoutRetention))
      return position_;
    rangeStart_ = dayFirst_;
    rangeEnd_ = dayLast_;
    // The page ends on the day's last record: with a last record at 9000 and a capacity of 600 it
    // starts at 8401. A day shorter than a page starts at its first record.
    position_ = std::max<int64_t>(dayFirst_, int64_t{dayLast_} - capacity + 1);
  }
  FinishStep(before, -1);
  return position_;
}

// ---------------------------------------------------------------------------------------------------
// The replay

// The last record of the series at or before `time`, else the first one after it.
bool CHistoricalPlayback::LocateRecord(int32_t series, int32_t time, DataLogRecord* record) {
  const int32_t slot = SlotWithHead(series, GetHalfHourSlot(time));
  int32_t number = 0;
  DataLogRecord found;
  found.series = -1;  // a look-up that finds another series' record hands nothing out
  if (slot < 0 || reader_->FindRecords(true, series, slot, time, &number, &found) == 0 || found.series != series)
    return false;
  // The look-up may hand out the first record after the time; its predecessor in the chain is then
  // the one that still held. If that cannot be read, or belongs to another series, the later
  // record is kept.
  if (found.time > time && found.previous >= 0) {
    DataLogRecord before;
    if (reader_->ReadRecord(found.previous, &before) && before.series == series) found = before;
  }
  *record = found;
  return true;
}

// Sets each pen on the record that holds at the step after stepTime and makes stepTime the last
// step done. One pen with a record is enough for success; the others stay invalid and replay as
// gaps. The list is built anew, so it also follows pens that were edited.
bool CHistoricalPlayback::PlacePens(int64_t stepTime) {
  replay_.clear();
  bool any = false;
  for (const size_t p : TakingPart()) {
    ReplayPen pen;
    pen.pen = p;
    pen.series = PenTag(p)->GetLogIndex();
    pen.valid = LocateRecord(pen.series, static_cast<int32_t>(stepTime + 1), &pen.kept);
    any = any || pen.valid;
    replay_.push_back(pen);
  }
  stepTime_ = stepTime;
  return any;
}

bool CHistoricalPlayback::PositionDataLogPens() {
  if (reader_ == nullptr) return Fail(kPlaybackErrorNoReader) != 0;
  // One second before the position, because ReplayStep advances first and then shows: the first
  // step falls on position_ itself.
  if (!PlacePens(position_ - 1)) return Fail(kPlaybackErrorReadFailed) != 0;
  return true;
}

// The value of a pen at `time`, one second after its last step: the record of that second (the last one
// stored in it), the held value through a gap after a record of status 0 (or a gap that holds the range's
// end), else a gap.
double CHistoricalPlayback::ReplayValue(ReplayPen& pen, int32_t time) {
  if (!pen.valid) return kPlaybackGap;
  const int32_t records = reader_->RecordCount();
  bool more = false;
  DataLogRecord next;
  // Moves the kept record forward through the chain to the last one at or before the time. The
  // step count is bounded by the file's records, so a chain that turns back on itself cannot hold
  // the loop for ever.
  for (int32_t steps = 0; pen.kept.next >= 0 && steps <= records; ++steps) {
    more = reader_->ReadRecord(pen.kept.next, &next) && next.series == pen.series;
    if (!more || next.time > time) break;
    pen.kept = next;
    // Cleared once the record is taken, so that after the loop it is true only if `next` holds a
    // later record of this series.
    more = false;
  }
  if (pen.kept.time > time) return kPlaybackGap;  // nothing logged yet
  if (pen.kept.time == time) return pen.kept.value;
  // With a record at 100 and the next at 110, time 105 holds the value if the first has status 0
  // and is a gap otherwise. A range that ends at 108 holds it too, as does a record with no
  // readable successor.
  if (pen.kept.status == 0 || !more || next.time > rangeEnd_) return pen.kept.value;
  return kPlaybackGap;
}

void CHistoricalPlayback::EndReplay() { host_.OnReplayEnd(); }

// Takes one record from the file for each pen that takes part, in pen order. The replay ends when
// the file gives no more or a record lies past the range.
bool CHistoricalPlayback::ReplayHistorianStep() {
  const int32_t slot = entry_.bufferSize > 0 ? entry_.writeIndex : -1;
  for (const size_t p : TakingPart()) {
    int32_t time = 0;
    float value = 0;
    if (!host_.ReadHistorianRecord(&time, &value) || time > rangeEnd_) {
      EndReplay();
      return false;
    }
    stepTime_ = time;
    // Without a buffer the record is still read, so that the file and the step time move on
    // together.
    if (slot < 0) continue;
    auto& pen = static_cast<HistoricalTrendDataPen&>(*entry_.pens[p]);
    pen.samples[size_t(slot)] = value;
    pen.sampleTimes[size_t(slot)] = time;
    host_.SetPixel(p, slot, host_.ValueToPixel(value));
  }
  return true;
}

// Advances by one second and writes each pen's value into the slot at writeIndex, which it reads
// but does not move. False means that no step was made; the host hears of the end only when the
// range has run out.
bool CHistoricalPlayback::ReplayStep() {
  if (state_ != kPlaybackReplaying) return false;
  if (dataSource_ == 4) return ReplayHistorianStep();
  if (reader_ == nullptr) return false;
  const int64_t time = stepTime_ + 1;
  if (time > rangeEnd_) {
    EndReplay();
    return false;
  }
  stepTime_ = time;
  const int32_t slot = entry_.bufferSize > 0 ? entry_.writeIndex : -1;
  for (ReplayPen& replay : replay_) {
    const double value = ReplayValue(replay, static_cast<int32_t>(time));
    // The value is worked out even without a slot to store it in, because ReplayValue also moves
    // the pen's kept record on.
    if (slot < 0) continue;
    auto& pen = static_cast<HistoricalTrendDataPen&>(*entry_.pens[replay.pen]);
    pen.samples[size_t(slot)] = value;
    pen.sampleTimes[size_t(slot)] = static_cast<int32_t>(time);
    host_.SetPixel(replay.pen, slot, host_.ValueToPixel(value));
  }
  entry_.playback.playPosition = time;
  return true;
}

bool CHistoricalPlayback::StartReplay() {
  error_ = 0;
  state_ = kPlaybackReplaying;
  if (dataSource_ == 4) {
    if (const int32_t error = host_.RetrieveHistorian(rangeStart_, rangeEnd_); error != 0) return Fail(error) != 0;
    // Data source 4 has no pens to place, so the step time is set here to the same one second
    // before the position.
    stepTime_ = position_ - 1;
  } else if (!PositionDataLogPens()) {
    return false;
  }
  // The page's samples are cleared only after the source has proved readable, so a failed start
  // leaves them in the entry.
  store_.ClearEntry(entry_, false);
  shown_ = 0;
  lastFilled_ = -1;
  entry_.dataSource = dataSource_;
  // Any mark other than 1 makes RestorePlaybackState resume a replay.
  entry_.playback.loaded = 2;
  entry_.playback.currentPosition = position_;
  entry_.playback.endPosition = rangeEnd_;
  entry_.playback.playPosition = stepTime_;
  entry_.startTime = rangeStart_;
  entry_.endTime = rangeEnd_;
  return true;
}

// Brings the samples in line with changed pens: pages are loaded again at the same position, while
// a data-log replay finds its records anew and goes on from its last step. A replay of data source
// 4 is left to run on.
void CHistoricalPlayback::ReloadAfterPenEdit() {
  if (dataSource_ == 4) {
    if (state_ == kPlaybackPages) {
      const int32_t names = host_.HistorianNameCount();
      if (!host_.LoadHistorianPage(pageIndex_ * names * Capacity(), Capacity(), names, 0))
        Fail(kPlaybackErrorHistorianFile);
    }
    return;
  }
  if (state_ == kPlaybackReplaying) {
    // Placing the pens at stepTime_ leaves the time unchanged, so no second is repeated or
    // skipped.
    if (reader_ == nullptr || !PlacePens(stepTime_)) Fail(kPlaybackErrorReadFailed);
  } else if (state_ == kPlaybackPages) {
    LoadDataLogPage();
  }
}

// ---------------------------------------------------------------------------------------------------
// A window made again

void CHistoricalPlayback::RebuildPixels() {
  const int32_t count = std::min(entry_.count, Capacity());
  for (const size_t p : TakingPart()) {
    const TrendDataPen& pen = *entry_.pens[p];
    // The pixels are worked out from the samples kept in the entry; no file is read.
    for (int32_t slot = 0; slot < count; ++slot) host_.SetPixel(p, slot, host_.ValueToPixel(pen.samples[size_t(slot)]));
  }
  shown_ = count;
  // The slot before writeIndex, wrapped round the ring: with a capacity of 600, writeIndex 150
  // gives 149 and 0 gives 599. The lower bound of 1 avoids a division by zero.
  lastFilled_ = entry_.count > 0 ? (entry_.writeIndex + Capacity() - 1) % std::max(Capacity(), 1) : -1;
}

// Takes up the playback that the entry recorded. The order matters: range and position come back
// first, then the day holding the position is opened, and only then can a page be loaded or the
// replay's pens be placed.
void CHistoricalPlayback::RestorePlaybackState(bool firstDisplay) {
  // A negative source means that no playback was recorded; the newest data is then loaded on the
  // first display only.
  if (entry_.dataSource < 0) {
    host_.RestoreDisplay();
    if (firstDisplay) LoadNewestData();
    return;
  }
  const HistoricalPlaybackRecord& record = entry_.playback;
  dataSource_ = entry_.dataSource == 4 ? 4 : 3;
  state_ = record.loaded == 1 ? kPlaybackPages : kPlaybackReplaying;
  if (queryPending_ && PrepareRange() == 0) return;
  host_.RestoreDisplay();
  rangeStart_ = entry_.startTime;
  rangeEnd_ = entry_.endTime;
  position_ = previousPosition_ = record.currentPosition;
  pageIndex_ = record.pageIndex;
  if (dataSource_ == 3) {
    startSlot_ = GetHalfHourSlot(static_cast<int32_t>(rangeStart_));
    endSlot_ = GetHalfHourSlot(static_cast<int32_t>(rangeEnd_));
    readerSlot_ = GetHalfHourSlot(static_cast<int32_t>(position_));
    if (reader_ == nullptr) {
      Fail(kPlaybackErrorNoReader);
      return;
    }
    // The day is found from the saved position relative to the present date, so it is still the
    // right one if midnight has passed since the record was saved.
    if (!OpenDay(DaysBackOf(position_))) {
      Fail(kPlaybackErrorDayNotOpened);
      return;
    }
    if (!LoadDayRange()) {
      Fail(kPlaybackErrorReadFailed);
      return;
    }
  }
  if (state_ == kPlaybackPages) {
    if (dataSource_ == 3) {
      LoadDataLogPage();
    } else {
      const int32_t names = host_.HistorianNameCount();
      if (!host_.LoadHistorianPage(pageIndex_ * names * Capacity(), Capacity(), names, 0))
        Fail(kPlaybackErrorHistorianFile);
    }
    return;
  }
  // State 2: the samples of the ring are shown again and the replay goes on from its last step.
  RebuildPixels();
  host_.RestoreReplayButtons();
  if (dataSource_ == 4) {
    host_.TakeHistorianFile(record.historianFile);
    stepTime_ = record.playPosition;
    return;
  }
  // playPosition is the last second already shown, so the next step continues with the one after
  // it.
  if (!PlacePens(record.playPosition)) Fail(kPlaybackErrorReadFailed);
}

}  // namespace hmi
