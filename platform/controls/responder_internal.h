// The log's writer (private to the controls folder).
#pragma once

#include "platform/controls/responder.h"

namespace platform::controls_detail {

void logDialog(const DialogLogEntry& entry);

}  // namespace platform::controls_detail
