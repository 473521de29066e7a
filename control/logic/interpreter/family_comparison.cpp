// The logic and comparison instructions.
#include "control/logic/interpreter/instruction_families.h"

namespace control {

void RegisterComparisonFamily(FamilyTable& table) { (void)table; }

}  // namespace control
