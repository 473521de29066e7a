// The bitwise, shift and rotate instructions.
#include "control/logic/interpreter/instruction_families.h"

namespace control {

void RegisterBitwiseFamily(FamilyTable& table) { (void)table; }

}  // namespace control
