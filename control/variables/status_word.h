// The controller status word #Status, the force switch and the variable
// look-up that every I/O driver receives.
//
// Bits of #Status as the controller and the interpreter use them:
//   0x100 | 0x1    major fault          0x200 | 0x2    minor fault
//   0x10000        running              0x80000        breakpoint
//   0x100000       stopping             0x40000        forces enabled
// The low bits 0x1, 0x2, 0x4, 0x8, 0x10 and 0x80 are cleared by the
// controller's main loop on every pass; 0x100 and 0x200 stay until the next
// load. Set and clear are each one read-modify-write under the value lock, so
// changes made by different threads never lose each other's bits.
#pragma once

#include <cstdint>

namespace control {

class Variable;
class VariableDatabase;

namespace StatusBits {
inline constexpr uint32_t kMajorFault = 0x101;
inline constexpr uint32_t kMinorFault = 0x202;
inline constexpr uint32_t kPassBits = 0x9F;
inline constexpr uint32_t kRunning = 0x10000;
inline constexpr uint32_t kForcesEnabled = 0x40000;
inline constexpr uint32_t kBreakpoint = 0x80000;
inline constexpr uint32_t kStopping = 0x100000;
// The retentive store is missing or failed.
inline constexpr uint32_t kRetentiveFault = 0x2020;
}  // namespace StatusBits

// The variable look-up handed to the I/O drivers (first argument of their
// callback set-up): null while the controller switches to a program loaded by
// a run-mode store; else the variable of that name (a name of 256 units or
// more is not found), or with an index of 0 or more its element of that
// index; null when there is none or its type code is not `type`.
Variable* FindUserVariable(uint32_t type, const char16_t* name, int32_t index);
// The same against a given database.
Variable* FindUserVariable(VariableDatabase& database, uint32_t type, const char16_t* name, int32_t index);
using FindUserVariableFn = Variable* (*)(uint32_t type, const char16_t* name, int32_t index);

// The database that FindUserVariable searches. A database registers itself
// when it is constructed and withdraws when it is destroyed.
void SetUserVariableDatabase(VariableDatabase* database);
VariableDatabase* GetUserVariableDatabase();

}  // namespace control
