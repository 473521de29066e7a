// Fuzz target: the signature at the head of a driver file.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ipc/wire/driver_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kIpcDriverSignatureHead) return 0;
  uint8_t head[kIpcDriverSignatureHead];
  std::memcpy(head, data, sizeof head);
  IpcDriverSignature record{};
  record.size = sizeof record;
  IpcParseDriverSignature(head, &record);
  return 0;
}
