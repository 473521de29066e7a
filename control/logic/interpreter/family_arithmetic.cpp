// The arithmetic instructions.
#include "control/logic/interpreter/instruction_families.h"

namespace control {

void RegisterArithmeticFamily(FamilyTable& table) { (void)table; }

}  // namespace control
