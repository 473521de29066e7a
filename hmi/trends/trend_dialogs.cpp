#include "hmi/trends/trend_dialogs.h"

#include "hmi/trends/trend_pen_dialogs.h"
#include "hmi/trends/trend_range_dialog.h"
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

ITrendDialogs& TrendDialogs() { return g_dialogs != nullptr ? *g_dialogs : g_builtInDialogs; }

void SetTrendDialogs(ITrendDialogs* dialogs) { g_dialogs = dialogs; }

void SetTrendHold(bool hold) { g_trendHold = hold; }

bool IsTrendHoldSet() { return g_trendHold; }

}  // namespace hmi
