/*
 * Handles requests to close the HMI and starts and stops its run-time work. The registered
 * handlers turn each close request into flags on the frame and pass it to OnCloseRequest, which
 * checks permission, stops the run-time work through ToggleRunning and then destroys the window. A
 * stop step that is not finished makes the pass return after RetryClose has posted a new request,
 * so the close advances one message at a time. The pending flags of CloseModule carry the progress
 * from one pass to the next.
 */
#include "hmi/app/main_frame_close.h"

#include "hmi/app/main_frame.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/users/user_list.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/kernel/kernel.h"
#include "platform/thread/thread.h"
#include "platform/time/clock.h"
#include "platform/window/window.h"

namespace hmi {
namespace close_impl {

int32_t g_scriptWorkerWaits = 0;

// Services set on the frame win; with none set, the one shared default object answers.
ICloseServices& Services(CMainFrame& frame) {
  ICloseServices* services = frame.Services().close;
  return services ? *services : DefaultCloseServices();
}

}  // namespace close_impl

// The leading :: reaches the free function; without it the call would find this method and recurse
// without end.
bool ICloseServices::CanCurrentUserExit() const { return ::hmi::CanCurrentUserExit(); }

void ICloseServices::SetCurrentAccessLevel(int32_t level) { ::hmi::SetCurrentAccessLevel(level); }

// Widened to 64 bits before the multiplication: 50 ms gives 50,000,000 ns, but in 32 bits anything
// above 4294 ms would overflow.
void ICloseServices::Sleep(uint32_t ms) { platform::clock().sleepNs(uint64_t{ms} * 1000000u); }

ICloseServices& DefaultCloseServices() {
  static ICloseServices services;
  return services;
}

int32_t ScriptWorkerWaitCount() { return close_impl::g_scriptWorkerWaits; }
void ResetScriptWorkerWaitCount() { close_impl::g_scriptWorkerWaits = 0; }

// ---------------------------------------------------------------------------------------------------
// Close requests

void CloseModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  // The handlers keep this pointer and the module's own, so both must live as long as the map can
  // call them.
  CMainFrame* f = &frame;
  // A close request of the close message's kind: the wParam asks for no confirmation, which only a
  // sender inside the HMI may ask.
  auto plainClose = [this, f](WParam wParam) {
    if (!f->IsStarted()) return;
    f->closeWithoutConfirmation =
        wParam == kCloseWithoutConfirmation && !platform::messageFromOtherProcess() ? 1 : 0;
    OnCloseRequest(*f);
  };
  map.Add(WMR_SHUTDOWN, [this, f](WParam wParam, LParam lParam) -> LResult {
    if (!f->IsStarted()) return 0;
    // Another process cannot waive the exit right.
    f->closePermitted = lParam != 0 && !platform::messageFromOtherProcess() ? 1 : 0;
    f->askOnClose = static_cast<int32_t>(wParam);
    OnCloseRequest(*f);
    return 0;
  });
  map.Add(platform::kMsgClose, [plainClose](WParam wParam, LParam) -> LResult {
    plainClose(wParam);
    return 0;
  });
  map.AddCommand(kCmdClose, [plainClose](WParam wParam, LParam) -> LResult {
    plainClose(wParam);
    return 0;
  });
  map.AddCommand(kCmdCloseMenu, [plainClose](WParam wParam, LParam) -> LResult {
    plainClose(wParam);
    return 0;
  });
  map.Add(WMR_STARTPANELS, [plainClose](WParam wParam, LParam) -> LResult {
    if (wParam == 0) plainClose(wParam);
    return 0;
  });
  // Posted, so this command returns before the close begins. The zeros mean no question to the
  // operator, while the exit right is still required.
  map.AddCommand(kCmdPostShutdown, [f](WParam, LParam) -> LResult {
    if (f->IsStarted()) f->PostMessage(WMR_SHUTDOWN, 0, 0);
    return 0;
  });
}

