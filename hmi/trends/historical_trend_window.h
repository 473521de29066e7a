// The historical trend window: a child of the panel window over a historical trend object (kind 10246) of
// an open panel. It shows logged values of the trend's pens instead of live ones, one page of its store
// entry's ring at a time, from the main window's current data log (data source 1), from data-log files
// over a chosen range (3) or from the historian (4), stepped page by page (state 1) or replayed sample by
// sample (state 2). It is the twin of the real-time window (trend_window.h: bitmap, layout, pixels,
// curves, range, period and printing are CTrendWindowBase) on the historical store, with the playback
// bar and its read-out table under the plot (historical_playback_bar.h) and a context menu (menu 119 of
// the text library).
//
// The data behind the window (the data-log pages and the replay, the historian retrieval) is not the
// window's: it calls an IHistoricalTrendData at the points named below and shows the outcome. Every
// operation answers 0 on success or one of the window's error codes, which the window keeps and shows in
// the read-out table (ShowError); the default answers a failure for each, so that a window without data
// behind it is complete and shows its error.
//
// Context menu commands: 126 the value range, 127 the period, 128 clear, 129 print, 132 repaint, 134 the
// pens, 40003 the current data log, 40006 a data-log range, 40007 a historian range, 40008 the cursor
// colour, 40011 an export of logged data, 40033 the time labels on/off, 40034 the bar on/off.
//
// The window registers with the main window (WMR_REGHISTTREND, lParam its IHistoricalTrendWindowLink) and
// keeps its state, its bar's state and its options in the store entry's saved playback record, so that a
// window of the same key made later (the panel opened again) shows the same.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hmi/trends/historical_playback_bar.h"
#include "hmi/trends/trend_dialogs.h"
#include "hmi/trends/trend_window.h"

