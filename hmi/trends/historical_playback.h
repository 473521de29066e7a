// The data behind a historical trend window: which page of logged values it shows and how that page is
// filled. One engine per window, over the window's entry of the historical trend data store.
//
//   - the first display shows the newest data: the entry's capacity + 1 seconds up to the last record of
//     today's data log (or up to now from the historian);
//   - a chosen range (the range dialog's date, times of day and range-enabled flag) is checked against the
//     day's logged range and cut to it; its first page is then loaded;
//   - the step buttons move one page (the entry's capacity in seconds) forward or back, across the
//     half-hour slots of the day and into the next or previous day's files; where nothing follows (or
//     precedes) the page stays;
//   - the replay (state 2) adds one sample per step, one second of logged time each, holding a value
//     through the seconds in which nothing was logged after a record of status 0 (a record of another
//     status ends the hold: those seconds are gaps, NaN); it stops at the range's end;
//   - a window made again over an entry that was loaded shows the saved page again (state 1) or goes on
//     with the replay where it stood (state 2): the entry's playback record keeps what is needed.
//
// Data sources: 1 the main window's current data log and 3 the data log over a chosen range read the day
// files through a CDataLogDatabase (data-log times: a stored time t is shown at t + 60 x bias - 18000
// seconds, the bias of the panel's time zone); 4 the historian, whose retrieval and retrieved-data file
// the window provides (IHistoricalPlaybackHost). Positions are data-log times for 1 and 3 and local
// seconds for 4 (the local calendar time counted in seconds from 1970 as if it were UTC: what the time
// labels show); the historian's own record times (UTC) become local seconds where they are loaded.
//
// A pen takes part when its window has a pixel buffer for it and its expression is a single tag; with the
// data log the tag must also be logged (its data-log index is not negative).
//
// Failures leave their code in Error() and are shown through the host at once (ShowError); the codes are
// the kPlaybackError* below. GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "hmi/datalog/data_log_records.h"
#include "platform/time/calendar.h"

namespace hmi {

// Local seconds of a UTC instant (the offset of the clock in force at that instant), of a data-log time,
// and the calendar fields of local seconds.
int64_t LocalSecondsOfUtc(int64_t utcSeconds);
int64_t LocalSecondsOfStored(int32_t storedTime);
platform::SystemTime CalendarOfLocalSeconds(int64_t localSeconds);

class CDataLogDatabase;
class CHistoricalTrendDataStore;
class CTag;
class CTagDatabase;
struct HistoricalTrendDataEntry;

inline constexpr int32_t kPlaybackErrorCancelled = 1;      // the range dialog was cancelled (never shown)
inline constexpr int32_t kPlaybackErrorNoReader = 2;       // no data-log reader
inline constexpr int32_t kPlaybackErrorDayNotOpened = 3;   // the day's data-log files cannot be opened
inline constexpr int32_t kPlaybackErrorOutsideLog = 4;     // the chosen range lies outside the logged data
inline constexpr int32_t kPlaybackErrorNothingLogged = 5;  // the catalogue lists no logged tag
inline constexpr int32_t kPlaybackErrorSeveralTags = 6;    // a pen shows an expression of several tags
inline constexpr int32_t kPlaybackErrorReadFailed = 7;     // a data-log read failed, or no page could be loaded
inline constexpr int32_t kPlaybackErrorHistorianFile = 10; // the retrieved historian data cannot be read
inline constexpr int32_t kPlaybackErrorEmptyRange = 15;    // the range is empty (its start not before its end)

// The window's states.
inline constexpr int32_t kPlaybackNothingLoaded = 0;
inline constexpr int32_t kPlaybackPages = 1;
inline constexpr int32_t kPlaybackReplaying = 2;

// What the range dialog chose: a date and, with the range enabled, the start and end times of that day.
struct HistoricalQuery {
  int32_t year = 0, month = 0, day = 0;
  int32_t dayOfWeek = 0;  // 0 Sunday
  int32_t hour = 0;
  int32_t startOfDay = 0;  // seconds after midnight, local time
  int32_t endOfDay = 0;
  bool rangeEnabled = false;
};

// What the engine needs of its window. The data-source-4 members have bodies that fail, for a window
// without the historian.
class IHistoricalPlaybackHost {
 public:
  virtual ~IHistoricalPlaybackHost() = default;

