// The signature at the head of a driver file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ipc/ipc_api.h"

inline constexpr size_t kIpcDriverSignatureHead = 48;

// Fills the record's tag, name and suffix from the first 48 bytes of a driver file: the tag is bytes 0
// and 1; the name runs from offset 3 to the first ',' (at most 24 bytes); the suffix is the 6 bytes behind
// the comma, or behind the 25 bytes looked at when there is none. Each field is copied as a bounded
// string: a zero byte ends it and the rest of the field is zero-filled.
void IpcParseDriverSignature(const uint8_t (&head)[kIpcDriverSignatureHead], IpcDriverSignature* record);
