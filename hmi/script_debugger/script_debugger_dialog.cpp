/*
 * Drives a line-by-line debugger window for scripts held by a script source. The pair table_ and
 * slot_ names the script on show, and pausing, stepping and resuming all hand this pair to the
 * source. Control runs from filling the script list to showing the chosen script, breaking into it
 * and stepping it, by hand or from the timer. The same timer refreshes the watched tag values,
 * whether or not a script is paused.
 */
#include "hmi/script_debugger/script_debugger_dialog.h"

#include <algorithm>

#include "hmi/alarms/picker_dialogs.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_helpers.h"
#include "hmi/objects/small_list_windows.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/gdi/gdi_types.h"

namespace hmi {

namespace {

using platform::LParam;
using platform::LResult;
using platform::WindowId;
using platform::WParam;

// The text colours of the line list by colour index.
constexpr platform::ColorRef kLineColors[3] = {platform::rgb(0, 0, 255), platform::rgb(0, 128, 0),
                                               platform::rgb(255, 0, 0)};

// Entries are appended in vector order; Step and OnRunToLine take an entry's index in the line
// list as the script's line number.
void InsertLines(WindowId list, const std::vector<std::u16string>& lines) {
  for (const std::u16string& line : lines) {
    platform::sendMessage(list, platform::kListBoxMsgAddString, 0, reinterpret_cast<LParam>(line.c_str()));
  }
}

}  // namespace

CScriptDebuggerDialog::CScriptDebuggerDialog(WindowId mainWindow, IScriptDebugSource* source, CTagDatabase* tags)
    : CRuntimeDialogBase(mainWindow, kScriptDebuggerTemplate, kNoDialogTitle), source_(source), tags_(tags) {
  // The table must be chosen before Create, because OnInitDialog fills the script list from
  // table_. The trigger table is the fallback even when it is empty too.
  table_ = source_ != nullptr && source_->ScriptCount(kDebugPeriodicTable) > 0 ? kDebugPeriodicTable
                                                                              : kDebugTriggerTable;
  Create();
}

CScriptDebuggerDialog::~CScriptDebuggerDialog() { Close(); }

// Setting timer_ to 0 keeps the destructor's Close from killing the timer again after an explicit
// Close. The line list object is released before the window it belongs to is destroyed.
void CScriptDebuggerDialog::Close() {
  const WindowId window = GetSafeHwnd();
  if (timer_ != 0 && window != platform::kNoWindow) platform::killTimer(window, timer_);
  timer_ = 0;
  lineList_.reset();
  DestroyWindow();
}

void CScriptDebuggerDialog::Enable(int id, bool enable) {
  platform::enableWindow(platform::getDlgItem(GetSafeHwnd(), id), enable);
}

bool CScriptDebuggerDialog::OnInitDialog() {
  const WindowId dialog = GetSafeHwnd();
  lineList_ = std::make_unique<COwnerDrawListBox>(dialog, kDebugLineList, platform::rgb(255, 255, 255), 3,
                                                  kLineColors, false, false, 0, false);
  FillScriptList();
  EnableControls(false);
  const bool periodic = source_ != nullptr && source_->ScriptCount(kDebugPeriodicTable) > 0;
  const bool triggered = source_ != nullptr && source_->ScriptCount(kDebugTriggerTable) > 0;
  // The checked button has to agree with table_, which the constructor chose by the same test.
  // With both tables empty neither button is checked.
  if (periodic) {
    platform::checkDlgButton(dialog, kDebugPeriodicRadio, platform::kButtonChecked);
    platform::checkDlgButton(dialog, kDebugTriggerRadio, 0);
  } else {
    Enable(kDebugPeriodicRadio, false);
    if (triggered) platform::checkDlgButton(dialog, kDebugTriggerRadio, platform::kButtonChecked);
  }
  if (!triggered) Enable(kDebugTriggerRadio, false);
  Enable(kDebugRemoveWatch, false);
  timer_ = platform::setTimer(dialog, kDebugTimer, kDebugTimerMs);
  platform::bringWindowToTop(dialog);
  return true;
}

void CScriptDebuggerDialog::FillScriptList() {
  const WindowId combo = platform::getDlgItem(GetSafeHwnd(), kDebugScriptList);
  platform::sendMessage(combo, platform::kComboMsgResetContent);
  if (source_ != nullptr) {
    for (const IScriptDebugSource::Script& script : source_->ListScripts(table_)) {
      const LResult index =
          platform::sendMessage(combo, platform::kComboMsgAddString, 0, reinterpret_cast<LParam>(script.name.c_str()));
      // The slot travels as item data because an entry's index need not match it: scripts in slots
      // 0 and 4 can become entries 0 and 1. A negative index means the string was not added.
      if (index >= 0) {
        platform::sendMessage(combo, platform::kComboMsgSetItemData, static_cast<WParam>(index),
                              static_cast<LParam>(script.slot));
      }
    }
    platform::sendMessage(combo, platform::kComboMsgSetCurSel, 0);
  }
  // Selecting by message raises no change notification, so the script is shown explicitly. With an
  // empty list nothing is selected, and ShowScript leaves both lists blank and slot_ at -1.
  ShowScript();
}

void CScriptDebuggerDialog::ShowScript() {
  const WindowId dialog = GetSafeHwnd();
  const WindowId lines = platform::getDlgItem(dialog, kDebugLineList);
  const WindowId locals = platform::getDlgItem(dialog, kDebugLocalList);
  platform::sendMessage(lines, platform::kListBoxMsgResetContent);
  platform::sendMessage(locals, platform::kListBoxMsgResetContent);
  const LResult selected = platform::sendDlgItemMessage(dialog, kDebugScriptList, platform::kComboMsgGetCurSel);
  if (selected < 0) {
    slot_ = -1;
    return;
  }
  slot_ = static_cast<int32_t>(
      platform::sendDlgItemMessage(dialog, kDebugScriptList, platform::kComboMsgGetItemData, static_cast<WParam>(selected)));
  if (source_ == nullptr) return;
  InsertLines(lines, source_->ListLines(table_, slot_));
  InsertLines(locals, source_->ListLocals(table_, slot_));
}

void CScriptDebuggerDialog::OnScriptChanged() {
  if (lineList_) lineList_->ResetHorizontalExtent(0);
  ShowScript();
}

// One radio button's state decides for both. Choosing an empty table leaves table_ as it was, but
// the list is still refilled, which puts the selection back on the first script.
void CScriptDebuggerDialog::OnRunTableChanged() {
  if (source_ == nullptr) return;
  const bool periodicChecked =
      platform::isDlgButtonChecked(GetSafeHwnd(), kDebugPeriodicRadio) == platform::kButtonChecked;
  if (periodicChecked && source_->ScriptCount(kDebugPeriodicTable) > 0) {
    table_ = kDebugPeriodicTable;
  } else if (!periodicChecked && source_->ScriptCount(kDebugTriggerTable) > 0) {
    table_ = kDebugTriggerTable;
  }
  FillScriptList();
}

// While a script is paused the script list and table buttons are locked, so that table_ and slot_
// still name the paused script when it is resumed. The stepping and running buttons work the other
// way round.
void CScriptDebuggerDialog::EnableControls(bool paused) {
  Enable(platform::kIdCancel, !paused);
  Enable(kDebugScriptList, !paused);
  Enable(kDebugPeriodicRadio, !paused && source_ != nullptr && source_->ScriptCount(kDebugPeriodicTable) > 0);
  Enable(kDebugTriggerRadio, !paused && source_ != nullptr && source_->ScriptCount(kDebugTriggerTable) > 0);
  Enable(kDebugStep, paused);
  Enable(kDebugRunToLine, paused);
  Enable(kDebugRun, paused);
}

void CScriptDebuggerDialog::TogglePause() {
  const WindowId dialog = GetSafeHwnd();
  if (paused_) {
    if (source_ != nullptr && source_->ResumeScript(table_, slot_)) {
      platform::setDlgItemText(dialog, kDebugBreak, DialogLibraryText(kTextBreak));
      EnableControls(false);
    }
    paused_ = false;
  } else if (slot_ >= 0) {
    if (source_ != nullptr && source_->PauseScript(table_, slot_)) {
      platform::setDlgItemText(dialog, kDebugBreak, DialogLibraryText(kTextResume));
      platform::sendDlgItemMessage(dialog, kDebugLineList, platform::kListBoxMsgSetCurSel, 0);
      EnableControls(true);
    }
    paused_ = true;
  }
  platform::setFocus(platform::getDlgItem(dialog, kDebugBreak));
}

// The source answers with the line that runs next, so a three-line script without branches gives
// 1, 2, 0 and starts over. A negative answer leaves both lists untouched.
int32_t CScriptDebuggerDialog::Step() {
  if (source_ == nullptr) return -1;
  const int32_t line = source_->StepScript(table_, slot_);
  if (line < 0) return line;
  const WindowId dialog = GetSafeHwnd();
  platform::sendDlgItemMessage(dialog, kDebugLineList, platform::kListBoxMsgSetCurSel, static_cast<WParam>(line));
  const WindowId locals = platform::getDlgItem(dialog, kDebugLocalList);
  if (platform::sendMessage(locals, platform::kListBoxMsgGetCount) > 0) {
    platform::sendMessage(locals, platform::kListBoxMsgResetContent);
    InsertLines(locals, source_->ListLocals(table_, slot_));
  }
  return line;
}

void CScriptDebuggerDialog::ToggleRun() {
  if (!running_) {
    // A run takes its first step at once instead of waiting up to 500 ms for the next tick.
    Step();
    running_ = true;
  } else {
    running_ = false;
  }
  platform::setDlgItemText(GetSafeHwnd(), kDebugRun, DialogLibraryText(running_ ? kTextStopRun : kTextRun));
  // During a run the timer alone moves the script. The run button stays enabled because it is also
  // the stop button.
  Enable(kDebugStep, !running_);
  Enable(kDebugRunToLine, !running_);
  Enable(kDebugBreak, !running_);
}

// The target of -2 differs from the -1 of a failed step and from any line number, so the tick does
// not end this run; a second press does.
void CScriptDebuggerDialog::OnRun() {
  targetLine_ = kNoTargetLine;
  ToggleRun();
  platform::setFocus(platform::getDlgItem(GetSafeHwnd(), kDebugRun));
}

void CScriptDebuggerDialog::OnRunToLine() {
  targetLine_ = static_cast<int32_t>(
      platform::sendDlgItemMessage(GetSafeHwnd(), kDebugLineList, platform::kListBoxMsgGetCurSel));
  if (targetLine_ < 0) return;
  ToggleRun();
  // ToggleRun has just disabled the button that was pressed, so the focus needs a new place.
  platform::setFocus(platform::getDlgItem(GetSafeHwnd(), kDebugRun));
}

void CScriptDebuggerDialog::OnTimerTick() {
  if (running_ && Step() == targetLine_) ToggleRun();
  RefreshWatches();
}

// The item data are plain tag pointers used again on each tick, so a watched tag must live as long
// as its entry.
void CScriptDebuggerDialog::RefreshWatches() {
  const WindowId list = platform::getDlgItem(GetSafeHwnd(), kDebugWatchList);
  const LResult selected = platform::sendMessage(list, platform::kListBoxMsgGetCurSel);
  const LResult count = platform::sendMessage(list, platform::kListBoxMsgGetCount);
  for (LResult i = 0; i < count; ++i) {
    const LResult data = platform::sendMessage(list, platform::kListBoxMsgGetItemData, static_cast<WParam>(i));
    const CTag* tag = reinterpret_cast<const CTag*>(data);
    if (tag == nullptr) continue;
    const std::u16string text = tag->FormatValue(kFieldValue, true);
    if (text == platform::getListItemText(list, i)) continue;
    // A list box cannot change an entry's text in place, so the entry is replaced at the same
    // index. Its item data is lost with the old entry and must be set again, or later ticks would
    // skip it.
    platform::sendMessage(list, platform::kListBoxMsgDeleteString, static_cast<WParam>(i));
    const LResult at = platform::sendMessage(list, platform::kListBoxMsgInsertString, static_cast<WParam>(i),
                                             reinterpret_cast<LParam>(text.c_str()));
    platform::sendMessage(list, platform::kListBoxMsgSetItemData, static_cast<WParam>(at), data);
  }
  // Deleting the selected entry drops the selection, so it is restored by index. With nothing
  // selected before, the index is -1, which clears the selection.
  platform::sendMessage(list, platform::kListBoxMsgSetCurSel, static_cast<WParam>(selected));
}

void CScriptDebuggerDialog::OnAddWatch() {
  const WindowId dialog = GetSafeHwnd();
  std::u16string name;
  CPointListDialog points(dialog, tags_, name);
  if (points.DoModal() == platform::kIdOk) {
    CTag* tag = tags_ != nullptr ? tags_->FindTag(TrimmedBlanks(name)) : nullptr;
    if (tag != nullptr) {
      const WindowId list = platform::getDlgItem(dialog, kDebugWatchList);
      const std::u16string text = tag->FormatValue(kFieldValue, true);
      const LResult at =
          platform::sendMessage(list, platform::kListBoxMsgAddString, 0, reinterpret_cast<LParam>(text.c_str()));
      // The displayed text changes with the value, so the pointer is what ties the entry to its
      // tag.
      platform::sendMessage(list, platform::kListBoxMsgSetItemData, static_cast<WParam>(at),
                            reinterpret_cast<LParam>(tag));
      platform::sendMessage(list, platform::kListBoxMsgSetCurSel, static_cast<WParam>(at));
      Enable(kDebugRemoveWatch, true);
    } else {
      ShowMessageId(dialog, kTextNoSuchWatchTag, platform::kMessageBoxIconExclamation, false);
    }
  }
  platform::setFocus(platform::getDlgItem(dialog, kDebugAddWatch));
}

void CScriptDebuggerDialog::OnRemoveWatch() {
  const WindowId dialog = GetSafeHwnd();
  const WindowId list = platform::getDlgItem(dialog, kDebugWatchList);
  const LResult selected = platform::sendMessage(list, platform::kListBoxMsgGetCurSel);
  if (selected < 0) return;
  // The message returns the number of entries left. Removing entry 2 of three leaves 2, and min(2,
  // 1) selects the new last entry; removing entry 0 keeps index 0, where the next entry has moved
  // up.
  const LResult left = platform::sendMessage(list, platform::kListBoxMsgDeleteString, static_cast<WParam>(selected));
  if (left > 0) {
    platform::sendMessage(list, platform::kListBoxMsgSetCurSel, static_cast<WParam>(std::min(selected, left - 1)));
  } else {
    Enable(kDebugRemoveWatch, false);
    platform::setFocus(platform::getDlgItem(dialog, kDebugAddWatch));
  }
}

void CScriptDebuggerDialog::OnCancel() {
  if (Owner() != platform::kNoWindow) {
    // The message is handled before this call returns, and by then the dialog may be closed, so no
    // member should be used after it.
    platform::sendMessage(Owner(), platform::kMsgCommand, static_cast<WParam>(kCmdCloseDebugger), 0);
  }
}

bool CScriptDebuggerDialog::OnCommand(int id, int notifyCode, WindowId) {
  switch (id) {
    case kDebugScriptList:
      if (notifyCode == platform::kComboNotifySelChange) OnScriptChanged();
      return true;
    case kDebugPeriodicRadio:
    case kDebugTriggerRadio:
      OnRunTableChanged();
      return true;
    case kDebugAddWatch:
      OnAddWatch();
      return true;
    case kDebugRemoveWatch:
      OnRemoveWatch();
      return true;
    case kDebugRun:
      OnRun();
      return true;
    case kDebugRunToLine:
      OnRunToLine();
      return true;
    case kDebugBreak:
      TogglePause();
      return true;
    case kDebugStep:
      Step();
      return true;
    default:
      return false;
  }
}

bool CScriptDebuggerDialog::OnMessage(uint32_t message, WParam wParam, LParam, LResult* result) {
  if (message != platform::kMsgTimer || wParam != kDebugTimer) return false;
  OnTimerTick();
  *result = 0;
  return true;
}

}  // namespace hmi