namespace hmi {

class CTagDatabase;

class CHistoricalTrendDataStore;
struct HistoricalTrendDataEntry;
class CHistoricalTrendWnd;

// The window's error codes (0 none); 2 to 15 are shown with the texts 40008-40018 and 40030-40032.
inline constexpr int32_t kHistErrorCancelled = 1;        // a range dialog closed without OK (never shown)
inline constexpr int32_t kHistErrorNoReader = 2;         // no data-log reader
inline constexpr int32_t kHistErrorDayFiles = 3;         // a day's data-log files cannot be opened
inline constexpr int32_t kHistErrorOutsideLog = 4;       // the range lies outside the logged data
inline constexpr int32_t kHistErrorNothingLogged = 5;    // nothing is logged / a pen changed in a replay
inline constexpr int32_t kHistErrorSeveralTags = 6;      // a pen shows an expression of several tags
inline constexpr int32_t kHistErrorReadFailed = 7;       // a data-log read failed, no page loaded
inline constexpr int32_t kHistErrorConnect = 8;          // the historian: no connection (or no function)
inline constexpr int32_t kHistErrorFile = 9;             // the retrieved-data file cannot be written
inline constexpr int32_t kHistErrorEmptyPage = 10;       // the retrieved data cannot be read, or none
inline constexpr int32_t kHistErrorQuery = 11;           // the historian refused the query
inline constexpr int32_t kHistErrorNoLibrary = 12;       // the historian client library is missing
inline constexpr int32_t kHistErrorEmptyRange = 15;      // the range is empty (start not before end)
// The text id of an error 2..15 (0 for others).
uint32_t HistoricalErrorText(int32_t error);

// The texts of the bar and the window.
inline constexpr uint32_t kTextHistReadoutError = 40019;  // the error form's column title
inline constexpr uint32_t kTextHistReadoutTag = 40020;
inline constexpr uint32_t kTextHistReadoutDate = 40021;
inline constexpr uint32_t kTextHistReadoutTime = 40022;
inline constexpr uint32_t kTextHistReadoutValue = 40023;
inline constexpr uint32_t kTextHistErrorRow = 40026;         // the error form's first row before its text
inline constexpr uint32_t kTextHistNoCurrentLog = 11094;     // 40003 when the data log cannot be opened
inline constexpr uint32_t kHistoricalTrendMenu = 119;

// The data operations of a historical trend window (the data-log playback and the historian retrieval).
// Each answers 0 on success, else an error code of the window. The default does nothing and fails.
class IHistoricalTrendData {
 public:
  virtual ~IHistoricalTrendData() = default;
  // First display: the newest buffer size + 1 seconds, from the historian (data source 4) or the main
  // window's data log, into the entry (the window then shows the page: state 1).
  virtual int32_t LoadNewestData(CHistoricalTrendWnd& window);
  // A window made again over an entry with a saved data source: the data of the saved state (state 1:
  // the saved page; state 2: the replay's ring and positions, the saved historian file); with a query
  // pending the range is prepared first.
  virtual int32_t RestorePlaybackState(CHistoricalTrendWnd& window);
  // After the range dialog's OK (window.RangeQuery()): checks and prepares the range of the data source.
  virtual int32_t PrepareRange(CHistoricalTrendWnd& window);
  // Data source 4: the retrieval of the range through its progress dialog, with its first page loaded.
  virtual int32_t RetrieveHistorian(CHistoricalTrendWnd& window);
  // Data source 3: the page at the current position from the data log.
  virtual int32_t LoadDataLogPage(CHistoricalTrendWnd& window);
  // The position one page back / on (the window's paging counters already counted).
  virtual int32_t StepBack(CHistoricalTrendWnd& window);
  virtual int32_t StepForward(CHistoricalTrendWnd& window);
  // Data source 4: the page one window earlier (direction -1) or later (+1) in the retrieved data, a
  // neighbouring hour retrieved when the retrieved hour has none.
  virtual int32_t StepHistorianPage(CHistoricalTrendWnd& window, int32_t direction);
  // Data source 3: every drawn pen's read position at the loaded range's current position.
  virtual int32_t PositionDataLogPens(CHistoricalTrendWnd& window);
  // Data source 4: the retrieved-data file back to its start.
  virtual int32_t RewindHistorianFile(CHistoricalTrendWnd& window);
  // After the pen dialog: the page (state 1) or the replay (state 2) again.
  virtual int32_t ReloadAfterPenEdit(CHistoricalTrendWnd& window);
  // 40011 after the range dialog's OK in export mode.
  virtual int32_t ExportLoggedData(CHistoricalTrendWnd& window);
  // One replay step into the entry's write slot (the store advances the ring); false when the end of the
  // loaded data is reached (the window then shows the end state).
  virtual bool ReplayStep(CHistoricalTrendWnd& window);
  // The time the replay of the retrieved data stands at (the play position saved on a pause).
  virtual int64_t GetLastHistorianTime(CHistoricalTrendWnd& window);
  // 40003: opens the main window's data log for reading; false when it cannot be opened.
  virtual bool OpenCurrentDataLog(CHistoricalTrendWnd& window);
};

// Makes the data behind each new window (null: the failing default). The caller keeps the function.
using HistoricalTrendDataMaker = std::function<std::unique_ptr<IHistoricalTrendData>(CHistoricalTrendWnd&)>;
void SetHistoricalTrendDataMaker(HistoricalTrendDataMaker maker);

// The screen width that chooses the bar's pictures (0: the screen's own; tests).
void SetHistoricalTrendScreenWidth(int32_t width);

// The paging terms of the loaded range, kept by the data side and read by the step buttons' enabling
// and the read-out table. Positions and times are in the time form of the data source.
struct HistoricalPaging {
  bool earlierPossible = true;  // cleared when no earlier data-log file exists
  bool laterPossible = true;    // cleared when no later data-log file exists
  int32_t backPage = 0;
  int32_t forwardPage = 0;
  int32_t hourPage = 0;
  int64_t start = 0;
  int64_t end = 0;
  int64_t current = 0;
  int32_t slot = 0;  // the half-hour slot (0..47) of the current page
  int32_t year = 0, month = 0, day = 0;  // the loaded range's date (0: none)
  bool isToday = true;
  bool queryPending = false;
};

class CHistoricalTrendWnd : public CTrendWindowBase, public IHistoricalTrendWindowLink {
 public:
  // Without an entry under "<panel>@<trend>" in `store` (or for an object of another kind) no window is
  // made (IsWindow() false).
  CHistoricalTrendWnd(platform::WindowId mainWindow, platform::WindowId parent, std::u16string_view panelName,
                      std::unique_ptr<CHistoricalTrendObject> copy, CHistoricalTrendDataStore* store);
  ~CHistoricalTrendWnd() override;

