#include "utilities/notice/notice.h"

#include <thread>

#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/time/clock.h"
#include "platform/window/screen.h"
#include "platform/window/window_remote.h"

namespace notice {

namespace {

platform::DialogTemplate NoticeTemplate() {
  // 202 x 78 dialog units of Arial Black 12, the text 188 x 64 of them.
  platform::DialogTemplate t;
  t.id = platform::ResourceId(kDialogId);
  t.caption = u"Notice";
  t.cx = 404;
  t.cy = 156;
  t.style = platform::kStylePopup | platform::kStyleCaption | platform::kStyleSysMenu | platform::kDialogStyleCenter;
  t.fontFace = u"Arial Black";
  t.fontHeight = 16;
  platform::addDialogItem(t, platform::kStaticClass, kTextId, u"", 14, 14, 376, 128, platform::kStaticStyleCenter);
  return t;
}

void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// On a narrow screen the dialog covers the whole screen and the text the dialog below its caption.
void FitNarrowScreen(platform::WindowId dialog) {
  const platform::Size screen = platform::screenSize();
  if (screen.cx >= kNarrowScreen) return;
  platform::moveWindow(dialog, 0, 0, screen.cx, screen.cy);
  const platform::Rect client = platform::clientRect(dialog);
  const int top = platform::dialogCaptionHeight(dialog);
  platform::moveWindow(platform::getDlgItem(dialog, kTextId), client.left, client.top + top, client.width(),
                       std::max(0, client.height() - top));
}

}  // namespace

std::u16string MessageText(std::u16string_view commandLine) {
  std::u16string text(commandLine);
  for (std::u16string_view escape : {u"\\r\\n", u"\\n\\r", u"\\r", u"\\n"}) ReplaceAll(text, escape, u"\r\n");
  return text;
}

intptr_t ShowNotice(std::u16string_view text, platform::Event& closeEvent) {
  platform::Event stop = platform::Event::create(true, false);
  std::thread worker;
  const intptr_t result = platform::dialogBoxIndirect(
      NoticeTemplate(), platform::kNoWindow,
      [&](platform::WindowId dialog, uint32_t message, platform::WParam, platform::LParam) -> platform::LResult {
        if (message == platform::kMsgInitDialog) {
          platform::acceptFromOtherProcesses(dialog, {{platform::kMsgClose, platform::kMsgClose}});
          platform::setDlgItemText(dialog, kTextId, text);
          FitNarrowScreen(dialog);
          worker = std::thread([&closeEvent, &stop, dialog] {
            platform::Waitable* objects[] = {&closeEvent, &stop};
            const platform::WaitResult woke = platform::waitAny(objects, platform::kInfinite);
            if (woke.isSignaled() && woke.index() == 0) platform::postMessage(dialog, platform::kMsgClose);
          });
          return 1;
        }
        if (message == platform::kMsgDestroy && worker.joinable()) {
          stop.set();
          worker.join();
        }
        return 0;
      });
  // A dialog that ended before its destruction was seen still lets its worker go.
  if (worker.joinable()) {
    stop.set();
    worker.join();
  }
  return result;
}

int RunNotice(std::u16string_view commandLine, const std::function<void()>& beforeShowing) {
  platform::Mutex mutex = platform::Mutex::create(kMutexName, false);
  if (!mutex) return 1;
  bool closedAnother = false;
  if (mutex.alreadyExisted()) {
    // Another notice is shown: tell it to close and wait until it has let the mutex go.
    {
      platform::Event other = platform::Event::open(kEventName);
      if (!other || !other.set()) return 1;
    }
    bool ended = false;
    for (int round = 0; round < kEndRounds && !ended; ++round) {
      mutex.close();
      platform::clock().sleepNs(uint64_t{kEndRoundMs} * 1000000u);
      mutex = platform::Mutex::create(kMutexName, false);
      if (!mutex) return 1;
      ended = !mutex.alreadyExisted();
    }
    if (!ended) return 1;
    closedAnother = true;
  }
  std::u16string text;
  if (commandLine == u"/c") {
    text.clear();
  } else if (!commandLine.empty()) {
    text = MessageText(commandLine);
  } else if (!closedAnother) {
    text = kUsageText;
  }
  if (text.empty()) return 0;
  platform::Event closeEvent = platform::Event::create(kEventName, true, false);
  if (!closeEvent || closeEvent.alreadyExisted()) return 1;
  if (beforeShowing) beforeShowing();
  ShowNotice(text, closeEvent);
  // The event goes before the mutex: an instance that sees the mutex free must be able to make a fresh event.
  closeEvent.close();
  mutex.close();
  return 0;
}

}  // namespace notice
