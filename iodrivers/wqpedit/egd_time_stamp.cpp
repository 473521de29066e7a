/*
 * Keeps one clock for the whole driver in g_clock and does the arithmetic on time stamps. The
 * constructors call initialiseClock, so whichever stamp is built first fixes the base time; Now
 * then moves that base forward by the elapsed ticks and copies it into the stamp. The binary
 * operators turn their operands into total nanoseconds with totalOf and split the result again
 * with FromTotal, and the compound forms reuse the binary ones.
 */
#include "iodrivers/wqpedit/egd_time_stamp.h"

#include "platform/time/clock.h"

namespace wqp {
namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;
constexpr uint64_t kNsPerMs = 1000000ull;

// The clock of this driver: milliseconds since 1970 at the last reading and the tick count then.
struct ClockState {
  uint64_t baseMs = 0;
  uint32_t lastTick = 0;
  bool initialised = false;
};
ClockState g_clock;

void initialiseClock() {
  if (g_clock.initialised) return;
  platform::Clock& clock = platform::clock();
  // Whole seconds of the wall clock; the part of a second is dropped.
  const int64_t wallNs = clock.wallClockNs();
  // A wall clock before 1970 counts as 0, because a negative value would become a huge time in the
  // unsigned base.
  const int64_t seconds = wallNs >= 0 ? wallNs / static_cast<int64_t>(kNsPerSecond) : 0;
  g_clock.baseMs = static_cast<uint64_t>(seconds) * 1000u;
  g_clock.lastTick = clock.tickCount();
  g_clock.initialised = true;
}

// The seconds are widened before the multiplication: the largest value, 4294967295 s, gives about
// 4.3 x 10^18 ns, which fits in 64 bits.
uint64_t totalOf(const EGDTimeStamp& t) {
  return static_cast<uint64_t>(t.Seconds()) * kNsPerSecond + t.Nanoseconds();
}

}  // namespace

EGDTimeStamp::EGDTimeStamp() { initialiseClock(); }

EGDTimeStamp::EGDTimeStamp(uint32_t seconds, uint32_t nanoseconds) : seconds_(seconds), nanoseconds_(nanoseconds) {
  initialiseClock();
}

EGDTimeStamp::EGDTimeStamp(uint32_t milliseconds)
    : seconds_(milliseconds / 1000u), nanoseconds_((milliseconds % 1000u) * 1000000u) {
  initialiseClock();
}

EGDTimeStamp::EGDTimeStamp(const EGDTimeStamp& other) : seconds_(other.seconds_), nanoseconds_(other.nanoseconds_) {
  initialiseClock();
}

EGDTimeStamp EGDTimeStamp::Current() {
  EGDTimeStamp t;
  t.Now();
  return t;
}

void EGDTimeStamp::Now() {
  initialiseClock();
  const uint32_t tick = platform::clock().tickCount();
  // Unsigned 32-bit difference: one wrap of the tick counter between two readings is absorbed.
  g_clock.baseMs += static_cast<uint32_t>(tick - g_clock.lastTick);
  // Set after the addition, since the next difference counts from this tick. From tick 0xFFFFFFF0
  // to 0x00000010 the difference is 32 ms.
  g_clock.lastTick = tick;
  seconds_ = static_cast<uint32_t>(g_clock.baseMs / 1000u);
  nanoseconds_ = static_cast<uint32_t>((g_clock.baseMs % 1000u) * kNsPerMs);
}

void EGDTimeStamp::ResetClock() { g_clock = ClockState{}; }

uint64_t EGDTimeStamp::ToMilliseconds() const { return nanoseconds_ / kNsPerMs + uint64_t{seconds_} * 1000u; }
uint64_t EGDTimeStamp::ToMicroseconds() const { return nanoseconds_ / 1000u + uint64_t{seconds_} * 1000000u; }
uint64_t EGDTimeStamp::ToNanoseconds() const { return nanoseconds_ + uint64_t{seconds_} * kNsPerSecond; }

int EGDTimeStamp::Compare(const EGDTimeStamp& a, const EGDTimeStamp& b) {
  if (a.seconds_ != b.seconds_) return a.seconds_ > b.seconds_ ? 1 : -1;
  if (a.nanoseconds_ != b.nanoseconds_) return a.nanoseconds_ > b.nanoseconds_ ? 1 : -1;
  return 0;
}

// The nanoseconds always come out below one second, while the seconds keep only their low 32 bits.
EGDTimeStamp EGDTimeStamp::FromTotal(uint64_t totalNs) {
  return EGDTimeStamp(static_cast<uint32_t>(totalNs / kNsPerSecond), static_cast<uint32_t>(totalNs % kNsPerSecond));
}

EGDTimeStamp EGDTimeStamp::operator+(const EGDTimeStamp& o) const { return FromTotal(totalOf(*this) + totalOf(o)); }
// Compare first when the order is not known: 1 s minus 2 s wraps to 2^64 - 10^9 ns, which is split
// into 1266874888 s and 709551616 ns.
EGDTimeStamp EGDTimeStamp::operator-(const EGDTimeStamp& o) const { return FromTotal(totalOf(*this) - totalOf(o)); }
EGDTimeStamp EGDTimeStamp::operator+(uint32_t ms) const { return FromTotal(totalOf(*this) + ms * kNsPerMs); }
EGDTimeStamp EGDTimeStamp::operator-(uint32_t ms) const { return FromTotal(totalOf(*this) - ms * kNsPerMs); }
EGDTimeStamp EGDTimeStamp::operator*(uint64_t factor) const { return FromTotal(totalOf(*this) * factor); }
EGDTimeStamp EGDTimeStamp::operator/(uint64_t divisor) const {
  return divisor == 0 ? FromTotal(0) : FromTotal(totalOf(*this) / divisor);
}

EGDTimeStamp& EGDTimeStamp::operator+=(const EGDTimeStamp& o) { return *this = *this + o; }
EGDTimeStamp& EGDTimeStamp::operator-=(const EGDTimeStamp& o) { return *this = *this - o; }
EGDTimeStamp& EGDTimeStamp::operator+=(uint32_t ms) { return *this = *this + ms; }
EGDTimeStamp& EGDTimeStamp::operator-=(uint32_t ms) { return *this = *this - ms; }
EGDTimeStamp& EGDTimeStamp::operator*=(uint64_t factor) { return *this = *this * factor; }
EGDTimeStamp& EGDTimeStamp::operator/=(uint64_t divisor) { return *this = *this / divisor; }

}  // namespace wqp
