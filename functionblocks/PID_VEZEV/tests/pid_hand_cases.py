"""PID cases worked out by hand from the block's algorithm, scan by scan: the numbers below come from the
written steps (error, gains, deadband, integral with its bounds, derivative with its filter, proportional
term, output and its limits, tracking), not from the model or the library, so that a misreading that the
model and the library share shows up against them. pid_cases.py writes each case like the model's cases
(the library runs them in pid_library_test); test_pid_hand_cases.py runs the model on them.

The operands and gains are picked so that every value that is truncated lies well away from a whole number
(x.5, x.98, ...): the last bits of a double cannot move a result across one. Kp = element 1 x 0.001 is exact
for the gains used (1.0, 1.5, 2.5).

Reminders of the steps: the block is started with the accumulated time primed to the sample period, so the
first scan adds its own time to that and calculates; the first calculation has no integral or derivative
term; every calculation resets the accumulated time; a scan without a calculation keeps the status bits 2 to
31 as they were and sets bit 0 for power (1) and leaves bit 1 (2) clear. Status bits: 1 enabled, 2
calculated, 4 deadband, 8 at high limit, 0x10 at low limit, 0x20 integration held.

Each case: name, configuration, control block at the start, and its scans; a scan is (ms, the values set
before it, CV after it, the control block's 10 elements after it). Elements 1 to 6 do not change, so each
row lists only elements 0, 7, 8 and 9 (status, P, I, D as written), the others taken from the start block.
"""

from __future__ import annotations


def scan(ms, sets, cv, status, p, i, d):
    return ms, dict(sets), cv, (status, p, i, d)


