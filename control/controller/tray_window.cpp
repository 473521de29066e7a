/*
 * Runs a status window and a notification icon for the controller on a thread of their own. Every
 * 500 ms the main window procedure reads the status word and scan times from the variable
 * database; a counted refresh rewrites the status lines, icon and dump file. The same tick polls
 * driver texts, event log and target name. The window procedures find their object through one
 * process-wide pointer, which Run sets before it creates the window. Stop and redraw requests are
 * posted to the window as messages. A confirmed exit sends command 7 to the controller; Stop ends
 * only the tray.
 */
#include "control/controller/tray_window.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "control/base/event_log.h"
#include "control/controller/control_app.h"
#include "control/controller/project_info_copy.h"
#include "control/driverhost/io_driver_manager.h"
#include "control/runfile/controller_sections.h"
#include "control/variables/status_word.h"
#include "control/variables/string_variable.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "ipc/wire/pstream.h"
#include "platform/controls/controls.h"
#include "platform/controls/dialog.h"
#include "platform/controls/tray.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/net/net.h"
#include "platform/sram/sram.h"
#include "platform/text/utf.h"
#include "platform/time/ticks.h"
#include "platform/window/window_remote.h"

namespace control {
namespace {

using platform::WindowId;
using platform::kNoWindow;

constexpr char16_t kMainClass[] = u"qzControl Runtime";
constexpr char16_t kButtonRegionClass[] = u"ButtonRegion";
constexpr char16_t kStatusRegionClass[] = u"StatusRegion";
constexpr char16_t kEventRegionClass[] = u"EventRegion";
constexpr uintptr_t kTimerId = 1;
// The driver texts, the event log and the target name are polled at this rate too, so a change may
// take half a second to show.
constexpr uint32_t kTimerPeriodMs = 500;
constexpr uint32_t kTrayIconId = 0;
// Private messages of the main window: stop without the shut-down command, repaint the about text.
constexpr uint32_t kMsgStop = platform::kMsgApp + 1;
constexpr uint32_t kMsgRedrawAbout = platform::kMsgApp + 2;

// The icons in the order of the table: the state (running, paused, stopped), then the kind (none, fault,
// minor fault).
constexpr const char16_t* kIconNames[10] = {
    u"SYSTRAY_ICON_RUNNING",       u"SYSTRAY_ICON_PAUSED",       u"SYSTRAY_ICON_STOPPED",
    u"SYSTRAY_ICON_RUNNING_FAULT", u"SYSTRAY_ICON_PAUSED_FAULT", u"SYSTRAY_ICON_STOPPED_FAULT",
    u"SYSTRAY_ICON_RUNNING_MINOR_FAULT", u"SYSTRAY_ICON_PAUSED_MINOR_FAULT",
    u"SYSTRAY_ICON_STOPPED_MINOR_FAULT", u"IDI_SOLVER"};

// Gives the index into kIconNames: the state 0 to 2 plus 3 for a fault or 6 for a minor fault. For
// 0x90002 that is paused (1) plus minor (6), so 7, SYSTRAY_ICON_PAUSED_MINOR_FAULT. The table's
// order and this sum must change together.
int IconIndex(const TrayFlags& f) {
  const int state = f.paused ? 1 : (f.running ? 0 : 2);
  const bool fault = f.majorFault || f.ioFault || f.loadError || f.memoryFault;
  const bool minor = f.minorFault || f.scanOverrun;
  return state + (fault ? 3 : (minor ? 6 : 0));
}

// The window procedures are plain functions without an object, so they get theirs here. One
// pointer means one tray at a time per process.
std::atomic<TrayThread*> g_current{nullptr};

// Gives null when the row has no slot or the slot is empty, so callers must test the result.
Variable* Row(VariableDatabase& db, int32_t row) {
  Variable* const* slot = db.SystemSlotAddress(row);
  return slot ? *slot : nullptr;
}

std::u16string Number(int32_t value) { return platform::fromUtf8(std::to_string(value)); }

}  // namespace

// Splits the status word into flags without ranking them. Running and paused can both be set, and
// the icon and the text lines each let paused win.
TrayFlags DecodeTrayStatus(uint32_t status, bool noSram) {
  TrayFlags f;
  f.majorFault = (status & 0x01) != 0;
  f.minorFault = (status & 0x02) != 0;
  f.ioFault = (status & 0x04) != 0;
  f.loadError = (status & 0x10) != 0;
  f.scanOverrun = (status & 0x40) != 0;
  f.paused = (status & 0x80000) != 0;
  f.running = (status & StatusBits::kRunning) != 0;
  f.ioEnabled = (status & 0x20000) != 0;
  // A missing SRAM counts as a memory fault at once, even before the bit has been written back to
  // the status word.
  f.memoryFault = (status & 0x20) != 0 || noSram;
  f.forcesEnabled = (status & StatusBits::kForcesEnabled) != 0;
  return f;
}

const char16_t* TrayIconName(const TrayFlags& flags) { return kIconNames[IconIndex(flags)]; }

// An I/O fault is named only while I/O is enabled, and the times appear only while the running bit
// is set. A paused controller with that bit therefore still shows its times.
std::array<std::u16string, 4> TrayStatusLines(const TrayFlags& f, int32_t logicMs, int32_t scanMs) {
  std::array<std::u16string, 4> lines;
  lines[0] = u"Controller is ";
  lines[0] += f.paused ? u"PAUSED" : (f.running ? u"RUNNING" : u"STOPPED");
  lines[1] = u"I/O Status: ";
  lines[1] += !f.ioEnabled ? u"DISABLED" : (f.ioFault ? u"FAULT" : u"ENABLED");
  lines[2] = f.running ? u"Logic/Scan: " + Number(logicMs) + u" / " + Number(scanMs) + u" ms"
                       : std::u16string(u"Logic/Scan Time: N/A");
  lines[3] = u"Forces: ";
  lines[3] += f.forcesEnabled ? u"ENABLED" : u"DISABLED";
  return lines;
}

std::u16string TrayAboutText(std::u16string_view target, const std::vector<uint32_t>& addresses) {
  std::u16string text = u"RF PC Controller V8.60 (Build 6790)\n";
  text += u"Target: ";
  // Keeps the shown name to 17 characters at most: 16 fit as they are, while from 17 on the first
  // 14 and three dots are shown.
  if (target.size() >= 17) {
    text += target.substr(0, 14);
    text += u"...";
  } else {
    text += target;
  }
  text += u"\n";
  text += u"IP ";
  text += addresses.empty() ? std::u16string(u"<unknown>") : platform::fromUtf8(platform::ipv4ToText(addresses[0]));
  // The text has room for two addresses; further ones are left out.
  if (addresses.size() > 1) text += u"\nIP " + platform::fromUtf8(platform::ipv4ToText(addresses[1]));
  return text;
}

platform::ScreenOptions TrayScreenOptions(const char* shownSetting) {
  platform::ScreenOptions options;
  const bool shown = shownSetting != nullptr && *shownSetting != '\0' && std::string_view(shownSetting) != "0";
  options.show = shown ? platform::ScreenOptions::Show::kAuto : platform::ScreenOptions::Show::kHidden;
  options.title = "qzControl";
  return options;
}

// The functions keep a reference to the application, which must outlive the tray. The sleep and
// the resources stay unset: RestartController then uses the platform's sleep, and the constructor
// takes the program's resources.
TraySources TraySourcesFor(ControlApp& app) {
  TraySources s;
  s.database = &app.GetVariableDatabase();
  s.eventLog = &app.GetEventLog();
  // The count changes while a load holds the database's access: read outside of loads only, else the
  // count read before stands.
  s.driverCount = [&app, count = int32_t{0}]() mutable {
    IoDriverManager* manager = app.GetIoDriverManager();
    VariableDatabase& db = app.GetVariableDatabase();
    // Only tries for the access, so a running load doesn't hold up the tray's messages. A
    // successful try must be paired with the release below. Until the first success the count is
    // 0.
    if (manager != nullptr && db.TryAcquireAccess() == 1) {
      count = manager->GetDriverCount();
      db.ReleaseAccess();
    }
    return count;
  };
  s.sramSize = [] { return platform::sramInfo().size; };
  // Yields an empty name when no run file is set or its project information can't be read. The
  // name is returned right after Serve, so this relies on the callback having run by then.
  s.targetName = [&app] {
    std::u16string name;
    const std::u16string runFile = app.GetProjectName();
    if (runFile.empty()) return name;
    const auto read = [&](const uint8_t* bytes, uint32_t size) {
      if (bytes == nullptr || size == 0) return;
      MemStreamBuf buffer(bytes, size);
      ipstream in(&buffer);
      ProjectInfo info;
      ErrorRecord error;
      if (ReadProjectInfo(in, &info, &error)) name = info.targetName;
    };
    // The run file is a panel path, or a host path when it lies beside the program.
    if (runFile[0] == u'/') {
      const platform::HostPath host(platform::toUtf8(runFile));
      GetProjectInfoCopy().Serve(platform::PathArg(host), read);
    } else {
      GetProjectInfoCopy().Serve(platform::PathArg(runFile), read);
    }
    return name;
  };
  s.addresses = [] { return platform::ownIpv4Addresses(); };
  s.postCommandAndWait = [&app](int32_t command, int32_t argument) {
    return app.GetController().PostCommandAndWait(command, argument);
  };
  return s;
}

// ---- Window procedures -----------------------------------------------------------------------------------

struct TrayWindowProcs {
  static platform::LResult Main(WindowId w, uint32_t message, platform::WParam wParam, platform::LParam lParam) {
    TrayThread* t = TrayThread::Current();
    if (t == nullptr) return platform::defWindowProc(w, message, wParam, lParam);
    switch (message) {
      case platform::kMsgCreate: {
        const auto* info = reinterpret_cast<const platform::CreateInfo*>(lParam);
        // Stored while createWindow is still running, because SetNotifyIcon below already takes
        // the window from main_.
        t->main_.store(w);
        t->width_ = info->width;
        t->height_ = info->height;
        t->RefreshSnapshot();
        t->ReportDriverTexts();
        platform::NotifyIconData data;
        data.window = w;
        data.id = kTrayIconId;
        // Adds the icon with its callback message only. The picture follows through SetNotifyIcon,
        // which modifies an existing entry and so needs this add first.
        data.flags = platform::kNotifyIconMessage;
        data.callbackMessage = kTrayMsgNotify;
        platform::notifyIcon(platform::NotifyAction::kAdd, data);
        t->SetNotifyIcon();
        t->buttonRegion_ = Child(kButtonRegionClass, w, 1, t->width_ - 120, 0, 120, 50);
        t->statusRegion_ = Child(kStatusRegionClass, w, 2, 3, 55, t->width_ - 6, 47);
        t->eventRegion_ = Child(kEventRegionClass, w, 3, 3, 110, t->width_ - 6, t->height_ - 113);
        platform::setTimer(w, kTimerId, kTimerPeriodMs);
        // Other programs of the panel may ask the window to close (the confirmation still asks).
        platform::acceptFromOtherProcesses(w, {{platform::kMsgClose, platform::kMsgClose}});
        return 0;
      }
      case platform::kMsgTimer:
        if (wParam == kTimerId) {
          // The snapshot decides whether lines and icon are touched. The three polls after it run
          // in each tick, since a driver text or log entry can change while the status stays the
          // same.
          if (t->RefreshSnapshot()) {
            t->SetStatusLines();
            platform::invalidateRect(w, nullptr, true);
            t->SetNotifyIcon();
          }
          t->ReportDriverTexts();
          // Comes after the driver texts, so an event they just wrote can appear in this same
          // tick.
          if (t->sources_.eventLog->TakeNewEntry() != 0) t->RefreshEventText();
          // RefreshAboutText stores the name it used in lastTarget_, so a new name triggers this
          // once. It leaves the dump file alone, hence the explicit WriteDump.
          if (t->sources_.targetName && t->sources_.targetName() != t->lastTarget_) {
            t->RefreshAboutText();
            platform::invalidateRect(w, nullptr, true);
            t->WriteDump();
          }
        }
        return 0;
      case platform::kMsgPaint: {
        platform::PaintScope paint(w);
        if (platform::DeviceContext* dc = paint.dc()) {
          const platform::Rect client = platform::clientRect(w);
          // Leaves the right 120 pixels to the button region and ends at 50, above the status
          // region that starts at 55.
          platform::Rect band{client.left, client.top + 5, client.right - 120, client.top + 50};
          dc->setBkMode(platform::BkMode::Transparent);
          dc->drawText(t->AboutText(), band, platform::kTextCenter);
        }
        return 0;
      }
      case platform::kMsgClose:
        // The message isn't passed on to the default procedure; the window goes away only if the
        // question is answered Yes.
        t->ExitConfirmation();
        return 0;
      case platform::kMsgDestroy:
        t->Destroyed();
        return 0;
      case platform::kMsgHelp:
        platform::messageBox(kNoWindow, u"HELP NOT AVAILABLE", u"qzControl Runtime", platform::kMessageBoxTopmost);
        return 0;
      case kTrayMsgMemoryLow:
        platform::messageBox(kNoWindow, u"MEMORY IS LOW", u"qzControl Runtime", platform::kMessageBoxTopmost);
        return 0;
      case kTrayMsgNotify:
        if (static_cast<uint32_t>(lParam) == platform::kMsgLButtonDblClk) {
          if (!platform::isWindowVisible(w)) {
            platform::showWindow(w, platform::kShow);
            platform::setFocus(t->eventText_);
          }
          if (platform::foregroundWindow() != w) platform::setForegroundWindow(w);
          // Visibility is the last line of the dump, so showing or hiding the window has to
          // rewrite the file.
          t->WriteDump();
        }
        return 0;
      case kMsgRedrawAbout:
        platform::invalidateRect(w, nullptr, true);
        t->WriteDump();
        return 0;
      case kMsgStop:
        // Must be set before the window is destroyed: Destroyed reads it to tell a plain stop from
        // a confirmed exit.
        t->stopping_.store(true);
        platform::destroyWindow(w);
        return 0;
      default:
        return platform::defWindowProc(w, message, wParam, lParam);
    }
  }

