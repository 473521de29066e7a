// The base of every dialog that the HMI opens while it runs: keypads, in-place
// entry boxes, the tag status, driver log, user and log-in dialogs, the About
// box, and the dialogs of alarm displays and trends.
//
// A runtime dialog is built from a template of the text library
// (Textpack_VEZEV) and runs with that library as the current resources. The
// base
//   - counts the runtime dialogs that exist (OpenRuntimeDialogCount);
//   - places the dialog where the operator last left it: a dialog whose title
//     text id is above 0 keeps its position under the text of that id in the
//     project's Dialog.txt (dialog_positions.h), the others open centred;
//   - registers the dialog windows whose caption is one of the closable
//     captions (or empty) in the open-dialog list, whose windows are closed
//     when their panel closes (CloseOpenDialogs).
//
// Subclasses do their own set-up in OnInitDialog and call the base's last;
// they read their controls in OnOK before calling the base's OnOK. Commands
// other than OK and Cancel reach OnCommand, every other message OnMessage.
//
// Everything here runs on the GUI thread and takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/controls/dialog.h"
#include "platform/window/window.h"

namespace hmi {

class IDialogMainWindow;

// The command a runtime dialog sends the main window when it is made (the
// tick work pauses for one tick).
inline constexpr uint32_t kDialogNoticeCommand = 153;
// A title text id that never keeps a position.
inline constexpr int32_t kNoDialogTitle = -1;

class CRuntimeDialogBase {
 public:
  // `owner`: the main window, a panel window, another dialog or kNoWindow.
  // `templateId`: the dialog template of the text library. `titleTextId`:
  // above 0, the id of the text that keys the dialog's remembered position.
  CRuntimeDialogBase(platform::WindowId owner, uint32_t templateId, int32_t titleTextId);
  virtual ~CRuntimeDialogBase();
  CRuntimeDialogBase(const CRuntimeDialogBase&) = delete;
  CRuntimeDialogBase& operator=(const CRuntimeDialogBase&) = delete;

  // Runs the dialog modally with the text library as the current resources
  // (the previous resources are put back afterwards). Returns what the
  // dialog ended with (1 OK, 2 Cancel, ...), -1 when it could not be made.
  intptr_t DoModal();
  // Makes the dialog modeless (owned by `owner`), the text library as the
  // current resources while it is made. False when it could not be made.
  // DestroyWindow (or the destructor) destroys it.
  bool Create();
  void DestroyWindow();

  // Ends a modal dialog with `result` (hides a modeless one).
  void EndDialog(intptr_t result);

  platform::WindowId GetSafeHwnd() const { return window_; }
  platform::WindowId Owner() const { return owner_; }
  uint32_t TemplateId() const { return templateId_; }
  int32_t TitleTextId() const { return titleTextId_; }

  // The dialog procedure: every message of the dialog's window passes here.
  // Public so that tests can drive a dialog made by hand.
  platform::LResult DialogProc(platform::WindowId dialog, uint32_t message, platform::WParam wParam,
                               platform::LParam lParam);

 protected:
  // Placement, registration in the open-dialog list. Returns true to let the
  // dialog manager focus the first control, false when the focus was set
  // (the platform's dialog manager focuses the first control either way
  // today; a subclass that needs another selection posts itself a message).
  virtual bool OnInitDialog();
  // Save the position, leave the open-dialog list, end with 1 (OK) or 2.
  virtual void OnOK();
  virtual void OnCancel();
  // Commands other than OK and Cancel: true when handled.
  virtual bool OnCommand(int id, int notifyCode, platform::WindowId control);
  // Any other message: true when handled, with the answer in `result`.
  virtual bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam,
                         platform::LResult* result);

  // The pieces of OnInitDialog, OnOK and OnCancel, for subclasses that do not
  // run all of them.
  bool GetSavedPosition(int32_t* x, int32_t* y) const;
  void PlaceWindow();
  void RegisterOpenDialog();
  void SaveWindowPosition();

 private:
  platform::WindowId owner_;
  int32_t titleTextId_;
  uint32_t templateId_;
  platform::WindowId window_ = platform::kNoWindow;
  bool modeless_ = false;
};

// A runtime dialog that announces itself to the main window when it is made
// and translates the texts it receives at run time (captions such as tag
// names) into the current language.
class CRuntimeDialog : public CRuntimeDialogBase {
 public:
  CRuntimeDialog(platform::WindowId owner, uint32_t templateId, int32_t titleTextId);
  ~CRuntimeDialog() override;

  // `text` in the current language (itself when there is no translation).
  std::u16string TranslateText(std::u16string_view text) const;

  // Sends the main window command 153 when the main window is set, has its
  // window and passes its test before a message box.
  static void NotifyMainWindow();
};

// Translates a text into the current language; installed by the program
// (the language module sits above the dialogs). Null: texts stay as given.
using DialogTextTranslator = std::u16string (*)(std::u16string_view text);
DialogTextTranslator SetDialogTextTranslator(DialogTextTranslator translator);

// ---- Program-wide state.

// The main window (null before it exists and after it is gone).
void SetMainWindow(IDialogMainWindow* mainWindow);
IDialogMainWindow* GetMainWindow();

// The number of runtime dialogs that exist. AdjustRuntimeDialogCount adds
// `delta` for dialogs of other modules (the main window's WMR_MODALCOUNT).
int16_t OpenRuntimeDialogCount();
void AdjustRuntimeDialogCount(int16_t delta);

// The open-dialog list: windows closed together with their panel.
const std::vector<platform::WindowId>& OpenDialogList();
void AddOpenDialog(platform::WindowId window);
// Removes the first equal entry from the front (or the back).
void RemoveOpenDialog(platform::WindowId window, bool fromBack);
// Whether a caption belongs in the open-dialog list: empty, or equal without
// regard to case to one of the closable dialogs' captions.
bool IsClosableDialogCaption(std::u16string_view caption);
// Sends kMsgClose to every listed window (a panel closes, WMR_CLOSEPANELDIALOGS).
void CloseOpenDialogs();
// Sends kMsgClose to the listed windows whose caption is the text of one of
// `captionIds` (an alarm display or trend object closes).
void CloseOpenDialogsWithCaption(const std::vector<uint32_t>& captionIds);

// Ends with Cancel every runtime dialog that `owner` owns and those that they own, the last made first, and
// takes them out of the open-dialog list (a window that goes ends the dialogs it opened; their modal loops
// return as the stack unwinds).
void EndDialogsOwnedBy(platform::WindowId owner);

// The text of `id` in the text library; empty when it has none (no notice).
std::u16string DialogLibraryText(uint32_t id);

}  // namespace hmi