  // IHistoricalTrendWindowLink.
  std::u16string TrendKey() const override { return key_; }
  std::u16string TrendName() const override { return name_; }
  void OnSamplesAdded(bool full) override;
  void ClearTrend() override;
  int32_t DataSource() const override { return dataSource_; }
  int32_t PlaybackState() const override { return state_; }
  bool IsPlaybackPaused() const override { return playPause_.paused; }
  // 0 rewind pushed, 1 playback pushed.
  bool PlaybackFlag(int32_t which) const override;
  // 0 rewind end reached, 1 playback end reached.
  bool EndFlag(int32_t which) const override;
  int64_t ReadNextSample() override;

  // ITrendPenOwner: as the real-time window's, with the bar laid out again while it is shown.
  void ResetPen(int32_t pen) override;
  bool IsHistorical() const override { return true; }
  void LayoutBar() override;
  bool IsReplaying() const override { return state_ == 2; }

  // The bar.
  void LayoutBar(bool noButtons, bool errorForm);
  void ShowBar();
  // 1 after playback, 2 and 3 after play/pause, 4 after rewind, 5 anything else.
  void SetButtonState(int32_t kind);
  void UpdateButtonsForState();
  // Asks for the range again and starts the replay; true when it runs.
  bool StartPlayback();
  // Shows `error` (2..15) in the table; also the button state 5.
  void ShowError(int32_t error) override;
  // The replay reached the end of the loaded data: play/pause off, playback and rewind on.
  void OnReplayEnded();
  // The buttons' presses.
  void OnPlaybackButton(CTrendPlaybackButton& button);
  void StepBackPage();
  void StepForwardPage();
  // Range queries (40006: 3, 40007: 4); true when a range was loaded.
  bool QueryRange(int32_t dataSource);
  // Turns the samples of the entry's ring into pixels and shows them all (after a load).
  void ShowLoadedSamples();

  // What the data side reads and writes.
  HistoricalTrendDataEntry& HistoricalEntry() const;
  CHistoricalTrendObject& Trend() const { return static_cast<CHistoricalTrendObject&>(*copy_); }
  HistoricalPaging& Paging() { return paging_; }
  HistoricalRangeQuery& RangeQuery() { return query_; }
  // The retrieved tag names are the entry's: they outlive the window.
  std::vector<std::u16string>& RetrievedNames() const;
  bool UsesMainWindowReader() const { return useMainReader_; }
  // The pen rules: a single token naming an existing tag; from the data log (data sources 1 and 3) a
  // logged one; with data source 4 one among the retrieved names.
  bool IsPenDrawn(size_t pen) const;
  // The tag name of pen `pen`'s expression (trimmed).
  std::u16string PenTagName(size_t pen) const;
  platform::WindowId MainWindow() const { return mainWindow_; }
  // The tags of the trend's pens (null without a store).
  CTagDatabase* Tags() const;
  CHistoricalTrendDataStore* HistoricalStore() const;
  // Empties the shown samples and the entry's ring.
  void ClearShownSamples();

