// The panel's power and memory: the reboot request and the free physical memory.
//
// Rebooting the panel is a request that, by default, is only recorded: it is counted in this process and a
// line is appended to "RebootRequests.txt" under the panel root (the time in UTC and the reason), so that a
// test or an operator sees it. The environment variable QZ_REBOOT_ACTION=system turns it into a real
// reboot of the host (the files are flushed first; it needs the right to reboot, and a refusal is
// answered as a failure with the reason). Any other value, or none, records.
//
// The free physical memory comes from a reader that tests replace; the default asks the system (free
// and buffer memory, as the panel counts "available").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char* kRebootActionVariable = "QZ_REBOOT_ACTION";
inline constexpr const char* kRebootRequestsFile = "RebootRequests.txt";

// Asks for a reboot. True when the request was recorded (or the reboot began); false with the reason in
// `error` when a real reboot was refused. `reason` names who asks.
bool requestReboot(std::string_view reason, std::string* error = nullptr);
// Reboot requests this process made so far (recorded or real).
uint64_t rebootRequestCount();

// Bytes of physical memory available now, through the reader in force.
uint64_t availablePhysicalMemory();
// The system's own answer (UINT64_MAX when it cannot be read).
uint64_t systemAvailablePhysicalMemory();
// Replaces the reader (tests); an empty function goes back to the system's.
using MemoryReader = std::function<uint64_t()>;
void setMemoryReader(MemoryReader reader);

}  // namespace platform
