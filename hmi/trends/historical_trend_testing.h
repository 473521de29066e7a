// For the historical trend tests: a main window that attaches historical trend windows to a store as the
// real one does (MainStore() names the store), the data-log time of a moment of December 2016 in UTC,
// and a press of a bar button.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hmi/base/hmi_messages.h"
#include "hmi/datalog/data_log_records.h"
#include "hmi/datalog/data_log_testing.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/trends/historical_playback_bar.h"
#include "hmi/trends/historical_trend_window.h"
#include "hmi/trends/trend_data_store.h"
#include "hmi/trends/trend_object.h"
#include "hmi/trends/trend_testing.h"
#include "hmi/trends/trend_timers.h"
#include "hmi/trends/trend_window_link.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/window/window.h"

namespace hmi::historical_testing {

inline int32_t At(int day, int hour, int minute = 0, int second = 0) {
  return StoredTimeFromUtc(testing_support::UtcSeconds(2016, 12, day, hour, minute, second), 0);
}

inline CHistoricalTrendDataStore*& MainStore() {
  static CHistoricalTrendDataStore* store = nullptr;
  return store;
}

inline platform::LResult MainProc(platform::WindowId window, uint32_t message, platform::WParam w,
                                  platform::LParam l) {
  if (message == WMR_REGHISTTREND) {
    auto* link = reinterpret_cast<IHistoricalTrendWindowLink*>(l);
    if (MainStore() != nullptr) {
      if (w == 1)
        MainStore()->AttachWindow(link->TrendKey(), link);
      else
        MainStore()->DetachWindow(link->TrendKey());
    }
    return 0;
  }
  if (message == WMR_PRINTIDLE) return 1;
  return platform::defWindowProc(window, message, w, l);
}

// A visible 800 x 600 main window of MainProc.
inline platform::WindowId MakeMainWindow() {
  return trend_testing::MakeTestWindow(u"HistTrendTestMain", &MainProc, platform::kStylePopup | platform::kStyleVisible,
                                       800, 600);
}

// A historical trend object named `name` of `width` x `height` at (x, y): no value labels or titles, the
// pens drawn in red, `pixelsPerSample` and `timeDivisions` as given, the time labels at `timeLabels`.
inline std::unique_ptr<CHistoricalTrendObject> MakeTrendObject(std::u16string name, int32_t x, int32_t y, int32_t width,
                                                               int32_t height, int32_t pixelsPerSample,
                                                               int32_t timeDivisions, int32_t timeLabels) {
  auto copy = std::make_unique<CHistoricalTrendObject>(x, y, x + width, y + height);
  CTrendPens& s = copy->Settings();
  s.window.name = std::move(name);
  s.window.x = x;
  s.window.y = y;
  s.window.width = width;
  s.window.height = height;
  s.pixelsPerSample = pixelsPerSample;
  s.timeDivisions = timeDivisions;
  s.timeSubdivisions = 1;
  s.valueLabelPosition = 0;
  s.showValueTitle = 0;
  s.showTimeTitle = 0;
  s.timeLabelPosition = timeLabels;
  s.savedTimeLabelPosition = timeLabels;
  for (auto& pen : s.pens) pen.pen = platform::Pen::create(platform::PenStyle::Solid, 1, 0x0000FF);
  return copy;
}

// The shared state of the historical trend windows for one test: the sampling timers, the data maker, the
// dialogs and the screen width of 800; Uninstall (after the store went) puts the defaults back.
inline void Install(HistoricalTrendDataMaker maker, ITrendDialogs* dialogs) {
  CreateTrendTimers(TrendKind::kHistorical);
  SetHistoricalTrendDataMaker(std::move(maker));
  SetTrendDialogs(dialogs);
  SetHistoricalTrendScreenWidth(800);
}
inline void Uninstall() {
  MainStore() = nullptr;
  DeleteTrendTimers(TrendKind::kHistorical);
  SetHistoricalTrendDataMaker(nullptr);
  SetTrendDialogs(nullptr);
  SetHistoricalTrendScreenWidth(0);
  SetLogSettingsForTests(LogSettings{});
}

inline void Press(const CTrendBitmapButton& button) {
  platform::sendMessage(button.GetSafeHwnd(), platform::kMsgLButtonDown, platform::kMouseLeft, 0);
  platform::sendMessage(button.GetSafeHwnd(), platform::kMsgLButtonUp, 0, 0);
}

}  // namespace hmi::historical_testing
