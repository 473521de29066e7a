/*
 * Fills and runs one modeless dialog in two roles, chosen by the splash value given to the
 * constructor. OnInitDialog loads the logo, writes the version and the two halves of the notice,
 * then either starts the timer and hides OK or hides the splash-only controls. OK, Cancel and the
 * timer's run-out all lead to Close, which stops the timer and sends the main window the closing
 * command. That command can delete the object, so no member may be used after Close.
 */
#include "hmi/dialogs/about_dialog.h"

#include "hmi/base/string_table.h"
#include "platform/controls/control_constants.h"
#include "platform/resource/resource.h"
#include "platform/text/utf.h"

namespace hmi {

std::u16string WidenAboutText(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    // The cast matters where char is signed: byte 0xA9 would then be -87 and never equal 0xA9.
    if (static_cast<unsigned char>(c) != 0xA9) kept.push_back(c);
  }
  return platform::fromCodePage(kept);
}

// Only the first comma splits and only one blank is dropped: "A, b, c" gives "A" and "b, c". The
// notice must not view either output string, as it is still read after the first is assigned.
void SplitAboutNotice(std::u16string_view notice, std::u16string* first, std::u16string* rest) {
  const size_t comma = notice.find(u',');
  if (comma == std::u16string_view::npos) {
    first->assign(notice);
    rest->clear();
    return;
  }
  first->assign(notice.substr(0, comma));
  std::u16string_view after = notice.substr(comma + 1);
  if (!after.empty() && after.front() == u' ') after.remove_prefix(1);
  rest->assign(after);
}

CAboutDialog::CAboutDialog(platform::WindowId mainWindow, std::u16string version, std::u16string notice,
                           int32_t splash, int32_t seconds)
    : CRuntimeDialog(mainWindow, kAboutTemplate, kNoDialogTitle),
      notice_(std::move(notice)),
      splash_(splash),
      secondsLeft_(seconds),
      version_(std::move(version)) {}

CAboutDialog::~CAboutDialog() {
  if (timerId_ != 0 && platform::isWindow(GetSafeHwnd())) platform::killTimer(GetSafeHwnd(), timerId_);
}

bool CAboutDialog::OnInitDialog() {
  const platform::WindowId dialog = GetSafeHwnd();
  if (platform::ResourceModulePtr library = platform::loadResourceModule(kTextLibraryName)) {
    // The control is handed only the raw handle, so the member keeps the bitmap alive after the
    // library is released.
    logo_ = library->bitmap(kAboutLogoBitmap);
  }
  if (logo_) {
    platform::sendDlgItemMessage(dialog, kAboutLogoControl, platform::kStaticMsgSetImage, platform::kImageBitmap,
                                 reinterpret_cast<platform::LParam>(logo_.get()));
  }
  platform::setDlgItemText(dialog, kAboutVersionControl, version_);
  std::u16string first;
  std::u16string rest;
  SplitAboutNotice(notice_, &first, &rest);
  platform::setDlgItemText(dialog, kAboutNoticeMoreControl, rest);
  platform::setDlgItemText(dialog, kAboutNoticeControl, first);
  if (splash_ != 0) {
    timerId_ = static_cast<uint16_t>(platform::setTimer(dialog, kAboutTimerId, kAboutTimerPeriodMs));
    platform::showWindow(platform::getDlgItem(dialog, platform::kIdOk), platform::kShowHide);
  } else {
    platform::showWindow(platform::getDlgItem(dialog, kAboutSplashTextControl), platform::kShowHide);
    platform::showWindow(platform::getDlgItem(dialog, kAboutStatusControl), platform::kShowHide);
  }
  return CRuntimeDialog::OnInitDialog();
}

void CAboutDialog::SetStatus(std::u16string_view text) {
  const platform::WindowId status = platform::getDlgItem(GetSafeHwnd(), kAboutStatusControl);
  if (status == platform::kNoWindow) return;
  platform::setWindowText(status, text);
  // UpdateWindow paints only what is marked invalid, so the invalidation has to come first.
  platform::invalidateRect(status, nullptr, true);
  platform::updateWindow(status);
}

void CAboutDialog::Close() {
  if (timerId_ != 0) {
    platform::killTimer(GetSafeHwnd(), timerId_);
    // Zero tells the destructor that no timer is left to stop.
    timerId_ = 0;
  }
  // The main window deletes this object while handling the command: nothing
  // of it may be touched afterwards.
  const platform::WindowId owner = Owner();
  if (platform::isWindow(owner)) platform::sendMessage(owner, platform::kMsgCommand, kAboutClosedCommand, 0);
}

void CAboutDialog::OnOK() { Close(); }

void CAboutDialog::OnCancel() { Close(); }

bool CAboutDialog::OnMessage(uint32_t message, platform::WParam wParam, platform::LParam, platform::LResult*) {
  if (message != platform::kMsgTimer || wParam != kAboutTimerId) return false;
  // The count is lowered before the test, so 3 seconds run 2, 1, 0 and the dialog closes on the
  // fourth tick, at -1.
  if (--secondsLeft_ < 0) Close();
  return true;
}

}  // namespace hmi
