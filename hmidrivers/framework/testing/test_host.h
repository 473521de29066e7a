// A thin stand-in for the HMI's driver host: it owns the device and point records and the buffers of the
// update call, makes the driver objects the way the driver's initialisation does (cache, I/O object on the
// current SimDevice, test scheduler, driver object), builds them, and calls the update the way the host's
// window thread does, keeping what each point last received.
//
// With a simulated clock installed, Pump() moves time in steps while the driver's update thread idles on
// it: before each step it waits (real time, with a limit) until the thread sleeps on the clock, so every
// step starts from a quiet driver.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hmidrivers/framework/driver.h"
#include "hmidrivers/framework/driver_records.h"
#include "hmidrivers/framework/testing/host_tables.h"
#include "platform/time/sim_clock.h"

namespace hmidrv::testing {

// What the host knows of one point.
struct HostPointState {
  bool seen = false;      // any record arrived
  bool bad = false;       // the last record reported it bad
  double number = 0.0;    // the last value
  std::u16string text;
  int values = 0;         // good records received
  int badReports = 0;     // bad records received
};

class TestHost {
 public:
  TestHost(std::vector<TestDeviceSpec> devices, std::vector<TestPointSpec> points, int32_t capacity = 64,
           int32_t poolChars = 4096);
  // Shuts the driver down (pumping the clock when one is simulated) and restores the module state.
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // The set-up sequence: caller, factory hooks, objects, TDriver::Initialize, TDriver::Build. True when
  // every step succeeded. `threads` false makes the first update call fall back to updating inside calls.
  bool Start(int32_t callerFlag = 0, const char16_t* parameters = u"", bool threads = true);

  // One update call of the host with the clock's tick; applies the records. Answers the count.
  int32_t Call();
  // Update calls until `done` holds, each after a pump step of `stepMs`; false after `maxCalls`.
  bool CallUntil(const std::function<bool()>& done, uint32_t stepMs = 100, int maxCalls = 500);

  // Simulated clock: advances `ms` in steps of `stepMs`, each once the update thread sleeps, and returns
  // once it sleeps again (so the host's next call meets a quiet driver).
  void Pump(uint32_t ms, uint32_t stepMs = 100);
  // Waits (real time) until the update thread sleeps on the simulated clock.
  bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  // Stops the update thread (pumping the clock) and shuts the driver down. Answers TDriver::Shutdown.
  int Shutdown();

  HostPointState Point(int32_t pointId) const;
  // Total bad records received for all points.
  int TotalBadReports() const;
  TDriver* Driver() const { return module().driver; }
  platform::SimClock* Sim() const { return sim_; }
  void SetSim(platform::SimClock* sim) { sim_ = sim; }
  int32_t LastCount() const { return lastCount_; }
  const std::vector<int32_t>& TextIndexes() const { return textIndexes_; }
  void SetCapacity(int32_t capacity) { capacity_ = capacity; }

 private:
  void Apply(int32_t count);

  HostTables tables_;
  int32_t capacity_;
  std::vector<DriverValueRecord> records_;
  std::vector<int32_t> textIndexes_;
  std::vector<char16_t> pool_;
  std::map<int32_t, HostPointState> state_;
  platform::SimClock* sim_ = nullptr;
  int32_t lastCount_ = 0;
  bool shutDown_ = false;
};

}  // namespace hmidrv::testing
