// The panel's password security: the security state (commands 40, 41), the security file (42), the stored
// verifier (43) and the two-step SRP-6a log-in (44, 45) of remote/shared/vexil_srp.h.
//
// Files, in the panel's "\Windows" folder, written readable by their owner only:
//   "folder.bin"  UTF-16LE without terminator: text A of command 42, "|", the security name. Security is
//                 enabled while it exists; the security name is the text after the last "|" in its first
//                 120 bytes.
//   "secdata.bin" 594 bytes: user name, verifier and salt (radix-64), each in 198 bytes of 8-bit text
//                 padded with zero bytes.
//
// The verifier table (five records "user,verifier,salt,", slot 0 from "secdata.bin" at start-up and
// replaced by command 43) is process-wide, under one lock. A pending log-in belongs to its connection:
// another connection can neither take it over nor replay a proof it saw. Step 2 ends it whatever the
// outcome, and its secrets are zeroed then (and when the connection ends). A failed step answers 0 with
// random radix-64 filler in its reply slots, so that it looks like a successful one from outside.
//
// A user name of more than 31 characters, or one with a comma, is refused (command 43 answers 0; command
// 44 treats it as unknown). The server refuses an A that is 0 modulo N: such a log-in gets no key and its
// proof never matches. Proofs are compared in constant time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "remote/server/vexil_server.h"
#include "remote/shared/vexil_packet.h"

namespace remote {

inline constexpr size_t kVexilMaxUserName = 31;
inline constexpr size_t kVexilRecordLimit = 193;  // the three texts of a record together
inline constexpr size_t kVexilSecdataField = 198;
inline constexpr size_t kVexilSecdataSize = 3 * kVexilSecdataField;
inline constexpr size_t kVexilVerifierSlots = 5;
inline constexpr char16_t kVexilSecurityFile[] = u"\\Windows\\folder.bin";
inline constexpr char16_t kVexilVerifierFile[] = u"\\Windows\\secdata.bin";

// Codes 40 to 45.
constexpr bool IsVexilSecurityCommand(uint32_t code) { return code >= 40 && code <= 45; }

// Empties the verifier table and loads slot 0 from the stored verifier (nothing when it is missing or its
// texts are too long together).
void LoadVexilVerifiers();

// Carries out command 40 to 45 for the connection of `session` (command 42 also sets up the VNC server).
void HandleVexilSecurityCommand(VexilPacket& packet, VexilSession& session);

// The security name, or nothing while the security file does not exist (or cannot be read).
std::optional<std::u16string> ReadVexilSecurityName();

// Creates `file` anew (a link in its place is refused) with the mode 0600 and writes `bytes`; false unless
// every byte was written.
bool WriteOwnerOnlyFile(const std::filesystem::path& file, std::span<const uint8_t> bytes);
// Creates the panel's "\Windows" folder when it is missing; false when it cannot be made.
bool EnsureWindowsFolder();

}  // namespace remote
