/*
 * Runs a real TDriver in a test as its host would: Start() makes the cache, I/O and scheduler
 * objects and builds the driver over the tables, Call() fetches value records, and Apply() folds
 * them into a state per point. The driver is kept in the module state, not in the host, so only
 * one host can be in use at a time. When a simulated clock is set, time moves only through Pump()
 * and Shutdown(), which work in step with the update thread's sleeps.
 */
#include "hmidrivers/framework/testing/test_host.h"

#include <cstdio>
#include <set>
#include <utility>

#include "hmidrivers/framework/point_cache.h"
#include "hmidrivers/framework/scheduler.h"
#include "hmidrivers/framework/testing/test_io.h"
#include "hmidrivers/framework/testing/test_scheduler.h"
#include "platform/time/ticks.h"

namespace hmidrv::testing {

// The text index list has one slot more than the records, so a full list still ends in -1. The
// buffers keep the size given here; a capacity set later must not exceed it.
TestHost::TestHost(std::vector<TestDeviceSpec> devices, std::vector<TestPointSpec> points, int32_t capacity,
                   int32_t poolChars)
    : tables_(std::move(devices), std::move(points)),
      capacity_(capacity),
      records_(static_cast<size_t>(capacity)),
      textIndexes_(static_cast<size_t>(capacity) + 1, -1),
      pool_(static_cast<size_t>(poolChars), u'\0') {}

TestHost::~TestHost() {
  if (!shutDown_) Shutdown();
  ResetModuleState();
}

bool TestHost::Start(int32_t callerFlag, const char16_t* parameters, bool threads) {
  ModuleState& m = module();
  SetCaller(callerFlag);
  m.packetMode = 1;
  m.driverName = "qzTest";
  DriverHooks hooks;
  hooks.createCache = &CreateTestCache;
  hooks.createIO = &CreateTestIO;
  hooks.createScheduler = &CreateTestScheduler;
  SetDriverHooks(hooks);
  TCache* cache = CreateTestCache();
  TIO* io = CreateTestIO();
  TScheduler* scheduler = CreateTestScheduler();
  // CreateTestIO() gives null when no SimDevice exists. Ownership has not passed to a driver yet,
  // so whatever was made is deleted here.
  if (cache == nullptr || io == nullptr || scheduler == nullptr) {
    delete cache;
    delete io;
    delete scheduler;
    return false;
  }
  m.driver = new TDriver(cache, scheduler, io);
  if (!m.driver->Initialize(m.packetMode, parameters)) return false;
  if (!threads) m.threadMode.store(static_cast<int32_t>(ThreadMode::kSingleThreaded));
  return m.driver->Build(tables_.deviceCount(), tables_.devices(), tables_.pointCount(), tables_.points()) != 0;
}

int32_t TestHost::Call() {
  const int32_t count = DriverUpdateCall(platform::tickCount(), records_.data(), textIndexes_.data(), capacity_,
                                         pool_.data(), static_cast<int32_t>(pool_.size()));
  lastCount_ = count;
  Apply(count);
  return count;
}

void TestHost::Apply(int32_t count) {
  std::set<int32_t> texts;
  // The list names the records that carry text: {2, -1} makes record 2 a text and the others
  // numbers.
  for (size_t i = 0; i < textIndexes_.size() && textIndexes_[i] != -1; ++i) texts.insert(textIndexes_[i]);
  for (int32_t i = 0; i < count; ++i) {
    const DriverValueRecord& record = records_[static_cast<size_t>(i)];
    if (record.pointId == kSkippedPointId) continue;
    // A negative id reports its point bad: -7 marks point 7 and leaves its last number and text as
    // they were.
    if (record.pointId < 0) {
      HostPointState& point = state_[-record.pointId];
      point.seen = true;
      point.bad = true;
      ++point.badReports;
      continue;
    }
    HostPointState& point = state_[record.pointId];
    point.seen = true;
    point.bad = false;
    ++point.values;
    if (texts.count(i) != 0) {
      point.text = record.Text() != nullptr ? std::u16string(record.Text()) : std::u16string();
    } else {
      point.number = record.Number();
    }
  }
}

bool TestHost::WaitIdle(std::chrono::milliseconds timeout) {
  if (sim_ == nullptr) return true;
  ModuleState& m = module();
  // Without a running update thread nobody would sleep on the clock, and the wait would run into
  // its timeout.
  if (m.threadMode.load() != static_cast<int32_t>(ThreadMode::kMultiThreaded) || !m.thread.valid() ||
      !m.thread.running()) {
    return true;
  }
  const bool idle = sim_->waitForSleepers(1, timeout);
  if (!idle) fprintf(stderr, "WaitIdle timed out at tick %u\n", platform::tickCount());
  return idle;
}

// `done` is tested straight after each call, before time moves, so a condition met by the first
// call costs no simulated time.
bool TestHost::CallUntil(const std::function<bool()>& done, uint32_t stepMs, int maxCalls) {
  for (int i = 0; i < maxCalls; ++i) {
    Call();
    if (done()) return true;
    Pump(stepMs, stepMs);
  }
  return false;
}

void TestHost::Pump(uint32_t ms, uint32_t stepMs) {
  if (sim_ == nullptr || stepMs == 0) return;
  // Whole steps only, rounded up: 250 ms in steps of 100 advances 300.
  for (uint32_t elapsed = 0; elapsed < ms; elapsed += stepMs) {
    WaitIdle();
    // The cast comes before the product, since 5000 ms times 1000000 no longer fits in 32 bits.
    sim_->advance(static_cast<uint64_t>(stepMs) * 1000000u);
  }
  WaitIdle();
}

int TestHost::Shutdown() {
  ModuleState& m = module();
  TDriver* driver = m.driver;
  if (driver == nullptr) {
    shutDown_ = true;
    return 1;
  }
  if (m.threadMode.load() == static_cast<int32_t>(ThreadMode::kMultiThreaded)) {
    driver->SetThreadState(ThreadState::kStopRequested);
    // The thread sees the request when it next wakes: move simulated time on until it has ended.
    while (m.thread.valid() && !m.thread.join(sim_ != nullptr ? 0 : 0xFFFFFFFFu)) {
      if (sim_ != nullptr && sim_->waitForSleepers(1, std::chrono::milliseconds(20))) {
        sim_->advance(static_cast<uint64_t>(TDriver::kMaxSleepMs) * 1000000u);
      }
    }
  }
  const int result = driver->Shutdown();
  // A result of 0 leaves the driver in place and shutDown_ false, so a later call, or the
  // destructor, tries again.
  if (result != 0) {
    delete driver;
    m.driver = nullptr;
    shutDown_ = true;
  }
  return result;
}

HostPointState TestHost::Point(int32_t pointId) const {
  auto found = state_.find(pointId);
  return found != state_.end() ? found->second : HostPointState{};
}

int TestHost::TotalBadReports() const {
  int total = 0;
  for (const auto& [id, point] : state_) total += point.badReports;
  return total;
}

}  // namespace hmidrv::testing
