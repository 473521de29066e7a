/*
 * Runs dialogs from the text library's templates, modal or modeless, and keeps the program-wide
 * record of them. DoModal and Create route a window's messages to DialogProc, which hands them to
 * the virtual handlers; OnOK and OnCancel save the position, take the window off the open list and
 * end the dialog. Two lists are kept apart: one of living dialog objects, with or without a
 * window, and one of windows that may be closed as a group. This shared state has no lock, so the
 * code relies on its callers staying on one thread.
 */
#include "hmi/dialogs/runtime_dialog.h"

#include <algorithm>
#include <array>

#include "hmi/base/services/dialog_services.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/dialog_positions.h"
#include "platform/controls/control_constants.h"
#include "platform/resource/resource.h"
#include "platform/text/ustring.h"

namespace hmi {

namespace {

// Follows the constructor and destructor, so it counts dialog objects rather than visible windows;
// AdjustRuntimeDialogCount can shift it as well.
int16_t g_openCount = 0;
std::vector<platform::WindowId> g_openDialogs;
// Every runtime dialog that exists, in the order they were made.
std::vector<CRuntimeDialogBase*> g_dialogs;
// Not owned. While it is null, a new dialog announces itself to nobody.
IDialogMainWindow* g_mainWindow = nullptr;
DialogTextTranslator g_translator = nullptr;

// The captions of the dialogs that close together with their panel, in the
// order they are compared.
constexpr std::array<uint32_t, 15> kClosableCaptions = {18043, 18042, 11202, 11205, 18036, 18048, 18049, 40027,
                                                        40036, 20049, 40038, 11198, 40039, 18001, 18002};

// Runs `make` with the text library as the current resources, then puts the
// previous resources back.
template <typename Make>
auto WithTextLibrary(Make make) {
  // The local pointer holds the library until `make` returns. For a modal dialog that is after the
  // dialog has ended, so the library stays the current resource for its whole run.
  platform::ResourceModulePtr library = platform::loadResourceModule(kTextLibraryName);
  platform::ResourceModulePtr previous = platform::setCurrentResources(library);
  auto result = make(library.get());
  platform::setCurrentResources(previous);
  return result;
}

}  // namespace

// Returns a copy, which stays valid after the library pointer is released. A missing library or id
// gives an empty text, which the caption comparisons skip.
std::u16string DialogLibraryText(uint32_t id) {
  platform::ResourceModulePtr library = platform::loadResourceModule(kTextLibraryName);
  if (!library) return {};
  const std::u16string* text = library->text(id);
  return text != nullptr ? *text : std::u16string();
}

// ---- CRuntimeDialogBase --------------------------------------------------------------------------------

CRuntimeDialogBase::CRuntimeDialogBase(platform::WindowId owner, uint32_t templateId, int32_t titleTextId)
    : owner_(owner), titleTextId_(titleTextId), templateId_(templateId) {
  ++g_openCount;
  g_dialogs.push_back(this);
}

// The object leaves the list before its window goes, so a handler that walks the list during the
// destruction no longer finds it. The derived parts are already gone here, so messages sent
// meanwhile reach only the base handlers.
CRuntimeDialogBase::~CRuntimeDialogBase() {
  --g_openCount;
  g_dialogs.erase(std::remove(g_dialogs.begin(), g_dialogs.end(), this), g_dialogs.end());
  DestroyWindow();
}

// Blocks until the dialog ends and returns the value given to EndDialog. The cleared modeless_
// keeps DestroyWindow away from a window that the modal call itself manages.
intptr_t CRuntimeDialogBase::DoModal() {
  modeless_ = false;
  const intptr_t result = WithTextLibrary([this](const platform::ResourceModule* library) {
    return platform::dialogBox(
        library, templateId_, owner_,
        [this](platform::WindowId dialog, uint32_t message, platform::WParam wParam, platform::LParam lParam) {
          return DialogProc(dialog, message, wParam, lParam);
        });
  });
  window_ = platform::kNoWindow;
  return result;
}

// Refuses a second window while one is recorded. The init message arrives during createDialog, so
// OnInitDialog has already run when this returns.
bool CRuntimeDialogBase::Create() {
  if (window_ != platform::kNoWindow) return false;
  modeless_ = true;
  const platform::WindowId made = WithTextLibrary([this](const platform::ResourceModule* library) {
    return platform::createDialog(
        library, templateId_, owner_,
        [this](platform::WindowId dialog, uint32_t message, platform::WParam wParam, platform::LParam lParam) {
          return DialogProc(dialog, message, wParam, lParam);
        });
  });
  if (made == platform::kNoWindow) return false;
  window_ = made;
  return true;
}

void CRuntimeDialogBase::DestroyWindow() {
  if (!modeless_ || window_ == platform::kNoWindow) return;
  const platform::WindowId window = window_;
  window_ = platform::kNoWindow;
  // The window may be gone already, for instance destroyed together with its owner.
  if (platform::isWindow(window)) platform::destroyWindow(window);
}

void CRuntimeDialogBase::EndDialog(intptr_t result) {
  if (window_ != platform::kNoWindow) platform::endDialog(window_, result);
}

// Returns 1 for a handled message and 0 to leave it to the default dialog handling. Commands go to
// OnCommand first and then to the OK and Cancel handlers; they do not reach OnMessage.
platform::LResult CRuntimeDialogBase::DialogProc(platform::WindowId dialog, uint32_t message, platform::WParam wParam,
                                                 platform::LParam lParam) {
  if (message == platform::kMsgInitDialog) {
    // Stored before OnInitDialog, whose overrides already need the handle to reach their controls.
    window_ = dialog;
    return OnInitDialog() ? 1 : 0;
  }
  // Messages can arrive before the init message, so the first one supplies the handle.
  if (window_ == platform::kNoWindow) window_ = dialog;
  if (message == platform::kMsgCommand) {
    // The low 16 bits hold the control id and the next 16 the notification code: 0x00020065 is
    // control 101 with code 2.
    const int id = static_cast<int>(wParam & 0xFFFF);
    const int code = static_cast<int>((wParam >> 16) & 0xFFFF);
    // Asked first, so a derived class can take over even OK and Cancel by returning true.
    if (OnCommand(id, code, platform::windowFromParam(static_cast<uintptr_t>(lParam)))) return 1;
    if (id == platform::kIdOk) {
      OnOK();
      return 1;
    }
    if (id == platform::kIdCancel) {
      OnCancel();
      return 1;
    }
    return 0;
  }
  platform::LResult result = 0;
  if (OnMessage(message, wParam, lParam, &result)) {
    // The return value only says whether the message was handled, so the message's own result
    // travels separately.
    if (result != 0) platform::setDialogResult(dialog, result);
    return 1;
  }
  // Reached only if OnMessage did not claim the message. Closing then counts as Cancel, which is
  // how CloseOpenDialogs ends a dialog.
  if (message == platform::kMsgClose) {
    OnCancel();
    return 1;
  }
  return 0;
}

bool CRuntimeDialogBase::OnInitDialog() {
  if (owner_ != platform::kNoWindow && platform::isWindow(owner_)) {
    // Whatever holds the mouse lets it go: the dialog takes the input now.
    for (const platform::WindowId window : platform::topLevelWindows()) {
      // Posted rather than sent, so no window's handler runs inside this loop.
      platform::postMessage(window, platform::kMsgCaptureChanged, 0, platform::toLParam(owner_));
    }
  }
  PlaceWindow();
  RegisterOpenDialog();
  return true;
}

// The position is read while the window still exists, so it has to be saved before EndDialog. An
// override that returns without calling this keeps the dialog open.
void CRuntimeDialogBase::OnOK() {
  SaveWindowPosition();
  RemoveOpenDialog(window_, false);
  EndDialog(platform::kIdOk);
}

void CRuntimeDialogBase::OnCancel() {
  SaveWindowPosition();
  RemoveOpenDialog(window_, true);
  EndDialog(platform::kIdCancel);
}

bool CRuntimeDialogBase::OnCommand(int, int, platform::WindowId) { return false; }

bool CRuntimeDialogBase::OnMessage(uint32_t, platform::WParam, platform::LParam, platform::LResult*) {
  return false;
}

// Positions are filed under the title's text, not its id. A title id of 0 or less means that the
// dialog remembers no place and gets centred.
bool CRuntimeDialogBase::GetSavedPosition(int32_t* x, int32_t* y) const {
  if (titleTextId_ <= 0) return false;
  return GetDialogPosition(DialogLibraryText(static_cast<uint32_t>(titleTextId_)), x, y);
}

void CRuntimeDialogBase::PlaceWindow() {
  int32_t x = 0;
  int32_t y = 0;
  if (GetSavedPosition(&x, &y)) {
    // The zero width and height are ignored because of the no-size flag; only the place changes.
    platform::setWindowPos(window_, platform::kPlaceTop, x, y, 0, 0, platform::kPosNoSize | platform::kPosNoZOrder);
  } else {
    platform::centerWindow(window_);
  }
}

void CRuntimeDialogBase::RegisterOpenDialog() {
  // Judges the window's present caption, so an override must set its title before calling the base
  // OnInitDialog. An empty caption is registered too.
  if (IsClosableDialogCaption(platform::windowText(window_))) AddOpenDialog(window_);
}

void CRuntimeDialogBase::SaveWindowPosition() {
  if (titleTextId_ < 1 || window_ == platform::kNoWindow) return;
  const platform::Rect rect = platform::windowRect(window_);
  SaveDialogPosition(DialogLibraryText(static_cast<uint32_t>(titleTextId_)), rect.left, rect.top);
}

// ---- CRuntimeDialog ------------------------------------------------------------------------------------

CRuntimeDialog::CRuntimeDialog(platform::WindowId owner, uint32_t templateId, int32_t titleTextId)
    : CRuntimeDialogBase(owner, templateId, titleTextId) {
  // Sent from the constructor, so the main window handles the notice before the dialog has a
  // window and before the derived class is constructed.
  NotifyMainWindow();
}

CRuntimeDialog::~CRuntimeDialog() = default;

std::u16string CRuntimeDialog::TranslateText(std::u16string_view text) const {
  if (g_translator == nullptr) return std::u16string(text);
  return g_translator(text);
}

void CRuntimeDialog::NotifyMainWindow() {
  if (g_mainWindow == nullptr) return;
  const platform::WindowId main = g_mainWindow->MainWindowHandle();
  if (main == platform::kNoWindow || !platform::isWindow(main)) return;
  if (!g_mainWindow->MayAnnounceDialog()) return;
  platform::sendMessage(main, platform::kMsgCommand, kDialogNoticeCommand, 0);
}

// Returns the replaced translator so that a caller can put it back. Null makes TranslateText
// return its input unchanged.
DialogTextTranslator SetDialogTextTranslator(DialogTextTranslator translator) {
  const DialogTextTranslator previous = g_translator;
  g_translator = translator;
  return previous;
}

// ---- Program-wide state --------------------------------------------------------------------------------

void SetMainWindow(IDialogMainWindow* mainWindow) { g_mainWindow = mainWindow; }
IDialogMainWindow* GetMainWindow() { return g_mainWindow; }

int16_t OpenRuntimeDialogCount() { return g_openCount; }
void AdjustRuntimeDialogCount(int16_t delta) { g_openCount = static_cast<int16_t>(g_openCount + delta); }

const std::vector<platform::WindowId>& OpenDialogList() { return g_openDialogs; }

void AddOpenDialog(platform::WindowId window) {
  if (window != platform::kNoWindow) g_openDialogs.push_back(window);
}

// Removes one entry at most, and an unknown window changes nothing. With {A, B, A}, removing A
// from the back leaves {A, B}, and from the front {B, A}.
void RemoveOpenDialog(platform::WindowId window, bool fromBack) {
  if (fromBack) {
    const auto found = std::find(g_openDialogs.rbegin(), g_openDialogs.rend(), window);
    // A reverse iterator's base() points one element past the one it denotes, so it is advanced
    // first to make the erase hit the found entry.
    if (found != g_openDialogs.rend()) g_openDialogs.erase(std::next(found).base());
  } else {
    const auto found = std::find(g_openDialogs.begin(), g_openDialogs.end(), window);
    if (found != g_openDialogs.end()) g_openDialogs.erase(found);
  }
  g_openDialogs.shrink_to_fit();
}

bool IsClosableDialogCaption(std::u16string_view caption) {
  if (caption.empty()) return true;
  for (const uint32_t id : kClosableCaptions) {
    const std::u16string text = DialogLibraryText(id);
    if (!text.empty() && platform::equalsNoCase(text, caption)) return true;
  }
  return false;
}

void CloseOpenDialogs() {
  // Each dialog leaves the list as it closes: walk a copy.
  const std::vector<platform::WindowId> windows = g_openDialogs;
  for (const platform::WindowId window : windows) {
    // Closing one dialog can destroy others in the copy, so each handle is tested just before use.
    // The message is sent, so a dialog has handled it before the next one's turn.
    if (platform::isWindow(window)) platform::sendMessage(window, platform::kMsgClose);
  }
}

// Ends the dialogs that `owner` owns directly or through other dialogs. Passes repeat until one
// adds nothing, since the list order need not follow ownership: if B belongs to A but stands
// before it, the first pass finds A and the second B.
void EndDialogsOwnedBy(platform::WindowId owner) {
  if (owner == platform::kNoWindow) return;
  // The owners: `owner`, and each dialog window found owned by one of them.
  std::vector<platform::WindowId> owners = {owner};
  std::vector<CRuntimeDialogBase*> owned;
  for (bool found = true; found;) {
    found = false;
    for (CRuntimeDialogBase* dialog : g_dialogs) {
      const platform::WindowId window = dialog->GetSafeHwnd();
      // Skipping dialogs already collected is also what lets the outer loop end.
      if (window == platform::kNoWindow || std::find(owned.begin(), owned.end(), dialog) != owned.end() ||
          std::find(owners.begin(), owners.end(), dialog->Owner()) == owners.end()) {
        continue;
      }
      owned.push_back(dialog);
      owners.push_back(window);
      found = true;
    }
  }
  // The last made first (the list is in the order they were made): a dialog ends before the one that
  // opened it.
  const std::vector<CRuntimeDialogBase*> made = g_dialogs;
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if (std::find(owned.begin(), owned.end(), *it) == owned.end()) continue;
    // EndDialog bypasses OnCancel, so the window is taken off the open list here, and no position
    // is saved.
    RemoveOpenDialog((*it)->GetSafeHwnd(), true);
    (*it)->EndDialog(platform::kIdCancel);
  }
}

void CloseOpenDialogsWithCaption(const std::vector<uint32_t>& captionIds) {
  const std::vector<platform::WindowId> windows = g_openDialogs;
  for (const platform::WindowId window : windows) {
    if (!platform::isWindow(window)) continue;
    const std::u16string caption = platform::windowText(window);
    for (const uint32_t id : captionIds) {
      const std::u16string text = DialogLibraryText(id);
      // Compares case exactly, unlike IsClosableDialogCaption.
      if (!text.empty() && text == caption) {
        platform::sendMessage(window, platform::kMsgClose);
        // One close message is enough, even if another id has the same text.
        break;
      }
    }
  }
}

}  // namespace hmi
