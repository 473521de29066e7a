// The move, negate and conversion instructions.
#include "control/logic/interpreter/instruction_families.h"

namespace control {

void RegisterMovesFamily(FamilyTable& table) { (void)table; }

}  // namespace control
