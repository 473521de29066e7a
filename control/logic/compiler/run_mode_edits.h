// Run-mode edits of the ladder program: delete, insert or replace a rung, insert a labelled empty rung,
// insert a subroutine, while the controller scans.
//
// An edit runs in two halves. The prepare half (SubmitRunModeEdit, on the client's connection thread)
// claims the single pending-edit slot first, then reads and compiles the new rungs, places labels and
// changes the light context's rung list and rung numbers; nothing the scan follows (the code chain) is
// touched. The execute half (RunPendingEdit, on the controller thread between two scans) patches the
// chain links and tells function-block instances. A prepare that fails gives the slot back and leaves the
// list as it was.
//
// Decisions of this runtime:
//   - deleting the only rung is refused (10); deleting the last rung gives its predecessor the
//     end-of-program link and moves the light context's end address to it;
//   - a rung that holds a label slot cannot be deleted (11 "Bad Label Id"), and a replacement of such a
//     rung must carry the same label id, whose slot it then takes over (with the Start entry, the End
//     mark and the ErrorHandler entry when the label is one of those);
//   - edits are refused (13) while a run-mode store is being read.
//
// Locks: the prepare holds the value lock (which every scan holds) and the compile lock for its whole
// run, so a scan sees the program either before or after a prepare; a prepare costs the scan that waits
// for it the time of one rung's compilation. Lock order: value lock, then compile lock, as a program
// load takes them; the compile lock is only taken when free (a long build answers 13 after about 2 s
// without holding the scan up). The caller holds
// database access around SubmitRunModeEdit (a program load, which blocks access, then never runs
// beside a prepare) and gives it back before it waits for the controller.
#pragma once

#include <cstdint>

#include "control/logic/compiler/call_descriptor.h"

class ipstream;

namespace control {

class VariableTableInterface;

// Statuses of the edit commands.
namespace EditStatus {
inline constexpr uint32_t kDone = 0;
inline constexpr uint32_t kNoMemory = 2;
inline constexpr uint32_t kOutOfRange = 10;
inline constexpr uint32_t kBadRung = 11;
inline constexpr uint32_t kNotPending = 13;
}  // namespace EditStatus

// The IPC codes of the five edits.
namespace EditCode {
inline constexpr uint16_t kDeleteRung = 15;
inline constexpr uint16_t kInsertRung = 16;
inline constexpr uint16_t kInsertLabel = 17;
inline constexpr uint16_t kInsertSubroutine = 18;
inline constexpr uint16_t kReplaceRung = 19;
}  // namespace EditCode

// Claims the slot for the edit of `code` and prepares it from `position` (15, 17, 18) and the request
// stream (16 to 19: a rung record or a one-label section at the stream's position), against the active
// program of the registered program-store host, with `variables` naming the operands. 0 when the edit
// is prepared and waits in the slot for RunPendingEdit; otherwise its status (13 when another edit holds
// the slot), with the slot given back. Errors are reported to the host's event log.
uint32_t SubmitRunModeEdit(uint16_t code, uint16_t position, ipstream& stream, VariableTableInterface* variables);
// Takes a submitted edit back when it never ran (the controller could not be asked): the rung list and
// numbers are as before the prepare. Nothing happens when the edit is no longer pending. The caller holds
// no lock.
void CancelSubmittedEdit(uint16_t code);

}  // namespace control
