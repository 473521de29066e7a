/*
 * Runs two modal trend dialogs: one edits a single number within limits, the other edits the text
 * and colour of a trend's pens. The pen dialog works on its own copies, filled by the constructor,
 * and shows one pen at a time. Edits in the text control reach the copies through TakeText, which
 * must run before the shown pen changes. Apply then pushes all copies into the settings and the
 * store pens, recompiles, and asks the owner window to give or release buffers. Cancelling drops
 * what was not applied but does not undo an earlier Apply.
 */
#include "hmi/trends/trend_pen_dialogs.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "hmi/alarms/picker_dialogs.h"
#include "hmi/base/app_settings.h"
#include "hmi/dialogs/entry_validation.h"
#include "hmi/dialogs/keypads.h"
#include "hmi/objects/small_list_windows.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/trend_color_dialogs.h"
#include "hmi/trends/trend_data_store.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/text/utf.h"

namespace hmi {

namespace {

void ShowControl(platform::WindowId dialog, int id, bool show) {
  platform::showWindow(platform::getDlgItem(dialog, id), show ? platform::kShowNormal : platform::kShowHide);
}

// The range 0 to -1 selects the whole text, so the first key typed replaces the old value.
void FocusWholeText(platform::WindowId dialog, int id) {
  platform::setFocus(platform::getDlgItem(dialog, id));
  platform::sendDlgItemMessage(dialog, id, platform::kEditMsgSetSel, 0, -1);
}

void FreeSamples(TrendDataPen& pen) { SetPenSamples(pen, 0); }

}  // namespace

// ---- The value dialog ------------------------------------------------------------------------------------

CTrendLimitsDialog::CTrendLimitsDialog(platform::WindowId parent, double* value, double low, double high)
    : CRuntimeDialog(parent, kTrendLimitsTemplate, kTrendLimitsTitle), low_(low), high_(high), value_(value),
      entry_(*value) {}

bool CTrendLimitsDialog::OnInitDialog() {
  const platform::WindowId dialog = GetSafeHwnd();
  if (CAppSettings::UseCompactDialogs() != 0) ShowControl(dialog, kTrendLimitsKeypad, false);
  platform::setDlgItemText(dialog, kTrendLimitsValue, FormatEntryDouble(*value_));
  CRuntimeDialog::OnInitDialog();
  // Focus is set after the base class has initialised, and the false result tells the dialog
  // manager to leave it there instead of moving it to the default control.
  FocusWholeText(dialog, kTrendLimitsValue);
  return false;
}

void CTrendLimitsDialog::OnOK() {
  const platform::WindowId dialog = GetSafeHwnd();
  // The caller's number is written only after this check passes. On refusal the method returns
  // before the base OnOK, so the dialog stays open.
  if (!GetDlgItemDoubleChecked(dialog, kTrendLimitsValue, low_, high_, true, -1)) return;
  *value_ = GetDlgItemDouble(dialog, kTrendLimitsValue);
  CRuntimeDialog::OnOK();
}

bool CTrendLimitsDialog::OnCommand(int id, int, platform::WindowId) {
  if (id != kTrendLimitsKeypad) return false;
  const std::u16string title = DialogLibraryText(kTrendLimitsKeypadTitle);
  // The keypad works with entry_ and the edit control, not with *value_, so cancelling the dialog
  // afterwards still leaves the caller's number alone.
  EnterDecimalWithKeypad(GetSafeHwnd(), kTrendLimitsValue, title.empty() ? nullptr : title.c_str(), entry_, low_,
                         high_);
  return true;
}

bool CTrendLimitsDialog::OnMessage(uint32_t message, platform::WParam, platform::LParam, platform::LResult*) {
  if (message != platform::kMsgClose) return false;
  OnOK();  // closing the window accepts a valid entry as OK does
  return true;
}

// ---- The pen dialog --------------------------------------------------------------------------------------

CTrendPenDialog::CTrendPenDialog(platform::WindowId ownerWindow, ITrendPenOwner& owner,
                                 std::array<CTrendPen, kTrendPenCount>& settings, int32_t dependant,
                                 CTagDatabase* tags, std::vector<std::unique_ptr<TrendDataPen>>& storePens,
                                 bool historical)
    : CRuntimeDialog(ownerWindow, kTrendPenTemplate, kTrendPenTitle),
      settings_(settings),
      tags_(tags),
      dependant_(dependant),
      owner_(owner),
      storePens_(storePens),
      historical_(historical) {
  for (size_t i = 0; i < kTrendPenCount; ++i) {
    colours_[i] = settings_[i].colour;
    const char16_t* text = settings_[i].expression.GetText();
    texts_[i] = text != nullptr ? std::u16string(text) : std::u16string();
    // Texts are held to kTrendPenTextChars - 1 units, leaving room for a terminator: a 300-unit
    // expression is cut to 255.
    if (texts_[i].size() >= kTrendPenTextChars) texts_[i].resize(kTrendPenTextChars - 1);
    // Pens start as compiled, so the error mark stays hidden until an Apply has tried them.
    compiled_[i] = 1;
  }
}

// Defined here because the header only forward-declares CColorSwatchWnd, and destroying the
// unique_ptr needs the complete type.
CTrendPenDialog::~CTrendPenDialog() = default;

bool CTrendPenDialog::OnInitDialog() {
  const platform::WindowId dialog = GetSafeHwnd();
  platform::sendDlgItemMessage(dialog, kTrendPenText, platform::kEditMsgLimitText, kTrendPenTextChars - 1);
  // Created before ShowPen, which sets the swatch colour only when the swatch exists.
  swatch_ = std::make_unique<CColorSwatchWnd>(dialog, kTrendPenSwatch, colours_[0]);
  if (historical_) platform::enableWindow(platform::getDlgItem(dialog, kTrendPenBuilder), false);
  ShowPen();
  return CRuntimeDialog::OnInitDialog();
}

void CTrendPenDialog::ShowPen() {
  const platform::WindowId dialog = GetSafeHwnd();
  const size_t pen = static_cast<size_t>(current_);
  platform::setDlgItemText(dialog, kTrendPenNumber, platform::fromUtf8(std::to_string(current_ + 1)));
  platform::setDlgItemText(dialog, kTrendPenText, texts_[pen]);
  if (swatch_) swatch_->SetColor(colours_[pen]);
  ShowCompileMark();
}

void CTrendPenDialog::ShowCompileMark() {
  ShowControl(GetSafeHwnd(), kTrendPenCompileError, compiled_[static_cast<size_t>(current_)] == 0);
}

// Copies the edit control into the shown pen's text. The length is cut again because the control's
// limit binds typing, not text set by the program. An unchanged text leaves textChanged_ as it
// was, so repeated calls are harmless.
void CTrendPenDialog::TakeText() {
  std::u16string text = platform::getDlgItemText(GetSafeHwnd(), kTrendPenText);
  if (text.size() >= kTrendPenTextChars) text.resize(kTrendPenTextChars - 1);
  std::u16string& current = texts_[static_cast<size_t>(current_)];
  if (text == current) return;
  textChanged_ = true;
  current = std::move(text);
}

void CTrendPenDialog::ChooseColour() {
  CTrendColorPicker picker(colours_[static_cast<size_t>(current_)]);
  if (picker.DoModal() != platform::kIdOk) return;
  colours_[static_cast<size_t>(current_)] = picker.GetColor();
  if (swatch_) swatch_->SetColor(picker.GetColor());
}

void CTrendPenDialog::InsertTerm(bool fromPointList) {
  const platform::WindowId dialog = GetSafeHwnd();
  std::u16string term;
  bool chosen = false;
  if (fromPointList) {
    CPointListDialog points(dialog, tags_, term);
    chosen = points.DoModal() == platform::kIdOk;
  } else {
    CExpressionBuilderDialog builder(dialog, term);
    chosen = builder.DoModal() == platform::kIdOk;
  }
  if (!chosen) return;
  // In a historical trend a point from the list replaces the whole text. Otherwise the term goes
  // in at the caret or over the selection, and the 1 makes that edit undoable. Either way only the
  // control changes; texts_ follows at the next TakeText.
  if (fromPointList && historical_) {
    platform::setDlgItemText(dialog, kTrendPenText, term);
  } else {
    platform::sendDlgItemMessage(dialog, kTrendPenText, platform::kEditMsgReplaceSel, 1,
                                 reinterpret_cast<platform::LParam>(term.c_str()));
  }
  platform::setFocus(platform::getDlgItem(dialog, kTrendPenText));
}

void CTrendPenDialog::Apply() {
  // Without a window there is no control to read, so the texts already held are applied.
  if (GetSafeHwnd() != platform::kNoWindow) TakeText();
  for (size_t i = 0; i < kTrendPenCount; ++i) {
    CTrendPen& pen = settings_[i];
    const std::u16string& text = texts_[i];
    pen.colour = colours_[i];
    // The drawing pen is built from style, width and colour, so a new colour needs a new pen.
    pen.pen = platform::Pen::create(pen.style, pen.width, pen.colour);
    pen.expression.SetText(text);
    TrendDataPen* store = i < storePens_.size() ? storePens_[i].get() : nullptr;
    // An empty text counts as compiled, so a cleared pen shows no error mark. A pen with text but
    // no store pen counts as not compiled.
    bool compiles = text.empty();
    if (store != nullptr) {
      store->expression.SetText(text);
      if (!text.empty())
        compiles = store->expression.Recompile(dependant_, static_cast<int32_t>(i) + 1, tags_) != 0;
      // A scaled pen samples the raw value of the tag its new text names, not of the one before.
      BindRawTag(*store, tags_, compiles && !text.empty());
      // A pen that does not compile is not sampled: it keeps no buffers until an apply compiles it.
      if (!compiles && store->HasSamples()) {
        owner_.ReleasePenPixels(static_cast<int32_t>(i));
        FreeSamples(*store);
      }
    }
    compiled_[i] = compiles ? 1 : 0;
    if (!text.empty()) {
      // A pen that was not in use, and one in use that compiles again after failing, get their buffers.
      if (pen.attribute == 0 || (compiles && store != nullptr && !store->HasSamples()))
        owner_.ResetPen(static_cast<int32_t>(i));
      // Set after the test above, which relies on the old value to tell a newly used pen from one
      // already in use.
      pen.attribute = 1;
    } else if (pen.attribute != 0) {
      // Samples are freed only when the owner reports that the pen had a pixel buffer.
      if (owner_.ReleasePenPixels(static_cast<int32_t>(i)) && store != nullptr) FreeSamples(*store);
      if (historical_) owner_.LayoutBar();
      pen.attribute = 0;
    }
    // Checked for the shown pen only, and textChanged_ is cleared after the loop, so this runs at
    // most once per Apply.
    if (historical_ && static_cast<int32_t>(i) == current_ && textChanged_) {
      if (owner_.DataSource() == 4 && owner_.IsReplaying())
        owner_.ShowError(kTrendPenChangedDuringReplay);
      else
        owner_.LayoutBar();
    }
  }
  textChanged_ = false;
  if (GetSafeHwnd() != platform::kNoWindow) ShowCompileMark();
}

void CTrendPenDialog::OnOK() {
  Apply();
  CRuntimeDialog::OnOK();
}

bool CTrendPenDialog::OnCommand(int id, int notifyCode, platform::WindowId) {
  switch (id) {
    case kTrendPenPrevious:
    case kTrendPenNext:
      // The text is taken while current_ still names the old pen; later it would land in the new
      // one. The clamp makes Previous on index 0 and Next on the last pen stay put.
      TakeText();
      current_ = std::clamp(current_ + (id == kTrendPenNext ? 1 : -1), 0, static_cast<int32_t>(kTrendPenCount) - 1);
      ShowPen();
      return true;
    case kTrendPenColour:
    case kTrendPenSwatch:
      ChooseColour();
      return true;
    case kTrendPenApply:
      Apply();
      return true;
    case kTrendPenBuilder:
      if (!historical_) InsertTerm(false);
      return true;
    case kTrendPenPointList:
      InsertTerm(true);
      return true;
    case kTrendPenText:
      if (notifyCode == platform::kEditNotifyKillFocus) TakeText();
      return true;
    default:
      return false;
  }
}

bool CTrendPenDialog::OnMessage(uint32_t message, platform::WParam, platform::LParam, platform::LResult*) {
  if (message != platform::kMsgClose) return false;
  // The other listed dialogs close first (the term picker and the point list stay: they are this dialog's).
  const std::u16string termCaption = DialogLibraryText(kTermPickerCaption);
  const std::u16string pointCaption = DialogLibraryText(kPointPickerCaption);
  const std::vector<platform::WindowId> listed = OpenDialogList();
  for (platform::WindowId window : listed) {
    // Closing one window can destroy others in this copied list, so each handle is checked again
    // just before use.
    if (window == GetSafeHwnd() || !platform::isWindow(window)) continue;
    std::u16string caption = platform::windowText(window);
    if (caption.size() > kTrendPenTextChars) caption.resize(kTrendPenTextChars);
    if (caption == termCaption || caption == pointCaption) continue;
    platform::sendMessage(window, platform::kMsgClose);
  }
  // Unlike the value dialog, closing this window cancels, so edits not yet applied are lost.
  OnCancel();
  return true;
}

}  // namespace hmi
