/*
 * Keeps one simulated time value and derives the wall clock and both tick counts from it by adding
 * offsets, so setting one of them leaves the others alone. A sleeping thread registers itself
 * under its deadline and blocks; advance() moves time to the next due deadline, marks that sleeper
 * and waits for it to remove its own entry. One mutex guards this state, and two condition
 * variables carry the wake-up and the reply.
 */
#include "platform/time/sim_clock.h"

#include "platform/time/calendar.h"

namespace platform {
namespace {

// 2024-01-01 00:00:00 UTC.
constexpr int64_t kDefaultWallNs = 1704067200LL * 1000000000LL;
// How long advance() waits for a woken sleeper to resume before it goes on
// without it (a stuck thread must not hang the test).
constexpr auto kResumeTimeout = std::chrono::seconds(10);

}  // namespace

SimClock::SimClock(uint64_t startNs)
    : now_(startNs),
      wallOffsetNs_(kDefaultWallNs - static_cast<int64_t>(startNs)),
      zone_(fixedOffsetZone(0)) {
  // Chosen so that the offset plus the elapsed units is 0 modulo 2^32: a start of 5000000 ns gives
  // 0xFFFFFFFB, and adding 5 wraps to 0.
  tickOffsetMs_ = 0u - static_cast<uint32_t>(startNs / 1000000u);
  tickOffsetUs_ = 0u - static_cast<uint32_t>(startNs / 1000u);
}

SimClock::~SimClock() {
  if (&clock() == this) setClock(nullptr);
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto& entry : sleepers_) entry.second->woken = true;
  wake_.notify_all();
  // The entries point to objects on the sleepers' stacks; waiting releases the mutex so that those
  // threads can erase them.
  changed_.wait_for(lock, kResumeTimeout, [&] { return sleepers_.empty(); });
}

uint64_t SimClock::monotonicNs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

uint32_t SimClock::tickCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tickOffsetMs_ + static_cast<uint32_t>(now_ / 1000000u);
}

uint32_t SimClock::highResolutionTick() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tickOffsetUs_ + static_cast<uint32_t>(now_ / 1000u);
}

int64_t SimClock::wallClockNs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return wallOffsetNs_ + static_cast<int64_t>(now_);
}

int32_t SimClock::utcOffsetMinutes(int64_t utcNs) {
  std::lock_guard<std::mutex> lock(mutex_);
  return zoneOffsetMinutes(zone_, utcNs);
}

TimeZoneInfo SimClock::timeZoneInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  return zone_;
}

void SimClock::setWallClockNs(int64_t utcNs) {
  std::lock_guard<std::mutex> lock(mutex_);
  wallOffsetNs_ = utcNs - static_cast<int64_t>(now_);
}

bool SimClock::setWallClock(const SystemTime& utc) {
  const auto ft = systemTimeToFileTime(utc);
  const auto ns = ft ? fileTimeToUnixNs(*ft) : std::nullopt;
  if (!ns) return false;
  setWallClockNs(*ns);
  return true;
}

void SimClock::setUtcOffsetMinutes(int32_t minutes) { setTimeZone(fixedOffsetZone(minutes)); }

void SimClock::setTimeZone(const TimeZoneInfo& zone) {
  std::lock_guard<std::mutex> lock(mutex_);
  zone_ = zone;
}

void SimClock::setTickCount(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  tickOffsetMs_ = ms - static_cast<uint32_t>(now_ / 1000000u);
}

void SimClock::setHighResolutionTick(uint32_t us) {
  std::lock_guard<std::mutex> lock(mutex_);
  tickOffsetUs_ = us - static_cast<uint32_t>(now_ / 1000u);
}

void SimClock::sleepNs(uint64_t ns) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ns == 0) return;
  Sleeper self;
  // A sum past 64 bits is capped, since a wrapped deadline would look already due.
  const uint64_t deadline = ns > UINT64_MAX - now_ ? UINT64_MAX : now_ + ns;
  // The arrival number keeps keys unique for equal deadlines, so advance() can wait for exactly
  // this entry to go.
  const Key key{deadline, arrivals_++};
  sleepers_.emplace(key, &self);
  changed_.notify_all();
  wake_.wait(lock, [&] { return self.woken; });
  sleepers_.erase(key);
  changed_.notify_all();
}

void SimClock::advance(uint64_t ns) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = now_ + ns;
  for (;;) {
    // Entries already woken but not yet erased can remain after a timeout; they are skipped so
    // that the step does not wait for them again.
    auto next = sleepers_.begin();
    while (next != sleepers_.end() && next->second->woken) ++next;
    // A deadline equal to the target is due: with sleepers at 10 and 20, a step from 0 to 15 wakes
    // only the first, and one to 20 wakes both.
    if (next == sleepers_.end() || next->first.first > target) break;
    const Key key = next->first;
    if (key.first > now_) now_ = key.first;
    next->second->woken = true;
    wake_.notify_all();
    changed_.wait_for(lock, kResumeTimeout, [&] { return sleepers_.count(key) == 0; });
  }
  now_ = target;
}

size_t SimClock::sleepers() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& entry : sleepers_) n += entry.second->woken ? 0 : 1;
  return n;
}

bool SimClock::waitForSleepers(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    // Counted here because sleepers() would lock the mutex this thread already holds.
    size_t n = 0;
    for (const auto& entry : sleepers_) n += entry.second->woken ? 0 : 1;
    return n >= count;
  });
}

}  // namespace platform
