// EGD time stamps: seconds and nanoseconds since 1970-01-01 00:00 UTC, or a duration.
//
// The EGD exchanges measure their periods and time-outs with them and write them into every produced
// datagram. The wall clock is read once per loaded driver, on the first construction of any time stamp
// (whole seconds); from then on the clock advances by the millisecond tick count, so setting the panel's
// clock has no effect on it and one wrap of the tick counter between two readings is absorbed. Both come
// from the clock in force (platform/time/clock.h). The clock state is not locked: only the scan thread
// reads it.
//
// Arithmetic works on the total in nanoseconds (seconds x 10^9 + nanoseconds) in unsigned 64-bit
// arithmetic and splits it back (seconds kept in 32 bits): an earlier minus a later value wraps to a very
// large one.
#pragma once

#include <cstdint>

namespace wqp {

class EGDTimeStamp {
 public:
  EGDTimeStamp();  // 0 s, 0 ns
  EGDTimeStamp(uint32_t seconds, uint32_t nanoseconds);  // taken as given
  explicit EGDTimeStamp(uint32_t milliseconds);
  EGDTimeStamp(const EGDTimeStamp& other);
  EGDTimeStamp& operator=(const EGDTimeStamp& other) = default;

  // The current time.
  static EGDTimeStamp Current();
  // Overwrites this value with the current time.
  void Now();

  uint32_t Seconds() const { return seconds_; }
  uint32_t Nanoseconds() const { return nanoseconds_; }
  uint64_t ToMilliseconds() const;
  uint64_t ToMicroseconds() const;
  uint64_t ToNanoseconds() const;

  // +1 when `a` is later, -1 when earlier, 0 when equal (seconds first, then nanoseconds).
  static int Compare(const EGDTimeStamp& a, const EGDTimeStamp& b);
  bool operator==(const EGDTimeStamp& o) const { return Compare(*this, o) == 0; }
  bool operator!=(const EGDTimeStamp& o) const { return Compare(*this, o) != 0; }
  bool operator<(const EGDTimeStamp& o) const { return Compare(*this, o) < 0; }
  bool operator<=(const EGDTimeStamp& o) const { return Compare(*this, o) <= 0; }
  bool operator>(const EGDTimeStamp& o) const { return Compare(*this, o) > 0; }
  bool operator>=(const EGDTimeStamp& o) const { return Compare(*this, o) >= 0; }

  EGDTimeStamp operator+(const EGDTimeStamp& o) const;
  EGDTimeStamp& operator+=(const EGDTimeStamp& o);
  EGDTimeStamp operator-(const EGDTimeStamp& o) const;
  EGDTimeStamp& operator-=(const EGDTimeStamp& o);
  EGDTimeStamp operator+(uint32_t milliseconds) const;
  EGDTimeStamp& operator+=(uint32_t milliseconds);
  EGDTimeStamp operator-(uint32_t milliseconds) const;
  EGDTimeStamp& operator-=(uint32_t milliseconds);
  EGDTimeStamp operator*(uint64_t factor) const;
  EGDTimeStamp& operator*=(uint64_t factor);
  // Division by 0 gives 0.
  EGDTimeStamp operator/(uint64_t divisor) const;
  EGDTimeStamp& operator/=(uint64_t divisor);

  // Forgets the clock state, so that the next construction reads the wall clock and the tick count of the
  // clock in force again (tests that install a clock).
  static void ResetClock();

 private:
  static EGDTimeStamp FromTotal(uint64_t totalNs);

  uint32_t seconds_ = 0;
  uint32_t nanoseconds_ = 0;
};

}  // namespace wqp
