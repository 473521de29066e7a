/*
 * Fills a list box with the panels that fit a mode and an access level, and hands the chosen one's
 * index back through a pointer. OnInitDialog stores each panel's array index as item data and OnOK
 * reads it back, so an entry's place in the list box need not match the array. The array is held
 * by reference and must keep its order while the dialog runs.
 */
#include "hmi/dialogs/panel_list_dialog.h"

#include "hmi/base/panel_list.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"

namespace hmi {

using platform::WindowId;

CPanelListDialog::CPanelListDialog(WindowId mainWindow, const CPanelArray& panels, int32_t accessLevel,
                                   int32_t* chosen, int32_t mode)
    : CRuntimeDialog(mainWindow, kPanelListTemplate, kNoDialogTitle),
      mainWindow_(mainWindow),
      panels_(panels),
      accessLevel_(accessLevel),
      chosen_(chosen),
      mode_(mode) {}

CPanelListDialog::~CPanelListDialog() = default;

bool CPanelListDialog::OnInitDialog() {
  const WindowId dialog = GetSafeHwnd();
  const WindowId list = platform::getDlgItem(dialog, kPanelListBox);
  const bool wantOpen = mode_ != 0;
  for (int32_t i = 0; i < panels_.GetCount(); ++i) {
    const IPanel* panel = panels_.At(i);
    if (panel == nullptr || (panel->open != 0) != wantOpen) continue;
    if (accessLevel_ < panel->accessLevel) continue;
    if (EqualNoCase(panel->name, kTestPanelName)) continue;
    const platform::LResult entry =
        platform::sendMessage(list, platform::kListBoxMsgAddString, 0, reinterpret_cast<platform::LParam>(panel->name.c_str()));
    // A negative result is an error from the list box, not a position, so no item data may be set
    // with it.
    if (entry < 0) continue;
    platform::sendMessage(list, platform::kListBoxMsgSetItemData, static_cast<platform::WParam>(entry),
                          static_cast<platform::LParam>(i));
  }
  if (wantOpen) platform::setWindowText(dialog, CStringTable::Get(kTextOpenPanelsTitle));
  platform::setFocus(list);
  // The base reads the caption to decide whether to register the dialog as open, so the title has
  // to be set before this call.
  CRuntimeDialog::OnInitDialog();
  // False keeps the focus set above; true would let the dialog manager choose the focused control.
  return false;
}

void CPanelListDialog::OnOK() {
  const WindowId list = platform::getDlgItem(GetSafeHwnd(), kPanelListBox);
  const platform::LResult selected = platform::sendMessage(list, platform::kListBoxMsgGetCurSel);
  if (selected < 0) {
    ShowMessageId(mainWindow_, kTextChooseAPanel, platform::kMessageBoxIconInformation, false);
    // Returning before the base OnOK is what keeps the dialog open.
    return;
  }
  if (chosen_ != nullptr) {
    *chosen_ = static_cast<int32_t>(
        platform::sendMessage(list, platform::kListBoxMsgGetItemData, static_cast<platform::WParam>(selected)));
  }
  CRuntimeDialog::OnOK();
}

bool CPanelListDialog::OnCommand(int id, int notifyCode, WindowId) {
  if (id != kPanelListBox || notifyCode != platform::kListBoxNotifyDoubleClick) return false;
  OnOK();
  return true;
}

bool RunPanelListDialog(WindowId mainWindow, const CPanelArray& panels, int32_t accessLevel, int32_t* chosen) {
  CPanelListDialog dialog(mainWindow, panels, accessLevel, chosen, 0);
  return dialog.DoModal() == platform::kIdOk;
}

}  // namespace hmi
