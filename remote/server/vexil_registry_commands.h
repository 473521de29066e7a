// The registry commands of the remote-target server (17-26) and the question whether the development
// tools are installed (38).
//
// A key is one of the predefined roots (0x80000000 classes, 0x80000001 current user, 0x80000002 local
// machine) or a handle of the connection's handle table that command 18 or 23 gave out; any other value
// fails with the registry's code 6. Every handler answers the registry's own result code both as the
// status and as the result.
//
// Limits: key, value and class names at most 260 characters; the data of command 25 at most 784 bytes,
// the name and data of command 26 together at most 780 bytes; a value that command 22 enumerates must
// fit the packet behind +72 together with its name. Whatever passes them is refused with 87 and nothing
// is read or written.
#pragma once

#include <cstdint>

#include "remote/server/vexil_files.h"
#include "remote/shared/vexil_packet.h"

namespace remote {

inline constexpr uint32_t kVexilClassesRoot = 0x80000000u;
inline constexpr uint32_t kVexilCurrentUser = 0x80000001u;
inline constexpr uint32_t kVexilLocalMachine = 0x80000002u;
inline constexpr size_t kVexilRegistryNameChars = 260;
inline constexpr uint32_t kVexilQueryDataBytes = 784;
inline constexpr uint32_t kVexilSetValueBytes = 780;
// Command 38's key below HKEY_LOCAL_MACHINE.
inline constexpr char16_t kVexilDevelopmentKey[] = u"Software\\Halden\\Joinery\\InstallDetails\\Vantor\\Development";

// True for the codes handled here.
bool IsVexilRegistryCommand(uint32_t code);
// Carries out a registry command in `packet`, leaving the reply there.
void HandleVexilRegistryCommand(VexilPacket& packet, VexilHandles& handles);

}  // namespace remote