  static platform::LResult Buttons(WindowId w, uint32_t message, platform::WParam wParam, platform::LParam lParam) {
    TrayThread* t = TrayThread::Current();
    switch (message) {
      case platform::kMsgCreate:
        platform::createWindow({.className = u"BUTTON",
                                .title = u"Close",
                                .style = platform::kStyleChild | platform::kStyleVisible |
                                         platform::kButtonStylePushButton,
                                .x = 17, .y = 5, .width = 100, .height = 40, .parent = w, .id = kTrayCommandHide});
        return 0;
      case platform::kMsgCommand:
        // Only a command whose upper half of wParam is zero is taken; the lower half is the
        // command's number.
        if (t != nullptr && (wParam >> 16) == 0) {
          switch (static_cast<int>(wParam & 0xFFFF)) {
            case kTrayCommandHide:
              platform::showWindow(t->MainWindow(), platform::kShowHide);
              t->WriteDump();
              break;
            case kTrayCommandExit:
              t->ExitConfirmation();
              break;
            case kTrayCommandRestart:
              t->RestartController();
              break;
            default:
              break;
          }
        }
        return 0;
      default:
        return platform::defWindowProc(w, message, wParam, lParam);
    }
  }

  static platform::LResult Status(WindowId w, uint32_t message, platform::WParam wParam, platform::LParam lParam) {
    TrayThread* t = TrayThread::Current();
    if (message == platform::kMsgCreate && t != nullptr) {
      const auto* info = reinterpret_cast<const platform::CreateInfo*>(lParam);
      // Two columns with an 8 pixel gap: a region 308 wide gives fields of 150 at 0 and 158. The
      // rows at 0 and 26 with a height of 21 end at 47, the height the main window gives the
      // region.
      const int h = (info->width - 8) / 2;
      const int xs[4] = {0, h + 8, 0, h + 8};
      const int ys[4] = {0, 0, 26, 26};
      for (int i = 0; i < 4; ++i) {
        t->statusLines_[i] = platform::createWindow(
            {.className = u"STATIC",
             .title = u"",
             .style = platform::kStyleChild | platform::kStyleVisible | platform::kStyleBorder |
                      platform::kStaticStyleCenter,
             .x = xs[i], .y = ys[i], .width = h, .height = 21, .parent = w, .id = i + 1});
      }
      // This spends one of the forced refreshes, but its result doesn't matter here: the new
      // fields are empty and must be filled either way.
      t->RefreshSnapshot();
      t->SetStatusLines();
      return 0;
    }
    return platform::defWindowProc(w, message, wParam, lParam);
  }

