// The hot-standby link: two controllers as a primary and a secondary.
//
// The primary sends a 260-byte UDP heartbeat to the secondary every 180 ms on port 12399, "Running" while
// its logic runs and "Idle   " for about a second when it stops. The secondary watches those heartbeats and,
// as an IPC client of the primary's command server, the primary's #Status every 600 ms. When the heartbeats
// stop after it had heard them, or #Status shows a major fault (or a minor one, when so configured), the
// secondary takes over: it pulses the control lines of its switch-over serial port (RTS on and DTR off for
// 20 ms; between take-overs the line rests with RTS off and DTR on), starts its own logic through #Command
// when it does not run, and reports itself the active controller.
//
// Each controller publishes the link's state in its own #StandbyStatus, #StandbyActive, #StandbySetup and
// #StandbyPrimary, written as an IPC client of its own command server (the local channel).
//
// Threads: the heartbeat thread (both roles) and the monitor thread (secondary only). They stop
// cooperatively: every sleep watches its stop flag, every socket wait is non-blocking, the IPC calls on the
// local connection end within 400 ms and those to the partner within 1500 ms, below the stop limits
// (600 ms for the heartbeat thread, 2000 ms for the monitor thread). A thread that still has not ended at
// its limit is let go to end by itself (it keeps the state it uses) and the link is broken: it reports
// 831 and starts no thread again until the threads it let go have ended. Flags, status codes and the run
// state are atomics; the take-over and every use of the local IPC connection hold one mutex, so the line
// is never pulsed twice at once, and the status is worked out and written under it too.
//
// A secondary that took over reports it from then on, until the next program load restarts the link:
// #StandbyActive 1 (also when it connects to its own controller again) and #StandbyStatus 850 (unless a
// load published a configuration fault), whatever the threads were doing when the primary went. The
// logic's start leaves the link's variables as they are (Controller::KeepRuntimeIndicators).
//
// What the pair does not do: it switches the I/O, not the state. No program data travels over the link,
// so the secondary's logic starts from its own values; there is no arbitration, so a primary that comes
// back (after a stall of about 0.7 s or more, or a restart) is active beside the secondary.
//
// Heartbeats count only when they come from the partner's address (its dotted address or the first
// address its name resolves to), on both roles: another host cannot pause a secondary or stand in for a
// dead primary.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread/thread.h"

namespace control {

class EventLog;

struct StandbyCore;

class StandbyLink {
 public:
  // Status codes (#StandbyStatus; the text of code c is error text 2000 + c).
  static constexpr int32_t kThreadFailed = 831;
  static constexpr int32_t kAttaching = 834;
  static constexpr int32_t kNoHeartbeatToAttach = 836;
  static constexpr int32_t kPrimaryNotRunning = 837;
  static constexpr int32_t kNoUdp = 840;
  static constexpr int32_t kNoHeartbeat = 842;
  static constexpr int32_t kNoSwitchPort = 845;
  static constexpr int32_t kEmptyPartnerName = 847;
  static constexpr int32_t kPartnerUnknown = 848;
  static constexpr int32_t kTakenOver = 850;
  static constexpr int32_t kAttachFailedBase = 800;

  static constexpr uint16_t kPort = 12399;
  static constexpr uint32_t kIntervalMs = 600;
  static constexpr uint32_t kSendPeriodMs = 200;
  static constexpr uint32_t kHeartbeatStopLimitMs = 600;
  static constexpr uint32_t kMonitorStopLimitMs = 2000;
  static constexpr size_t kDatagramSize = 260;
  static constexpr size_t kNameCapacity = 30;  // UTF-16 units with the terminating zero

  // Partner #Status bits.
  static constexpr uint32_t kMajorFault = 0x100;
  static constexpr uint32_t kMinorFault = 0x200;
  static constexpr uint32_t kRunningBit = 0x10000;
  static constexpr uint32_t kStoppingBit = 0x100000;

  // The settings of the hot-standby section as the link holds them.
  struct Settings {
    uint16_t linkMode = 0;  // 0 none, 1 primary, 2 secondary
    uint16_t switchPort = 0;
    uint16_t switchOnMinor = 0;
    char16_t partnerName[kNameCapacity] = {};
  };

  explicit StandbyLink(EventLog* log = nullptr);
  ~StandbyLink();
  StandbyLink(const StandbyLink&) = delete;
  StandbyLink& operator=(const StandbyLink&) = delete;

  // The settings (the communication host writes them from the run file).
  Settings GetSettings() const;
  void SetSettings(const Settings& settings);

  // Starts the monitor thread (secondary), then the heartbeat thread: 0 or the first failure (831).
  int32_t Start();
  // Stop, clears switched and partner failed, Start.
  int32_t Restart();
  // Stops both threads (each within its limit) and closes the serial port.
  void Stop();
  // The primary's logic runs: heartbeats say "Running".
  void MarkRunning();
  // The primary's logic stops: heartbeats say "Idle   " for 1001 ms, then the link pauses.
  void MarkStopping();
  // Asks the heartbeat thread to stop without waiting.
  void RequestHeartbeatStop();

  bool HeartbeatThreadExists() const;
  int32_t ConfigurationStatus() const;
  void SetConfigurationStatus(int32_t status);
  // The status #StandbyStatus shows: the configuration status; else 850 once this secondary took over;
  // else the monitor status, else the heartbeat status.
  int32_t PublishedStatus() const;
  bool Paused() const;
  bool Switched() const;
  int32_t RunState() const;
  // True while threads that did not stop in time are still running.
  bool Broken() const;
  // Called at the start of every heartbeat pass (tests that hold the thread up). Set it while no thread
  // runs.
  void SetPassProbe(std::function<void()> probe);

  // One received datagram, for FoldHeartbeats.
  struct Datagram {
    uint32_t from = 0;  // sender address, network order
    std::vector<uint8_t> bytes;
  };
  // What one receive pass makes of the datagrams that were waiting, in their order: only those from
  // `partner` count; a valid one ("Running" or "Idle   " up to its first zero byte) goes into `text`
  // unless `text` holds "Idle   " already. 0 when a datagram of the partner came, the last one was not
  // empty and `text` holds a valid heartbeat; else 842. `text` is cleared first.
  static int32_t FoldHeartbeats(const std::vector<Datagram>& datagrams, uint32_t partner, char text[8]);
  // The heartbeat text of a datagram, or empty when it holds none.
  static std::string HeartbeatTextOf(const uint8_t* data, size_t size);

 private:
  void StopHeartbeat();
  void StopMonitor();
  // Sets the stop flag and waits up to the limit for the thread to say it ended; else lets it go.
  void StopThread(platform::Thread& thread, std::atomic<bool>& stop, const std::atomic<bool>& ended,
                  const char16_t* which, uint32_t limitMs);
  void LetGo(platform::Thread& thread, const char16_t* which, uint32_t limitMs);

  EventLog* log_;
  std::shared_ptr<StandbyCore> core_;
  platform::Thread heartbeat_;
  platform::Thread monitor_;
  // Cores whose threads were let go, kept until those threads have ended.
  std::vector<std::shared_ptr<StandbyCore>> abandoned_;
};

}  // namespace control
