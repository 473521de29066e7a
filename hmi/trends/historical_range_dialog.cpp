/*
 * Gathers a day, two times of day and a name for loading or exporting a historical trend.
 * OnInitDialog sets up the controls by export mode and data source, and OnCommand follows the "use
 * range" box while the dialog is open. OnOK copies the controls into the members, which FillQuery
 * then turns into a playback query. The times stay zero until OnOK has read the controls, while
 * useRange_ is kept current by EnableRange.
 */
#include "hmi/trends/historical_range_dialog.h"

#include "hmi/base/app_settings.h"
#include "hmi/base/string_table.h"
#include "hmi/datalog/collector_link.h"
#include "hmi/datalog/log_settings.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"

namespace hmi {

namespace {

void Enable(platform::WindowId dialog, int id, bool enable) {
  platform::enableWindow(platform::getDlgItem(dialog, id), enable);
}

// The control's time; false when it holds none.
bool ControlTime(platform::WindowId dialog, int id, platform::SystemTime* time) {
  // Read into a local first, so that the caller's time is left as it was when the control holds
  // none.
  platform::SystemTime read{};
  const platform::LResult result = platform::sendDlgItemMessage(dialog, id, platform::kDateTimeMsgGetSystemTime, 0,
                                                                reinterpret_cast<platform::LParam>(&read));
  if (result != platform::kDateTimeValid) return false;
  *time = read;
  return true;
}

}  // namespace

CHistoricalRangeDialog::CHistoricalRangeDialog(platform::WindowId owner, int32_t dataSource, int32_t exportMode)
    : CRuntimeDialog(owner, static_cast<uint32_t>(CAppSettings::HistorianSettingsTemplate()), kHistoricalRangeTitle),
      dataSource_(dataSource),
      exportMode_(exportMode) {}

void CHistoricalRangeDialog::EnableRange(bool enable) {
  const platform::WindowId dialog = GetSafeHwnd();
  Enable(dialog, kHistoricalRangeStart, enable);
  Enable(dialog, kHistoricalRangeEnd, enable);
  // The flag changes together with the two controls, so FillQuery reports a range exactly when the
  // times were open for editing.
  useRange_ = enable ? 1 : 0;
}

bool CHistoricalRangeDialog::OnInitDialog() {
  const platform::WindowId dialog = GetSafeHwnd();
  platform::checkDlgButton(dialog, kHistoricalRangeUse, platform::kButtonUnchecked);
  // The box was just cleared, so this starts with the range off; only the historian branch below
  // turns it on again.
  EnableRange(platform::isDlgButtonChecked(dialog, kHistoricalRangeUse) == platform::kButtonChecked);
  if (exportMode_ == kRangeForQuery && dataSource_ == 3) {
    Enable(dialog, kHistoricalRangeName, false);
    Enable(dialog, kHistoricalRangeNameCaption, false);
  } else if (exportMode_ == kRangeForQuery && dataSource_ == 4) {
    // A historian query needs its range, so the box that could switch it off is locked. The box
    // itself stays unticked here; useRange_, set by EnableRange(true), is what counts.
    Enable(dialog, kHistoricalRangeUse, false);
    Enable(dialog, kHistoricalRangeQueryOnly, false);
    EnableRange(true);
    const std::u16string* server = GetHistorianServerName();
    if (GetLogDestination() == kLogDestinationCollector && server != nullptr)
      platform::setDlgItemText(dialog, kHistoricalRangeName, *server);
  } else if (exportMode_ == kRangeForExport) {
    platform::setWindowText(dialog, DialogLibraryText(kHistoricalExportCaption));
    platform::setDlgItemText(dialog, kHistoricalRangeNameCaption, DialogLibraryText(kHistoricalExportNameCaption));
    // The box is unticked and now locked, so useRange_ stays 0 for an export.
    Enable(dialog, kHistoricalRangeUse, false);
    for (int id : {kHistoricalRangeName, kHistoricalRangeNameCaption})
      platform::showWindow(platform::getDlgItem(dialog, id), platform::kShowNormal);
    const std::u16string name = ReadCollectorInterfaceName();
    if (!name.empty()) platform::setDlgItemText(dialog, kHistoricalRangeName, name);
  }
  return CRuntimeDialog::OnInitDialog();
}

bool CHistoricalRangeDialog::OnCommand(int id, int, platform::WindowId) {
  if (id != kHistoricalRangeUse) return false;
  EnableRange(platform::isDlgButtonChecked(GetSafeHwnd(), kHistoricalRangeUse) == platform::kButtonChecked);
  return true;
}

void CHistoricalRangeDialog::OnOK() {
  const platform::WindowId dialog = GetSafeHwnd();
  platform::SystemTime start{}, end{}, date{};
  // All three controls are read before a member is assigned, so a refusal here leaves the earlier
  // entries whole. The start and end are required even when the range is off.
  if (!ControlTime(dialog, kHistoricalRangeStart, &start) || !ControlTime(dialog, kHistoricalRangeEnd, &end) ||
      !ControlTime(dialog, kHistoricalRangeDate, &date)) {
    ShowMessageText(dialog, kTimeNotSet, platform::kMessageBoxOk | platform::kMessageBoxIconExclamation, false);
    return;  // stays open: nothing is loaded from times that were not set
  }
  start_ = start;
  end_ = end;
  date_ = date;
  name_ = platform::getDlgItemText(dialog, kHistoricalRangeName);
  // The times are already stored at this point; the next OK overwrites them.
  if (exportMode_ == kRangeForExport && name_.empty()) {
    ShowMessageId(dialog, kHistoricalExportNameMissing, platform::kMessageBoxOk | platform::kMessageBoxIconExclamation,
                  false);
    platform::setFocus(platform::getDlgItem(dialog, kHistoricalRangeName));
    return;
  }
  // Reached only when the checks have passed; the early returns skip the base's OnOK, which keeps
  // the dialog open.
  CRuntimeDialog::OnOK();
}

void CHistoricalRangeDialog::FillQuery(HistoricalQuery* query) const {
  query->year = date_.year;
  query->month = date_.month;
  query->day = date_.day;
  query->dayOfWeek = date_.dayOfWeek;
  query->hour = start_.hour;
  // Seconds since midnight: 10:15:30 gives 36000 + 900 + 30 = 36930. Only the time of day is taken
  // from the start and end controls; the day comes from the date control.
  query->startOfDay = start_.hour * 3600 + start_.minute * 60 + start_.second;
  query->endOfDay = end_.hour * 3600 + end_.minute * 60 + end_.second;
  query->rangeEnabled = useRange_ != 0;
}

}  // namespace hmi
