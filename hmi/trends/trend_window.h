// The real-time trend window: a child of the panel window over a trend object (10239) of an open panel.
// It owns a copy of the panel's object, whose routines draw the frame, grids and labels, and draws the
// pens' curves itself from the samples of its trend data store entry (the key: the panel's name, "@" or,
// for stores of version 300 and below, "_", and the trend's name).
//
// The plot lives in an off-screen bitmap of the client size: a sample is turned into its pixel row once,
// when it arrives (or when the range changes), and kept in the pixel buffers; new samples cost one redraw
// of the bitmap and one copy of the plot band to the screen. WM_PAINT draws the frame and value labels
// directly and posts kMsgRedrawPlot to the window itself, whose handling copies the plot from the bitmap.
// All of this is CTrendWindowBase, which the historical trend window (historical_trend_window.h) shares.
//
// The window registers with the main window (WMR_REGTREND, wParam 1) when it is made and unregisters
// (wParam 0) when it goes; the main window attaches it to its store entry, which tells it of every
// sampling pass, and routes the scripts' trend commands by name to it (ExecuteTrendCommand).
//
// Commands: 126 the value-range dialog, 127 the period dialog, 128 clear, 129 print, 132 repaint, 134 the
// pens. Trend commands by name: 101 print, 102 the range dialog, 105 the pens, 106 repaint, 108 a new range
// "low,high" (or "low": the high stays), 110 pause, 111 continue (repainting at once unless the trend's
// resume flag is set); others do nothing here.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hmi/trends/trend_object.h"
#include "hmi/trends/trend_pen_dialogs.h"
#include "hmi/trends/trend_window_link.h"
#include "platform/framework/framework.h"

namespace platform {
class DeviceContext;
}

namespace hmi {

class CTagDatabase;

// The pixel row of a gap in a pen's pixel buffer (a window that draws gaps).
inline constexpr int32_t kTrendGapPixel = INT32_MIN;

class CTrendDataStore;
struct TrendDataEntry;
struct TrendDataPen;

// Posted by a trend window to itself: copy the plot from the bitmap (its result is 0).
inline constexpr uint32_t kMsgRedrawPlot = 0x7F1;
// The longest sample period a trend window keeps (ms): a longer one in the settings is cut to it.
inline constexpr int32_t kTrendWindowMaxPeriodMs = 30000;

// Prints a trend window's picture: the printer draws through `draw` into the job's context of the size
// given; false when no job could start (nothing printed). Without one set, the trend prints as the panels
// do (one page, the picture fitted to it).
class ITrendPrinter {
 public:
  virtual ~ITrendPrinter() = default;
  virtual bool Print(platform::WindowId window, int32_t width, int32_t height,
                     const std::function<void(platform::DeviceContext&)>& draw) = 0;
};
// Replaces the printer (null: the panels' print job again); the caller keeps ownership.
void SetTrendPrinter(ITrendPrinter* printer);

// Set while a trend window prints and while the panel window makes a picture or printout of a panel:
// no trend window redraws on new samples meanwhile. The historical windows have a flag of their own.
void SetTrendPrinting(bool printing);
bool IsTrendPrinting();
void SetHistoricalTrendPrinting(bool printing);
bool IsHistoricalTrendPrinting();

// While it lives, the flag is set (and cleared again on every way out).
class TrendFlagScope {
 public:
  explicit TrendFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TrendFlagScope() { flag_ = false; }
  TrendFlagScope(const TrendFlagScope&) = delete;
  TrendFlagScope& operator=(const TrendFlagScope&) = delete;

 private:
  bool& flag_;
};

// The process-wide flags of one kind of trend window (the real-time ones share a set, the historical ones
// have their own): a print running, the printing flag that holds redraws, one open dialog of each kind.
struct TrendWindowFlags {
  bool printing = false;
  bool printBusy = false;
  bool rangeDialogOpen = false;
  bool periodDialogOpen = false;
  bool penDialogOpen = false;
};

// What both trend windows share: the copy of the panel's object, the store entry, the off-screen bitmap,
// the layout, the pixel rows of the samples (kept up to date incrementally), the curves, the value range,
// the sample period, the pen dialog and the printing. A window is made by its derived class, which looks its
// entry up (AttachEntry) and then creates the window (CreateOverObject).
class CTrendWindowBase : public platform::framework::FrameWindow, public ITrendPenOwner {
 public:
  ~CTrendWindowBase() override;

  // Copies the plot from the bitmap onto the screen, after drawing it anew unless the plot is frozen.
  void RedrawPlot();
  // `text`: "low,high" or "low"; null opens the value-range dialog. Ignored unless low < high and the
  // range changes.
  void EditScale(const char16_t* text);
  void EditPeriod();
  void SetValueRange(double low, double high);
  void SetPeriod(int32_t ms);
  void PrintTrend();
  // Draws the frame and the plot into `dc` at the object's place on the panel.
  void DrawToPanelImage(platform::DeviceContext& dc, const CGraphicObject& panelObject);

  // ITrendPenOwner: pen `pen` of the entry compiled again from the settings' text, with its buffers when
  // it compiles (none when it does not), and the trend restarted from an empty ring; the pen's pixels freed.
  void ResetPen(int32_t pen) override;
  bool ReleasePenPixels(int32_t pen) override;
  // What the pen dialog edits: the settings' pens, the store entry's pens and the tags they compile against.
  std::array<CTrendPen, kTrendPenCount>& SettingsPens() { return settings_.pens; }
  std::vector<std::unique_ptr<TrendDataPen>>& StorePens();
  CTagDatabase* PenTags() const;

  // The pixel row above the plot's bottom of `value` (0 below the low or without plot height; the plot
  // height above the high).
  int32_t ValueToPixel(double value) const;

