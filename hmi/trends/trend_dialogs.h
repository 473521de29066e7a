// The dialogs that the trends open, as the main window and the trend windows reach them: the value dialog
// of a sample period and the pen dialog (trend_pen_dialogs.h), the value-range dialog
// (trend_range_dialog.h), the range dialog of a historical query or export (historical_range_dialog.h) and
// the cursor-colour dialog (trend_color_dialogs.h). A command that carries its values in its text needs no
// dialog. Tests replace them.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window/window.h"

namespace hmi {

class CTrendWindowBase;

// What the historical range dialog shows and, on OK, answers: the data source it asks for (3 the data log,
// 4 the historian), the day, the times of day of the range (seconds after midnight) when the range is
// enabled, and the name text (the historian server for a query, the collector's interface for an export).
struct HistoricalRangeQuery {
  int32_t dataSource = 3;
  int32_t exportMode = 0;  // 0 a range to show, 2 an export of logged data
  int32_t year = 0, month = 0, day = 0;
  int32_t startSeconds = 0;
  int32_t endSeconds = 0;
  bool rangeEnabled = false;
  std::u16string name;
};

class ITrendDialogs {
 public:
  virtual ~ITrendDialogs() = default;
  // The value dialog: `value` (shown, and the entry on OK) within low .. high. True on OK.
  virtual bool EditValue(platform::WindowId parent, double& value, double low, double high);
  // The value-range dialog: `low` and `high` shown, and the entries on OK. True on OK.
  virtual bool EditRange(platform::WindowId parent, double& low, double& high);
  // The historical range dialog (`query` shown, and the entries on OK). True on OK.
  virtual bool QueryHistoricalRange(platform::WindowId parent, HistoricalRangeQuery& query);
  // The cursor colour dialog, opened at `colour` (a COLORREF), the choice into it on OK. True on OK.
  virtual bool EditCursorColour(platform::WindowId parent, uint32_t& colour);
  // The pen dialog over the pens of `window`, which it changes (`historical`: its historical form). True on
  // OK.
  virtual bool EditPens(CTrendWindowBase& window, bool historical);
};

// The dialogs in force (never null: the built-in ones while none are set).
ITrendDialogs& TrendDialogs();
// Replaces them (null: the built-in ones again); the caller keeps ownership.
void SetTrendDialogs(ITrendDialogs* dialogs);

// The main window's trend hold: set by its command 153 (before a message box), cleared by its next tick.
// While it is set, trend windows of a sample period of 1000 ms or less do not redraw on new samples.
void SetTrendHold(bool hold);
bool IsTrendHoldSet();

}  // namespace hmi
