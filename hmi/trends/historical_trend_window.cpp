/*
 * Runs the windows that show logged values on a trend, either as fixed pages of a chosen time
 * range or as a replay that adds samples step by step. The window owns a data side, which fills
 * the pens' ring of samples and answers with an error code, and Outcome turns that code into "go
 * on" or an error on the bar. The window's state and data source decide which buttons work and how
 * samples reach the pixels. What must outlast a window (options, cursor, positions, button flags)
 * is written to a store entry found by panel and trend name, and RestoreState reads it back on
 * creation. A load therefore runs in a fixed order: ask for a range, prepare it, fetch the
 * samples, then convert and draw them.
 */
#include "hmi/trends/historical_trend_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/datalog/data_log_records.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/text_object.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/historical_playback.h"
#include "hmi/trends/trend_data_store.h"
#include "hmi/users/user_list.h"
#include "platform/controls/dialog.h"
#include "platform/controls/menu.h"
#include "platform/gdi/device_context.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"
#include "platform/window/screen.h"

namespace hmi {

namespace {

// Shared by every historical trend window.
TrendWindowFlags g_historicalFlags;
// The three flags are shared by the windows, so a dialog open in one window also holds back the
// same dialog in another. A TrendFlagScope holds the flag for as long as the dialog runs.
bool g_queryDialogOpen = false;
bool g_exportDialogOpen = false;
bool g_cursorDialogOpen = false;
HistoricalTrendDataMaker g_maker;
// At 0 or below, the constructor asks the platform for the real width.
int32_t g_screenWidth = 0;

// The saved option bits.
constexpr uint32_t kOptionBar = 1;
// Kept in the entry's playbackOptions together with kOptionBar: a value of 2 means labels shown
// and bar hidden, 3 means both shown.
constexpr uint32_t kOptionTimeLabels = 2;
// The record's value of "shown" (the options' bytes).
constexpr uint8_t kShown = 8;
// Pixels of the cursor bar.
constexpr int32_t kCursorWidth = 3;

std::u16string LibraryText(uint32_t id) { return CStringTable::Get(id); }

// The button windows are made only when the bar is first laid out, so a command may arrive while
// there is no window to name.
void SetText(const CTrendBitmapButton& button, std::u16string_view text) {
  if (button.GetSafeHwnd() != platform::kNoWindow) platform::setWindowText(button.GetSafeHwnd(), text);
}

}  // namespace

void SetHistoricalTrendPrinting(bool printing) { g_historicalFlags.printing = printing; }
bool IsHistoricalTrendPrinting() { return g_historicalFlags.printing; }
// The maker is read in the window's constructor, so a change affects windows made afterwards and
// not those already open.
void SetHistoricalTrendDataMaker(HistoricalTrendDataMaker maker) { g_maker = std::move(maker); }
void SetHistoricalTrendScreenWidth(int32_t width) { g_screenWidth = width; }

// Maps an error to the string shown in the read-out: 2 to 12 become 40008 to 40018, and 13 to 15
// become 40030 to 40032, so error 5 gives 40011. A result of 0 means the code has no text; callers
// use that test to tell an error on display from a code that is merely stored.
uint32_t HistoricalErrorText(int32_t error) {
  if (error >= 2 && error <= 12) return 40008 + static_cast<uint32_t>(error - 2);
  if (error >= 13 && error <= 15) return 40030 + static_cast<uint32_t>(error - 13);
  return 0;
}

// ---- The failing default of the data side ---------------------------------------------------------------

int32_t IHistoricalTrendData::LoadNewestData(CHistoricalTrendWnd& window) {
  // Here and in the methods below, the default answers with a failure chosen by source, 4 being
  // the historian and 3 the data log. A window without a data maker thus still opens and reports
  // its error through Outcome.
  return window.DataSource() == 4 ? kHistErrorNoLibrary : kHistErrorNoReader;
}
int32_t IHistoricalTrendData::RestorePlaybackState(CHistoricalTrendWnd& window) {
  return window.DataSource() == 4 ? kHistErrorEmptyPage : kHistErrorNoReader;
}
int32_t IHistoricalTrendData::PrepareRange(CHistoricalTrendWnd& window) {
  return window.DataSource() == 4 ? kHistErrorNoLibrary : kHistErrorNoReader;
}
int32_t IHistoricalTrendData::RetrieveHistorian(CHistoricalTrendWnd&) { return kHistErrorNoLibrary; }
int32_t IHistoricalTrendData::LoadDataLogPage(CHistoricalTrendWnd&) { return kHistErrorNoReader; }
int32_t IHistoricalTrendData::StepBack(CHistoricalTrendWnd& window) { return PrepareRange(window); }
int32_t IHistoricalTrendData::StepForward(CHistoricalTrendWnd& window) { return PrepareRange(window); }
int32_t IHistoricalTrendData::StepHistorianPage(CHistoricalTrendWnd&, int32_t) { return kHistErrorEmptyPage; }
int32_t IHistoricalTrendData::PositionDataLogPens(CHistoricalTrendWnd&) { return kHistErrorReadFailed; }
int32_t IHistoricalTrendData::RewindHistorianFile(CHistoricalTrendWnd&) { return kHistErrorEmptyPage; }
int32_t IHistoricalTrendData::ReloadAfterPenEdit(CHistoricalTrendWnd& window) { return PrepareRange(window); }
int32_t IHistoricalTrendData::ExportLoggedData(CHistoricalTrendWnd&) { return kHistErrorNoReader; }
// False means that nothing is left to replay: ReadNextSample then ends the replay.
bool IHistoricalTrendData::ReplayStep(CHistoricalTrendWnd&) { return false; }
int64_t IHistoricalTrendData::GetLastHistorianTime(CHistoricalTrendWnd&) { return 0; }
bool IHistoricalTrendData::OpenCurrentDataLog(CHistoricalTrendWnd&) { return false; }

// ---- Construction and destruction -----------------------------------------------------------------------

CHistoricalTrendWnd::CHistoricalTrendWnd(platform::WindowId mainWindow, platform::WindowId parent,
                                         std::u16string_view panelName, std::unique_ptr<CHistoricalTrendObject> copy,
                                         CHistoricalTrendDataStore* store)
    : CTrendWindowBase(mainWindow, store, std::move(copy), g_historicalFlags),
      parentPanel_(parent),
      stepBack_(this),
      cursor_(kTrendButtonCursor, this),
      playPause_(kTrendButtonPlayPause, this),
      playback_(kTrendButtonPlayback, this),
      rewind_(kTrendButtonRewind, this),
      stepForward_(this) {
  // An object of another kind stops here, before there is an entry, a data side, a message handler
  // or a window.
  if (Trend().GetKind() != type_id::kHistoricalTrend) return;
  // The entry's key joins panel and trend name, as in "Boiler@Trend1", so trends of the same name
  // on two panels keep separate entries.
  std::u16string key(panelName);
  key += u'@';
  key += name_;
  if (!AttachEntry(std::move(key))) return;
  // The width settles two things for the window's lifetime: the picture set of the buttons, and
  // how far below the top of the bar the table starts.
  const int32_t width = g_screenWidth > 0 ? g_screenWidth : platform::screenSize().cx;
  largeScreen_ = width >= kTrendLargeScreenWidth;
  // The source must be set before the maker runs, since the maker is handed this window and the
  // default data side picks its errors by source. The values used here are 1 for current data, 3
  // for a data-log range and 4 for the historian.
  dataSource_ = GetLogDestination() == kLogDestinationLocal ? 3 : 4;
  if (g_maker) data_ = g_maker(*this);
  // From here on data_ is not null, so its callers do not test it.
  if (!data_) data_ = std::make_unique<IHistoricalTrendData>();

  // Unpacks a position with x in the low and y in the high 16 bits. The words are read as signed,
  // so 0xFFFF becomes -1 and points left of or above the origin survive.
  const auto point = [](platform::LParam l) {
    return platform::Point{platform::lowWordSigned(l), platform::lowWordSigned(l >> 16)};
  };
  // The position here is in screen coordinates, whereas the button and move messages below bring
  // client ones.
  Messages().Add(platform::kMsgContextMenu, [this, point](platform::WParam, platform::LParam l) {
    ContextMenu(point(l));
    return platform::LResult{0};
  });
  Messages().Add(platform::kMsgLButtonDown, [this, point](platform::WParam w, platform::LParam l) {
    OnButtonDown(w, point(l), false);
    return platform::LResult{0};
  });
  Messages().Add(platform::kMsgRButtonDown, [this, point](platform::WParam w, platform::LParam l) {
    OnButtonDown(w, point(l), true);
    return platform::LResult{0};
  });
  Messages().Add(platform::kMsgMouseMove, [this, point](platform::WParam w, platform::LParam l) {
    OnMouseMove(w, point(l));
    return platform::LResult{0};
  });
  AddCommand(128, [this] { ClearCommand(); });
  AddCommand(134, [this] { EditHistoricalPens(); });
  AddCommand(40003, [this] { CurrentDataCommand(); });
  AddCommand(40006, [this] { QueryRange(3); });
  AddCommand(40007, [this] { QueryRange(4); });
  AddCommand(40008, [this] { CursorColourCommand(); });
  AddCommand(40011, [this] { ExportCommand(); });
  AddCommand(40033, [this] { ToggleOption(false); });
  AddCommand(40034, [this] { ToggleOption(true); });
  // Creation comes last because it leads to OnCreate and RestoreState, which already use the entry
  // and the data side.
  CreateOverObject(parent);
}

CHistoricalTrendWnd::~CHistoricalTrendWnd() {
  // The data side first: it may leave what it keeps open (the retrieved-data file) in the entry.
  data_.reset();
  for (CTrendBitmapButton* button : std::initializer_list<CTrendBitmapButton*>{
           &stepBack_, &cursor_, &playPause_, &playback_, &rewind_, &stepForward_})
    button->Destroy();
  readout_.Destroy();
  if (IsWindow()) DestroyWindow();
  // Unregisters while the object is still whole: the receiver may call the link, as the test main
  // window does when it asks for TrendKey() to detach it.
  Register(false);
}

// The cast to the link interface must come before the cast to a number. The receiver turns the
// number straight back into an IHistoricalTrendWindowLink*, and with several base classes that
// address can differ from the window's own.
void CHistoricalTrendWnd::Register(bool on) {
  SendRegistration(WMR_REGHISTTREND, on,
                   reinterpret_cast<platform::LParam>(static_cast<IHistoricalTrendWindowLink*>(this)));
}

// The downcast is unchecked: it relies on the historical store handing out entries of this type.
// It must not be called before AttachEntry has succeeded.
HistoricalTrendDataEntry& CHistoricalTrendWnd::HistoricalEntry() const {
  return static_cast<HistoricalTrendDataEntry&>(*entry_);
}

int CHistoricalTrendWnd::OnCreate(const platform::CreateInfo& info) {
  if (CTrendWindowBase::OnCreate(info) == -1) return -1;
  // The cursor starts as a strip of kCursorWidth pixels at the right edge of the plot, over the
  // newest sample. RestoreState may then replace it with a saved position.
  cursor_.rect = {plotRight_ - kCursorWidth, plotTop_, plotRight_, plotBottom_};
  RestoreState();
  return 0;
}

// Takes one of two ways. An entry whose source is -1 has no range yet, so the newest data are
// loaded once; otherwise the saved source, positions and button flags are put back and the data
// side is asked to restore what was shown. Options are applied before samples are converted,
// because they change the size of the plot.
void CHistoricalTrendWnd::RestoreState() {
  HistoricalTrendDataEntry& e = HistoricalEntry();
  const HistoricalPlaybackRecord& r = e.playback;
  cursor_.cursorShown = r.cursorShown != 0;
  // A saved rectangle without width, as in a record that was never filled, leaves the strip set by
  // OnCreate.
  if (r.cursorRight > r.cursorLeft) cursor_.rect = {r.cursorLeft, r.cursorTop, r.cursorRight, r.cursorBottom};
  settings_.cursor.Set(e.cursorColor);
  if (e.dataSource == -1) {
    RestoreOptions();
    Invalidate(true);
    // Guards the initial load, so that a second pass through here does not fetch again.
    if (firstDisplayDone_) return;
    firstDisplayDone_ = true;
    const int32_t error = data_->LoadNewestData(*this);
    // The historian's newest range is taken (state 1) before it is retrieved: a retrieval that fails keeps
    // the state, with its error shown.
    if (dataSource_ == 4 && error != kHistErrorEmptyRange) state_ = 1;
    // RangeLoaded goes first: it sets the state and lays out the bar, and ShowLoadedSamples then
    // converts the pens for that layout.
    if (Outcome(error)) {
      RangeLoaded();
      ShowLoadedSamples();
    }
    return;
  }
  dataSource_ = e.dataSource == 4 ? 4 : 3;
  // A saved 1 is a range shown as pages, which RangeLoaded writes. Other values are taken as a
  // replay, for which the playback button writes 2.
  state_ = r.loaded == 1 ? 1 : 2;
  RestoreOptions();
  playPause_.paused = r.paused != 0;
  rewind_.rewindPushed = r.rewindPushed != 0;
  playback_.playbackPushed = r.playbackPushed != 0;
  rewindEndReached_ = r.rewindEndReached != 0;
  playbackEndReached_ = r.playbackEndReached != 0;
  // The positions are in place before the data side is asked to restore.
  paging_.start = r.startPosition;
  paging_.current = r.currentPosition;
  paging_.end = r.endPosition;
  if (Outcome(data_->RestorePlaybackState(*this))) {
    error_ = 0;
    if (BarShown()) LayoutBar(false, false);
    ShowLoadedSamples();
  }
  UpdateButtonsForState();
  // Works out the buttons of a replay again from the saved flags. A reached end outranks the rest;
  // after that, paused outranks rewinding, and rewinding outranks plain playback.
  if (state_ == 2) {
    if (rewindEndReached_ || playbackEndReached_) {
      OnReplayEnded();
    } else if (playback_.playbackPushed || rewind_.rewindPushed || playPause_.paused) {
      SetButtonState(playPause_.paused ? 2 : (rewind_.rewindPushed ? 4 : 1));
    }
  }
  Invalidate(true);
}

// ---- The link -------------------------------------------------------------------------------------------

bool CHistoricalTrendWnd::PlaybackFlag(int32_t which) const {
  // 0 asks for rewind and any other number for playback; EndFlag follows the same rule.
  return which == 0 ? rewind_.rewindPushed : playback_.playbackPushed;
}

bool CHistoricalTrendWnd::EndFlag(int32_t which) const { return which == 0 ? rewindEndReached_ : playbackEndReached_; }

// Advances the replay by one step and returns the local time of that step, or 0 when the replay
// has ended. The slot is noted before the step, because afterwards writeIndex already points to
// the next one.
int64_t CHistoricalTrendWnd::ReadNextSample() {
  // The step's time: that of the first drawn pen's sample just written (the ring advances after).
  const int32_t slot = entry_->writeIndex;
  if (!data_->ReplayStep(*this)) {
    OnReplayEnded();
    return 0;
  }
  for (size_t pen = 0; pen < entry_->pens.size(); ++pen) {
    if (IsPenDrawn(pen)) return SampleLocalTime(pen, slot);
  }
  // With no pen drawn there is no sample to take a time from, so the store's clock stands in.
  return store_ != nullptr ? store_->Clock().LocalSeconds() : 0;
}

// Acts during a replay only; pages are converted as a whole by ShowLoadedSamples. The pixel
// buffers are updated even when the window is hidden or printing, so they are current when drawing
// resumes. With the trend hold set, a period of 1000 or less is not redrawn, while one of 2000
// still is.
void CHistoricalTrendWnd::OnSamplesAdded(bool full) {
  if (state_ != 2) return;
  UpdatePixelBuffers(full);
  if (IsWindowVisible() && !flags_.printing && !replayRedrawOff_ &&
      (!IsTrendHoldSet() || settings_.samplePeriod > 1000))
    RedrawPlot();
}

void CHistoricalTrendWnd::ClearTrend() {
  lastWriteIndex_ = 0;
  shown_ = 0;
  // Relayout rebuilds the table in its normal form and would wipe out the error row, so it is
  // skipped while an error is on display.
  if (HistoricalErrorText(error_) == 0) Relayout();
  Invalidate(true);
}

// ---- Layout and drawing ---------------------------------------------------------------------------------

void CHistoricalTrendWnd::Relayout() {
  // The base class works out the plot edges, from which the bar takes its button spacing and table
  // width; hence this order.
  CTrendWindowBase::Relayout();
  if (BarShown()) LayoutBar(false, false);
}

// In state 1 the call does nothing, which keeps the incremental conversion away from a page that
// ShowLoadedSamples has already converted.
void CHistoricalTrendWnd::UpdatePixelBuffers(bool full) {
  if ((dataSource_ == 3 || dataSource_ == 4) && state_ == 2) CTrendWindowBase::UpdatePixelBuffers(full);
}

// Converts the loaded slots of the drawn pens to pixels in one go and makes that count the number
// shown. The count is capped at the ring's size so that no slot past its end is touched. When
// nothing was loaded, shown_ becomes 0 and lastWriteIndex_ keeps its value.
void CHistoricalTrendWnd::ShowLoadedSamples() {
  const int32_t count = std::min(entry_->count, entry_->bufferSize);
  for (size_t pen = 0; pen < pixels_.size(); ++pen) {
    if (pixels_[pen].empty() || !IsPenDrawn(pen)) continue;
    for (int32_t slot = 0; slot < count; ++slot) ConvertSlot(pen, slot);
  }
  shown_ = count;
  if (shown_ > 0) lastWriteIndex_ = entry_->writeIndex;
  Invalidate(true);
}

// Keeps the plot clear of the bar: in a window 400 high the bar takes 400 * 30 / 100 = 120 pixels.
// The share must stay the same as in BarHeight, from which LayoutBar gets the top of the bar.
int32_t CHistoricalTrendWnd::ClipBottom() const {
  const int32_t height = settings_.window.height;
  return CTrendWindowBase::ClipBottom() - (BarShown() ? height * 30 / 100 : 0);
}

int32_t CHistoricalTrendWnd::BarHeight() const { return settings_.window.height * 30 / 100; }

void CHistoricalTrendWnd::DrawPlotArea(platform::DeviceContext& dc) {
  FillPlotBackground(dc);
  // Only current data scroll under the grid; ranges and replays are drawn without an offset.
  const int32_t offset = dataSource_ == 1 ? ScrollOffset() : 0;
  // A page does not run round the ring. Setting the oldest slot to 0 before each drawing makes
  // UpdateReadout count from the page's first sample, so its slot is simply shown_ - 1 - index.
  if ((dataSource_ == 3 || dataSource_ == 4) && state_ == 1) {
    entry_->oldestIndex = 0;
    entry_->writeIndex = 0;
    entry_->labelCounter = entry_->samplesPerLabel;
  }
  // If the grid could not be drawn, pens and read-out are left out as well.
  if (!DrawGridAndLabels(dc, offset)) return;
  DrawPens(dc);
  if (BarShown()) UpdateReadout(dc);
}

// Gives the pen's expression without surrounding blanks, since the name is looked up exactly in
// the tag database and in the retrieved names. A missing pen or text gives an empty name, which
// IsPenDrawn takes as not drawn.
std::u16string CHistoricalTrendWnd::PenTagName(size_t pen) const {
  if (pen >= entry_->pens.size() || !entry_->pens[pen]) return {};
  const char16_t* text = entry_->pens[pen]->expression.GetText();
  return text != nullptr ? std::u16string(platform::trimRight(platform::trimLeft(std::u16string_view(text)))) : std::u16string();
}

CTagDatabase* CHistoricalTrendWnd::Tags() const { return store_ != nullptr ? store_->Database() : nullptr; }

// The unchecked cast holds because the constructor accepts no other type of store. The result may
// be null.
CHistoricalTrendDataStore* CHistoricalTrendWnd::HistoricalStore() const {
  return static_cast<CHistoricalTrendDataStore*>(store_);
}

// A reference into the entry, not a copy: changes to the list stay with the entry and decide which
// historian pens IsPenDrawn lets through.
std::vector<std::u16string>& CHistoricalTrendWnd::RetrievedNames() const { return HistoricalEntry().retrievedNames; }

// The window's counters and the entry's ring must be cleared together; otherwise the read-out
// would go on indexing samples that are gone.
void CHistoricalTrendWnd::ClearShownSamples() {
  shown_ = 0;
  lastWriteIndex_ = 0;
  if (store_ != nullptr) store_->ClearEntry(*entry_, false);
}

// Decides whether a pen takes part in conversion, drawing and the table. LayoutTable adds one row
// for each pen that passes, and UpdateReadout finds the rows by walking the pens with the same
// test, so a change in the answer calls for a new layout of the table.
bool CHistoricalTrendWnd::IsPenDrawn(size_t pen) const {
  if (pen >= entry_->pens.size() || !entry_->pens[pen] || store_ == nullptr || store_->Database() == nullptr)
    return false;
  const std::u16string name = PenTagName(pen);
  if (name.empty()) return false;
  const CTag* tag = store_->Database()->FindTag(name);
  if (tag == nullptr) return false;
  // The data log (current or over a range) has nothing of a tag it does not log.
  if ((dataSource_ == 1 || dataSource_ == 3) && tag->GetLogIndex() < 0) return false;
  const std::vector<std::u16string>& retrieved = RetrievedNames();
  if (dataSource_ == 4 && std::find(retrieved.begin(), retrieved.end(), name) == retrieved.end()) return false;
  return true;
}

// ---- The bar --------------------------------------------------------------------------------------------

const TrendBarPictures& CHistoricalTrendWnd::Pictures() const {
  return largeScreen_ ? kTrendBarLargePictures : kTrendBarSmallPictures;
}

bool CHistoricalTrendWnd::AllControlsExist() const {
  return stepBack_.Exists() && cursor_.Exists() && playPause_.Exists() && playback_.Exists() && rewind_.Exists() &&
         stepForward_.Exists() && readout_.Exists();
}

// Places the bar, creates those buttons that are missing and rebuilds the table. With noButtons no
// button is created; with errorForm the table gets a single error row instead of the pens. It uses
// the plot edges, so these must be up to date.
void CHistoricalTrendWnd::LayoutBar(bool noButtons, bool errorForm) {
  const int32_t height = settings_.window.height;
  const int32_t border = copy_->GetPen() != nullptr ? copy_->GetPen()->GetWidth() : 0;
  // Six buttons share the plot's width less 30 pixels: with edges at 30 and 660 the spacing is
  // (630 - 30) / 6 = 100, and the buttons start at 30, 130 and so on up to 530.
  buttonSpacing_ = (plotRight_ - plotLeft_ - 30) / 6;
  // Measured up from the bottom: height 400, border 2 and bar 120 give 278, before the shift for
  // the position of the time labels.
  int32_t top = height - border - BarHeight();
  if (settings_.timeLabelPosition == 1) {
    top += 1;
  } else if (settings_.timeLabelPosition == 2) {
    top = plotBottom_ == 120 ? plotBottom_ + copy_->GetTimeLabelHeight() + 1 : top + 1;
  }
  // Kept for LayoutTable, which hangs the table below the buttons.
  barTop_ = top;
  if (!AllControlsExist() && !noButtons) {
    const TrendBarPictures& p = Pictures();
    const auto x = [this](int32_t k) { return plotLeft_ + k * buttonSpacing_; };
    const platform::WindowId self = GetSafeHwnd();
    bool made = false;
    // Each button is tested by itself, so a repeated call leaves existing buttons and their states
    // alone. Both step buttons start disabled, and UpdateStepButtons enables them at a later
    // drawing once the pages allow it.
    if (!stepBack_.Exists() && stepBack_.Create(self, u"<<", kTrendStepBackId, x(0), top, p.stepBack,
                                                p.stepBackDisabled, true)) {
      stepBack_.Enable(false);
      made = true;
    }
    if (!cursor_.Exists()) made |= cursor_.Create(self, u"Cursor", kTrendPlaybackButtonId, x(1), top, p.cursor, 0, false);
    if (!playPause_.Exists() &&
        playPause_.Create(self, u"Play", kTrendPlaybackButtonId, x(2), top, p.play, p.playDisabled, false)) {
      playPause_.Enable(false);
      made = true;
    }
    if (!playback_.Exists())
      made |= playback_.Create(self, u"PlayBack", kTrendPlaybackButtonId, x(3), top, p.playback, p.playbackDisabled,
                               false);
    if (!rewind_.Exists() &&
        rewind_.Create(self, u"Rewind", kTrendPlaybackButtonId, x(4), top, p.rewind, p.rewindDisabled, false)) {
      rewind_.Enable(false);
      made = true;
    }
    if (!stepForward_.Exists() && stepForward_.Create(self, u">>", kTrendStepForwardId, x(5), top, p.stepForward,
                                                      p.stepForwardDisabled, true)) {
      stepForward_.Enable(false);
      made = true;
    }
    // Buttons made after a state was restored take that state.
    if (made && state_ != 0) UpdateButtonsForState();
  }
  LayoutTable(errorForm);
}

// Empties the table and fills it again, so texts written earlier are lost and UpdateReadout has to
// supply times and values at the next drawing.
void CHistoricalTrendWnd::LayoutTable(bool errorForm) {
  int32_t inset = 0;
  if (settings_.timeLabelPosition == 1) inset = 4;
  if (settings_.timeLabelPosition == 2) inset = 3;
  const platform::Rect rect{plotLeft_, barTop_ + (largeScreen_ ? 51 : 25), plotRight_, copy_->GetBottom() - inset};
  if (!readout_.Create(GetSafeHwnd(), rect)) return;
  readout_.Clear();
  const int32_t width = plotRight_ - plotLeft_;
  if (errorForm) {
    // One column over the full width and one row with a general text; ShowError then puts its own
    // message into that cell.
    readout_.AddColumn(LibraryText(kTextHistReadoutError), width);
    readout_.AddRow(LibraryText(kTextHistErrorRow));
    return;
  }
  // The four columns share the width less 20 pixels: a plot 420 wide gives each of them 100.
  for (uint32_t id : {kTextHistReadoutTag, kTextHistReadoutDate, kTextHistReadoutTime, kTextHistReadoutValue})
    readout_.AddColumn(LibraryText(id), (width - 20) / 4);
  platform::SystemTime today = platform::localNow();
  // Shows the date of the loaded range if there is one, and today's date for current data or
  // before a range has set the year.
  const bool loadedDate = paging_.year != 0 && dataSource_ != 1;
  const std::u16string date = loadedDate ? FormatShortDate(paging_.year, paging_.month, paging_.day)
                                         : FormatShortDate(today.year, today.month, today.day);
  for (size_t pen = 0; pen < entry_->pens.size(); ++pen) {
    if (!IsPenDrawn(pen)) continue;
    const int32_t row = readout_.AddRow(PenTagName(pen));
    readout_.SetText(row, 1, date.substr(0, 20));
  }
}

// Lays out before showing, so the controls exist by then, and uses the error form while an error
// is on display. A hidden bar keeps its windows, and with them the state of its buttons. Showing
// does not activate them, so the focus stays where it is.
void CHistoricalTrendWnd::ShowBar() {
  if (BarShown()) LayoutBar(false, HistoricalErrorText(error_) != 0);
  const int command = BarShown() ? platform::kShowNoActivate : platform::kShowHide;
  for (const CTrendBitmapButton* button : std::initializer_list<const CTrendBitmapButton*>{
           &stepBack_, &cursor_, &playPause_, &playback_, &rewind_, &stepForward_}) {
    if (button->Exists()) platform::showWindow(button->GetSafeHwnd(), command);
  }
  if (readout_.Exists()) platform::showWindow(readout_.Handle(), command);
  Invalidate(true);
}

// Sets pictures and enabling for a phase: 1 playback started, 4 rewind started, 2 paused, 3
// resumed, and anything else (callers pass 5) nothing replaying. Kinds 2 and 3 run the same code
// and differ only by playPause_.paused, so that flag must be set before the call.
void CHistoricalTrendWnd::SetButtonState(int32_t kind) {
  const TrendBarPictures& p = Pictures();
  switch (kind) {
    case 1:
    case 4:
      playPause_.ShowPictures(p.pause, 0);
      playPause_.Enable(true);
      playback_.Enable(false);
      if (kind == 4) rewind_.ShowPictures(p.rewind, p.rewindDisabled);
      rewind_.Enable(false);
      break;
    case 2:
    case 3:
      if (playPause_.paused) {
        playPause_.ShowPictures(p.play, p.playDisabled);
        playPause_.Enable(true);
        playback_.Enable(true);
        rewind_.ShowPictures(p.rewind, p.rewindDisabled);
        rewind_.Enable(true);
      } else {
        playPause_.ShowPictures(p.pause, 0);
        playPause_.Enable(true);
        playback_.Enable(false);
        rewind_.Enable(false);
      }
      break;
    default:
      // With nothing replaying, a new playback is the way on. Rewind is disabled here too, and
      // OnReplayEnded enables it again after its call.
      playPause_.ShowPictures(p.playDisabled, 0);
      playPause_.Enable(false);
      playback_.Enable(true);
      rewind_.ShowPictures(p.rewind, p.rewindDisabled);
      rewind_.Enable(false);
      break;
  }
}

// Pages allow a playback to be started but neither pause nor rewind; their step buttons are left
// to UpdateStepButtons. A replay allows no stepping between pages.
void CHistoricalTrendWnd::UpdateButtonsForState() {
  if (state_ == 1) {
    const TrendBarPictures& p = Pictures();
    playPause_.ShowPictures(p.play, p.playDisabled);
    playPause_.Enable(false);
    playback_.Enable(true);
    rewind_.Enable(false);
  } else if (state_ == 2) {
    stepBack_.Enable(false);
    stepForward_.Enable(false);
  }
  Invalidate(true);
}

// The common check of a data call: true only for 0. Success does not clear error_, so callers that
// recover from an error reset it themselves. A code without a text is stored but changes nothing
// on the bar.
bool CHistoricalTrendWnd::Outcome(int32_t error) {
  if (error == 0) return true;
  error_ = error;
  if (HistoricalErrorText(error) != 0) ShowError(error);
  return false;
}

// Puts the error text in place of the values. The old samples are cleared so that they do not
// stand beside the message, and the error layout must come before SetText because it creates the
// row. As error_ stays set, UpdateReadout leaves the message alone. With the bar hidden, only the
// buttons change.
void CHistoricalTrendWnd::ShowError(int32_t error) {
  error_ = error;
  const uint32_t text = HistoricalErrorText(error);
  if (BarShown() && text != 0) {
    ClearShownSamples();
    LayoutBar(false, true);
    readout_.SetText(0, 0, LibraryText(text));
  }
  SetButtonState(5);
}

void CHistoricalTrendWnd::OnReplayEnded() {
  // The direction of the replay decides which end was reached; a later restore shows the ended
  // buttons from either flag.
  if (rewind_.rewindPushed)
    rewindEndReached_ = true;
  else
    playbackEndReached_ = true;
  SetButtonState(5);
  // Must follow SetButtonState(5), which disables rewind: after the end, going back to the start
  // is allowed.
  rewind_.Enable(true);
  SaveButtons();
}

// Copies the button flags to the entry, where RestoreState finds them when the trend is opened
// again. It must run after the flags have been changed.
void CHistoricalTrendWnd::SaveButtons() {
  HistoricalPlaybackRecord& r = HistoricalEntry().playback;
  r.paused = playPause_.paused ? 1 : 0;
  r.rewindPushed = rewind_.rewindPushed ? 1 : 0;
  r.playbackPushed = playback_.playbackPushed ? 1 : 0;
  r.rewindEndReached = rewindEndReached_ ? 1 : 0;
  r.playbackEndReached = playbackEndReached_ ? 1 : 0;
}

// Saves the whole rectangle and the colour as well, so a new window shows the cursor at the same
// place.
void CHistoricalTrendWnd::SaveCursor() {
  HistoricalTrendDataEntry& e = HistoricalEntry();
  e.playback.cursorShown = cursor_.cursorShown ? 1 : 0;
  e.playback.cursorLeft = cursor_.rect.left;
  e.playback.cursorTop = cursor_.rect.top;
  e.playback.cursorRight = cursor_.rect.right;
  e.playback.cursorBottom = cursor_.rect.bottom;
  e.cursorColor = settings_.cursor.Get();
}

// ---- The read-out table ---------------------------------------------------------------------------------

void CHistoricalTrendWnd::UpdateReadout(platform::DeviceContext& dc) {
  if (cursor_.cursorShown) {
    if (const auto& brush = settings_.cursor.Brush()) dc.fillRect(cursor_.rect, *brush);
    // Counts samples leftwards from the newest: with the plot's right edge at 660, the cursor's at
    // 630 and 5 pixels per sample, the index is 6. It is worked out at each drawing because the
    // scale or the plot may have changed.
    if (pixelsPerSample_ > 0) cursorIndex_ = (plotRight_ - cursor_.rect.right) / pixelsPerSample_;
  }
  if (dataSource_ != 3 && dataSource_ != 4) return;
  // Comes before the error test, so the step buttons are brought up to date even while the table
  // shows an error.
  UpdateStepButtons();
  if (HistoricalErrorText(error_) != 0 || !readout_.Exists()) return;
  // Without a cursor the table shows the newest sample.
  const int32_t index = cursor_.cursorShown ? cursorIndex_ : 0;
  int32_t row = 0;
  // The row moves on only for drawn pens, which keeps it in step with the rows of LayoutTable. The
  // limit on RowCount protects against a pen that has become drawn since then.
  for (size_t pen = 0; pen < entry_->pens.size() && row < readout_.RowCount(); ++pen) {
    if (!IsPenDrawn(pen)) continue;
    // An index beyond the samples shown, as with a cursor left of the first one, gives dashes. The
    // test of bufferSize also protects the modulo below from a division by zero.
    if (shown_ < 1 || index >= shown_ || index < 0 || entry_->bufferSize < 1) {
      readout_.SetText(row, 2, u"--");
      readout_.SetText(row, 3, u"--");
      ++row;
      continue;
    }
    // Steps back from the newest slot and wraps round the ring: with oldest slot 3, 10 shown,
    // index 2 and a ring of 10, the slot is (3 + 10 - 1 - 2) % 10 = 0.
    const int32_t slot = (entry_->oldestIndex + shown_ - 1 - index) % entry_->bufferSize;
    const double sample = entry_->pens[pen]->samples[static_cast<size_t>(slot)];
    // A gap (a sample left out for its quality, or seconds the data log did not cover) is no sample.
    if (std::isnan(sample)) {
      readout_.SetText(row, 2, u"--");
      readout_.SetText(row, 3, u"--");
      ++row;
      continue;
    }
    const platform::SystemTime local = CalendarOfLocalSeconds(SampleLocalTime(pen, slot));
    readout_.SetText(row, 2, FormatTrendLabel(entry_->labelFormat, local.hour, local.minute, local.second));
    char value[64];
    // Gives six decimals, so 12.5 reads "12.500000". A very large double needs more characters
    // than the buffer holds, and snprintf then cuts the text short.
    std::snprintf(value, sizeof value, "%f", sample);
    readout_.SetText(row, 3, platform::fromUtf8(value));
    // A page may run over midnight, so its date follows the sample under the cursor; a replay
    // keeps the date set by LayoutTable.
    if (state_ == 1) readout_.SetText(row, 1, FormatShortDate(local.year, local.month, local.day));
    ++row;
  }
}

// Returns the sample's time in local seconds whatever the source. If the pen keeps no time for
// this slot, the calculation starts from 0 instead of reading past the list.
int64_t CHistoricalTrendWnd::SampleLocalTime(size_t pen, int32_t slot) const {
  int64_t time = 0;
  // The sample's own time (a replay step's time in state 2).
  if (const auto* p = dynamic_cast<const HistoricalTrendDataPen*>(entry_->pens[pen].get());
      p != nullptr && slot >= 0 && static_cast<size_t>(slot) < p->sampleTimes.size()) {
    time = p->sampleTimes[static_cast<size_t>(slot)];
  }
  // Data-log times are the data log's time base (UTC after + 60 x bias - 18000); the historian's samples
  // hold local seconds.
  if (dataSource_ != 4) {
    const int32_t bias = platform::timeZoneInformation().bias;
    // Brings the stored time to UTC first and then to local time. Taking the offset as the 18000
    // named above, a bias of 300 minutes adds 60 * 300 = 18000 and the two cancel; with a bias of
    // 0 the UTC time lies 18000 seconds before the stored one.
    time = LocalSecondsOfUtc(time + 60 * int64_t(bias) - kStoredTimeOffset);
  }
  return time;
}

// Decides at each drawing whether a neighbouring page can be reached. In a replay both buttons go
// off. After a day-file error they stay as they are.
void CHistoricalTrendWnd::UpdateStepButtons() {
  if (!stepBack_.Exists() || !stepForward_.Exists() || error_ == kHistErrorDayFiles) return;
  bool back = false;
  bool forward = false;
  if (state_ == 1 && dataSource_ == 4) {
    // For the historian the window keeps no limits: both ways stay open, and a step that finds
    // nothing has to come back as an error.
    back = forward = true;
  } else if (state_ == 1) {
    const HistoricalPaging& p = paging_;
    // A ring filled to the last slot is taken as a sign that the range may go on after this page.
    const bool full = entry_->count == entry_->bufferSize;
    back = p.earlierPossible || p.backPage > 0;
    // The cases run from sure to likely: pages already stepped back over can be returned to; at
    // the start of the range, or with no such pages, a full ring decides, and otherwise the slot
    // and the day may also allow a step.
    if (p.laterPossible && p.forwardPage > 0)
      forward = true;
    else if (p.laterPossible && p.current == p.start && p.end >= p.start)
      forward = full;
    else
      forward = full || (p.slot == 47 && !p.isToday);
  }
  stepBack_.Enable(back);
  stepForward_.Enable(forward);
}

// ---- Cursor and mouse -----------------------------------------------------------------------------------

bool CHistoricalTrendWnd::InsidePlot(platform::Point p) const {
  return p.x >= plotLeft_ && p.x <= plotRight_ && p.y >= plotTop_ && p.y <= plotBottom_;
}

// A right click, or any click while the cursor is hidden, asks for the menu; a left click with the
// cursor shown moves the cursor there.
void CHistoricalTrendWnd::OnButtonDown(platform::WParam flags, platform::Point point, bool right) {
  if (right || !cursor_.cursorShown) {
    if (InsidePlot(point) && CanCurrentUserUseTrendControls()) {
      const platform::Point screen = platform::clientToScreen(GetSafeHwnd(), point);
      // Packs the screen position as the context-menu handler unpacks it, 16 bits for each
      // coordinate. The mask keeps the sign: -5 becomes 0xFFFB and is read back as -5.
      SendMessage(platform::kMsgContextMenu, platform::toWParam(GetSafeHwnd()),
                  static_cast<platform::LParam>((screen.x & 0xFFFF) | ((screen.y & 0xFFFF) << 16)));
    }
    return;
  }
  // The limit leaves room for the cursor's width, so the strip does not reach past the right edge
  // of the plot.
  if ((flags & platform::kMouseLeft) != 0 && point.x >= plotLeft_ && point.x <= plotRight_ - kCursorWidth) {
    cursor_.rect = {point.x, plotTop_, point.x + kCursorWidth, plotBottom_};
    platform::invalidateRect(GetSafeHwnd(), &cursor_.rect, false);
  }
}

void CHistoricalTrendWnd::OnMouseMove(platform::WParam flags, platform::Point point) {
  if (cursor_.cursorShown && (flags & platform::kMouseLeft) != 0 && point.x >= plotLeft_ &&
      point.x <= plotRight_ - kCursorWidth) {
    cursor_.rect = {point.x, plotTop_, point.x + kCursorWidth, plotBottom_};
    platform::invalidateRect(GetSafeHwnd(), &cursor_.rect, false);
    if (pixelsPerSample_ > 0) cursorIndex_ = (plotRight_ - (point.x + kCursorWidth)) / pixelsPerSample_;
  }
  // Saved on each move, not only while dragging. OnButtonDown does not save, so the place of a
  // plain click reaches the entry with the next move.
  SaveCursor();
}

void CHistoricalTrendWnd::ToggleCursor() {
  settings_.cursor.Set(settings_.cursor.Get());
  platform::invalidateRect(GetSafeHwnd(), &cursor_.rect, false);
  if (cursor_.cursorShown) {
    cursor_.cursorShown = false;
    // A hidden cursor waits at the newest sample, so it appears there when it is next shown.
    cursor_.rect = {plotRight_ - kCursorWidth, plotTop_, plotRight_, plotBottom_};
  } else {
    cursor_.cursorShown = true;
    if (cursor_.Exists()) platform::setFocus(cursor_.GetSafeHwnd());
  }
  SaveCursor();
}

// ---- Buttons --------------------------------------------------------------------------------------------

void CHistoricalTrendWnd::OnPlaybackButton(CTrendPlaybackButton& button) {
  switch (button.kind) {
    case kTrendButtonCursor:
      ToggleCursor();
      break;
    case kTrendButtonPlayback:
      // The record is changed only after a replay has really started, so a cancelled or failed
      // start leaves the saved page or replay to be restored.
      if (StartPlayback()) {
        HistoricalTrendDataEntry& e = HistoricalEntry();
        e.dataSource = dataSource_;
        // Marks the entry as a replay, which RestoreState turns into state 2.
        e.playback.loaded = 2;
        UpdateButtonsForState();
        rewindEndReached_ = playbackEndReached_ = false;
        playback_.playbackPushed = true;
        playPause_.paused = false;
        rewind_.rewindPushed = false;
        SaveButtons();
        e.playback.endPosition = paging_.end;
        SetButtonState(1);
        if (playback_.Exists()) platform::setFocus(playback_.GetSafeHwnd());
      }
      break;
    case kTrendButtonPlayPause:
      PlayPause();
      break;
    case kTrendButtonRewind:
      Rewind();
      break;
    default:
      break;
  }
}

// Turns a paused replay on again or pauses a running one. In both branches the flag changes first,
// because SaveButtons copies it and SetButtonState picks the picture by it. Both ways also end a
// rewind, so the replay's end then counts as that of a playback.
void CHistoricalTrendWnd::PlayPause() {
  HistoricalPlaybackRecord& r = HistoricalEntry().playback;
  rewind_.rewindPushed = false;
  if (playPause_.paused) {
    playPause_.paused = false;
    playback_.playbackPushed = true;
    SetText(playPause_, u"Play");
    rewindEndReached_ = false;
    SaveButtons();
    r.endPosition = paging_.end;
    SetButtonState(3);
  } else {
    playPause_.paused = true;
    playback_.playbackPushed = false;
    r.playPosition = data_->GetLastHistorianTime(*this);
    SetText(playPause_, u"Pause");
    SaveButtons();
    SetButtonState(2);
  }
}

// Sends the replay back to its start: the data log positions its pens again, while the historian's
// file is rewound after the samples shown are cleared. On failure the state and the end flags stay
// as they were, but the pushed flag is saved.
void CHistoricalTrendWnd::Rewind() {
  rewind_.rewindPushed = true;
  playPause_.paused = false;
  int32_t error = 0;
  if (dataSource_ == 3) {
    error = data_->PositionDataLogPens(*this);
  } else if (dataSource_ == 4) {
    ClearShownSamples();
    error = data_->RewindHistorianFile(*this);
  }
  if (!Outcome(error)) {
    SaveButtons();
    return;
  }
  state_ = 2;
  playbackEndReached_ = false;
  rewindEndReached_ = false;
  SaveButtons();
  SetButtonState(4);
}

// Asks for a range, prepares it and starts the replay; true means the caller may switch the
// buttons to playback. A cancelled dialog puts the data source back.
bool CHistoricalTrendWnd::StartPlayback() {
  const int32_t previous = dataSource_;
  if (!AskRange(dataSource_, 0)) {
    dataSource_ = previous;
    return false;
  }
  if (!Outcome(data_->PrepareRange(*this))) {
    Invalidate(true);
    return false;
  }
  const int32_t previousState = state_;
  // The replay state is set before the data are fetched and taken back if that fails.
  state_ = 2;
  // The replay starts from an empty ring.
  ClearShownSamples();
  const int32_t error = dataSource_ == 3   ? data_->PositionDataLogPens(*this)
                        : dataSource_ == 4 ? data_->RetrieveHistorian(*this)
                                           : 0;
  if (!Outcome(error)) {
    // Nothing replays: the state stays what it was.
    state_ = previousState;
    Invalidate(true);
    return false;
  }
  if (!IsWindowVisible()) return false;
  error_ = 0;
  entry_->oldestIndex = 0;
  paging_.backPage = 0;
  // Builds the table anew, which removes an earlier error row and takes over the date of the new
  // range.
  LayoutBar(false, false);
  if (memory_) DrawPlotArea(*memory_);
  HistoricalPlaybackRecord& r = HistoricalEntry().playback;
  r.stepCounter = entry_->count;
  r.currentPosition = paging_.current;
  // Lets OnSamplesAdded draw again, which RangeLoaded had switched off for pages.
  replayRedrawOff_ = false;
  Invalidate(true);
  return true;
}

// The counters tell how many pages can be returned to on either side: a step back adds one ahead
// and uses up one behind. For the data log the count behind stops at 0; for the historian it goes
// on below, from 0 to -1, and a step forward brings it back to 0.
void CHistoricalTrendWnd::StepBackPage() {
  paging_.earlierPossible = true;
  paging_.forwardPage += 1;
  if (paging_.backPage > 0 || dataSource_ == 4) paging_.backPage -= 1;
  int32_t error = data_->StepBack(*this);
  if (error == 0) {
    // The old error is cleared and the normal table rebuilt before the page is loaded, so an error
    // of the load itself can still be shown afterwards.
    error_ = 0;
    LayoutBar(false, false);
    if (dataSource_ == 4) error = data_->StepHistorianPage(*this, -1);
    if (dataSource_ == 3) error = data_->LoadDataLogPage(*this);
  }
  if (Outcome(error)) ShowLoadedSamples();
  Invalidate(true);
}

// The mirror of StepBackPage: one more page behind, and one fewer ahead down to 0. The data side
// moves its range first, and the page is loaded only if that worked.
void CHistoricalTrendWnd::StepForwardPage() {
  paging_.backPage += 1;
  if (paging_.forwardPage > 0) paging_.forwardPage -= 1;
  int32_t error = data_->StepForward(*this);
  if (error == 0) {
    error_ = 0;
    LayoutBar(false, false);
    if (dataSource_ == 4) error = data_->StepHistorianPage(*this, 1);
    if (dataSource_ == 3) error = data_->LoadDataLogPage(*this);
  }
  if (Outcome(error)) ShowLoadedSamples();
  Invalidate(true);
}

// ---- Range queries --------------------------------------------------------------------------------------

bool CHistoricalTrendWnd::AskRange(int32_t dataSource, int32_t exportMode) {
  bool& open = exportMode == 2 ? g_exportDialogOpen : g_queryDialogOpen;
  // A range dialog that is already open (a replay asked from inside it) stands for this one.
  if (open) return exportMode == 0;
  // The dialog works on a copy, so cancelling keeps the range chosen last. A year of 0 means that
  // none was chosen yet, and the dialog then starts at today.
  HistoricalRangeQuery query = query_;
  query.dataSource = dataSource;
  query.exportMode = exportMode;
  if (query.year == 0) {
    const platform::SystemTime today = platform::localNow();
    query.year = today.year;
    query.month = today.month;
    query.day = today.day;
  }
  bool ok = false;
  {
    TrendFlagScope scope(open);
    ok = TrendDialogs().QueryHistoricalRange(GetSafeHwnd(), query);
  }
  if (!ok) {
    error_ = kHistErrorCancelled;
    return false;
  }
  query_ = query;
  // Stays set until RangeLoaded has taken the new range over.
  paging_.queryPending = true;
  return true;
}

// Shows a chosen range as pages. The historian's samples are fetched before the range counts as
// loaded, the data log's first page only afterwards.
bool CHistoricalTrendWnd::QueryRange(int32_t dataSource) {
  const int32_t previous = dataSource_;
  dataSource_ = dataSource;
  if (!AskRange(dataSource, 0)) {
    dataSource_ = previous;
    return false;
  }
  int32_t error = data_->PrepareRange(*this);
  // A range chosen during a paused replay is shown as pages: its data are fetched so.
  const int32_t previousState = state_;
  if (error == 0) state_ = 1;
  if (error == 0 && dataSource == 4) error = data_->RetrieveHistorian(*this);
  if (error != 0) state_ = previousState;
  if (error == 0) {
    // Must precede both the page load and Outcome: it clears error_ and lays out the normal table,
    // which would wipe out an error reported earlier.
    RangeLoaded();
    if (dataSource == 3) error = data_->LoadDataLogPage(*this);
  }
  const bool loaded = Outcome(error);
  if (loaded) ShowLoadedSamples();
  Invalidate(true);
  return loaded;
}

// Takes over a prepared range: back to page state, with the counter behind at 0, and source and
// positions saved so that a new window can show the range again. The forward counter is reset for
// the historian only; for the data log UpdateStepButtons goes on using the value it has.
void CHistoricalTrendWnd::RangeLoaded() {
  error_ = 0;
  if (BarShown()) LayoutBar(false, false);
  state_ = 1;
  paging_.backPage = 0;
  if (dataSource_ == 4) paging_.forwardPage = 0;
  paging_.queryPending = false;
  UpdateButtonsForState();
  HistoricalTrendDataEntry& e = HistoricalEntry();
  e.dataSource = dataSource_;
  e.playback.loaded = 1;
  e.playback.startPosition = paging_.start;
  e.playback.currentPosition = paging_.current;
  e.playback.endPosition = paging_.end;
  // Pages stand still, so drawing for added samples is switched off until StartPlayback allows it
  // again.
  replayRedrawOff_ = true;
}

// ---- Menu and commands ----------------------------------------------------------------------------------

void CHistoricalTrendWnd::ContextMenu(platform::Point screen) {
  const platform::ResourceModulePtr texts = platform::loadResourceModule(kTextLibraryName);
  const platform::MenuPtr menu = platform::loadMenu(texts.get(), platform::ResourceId(kHistoricalTrendMenu));
  const platform::MenuPtr popup = menu ? platform::subMenu(menu, 0) : nullptr;
  // Without the text library or its menu the click has no effect.
  if (!popup) return;
  // Range and export of the data log are offered only if logging goes to the local destination.
  if (GetLogDestination() != kLogDestinationLocal) {
    platform::enableMenuItem(*popup, 40006, false);
    platform::enableMenuItem(*popup, 40011, false);
  }
  if (dataSource_ == 3 || dataSource_ == 4) {
    if (state_ == 1) platform::enableMenuItem(*popup, 127, false);
    if (state_ == 2) {
      // While a playback is running, no other range can be chosen; pausing it opens these entries
      // again.
      if (playback_.playbackPushed && !playPause_.paused) {
        platform::enableMenuItem(*popup, 40006, false);
        platform::enableMenuItem(*popup, 40007, false);
      }
      if (rewind_.rewindPushed) platform::enableMenuItem(*popup, 134, false);
    }
  }
  // Applies in each state, on top of the entries disabled above.
  if (!CanCurrentUserConfigure()) platform::enableMenuItem(*popup, 134, false);
  platform::checkMenuItem(*popup, 40034, BarShown());
  platform::checkMenuItem(*popup, 40033, TimeLabelsShown());
  platform::trackPopupMenu(*popup, screen, GetSafeHwnd());
}

void CHistoricalTrendWnd::ClearCommand() {
  if (BarShown()) paging_.backPage = 0;
  ClearShownSamples();
  // While an error is on display the layout stays, since a new one would replace the error row
  // with the pens.
  if (HistoricalErrorText(error_) == 0) Relayout();
  Invalidate(true);
}

void CHistoricalTrendWnd::CurrentDataCommand() {
  dataSource_ = 1;
  SetHistoricalTrendPrinting(false);
  // The current log is opened once for each window; after a success useMainReader_ lets later
  // calls skip this.
  if (!useMainReader_) {
    if (!data_->OpenCurrentDataLog(*this)) {
      ShowMessageId(GetSafeHwnd(), kTextHistNoCurrentLog, platform::kMessageBoxIconHand, false);
      return;
    }
    useMainReader_ = true;
  }
  Invalidate(true);
}

void CHistoricalTrendWnd::CursorColourCommand() {
  if (g_cursorDialogOpen) return;
  // The dialog edits a local value, so cancelling leaves the cursor, the settings and the entry as
  // they were.
  uint32_t colour = settings_.cursor.Get();
  {
    TrendFlagScope scope(g_cursorDialogOpen);
    if (!TrendDialogs().EditCursorColour(GetSafeHwnd(), colour)) return;
  }
  settings_.cursor.Set(colour);
  HistoricalEntry().cursorColor = colour;
  Invalidate(false);
}

void CHistoricalTrendWnd::ExportCommand() {
  // Mode 2 uses the export flag, so a second call during the dialog ends here.
  if (!AskRange(dataSource_, 2)) return;
  Outcome(data_->ExportLoggedData(*this));
  Invalidate(true);
}

void CHistoricalTrendWnd::EditHistoricalPens() {
  // A dialog that did not open (one is open, or the user may not configure) reloads all the same.
  if (!flags_.penDialogOpen && CanCurrentUserConfigure() && !OpenPenDialog(true)) return;
  if (Outcome(data_->ReloadAfterPenEdit(*this))) ShowLoadedSamples();
  Invalidate(true);
}

void CHistoricalTrendWnd::ResetPen(int32_t pen) {
  CTrendWindowBase::ResetPen(pen);
  // A changed pen may be drawn or not, or carry another tag, so the table's rows have to be built
  // again.
  if (BarShown()) LayoutBar(false, false);
}

void CHistoricalTrendWnd::LayoutBar() {
  // The form without arguments acts only with the bar shown, so it does not create controls for a
  // hidden one.
  if (BarShown()) LayoutBar(false, false);
}

// Flips the bar or the time labels, saves the choice as a bit in the entry and fits the plot to
// the new space. With options 3, hiding the bar leaves 3 & ~1 = 2, so the labels keep their bit.
void CHistoricalTrendWnd::ToggleOption(bool bar) {
  HistoricalTrendDataEntry& e = HistoricalEntry();
  if (bar) {
    barShown_ = BarShown() ? 0 : kShown;
    Trend().SetShowBar(BarShown() ? 1 : 0);
    e.playbackOptions = BarShown() ? (e.playbackOptions | kOptionBar) : (e.playbackOptions & ~kOptionBar);
  } else {
    timeLabelsShown_ = TimeLabelsShown() ? 0 : kShown;
    // Hiding sets the position to 0; the saved position is what brings the labels back to their
    // former side.
    settings_.timeLabelPosition = TimeLabelsShown() ? settings_.savedTimeLabelPosition : 0;
    e.playbackOptions =
        TimeLabelsShown() ? (e.playbackOptions | kOptionTimeLabels) : (e.playbackOptions & ~kOptionTimeLabels);
  }
  // Noted before ApplyOptions moves the plot edges, so a visible cursor keeps its horizontal place
  // while its top and bottom follow the new plot.
  const int32_t cursorRight = cursor_.rect.right;
  ApplyOptions();
  if ((dataSource_ == 3 || dataSource_ == 4) && (state_ == 1 || state_ == 2)) {
    // The pixels belong to the old plot height, so the loaded samples are converted again.
    ShowLoadedSamples();
    SetValueRange(settings_.low, settings_.high);
  }
  if (cursor_.cursorShown && (!bar || BarShown())) {
    cursor_.rect = {cursorRight - kCursorWidth, plotTop_, cursorRight, plotBottom_};
    SaveCursor();
  } else if (!cursor_.cursorShown) {
    cursor_.rect = {plotRight_ - kCursorWidth, plotTop_, plotRight_, plotBottom_};
  }
  ShowBar();
}

// Applies the entry's option bits to a new window without writing them back. The plot is measured
// before the cursor and the bar are placed, since both depend on its edges.
void CHistoricalTrendWnd::RestoreOptions() {
  const uint32_t options = HistoricalEntry().playbackOptions;
  barShown_ = (options & kOptionBar) != 0 ? kShown : 0;
  Trend().SetShowBar(BarShown() ? 1 : 0);
  timeLabelsShown_ = (options & kOptionTimeLabels) != 0 ? kShown : 0;
  settings_.timeLabelPosition = TimeLabelsShown() ? settings_.savedTimeLabelPosition : 0;
  ApplyOptions();
  if (!cursor_.cursorShown) cursor_.rect = {plotRight_ - kCursorWidth, plotTop_, plotRight_, plotBottom_};
  SetValueRange(settings_.low, settings_.high);
  ShowBar();
}

void CHistoricalTrendWnd::ApplyOptions() {
  // Without the memory context nothing can be measured, and the edges keep their values.
  if (!memory_) return;
  copy_->MeasureLabels(*memory_);
  // The plot edges are passed by address, to be filled in for the labels and the bar as they now
  // are; the height and the grid spacing below are worked out from them.
  copy_->DrawPlot(*memory_, 0, &plotLeft_, &plotTop_, &plotRight_, &plotBottom_, entry_->labels, true);
  plotHeight_ = plotBottom_ - plotTop_;
  pixelsPerSample_ = settings_.pixelsPerSample;
  // The test avoids a division by zero: 630 pixels and 6 divisions give 105, and no divisions give
  // 0.
  gridSpacing_ = settings_.timeDivisions > 0 ? (plotRight_ - plotLeft_) / settings_.timeDivisions : 0;
}

}  // namespace hmi