  // The window is visible and not printing.
  virtual bool IsShown() const = 0;
  // Shows an error code (2 to 15) in the read-out table and empties the display.
  virtual void ShowError(int32_t error) = 0;
  // The buttons of the playback bar for the engine's state.
  virtual void UpdateButtonsForState() = 0;
  virtual void LayoutBar() = 0;
  // Takes the current value range again (after a page was loaded: the pixel rows of every sample).
  virtual void ApplyValueRange() = 0;
  // The window keeps a pixel buffer for the entry's pen.
  virtual bool HasPixelBuffer(size_t pen) const = 0;
  // The pixel row of a value in the plot, and where it goes: the pen's buffer at a ring slot.
  virtual int32_t ValueToPixel(double value) const = 0;
  virtual void SetPixel(size_t pen, int32_t slot, int32_t row) = 0;
  // A window made again: the display options, the bar, the cursor and its colour from the entry's record.
  virtual void RestoreDisplay() = 0;
  // The play/pause, rewind and playback buttons from the entry's record (state 2).
  virtual void RestoreReplayButtons() = 0;
  // The replay reached the end of its data: the end-reached flags and the buttons' end state.
  virtual void OnReplayEnd() = 0;
  // The range dialog for a data source (3 or 4): false when it was cancelled; fills the query.
  virtual bool RunRangeDialog(int32_t dataSource, HistoricalQuery* query) = 0;

  // ---- The historian (data source 4) ----
  // Retrieves start .. end (local seconds) into the retrieved-data file and loads its first page: 0, or the
  // error code.
  virtual int32_t RetrieveHistorian(int64_t start, int64_t end);
  // Loads `samples` steps of the retrieved file from record `first` into the entry's pens; false when the
  // file cannot be read.
  virtual bool LoadHistorianPage(int32_t first, int32_t samples, int32_t names, int32_t requireData);
  // The number of retrieved tag names, and whether a tag name is one of them.
  virtual int32_t HistorianNameCount() const;
  virtual bool IsRetrievedTag(std::u16string_view name) const;
  // The next record of the retrieved file (the replay); false at its end or when it cannot be read.
  virtual bool ReadHistorianRecord(int32_t* time, float* value);
  // A window made again during a historian replay takes over the saved file.
  virtual void TakeHistorianFile(intptr_t file);
};

class CHistoricalPlayback {
 public:
  CHistoricalPlayback(IHistoricalPlaybackHost& host, CHistoricalTrendDataStore& store, HistoricalTrendDataEntry& entry,
                      CTagDatabase* tags);
  ~CHistoricalPlayback();
  CHistoricalPlayback(const CHistoricalPlayback&) = delete;
  CHistoricalPlayback& operator=(const CHistoricalPlayback&) = delete;

  // The data-log reader in use (the window's own or the main window's); null: none (error 2).
  void SetReader(CDataLogDatabase* reader) { reader_ = reader; }
  CDataLogDatabase* Reader() const { return reader_; }

  // ---- Operations ----

  // The first display: the newest data (data source 4: from the historian; else today's data log).
  void LoadNewestData();
  // Commands 40006 / 40007: the range dialog for the data source, then PrepareRange. 1 when the range can
  // be shown; 0 when the dialog was cancelled (error 1, the data source as it was) or the range refused.
  int32_t QueryTimeRange(int32_t dataSource);
  // Before a data-log range: the reader, the catalogue and the pens (errors 2, 5, 6). 1 when good.
  int32_t CheckDataLogSource();
  // Checks the chosen range and opens its day: 1 when it can be shown (the position is its start).
  int32_t PrepareRange();
  // Fills the page at the position from the data log; false (error 7) when no pen got a sample.
  bool LoadDataLogPage();
  // On window creation: the entry's saved state (none: on the first display the newest data).
  void RestorePlaybackState(bool firstDisplay);
  // The data part of the playback button: state 2 from the position, the pens placed on their records
  // (data source 3) or the historian retrieved again (4), the entry's record saved. False on failure.
  bool StartReplay();
  // Places every taking-part pen on its record at the position (data source 3); false (error 7) when no
  // pen has one.
  bool PositionDataLogPens();
  // The store's playback step in state 2: the sample at the entry's write position of every taking-part
  // pen. False when the replay has ended (the host heard OnReplayEnd).
  bool ReplayStep();
  // The step buttons: the new position (the same when nothing follows or precedes).
  int64_t StepForward();
  int64_t StepBack();
  // After the pen dialog closed with OK: the replay starts again from its time, or the page is read again.
  void ReloadAfterPenEdit();
  // The half-hour slot (0 to 47) of a data-log time.
  static int32_t GetHalfHourSlot(int32_t storedTime);