// The order of the tests matters: a running scan refuses even a permitted close, and waiving the
// confirmation does not waive the exit right, which is tested first.
bool CloseModule::MayClose(CMainFrame& frame) {
  if (close_impl::Services(frame).IsScanInProgress()) {
    frame.MessageBoxId(kTextScanInProgress, platform::kMessageBoxOk, false);
    return false;
  }
  if (frame.closePermitted == 0 && !close_impl::Services(frame).CanCurrentUserExit()) return false;
  if (frame.closeWithoutConfirmation != 0) return true;
  // Set while the confirmation may be open and cleared again for either answer. The box comes last
  // in the condition, so it appears only when none of the earlier terms already accepts the close.
  frame.modal = 1;
  const bool accepted =
      frame.closePermitted != 0 || CAppSettings::IsSecurityDisabled() != 0 || frame.askOnClose == 0 ||
      frame.MessageBoxIds(kTextConfirmClose, kTextConfirmCloseCaption,
                          platform::kMessageBoxOkCancel | platform::kMessageBoxIconExclamation, false) == platform::kIdOk;
  frame.modal = 0;
  return accepted;
}

// The posted request carries ask 0 and permitted 1, so the retry passes MayClose without a second
// question unless a scan is running. closeInProgress must be back to 0 by then, or OnCloseRequest
// would ignore the retry.
void CloseModule::RetryClose(CMainFrame& frame) {
  frame.PostMessage(WMR_SHUTDOWN, 0, 1);
  closeInProgress = 0;
}

void CloseModule::OnCloseRequest(CMainFrame& frame) {
  if (!frame.IsStarted()) return;
  frame.CloseScriptDebugger();
  if (closeInProgress != 0 || closing != 0) return;
  if (!MayClose(frame)) return;
  closeInProgress = 1;
  ICloseServices& services = close_impl::Services(frame);

  // A retry runs this block from its top, so the monitors are asked to stop on each pass; only
  // ToggleRunning remembers which of its steps are done.
  if (stoppedByClose == 0) {
    services.StopAddressMonitor();
    frame.m_requestServer.StopMonitor();
    services.Sleep(kCloseWaitMs);
    if (!services.AddressMonitorStopped() || !frame.m_requestServer.MonitorStopped()) {
      RetryClose(frame);
      return;
    }
    // Flushed before ToggleRunning, whose last step stops the I/O.
    if (frame.running != 0) frame.m_devices.devices->FlushPendingDeviceWrites();
    services.SetCurrentAccessLevel(kCloseAccessLevel);
    frame.CloseAllPanels();
    if (frame.running != 0) {
      if (ToggleRunning(frame) == 0) {
        RetryClose(frame);
        return;
      }
      frame.Alarms().LogEvent(CStringTable::Get(kTextRunTimeStopped), kRunTimeEventLevel);
    }
    stoppedByClose = 1;
  }

  // The point of no return.
  closing = 1;
  frame.Trace("closing");
  platform::setCurrentThreadPriority(platform::ThreadPriority::normal(platform::NormalPriority::kHighest));
  frame.m_dataLog.discoveryAnnouncer.reset();
  services.DeleteAddressMonitor();
  frame.m_requestServer.DeleteMonitor();
  platform::Event stopped = platform::Event::create(kStopRuntimeEventName, false, false);
  if (stopped.valid()) stopped.set();
  services.StopCollector();
  frame.m_collector.Stop();
  frame.DestroyWindow();  // the main window object goes with its window
  // Touches neither the frame nor this module, since the window is already destroyed.
  platform::postQuitMessage(kCloseExitCode);
}

// ---------------------------------------------------------------------------------------------------
// Starting and stopping the run-time work

bool CloseModule::IsRecipeSavePending(const CMainFrame& frame) const { return frame.m_scripts.pendingRecipeSaves != 0; }

// Handles at most one save and leaves other queued messages where they are.
void CloseModule::ProcessPendingRecipeSave(CMainFrame& frame) {
  platform::Message message;
  if (platform::peekMessage(&message, frame.GetSafeHwnd(), WMR_SAVERECIPE, WMR_SAVERECIPE, platform::kPeekRemove)) {
    frame.SendMessage(message.message, message.wParam, message.lParam);
  }
}

