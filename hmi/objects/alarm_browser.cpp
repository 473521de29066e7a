/*
 * Runs the browser dialog around one borrowed display pointer and one owned list. Initialisation
 * has to go in order: make the list, hand it to the display, have the display fill it, select a
 * row, and then settle the buttons, since their states are read from the list's selection and row
 * count. Afterwards a click passes through the command table to the display, and the buttons are
 * set again from what the command left behind. Closing and detaching are separate ways out:
 * closing reports to the display, detaching first drops the pointer so that nothing more is
 * reported.
 */
#include "hmi/objects/alarm_browser.h"

#include "hmi/base/app_settings.h"
#include "hmi/objects/graphic_font.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"

namespace hmi {
namespace {

// The picture buttons, in the order of CAlarmBrowserDialog::pictures_.
constexpr int kPictureButtons[7] = {kBrowserHome, kBrowserUp,   kBrowserDown, kBrowserEnd,
                                    kBrowserPageUp, kBrowserPageDown, platform::kIdOk};

// What a button runs at the display, and whether that changes alarm states or filters.
struct ButtonCommand {
  int button;
  int command;
  bool changes;
};
// OnCommand looks a click up here by button id and stops at the first match, so an id may stand in
// one row only. An entry with true makes closing the browser refill the display's own list;
// printing and moving do not.
constexpr ButtonCommand kButtonCommands[12] = {
    {kBrowserAckWithComment, kCommandAckWithComment, true},
    {kBrowserAck, kCommandAck, true},
    {kBrowserFilter, kCommandFilterAndProperties, true},
    {kBrowserPrint, kCommandPrint, false},
    {kBrowserAckAll, kCommandAckAll, true},
    {kBrowserPriorityFilter, kCommandPriorityFilter, true},
    {kBrowserHome, kCommandHome, false},
    {kBrowserEnd, kCommandEnd, false},
    {kBrowserDown, kCommandDown, false},
    {kBrowserUp, kCommandUp, false},
    {kBrowserPageUp, kCommandPageUp, false},
    {kBrowserPageDown, kCommandPageDown, false},
};

}  // namespace

uint32_t CAlarmBrowserDialog::TemplateFor(int32_t dialogStyle) {
  return dialogStyle < 2 ? kAlarmBrowserTemplate : kAlarmBrowserLargeTemplate;
}

// The base class is built before display_ is set, so its arguments use the parameter. A null
// display is accepted: the dialog then has no owner window, and OnInitDialog skips its own set-up.
CAlarmBrowserDialog::CAlarmBrowserDialog(IAlarmBrowserDisplay* display)
    : CRuntimeDialog(display != nullptr ? display->GetDisplayWindow() : platform::kNoWindow,
                     TemplateFor(CAppSettings::GetDialogStyle()), kAlarmBrowserHelpId),
      display_(display) {}

CAlarmBrowserDialog::~CAlarmBrowserDialog() = default;

// Without a display or settings the answer is no, so the three list reports at the end do nothing
// once the display is detached.
bool CAlarmBrowserDialog::OpensOnClick() const {
  const AlarmListSettings* settings = display_ != nullptr ? display_->GetListSettings() : nullptr;
  return settings != nullptr && settings->openBrowserOnClick != 0;
}

// ---- Buttons --------------------------------------------------------------------------------------------

void CAlarmBrowserDialog::EnableButton(int id, bool enabled) const {
  const platform::WindowId button = platform::getDlgItem(GetSafeHwnd(), id);
  if (button != platform::kNoWindow) platform::enableWindow(button, enabled);
}

void CAlarmBrowserDialog::SetNavigation(bool first, bool last) const {
  for (const int id : {kBrowserHome, kBrowserUp, kBrowserPageUp}) EnableButton(id, first);
  for (const int id : {kBrowserEnd, kBrowserDown, kBrowserPageDown}) EnableButton(id, last);
}

void CAlarmBrowserDialog::SetNavigationFromSelection() const {
  const int selected = list_ ? list_->GetFirstSelected() : -1;
  if (selected < 0) {
    SetNavigation(false, false);
  } else if (selected == 0) {
    SetNavigation(false, true);
  } else {
    // The End group is on while rows follow: row 3 of 5 gives 5 != 4, on; row 4 gives 5 != 5, off.
    SetNavigation(true, list_->GetRowCount() != selected + 1);
  }
}

void CAlarmBrowserDialog::RefreshNavigationAndAck() const {
  const int selected = list_ ? list_->GetFirstSelected() : -1;
  const int rows = list_ ? list_->GetRowCount() : 0;
  // The last-row test comes first, so a single row counts as the last one: 0 == 1 - 1 turns the
  // Home group on and the End group off.
  if (selected == rows - 1) {
    SetNavigation(true, false);
  } else {
    SetNavigation(selected != 0, true);
  }
  SetAckButtons();
}

// Sets just the acknowledge button that the setting selects. The other one was switched off by
// SetCommandButtonsByPermissions at initialisation and is not touched here; nor is
// acknowledge-all, whose permission is asked only then.
void CAlarmBrowserDialog::SetAckButtons() const {
  if (display_ == nullptr) return;
  const AlarmListSettings* settings = display_->GetListSettings();
  if (settings != nullptr && settings->ackWithoutComment != 0) {
    EnableButton(kBrowserAck, display_->IsCommandEnabled(kPermissionAckSelected));
  } else {
    EnableButton(kBrowserAckWithComment, display_->IsCommandEnabled(kPermissionAckWithComment));
  }
}

// When acknowledging without comment is allowed, button 216 is off whatever its permission says;
// otherwise 215 and 211 are off. In the first case 215 is left to SetAckButtons, which
// OnInitDialog reaches after this.
void CAlarmBrowserDialog::SetCommandButtonsByPermissions() const {
  if (display_ == nullptr) return;
  const AlarmListSettings* settings = display_->GetListSettings();
  if (settings != nullptr && settings->ackWithoutComment != 0) {
    EnableButton(kBrowserAckWithComment, false);
    EnableButton(kBrowserAckAll, display_->IsCommandEnabled(kPermissionAckAll));
  } else {
    EnableButton(kBrowserAckWithComment, display_->IsCommandEnabled(kPermissionAckWithComment));
    EnableButton(kBrowserAck, false);
    EnableButton(kBrowserAckAll, false);
  }
  EnableButton(kBrowserFilter, display_->IsCommandEnabled(kPermissionFilterAndProperties));
  EnableButton(kBrowserPriorityFilter, display_->IsCommandEnabled(kPermissionPriorityFilter));
}

void CAlarmBrowserDialog::LoadButtonPictures() {
  // Slot i loads button kPictureButtons[i], so the array and the table must keep the same length
  // and order.
  for (size_t i = 0; i < pictures_.size(); ++i) pictures_[i].AutoLoad(GetSafeHwnd(), kPictureButtons[i]);
}

// ---- Initialisation and closing -------------------------------------------------------------------------

void CAlarmBrowserDialog::CreateList() {
  // display_ is used unchecked below, so the caller must have tested it.
  const platform::WindowId placeholder = platform::getDlgItem(GetSafeHwnd(), kAlarmBrowserPlaceholder);
  const platform::Rect size = placeholder != platform::kNoWindow ? platform::clientRect(placeholder) : platform::Rect{};
  const AlarmListSettings* settings = display_->GetListSettings();
  const int32_t showHeader = settings != nullptr ? settings->showHeaders : 1;
  auto list = std::make_unique<COwnerDrawListCtrl>(GetSafeHwnd(), display_, 0, 0, size.width(), size.height(),
                                                   kBrowserListControlId, showHeader, 1, this);
  // When the window could not be made, the local pointer frees the object and list_ stays null,
  // which the other methods read as no list.
  if (list->GetSafeHwnd() == platform::kNoWindow) return;
  list_ = std::move(list);
}

bool CAlarmBrowserDialog::OnInitDialog() {
  if (display_ != nullptr) {
    CreateList();
    if (list_) {
      display_->SetBrowserOpen(true);
      const AlarmListSettings* settings = display_->GetListSettings();
      list_->AttachSettings(settings);
      if (settings != nullptr && settings->listFont != nullptr) list_->rowFont = settings->listFont->GetHandle();
      list_->SetupColumns(display_->GetColumnOrder());
      // The display needs the list before it is asked to fill it, and the columns are set up
      // before the rows arrive.
      display_->SetBrowserList(list_.get());
      display_->FillBrowserList();

      const int selected = display_->GetSelectedRow();
      const int row = selected >= 0 ? selected : 0;
      list_->SelectRow(row);
      list_->ScrollToRow(row, false);

      display_->GetWrapColumns(&list_->wrapColumn1, &list_->wrapColumn2, &list_->hasWrap);
    }
    LoadButtonPictures();
    // This counts when there is no list: all six navigation buttons go off. With a list,
    // RefreshNavigationAndAck below sets all six again.
    SetNavigationFromSelection();
    SetCommandButtonsByPermissions();
    if (list_) {
      RefreshNavigationAndAck();
    } else {
      // No list, no rows: nothing to move to.
      SetAckButtons();
    }
  }
  return CRuntimeDialog::OnInitDialog();
}

void CAlarmBrowserDialog::LeaveDisplay() {
  if (display_ == nullptr) return;
  display_->SetBrowserOpen(false);
  if (changesMade_) display_->RefillBrowserList();
  // The display drops the list here while list_ still owns it, so it keeps no pointer to a freed
  // list.
  display_->SetBrowserList(nullptr);
}

void CAlarmBrowserDialog::OnOK() {
  LeaveDisplay();
  CRuntimeDialog::OnOK();
}

void CAlarmBrowserDialog::OnCancel() {
  LeaveDisplay();
  CRuntimeDialog::OnCancel();
}

void CAlarmBrowserDialog::DetachDisplay() {
  // Clearing the pointer first makes LeaveDisplay and the list's reports return at once, so
  // neither deleting the rows nor ending the dialog calls the departing display.
  display_ = nullptr;
  // The rows and the settings the list draws with are the display's.
  if (list_) {
    list_->DeleteAllRows();
    list_.reset();
  }
  const platform::WindowId window = GetSafeHwnd();
  if (window == platform::kNoWindow) return;
  EndDialogsOwnedBy(window);
  RemoveOpenDialog(window, true);
  EndDialog(platform::kIdCancel);
}

bool CAlarmBrowserDialog::OnCommand(int id, int notifyCode, platform::WindowId) {
  if (notifyCode != platform::kButtonNotifyClicked || display_ == nullptr) return false;
  for (const ButtonCommand& entry : kButtonCommands) {
    if (entry.button != id) continue;
    // One command at a time: the keypad or picker of a running one is open.
    if (commandRunning_) return true;
    // Set around the call because messages handled while a keypad is open can come back into this
    // method.
    commandRunning_ = true;
    display_->DoCommand(entry.command);
    commandRunning_ = false;
    // The display closed while the command ran.
    if (display_ == nullptr) return true;
    if (entry.changes) changesMade_ = true;
    if (entry.command == kCommandPageUp || entry.command == kCommandPageDown) display_->SyncBrowserSelection();

    // Read after the command, which may have moved the selection or changed the rows. Down to row
    // 4 of 5: 5 != 4 + 1 is false, so the End group goes off.
    const int selected = list_ ? list_->GetFirstSelected() : -1;
    const int rows = list_ ? list_->GetRowCount() : 0;
    switch (entry.command) {
      case kCommandAckWithComment:
      case kCommandAck:
        SetAckButtons();
        break;
      case kCommandHome:
        SetNavigation(false, true);
        SetAckButtons();
        break;
      case kCommandEnd:
        SetNavigation(true, false);
        SetAckButtons();
        break;
      case kCommandDown:
      case kCommandPageDown:
        SetNavigation(true, rows != selected + 1);
        SetAckButtons();
        break;
      case kCommandUp:
      case kCommandPageUp:
        SetNavigation(selected != 0, true);
        SetAckButtons();
        break;
      default:
        break;
    }
    return true;
  }
  return false;
}

bool CAlarmBrowserDialog::OnMessage(uint32_t message, platform::WParam, platform::LParam, platform::LResult*) {
  if (message == platform::kMsgClose) {
    // The dialogs that the browser's commands opened go first.
    CloseOpenDialogsWithCaption({kTrendSettingsTitleText, kPriorityFilterPromptText});
    OnCancel();
    return true;
  }
  if (message == platform::kMsgDestroy && list_) list_->DeleteAllRows();
  return false;
}

// ---- The browser's list ---------------------------------------------------------------------------------

void CAlarmBrowserDialog::OnBrowserSelectionMoved() {
  if (!OpensOnClick() || !list_) return;
  list_->userClicked = 1;
  SetNavigationFromSelection();
}

void CAlarmBrowserDialog::RefreshBrowserNavAndAck() {
  if (!OpensOnClick()) return;
  RefreshNavigationAndAck();
}

void CAlarmBrowserDialog::UpdateBrowserAckButtons() {
  if (!OpensOnClick()) return;
  SetAckButtons();
}

}  // namespace hmi
