// The main window's share in the run-time dialogs (hmi/dialogs): the main
// window as the dialogs see it, the count of the other modules' dialogs
// (WMR_MODALCOUNT), and the About box and start-up splash window.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "hmi/app/main_frame_module.h"
#include "hmi/base/services/dialog_services.h"

namespace hmi {

class CAboutDialog;

// The version and notice lines of the About box (8-bit text; copyright signs
// are dropped when they are shown).
inline constexpr std::string_view kAboutVersionText = "Version 1.0";
inline constexpr std::string_view kAboutNoticeText = "Vantor Runtime\xA9 operator panel software, all rights reserved";

// The main window for the run-time dialogs: set while the main window
// exists. WMR_MODALCOUNT adds 1 to the open runtime dialog count when its
// wParam is non-zero and takes 1 away when it is 0.
class DialogModule : public FrameModule, public IDialogMainWindow {
 public:
  std::string_view ModuleName() const override { return "dialogs"; }
  void Init(CMainFrame& frame) override;
  void CleanUp(CMainFrame& frame) override;
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  platform::WindowId MainWindowHandle() const override;
  bool MayAnnounceDialog() const override;

 private:
  CMainFrame* frame_ = nullptr;
};

// About box and splash window: command 102 opens the About box, command 151
// (sent by the dialog when it is done) deletes it; the start-up shows the
// splash window before its steps (when the GUI is shown and no parameter
// began with '^') and names each step on its status line.
class AboutModule : public FrameModule {
 public:
  AboutModule();
  ~AboutModule() override;
  std::string_view ModuleName() const override { return "about"; }
  void Init(CMainFrame& frame) override;
  void CleanUp(CMainFrame& frame) override;
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // Makes the dialog (splash: with the status line and the timer that closes
  // it `seconds` seconds later). Nothing happens while the main window's
  // modal flag is set; an open dialog is only brought to the front.
  void ShowAbout(CMainFrame& frame, int32_t splash, int32_t seconds);
  void OnAbout(CMainFrame& frame) { ShowAbout(frame, 0, 0); }
  void OnAboutClosed(CMainFrame& frame);
  // The splash as the start-up uses it.
  void ShowSplash(CMainFrame& frame) { ShowAbout(frame, 1, 0); }
  void ShowSplashStatus(std::u16string_view text);
  bool HasSplash() const { return aboutBox != nullptr; }

  std::unique_ptr<CAboutDialog> aboutBox;  // null when none
  int32_t splashFlag = 0;                  // GUI shown and no '^' parameter
};

}  // namespace hmi
