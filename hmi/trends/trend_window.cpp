/*
 * Draws a trend's curves from a ring of samples held in a store entry, through an off-screen
 * bitmap. The derived constructor finds the entry and only then creates the window; creation
 * builds the bitmap, layout and pixel buffers and registers with the main window. After that,
 * OnSamplesAdded has UpdatePixelBuffers turn new samples into pixel rows and RedrawPlot draw and
 * copy the bitmap. A range change converts the rows again, while clearing and pen resets empty the
 * ring and restart the indices at 0. Printing and panel pictures draw frame and plot anew instead
 * of using the window's bitmap.
 */
#include "hmi/trends/trend_window.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <string>

#include "hmi/base/hmi_messages.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/panels/panel_window_commands.h"
#include "hmi/trends/trend_data_store.h"
#include "hmi/trends/trend_dialogs.h"
#include "hmi/users/user_list.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"

namespace hmi {

namespace {

// Shared by every real-time trend window; the historical windows keep theirs in historical_trend_window.cpp.
TrendWindowFlags g_flags;
ITrendPrinter* g_printer = nullptr;

// The two limits are the ends of the 32-bit integer range; each function cuts one side only.
double ClampLow(double low) { return std::max(low, -2147483648.0); }
double ClampHigh(double high) { return std::min(high, 2147483647.0); }

// A decimal number at the start of `text` (0 when there is none), as the C library reads it.
double ReadNumber(const std::u16string& text) {
  // One UTF-16 unit becomes one wchar_t, which is exact for the characters a number is made of;
  // wcstod stops at the first one that cannot continue it.
  std::wstring wide(text.begin(), text.end());
  return std::wcstod(wide.c_str(), nullptr);
}

// The window key: the panel's name and the trend's name, joined by "@" for stores newer than 300.
std::u16string MakeKey(std::u16string_view panelName, std::u16string_view trendName) {
  std::u16string key(panelName);
  key += CTrendDataStore::FileVersion(TrendKind::kRealTime) > 300 ? u'@' : u'_';
  key += trendName;
  return key;
}

}  // namespace

void SetTrendPrinter(ITrendPrinter* printer) { g_printer = printer; }
void SetTrendPrinting(bool printing) { g_flags.printing = printing; }
bool IsTrendPrinting() { return g_flags.printing; }

// ---------------------------------------------------------------------------------------------------
// What both windows share

CTrendWindowBase::CTrendWindowBase(platform::WindowId mainWindow, CTrendDataStore* store,
                                   std::unique_ptr<CTrendObjectBase> copy, TrendWindowFlags& flags)
    : mainWindow_(mainWindow), store_(store), copy_(std::move(copy)), settings_(copy_->Settings()), flags_(flags) {
  // settings_ refers into copy_, which is declared and therefore initialised before it, so this
  // cut changes the window's own copy and not the panel's object.
  if (settings_.samplePeriod > kTrendWindowMaxPeriodMs) settings_.samplePeriod = kTrendWindowMaxPeriodMs;
  name_ = settings_.window.name;
}

// On failure no handler has been added and entry_ is null, so the caller must not create the
// window: the layout and drawing code uses entry_ without checking it.
bool CTrendWindowBase::AttachEntry(std::u16string key) {
  key_ = std::move(key);
  if (store_ == nullptr) return false;
  std::u16string lookup = key_;
  entry_ = store_->FindEntry(lookup);
  if (entry_ == nullptr) return false;
  key_ = lookup;
  // The entry's range replaces the one in the copied settings, so a range set earlier through
  // SetValueRange survives closing and reopening the window while the entry lives.
  settings_.low = ClampLow(entry_->low);
  settings_.high = ClampHigh(entry_->high);
  // The buffers start empty, which means "no samples" to the drawing code; Relayout sizes those of
  // pens that have some.
  pixels_.resize(entry_->pens.size());
  Messages().Add(platform::kMsgPaint, [this](platform::WParam, platform::LParam) {
    OnPaint();
    return platform::LResult{0};
  });
  Messages().Add(kMsgRedrawPlot, [this](platform::WParam, platform::LParam) {
    RedrawPlot();
    return platform::LResult{0};
  });
  AddCommand(126, [this] { EditScale(nullptr); });
  AddCommand(127, [this] { EditPeriod(); });
  AddCommand(129, [this] { PrintTrend(); });
  AddCommand(132, [this] { Invalidate(true); });
  return true;
}

void CTrendWindowBase::AddCommand(uint32_t id, std::function<void()> action) {
  Messages().AddCommand(id, [action = std::move(action)](platform::WParam, platform::LParam) {
    action();
    return platform::LResult{0};
  });
}

void CTrendWindowBase::CreateOverObject(platform::WindowId parent) {
  const CPanelDefinition& place = settings_.window;
  const platform::Rect rect{place.x, place.y, place.x + place.width, place.y + place.height};
  Create(u"", name_, platform::kStyleChild | platform::kStyleVisible | platform::kStyleClipSiblings, &rect, parent);
}

CTrendWindowBase::~CTrendWindowBase() {
  // CTrendWnd has already destroyed its window by now; this covers a derived class that has not.
  if (IsWindow()) DestroyWindow();
  if (memory_) {
    // The original bitmap and font go back into the memory context first, so that the window's own
    // bitmap is no longer selected when the members are released.
    if (previousBitmap_) memory_->selectBitmap(previousBitmap_);
    if (previousFont_) memory_->selectFont(previousFont_);
  }
}

// registered_ pairs the messages: an "off" is sent only after an "on", so a window that was never
// created, or one unregistered twice, sends nothing.
void CTrendWindowBase::SendRegistration(uint32_t message, bool on, platform::LParam link) {
  if (mainWindow_ == platform::kNoWindow) return;
  if (on) {
    platform::sendMessage(mainWindow_, message, 1, link);
    registered_ = true;
  } else if (registered_) {
    platform::sendMessage(mainWindow_, message, 0, link);
    registered_ = false;
  }
}

int CTrendWindowBase::OnCreate(const platform::CreateInfo& info) {
  if (platform::framework::FrameWindow::OnCreate(info) == -1) return -1;
  // An object at (120, 80) on the panel moves by (-120, -80), so its drawing routines work in the
  // window's client coordinates.
  const CGraphicPoint delta(-copy_->GetLeft(), -copy_->GetTop());
  copy_->OffsetBy(&delta);
  platform::setWindowPos(GetSafeHwnd(), platform::kPlaceTop, 0, 0, 0, 0,
                         platform::kPosNoMove | platform::kPosNoSize | platform::kPosNoActivate);
  const platform::Rect client = platform::clientRect(GetSafeHwnd());
  auto dc = platform::windowDC(GetSafeHwnd());
  memory_ = platform::DeviceContext::createCompatible(dc.get());
  // The bitmap is made from the window's context, because a new memory context holds only a
  // monochrome one-pixel bitmap and would give a monochrome result.
  bitmap_ = dc->createCompatibleBitmap(client.width(), client.height());
  previousBitmap_ = memory_->selectBitmap(bitmap_);
  if (copy_->GetFont() != nullptr && copy_->GetFont()->GetHandle())
    previousFont_ = memory_->selectFont(copy_->GetFont()->GetHandle());
  platform::releaseDC(GetSafeHwnd(), std::move(dc));
  // Relayout measures with the font selected above and allocates the pixel buffers; the full
  // update below skips empty buffers and therefore has to come after it.
  Relayout();
  Register(true);
  UpdatePixelBuffers(true);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// The real-time window

CTrendWnd::CTrendWnd(platform::WindowId mainWindow, platform::WindowId parent, std::u16string_view panelName,
                     std::unique_ptr<CTrendObject> copy, CTrendDataStore* store)
    : CTrendWindowBase(mainWindow, store, std::move(copy), g_flags) {
  // The window is created here and not in the base constructor because OnCreate calls Register,
  // which is pure virtual in the base.
  if (!AttachEntry(MakeKey(panelName, name_))) return;
  AddCommand(128, [this] { ClearTrend(); });
  AddCommand(134, [this] { EditPens(); });
  CreateOverObject(parent);
}

CTrendWnd::~CTrendWnd() {
  if (IsWindow()) DestroyWindow();
  // Unregistering belongs in this destructor: once the base destructor runs, this class's Register
  // can no longer be reached.
  Register(false);
}

void CTrendWnd::Register(bool on) {
  // The message carries the address of the ITrendWindowLink part, which may differ from that of
  // the whole object, so the receiver must cast it back to ITrendWindowLink*.
  SendRegistration(WMR_REGTREND, on, reinterpret_cast<platform::LParam>(static_cast<ITrendWindowLink*>(this)));
}

// Rebuilds the layout and leaves shown_ at 0, so no curve is drawn until UpdatePixelBuffers has
// filled the new buffers. The plot bounds come back through the pointers given to DrawPlot, and
// the plot height that scales every sample follows from them.
void CTrendWindowBase::Relayout() {
  for (auto& buffer : pixels_) buffer.clear();
  copy_->MeasureLabels(*memory_);
  copy_->DrawPlot(*memory_, 0, &plotLeft_, &plotTop_, &plotRight_, &plotBottom_, entry_->labels, true);
  plotHeight_ = plotBottom_ - plotTop_;
  pixelsPerSample_ = settings_.pixelsPerSample;
  shown_ = 0;
  for (size_t pen = 0; pen < pixels_.size() && pen < entry_->pens.size(); ++pen) {
    if (entry_->pens[pen] && entry_->pens[pen]->HasSamples())
      MakePixelBuffer(pen);
  }
  // Whole pixels only: a plot 603 wide with 5 divisions gives a spacing of 120.
  gridSpacing_ = settings_.timeDivisions > 0 ? (plotRight_ - plotLeft_) / settings_.timeDivisions : 0;
}

void CTrendWindowBase::MakePixelBuffer(size_t pen) {
  // The lower bound of 0 keeps a negative size from turning into a huge unsigned one.
  pixels_[pen].assign(static_cast<size_t>(std::max(entry_->bufferSize, 0)), DrawsGaps() ? kTrendGapPixel : 0);
}

int32_t CTrendWindowBase::ValueToPixel(double value) const {
  return TrendValueToPixel(value, settings_.low, settings_.high, plotHeight_);
}

void CTrendWindowBase::ConvertSlot(size_t pen, int32_t slot) {
  const auto& samples = entry_->pens[pen]->samples;
  // A slot outside either the samples or the pixel buffer is skipped, since the two can differ in
  // length, for example when the pen has no buffer.
  if (slot < 0 || static_cast<size_t>(slot) >= samples.size() || static_cast<size_t>(slot) >= pixels_[pen].size())
    return;
  const double value = samples[static_cast<size_t>(slot)];
  pixels_[pen][static_cast<size_t>(slot)] = DrawsGaps() && std::isnan(value) ? kTrendGapPixel : ValueToPixel(value);
}

void CTrendWindowBase::UpdatePixelBuffers(bool full) {
  // The sign of d tells how the ring moved. From 10 to 13 it converts slots 10, 11 and 12; from 98
  // to 2 in a full ring of 100 it converts 98 and 99 and then 0 and 1. A full update converts
  // every slot below the count.
  const int32_t d = entry_->writeIndex - lastWriteIndex_;
  if (d == 0 && !full) return;
  for (size_t pen = 0; pen < pixels_.size(); ++pen) {
    if (pixels_[pen].empty() || !PenDrawable(pen)) continue;
    if (d < 0 || full) {
      for (int32_t slot = full ? 0 : lastWriteIndex_; slot < entry_->count; ++slot) ConvertSlot(pen, slot);
      if (!full)
        for (int32_t slot = 0; slot < entry_->writeIndex; ++slot) ConvertSlot(pen, slot);
    } else {
      for (int32_t slot = lastWriteIndex_; slot < entry_->writeIndex; ++slot) ConvertSlot(pen, slot);
    }
  }
  shown_ = entry_->count;
  // With an empty ring the index stays as it was; the clearing methods set it to 0 themselves.
  if (shown_ > 0) lastWriteIndex_ = entry_->writeIndex;
}

void CTrendWnd::OnSamplesAdded(bool full) {
  // Conversion runs even while the window is hidden, paused or printing, so the rows are up to
  // date when drawing resumes. The hold only stops trends sampled every 1000 ms or faster; one at
  // 1500 ms is still redrawn.
  UpdatePixelBuffers(full);
  if (IsWindowVisible() && paused_ == 0 && !g_flags.printing &&
      (!IsTrendHoldSet() || settings_.samplePeriod > 1000)) {
    RedrawPlot();
  }
}

int32_t CTrendWindowBase::ClipBottom() const {
  const int32_t border = copy_->GetPen() != nullptr ? copy_->GetPen()->GetWidth() : 0;
  return settings_.window.height - border;
}

void CTrendWindowBase::RedrawPlot() {
  if (!memory_ || !bitmap_) return;
  // While frozen, the bitmap keeps its last picture, and that picture is what gets copied below.
  if (!PlotFrozen()) DrawPlotArea(*memory_);
  const int32_t border = copy_->GetPen() != nullptr ? copy_->GetPen()->GetWidth() : 0;
  auto dc = platform::windowDC(GetSafeHwnd());
  if (!dc) return;
  // The copy covers the whole client area, so the clip region is what keeps the frame and value
  // labels outside the plot band from being overwritten.
  const platform::Region clip(platform::Rect{plotLeft_, border, plotRight_ - 1, ClipBottom()});
  dc->selectClipRegion(&clip);
  const platform::Rect client = platform::clientRect(GetSafeHwnd());
  dc->bitBlt(0, 0, client.width(), client.height(), memory_.get(), 0, 0, platform::kRopSrcCopy);
  dc->selectClipRegion(nullptr);
  platform::releaseDC(GetSafeHwnd(), std::move(dc));
}

void CTrendWindowBase::FillPlotBackground(platform::DeviceContext& dc) {
  const int32_t objectHeight = settings_.window.height;
  if (const auto& brush = settings_.background.Brush())
    dc.fillRect(platform::Rect{plotLeft_, 1, plotRight_ + 3, objectHeight - 1}, *brush);
}

int32_t CTrendWindowBase::ScrollOffset() const {
  // Multiplying first keeps the fraction: spacing 120, counter 3 and 12 samples per label give 360
  // / 12 = 30 pixels, whereas 3 / 12 alone would be 0.
  return entry_->samplesPerLabel < 1 ? 0 : gridSpacing_ * entry_->labelCounter / entry_->samplesPerLabel;
}

bool CTrendWindowBase::DrawGridAndLabels(platform::DeviceContext& dc, int32_t offset) {
  if (entry_->samplesPerLabel < 1) return false;
  // DrawPlot takes the bounds by pointer; passing copies keeps the stored layout out of its reach
  // during ordinary drawing.
  int32_t left = plotLeft_, top = plotTop_, right = plotRight_, bottom = plotBottom_;
  copy_->DrawPlot(dc, offset, &left, &top, &right, &bottom, entry_->labels, false);
  return true;
}

void CTrendWindowBase::DrawPlotArea(platform::DeviceContext& dc) {
  FillPlotBackground(dc);
  // Without samples per label the curves are left out too, and only the background is painted.
  if (!DrawGridAndLabels(dc, ScrollOffset())) return;
  DrawPens(dc);
}

void CTrendWindowBase::DrawPens(platform::DeviceContext& dc) {
  const int32_t n = shown_;
  if (n < 1 || entry_->bufferSize < 1) return;
  std::vector<platform::Point> points;
  for (size_t i = 0; i < pixels_.size() && i < settings_.pens.size(); ++i) {
    const std::vector<int32_t>& pixel = pixels_[i];
    if (pixel.empty() || !PenDrawable(i)) continue;
    const CTrendPen& pen = settings_.pens[i];
    platform::PenPtr previous;
    if (pen.pen) previous = dc.selectPen(pen.pen);
    const int32_t size = entry_->bufferSize;
    // Wraps in both directions: in a ring of 100, slot 102 reads 2 and slot -1 reads 99.
    const auto at = [&](int32_t slot) { return pixel[static_cast<size_t>(((slot % size) + size) % size)]; };
    // Places the newest sample at the right edge. With plotRight_ 500, 11 samples and 4 pixels
    // each, x0 is 500 - 40 - 1 = 459 and the last point lies at 499.
    const int32_t x0 = plotRight_ - (n - 1) * pixelsPerSample_ - 1;
    const bool gap0 = at(entry_->oldestIndex) == kTrendGapPixel;
    // The gap marker is INT32_MIN, so it must be tested before the subtraction, which would
    // otherwise overflow.
    const int32_t y0 = gap0 ? 0 : plotBottom_ - at(entry_->oldestIndex);
    if (pen.markers != 0 && pen.levelLine == 0 && !gap0) dc.rectangle(x0 - 2, y0 - 2, x0 + 2, y0 + 2);
    if (pen.levelLine != 0) {
      // The newest sample lies just before the write position; at position 0 that is the last slot
      // of the ring.
      const int32_t newest = lastWriteIndex_ == 0 ? size - 1 : lastWriteIndex_ - 1;
      if (at(newest) != kTrendGapPixel) {
        const int32_t y = plotBottom_ - at(newest);
        const platform::Point line[2] = {{plotRight_, y}, {plotLeft_, y}};
        dc.polyline(line);
        if (pen.markers != 0 && MarksLevelLines()) {
          for (int32_t k = 0; k < n; ++k) {
            const int32_t x = x0 + k * pixelsPerSample_;
            dc.rectangle(x - 2, y - 2, x + 2, y + 2);
          }
        }
      }
    } else {
      // A gap ends the line; the next sample starts a new one.
      points.clear();
      bool broken = gap0;
      if (!gap0) points.push_back({x0, y0});
      for (int32_t k = 1; k < n; ++k) {
        const int32_t row = at(entry_->oldestIndex + k);
        if (row == kTrendGapPixel) {
          // A lone point before a gap makes no line; it is visible only if the pen has markers.
          if (points.size() > 1) dc.polyline(points);
          points.clear();
          broken = true;
          continue;
        }
        const platform::Point point{x0 + k * pixelsPerSample_, plotBottom_ - row};
        points.push_back(point);
        if (pen.markers != 0) dc.rectangle(point.x - 2, point.y - 2, point.x + 2, point.y + 2);
      }
      // A single remaining point is passed on only when no gap occurred, that is, when the trend
      // has just one sample; after a gap it is dropped as above.
      if (points.size() > 1 || (!broken && !points.empty())) dc.polyline(points);
    }
    if (previous) dc.selectPen(previous);
  }
}

void CTrendWindowBase::DrawFrameAndPlot(platform::DeviceContext& dc) {
  platform::FontPtr previous;
  if (copy_->GetFont() != nullptr && copy_->GetFont()->GetHandle())
    previous = dc.selectFont(copy_->GetFont()->GetHandle());
  copy_->MeasureLabels(dc);
  copy_->DrawFrame(dc, plotLeft_, plotTop_, plotRight_, plotBottom_);
  // Draws from the pixel buffers without asking PlotFrozen, so the output of a paused CTrendWnd
  // shows the current samples and not the frozen picture.
  DrawPlotArea(dc);
  if (previous) dc.selectFont(previous);
}

void CTrendWindowBase::OnPaint() {
  platform::PaintInfo info;
  auto dc = platform::beginPaint(GetSafeHwnd(), &info);
  if (dc && IsWindowVisible()) {
    if (copy_->GetFont() != nullptr && copy_->GetFont()->GetHandle())
      dc->selectFont(copy_->GetFont()->GetHandle());
    copy_->MeasureLabels(*dc);
    copy_->DrawFrame(*dc, plotLeft_, plotTop_, plotRight_, plotBottom_);
    // Posting defers the plot copy until this paint has ended; RedrawPlot then uses a window
    // context of its own.
    PostMessage(kMsgRedrawPlot);
  }
  platform::endPaint(GetSafeHwnd(), std::move(dc));
}

void CTrendWindowBase::Invalidate(bool erase) const { platform::invalidateRect(GetSafeHwnd(), nullptr, erase); }

void CTrendWnd::ExecuteTrendCommand(int32_t code, const char16_t* text) {
  switch (code) {
    case 101:
      PrintTrend();
      break;
    case 102:
      EditScale(nullptr);
      break;
    case 105:
      EditPens();
      break;
    case 106:
      Invalidate(true);
      break;
    case 108:
      // Null would open the dialog in EditScale, so a command without text passes an empty one
      // instead.
      EditScale(text != nullptr ? text : u"");
      break;
    case 110:
      paused_ = 1;
      break;
    case 111:
      paused_ = 0;
      if (settings_.resume == 0) Invalidate(true);
      break;
    default:
      break;
  }
}

void CTrendWindowBase::EditScale(const char16_t* text) {
  std::u16string range;
  if (text != nullptr) {
    range = text;
  } else {
    // The flag is shared by all windows of this kind, so a second range dialog cannot open while
    // one is up, not even from another trend.
    if (flags_.rangeDialogOpen) return;
    double low = settings_.low;
    double high = settings_.high;
    {
      TrendFlagScope open(flags_.rangeDialogOpen);
      if (!TrendDialogs().EditRange(GetSafeHwnd(), low, high)) return;
    }
    // The dialog's values become the same "low,high" text that a command passes, so both ways
    // share the parsing and checks below.
    wchar_t buffer[128];
    std::swprintf(buffer, 128, L"%.15g,%.15g", low, high);
    for (const wchar_t* c = buffer; *c != L'\0'; ++c) range.push_back(static_cast<char16_t>(*c));
  }
  // "10,90" gives 10 and 90. "10" has no comma, so the whole text is the low and the present high
  // stays.
  const size_t comma = range.find(u',');
  const double low = ReadNumber(range.substr(0, comma));
  const double high = comma == std::u16string::npos ? settings_.high : ReadNumber(range.substr(comma + 1));
  // Written as a negation so that a NaN on either side is refused as well.
  if (!(low < high)) return;
  if (low == settings_.low && high == settings_.high) return;
  SetValueRange(low, high);
}

void CTrendWindowBase::ConvertShownSamples() {
  if (entry_->bufferSize <= 0) return;
  for (size_t pen = 0; pen < pixels_.size(); ++pen) {
    if (pixels_[pen].empty()) continue;
    // Starts at the oldest sample and wraps: in a ring of 100 with the oldest at 98, the order is
    // 98, 99, 0, 1.
    for (int32_t k = 0; k < shown_; ++k) ConvertSlot(pen, (entry_->oldestIndex + k) % entry_->bufferSize);
  }
}

void CTrendWindowBase::SetValueRange(double low, double high) {
  // The settings must change first, because ValueToPixel scales by them; without the conversion
  // that follows, old rows would be drawn beside new ones on a different scale.
  settings_.low = ClampLow(low);
  settings_.high = ClampHigh(high);
  ConvertShownSamples();
  entry_->low = settings_.low;
  entry_->high = settings_.high;
  Invalidate(true);
}

void CTrendWindowBase::EditPeriod() {
  if (flags_.periodDialogOpen) return;
  double seconds = settings_.samplePeriod / 1000.0;
  {
    TrendFlagScope open(flags_.periodDialogOpen);
    if (!TrendDialogs().EditValue(GetSafeHwnd(), seconds, 0.1, 30.0)) return;
  }
  // Checks the limits again after the dialog, refusing NaN too; 30.0 seconds equals
  // kTrendWindowMaxPeriodMs.
  if (!(seconds >= 0.1 && seconds <= 30.0)) return;
  const auto ms = static_cast<int32_t>(std::trunc(seconds * 1000.0));
  if (ms != settings_.samplePeriod) SetPeriod(ms);
}

void CTrendWindowBase::SetPeriod(int32_t ms) {
  settings_.samplePeriod = ms;
  if (store_ != nullptr) store_->SetEntryPeriod(*entry_, mainWindow_, ms);
}

void CTrendWnd::ClearTrend() {
  // This only marks the window for painting, which happens later, after the steps below. The entry
  // is cleared before Relayout, because Relayout decides from the entry which pens get buffers.
  Invalidate(true);
  if (store_ != nullptr) store_->ClearEntry(*entry_, false);
  lastWriteIndex_ = 0;
  Relayout();
}

std::vector<std::unique_ptr<TrendDataPen>>& CTrendWindowBase::StorePens() { return entry_->pens; }

CTagDatabase* CTrendWindowBase::PenTags() const { return store_ != nullptr ? store_->Database() : nullptr; }

bool CTrendWindowBase::OpenPenDialog(bool historical) {
  if (flags_.penDialogOpen || !CanCurrentUserConfigure()) return false;
  TrendFlagScope open(flags_.penDialogOpen);
  return TrendDialogs().EditPens(*this, historical);
}

void CTrendWindowBase::ResetPen(int32_t pen) {
  // A pen index may be in range and still have no store pen, so the pointer is checked as well.
  if (pen < 0 || static_cast<size_t>(pen) >= entry_->pens.size() || !entry_->pens[static_cast<size_t>(pen)]) return;
  const size_t i = static_cast<size_t>(pen);
  TrendDataPen& store = *entry_->pens[i];
  if (i < pixels_.size()) pixels_[i].clear();
  store.expression.SetText(settings_.pens[i].expression.GetText());
  // Recompile: the tokens of the previous text go with it.
  const bool compiles = store.expression.Recompile(kExprNoDependant, pen + 1, PenTags()) != 0;
  // A text that does not compile leaves the pen without samples and, as its pixel buffer stays
  // empty, DrawPens skips it.
  SetPenSamples(store, compiles ? entry_->bufferSize : 0);
  BindRawTag(store, PenTags(), compiles);
  if (compiles && i < pixels_.size() && entry_->bufferSize > 0) MakePixelBuffer(i);
  // These two count for all pens together, and the whole entry is cleared below, so changing one
  // pen restarts every curve of the trend.
  shown_ = 0;
  lastWriteIndex_ = 0;
  if (store_ != nullptr) store_->ClearEntry(*entry_, false);
}

bool CTrendWindowBase::ReleasePenPixels(int32_t pen) {
  if (pen < 0 || static_cast<size_t>(pen) >= pixels_.size() || pixels_[static_cast<size_t>(pen)].empty())
    return false;
  // Swapping with an empty vector gives the memory back, which clear() would not be bound to do.
  std::vector<int32_t>().swap(pixels_[static_cast<size_t>(pen)]);
  return true;
}

void CTrendWnd::EditPens() {
  if (OpenPenDialog(false)) Invalidate(true);
}

void CTrendWindowBase::PrintTrend() {
  // printBusy covers the whole method and stops a second print from starting; flags_.printing
  // covers just the drawing and holds back redraws on new samples.
  if (flags_.printBusy) return;
  TrendFlagScope busy(flags_.printBusy);
  // Nothing while the main window's printing helpers are busy with another job.
  if (mainWindow_ != platform::kNoWindow && platform::sendMessage(mainWindow_, WMR_PRINTIDLE, 0, 0) == 0) return;
  // Drops any pending paint before the job; the Invalidate at the end has the window painted
  // afresh.
  platform::validateRect(GetSafeHwnd(), nullptr);
  {
    TrendFlagScope printing(flags_.printing);
    const platform::Rect client = platform::clientRect(GetSafeHwnd());
    const auto draw = [this](platform::DeviceContext& dc) {
      // The copy mode is set for the drawing and the previous mode put back, since the context
      // belongs to the print job.
      const int previous = dc.setRop2(platform::kRop2CopyPen);
      DrawFrameAndPlot(dc);
      dc.setRop2(previous);
    };
    if (g_printer != nullptr) {
      g_printer->Print(GetSafeHwnd(), client.width(), client.height(), draw);
    } else {
      CPanelPrintJob job;
      if (job.Start(name_, client.width(), client.height()) && job.GetMemoryDC() != nullptr) {
        draw(*job.GetMemoryDC());
        job.End();
      }
    }
  }
  Invalidate(true);
}

void CTrendWindowBase::DrawToPanelImage(platform::DeviceContext& dc, const CGraphicObject& panelObject) {
  if (!memory_) return;
  const platform::Rect client = platform::clientRect(GetSafeHwnd());
  // The copy was moved to (0, 0) in OnCreate, so the picture is drawn there in a bitmap of its own
  // and then copied to the object's place on the panel.
  auto picture = platform::DeviceContext::createCompatible(memory_.get());
  auto bitmap = memory_->createCompatibleBitmap(client.width(), client.height());
  auto previous = picture->selectBitmap(bitmap);
  DrawFrameAndPlot(*picture);
  dc.bitBlt(panelObject.GetLeft(), panelObject.GetTop(), client.width(), client.height(), picture.get(), 0, 0,
            platform::kRopSrcCopy);
  // The local bitmap is released before the context at the end of the scope, so it has to be
  // deselected first.
  picture->selectBitmap(previous);
}

}  // namespace hmi
