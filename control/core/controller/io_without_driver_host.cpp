// A runtime built without the I/O driver host: the controller runs without
// drivers.
#include "control/core/controller/control_app.h"

namespace control {

std::unique_ptr<ControllerIo> CreateDriverManagerIo(VariableDatabase&, EventLog&) { return std::make_unique<ControllerIo>(); }

}  // namespace control
