// The array element, bit and block instructions.
#include "control/logic/interpreter/instruction_families.h"

namespace control {

void RegisterArraysFamily(FamilyTable& table) { (void)table; }

}  // namespace control
