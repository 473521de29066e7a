// The exchange of ZQDGR and ZQDG with the I/O network card driver: a five-state machine per instance
// over the instance's control block (zqwenk_interface.h).
//
//   state 0 idle            power: CTRL 0 = 1 (terminal busy) -> 1, CTRL 0 = 0 -> 2
//   state 1 waiting         no power -> 0; terminal freed -> 2; an abandoned request completed -> free it, 2
//   state 2 sent            (entering posts the request) progress 3 -> 3, progress 4 -> 4
//   state 3 reply pending   progress 4 -> 4
//   state 4 complete        stays while the rung holds power and kept it throughout; else -> 0
// Power lost in states 2 and 3 is remembered: the exchange still completes (the terminal is freed), but
// its STAT reads 0 and the power out stays 0. A failed entry (a send refused) goes to state 4 with its
// code in STAT.
#pragma once

#include <cstdint>

#include "control/fbhost/fb_library_interface.h"
#include "functionblocks/common/fb_common.h"

namespace zqwenk {

// The parameters in their order; ZQDG has the first six.
enum Param : int32_t { kCtrl = 0, kDev, kPriority, kLength, kData, kStat, kReplyLength, kReply };
constexpr int32_t kZqdgrParams = 8;
constexpr int32_t kZqdgParams = 6;

// The instance's work data (12 bytes).
struct WorkData {
  uint32_t state;      // the state (0 to 4) in the low byte, kReplyParamsMark for a ZQDGR instance
  uint32_t errorFlag;  // entering a state failed
  uint32_t powerLost;  // power in went to 0 while the request was in flight
};
static_assert(sizeof(WorkData) == 12);
constexpr int32_t kWorkSize = sizeof(WorkData);
constexpr uint32_t kStateMask = 0xFFu;
// Both instructions run the same function, which cannot tell from the operand block whether it has the
// two reply parameters: the instance's creation records it in its work data.
constexpr uint32_t kReplyParamsMark = 0x100u;

// Instruction indexes.
constexpr int32_t kZqdgr = 0;
constexpr int32_t kZqdg = 1;

// A new instance of instruction `index`: clears its work data (state 0) and records whether it is a ZQDGR.
void Create(int32_t index, CfbOperands* operands);

// One execution of either instruction (they share the function): the power flow out.
int32_t Execute(const cfb::Runtime& runtime, int32_t power, CfbOperands* operands);

// An instance goes away (or is replaced by another datagram) with its request in flight: marks the
// request abandoned in the control block, so that the next user frees the terminal.
void Abandon(const cfb::Runtime& runtime, CfbOperands* operands);

// A run-mode edit replaced `previous` by `receiving` (whose work data is a copy of the previous one's):
// when the datagram codes differ, the previous request is abandoned and the new instance starts afresh.
void Replace(const cfb::Runtime& runtime, int32_t index, CfbOperands* receiving, CfbOperands* previous);

}  // namespace zqwenk