  static platform::LResult Events(WindowId w, uint32_t message, platform::WParam wParam, platform::LParam lParam) {
    TrayThread* t = TrayThread::Current();
    if (message == platform::kMsgCreate && t != nullptr) {
      const auto* info = reinterpret_cast<const platform::CreateInfo*>(lParam);
      t->eventText_ = platform::createWindow(
          {.className = u"EDIT",
           .title = u"",
           .style = platform::kStyleChild | platform::kStyleVisible | platform::kStyleVScroll |
                    platform::kEditStyleMultiLine | platform::kEditStyleReadOnly,
           .x = 1, .y = 1, .width = info->width - 2, .height = info->height - 2, .parent = w, .id = 100});
      platform::sendMessage(t->eventText_, platform::kEditMsgSetReadOnly, 1, 0);
      t->RefreshEventText();
      return 0;
    }
    return platform::defWindowProc(w, message, wParam, lParam);
  }

  static WindowId Child(const char16_t* cls, WindowId parent, int id, int x, int y, int width, int height) {
    uint32_t style = platform::kStyleChild | platform::kStyleVisible;
    if (id == 3) style |= platform::kStyleBorder;
    return platform::createWindow({.className = cls, .title = u"", .style = style, .x = x, .y = y,
                                   .width = width, .height = height, .parent = parent, .id = id});
  }

