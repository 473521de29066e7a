// Pieces of the transport shared between its own source files.
#pragma once

#include <cstdint>

// Own IPv4 address (network order) by index: 0 the panel's first address, 1 its address on a PPP
// link; 0 when there is none.
uint32_t IpcOwnAddress(uint32_t index);

void IpcTcpStartup();
void IpcTcpShutdown();