CASES = [
    # Every term at once. Kp = 1500 x 0.001 = 1.5; Ki = 60000 x (1 / 60 000 000) x 1.5 = 0.0015 per ms;
    # Kd = 10 x 60 x 1.5 = 900 ms; bias 7; no deadband, no filter; limits +-1000.
    ("hand_every_term",
     {"cv_high": 1000, "cv_low": -1000, "integral_high": 1000, "integral_low": -1000, "sample_ms": 100},
     [0, 1500, 60000, 10, 0, 7, 0, 0, 0, 0],
     [
         # Accumulated 100 + 100. First calculation: error = 201 - 0 = 201, memory 201, I = D = 0;
         # P = 201 x 1.5 = 301.5 (element 7: 301); output 301.5 + 7 = 308.5 -> CV 308; status 2 | 1 = 3.
         scan(100, {"Power": 1, "SP": 201, "PV": 0}, 308, 3, 301, 0, 0),
         # 60 ms < 100: no calculation. The control program left 0x104 in element 0: kept but bits 0 and 1,
         # bit 0 set again: 0x105 = 261. CV stays 308.
         scan(60, {"L0": 260}, 308, 261, 301, 0, 0),
         # Accumulated 120. error = 201 - 40 = 161; increment = 120 x 161 x 0.0015 = 28.98, the last output
         # 308 lies between the bounds: I = 28.98 (28). No filter: step = 161 - 201 = -40, memory 161;
         # D = 900 x -40 / 120 = -300. P = 161 x 1.5 = 241.5 (241). Output 241.5 + 28.98 - 300 + 7 = -22.52
         # -> CV -22 (toward zero); the calculation rebuilds the status: 3.
         scan(60, {"PV": 40}, -22, 3, 241, 28, -300),
         # Accumulated 100. error 161; increment = 100 x 161 x 0.0015 = 24.15, last -22 between the bounds:
         # I = 53.13 (53). step = 161 - 161 = 0: D = 0. Output 241.5 + 53.13 + 0 + 7 = 301.63 -> CV 301.
         scan(100, {}, 301, 3, 241, 53, 0),
     ]),

    # The output limits and the integration bounds. Kp = 2.5; Ki = 24000 x (1 / 60 000 000) x 2.5 = 0.001;
    # no derivative. CV limits 0..300; integration bounds: upper 250, lower 50.
    ("hand_limits_and_bounds",
     {"cv_high": 300, "cv_low": 0, "integral_high": 250, "integral_low": 50, "sample_ms": 100},
     [0, 2500, 24000, 0, 0, 0, 0, 0, 0, 0],
     [
         # First: error 101, P = 252.5 (252), output 252.5 -> CV 252 (last output 252, above the upper bound).
         scan(100, {"Power": 1, "SP": 101, "PV": 0}, 252, 3, 252, 0, 0),
         # increment = 100 x 101 x 0.001 = 10.1 > 0 with the last output 252 >= 250: held (0x20), I stays 0.
         # Output 252.5 -> CV 252; status 2 | 0x20 | 1 = 35.
         scan(100, {}, 252, 35, 252, 0, 0),
         # error 141: increment 14.1 held again (last 252). P = 352.5 (352, written before the limit);
         # output 352.5 > 300 -> CV 300, bit 8: 2 | 8 | 0x20 | 1 = 43.
         scan(100, {"SP": 141}, 300, 43, 352, 0, 0),
         # error -3: increment -0.3 < 0 with the last output 300 >= 250: added, I = -0.3 (0). P = -7.5 (-7);
         # output -7.8 < 0 -> CV 0, bit 0x10: 2 | 0x10 | 1 = 19.
         scan(100, {"SP": -3}, 0, 19, -7, 0, 0),
         # error -3: increment -0.3 with the last output 0 <= 50 and not positive: held. Output -7.5 - 0.3
         # = -7.8 -> CV 0: 2 | 0x10 | 0x20 | 1 = 51.
         scan(100, {}, 0, 51, -7, 0, 0),
         # error 61: increment 6.1 > 0 with the last output 0 <= 50: added, I = -0.3 + 6.1 = 5.8 (5).
         # P = 152.5 (152); output 158.3 -> CV 158; status 3.
         scan(100, {"SP": 61}, 158, 3, 152, 5, 0),
         # Last output 158 strictly between 50 and 250: increment 6.1 added, I = 11.9 (11); output 164.4.
         scan(100, {}, 164, 3, 152, 11, 0),
     ]),

    # Reverse action (error = PV - SP), the deadband and the filtered derivative. Kp = 1.0, no integral,
    # Kd = 5 x 60 x 1.0 = 300 ms, deadband 4, filter 400 ms: period / filter = 100 / 400 = 0.25; the memory
    # is limited to +-(30 - 10) = +-20.
    ("hand_deadband_and_filter",
     {"reverse": 1, "cv_high": 1000, "cv_low": -1000, "integral_high": 1000, "integral_low": -1000,
      "sample_ms": 100, "range_high": 30, "range_low": 10},
     [0, 1000, 0, 5, 4, 0, 400, 0, 0, 0],
     [
         # First: error = 10 - 0 = 10, memory 10. P 10, CV 10.
         scan(100, {"Power": 1, "SP": 0, "PV": 10}, 10, 3, 10, 0, 0),
         # error 50 (outside the band). step = 0.25 x (50 - 10) = 10, memory 20 (not beyond 20);
         # D = 300 x 10 / 100 = 30. Output 50 + 30 = 80.
         scan(100, {"PV": 50}, 80, 3, 50, 0, 30),
         # error 50: step = 0.25 x (50 - 20) = 7.5, memory 27.5 -> limited to 20 (the step is not);
         # D = 300 x 7.5 / 100 = 22.5 (22). Output 72.5 -> CV 72.
         scan(100, {}, 72, 3, 50, 0, 22),
         # error -30: step = 0.25 x (-30 - 20) = -12.5, memory 7.5; D = -37.5 (-37). Output -67.5 -> -67.
         scan(100, {"PV": -30}, -67, 3, -30, 0, -37),
         # error 3: inside the band (|3| <= 4) and its sign differs from the last error's (-30): the
         # deadband is entered: memory 0, error 0, bit 4. step 0, D 0, P 0: CV 0; status 2 | 4 | 1 = 7.
         scan(100, {"PV": 3}, 0, 7, 0, 0, 0),
         # error -2: inside the band, already in it: stays (error 0, memory 0), status 7.
         scan(100, {"PV": -2}, 0, 7, 0, 0, 0),
         # error -9: outside the band, left. step = 0.25 x (-9 - 0) = -2.25, memory -2.25;
         # D = 300 x -2.25 / 100 = -6.75 (-6). Output -9 - 6.75 = -15.75 -> CV -15; status 3.
         scan(100, {"PV": -9}, -15, 3, -9, 0, -6),
         # error -1: inside the band but not in it, and the sign is that of the last error (-9): the band
         # is not entered, the error stays -1. step = 0.25 x (-1 + 2.25) = 0.3125, D = 0.9375 (0);
         # output -1 + 0.9375 = -0.0625 -> CV 0 (toward zero, within the limits); status 3.
         scan(100, {"PV": -1}, 0, 3, -1, 0, 0),
     ]),

    # Tracking: the rung falls (a closing calculation at once), TB beyond each limit, and the output going on
    # from the tie-back when the rung is true again. Kp = 1.5, Ki = 0.0015 per ms, no derivative; CV limits
    # and integration bounds 0..500.
    ("hand_tracking",
     {"cv_high": 500, "cv_low": 0, "integral_high": 500, "integral_low": 0, "sample_ms": 100},
     [0, 1500, 60000, 0, 0, 0, 0, 0, 0, 0],
     [
         # Accumulated 100 + 40. First: error = 305 - 100 = 205, P = 307.5 (307); CV 307.
         scan(40, {"Power": 1, "SP": 305, "PV": 100, "TB": 250}, 307, 3, 307, 0, 0),
         # Power falls after 30 ms: a calculation at once. increment = 30 x 205 x 0.0015 = 9.225, the last
         # output 307 between the bounds: I = 9.225 (9, written before tracking). Output 307.5 + 9.225
         # = 316.725. Tracking: CV = TB 250, status 2 (no power); I += 250 - 316.725: I = -57.5.
         scan(30, {"Power": 0}, 250, 2, 307, 9, 0),
         # Power stays 0, 30 ms: no calculation; status 2 without bits 0 and 1: 0.
         scan(30, {}, 250, 0, 307, 9, 0),
         # Accumulated 30 + 80 = 110: a tracking calculation. increment = 110 x 205 x 0.0015 = 33.825, last
         # 250 between: I = -23.675 (-23). Output 307.5 - 23.675 = 283.825. TB 900 -> CV 500 (bit 8):
         # status 2 | 8 = 10; the target is one inside the high limit: I += 499 - 283.825: I = 191.5.
         scan(80, {"TB": 900}, 500, 10, 307, -23, 0),
         # Tracking again: increment 30.75 > 0 with the last output 500 >= 500: held (the bit is cleared by
         # tracking), I = 191.5 (191). Output 307.5 + 191.5 = 499. TB -40 -> CV 0 (bit 0x10): status 0x12 = 18;
         # the target is one inside the low limit: I += 1 - 499: I = -306.5.
         scan(100, {"TB": -40}, 0, 18, 307, 191, 0),
         # Power again, error = 305 - 101 = 204: increment = 100 x 204 x 0.0015 = 30.6 > 0 with the last
         # output 0 <= 0: added, I = -275.9 (-275). P = 306; output 30.1 -> CV 30.
         scan(100, {"Power": 1, "PV": 101}, 30, 3, 306, -275, 0),
         # Last output 30 between the bounds: I = -245.3 (-245); output 60.7 -> CV 60.
         scan(100, {}, 60, 3, 306, -245, 0),
     ]),
]


def expected_block(start: list, row: tuple) -> list:
    """The control block after a scan: the start block's elements 1 to 6, the row's 0, 7, 8 and 9."""
    status, p, i, d = row
    return [status] + list(start[1:7]) + [p, i, d]