  static void RegisterClasses() {
    // Classes are registered once per process, so a second tray created later reuses them.
    static std::once_flag once;
    std::call_once(once, [] {
      const std::pair<const char16_t*, platform::WindowProc> classes[] = {
          {kMainClass, &Main}, {kButtonRegionClass, &Buttons}, {kStatusRegionClass, &Status},
          {kEventRegionClass, &Events}};
      for (const auto& [name, proc] : classes) {
        platform::WindowClass c;
        c.name = name;
        c.proc = proc;
        c.style = platform::kClassDoubleClicks;
        c.background = platform::stockBrush(platform::StockObject::WhiteBrush);
        platform::registerClass(c);
      }
    });
  }
};

// ---- The tray thread -------------------------------------------------------------------------------------

TrayThread::TrayThread(TraySources sources) : sources_(std::move(sources)) {
  if (!sources_.resources) sources_.resources = platform::programResources();
  // Runs on the constructing thread, so the about text is there before the window first paints.
  // The sources must be usable by then.
  RefreshAboutText();
}

// The thread is joined before the pointer is cleared, because the window procedures look it up
// until the loop has ended.
TrayThread::~TrayThread() {
  Stop();
  if (thread_.valid()) thread_.join();
  TrayThread* self = this;
  // Clears the pointer only if it still names this object; a tray started since then keeps its
  // own.
  g_current.compare_exchange_strong(self, nullptr);
}

TrayThread* TrayThread::Current() { return g_current.load(); }

bool TrayThread::Start() {
  return thread_.start([this] { return Run(); }, platform::ThreadOptions{"tray", {}, 0});
}

// Returns false on a timeout and also as soon as the thread has ended without a window. The
// unsigned difference of the ticks stays right when the counter wraps around.
bool TrayThread::WaitReady(uint32_t timeoutMs) {
  const uint32_t start = platform::tickCount();
  while (!ready_.load() && !ended_.load()) {
    if (platform::tickCount() - start >= timeoutMs) return false;
    platform::sleepMs(5);
  }
  return ready_.load();
}

void TrayThread::Stop() {
  stopping_.store(true);
  const WindowId w = main_.load();
  if (w != kNoWindow && !ended_.load()) platform::postMessage(w, kMsgStop);
}

bool TrayThread::Ended() const { return ended_.load(); }

uint32_t TrayThread::Run() {
  g_current.store(this);
  TrayWindowProcs::RegisterClasses();
  platform::registerStandardControls();
  // Loaded before the window is created, since the create message already sets an icon from this
  // array.
  for (int i = 0; i < 10; ++i) icons_[i] = sources_.resources->icon(platform::ResourceId(kIconNames[i]));
  const WindowId w = platform::createWindow(
      {.className = kMainClass, .title = u"qzControl Runtime", .style = platform::kStyleClipChildren});
  if (w == kNoWindow) {
    ended_.store(true);
    return 1;
  }
  platform::showWindow(w, platform::kShowHide);
  platform::updateWindow(w);
  // Set after createWindow has returned, so whoever waited for it finds the child windows and the
  // first snapshot in place.
  ready_.store(true);
  // A stop that came before the window existed (Stop stores its flag before it looks for the window).
  if (stopping_.load()) platform::postMessage(w, kMsgStop);
  platform::Message m;
  uint32_t code = 0;
  for (;;) {
    bool got = false;
    try {
      got = platform::getMessage(&m);
      if (got) {
        platform::translateMessage(m);
        platform::dispatchMessage(m);
      }
    } catch (...) {
      // A fault in one message leaves the loop running.
      continue;
    }
    if (!got) {
      code = static_cast<uint32_t>(m.wParam);
      break;
    }
  }
  main_.store(kNoWindow);
  ended_.store(true);
  return code;
}

// Reads the status and times and returns true when the display must be rewritten. Unset rows count
// as 0, as does the status when the access isn't granted. While forcedRefreshes_ is above zero
// each call counts as a change, whether or not anything differs.
bool TrayThread::RefreshSnapshot() {
  VariableDatabase& db = *sources_.database;
  uint32_t status = 0;
  if (db.AcquireAccess() == 1) {
    if (Variable* v = Row(db, SystemRow::kStatus)) status = static_cast<uint32_t>(DIntVariable::GetRaw(v));
    db.ReleaseAccess();
  }
  int32_t logicMs = 0;
  int32_t scanMs = 0;
  {
    // The scan writes the times under the value lock.
    VariableLockGuard lock;
    if (Variable* logic = Row(db, SystemRow::kLogicTime)) logicMs = DIntVariable::GetRaw(logic);
    if (Variable* scan = Row(db, SystemRow::kScanTime)) scanMs = DIntVariable::GetRaw(scan);
  }
  // The quick way out applies only while both times are 0. With a nonzero time the call goes on to
  // decode, and the second comparison decides.
  if (haveStatus_ && status == previousStatus_ && logicMs == 0 && scanMs == 0 && forcedRefreshes_ == 0) return false;
  haveStatus_ = true;
  previousStatus_ = status;
  const bool noSram = sources_.sramSize && sources_.sramSize() == 0;
  const TrayFlags flags = DecodeTrayStatus(status, noSram);
  // Writing the bits changes the status for the next call: 0x10000 is read back as 0x12020 and
  // passes the first comparison once more. The decoded flags are then the same, so past the forced
  // refreshes the second comparison still returns false.
  if (noSram) db.SetStatusBits(0x2020);
  if (haveSnapshot_ && flags == flags_ && logicMs == logicTime_ && scanMs == scanTime_ && forcedRefreshes_ == 0)
    return false;
  haveSnapshot_ = true;
  flags_ = flags;
  logicTime_ = logicMs;
  scanTime_ = scanMs;
  if (forcedRefreshes_ > 0) --forcedRefreshes_;
  ++changedRefreshes_;
  return true;
}

void TrayThread::SetStatusLines() {
  const std::array<std::u16string, 4> lines = TrayStatusLines(flags_, logicTime_, scanTime_);
  for (int i = 0; i < 4; ++i) {
    if (statusLines_[i] != kNoWindow) platform::setWindowText(statusLines_[i], lines[i]);
  }
  {
    // The lock is released before WriteDump, which takes the same mutex through GetDump and would
    // otherwise wait for itself.
    std::lock_guard<std::mutex> hold(mutex_);
    dump_.lines = lines;
  }
  WriteDump();
}

void TrayThread::SetNotifyIcon() {
  const int index = IconIndex(flags_);
  const std::u16string name = kIconNames[index];
  // Several refreshes in a row often give the same icon, so the notification area and the dump are
  // touched only when the name differs.
  if (name == shownIcon_) return;
  platform::NotifyIconData data;
  data.window = main_.load();
  data.id = kTrayIconId;
  data.flags = platform::kNotifyIconIcon;
  data.callbackMessage = kTrayMsgNotify;
  data.icon = icons_[index];
  platform::notifyIcon(platform::NotifyAction::kModify, data);
  shownIcon_ = name;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    dump_.icon = name;
  }
  WriteDump();
}

