// The dialogs that the trends open (the value dialog of a sample period, the value-range dialog, ...),
// as the main window and the trend windows reach them: the value dialog (trend_pen_dialogs.h) and the
// value-range dialog (trend_range_dialog.h). A command that carries its values in its text needs no
// dialog. Tests replace them.
//
// GUI thread only.
#pragma once

#include "platform/window/window.h"

namespace hmi {

class ITrendDialogs {
 public:
  virtual ~ITrendDialogs() = default;
  // The value dialog: `value` (shown, and the entry on OK) within low .. high. True on OK.
  virtual bool EditValue(platform::WindowId parent, double& value, double low, double high);
  // The value-range dialog: `low` and `high` shown, and the entries on OK. True on OK.
  virtual bool EditRange(platform::WindowId parent, double& low, double& high);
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
