// The limits that a Modbus/TCP station's slot records must keep so that every request of the station and
// every place of its terminals fits the request buffers: checked as each slot is registered, with the
// slots registered before it.
#pragma once

#include <cstdint>

#include "iodrivers/wqpedit/config_tree.h"

namespace wqp {

// 0, or the raised code that refuses `slot` on `node` (802; 865 for a generic device's input block).
int32_t CheckModbusSlot(const RuntimeNode& node, const SlotConfig& slot);

}  // namespace wqp
