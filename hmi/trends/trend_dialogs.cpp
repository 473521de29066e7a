/*
 * Runs the trend dialogs modally and turns each result into a bool that is true on OK. Callers
 * reach them through TrendDialogs(), which hands out the replacement set last or, without one, the
 * built-in object. The replacement pointer and the trend hold are plain globals without a lock, so
 * they depend on use from a single thread.
 */
#include "hmi/trends/trend_dialogs.h"

#include "hmi/expressions/expression.h"
#include "hmi/trends/historical_range_dialog.h"
#include "hmi/trends/trend_color_dialogs.h"
#include "hmi/trends/trend_data_store.h"
#include "hmi/trends/trend_pen_dialogs.h"
#include "hmi/trends/trend_range_dialog.h"
#include "hmi/trends/trend_window.h"
#include "platform/controls/control_constants.h"

namespace hmi {

namespace {

ITrendDialogs g_builtInDialogs;
ITrendDialogs* g_dialogs = nullptr;
bool g_trendHold = false;

}  // namespace

bool ITrendDialogs::EditValue(platform::WindowId parent, double& value, double low, double high) {
  CTrendLimitsDialog dialog(parent, &value, low, high);
  return dialog.DoModal() == platform::kIdOk;
}

bool ITrendDialogs::EditRange(platform::WindowId parent, double& low, double& high) {
  CTrendRangeDialog dialog(parent, &low, &high);
  return dialog.DoModal() == platform::kIdOk;
}

// Just the data source and export mode go into the dialog; the day, times and name are outputs.
// Leaving without OK returns before the first assignment, so `query` keeps its old contents.
bool ITrendDialogs::QueryHistoricalRange(platform::WindowId parent, HistoricalRangeQuery& query) {
  CHistoricalRangeDialog dialog(parent, query.dataSource, query.exportMode);
  if (dialog.DoModal() != platform::kIdOk) return false;
  HistoricalQuery chosen;
  dialog.FillQuery(&chosen);
  query.year = chosen.year;
  query.month = chosen.month;
  query.day = chosen.day;
  query.startSeconds = chosen.startOfDay;
  query.endSeconds = chosen.endOfDay;
  query.rangeEnabled = chosen.rangeEnabled;
  query.name = dialog.Name();
  return true;
}

bool ITrendDialogs::EditCursorColour(platform::WindowId parent, uint32_t& colour) {
  CTrendCursorColorDialog dialog(parent, colour);
  if (dialog.DoModal() != platform::kIdOk) return false;
  colour = dialog.Color();
  return true;
}

bool ITrendDialogs::EditPens(CTrendWindowBase& window, bool historical) {
  CTrendPenDialog dialog(window.GetSafeHwnd(), window, window.SettingsPens(), kExprNoDependant, window.PenTags(),
                         window.StorePens(), historical);
  return dialog.DoModal() == platform::kIdOk;
}

ITrendDialogs& TrendDialogs() { return g_dialogs != nullptr ? *g_dialogs : g_builtInDialogs; }

// The pointer is stored as it is, so the object must outlive its use here: pass null before
// destroying it.
void SetTrendDialogs(ITrendDialogs* dialogs) { g_dialogs = dialogs; }

void SetTrendHold(bool hold) { g_trendHold = hold; }

bool IsTrendHoldSet() { return g_trendHold; }

}  // namespace hmi