  // State (tests).
  int32_t State() const { return state_; }
  int32_t Error() const { return error_; }
  int32_t CursorIndex() const { return cursorIndex_; }
  bool BarShown() const { return barShown_ == 8; }
  bool TimeLabelsShown() const { return timeLabelsShown_ == 8; }
  bool LargeScreen() const { return largeScreen_; }
  // The bar's top and height (the reserve under the plot) and its button spacing of the last layout.
  int32_t BarTop() const { return barTop_; }
  int32_t BarHeight() const;
  int32_t ButtonSpacing() const { return buttonSpacing_; }
  const CTrendStepBackButton& StepBackButton() const { return stepBack_; }
  const CTrendPlaybackButton& CursorButton() const { return cursor_; }
  const CTrendPlaybackButton& PlayPauseButton() const { return playPause_; }
  const CTrendPlaybackButton& PlaybackButton() const { return playback_; }
  const CTrendPlaybackButton& RewindButton() const { return rewind_; }
  const CTrendStepForwardButton& StepForwardButton() const { return stepForward_; }
  const CTrendReadoutList& Readout() const { return readout_; }

 protected:
  int OnCreate(const platform::CreateInfo& info) override;
  void Register(bool on) override;
  int32_t ClipBottom() const override;
  bool PenDrawable(size_t pen) const override { return IsPenDrawn(pen); }
  bool MarksLevelLines() const override { return true; }
  bool DrawsGaps() const override { return true; }
  void Relayout() override;
  void UpdatePixelBuffers(bool full) override;
  void DrawPlotArea(platform::DeviceContext& dc) override;

 private:
  void RestoreState();
  void RestoreOptions();
  void ContextMenu(platform::Point screen);
  void OnButtonDown(platform::WParam flags, platform::Point point, bool right);
  void OnMouseMove(platform::WParam flags, platform::Point point);
  void ClearCommand();
  void CurrentDataCommand();
  void CursorColourCommand();
  void ExportCommand();
  void EditHistoricalPens();
  void ToggleOption(bool bar);
  void ApplyOptions();
  void ToggleCursor();
  void PlayPause();
  void Rewind();
  // Opens the range dialog for `dataSource`; false (error 1) when it was not closed with OK.
  bool AskRange(int32_t dataSource, int32_t exportMode);
  // The bookkeeping of a loaded range (state 1).
  void RangeLoaded();
  void SaveCursor();
  void SaveButtons();
  void UpdateReadout(platform::DeviceContext& dc);
  // The time of a drawn pen's sample at a ring slot, in local seconds (a data-log time converted).
  int64_t SampleLocalTime(size_t pen, int32_t slot) const;
  void UpdateStepButtons();
  void LayoutTable(bool errorForm);
  bool AllControlsExist() const;
  const TrendBarPictures& Pictures() const;
  bool InsidePlot(platform::Point point) const;
  // Shows the error when it is one (2..15); answers whether the operation succeeded.
  bool Outcome(int32_t error);

  std::unique_ptr<IHistoricalTrendData> data_;
  platform::WindowId parentPanel_;
  bool largeScreen_ = false;
  int32_t error_ = 0;
  int32_t dataSource_ = 3;
  int32_t state_ = 0;
  bool firstDisplayDone_ = false;
  bool replayRedrawOff_ = false;
  int32_t cursorIndex_ = 0;
  bool useMainReader_ = true;
  uint8_t barShown_ = 8;
  uint8_t timeLabelsShown_ = 8;
  bool rewindEndReached_ = false;
  bool playbackEndReached_ = false;
  HistoricalPaging paging_;
  HistoricalRangeQuery query_;
  int32_t barTop_ = 0;
  int32_t buttonSpacing_ = 0;
  CTrendStepBackButton stepBack_;
  CTrendPlaybackButton cursor_;
  CTrendPlaybackButton playPause_;
  CTrendPlaybackButton playback_;
  CTrendPlaybackButton rewind_;
  CTrendStepForwardButton stepForward_;
  CTrendReadoutList readout_;
};

}  // namespace hmi