  // State (tests and the data side of the historical window).
  const TrendDataEntry* Entry() const { return entry_; }
  const std::vector<int32_t>& PixelBuffer(size_t pen) const { return pixels_[pen]; }
  int32_t ShownSamples() const { return shown_; }
  platform::Rect PlotRect() const { return {plotLeft_, plotTop_, plotRight_, plotBottom_}; }
  int32_t PlotHeight() const { return plotHeight_; }
  int32_t PixelsPerSample() const { return pixelsPerSample_; }
  platform::DeviceContext* Bitmap() const { return memory_.get(); }

 protected:
  CTrendWindowBase(platform::WindowId mainWindow, CTrendDataStore* store, std::unique_ptr<CTrendObjectBase> copy,
                   TrendWindowFlags& flags);
  // Looks `key` up in the store (upper-casing it); with an entry: takes its range into the settings,
  // prepares the pixel buffers and the messages of both windows (paint, redraw, 126, 127, 129, 132).
  bool AttachEntry(std::u16string key);
  // A WM_COMMAND handler of `id`.
  void AddCommand(uint32_t id, std::function<void()> action);
  // Creates the window over the copy's window settings as a child of `parent`.
  void CreateOverObject(platform::WindowId parent);
  // Print document, the copy at (0, 0), the top of the sibling order, memory DC, bitmap and font,
  // Relayout, Register(true), the full pixel update.
  int OnCreate(const platform::CreateInfo& info) override;
  // Sends the main window the registration message (true on creation, false on destruction).
  virtual void Register(bool on) = 0;
  // While true, RedrawPlot copies the bitmap as it is (a paused display).
  virtual bool PlotFrozen() const { return false; }
  // The bottom of the band RedrawPlot copies to the screen.
  virtual int32_t ClipBottom() const;
  // Whether pen i is drawn and has its pixels converted.
  virtual bool PenDrawable(size_t pen) const { return true; }
  // A level-line pen with markers gets them (at the line's height) too.
  virtual bool MarksLevelLines() const { return false; }
  // Whether a sample that is NaN (a gap in logged data) is left out of its pen's line instead of drawn on
  // the bottom row.
  virtual bool DrawsGaps() const { return false; }
  // A pixel buffer made for a pen: with gaps drawn, every slot a gap until a sample is converted into it,
  // so that a pen whose ring holds no samples draws nothing.
  void MakePixelBuffer(size_t pen);
  virtual void Relayout();
  virtual void UpdatePixelBuffers(bool full);
  virtual void DrawPlotArea(platform::DeviceContext& dc);
  // The pieces of DrawPlotArea: the plot band's background, the grids and labels shifted by `offset`
  // (false, and nothing drawn, while the entry has no samples per label), the curves.
  void FillPlotBackground(platform::DeviceContext& dc);
  bool DrawGridAndLabels(platform::DeviceContext& dc, int32_t offset);
  void DrawPens(platform::DeviceContext& dc);
  // The grid's scroll offset between two labels.
  int32_t ScrollOffset() const;
  void ConvertSlot(size_t pen, int32_t slot);
  // Converts the shown samples of every pen with a pixel buffer again.
  void ConvertShownSamples();
  void DrawFrameAndPlot(platform::DeviceContext& dc);
  void OnPaint();
  void Invalidate(bool erase) const;
  // The pen dialog (none while one is open, nor for a user without the configure right); true when it
  // closed with OK.
  bool OpenPenDialog(bool historical);
  // Sends the registration message `message` with the link.
  void SendRegistration(uint32_t message, bool on, platform::LParam link);

  platform::WindowId mainWindow_;
  CTrendDataStore* store_;
  std::unique_ptr<CTrendObjectBase> copy_;
  CTrendPens& settings_;
  TrendWindowFlags& flags_;
  std::u16string name_;
  std::u16string key_;
  TrendDataEntry* entry_ = nullptr;
  std::vector<std::vector<int32_t>> pixels_;  // per pen of the entry; empty: no samples
  std::unique_ptr<platform::DeviceContext> memory_;
  platform::BitmapPtr bitmap_;
  platform::BitmapPtr previousBitmap_;
  platform::FontPtr previousFont_;
  int32_t plotLeft_ = 0, plotTop_ = 0, plotRight_ = 0, plotBottom_ = 0;
  int32_t plotHeight_ = 0;
  int32_t gridSpacing_ = 0;
  int32_t pixelsPerSample_ = 0;
  int32_t lastWriteIndex_ = 0;
  int32_t shown_ = 0;
  bool registered_ = false;
};

class CTrendWnd : public CTrendWindowBase, public ITrendWindowLink {
 public:
  // Looks the key up in `store`; without an entry no window is made (IsWindow() false). The window goes
  // over the rectangle of the copy's window settings, as a child of `parent`.
  CTrendWnd(platform::WindowId mainWindow, platform::WindowId parent, std::u16string_view panelName,
            std::unique_ptr<CTrendObject> copy, CTrendDataStore* store);
  ~CTrendWnd() override;

  // ITrendWindowLink.
  std::u16string TrendKey() const override { return key_; }
  std::u16string TrendName() const override { return name_; }
  void ExecuteTrendCommand(int32_t code, const char16_t* text) override;
  void OnSamplesAdded(bool full) override;
  void ClearTrend() override;

  // The pen dialog; after its OK the window is drawn anew.
  void EditPens();

  bool Paused() const { return paused_ != 0; }
  const CTrendObject& Trend() const { return static_cast<const CTrendObject&>(*copy_); }

 protected:
  void Register(bool on) override;
  bool PlotFrozen() const override { return paused_ != 0; }

 private:
  int32_t paused_ = 0;
};

}  // namespace hmi
