// The timer and counter instructions.
#include "control/logic/interpreter/instruction_families.h"

namespace control {

void RegisterTimersFamily(FamilyTable& table) { (void)table; }

}  // namespace control