// Compares each driver's text with the one seen last and writes a warning to the event log when it
// changed. At most nine drivers are looked at, numbered from 1, and rows that aren't strings are
// passed over.
void TrayThread::ReportDriverTexts() {
  driverCount_ = sources_.driverCount ? sources_.driverCount() : 0;
  VariableDatabase& db = *sources_.database;
  for (int32_t n = 1; n <= driverCount_ && n <= 9; ++n) {
    Variable* v = Row(db, SystemRow::kIOStatusText0 - n);
    if (v == nullptr || v->GetType() != VarType::kString) continue;
    std::u16string text;
    {
      VariableLockGuard lock;
      auto* s = static_cast<StringVariable*>(v);
      text.assign(s->Data(), s->Length());
    }
    // Cut before the comparison, so a change beyond the first 128 characters isn't seen as a new
    // text.
    if (text.size() > 128) text.resize(128);
    if (text == driverTexts_[n]) continue;
    // Remembered before the test for empty, so a text that comes back after being cleared is
    // reported again.
    driverTexts_[n] = text;
    if (text.empty()) continue;
    const std::u16string entry = u"Driver " + Number(n) + u": " + text;
    const char16_t* strings[1] = {entry.c_str()};
    sources_.eventLog->ReportEvent(EventLog::kTypeWarning, EventLog::kCategoryIoDriver, EventLog::kEventDriver,
                                   nullptr, 1, 0, strings, nullptr);
  }
}

