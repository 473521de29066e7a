/*
 * Runs one modal dialog whose message handler polls a named mutex. Set-up puts the name into the
 * texts, creates the mutex and starts a timer; each tick then tries the mutex without blocking, so
 * the dialog keeps handling messages. The mutex lives outside the handler because it must last
 * from one message to the next.
 */
#include "utilities/pendrel/pendrel.h"

#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/kernel/kernel.h"
#include "platform/time/clock.h"
#include "platform/window/window_remote.h"

namespace pendrel {

namespace {

platform::DialogTemplate PendrelTemplate() {
  // 165 x 23 dialog units of Tahoma 8.
  platform::DialogTemplate t;
  t.id = platform::ResourceId(kDialogId);
  t.caption = u"Pendrel";
  t.cx = 248;
  t.cy = 38;
  t.style = platform::kStylePopup | platform::kStyleCaption | platform::kStyleSysMenu | platform::kDialogStyleCenter;
  t.fontFace = u"Tahoma";
  t.fontHeight = 11;
  platform::addDialogItem(t, platform::kStaticClass, kTextId, u"Waiting for Mutex foo", 6, 12, 236, 16,
                          platform::kStaticStyleCenter);
  return t;
}

// The mutex, created without taking it: the ticks take it. (Taking it at creation as well would leave it
// owned once more than released, and so still held, after the dialog reported it acquired.)
platform::Mutex CreateMutex(const std::u16string& objectName) {
  // One try and up to five retries, 500 ms apart, can hold the caller for about 2.5 s; an empty
  // mutex comes back if all fail.
  platform::Mutex mutex = platform::Mutex::create(objectName, false);
  for (int retry = 0; !mutex && retry < kCreateRetries; ++retry) {
    platform::clock().sleepNs(uint64_t{kCreateRetryPauseMs} * 1000000u);
    mutex = platform::Mutex::create(objectName, false);
  }
  return mutex;
}

}  // namespace

// The name is appended unchanged, so pass it without the prefix: "Global\foo" would become
// "Global\Global\foo" on version 5.
std::u16string MutexObjectName(std::u16string_view name, uint32_t systemMajorVersion) {
  std::u16string objectName = systemMajorVersion >= 5 ? u"Global\\" : u"";
  objectName += name;
  return objectName;
}

intptr_t RunPendrel(const std::u16string& name) {
  platform::Mutex mutex;
  return platform::dialogBoxIndirect(
      PendrelTemplate(), platform::kNoWindow,
      [&](platform::WindowId dialog, uint32_t message, platform::WParam wParam, platform::LParam) -> platform::LResult {
        if (message == platform::kMsgInitDialog) {
          // Scripts and other programs may close it.
          platform::acceptFromOtherProcesses(dialog, {{platform::kMsgClose, platform::kMsgClose}});
          // Set before the mutex is created, so the texts are already in place during the retries.
          platform::setWindowText(dialog, name);
          platform::setDlgItemText(dialog, kTextId, u"Waiting for " + name);
          mutex = CreateMutex(MutexObjectName(name, platform::kPanelSystemMajorVersion));
          // Without a mutex no timer starts, and the dialog keeps its waiting text until closed.
          if (mutex) platform::setTimer(dialog, kTimerId, kTimerPeriodMs);
          return 1;
        }
        if (message == platform::kMsgTimer && wParam == kTimerId) {
          if (mutex && mutex.wait(0).acquired()) {
            // Release comes before close, while the handle is still there to release through.
            mutex.release();
            mutex.close();
            platform::setWindowText(dialog, name + u" acquired");
            platform::killTimer(dialog, kTimerId);
          }
          return 1;
        }
        // Other messages, the close among them, are left to the dialog's own handling.
        return 0;
      });
}

}  // namespace pendrel
