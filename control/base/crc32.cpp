/*
 * Computes CRC-32 checksums through zlib; empty input gives 0 without the pointer being used.
 */
#include "control/base/crc32.h"

#include <zlib.h>

namespace control {

uint32_t Crc32(const void* data, size_t length) {
  uLong crc = crc32_z(0L, Z_NULL, 0);
  if (length != 0) crc = crc32_z(crc, static_cast<const Bytef*>(data), length);
  return static_cast<uint32_t>(crc);
}

}  // namespace control