void TrayThread::RefreshEventText() {
  if (eventText_ == kNoWindow) return;
  std::u16string buffer(EventLog::kLogTextSize, u'\0');
  sources_.eventLog->CopyText(buffer.data(), EventLog::kLogTextSize);
  // Cuts the buffer at the first zero character, so the unused rest doesn't go into the edit
  // field.
  buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
  platform::setWindowText(eventText_, buffer);
}

void TrayThread::ExitConfirmation() {
  const WindowId w = main_.load();
  const int answer = platform::messageBox(
      w, u"Are you sure you want to terminate qzControl Runtime?", u"Confirm Exit",
      platform::kMessageBoxYesNo | platform::kMessageBoxIconExclamation | platform::kMessageBoxDefButton2);
  if (answer == platform::kIdYes) platform::destroyWindow(w);
}

// Sets the command bits one after another with waits between them: 0x01, then 0x04 after 500 ms,
// then 0x02 after another 1000 ms. It runs in the window procedure, so the tray handles no other
// message for about a second and a half.
void TrayThread::RestartController() {
  VariableDatabase& db = *sources_.database;
  Variable* command = Row(db, SystemRow::kCommand);
  if (command == nullptr || command->GetType() != VarType::kDInt) return;
  const auto orBits = [&](int32_t bits) {
    // Held only for one read and write, never across a wait, so others can use the values in
    // between.
    VariableLockGuard lock;
    auto* v = static_cast<DIntVariable*>(command);
    v->SetValue(v->GetValue() | bits);
  };
  const auto wait = [&](uint32_t ms) {
    if (sources_.sleep) {
      sources_.sleep(ms);
    } else {
      platform::sleepMs(ms);
    }
  };
  orBits(0x01);
  wait(500);
  orBits(0x04);
  wait(1000);
  orBits(0x02);
}

