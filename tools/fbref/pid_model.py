"""A model of the PID function block, scan by scan, for checking the PID_VEZEV library.

Written from the block's description, not from the library: one instance with its configuration, its
work data and the control block (a list of DINTs that the model reads and writes as the block would).
Arithmetic as the block does it: the error and the integral's time-error product are exact integers
(64 bits do not wrap for DINT operands), everything else IEEE doubles in the same order of operations,
and a double stored to a DINT is truncated toward zero, saturating, NaN giving 0.

    pid = Pid(period_ms=100, cv_high=1000, cv_low=0, ...)
    pid.start(scan_count=0)
    cv = pid.execute(power, block, sp, pv, tb, scan_count, scan_time)
"""

from __future__ import annotations

import math

DINT_MIN, DINT_MAX = -2 ** 31, 2 ** 31 - 1

# Status bits of control-block element 0.
ENABLED, CALCULATED, DEADBAND, AT_HIGH, AT_LOW, HELD = 1, 2, 4, 8, 0x10, 0x20


def to_dint(x: float) -> int:
    if math.isnan(x):
        return 0
    if x >= DINT_MAX:
        return DINT_MAX
    if x <= DINT_MIN:
        return DINT_MIN
    return math.trunc(x)


def wrap32(v: int) -> int:
    v &= 0xFFFFFFFF
    return v - 2 ** 32 if v >= 2 ** 31 else v


class Pid:
    def __init__(self, period_ms=100, cv_high=100, cv_low=0, integral_high=100, integral_low=0, reverse=False,
                 range_high=100, range_low=0):
        self.period = period_ms & 0xFFFFFFFF
        self.high, self.low = cv_high, cv_low
        self.upper, self.lower = integral_high, integral_low
        self.reverse = reverse
        self.range_high, self.range_low = range_high, range_low
        # Work data: the library's host hands it over zeroed.
        self.first = False
        self.in_deadband = False
        self.non_negative = False
        self.powered = False
        self.integral = 0.0
        self.memory = 0.0
        self.accumulated = 0
        self.count = 0
        self.last = 0
        self.cv = 0

    def start(self, scan_count: int) -> None:
        self.in_deadband = False
        self.powered = False
        self.first = True
        self.integral = 0.0
        self.accumulated = self.period
        self.count = scan_count & 0xFFFFFFFF

    def execute(self, power: int, block: list, sp: int, pv: int, tb: int, scan_count: int, scan_time: int) -> int:
        n = len(block)
        status = block[0] & ~(ENABLED | CALCULATED)
        count = scan_count & 0xFFFFFFFF
        if count != self.count:
            self.accumulated = (self.accumulated + (scan_time & 0xFFFFFFFF)) & 0xFFFFFFFF
            self.count = count
        if self.accumulated >= self.period or (power == 0 and self.powered):
            status = self.calculate(power, block, sp, pv, tb)
        if power:
            status |= ENABLED
        block[0] = wrap32(status)
        self.powered = bool(power)
        return self.cv

    def calculate(self, power, block, sp, pv, tb) -> int:
        n = len(block)
        status = CALCULATED
        error = pv - sp if self.reverse else sp - pv
        non_negative = error >= 0
        kp = block[1] * 0.001
        ki = block[2] * (1 / 60000000) * kp
        kd = block[3] * 60 * kp
        deadband, bias, filt = block[4], block[5], block[6]
        integral_term = 0.0
        derivative = 0.0
        if self.first:
            self.memory = float(error)
            self.first = False
            if n > 8:
                block[8] = 0
            if n > 9:
                block[9] = 0
        else:
            if abs(error) > deadband:
                self.in_deadband = False
            elif self.in_deadband or non_negative != self.non_negative:
                self.in_deadband = True
                self.memory = 0.0
                error = 0
                status |= DEADBAND
            if ki == 0:
                self.integral = 0.0
            else:
                increment = float(self.accumulated * error) * ki
                if self.last >= self.upper and increment < 0:
                    self.integral += increment
                elif self.last >= self.upper or self.last <= self.lower:
                    if self.last <= self.lower and increment > 0:
                        self.integral += increment
                    else:
                        status |= HELD
                else:
                    self.integral += increment
            integral_term = self.integral
            if n > 8:
                block[8] = to_dint(self.integral)
            if filt > 0:
                step = (self.period / filt) * (error - self.memory)
                self.memory += step
                limit = float(self.range_high) - float(self.range_low)
                if abs(self.memory) > limit:
                    self.memory = -limit if self.memory < 0 else limit
            else:
                step = error - self.memory
                self.memory = float(error)
            derivative = kd * step / self.accumulated if self.accumulated != 0 else 0.0
            if n > 9:
                block[9] = to_dint(derivative)
        proportional = error * kp
        if n > 7:
            block[7] = to_dint(proportional)
        output = proportional + integral_term + derivative + bias
        if power:
            if output > self.high:
                cv, status = self.high, status | AT_HIGH
            elif output < self.low:
                cv, status = self.low, status | AT_LOW
            else:
                cv = to_dint(output)
        else:
            status &= ~(DEADBAND | AT_HIGH | AT_LOW | HELD)
            cv = tb
            if cv > self.high:
                cv, status = self.high, status | AT_HIGH
            elif cv < self.low:
                cv, status = self.low, status | AT_LOW
            if ki != 0:
                target = float(cv)
                if cv <= self.low:
                    target = float(cv) + 1
                elif cv >= self.high:
                    target = float(cv) - 1
                self.integral += target - output
        self.cv = cv
        self.last = cv
        self.non_negative = non_negative
        self.accumulated = 0
        return status
