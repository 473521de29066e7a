// The process, window and system commands of the remote-target server: start a program (1), send a
// message to a top-level window (2), the platform (16), the system folder (33), whether a process runs
// (34), the system's major version (36) and ending a program by its executable's name (37).
//
// Command 1: the application, command line and current folder are the client's texts with the flash
// storage's network form translated. The program is the application, or without one the command line's
// first argument (the command line is split by the panel's quoting rules); a name without a folder is
// looked up in "\Windows". It must lie below the panel root, as the file commands' paths do: a ".." part,
// a drive or network form, or a file that leads out of the root through a link is refused and nothing
// starts. The security blocks, the inheritance and creation flags are the client's and not used; the
// start-up information's "show window" of 0 (hidden) starts it hidden. The reply carries only the ids:
// no handle stays open, and a program that ends is collected in the background.
//
// Command 2 sends only the three integers: a window of another process takes them when it declared the
// message for other processes; a message it refused answers 0 with 5. No window of that title (or an
// empty title) answers -1 with 1400.
//
// Command 37 asks the first process of this user whose executable has the name (letter case counts; "x.exe"
// also names the executable "x") to end (SIGTERM), waits up to 5 s for it, then ends it by force.
#pragma once

#include <cstdint>

#include "remote/shared/vexil_packet.h"

namespace remote {

inline constexpr uint32_t kVexilNoSuchWindow = 1400;
inline constexpr char16_t kVexilSystemFolder[] = u"\\Windows";

// True for the codes handled here.
bool IsVexilSystemCommand(uint32_t code);
// Carries out a process, window or system command in `packet`, leaving the reply there.
void HandleVexilSystemCommand(VexilPacket& packet);

}  // namespace remote