// Runs while the window is being destroyed. The quit message ends the loop in Run with code 0, and
// main_ is still set here because Run clears it only after the loop.
void TrayThread::Destroyed() {
  // Command 7 is sent only for a confirmed exit. After Stop the flag is set and the controller is
  // left as it is.
  if (!stopping_.load() && sources_.postCommandAndWait) sources_.postCommandAndWait(7, 0);
  platform::postQuitMessage(0);
  platform::NotifyIconData data;
  data.window = main_.load();
  data.id = kTrayIconId;
  platform::notifyIcon(platform::NotifyAction::kDelete, data);
  platform::killTimer(main_.load(), kTimerId);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    dump_.icon.clear();
  }
}

// Asks the sources before taking the mutex, so a slow read of the run file or the addresses
// doesn't block AboutText and GetDump.
void TrayThread::RefreshAboutText() {
  std::u16string target = sources_.targetName ? sources_.targetName() : std::u16string();
  const std::vector<uint32_t> addresses = sources_.addresses ? sources_.addresses() : std::vector<uint32_t>{};
  std::u16string text = TrayAboutText(target, addresses);
  lastTarget_ = std::move(target);
  std::lock_guard<std::mutex> hold(mutex_);
  about_ = text;
  dump_.about = std::move(text);
}

