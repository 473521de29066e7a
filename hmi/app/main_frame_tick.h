// The pacing of the HMI's run-time work: the tick thread, the tick handler and the scan handler of the
// main window, and the hand-over of changed tags to their dependants.
//
// The GUI thread does all run-time work in two message handlers of the main window. The tick thread
// only paces it: once per pass (100 ms) it posts WMR_TICK unless the previous tick is still unhandled,
// and WMR_SCAN when the GUI thread asked for a scan. Two flags shared by the threads (atomics, one
// setter and one clearer each) keep at most one tick and one scan message in the queue.
//
// A restarted tick thread never runs beside the old one: each thread has its own stop request, works
// only while it is the current thread, and a pass is taken under a flag that two threads never hold
// at once; an old thread that wakes up late leaves without doing anything.
//
// The tick handler runs its periodic work on tick phases (blinking objects on ticks 0, 5, 10 ...,
// alarm displays on 1, 11, 21 ..., statistics on 2, 52 ..., the retentive save on 3, 3003 ...) and
// on new calendar seconds and minutes, then drains the change queue: every tag queued since the last
// tick is handed to its dependants once, by their kind codes.
//
// What the tick and the tag writes need of modules that are not built here comes through
// IRunTimeServices (main window services); the base answers as a project without those modules. The alarm
// checks, events and the alarm history's periodic work go to the main window's alarm services.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "hmi/base/services/entry_services.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

namespace hmi {

class CMainFrame;
class CTag;
union DeviceValue;

// ---------------------------------------------------------------------------------------------------
// Texts

inline constexpr uint32_t kTextTickThreadRestarted = 10975;    // logged as an event
inline constexpr uint32_t kTextTickingAlreadyStarted = 11029;  // stop icon
inline constexpr uint32_t kTextDataLogFileNotOpened = 11094;   // stop icon
// The level the run time's events are logged with.
inline constexpr int32_t kRunTimeEventLevel = 999;

// ---------------------------------------------------------------------------------------------------
// Tick thread (process-wide)

// Milliseconds the tick thread waits between passes.
inline constexpr uint32_t kTickPeriodMs = 100;

// Paces the tick thread: one call per pass. The call returns after `periodMs` on the clock in force,
// or earlier when `stop` is set (the thread then leaves). Tests install one that they step by hand.
class ITickPacer {
 public:
  virtual ~ITickPacer() = default;
  virtual void WaitForNextPass(uint32_t periodMs, platform::Event& stop) = 0;
};
// Installs the pacer of the threads started from now on; null: the default (a wait on `stop` with
// the period as time-out). The caller keeps it alive while a thread may use it.
void SetTickPacer(ITickPacer* pacer);

// Counts of the tick thread since the last read.
struct TickStatistics {
  uint16_t passes = 0;     // passes of the thread
  uint16_t scanPosts = 0;  // scan messages it posted
  uint32_t elapsedMs = 0;  // milliseconds since the last read
};

// Starts the tick thread unless one runs: it posts WMR_TICK and `scanMessage` to `window`. With
// `resetTimeBase` the time base becomes the tick count now. Reads and discards the statistics. False
// when a tick thread runs already (or none can be made).
bool StartTicking(platform::WindowId window, uint32_t scanMessage, bool resetTimeBase);
// Asks the running tick thread to stop and lets it go; it does no further pass.
void StopTicking();
// True while a tick thread is meant to run.
bool IsTicking();
// Asks for one scan message (the next pass posts it).
void RequestScan();
// Lets the next pass post a tick message again (the end of the tick handler).
void ClearTickPending();
// The counts and milliseconds since the last read; resets the counts.
TickStatistics ReadTickStatistics();
void ReadTickStatistics(uint16_t* passes, uint16_t* scanPosts, uint32_t* elapsedMs);
// Milliseconds since the time base.
uint32_t GetTicksSinceStart();
// The flags as the GUI thread sees them now (tests and diagnostics).
bool IsScanRequested();
bool IsTickPending();
// Threads that were let go and have not ended yet (tests).
size_t RetiredTickThreads();
// ResetTickStatistics() and StopTickThread() (the program-wide registration and clean-up) are
// declared in services/program_globals.h.

// ---------------------------------------------------------------------------------------------------
// What the run-time work uses of other modules

// The report of the clock system tags' update: read once per new calendar second.
struct ClockReport {
  bool newSecond = false;  // a new calendar second began (not on the first reading)
  bool newMinute = false;
  bool newHour = false;
  bool newDay = false;
  bool tickThreadStalled = false;  // the tick thread counted no pass during an elapsed second
  bool noScanPosted = false;       // no scan message was posted during an elapsed second
  bool secondRead = false;         // a calendar second other than the last was read (the first one too)
  TickStatistics statistics;       // the counts read for this second
};

// The 8 bytes a write hands to the panel network for a point of another panel.
union NetworkValue {
  int32_t digital;
  double analog;
  const char16_t* text;
};

class IRunTimeServices : public IOperatorEntries {
 public:
  ~IRunTimeServices() override = default;

