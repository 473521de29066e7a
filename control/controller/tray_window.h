// The tray window of the control runtime: an icon in the panel's notification area that shows whether
// the controller runs, is paused or stopped and whether it has a fault, and a window (opened by a double
// tap on the icon) with the program's name, version and addresses, four status lines (controller state,
// I/O status, logic and scan times, forces) and the event log, with a "Close" button that hides it.
// Closing the window, after a confirmation, shuts the controller down (service command 7).
//
// The window runs on the tray thread (TrayThread), which owns its message loop. Every 500 ms it reads
// #Status (with the database's access held), #LogicTime and #ScanTime (under the value lock), refreshes the lines and the icon
// when they changed (and at each of the first ten refreshes), writes an event for every driver status
// text (#IOStatusText[1..9], for the drivers the driver manager has now) that changed to a non-empty
// text, and shows the event log when it has a new entry.
//
// What it reads of the runtime comes through TraySources, so that tests script it. Without a display the
// window is as real as with one (the panel's headless screen); Dump() tells what it shows, and with the
// environment variable QZ_TRAY_DUMP naming a file, each change of what it shows is written there (the
// icon's name, the four status lines and the about text, one per line, then "shown" or "hidden").
//
// The program's screen, on which the tray lives, is headless unless the setting QZ_TRAY_SHOWN asks for it
// (TrayScreenOptions): on a host with a display the operator then sees only the HMI's panel, and the tray
// answers its icon, its window, qzwin and the dump all the same. With QZ_TRAY_SHOWN set (any value but "0")
// and a display, the screen is shown in a host window titled "qzControl".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/resource/resource.h"
#include "platform/thread/thread.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"

namespace control {

class ControlApp;
class EventLog;
class VariableDatabase;

// Messages of the main window beyond the system's.
inline constexpr uint32_t kTrayMsgMemoryLow = 1023;
inline constexpr uint32_t kTrayMsgNotify = 1124;
// Commands of the button region.
inline constexpr int kTrayCommandHide = 100;
inline constexpr int kTrayCommandExit = 101;
inline constexpr int kTrayCommandRestart = 102;

// The flags that the tray decodes from #Status.
struct TrayFlags {
  bool majorFault = false;
  bool minorFault = false;
  bool ioFault = false;
  bool loadError = false;
  bool scanOverrun = false;
  bool paused = false;
  bool running = false;
  bool ioEnabled = false;
  bool memoryFault = false;
  bool forcesEnabled = false;
  bool operator==(const TrayFlags&) const = default;
};
// `noSram`: the panel reports no battery-backed SRAM (a memory fault).
TrayFlags DecodeTrayStatus(uint32_t status, bool noSram);
// "SYSTRAY_ICON_RUNNING", "SYSTRAY_ICON_PAUSED_FAULT", ...
const char16_t* TrayIconName(const TrayFlags& flags);
std::array<std::u16string, 4> TrayStatusLines(const TrayFlags& flags, int32_t logicMs, int32_t scanMs);
// The about text of a target name and the panel's addresses (network order).
std::u16string TrayAboutText(std::u16string_view target, const std::vector<uint32_t>& addresses);

// The screen options of the program for the value of QZ_TRAY_SHOWN (null: not set).
platform::ScreenOptions TrayScreenOptions(const char* shownSetting);

struct TraySources {
  VariableDatabase* database = nullptr;  // required
  EventLog* eventLog = nullptr;          // required
  std::function<int32_t()> driverCount;  // the driver manager's count now
  std::function<uint32_t()> sramSize;    // bytes of battery-backed SRAM
  std::function<std::u16string()> targetName;
  std::function<std::vector<uint32_t>()> addresses;
  // The controller's PostCommandAndWait.
  std::function<int32_t(int32_t command, int32_t argument)> postCommandAndWait;
  std::function<void(uint32_t ms)> sleep;  // the waits of the restart command; empty: the clock's
  // Where the icons come from; null: the program's own resource file.
  platform::ResourceModulePtr resources;
};
// The sources of the application: its database, log, driver manager, the panel's SRAM and addresses,
// the loaded run file's target name and its controller.
TraySources TraySourcesFor(ControlApp& app);

class TrayThread {
 public:
  struct Dump {
    std::u16string icon;  // empty before the icon is shown
    std::array<std::u16string, 4> lines;
    std::u16string about;
    bool shown = false;
  };

  explicit TrayThread(TraySources sources);
  // Ends the window (without the shut-down command) when it still runs, and waits for the thread.
  ~TrayThread();
  TrayThread(const TrayThread&) = delete;
  TrayThread& operator=(const TrayThread&) = delete;

  // Starts the tray thread, which creates the window and runs its loop until the window is destroyed.
  bool Start();
  // True once the window exists (until its loop ended).
  bool WaitReady(uint32_t timeoutMs);
  // Ends the loop from any thread without shutting the controller down (the program ends).
  void Stop();
  // True when the thread's loop has ended (the window was closed or stopped).
  bool Ended() const;

  // The thread's body: creates the window, runs the loop, returns the quit code.
  uint32_t Run();

  // Rebuilds the about text.
  void RefreshAboutText();
  // Rebuilds it and repaints the window's text area; any thread (the address monitor's).
  void RedrawAboutText();
  std::u16string AboutText() const;

  platform::WindowId MainWindow() const { return main_.load(); }
  Dump GetDump() const;
  // Snapshot refreshes that reported a change.
  uint32_t ChangedRefreshes() const { return changedRefreshes_.load(); }

  // The window's procedures reach the one tray through this.
  static TrayThread* Current();

 private:
  friend struct TrayWindowProcs;

  bool RefreshSnapshot();
  void SetStatusLines();
  void SetNotifyIcon();
  void ReportDriverTexts();
  void RefreshEventText();
  void ExitConfirmation();
  void RestartController();
  void Destroyed();
  void WriteDump();

  TraySources sources_;
  platform::Thread thread_;
  std::atomic<platform::WindowId> main_{platform::kNoWindow};
  std::atomic<bool> ready_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<uint32_t> changedRefreshes_{0};

  // Tray-thread state.
  int width_ = 0;
  int height_ = 0;
  platform::WindowId buttonRegion_ = platform::kNoWindow;
  platform::WindowId statusRegion_ = platform::kNoWindow;
  platform::WindowId eventRegion_ = platform::kNoWindow;
  platform::WindowId eventText_ = platform::kNoWindow;
  std::array<platform::WindowId, 4> statusLines_{};
  std::array<platform::IconPtr, 10> icons_;
  std::u16string shownIcon_;
  int32_t driverCount_ = 0;
  std::array<std::u16string, 10> driverTexts_;
  bool haveStatus_ = false;
  uint32_t previousStatus_ = 0;
  bool haveSnapshot_ = false;
  TrayFlags flags_;
  int32_t logicTime_ = 0;
  int32_t scanTime_ = 0;
  int forcedRefreshes_ = 10;
  std::u16string lastTarget_;

  mutable std::mutex mutex_;  // what other threads read: the about text and the dump
  std::u16string about_;
  Dump dump_;
};

}  // namespace control
