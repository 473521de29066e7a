// Dialogs built from templates of the resource files, and message boxes.
//
// A dialog is a top-level window of the class kDialogClass (or the
// template's class) holding the template's controls. Its caption is drawn in
// a strip at the top of the window (the window system draws no title bars),
// with a close box when the template has the sysmenu style; the controls sit
// below that strip. The dialog procedure sees every message first: non-zero
// means handled. Left alone, kMsgClose becomes the Cancel command and the
// commands kIdOk and kIdCancel end the dialog with that id.
//
// The dialog manager of a modal dialog (and isDialogMessage() for modeless
// ones) moves the focus with Tab and the arrow keys, presses the default
// button on Enter and Cancel on Escape, unless the control with the focus
// wants those keys itself (kMsgGetDialogCode).
//
// Before a dialog or a message box is shown, the responder (responder.h) may
// answer it; without a display, a message box takes its default button and a
// dialog is cancelled. Every dialog and message box is logged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/controls/control_constants.h"
#include "platform/resource/resource.h"
#include "platform/window/window.h"

namespace platform {

// Non-zero when the message was handled. For kMsgInitDialog: non-zero gives
// the focus to the first control that takes it (wParam), zero means the
// procedure set the focus itself.
using DialogProc = std::function<LResult(WindowId dialog, uint32_t message, WParam wParam, LParam lParam)>;

// Runs a modal dialog: creates it from the template of `module` (null: the
// current resources), disables `owner`'s top-level window while it runs and
// returns what endDialog() was given; -1 when the dialog cannot be made (the
// reason in lastDialogError()).
intptr_t dialogBox(const ResourceModule* module, const ResourceId& templateId, WindowId owner,
                   DialogProc proc, LParam initParam = 0);
// Adds a visible child control to a template made in code (`style` besides child and visible).
void addDialogItem(DialogTemplate& dialogTemplate, std::u16string_view className, int id, std::u16string text, int x,
                   int y, int cx, int cy, uint32_t style);
intptr_t dialogBoxIndirect(const DialogTemplate& dialogTemplate, WindowId owner, DialogProc proc,
                           LParam initParam = 0);
// A modeless dialog; the caller destroys it. kNoWindow on failure.
WindowId createDialog(const ResourceModule* module, const ResourceId& templateId, WindowId owner,
                      DialogProc proc, LParam initParam = 0);
WindowId createDialogIndirect(const DialogTemplate& dialogTemplate, WindowId owner, DialogProc proc,
                              LParam initParam = 0);
// Ends a modal dialog with `result` once its procedure returns; hides a
// modeless one. False for a window that is no dialog.
bool endDialog(WindowId dialog, intptr_t result);
std::string lastDialogError();

// Handles the dialog keys of a modeless dialog; true when the message was
// used (the caller then neither translates nor dispatches it).
bool isDialogMessage(WindowId dialog, const Message& message);
// The result a dialog procedure leaves for messages that answer with a value
// (the procedure returns non-zero).
void setDialogResult(WindowId dialog, LResult result);
// The height of the caption strip of a dialog (0 without a caption).
int dialogCaptionHeight(WindowId dialog);

WindowId getDlgItem(WindowId dialog, int id);
int getDlgCtrlId(WindowId control);
LResult sendDlgItemMessage(WindowId dialog, int id, uint32_t message, WParam wParam = 0, LParam lParam = 0);
bool setDlgItemText(WindowId dialog, int id, std::u16string_view text);
std::u16string getDlgItemText(WindowId dialog, int id);
// The text of item `index` of a list box (with `combo`, of a combo box's list); empty when it has none.
std::u16string getListItemText(WindowId control, LResult index, bool combo = false);
bool setDlgItemInt(WindowId dialog, int id, int64_t value, bool isSigned = true);
// Reads a decimal integer (blanks around it allowed); `ok` is false when the
// text is no number or does not fit.
int64_t getDlgItemInt(WindowId dialog, int id, bool* ok = nullptr, bool isSigned = true);
bool checkDlgButton(WindowId dialog, int id, uint32_t state);
uint32_t isDlgButtonChecked(WindowId dialog, int id);
// Checks `check` and clears the other radio buttons from first to last.
bool checkRadioButton(WindowId dialog, int first, int last, int check);
// The next (or previous) control after `from` that takes the focus.
WindowId nextDlgTabItem(WindowId dialog, WindowId from, bool previous = false);
// Centres a window over another (kNoWindow: the screen), kept on the screen.
bool centerWindow(WindowId window, WindowId over = kNoWindow);

// ---------------------------------------------------------------------------
// Message boxes.

inline constexpr uint32_t kMessageBoxOk = 0x0000;
inline constexpr uint32_t kMessageBoxOkCancel = 0x0001;
inline constexpr uint32_t kMessageBoxAbortRetryIgnore = 0x0002;
inline constexpr uint32_t kMessageBoxYesNoCancel = 0x0003;
inline constexpr uint32_t kMessageBoxYesNo = 0x0004;
inline constexpr uint32_t kMessageBoxRetryCancel = 0x0005;
inline constexpr uint32_t kMessageBoxTypeMask = 0x000F;
inline constexpr uint32_t kMessageBoxIconHand = 0x0010;  // stop sign, error
inline constexpr uint32_t kMessageBoxIconQuestion = 0x0020;
inline constexpr uint32_t kMessageBoxIconExclamation = 0x0030;
inline constexpr uint32_t kMessageBoxIconAsterisk = 0x0040;  // information
inline constexpr uint32_t kMessageBoxIconError = kMessageBoxIconHand;
inline constexpr uint32_t kMessageBoxIconStop = kMessageBoxIconHand;
inline constexpr uint32_t kMessageBoxIconWarning = kMessageBoxIconExclamation;
inline constexpr uint32_t kMessageBoxIconInformation = kMessageBoxIconAsterisk;
inline constexpr uint32_t kMessageBoxIconMask = 0x00F0;
inline constexpr uint32_t kMessageBoxDefButton1 = 0x0000;
inline constexpr uint32_t kMessageBoxDefButton2 = 0x0100;
inline constexpr uint32_t kMessageBoxDefButton3 = 0x0200;
inline constexpr uint32_t kMessageBoxDefMask = 0x0F00;
inline constexpr uint32_t kMessageBoxApplModal = 0x0000;
inline constexpr uint32_t kMessageBoxSystemModal = 0x1000;
inline constexpr uint32_t kMessageBoxTaskModal = 0x2000;
inline constexpr uint32_t kMessageBoxSetForeground = 0x10000;
inline constexpr uint32_t kMessageBoxTopmost = 0x40000;
inline constexpr uint32_t kMessageBoxRight = 0x80000;

// Shows a message box and returns the button pressed (kIdOk ...). Unknown
// button sets count as OK. Never blocks without a display: the responder or
// the default button answers then.
int messageBox(WindowId owner, std::u16string_view text, std::u16string_view caption, uint32_t type);

// The buttons of a box type, in order, and the default one.
std::vector<int> messageBoxButtons(uint32_t type);
int messageBoxDefaultButton(uint32_t type);
// "OK", "Cancel", "Yes", ... for a button id; "" for others.
std::u16string_view buttonName(int id);

}  // namespace platform