  // ---- System tags and the operator's session.
  virtual void UpdateUserLed() {}
  virtual void UpdateClockTags(const ClockReport& report) {}
  virtual void UpdateStatisticsTags() {}
  // Fills "#IPAddress"; true when it was filled.
  virtual bool SetIPAddressTag() { return false; }
  virtual void UpdatePowerStatusTags() {}
  virtual void UpdateRestartWatchdog() {}

  // ---- Alarms and events.
  virtual void RefreshAlarmDisplays() {}
  virtual void UpdateAlarmDisplays() {}
  virtual void CheckAlarmHistoryWriter() {}
  virtual void StartAlarmHistoryFile() {}

  // ---- Trends and calculated points.
  // The trend windows' hold (hmi/trends/trend_dialogs.h): set and cleared (main_frame_trends.cpp).
  virtual void SetTrendPause();
  virtual void ClearTrendPause();
  virtual void UpdateCalculatedPoint(int32_t pointId, int32_t position) {}

  // ---- Data logging.
  // Opens the data-log file of the day; false when it cannot be opened.
  virtual bool OpenDataLogFile() { return true; }
  virtual void CheckLogDeadband(CTag& tag) {}
  virtual void LogTagValue(CTag& tag, bool loggingNowOff) {}

  // ---- Panel network.
  virtual void ReadPanelNetworkValues() {}
  virtual void ForwardNetworkPoint(int32_t pointId) {}
  virtual void QueueNetworkWrite(CTag& tag, int32_t linkId) {}
  virtual void NetQueuePointWrite(CTag& tag, int32_t fieldCode, const NetworkValue& value) {}

  // ---- Retentive store.
  virtual void FlushRetentiveStore() {}
  // After a store into the tag's value or sub-field `fieldCode` (the value as stored).
  virtual void WriteRetentiveValue(CTag& tag, int32_t fieldCode, double value) {}

  // ---- Profiler counters (milliseconds).
  virtual void ResetProfiler() {}
  virtual void AccumulateServiceInterval(uint32_t ms) {}
  virtual void AccumulateGraphicsInterval(uint32_t ms) {}
  virtual void AccumulateScriptInterval(uint32_t ms) {}
  // The time a scan took to store the drivers' values (the device module's scan).
  virtual void AccumulateDriverInterval(uint32_t ms) {}

  // ---- Operator entries of run-time windows (alarm displays, hmi/base/services/entry_services.h). The
  // defaults open the panel's keypads and the group picker (main_frame_operator_entries.cpp).
  bool EnterText(platform::WindowId parent, uint32_t promptId, std::u16string& text, int32_t maxChars) override;
  bool EnterNumber(platform::WindowId parent, uint32_t promptId, double& value, double minimum,
                   double maximum) override;
  bool PickAlarmGroup(platform::WindowId parent, std::u16string& name) override;
};

// The services of a project without those modules.
IRunTimeServices& DefaultRunTimeServices();
// The services the main window serves with its own modules when none are handed in (the retentive store:
// main_frame_retentive.h; the system tags and the profiler: main_frame_system_tags.h); the other groups
// answer as DefaultRunTimeServices.
std::unique_ptr<IRunTimeServices> MakeOwnRunTimeServices(CMainFrame& frame);

// ---------------------------------------------------------------------------------------------------
// The main window's tick and scan

class TickModule {
 public:
  // The tick work of WMR_TICK; the scan work of WMR_SCAN.
  void OnTick(CMainFrame& frame);
  void OnScan(CMainFrame& frame);
  // Command 153: the next tick skips its work once.
  void OnPauseTick(CMainFrame& frame);

  // Starts the I/O, stores the start values, asks for the first scan and starts the tick thread.
  // False (message 11029) when ticking was started already.
  bool StartScanning(CMainFrame& frame);

  // The change queue: every queued tag to its dependants.
  void DrainChangeQueue(CMainFrame& frame);
  void DispatchTagChange(CMainFrame& frame, CTag& tag);
  // Puts the tag (and with `followAlias` an alias's target) into the change queue once per drain.
  void QueueTagChange(CMainFrame& frame, CTag* tag, bool followAlias);

  // The report of the clock update for this tick (reads the tick statistics on a new second).
  ClockReport ReadClock();

  // ---- State (GUI thread only).
  uint32_t tickCounter = 0;
  uint8_t ipAddressKnown = 0;
  int32_t alarmHistorySeconds = 0;  // 0 .. alarmHistoryFlushSeconds
  // Seconds between the history flushes (registry number AlarmHistoryFlushSeconds under
  // HKLM\Software\qzVantorRuntime, default 900); read on the first second and every minute, -1 before.
  int32_t alarmHistoryFlushSeconds = -1;
  uint32_t scanCounter = 0;
  uint32_t scriptStepDivisor = 2;
  bool divisorChosen = false;
  // The last calendar second seen by the clock update, once it has read one.
  int64_t lastSecond = 0;
  bool clockRead = false;

 private:
  // Alias tags already queued by their targets in this drain (a ring of aliases ends).
  std::set<const CTag*> aliasesQueued_;
};

}  // namespace hmi
