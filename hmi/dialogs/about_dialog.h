// The About box and the start-up splash window: one modeless dialog (template
// 200 of the text library) with the program's logo, its version and a notice
// line. As the splash window it also shows a status line (1008) that names
// each start-up step, has no OK button, and closes itself on its one-second
// timer once its seconds have run out; as the About box it stays until OK or
// Cancel. Either way it ends by sending its owner, the main window, command
// 151, upon which the main window deletes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/dialogs/runtime_dialog.h"
#include "platform/gdi/gdi_objects.h"

namespace hmi {

inline constexpr uint32_t kAboutTemplate = 200;
inline constexpr uint32_t kAboutLogoBitmap = 202;
inline constexpr int kAboutLogoControl = 1101;
inline constexpr int kAboutVersionControl = 1000;
inline constexpr int kAboutNoticeControl = 1001;
inline constexpr int kAboutNoticeMoreControl = 1002;
inline constexpr int kAboutSplashTextControl = 1007;
inline constexpr int kAboutStatusControl = 1008;
// The command the dialog sends the main window when it is done.
inline constexpr uint32_t kAboutClosedCommand = 151;
inline constexpr uintptr_t kAboutTimerId = 5459;
inline constexpr uint32_t kAboutTimerPeriodMs = 1000;

// An 8-bit text (code page 1252) widened without its copyright signs (byte
// 0xA9).
std::u16string WidenAboutText(std::string_view text);
// The notice text split at its first comma: the part before it, and the part
// after the comma and the blank that follows it (empty without a comma).
void SplitAboutNotice(std::u16string_view notice, std::u16string* first, std::u16string* rest);

class CAboutDialog : public CRuntimeDialog {
 public:
  // `mainWindow` receives command 151. `splash`: show the status line and no
  // OK button, and close on the timer after `seconds` more seconds.
  CAboutDialog(platform::WindowId mainWindow, std::u16string version, std::u16string notice, int32_t splash,
               int32_t seconds);
  ~CAboutDialog() override;

  // Shows `text` on the status line at once (the start-up keeps the message
  // loop busy).
  void SetStatus(std::u16string_view text);
  // Stops the timer and asks the main window to delete this dialog.
  void Close();

  bool IsSplash() const { return splash_ != 0; }
  int32_t SecondsLeft() const { return secondsLeft_; }
  uint16_t TimerId() const { return timerId_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam,
                 platform::LResult* result) override;

 private:
  platform::BitmapPtr logo_;
  std::u16string notice_;
  int32_t splash_;
  int32_t secondsLeft_;
  uint16_t timerId_ = 0;
  std::u16string version_;
};

}  // namespace hmi
