// The CRC-32 of IEEE 802.3 (reflected, initial value all ones, final complement): the run file's
// identity, the controller's memory check and every other checksum of the control runtime.
#pragma once

#include <cstddef>
#include <cstdint>

namespace control {

// The CRC-32 of `length` bytes at `data`; 0 for no bytes (data may then be null).
uint32_t Crc32(const void* data, size_t length);

}  // namespace control
