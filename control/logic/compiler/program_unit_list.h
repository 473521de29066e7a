// The program unit list and call descriptors (declared with the call descriptors).
#pragma once

#include "control/logic/compiler/call_descriptor.h"
