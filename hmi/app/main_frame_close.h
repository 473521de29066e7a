// Starting and stopping the HMI's run-time work, and the close of the HMI.
//
// The run-time work (I/O, the tick and scan, data logging) is started at the end of the start-up and
// stopped by the close. The close never blocks the GUI thread on a worker: a step that cannot finish
// yet (the local-address monitor, the script-host workers, the drivers) returns, and the close request
// is posted again to the main window (WMR_SHUTDOWN with close permitted, since the permission was
// checked already) so that it is retried from the message loop; the steps already done are not done
// twice. Past the point of no return the main window is destroyed and the message loop ends with
// kCloseExitCode.
//
// Close requests: WMR_SHUTDOWN (wParam ask-on-close, lParam non-zero: permitted without the exit
// right), the close message, command 95, command 32774, WMR_STARTPANELS with wParam 0 (each with
// wParam kCloseWithoutConfirmation to skip the confirmation) and command 32775 (posts WMR_SHUTDOWN
// 0, 0). All are ignored until the start-up finished.
//
// Requests from other processes: another program of the panel may ask the HMI to close (the close
// message, WMR_SHUTDOWN), but it cannot grant what only the HMI itself may: from another process
// wParam kCloseWithoutConfirmation does not skip the operator's confirmation (inside the HMI it is
// sent by a script-host worker after the operator answered its question), and a WMR_SHUTDOWN lParam
// does not waive the current user's exit right. Both are then handled as a plain close request.
//
// A recipe save announced with WMR_BEGINRECIPESAVE that never arrives is waited for at most
// kRecipeSaveWaitLimit passes of 50 ms; then the count is cleared and the stop goes on.
//
// What the close needs of modules not built here comes through ICloseServices (main window services);
// the base answers as a panel without user list, address monitor, script host, panel network and
// collector.
#pragma once

#include <cstdint>

#include "platform/framework/framework.h"

namespace hmi {

class CMainFrame;

// Texts.
inline constexpr uint32_t kTextScanInProgress = 11012;       // the close waits for the scan
inline constexpr uint32_t kTextConfirmClose = 11022;         // OK / Cancel
inline constexpr uint32_t kTextConfirmCloseCaption = 11023;
inline constexpr uint32_t kTextRunTimeStopped = 11409;       // event
inline constexpr uint32_t kTextPanelNetworkNotStopped = 20127;
inline constexpr uint32_t kTextRecipeSaveAbandoned = 11660;  // system error: announced saves not received

inline constexpr std::u16string_view kStopRuntimeEventName = u"StopRuntimeSNMPEvent";
// The access level the close runs with.
inline constexpr int32_t kCloseAccessLevel = 999;
// Milliseconds of the close's short waits.
inline constexpr uint32_t kCloseWaitMs = 50;
// Reports of script-host workers that did not stop, over the life of the process, after which they
// are no longer waited for.
inline constexpr int32_t kScriptWorkerWaitLimit = 100;
// Passes of kCloseWaitMs that the stop waits for announced recipe saves (5 s).
inline constexpr int32_t kRecipeSaveWaitLimit = 100;

class ICloseServices {
 public:
  virtual ~ICloseServices() = default;
  // The current user's exit right (the user list's, which App.txt's security switch grants).
  virtual bool CanCurrentUserExit() const;
  // True while the driver host reads new values.
  virtual bool IsScanInProgress() const { return false; }
  // The current access level of the user list.
  virtual void SetCurrentAccessLevel(int32_t level);
  // Tells the local-address monitor to stop; AddressMonitorStopped() true once it has (or when there
  // is none). DeleteAddressMonitor() deletes the monitor.
  virtual void StopAddressMonitor() {}
  virtual bool AddressMonitorStopped() const { return true; }
  virtual void DeleteAddressMonitor() {}
  // Sets the stop request of each script-host client and signals its wake-up event; true from
  // ScriptHostWorkersStopped() once every existing client's worker has stopped.
  virtual void RequestScriptHostStop() {}
  virtual bool ScriptHostWorkersStopped() const { return true; }
  // False when the panel network did not stop.
  virtual bool CheckPanelNetworkStopped() { return true; }
  virtual void StopCollector() {}
  // Updates "#LogicRunning".
  virtual void SetLogicRunning(bool running) {}
  // The close's short waits (the clock in force).
  virtual void Sleep(uint32_t ms);
};

ICloseServices& DefaultCloseServices();

// Process-wide count of script-worker reports (never reset in a run; tests reset it).
int32_t ScriptWorkerWaitCount();
void ResetScriptWorkerWaitCount();

class CloseModule {
 public:
  // The close requests' handlers (after the start-up's own).
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map);

  // Stops the run-time work when it runs, else starts it. 0: a stop step is not finished yet (the
  // caller tries again later); 1 otherwise.
  int32_t ToggleRunning(CMainFrame& frame);
  // The close procedure.
  void OnCloseRequest(CMainFrame& frame);
  // Close permission: the scan, the exit right, the confirmation.
  bool MayClose(CMainFrame& frame);

  bool IsRecipeSavePending(const CMainFrame& frame) const;
  // Takes one queued WMR_SAVERECIPE off the window's queue and handles it at once.
  void ProcessPendingRecipeSave(CMainFrame& frame);

  // ---- State (GUI thread only).
  uint8_t closeInProgress = 0;
  int32_t closing = 0;
  uint8_t stoppedByClose = 0;
  uint8_t firstStopPending = 0;
  uint8_t secondStopPending = 0;

 private:
  bool WaitForScriptWorkers(CMainFrame& frame);
  void StopTick(CMainFrame& frame);
  void RetryClose(CMainFrame& frame);
  void DrainRecipeSaves(CMainFrame& frame);
};

}  // namespace hmi
