/*
 * Fills one list control per picker in OnInitDialog; OnOK then turns the selection into a string
 * and writes it through a reference to the caller's variable, which must outlive the dialog. The
 * base class's OnOK or OnCancel ends the dialog, so a handler that returns before calling it
 * leaves the dialog open. The group picker maps the selected row to a group, while the other two
 * read the row's text back. A cancelled dialog leaves the caller's string as it was.
 */
#include "hmi/alarms/picker_dialogs.h"

#include <cstdio>

#include "hmi/alarms/alarm_group.h"
#include "hmi/expressions/expr_language.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"

namespace hmi {
namespace {

using platform::LParam;
using platform::LResult;
using platform::WParam;

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The alarm group picker

CAlarmGroupPickerDialog::CAlarmGroupPickerDialog(platform::WindowId parent, const CGroupList& groups,
                                                 std::u16string& name)
    : CRuntimeDialog(parent, kGroupPickerTemplate, kNoDialogTitle), groups_(groups), name_(name) {}

bool CAlarmGroupPickerDialog::OnInitDialog() {
  // Every group (those of other panels too), in list order: the list box must not sort, so that an item's
  // position is its group's.
  groups_.FillListBox(GetSafeHwnd(), kGroupPickerList, name_, true);
  return CRuntimeDialog::OnInitDialog();
}

void CAlarmGroupPickerDialog::OnOK() {
  const platform::WindowId list = platform::getDlgItem(GetSafeHwnd(), kGroupPickerList);
  const LResult selected = platform::sendMessage(list, platform::kListBoxMsgGetCurSel);
  // The list box answers -1 when no row is selected, and the upper bound keeps GroupAt inside the
  // list. Both cases cancel before name_ is written.
  if (selected < 0 || selected >= groups_.GetCount()) {
    CRuntimeDialog::OnCancel();
    return;
  }
  // The row shows a translation, so its text is not read back: the row number picks the group. A
  // row shown as Brenner.Halle can thus give Burner.
  name_.assign(groups_.GroupAt(static_cast<int32_t>(selected))->Name());
  CRuntimeDialog::OnOK();
}

bool CAlarmGroupPickerDialog::OnMessage(uint32_t message, WParam, LParam, LResult* result) {
  if (message != platform::kMsgClose) return false;
  OnCancel();
  *result = 0;
  return true;
}

// ---------------------------------------------------------------------------------------------------
// The expression term picker

CExpressionBuilderDialog::CExpressionBuilderDialog(platform::WindowId parent, std::u16string& term)
    : CRuntimeDialogBase(parent, kTermPickerTemplate, kNoDialogTitle), term_(term) {}

bool CExpressionBuilderDialog::OnInitDialog() {
  const platform::WindowId combo = platform::getDlgItem(GetSafeHwnd(), kTermPickerCombo);
  const CTagDatabase names;  // the sub-field suffix table
  // The text is sent, not posted, so the temporary string still exists while the combo box handles
  // the message.
  auto add = [combo](const std::u16string& text) {
    platform::sendMessage(combo, platform::kComboMsgAddString, 0, reinterpret_cast<LParam>(text.c_str()));
  };
  // Sub-field codes count from 1, and the table's names come without the colon. With 45 suffixes
  // and 33 operators, the suffixes take rows 0 to 44, the operators 45 to 77 and the bits 78 to
  // 109.
  for (int32_t code = 1; code <= kSubFieldNameCount; ++code) add(u":" + std::u16string(names.GetSubFieldName(code)));
  for (int32_t i = 0; i < kTermPickerOperatorCount; ++i) add(ExprOperatorNames[i]);
  for (int bit = 0; bit < 32; ++bit) {
    char text[8];
    std::snprintf(text, sizeof text, ":%02d", bit);
    // Bits have two digits at most, so the text is exactly three characters: bit 7 gives ":07".
    // Plain ASCII can be widened character by character.
    const std::u16string suffix(text, text + 3);
    // Inserting at -1 appends the item without sorting it in.
    platform::sendMessage(combo, platform::kComboMsgInsertString, static_cast<WParam>(-1),
                          reinterpret_cast<LParam>(suffix.c_str()));
  }
  platform::sendMessage(combo, platform::kComboMsgSetCurSel, 0);
  return CRuntimeDialogBase::OnInitDialog();
}

void CExpressionBuilderDialog::OnOK() {
  const platform::WindowId combo = platform::getDlgItem(GetSafeHwnd(), kTermPickerCombo);
  const LResult selected = platform::sendMessage(combo, platform::kComboMsgGetCurSel);
  if (selected < 0) return;  // stays open
  const std::u16string text = platform::getListItemText(combo, selected, true);
  // ":31" is handed over as it is, while "AND" becomes " AND".
  term_ = !text.empty() && text[0] == u':' ? text : u" " + text;
  CRuntimeDialogBase::OnOK();
}

bool CExpressionBuilderDialog::OnCommand(int id, int notifyCode, platform::WindowId) {
  if (id != kTermPickerCombo || notifyCode != platform::kComboNotifyDoubleClick) return false;
  OnOK();
  return true;
}

bool CExpressionBuilderDialog::OnMessage(uint32_t message, WParam, LParam, LResult* result) {
  if (message != platform::kMsgClose) return false;
  // Closing takes the same path as OK, so it accepts the selection and needs one.
  OnOK();
  *result = 0;
  return true;
}

// ---------------------------------------------------------------------------------------------------
// The point picker

CPointListDialog::CPointListDialog(platform::WindowId parent, const CTagDatabase* tags, std::u16string& point)
    : CRuntimeDialogBase(parent, kPointPickerTemplate, kNoDialogTitle), tags_(tags), point_(point) {}

bool CPointListDialog::OnInitDialog() {
  const platform::WindowId dialog = GetSafeHwnd();
  const platform::WindowId list = platform::getDlgItem(dialog, kPointPickerList);
  platform::sendMessage(list, platform::kListBoxMsgResetContent);
  // Without a database the list stays empty, and OnOK then finds no selection to accept.
  if (tags_ != nullptr) {
    tags_->FillTagList(dialog, kPointPickerList, u"", false, kTagListAll);
    if (tags_->GetCount() > 0) platform::sendMessage(list, platform::kListBoxMsgSetCurSel, 0);
  }
  platform::setFocus(list);
  CRuntimeDialogBase::OnInitDialog();
  // False tells the dialog code that the focus has been set here; true would let it move the focus
  // to its default control.
  return false;
}

void CPointListDialog::OnOK() {
  const platform::WindowId list = platform::getDlgItem(GetSafeHwnd(), kPointPickerList);
  const LResult selected = platform::sendMessage(list, platform::kListBoxMsgGetCurSel);
  if (selected < 0) return;  // stays open
  point_ = u" " + platform::getListItemText(list, selected);
  CRuntimeDialogBase::OnOK();
}

bool CPointListDialog::OnCommand(int id, int notifyCode, platform::WindowId) {
  if (id != kPointPickerList || notifyCode != platform::kListBoxNotifyDoubleClick) return false;
  OnOK();
  return true;
}

bool CPointListDialog::OnMessage(uint32_t message, WParam, LParam, LResult* result) {
  if (message != platform::kMsgClose) return false;
  OnOK();
  *result = 0;
  return true;
}

}  // namespace hmi
