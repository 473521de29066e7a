/*
 * Reports a script's compile error in a modal dialog. ShowScriptErrorDialog cuts the failing line
 * out of the script with ScriptSourceLine and passes copies of the texts to a CScriptErrorDialog,
 * which keeps them until OnInitDialog writes them into the controls. Line indexes count from 0
 * until the dialog is constructed, which receives the number to display, from 1.
 */
#include "hmi/dialogs/script_error_dialog.h"

#include <string>

#include "platform/controls/dialog.h"
#include "platform/text/format.h"

namespace hmi {

CScriptErrorDialog::CScriptErrorDialog(platform::WindowId owner, int32_t group, std::u16string ownerName,
                                       std::u16string scriptName, int32_t line, std::u16string sourceLine,
                                       int32_t errorTextId)
    : CRuntimeDialog(owner, kScriptErrorTemplate, kNoDialogTitle),
      errorTextId_(errorTextId),
      line_(line),
      ownerName_(std::move(ownerName)),
      scriptName_(std::move(scriptName)),
      sourceLine_(std::move(sourceLine)),
      group_(group) {}

bool CScriptErrorDialog::OnInitDialog() {
  const platform::WindowId dialog = GetSafeHwnd();
  // Group 0 takes text 11105 and group 1 text 11106.
  platform::setDlgItemText(dialog, kScriptErrorGroup, DialogLibraryText(kTextScriptGroupBase + group_));
  platform::setDlgItemText(dialog, kScriptErrorOwner, ownerName_);
  platform::setDlgItemText(dialog, kScriptErrorWhere,
                           platform::formatText(DialogLibraryText(kTextScriptErrorWhere), scriptName_, line_));
  platform::setDlgItemText(dialog, kScriptErrorSource, sourceLine_);
  // An id of 0 or below leaves the error text blank.
  platform::setDlgItemText(dialog, kScriptErrorText,
                           errorTextId_ > 0 ? DialogLibraryText(static_cast<uint32_t>(errorTextId_)) : u"");
  return CRuntimeDialog::OnInitDialog();
}

std::u16string ScriptSourceLine(std::u16string_view text, int32_t index) {
  if (index < 0) return {};
  size_t at = 0;
  for (int32_t i = 0; i < index; ++i) {
    const size_t lf = text.find(u'\n', at);
    if (lf == std::u16string_view::npos) return {};
    at = lf + 1;
  }
  // `at` may equal the text's length when it ends in a line feed; substr allows that and gives an
  // empty line.
  std::u16string_view line = text.substr(at);
  line = line.substr(0, line.find(u'\n'));
  // For "a\r\nb", index 0 gives "a\r" up to the line feed, cut here to "a"; index 1 gives "b".
  if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
  return std::u16string(line.substr(0, kScriptErrorSourceChars));
}

intptr_t ShowScriptErrorDialog(platform::WindowId owner, int32_t group, std::u16string_view ownerName,
                               std::u16string_view scriptName, int32_t errorLine, std::u16string_view text,
                               int32_t errorId) {
  CScriptErrorDialog dialog(owner, group, std::u16string(ownerName), std::u16string(scriptName), errorLine + 1,
                            ScriptSourceLine(text, errorLine), errorId);
  return dialog.DoModal();
}

}  // namespace hmi
