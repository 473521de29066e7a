/*
 * Edits two doubles that belong to the caller. Opening copies them into the edit fields, which
 * then hold the working state. The keypad buttons go through EnterWithKeypad with the field they
 * serve, and OnOK is the one place that writes back through the pointers; OnMessage leads a window
 * close there too.
 */
#include "hmi/trends/trend_range_dialog.h"

#include "hmi/base/app_settings.h"
#include "hmi/dialogs/entry_validation.h"
#include "hmi/dialogs/keypads.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"

namespace hmi {

namespace {

constexpr double kRangeMinimum = -2147483648.0;
constexpr double kRangeMaximum = 2147483647.0;

}  // namespace

// Both pointers are read here already and written in OnOK, so they must not be null and must
// outlive the dialog.
CTrendRangeDialog::CTrendRangeDialog(platform::WindowId parent, double* low, double* high)
    : CRuntimeDialog(parent, kTrendRangeTemplate, kTrendRangeTitle),
      high_(high),
      low_(low),
      highEntry_(*high),
      lowEntry_(*low) {}

bool CTrendRangeDialog::OnInitDialog() {
  const platform::WindowId dialog = GetSafeHwnd();
  if (CAppSettings::UseCompactDialogs() != 0) {
    for (int button : {kTrendRangeHighKeypad, kTrendRangeLowKeypad})
      platform::showWindow(platform::getDlgItem(dialog, button), platform::kShowHide);
  }
  SetDlgItemDouble(dialog, kTrendRangeLow, *low_);
  SetDlgItemDouble(dialog, kTrendRangeHigh, *high_);
  CRuntimeDialog::OnInitDialog();
  platform::setFocus(platform::getDlgItem(dialog, kTrendRangeHigh));
  // A selection from 0 to -1 marks the whole text, so the first key typed replaces the old value.
  platform::sendDlgItemMessage(dialog, kTrendRangeHigh, platform::kEditMsgSetSel, 0, -1);
  return false;
}

void CTrendRangeDialog::OnOK() {
  const platform::WindowId dialog = GetSafeHwnd();
  // Both checks come before either store, so a refused high end cannot leave a new low end behind.
  if (!GetDlgItemDoubleChecked(dialog, kTrendRangeLow, kRangeMinimum, kRangeMaximum, true, -1)) return;
  if (!GetDlgItemDoubleChecked(dialog, kTrendRangeHigh, kRangeMinimum, kRangeMaximum, true, -1)) return;
  *low_ = GetDlgItemDouble(dialog, kTrendRangeLow);
  *high_ = GetDlgItemDouble(dialog, kTrendRangeHigh);
  CRuntimeDialog::OnOK();
}

bool CTrendRangeDialog::OnCommand(int id, int, platform::WindowId) {
  if (id == kTrendRangeLowKeypad) {
    EnterWithKeypad(kTrendRangeLow, &lowEntry_);
    return true;
  }
  if (id == kTrendRangeHighKeypad) {
    EnterWithKeypad(kTrendRangeHigh, &highEntry_);
    return true;
  }
  return false;
}

// Returns true even when OnOK refuses an entry, so the close counts as handled and the dialog
// stays open.
bool CTrendRangeDialog::OnMessage(uint32_t message, platform::WParam, platform::LParam, platform::LResult*) {
  if (message != platform::kMsgClose) return false;
  OnOK();  // closing the window stores valid entries as OK does
  return true;
}

// The keypad has no limits of its own: OK checks the range.
void CTrendRangeDialog::EnterWithKeypad(int control, double* field) {
  const std::u16string title = DialogLibraryText(kTrendRangeKeypadTitle);
  EnterDecimalWithKeypad(GetSafeHwnd(), control, title.empty() ? nullptr : title.c_str(), *field, kNoLowerLimit,
                         kNoUpperLimit);
}

}  // namespace hmi