  // ---- Fields ----

  int32_t DataSource() const { return dataSource_; }
  void SetDataSource(int32_t source) { dataSource_ = source; }
  int32_t State() const { return state_; }
  void SetState(int32_t state) { state_ = state; }
  int32_t Error() const { return error_; }
  void ClearError() { error_ = 0; }
  const HistoricalQuery& Query() const { return query_; }
  void SetQuery(const HistoricalQuery& query) { query_ = query; }
  bool QueryPending() const { return queryPending_; }
  void SetQueryPending(bool pending) { queryPending_ = pending; }
  int64_t RangeStart() const { return rangeStart_; }
  int64_t RangeEnd() const { return rangeEnd_; }
  int32_t StartSlot() const { return startSlot_; }
  int32_t EndSlot() const { return endSlot_; }
  int64_t Position() const { return position_; }
  int64_t PreviousPosition() const { return previousPosition_; }
  bool SteppedBack() const { return steppedBack_; }
  bool SteppedForward() const { return steppedForward_; }
  int32_t PageIndex() const { return pageIndex_; }
  int32_t DayOffset() const { return dayOffset_; }
  bool IsToday() const { return isToday_; }
  int32_t ShownSamples() const { return shown_; }
  int32_t LastFilledSlot() const { return lastFilled_; }
  int32_t ReaderSlot() const { return readerSlot_; }
  // The time of the last replay step: its data-log time (data source 3) and the time shown for it (local
  // seconds).
  int64_t ReplayTime() const { return stepTime_; }
  int64_t ReplayDisplayTime() const;
  // Whether the entry's pen takes part, and its tag (null when it does not).
  bool TakesPart(size_t pen) const;
  CTag* PenTag(size_t pen) const;

 private:
  struct ReplayPen {
    size_t pen = 0;
    int32_t series = -1;
    bool valid = false;  // `kept` was read
    DataLogRecord kept;  // the last record at or before the step's time (its links as on file)
  };

  int32_t Fail(int32_t error);
  int32_t Capacity() const;
  std::vector<size_t> TakingPart() const;
  // The range start .. end with the position at its start and no step taken yet.
  void TakeRange(int64_t start, int64_t end);
  bool OpenDay(int32_t daysBack);
  bool LoadDayRange();
  void DropLabels();
  void SaveRecord(bool loaded);
  void MakeLabels(size_t pen, int32_t count);
  int64_t StepHistorian(int32_t delta);
  void FinishStep(int64_t before, int32_t delta);
  bool OpenNearestDay(int32_t from, int32_t to);
  bool LocateRecord(int32_t series, int32_t time, DataLogRecord* record);
  int32_t SlotWithHead(int32_t series, int32_t slot);
  bool PlacePens(int64_t stepTime);
  double ReplayValue(ReplayPen& pen, int32_t time);
  bool ReplayHistorianStep();
  void EndReplay();
  void RebuildPixels();
  int32_t DaysBackOf(int64_t storedTime) const;

  IHistoricalPlaybackHost& host_;
  CHistoricalTrendDataStore& store_;
  HistoricalTrendDataEntry& entry_;
  CTagDatabase* tags_;
  CDataLogDatabase* reader_ = nullptr;

  int32_t dataSource_ = 3;
  int32_t state_ = kPlaybackNothingLoaded;
  int32_t error_ = 0;
  HistoricalQuery query_;
  bool queryPending_ = false;
  int64_t rangeStart_ = 0, rangeEnd_ = 0;
  int32_t startSlot_ = 0, endSlot_ = 0;
  int64_t position_ = 0, previousPosition_ = 0;
  bool steppedBack_ = false, steppedForward_ = false;
  int32_t pageIndex_ = 0;
  int32_t dayOffset_ = 0;
  bool isToday_ = true;
  int32_t dayFirst_ = 0, dayLast_ = 0;  // the open day's logged range
  int32_t shown_ = 0;
  int32_t lastFilled_ = -1;
  int32_t readerSlot_ = 0;
  int64_t stepTime_ = 0;
  std::vector<ReplayPen> replay_;
};

}  // namespace hmi
