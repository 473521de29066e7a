#include "hmi/trends/trend_dialogs.h"

namespace hmi {

namespace {

ITrendDialogs g_cancellingDialogs;
ITrendDialogs* g_dialogs = nullptr;
bool g_trendHold = false;

}  // namespace

ITrendDialogs& TrendDialogs() { return g_dialogs != nullptr ? *g_dialogs : g_cancellingDialogs; }

void SetTrendDialogs(ITrendDialogs* dialogs) { g_dialogs = dialogs; }

void SetTrendHold(bool hold) { g_trendHold = hold; }

bool IsTrendHoldSet() { return g_trendHold; }

}  // namespace hmi