// The new text is stored at once, while the repaint and the dump file are left to the tray thread
// through a posted message. Without a window nothing is posted and the text waits for the first
// paint.
void TrayThread::RedrawAboutText() {
  RefreshAboutText();
  const WindowId w = main_.load();
  if (w != kNoWindow) platform::postMessage(w, kMsgRedrawAbout);
}

std::u16string TrayThread::AboutText() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return about_;
}

TrayThread::Dump TrayThread::GetDump() const {
  const WindowId w = main_.load();
  std::lock_guard<std::mutex> hold(mutex_);
  Dump d = dump_;
  // Asked of the window at each call instead of being kept in dump_, so it can't lag behind a show
  // or hide.
  d.shown = w != kNoWindow && platform::isWindowVisible(w);
  return d;
}

// Writes seven lines: the icon, the four status lines, the about text and "shown" or "hidden".
// Without QZ_TRAY_DUMP nothing is written.
void TrayThread::WriteDump() {
  const char* file = std::getenv("QZ_TRAY_DUMP");
  if (file == nullptr || *file == '\0') return;
  const Dump d = GetDump();
  std::string text = platform::toUtf8(d.icon) + "\n";
  for (const std::u16string& line : d.lines) text += platform::toUtf8(line) + "\n";
  std::string about = platform::toUtf8(d.about);
  for (char& c : about) {
    if (c == '\n') c = '|';
  }
  text += about + "\n" + (d.shown ? "shown" : "hidden") + "\n";
  // Written beside the target and then renamed over it, so a reader sees the old or the new dump
  // but not half of one. The inner block closes the stream before the rename.
  const std::string temporary = std::string(file) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
  }
  std::rename(temporary.c_str(), file);
}

}  // namespace control
