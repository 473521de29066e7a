/*
 * Ties the run-time dialogs and the About box to the main window. Init hands the dialogs their
 * window, translator and tag dialogs; CleanUp withdraws the window, after which the handle query
 * answers kNoWindow. The About box and the splash share one pointer and one creation path, guarded
 * by the frame's modal flag, so at most one of them exists. Command handlers and the start-up both
 * go through that path.
 */
#include "hmi/app/main_frame_dialogs.h"

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_tag_dialogs.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/dialogs/about_dialog.h"
#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/objects/translated_text.h"

namespace hmi {

namespace {

// A result of 0 from TranslateText means the text is returned unchanged, so an untranslated
// caption still shows.
std::u16string TranslateForDialogs(std::u16string_view text) {
  std::u16string translation;
  if (TranslateText(text, translation) != 0) return translation;
  return std::u16string(text);
}

}  // namespace

// ---- DialogModule --------------------------------------------------------------------------------------

void DialogModule::Init(CMainFrame& frame) {
  frame_ = &frame;
  SetMainWindow(this);
  SetDialogTextTranslator(&TranslateForDialogs);
  InstallTagDialogs(frame);
}

void DialogModule::CleanUp(CMainFrame&) {
  // Withdraws only its own registration; a window registered later by something else stays.
  if (GetMainWindow() == this) SetMainWindow(nullptr);
  frame_ = nullptr;
}

void DialogModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  CMainFrame* f = &frame;
  map.AddCommand(kCmdTagStatus, [f](platform::WParam, platform::LParam) -> platform::LResult {
    RunTagStatusDialog(*f);
    return 0;
  });
  map.Add(WMR_MODALCOUNT, [](platform::WParam w, platform::LParam) -> platform::LResult {
    AdjustRuntimeDialogCount(w != 0 ? 1 : -1);
    return 0;
  });
}

platform::WindowId DialogModule::MainWindowHandle() const {
  return frame_ != nullptr && frame_->IsWindow() ? frame_->GetSafeHwnd() : platform::kNoWindow;
}

bool DialogModule::MayAnnounceDialog() const {
  return frame_ != nullptr && frame_->IsWindow() && frame_->IsWindowEnabled();
}

// ---- AboutModule ---------------------------------------------------------------------------------------

AboutModule::AboutModule() = default;
// Defined here because CAboutDialog is only forward-declared in the header, and unique_ptr needs
// the complete type to delete it.
AboutModule::~AboutModule() = default;

void AboutModule::Init(CMainFrame& frame) {
  aboutBox.reset();
  splashFlag = frame.NoCaretParameter() && frame.ShowsGui() ? 1 : 0;
}

void AboutModule::CleanUp(CMainFrame&) { aboutBox.reset(); }

void AboutModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  CMainFrame* f = &frame;
  map.AddCommand(kCmdAboutBox, [this, f](platform::WParam, platform::LParam) -> platform::LResult {
    OnAbout(*f);
    return 0;
  });
  map.AddCommand(kCmdCloseAboutBox, [this, f](platform::WParam, platform::LParam) -> platform::LResult {
    OnAboutClosed(*f);
    return 0;
  });
}

void AboutModule::ShowAbout(CMainFrame& frame, int32_t splash, int32_t seconds) {
  if (frame.modal != 0) return;
  if (aboutBox) {
    // One dialog at a time: a second request only brings it forward.
    if (platform::isWindow(aboutBox->GetSafeHwnd())) platform::bringWindowToTop(aboutBox->GetSafeHwnd());
    return;
  }
  // Held while the dialog is created and shown, so a request arriving meanwhile returns at the
  // first check. If Create fails, the local dialog is destroyed and aboutBox stays null.
  frame.modal = 1;
  auto dialog = std::make_unique<CAboutDialog>(frame.GetSafeHwnd(), WidenAboutText(kAboutVersionText),
                                               WidenAboutText(kAboutNoticeText), splash, seconds);
  if (dialog->Create()) {
    platform::showWindow(dialog->GetSafeHwnd(), platform::kShowNormal);
    platform::updateWindow(dialog->GetSafeHwnd());
    aboutBox = std::move(dialog);
  }
  frame.modal = 0;
}

void AboutModule::OnAboutClosed(CMainFrame& frame) {
  // Without a box the modal flag is left alone, so a stray close command can't clear it for
  // another holder.
  if (!aboutBox) return;
  aboutBox.reset();
  frame.modal = 0;
}

void AboutModule::ShowSplashStatus(std::u16string_view text) {
  if (aboutBox) aboutBox->SetStatus(text);
}

}  // namespace hmi