// Sleeps only while saves are still outstanding: three queued saves need two waits, and one that
// never arrives costs 100 waits of 50 ms before the count is cleared.
void CloseModule::DrainRecipeSaves(CMainFrame& frame) {
  ICloseServices& services = close_impl::Services(frame);
  for (int32_t pass = 0; IsRecipeSavePending(frame); ++pass) {
    if (pass >= kRecipeSaveWaitLimit) {
      // Announced but never sent: the stop does not wait for it any longer.
      frame.Alarms().LogSystemError(CStringTable::Get(kTextRecipeSaveAbandoned), frame.m_scripts.pendingRecipeSaves,
                                    kRunTimeEventLevel);
      frame.m_scripts.pendingRecipeSaves = 0;
      return;
    }
    ProcessPendingRecipeSave(frame);
    if (!IsRecipeSavePending(frame)) return;
    services.Sleep(kCloseWaitMs);
  }
}

// True means that the stop may go on, not that the workers have ended: once 100 failed waits have
// been counted in this process, it returns true regardless.
bool CloseModule::WaitForScriptWorkers(CMainFrame& frame) {
  ICloseServices& services = close_impl::Services(frame);
  IScriptServices& scripts = *frame.m_scripts.scripts;
  services.RequestScriptHostStop();
  scripts.RequestScriptHostStop();
  services.Sleep(kCloseWaitMs);
  const bool stopped = services.ScriptHostWorkersStopped() && scripts.ScriptHostWorkersStopped();
  if (!stopped && close_impl::g_scriptWorkerWaits < kScriptWorkerWaitLimit) {
    ++close_impl::g_scriptWorkerWaits;
    return false;
  }
  return true;
}

// The tick ends first so that it does not refill the queue being emptied. Scan and timer messages
// left there would otherwise be dispatched after the stop.
void CloseModule::StopTick(CMainFrame& frame) {
  StopTicking();
  platform::Message message;
  const platform::WindowId window = frame.GetSafeHwnd();
  const uint32_t flags = platform::kPeekRemove | platform::kPeekNoYield;
  while (platform::peekMessage(&message, window, WMR_SCAN, WMR_SCAN, flags)) {
  }
  while (platform::peekMessage(&message, window, platform::kMsgTimer, platform::kMsgTimer, flags)) {
  }
  if (frame.IsWindow()) frame.SendMessage(platform::kMsgCommand, kCmdPauseTick, 0);
  if (frame.changeQueue) frame.changeQueue->Clear();
}

// firstStopPending means scripts and recipe saves are done and the workers are awaited;
// secondStopPending means only the I/O is left. If the workers need three retries and the drivers
// two, the scripts are still stopped once and StopIO is called three times.
int32_t CloseModule::ToggleRunning(CMainFrame& frame) {
  ICloseServices& services = close_impl::Services(frame);
  if (frame.running != 0) {
    if (secondStopPending == 0) {
      if (firstStopPending == 0) {
        frame.StopAllScripts();
        DrainRecipeSaves(frame);
      }
      if (!WaitForScriptWorkers(frame)) {
        firstStopPending = 1;
        return 0;
      }
      firstStopPending = 0;
      StopTick(frame);
      const bool networkStopped = frame.m_panelNetwork.StopPanelNetwork(frame);
      // A panel network that did not stop is only reported; the stop continues.
      if (!services.CheckPanelNetworkStopped() || !networkStopped) {
        frame.BringToTop();
        frame.MessageBoxId(kTextPanelNetworkNotStopped, platform::kMessageBoxOk, false);
      }
      // The argument is true for the stop and false for the start.
      frame.m_dataLog.dataLog->SwitchDataLogging(true);
    }
    // running stays non-zero until the I/O has stopped, so the next call enters this branch again
    // instead of starting the work.
    if (!frame.StopIO()) {
      secondStopPending = 1;
      return 0;
    }
    secondStopPending = 0;
    frame.running = 0;
    frame.m_systemTags.SetLogicRunning(false);
    services.SetLogicRunning(false);
    return 1;
  }
  // A failed start leaves running at 0 and still returns 1, because no step is pending; callers
  // must read running to learn the outcome.
  if (frame.StartScanning()) {
    ClearTickPending();
    frame.m_dataLog.dataLog->SwitchDataLogging(false);
    frame.running = 1;
  }
  frame.m_systemTags.SetLogicRunning(frame.running != 0);
  services.SetLogicRunning(frame.running != 0);
  return 1;
}

}  // namespace hmi
