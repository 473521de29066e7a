// Random 1.0 data and write blocks into the stream reader: nothing read outside the block.
#include <cstddef>
#include <cstdint>

#include "hmi/opc/opc_callback_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hmi::opc::OpcDataBlock block;
  hmi::opc::OpcWriteBlock write;
  std::u16string reason;
  hmi::opc::ReadOpcDataBlock(data, size, &block, &reason);
  hmi::opc::ReadOpcWriteBlock(data, size, &write, &reason);
  return 0;
}
