// The exchange of DNMSGx with the DeviceNet card driver over the instance's control block
// (dnetmsg_interface.h): idle → pending (request posted) → latched (response taken, until the rung goes
// false).
#pragma once

#include <cstdint>

#include "control/fbhost/fb_library_interface.h"
#include "functionblocks/common/fb_common.h"

namespace dnetmsg {

enum Param : int32_t { kMsg = 0, kService, kClass, kInstance, kAttribute, kIn, kLength, kOut, kResponseLength, kStatus };
constexpr int32_t kParams = 10;

// The instance's work data (12 bytes).
struct WorkData {
  uint32_t latch;    // the power in when the last response was taken
  uint32_t pending;  // a request is posted
  uint32_t reserved;
};
static_assert(sizeof(WorkData) == 12);
constexpr int32_t kWorkSize = sizeof(WorkData);

// A new instance: its work data starts cleared (the runtime hands it over uninitialised).
void Create(CfbOperands* operands);

// One execution: the power flow out.
int32_t Execute(const cfb::Runtime& runtime, int32_t power, CfbOperands* operands);

}  // namespace dnetmsg
